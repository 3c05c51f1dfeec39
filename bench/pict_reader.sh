#!/usr/bin/env bash
# pict-reader on a 4000 x 4000 truecolour PICT written by ImageMagick
# (DirectBitsRect, pack type 4), timed beside ImageMagick decoding the same
# file to PPM. Seconds, their ratio and peak RSS; the reader holds one row
# buffer, so its peak RSS should stay flat between a 1000 and a 4000 picture.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/pict-reader" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
# shellcheck source=measure-rss.inc
. bench/measure-rss.inc
export MAGICK_CONFIGURE_PATH=${MAGICK_CONFIGURE_PATH:-$PWD/build/imagemagick}

for n in 1000 4000; do
  convert-im6.q16 -size ${n}x$n -seed 1 plasma:fractal -attenuate 0.3 +noise Uniform -strip "PICT:$T/big.pict"
  read -r _ secs rss < <(measure pict "$B/pict-reader" "$T/big.pict" "/T=$T/out.int" /N)
  read -r _ psecs prss < <(measure im convert-im6.q16 "$T/big.pict" ppm:/dev/null)
  awk -v n=$n -v s="$secs" -v r="$rss" -v ps="$psecs" -v pr="$prss" 'BEGIN {
    printf "%4d x %-4d pict-reader: %6.2f s  peak RSS %7.1f MB\n", n, n, s, r / 1024
    printf "%4d x %-4d convert-im6: %6.2f s  peak RSS %7.1f MB\n", n, n, ps, pr / 1024
    printf "%4d x %-4d ratio (ImageMagick / pict-reader): %.2f\n", n, n, ps / (s > 0 ? s : 0.001)
  }'
  [ "$n" = 1000 ] && rss1000=$rss
  [ "$n" = 4000 ] && rss4000=$rss
done
awk -v a="$rss1000" -v b="$rss4000" 'BEGIN { printf "peak RSS growth 1000 -> 4000: %.1f MB\n", (b - a) / 1024 }'
