"""macwrite-writer as a program: files read back by libmwaw (mwaw2text,
mwaw2raw) and LibreOffice, the file layout walked, sizes swept across the
format's boundaries, broken input, exit codes and the files a run leaves."""
import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import ESC, GS, RS, Hex, Vocabulary  # noqa: E402
from mcwfixtures import header_footer_picture  # noqa: E402
from mwpfixtures import graphics_picture, inline_pict  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("macwrite-writer")
FAKE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "fake_sibling.py")
v = Vocabulary()
HNL = v.empty("hard-new-line")


def peer(tool, path, timeout=120):
    p = subprocess.run([tool, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def lines(path):
    """mwaw2text's lines without the blank ones, or None when it fails."""
    rc, text = peer("mwaw2text", path)
    return [l for l in text.split("\n") if l] if rc == 0 else None


def raw_of(path):
    return peer("mwaw2raw", path)[1]


def pictures(raw):
    """The PICT data of every picture the peer reads (it adds 512 zero bytes)."""
    out = []
    for b64 in re.findall(r"image/pict, office:binary-data: ([A-Za-z0-9+/=]+)", raw):
        d = base64.b64decode(b64)
        out.append(d[512:] if d[:512] == bytes(512) else None)
    return out


def leftovers(folder):
    return [n for n in os.listdir(folder) if re.match(r"(?i)^zt.*\.tmp$", n)]


def convert(folder, name, data, *options, writer=WRITER, env=None):
    """Writes the intermediate, runs the writer: (exit code, output path or None)."""
    src = os.path.join(folder, name + ".int")
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(folder, name + ".mcw")
    rc, _, err = run([writer, out, "/T=" + src, "/N", *options], cwd=folder, timeout=300, env=env)
    check(name + ": no sanitizer report", b"Sanitizer" not in err and b"runtime error" not in err)
    check(name + ": intermediate deleted", not os.path.exists(src))
    return rc, out if os.path.exists(out) else None


# ---- the file walked --------------------------------------------------------------------------

class Entry:
    def __init__(self, data, at):
        self.height, self.top = struct.unpack_from(">hh", data, at)
        self.status = data[at + 8]
        self.position = int.from_bytes(data[at + 9:at + 12], "big")
        self.length, self.format = struct.unpack_from(">HH", data, at + 12)
        self.ruler = self.height == 0
        self.picture = self.height < 0
        self.text = self.runs = None
        if not self.ruler and not self.picture:
            n = struct.unpack_from(">H", data, self.position)[0]
            self.text = data[self.position + 2:self.position + 2 + n]
            at = self.position + 2 + n + (n & 1)
            self.pad = data[self.position + 2 + n:at]
            r = struct.unpack_from(">H", data, at)[0]
            self.runs = [struct.unpack_from(">HBBH", data, at + 2 + 6 * k) for k in range(r // 6)]
            self.block = at + 2 + r - self.position
        elif self.ruler:
            self.data = data[self.position:self.position + 34]
        else:
            self.data = data[self.position:self.position + self.length]


def walk(path):
    """{stream: [entries]} and the header, by the header's records."""
    data = open(path, "rb").read()
    streams = {}
    for n, at, count_at in ((0, 160, 6), (1, 206, 4), (2, 252, 2)):
        where, size = struct.unpack_from(">IH", data, at + 12)
        count = struct.unpack_from(">H", data, count_at)[0]
        streams[n] = [Entry(data, where + 16 * k) for k in range(size // 16)]
        assert len(streams[n]) == count
    return streams, data


def ruler_values(e):
    left, right, align, tabs, spacing, first = struct.unpack_from(">hhBBhh", e.data)
    return left, right, align, tabs, spacing, first, list(struct.unpack_from(">12h", e.data, 10))


def layout_cases():
    hnl = HNL
    five = b"abcde" + hnl
    return [
        # (name, intermediate, check of the walked main stream)
        ("a five-letter line: length 6 with its CR, no pad, height 24, one run", five,
         lambda m: [e.ruler for e in m] == [True, False] and m[1].text == b"abcde\r" and m[1].pad == b"" and
         m[1].height == 24 and m[1].length == m[1].block == 16 and m[1].format == 1 + 3 * 2048),
        ("an odd length gets a pad byte counted in the data length", b"abcd" + hnl,
         lambda m: m[1].text == b"abcd\r" and m[1].pad == b"\0" and m[1].length == m[1].block == 16),
        ("two runs: no one-run format word", b"ab" + v.empty("bold-on") + b"cd" + hnl,
         lambda m: m[1].runs == [(0, 12, 0, 3), (2, 12, 1, 3)] and m[1].format == 0),
        ("an empty run at a paragraph start is left out", v.empty("italic-on") + b"x" + v.empty("italic-off") + hnl,
         lambda m: m[1].runs == [(0, 12, 2, 3)] and m[1].format == 2 * 2 + 3 * 2048),
        ("equal rulers once, a spacing change writes one more",
         b"a" + hnl + b"b" + hnl + v.rec("line-spacing", 0, 4) + b"c" + hnl,
         lambda m: [e.ruler for e in m] == [True, False, False, True, False] and ruler_values(m[3])[4] == 2 and
         ruler_values(m[0])[4] == 0),
        ("soft breaks: one line more each, joined by a blank unless a hyphen broke the word",
         b"one" + v.empty("soft-new-line") + b"two" + v.empty("soft-hyphen-at-line-end") + b"three" + hnl,
         lambda m: m[1].text == b"one twothree\r" and m[1].height == 48),
        ("margins and a hanging indent: ruler in 1/80 inch from the smaller of left and first line",
         v.rec("margins", 0, 0, 20, 60) + v.rec("paragraph-indents", 5, 0) + b"x" + hnl,
         lambda m: ruler_values(m[0])[:6] == (120, 400, 0, 0, 0, 80)),
        ("the right value is capped at 10080 twips", v.rec("margins", 0, 0, 10, 200) + b"x" + hnl,
         lambda m: ruler_values(m[0])[1] == 560),
        ("41 tab stops: 10 in the ruler, decimal ones negative",
         v.rec("extended-tab-map", *[Hex(0)] * 92, 41, *[1440 + 144 * k for k in range(1, 42)]) +
         v.rec("tab-kinds", 2, Hex(0), Hex(16)) + b"x" + hnl,
         lambda m: ruler_values(m[0])[3] == 10 and ruler_values(m[0])[6] == [8, -16, 24, 32, 40, 48, 56, 64, 72, 80, 0, 0]),
        ("twips values take the place of the next record's columns",
         v.rec("twips-values-for-the-next-record", Hex(0x0C), 2160, 9000) + v.rec("margins", 0, 0, 10, 75) + b"x" + hnl,
         lambda m: ruler_values(m[0])[:2] == (40, 420)),
        ("twips values hold for one record only",
         v.rec("twips-values-for-the-next-record", Hex(0x0C), 2160, 9000) + v.empty("bold-on") +
         v.rec("margins", 0, 0, 10, 75) + b"x" + hnl,
         lambda m: ruler_values(m[0])[:2] == (0, 520)),
        ("the alignment flag: set where the code differs, and on the return to the ruler's",
         v.rec("flush-right", 10) + b"r" + hnl + b"l" + hnl + b"l" + hnl,
         lambda m: [e.status for e in m[1:]] == [0x22, 0x20, 0x00]),
        ("a picture paragraph: frame and PICT alone, no length word",
         v.rec("inline-pict-picture", 0, 1, 2, 3, 4, 0, *[Hex(b) for b in inline_pict()]) + hnl + b"x" + hnl,
         lambda m: m[1].picture and m[1].data == struct.pack(">4H", 1, 2, 3, 4) + inline_pict() and
         m[1].length == 8 + len(inline_pict()) and m[2].text == b"x\r"),
        ("the picture marker: 22 bytes, the peer skips it",
         b"a" + hnl + v.empty("picture-marker") + b"b" + hnl,
         lambda m: [e.data for e in m if e.picture] == [bytes(10) + b"MAGICPIC" + bytes(4)]),
    ]


def text_cases():
    """(name, intermediate, exit code, lines mwaw2text must give)."""
    return [
        ("characters of records (their fallbacks dropped): PC, Macintosh, extended, hyphens, spaces",
         b"caf" + v.rec("pc-characters", Hex(0x82)) + v.rec("macintosh-characters", Hex(0x8E)) + b"e" +
         v.rec("extended-character", 9999, Hex(0x8F)) + b"e" + v.empty("hyphen") + v.empty("hyphen-at-line-end") +
         v.empty("no-break-space") + v.empty("hard-space") + b"!" + HNL, 0, ["café\u00e9\u00e8--  !"]),
        ("a PC character below 32 becomes '_'", v.rec("pc-characters", Hex(1), Hex(0x41)) + HNL, 0, ["_A"]),
        ("a soft hyphen takes the soft line end after it",
         b"hy" + v.empty("soft-hyphen") + v.empty("soft-new-line") + b"phen" + HNL, 0, ["hyphen"]),
        ("a flush-right record without its 10 and a centre record with 1 are tabs",
         b"a" + v.rec("flush-right", 0) + b"b" + v.rec("centre", 1) + b"c" + HNL, 0, ["a\tb\tc"]),
        ("an indent record drops the blanks it turned into indentation",
         v.rec("paragraph-indents", 0, 3) + b"   x" + HNL, 0, ["x"]),
        ("a hanging first line: a tab before the left indent runs to its stop in fixed blanks, later ones are tabs",
         v.rec("extended-tab-map", *[Hex(0)] * 92, 2, 1728, 3600) + v.rec("paragraph-indents", 5, 0) +
         b"x" + v.empty("tab") + b"y" + v.empty("tab") + b"z" + HNL, 0, ["x\u00a0y\tz"]),
        ("a picture frame with data and the first field 1: the placeholder",
         v.rec("inline-pict-picture", 1, 0, 0, 10, 10, 0, Hex(0)) + HNL + b"x" + HNL, 0,
         ["G Insert Picture Here H", "x"]),
        ("an unknown record is skipped", b"a" + ESC + GS + b"ZZ9" + b"x" + RS + b"b" + HNL,
         0, ["ab"]),
    ]


def sized_pict(n):
    """A PICT of n bytes (n >= 42, even): version 2, no-ops, the end."""
    head = inline_pict()
    body = head[:-2]
    pad = n - len(body) - 2
    data = body + bytes(pad - pad % 2) + b"\x00\xff" + bytes(pad % 2)
    return struct.pack(">H", len(data) & 0xFFFF) + data[2:]


with scratch() as T:
    # ---- layout, read back by our walk and by the peer --------------------------------------------
    for name, data, good in layout_cases():
        rc, out = convert(T, "layout", data)
        ok = False
        if rc == 0 and out is not None:
            streams, _ = walk(out)
            ok = good(streams[2]) and lines(out) is not None
            ok = ok and all([e.ruler for e in streams[n]] == [True, False] and streams[n][1].text == b"\r"
                            for n in (0, 1))
        check(name, ok)

    for name, data, code, want in text_cases():
        rc, out = convert(T, "text", data)
        got = lines(out) if out else None
        check("%s: exit %d (%d), %r (%r)" % (name, code, rc, want, got), rc == code and got == want)

    # ---- sizes across the boundaries: text length, buffer areas, runs, paragraphs, pictures --------
    for n in (1, 2, 3, 2047, 2048, 2049, 4095, 4096, 4097, 32765, 32766, 32767, 65536, 70000):
        text = bytes(65 + (k * 7) % 26 for k in range(n))
        rc, out = convert(T, "long", text + HNL)
        got = lines(out) if out else None
        walked = walk(out)[0][2] if out else []
        texts = [e.text for e in walked if e.text is not None]
        check("a paragraph of %d characters: exit %d, split before 32767, every byte read back" % (n, rc),
              rc == (0 if n <= 32766 else 5) and got is not None and "".join(got) == text.decode() and
              all(len(t) <= 32767 for t in texts) and b"".join(t[:-1] for t in texts) == text)
    for runs in (1, 2, 21, 22, 43, 5000):
        data = b"".join(v.empty("bold-on" if k % 2 else "bold-off") + b"ab" for k in range(runs)) + HNL
        rc, out = convert(T, "runs", data)
        m = walk(out)[0][2] if out else []
        raw = raw_of(out) if out else ""
        check("%d format runs in a paragraph: all staged and read back" % runs,
              rc == 0 and len(m) == 2 and len(m[1].runs) == runs and
              raw.count("fo:font-weight: bold") == runs // 2 and lines(out) == ["ab" * runs])
    data = b"".join(v.empty("bold-on" if k % 2 else "bold-off") + b"ab" for k in range(12000)) + HNL
    rc, out = convert(T, "runs-split", data)
    m = walk(out)[0][2] if out else []
    check("12000 runs: paragraphs split before their data passes 65535 bytes (exit %d)" % rc,
          rc == 5 and all(e.length <= 65535 and e.length == e.block for e in m if e.text is not None) and
          "".join(lines(out)) == "ab" * 12000)
    for n, code in ((1899, 0), (1900, 0), (1901, 11), (1902, 11)):
        rc, out = convert(T, "many", (b"p" + HNL) * n)
        got = lines(out) if out else None
        check("%d paragraphs: exit %d (%d), %d read back" % (n, code, rc, min(n, 1901)),
              rc == code and got is not None and len(got) == min(n, 1901))
    # File positions are 24-bit: blocks past 16 MB stop the run as the paragraph limit does.
    para = bytes(65 + k % 26 for k in range(9000))
    rc, out = convert(T, "16mb", (para + HNL) * 1900)
    m = walk(out)[0][2] if out else []
    kept = [e for e in m if e.text is not None]
    got = lines(out) if out else None
    check("blocks past 16 MB: exit 11 (%d), a complete file of the %d paragraphs below" % (rc, len(kept)),
          rc == 11 and 1800 < len(kept) < 1900 and max(e.position for e in m) <= 0xFFFFFF and
          got == [para.decode()] * len(kept))
    for n, kept in ((9, False), (10, True), (65526, True), (65527, True), (65528, False), (70000, False)):
        pict = sized_pict(n) if n >= 42 else inline_pict()[:n]
        data = b"a" + HNL + v.rec("inline-pict-picture", 0, 0, 0, 20, 30, 0, *[Hex(b) for b in pict]) + b"b" + HNL
        rc, out = convert(T, "pict", data)
        m = walk(out)[0][2] if out else []
        got = [e.data[8:] for e in m if e.picture]
        read = pictures(raw_of(out)) if out and n >= 42 else None
        check("a picture of %d bytes: %s" % (n, "kept" if kept else "left out"),
              rc == (0 if kept or n < 10 else 5) and got == ([pict] if kept else []) and
              lines(out) == ["a", "b"] and (read is None or read == got))

    # ---- embedded pictures through the PICT writer ----------------------------------------------------
    gi = graphics_picture()
    with open(os.path.join(T, "p.gi"), "wb") as f:
        f.write(gi)
    run([program("pict-writer"), "direct.pict", "/T=p.gi", "/V1", "/N"], cwd=T)
    direct = open(os.path.join(T, "direct.pict"), "rb").read()
    embedded = v.rec("picture-frame", 0) + v.rec("picture", gi.hex().upper().encode())
    rc, out = convert(T, "emb", b"x" + HNL + embedded + b"y" + HNL)
    check("an embedded picture is the PICT writer's output, its frame first",
          rc == 0 and pictures(raw_of(out)) == [direct] and
          [e.data for e in walk(out)[0][2] if e.picture] == [direct[2:10] + direct] and not leftovers(T))
    rc, out = convert(T, "emb-off", b"x" + HNL + v.rec("picture-frame", 1) +
                      v.rec("picture", gi.hex().upper().encode()) + b"y" + HNL)
    check("a picture setting other than 0 leaves embedded pictures out", rc == 0 and pictures(raw_of(out)) == [])
    rc, out = convert(T, "emb-g1", b"x" + HNL + embedded + b"y" + HNL, "/G1")
    check("/G1 leaves the picture out", rc == 0 and pictures(raw_of(out)) == [] and lines(out) == ["x", "y"])
    s = os.path.join(T, "s")
    os.mkdir(s)
    os.symlink(WRITER, os.path.join(s, "mcw"))
    shutil.copy(FAKE, os.path.join(s, "KVB602T.EXE"))
    os.chmod(os.path.join(s, "KVB602T.EXE"), 0o755)
    for what, env in [("exits 9", {"FAKE_RC": "9"}), ("writes nothing", {"FAKE_NO_OUTPUT": "1"})]:
        rc, out = convert(s, "fake", b"x" + HNL + embedded + b"y" + HNL, writer="./mcw", env=env)
        check("a child that %s: no picture paragraph, exit 0" % what,
              rc == 0 and not [e for e in walk(out)[0][2] if e.picture] and lines(out) == ["x", "y"] and
              not leftovers(s))

    # ---- headers and footers -----------------------------------------------------------------------------
    rc, out = convert(T, "hf", header_footer_picture(v))
    raw = raw_of(out) if out else ""
    header = raw[raw.find("openHeader"):raw.find("closeHeader")]
    footer = raw[raw.find("openFooter"):raw.find("closeFooter")]
    check("header-start body in the header, footer-start body in the footer, both shown from page 1",
          rc == 0 and "text: Head" in header and "text: Foot" in footer and open(out, "rb").read()[8] == 0)
    streams, data = walk(out)
    check("header and footer rulers: their indents and alignments",
          ruler_values(streams[1][0])[2] == 0 and ruler_values(streams[0][0])[2] == 1 and
          streams[1][1].text == b"Head\r" and streams[0][1].text == b"Foot\r")

    # ---- broken input: exit code, a readable file, nothing left behind ---------------------------------
    BROKEN = [
        ("a record cut by the end of the input", b"abc" + v.start("font") + b"0\x1f1", 0, ["abc"]),
        ("ESC GS at the end", b"abc" + ESC + GS, 5, ["abc"]),
        ("ESC without GS", b"ab" + ESC + b"xcd" + HNL, 5, ["abcd"]),
        ("control bytes are dropped", b"a" + bytes(range(1, 27)) + bytes(range(28, 32)) + b"b" + HNL, 5, ["ab"]),
        ("header values with 10 print bytes", v.rec("macwrite-header-values", 255, 255, 0, 0, 0, 1, *[0] * 9,
                                                    *[Hex(1)] * 10) + b"x" + HNL, 0, ["x"]),
        ("header values with 1000 print bytes", v.rec("macwrite-header-values", 255, 255, 0, 0, 0, 1, *[0] * 9,
                                                      *[Hex(0)] * 1000) + b"x" + HNL, 0, ["x"]),
        ("twips values with every mask bit set",
         v.rec("twips-values-for-the-next-record", Hex(0xFFFF), *[65535] * 16) +
         v.rec("paragraph-indents", 1, 2) + b"x" + HNL, 0, ["x"]),
        ("65535 in every ruler field", b"".join(v.rec(r, *[65535] * 6) for r in
                                              ["margins", "paragraph-indents", "indent-to-tab-stop", "margin-release",
                                               "line-spacing", "page-width"]) + b"x" + HNL, 0, ["x"]),
        ("a second body for the header is skipped",
         v.rec("header-start", 0, 0, 10, 75, 1) + b"H1" + HNL + v.rec("header-footer-end", 0, 4) +
         v.rec("header-start", 0, 0, 10, 75, 1) + b"H2" + HNL + v.rec("header-footer-end", 0, 4) + b"x" + HNL,
         0, None),
        ("an end of header/footer with no body open", b"a" + v.rec("header-footer-end", 0, 4) + b"b" + HNL, 0, ["ab"]),
        ("a body left open at the end", v.rec("footer-start", 0, 0, 10, 75, 1) + b"F", 0, None),
        ("1 MB of text in one paragraph spills and splits", b"x" * (1 << 20) + HNL, 5, None),
        ("3000 soft hyphen line ends: paragraphs end before their height passes 16 bits",
         (b"a" + v.empty("soft-hyphen-at-line-end")) * 3000 + HNL, 5, lambda got: "".join(got) == "a" * 3000),
        ("a 5000-paragraph header stops at its array's limit",
         v.rec("header-start", 0, 0, 10, 75, 1) + (b"h" + HNL) * 5000 + v.rec("header-footer-end", 0, 4) + b"x" + HNL,
         5, None),
    ]
    for name, data, code, want in BROKEN:
        rc, out = convert(T, "broken", data)
        got = lines(out) if out else None
        check("%s: exit %d (%d), read back %r (%r), nothing left" % (name, code, rc, want, got),
              rc == code and got is not None and not leftovers(T) and
              (want is None or (want(got) if callable(want) else got == want)))

    # ---- the ends of a run ----------------------------------------------------------------------------------
    q = os.path.join(T, "q")
    os.mkdir(q)
    with open(os.path.join(q, "kvb99int.tmp"), "wb") as f:
        f.write(b"keep")
    rc, stdout, _ = run([WRITER, "?"], cwd=q)
    check("module query: the name, 255, nothing made or removed",
          rc == 255 and stdout == b"QUORVEX Module = MacWrite 4.5, 4.6, 5.0" and os.listdir(q) == ["kvb99int.tmp"])
    rc, _, _ = run([WRITER, "m.mcw", "/T=none.int", "/N"], cwd=T)
    check("no intermediate: 3, no output", rc == 3 and not os.path.exists(os.path.join(T, "m.mcw")))
    with open(os.path.join(T, "x.int"), "wb") as f:
        f.write(b"x")
    rc, _, _ = run([WRITER, "no/o.mcw", "/T=x.int", "/N"], cwd=T)
    check("output not creatable: 1, the intermediate deleted", rc == 1 and not os.path.exists(os.path.join(T, "x.int")))

    # ---- plain text through the text reader, and LibreOffice on pictures --------------------------------
    src = [b"Line %d\tcol\tend" % i for i in range(1, 30)]
    src[4] += b" caf\x82"
    with open(os.path.join(T, "in.txt"), "wb") as f:
        f.write(b"\r\n".join(src) + b"\r\n")
    run([program("text-reader"), "in.txt", "/T=t.int", "/N"], cwd=T)
    rc, _, _ = run([WRITER, "t.mcw", "/T=t.int", "/N"], cwd=T)
    check("text reader to writer: the same lines",
          rc == 0 and lines(os.path.join(T, "t.mcw")) == [l.decode("cp437") for l in src])
    rc, out = convert(T, "lo", b"Before" + HNL + embedded +
                      v.rec("inline-pict-picture", 0, 0, 0, 20, 30, 0, *[Hex(b) for b in inline_pict()]) + HNL +
                      b"After" + HNL)
    subprocess.run(["soffice", "-env:UserInstallation=file://" + T + "/lo-profile", "--headless", "--convert-to",
                    "odt", "--outdir", T, out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
    odt = os.path.join(T, "lo.odt")
    content = zipfile.ZipFile(odt).read("content.xml").decode() if os.path.exists(odt) else ""
    check("LibreOffice: both pictures as frames, the text around them",
          content.count("<draw:frame") == 2 and "Before" in content and "After" in content)

finish()
