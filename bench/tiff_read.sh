#!/usr/bin/env bash
# TIFF reading: a W x H RGB picture (ppmforge clouds) as an LZW TIFF with the
# horizontal predictor, a row per strip (so that the strip tables spill), and
# the same picture dithered to one bit as a Group 4 TIFF, through tiff-reader
# against the peers that read TIFF: tiffcp -c none, tifftopnm, tiff2rgba and
# ImageMagick's convert, best of three runs each. Every raster row of our
# intermediate is checked against tifftopnm's picture (exit 1 on a difference).
#   bench/tiff_read.sh [W H]   (default 6000 4000)
set -euo pipefail
cd "$(dirname "$0")/.."
R=$PWD
w=${1:-6000}
h=${2:-4000}
B=${QUORVEX_BIN:-$PWD/build/bin}
[ -x "$B/tiff-reader" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
cd "$T"
ppmforge -clouds -width "$w" -height "$h" -seed 7 2> /dev/null > c.ppm
pnmtotiff -truecolor -lzw -predictor=2 -rowsperstrip=1 c.ppm > lzw-rgb.tif 2> /dev/null
pamditherbw -floyd c.ppm 2> /dev/null | pnmtotiff -g4 > g4.tif 2> /dev/null

now() { date +%s.%N; }
# The best of three runs of a command, in seconds.
best() {
  local b="" s e t
  for _ in 1 2 3; do
    s=$(now); "$@" > /dev/null 2>&1; e=$(now)
    t=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
    b=$(awk -v b="$b" -v t="$t" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  echo "$b"
}
peak() {
  /usr/bin/time -f %M -o rss "$@" > /dev/null 2>&1 && cat rss
}

for kind in lzw-rgb g4; do
  in=$kind.tif
  "$B/tiff-reader" "$in" /T=ours.int /N
  tifftopnm "$in" > peer.pnm 2> /dev/null
  /usr/bin/python3 - "$R/tests/tools" ours.int peer.pnm <<'EOF' || { echo "tiff_read: $kind: our raster differs from tifftopnm's picture" >&2; exit 1; }
import sys
sys.path.insert(0, sys.argv[1])
from gfxdump import OP_RASTER, OP_RASTER_RGB, raster, records
data = open(sys.argv[2], "rb").read()
pnm = open(sys.argv[3], "rb").read()
parts = pnm.split(b"\n", 3 if pnm[:2] == b"P6" else 2)
kind, (w, h) = parts[0], map(int, parts[1].split())
pixels = parts[-1]
for op, body in records(data):
    if op & 0x7FFF not in (OP_RASTER, OP_RASTER_RGB):
        continue
    (rw, rh, _, _, bits), rows = raster(op & 0x7FFF, body)
    assert (rw, rh) == (w, h), "size %dx%d against %dx%d" % (rw, rh, w, h)
    if bits == 24:
        n = 3 * w
        for y, (row, _) in enumerate(rows):
            p = pixels[y * n:(y + 1) * n]
            if row[0::3] != p[2::3] or row[1::3] != p[1::3] or row[2::3] != p[0::3]:
                sys.exit("row %d differs" % y)
    else:
        n = (w + 7) // 8
        tail = (0xFF << (8 * n - w)) & 0xFF
        for y, (row, _) in enumerate(rows):
            p = pixels[y * n:(y + 1) * n]
            if row[:-1] != p[:-1] or (row[-1] ^ p[-1]) & tail:
                sys.exit("row %d differs" % y)
    sys.exit(0)
sys.exit("no raster")
EOF
  ours=$(best "$B/tiff-reader" "$in" /T=ours.int /N)
  fastest="" fast=""
  out=ppm:; [ $kind = g4 ] && out=pbm:
  for peer in tiffcp tifftopnm tiff2rgba convert-im6.q16; do
    case $peer in
      tiffcp) t=$(best tiffcp -c none "$in" peer.tif) ;;
      tifftopnm) t=$(best sh -c "tifftopnm $in > peer.pnm") ;;
      tiff2rgba) t=$(best tiff2rgba "$in" peer.tif) ;;
      convert-im6.q16) t=$(best convert-im6.q16 "$in" "$out"peer.out) ;;
    esac
    if [ -z "$fast" ] || awk -v t="$t" -v f="$fast" 'BEGIN { exit !(t < f) }'; then fast=$t fastest=${peer%-im6.q16}; fi
  done
  line=$(awk -v k="$kind" -v w="$w" -v h="$h" -v a="$ours" -v n="$fastest" -v b="$fast" 'BEGIN {
    printf "tiff_read %s %dx%d: ours %.3f s, fastest peer %s %.3f s, time ratio %.2f", k, w, h, a, n, b, a / b }')
  if [ -x /usr/bin/time ]; then
    line="$line; peak RSS ours $(peak "$B/tiff-reader" "$in" /T=ours.int /N) KiB"
  fi
  echo "$line"
done
