"""macwrite2-writer read back by libmwaw's mwaw2text and mwaw2raw: text across
the block sizes, formats and fields, headers, footers, notes and sections,
pictures (the PICT writer as the child, a stand-in, none), the MacWrite Pro
writer on the same input, and broken and hostile input."""
import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import ESC, Hex, Vocabulary  # noqa: E402
from mwpfixtures import graphics_picture, pictures, temporaries  # noqa: E402
import mwpfixtures  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("macwrite2-writer")
PRO_WRITER = program("macwritepro-writer")
PICT_WRITER = program("pict-writer")
TEXT_READER = program("text-reader")
FAKE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "fake_sibling.py")
MAC = os.path.join(FIXTURES, "mac")
v = Vocabulary()
HNL = v.empty("hard-new-line")
NOTE, NOTE_END = v.empty("note-start"), v.empty("note-end")
HEADER = v.rec("header-start", Hex(0), 0, 0, 0, 0, 0)
FOOTER = v.rec("footer-start", Hex(0), 0, 0, 0, 0, 0)
ANNOUNCE = v.rec("picture-frame", 0, 0, 0, 0, 4320, 2880, 0, 0)
EMBEDDED = v.rec("picture", graphics_picture().hex().upper().encode())
PICT = open(os.path.join(MAC, "inline.pict"), "rb").read()


def hf_end(kind):
    return mwpfixtures.hf_end(v, kind)


def inline(data, rect=(0, 0, 20, 30)):
    return mwpfixtures.inline(v, data, rect)


def convert(folder, data, *options, writer=WRITER, out="out.mw2", env=None):
    """(exit code, mwaw2text's text without its last line ends or None, mwaw2raw's output)."""
    with open(os.path.join(folder, "in.int"), "wb") as f:
        f.write(data)
    rc, _, _ = run([writer, out, "/T=in.int", "/N", *options], cwd=folder, timeout=300, env=env)
    path = os.path.join(folder, out)
    if not os.path.exists(path):
        return rc, None, ""
    p = subprocess.run(["mwaw2text", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    raw = subprocess.run(["mwaw2raw", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120).stdout
    text = p.stdout.decode("utf-8", "replace").rstrip("\n") if p.returncode == 0 else None
    return rc, text, raw.decode("utf-8", "replace")


def section(raw, name):
    return re.findall(r"open%s\([^\n]*\)\n(.*?)close%s\(\)" % (name, name), raw, re.S)


def pict_of(n):
    """A PICT of n bytes: size and frame, then filler."""
    head = struct.pack(">5h", n & 0xFFFF, 0, 0, 40, 60)
    return (head + bytes((k * 7) & 0xFF for k in range(max(0, n - 10))))[:n]


big_pict = struct.pack(">5h", 0, 0, 0, 100, 100) + bytes(range(256)) * 4000
tabs40 = v.rec("extended-tab-map", *([Hex(0xFF)] * 10), *([Hex(0)] * 20), *([Hex(0)] * 40), 40,
               *[720 * (k + 1) for k in range(40)])
# (name, intermediate, exit codes, texts the document holds, texts it must not hold, check of mwaw2raw's output)
CASES = [
    ("a record cut by the end", b"Text" + HNL + v.start("font") + b"0\x1f0\x1f", {0, 5}, ["Text"], [], None),
    ("ESC without GS", b"a" + ESC + b"!b" + HNL, {0, 5}, ["a"], [], None),
    ("a 70000-digit field", b"A" + v.rec("font", b"9" * 70000, 0, 10, 0, 200, b"Courier") + b"B" + HNL, {0},
     ["AB"], [], None),
    ("65535 in the geometry fields", v.rec("page-length", 0, 0, 65535, 0, 65535) +
     v.rec("margins", 0, 0, 65535, 65535, 65535, 65535) + v.rec("top-margin", 0, 65535, 65535) + b"Geo" + HNL,
     {0}, ["Geo"], [], None),
    ("a top margin below the page", v.rec("top-margin", 0, 65535, 65535) + b"Low" + HNL, {0}, ["Low"], [], None),
    ("40 tab stops", tabs40 + b"a" + v.empty("tab") + b"b" + HNL, {0}, ["a\tb"], [], None),
    ("a 1000-character font name", v.rec("font", 0, 0, 10, 0, 200, b"F" * 1000) + b"Named" + HNL, {0}, ["Named"],
     [], None),
    ("a note body cut by the end", b"Body" + NOTE + b"cut", {5}, ["Body1", "1 cut"], [], None),
    ("a header body cut by the end (never placed)", b"Text" + HNL + HEADER + b"Head", {5}, ["Text"], ["Head"],
     None),
    ("1000 notes", open(os.path.join(MAC, "pro_1000notes.int"), "rb").read(), {0}, ["1 n", "999 n", "1000 n"], [],
     None),
    ("an embedded picture before any announcement", b"A" + EMBEDDED + b"B" + HNL, {0}, ["AB"], [],
     lambda raw: not pictures(raw)),
    ("two embedded pictures after one announcement", b"A" + ANNOUNCE + EMBEDDED + b"B" + EMBEDDED + b"C" + HNL,
     {0}, ["ABC"], [], lambda raw: len(pictures(raw)) <= 1),
    ("an announcement asking for no picture", b"A" + v.rec("picture-frame", 1, 0, 0, 0, 4320, 2880, 0, 0) +
     EMBEDDED + b"B" + HNL, {0}, ["AB"], [], lambda raw: not pictures(raw)),
    ("an inline picture of 5 bytes", b"A" + inline(b"\x00\x30\x00\x01\x02") + b"B" + HNL, {0}, ["AB"], [],
     lambda raw: pictures(raw) == [b"\x00\x30\x00\x01\x02" + bytes(5)]),
    ("an inline picture cut by the end", b"A" + HNL + v.start("inline-pict-picture") + b"0\x1f1\x1f", {0, 5},
     ["A"], [], None),
    ("a 1 MB inline picture", b"A" + inline(big_pict, (0, 0, 100, 100)) + b"B" + HNL, {0}, ["AB"], [],
     lambda raw: pictures(raw) == [big_pict]),
    ("0x03 inside a header body ends it there", HEADER + b"Head\x03tail" + hf_end(4) + b"Body" + HNL, {0},
     ["Body"], ["tail"], lambda raw: any("Head" in h for h in section(raw, "Header"))),
    ("a header start followed by its end collects nothing", HEADER + hf_end(4) + b"Plain" + HNL, {0}, ["Plain"],
     [], lambda raw: "openHeader" not in raw),
    ("kind codes outside the table are collected, never placed", HEADER + b"Odd" + hf_end(0x30) + b"Text" + HNL,
     {0}, ["Text"], ["Odd"], lambda raw: "openHeader" not in raw),
    ("20000 distinct paragraph formats", b"".join(v.rec("indent-to-tab-stop", 0, 0, 0, k) + b"P%d" % k + HNL
                                                    for k in range(1, 20001)), {0}, ["P1\n", "P20000"], [], None),
    ("text past the block limit", b"x" * 8500000 + HNL, {8}, [], [], None),
]

with scratch() as T:
    for name, data, codes, present, absent, raw_check in CASES:
        rc, text, raw = convert(T, data)
        check(f"{name}: exit {rc}", rc in codes)
        if 8 not in codes:
            check(f"{name}: read back", text is not None and all(t in text for t in present) and
                  not any(t in text for t in absent))
            check(f"{name}: the file's structure", raw_check is None or raw_check(raw))
        check(f"{name}: no temporary file left", not temporaries(T))

    # Text across the block sizes: runs of a 256-character text block, lines
    # around it, and paragraphs filling whole element-chain blocks.
    for n in [1, 2, 255, 256, 257, 511, 512, 513, 1000, 20000]:
        line = bytes(65 + k % 26 for k in range(n))
        rc, text, raw = convert(T, line + HNL + b"end" + HNL)
        check(f"a line of {n} characters reads back", rc == 0 and text == line.decode() + "\nend")
    for lines in [40, 41, 42, 43, 84, 85, 86, 127, 128]:
        data = b"".join(v.rec("indent-to-tab-stop", 0, 0, 0, k) + b"p" + HNL for k in range(lines))
        rc, text, raw = convert(T, data)
        check(f"{lines} paragraphs of their own formats read back", rc == 0 and text == "\n".join(["p"] * lines))
    for count in [1, 20, 24, 25, 26, 50, 120]:
        data = b"".join(v.rec("font", 0, 0, 0, 0, 100 + 20 * k, b"Courier") + b"f%d " % k for k in range(count)) + HNL
        rc, text, raw = convert(T, data)
        check(f"{count} character formats read back", rc == 0 and text is not None and
              text.split() == ["f%d" % k for k in range(count)])

    # Picture chains across their block size: 250 bytes in the first block, 254 in the next.
    for n in [5, 10, 11, 245, 246, 247, 250, 251, 499, 500, 501, 504, 505, 758, 759, 1000]:
        data = pict_of(n)
        rc, text, raw = convert(T, b"A" + v.rec("inline-pict-picture", 0, 0, 0, 40, 60, 0,
                                                *[Hex(b) for b in data]) + b"B" + HNL)
        want = data if n >= 10 else data + bytes(10 - n)
        check(f"an inline picture of {n} bytes comes back whole", rc == 0 and text == "AB" and pictures(raw) == [want])

    # Formats and fields, the document flag and the fields' forms.
    data = (v.rec("font", 0, 0, 10, 0, 200, b"Courier") + v.rec("centre", 0) + b"Centred" + v.empty("end-of-centre") +
            HNL + v.empty("bold-on") + b"Bold" + v.empty("bold-off") + b" " + v.empty("italic-on") + b"it" +
            v.empty("italic-off") + HNL + b"P " + v.empty("page-number-field") + b" D " +
            v.rec("date-time-field", Hex(0x33)) + b" T " + v.rec("date-time-field", Hex(0x38)) + HNL +
            b"soft" + v.empty("soft-hyphen") + b"hy" + HNL)
    rc, text, raw = convert(T, data)
    check("formats: Courier 10 pt, bold, italic, centred", rc == 0 and
          re.search(r"font-size: 10.0000pt.*font-name: Courier", raw) is not None and "fo:font-weight: bold" in raw and
          "fo:font-style: italic" in raw and "fo:text-align: center" in raw)
    check("fields: page number, long date and time", "text:page-number" in raw and "text:date" in raw and
          "text:time" in raw and text is not None and "Bold it" in text.split("\n"))

    # Headers, footers, notes and sections, and the MacWrite Pro writer on the same input.
    fixture = open(os.path.join(MAC, "mw2_document.int"), "rb").read()
    rc, text, raw = convert(T, fixture)
    lines = (text or "").split("\n")
    check("document fixture: header, footer, note, two pages, the picture",
          rc == 0 and any("My header" in h for h in section(raw, "Header")) and
          any("My footer" in f for f in section(raw, "Footer")) and "Body1 more" in lines and "1 note one" in lines and
          "Second page" in lines and re.search(r"num-pages: [2-9]", raw) is not None and len(pictures(raw)) == 1 and
          not temporaries(T))
    for kinds, sides in [((4, 6), ("Header", "Footer")), ((16, 18), ("Header", "Footer")), ((8, 10), ("Header", "Footer"))]:
        data = HEADER + b"Top" + hf_end(kinds[0]) + FOOTER + b"Bottom" + hf_end(kinds[1]) + b"Body" + HNL
        rc2, _, raw2 = convert(T, data)
        rc3, _, raw3 = convert(T, data, writer=PRO_WRITER, out="out.mwp")
        for side, word in zip(sides, ["Top", "Bottom"]):
            check(f"kinds {kinds}: {word} in the {side.lower()}, as the MacWrite Pro writer puts it",
                  rc2 == 0 and rc3 == 0 and any(word in s for s in section(raw2, side)) and
                  any(word in s for s in section(raw3, side)))

    # Plain text through the text reader.
    lines = [b"Line %d\tcol\tend" % k for k in range(1, 40)]
    lines[5] += b" caf\x82"
    lines[30] = b"\x0c" + lines[30]
    with open(os.path.join(T, "in.txt"), "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")
    run([TEXT_READER, "in.txt", "/T=t.int", "/N"], cwd=T)
    rc, text, raw = convert(T, open(os.path.join(T, "t.int"), "rb").read())
    want = "\n".join(l.replace(b"\x0c", b"").decode("cp437") for l in lines)
    check("plain text through the text reader reads back, the form feed a page break",
          rc == 0 and text == want and re.search(r"num-pages: [2-9]", raw) is not None)

    # Pictures: the real PICT writer as the child; entries pair with their specials in order.
    shutil.copy(os.path.join(MAC, "picture.gi"), os.path.join(T, "copy.gi"))
    run([PICT_WRITER, "direct.pict", "/T=copy.gi", "/V1", "/N"], cwd=T)
    direct = open(os.path.join(T, "direct.pict"), "rb").read()
    two = b"Before" + ANNOUNCE + EMBEDDED + b" mid " + inline(PICT) + b"After" + HNL
    rc, text, raw = convert(T, two)
    check("two pictures: the converted one as the PICT writer makes it, then the inline one",
          rc == 0 and pictures(raw) == [direct, PICT] and text == "Before mid After" and not temporaries(T))
    check("the announced frame's size", re.search(r"svg:height: 144.0000pt.*svg:width: 216.0000pt", raw) is not None)
    rc, text, raw = convert(T, two, "/G1")
    check("/G1: the inline picture only", rc == 0 and pictures(raw) == [PICT] and text == "Before mid After")

    s = os.path.join(T, "s")
    os.mkdir(s)
    os.symlink(WRITER, os.path.join(s, "mw2"))
    rc, text, raw = convert(s, two, writer="./mw2")
    check("no sibling: the inline picture only, exit 0", rc == 0 and pictures(raw) == [PICT] and not temporaries(s))
    shutil.copy(FAKE, os.path.join(s, "KVB602T.EXE"))
    os.chmod(os.path.join(s, "KVB602T.EXE"), 0o755)
    log = os.path.join(T, "log")
    for what, env in [("exit 9", {"FAKE_RC": "9"}), ("killed", {"FAKE_SIGNAL": "9"})]:
        rc, text, raw = convert(s, two, writer="./mw2", env={"FAKE_LOG": log, **env})
        check(f"child {what}: an empty chain, the text and the inline picture stay",
              rc == 0 and pictures(raw) == [PICT] and text == "Before mid After" and not temporaries(s))
    rc, text, raw = convert(s, two, writer="./mw2", env={"FAKE_LOG": log})
    echoed = b"FAKE KVB602T.EXE\n" + open(os.path.join(MAC, "picture.gi"), "rb").read()
    check("child's bytes reach the document unchanged", rc == 0 and pictures(raw) == [echoed, PICT])

    # Module query and the files' ends.
    q = os.path.join(T, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], cwd=q)
    check("module query", rc == 255 and out == b"QUORVEX Module = MacWrite II" and not os.listdir(q))
    rc, _, _ = run([WRITER, "m.mw2", "/T=none.int", "/N"], cwd=T)
    check("a missing intermediate ends 3, the empty file stays", rc == 3 and os.path.getsize(os.path.join(T, "m.mw2")) == 0)
    open(os.path.join(T, "x.int"), "wb").write(b"x")
    rc, _, _ = run([WRITER, "no/o.mw2", "/T=x.int", "/N"], cwd=T)
    check("an uncreatable file ends 1, the intermediate stays", rc == 1 and os.path.exists(os.path.join(T, "x.int")))

finish()
