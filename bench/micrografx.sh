#!/usr/bin/env bash
# drw-writer on rectangles: N (default 10000) rectangles outside any group, and
# the same N inside one group (their records go through the group file twice),
# beside pict-writer writing the same intermediate and gfx-probe /Vw copying
# it (no other program speaks the format). Seconds, MB/s of intermediate read,
# peak RSS and each run's time as a ratio of the PICT writer's. Goals: at least
# the PICT writer's rate outside the group, half of it inside, and the same
# peak RSS for both (the group spills to its file).
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/drw-writer" ] && [ -x "$B/pict-writer" ] && [ -x "$B/gfx-probe" ] || tools/bootstrap > /dev/null
N=${1:-10000}
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
. bench/measure-rss.inc

/usr/bin/python3 - "$N" "$T" <<'PY'
import struct, sys
n, d = int(sys.argv[1]), sys.argv[2]
rec = lambda op, b=b'': struct.pack('<H', op) + (bytes([len(b)]) if len(b) < 255 else b'\xff' + struct.pack('<H', len(b))) + b
head = (rec(31, b'VLG Graphics File\0') + rec(1, struct.pack('<6h', 999, 72, 0, 0, 1000, 1000))
        + rec(3, struct.pack('<h', 1) + b'\x10\x20\x30' + struct.pack('<hh', 1, 1)) + rec(4, struct.pack('<h', 1) + b'\0\0\xff' + struct.pack('<h', 0)))
rects = b''.join(rec(14, struct.pack('<4h', k % 900, (k * 7) % 900, k % 900 + 50, (k * 7) % 900 + 80)) for k in range(n))
for name, body in (('flat', rects), ('group', rec(46) + rects + rec(47))):
    with open('%s/%s.int' % (d, name), 'wb') as f:
        f.write(head + body + rec(0xFFFF))
PY
report() {  # label seconds rss bytes pict-seconds
  awk -v l="$1" -v s="$2" -v r="$3" -v b="$4" -v p="$5" 'BEGIN {
    printf "%-26s %6.2f s %8.1f MB/s  peak RSS %6.1f MB  time / pict-writer %.2f\n", l, s, b / 1e6 / (s > 0 ? s : 0.001), r / 1024, s / (p > 0 ? p : 0.001) }'
}
for kind in flat group; do
  size=$(stat -c %s "$T/$kind.int")
  cp "$T/$kind.int" "$T/in.int"
  read -r _ psecs prss < <(measure pict "$B/pict-writer" "$T/out.pict" "/T=$T/in.int" /N)
  cp "$T/$kind.int" "$T/in.int"
  read -r _ csecs crss < <(measure copy "$B/gfx-probe" "$T/copy.bin" "/T=$T/in.int" /Vw /N)
  cp "$T/$kind.int" "$T/in.int"
  read -r _ wsecs wrss < <(measure drw "$B/drw-writer" "$T/out.drw" "/T=$T/in.int" /N)
  echo "$N rectangles, $kind: intermediate $size bytes, drawing $(stat -c %s "$T/out.drw") bytes"
  report "  pict-writer" "$psecs" "$prss" "$size" "$psecs"
  report "  gfx-probe /Vw copy" "$csecs" "$crss" "$size" "$psecs"
  report "  drw-writer" "$wsecs" "$wrss" "$size" "$psecs"
  [ "$kind" = flat ] && flat_rss=$wrss
  [ "$kind" = group ] && group_rss=$wrss
done
awk -v a="$flat_rss" -v b="$group_rss" 'BEGIN { printf "drw-writer peak RSS, group minus flat: %.1f MB\n", (b - a) / 1024 }'
