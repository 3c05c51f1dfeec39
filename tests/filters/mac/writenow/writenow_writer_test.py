"""writenow-writer: WriteNow 3.0 files read back by libmwaw's mwaw2text and
mwaw2raw and walked part by part; the edge cases of the layout, broken and
hostile input, and the PICT writer run as a child (the real one and a stand-in)."""
import base64
import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import ESC, GS, RS, US, Hex, Vocabulary  # noqa: E402
from mwpfixtures import inline_pict  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("writenow-writer")
FAKE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "fake_sibling.py")
MAC = os.path.join(FIXTURES, "mac")
v = Vocabulary()
HNL = v.empty("hard-new-line")
NOTE, NOTE_END = v.rec("note-start", *[Hex(0)] * 5, 0, 0, 0), v.empty("note-end")
HEADER, FOOTER = v.rec("header-start", Hex(0), 0, 0, 0, 0, 0), v.rec("footer-start", Hex(0), 0, 0, 0, 0, 0)
FRAME = v.rec("picture-frame", 0, 0, 0, 0, 4320, 2880, 0, 0)
PICTURE = v.rec("picture", open(os.path.join(MAC, "picture.gi"), "rb").read().hex().upper().encode())
MARGINS = v.rec("margins", 0, 0, 10, 75)


def hf_end(kind):
    return v.rec("header-footer-end", 0, Hex(kind))


def u32(d, o):
    return int.from_bytes(d[o:o + 4], "big")


def u16(d, o):
    return int.from_bytes(d[o:o + 2], "big")


class WnFile:
    """The parts of a WriteNow file as the directory names them."""

    def __init__(self, data):
        self.d = d = data
        self.dir = u32(d, 20)
        at = lambda k: (u32(d, self.dir + 16 + k + 4), u32(d, self.dir + 16 + k + 8))
        self.main, self.hf, self.notes = at(20), at(32), at(44)
        self.pictures, self.colours, self.styles, self.fonts = at(68), at(80), at(92), at(104)

    def index(self, part):
        off, length = part
        return [(u32(self.d, off + 16 * i), u32(self.d, off + 16 * i + 4), u32(self.d, off + 16 * i + 8))
                for i in range(1, length // 16)]

    def text_parts(self, part):
        return [self.d[o + 16:o + n] for t, o, n in self.index(part) if t >> 28 in (4, 5, 6)]

    def font_names(self):
        off = self.fonts[0]
        count = u16(self.d, off + 18)
        names = []
        for i in range(count):
            e = off + 24 + 8 * i
            r = e + u32(self.d, e + 4)
            n = self.d[r + 12]
            names.append((u16(self.d, r), self.d[r + 13:r + 13 + n]))
        return names

    def style_names(self):
        off = self.styles[0]
        names = []
        for i in range(u16(self.d, off + 18)):
            e = off + 24 + 8 * i
            r = e + u32(self.d, e + 4)
            k = u16(self.d, r + 28)
            names.append(self.d[r + k + 1:r + k + 1 + self.d[r + k]] if k else None)
        return names

    def picture_slots(self):
        off = self.pictures[0]
        return [(u32(self.d, off + 24 + 12 * i), u32(self.d, off + 28 + 12 * i), u32(self.d, off + 32 + 12 * i))
                for i in range(u16(self.d, off + 18))]


def unescape(seq):
    out, i = bytearray(), 0
    while i < len(seq):
        if seq[i] == 0xF0 and i + 1 < len(seq):
            out.append(0xF0 + seq[i + 1])
            i += 2
        else:
            out.append(seq[i])
            i += 1
    return bytes(out)


def decode(text):
    """A text stream as ("c", byte) and (code, unescaped body) items."""
    items, i = [], 0
    while i < len(text):
        b = text[i]
        if b in (0xFC, 0xFE, 0xFF, 0xFD):
            j = text.index(0xF7, i + 1)
            while b != 0xFD and text[j - 1] == 0xF0 and j - 2 >= i:  # an escaped 0xF7
                j = text.index(0xF7, j + 1)
            items.append((b, unescape(text[i + 1:j])))
            i = j + 1
        elif b == 0xF0:
            items.append(("c", 0xF0 + text[i + 1]))
            i += 2
        else:
            items.append(("c", b))
            i += 1
    return items


def chars(text):
    return bytes(b for k, b in decode(text) if k == "c")


def temporaries(folder):
    return [n for n in os.listdir(folder) if re.match(r"(?i)^zt\d+\.tmp$", n)]


def convert(folder, data, *options, writer=WRITER, env=None):
    """(exit code, the file's bytes or None, mwaw2text's text or None, mwaw2raw's output)."""
    out = os.path.join(folder, "out.wn")
    if os.path.exists(out):
        os.remove(out)
    with open(os.path.join(folder, "in.int"), "wb") as f:
        f.write(data)
    rc, _, _ = run([writer, "out.wn", "/T=in.int", "/N", *options], cwd=folder, timeout=300, env=env)
    if not os.path.exists(out):
        return rc, None, None, ""
    p = subprocess.run(["mwaw2text", out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    raw = subprocess.run(["mwaw2raw", out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300).stdout
    text = p.stdout.decode("utf-8", "replace") if p.returncode == 0 else None
    return rc, open(out, "rb").read(), text, raw.decode("utf-8", "replace")


def pictures(raw):
    objs = [base64.b64decode(d) for d in re.findall(r"image/pict, office:binary-data: ([A-Za-z0-9+/=]+)", raw)]
    return [o[512:] if len(o) > 512 and o[:512] == bytes(512) else o for o in objs]


with scratch() as T:
    # The layout's edge cases, each read back by the peer and walked here.
    rc, d, text, raw = convert(T, v.rec("font", 0, 0, 12, 0, 0, b"Monaco") + b"Ten" + HNL)
    w = WnFile(d)
    fmts = [b for p in w.text_parts(w.main) for k, b in decode(p) if k == 0xFF]
    check("pitch 12 without a size: 10 points", rc == 0 and fmts and u16(fmts[-1], 2) == 10 and
          "font-size: 10.0000pt" in raw and w.font_names() == [(0, b"Geneva"), (1, b"Monaco")])
    check("no notes: an index of 16 bytes; no pictures: eight slots", w.notes[1] == 16 and u32(d, w.notes[0]) == 16 and
          len(w.picture_slots()) == 8 and w.picture_slots()[2:] == [(0xC0000000, 0, 0)] * 6)
    rc, d, text, raw = convert(T, v.rec("margins", 0, 0, 10, 132, 1440, 19008) + b"Wide" + HNL)
    rulers = [b for p in WnFile(d).text_parts(WnFile(d).main) for k, b in decode(p) if k == 0xFC]
    check("right margin at column 132 on a 12240-twip page: right edge 0",
          rc == 0 and rulers and u16(rulers[-1], 2) == 72 and u16(rulers[-1], 4) == 0 and text.strip() == "Wide")
    rc, d, text, raw = convert(T, v.rec("margins", 0, 0, 10, 132, 1440, 19008) + b"a" + HNL +
                               v.rec("right-indent", 0, 7000) + b"Wide" + HNL)
    rulers = [b for p in WnFile(d).text_parts(WnFile(d).main) for k, b in decode(p) if k == 0xFC]
    check("an overflow of 6768 twips comes off a right indent of 7000", rc == 0 and u16(rulers[-1], 4) == 232 // 20)
    rc, d, text, raw = convert(T, v.rec("line-spacing", 0, 2) + b"Spaced" + HNL)
    rulers = [b for p in WnFile(d).text_parts(WnFile(d).main) for k, b in decode(p) if k == 0xFC]
    check("spacing of 2 lines without twips: 400 twips (20 points)", rc == 0 and u16(rulers[-1], 8) == 20)
    rc, d, text, raw = convert(T, MARGINS + v.rec("colour", Hex(0), 200, 10, 200) + b"M" + HNL)
    check("red 200, green 10, blue 200: colour 5", rc == 0 and "fo:color: #f20884" in raw)
    rc, d, text, raw = convert(T, b"x" + v.rec("bold-on") + v.rec("italic-on") + v.rec("underline-on") + b"y" + HNL)
    check("three attribute records before one character: one format sequence",
          rc == 0 and sum(1 for p in WnFile(d).text_parts(WnFile(d).main) for k, _ in decode(p) if k == 0xFF) == 2)

    # Characters: 0xF0 and above escaped in text and sequences, 0x80-0xFF and controls dropped.
    ch = lambda code: v.rec("extended-character", 9999, Hex(code)) + b"?"  # and its fallback
    rc, d, text, raw = convert(T, MARGINS + b"ab" + ch(0xF2) + b"cd\x01\x80\xff\x07e" + HNL)
    body = b"".join(WnFile(d).text_parts(WnFile(d).main))
    check("0xF2 written F0 02 and read as U acute; high and control bytes dropped",
          rc == 0 and b"ab\xf0\x02cde" in body and text is not None and text.strip() == "abÚcde")
    rc, d, text, raw = convert(T, MARGINS + b"a" + v.empty("subscript-on") + b"low" + HNL)
    fmts = [b for p in WnFile(d).text_parts(WnFile(d).main) for k, b in decode(p) if k == 0xFF]
    check("an offset of -4 points is escaped byte by byte in the format",
          rc == 0 and b"\xf0\x0f\xf0\x0c\x00\x00\x01\x00\xf7" in d and u16(fmts[-1], 8) == 0xFFFC and "low" in text)

    # Sizes across the 100-byte load: escapes and a long ruler split by it read whole.
    ok = True
    for n in list(range(60, 70)) + list(range(90, 112)) + [199, 200, 201, 299, 300, 301]:
        letters = bytes(b"abcdefghij"[k % 10] for k in range(n))
        data = MARGINS + letters + ch(0xF2) + letters[:7] + HNL + letters + HNL
        rc, d, text, raw = convert(T, data)
        want = letters.decode() + "Ú" + letters[:7].decode() + "\n" + letters.decode()
        ok = ok and rc == 0 and text is not None and text.strip("\n") == want
    check("text lengths across the 100-byte load, an escape at each place", ok)
    stops = [1440 + (256 * m + 0xF0 + 4 * j) // 4 * 20 for m in range(10) for j in range(4)]  # from the margin
    # 40 stops whose values all end in a byte of 0xF0 or more: a ruler longer than a load.
    bitmap = [Hex(0)] + [Hex(0xFF)] * 5 + [Hex(0)] * 26
    tabs = v.rec("extended-tab-map", *bitmap, *[Hex(0)] * 20, *[Hex(0)] * 40, 40, *stops)
    line = b"".join(b"%d" % k + v.rec("tab") for k in range(39)) + b"end"
    rc, d, text, raw = convert(T, MARGINS + tabs + line + HNL)
    rulers = [b for p in WnFile(d).text_parts(WnFile(d).main) for k, b in decode(p) if k == 0xFC]
    check("40 tab stops needing escapes: one ruler across loads, every stop and the text read back",
          rc == 0 and rulers and [u16(rulers[-1], 18 + 2 * i) & 0xFF >= 0xF0 for i in range(40)] == [True] * 40 and
          len(rulers[-1]) == 98 and text is not None and text.strip("\n") == "\t".join("%d" % k for k in range(39)) + "\tend"
          and raw.count("style:position:") >= 40)
    rc, d, text, raw = convert(T, MARGINS + b"a" + v.rec("tab") + b"b" + HNL)
    check("a tab in text", rc == 0 and text is not None and text.strip() in ("a\tb", "a b"))

    # Bodies: queued, replayed after the main text, each anchor pointing at its part.
    data = (MARGINS + b"Body" + NOTE + b"note one" + NOTE_END + b" more" + HEADER + b"Running head" + hf_end(4) +
            FOOTER + b"Running foot" + hf_end(9) + NOTE + b"note two" + NOTE_END + HNL)
    rc, d, text, raw = convert(T, data)
    w = WnFile(d)
    anchors = [(t, o, n) for t, o, n in w.index(w.main) if t >> 28 >= 0xC]
    notes = w.text_parts(w.notes)
    hf = w.text_parts(w.hf)
    check("anchors in order: note, header, footer, note; page bits 0x20000000 and 0x04000000",
          [t for t, _, _ in anchors] == [0xC0000001, 0xE0000002, 0xC4000003, 0xC0000001])
    check("each anchor points at its body's part, written after the main text",
          rc == 0 and [chars(d[o + 16:o + n]).strip(b"\r") for _, o, n in anchors] ==
          [b"note one", b"Running head", b"Running foot", b"note two"] and
          min(o for _, o, _ in anchors) > max(o for t, o, n in w.index(w.main) if t >> 28 == 4))
    check("note bodies open with the note number field", all(decode(p)[0] == (0xFD, b"\x03") or
                                                             (0xFD, b"\x03") in decode(p)[:3] for p in notes))
    check("the peer: notes, header and footer", "note one" in raw and "note two" in raw and
          re.search(r"openHeader.*Running head.*closeHeader", raw, re.S) is not None and
          re.search(r"openFooter.*Running foot.*closeFooter", raw, re.S) is not None)
    big = b"x" * 1000 + b" "
    rc, d, text, raw = convert(T, MARGINS + b"Main" + NOTE + big * 1000 + NOTE_END + b"After" + HNL)
    w = WnFile(d)
    check("a 1 MB note body replays whole", rc == 0 and len(b"".join(chars(p) for p in w.text_parts(w.notes))) >=
          1001000 and text is not None and "After" in text)
    rc, d, text, raw = convert(T, MARGINS + b"A" + NOTE + b"outer" + NOTE + b"inner" + NOTE_END + b"tail" + NOTE_END +
                               b"B" + HNL)
    w = WnFile(d)
    check("a note start inside a note body: the field again, nothing lost",
          rc == 0 and text is not None and "inner" in raw and "tail" in text and not temporaries(T))

    # Styles: names made unique, cut to fit, 126 records at most; loops stop at the end of input.
    style = lambda name, ident, *recs: (v.rec("style-definition", name, ident) + b"".join(recs) +
                                        v.empty("end-of-style-definition"))
    data = (style(b"Body Style", 5) + style(b"", 6) + style(b"A" * 25, 7) + style(b"Footnote Reference Style", 8) +
            style(b"Mine", 9, v.empty("bold-on")) + v.rec("style-use", b"Mine", 9) + v.empty("end-of-style-use") +
            b"Styled" + HNL)
    rc, d, text, raw = convert(T, data)
    names = WnFile(d).style_names()
    check("style names: built-in and empty ones numbered, long ones cut to 24",
          rc == 0 and names[7:] == [b"Body Style 01", b" 02", b"A" * 24, b"Footnote Referenc 03"[:0] + b"Footnote Reference St 03",
                                    b"Mine"] and not temporaries(T))
    check("a used style's bold reaches the text", re.search(r"font-weight: bold[^\n]*\n[^\n]*Styled", raw) is not None)
    rc, d, text, raw = convert(T, b"".join(style(b"S%d" % k, k) for k in range(130)) + b"Many" + HNL)
    check("130 definitions: 126 records", rc == 0 and len(WnFile(d).style_names()) == 126 and text.strip() == "Many")

    # Fonts: names of 255 characters at most, numbers 16-bit.
    rc, d, text, raw = convert(T, v.rec("font", 0, 0, 10, 0, 240, b"F" * 600) + b"Long" + HNL)
    check("a 600-character font name: 255 kept, the part still walks", rc == 0 and
          WnFile(d).font_names()[1] == (1, b"F" * 255) and text is not None and text.strip() == "Long")
    for n in (1, 2, 3, 4, 5):
        rc, d, text, raw = convert(T, v.rec("font", 0, 0, 10, 0, 240, b"Q" * n) + b"a" + v.rec("font", 0, 0, 10, 0, 240,
                                   b"Monaco") + b"b" + HNL)
        check("font name of %d characters: padded, the next one found" % n, rc == 0 and
              WnFile(d).font_names() == [(0, b"Geneva"), (1, b"Q" * n), (2, b"Monaco")] and "Monaco" in raw)
    data = b"".join(v.rec("font", 0, 0, 10, 0, 240, b"N%d" % k) + b"x" for k in range(40000)) + HNL
    rc, d, text, raw = convert(T, data)
    fonts = WnFile(d).font_names()
    check("40000 font names: 32767 numbered, the rest font 0", rc == 0 and len(fonts) == 32768 and
          fonts[-1] == (32767, b"N32766") and text is not None)

    # Hostile and cut input: each ends 0 or 5 with a readable file and no style file.
    cases = {
        "cut in a text run": MARGINS + b"Some text",
        "cut in a style definition": MARGINS + b"a" + HNL + v.rec("style-definition", b"Cut", 7) + v.rec("bold-on"),
        "cut in a style use": MARGINS + b"a" + HNL + v.rec("style-use", b"Cut", 7) + v.rec("bold-on"),
        "cut in a record": MARGINS + b"a" + HNL + ESC + GS + b"FO",
        "cut in a note body": MARGINS + b"a" + NOTE + b"the note",
        "cut in a header body": MARGINS + b"a" + HEADER + b"the head",
        "a tab map cut short": MARGINS + v.rec("extended-tab-map", *[Hex(0xFF)] * 4) + b"a" + v.rec("tab") + b"b" + HNL,
        "a column count of 65535": v.rec("column-definition", Hex(0), 65535) + v.empty("columns-on") + b"a" + HNL,
        "a column count of 0": v.rec("column-definition", Hex(0), 0) + v.empty("columns-on") + b"a" + HNL,
        "an unknown token": MARGINS + b"a" + ESC + GS + b"ZZZ1" + US + RS + b"b" + HNL,
        "a stray note end and header end": MARGINS + b"a" + NOTE_END + hf_end(4) + b"b" + HNL,
        "a picture without a frame": MARGINS + b"a" + PICTURE + b"b" + HNL,
        "nothing": b"",
    }
    for what, data in cases.items():
        rc, d, text, raw = convert(T, data)
        check("%s: exit %d, a readable file, no temporary left" % (what, rc),
              rc in (0, 5) and text is not None and not temporaries(T) and not os.path.exists(os.path.join(T, "in.int")))
    rc, d, text, raw = convert(T, MARGINS + b"a" + NOTE + b"the note")
    check("a cut note body is the note", rc in (0, 5) and "the note" in raw and re.search(r"openFootnote", raw))
    rc, d, text, raw = convert(T, MARGINS + b"a" + HNL + v.rec("style-definition", b"Cut", 7) + v.rec("bold-on"))
    check("input ending inside a style definition: the warning is the exit code", rc == 5)
    rc, d, text, raw = convert(T, MARGINS + b"a" + HNL + v.rec("style-use", b"Cut", 7) + v.rec("bold-on"))
    check("input ending inside a style use: the warning is the exit code", rc == 5)

    # Pictures: one slot per frame, the picture on its own frame.
    direct = os.path.join(T, "direct.pict")
    shutil.copy(os.path.join(MAC, "picture.gi"), os.path.join(T, "p.gi"))
    run([program("pict-writer"), "direct.pict", "/T=p.gi", "/V1", "/N"], cwd=T)
    pict = open(direct, "rb").read()
    rc, d, text, raw = convert(T, MARGINS + b"A" + FRAME + b"B" + FRAME + PICTURE + b"C" + HNL)
    slots = WnFile(d).picture_slots()
    check("a frame without picture keeps an empty slot; the next one holds the picture",
          rc == 0 and len(slots) == 10 and slots[8] == (0xC0000000, 0, 0) and slots[9][0] == 0x40000000 and
          d[slots[9][1] + 24:slots[9][1] + slots[9][2]] == pict and pictures(raw) == [pict] and not temporaries(T))
    inline = inline_pict()
    rc, d, text, raw = convert(T, MARGINS + b"A" + v.rec("inline-pict-picture", 0, 0, 0, 20, 30, 0,
                                                         *[Hex(b) for b in inline]) + b"C" + HNL)
    slots = WnFile(d).picture_slots()
    check("a frame with its picture's bytes: the picture in its slot, shown by the peer",
          rc == 0 and len(slots) == 9 and d[slots[8][1] + 24:slots[8][1] + slots[8][2]] == inline and
          pictures(raw) == [inline] and "svg:width: 30.0000pt" in raw)
    # LibreOffice Writer, through its own import: the frame with the picture, the text around it.
    lo = os.path.join(T, "lo")
    shutil.copy(os.path.join(T, "out.wn"), os.path.join(T, "inline.wn"))
    subprocess.run(["soffice", "-env:UserInstallation=file://%s-profile" % lo, "--headless", "--convert-to", "odt",
                    "--outdir", lo, os.path.join(T, "inline.wn")], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    odt = os.path.join(lo, "inline.odt")
    content = zipfile.ZipFile(odt).read("content.xml").decode() if os.path.exists(odt) else ""
    check("LibreOffice: one frame, the text around it", content.count("<draw:frame") == 1 and
          all(x in re.sub(r"<[^>]+>", "", content) for x in "AC"))
    rc, d, text, raw = convert(T, MARGINS + b"A" + FRAME + PICTURE + b"C" + HNL, "/G1")
    check("/G1: the frame's slot stays empty, the run goes on", rc == 0 and WnFile(d).picture_slots()[8] ==
          (0xC0000000, 0, 0) and text is not None and "C" in text)
    s = os.path.join(T, "s")
    os.mkdir(s)
    os.symlink(WRITER, os.path.join(s, "wn"))
    shutil.copy(FAKE, os.path.join(s, "KVB602T.EXE"))
    os.chmod(os.path.join(s, "KVB602T.EXE"), 0o755)
    for what, env in [("exit 9", {"FAKE_RC": "9"}), ("killed", {"FAKE_SIGNAL": "9"})]:
        rc, d, text, raw = convert(s, MARGINS + b"A" + FRAME + PICTURE + b"C" + HNL, writer="./wn", env=env)
        check("child %s: an empty slot, exit 0, no temporary left" % what,
              rc == 0 and WnFile(d).picture_slots()[8] == (0xC0000000, 0, 0) and not temporaries(s))

    # Ends.
    q = os.path.join(T, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], cwd=q)
    check("module query", rc == 0 and out == b"QUORVEX Module = Write Now 3.0" and os.listdir(q) == [])
    rc, _, _ = run([WRITER, "m.wn", "/T=none.int", "/N"], cwd=q)
    check("missing intermediate: 1, no file made", rc == 1 and os.listdir(q) == [])
    open(os.path.join(q, "x.int"), "wb").write(b"x")
    rc, _, _ = run([WRITER, "no/o.wn", "/T=x.int", "/N"], cwd=q)
    check("uncreatable foreign file: 3, the intermediate kept", rc == 3 and os.listdir(q) == ["x.int"])

    # Round trip: plain text through the text reader.
    lines = [b"Line %d\t%s\tend" % (k, b"w" * (k * 7 % 60)) for k in range(1, 60)]
    open(os.path.join(T, "in.txt"), "wb").write(b"\r\n".join(lines) + b"\r\n")
    run([program("text-reader"), "in.txt", "/T=t.int", "/N"], cwd=T)
    rc, _, _ = run([WRITER, "t.wn", "/T=t.int", "/N"], cwd=T)
    got = subprocess.run(["mwaw2text", os.path.join(T, "t.wn")], stdout=subprocess.PIPE).stdout
    check("text-reader -> writer -> mwaw2text: the same lines", rc == 0 and
          [l for l in got.split(b"\n") if l] == lines)

finish()
