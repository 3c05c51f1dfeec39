#!/usr/bin/env bash
# Code-page conversion speed: 64 MiB of random bytes from page 850 to page 1250
# through bytes-probe, against iconv over the same data in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
P=build/bin/bytes-probe
[ -x "$P" ] || tools/bootstrap
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
head -c $((64 * 1024 * 1024)) /dev/urandom > "$T/in"

seconds() {  # command... -> elapsed seconds of the best of three runs
  local best=
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    "$@" < "$T/in" > "$T/out"
    e=$(date +%s.%N)
    best=$(echo "$s $e ${best:-0}" | awk '{d = $2 - $1; print ($3 == 0 || d < $3) ? d : $3}')
  done
  echo "$best"
}

ours=$(seconds "$P" stream 850 1250)
peer=$(seconds iconv -f CP850 -t CP1250 -c)
awk -v o="$ours" -v p="$peer" 'BEGIN {
  mb = 64 * 1048576 / 1e6
  printf "bytes-probe stream 850 1250: %8.1f MB/s\n", mb / o
  printf "iconv -f CP850 -t CP1250 -c: %8.1f MB/s\n", mb / p
  printf "ratio (bytes-probe / iconv): %8.2f\n", p / o
}'
