#!/usr/bin/env bash
# viewer-writer with the text reader as its linked child, paginating a
# generated text, against coreutils `pr -l 66 -f` paginating the same file.
# Usage: bench/viewer.sh [MB]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
R=$PWD
mb=${1:-20}
B=${QUORVEX_BIN:-$R/build/bin}
[ -x "$B/viewer-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T/in.txt" "$mb" <<'PY'
import random, sys
rng = random.Random(7)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"adipiscing", b"elit."]
target = int(sys.argv[2]) * 1000 * 1000
with open(sys.argv[1], "wb") as f:
    size = 0
    while size < target:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(1, 12))) + b"\r\n"
        f.write(line)
        size += len(line)
PY
now() { date +%s.%N; }
rate() { awk -v m="$1" -v a="$2" -v b="$3" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.1f", m / d }'; }
mkdir "$T/v"
s=$(now); rc=0; (cd "$T/v" && "$B/viewer-writer" "$T/in.txt" "$B/text-reader" "") || rc=$?; e=$(now)
[ "$rc" = 99 ] || { echo "viewer-writer ended with $rc" >&2; exit 1; }
ours=$(rate "$mb" "$s" "$e")
s=$(now); pr -l 66 -f "$T/in.txt" > "$T/pr.out"; e=$(now); peer=$(rate "$mb" "$s" "$e")
pages=$(tr -cd '\f' < "$T/v/viewer.out" | wc -c)
echo "viewer: $mb MB, $pages pages, viewer-writer $ours MB/s, pr -l 66 -f $peer MB/s, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
