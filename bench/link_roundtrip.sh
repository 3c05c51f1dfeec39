#!/usr/bin/env bash
# Sends a random file through kernel-probe /Vr twice: into a file, and in link
# mode to link-host, which takes every 3000-byte block and answers it. Prints both
# rates and the time of one block's round trip (block out, answer back).
#   bench/link_roundtrip.sh [MiB]     (default 64)
set -euo pipefail
R=$(cd "$(dirname "$0")/.." && pwd)
K=$R/build/bin/kernel-probe
H=$R/build/bin/link-host
mib=${1:-64}
case $mib in ''|*[!0-9]*|0) echo "usage: bench/link_roundtrip.sh [MiB]" >&2; exit 2 ;; esac
[ -x "$K" ] && [ -x "$H" ] || "$R/tools/bootstrap" >/dev/null

T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
bytes=$((mib * 1048576))
head -c "$bytes" /dev/urandom > "$T/in.bin"
cat "$T/in.bin" > /dev/null   # both runs read from the page cache

now() { date +%s%N; }
rate() { awk -v b="$bytes" -v ns="$1" 'BEGIN { s = ns / 1e9; if (s <= 0) s = 1e-9; printf "%.1f", b / 1048576 / s }'; }

t0=$(now); "$K" "$T/in.bin" "/T=$T/out.int" /Vr /N; t1=$(now)
cmp -s "$T/in.bin" "$T/out.int" || { echo "link_roundtrip: the file copy differs" >&2; exit 1; }
rm -f "$T/out.int"

t2=$(now); "$H" --save "$T/link.out" -- "$K" "$T/in.bin" "/T=$T/x.int" /Vr > "$T/host.log"; t3=$(now)
cmp -s "$T/in.bin" "$T/link.out" || { echo "link_roundtrip: the linked copy differs" >&2; exit 1; }
[ "$(tail -1 "$T/host.log")" = "exit=0 result=0" ] || { echo "link_roundtrip: $(tail -1 "$T/host.log")" >&2; exit 1; }
blocks=$(grep -c '^block ' "$T/host.log")

trip() { awk -v ns="$1" -v n="$blocks" 'BEGIN { printf "%.1f", ns / 1000 / n }'; }

echo "link_roundtrip: $mib MiB, to a file $(rate $((t1 - t0))) MiB/s," \
     "linked $(rate $((t3 - t2))) MiB/s, $blocks blocks, $(trip $((t3 - t2))) us per 3000-byte round trip"
# Parent and child wake each other for every block; on one CPU no wake-up
# crosses processors, which shows what the channel itself costs.
if command -v taskset > /dev/null; then
  t4=$(now); taskset -c 0 "$H" -- "$K" "$T/in.bin" "/T=$T/x.int" /Vr > /dev/null; t5=$(now)
  echo "link_roundtrip: both on one CPU: linked $(rate $((t5 - t4))) MiB/s, $(trip $((t5 - t4))) us per round trip"
fi
