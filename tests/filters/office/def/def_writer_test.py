"""def-writer as a program. DEF has no independent reader, so every output is
compared byte for byte with a file derived by hand from the format's rules and
read by defcheck.py; plain texts go through the text reader and come back out
of the DEF text; hostile intermediates and code-page files end with their code
and a file defcheck.py accepts."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import Hex, Vocabulary  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

WRITER = program("def-writer")
READER = program("text-reader")
HOST = program("quorvex")
CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "defcheck.py")
SANITIZER = re.compile(rb"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error")
v = Vocabulary()
H = v.empty("hard-new-line")
S0 = b"$(WY)$(UM240)$(PGS2040,2640)$(LN0,40,0)$(PGNN,N,0)"
S1 = b"$(WY)$(PGS2040,2640)$(LN0,40,0)$(PGNN,N,0)"
P = b"$(SC)$(SB)"  # what the first text of the file brings


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def convert(d, data, *options, name="in"):
    """(exit code, DEF bytes or None, stderr)."""
    write(os.path.join(d, name + ".int"), data)
    out = os.path.join(d, name + ".def")
    if os.path.exists(out):
        os.remove(out)
    rc, _, err = run([WRITER, name + ".def", "/T=%s.int" % name, "/N", *options], d, timeout=120)
    got = open(out, "rb").read() if os.path.exists(out) else None
    return rc, got, err


def accepted(path):
    return subprocess.run([sys.executable, CHECKER, path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def text_of(data):
    """The paragraphs of a DEF body: commands left out, $(SA) as '$', $(SB)
    between paragraphs (the ones before the first text dropped)."""
    body = data[:-1]
    out, at = bytearray(), 0
    while at < len(body):
        if body[at:at + 1] == b"$":
            end = body.index(b")", at)
            word = body[at + 2:at + 4]
            if word == b"SA":
                out += b"$"
            elif word == b"SB":
                out += b"\n"
            at = end + 1
        else:
            out.append(body[at])
            at += 1
    return bytes(out).lstrip(b"\n")


long_name = b"N" * 200
# (name, intermediate, options, expected output without the 0x1A, exit code)
GOLDEN = [
    ("empty", b"", (), S0, 0),
    ("empty, variant 1", b"", ("/V1",), S1, 0),
    ("paragraphs and '$'", b"AB" + H + b"C$D" + H, (), S0 + P + b"AB$(SB)C$(SA)D", 0),
    ("empty paragraphs", b"a" + H + H + H + b"b", (), S0 + P + b"a$(SB)$(SB)$(SB)b", 0),
    ("line end adds a blank", b"a" + v.empty("soft-new-line") + b"b " + v.empty("line-break") + b"c~"
     + v.empty("soft-new-line") + b"d", (), S0 + P + b"a b c~d", 0),
    ("attributes, variant 0", b"a" + v.empty("bold-on") + b"b" + v.empty("italic-on") + b"c" + v.empty("italic-off")
     + v.empty("underline-on") + b"d" + v.empty("underline-off") + v.empty("double-underline-on") + b"e"
     + v.empty("double-underline-off") + v.empty("superscript-on") + v.empty("subscript-on") + v.empty("strike-out-on")
     + v.empty("further-attribute-on") + v.empty("second-underline-pair-on"), (),
     S0 + P + b"a$(BY)b$(IY)c$(IN)$(VY)d$(VN)$(DY)e$(DN)$(XY)$(YY)$(SY)$(FY)$(VY)", 0),
    ("attributes, variant 1", b"c" + v.empty("italic-on") + b"d" + v.empty("italic-off") + v.empty("underline-on")
     + b"e" + v.empty("underline-off"), ("/V1",), S1 + P + b"cd$(UY)e$(UN)", 0),
    ("underline styles", b"".join(v.rec("underline-mode", 0, s) + v.empty("underline-on") + b"x"
                                  + v.empty("underline-off") for s in (1, 2, 3, 0)), (),
     S0 + b"$(DY)" + P + b"x$(DN)$(UY)x$(UN)$(DY)x$(DN)$(VY)x$(VN)", 0),
    ("special characters", b"a" + v.rec("extended-character", 437, Hex(0x82)) + v.rec("fallback-character", Hex(0x82))
     + b"b" + v.rec("pc-characters", Hex(0x82), Hex(0x8A), Hex(0x1FF), Hex(0xFFFF), Hex(0x41)), (),
     S0 + P + b"a$(SO172)b$(SO172)$(SO173)$(SO95)$(SO95)$(SO95)", 0),
    ("special characters, variant 1", b"a" + v.rec("extended-character", 437, Hex(0xE9)) + b"eb", ("/V1",),
     S1 + P + b"a_b", 0),
    ("a fallback byte is dropped too", b"a" + v.rec("extended-character", 437, Hex(0x82)) + b"eb", (),
     S0 + P + b"a$(SO172)b", 0),
    ("margins at the start", v.rec("margins", 0, 0, 1, 132) + b"Hi" + H, (), S0 + b"$(PGM24,64408,240,240)" + P + b"Hi", 0),
    ("unchanged margins", v.rec("margins", 0, 0, 1, 78) + b"x", (), S0 + P + b"x", 0),
    ("margins become indent shifts", b"x" + H + v.rec("margins", 0, 0, 5, 70) + b"y", (),
     S0 + P + b"x$(IL96)$(IR192)$(IF0)$(SB)y", 0),
    ("page break takes the shifts", b"x" + v.rec("margins", 0, 0, 5, 70) + v.empty("hard-page-break") + b"y"
     + v.empty("second-hard-page-break"), (),
     S0 + P + b"x$(IL96)$(IR192)$(IF0)$(PGNN,N,0)$(PGM120,360,240,240)$(IL0)$(IR0)$(IF0)$(SC)$(SB)y$(PGNN,Y,0)", 0),
    ("page width and length", v.rec("page-width", 90) + v.rec("page-length", 0, 0, 66) + v.rec("page-length", 0, 0, 0, 0, 14400)
     + b"x", (), S0 + b"$(PGS2160,2640)$(PGM24,288,240,240)$(PGS2160,2640)$(PGS2160,2400)" + P + b"x", 0),
    ("line spacing, font, pitch", v.rec("line-spacing", 0, 4) + b"a" + H + b"b" + v.rec("line-spacing", 0, 3)
     + v.rec("line-spacing", 0, 2, 60) + v.rec("font", 0, 0, 0, 12, 60, b"Helv") + v.rec("font", 0, 0, 24, 0, 0, b""),
     (), S0 + b"$(LN0,66,0)" + P + b"a$(SB)$(SB)b$(LN0,20,0)$(LN0,10,0)$(PS10)$(FFHelvetica)$(PS16)$(FF)", 0),
    ("font names: table, case and blanks, unsafe bytes", v.rec("font", 0, 0, 12, 0, 0, b"courierbold")
     + v.rec("font", 0, 0, 12, 0, 0, b"COURIER BOLD") + v.rec("font", 0, 0, 12, 0, 0, b"A)B$C\x01D")
     + v.rec("font", 0, 0, 12, 0, 0, long_name), (),
     S0 + b"$(PS33)$(FFCourier Bold)$(PS33)$(FFCourier Bold)$(PS33)$(FFABCD)$(PS33)$(FF" + b"N" * 80 + b")", 0),
    ("pitch 0: no division", v.rec("font", 0, 0, 500, 0, 0, b"X") + v.rec("line-spacing", 0, 4) + b"a" + H + b"b", (),
     S0 + b"$(PS0)$(FFX)$(LN0,0,0)" + P + b"a$(SB)b", 0),
    ("alignment modes", b"a" + v.rec("centre", 0) + b"b" + v.empty("end-of-centre") + b"c" + v.empty("justification-on")
     + v.empty("justification-on") + b"d" + v.empty("justification-off") + v.rec("flush-right", 10) + b"e"
     + v.empty("end-of-flush-right") + b"f", (), S0 + P + b"a$(CN)b$(LF)c$(JS)d$(RF)$(RF)e$(LF)f", 0),
    ("indent change before text", b"a" + H + v.rec("indent-both-sides", 0, 5) + b"b" + H + b"c", (),
     S0 + P + b"a$(IL120)$(IR120)$(SB)b$(IL0)$(IR0)$(SB)c", 0),
    ("hanging indent: inserted before the last $(SB)", b"x" + H + b"1." + v.rec("indent-to-tab-stop", 0, 5) + b"text" + H
     + b"y", (), S0 + P + b"x$(IL0)$(IF0)$(IL96)$(IF65440)$(SB)1.\ttext$(IL0)$(IR0)$(SB)y", 0),
    ("hanging indent out of reach: written in place", b"x" + H + b"p" * 1100 + v.rec("indent-to-tab-stop", 0, 5) + b"t",
     (), S0 + P + b"x$(SB)" + b"p" * 1100 + b"\t$(IL0)$(IF0)$(IL96)$(IF65440)t", 0),
    ("margin release", v.rec("indent-both-sides", 0, 5) + v.rec("margin-release", 2) + b"a" + v.rec("margin-release", 9)
     + b"b", (), S0 + b"$(IL120)$(IR120)$(IF65488)" + P + b"a$(IL120)$(IR120)b", 0),
    ("columns with bit 0x02", b"a" + v.rec("column-definition", Hex(2), 3, 5, 30, 0, 32, 50, 0, 52, 75, 0) + b"b"
     + v.empty("column-break-next-cell") + b"c" + v.empty("second-column-break-next-cell")
     + v.empty("column-break-next-cell") + b"d" + v.empty("columns-off") + b"e", (),
     S0 + P + b"a$(PGCY3,696,744,1176,1224)b$(PGNN,C,0)$(PGI2)$(SK)$(SB)c$(PGNN,C,0)$(PGI3)$(PGNN,C,0)$(PGI1)$(SK)$(SB)d"
     b"$(PGCN,1)$(SK)$(SB)$(PGI1)e", 0),
    ("columns: 12 asked, 10 or 6 written", v.rec("column-definition", Hex(2), 12, *range(1, 37))
     + v.rec("column-definition", Hex(0), 12, *range(1, 37)), (),
     S0 + b"$(PGCY10,24," + b",".join(b"%d,%d" % (k * 72, k * 72 + 24) for k in range(1, 10))[:-4] + b")"
     b"$(PGCY6,24," + b",".join(b"%d,%d" % (k * 72, k * 72 + 24) for k in range(1, 6))[:-4] + b")", 0),
    ("indent records ignored in column mode", v.rec("column-definition", Hex(0), 1, 1, 40, 0)
     + v.rec("indent-both-sides", 0, 5) + b"a", (), S0 + b"$(PGCY1,936)" + P + b"a", 0),
    ("section break, soft hyphen", b"a" + v.empty("section-break") + b"b" + v.empty("soft-hyphen") + b"c", (),
     S0 + P + b"a$(SK)$(SB)b$(SI)c", 0),
    ("header in the queue", b"x" + v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"Top" + v.rec("header-footer-end", 0, Hex(4))
     + b"y" + H, (), S0 + P + b"x$(HB1)y$(DH)$(HB0)Top", 0),
    ("every header and footer kind", b"".join(v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"%d" % k
                                               + v.rec("header-footer-end", 0, Hex(k))
                                               for k in (4, 9, 16, 7, 10, 19, 3)), (),
     S0 + b"$(HB1)$(HO2)$(HE3)$(FB4)$(FO5)$(FE6)$(DH)$(HB0)$(HO0)$(HE0)$(FB0)$(FO0)$(FE0)4$(DH)9$(DH)16$(DH)7$(DH)10"
     b"$(DH)19$(DH)3", 0),
    ("footnotes", b"x" + v.rec("note-start", 0, Hex(1), Hex(2), 0, 0, 0, 0, 0, 0) + b"note" + v.empty("note-end") + b"y"
     + v.rec("second-note-start", 7, 0, 0, 0) + b"n" + v.empty("second-note-end"), (),
     S0 + P + b"x$(XY)$(FR1)258$(XN)$(FR0)y$(XY)$(FR2)7$(XN)$(FR0)$(DH)$(SB)$(XY)$(FTY)258$(XN)$(FTN)note"
     b"$(DH)$(SB)$(XY)$(FTY)7$(XN)$(FTN)n", 0),
    ("a footnote at a paragraph start brings the paragraph first", b"x" + H + v.rec("second-note-start", 1) + b"n"
     + v.empty("note-end"), (), S0 + P + b"x$(SB)$(XY)$(FR1)1$(XN)$(FR0)$(DH)$(SB)$(XY)$(FTY)1$(XN)$(FTN)n", 0),
    ("unknown record skipped, or reported inline with /PC", b"a" + v.rec("remark", b"zz") + b"b", (),
     S0 + P + b"ab", 0),
    ("control byte and ESC without GS", b"a\x01b\x1bXc", (), None, 5),
]

with scratch() as d:
    # ---- golden files ----
    for name, data, options, want, code in GOLDEN:
        rc, got, err = convert(d, data, *options)
        ok = rc == code and got is not None and got.endswith(b"\x1a") and not SANITIZER.search(err)
        if want is not None:
            ok = ok and got == want + b"\x1a"
        check("%s: exit %d (%d), output %r" % (name, code, rc, (got or b"")[-160:]), ok)
        check("%s: defcheck.py accepts it" % name, got is not None and accepted(os.path.join(d, "in.def")))
        check("%s: intermediate deleted" % name, not os.path.exists(os.path.join(d, "in.int")))

    # Tabs and alignment tabs: one tab character each, the stops right of the margin.
    # The text reader's tab map: stops every 5 columns.
    write(os.path.join(d, "tm.txt"), b"x\r\n")
    run([READER, "tm.txt", "/T=tm.int", "/N"], d)
    made = open(os.path.join(d, "tm.int"), "rb").read()
    at = made.index(v.start("extended-tab-map"))
    tab_map = made[at:made.index(b"\x1e", at) + 1]
    stops = b"$(TBL96,L216,L336,L456,L576,L696,L816,L936,L1056,L1176,L1296,L1416)"
    TABS = [
        ("tabs move to the next stop", v.rec("margins", 0, 0, 1, 132) + tab_map + b"a" + v.empty("tab") + b"b"
         + v.empty("decimal-tab") + b"c" + v.rec("centre", 1) + b"d" + v.rec("flush-right", 1) + b"e",
         b"$(PGM24,64408,240,240)" + stops + P + b"a\tb\tc\td\te"),
        ("stops left of the margin are dropped", v.rec("margins", 0, 0, 12, 132) + tab_map + b"a",
         b"$(PGM288,64408,240,240)$(TBL72,L192,L312,L432,L552,L672,L792,L912,L1032,L1152)" + P + b"a"),
        ("hanging indent to the next stop", tab_map + b"1." + v.rec("indent-to-tab-stop", 0, 10) + b"t"
         + v.empty("soft-new-line") + b"u" + v.empty("tab") + b"v",
         b"$(TBL96,L216,L336,L456,L576,L696,L816,L936,L1056,L1176,L1296,L1416)$(SC)$(IL0)$(IF0)$(IL216)$(IF65320)$(SB)"
         b"1.\tt u\tv"),
    ]
    for name, data, want in TABS:
        rc, got, _ = convert(d, data)
        check("%s: %r" % (name, got), rc == 0 and got == S0 + want + b"\x1a")

    # Inline report of an unknown record through the writer's document characters.
    rc, got, _ = convert(d, b"a" + v.rec("remark", b"zz") + b"b", "/PC")
    check("/PC reports an unknown record in the text (%r)" % got, rc == 0 and got is not None
          and re.search(rb"a<...> b", got) is not None)

    lst = os.path.join(d, "except.lst")
    rc, got, _ = convert(d, b"a" + v.rec("remark", b"zz") + b"b", "/PE")
    listed = open(lst, "rb").read() if os.path.exists(lst) else b""
    check("/PE lists an unknown record in except.lst (%r)" % listed,
          rc == 0 and got == S0 + P + b"ab\x1a" and b"<" + v.letters["remark"] + b">\r\n" in listed)

    # ---- module query and the files a run leaves ----
    q = os.path.join(d, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], q)
    check("? answers the module name (%d %r)" % (rc, out),
          rc == 0 and out == b"QUORVEX Module = Document Exchange Format - DEF converter" and not os.listdir(q))
    rc, _, _ = run([WRITER, "m.def", "/T=none.int", "/N"], d)
    check("no intermediate: exit 3, empty foreign file (%d)" % rc,
          rc == 3 and os.path.exists(os.path.join(d, "m.def")) and os.path.getsize(os.path.join(d, "m.def")) == 0)
    write(os.path.join(d, "k.int"), b"x")
    rc, _, _ = run([WRITER, "nodir/o.def", "/T=k.int", "/N"], d)
    check("foreign file not creatable: exit 1, intermediate kept (%d)" % rc, rc == 1 and os.path.exists(os.path.join(d, "k.int")))

    # ---- the code-page file ----
    spec = b"a" + v.rec("extended-character", 437, Hex(0x82)) + v.rec("fallback-character", Hex(0x82)) + b"b" + v.rec("pc-characters", Hex(0x8A), Hex(0x41)) + H
    PAGES = [
        ("word and pairs", b"CODEPAGE 437 ; our table\n200 130\n1 300\n70000 65\n1 999999\n201 138\n",
         b"a$(SO200)b$(SO201)$(SO95)"),
        ("pairs from the start", b"200 130\n", b"a$(SO200)b$(SO173)$(SO95)"),
        ("comments only before the pairs", b"; only a comment\n200 130 7 65\n", b"a$(SO200)b$(SO173)$(SO7)"),
        ("letters after byte 51", b"200 130 " + b" " * 50 + b"X\n", b"a$(SO200)b$(SO173)$(SO95)"),
        ("an incomplete pair ends the file", b"200 130 300", b"a$(SO200)b$(SO173)$(SO95)"),
        ("a 20-digit number", b"12345678901234567890 130 65535 65\n", b"a$(SO172)b$(SO173)$(SO65535)"),
        ("no line end", b"WORD 1 200 130", b"a$(SO200)b$(SO173)$(SO95)"),
        ("only letters", b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"a$(SO172)b$(SO173)$(SO95)"),
        ("empty", b"", b"a$(SO172)b$(SO173)$(SO95)"),
        ("10 MB, the pairs past 64 KiB unread", b"1 65\n" + b" " * 70000 + b"2 130\n" + b" " * (10 * 1000 * 1000),
         b"a$(SO172)b$(SO173)$(SO1)"),
    ]
    page = os.path.join(d, "qrncode.pge")
    for name, text, want in PAGES:
        write(page, text)
        rc, got, err = convert(d, spec)
        check("qrncode.pge %s: %r" % (name, got), rc == 0 and got == S0 + P + want + b"\x1a" and not SANITIZER.search(err))
    os.remove(page)
    os.mkdir(page)
    rc, got, _ = convert(d, spec)
    check("qrncode.pge a directory: built-in table (%r)" % got, rc == 0 and got == S0 + P + b"a$(SO172)b$(SO173)$(SO95)\x1a")
    os.rmdir(page)
    os.mkfifo(page)
    try:
        rc, got, _ = convert(d, spec)
        check("qrncode.pge a FIFO: no hang, built-in table (%r)" % got,
              rc == 0 and got == S0 + P + b"a$(SO172)b$(SO173)$(SO95)\x1a")
    except subprocess.TimeoutExpired:
        check("qrncode.pge a FIFO: no hang", False)
    os.remove(page)

    # ---- hostile intermediates: their code, a file defcheck.py accepts ----
    nested = b"".join(v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"h%d" % k for k in range(40))
    HOSTILE = [
        ("ESC at the end", b"abc\x1b", 5),
        ("ESC GS at the end", b"abc\x1b\x1d", 5),
        ("a token cut short", b"abc\x1b\x1dHN", 5),
        ("a record cut short", b"abc" + v.start("font") + b"0\x1f0\x1f12\x1fTim", 0),
        ("control bytes and 0xFF", bytes(range(0, 32)) + b"\xff\xfe" + H, 5),
        ("hex characters 141 and FFFF", v.rec("pc-characters", Hex(0x141), Hex(0xFFFF)) + v.rec("extended-character", 437, Hex(0xFFFF)), 0),
        ("font fields 0, 500, 65535", v.rec("font", 0, 0, 0, 0, 0, b"A") + v.rec("font", 0, 0, 500, 0, 0, b"B")
         + v.rec("font", 65535, 65535, 65535, 65535, 65535, b"C") + v.rec("line-spacing", 0, 4) + b"x" + H + b"y", 0),
        ("spacing 65535", v.rec("line-spacing", 65535, 65535, 65535) + v.rec("line-spacing", 0, 65534) + b"x" + H, 0),
        ("large numbers everywhere", v.rec("margins", 0, 0, 65535, 65535) + b"a" + v.rec("margins", 0, 0, 0, 65535)
         + v.rec("indent-to-tab-stop", 0, 65535) + v.rec("indent-to-tab-stop", 65535, 0) + b"b"
         + v.empty("hard-page-break") + v.rec("page-width", 65535) + v.rec("page-length", 0, 0, 65535) + b"c", 0),
        ("30 tab stops", v.rec("extended-tab-map", *[Hex(0xFF)] * 8) + b"a", 0),
        ("12 columns", v.rec("column-definition", Hex(2), 12, *range(1, 37)) + b"a" + v.empty("column-break-next-cell") * 13, 0),
        ("40 nested header starts", nested + v.rec("header-footer-end", 0, Hex(4)) * 45 + b"after", 0),
        ("a header never ended", b"x" + v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"lost?", 0),
        ("ends without starts", v.rec("header-footer-end", 0, Hex(4)) + v.empty("note-end") + b"x", 0),
        ("a header of 1 MB", b"x" + v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"Q" * 1000000
         + v.rec("header-footer-end", 0, Hex(4)) + b"y", 0),
        ("a paragraph of 2000 bytes before an indent insertion", b"x" + H + b"p" * 2000
         + v.rec("indent-to-tab-stop", 0, 5) + b"t", 0),
        ("hanging indents in a header", v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"a" * 50
         + v.rec("indent-to-tab-stop", 0, 5) + b"b" + v.rec("header-footer-end", 0, Hex(4)), 0),
    ]
    for name, data, code in HOSTILE:
        for options in ((), ("/V1",)):
            rc, got, err = convert(d, data, *options)
            check("hostile %s %s: exit %d (%d), no sanitizer report" % (name, options, code, rc),
                  rc == code and not SANITIZER.search(err))
            check("hostile %s %s: defcheck.py accepts the output" % (name, options),
                  got is not None and accepted(os.path.join(d, "in.def")))
    rc, got, _ = convert(d, b"x" + v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"Q" * 1000000
                         + v.rec("header-footer-end", 0, Hex(4)) + b"y")
    check("a header of 1 MB comes back whole after the text",
          got is not None and got.endswith(b"$(DH)$(HB0)" + b"Q" * 1000000 + b"\x1a"))
    rc, got, _ = convert(d, v.rec("extended-tab-map", *[Hex(0xFF)] * 8) + b"a")
    m = re.search(rb"\$\(TB([^)]*)\)", got or b"")
    check("30 tab stops: 20 written (%r)" % (m.group(1) if m else None), m is not None and m.group(1).count(b",") == 19)
    rc, got, _ = convert(d, nested + b"body" + v.rec("header-footer-end", 0, Hex(4)) * 40 + b"after")
    check("40 nested header starts: one definition holding all (%r)" % (got or b"")[-60:],
          got is not None and got.count(b"$(DH)") == 1 and b"h39body" in got and b"$(HB1)" + P + b"after$(DH)" in got)

    # ---- round trips from plain text through the text reader, sizes across the
    # take-back reach, the queue's area and the stream's blocks ----
    for size in (0, 1, 999, 1000, 1001, 1023, 1024, 1025, 8191, 8192, 8193, 20000):
        line = (b"a$b c~d " * (size // 8 + 1))[:size]
        text = line + b"\r\nsecond\r\n"
        write(os.path.join(d, "r.txt"), text)
        rc1, _, _ = run([READER, "r.txt", "/T=r.int", "/N"], d)
        rc2, _, err = run([WRITER, "r.def", "/T=r.int", "/N"], d)
        got = open(os.path.join(d, "r.def"), "rb").read()
        # The text reader breaks long lines into paragraphs at blanks; the blanks stay.
        back = text_of(got).replace(b"\n", b"")
        check("text of %d bytes comes back (%d %d)" % (size, rc1, rc2),
              rc1 == 0 and rc2 == 0 and back == line + b"second" and accepted(os.path.join(d, "r.def")))

    # ---- the host ----
    write(os.path.join(d, "notes.txt"), b"Hi\r\n")
    rc, _, _ = run([READER, "notes.txt", "/T=n.int", "/N"], d)
    rc, _, _ = run([WRITER, "direct.def", "/T=n.int", "/N"], d)
    rc, out, _ = run([HOST, "convert", "--to", "def", "notes.txt", "notes.def", "/N"], d)
    check("quorvex convert --to def runs the text reader and the writer (%d)" % rc,
          rc == 0 and open(os.path.join(d, "notes.def"), "rb").read() == open(os.path.join(d, "direct.def"), "rb").read())
    rc, out, _ = run([HOST, "list"], d)
    check("quorvex list names the writer",
          b'writer 0 def-writer "Document Exchange Format - DEF converter"' in out)

finish()
