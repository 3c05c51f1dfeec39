#!/usr/bin/env bash
# rgip-reader on 20 MB (or $1 MB) of LINE statements beside kernel-probe /Vr
# copying the same bytes through the conversion stream (no peer reads RGIP):
# MB/s of both and their ratio. The tokenizer is the hot path; the goal is at
# least a third of the stream copy's rate.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/rgip-reader" ] || tools/bootstrap > /dev/null
MB=${1:-20}
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
/usr/bin/python3 - "$T/in.rgip" "$MB" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
lines = ['%d %d %d %d 1 %d %d LINE\n' % (i % 9973, i * 7 % 9973, i * 13 % 9973, i * 31 % 9973, i % 3 + 1, i % 16 + 1)
         for i in range(4096)]
block = ''.join(lines).encode()
with open(path, 'wb') as f:
    f.write(b'%RGIP_METAFILE :1.0a\n')
    for _ in range(mb * 1000000 // len(block) + 1):
        f.write(block)
PY
size=$(stat -c %s "$T/in.rgip")
now() { date +%s.%N; }
t0=$(now); "$B/rgip-reader" "$T/in.rgip" "/T=$T/out.int" /N; t1=$(now)
t2=$(now); "$B/kernel-probe" "$T/in.rgip" "/T=$T/copy.int" /Vr /N; t3=$(now)
awk -v b="$size" -v r="$(echo "$t1 - $t0" | bc)" -v c="$(echo "$t3 - $t2" | bc)" 'BEGIN {
  r = r > 0 ? r : 0.001; c = c > 0 ? c : 0.001
  printf "rgip-reader:         %6.2f s %8.1f MB/s\n", r, b / 1e6 / r
  printf "kernel-probe /Vr:    %6.2f s %8.1f MB/s\n", c, b / 1e6 / c
  printf "ratio (reader/copy): %6.2f\n", c / r
}'
