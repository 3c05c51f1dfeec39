#!/usr/bin/env bash
# Uniplex-II Plus writer: an intermediate of MiB mebibytes (paragraphs with
# bold and italic runs, tabs and an indent record each, a note every 200
# paragraphs) through uniplex-writer, in MB/s and against `tr -d '\000'` over
# the same intermediate (one pass over every byte), then the same at 8 times
# the size: the ratio of the two times is near 8 when the writer streams.
# Usage: bench/uniplex.sh [MiB]   (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-8}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/uniplex-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
/usr/bin/python3 - "$T" "$mib" <<'PY'
import os, random, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary
folder, mib = sys.argv[1], int(sys.argv[2])
v = Vocabulary()
rng = random.Random(11)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"adipiscing", b"elit."]
paragraphs = []
for k in range(400):
    body = b" ".join(rng.choice(words) for _ in range(rng.randint(5, 60)))
    body = body.replace(b"dolor", v.empty("bold-on") + b"dolor" + v.empty("bold-off"), 1)
    body = body.replace(b"elit.", v.empty("italic-on") + b"elit." + v.empty("italic-off"), 1)
    body = body.replace(b" sit", v.empty("tab") + b"sit", 1)
    p = v.rec("indent-to-tab-stop", 0, 0, 0, rng.randint(1, 8)) + body
    if k % 200 == 199:
        p += v.rec("note-start", 0, 0, 1, 0, 0, 0, 0, 1, 60) + b"a note" + v.empty("note-end")
    paragraphs.append(p + v.empty("hard-new-line"))
block = b"".join(paragraphs)
for name, size in (("a.int", mib << 20), ("b.int", 8 * (mib << 20))):
    with open(os.path.join(folder, name), "wb") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
run() {  # intermediate -> seconds of the writer (the intermediate is used up)
    local s e; s=$(now); "$B/uniplex-writer" "$T/out.upx" /N "/T=$1"; e=$(now); seconds "$s" "$e"
}
imb=$(awk -v b="$(stat -c %s "$T/a.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
s=$(now); tr -d '\000' < "$T/a.int" > "$T/tr.out"; e=$(now); peer=$(seconds "$s" "$e")
small=$(run "$T/a.int")
large=$(run "$T/b.int")
echo "uniplex-writer: $imb MB of intermediate in ${small}s, $(awk -v m="$imb" -v d="$small" 'BEGIN { printf "%.1f", m / d }') MB/s;" \
     "tr -d $(awk -v m="$imb" -v d="$peer" 'BEGIN { printf "%.1f", m / d }') MB/s; ratio $(awk -v a="$peer" -v b="$small" 'BEGIN { printf "%.2f", a / b }')"
echo "8 x the size: ${large}s, time ratio $(awk -v a="$small" -v b="$large" 'BEGIN { printf "%.2f", b / a }')"
