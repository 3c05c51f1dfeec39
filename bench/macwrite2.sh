#!/usr/bin/env bash
# MacWrite II writer: a plain text of MB megabytes through text-reader and
# macwrite2-writer: the writer's MB/s, its time against mwaw2text reading the
# file it wrote (goal: at most 0.25 of it) and against macwritepro-writer on
# the same intermediate (goal: at most 1.5 times). mwaw2text must read back the
# text's words.
# The default size is the largest whole number of megabytes whose file stays
# within the 32767 blocks a MacWrite II file can number.
# Usage: bench/macwrite2.sh [MB]   (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-7}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/macwrite2-writer" ] || tools/bootstrap > /dev/null
command -v mwaw2text > /dev/null || { echo "mwaw2text (libmwaw-tools) is missing"; exit 1; }
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
. bench/lorem-text.inc
lorem_text "$T" "$mb"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
"$B/text-reader" "$T/in.txt" /N "/T=$T/t.int"
cp "$T/t.int" "$T/p.int"  # each writer deletes its input
imb=$(awk -v b="$(stat -c %s "$T/t.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
s=$(now); "$B/macwrite2-writer" "$T/t.mw2" /N "/T=$T/t.int"; e=$(now); writer=$(seconds "$s" "$e")
s=$(now); "$B/macwritepro-writer" "$T/t.mwp" /N "/T=$T/p.int"; e=$(now); pro=$(seconds "$s" "$e")
s=$(now); mwaw2text "$T/t.mw2" > "$T/t.txt"; e=$(now); peer=$(seconds "$s" "$e")
# text-reader breaks long lines at a space: the words and tabs must be the same.
cmp -s <(tr -d ' \r\n' < "$T/in.txt") <(tr -d ' \n' < "$T/t.txt") || { echo "mwaw2text read back other text"; exit 1; }
echo "macwrite2-writer: $imb MB of intermediate in ${writer}s, $(rate "$imb" "$writer") MB/s"
echo "against mwaw2text reading it (${peer}s): $(ratio "$writer" "$peer") (goal <= 0.25)"
echo "against macwritepro-writer (${pro}s): $(ratio "$writer" "$pro") (goal <= 1.5)"
