#!/usr/bin/env bash
# rdx-writer on a graphics intermediate of MB megabytes (default 20): the
# picture wrapped as a hex field, pushed back, written into a temporary file
# for a copying stand-in module 616, and its output copied back into the
# document. Against the same hex round trip by coreutils (basenc --base16 there
# and back). MB/s of both, their ratio, and the writer's peak RSS.
set -euo pipefail
cd "$(dirname "$0")/.."
B=$(pwd)/${QUORVEX_BIN:-build/bin}
MB=${1:-20}
[ -x "$B/rdx-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT

# A graphics header and MB megabytes of data behind it.
{ printf '\037\000\022VLG Graphics File\000\001\002'; head -c $((MB * 1000000)) /dev/urandom; } > "$T/pic.gi"
mkdir "$T/bin"
ln -s "$B/rdx-writer" "$T/bin/rdx-writer"
# The stand-in copies its input into its output: the copy back is as large as the picture.
cat > "$T/bin/KVB616T.EXE" <<'EOF'
#!/usr/bin/env bash
for a in "$@"; do case $a in /T=*) cat "${a#/T=}" > "$1";; esac; done
EOF
chmod +x "$T/bin/KVB616T.EXE"

# shellcheck source=measure-rss.inc
. bench/measure-rss.inc

BYTES=$(stat -c %s "$T/pic.gi")
cp "$T/pic.gi" "$T/in.int"
read -r _ secs rss < <(measure writer "$T/bin/rdx-writer" "$T/out.rdx" /T="$T/in.int" /N)
out=$(stat -c %s "$T/out.rdx")
[ "$out" -gt "$BYTES" ] || { echo "rdx-writer copied no picture ($out bytes)"; exit 1; }
pstart=$(date +%s.%N)
basenc --base16 -w0 "$T/pic.gi" | basenc -d --base16 > "$T/peer.bin"
pend=$(date +%s.%N)
cmp -s "$T/peer.bin" "$T/pic.gi"
awk -v b="$BYTES" -v s="$secs" -v p0="$pstart" -v p1="$pend" -v r="$rss" 'BEGIN {
  p = p1 - p0; s = s > 0 ? s : 0.005; p = p > 0 ? p : 0.005
  printf "rdx-writer      %6.2f s %8.1f MB/s  peak RSS %7.1f MB\n", s, b / 1e6 / s, r / 1024
  printf "basenc x2       %6.2f s %8.1f MB/s\n", p, b / 1e6 / p
  printf "ratio %.2f (rdx-writer speed / peer speed; goal 0.5 or more)\n", p / s
}'
