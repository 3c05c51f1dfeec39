#!/usr/bin/env bash
# Record scanning speed: a 64 MiB synthetic document intermediate (a record
# about every 20 bytes: tabs, paragraph ends, silent records, unknown records
# with nested ones) through doc-probe /N, against cp of the same file in the
# same run. Prints both rates and the ratio.
#   bench/docstream_scan.sh [MiB]     (default 64)
set -euo pipefail
R=$(cd "$(dirname "$0")/.." && pwd)
P=${QUORVEX_BIN:-$R/build/bin}/doc-probe
V=${QUORVEX_BIN:-$R/build/bin}/doc-vocab
. "$R/bench/reference.sh"
mib=${1:-64}
case $mib in ''|*[!0-9]*|0) echo "usage: bench/docstream_scan.sh [MiB]" >&2; exit 2 ;; esac
[ -x "$P" ] && [ -x "$V" ] || "$R/tools/bootstrap" >/dev/null

T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
"$V" > "$T/voc.tsv"
/usr/bin/python3 - "$T/voc.tsv" "$T/in.int" "$mib" <<'PYEOF'
import random, sys
rows = {}
lists = {}
for line in open(sys.argv[1], encoding="ascii"):
    f = line.rstrip("\n").split("\t")
    if f[0].startswith("list:"):
        lists.setdefault(f[0][5:], []).append(f[1].encode())
    else:
        rows[f[0]] = f[1].encode()
ESC_GS, RS, US = b"\x1b\x1d", b"\x1e", b"\x1f"
rnd = random.Random(64)
silent = lists["silent"]
parts, size = [], 0
while size < 1 << 20:  # one MiB of pattern, repeated
    k = rnd.randrange(10)
    if k < 3:
        r = ESC_GS + rows["tab"] + RS
    elif k < 5:
        r = ESC_GS + rows["hard-new-line"] + RS
    elif k < 7:
        r = ESC_GS + rnd.choice(silent) + b"%d" % rnd.randrange(1000) + US + RS
    elif k < 9:
        r = ESC_GS + b"QQ" + bytes([rnd.randrange(65, 91)]) + b"12" + US + RS
    else:
        r = ESC_GS + b"QQN1" + US + ESC_GS + b"QQM2" + US + RS + US + RS
    text = bytes(rnd.randrange(0x20, 0x7F) for _ in range(rnd.randrange(6, 20)))
    parts.append(text + r)
    size += len(text) + len(r)
block = b"".join(parts)
with open(sys.argv[2], "wb") as f:
    for _ in range(int(sys.argv[3])):
        f.write(block)
PYEOF
cat "$T/in.int" > /dev/null   # both runs read from the page cache
bytes=$(stat -c %s "$T/in.int")

best() {  # command... -> the shortest of three runs, in seconds
  local b=
  for _ in 1 2 3; do
    local s e
    s=$(date +%s%N); "$@"; e=$(date +%s%N)
    b=$(awk -v d=$((e - s)) -v b="${b:-0}" 'BEGIN { d /= 1e9; print (b == 0 || d < b) ? d : b }')
  done
  echo "$b"
}
ours=$(best "$P" "$T/out" "/T=$T/in.int" /N)
peer=$(best cp "$T/in.int" "$T/out.cp")
bound=$(best dd if="$T/in.int" of="$T/out.dd" bs=4096 status=none)  # the stream's block size, no work per byte
reference_check doc-probe "$T/out" "$([ "$mib" = 64 ] && echo a6093b84354914f721eb843eac5a85ec8d52fb99252114db6f75794b70460298)"
awk -v n="$bytes" -v o="$ours" -v p="$peer" -v q="$bound" 'BEGIN {
  mb = n / 1e6
  printf "doc-probe /N (%.0f MB intermediate): %8.1f MB/s\n", mb, mb / o
  printf "cp of the same file:               %8.1f MB/s\n", mb / p
  printf "ratio (doc-probe / cp):            %8.3f\n", p / o
  printf "bound of 4096-byte blocks (dd / cp): %6.3f\n", p / q
}'
