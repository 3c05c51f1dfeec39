"""gerbildb-writer as a program: GERBILDB has no independent reader, so each
file is compared byte for byte with one built here from the format's data
model and read by gbcheck.py; plain text through the text reader, database
intermediates, sizes across the 126-byte block content and the wrapping
widths, the count limits, broken input, exit codes and the files a run
leaves."""
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
import dbfixtures  # noqa: E402
from docint import Vocabulary  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("gerbildb-writer")
READER = program("text-reader")
CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "gbcheck.py")
SANITIZER = re.compile(rb"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error")
v = Vocabulary()
START = v.rec("document-identification", 1)
FE, RE, DE = v.empty("database-field-end"), v.empty("database-record-end"), v.empty("database-data-end")
TAB, HNL = v.empty("tab"), v.empty("hard-new-line")


# ---- the file as the data model describes it ----------------------------------------
def wrapped(value, first):
    """Lines of at most `first` (then 70) characters: when a full line gets one
    more character its last blank becomes CR; (bytes, breaks)."""
    out, line_start, width, breaks = bytearray(), 0, first, 0
    for ch in value:
        line = len(out) - line_start
        if line >= width:
            blank = out.rfind(b" ", line_start)
            if blank >= 0 and blank >= len(out) - 70:
                out[blank] = 13
                line_start, width, breaks = blank + 1, 70, breaks + 1
        out.append(ch)
    return bytes(out), breaks


def stored(value, kind, name):
    if kind == 5:
        for ch in value:
            if chr(ch) in "TtYy1":
                return b"Y", 1
            if chr(ch) in "FfNn0":
                return b"N", 1
        return b"", 0
    body, breaks = wrapped(value, max(1, 68 - len(name)))
    return body, len(body) + sum(1 for b in body if b > 0x80) + breaks


def blocks(content, first, more):
    out = b""
    for k in range(0, max(1, len(content)), 126):
        out += bytes([first if k == 0 else more, 0]) + content[k:k + 126] + bytes(max(0, k + 126 - len(content)))
    return out


def golden(names, kinds, rows, signature=b"GERBILDB3   "):
    d = sum(2 * (len(n) + 2) for n in names)
    defs = bytes([d // 126 + 1, 0]) + struct.pack(">HH", d, len(names))
    for n, k in zip(names, kinds):
        defs += struct.pack(">H", 2 * len(n) + 4)
        for c in n:
            defs += bytes([c | 0x80, 0x98 if c > 0x80 else 0x90])
        defs += bytes([{2: 0x82, 4: 0x83, 5: 0x85}.get(k, 0x81), 0x90, 13])
    body = blocks(defs, 0x82, 0x02)
    for r in rows:
        rec = b"\x02\x00"
        for n, k, value in zip(names, kinds, r):
            s, counted = stored(value, k, n)
            rec += struct.pack(">H", counted + 3) + b" " + b"".join(bytes([c, 0x88]) if c > 0x80 else bytes([c])
                                                                    for c in s) + b"\r"
        body += blocks(rec, 0x81, 0x01)
    count = len(body) // 128
    head = struct.pack("<HHHHB", 8, count + 7, count + 7, len(rows), 12) + signature + b"\0" + struct.pack(
        "<HHHHHHH", len(names), d, 1, 0, 0, 0xFFFF, 0xFFFF) + b"\0\0\2\0\x08"
    return head + bytes(1024 - len(head)) + body


# ---- running ------------------------------------------------------------------------------
def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def convert(folder, data, *options):
    src = write(folder, "a.int", data)
    out = os.path.join(folder, "a.gb")
    if os.path.exists(out):
        os.remove(out)
    rc, _, err = run([WRITER, out, "/T=" + src, "/N", *options], cwd=folder, timeout=300)
    got = open(out, "rb").read() if os.path.exists(out) else None
    return rc, got, not os.path.exists(src), err


def gbcheck(data, folder):
    path = write(folder, "check.gb", data)
    p = subprocess.run([sys.executable, CHECKER, path], stdout=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("latin-1").splitlines()


def document(rows):
    return START + b"".join(TAB.join(r) + HNL for r in rows)


def names(n):
    return [b"Field %d" % (i + 1) for i in range(n)]


with scratch() as d:
    # 1 Plain text through the text reader: é as its byte, the form feed's line.
    txt = write(d, "t.txt", b"Name\tAmount\r\nJos\x82\t12\r\nBob\t7\r\n")
    rc, _, _ = run([READER, txt, "/T=t.int", "/N"], cwd=d)
    rc2, _, _ = run([WRITER, "t.gb", "/T=t.int", "/N"], cwd=d)
    got = open(os.path.join(d, "t.gb"), "rb").read() if rc2 == 0 else b""
    rows = [[b"Name", b"Amount"], [b"Jos\x82", b"12"], [b"Bob", b"7"]]
    check("text: both end 0 and the file is the model's (%d, %d)" % (rc, rc2), got == golden(names(2), [0, 0], rows))
    check("text: gbcheck", gbcheck(got, d)[1][-2:] == ["record Jos\\x82|12", "record Bob|7"])

    # 2 Value lengths across the 126-byte block content, for one field and for
    # two; lengths across the wrapping widths with and without blanks.
    for length in [1, 117, 118, 119, 120, 121, 122, 123, 244, 245, 246, 247, 248, 500, 4000]:
        for cells in (1, 2):
            row = [b"v" * length] * cells
            rc, got, gone, _ = convert(d, document([row]))
            check("length %d x %d: exit 0 and the model's bytes" % (length, cells),
                  rc == 0 and gone and got == golden(names(cells), [0] * cells, [row]))
            check("length %d x %d: gbcheck" % (length, cells), gbcheck(got or b"", d)[0] == 0)
    for text in [b"w" * 61, b"w" * 60 + b" x", b"w" * 61 + b" x", b" ".join([b"abcdefghi"] * 30),
                 b"a " * 200, b"x" * 200 + b" y z", b"\x82 " * 100, b"ab  cd"]:
        rc, got, _, _ = convert(d, document([[text]]))
        check("wrapping %r: the model's bytes" % text[:20], rc == 0 and got == golden(names(1), [0], [[text]]))

    # 3 A database intermediate: types, logical values, names of many lengths, /V1.
    base = open(os.path.join(FIXTURES, "office", "merge_db.int"), "rb").read()
    rows = [[b"Anna", b"12", b"true"], [b"Jos\x82 Ortega-Ruiz", b"7", b"no"], [b"Bob", b"", b"Y"]]
    for options, signature in [((), b"GERBILDB3   "), (("/V1",), b"GERBILDB4   "), (("/Vx1",), b"GERBILDB3   ")]:
        rc, got, gone, _ = convert(d, base, *options)
        check("database %s: the model's bytes" % (options,),
              rc == 0 and gone and got == golden([b"Name", b"Amount", b"Paid"], [0, 2, 5], rows, signature))
    long_names = [b"n" * k for k in (1, 60, 67, 68, 69, 200)]
    data = dbfixtures.database(v, [[b"a b c d " * 20] * 6], long_names, [10] * 6, [0, 1, 2, 3, 4, 6])
    rc, got, _, _ = convert(d, data)
    check("names of many lengths and every type byte",
          rc == 0 and got == golden(long_names, [0, 1, 2, 3, 4, 6], [[b"a b c d " * 20] * 6]))

    # 4 The count limits: 65527 records fill 65528 blocks; then the run stops with 12.
    rc, got, gone, _ = convert(d, START + (b"a" + HNL) * 65530)
    check("65530 records: 12, the first 65527 written",
          rc == 12 and gone and got is not None and len(got) == 1024 + 65528 * 128 and
          gbcheck(got, d)[1][0] == "signature GERBILDB3 fields 1 records 65527 blocks 65528")
    rc, got, gone, _ = convert(d, START + b"x" * 70000 + b" tail" + HNL + b"next" + HNL)
    shown = gbcheck(got or b"", d)[1]
    check("a 70000-byte value: 12, cut to its length word, the loop ended",
          rc == 12 and gone and len(shown) == 3 and shown[2] == "record " + "x" * 65532)

    # 5 Broken and extreme input.
    count = lambda n: v.rec("database-field-count", 0, 0, n, 0)  # noqa: E731

    def db(body, defs):
        return dbfixtures.database(v, None, None, body=body, defs=defs)

    CASES = [
        ("offset 0", b"\x1b\x1dBFB0\x1f\x1eAnna" + FE, 9, None),
        ("offset without digits", b"\x1b\x1dBFBxx\x1f\x1e" + b"." * 20, 9, None),
        ("offset beyond the file", b"\x1b\x1dBFB99999\x1f\x1e" + b"." * 20, 9, None),
        ("two bytes", b"ab", 9, None),
        ("not an intermediate", b"not a record", 9, b""),
        ("names before the count", db(b"a" + FE + b"b" + RE + DE, v.rec("database-field-names", b"x") + count(2)),
         0, "record a|b"),
        ("count 0", db(b"a" + RE + DE, count(0)), 0, "signature GERBILDB3 fields 0 records 0 blocks 1"),
        ("count 300", db(b"v" + FE * 299 + b"w" + FE + b"z" + RE + DE,
                         count(300) + v.rec("database-field-names", *range(300))), 0, "record v" + "|" * 249 + "wz"),
        ("count 65535", db(DE, count(65535)), 0, "fields 250 records 0"),
        ("a 5000-character name", db(b"v" + RE + DE, count(1) + v.rec("database-field-names", b"N" * 5000)), 0,
         "field " + "N" * 2047 + " 81"),
        ("1000 cells", START + TAB.join(b"c%d" % i for i in range(1000)) + HNL, 0, "fields 250 records 1"),
        ("records cut by the end", db(b"a" + FE + b"b" + RE + b"c" + FE, count(2)), 0, "record c|"),
        ("a character record cut", START + b"x" + v.start("pc-characters") + b"8", 0, "record x"),
        ("a document of records only", START + v.rec("font", 1), 0, "records 1"),
    ]
    for what, data, code, output in CASES:
        rc, got, gone, err = convert(d, data)
        ok = rc == code and not SANITIZER.search(err)
        if output == b"":
            ok = ok and not gone and got == b""
        elif output is None:
            ok = ok and gone and got is None
        else:
            rcc, shown = gbcheck(got or b"", d)
            ok = ok and gone and rcc == 0 and any(output in line for line in shown)
        check("%s: exit %s, files and contents as they should be" % (what, rc), ok)
    leftovers = [n for n in os.listdir(d) if re.match(r"(?i)^zt\d+\.tmp$", n)]
    check("no spill file left %s" % leftovers, not leftovers)

    # 6 Targets and missing files.
    with open(os.path.join(d, "opt"), "wb") as f:
        f.write(b"/N\r\n")
    for target, code in [("-cache.gb", 0), ("-C=opt", 3), ("?q.gb", 0)]:
        write(d, "t.int", base)
        rc, _, _ = run([WRITER, target, "/T=t.int", "/N"], cwd=d)
        made = os.path.exists(os.path.join(d, target))
        check("target %s: exit %d (%d)" % (target, code, rc), rc == code and made == (code == 0))
    rc, _, _ = run([WRITER, "x.gb", "/T=none.int", "/N"], cwd=d)
    check("no intermediate: exit 1, nothing made", rc == 1 and not os.path.exists(os.path.join(d, "x.gb")))
finish()
