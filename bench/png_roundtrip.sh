#!/usr/bin/env bash
# PNG round trip: a SIZE x SIZE RGB picture (ppmforge clouds, pnmtopng -force)
# through png-reader and png-writer, against netpbm's pngtopam | pnmtopng -force
# in the same run. Both results must match the input pixel for pixel. The writer
# compresses at level 9 by its format's rules; netpbm at that level is timed too,
# for comparison.
#   bench/png_roundtrip.sh [SIZE]   (default 4096)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-4096}
B=${QUORVEX_BIN:-$PWD/build/bin}
[ -x "$B/png-reader" ] && [ -x "$B/png-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
cd "$T"
ppmforge -clouds -width "$size" -height "$size" -seed 7 2> /dev/null | pnmtopng -force > in.png

now() { date +%s.%N; }
# Peak resident size in KiB of a command, when /usr/bin/time is there.
peak() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o rss "$@" && cat rss
  else
    "$@" && echo 0
  fi
}

s=$(now)
rss_reader=$(peak "$B/png-reader" in.png /T=x.int /N)
rss_writer=$(peak "$B/png-writer" ours.png /T=x.int /N)
e=$(now)
ours=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
s=$(now)
pngtopam in.png | pnmtopng -force > peer.png
e=$(now)
peer=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
s=$(now)
pngtopam in.png | pnmtopng -force -compression 9 > peer9.png
e=$(now)
peer9=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')

for f in ours.png peer.png; do
  diff=$(compare-im6.q16 -metric AE in.png "$f" null: 2>&1 || true)
  [ "$diff" = 0 ] || { echo "png_roundtrip: $f differs from the input in $diff pixels" >&2; exit 1; }
done

x=$(stat -c %s ours.png); y=$(stat -c %s peer.png)
if [ -x /usr/bin/time ]; then
  echo "peak RSS: png-reader $rss_reader KiB, png-writer $rss_writer KiB"
fi
awk -v a="$ours" -v c="$peer9" 'BEGIN { printf "netpbm at compression level 9: %.3f s, time ratio %.2f\n", c, a / c }'
awk -v w="$size" -v a="$ours" -v b="$peer" -v x="$x" -v y="$y" 'BEGIN {
  printf "png_roundtrip %dx%d: ours %.3f s, netpbm %.3f s, time ratio %.2f; ours %d bytes, netpbm %d bytes, size ratio %.3f\n",
         w, w, a, b, a / b, x, y, x / y
}'
