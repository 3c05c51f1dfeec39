"""doc-probe, doc-vocab and docdump.py: the record writers byte for byte, a
writer's loop in both dispatch models, the exception list, and hostile input."""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import progtest as t  # noqa: E402

PROBE = t.program("doc-probe")
DOCDUMP = os.path.join(os.path.dirname(__file__), "..", "tools", "docdump.py")
ESC, GS, RS, US = b"\x1b", b"\x1d", b"\x1e", b"\x1f"


def vocabulary():
    rc, out, _ = t.run([t.program("doc-vocab")], cwd=".")
    rows, lists = {}, {}
    for line in out.decode("ascii").splitlines():
        f = line.split("\t")
        if f[0].startswith("list:"):
            lists.setdefault(f[0][5:], []).append(f[1])
        else:
            rows[f[0]] = f
    return rc, rows, lists


def letters(rows, role):
    return rows[role][1].encode("ascii")


def record(token, content=b""):
    return ESC + GS + token + content + RS


def probe(d, *args, timeout=30):
    return t.run([PROBE] + list(args) + ["/N"], cwd=d, timeout=timeout)[0]


def put(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def get(d, name):
    p = os.path.join(d, name)
    if not os.path.exists(p):
        return None
    with open(p, "rb") as f:
        return f.read()


def dump(d, name):
    p = subprocess.run([sys.executable, DOCDUMP, name], cwd=d, stdout=subprocess.PIPE, timeout=30)
    return p.returncode, p.stdout.decode("ascii")


def expected_output(data, tab, hnl):
    """What the probe writes for an intermediate of text, tab and paragraph-end
    records and unknown records, nested or not (a model written from the rules)."""
    out, i = bytearray(), 0
    while i < len(data):
        b = data[i]
        if b != 0x1B:
            if b >= 0x20:
                out.append(b)
            i += 1
            continue
        token = data[i + 2:i + 5]
        if token in (tab, hnl):
            out += b"\t" if token == tab else b"\r\n"
        depth, i = 1, i + 5
        while depth and i < len(data):
            depth += {0x1B: 1, 0x1E: -1}.get(data[i], 0)
            i += 1
    return bytes(out)


rc, rows, lists = vocabulary()
t.check("doc-vocab runs", rc == 0 and len(rows) == 180)
t.check("doc-vocab rows have five columns", all(len(f) == 5 for f in rows.values()))
t.check("doc-vocab lists", {n: len(v) for n, v in lists.items()} == {
    "silent": 45, "field-end": 21, "field-char": 5, "tab-run": 4, "fallback": 2, "measured": 23,
    "prescan": 16, "style": 34, "case": 4, "section-end": 11})
TAB, HNL = letters(rows, "tab"), letters(rows, "hard-new-line")
SILENT = lists["silent"][0].encode("ascii")

with t.scratch() as d:
    # The writers, read back by the dump.
    t.check("/Vw runs", probe(d, "x", "/T=w.int", "/Vw") == 0)
    want = (record(b"ZZA") + record(b"ZZB", b"0\x1f65535\x1f10\x1f") + record(b"ZZC", b"4294967295\x1f0\x1f") +
            record(b"ZZD", b"A5\x1fBEEF\x1f") + record(b"ZZE", b"00FF\x1f") + record(b"ZZF", record(b"ZZA") + US) +
            b"AB" + record(b"AA0"))
    t.check("/Vw bytes", get(d, "w.int") == want)
    t.check("dump of /Vw", dump(d, "w.int") == (0, "rec ZZA\nrec ZZB 0|65535|10|\nrec ZZC 4294967295|0|\n"
                                                   "rec ZZD A5|BEEF|\nrec ZZE 00FF|\nrec ZZF {ZZA}|\ntext AB\n"
                                                   "rec AA0\n"))

    # A writer's loop; unknown records skipped whole with their nested records.
    loop = (b"ab" + record(TAB) + b"c" + record(b"QQX", b"1\x1f" + record(b"QQY") + b"2\x1f") + b"d" +
            record(SILENT, b"9\x1f") + b"e\x07\x1f" + record(HNL))
    put(d, "in.int", loop)
    for model in ("/Vl", "/Vs"):
        t.check("loop " + model, probe(d, "out", "/T=in.int", model) == 0 and get(d, "out") == b"ab\tcde\r\n")
    t.check("no list without /PE", get(d, "except.lst") is None)
    t.check("intermediate kept", get(d, "in.int") == loop)

    # The exception list: bytes, once per run, appended.
    def header(name):
        return b"QUORVEX Exception List \x00\r\nFor file ==> \x00" + name + b"\r\n\r\n"
    probe(d, "out", "/T=in.int", "/PE")
    probe(d, "out2", "/T=in.int", "/PE", "/Vs")
    t.check("except.lst", get(d, "except.lst") == header(b"out") + b"<QQX>\r\n" + header(b"out2") + b"<QQX>\r\n")
    probe(d, "out", "/T=in.int", "/pe=mine.lst")
    t.check("/PE=name", get(d, "mine.lst") == header(b"out") + b"<QQX>\r\n")
    os.remove(os.path.join(d, "except.lst"))
    for opts in (["/PC"], ["/PE", "/PC"], ["/PC", "/Vs"]):
        rc = probe(d, "out", "/T=in.int", *opts)
        t.check("inline " + " ".join(opts), rc == 0 and get(d, "out") == b"ab\tc<QQX> de\r\n")
    t.check("no list with /PC", get(d, "except.lst") is None)

    # A list that cannot be opened: 6, and nothing is created.
    rc = probe(d, "new.out", "/T=in.int", "/PE=nodir/x.lst")
    t.check("list in a missing directory", rc == 6 and not os.path.exists(os.path.join(d, "nodir"))
            and get(d, "new.out") is None)
    # A list on a full disk: the run ends with 4 and the writer's files go.
    if os.path.exists("/dev/full"):
        put(d, "full.int", loop)
        rc = probe(d, "full.out", "/T=full.int", "/PE=/dev/full")
        t.check("list on a full disk", rc == 4 and get(d, "full.out") is None)

    # ESC without GS: 5 in the large model; the small model takes the byte as text.
    put(d, "esc.int", b"ab\x1bXcd")
    t.check("ESC without GS, large model", probe(d, "out", "/T=esc.int") == 5)
    t.check("ESC without GS, small model", probe(d, "out", "/T=esc.int", "/Vs") == 0 and get(d, "out") == b"abXcd")

    # Input cut inside records ends every run, in both models.
    for cut in (b"\x1b", b"\x1b\x1d", b"\x1b\x1dQQ", b"\x1b\x1dQQX12", b"\x1b\x1dQQX\x1b\x1dQQY\x1f",
                b"\x1b\x1d\x00\xff?", b"\x1b\x1d?AB\x1e"):
        put(d, "cut.int", b"ab" + cut)
        for model in ("/Vl", "/Vs"):
            rc = probe(d, "out", "/T=cut.int", model, "/PE", timeout=10)
            t.check("cut %r %s" % (cut, model), rc in (0, 5) and get(d, "out") == b"ab")

    # 100000 nested records never closed, and a 70000-digit field.
    put(d, "deep.int", b"x" + b"\x1b\x1dQQZ" * 100000 + b"9" * 70000 + b"\x1f")
    rc = probe(d, "out", "/T=deep.int", timeout=20)
    t.check("deep nesting", rc in (0, 5) and get(d, "out") == b"x")

    # A larger intermediate, records across block boundaries, against the model.
    rnd = random.Random(5)
    parts = []
    while sum(map(len, parts)) < 200000:
        k = rnd.randrange(6)
        if k == 0:
            parts.append(record(TAB))
        elif k == 1:
            parts.append(record(HNL))
        elif k == 2:
            parts.append(record(b"QQ" + bytes([rnd.randrange(65, 91)]), b"12\x1f" + record(b"ZZQ", b"7\x1f") + b"\x1f"))
        else:
            parts.append(bytes(rnd.randrange(0x20, 0x7F) for _ in range(rnd.randrange(1, 40))))
    big = b"".join(parts)
    put(d, "big.int", big)
    for model in ("/Vl", "/Vs"):
        rc = probe(d, "big.out", "/T=big.int", model)
        t.check("large intermediate " + model, rc == 0 and get(d, "big.out") == expected_output(big, TAB, HNL))

    # The dump's escapes and its errors.
    put(d, "esc.bin", b"a\\|{}\x7f\xff\n" + record(b"QQX", b"\x01|" + US))
    t.check("dump escapes", dump(d, "esc.bin") == (0, "text a\\x5c\\x7c\\x7b\\x7d\\x7f\\xff\\x0a\n"
                                                      "rec QQX \\x01\\x7c|\n"))
    put(d, "bad1.bin", b"ab\x1bXcd")
    t.check("dump: ESC without GS", dump(d, "bad1.bin") == (1, "text ab\nerror ESC without GS at 2\n"))
    put(d, "bad2.bin", record(b"QQX") + b"x\x1b\x1dQQY1\x1f" + record(b"QQZ"))
    t.check("dump: record cut", dump(d, "bad2.bin") == (1, "rec QQX\ntext x\nerror record cut by the end at 7\n"))
    put(d, "bad3.bin", b"\x1b\x1dQ")
    t.check("dump: token cut", dump(d, "bad3.bin") == (1, "error record cut by the end at 0\n"))

t.finish()
