#!/usr/bin/env bash
# CEOwrite writer: an intermediate of MiB mebibytes (paragraphs of 300
# characters with bold runs across line ends, tabs, a centred title and a
# command every 20 paragraphs) in MB/s, against `tr -d '\000'` over the same
# intermediate (one pass over every byte); then the same at 8 times the size
# (the time ratio stays near 8: wrapping takes back one line at most).
# Usage: bench/ceowrite.sh [MiB]   (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-8}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/ceowrite-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T" "$mib" <<'PY'
import os, random, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary
folder, mib = sys.argv[1], int(sys.argv[2])
v = Vocabulary()
rng = random.Random(11)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"adipiscing", b"elit."]
blocks = []
for p in range(200):
    out = []
    if p % 20 == 0:
        out.append(v.rec("centre", 0) + b"Title %d" % p + v.empty("end-of-centre") + v.empty("hard-new-line"))
        out.append(v.rec("line-spacing", 0, 1 + p % 3))
    size, bold = 0, False
    while size < 300:
        w = rng.choice(words)
        if rng.random() < 0.1:
            out.append(v.empty("bold-off" if bold else "bold-on"))
            bold = not bold
        if rng.random() < 0.05:
            out.append(v.empty("tab"))
        out.append(w + b" ")
        size += len(w) + 1
    if bold:
        out.append(v.empty("bold-off"))
    out.append(v.empty("hard-new-line"))
    blocks.append(b"".join(out))
unit = b"".join(blocks)
for name, n in (("a", mib), ("b", 8 * mib)):
    with open(os.path.join(folder, name + ".int"), "wb") as f:
        f.write(v.rec("margins", 0, 0, 1, 65))
        for _ in range(n * 1024 * 1024 // len(unit) + 1):
            f.write(unit)
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
rate() { awk -v m="$1" -v d="$2" 'BEGIN { printf "%.1f", m / d }'; }
mb=$(awk -v b="$(stat -c %s "$T/a.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
s=$(now); tr -d '\000' < "$T/a.int" > "$T/tr.out"; e=$(now); peer=$(seconds "$s" "$e")
cp "$T/a.int" "$T/w.int"
s=$(now); "$B/ceowrite-writer" "$T/a.ceo" /N "/T=$T/w.int"; e=$(now); writer=$(seconds "$s" "$e")
s=$(now); "$B/ceowrite-writer" "$T/b.ceo" /N "/T=$T/b.int"; e=$(now); large=$(seconds "$s" "$e")
echo "ceowrite-writer: $mb MB of intermediate in ${writer}s, $(rate "$mb" "$writer") MB/s;" \
     "tr -d $(rate "$mb" "$peer") MB/s; ratio $(awk -v a="$peer" -v b="$writer" 'BEGIN { printf "%.2f", a / b }')"
echo "8 times the size: ${large}s, time ratio $(awk -v a="$writer" -v b="$large" 'BEGIN { printf "%.2f", b / a }')"
