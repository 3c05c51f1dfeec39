"""wita-writer as a program: no independent reader of WITA exists, so files are
compared byte for byte with ones built here from the marker rules and walked by
witacheck.py; plain text through the text reader, header bodies across the
queue and stream block sizes, broken and hostile intermediates, exit codes and
the files a run leaves."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
import witacheck  # noqa: E402
from docint import Hex, Vocabulary  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

WRITER = program("wita-writer")
READER = program("text-reader")
CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "witacheck.py")
SANITIZER = re.compile(rb"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error")
v = Vocabulary()
HNL = v.empty("hard-new-line")
MARGINS = v.rec("margins", 0, 0, 10, 75)


# ---- the file as the marker rules describe it ------------------------------------------
def mk(kind, n):
    return bytes([kind]) + n.to_bytes(2, "big")


def element(n, value):
    return mk(0xFB, n) + value + mk(0xFA, n)


def word(n):
    return n.to_bytes(2, "big")


def head(lines=54, left=12):
    return (mk(0xF9, 1) + element(1, b"02.00") + element(2, word(0)) + mk(0xF9, 8) + b"Created By Quorvex" +
            mk(0xF8, 8) + mk(0xF9, 15) + element(53, b"\x01") + element(33, word(lines)) + element(34, word(left)))


def paragraph(left=0, right=90, align=0, spacing=256, stops=b""):
    return (mk(0xFC, 10) + element(2, word(left) + word(right)) + element(15, bytes([align])) +
            element(22, word(spacing)) + stops)


TEXT = mk(0xF9, 2) + mk(0xFC, 7)
END = mk(0xF8, 15) + mk(0xF8, 1)
P5 = mk(0xFC, 5)


def convert(d, intermediate, env=None, name="in.int"):
    with open(os.path.join(d, name), "wb") as f:
        f.write(intermediate)
    out = os.path.join(d, "out.wit")
    if os.path.exists(out):
        os.remove(out)
    rc, _, err = run([WRITER, "out.wit", "/T=" + name, "/N"], d, env=env, timeout=120)
    data = open(out, "rb").read() if os.path.exists(out) else None
    return rc, data, err


def walks(d, data):
    path = os.path.join(d, "walk.wit")
    with open(path, "wb") as f:
        f.write(data)
    rc, _, err = run([sys.executable, CHECKER, path], d)
    return rc == 0, err


def body_text(data):
    """The text bytes of group 2 outside elements, and of nothing else."""
    out, stack = bytearray(), []
    for kind, n in witacheck.parse(data):
        if kind == "text":
            if (0xF9, 2) in stack and not any(s[0] == 0xFB for s in stack) and stack[-1][0] == 0xF9 \
                    and stack[-1][1] == 2:
                out += n
        elif kind in (0xF9, 0xFB):
            stack.append((kind, n))
        elif kind in (0xF8, 0xFA):
            stack.pop()
    return bytes(out)


def group_bodies(data, number):
    """The bytes of each group `number` (markers included)."""
    found, at = [], 0
    while True:
        a = data.find(mk(0xF9, number), at)
        if a < 0:
            return found
        b = data.find(mk(0xF8, number), a)
        found.append(data[a + 3:b])
        at = b + 3


with scratch() as d:
    # ---- exact files -----------------------------------------------------------------
    F18 = mk(0xFD, 18)
    tabs = v.rec("extended-tab-map", *([Hex(0), Hex(0), Hex(0x21), Hex(0x08)] + [Hex(0)] * 28))
    hanging = v.rec("indent-to-tab-stop", 20, 30, 0, 0)
    cells = v.rec("column-definition", Hex(0), 2, 20, 40, 0, 45, 200, 0)
    exact = [
        ("empty", b"", head() + END),
        ("defaults without a margins record", b"x" + HNL,
         head() + TEXT + paragraph(0, 0) + b"x" + P5 + mk(0xF8, 2) + END),
        # Stops at columns 18, 23 and 28: 21, 27 and 33 twelfths, less the page's 12.
        ("tab stops", MARGINS + tabs + b"a" + HNL,
         head() + TEXT + paragraph(stops=element(5, word(9)) + element(5, word(15)) + element(5, word(21))) +
         b"a" + P5 + mk(0xF8, 2) + END),
        # The margin release takes 9 off the first line, the indent puts 18 on the left edge and
        # marks it: the edge is 9, and the middle stop (15), before the mark and the next stop,
        # becomes element 13.
        ("hanging indent", MARGINS + tabs + v.rec("margin-release", 8, 0) + v.rec("indent-to-tab-stop", 0, 15, 0, 0) +
         b"h" + HNL,
         head() + TEXT + paragraph(left=9, stops=element(5, word(9)) + element(13, word(15)) +
                                   element(5, word(21))) + b"h" + P5 + mk(0xF8, 2) + END),
        # Cells 12-36 and 42-90 (the right margin ends the last): stop 9 lies before the first
        # cell, 15 and 21 inside it.
        ("table cells", MARGINS + tabs + cells + v.empty("columns-on") + b"c" + v.empty("columns-off"),
         head() + TEXT + paragraph(stops=element(3, word(12) + word(36)) + element(5, word(15)) +
                                   element(5, word(21)) + element(3, word(42) + word(90))) +
         mk(0xFC, 9) + b"c" + mk(0xF8, 2) + END),
        ("attributes in their order", MARGINS + v.empty("double-underline-on") + v.empty("underline-on") +
         v.empty("bold-on") + v.empty("subscript-on") + b"a" + v.empty("bold-off") + v.empty("underline-off") +
         v.empty("double-underline-off") + v.empty("subscript-off") + b"b",
         head() + TEXT + paragraph() + mk(0xFE, 6) + mk(0xFE, 3) + element(1, b"\x05") + mk(0xFE, 1) +
         mk(0xFE, 12) + element(1, b"\x01") + b"a" + mk(0xFD, 6) + mk(0xFD, 3) + mk(0xFD, 1) + mk(0xFD, 12) +
         b"b" + mk(0xF8, 2) + END),
        ("summary and page numbering before the text",
         v.rec("document-summary", b"", b"T" * 40, b"", b"", b"S", b"", b"", b"", b"K") +
         v.rec("page-numbering", 0, 0, 1, 7, 3) + MARGINS + b"x" + v.rec("page-numbering", 0, 0, 1, 9, 2),
         head() + element(1, b"K") + element(2, b"T" * 30) + element(6, b"S") + element(29, word(7)) +
         element(126, b"\x04") + TEXT + paragraph() + b"x" + mk(0xF8, 2) + END),
        ("page numbering cut before its start value", v.rec("page-numbering", 0, 0), head() + END),
        ("alignments, one-shot centre falls back",
         MARGINS + v.empty("justification-on") + b"j" + HNL + v.rec("centre", 0, 0, 0) + b"c" + HNL + b"d",
         head() + TEXT + paragraph(align=2) + b"j" + P5 + paragraph(align=5) + b"c" + P5 + paragraph(align=2) +
         b"d" + mk(0xF8, 2) + END),
        ("font id, further attribute and pitch kept at 0",
         MARGINS + v.rec("font", 0, 0, 12, 0, 0, b"Times") + b"a" + v.rec("font-id", 3) +
         v.empty("further-attribute-on") + v.rec("font", 0, 0, 0, 0, 0, b"Times-Bold") + b"b",
         head() + TEXT + paragraph() + mk(0xFE, 18) + mk(0xFB, 2) + element(2, word(5646)) +
         element(16, b"\x0a\x00") + element(4, b"\x01") + element(14, b"\x01") + mk(0xFA, 2) + F18 + b"a" +
         F18 + mk(0xFE, 18) + mk(0xFB, 2) + element(2, word(5646)) + element(8, b"\x03") +
         element(16, b"\x0a\x00") + element(4, b"\x01") + element(14, b"\x01") + element(19, b"\x01") +
         mk(0xFA, 2) + b"b" + F18 + mk(0xF8, 2) + END),
    ]
    for name, intermediate, want in exact:
        rc, data, err = convert(d, intermediate)
        check("%s: exit 0 (%d), file as built from the rules" % (name, rc), rc == 0 and data == want)
        if data != want and data is not None:
            print(name, data.hex(" "), "\nwant", want.hex(" "), file=sys.stderr)

    # ---- headers and footers: the selection picks the queues and the single marker ---------
    for selection, group, single, copies in [(4, 3, 26, 2), (5, 3, 26, 2), (8, 3, 27, 1), (9, 3, 27, 1),
                                             (0x10, 3, 28, 1), (0x11, 3, 28, 1), (0x0A, 4, 27, 1),
                                             (0x0B, 4, 27, 1), (0x12, 4, 28, 1), (0x13, 4, 28, 1),
                                             (0, 4, 26, 2), (0x16, 4, 26, 2), (0x7F, 4, 26, 2)]:
        start = v.rec("header-start", 0, 0, 0, 0, 0, 1)
        ic = MARGINS + start + b"Head" + v.rec("header-footer-end", 0, Hex(selection)) + b"Body" + HNL
        rc, data, _ = convert(d, ic)
        bodies = group_bodies(data or b"", group)
        other = group_bodies(data or b"", 7 - group)
        ok = rc == 0 and len(bodies) == 1 and bodies[0].count(b"Head") == copies and not other and \
            bodies[0].count(mk(0xFC, single)) == copies and data.find(b"Body") > data.find(mk(0xF8, group))
        check("page element selection %#x: group %d holds it %d times" % (selection, group, copies), ok)

    # The read-ahead for the selection comes back to the same byte wherever the start record
    # lies against the stream's 1024-byte blocks, and behind bytes a character record pushed back.
    for before in list(range(1000, 1030, 3)) + [2040, 2047, 2048]:
        for lead in (b"", v.rec("extended-character", 850, Hex(0x9B))):
            start = v.rec("header-start", 0, 0, 0, 0, 0, 1)
            ic = b"p" * before + lead + start + b"Head" + v.rec("header-footer-end", 0, 8) + b"Body"
            rc, data, _ = convert(d, ic)
            bodies = group_bodies(data or b"", 3)
            check("header start after %d bytes%s: its body in group 3 once" % (before, " and a character" * bool(lead)),
                  rc == 0 and len(bodies) == 1 and bodies[0].endswith(b"Head") and
                  body_text(data) == b"p" * before + (b"\xcf" if lead else b"") + b"Body")

    # ---- round trips from plain text -------------------------------------------------------
    for lines in ([b"Hi there", b"second line"], [b"a" * 1023, b"b" * 1024, b"c" * 1025], [b""] * 3,
                  [b"x" * 70000]):
        text = b"".join(line + b"\r\n" for line in lines)
        with open(os.path.join(d, "t.txt"), "wb") as f:
            f.write(text)
        rc1, _, _ = run([READER, "t.txt", "/T=t.int", "/N"], d)
        rc2, _, _ = run([WRITER, "t.wit", "/T=t.int", "/N"], d)
        data = open(os.path.join(d, "t.wit"), "rb").read() if rc2 == 0 else b""
        ok, _ = walks(d, data) if data else (False, b"")
        check("text round trip of lines %s: exits %d %d, walks, text kept" % ([len(x) for x in lines], rc1, rc2),
              rc1 == 0 and rc2 == 0 and ok and body_text(data) == b"".join(lines))

    # ---- header bodies across the queue (512) and stream (1024) sizes, up to a spill ----
    for size in (0, 1, 511, 512, 513, 1023, 1024, 1025, 70000, 5 << 20):
        text = bytes(b"abcdefghij"[i % 10] for i in range(size))
        ic = MARGINS + v.rec("header-start", 0, 0, 0, 0, 0, 1) + text + v.rec("header-footer-end", 0, 4) + b"Z"
        rc, data, err = convert(d, ic)
        bodies = group_bodies(data or b"", 3)
        queue = mk(0xFC, 26) + (paragraph() + text if text else b"")
        ok = rc == 0 and len(bodies) == 1 and bodies[0] == queue * 2 and data.endswith(b"Z" + mk(0xF8, 2) + END)
        check("header of %d bytes: both queues written whole before the text" % size, ok)
        check("header of %d bytes: no sanitizer report" % size, not SANITIZER.search(err))

    # ---- hostile intermediates: each ends with its code, a file that walks, no report -------
    notes = b"".join(v.rec("note-start", 0, 0, i, 0, 0, 0, 0, 0, 0) + b"n%d" % i for i in range(30)) + \
        v.empty("note-end") * 30
    hostile = [
        ("ESC at the end", MARGINS + b"a\x1b", 0),
        ("ESC and GS at the end", MARGINS + b"a\x1b\x1d", 0),
        ("a token cut short", MARGINS + b"a\x1b\x1dBO", 0),
        ("a field cut short", MARGINS + b"a" + v.start("font") + b"0\x1f0\x1f12", 0),
        ("ESC without GS", MARGINS + b"a\x1bzb", 0),
        ("control and high bytes in text", MARGINS + bytes(range(0, 0x20)) + bytes(range(0x80, 0x100)) + b"ok", 0),
        ("hex characters 141 and FFFF", MARGINS + v.rec("pc-characters", Hex(0x141), b"FFFF", Hex(0xF8)), 0),
        ("margins and indents of 65535", v.rec("margins", 0, 0, 65535, 65535) +
         v.rec("indent-both-sides", 0, 65535) + v.rec("margin-release", 65535) +
         v.rec("indent-to-tab-stop", 0, 65535, 0, 0) + b"a" + HNL, 0),
        ("100 tab stops", MARGINS + v.rec("extended-tab-map", *([Hex(0xFF)] * 13 + [Hex(0)] * 19)) + b"t", 0),
        ("100 cells", MARGINS + v.rec("column-definition", Hex(0), 100, *[x for i in range(100)
                                                                          for x in (i, i + 1, 0)]) +
         v.empty("columns-on") + b"c" + v.empty("column-break-next-cell") * 120 + v.rec("row-end", 0, 0, 0) + b"d", 0),
        ("a table of no cells", MARGINS + v.rec("column-definition", Hex(0), 0) + v.empty("columns-on") +
         b"c" + v.empty("column-break-next-cell") + v.rec("row-end", 0, 0, 0) + b"d", 0),
        ("pitches of 0, 200 and 65535", MARGINS + b"".join(v.rec("font", 0, 0, p, 0, 0, b"Courier") + b"x"
                                                           for p in (0, 200, 65535)), 0),
        ("a font name of 10 KB", MARGINS + v.rec("font", 0, 0, 10, 0, 0, b"Helvetica" * 1200) + b"x", 0),
        ("a header without HFX", MARGINS + b"a" + v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"never", 0),
        ("a footer never ended", MARGINS + v.rec("footer-start", 0, 0, 0, 0, 0, 1) + b"F" +
         v.rec("header-footer-end", 0, 4) * 0, 0),
        ("a header start inside a header", MARGINS + v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"a" +
         v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"b" + v.rec("header-footer-end", 0, 8) + b"c", 0),
        ("ends without starts", MARGINS + v.empty("note-end") + v.rec("header-footer-end", 0, 4) +
         v.empty("end-of-marked-text") + v.empty("keep-together-off") + v.empty("columns-off") +
         v.empty("row-end") + b"x", 0),
        ("30 nested footnotes", MARGINS + notes + b"after", 0),
        ("footnotes never ended", MARGINS + v.rec("note-start", 0, 0, 1, 0, 0, 0, 0, 0, 0) * 40 + b"x", 0),
        ("summary fields of 10 KB", v.rec("document-summary", *([b"s" * 10240] * 15)), 0),
        ("a contents mark left open and a level of 31", MARGINS + v.rec("index-or-contents-mark", Hex(31), b"e"), 0),
        ("a remark with nested records", MARGINS + v.rec("remark", v.empty("bold-on") + b"r\xfb\x00") + b"x", 0),
        ("unknown tokens", MARGINS + b"\x1b\x1dQQ?1\x1f\x1e\x1b\x1dZZ?\x1e" + b"x", 0),
    ]
    for name, ic, code in hostile:
        rc, data, err = convert(d, ic)
        ok, why = walks(d, data) if data is not None else (False, b"no file")
        check("%s: exit %d (%d), a file that walks (%s)" % (name, code, rc, why.decode("latin-1").strip()),
              rc == code and ok)
        check("%s: no sanitizer report, intermediate deleted" % name,
              not SANITIZER.search(err) and not os.path.exists(os.path.join(d, "in.int")))
        # 30 nested footnotes: 30 groups, each closed, the text after them outside.
        if name == "30 nested footnotes":
            check("30 footnote groups", data.count(mk(0xF9, 6)) == 30 and data.count(mk(0xF8, 6)) == 30)
        if name == "summary fields of 10 KB":
            check("summary texts of 30 characters", data.count(element(2, b"s" * 30)) == 1)
        if name == "100 tab stops":
            check("45 tab stops kept", data.count(mk(0xFB, 5)) == 45)
        if name == "100 cells":
            check("25 cells kept", data.split(mk(0xFC, 10))[1].count(mk(0xFB, 3)) == 25)
        if name == "hex characters 141 and FFFF":
            check("'_' for values above 255", body_text(data) == b"__\xea")

    # ---- the module query and the failures of the two files --------------------------------
    q = os.path.join(d, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], q)
    check("? answers the module name, exit 0, nothing made", rc == 0 and out == b"QUORVEX Module = WITA 2.00" and
          not os.listdir(q))
    rc, _, _ = run([WRITER, "o.wit", "/T=none.int", "/N"], q)
    check("no intermediate: exit 1 (%d), nothing made" % rc, rc == 1 and not os.listdir(q))
    open(os.path.join(q, "k.int"), "wb").close()
    rc, _, _ = run([WRITER, "nodir/o.wit", "/T=k.int", "/N"], q)
    check("foreign file not creatable: exit 3 (%d), intermediate kept" % rc,
          rc == 3 and os.listdir(q) == ["k.int"])
    # No memory for a queue ends with 8: the partial file stays, the intermediate goes.
    ic = MARGINS + b"a" + v.rec("header-start", 0, 0, 0, 0, 0, 1) + b"h" + v.rec("header-footer-end", 0, 4)
    for n in range(1, 12):
        rc, data, err = convert(d, ic, env={"QUORVEX_FAIL": "memory:%d" % n})
        if rc == 0:
            break
        check("memory failure %d: exit 8 (%d), intermediate deleted" % (n, rc),
              rc == 8 and not os.path.exists(os.path.join(d, "in.int")) and not SANITIZER.search(err))
finish()
