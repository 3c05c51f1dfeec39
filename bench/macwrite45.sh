#!/usr/bin/env bash
# MacWrite 4.5-5.0 writer: 1900 paragraphs of 2000 characters (a bold word in
# each) through macwrite-writer, with MB/s and peak resident size, against
# libmwaw's mwaw2text reading the file it wrote, measured in the same run. The
# output must match the SHA-256 of the byte-by-byte routines.
# Usage: bench/macwrite45.sh
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/macwrite-writer" ] || tools/bootstrap > /dev/null
command -v mwaw2text > /dev/null || { echo "macwrite45: mwaw2text (libmwaw-tools) is needed" >&2; exit 1; }
. bench/reference.sh
. bench/measure-rss.inc
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T" <<'PY'
import os, random, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary
v = Vocabulary()
rng = random.Random(45)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"adipiscing", b"elit."]
on, off, end = v.empty("bold-on"), v.empty("bold-off"), v.empty("hard-new-line")
with open(os.path.join(sys.argv[1], "in.int"), "wb") as f:
    for _ in range(1900):
        text = b""
        while len(text) < 2000:
            text += rng.choice(words) + b" "
        text = text[:2000]
        f.write(text[:100] + on + text[100:110] + off + text[110:] + end)
PY
imb=$(awk -v b="$(stat -c %s "$T/in.int")" 'BEGIN { printf "%.2f", b / 1e6 }')
read -r _ wsecs wrss < <(measure writer "$B/macwrite-writer" "$T/out.mcw" "/T=$T/in.int" /N)
read -r _ psecs prss < <(measure mwaw2text mwaw2text "$T/out.mcw")
omb=$(awk -v b="$(stat -c %s "$T/out.mcw")" 'BEGIN { printf "%.2f", b / 1e6 }')
ratio=$(awk -v a="$wsecs" -v b="$psecs" 'BEGIN { if (b <= 0) b = 0.001; printf "%.3f", a / b }')
rate=$(awk -v m="$imb" -v d="$wsecs" 'BEGIN { if (d <= 0) d = 0.001; printf "%.1f", m / d }')
echo "macwrite-writer: $imb MB of intermediate into $omb MB in ${wsecs}s, $rate MB/s, peak RSS ${wrss} kB"
echo "mwaw2text reading it: ${psecs}s, peak RSS ${prss} kB; writer / reader time ratio $ratio (goal <= 0.25)"
reference_check macwrite-writer "$T/out.mcw" bf16aeb7759cc91171b8cff89babb9e16cc52e72a72dee1dd117853f81889d91
