#!/usr/bin/env bash
# Volkswriter writer: plain texts of MB and 8 x MB megabytes through text-reader,
# with a margins record every 50 paragraphs, centred lines and tabs put into
# the intermediate, then through volkswriter-writer /V1 (Total Word). Reports
# the writer's MB/s against `tr -d '\000'` over the same intermediate (one pass
# over every byte), the whole conversion against LibreOffice turning the same
# text into a word-processor file (skipped when soffice is missing), and the
# 8 x MB / MB time ratio (near 8 when nothing is quadratic).
# Usage: bench/volkswriter.sh [MB]   (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-8}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/volkswriter-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
rate() { awk -v m="$1" -v d="$2" 'BEGIN { printf "%.1f", m / d }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
python3 - "$T" "$mb" <<'PY'
import os, random, sys
folder, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"\tadipiscing", b"elit."]
for name, size in (("small", mb), ("large", 8 * mb)):
    with open(os.path.join(folder, name + ".txt"), "wb") as f:
        done = 0
        while done < size * 1000 * 1000:
            line = b" ".join(rng.choice(words) for _ in range(rng.randint(1, 30))) + b"\r\n"
            f.write(line)
            done += len(line)
PY
# The text reader's intermediate, with the records a plain text does not give.
for name in small large; do
    "$B/text-reader" "$T/$name.txt" /N "/T=$T/$name.plain"
    python3 - "$T/$name.plain" "$T/$name.int" <<'PY'
import os, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary
v = Vocabulary()
end = v.empty("hard-new-line")
parts = open(sys.argv[1], "rb").read().split(end)
with open(sys.argv[2], "wb") as f:
    for i, p in enumerate(parts[:-1]):
        if i % 50 == 0:
            f.write(v.rec("margins", 0, 0, 1 + i // 50 % 10, 70 + i // 50 % 7))
        if i % 7 == 3:
            f.write(v.rec("centre", 0, 0, 0))
        f.write(p + end)
    f.write(parts[-1])
PY
done
s=$(now); tr -d '\000' < "$T/small.int" > "$T/tr.out"; e=$(now); peer=$(seconds "$s" "$e")
imb=$(awk -v b="$(stat -c %s "$T/small.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
s=$(now); "$B/volkswriter-writer" "$T/small.vw" /N /V1 "/T=$T/small.int"; e=$(now); small=$(seconds "$s" "$e")
echo "volkswriter-writer: $imb MB of intermediate in ${small}s, $(rate "$imb" "$small") MB/s;" \
     "tr -d $(rate "$imb" "$peer") MB/s; ratio $(ratio "$peer" "$small") (goal 0.1 or more)"
s=$(now); "$B/volkswriter-writer" "$T/large.vw" /N /V1 "/T=$T/large.int"; e=$(now); large=$(seconds "$s" "$e")
echo "8 x $mb MB: ${large}s, time ratio $(ratio "$large" "$small") (near 8 when linear)"
s=$(now)
"$B/text-reader" "$T/small.txt" /N "/T=$T/whole.int"
"$B/volkswriter-writer" "$T/whole.vw" /N /V1 "/T=$T/whole.int"
e=$(now); ours=$(seconds "$s" "$e")
if command -v soffice > /dev/null; then
    mkdir -p "$T/lo"
    s=$(now)
    soffice -env:UserInstallation="file://$T/profile" --headless --convert-to doc --outdir "$T/lo" "$T/small.txt" \
        > /dev/null 2>&1 || true
    e=$(now); lo=$(seconds "$s" "$e")
    if [ -s "$T/lo/small.doc" ]; then
        echo "whole conversion of $mb MB: text-reader and volkswriter-writer ${ours}s, LibreOffice ${lo}s;" \
             "ratio $(ratio "$lo" "$ours") (goal 10 or more)"
    else
        echo "LibreOffice wrote nothing: whole conversion ${ours}s, no ratio"
    fi
else
    echo "soffice (libreoffice-writer) not installed: whole conversion ${ours}s, no ratio"
fi
