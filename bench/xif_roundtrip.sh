#!/usr/bin/env bash
# An XIF round trip: a SIZE x SIZE one-bit raster (default 4000) through
# xif-writer and then xif-reader, timed beside ImageMagick taking the same
# picture PNG -> PBM -> PNG. Both times, their ratio (ImageMagick's over ours)
# and the peak RSS of each program; the reader is also run at a quarter of SIZE
# so that its peak RSS can be seen not to grow with the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
SIZE=${1:-4000}
[ -x "$B/xif-reader" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
export MAGICK_CONFIGURE_PATH=$PWD/build/imagemagick

make() {  # size: $T/N.gi (graphics intermediate) and $T/N.pbm, the same pixels
  /usr/bin/python3 - "$1" "$T/$1.gi" "$T/$1.pbm" <<'PY'
import struct, sys
n, gi, pbm = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def rec_len(k):
    return bytes([k]) if k < 255 else b'\xff' + (struct.pack('<H', k) if k < 0x8000 else struct.pack('<HH', k >> 16 | 0x8000, k & 0xffff))
def rec(op, body):
    return struct.pack('<H', op) + rec_len(len(body)) + body
rb = (n + 7) // 8
rows = [bytes(((x * 7 + y * 3) ^ (y >> 2)) & 255 for x in range(rb)) for y in range(n)]
with open(pbm, 'wb') as p:
    p.write(b'P4 %d %d\n' % (n, n))
    for r in rows:
        p.write(r)
body = bytearray(struct.pack('<IIhhh', n, n, 72, 72, 1))
for r in rows:
    for i in range(0, rb, 127):
        body += bytes([len(r[i:i + 127])]) + r[i:i + 127]
with open(gi, 'wb') as g:
    g.write(rec(31, b'VLG Graphics File\0'))
    g.write(rec(1, struct.pack('<6h', 504, 72, 0, 0, min(n, 32767), min(n, 32767))))
    g.write(rec(2, bytes([255, 255, 255, 0, 0, 0])))
    g.write(rec(20, bytes(body)))
    g.write(rec(0xFFFF, b''))
PY
}

# shellcheck source=measure-rss.inc
. bench/measure-rss.inc

for n in $((SIZE / 4)) "$SIZE"; do
  make "$n"
  convert-im6.q16 "$T/$n.pbm" "$T/$n.png"
  cp "$T/$n.gi" "$T/w.gi"
  read -r _ wsecs wrss < <(measure writer "$B/xif-writer" "$T/$n.xif" "/T=$T/w.gi" /N)
  read -r _ rsecs rrss < <(measure reader "$B/xif-reader" "$T/$n.xif" "/T=$T/back.int" /N)
  "$B/png-writer" "$T/back.png" "/T=$T/back.int" /N
  [ "$(compare-im6.q16 -metric AE "$T/$n.png" "$T/back.png" null: 2>&1)" = 0 ] \
    || { echo "xif round trip: pixels differ at $n x $n" >&2; exit 1; }
  read -r _ i1 _ < <(measure im convert-im6.q16 "$T/$n.png" "$T/im.pbm")
  read -r _ i2 _ < <(measure im convert-im6.q16 "$T/im.pbm" "$T/im.png")
  awk -v n="$n" -v w="$wsecs" -v r="$rsecs" -v wr="$wrss" -v rr="$rrss" -v i="$(awk -v a="$i1" -v b="$i2" 'BEGIN { print a + b }')" 'BEGIN {
    t = w + r
    printf "%5d x %-5d xif-writer + xif-reader: %6.2f s (%.2f + %.2f)  peak RSS %.1f / %.1f MB\n", n, n, t, w, r, wr / 1024, rr / 1024
    printf "%5d x %-5d convert-im6 PNG->PBM->PNG: %6.2f s  ratio %.2f\n", n, n, i, i / (t > 0 ? t : 0.01)
  }'
done
