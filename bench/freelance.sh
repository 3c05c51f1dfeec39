#!/usr/bin/env bash
# The Freelance reader: a file of PAGES pages (default 2000, about 20 MB; made by
# tests/tools/premake.py and cached in build/bench/), each on a chain of three
# master pages and with 20 objects, converted with /R<PAGES> so that every
# page's chain is walked, beside gfx-probe /Vr reading the same file to its end
# byte by byte (no other program reads the format). Seconds, MB/s, peak RSS
# and the reader's rate as a share of the probe's; the goal is 0.25 or more.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/freelance-reader" ] && [ -x "$B/gfx-probe" ] || tools/bootstrap > /dev/null
PAGES=${1:-2000}
mkdir -p build/bench
F=build/bench/freelance-$PAGES.pre
[ -s "$F" ] || /usr/bin/python3 tests/tools/premake.py bench "$F" "$PAGES"
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
. bench/measure-rss.inc
size=$(stat -c %s "$F")
read -r _ psecs prss < <(measure probe "$B/gfx-probe" "$F" "/T=$T/probe.int" /Vr /N)
read -r _ rsecs rrss < <(measure reader "$B/freelance-reader" "$F" "/T=$T/out.int" "/R$PAGES" /N)
[ -s "$T/out.int" ] || { echo "freelance: no intermediate" >&2; exit 1; }
awk -v p="$psecs" -v pr="$prss" -v r="$rsecs" -v rr="$rrss" -v b="$size" -v n="$PAGES" 'BEGIN {
  if (p <= 0) p = 0.001; if (r <= 0) r = 0.001
  printf "%d pages, %.1f MB\n", n, b / 1e6
  printf "gfx-probe /Vr:     %6.2f s %8.1f MB/s  peak RSS %6.1f MB\n", p, b / 1e6 / p, pr / 1024
  printf "freelance-reader:  %6.2f s %8.1f MB/s  peak RSS %6.1f MB\n", r, b / 1e6 / r, rr / 1024
  printf "rate reader / probe: %.2f (goal 0.25 or more)\n", p / r
}'
