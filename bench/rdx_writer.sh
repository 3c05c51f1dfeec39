#!/usr/bin/env bash
# RDX writer: a plain text of MB megabytes (words, tabs, line ends) through
# text-reader and rdx-writer (MB/s of each), against LibreOffice converting
# the same text into a Word 97 document; then generated intermediates of 1 and
# 8 MB with bold toggles, fonts and tab maps (the 8 MB / 1 MB time ratio stays
# near 8 while the look-aheads stay linear).
# Usage: bench/rdx_writer.sh [MB]   (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-8}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/rdx-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T" "$mb" <<'PY'
import os, random, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary
folder, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"\tadipiscing", b"elit."]
with open(os.path.join(folder, "in.txt"), "wb") as f:
    size = 0
    while size < mb * 1000 * 1000:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(1, 30))) + b"\r\n"
        f.write(line)
        size += len(line)
v = Vocabulary()
tabs = v.rec("extended-tab-map", *([b"00"] * 92), 3, 720, 1440, 2160)
fonts = [v.rec("font", 0, 0, 0, 0, 240, b"Times New Roman"), v.rec("font", 0, 0, 0, 0, 200, b"Courier New")]
for n in (1, 8):
    with open(os.path.join(folder, "g%d.int" % n), "wb") as f:
        size, k = 0, 0
        while size < n * 1000 * 1000:
            chunk = (tabs + fonts[k & 1] + b"text " + v.empty("bold-on") + b"bold" + v.empty("bold-off") +
                     b" plain" + v.empty("tab") + b"more" + v.empty("hard-new-line"))
            f.write(chunk)
            size += len(chunk)
            k += 1
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
rate() { awk -v m="$1" -v d="$2" 'BEGIN { printf "%.1f", m / d }'; }
s=$(now); "$B/text-reader" "$T/in.txt" /N "/T=$T/t.int"; e=$(now); reader=$(seconds "$s" "$e")
imb=$(awk -v b="$(stat -c %s "$T/t.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
s=$(now); "$B/rdx-writer" "$T/t.rdx" /N "/T=$T/t.int"; e=$(now); writer=$(seconds "$s" "$e")
echo "text-reader: $mb MB of text in ${reader}s, $(rate "$mb" "$reader") MB/s"
echo "rdx-writer: $imb MB of intermediate in ${writer}s, $(rate "$imb" "$writer") MB/s"
if command -v soffice > /dev/null; then
    mkdir "$T/lo"
    s=$(now)
    HOME="$T" soffice --headless --convert-to doc --outdir "$T/lo" "$T/in.txt" > /dev/null 2>&1 || true
    e=$(now); peer=$(seconds "$s" "$e")
    [ -s "$T/lo/in.doc" ] || { echo "soffice wrote no document"; exit 1; }
    ours=$(awk -v a="$reader" -v b="$writer" 'BEGIN { printf "%.3f", a + b }')
    echo "soffice --convert-to doc: $mb MB of text in ${peer}s, $(rate "$mb" "$peer") MB/s;" \
         "text-reader + rdx-writer ${ours}s; ratio $(awk -v a="$peer" -v b="$ours" 'BEGIN { printf "%.2f", a / b }')"
else
    echo "soffice not installed: no ratio to the peer"
fi
for n in 1 8; do
    s=$(now); "$B/rdx-writer" "$T/g$n.rdx" /N "/T=$T/g$n.int"; e=$(now); eval "g$n=$(seconds "$s" "$e")"
done
echo "formatted intermediates: 1 MB in ${g1}s, 8 MB in ${g8}s, time ratio $(awk -v a="$g1" -v b="$g8" 'BEGIN { printf "%.2f", b / a }')"
