#!/usr/bin/env bash
# Office Power writer: an intermediate of MiB mebibytes (paragraphs with
# attributes, tabs and an indent mark each, a header every 500 paragraphs)
# through officepower-writer, at 1 and 8 times the size. Prints MB/s, the ratio
# to `tr -d '\000'` over the same intermediate (one pass over every byte) and
# the time ratio of the two sizes (near 8 when the writer streams).
# Usage: bench/officepower.sh [MiB]   (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-8}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/officepower-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
/usr/bin/python3 - "$T" "$mib" <<'PY'
import os, random, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary, Hex
folder, mib = sys.argv[1], int(sys.argv[2])
v = Vocabulary()
rng = random.Random(11)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"adipiscing", b"elit."]
def paragraph(k):
    p = b""
    if k % 500 == 0:
        p += v.rec("header-start", Hex(0), 0, 0, 1, 75) + b"Page head" + v.empty("hard-new-line") + v.rec("header-footer-end", 0, Hex(4))
    p += v.rec("indent-to-tab-stop", 0, 0, 0, 5)
    for i in range(rng.randint(4, 24)):
        w = rng.choice(words)
        if i % 7 == 3:
            w = v.empty("bold-on") + w + v.empty("bold-off")
        elif i % 11 == 5:
            w = v.empty("tab") + w
        p += w + b" "
    return p + v.empty("hard-new-line")
unit = b"".join(paragraph(k) for k in range(4000))
for name, n in (("a", mib), ("b", 8 * mib)):
    with open(os.path.join(folder, name + ".int"), "wb") as f:
        size = 0
        while size < n * 1024 * 1024:
            f.write(unit)
            size += len(unit)
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
rate() { awk -v m="$1" -v d="$2" 'BEGIN { printf "%.1f", m / d }'; }
for x in a b; do
    mb=$(awk -v b="$(stat -c %s "$T/$x.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
    s=$(now); tr -d '\000' < "$T/$x.int" > "$T/$x.tr"; e=$(now); peer=$(seconds "$s" "$e")
    cp "$T/$x.int" "$T/w.int"
    s=$(now); "$B/officepower-writer" "$T/$x.op" /N "/T=$T/w.int"; e=$(now); writer=$(seconds "$s" "$e")
    eval "t$x=$writer"
    echo "officepower-writer: $mb MB of intermediate in ${writer}s, $(rate "$mb" "$writer") MB/s;" \
         "tr -d $(rate "$mb" "$peer") MB/s; ratio $(awk -v a="$peer" -v b="$writer" 'BEGIN { printf "%.2f", a / b }')"
done
echo "sizes 1 and 8: ${ta}s and ${tb}s, time ratio $(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.2f", b / a }')"
