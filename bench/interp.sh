#!/usr/bin/env bash
# Interpreter throughput: 50 MB of polyline and ellipse records through
# gfxtrace --quiet with callbacks for the frame, polylines and polygons (every
# ellipse goes through the decomposition and the replay queue), against
# gfx-probe /Vw copying the same file in the same run. Best of three runs each;
# the peak resident size of gfxtrace shows that memory stays flat.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/gfxtrace" ] && [ -x "$B/gfx-probe" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
mb=50
/usr/bin/python3 - "$T/src.int" "$mb" <<'PYEOF'
import struct, sys
path, mb = sys.argv[1], int(sys.argv[2])
def rec(op, body):
    n = len(body)
    head = bytes([n]) if n <= 254 else b'\xff' + struct.pack('<H', n)
    return struct.pack('<H', op) + head + body
polyline = rec(15, struct.pack('<H', 50) + b''.join(struct.pack('<hh', i * 7, (i * 13) % 500) for i in range(50)))
ellipse = rec(19, struct.pack('<hhhh', 400, 300, 150, 75))
chunk = (polyline + ellipse * 4) * 64
with open(path, 'wb') as f:
    f.write(rec(31, b'VLG Graphics File\0') + rec(1, struct.pack('<6h', 999, 1, 0, 0, 1000, 1000)))
    for _ in range(mb * 1000 * 1000 // len(chunk)):
        f.write(chunk)
    f.write(struct.pack('<HB', 0xFFFF, 0))
PYEOF
size=$(stat -c %s "$T/src.int")

timed() { local s e; s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'; }
better() { awk -v d="$1" -v b="${2:-0}" 'BEGIN { print (b == 0 || d < b) ? d : b }'; }
best=; best_peer=
for _ in 1 2 3; do
  best=$(better "$(timed "$B/gfxtrace" "$T/src.int" --quiet --slots=1,15,16)" "$best")
  cp "$T/src.int" "$T/in.int"  # the probe deletes its intermediate
  rm -f "$T/out.bin"
  best_peer=$(better "$(timed "$B/gfx-probe" "$T/out.bin" "/T=$T/in.int" /Vw /N)" "$best_peer")
done
"$B/gfxtrace" "$T/src.int" --quiet --slots=1,15,16
rss=$( { /usr/bin/time -f %M "$B/gfxtrace" "$T/src.int" --quiet --slots=1,15,16 > /dev/null; } 2>&1 | tail -n 1)

awk -v o="$best" -v p="$best_peer" -v n="$size" -v r="$rss" 'BEGIN {
  printf "gfxtrace --quiet (interpreter): %8.1f MB/s\n", n / 1e6 / o
  printf "gfx-probe /Vw (byte copy):      %8.1f MB/s\n", n / 1e6 / p
  printf "ratio (gfxtrace / gfx-probe): %.2f\n", p / o
  printf "gfxtrace peak resident size: %d KiB\n", r
}'
