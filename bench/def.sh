#!/usr/bin/env bash
# DEF writer: plain texts of MB and 8 x MB megabytes through text-reader, with
# every tab of the intermediate made a hanging indent (each one takes the
# output back to the paragraph's start), then through def-writer. Reports the
# writer's MB/s against `tr -d '\000'` over the same intermediate (one pass
# over every byte), the whole conversion against LibreOffice turning the same
# text into a word-processor file (`soffice --headless --convert-to doc`,
# skipped when missing), and the 8 x MB / MB time ratio (near 8 when the
# writer is linear). The outputs of the default size must match the reference
# SHA-256 (byte by byte, without the text-run path).
# Usage: bench/def.sh [MB]   (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-8}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/def-writer" ] || tools/bootstrap > /dev/null
. bench/reference.sh
declare -A reference=([small]=6b1c8e7169fd3aa896ba645b086fb97d807ea6f62c1acda59f9ac7afc1952af0
                      [large]=19d425d5e9645fc59cc2daae20e46b8ae45421c945643c36a0da155386ef7c1d)
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T" "$mb" <<'PY'
import os, random, sys
folder, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"adipiscing", b"elit."]
for name, size_mb in (("small", mb), ("large", 8 * mb)):
    with open(os.path.join(folder, name + ".txt"), "wb") as f:
        size, n = 0, 0
        while size < size_mb * 1000 * 1000:
            n += 1
            line = b"Item %d:\t" % n + b" ".join(rng.choice(words) for _ in range(rng.randint(5, 40))) + b"\r\n"
            f.write(line)
            size += len(line)
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
rate() { awk -v m="$1" -v d="$2" 'BEGIN { printf "%.1f", m / d }'; }
# The tab record of the text reader becomes an indent-to-tab-stop record.
hanging() {
    python3 - "$1" "$2" <<'PY'
import os, sys
sys.path.insert(0, os.path.join("tests", "tools"))
from docint import Vocabulary
v = Vocabulary()
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data.replace(v.empty("tab"), v.rec("indent-to-tab-stop", 0, 10, 0, 0)))
PY
}
declare -A total
for name in small large; do
    s=$(now); "$B/text-reader" "$T/$name.txt" /N "/T=$T/$name.plain"; e=$(now); reader=$(seconds "$s" "$e")
    hanging "$T/$name.plain" "$T/$name.int"
    imb=$(awk -v b="$(stat -c %s "$T/$name.int")" 'BEGIN { printf "%.1f", b / 1e6 }')
    s=$(now); tr -d '\000' < "$T/$name.int" > "$T/tr.out"; e=$(now); peer=$(seconds "$s" "$e")
    s=$(now); "$B/def-writer" "$T/$name.def" /N "/T=$T/$name.int"; e=$(now); writer=$(seconds "$s" "$e")
    total[$name]=$(awk -v a="$reader" -v b="$writer" 'BEGIN { printf "%.3f", a + b }')
    echo "def-writer ($name): $imb MB of intermediate in ${writer}s, $(rate "$imb" "$writer") MB/s;" \
         "tr -d $(rate "$imb" "$peer") MB/s; ratio $(awk -v a="$peer" -v b="$writer" 'BEGIN { printf "%.2f", a / b }')" \
         "(text-reader ${reader}s)"
    reference_check "def-writer ($name)" "$T/$name.def" "$([ "$mb" = 8 ] && echo "${reference[$name]}")"
done
echo "size ratio: $((8 * mb)) MB / $mb MB in ${total[large]}s / ${total[small]}s," \
     "ratio $(awk -v a="${total[small]}" -v b="${total[large]}" 'BEGIN { printf "%.2f", b / a }')"
if command -v soffice > /dev/null; then
    mkdir -p "$T/lo" "$T/profile"
    s=$(now)
    if soffice -env:UserInstallation=file://"$T/profile" --headless --convert-to doc --outdir "$T/lo" "$T/small.txt" \
        > "$T/lo.log" 2>&1 && [ -s "$T/lo/small.doc" ]; then
        e=$(now); lo=$(seconds "$s" "$e")
        echo "whole conversion ($mb MB): quorvex filters ${total[small]}s, LibreOffice ${lo}s," \
             "ratio $(awk -v a="$lo" -v b="${total[small]}" 'BEGIN { printf "%.1f", a / b }')"
    else
        echo "LibreOffice: the conversion failed, skipped ($(tail -1 "$T/lo.log"))"
    fi
else
    echo "LibreOffice (soffice) not installed: the whole-conversion comparison is skipped"
fi
