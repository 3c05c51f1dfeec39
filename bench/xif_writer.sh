#!/usr/bin/env bash
# xif-writer on rasters: a SIZE x SIZE 8-bit palette raster (default 4000) in
# grey (dithered to one bit) and in colour (/V2), and a 1-bit raster, beside
# ImageMagick writing the same pixels as PICT. Seconds, MB/s of intermediate
# read, peak RSS and the ratio of ImageMagick's time to the writer's; the
# picture is also run at a quarter of SIZE, so that the writer's peak RSS can be
# seen not to grow with the picture (it holds one row at a time).
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
SIZE=${1:-4000}
[ -x "$B/xif-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT

# A graphics intermediate and the same pixels as PPM (8 bits) or PBM (1 bit).
make() {  # size bits
  /usr/bin/python3 - "$1" "$2" "$T/$1-$2.gi" "$T/$1-$2.pnm" <<'PY'
import struct, sys
n, bits, gi, pnm = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
def rec_len(k):
    return bytes([k]) if k < 255 else b'\xff' + (struct.pack('<H', k) if k < 0x8000 else struct.pack('<HH', k >> 16 | 0x8000, k & 0xffff))
def rec(op, body):
    return struct.pack('<H', op) + rec_len(len(body)) + body
colours = [((i * 37) & 255, (i * 91) & 255, (i * 53) & 255) for i in range(256)] if bits == 8 else [(255, 255, 255), (0, 0, 0)]
row_bytes = (n * bits + 7) // 8
with open(gi, 'wb') as g, open(pnm, 'wb') as p:
    g.write(rec(31, b'VLG Graphics File\0'))
    g.write(rec(1, struct.pack('<6h', 504, 72, 0, 0, min(n, 32767), min(n, 32767))))
    g.write(rec(2, b''.join(bytes([b, gr, r]) for r, gr, b in colours)))
    p.write((b'P6 %d %d 255\n' if bits == 8 else b'P4 %d %d\n') % (n, n))
    packed = bytearray()
    planes = [bytes(c[k] for c in colours) for k in range(3)] if bits == 8 else []
    for y in range(n):
        if bits == 8:
            row = bytes((x * 3 + y) & 255 for x in range(n))
            rgb = bytearray(3 * n)
            for k in range(3):
                rgb[k::3] = row.translate(planes[k])
            p.write(rgb)
        else:
            row = bytes(((x + y) // 7 * 37 + y) & 255 for x in range(row_bytes))
            p.write(row)  # PBM: 1 is black, as palette entry 1
        for i in range(0, len(row), 127):
            packed += bytes([len(row[i:i + 127])]) + row[i:i + 127]
    body = struct.pack('<IIHHH', n, n, 72, 72, bits) + packed
    g.write(struct.pack('<H', 20) + rec_len(len(body)) + body)
    g.write(struct.pack('<H', 0xFFFF) + b'\0')
PY
}

# shellcheck source=measure-rss.inc
. bench/measure-rss.inc

report() {  # label size-of-input seconds rss peer-seconds
  awk -v l="$1" -v b="$2" -v s="$3" -v r="$4" -v ps="$5" 'BEGIN {
    s = s > 0 ? s : 0.005; ps = ps > 0 ? ps : 0.005
    printf "%-28s %6.2f s %8.1f MB/s  peak RSS %7.1f MB  ratio %.2f (convert-im6 %.2f s)\n", l, s, b / 1e6 / s, r / 1024, ps / s, ps
  }'
}

for n in $((SIZE / 4)) "$SIZE"; do
  for bits in 8 1; do
    make "$n" "$bits"
    gi=$T/$n-$bits.gi
    size=$(stat -c %s "$gi")
    read -r _ psecs _ < <(measure im convert-im6.q16 "$T/$n-$bits.pnm" "PICT:$T/im.pict")
    for v in "" /V2; do
      [ "$bits" = 1 ] && [ -n "$v" ] && continue
      read -r _ secs rss < <(measure xif "$B/xif-writer" "$T/out.xif" "/T=$gi" /N /GD $v)
      label="$n x $n $bits-bit ${v:-grey}"
      report "$label" "$size" "$secs" "$rss" "$psecs"
      [ "$bits" = 8 ] && [ -z "$v" ] && eval "rss_$n=$rss"
    done
  done
done
q=$((SIZE / 4))
awk -v a="$(eval echo "\$rss_$q")" -v b="$(eval echo "\$rss_$SIZE")" -v q=$q -v n="$SIZE" \
  'BEGIN { printf "peak RSS growth %d -> %d: %.1f MB\n", q, n, (b - a) / 1024 }'
