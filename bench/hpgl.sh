#!/usr/bin/env bash
# HP-GL reading and writing: a plotutils HP-GL/2 plot (lines, filled
# polygons, symbols, a label) repeated to MB megabytes, through hpgl-reader
# (both passes) and then hpgl-writer, beside hp2xx parsing the same file
# (-m hpgl -f /dev/null). Prints the MB/s of each, the ratio of hp2xx's time
# to ours (reader and writer together) and the peak RSS of both programs.
#   bench/hpgl.sh [MB]   (default 50; hp2xx takes some 20 s a megabyte)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-50}
B=${QUORVEX_BIN:-$PWD/build/bin}
[ -x "$B/hpgl-reader" ] && [ -x "$B/hpgl-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
cd "$T"
echo "0 0 1 1 2 0.5 3 2 4 3.5 5 0.2 6 1.5 7 4" | HPGL_VERSION=2 graph -T hpgl -C -m 2 -q 0.4 -S 3 -L bench > one.hpgl
want=$((mb * 1000000))
: > src.hpgl
while [ "$(stat -c %s src.hpgl)" -lt "$want" ]; do
  cat one.hpgl one.hpgl one.hpgl one.hpgl one.hpgl one.hpgl one.hpgl one.hpgl >> src.hpgl
  [ "$(stat -c %s src.hpgl)" -ge $((want / 64)) ] && [ ! -e big ] && { cp src.hpgl big; cat big big big big big big big big > src.hpgl; }
done
size=$(stat -c %s src.hpgl)

now() { date +%s.%N; }
span() { local s e; s=$(now); "$@" > /dev/null 2>&1 || true; e=$(now); awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'; }
read_ours() { "$B/hpgl-reader" src.hpgl /T=src.int /N; }
write_ours() { "$B/hpgl-writer" out.hpgl /T=src.int /N; }
peer() { hp2xx -q -m hpgl -f /dev/null src.hpgl < /dev/null; }
r=$(span read_ours)
cp src.int keep.int
w=$(span write_ours)
p=$(span peer)
awk -v n="$size" -v r="$r" -v w="$w" -v p="$p" 'BEGIN {
  m = n / 1e6
  printf "hpgl %.1f MB: hpgl-reader %.1f MB/s, hpgl-writer %.1f MB/s of input, both %.1f MB/s; hp2xx -m hpgl %.1f MB/s; ratio (hp2xx time / ours) %.2f\n",
         m, m / r, m / w, m / (r + w), m / p, p / (r + w) }'
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f %M -o rss.r "$B/hpgl-reader" src.hpgl /T=p.int /N > /dev/null 2>&1 || true
  cp keep.int w.int; /usr/bin/time -f %M -o rss.w "$B/hpgl-writer" p.hpgl /T=w.int /N > /dev/null 2>&1 || true
  echo "peak RSS: hpgl-reader $(cat rss.r) KiB, hpgl-writer $(cat rss.w) KiB"
fi
