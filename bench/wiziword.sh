#!/usr/bin/env bash
# WiziWord writer: plain texts of MB and 8 x MB megabytes through text-reader
# and wiziword-writer (MB/s of the writer against `tr -d '\000'` over the same
# intermediate: one pass over every byte; the writer reads it twice), the whole
# conversion against LibreOffice turning the same text into a word-processor
# file (skipped with a message when soffice is missing), the time ratio of the
# two sizes (near 8), and a document holding a 5 MB picture converted through
# the stand-in sibling tests/tools/fake_sibling.py (seconds).
# Usage: bench/wiziword.sh [MB]   (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
R=$PWD
mb=${1:-8}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/wiziword-writer" ] || tools/bootstrap > /dev/null
B=$(cd "$B" && pwd)
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T" "$mb" <<'PY'
import os, random, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary
folder, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"\tadipiscing", b"elit."]
for name, size_mb in (("small.txt", mb), ("large.txt", 8 * mb)):
    with open(os.path.join(folder, name), "wb") as f:
        size = 0
        while size < size_mb * 1000 * 1000:
            line = b" ".join(rng.choice(words) for _ in range(rng.randint(1, 30))) + b"\r\n"
            f.write(line)
            size += len(line)
v = Vocabulary()
picture = os.urandom(5 * 1000 * 1000)
with open(os.path.join(folder, "picture.int"), "wb") as f:
    f.write(b"Before" + v.empty("hard-new-line") + v.rec("picture-frame", 0, 1, 1440, 2880, 2880, 1440)
            + v.rec("picture", picture.hex().upper().encode()) + v.empty("picture-frame-end")
            + b"After" + v.empty("hard-new-line"))
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
rate() { awk -v m="$1" -v d="$2" 'BEGIN { printf "%.1f", m / d }'; }
mbOf() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
for size in small large; do
    s=$(now); "$B/text-reader" "$T/$size.txt" /N "/T=$T/$size.int"; e=$(now); eval "read_$size=$(seconds "$s" "$e")"
    cp "$T/$size.int" "$T/$size.keep"
    s=$(now); "$B/wiziword-writer" "$T/$size.ww" /N "/T=$T/$size.int"; e=$(now); eval "write_$size=$(seconds "$s" "$e")"
done
imb=$(mbOf "$T/small.keep")
s=$(now); tr -d '\000' < "$T/small.keep" > "$T/tr.out"; e=$(now); peer=$(seconds "$s" "$e")
echo "wiziword-writer: $imb MB of intermediate in ${write_small}s, $(rate "$imb" "$write_small") MB/s;" \
     "tr -d $(rate "$imb" "$peer") MB/s; ratio $(awk -v a="$peer" -v b="$write_small" 'BEGIN { printf "%.2f", a / b }')"
whole=$(awk -v a="$read_small" -v b="$write_small" 'BEGIN { printf "%.3f", a + b }')
if command -v soffice > /dev/null; then
    mkdir "$T/lo"
    s=$(now)
    soffice --headless "-env:UserInstallation=file://$T/profile" --convert-to doc --outdir "$T/lo" "$T/small.txt" \
        > /dev/null 2>&1 || true
    e=$(now); lo=$(seconds "$s" "$e")
    echo "whole conversion: text-reader and wiziword-writer ${whole}s; soffice --convert-to doc ${lo}s;" \
         "ratio $(awk -v a="$lo" -v b="$whole" 'BEGIN { printf "%.1f", a / b }')"
else
    echo "whole conversion: text-reader and wiziword-writer ${whole}s; soffice missing (libreoffice-writer), no comparison"
fi
echo "8 x the size: ${write_large}s against ${write_small}s, time ratio" \
     "$(awk -v a="$write_small" -v b="$write_large" 'BEGIN { printf "%.2f", b / a }')"
mkdir "$T/bin"
ln -s "$B/wiziword-writer" "$T/bin/wiziword-writer"
cp "$R/tests/tools/fake_sibling.py" "$T/bin/KVB617T.EXE"; chmod +x "$T/bin/KVB617T.EXE"
s=$(now); "$T/bin/wiziword-writer" "$T/picture.ww" /N "/T=$T/picture.int"; e=$(now)
echo "5 MB picture through the stand-in sibling: $(seconds "$s" "$e")s, $(mbOf "$T/picture.ww") MB written"
