#!/usr/bin/env bash
# WiziDraw both ways: N polylines (default 100000) of 511 points through
# wizidraw-writer /V1 and the drawing back through wizidraw-reader, beside
# gfx-probe /Vw copying the same intermediate (no other program speaks the
# format). Seconds, MB/s of input taken, peak RSS, and each filter's time as
# a ratio of the copy's; the goal is 3 or less, memory flat.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/wizidraw-writer" ] && [ -x "$B/gfx-probe" ] || tools/bootstrap > /dev/null
N=${1:-100000}
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
. bench/measure-rss.inc

/usr/bin/python3 - "$N" "$T/src.int" <<'PY'
import struct, sys
n, path = int(sys.argv[1]), sys.argv[2]
rec = lambda op, b: struct.pack('<H', op) + (bytes([len(b)]) if len(b) < 255 else b'\xff' + struct.pack('<H', len(b))) + b
with open(path, 'wb') as f:
    f.write(rec(31, b'VLG Graphics File\0') + rec(1, struct.pack('<6h', 999, 72, 0, 0, 1000, 1000)))
    f.write(rec(3, struct.pack('<h', 1) + b'\0\0\xff' + struct.pack('<hh', 1, 1)))
    lines = [rec(15, struct.pack('<h', 511) + b''.join(struct.pack('<hh', (i * 7 + k) % 1000, (i * 13 + 3 * k) % 1000)
                                                     for i in range(511))) for k in range(64)]
    for k in range(n):
        f.write(lines[k % 64])
    f.write(struct.pack('<H', 0xFFFF) + b'\0')
PY
size=$(stat -c %s "$T/src.int")
cp "$T/src.int" "$T/in.int"
read -r _ csecs crss < <(measure copy "$B/gfx-probe" "$T/copy.bin" "/T=$T/in.int" /Vw /N)
cp "$T/src.int" "$T/in.int"
read -r _ wsecs wrss < <(measure writer "$B/wizidraw-writer" "$T/out.drw" "/T=$T/in.int" /V1 /N)
dsize=$(stat -c %s "$T/out.drw")
read -r _ rsecs rrss < <(measure reader "$B/wizidraw-reader" "$T/out.drw" "/T=$T/back.int" /N)
awk -v c="$csecs" -v cr="$crss" -v w="$wsecs" -v wr="$wrss" -v r="$rsecs" -v rr="$rrss" -v b="$size" -v d="$dsize" -v n="$N" 'BEGIN {
  printf "%d polylines of 511 points: intermediate %.1f MB, drawing %.1f MB\n", n, b / 1e6, d / 1e6
  printf "gfx-probe /Vw copy: %6.2f s %8.1f MB/s  peak RSS %6.1f MB\n", c, b / 1e6 / (c > 0 ? c : 0.001), cr / 1024
  printf "wizidraw-writer:    %6.2f s %8.1f MB/s  peak RSS %6.1f MB\n", w, b / 1e6 / (w > 0 ? w : 0.001), wr / 1024
  printf "wizidraw-reader:    %6.2f s %8.1f MB/s  peak RSS %6.1f MB\n", r, d / 1e6 / (r > 0 ? r : 0.001), rr / 1024
  printf "ratio writer / copy: %.2f   reader / copy: %.2f\n", w / (c > 0 ? c : 0.001), r / (c > 0 ? c : 0.001)
}'
