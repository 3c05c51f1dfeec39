"""bytes-probe over the code-page table and its conversions (against Python's
codecs, iconv and uconv), font widths, byte order and dithering."""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402
import cp_peer_check as peer  # noqa: E402

B = program("bytes-probe")
PAGES = peer.COLUMNS + [1252]


def probe(*args, stdin=None, env=None):
    e = dict(os.environ)
    e.pop("QUORVEX_CODEPAGE", None)
    if env:
        e.update(env)
    p = subprocess.run([B, *map(str, args)], input=stdin, capture_output=True, env=e, timeout=60)
    return p.returncode, p.stdout


with scratch() as T:
    # The table holds to the published pages.
    rc, dump = probe("cptable")
    csv = os.path.join(T, "cp.csv")
    with open(csv, "wb") as f:
        f.write(dump)
    rows = [[int(v) for v in line.split(",")] for line in dump.decode().split("\n") if line]
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    script = os.path.join(os.path.dirname(__file__), "..", "tools", "cp_peer_check.py")
    rc2, out, _ = run([python, script, csv], cwd=T)
    check("cptable: 277 rows and the peer rules hold: " + out.decode()[:400], rc == 0 and len(rows) == 277 and rc2 == 0)
    bad = [list(r) for r in rows]
    bad[40][2] = 0  # 437's 168 (inverted question mark) loses its 850 code
    with open(os.path.join(T, "bad.csv"), "w") as f:
        f.write("".join(",".join(map(str, r)) + "\n" for r in bad))
    rc2, out, _ = run([python, script, os.path.join(T, "bad.csv")], cwd=T)
    check("the peer check finds a damaged cell", rc2 == 1 and b"row 40" in out)

    # convertCodePageChar for every pair of pages and every byte, against the
    # first row of the table that holds the byte in the source page.
    def first_row(f, t, c):
        if f == t:
            return c
        if 32 <= c <= 127 and not {f, t} & {9997, 9998}:
            return c
        if f not in peer.COLUMNS or t not in peer.COLUMNS:
            return -1
        a, b = peer.COLUMNS.index(f), peer.COLUMNS.index(t)
        for r in rows:
            if r[a] == c & 0xFF and r[10] >> a & 1:
                return r[b]
        return -1

    wrong = []
    for f in PAGES:
        for t in PAGES:
            rc, out = probe("convert", f, t, *range(256))
            got = out.split()
            want = [str(first_row(f, t, c)).encode() for c in range(256)]
            if rc != 0 or got != want:
                wrong.append((f, t))
    check(f"convert: every pair follows the first-row rule (wrong: {wrong[:5]})", not wrong)
    rc, out = probe("convert", 437, 8591, 128 + 256, 0, 65536 + 65, 0x1FF)
    check("convert: wide characters by their low 8 bits", out.split() == [b"199", b"-1", b"-1", b"160"])

    # 437 against each published page, as iconv and uconv read the pages: a
    # character both pages have converts to where the other page has it. Where
    # the peers disagree, two of the three (Python, iconv, uconv) decide.
    ICONV = {437: "CP437", 9999: "MACINTOSH", 850: "CP850", 819: "CP1252", 8591: "ISO-8859-1",
             8592: "ISO-8859-2", 852: "CP852", 1250: "CP1250"}
    UCONV = {437: "ibm-437", 9999: "macintosh", 850: "ibm-850", 819: "windows-1252", 8591: "ISO-8859-1",
             8592: "ISO-8859-2", 852: "ibm-852", 1250: "windows-1250"}

    def peer_chars(cmd):
        """Characters of bytes 128-255, one call: each byte followed by a line feed."""
        if shutil.which(cmd[0]) is None:
            return None
        data = b"".join(bytes([b, 10]) for b in range(128, 256))
        p = subprocess.run(cmd, input=data, capture_output=True)
        parts = p.stdout.decode("utf-8", "replace").split("\n")[:128]
        return [s if len(s) == 1 else None for s in parts] if len(parts) == 128 else None

    def page_chars(page):
        py = [peer.char(page, b) for b in range(128, 256)]
        ic = peer_chars(["iconv", "-c", "-f", ICONV[page], "-t", "UTF-8"])
        uc = peer_chars(["uconv", "--callback", "skip", "-f", UCONV[page], "-t", "UTF-8"])
        check(f"iconv reads page {page}", ic is not None)
        chars = {}
        for i, b in enumerate(range(128, 256)):
            votes = [py[i], ic[i] if ic else None, uc[i] if uc else None]
            best = max(set(votes), key=votes.count)
            if votes.count(best) >= 2 and best is not None:
                chars[b] = best
        return chars

    allowed = peer.load_allowed()
    exempt_rows = {i for i, _ in allowed}
    CH = {p: page_chars(p) for p in ICONV}
    wrong = []
    for q in ICONV:
        if q == 437:
            continue
        for f, t in ((437, q), (q, 437)):
            where = {u: b for b, u in CH[t].items()}
            col = peer.COLUMNS.index(f)
            for c, u in CH[f].items():
                if u not in where:
                    continue
                row = next((i for i, r in enumerate(rows) if r[col] == c and r[10] >> col & 1), None)
                if row in exempt_rows:
                    continue
                if first_row(f, t, c) != where[u]:
                    wrong.append((f, t, c, first_row(f, t, c), where[u]))
    check(f"437 and the published pages agree with iconv and uconv: {wrong[:5]}", not wrong)

    # Stream mode: each byte converted, results -1 and 0 dropped.
    data = bytes(range(256)) * 3
    rc, out = probe("stream", 850, 1250, stdin=data)
    want = bytes(v for v in (first_row(850, 1250, c) for c in data) if v > 0)
    check("stream 850 1250", rc == 0 and out == want)
    rc, out = probe("stream", 437, 437, stdin=data)
    check("stream within one page drops only 0", rc == 0 and out == data.replace(b"\0", b""))

    for setting, want in ((None, b"437\n"), ("852", b"852\n"), ("abc", b"437\n"), ("", b"437\n")):
        rc, out = probe("syscp", env={"QUORVEX_CODEPAGE": setting} if setting is not None else None)
        check(f"syscp with {setting!r}", rc == 0 and out == want)

    # Font widths.
    for args, want in [
        (("Courier New", 10, 0, "Wi "), "w=120,120,120 sum=360"),
        (("Arial", 12, 0, "Wi "), "w=195,45,45 sum=285"),
        (("Arial", 12, 0, "0Am@"), "w=105,135,165,210 sum=615"),
        (("Times", 12, 0, "a m@"), "w=90,60,165,195 sum=510"),
        (("helvetica bold", 12, 0, "a"), "w=120 sum=120"),
        (("MS Line Draw", 24, 3, "ai"), "w=288,288 sum=576"),
        (("-", 0, 0, "ab"), "w=120,120 sum=120"),
        (("", 12, 0, "a"), "w=90 sum=90"),
        (("Arial", 12, 0, ""), "w= sum=0"),
    ]:
        rc, out = probe("width", *args)
        check(f"width {args}: {out!r}", rc == 0 and out.decode().strip() == want)

    # Byte order.
    for args, want in [
        (("load", "word", "1234", 0), "0x3412"), (("load", "word", "1234", 1), "0x1234"),
        (("load", "word", "1234", 2), "0x3412"), (("load", "long", "01020304", 0), "0x04030201"),
        (("load", "long", "01020304", 1), "0x01020304"), (("load", "long", "ffffff7f", 1), "0xffffff7f"),
        (("store", "word", "0x1234", 1), "1234"), (("store", "word", "0x1234", 0), "3412"),
        (("store", "long", "0x01020304", 1), "01020304"), (("store", "long", "0x01020304", 0), "04030201"),
        (("store", "long", "0x01020304", 7), "04030201"),
    ]:
        rc, out = probe(*args)
        check(f"{args}", rc == 0 and out.decode().strip() == want)

    # Dithering against a model of the 4 x 4 ordered dither.
    M = [15, 105, 150, 240, 180, 210, 45, 75, 120, 30, 225, 135, 195, 165, 90, 60]
    rnd = random.Random(8)

    def model(row, depth, count, grey, y):
        bits = ""
        for x in range(count):
            if depth >= 16:
                v = row[x * depth // 8]
            else:
                v = 0
                for b in range(x * depth, x * depth + depth):
                    v = v << 1 | row[b // 8] >> (7 - b % 8) & 1
            bits += str(v & 1 if depth == 1 else int(grey[v & 255] > M[(y & 3) * 4 + 3 - (x & 3)]))
        bits += "0" * (-len(bits) % 8)
        return "".join("%02x" % int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

    wrong = []
    grey = [rnd.randrange(256) for _ in range(256)]
    table = "--grey-table=" + ",".join(map(str, grey))
    for depth in (1, 2, 4, 8, 16, 24):
        for count in (1, 5, 8, 13, 64, 301):
            for y in (0, 1, 2, 3, 6):
                row = bytes(rnd.randrange(256) for _ in range((count * depth + 7) // 8))
                rc, out = probe("dither", depth, count, y, table, stdin=row)
                if rc != 0 or out.decode().strip() != model(row, depth, count, grey, y):
                    wrong.append((depth, count, y))
    check(f"dither rows match the model: {wrong[:5]}", not wrong)
    for depth in (0, 3, 25, 65535):
        rc, out = probe("dither", depth, 20, 1, "--grey=200", stdin=b"\xff" * 3)
        check(f"dither depth {depth} ends normally", rc == 0 and len(out.strip()) == 6)

    for args in (("load", "word", "12", 0), ("load", "long", "zz020304", 0), ("convert", 437),
                 ("dither", 8, -1, 0), ("width", "Arial"), ("nothing",), ()):
        rc, _ = probe(*args)
        check(f"usage error for {args}", rc == 2)

finish()
