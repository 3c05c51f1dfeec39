"""uniplex-writer as a program: exit codes and the files a run leaves, plain
text through text-reader and the writer exact to the byte, headers, notes,
index entries, columns and pictures, broken and hostile input (every output
accepted by upxcheck.py), and memory failures of the handlers' buffers."""
import os
import re
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import ESC, GS, RS, US, Hex, Vocabulary  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

WRITER = program("uniplex-writer")
READER = program("text-reader")
UPXCHECK = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "upxcheck.py")
SANITIZER = re.compile(rb"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error|SUMMARY: ")
v = Vocabulary()
HNL = v.empty("hard-new-line")
R80 = b"L" + b"." * 73 + b"R" + b"." * 5
R75 = b"L" + b"." * 73 + b"R"
TEXT_RULER = b"L" + b"....T" * 12 + b"." * 70 + b"R"


def upxcheck(path, crlf=False):
    p = subprocess.run(["/usr/bin/python3", UPXCHECK, path] + (["--crlf"] if crlf else []),
                       stdout=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout.decode().strip()


def convert(folder, name, data, *options, env=None):
    """Writes NAME.int, runs the writer into NAME.upx: (exit code, bytes or None, stderr)."""
    src = os.path.join(folder, name + ".int")
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(folder, name + ".upx")
    rc, _, err = run([WRITER, out, "/T=" + src, "/N", *options], cwd=folder, timeout=120, env=env)
    got = open(out, "rb").read() if os.path.exists(out) else None
    return rc, got, err


def good(folder, name, data, *options, crlf=False):
    """A run that must end 0 with its intermediate gone and a file upxcheck accepts."""
    rc, got, err = convert(folder, name, data, *options)
    src = os.path.join(folder, name + ".int")
    check("%s: exit 0 (%d), intermediate deleted" % (name, rc), rc == 0 and not os.path.exists(src))
    check("%s: no sanitizer report" % name, not SANITIZER.search(err))
    code, said = upxcheck(os.path.join(folder, name + ".upx"), crlf)
    check("%s: upxcheck accepts it (%s)" % (name, said), code == 0)
    return got or b""


def start_ups(folder):
    rc, out, _ = run([WRITER, "?"], cwd=folder)
    check("? answers the format name", rc == 0 and out == b"QUORVEX Module = Uniplex-II Plus Word Processor")
    check("? creates nothing", os.listdir(folder) == [])
    with open(os.path.join(folder, "a.int"), "wb") as f:
        f.write(b"x")
    rc, _, _ = run([WRITER, "no/such/dir.upx", "/T=a.int", "/N"], cwd=folder)
    check("foreign file not created: 1, intermediate kept", rc == 1 and os.path.exists(os.path.join(folder, "a.int")))
    rc, _, _ = run([WRITER, "m.upx", "/T=none.int", "/N"], cwd=folder)
    m = os.path.join(folder, "m.upx")
    check("intermediate missing: 3, the empty foreign file stays",
          rc == 3 and os.path.exists(m) and os.path.getsize(m) == 0)
    rc, _, _ = run([WRITER, "s.upx", "/T=a.int", "/N"], cwd=folder, env={"QUORVEX_FAIL": "read:1"})
    check("the stream's first read failing: 8, both files kept",
          rc == 8 and os.path.exists(os.path.join(folder, "a.int")) and os.path.exists(os.path.join(folder, "s.upx")))


def round_trip(folder):
    """Plain text lines of every length the reader keeps whole, across the
    writer's line boundaries, with tabs and empty lines."""
    lines = [b"", b"a", b"x" * 75, b"y" * 76, b"z" * 77, b"w " * 65, b"v" * 76, b"tab\there\t", b"\tlead",
             b"end of text"]
    with open(os.path.join(folder, "rt.txt"), "wb") as f:
        f.write(b"\r\n".join(lines))
    rc, _, _ = run([READER, "rt.txt", "/T=rt.int", "/N"], cwd=folder)
    check("text-reader ends 0", rc == 0)
    got = good(folder, "rt", open(os.path.join(folder, "rt.int"), "rb").read())
    want = TEXT_RULER + b"\n" + b"".join(line.replace(b"\t", b"\x89") + b"~\n" for line in lines)
    check("plain text through text-reader and the writer, to the byte", got == want)
    # The host runs the same two filters.
    rc, _, _ = run([program("quorvex"), "convert", "--to", "uniplex", "rt.txt", "host.upx", "/N"], cwd=folder)
    check("quorvex convert --to uniplex (%d)" % rc,
          rc == 0 and open(os.path.join(folder, "host.upx"), "rb").read() == want)


def line_ends(folder):
    data = (v.rec("font", 0, 0, 10, 0, 240, b"Courier") + v.rec("language", 1036) + b"a" + v.empty("bold-on") +
            b"b" + HNL + v.rec("line-spacing", 0, 3) + b"c" + HNL)
    lf = good(folder, "lf", data)
    for variant in ("/VxP", "/Vxp", "/VxM", "/Vxm"):
        crlf = good(folder, "crlf", data, variant, crlf=True)
        want = b"".join(line + (b"\n" if line.startswith((b".FN", b".UP")) else b"\r\n")
                        for line in lf.split(b"\n")[:-1])
        check("%s: CR LF everywhere but the font and language lines" % variant, crlf == want)
    for variant in ("/Vx", "/VxX", "/Vx2", ""):
        check("%s: LF line ends" % (variant or "no /V"), good(folder, "lf2", data, *[o for o in [variant] if o]) == lf)
    check("the font and language lines", b"\n.FN NORMAL, Courier, 12\n.UP 1 033 French\n" in lf)


def sections(folder):
    """Headers, footers and notes: their dot commands and their lines."""
    ne = v.empty("note-end")
    cases = [
        ("footer with margin", v.rec("footer-margin", 5) + v.rec("footer-start", 0, 0, 1, 60) + b"Foot" + HNL +
         b"more" + HNL + v.rec("header-footer-end", 0, Hex(2)) + b"Body" + HNL,
         b".FM 5\n.FM 3\n.FO 2\nL" + b"." * 58 + b"R\nFoot~\nmore~\n" + R80 + b"\nBody~\n"),
        ("header margin after a header", v.rec("header-start", 0, 0, 1, 75) + b"H" + HNL +
         v.rec("header-footer-end", 0, Hex(0)) + v.rec("header-margin", 4) + b"B" + HNL,
         b".HE 1\n" + R75 + b"\nH~\n" + R80 + b"\n.HM 3\nB~\n"),
        ("page number field in a header only", v.rec("header-start", 0, 0, 1, 75) + v.empty("page-number-field") +
         HNL + v.rec("header-footer-end", 0, Hex(0)) + v.empty("page-number-field") + b"x" + HNL,
         b".HE 1\n" + R75 + b"\n#~\n" + R80 + b"\nx~\n"),
        ("unnumbered note", b"a" + v.rec("second-note-start", 0, 0, 0, 40) + b"n" + ne + HNL,
         b".FS\nL" + b"." * 38 + b"R\n\x86n\n.FE\n" + R80 + b"\na\x86~\n"),
        ("note end without a note", ne + v.rec("header-footer-end", 0, 0) + b"z" + HNL, R80 + b"\nz~\n"),
        ("note left open at the end", b"a" + v.rec("note-start", 0, 0, 1, 0, 0, 0, 0, 1, 75) + b"open",
         b".FS\n" + R75 + b"\n\x86open\n.FE\n" + R80 + b"\na\x86\n.FTD\n"),
        ("header left open at the end", v.rec("header-start", 0, 0, 1, 75) + b"top", b".HE 1\n" + R75 + b"\ntop\n"),
        ("a second header start inside a header", v.rec("header-start", 0, 0, 1, 75) + b"h" +
         v.rec("header-start", 0, 0, 1, 40) + b"i" + v.rec("header-footer-end", 0, 0),
         b".HE 1\n" + R75 + b"\nhi\n"),
    ]
    for name, data, want in cases:
        got = good(folder, "sec", data)
        check("%s: %r" % (name, got), got == want)
    # A note inside a header is written into the header.
    got = good(folder, "nested", v.rec("header-start", 0, 0, 1, 75) + b"x" +
               v.rec("note-start", 0, 0, 1, 0, 0, 0, 0, 1, 75) + b"y")
    check("a note inside a header stays in it: %r" % got,
          got == b".HE 1\n.FS\n" + R75 + b"\n\x86y\n.FE\n" + R75 + b"\nx\x86\n.FTD\n")


def index_entries(folder):
    mark = v.rec("index-or-contents-mark", Hex(0), b"")
    cases = [
        ("given text", v.rec("index-or-contents-mark", Hex(1), b"given") + b"t" + HNL, b".IX given\nt~\n"),
        ("contents kind", v.rec("index-or-contents-mark", Hex(0x20), b"") + b"chapter" + v.empty("end-of-marked-text") +
         HNL, b".IC chapter\nchapter~\n"),
        ("a tab as a blank, a line end once text came", mark + b"a" + v.empty("tab") + b"b" + HNL + b"c" + HNL,
         b".IX a b\na\x89b~\nc~\n"),
        ("at most 70 characters", mark + b"k" * 100 + HNL, b".IX " + b"k" * 70 + b"\n" + b"k" * 88 + b"\n" + b"k" * 12 +
         b"~\n"),
        ("nothing ahead", mark + HNL, b"~\n"),
    ]
    for name, data, want in cases:
        got = good(folder, "ix", data)
        check("index entry, %s: %r" % (name, got), got == R80 + b"\n" + want)


def pictures(folder):
    d = os.path.join(folder, "pic")
    os.mkdir(d)
    frame = v.rec("picture-frame", 3, 0, 1440, 0, 2880, 1440)
    pct = v.start("picture") + b"0102" + US + RS
    os.symlink(os.path.join(folder, "victim"), os.path.join(d, "Pict0.GR"))
    with open(os.path.join(d, "PICT1.gr"), "wb") as f:
        f.write(b"mine")
    got = good(d, "picture", frame + pct + b"t" + HNL)
    check("a planted link is not followed", not os.path.exists(os.path.join(folder, "victim")))
    check("a name taken in another case is kept", open(os.path.join(d, "PICT1.gr"), "rb").read() == b"mine")
    made = os.path.join(d, "pict2.GR")
    check("the first free name holds the bytes", os.path.exists(made) and open(made, "rb").read() == b"\x01\x02")
    check("with ordinary permissions", os.path.exists(made) and stat.S_IMODE(os.stat(made).st_mode) & 0o044 != 0
          or os.umask(os.umask(0)) & 0o044 == 0o044)
    check("the .GR command: %r" % got, b".GR " + made.encode() + b" s b 20 10 10\n" in got)
    for kind in (1, 2, 4, 5):
        good(d, "kind%d" % kind, v.rec("picture-frame", kind, 0, 0, 0, 144, 144) + pct)
        check("frame kind %d: no picture" % kind, not os.path.exists(os.path.join(d, "kind0.GR")))
    got = good(d, "nopct", frame + b"x" + HNL)
    check("a frame without a picture record: nothing", not os.path.exists(os.path.join(d, "nopc0.GR")) and b".GR" not in got)
    # A picture record in lower-case letters is the picture record all the same.
    good(d, "lower", frame + ESC + GS + b"pct" + b"05" + US + RS)
    check("picture letters in any case", open(os.path.join(d, "lowe0.GR"), "rb").read() == b"\x05")
    # The fatal end takes the pictures of the run with it.
    rc, _, err = convert(d, "fatal", frame + pct + frame + pct, env={"QUORVEX_FAIL": "count"})
    writes = int(re.search(rb"write=(\d+)", err).group(1))
    for f in os.listdir(d):
        if f.lower().startswith("fata"):
            os.remove(os.path.join(d, f))
    rc, _, _ = convert(d, "fatal", frame + pct + frame + pct, env={"QUORVEX_FAIL": "write:%d" % writes})
    left = [f for f in os.listdir(d) if f.lower().startswith("fata")]
    check("a failed write: 4, the pictures, the file and the intermediate gone (%d, %s)" % (rc, left),
          rc == 4 and left == [])


def columns(folder):
    cell = v.empty("column-break-next-cell")
    define = v.rec("column-definition", Hex(0), 3, 1, 5, 0, 3, 12, 0, 30, 20, 0)
    got = good(folder, "col", define + v.empty("columns-on") + b"aa" + cell + b"bb" + cell + b"cc" +
               v.rec("row-end", 0, 0, 0) + b"dd" + v.empty("columns-on") + b"nested" + cell +
               v.empty("columns-off") + v.empty("columns-off") + b"after" + HNL)
    # Columns 1-5, 6-12 (the start moved past the first end), 30-30 (the end
    # below the start); the nested table's text stays in the first column.
    want = (b"L...RL.....R" + b"." * 17 + b"R\n" + b"aa   bb" + b" " * 22 + b"c\n" + b"ddnes" + b" " * 24 + b"c\n" +
            b"ted\n" + R80 + b"\nafter~\n")
    check("three columns, a nested table and a row end: %r" % got, got == want)


def hostile(folder):
    lsp, rem = "line-spacing", "remark"
    cases = [
        ("ESC without GS", b"ab" + ESC + b"cd" + HNL, R80 + b"\nabcd~\n"),
        ("ESC GS at the end", b"ab" + ESC + GS, R80 + b"\nab\n"),
        ("a cut token", b"ab" + ESC + GS + b"HN", R80 + b"\nab\n"),
        ("a record without its end", b"ab" + v.start("font") + b"0" + US, R80 + b"\nab\n"),
        ("unknown tokens", b"a" + ESC + GS + b"QQZ1" + US + RS + ESC + GS + b"ZZQ" + RS + b"b" + HNL, R80 + b"\nab~\n"),
        ("control bytes", b"a\x00\x01\x07\x1a\x1f\x1eb" + HNL, R80 + b"\nab~\n"),
        ("a 2000-character word", b"w" * 2000 + HNL, None),
        ("a 1-point font over a long line", v.rec("font", 0, 0, 10, 0, 20, b"Courier") + b"v " * 3000 + HNL, None),
        ("margins 0 and 65535", v.rec("margins", 0, 0, 0, 65535, 0, 65535) + b"x " * 500 + HNL +
         v.rec("font", 0, 0, 0) + b"y" + HNL, None),
        ("margins the other way round", v.rec("margins", 0, 0, 0, 0, 65535, 0) + b"x " * 50 + HNL, None),
        ("an indent record each line", b"".join(v.rec("indent-to-tab-stop", 0, 0, 0, k) + b"i" * k + HNL
                                                for k in range(0, 400, 7)), None),
        ("1000 distinct dot commands", b"".join(v.rec(lsp, 0, i) + v.rec(rem, b"r%d" % i) for i in range(1000)) + HNL,
         None),
        ("1000 columns", v.rec("column-definition", Hex(0), 1000, *range(3000)) + v.empty("columns-on") + b"c" +
         v.empty("columns-off"), R80 + b"\nc\n"),
        ("32 columns of one character", v.rec("column-definition", Hex(0), 32, *[x for k in range(32)
                                                                                for x in (k * 12, k * 12 + 12, 0)]) +
         v.empty("columns-on") + v.empty("column-break-next-cell").join([b"c" * 30] * 40) + v.empty("columns-off"),
         None),
        ("columns beyond the line area", v.rec("column-definition", Hex(0), 2, 390, 65535, 0, 1, 2, 0) +
         v.empty("columns-on") + b"q " * 300 + v.empty("column-break-next-cell") + b"r" * 50 + v.empty("columns-off"),
         None),
        ("100000 nested remarks", (ESC + GS + v.letters[rem]) * 100000, b".RE \n"),
        ("a remark inside a remark", v.rec(rem, b"a" + v.rec(rem, b"inner") + b"b") + b"x" + HNL,
         b".RE ab\n" + R80 + b"\nx~\n"),
        ("a font with pitch 0", v.rec("font", 0, 0, 0) + b"p" + HNL, R80 + b"\n.FN NORMAL, COURIER, 12\np~@@\nR \n"),
        ("a font with pitch 0 and size 1", v.rec("font", 0, 0, 0, 0, 1, b"Tms") + b"p" + HNL, None),
        ("a header without end, then a note without end",
         v.rec("header-start", 0, 0, 1, 75) + b"x" + v.rec("note-start", 0, 0, 1, 0, 0, 0, 0, 1, 75) + b"y", None),
        ("ends without starts", v.rec("header-footer-end", 0, 4) + v.empty("note-end") + b"z", R80 + b"\nz\n"),
        ("header width 0", v.rec("header-start", 0, 0, 1, 0) + b"h " * 100 + v.rec("header-footer-end", 0, 0), None),
        ("a note width 65535", v.rec("note-start", 0, 0, 1, 0, 0, 0, 0, 1, 65535) + b"n " * 300 + v.empty("note-end"),
         None),
        ("an index mark at the end", v.rec("index-or-contents-mark", Hex(0), b""), b""),
        ("an index mark before a page break", v.rec("index-or-contents-mark", Hex(0), b"") + v.empty("hard-page-break"),
         R80 + b"\n~\n.PA\n"),
        ("an index mark before a long record", v.rec("index-or-contents-mark", Hex(0), b"") + b"t" +
         v.rec("remark", b"r" * 10000) + b"u" + HNL, None),
        ("a character record of every page", b"".join(v.rec("extended-character", p, Hex(c)) for p in
                                                      (437, 850, 852, 1250, 8591, 8592, 9999, 9998, 9997, 1, 65535)
                                                      for c in (0, 0x41, 0x82, 0xB3, 0xC4, 0xFF, 0x1FF)) + HNL, None),
        ("tab stops of every column", v.rec("extended-tab-map", *[Hex(0xFF)] * 32) + b"\t".join([b"x"] * 300)
         .replace(b"\t", v.empty("tab")) + HNL + b"a" + v.empty("tab") + b"b" + HNL, None),
    ]
    for i, (name, data, want) in enumerate(cases):
        got = good(folder, "hostile%02d" % i, data)
        if want is not None:
            check("%s: %r" % (name, got[:200]), got == want)
    # Pictures: a 10 MB picture record is streamed into its file.
    big = (v.rec("picture-frame", 3, 0, 0, 0, 144, 144) + v.start("picture") + b"AB" * 5000000 + US + RS)
    good(folder, "x10", big)
    made = os.path.join(folder, "x100.GR")
    check("a 10 MB picture record", os.path.exists(made) and os.path.getsize(made) == 5000000)
    check("no .GR outside the folder", not [f for f in os.listdir(os.path.dirname(folder)) if f.endswith(".GR")])


def printer_files(folder):
    data = v.rec("font", 0, 0, 10, 0, 200, b"Helvetica") + v.empty("bold-on") + v.empty("italic-on") + b"x" + HNL
    with open(os.path.join(folder, "pd.cfg"), "wb") as f:
        f.write(b"; a printer\r\n  BoldFontB = Helvetica,BOLD ITALIC,10\r\nLeftMargin=720\r\n")
    with open(os.path.join(folder, "big.cfg"), "wb") as f:
        f.write(b"BoldFontB=Helvetica,BOLD ITALIC,10\n" + b"A" * 2200000)
    with open(os.path.join(folder, "long.cfg"), "wb") as f:
        f.write(b"LargeFont=" + b"L" * 1000 + b",BOLD,99\nBoldFontB=Helvetica,BOLD ITALIC,10\n" +
                b"k" * 3000 + b"=v\n")
    os.mkfifo(os.path.join(folder, "fifo.cfg"))
    want_b = b"L" + b"." * 87 + b"R\n.FN NORMAL, Helvetica, 10\nx~@@\nB \n"
    want_a = want_b.replace(b"@@\nB \n", b"@@\nA \n")
    for cfg, want in (("pd.cfg", want_b), ("long.cfg", want_b), ("big.cfg", want_a), ("fifo.cfg", want_a),
                      ("none.cfg", want_a), (".", want_a)):
        got = good(folder, "pd", data, "/F" + cfg)
        check("printer description %s: %r" % (cfg, got), got == want)


def soft_memory_failures(folder):
    """Every memory request of a run with notes, a header, columns and an index
    entry failing in turn: the run ends 0 with an output upxcheck accepts (a
    handler's buffer missing skips its record), or ends with 8 and leaves
    neither file."""
    data = (v.rec("font", 0, 0, 10, 0, 240, b"Courier") + v.rec("header-start", 0, 0, 1, 75) + b"head" + HNL +
            v.rec("header-footer-end", 0, 0) + b"body" + v.rec("note-start", 0, 0, 1, 0, 0, 0, 0, 1, 75) + b"note" +
            v.empty("note-end") + v.rec("indent-to-tab-stop", 0, 0, 0, 4) + b"in" + HNL +
            v.rec("column-definition", Hex(0), 2, 1, 10, 0, 20, 30, 0) + v.empty("columns-on") + b"a" +
            v.empty("column-break-next-cell") + b"b" + v.empty("columns-off") +
            v.rec("index-or-contents-mark", Hex(0), b"") + b"entry" + HNL)
    rc, _, err = convert(folder, "mem", data, env={"QUORVEX_FAIL": "count"})
    requests = int(re.search(rb"memory=(\d+)", err).group(1)) if rc == 0 else 0
    check("the memory fixture's clean run (%d, %d requests)" % (rc, requests), rc == 0 and requests > 0)
    for n in range(1, requests + 1):
        rc, got, err = convert(folder, "mem", data, env={"QUORVEX_FAIL": "memory:%d" % n})
        left = sorted(f for f in os.listdir(folder) if f.startswith("mem"))
        ok = not SANITIZER.search(err)
        if rc == 0:
            ok = ok and left == ["mem.upx"] and upxcheck(os.path.join(folder, "mem.upx"))[0] == 0
        else:
            ok = ok and rc == 8 and (left == [] or left == ["mem.int", "mem.upx"])
        check("memory request %d failing: exit %d, files %s" % (n, rc, left), ok)


with scratch() as top:
    for step in (start_ups, round_trip, line_ends, sections, index_entries, pictures, columns, hostile, printer_files,
                 soft_memory_failures):
        d = os.path.join(top, step.__name__)
        os.mkdir(d)
        step(d)
finish()
