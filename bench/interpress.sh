#!/usr/bin/env bash
# Interpress masters: a SIZE x SIZE 8-bit palette raster (default 3000) through
# xif-writer /V6 (the colour master) and xif-reader (back into a graphics
# intermediate), timed beside ImageMagick converting the same picture from PPM
# to PNG (no peer speaks Interpress). Prints both times, their ratio
# (ImageMagick's over ours) and the peak RSS of each program: the pixel buffer
# and the pixel vector spill to disk, so memory stays flat as SIZE grows.
#   bench/interpress.sh [SIZE]
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-$PWD/build/bin}
SIZE=${1:-3000}
[ -x "$B/xif-writer" ] && [ -x "$B/xif-reader" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
export MAGICK_CONFIGURE_PATH=$PWD/build/imagemagick

/usr/bin/python3 - "$SIZE" "$T/src.int" "$T/src.ppm" <<'PY'
import struct, sys
n, gi, ppm = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def rec_len(k):
    return bytes([k]) if k < 255 else b'\xff' + (struct.pack('<H', k) if k < 0x8000 else struct.pack('<HH', k >> 16 | 0x8000, k & 0xffff))
def rec(op, body):
    return struct.pack('<H', op) + rec_len(len(body)) + body
colours = [(i * 37 & 255, i * 91 & 255, i * 13 & 255) for i in range(254)]
rows = [bytes((x * 7 + y * 3) % 254 for x in range(n)) for y in range(n)]
with open(ppm, 'wb') as p:
    p.write(b'P6 %d %d 255\n' % (n, n))
    for r in rows:
        p.write(b''.join(bytes(colours[v]) for v in r))
with open(gi, 'wb') as g:
    g.write(rec(31, b'VLG Graphics File\0'))
    g.write(rec(1, struct.pack('<6h', 999, 72, 0, 0, min(n, 32767), min(n, 32767))))
    g.write(rec(2, b''.join(bytes((b, gg, r)) for r, gg, b in colours + [(0, 0, 0)] * 2)))
    body = bytearray(struct.pack('<IIhhh', n, n, 72, 72, 8))
    for r in rows:
        for i in range(0, n, 127):
            body += bytes([len(r[i:i + 127])]) + r[i:i + 127]
    g.write(rec(20, bytes(body)))
    g.write(rec(0xFFFF, b''))
PY

# shellcheck source=measure-rss.inc
. bench/measure-rss.inc
cd "$T"
read -r _ wsecs wrss < <(measure writer "$B/xif-writer" src.ip /T=src.int /N /V6 /GD)
read -r _ rsecs rrss < <(measure reader "$B/xif-reader" src.ip /T=back.int /N)
read -r _ psecs prss < <(measure peer convert-im6.q16 src.ppm src.png)
[ -s back.int ] || { echo "interpress: the master did not read back" >&2; exit 1; }
awk -v n="$SIZE" -v w="$wsecs" -v r="$rsecs" -v p="$psecs" -v wr="$wrss" -v rr="$rrss" -v pr="$prss" 'BEGIN {
  printf "interpress %d x %d 8-bit: xif-writer /V6 %.2f s, xif-reader %.2f s, both %.2f s; convert-im6.q16 PPM -> PNG %.2f s; ratio (ImageMagick / ours) %.2f\n",
         n, n, w, r, w + r, p, (w + r > 0 ? p / (w + r) : 0)
  printf "peak RSS: xif-writer %d KiB, xif-reader %d KiB, convert-im6.q16 %d KiB\n", wr, rr, pr }'
