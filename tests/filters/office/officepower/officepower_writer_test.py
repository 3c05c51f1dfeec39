"""officepower-writer as a program: empty documents against goldens built from
the format's tables, bodies walked by opcheck.py, plain text through the text
reader with sizes swept across the buffer boundaries, running texts and page
breaks, fonts, broken and hostile input, exit codes and the files a run leaves."""
import os
import re
import subprocess
import sys

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools")
sys.path.insert(0, TOOLS)
from docint import ESC, GS, RS, Hex, Vocabulary  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

WRITER = program("officepower-writer")
READER = program("text-reader")
OPCHECK = os.path.join(TOOLS, "opcheck.py")
SANITIZER = re.compile(rb"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error|SUMMARY: ")
v = Vocabulary()
HNL = v.empty("hard-new-line")
PBK = v.empty("hard-page-break")


def font(name, size=240, pitch=10):
    return v.rec("font", 0, 0, pitch, 0, size, name.encode())


def header(text, selection=4, second=0, footer=False):
    start = v.rec("footer-start" if footer else "header-start", Hex(0), 0, 0, 1, 75)
    return start + text + HNL + v.rec("header-footer-end", second, Hex(selection))


# ---- goldens, from the tables of the format -------------------------------------------------
def rows(rs):
    return b"\x1d".join(b"%s\x1c%d\x1c%d" % (n.encode(), a, b) for n, a, b, _ in rs)


def table(text):
    out = []
    for r in text.split("/"):
        p = r.split(" ", 3)
        out.append((p[0], int(p[1]), int(p[2]), p[3] if len(p) > 3 else ""))
    return out


SETTINGS = table(
    "pitch 3 6 12/orientation 5 2 0/point 3 6 10/style 1 25/ps 4 1/italic 4 1/serif 4 1/printer 1 14/family 1 14/"
    "fontset 1 14/font 1 14/form 1 14/add_left 3 3 0/bin 5 2 0/hzlines 3 2 2/hzchars 3 2 5/cfdec 3 2 2/cfparen 4 1 */"
    "cfcomma 4 1 */cfzero 1 10/enh_new 5 2 0/notes 1 61/env 5 2 0/banner_bin 1 2/envelope_bin 1 2/first_sheet_bin 1 2/"
    "other_sheets_bin 1 2/del_marker 1 21 [] /change_flag 1 1 |/wpstats 4 1/cfradix 1 2 ./cftsep 1 2 ,/language 3 3 1/"
    "setwidth 3 6/leading 3 6/font_id 3 4/notestyle 5 2 0")
KEYS = table("key11 1 7/key12 1 7/context 1 6/point 3 5/setwidth 3 5/leading 3 5/style 1 26/ps 4 2/serif 4 2/"
             "italic 4 2/bold 4 2/underline 4 2/font_id 3 4/slot_index 3 4/notes 1 103")
FONT_KEYS = table("fontset 1 14/font 1 14/family 1 6/style 1 25/pitch 1 6 12/point 1 6 10/ps 4 1 */italic 4 1  /"
                  "bold 4 1  /orientation 5 2 0/serif 4 1  /want_bold 4 1  /want_ital 4 1  /want_bi 4 1  ")
LEVELS = "|I|.||1||A|.||1||1|.||1||a|.||1|(|1|)||1|(|a|)||1".split("|")


def golden(v7=False, over=None):
    """An empty document: every block with its initial values."""
    s = {r[0]: r[3] for r in SETTINGS}
    s.update({"pitch": "10", "point": "12", "style": "Courier"})
    s.update(over or {})
    m = 37 if v7 else 33
    o = (b"\x1b8859-1\x1d7.0\n" if v7 else b"\x1b1\x1d6.0\n") + b"\x18\x05%d\x1d" % m + rows(SETTINGS[:m]) + b"\n"
    o += b"\x1d".join(s[r[0]].encode() for r in SETTINGS[:m]) + b"\n"
    if v7:
        c = b"\x1f8859-1\x1d6.0\n\x1eb\x1c43057\x1cy\x1cu\x1cn\x1cn\x1c\x1c\x1cn\x1cn\x1cn\x1cn\x1c0\x1c15\x1cn\x1e"
        c += b"\x1d".join(b"%s\x1c%d\x1c%d\x1c1" % (n.encode(), a, b) for n, a, b, _ in KEYS) + b"\n"
        o += b"\x18\x0f" + bytes([len(c) & 255, len(c) >> 8, 0, 0]) + c
    lines = [b"792", b"72", b"72"] if v7 else [b"66", b"6", b"6"]
    fields = lines + [b"1", b"", b"", b"", b"", b"1"] + [x.encode() for x in LEVELS] + [b"1", b"1"] + [b""] * 5 + \
        [b"1", b"", b"", b""]
    o += b"\x05\x1d" + b"".join(f + b"\x1d" for f in fields) + b"\n"
    r = bytearray(258)
    r[0], r[1], r[11], r[76], r[79] = 1, 2, 8, 0x10, 7
    for col in range(15, 71, 5):
        r[col + 1] = 1
    o += bytes(r)
    summary = b"\x18\x07\x18\x094\x1d" + b"num_graphs\x1c1\x1c6\x1dnum_pages\x1c1\x1c6\x1dnum_docs\x1c1\x1c6\x1d" \
        b"page_range\x1c1\x1c6\n0\x1d1\x1d1\x1d1-1\n"
    keys = b""
    if v7:
        keys = b"\x18\n14\x1d" + rows(FONT_KEYS) + b"\x1d" + b"\x1d".join(x[3].encode() for x in FONT_KEYS) + b"\n"
    n = len(summary) + len(keys) + (5 if v7 else 4)
    return o + summary + keys + b"\x18\x08" + bytes([n % 255, n // 255, 0, 0])


# ---- running the writer -------------------------------------------------------------------------
def listing(path):
    p = subprocess.run(["/usr/bin/python3", OPCHECK, path], stdout=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("latin-1").splitlines()


def convert(folder, name, data, *options):
    """(exit code, file bytes or None, opcheck listing or None, stderr); the
    intermediate must be gone after a run that ended 0 or 5."""
    src = os.path.join(folder, name + ".int")
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(folder, name + ".op")
    rc, _, err = run([WRITER, out, "/T=" + src, "/N", *options], cwd=folder, timeout=120)
    got = open(out, "rb").read() if os.path.exists(out) else None
    lines = None
    if got is not None and rc in (0, 5):
        check("%s: intermediate deleted" % name, not os.path.exists(src))
        lrc, lines = listing(out)
        check("%s: opcheck accepts the file (%s)" % (name, lines[-1] if lines else ""), lrc == 0)
    check("%s: no sanitizer report" % name, not SANITIZER.search(err))
    return rc, got, lines, err


def body(lines):
    start = lines.index("body") + 1
    end = next(i for i, x in enumerate(lines) if x.startswith("summary "))
    return lines[start:end]


def unescape(run_text):
    return re.sub(rb"\\x([0-9a-f]{2})|\\\\", lambda m: bytes([int(m.group(1), 16)]) if m.group(1) else b"\\",
                  run_text.encode("latin-1"))


def body_text(lines):
    return b"".join(unescape(x[5:]) for x in body(lines) if x.startswith("text "))


def setting(lines, name):
    return next(x.split("=", 1)[1] for x in lines if x.startswith("setting %s=" % name))


with scratch() as d:
    # "?" answers the module name and creates nothing.
    q = os.path.join(d, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], cwd=q)
    check("? answers the module name", rc == 0 and out == b"QUORVEX Module = ICL Office Power 6.0, 7.0")
    check("? creates nothing", os.listdir(q) == [])

    # Empty documents in both forms, /V0 keeping the 6.0 form.
    for name, opts, want in (("empty 6.0", (), golden()), ("empty 7.0", ("/V1",), golden(True)),
                             ("empty /V0", ("/V0",), golden()), ("empty /V10", ("/V10",), golden(True))):
        rc, got, _, _ = convert(d, name.replace(" ", "_").replace("/", ""), b"", *opts)
        check("%s: byte for byte (rc %d)" % (name, rc), rc == 0 and got == want)

    # Plain text through the text reader, lines and totals across the body buffer's
    # halves (1024), the stream's blocks (2048) and the push-back (1024).
    for length in (1, 255, 256, 1023, 1024, 1025, 2047, 2048, 2049, 4097):
        for lines_count in (1, 3):
            text = b"\r\n".join((b"ab\tc" * length)[:length] for _ in range(lines_count)) + b"\r\n"
            src = os.path.join(d, "p.txt")
            with open(src, "wb") as f:
                f.write(text)
            run([READER, src, "/T=" + os.path.join(d, "p.int"), "/N"], cwd=d)
            with open(os.path.join(d, "p.int"), "rb") as f:
                data = f.read()
            rc, got, lines, _ = convert(d, "p", data)
            # The reader breaks long lines and marks its pages (VT): every other
            # byte must come through in order.
            got_text = body_text(lines) if lines else b""
            check("text of %d x %d: all of it in the body (rc %d)" % (lines_count, length, rc),
                  rc == 0 and got_text.replace(b"\n", b"").replace(b"\x0b", b"") == text.replace(b"\r\n", b"")
                  and got_text.count(b"\n") >= lines_count + 1)

    # Large bodies spill to the buffer's file and come back whole; a page break
    # far behind the last one inserts the later-pages layout at its FF.
    for n in (10, 3000, 30000):
        page = b"".join(b"line %d" % i + HNL for i in range(n))
        data = b"first" + PBK + header(b"H") + page + PBK + b"end" + HNL
        rc, got, lines, _ = convert(d, "big", data)
        b = body(lines) if lines else []
        layouts = [i for i, x in enumerate(b) if x.startswith("layout ")]
        check("page of %d lines: one later-pages layout right after the first FF (rc %d)" % (n, rc),
              rc == 0 and len(layouts) == 1 and b[layouts[0] - 1] == "text first \\x0c"
              and b[layouts[0] + 1] == "running 2 0 H\\x0a")
        want = b"first \x0c" + b"".join(b"line %d\n" % i for i in range(n)) + b" \x0cend\n"
        check("page of %d lines: text in order" % n, lines is not None and body_text(lines).startswith(want))
        check("page of %d lines: no scratch file left" % n,
              not [f for f in os.listdir(d) if re.match(r"(?i)^zt.*\.tmp$", f)])

    # A header on the last page, which no page break follows, still reaches the file.
    rc, got, lines, _ = convert(d, "lasthead", b"a" + PBK + b"b" + header(b"H2") + b"c" + HNL)
    check("first layout as the first page ended: 6 header lines, page 1", lines is not None and lines[lines.index(
        "body") - 2].startswith("layout 66|6|6|1|||||1|") and lines[lines.index("body") - 2].endswith("|1|||"))
    check("header of the last page in its layout behind the FF (rc %d)" % rc, lines is not None and body(lines) == [
        "text a \\x0c", "layout 66|7|6|1|||||2|%s|1|1||||||2|||" % "|".join(LEVELS), "running 2 0 H2\\x0a",
        "text bc\\x0a"] and "summary 0|1|1|1-1" in lines)

    # A header's text across the running-text buffer's halves (128, 256).
    for n in (1, 127, 128, 129, 255, 256, 257, 1000):
        text = (b"hx" * n)[:n]
        rc, got, lines, _ = convert(d, "head", header(text) + b"b" + HNL)
        check("header of %d bytes copied whole (rc %d)" % (n, rc),
              rc == 0 and lines is not None and ("running 2 0 %s\\x0a" % text.decode()) in lines)

    # Duplicate headers: the second of one selection is dropped with its text.
    rc, got, lines, _ = convert(d, "dup", header(b"one") + header(b"two") + header(b"foot", 10, 0, True) + b"x" + HNL)
    check("second header of a selection dropped", rc == 0 and lines is not None
          and [x for x in lines if x.startswith("running")] == ["running 2 0 one\\x0a", "running 3 0 foot\\x0a"])

    # The style block's length across 255/256, and slots up to all 31 taken.
    for fonts in (1, 4, 5, 6, 30, 31, 40):
        data = b"".join(font("Family%d" % i) + b"x" for i in range(fonts))
        rc, got, lines, _ = convert(d, "fonts", data, "/V1")
        style = next((x for x in lines if x.startswith("style ")), "") if lines else ""
        check("%d fonts: %d slot rows (%s)" % (fonts, min(fonts, 30), style),
              rc == 0 and style.endswith(" %d" % min(fonts, 30)))
        if fonts == 40:
            check("40 fonts: a new font with every slot taken selects slot 0",
                  body(lines)[-2:] == ["set 0e 0000", "text x"])
    # The same name and size selects its slot again.
    rc, got, lines, _ = convert(d, "refont", font("Times") + b"a" + font("Arial") + b"b" + font("Times") + b"c", "/V1")
    check("a font seen before keeps its slot", lines is not None and [x for x in body(lines) if x.startswith("set")]
          == ["set 0e 0100", "set 0e 0200", "set 0e 0100"])
    # PostScript fonts in the settings with /V0 do not exist: Courier instead.
    rc, got, lines, _ = convert(d, "v0", font("Times", 200, 12) + b"x", "/V0")
    check("/V0: Courier settings from the first font", lines is not None and setting(lines, "style") == "Courier"
          and setting(lines, "pitch") == "12" and setting(lines, "point") == "10" and setting(lines, "ps") == "")

    # Attribute bits, the underline mode and the table of cells.
    data = (v.rec("underline-mode", 0, 3) + v.empty("underline-on") + b"a" + v.empty("underline-off")
            + v.empty("italic-on") + v.empty("italic-on") + v.empty("italic-off") + v.empty("italic-off") + b"b")
    rc, got, lines, _ = convert(d, "attr", data)
    check("underline mode 3: the second kind; offs only clear set bits", lines is not None and body(lines) == [
        "attr 0000", "attr 0002", "text a", "attr 0000", "attr 0040", "attr 0040", "attr 0000", "attr 0000", "text b"])

    # Notes text, page numbering and orientation in the layout and settings.
    data = (v.rec("document-summary", b"Title", b"", b"Author") + v.rec("page-length", 0, 0, 60)
            + v.rec("orientation", 1) + b"x" + PBK + v.rec("page-numbering", 0, 0, Hex(0), Hex(5), 4)
            + v.rec("orientation", 0) + b"y" + PBK + b"z")
    rc, got, lines, _ = convert(d, "values", data)
    lay = [x.split(" ", 1)[1].split("|") for x in lines if x.startswith("layout ")] if lines else []
    check("notes from the document summary", lines is not None and setting(lines, "notes") == "Title\\x1cAuthor\\x1c")
    check("first layout: page length 60, landscape", lay and lay[0][0] == "60" and lay[0][49] == "*")
    check("later layout: start 5, style i, portrait", len(lay) == 2 and lay[1][8] == "5" and lay[1][3] == "i"
          and lay[1][49] == "")
    check("orientation setting from the landscape record", setting(lines, "orientation") == "1")

    # Margins that change the ruler reach the file without a tab-stop record.
    rc, got, lines, _ = convert(d, "margins", v.rec("margins", 0, 0, 5, 60) + b"x")
    check("a margins record alone writes its ruler",
          lines is not None and body(lines)[0].startswith("ruler 258 1c 02 ") and "6=08" in body(lines)[0]
          and "61=10" in body(lines)[0] and "64=07" in body(lines)[0])

    # Tab stops of each alignment, the last column of the map included.
    bits = [0] * 32
    for col in (20, 30, 40, 50, 255):
        bits[col // 8] |= 0x80 >> (col % 8)
    kinds = [0x12, 0x32, 0x00] + [0] * 17  # C R, D R, N
    fills = [0, 0, 0, ord(".")] + [0] * 36
    tmx = v.rec("extended-tab-map", *[Hex(b) for b in bits + kinds + fills])
    rc, got, lines, _ = convert(d, "tabs", tmx + b"x")
    check("tab kinds in the ruler", lines is not None and body(lines)[0] ==
          "ruler 258 1c 02 11=08,21=03,31=02,41=04,51=05,76=10,79=07,256=01")

    # A character record's fallback goes; a line end after it stays.
    data = (v.rec("extended-character", 850, Hex(0x82)) + b"e" + v.rec("extended-character", 850, Hex(0x82))
            + HNL + v.rec("extended-character", 9999, Hex(0x8E)) + v.rec("fallback-character", Hex(0x65)) + b"!")
    rc, got, lines, _ = convert(d, "chars", data)
    check("character records: fallbacks dropped, the line end kept",
          lines is not None and body_text(lines) == b"\xe9\xe9\n\xe9!")
    # PC characters: ASCII as it is, table rows in ISO 8859-1, the rest '_'.
    rc, got, lines, _ = convert(d, "pcc", v.rec("pc-characters", Hex(0x41), Hex(0x60), Hex(0x82), Hex(0xB3), Hex(0xF9)))
    check("PC characters", lines is not None and body_text(lines) == b"A`\xe9_\xb7")

    # Broken and hostile input: each a complete file (0 or 5) or its code.
    LNG = v.start("language")
    HOSTILE = [
        ("ESC without GS", b"ab\x1bXcd" + HNL, 5),
        ("ESC GS at the end", b"ab" + ESC + GS, 5),
        ("ESC at the end", b"ab" + ESC, 5),
        ("record cut in its fields", b"ab" + v.start("font") + b"0\x1f0\x1f12", 0),
        ("long line then a tab", b"w" * 1000 + v.empty("tab") + b"x", 0),
        ("300 columns to 1000", v.rec("column-definition", Hex(0), 300, *range(1, 901)) + v.empty("columns-on")
         + b"x" + v.empty("row-end") + v.empty("columns-off"), 0),
        ("65535 columns, no edges", v.rec("column-definition", Hex(2), 65535) + v.empty("columns-on")
         + (b"x" + v.empty("row-end")) * 10000, 0),
        ("margins 0 and 65535", v.rec("margins", 0, 0, 0, 65535) + b"x" + v.empty("tab") + v.rec("flush-right", 10)
         + b"y" + HNL, 0),
        ("65535 columns of 65535", v.rec("column-definition", Hex(0), 65535, *([0, 65535, 0] * 65535))
         + v.empty("columns-on") + b"x" + v.empty("columns-off"), 0),
        ("temporary indents of 65535", v.rec("margins", 0, 0, 200, 3) + v.rec("indent-both-sides", 0, 65535) * 40000
         + b"x" + v.empty("tab") + HNL, 0),
        ("margins past the ruler's ends", v.rec("margins", 0, 0, 65535, 0) + b"x" + v.rec("margin-release", 3, 0)
         + v.rec("margins", 0, 0, 300, 400) + b"y", 0),
        ("margins inverted", v.rec("margins", 0, 0, 200, 3) + v.rec("indent-both-sides", 0, 500) + b"x" + HNL, 0),
        ("line spacing 64 and 65535", v.rec("line-spacing", 0, 64) + b"a" + v.rec("line-spacing", 0, 65535)
         + b"b", 0),
        ("header that never ends", v.rec("header-start", Hex(0), 0, 0, 1, 75) + b"never", 5),
        ("footer and note open at the end", v.rec("footer-start", Hex(0), 0) + b"f" + v.rec("note-start", 0, 0, 1)
         + b"n", 5),
        ("level mark without level end", v.rec("numbering-level-mark", 1) + b"lost", 0),
        ("level definitions cut", v.start("numbering-level-definitions") + b"6\x1f1\x1f(((((((((((((", 5),
        ("100000 nested unknown records", b"a" + b"\x1b\x1dQQZ" * 100000 + b"\x1b\x1dHN", 0),
        ("100000 page breaks with headers", (PBK + header(b"h")) * 2000, 0),
        ("header inside a header", v.rec("header-start", Hex(0), 0) + v.rec("header-start", Hex(0), 0) + b"x"
         + v.rec("header-footer-end", 0, Hex(8)) + b"y" + v.rec("header-footer-end", 0, Hex(8)) + b"z", 0),
        ("indent marks with look-ahead", v.rec("look-ahead-flag-on", b"t") + (v.rec("indent-to-tab-stop", 0, 0)
         + v.rec("margin-release", 3, 0) + v.empty("tab")) * 200 + v.empty("look-ahead-flag-off"), 0),
        ("100000 indent marks before the text", v.rec("indent-to-tab-stop", 0, 1) * 100000 + b"x", 0),
        ("100000 look-ahead lines before their end", v.rec("look-ahead-flag-on", b"t")
         + (v.rec("indent-to-tab-stop", 0, 1) + b"y" + HNL) * 100000 + v.empty("look-ahead-flag-off")
         + v.rec("indent-to-tab-stop", 0, 1), 0),
        ("note numbers and text fields of 65535", v.rec("note-start", Hex(0xFFFF), Hex(0xFFFF), Hex(0xFFFF))
         + b"n" + v.empty("note-end") + v.rec("document-summary", *([b"x" * 600] * 9)), 0),
        ("empty language field", b"x" + LNG + RS, 255),
    ]
    for name, data, code in HOSTILE:
        # Every row ends well within the run's timeout: no look-ahead scans the rest again per record.
        rc, got, lines, err = convert(d, "hostile", data)
        check("%s: exit %d (got %s)" % (name, code, rc), rc == code)
        if code == 255:
            check("%s: both files deleted" % name, got is None and not os.path.exists(os.path.join(d, "hostile.int")))

    # Exit codes of the start-up and the files they leave.
    with open(os.path.join(d, "a.int"), "wb") as f:
        f.write(b"x")
    rc, _, _ = run([WRITER, os.path.join(d, "nodir", "o.op"), "/T=a.int", "/N"], cwd=d)
    check("foreign file not created: 1, intermediate kept", rc == 1 and os.path.exists(os.path.join(d, "a.int")))
    rc, _, _ = run([WRITER, "m.op", "/T=none.int", "/N"], cwd=d)
    check("intermediate missing: 3, the empty foreign file stays",
          rc == 3 and os.path.getsize(os.path.join(d, "m.op")) == 0)
finish()
