"""volkswriter-writer as a program: the text part byte for byte, the layout
blocks through vwcheck.py, round trips of the plain-text reader's output, broken
and oversized input, exit codes and the files a run leaves."""
import os
import resource
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import ESC, GS, RS, US, Hex, Vocabulary  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("volkswriter-writer")
READER = program("text-reader")
VWCHECK = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "vwcheck.py")
TRAILER = b"\x1a\x1aLAYOUT 000\r\n"
v = Vocabulary()
HNL = v.empty("hard-new-line")


def rec(role, *fields):
    return v.rec(role, *fields)


def empty(role):
    return v.empty(role)


def convert(folder, data, *options, name="t"):
    """Writes the intermediate and runs the writer: (exit code, file bytes or None, processor seconds)."""
    src = os.path.join(folder, name + ".int")
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(folder, name + ".vw")
    if os.path.exists(out):
        os.remove(out)
    # The writer's own processor time, which other load on the machine hardly changes.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    rc, _, _ = run([WRITER, out, "/T=" + src, "/N", *options], cwd=folder, timeout=600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    took = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    got = open(out, "rb").read() if os.path.exists(out) else None
    return rc, got, took


def vwcheck(data, folder):
    path = os.path.join(folder, "check.vw")
    with open(path, "wb") as f:
        f.write(data)
    p = subprocess.run([sys.executable, VWCHECK, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    m = re.match(rb"layouts=(\d+)", p.stdout)
    return int(m.group(1)) if p.returncode == 0 and m else None


def text_part(data):
    """The text before the "..LYT" block or the trailer line."""
    end = data.index(TRAILER)
    lyt = data.find(b"..LYT +++")
    return data[:lyt if 0 <= lyt < end else end]


def layout_block(data):
    at = data.index(TRAILER) + len(TRAILER)
    at += 128 - at % 128
    n = data[at + 3]
    return [data[at + 4 + 312 * k:at + 4 + 312 * (k + 1)] for k in range(n)]


def lyt_lines(data, label):
    return [l for l in data.split(b"\r\n") if re.match(rb"\.\.LYT \d{3};" + label, l)]


with scratch() as T:
    # ---- text, attributes, marks and line ends ---------------------------------------
    every_on = b"".join(empty(r + "-on") for r in ("bold", "italic", "underline", "strike-out", "subscript")) + \
        empty("superscript-on")
    cases = [
        ("attribute bytes repeated in their order after a hard end",
         every_on + b"a" + HNL + b"b", (), b"\x12\x1d\x1f\x1c\x19\x18a\x14\r\n\x12\x1d\x1f\x1c\x19\x18b\r\n"),
        ("a soft end writes 0x16 and neither 0x14 nor attributes",
         empty("bold-on") + b"a" + empty("soft-new-line") + b"b" + HNL, (), b"\x12a\x16\r\nb\x14\r\n\x12"
         b"\r\n"),
        ("a mark encloses the last character", b"ab" + empty("mark-previous-character") + HNL, (),
         b"a\x1cb\x1c\x14\r\n"),
        ("a second mark joins the span before it",
         b"ab" + empty("mark-previous-character") + b"c" + empty("mark-previous-character") + HNL, (),
         b"a\x1cbc\x1c\x14\r\n"),
        ("a mark passes over attribute bytes",
         b"ab" + empty("bold-on") + empty("mark-previous-character") + HNL, (), b"a\x1cb\x12\x1c\x14\r\n\x12\r\n"),
        ("tabs are blanks in dialect 1", b"ab" + empty("tab") + b"c" + HNL, ("/V0",), b"ab  c\x14\r\n"),
        ("tabs are 0x09 in the other dialects", b"ab" + empty("tab") + b"c" + HNL, ("/V2",), b"ab\tc\x14\r\n"),
        ("flush right: right - length - left + 1 blanks",
         rec("margins", 0, 0, 1, 20) + rec("flush-right", 10, 0, 0) + b"right  " + HNL, (),
         b" " * 15 + b"right  \x14\r\n"),
        ("centring: half of right - length - left + 1",
         rec("margins", 0, 0, 1, 20) + rec("centre", 0, 0, 0) + b"mid" + empty("bold-on") + b"dle" + HNL, (),
         b" " * 7 + b"mid\x12dle\x14\r\n\x12\r\n"),
        ("a move to a column", rec("centre", 1, 0, 11) + b"x" + HNL, (), b" " * 10 + b"x\x14\r\n"),
        ("raw characters: 0x1A never, 0x0B but not in Total Word",
         rec("pc-characters", Hex(0x41), Hex(0x1A), Hex(0x0B)) + rec("control-character", Hex(0x1A)) +
         rec("control-character", Hex(0x0B)) + HNL, ("/V1",), b"A\x14\r\n"),
        ("raw characters in dialect 3 keep 0x0B",
         rec("pc-characters", Hex(0x41), Hex(0x1A), Hex(0x0B)) + rec("control-character", Hex(0x0B)) + HNL,
         ("/V2",), b"A\x0b\x0b\x14\r\n"),
        ("an extended character in code page 437", rec("extended-character", 437, Hex(0x82)) + HNL, (),
         b"\x82\x14\r\n"),
        ("page number: (field 3 & 0x7F) x 256 + field 4", rec("page-numbering", 0, 0, 0x81, 5) + b"x" + HNL, (),
         b"..PGNO261\x14\r\nx\x14\r\n"),
        ("printer commands: 13 -> 0x14, 10 and 0x1A dropped; the first kind ends without 0x14",
         rec("printer-command", 27, 26, 69, 13, 10) + rec("printer-command-line", 27, 70), (),
         b"..CMD\x1bE\x14\r\n..CMD\x1bF\x14\r\n"),
        ("a dot command after text starts a new line", b"ab" + rec("pause", b"wait") + b"c" + HNL, (),
         b"ab\r\n..PAUSEwait\x14\r\nc\x14\r\n"),
        ("dot lines in dialect 1: '..' again at each line end",
         rec("dot-command-line", b"one" + HNL + b"two"), ("/V0",), b"..one\x14\r\n..two\x14\r\n"),
        ("dot lines in Total Word: '...'", rec("dot-command-line", b"one" + HNL + b"two"), ("/V1",),
         b"...one\x14\r\n...two\x14\r\n"),
        ("header numbers: 09 then 10, with the page letter E",
         rec("footer-start", 0, 0, 0, 0, 2, 9) + b"a" + HNL + b"b" + rec("header-footer-end", 0, Hex(0x10)), (),
         b"..FOOT09ERa\x14\r\n..FOOT10ERb\x14\r\n"),
        ("header numbers stay 99", rec("header-start", 0, 0, 0, 0, 3, 99) + b"a" + HNL + b"b" +
         empty("page-number-field") + rec("header-footer-end", 0, 0), (), b"..HEAD99Aa\x14\r\n..HEAD99Ab##\x14\r\n"),
        ("margins move the pending indentation",
         rec("margins", 0, 0, 4, 60) + b"a" + HNL + rec("margins", 0, 0, 2, 60) + b"b" + HNL, (),
         b"   a\x14\r\n..LAYOUT 2 \r\n b\x14\r\n"),
        ("inline reports of unknown tokens (/PC) are counted", b"a" + GS.join([ESC, b"ZZA"]) + RS + HNL, ("/PC",),
         b"a<ZZA> \x14\r\n"),
    ]
    for what, data, options, want in cases:
        rc, got, _ = convert(T, data, *options)
        ok = rc == 0 and got is not None and vwcheck(got, T) is not None
        check("%s: %r" % (what, got and text_part(got)), ok and text_part(got) == want)

    # A text that leaves the trailer line on a 128-byte boundary gets 128 bytes of 0x1A.
    rc, got, _ = convert(T, b"x" * 111 + HNL)
    at = got.index(TRAILER) + len(TRAILER) if got else 0
    check("a full 128 bytes of 0x1A after the trailer line", rc == 0 and at == 128 and
          got[at:at + 132] == b"\x1a" * 128 + bytes([0x3A, 1, 2, 1]) and vwcheck(got, T) == 1)

    # ---- layouts --------------------------------------------------------------------
    rc, got, _ = convert(T, b"".join(rec("space-after", 0, f) + b"p" + HNL for f in (9, 0, 0x7FFF, 1, 0x7FFE)),
                         "/V1")
    check("RP values (field 2 + 1) / 2 - 1 in 1..0x7FFE, else 0",
          rc == 0 and [re.search(rb"RP(\d+);", l).group(1) for l in lyt_lines(got, b"LD")] == [b"4", b"0", b"16382"])
    rc, got, _ = convert(T, rec("page-length", 0, 0, 66, 60) + rec("top-margin", 0, 5) + rec("page-width", 85) +
                         rec("page-offset", 10) + b"x" + HNL, "/V1")
    lay = layout_block(got)[0] if rc == 0 else bytes(312)
    check("page settings in the layout block and the ..LYT line",
          lay[5] == 66 and lay[11] == 10 and lay[23] == 6 and lay[290] == 6 and lay[291] == 10 and
          lyt_lines(got, b"OL") == [b"..LYT 001;OL1100;OC100;OJ100;OQ0;OW850;LL100;LE100;"])
    # Twenty distinct layouts: fourteen layout lines and fifteen layouts outside Total Word; a
    # table of 150 in Total Word, full at 200 (nothing more stored, no line for the rest).
    many = b"".join(rec("margins", 0, 0, 1, 20 + i) + b"p%d" % i + HNL for i in range(200))
    rc, got, _ = convert(T, many)
    check("200 layouts outside Total Word: 15 stored, 14 lines",
          rc == 0 and vwcheck(got, T) == 15 and len(re.findall(rb"\n\.\.LAYOUT \d+ \r\n", got)) == 14)
    rc, got, _ = convert(T, many, "/V1")
    lines = re.findall(rb"\n\.\.(LAYOUT|TWFMT) (\d+) \r\n", got or b"")
    check("200 layouts in Total Word: a full table of 150",
          rc == 0 and vwcheck(got, T) == 15 and len(lyt_lines(got, b"LD")) == 150 and len(lines) == 149 and
          max(int(n) for _, n in lines) == 150 and all((k == b"TWFMT") == (int(n) > 15) for k, n in lines))

    # ---- footnotes --------------------------------------------------------------------
    note = b"x" + rec("second-note-start", 7, 0, 0, 0) + b"note" + empty("second-note-end") + b" y" + HNL
    for options, want in (((), b"xnote y\x14\r\n"),
                          (("/V0",), b"xnote y\x14\r\n"),
                          (("/V1",), b"x\x17\x187\x19 y\x14\r\n..NOTE\r\n\x187\x19 note\r\n..NOTE\r\n"),
                          (("/V2",), b"x\x17\x187\x19 y\x14\r\n..FNOTE  ON\r\n\x17\x187\x19 note\r\n"
                                     b"..FNOTE  OFF\r\n")):
        rc, got, _ = convert(T, note, *options)
        check("footnote %s" % (options,), rc == 0 and text_part(got) == want)
    rc, got, _ = convert(T, b"x" + rec("note-start", 0, Hex(0x81), Hex(2), 0) + b"open", "/V2")
    check("a footnote without its end is written before the trailer",
          rc == 0 and text_part(got) == b"x\x17\x18258\x19\r\n..FNOTE  ON\r\n\x17\x18258\x19 open\r\n..FNOTE  OFF\r\n")

    # ---- columns ----------------------------------------------------------------------
    cols = rec("column-definition", 0, 2, 1, 12, 0, 15, 30, 0) + empty("columns-on") + \
        b"alpha beta gamma" + empty("column-break-next-cell") + b"one" + HNL + b"two" + \
        empty("column-break-next-cell") + b"again" + empty("columns-off") + HNL
    rc, got, _ = convert(T, cols)
    check("columns merged line by line, ..PAGE between merges: %r" % (got and text_part(got)),
          rc == 0 and text_part(got) == b"alpha beta    one             \x14\r\ngamma         two             \x14\r\n"
          b"..PAGE\r\nagain                         \x14\r\n\x14\r\n")
    rc, got, _ = convert(T, cols, "/V1")
    check("Total Word columns are the layout's extra columns",
          rc == 0 and b"CO1;" in b"".join(lyt_lines(got, b"LD")) and b"/1F;" in got and b"|41;" in got)

    # ---- the plain-text reader's output ---------------------------------------------------
    for variant, tab in (("/V1", b"\t"), ("/V2", b"\t")):
        src = os.path.join(T, "sample.txt")
        with open(os.path.join(FIXTURES, "text", "sample.txt"), "rb") as f:
            original = f.read()
        with open(src, "wb") as f:
            f.write(original)
        rc1, _, _ = run([READER, src, "/T=" + os.path.join(T, "s.int"), "/N"], cwd=T)
        with open(os.path.join(T, "s.int"), "rb") as f:
            rc, got, _ = convert(T, f.read(), variant)
        text = text_part(got) if rc == 0 else b""
        words = [w for w in re.split(rb"[\s\x0c]+", original) if w]
        check("sample.txt through text-reader %s: every word, tabs as 0x09" % variant,
              rc1 == 0 and rc == 0 and vwcheck(got, T) == 1 and
              [w for w in re.split(rb"[\s\x14]+", text.replace(b"..PAGE", b"")) if w] == words and
              b"Item\tCount\tNote" in text)

    # ---- broken, lying and oversized input: exit code, no crash, a file vwcheck takes -----------
    full_map = rec("extended-tab-map", *([Hex(0xFFFF)] * 32 + [Hex(0)] * 60)) + \
        rec("tab-kinds", 1000, *([Hex(16)] * 1000))
    bad = [
        ("ESC at the end", b"text" + ESC, (), 12),
        ("a token cut short", b"text" + ESC + GS + b"HN", (), 12),
        ("a field cut short", b"text" + ESC + GS + v.letters["margins"] + b"0" + US + b"12", (), 0),
        ("control bytes and 0x1A in text", b"a\x01b\x1a\x1ac\x7f" + HNL, (), 12),
        ("ESC without GS", b"a" + ESC + b"Xb" + HNL, (), 12),
        ("1000 tab stops", full_map + b"a" + empty("tab") + b"b" + HNL, ("/V1",), 0),
        ("40 indentation records in a paragraph",
         b"".join(rec("paragraph-indents", i, 0, 0, 0, 0) + b"w%d " % i for i in range(40)) + HNL, (), 0),
        ("column count 0", rec("column-definition", 1, 0, 1, 20) + empty("columns-on") + b"plain" + HNL, (), 0),
        ("right bound below the left", rec("column-definition", 0, 2, 30, 5, 0, 40, 1, 0) + empty("columns-on") +
         b"a b c d" + empty("column-break-next-cell") + b"e" + empty("columns-off"), (), 0),
        ("column count 600", rec("column-definition", 1, 600, 1, 20) + empty("columns-on") + b"x", (), 8),
        ("column count 65535", rec("column-definition", 1, 65535, 1, 20) + empty("columns-on") + b"x", (), 8),
        ("a header without its end", rec("header-start", 0, 0, 0, 0, 0, 1) + b"kept" + HNL + b"text", (), 0),
        ("a header of 120 lines", rec("header-start", 0, 0, 0, 0, 0, 1) + b"h" + HNL * 120 +
         rec("header-footer-end", 0, 8), (), 0),
        ("32 nested footnotes", b"".join(b"n%d" % i + rec("second-note-start", i, 0, 0, 0) for i in range(32)) +
         empty("second-note-end") * 32 + HNL, ("/V2",), 0),
        ("a hex field too long", rec("pc-characters", b"4142434445464748") + HNL, (), 0),
        ("a record without RS", b"a" + ESC + GS + v.letters["margins"] + b"0" + US + b"0" + US, (), 0),
    ]
    for value in (0, 255, 300, 65535):
        bad.append(("margins %d" % value, rec("margins", 0, 0, value, value) + b"a" + HNL + b"b" + HNL, ("/V1",), 0))
    for what, data, options, code in bad:
        rc, got, _ = convert(T, data, *options)
        left = sorted(os.listdir(T))
        if code == 8:
            ok = rc == 8 and left == []
        else:
            ok = rc == code and got is not None and vwcheck(got, T) is not None and "t.int" not in left
        check("%s: exit %d (%d), files %s" % (what, code, rc, left), ok)
        for name in left:
            os.remove(os.path.join(T, name))
    # What some of them wrote.
    rc, got, _ = convert(T, full_map + b"a" + HNL, "/V1")
    ruler = layout_block(got)[0][40:289] if rc == 0 else b""
    check("40 of the tab stops kept", rc == 0 and ruler.count(b"+") + ruler.count(b".") + 2 >= 39 and
          all(c in b"-/" for c in ruler[40:]))
    for value, marker in ((255, False), (300, False), (65535, False), (200, True)):
        rc, got, _ = convert(T, rec("margins", 0, 0, value, 70) + b"a" + HNL, "/V1")
        text = text_part(got) if rc == 0 else b""
        ruler = layout_block(got)[0][40:289] if rc == 0 else b""
        check("left margin %d: %d blanks at most, marker placed %s" % (value, min(value, 255) - 1, marker),
              rc == 0 and text == b" " * (min(value, 255) - 1) + b"a\x14\r\n" and
              (b"\\" in ruler) == marker and (b"\\" in b"".join(lyt_lines(got, b"MR"))) == marker)
    rc, got, _ = convert(T, rec("header-start", 0, 0, 0, 0, 0, 1) + b"kept" + HNL + b"text")
    check("a header without its end: no page letter, nothing lost",
          rc == 0 and text_part(got) == b"..HEAD01Ckept\x14\r\n..HEAD02Ctext\r\n")

    # A 16 MB paragraph without a line end, measured ahead at its start (look-ahead spill), its
    # layout switched back and forth every 64 KB and taken back for the one layout line in front
    # of it: linear in its size.
    times = {}
    chunk = b"lorem ipsum dolor sit amet " * 2427
    for mb in (4, 16):
        body = b"".join(rec("justification-on" if i % 2 else "justification-off") + chunk for i in range(16 * mb))
        data = b"p" + HNL + rec("paragraph-indents", 2, 0, 0, 0, 0) + body + rec("justification-on") + b"z" + HNL
        rc, got, times[mb] = convert(T, data)
        text = text_part(got) if rc == 0 else b""
        check("a %d MB paragraph: exit 0, a layout line before it, nothing lost" % mb,
              rc == 0 and text.startswith(b"p\x14\r\n..LAYOUT 3 \r\nlorem") and text.count(b"lorem") == body.count(b"lorem")
              and text.endswith(b"z\x14\r\n") and vwcheck(got, T) == 3)
        del got, text
    check("16 MB takes less than 8 times as long as 4 MB (%.2fs, %.2fs)" % (times[4], times[16]),
          times[16] < 8 * max(times[4], 0.05))

    # Headers left open: each look-ahead for the page letter ends at the next header start, so
    # 4000 of them cost what 4000 closed ones do.
    line = b"x" * 1000 + HNL
    closed = rec("header-start", 0, 0, 0, 0, 0, 1) + line + rec("header-footer-end", 0, 8)
    rc1, got, closed_time = convert(T, closed * 4000)
    rc2, got, open_time = convert(T, (rec("header-start", 0, 0, 0, 0, 0, 1) + line) * 4000)
    check("4000 open headers as fast as closed ones (%.2fs, %.2fs)" % (open_time, closed_time),
          rc1 == rc2 == 0 and text_part(got).count(b"..HEAD01C") == 4000 and open_time < 5 * closed_time + 0.5)
    del got

    # ---- exit codes and files -----------------------------------------------------------
    for name in os.listdir(T):
        os.remove(os.path.join(T, name))
    rc, out, _ = run([WRITER, "?"], cwd=T)
    check("'?' answers the module name, 255, nothing made",
          rc == 255 and out == b"QUORVEX Module = Volkswriter 3, 4 & Total Word" and os.listdir(T) == [])
    rc, _, _ = run([WRITER, "x.vw", "/T=none.int", "/N"], cwd=T)
    check("no intermediate: 3, the foreign file left empty", rc == 3 and os.listdir(T) == ["x.vw"] and
          os.path.getsize(os.path.join(T, "x.vw")) == 0)
    os.remove(os.path.join(T, "x.vw"))
    with open(os.path.join(T, "k.int"), "wb") as f:
        f.write(b"a" + HNL)
    rc, _, _ = run([WRITER, "nodir/x.vw", "/T=k.int", "/N"], cwd=T)
    check("foreign file not creatable: 1, intermediate kept", rc == 1 and os.listdir(T) == ["k.int"])
    rc, _, _ = run([WRITER, "k.vw", "/T=k.int", "/N"], cwd=T)
    check("a clean run deletes the intermediate", rc == 0 and sorted(os.listdir(T)) == ["k.vw"])
finish()
