#!/usr/bin/env bash
# WriteNow writer: a plain text of MB megabytes through text-reader and
# writenow-writer: the writer's MB/s, and its time against libmwaw's mwaw2text
# reading the file it wrote, measured in the same run (goal: at most 0.25).
# Usage: bench/writenow.sh [MB]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-20}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/writenow-writer" ] || tools/bootstrap > /dev/null
command -v mwaw2text > /dev/null || { echo "mwaw2text (libmwaw-tools) is needed" >&2; exit 1; }
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
. bench/lorem-text.inc
lorem_text "$T" "$mb"
"$B/text-reader" "$T/in.txt" /N "/T=$T/t.int"
cp "$T/t.int" "$T/t.int.copy"  # the writer deletes its input
imb=$(awk -v b="$(stat -c %s "$T/t.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
s=$(now); "$B/writenow-writer" "$T/t.wn" /N "/T=$T/t.int"; e=$(now); writer=$(seconds "$s" "$e")
s=$(now); mwaw2text "$T/t.wn" > "$T/t.txt"; e=$(now); peer=$(seconds "$s" "$e")
# The peer's text is the intermediate's (its line ends and tabs), blank lines aside.
python3 - "$T" <<'PY' || { echo "mwaw2text's text differs from the intermediate" >&2; exit 1; }
import os, re, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary
v = Vocabulary()
d = open(os.path.join(sys.argv[1], "t.int.copy"), "rb").read()
d = d.replace(v.empty("hard-new-line"), b"\n").replace(v.empty("tab"), b"\t")
d = re.sub(rb"\x1b\x1d[^\x1e]*\x1e", b"", d)
want = [l for l in d.split(b"\n") if l]
got = [l for l in open(os.path.join(sys.argv[1], "t.txt"), "rb").read().split(b"\n") if l]
sys.exit(0 if want == got else 1)
PY
echo "writenow-writer: $imb MB of intermediate in ${writer}s, $(rate "$imb" "$writer") MB/s;" \
     "mwaw2text reads the result in ${peer}s; ratio $(awk -v a="$writer" -v b="$peer" 'BEGIN { printf "%.2f", a / b }') (goal: at most 0.25)"
