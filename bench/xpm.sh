#!/usr/bin/env bash
# XPM reading and writing: a SIZE x SIZE picture of 256 colours (ppmforge
# clouds through pnmquant). Reading: its ppmtoxpm -hexonly file (two characters
# a pixel) through xpm-reader, against xpmtoppm and ImageMagick's XPM-to-PPM.
# Writing: png-reader's intermediate of its palette PNG through xpm-writer,
# against ppmtoxpm and ImageMagick's PPM-to-XPM. Best of three runs each; our
# intermediate (through png-writer) and our XPM (through xpmtoppm) must have the
# source's pixels.
#   bench/xpm.sh [SIZE]   (default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-2000}
B=${QUORVEX_BIN:-$PWD/build/bin}
[ -x "$B/xpm-reader" ] && [ -x "$B/xpm-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
cd "$T"
ppmforge -clouds -width "$size" -height "$size" -seed 7 2> /dev/null | pnmquant 256 2> /dev/null > src.ppm
pnmtopng src.ppm > src.png
ppmtoxpm -hexonly src.ppm > src.xpm 2> /dev/null
"$B/png-reader" src.png /T=src.int /N

now() { date +%s.%N; }
# Best of three runs of a command (its output thrown away unless it writes a file).
best() {
  local b=
  for _ in 1 2 3; do
    local s e t
    s=$(now); "$@" > /dev/null 2>&1; e=$(now)
    t=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
    b=$(awk -v b="$b" -v t="$t" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  echo "$b"
}
peak() {
  if [ -x /usr/bin/time ]; then /usr/bin/time -f %M -o rss "$@" > /dev/null 2>&1 && cat rss; else echo 0; fi
}
same() { [ "$(compare-im6.q16 -metric AE "$1" "$2" null: 2>&1 || true)" = 0 ]; }
# Prints the line of one direction from "name time" pairs, ours first.
line() {
  local what=$1 ours=$2; shift 2
  local name= t=
  while [ $# -gt 0 ]; do
    if [ -z "$t" ] || awk -v a="$2" -v b="$t" 'BEGIN { exit !(a < b) }'; then name=$1; t=$2; fi
    shift 2
  done
  awk -v w="$size" -v d="$what" -v a="$ours" -v n="$name" -v b="$t" \
    'BEGIN { printf "xpm %s %dx%d: ours %.3f s, fastest peer %s %.3f s, time ratio %.2f\n", d, w, w, a, n, b, a / b }'
}

read_ours() { "$B/xpm-reader" src.xpm /T=r.int /N; }
read_ours
cp r.int check.int && "$B/png-writer" ours.png /T=check.int /N
same src.ppm ours.png || { echo "xpm: xpm-reader's picture differs from the source" >&2; exit 1; }
r_ours=$(best read_ours)
r_netpbm=$(best xpmtoppm src.xpm)
r_im=$(best convert-im6.q16 src.xpm ppm:-)

# The writer deletes its input: each run gets a fresh copy (not timed apart).
write_ours() { cp src.int w.int && "$B/xpm-writer" ours.xpm /T=w.int /N; }
copy_only() { cp src.int w.int; }
write_ours
xpmtoppm ours.xpm > ours.ppm 2> /dev/null
same src.ppm ours.ppm || { echo "xpm: xpm-writer's file differs from the source" >&2; exit 1; }
w_all=$(best write_ours)
w_copy=$(best copy_only)
w_ours=$(awk -v a="$w_all" -v c="$w_copy" 'BEGIN { print (a > c) ? a - c : a }')
w_netpbm=$(best ppmtoxpm src.ppm)
w_im=$(best convert-im6.q16 src.ppm xpm:-)

line read "$r_ours" xpmtoppm "$r_netpbm" convert-im6.q16 "$r_im"
line write "$w_ours" ppmtoxpm "$w_netpbm" convert-im6.q16 "$w_im"
if [ -x /usr/bin/time ]; then
  rr=$(peak "$B/xpm-reader" src.xpm /T=p.int /N)
  cp src.int w.int; rw=$(peak "$B/xpm-writer" p.xpm /T=w.int /N)
  echo "peak RSS: xpm-reader $rr KiB, xpm-writer $rw KiB"
fi
