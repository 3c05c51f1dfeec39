#!/usr/bin/env bash
# text-reader throughput on a generated text file, against `tr -d '\000'` over
# the same file (one pass over every byte, no records).
# Usage: bench/text_reader.sh [MB]   (default 100)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-100}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/text-reader" ] || tools/bootstrap > /dev/null
. bench/reference.sh
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T/in.txt" "$mb" <<'PY'
import random, sys
rng = random.Random(7)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"\tadipiscing", b"elit."]
target = int(sys.argv[2]) * 1000 * 1000
with open(sys.argv[1], "wb") as f:
    size = 0
    while size < target:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(1, 30))) + b"\r\n"
        f.write(line)
        size += len(line)
PY
now() { date +%s.%N; }
rate() { awk -v m="$1" -v a="$2" -v b="$3" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.1f", m / d }'; }
s=$(now); "$B/text-reader" "$T/in.txt" /N "/T=$T/out.int"; e=$(now); ours=$(rate "$mb" "$s" "$e")
s=$(now); tr -d '\000' < "$T/in.txt" > "$T/tr.out"; e=$(now); peer=$(rate "$mb" "$s" "$e")
reference_check text-reader "$T/out.int" "$([ "$mb" = 100 ] && echo 1655f044ac7caa93259409978f4a0cc6ec573d81287ff01ed64c7a66f3c5126c)"
echo "text-reader: $mb MB, text-reader $ours MB/s, tr -d $peer MB/s, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
