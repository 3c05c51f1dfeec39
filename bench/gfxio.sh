#!/usr/bin/env bash
# Graphics file I/O throughput: gfx-probe copies the body of a 64 MiB graphics
# intermediate byte by byte (getGraphicsByte -> putGraphicsByte), against cp of
# the same file in the same run. Best of three runs each.
set -euo pipefail
cd "$(dirname "$0")/.."
P=${QUORVEX_BIN:-build/bin}/gfx-probe
[ -x "$P" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
mib=64
{ printf '\x1f\x00\x12VLG Graphics File\x00'; head -c $((mib * 1024 * 1024 - 21)) /dev/urandom; } > "$T/src.int"

best=
best_peer=
best_dd=
for _ in 1 2 3; do
  cp "$T/src.int" "$T/in.int"  # the probe deletes its intermediate
  rm -f "$T/out.bin" "$T/peer.bin"
  s=$(date +%s.%N); "$P" "$T/out.bin" "/T=$T/in.int" /Vw /N; e=$(date +%s.%N)
  d=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
  best=$(awk -v d="$d" -v b="${best:-0}" 'BEGIN { print (b == 0 || d < b) ? d : b }')
  s=$(date +%s.%N); cp "$T/src.int" "$T/peer.bin"; e=$(date +%s.%N)
  d=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
  best_peer=$(awk -v d="$d" -v b="${best_peer:-0}" 'BEGIN { print (b == 0 || d < b) ? d : b }')
  # The bound any copy in the filter's 2048-byte blocks has: dd with that block
  # size and no work per byte.
  rm -f "$T/dd.bin"
  s=$(date +%s.%N); dd if="$T/src.int" of="$T/dd.bin" bs=2048 status=none; e=$(date +%s.%N)
  d=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
  best_dd=$(awk -v d="$d" -v b="${best_dd:-0}" 'BEGIN { print (b == 0 || d < b) ? d : b }')
done
tail -c +22 "$T/src.int" | cmp -s - "$T/out.bin" || { echo "gfxio: wrong output" >&2; exit 1; }

awk -v o="$best" -v p="$best_peer" -v q="$best_dd" -v m="$mib" 'BEGIN {
  printf "gfx-probe /Vw copy: %8.1f MiB/s\n", m / o
  printf "cp:                 %8.1f MiB/s\n", m / p
  printf "ratio (gfx-probe / cp): %.2f\n", p / o
  printf "bound of 2048-byte blocks (dd bs=2048 / cp): %.2f\n", p / q
}'
