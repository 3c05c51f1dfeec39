#!/usr/bin/env bash
# pict-writer on 24-bit rasters: a 4000 x 4000 intermediate (and a 1000 x 1000
# one for the memory comparison) through pict-writer under /usr/bin/time -v,
# beside ImageMagick writing the same pixels as PICT. Seconds, MB/s of
# intermediate read, and peak RSS; the writer holds one row at a time, so its
# peak RSS should stay within a few MB between the two sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/pict-writer" ] || tools/bootstrap > /dev/null
. bench/reference.sh
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT

# A graphics intermediate and the same pixels as PPM: smooth gradients with noise.
make() {
  /usr/bin/python3 - "$1" "$T/$1.gi" "$T/$1.ppm" <<'PY'
import random, struct, sys
n, gi, ppm = int(sys.argv[1]), sys.argv[2], sys.argv[3]
random.seed(1)
noise = bytes(random.randrange(4) for _ in range(3 * n + 7))
def rec_len(k):
    return bytes([k]) if k < 255 else b'\xff' + (struct.pack('<H', k) if k < 0x8000 else struct.pack('<HH', k >> 16 | 0x8000, k & 0xffff))
seq = bytes(range(256)) * (n // 256 + 2)
red = bytes(x * 255 // n for x in range(n))
with open(ppm, 'wb') as p:
    p.write(b'P6 %d %d 255\n' % (n, n))
    packed = bytearray()
    for y in range(n):
        row = bytearray(3 * n)
        row[0::3], row[1::3], row[2::3] = red, bytes([y * 255 // n]) * n, seq[y % 256:y % 256 + n]
        k = y % 7
        row = (int.from_bytes(row, 'big') ^ int.from_bytes(noise[k:k + 3 * n], 'big')).to_bytes(3 * n, 'big')
        p.write(row)
        bgr = bytearray(row)
        bgr[0::3], bgr[2::3] = row[2::3], row[0::3]
        for i in range(0, len(bgr), 127):
            packed += bytes([len(bgr[i:i + 127])]) + bgr[i:i + 127]
body = struct.pack('<IIhhh', n, n, 72, 72, 24) + packed
with open(gi, 'wb') as g:
    g.write(struct.pack('<H', 31) + bytes([18]) + b'VLG Graphics File\0')
    frame = struct.pack('<6h', 504, 72, 0, 0, min(n, 32767), min(n, 32767))
    g.write(struct.pack('<H', 1) + bytes([len(frame)]) + frame)
    g.write(struct.pack('<H', 36) + rec_len(len(body)) + body)
    g.write(struct.pack('<H', 0xFFFF) + b'\0')
PY
}

# shellcheck source=measure-rss.inc
. bench/measure-rss.inc

for n in 1000 4000; do
  make $n
  size=$(stat -c %s "$T/$n.gi")
  cp "$T/$n.gi" "$T/in.gi"
  read -r _ secs rss < <(measure pict "$B/pict-writer" "$T/out.pict" "/T=$T/in.gi" /N)
  read -r _ psecs prss < <(measure im convert-im6.q16 "$T/$n.ppm" "PICT:$T/im.pict")
  awk -v n=$n -v s="$secs" -v r="$rss" -v ps="$psecs" -v pr="$prss" -v b="$size" 'BEGIN {
    printf "%4d x %-4d pict-writer: %6.2f s %8.1f MB/s  peak RSS %7.1f MB\n", n, n, s, b / 1e6 / (s > 0 ? s : 0.001), r / 1024
    printf "%4d x %-4d convert-im6: %6.2f s %8.1f MB/s  peak RSS %7.1f MB\n", n, n, ps, b / 1e6 / (ps > 0 ? ps : 0.001), pr / 1024
  }'
  reference_check "pict-writer $n x $n" "$T/out.pict" "$([ "$n" = 1000 ] && echo c756f2c9257da7c6a155b7fa2c90f004b9f24b3e5dfd809667a1ff568313e668 || echo 77ae2bdbe642ab6515d0ab0040a38346f8d7e26e1459d148da72ffcac1bde7b8)"
  [ "$n" = 1000 ] && rss1000=$rss
  [ "$n" = 4000 ] && rss4000=$rss
  convert-im6.q16 "$T/out.pict" ppm:- | tail -c $((3 * n * n)) | cmp -s - <(tail -c $((3 * n * n)) "$T/$n.ppm") \
    || { echo "pict-writer: pixels differ at $n x $n" >&2; exit 1; }
done
awk -v a="$rss1000" -v b="$rss4000" 'BEGIN { printf "peak RSS growth 1000 -> 4000: %.1f MB\n", (b - a) / 1024 }'
