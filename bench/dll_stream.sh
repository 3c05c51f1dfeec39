#!/usr/bin/env bash
# Block streaming through the Sun raster writer library: a SIZE x SIZE 24-bit
# picture (ppmforge clouds) as a graphics intermediate, converted by ZMP522T
# streamed in 3000-byte blocks, by its one-shot export, and by netpbm's
# pnmtorast from the same PPM. The streamed raster must equal the one-shot one.
#   bench/dll_stream.sh [SIZE]   (default 2048)
set -euo pipefail
cd "$(dirname "$0")/.."
R=$PWD
size=${1:-2048}
B=${QUORVEX_BIN:-$PWD/build/bin}
L=$B/../lib
F="Sun Raster (RAS)"
[ -x "$B/quorvex" ] && [ -e "$L/ZMP522T.so" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
cd "$T"
ppmforge -clouds -width "$size" -height "$size" -seed 7 > in.ppm 2> /dev/null
python3 "$R/tests/tools/rasterint.py" frompnm in.ppm in.int

now() { date +%s.%N; }
# The best of three runs of a command (the machine may be busy).
best() {
  local b="" s t
  for _ in 1 2 3; do
    s=$(now)
    "$@"
    t=$(awk -v s="$s" -v e="$(now)" 'BEGIN { print e - s }')
    b=$(awk -v b="$b" -v t="$t" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  echo "$b"
}
stream() { "$B/quorvex" dll "$L/ZMP522T.so" stream in.int streamed.ras --format "$F" --block 3000 > stream.txt; }
oneshot() { cp in.int once.int; "$B/quorvex" dll "$L/ZMP522T.so" KVBT once.int once.ras --format "$F" > once.txt; }
peer() { pnmtorast in.ppm > peer.ras 2> /dev/null; }
streamed=$(best stream)
oneshot=$(best oneshot)
peer=$(best peer)
# The copy of the input the one-shot export deletes is not its work.
copy=$(best cp in.int once.int)
oneshot=$(awk -v a="$oneshot" -v c="$copy" 'BEGIN { print (a > c) ? a - c : a }')

grep -qx 'result=0' stream.txt && grep -qx 'result=0' once.txt || { echo "dll_stream: a conversion failed" >&2; exit 1; }
cmp -s streamed.ras once.ras || { echo "dll_stream: the streamed raster differs from the one-shot one" >&2; exit 1; }
blocks=$(sed -n 's/^calls=//p' stream.txt)
awk -v w="$size" -v a="$streamed" -v b="$oneshot" -v c="$peer" -v n="$blocks" 'BEGIN {
  per = n > 0 ? (a - b) / n * 1e6 : 0
  if (per < 0) per = 0
  printf "dll_stream %dx%d: streamed %.3f s, one-shot %.3f s, pnmtorast %.3f s\n", w, w, a, b, c
  printf "blocks %d, %.1f us per block hand-over\n", n, per
  printf "streamed/one-shot %.2f\n", a / b
  printf "one-shot/pnmtorast %.2f\n", b / c
}'
