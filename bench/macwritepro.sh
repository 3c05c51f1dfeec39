#!/usr/bin/env bash
# MacWrite Pro writer: a plain text of MB megabytes through text-reader and
# macwritepro-writer (MB/s of each, against `tr -d '\000'` over the same
# intermediate: one pass over every byte), then 2000 and 5000 distinct
# paragraph formats (seconds; a new format is found through an index of the
# formats before it, so the ratio of the two stays near 2.5). Each time is the
# best of three runs. The outputs of the default size must match the reference
# SHA-256.
# Usage: bench/macwritepro.sh [MB]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-20}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/macwritepro-writer" ] || tools/bootstrap > /dev/null
. bench/reference.sh
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T" "$mb" <<'PY'
import os, random, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary
folder, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"\tadipiscing", b"elit."]
with open(os.path.join(folder, "in.txt"), "wb") as f:
    size = 0
    while size < mb * 1000 * 1000:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(1, 30))) + b"\r\n"
        f.write(line)
        size += len(line)
v = Vocabulary()
for n in (2000, 5000):
    with open(os.path.join(folder, "f%d.int" % n), "wb") as f:
        f.write(b"".join(v.rec("indent-to-tab-stop", 0, 0, 0, k) + b"P" + v.empty("hard-new-line") for k in range(1, n + 1)))
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
rate() { awk -v m="$1" -v d="$2" 'BEGIN { printf "%.1f", m / d }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
s=$(now); "$B/text-reader" "$T/in.txt" /N "/T=$T/t.int"; e=$(now); reader=$(seconds "$s" "$e")
cp "$T/t.int" "$T/t.mwp.int"  # the writer deletes its input
imb=$(awk -v b="$(stat -c %s "$T/t.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
peers=(); writers=()
for run in 1 2 3; do
    s=$(now); tr -d '\000' < "$T/t.int" > "$T/tr.out"; e=$(now); peers+=("$(seconds "$s" "$e")")
    s=$(now); "$B/macwritepro-writer" "$T/t.mwp" /N "/T=$T/t.int"; e=$(now); writers+=("$(seconds "$s" "$e")")
    cp "$T/t.mwp.int" "$T/t.int"
done
peer=$(best "${peers[@]}"); writer=$(best "${writers[@]}")
echo "text-reader: $mb MB of text in ${reader}s, $(rate "$mb" "$reader") MB/s"
echo "macwritepro-writer: $imb MB of intermediate in ${writer}s, $(rate "$imb" "$writer") MB/s;" \
     "tr -d $(rate "$imb" "$peer") MB/s; ratio $(awk -v a="$peer" -v b="$writer" 'BEGIN { printf "%.2f", a / b }')"
for n in 2000 5000; do
    times=()
    for run in 1 2 3; do
        cp "$T/f$n.int" "$T/f$n.run.int"
        s=$(now); "$B/macwritepro-writer" "$T/f$n.mwp" /N "/T=$T/f$n.run.int"; e=$(now); times+=("$(seconds "$s" "$e")")
    done
    eval "t$n=$(best "${times[@]}")"
done
reference_check text-reader "$T/t.mwp.int" "$([ "$mb" = 20 ] && echo 5348c2adb071b1b6cea079f11973bc69dd65771ecbb832052e5a0e4ec0a22e6a)"
reference_check macwritepro-writer "$T/t.mwp" "$([ "$mb" = 20 ] && echo f7908e11727c9cc786e3f573c46bdf5e6f4934f4efb33d8ef252ddef26c684b0)"
reference_check "macwritepro-writer, 2000 formats" "$T/f2000.mwp" 470b6eeb2de6f4bf743e266ea3cfa75f04c00ac9e8974b786d48b478842307df
reference_check "macwritepro-writer, 5000 formats" "$T/f5000.mwp" 977acbc7b620a0f60d0f7bfc8bca3e6c8d9122049bb864c16db529972b6dc8c3
echo "paragraph formats: 2000 in ${t2000}s, 5000 in ${t5000}s, ratio $(awk -v a="$t2000" -v b="$t5000" 'BEGIN { printf "%.2f", b / a }')"
