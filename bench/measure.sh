#!/usr/bin/env bash
# Line measurement cost: a synthetic document intermediate of paragraphs (a tab
# span record, 70 characters, a hard new line) copied through doc-probe /Vm
# with a measurement marker before every paragraph, and without markers. No
# other tool reads these records; the ratio shows the price of measuring every
# line ahead of writing it (one extra pass over each line).
#   bench/measure.sh [MiB]     (default 32)
set -euo pipefail
R=$(cd "$(dirname "$0")/.." && pwd)
P=$R/build/bin/doc-probe
V=$R/build/bin/doc-vocab
mib=${1:-32}
case $mib in ''|*[!0-9]*|0) echo "usage: bench/measure.sh [MiB]" >&2; exit 2 ;; esac
[ -x "$P" ] && [ -x "$V" ] || "$R/tools/bootstrap" >/dev/null

T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
"$V" > "$T/voc.tsv"
/usr/bin/python3 - "$T/voc.tsv" "$T" "$mib" <<'PYEOF'
import random, sys
rows = {}
for line in open(sys.argv[1], encoding="ascii"):
    f = line.rstrip("\n").split("\t")
    if not f[0].startswith("list:"):
        rows[f[0]] = f[1].encode()
ESC_GS, RS, US = b"\x1b\x1d", b"\x1e", b"\x1f"
rnd = random.Random(32)
marker = ESC_GS + b"QQM1" + US + b"0" + US + RS
plain, marked, size = [], [], 0
while size < 1 << 20:  # one MiB of paragraphs, repeated
    span = ESC_GS + rows["indent-to-tab-stop"] + b"%d" % rnd.randrange(8) + US + b"%d" % rnd.randrange(8, 40) + US + RS
    text = bytes(rnd.randrange(0x20, 0x7F) for _ in range(70))
    p = span + text + ESC_GS + rows["hard-new-line"] + RS
    plain.append(p)
    marked.append(marker + p)
    size += len(p)
for name, parts in (("plain", plain), ("marked", marked)):
    block = b"".join(parts)
    with open(sys.argv[2] + "/" + name + ".int", "wb") as f:
        for _ in range(int(sys.argv[3])):
            f.write(block)
PYEOF
cat "$T/plain.int" "$T/marked.int" > /dev/null   # both runs read from the page cache
bytes=$(stat -c %s "$T/plain.int")

best() {  # command... -> the shortest of three runs, in seconds
  local b=
  for _ in 1 2 3; do
    local s e
    s=$(date +%s%N); "$@" > /dev/null; e=$(date +%s%N)
    b=$(awk -v d=$((e - s)) -v b="${b:-0}" 'BEGIN { d /= 1e9; print (b == 0 || d < b) ? d : b }')
  done
  echo "$b"
}
with=$(best "$P" "$T/out" "/T=$T/marked.int" /Vm /N)
without=$(best "$P" "$T/out" "/T=$T/plain.int" /Vm /N)
cmp -s "$T/plain.int" "$T/out" || { echo "bench/measure.sh: the copy differs from its input" >&2; exit 1; }
awk -v n="$bytes" -v w="$with" -v o="$without" 'BEGIN {
  mb = n / 1e6
  printf "doc-probe /Vm, a measurement per paragraph (%.0f MB): %8.1f MB/s\n", mb, mb / w
  printf "doc-probe /Vm, no markers:                      %8.1f MB/s\n", mb / o
  printf "ratio (time with markers / without):            %8.3f\n", w / o
}'
