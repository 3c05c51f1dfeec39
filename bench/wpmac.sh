#!/usr/bin/env bash
# WordPerfect Mac 1.x writer: a plain text of MB megabytes (lines of words with
# tabs, a blank line between paragraphs) through the text reader, then the
# writer over its intermediate, in MB/s; measured in the same run, libwpd's
# wpd2text reading the result, and the writer's time as a share of it.
# Usage: bench/wpmac.sh [MB]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-20}
case $mb in ''|*[!0-9]*|0) echo "usage: bench/wpmac.sh [MB]" >&2; exit 2 ;; esac
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/wpmac-writer" ] && [ -x "$B/text-reader" ] || tools/bootstrap > /dev/null
command -v wpd2text > /dev/null || { echo "wpd2text (libwpd-tools) is needed" >&2; exit 1; }
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T/in.txt" "$mb" <<'PY'
import random, sys
rng = random.Random(46)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"adipiscing", b"elit."]
lines = []
for i in range(2000):
    line = b" ".join(rng.choice(words) for _ in range(10))
    lines.append(line + (b"\tcol" if i % 7 == 0 else b"") + (b"\r\n\r\n" if i % 9 == 0 else b"\r\n"))
unit = b"".join(lines)
with open(sys.argv[1], "wb") as f:
    for _ in range(int(sys.argv[2]) * 1000000 // len(unit) + 1):
        f.write(unit)
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
"$B/text-reader" "$T/in.txt" "/T=$T/in.int" /N
size=$(awk -v b="$(stat -c %s "$T/in.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
s=$(now); "$B/wpmac-writer" "$T/out.wpm" "/T=$T/in.int" /N; e=$(now); writer=$(seconds "$s" "$e")
s=$(now); wpd2text "$T/out.wpm" > "$T/out.txt"; e=$(now); peer=$(seconds "$s" "$e")
echo "wpmac-writer: $size MB of intermediate in ${writer}s, $(awk -v m="$size" -v d="$writer" 'BEGIN { printf "%.1f", m / d }') MB/s;" \
     "wpd2text reads the result in ${peer}s; writer/peer time $(awk -v a="$writer" -v b="$peer" 'BEGIN { printf "%.3f", a / b }') (goal at most 0.1)"
