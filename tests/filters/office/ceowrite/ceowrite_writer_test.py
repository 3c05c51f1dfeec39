"""ceowrite-writer as a program: files derived by hand, plain text through the
plain-text reader, broken and oversized input, the start-up exits, dropped
commands and the host's row. Every output is checked by tests/tools/ceocheck.py."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import ESC, GS, RS, US, Hex, Vocabulary  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

WRITER = program("ceowrite-writer")
READER = program("text-reader")
HOST = program("quorvex")
CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "ceocheck.py")
v = Vocabulary()
HNL = v.empty("hard-new-line")


def cmd(name, text, number):
    return b"." + name + b" " + text + b" " + RS + US + b"%d\r\n" % number


def yes_no(name, yes, number):
    return cmd(name, (b"Y " if yes else b"N ") + RS + b"\x11" + (b"1" if yes else b"0"), number)


FIRST = cmd(b"**", b"2", 2006)
# The plain-text reader's ruler: margins 1 and 132, stops every five columns from 0.
TEXT_RULER = b".# " + b"`$   " + b"`    " * 12 + b" " * 67 + b"(\r\n"


def ceocheck(path):
    p = subprocess.run(["/usr/bin/python3", CHECKER, path], stdout=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("latin-1")


def convert(folder, name, data, *options, env=None):
    """Writes the intermediate, runs the writer: (exit code, output bytes or None, intermediate gone)."""
    src = os.path.join(folder, name + ".int")
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(folder, name + ".ceo")
    rc, _, _ = run([WRITER, out, "/T=" + src, "/N", *options], cwd=folder, timeout=120, env=env)
    got = open(out, "rb").read() if os.path.exists(out) else None
    return rc, got, not os.path.exists(src)


def mid_line(record):
    """A record inside a line: its command comes after the paragraph end."""
    return b"ab" + record + b"cd" + HNL


MARGINS_20 = v.rec("margins", 0, 0, 1, 20)
RULER_20 = b".#  $" + b" " * 18 + b"(\r\n"
CD = "column-definition"

# (name, intermediate, what follows the first line, exit code)
GOLDEN = [
    ("empty", b"", b"", 0),
    ("one paragraph", b"Hello" + HNL, b"Hello\x1b\r\n", 0),
    ("control bytes are dropped", b"a\x01b\x1ac" + HNL, b"abc\x1b\r\n", 0),
    ("soft line ends", b"a" + v.rec("soft-new-line") + b"b" + v.empty("soft-page-break") + b"c" + HNL,
     b"a\r\nb\r\nc\x1b\r\n", 0),
    ("bold across the line end", MARGINS_20 + b"aaaa " + v.empty("bold-on") + b"bbbbbb cccccc dddd" +
     v.empty("bold-off") + HNL, RULER_20 + b"aaaa \x1ebbbbbb cccccc \x1e\r\n\x1edddd\x1e\x1b\r\n", 0),
    ("every attribute byte", b"".join(v.empty(r + "-on") + b"x" + v.empty(r + "-off") for r in
                                      ("strike-out", "italic", "superscript", "subscript", "bold", "underline",
                                       "double-underline")) + HNL,
     b"\x10x\x10\x13x\x13\x18x\x18\x19x\x19\x1ex\x1e\x1fx\x1f\x08\x1fx\x08\x1f\x1b\r\n", 0),
    ("a centred title", v.rec("centre", 0) + b"Title" + v.empty("end-of-centre") + HNL,
     b"\x1d" + b" " * 35 + b"Title\x1b\r\n", 0),
    ("justification changes only", mid_line(v.empty("justification-on") + v.empty("justification-on")),
     b"abcd\x1b\r\n" + yes_no(b"right-justify", True, 119), 0),
    ("a page break in a line", mid_line(v.empty("hard-page-break")), b"abcd\x1b\r\n" + cmd(b"*--", b"", 230), 0),
    ("a tab map's ruler and a tab", v.rec("extended-tab-map", Hex(0x80), Hex(0x01)) + b"a" + v.empty("tab") + b"b" + HNL,
     b".# `$" + b" " * 13 + b"`" + b" " * 59 + b"(\r\n" + b"a" + b" " * 12 + b"\x04b\x1b\r\n", 0),
    ("a tab without a stop after it", b"abc" + v.empty("tab") + b"d" + HNL, b"abcd\x1b\r\n", 0),
    ("a flush-right record with field 10 is no tab", v.rec("extended-tab-map", Hex(0x08)) + b"a" +
     v.rec("flush-right", 10) + b"b" + HNL, b".# " + bytes([0x20, 0x24, 0x20, 0x20, 0x60]) + b" " * 70 + b"(\r\nab\x1b\r\n", 0),
    ("commands at the start", v.rec("font", 0, 0, 12, 0, 0, b"courier") + v.rec("page-length", 0, 0, 66, 54) +
     v.rec("top-margin", 0, 6) + v.rec("line-spacing", 0, 3) + v.rec("widow-control-with-line-count", 2) +
     v.empty("second-widow-control-record") + v.rec("orientation", 1) + v.rec("line-density", 0, 6) +
     v.rec("document-summary", b"x", b"Ann", b"", b"", b"Report") + v.empty("hard-page-break"),
     cmd(b"font", b"courier12", 1823) + cmd(b"horizontal-pitch", b"12", 267) + cmd(b"paper-size", b"66", 266) +
     cmd(b"body-size", b"54", 265) + cmd(b"top-margin", b"6", 1834) + cmd(b"space", b"1.50", 473) +
     yes_no(b"widow-orphan-protection", True, 437) + yes_no(b"widow-orphan-protection", False, 437) +
     yes_no(b"landscape", True, 380) + cmd(b"density", b"6", 1828) + cmd(b"D", b"Ann Report", 439) +
     cmd(b"*--", b"", 230), 0),
    ("a table-of-contents entry", v.rec("index-or-contents-mark", 0, b"Chapter") + b" one" + HNL,
     cmd(b"TC", b"Chapter one  =page", 521) + b" one\x1b\r\n", 0),
    ("a footnote", b"a" + v.rec("note-start", 0, 0, 1) + b"note" + v.empty("note-end") + b"b" + HNL,
     b"a\x171b\x1b\r\n" + cmd(b"fn-left", b"1", 550) + cmd(b"fn-right", b"75", 551) +
     cmd(b"*FOOTNOTE-START*", b"", 547) + b" \x171 note\r\n" + cmd(b"*FOOTNOTE-END*", b"", 548), 0),
    ("a header for odd pages", v.rec("header-start", 0, 0, 1, 75) + b"Head" + HNL + v.rec("header-footer-end", 0, 8) +
     b"Body" + HNL, cmd(b"*HEADER-START*", b"", 234) + cmd(b"odd", b"", 245) + b"Head\x1b\r\n" +
     cmd(b"*HEADER-END*", b"", 237) + b"Body\x1b\r\n", 0),
    ("a footer for even pages", v.rec("footer-start") + b"Foot" + HNL + v.rec("header-footer-end", 0, Hex(0x10)),
     cmd(b"*FOOTER-START*", b"", 235) + cmd(b"even", b"", 244) + b"Foot\x1b\r\n" + cmd(b"*FOOTER-END*", b"", 238), 0),
    ("characters: no row gives '_', hex characters from 437", v.rec("extended-character", 65535, b"C1") + b"x" +
     v.rec("pc-characters", b"9B", b"41", b"07") + HNL, b"_\x9bA\x1b\r\n", 0),
    ("a telling row of the first table", v.rec("extended-character", 850, b"CF") + HNL, b"\x0f0\x23\x1b\r\n", 0),
    ("snaking columns", v.rec(CD, 0, 2, 1, 30, 0, 32, 60, 0) + v.empty("columns-on") + b"one" +
     v.empty("column-break-next-cell") + b"two" + v.empty("columns-off"),
     cmd(b"snake", b"2", 1812) + b".#  $" + b" " * 28 + b"(\r\none\x1b\r\ntwo", 0),
    ("side-by-side columns", v.rec(CD, Hex(2), 2, 1, 10, 0, 12, 20, 0) + v.empty("columns-on") + b"left" +
     v.empty("column-break-next-cell") + b"right" + v.empty("columns-off"),
     b".#  $        ( $       (\r\nleft" + b" " * 7 + b"right    \r\n", 0),
    ("side-by-side rows", v.rec(CD, Hex(2), 2, 1, 5, 0, 7, 12, 0) + v.empty("columns-on") + b"a" +
     v.empty("column-break-next-cell") + b"b" + HNL + v.empty("row-end") + b"c" +
     v.empty("column-break-next-cell") + b"d" + v.empty("columns-off"),
     b".#  $   ( $    (\r\na     b     \x1b\r\n.#  $   ( $    (\r\nc     d     \r\n", 0),
    ("ESC without GS: the rest is kept", b"ab\x1bXcd" + HNL, b"abXcd\x1b\r\n", 5),
    ("ESC at the end", b"x\x1b", b"x", 5),
    ("a record cut in its token", b"x\x1b\x1dHN", b"x", 5),
    ("an open footnote is ended and written", b"x" + v.rec("note-start", 0, 0, 1) + b"open",
     b"x\x171\r\n" + cmd(b"fn-left", b"1", 550) + cmd(b"fn-right", b"75", 551) + cmd(b"*FOOTNOTE-START*", b"", 547) +
     b" \x171 open\r\n" + cmd(b"*FOOTNOTE-END*", b"", 548), 5),
    ("an open header is ended and written", v.rec("header-start") + b"top",
     cmd(b"*HEADER-START*", b"", 234) + b"top\r\n" + cmd(b"*HEADER-END*", b"", 237), 5),
]

# Hostile input: each ends with its code and a file the checker accepts.
HOSTILE = [
    ("margins 0 and 65535, then 300 and 400",
     v.rec("margins", 0, 0, 0, 65535) + b"x" + HNL + v.rec("margins", 0, 0, 300, 400) + b"y z" * 40 + HNL, 0),
    ("a tab stop at column 255", v.rec("extended-tab-map", *[Hex(0)] * 31, Hex(1)) + v.rec("margins", 0, 0, 1, 300) +
     b"a" + v.empty("tab") + b"b" + HNL, 0),
    ("a 10000-character word", MARGINS_20 + b"w" * 10000 + HNL, 0),
    ("40 commands in one line", b"x" + (v.empty("justification-on") + v.empty("justification-off")) * 20 + HNL, 0),
    ("a 1 KB table-of-contents field", v.rec("index-or-contents-mark", 0, b"t" * 1024) + b"more" + HNL, 0),
    ("a table of 1000 columns", v.rec(CD, Hex(2), 1000, *range(1, 3001)) + v.empty("columns-on") + b"x", 0),
    ("a table never ended", v.rec(CD, Hex(2), 2, 1, 10, 0, 12, 20, 0) + v.empty("columns-on") + b"cell" + HNL +
     v.empty("bold-on") + b"open", 0),
    ("a footnote in a column", v.rec(CD, Hex(2), 2, 1, 10, 0, 12, 20, 0) + v.empty("columns-on") + b"a" +
     v.rec("note-start", 0) + b"n" + v.empty("note-end") + v.empty("column-break-next-cell") + b"b" +
     v.rec("font", 0, 0, 12, 0, 0, b"courier") + v.empty("justification-on") + v.empty("columns-off"), 0),
    ("notes inside notes", b"a" + v.rec("note-start", 0) * 20 + b"deep" + v.empty("note-end") * 25 + HNL, 0),
    ("a column count of 0", v.rec(CD, Hex(2), 0) + v.empty("columns-on") + b"x" + HNL, 0),
    ("columns ending before their start", v.rec(CD, Hex(2), 2, 10, 1, 0, 5, 2, 0) + v.empty("columns-on") + b"abc" +
     v.empty("column-break-next-cell") + b"def" + v.empty("columns-off"), 0),
    ("a left margin right of the right one", v.rec("margins", 0, 0, 30, 10) + b"ab cd" + HNL, 0),
    ("100000 nested records", b"start" + v.start("remark") * 100000, 0),
    ("indents of 65535", b"".join(v.rec(r, *[65535] * 5) for r in ("indent-to-tab-stop", "paragraph-indents",
                                                                    "margin-release", "indent-both-sides",
                                                                    "right-indent")) + b"text" + HNL, 0),
    ("an unknown record", b"a" + v.start("hard-new-line")[:2] + b"QQX" + RS + b"b" + HNL, 0),
]


# The checker itself: files it must reject, each with the fault named.
CHECKER_REJECTS = [
    ("no first line", b"Hello\x1b\r\n"),
    ("a bare LF", FIRST + b"a\nb"),
    ("an odd bold byte", FIRST + b"\x1ea\r\n"),
    ("a command without its number", FIRST + b".font courier10\r\n"),
    ("a command with another number", FIRST + cmd(b"font", b"x", 1824)),
    ("a yes/no command with a number text", FIRST + cmd(b"landscape", b"1", 380)),
    ("a pitch of 21", FIRST + cmd(b"horizontal-pitch", b"21", 267)),
    ("a ruler byte outside the flags", FIRST + b".# " + b" \x21" + b"\r\n"),
    ("a ruler of 257 columns", FIRST + b".# " + b" " * 257 + b"\r\n"),
    ("ESC inside a line", FIRST + b"a\x1bb\r\n"),
    ("an SI sequence of another set", FIRST + b"\x0f2\x41\r\n"),
    ("a note mark without a number", FIRST + b"a\x17b\r\n"),
    ("a NUL", FIRST + b"a\x00b\r\n"),
]


def mixed_intermediates(seed, count):
    """Text, records of every kind the writer handles with fields from the
    boundaries, and stray control bytes, some cut short."""
    import random
    rng = random.Random(seed)
    roles = [r for r in ROLES_OF_THE_TABLE]
    values = [0, 1, 2, 8, 10, 16, 20, 32, 75, 255, 256, 300, 65535]
    for _ in range(count):
        parts = []
        for _ in range(rng.randint(1, 150)):
            r = rng.random()
            if r < 0.4:
                parts.append(bytes(rng.choice(b"abc de fgh  ") for _ in range(rng.randint(1, 40))))
            elif r < 0.95:
                fields = [rng.choice(values) if rng.random() < 0.7 else Hex(rng.randint(0, 255))
                          for _ in range(rng.randint(0, 8))]
                parts.append(v.rec(rng.choice(roles), *fields))
            else:
                parts.append(bytes([rng.choice([0x1b, 0x1d, 0x1e, 0x1f, 0x00, 0xff])]))
        data = b"".join(parts)
        yield data[:rng.randint(0, len(data))] if rng.random() < 0.2 else data


ROLES_OF_THE_TABLE = [
    "hard-new-line", "soft-new-line", "soft-page-break", "document-summary", "justification-on", "justification-off",
    "extended-tab-map", "tab", "flush-right", "decimal-tab", "margins", "double-underline-on", "double-underline-off",
    "strike-out-on", "strike-out-off", "italic-on", "italic-off", "superscript-on", "superscript-off",
    "subscript-on", "subscript-off", "bold-on", "bold-off", "underline-on", "underline-off", "centre",
    "end-of-centre", "hard-page-break", "note-start", "note-end", "footer-start", "header-start",
    "header-footer-end", "indent-to-tab-stop", "margin-release", "indent-both-sides", "paragraph-indents",
    "right-indent", "page-length", "pc-characters", "extended-character", "line-spacing",
    "widow-control-with-line-count", "second-widow-control-record", "orientation", "line-density", "font",
    "column-definition", "columns-on", "row-end", "columns-off", "row-start-with-cell-count",
    "column-break-next-cell", "top-margin", "index-or-contents-mark", "remark",
]


with scratch() as T:
    # The module query: its answer, 255, and no file.
    q = os.path.join(T, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], cwd=q)
    check("? answers the format name with 255 (%d)" % rc,
          rc == 255 and out == b"QUORVEX Module = CEOwrite" and os.listdir(q) == [])

    # Start-up: the foreign file cannot be created (1, the input stays); no intermediate (3, the empty file stays).
    with open(os.path.join(T, "a.int"), "wb") as f:
        f.write(b"x")
    rc, _, _ = run([WRITER, "nodir/o.ceo", "/T=a.int", "/N"], cwd=T)
    check("foreign file not created: 1 (%d), input kept" % rc, rc == 1 and os.path.exists(os.path.join(T, "a.int")))
    rc, _, _ = run([WRITER, "m.ceo", "/T=none.int", "/N"], cwd=T)
    m = os.path.join(T, "m.ceo")
    check("no intermediate: 3 (%d), the empty file stays" % rc,
          rc == 3 and os.path.exists(m) and os.path.getsize(m) == 0)

    for name, data in CHECKER_REJECTS:
        with open(os.path.join(T, "bad.ceo"), "wb") as f:
            f.write(data)
        crc, report = ceocheck(os.path.join(T, "bad.ceo"))
        check("ceocheck rejects %s (%s)" % (name, report.strip()), crc == 1 and report.startswith("error "))

    for name, data, want, code in GOLDEN:
        rc, got, gone = convert(T, "g", data)
        check("%s: exit %d (%d), intermediate deleted" % (name, code, rc), rc == code and gone)
        check("%s: bytes %r" % (name, got), got == FIRST + want)
        check("%s: ceocheck" % name, ceocheck(os.path.join(T, "g.ceo"))[0] == 0)

    for name, data, code in HOSTILE:
        rc, got, gone = convert(T, "h", data)
        crc, report = ceocheck(os.path.join(T, "h.ceo")) if got is not None else (1, "no file")
        check("%s: exit %d (%d), ceocheck: %s" % (name, code, rc, report.splitlines()[-1:]),
              rc == code and gone and crc == 0)

    # Columns beyond the ruler's last one: lines stay within 256 columns, so the
    # output stays in proportion to the input.
    wide = (v.rec("margins", 0, 0, 65535, 71) + v.rec("header-start") + b"ab " * 2000 + HNL +
            v.rec("paragraph-indents", 65535, 65535) + b"cd " * 2000 + HNL)
    rc, got, _ = convert(T, "wide", wide)
    widest = max(len(line) for line in got.split(b"\r\n")) if got else 0
    check("margins and indents of 65535: exit 5 (%d), lines of at most 256 columns (%d), %d bytes"
          % (rc, widest, len(got or b"")), rc == 5 and widest <= 260 and len(got) < 260 * len(wide))

    # Mixed and cut intermediates: 0 or 5, and a file the checker accepts.
    bad = []
    for k, data in enumerate(mixed_intermediates(38, 150)):
        rc, got, gone = convert(T, "mix", data)
        crc, report = ceocheck(os.path.join(T, "mix.ceo")) if got is not None else (1, "no file")
        if rc not in (0, 5) or not gone or crc != 0:
            bad.append("%d: exit %d, %s" % (k, rc, report.strip()[-80:]))
    check("150 mixed intermediates: %s" % bad[:3], not bad)

    # Commands in one line: 32 deferred buffers, the rest dropped.
    for n in (31, 32, 33, 40):
        rc, got, _ = convert(T, "d", b"x" + v.empty("hard-page-break") * n + HNL)
        check("%d commands in a line keep %d" % (n, min(n, 32)),
              rc == 0 and got == FIRST + b"x\x1b\r\n" + cmd(b"*--", b"", 230) * min(n, 32))

    # Rulers: at most 256 columns; a margin beyond the last column is taken as it.
    for right in (254, 255, 256, 257, 65535):
        rc, got, _ = convert(T, "r", v.rec("margins", 0, 0, 1, right) + b"x" + HNL)
        ruler = bytearray(b" " * (min(right, 255) + 1))
        ruler[1] |= 0x04
        ruler[min(right, 255)] |= 0x08
        check("ruler to margin %d" % right, rc == 0 and got == FIRST + b".# " + bytes(ruler) + b"\r\nx\x1b\r\n")

    # Column counts: at most 32 columns, the rest of the record skipped.
    for n in (1, 31, 32, 33, 1000):
        bounds = [x for k in range(n) for x in (1 + 3 * k, 2 + 3 * k, 0)]
        rc, got, _ = convert(T, "c", v.rec(CD, 0, n, *bounds) + v.empty("columns-on") + b"x" + v.empty("columns-off"))
        check("a snaking table of %d columns uses %d" % (n, min(n, 32)),
              rc == 0 and got.startswith(FIRST + cmd(b"snake", b"%d" % min(n, 32), 1812)))

    # Words across the margin column: 19 to 22 characters and a blank, then one more word.
    w20 = b"w" * 20
    for n, want in ((19, b"w" * 19 + b" z"), (20, w20 + b" \r\nz"), (21, w20 + b"\r\nw z"), (22, w20 + b"\r\nww z")):
        rc, got, _ = convert(T, "w", MARGINS_20 + b"w" * n + b" z" + HNL)
        check("a word of %d at margin 20" % n, rc == 0 and got == FIRST + RULER_20 + want + b"\x1b\r\n")

    # Take-backs across the stream's 4096-byte output blocks: the same wrapped and
    # centred paragraphs, over and over, come out the same every time.
    para = (v.empty("bold-on") + b"aaaa bbbbbb cccccc dd" + v.empty("bold-off") + b"dd eeeeeee" + HNL +
            v.rec("centre", 0) + b"Title" + v.empty("end-of-centre") + HNL)
    unit = (b"\x1eaaaa bbbbbb cccccc \x1e\r\n\x1edd\x1edd eeeeeee\x1b\r\n" + b"\x1d" + b" " * 7 + b"Title\x1b\r\n")
    for n in (1, 97, 500):
        rc, got, _ = convert(T, "b", MARGINS_20 + para * n)
        check("%d wrapped and centred paragraphs" % n, rc == 0 and got == FIRST + RULER_20 + unit * n)

    # 600 footnotes in one paragraph: the buffers run out, 8, both files deleted.
    notes = b"x" + (v.rec("note-start", 0, 0, 1) + b"n" + v.empty("note-end")) * 600 + HNL
    rc, got, gone = convert(T, "n", notes)
    check("600 footnotes: 8 (%d), both files deleted" % rc, rc == 8 and got is None and gone)

    # A deferred command whose buffer cannot be had is dropped; the run ends 0.
    data = b"ab" + v.empty("justification-on") + b"cd" + HNL
    src = os.path.join(T, "f.int")
    with open(src, "wb") as f:
        f.write(data)
    rc, _, err = run([WRITER, os.path.join(T, "f.ceo"), "/T=" + src, "/N"], cwd=T, env={"QUORVEX_FAIL": "count"})
    m = re.search(rb"memory=(\d+)", err)
    check("the memory calls are counted", m is not None)
    if m:
        with open(src, "wb") as f:
            f.write(data)
        rc, _, _ = run([WRITER, os.path.join(T, "f.ceo"), "/T=" + src, "/N"], cwd=T,
                       env={"QUORVEX_FAIL": "memory:%d" % int(m.group(1))})
        got = open(os.path.join(T, "f.ceo"), "rb").read()
        check("a command without a buffer is dropped (%d)" % rc, rc == 0 and got == FIRST + b"abcd\x1b\r\n")

    # Unknown records: inline with /PC, else in the exception list with /PE.
    unknown = b"a" + ESC + GS + b"QQX" + RS + b"b" + HNL
    rc, got, _ = convert(T, "u", unknown, "/PE", "/PC")
    check("/PC reports inline (%r)" % got, rc == 0 and got == FIRST + b"a<QQX> b\x1b\r\n")
    rc, got, _ = convert(T, "u", unknown, "/PE")
    listed = os.path.join(T, "except.lst")
    check("/PE lists the record", rc == 0 and got == FIRST + b"ab\x1b\r\n" and os.path.exists(listed) and
          b"<QQX>" in open(listed, "rb").read())

    # Plain text through the plain-text reader, exact to the byte.
    text = b"one\r\n\r\ntwo\tthree\tfour\r\n" + b"x" * 60 + b" yy zz\r\nlast"
    with open(os.path.join(T, "p.txt"), "wb") as f:
        f.write(text)
    rc1, _, _ = run([READER, "p.txt", "/T=p.int", "/N"], cwd=T)
    rc2, _, _ = run([WRITER, "p.ceo", "/T=p.int", "/N"], cwd=T)
    got = open(os.path.join(T, "p.ceo"), "rb").read() if os.path.exists(os.path.join(T, "p.ceo")) else None
    want = (FIRST + TEXT_RULER + b"one\x1b\r\n\x1b\r\ntwo\x04three    \x04four\x1b\r\n" + b"x" * 60 +
            b" yy zz\x1b\r\nlast\x1b\r\n")
    check("plain text through the reader and the writer (%r)" % got, rc1 == 0 and rc2 == 0 and got == want)

    # The host: its row, and a conversion with --to.
    rc, out, _ = run([HOST, "list"], cwd=T)
    check("quorvex list names the writer", b'writer 0 ceowrite-writer "CEOwrite"' in out)
    rc, _, _ = run([HOST, "convert", "--to", "ceowrite", "p.txt", "hq.ceo", "/N"], cwd=T, timeout=60)
    check("quorvex convert --to ceowrite (%d)" % rc,
          rc == 0 and open(os.path.join(T, "hq.ceo"), "rb").read() == want)

finish()
