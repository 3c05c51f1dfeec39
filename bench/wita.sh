#!/usr/bin/env bash
# WITA writer: plain texts of MB and 8 x MB megabytes through text-reader and
# wita-writer. Reports the writer's MB/s against `tr -d '\000'` over the same
# intermediate (one pass over every byte; goal: a ratio of at least 0.1), the
# whole conversion against LibreOffice turning the same text into a
# word-processor file (goal: at least 10 times faster; skipped when soffice is
# missing), and the time of 8 x MB against MB (near 8). Each WITA file is
# walked by witacheck.py and its text compared with the input's.
# Usage: bench/wita.sh [MB]   (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-8}
B=${QUORVEX_BIN:-build/bin}
[ -x "$B/wita-writer" ] || tools/bootstrap > /dev/null
T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
python3 - "$T" "$mb" <<'PY'
import os, random, sys
folder, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [b"lorem", b"ipsum", b"dolor", b"sit", b"amet,", b"consectetur", b"adipiscing", b"elit."]
for name, size in (("small", mb), ("large", 8 * mb)):
    with open(os.path.join(folder, name + ".txt"), "wb") as f:
        done = 0
        while done < size * 1000 * 1000:
            line = b" ".join(rng.choice(words) for _ in range(rng.randint(1, 30))) + b"\r\n"
            f.write(line)
            done += len(line)
PY
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { d = b - a; if (d <= 0) d = 1e-6; printf "%.3f", d }'; }
rate() { awk -v m="$1" -v d="$2" 'BEGIN { printf "%.1f", m / d }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for name in small large; do
    s=$(now); "$B/text-reader" "$T/$name.txt" /N "/T=$T/$name.int"; e=$(now); eval "read_$name=$(seconds "$s" "$e")"
    eval "imb_$name=$(awk -v b="$(stat -c %s "$T/$name.int")" 'BEGIN { printf "%.1f", b / 1e6 }')"
    s=$(now); tr -d '\000' < "$T/$name.int" > "$T/tr.out"; e=$(now); eval "peer_$name=$(seconds "$s" "$e")"
    s=$(now); "$B/wita-writer" "$T/$name.wit" /N "/T=$T/$name.int"; e=$(now); eval "write_$name=$(seconds "$s" "$e")"
    python3 tests/tools/witacheck.py "$T/$name.wit" > "$T/walk.txt" || { echo "$name: witacheck rejects the file" >&2; exit 1; }
done
python3 - "$T/small.txt" "$T/small.wit" <<'PY' || { echo "small: text differs from the input" >&2; exit 1; }
import sys
text = open(sys.argv[1], "rb").read().replace(b"\r\n", b"")
data = open(sys.argv[2], "rb").read()
body = data[data.index(b"\xf9\x00\x02"):]
out, i = bytearray(), 0
while i < len(body):
    c = body[i]
    if 0xF8 <= c <= 0xFE:
        n = int.from_bytes(body[i + 1:i + 3], "big"); i += 3
        if c == 0xFB:  # an element's value up to its end
            j = body.index(b"\xfa" + n.to_bytes(2, "big"), i); i = j + 3
        continue
    out.append(c); i += 1
sys.exit(0 if bytes(out) == text else 1)
PY
echo "text-reader: $mb MB of text in ${read_small}s, $(rate "$mb" "$read_small") MB/s"
echo "wita-writer: $imb_small MB of intermediate in ${write_small}s, $(rate "$imb_small" "$write_small") MB/s;" \
     "tr -d $(rate "$imb_small" "$peer_small") MB/s; ratio $(ratio "$peer_small" "$write_small") (goal >= 0.1)"
echo "wita-writer: $imb_large MB in ${write_large}s; 8 x MB / MB time ratio $(ratio "$write_large" "$write_small") (near 8)"
if command -v soffice > /dev/null; then
    ours=$(awk -v a="$read_small" -v b="$write_small" 'BEGIN { printf "%.3f", a + b }')
    s=$(now)
    soffice "-env:UserInstallation=file://$T/profile" --headless --convert-to doc --outdir "$T/lo" "$T/small.txt" \
        > /dev/null 2>&1 || true
    e=$(now); lo=$(seconds "$s" "$e")
    if [ -s "$T/lo/small.doc" ]; then
        echo "conversion: text-reader + wita-writer ${ours}s, LibreOffice to .doc ${lo}s;" \
             "ratio $(ratio "$lo" "$ours") times faster (goal >= 10)"
    else
        echo "conversion: LibreOffice wrote no .doc; no ratio against it"
    fi
else
    echo "conversion: soffice is missing (package libreoffice-writer); no ratio against LibreOffice"
fi
