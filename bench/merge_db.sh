#!/usr/bin/env bash
# The merge data and database writers: MiB mebibytes of lines of 8
# tab-separated cells through text-reader once, then wpmerge-writer (MB/s, and
# the seconds libwpd's wpd2text needs to read the merge file back: the ratio
# is the peer's time over the writer's, goal at least 1) and gerbildb-writer
# (MB/s, against `tr -d '\000'` over the same intermediate). A GERBILDB file
# holds at most 65527 records, so the database writer reads the intermediate of
# the first 60000 lines. Last the time ratio of each writer at 8 x the size
# (near 8: both stream).
# Usage: bench/merge_db.sh [MiB]   (default 16)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-16}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/wpmerge-writer" ] && [ -x "$B/gerbildb-writer" ] || tools/bootstrap > /dev/null
command -v wpd2text > /dev/null || { echo "merge_db: wpd2text (libwpd-tools) is missing"; exit 1; }
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T" "$mib" <<'PY'
import os, random, sys
folder, mib = sys.argv[1], float(sys.argv[2])
rng = random.Random(7)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet", b"12", b"7.5", b"Anna", b"Bob", b"x"]
def text(name, size, lines=None):
    with open(os.path.join(folder, name), "wb") as f:
        n = written = 0
        while written < size and (lines is None or n < lines):
            line = b"\t".join(rng.choice(words) for _ in range(8)) + b"\r\n"
            f.write(line)
            written += len(line)
            n += 1
size = int(mib * 1024 * 1024)
text("in.txt", size)
text("in8.txt", 8 * size)
text("db.txt", size, 60000)
text("db1.txt", 1 << 62, 7000)
text("db8.txt", 1 << 62, 56000)
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
rate() { awk -v m="$1" -v d="$2" 'BEGIN { printf "%.1f", m / d }'; }
mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.2f", b / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Runs a writer and answers its seconds; 0 and 12 (a format limit) are ends.
timed() {
    local s e rc=0
    s=$(now); "$@" || rc=$?; e=$(now)
    [ $rc = 0 ] || [ $rc = 12 ] || { echo "merge_db: $* ended with $rc" >&2; exit 1; }
    seconds "$s" "$e"
}
for t in in in8 db db1 db8; do "$B/text-reader" "$T/$t.txt" /N "/T=$T/$t.int"; done
s=$(now); "$B/text-reader" "$T/in.txt" /N "/T=$T/r.int"; e=$(now); reader=$(seconds "$s" "$e")
echo "text-reader: $(mb "$T/in.txt") MB of text in ${reader}s, $(rate "$(mb "$T/in.txt")" "$reader") MB/s"

cp "$T/in.int" "$T/w.int"; imb=$(mb "$T/w.int")
wp=$(timed "$B/wpmerge-writer" "$T/out.wp" /N "/T=$T/w.int")
s=$(now); wpd2text "$T/out.wp" > /dev/null; e=$(now); peer=$(seconds "$s" "$e")
echo "wpmerge-writer: $imb MB of intermediate in ${wp}s, $(rate "$imb" "$wp") MB/s; wpd2text reads it back in" \
     "${peer}s; ratio $(ratio "$peer" "$wp")"

cp "$T/db.int" "$T/g.int"; gmb=$(mb "$T/g.int")
s=$(now); tr -d '\000' < "$T/g.int" > "$T/tr.out"; e=$(now); tr=$(seconds "$s" "$e")
gb=$(timed "$B/gerbildb-writer" "$T/out.gb" /N "/T=$T/g.int")
echo "gerbildb-writer: $gmb MB of intermediate (60000 lines at most) in ${gb}s, $(rate "$gmb" "$gb") MB/s;" \
     "tr -d $(rate "$gmb" "$tr") MB/s; ratio $(ratio "$tr" "$gb")"

cp "$T/in8.int" "$T/w8.int"
wp8=$(timed "$B/wpmerge-writer" "$T/out8.wp" /N "/T=$T/w8.int")
cp "$T/db1.int" "$T/g1.int"; cp "$T/db8.int" "$T/g8.int"
gb1=$(timed "$B/gerbildb-writer" "$T/out1.gb" /N "/T=$T/g1.int")
gb8=$(timed "$B/gerbildb-writer" "$T/out8.gb" /N "/T=$T/g8.int")
echo "8 x the size: wpmerge-writer ${wp8}s, time ratio $(ratio "$wp8" "$wp"); gerbildb-writer 7000 lines" \
     "${gb1}s, 56000 lines ${gb8}s, time ratio $(ratio "$gb8" "$gb1")"
