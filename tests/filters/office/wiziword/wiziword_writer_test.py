"""wiziword-writer as a program: exact bytes of small documents, the main text
of each feature, pictures through stand-in and real sibling writers, sizes
across the queues' block sizes, broken input and the files a run leaves. Every
file written is also checked by tests/tools/wwcheck.py."""
import os
import re
import shutil
import signal
import subprocess
import sys

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools")
sys.path.insert(0, TOOLS)
import wwcheck  # noqa: E402
from docint import ESC, Hex, Vocabulary  # noqa: E402
from progtest import BIN, FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("wiziword-writer")
FAKE = os.path.join(TOOLS, "fake_sibling.py")
WWCHECK = os.path.join(TOOLS, "wwcheck.py")
PICTURE_GI = os.path.join(FIXTURES, "mac", "picture.gi")
v = Vocabulary()
HNL = v.empty("hard-new-line")

HEADER = b'\x1bxv v"WiziWord 3.00"\x1b\x1bxr r1800\x1b'
SECTION = b'\x1bxf i" ",d"1 1 0 0 15300 19800",t"0 1 0 0",m"1800 1800 1800 1800 0",w5,r"1 0",l2,h"1 1 0"\x1b'


def cmd(text):
    return ESC + text.encode("latin-1") + ESC


def leftovers(folder):
    return [n for n in os.listdir(folder) if re.match(r"(?i)^zt\d+\.tmp$", n)]


def convert(folder, data, *options, name="d", env=None, writer=WRITER, timeout=120):
    """Writes the intermediate and runs the writer: (exit code, output or None)."""
    src = os.path.join(folder, name + ".int")
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(folder, name + ".ww")
    if os.path.exists(out):
        os.remove(out)
    rc, _, err = run([writer, out, "/T=" + src, "/N", *options], cwd=folder, timeout=timeout, env=env)
    check("%s: no sanitizer report" % name, b"Sanitizer" not in err and b"runtime error" not in err)
    return rc, (open(out, "rb").read() if os.path.exists(out) else None)


def accepted(path):
    return subprocess.run([sys.executable, WWCHECK, path], stdout=subprocess.DEVNULL).returncode == 0


def main_text(data, keep=True):
    """The main text between the two "xm" commands, commands shown as <...>."""
    items = wwcheck.items(data, 0, len(data), 0)
    xm = [n for n, x in enumerate(items) if x[0] == "cmd" and x[1] == "xm"]
    if len(xm) != 2:
        return None
    parts = []
    for what, value, _, depth in items[xm[0] + 1:xm[1]]:
        if what == "text":
            parts.append(value.decode("latin-1"))
        elif keep and what == "cmd" and depth == 0:
            parts.append("<%s>" % value)
    return "".join(parts)


def frames(data):
    return [x[1] for x in wwcheck.items(data, 0, len(data), 0) if x[0] == "cmd" and x[1].startswith("xf ")]


def blocks(data):
    """(command, bytes) of every top-level block."""
    out = []
    for what, value, at, depth in wwcheck.items(data, 0, len(data), 0):
        if what == "block" and depth == 0:
            n = int(re.match(r"x[st] s(\d+)", value).group(1))
            out.append((value, data[at:at + n]))
    return out


def column_bits(columns):
    fields = [0] * 32
    for c in columns:
        fields[c // 8] |= 0x80 >> (c % 8)
    return [Hex(f) for f in fields]


def tab_map(*twips):
    return v.rec("extended-tab-map", *column_bits([t // 144 for t in twips]), *[Hex(0)] * 60, len(twips), *twips)


BASE = 'r1 k1,n"Base Style",'


def settings(alignment="l", left=0, right=0, spacing=100, tabs=""):
    return '<r1 k2,n"Base Style",l%d,r%d,%sa%s,s%d,>' % (left, right, tabs, alignment, spacing)


with scratch() as top:
    # ---- exit codes and the files a run leaves ----------------------------------
    q = os.path.join(top, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], cwd=q)
    check("? answers the module name alone and creates nothing",
          rc == 0 and out == b"QUORVEX Module = WiziWord" and os.listdir(q) == [])
    rc, out = convert(top, b"", name="empty")
    check("no text: the version and resolution only, intermediate deleted",
          rc == 0 and out == HEADER and not os.path.exists(os.path.join(top, "empty.int")))
    rc, _, _ = run([WRITER, "none.ww", "/T=none.int", "/N"], cwd=top)
    check("intermediate missing: 1, nothing made", rc == 1 and not os.path.exists(os.path.join(top, "none.ww")))
    with open(os.path.join(top, "k.int"), "wb") as f:
        f.write(b"text")
    rc, _, _ = run([WRITER, "nodir/k.ww", "/T=k.int", "/N"], cwd=top)
    check("foreign file not creatable: 3, intermediate kept", rc == 3 and os.path.exists(os.path.join(top, "k.int")))

    # ---- one document byte for byte ------------------------------------------------
    rc, out = convert(top, b"Hi" + HNL, name="Plain")
    want = (HEADER + cmd('xd a" ", n"plain.ww", ') + cmd('xk i1, k1, n"Base Style",f"Courier",al,p300,d0,s100,l0,r0,')
            + SECTION + cmd("xm") + b"Hi\r" + cmd("xm"))
    check("plain paragraph byte for byte (%r)" % out, rc == 0 and out == want)

    # ---- features: the main text, commands shown ---------------------------------------
    ON = [v.empty(r) for r in ("bold-on", "italic-on", "double-underline-on", "underline-on", "superscript-on",
                               "subscript-on")]
    OFF = [v.empty(r) for r in ("bold-off", "italic-off", "double-underline-off", "underline-off",
                                "superscript-off", "subscript-off")]
    margins = v.rec("margins", 0, 0, 0, 0, 1440, 10800)
    FEATURES = [
        ("attributes in the order b i = _ u d", b"".join(reversed(ON)) + b"x" + b"".join(OFF) + b"y" + HNL,
         "<b1><i1><=1><_1><u1><d1>x<b0><i0><=0><_0><u0><d0>y\r"),
        ("font with a size", v.rec("font", 0, 0, 12, 2, 240) + b"a" + HNL, "<f3><p300>a\r"),
        ("font sized by its pitch", v.rec("font", 0, 0, 12, 0, 0) + b"a" + HNL, "<f1><p250>a\r"),
        ("blank token: only after other text", b"a" + v.empty("soft-new-line") + b"b " + v.empty("soft-new-line")
         + b"c" + v.rec("soft-new-line", 1) + b"d" + HNL, "a b cd\r"),
        ("specials", v.empty("hyphen") + v.empty("soft-hyphen") + v.empty("no-break-space") + b"x"
         + v.empty("hyphen-at-line-end") + HNL, "-\x17 x-\r"),
        ("tabs", b"a" + v.empty("tab") + b"b" + v.empty("decimal-tab") + v.rec("decimal-tab-character", Hex(0x2E), 0)
         + b"c" + v.empty("right-tab") + HNL, "a\tb\tc\t\r"),
        ("centre once, then left again", v.rec("centre", 0) + b"c" + HNL + b"l" + HNL,
         settings("c") + "c\r<" + BASE + ">l\r"),
        ("centre with a field and flush right by kind: tabs", b"a" + v.rec("centre", 1) + b"b"
         + v.rec("flush-right", 0) + b"c" + HNL, "a\tb\tc\r"),
        ("flush right (kind 10)", v.rec("flush-right", 10) + b"r" + HNL, settings("r") + "r\r"),
        ("justified stays", v.empty("justification-on") + b"j" + HNL + b"k" + HNL, settings("j") + "j\rk\r"),
        ("line spacing: twips, lines x 160, else 320", v.rec("line-spacing", 0, 0, 480) + b"a" + HNL
         + v.rec("line-spacing", 0, 1) + b"b" + HNL + v.rec("line-spacing") + b"c" + HNL,
         settings(spacing=200) + "a\r" + settings(spacing=66) + "b\r" + settings(spacing=133) + "c\r"),
        ("margins and tab stops from the page margin", margins + tab_map(2880, 4320) + b"m" + HNL,
         settings(right=11700, tabs="tt1800a.f ,tt3600a.f ,") + "m\r"),
        # (the look-ahead of the paragraph before sees the indent record too)
        ("hanging indent: a 'b' stop at the other indent", margins + tab_map(2880, 4320)
         + v.rec("paragraph-indents", 10, 0, 2880, 1440) + b"h" + HNL,
         "..." + settings(right=11700, tabs="tb1800a.f ,tt3600a.f ,") + "h\r"),
        ("contents and index entries", v.rec("index-or-contents-mark", Hex(0x1F), b"A", b"B") + b"x"
         + v.empty("end-of-marked-text") + v.rec("index-or-contents-mark", Hex(0x28), b"I")
         + v.empty("end-of-marked-text") + HNL, '\x0ftoc 9 "A Bx"\n\x10\x0fidx "I"\n\x10\r'),
        ("contents kind 64: skipped to its end", b"a" + v.rec("index-or-contents-mark", Hex(0x40), b"A") + b"gone"
         + v.empty("end-of-marked-text") + b"b" + HNL, "ab\r"),
        ("cell mode", v.empty("columns-on") + v.rec("row-start-with-cell-count", 4) + b"a"
         + v.empty("column-break-next-cell") + b"b" + v.empty("second-column-break-next-cell") + v.empty("row-end")
         + v.rec("row-start-with-cell-count", 3) + b"c" + v.empty("row-end") + v.empty("columns-off") + HNL,
         "a\x19b\x19c\x19\x19\r"),
        ("defined table", v.rec("column-definition", Hex(2), 2, 0, 20, 0, 20, 50, 0) + v.empty("columns-on")
         + v.rec("row-start-with-cell-count", 2) + v.rec("cell-properties", 0, 1, 2, 0, 1) + b"A"
         + v.rec("cell-properties", 1, 0xFFFF, 1, 1, 3) + b"B" + v.empty("columns-off") + HNL,
         '<t1 n"1 2 0 450",w"3600 5400"> <t2 n"0 0 2 1 1 0 1 0 0",b"1 18 0 16",a"j  0">'
         '<r1 k2,n"Base Style",l0,r3600,c2,l3600,r9000,c2,al,s100,>A\x19<t3>'
         '<t2 n"0 1 1 1 1 0 0 0 0",b"1 18 0 16",a"r  0">B\x19<t3><t4>' + "<" + BASE + ">\r"),
        ("style definition and use", v.rec("style-definition", b"Head", 4) + v.empty("bold-on")
         + v.rec("line-spacing", 0, 0, 360) + b"dropped" + v.empty("end-of-style-definition")
         + v.rec("style-use", b"Head", 4) + v.empty("end-of-style-use") + b"T" + HNL,
         '<xk i1, k1, n"Head",f"Courier",al,p300,d1,s150,l0,r0,><r1 k1,n"Head",>T\r'),
    ]
    # Each after a first paragraph: the state at the first text is the Base Style's.
    for n, (what, data, want) in enumerate(FEATURES):
        rc, out = convert(top, b"0" + HNL + data, name="f%d" % n)
        got = main_text(out) if out else None
        if want.startswith("..."):
            check("%s: %r" % (what, got), rc == 0 and got is not None and got.endswith(want[3:]))
        else:
            check("%s: %r" % (what, got), rc == 0 and got == "0\r" + want)
        check("%s: wwcheck accepts" % what, out is not None and accepted(os.path.join(top, "f%d.ww" % n)))

    # A style definition writes its xk with the 'd' bits and spacing, the text
    # inside it is dropped.
    rc, out = convert(top, v.rec("style-definition", b"S", 2) + b"".join(ON) + b"x" + v.empty("end-of-style-definition")
                      + b"t" + HNL, name="style")
    check("style 'd' bits map all six attributes, its text dropped (%r)" % out,
          rc == 0 and cmd('xk i1, k1, n"S",f"Courier",al,p300,d123,s100,l0,r0,') in out and main_text(out, False) == "t\r")
    # Attributes before the first text belong to the Base Style: counted as written.
    rc, out = convert(top, v.empty("bold-on") + b"b" + v.empty("bold-off") + b"p" + HNL, name="first")
    check("state at the first text is the Base Style's", rc == 0 and b'n"Base Style",f"Courier",al,p300,d1,' in out
          and main_text(out) == "b<b0>p\r")

    # Fonts: the xg command, and the style's font by its number.
    rc, out = convert(top, v.rec("font-table-entry", 0, b"Times") + v.rec("font", 0, 0, 0, 0, 200) + b"a" + HNL,
                      name="fonts")
    check("font table entry and Base Style's font", rc == 0 and cmd('xg s"1", n"Times"') in out
          and b'n"Base Style",f"Times"' in out)

    # Document information: cut to 500, lower-cased after the last separator.
    long_name = b"X:\\DIR]SUB/" + b"N" * 600
    rc, out = convert(top, v.rec("document-summary", b"", b"A" * 10000, b"", b"", b"", b"", b"", b"", long_name)
                      + b"t" + HNL, name="info")
    check("texts cut to 500, name lower-cased after the last separator",
          rc == 0 and cmd('xd a"%s", n"%s", ' % ("A" * 500, "n" * 489)) in out)

    # Sections, page numbering, headers and footers.
    doc = (v.rec("page-numbering", 0, 0, 1, 2, 3) + v.rec("header-start", Hex(0), 0, 0, 0, 0, 1) + b"H"
           + v.rec("header-footer-end", 0, Hex(0x10)) + v.rec("footer-start", Hex(0), 0, 0, 0, 0, 1) + b"F"
           + v.rec("header-footer-end", 0, Hex(0x30)) + b"one" + v.empty("hard-page-break") + b"two"
           + v.empty("section-break") + v.rec("header-start", Hex(0), 0, 0, 0, 0, 1) + b"H2"
           + v.rec("header-footer-end", 0, Hex(9)) + b"three" + HNL)
    rc, out = convert(top, doc, name="sections")
    fs = frames(out) if out else []
    check("sections, numbering style as it came, header r 4 covering 2 sections, footer r 2, second header r 3: %r" % fs,
          rc == 0 and len(fs) == 6
          and fs[0] == 'xf i" ",d"258 1 0 0 15300 19800",t"0 1 0 0",m"1800 1800 1800 1800 0",w5,r"1 0",l2,h"3 1 1"'
          and fs[1].endswith('w2,r"4 2",l2') and ',d"1 2 1980 108 11700 1800"' in fs[1]
          and fs[2].endswith('w2,r"2 3",l2') and ',d"1 3 2087 17460 11700 1800"' in fs[2]
          and fs[3].endswith(',h"1 2 0"') and fs[4].endswith(',h"1 3 0"') and fs[5].endswith('r"3 1",l2')
          and main_text(out, False) == "one\x0ctwothree\r")

    # Text frame: its own queue and byte count; the paragraph width is the frame's.
    doc = (b"a" + v.rec("text-frame-start", Hex(0), 0, 0, 0, 0, 1, 2880, 0, 720, 1440, 10, 20, 30, 40) + b"in"
           + HNL + v.empty("text-frame-end") + b"b" + HNL)
    rc, out = convert(top, doc, name="frame")
    bl = blocks(out) if out else []
    check("text frame: place, margins in the frame's order, its text block: %r" % (frames(out) if out else None),
          rc == 0 and any(',d"1 2 900 1800 3600 1800",t"0 1 0 0",m"25 50 12 37 0",w5,r"1 0",l2' in f for f in frames(out))
          and bl and bl[0][1] == cmd('r1 k2,n"Base Style",l0,r3600,al,s100,') + b"in\r"
          and main_text(out, False) == "ab\r")

    # A picture in an empty text frame: its own frame placed at the text frame's
    # place, and a paragraph end in the text frame.
    doc = (b"a" + HNL + v.rec("text-frame-start", Hex(0), 0, 0, 0, 0, 1, 2880, 1440, 720, 1440, 0, 0, 0, 0)
           + v.rec("picture-frame", 1) + v.empty("picture-frame-end") + b"in" + HNL + v.empty("text-frame-end"))
    rc, out = convert(top, doc, name="framepic")
    fs = frames(out) if out else []
    bl = blocks(out) if out else []
    check("picture in an empty text frame: %r" % fs, rc == 0 and len(fs) == 3
          and ',d"1 3 900 1800 1800 1800",t"1 1 0 0"' in fs[2] and len(bl) == 3
          and bl[0][1] == cmd('r1 k2,n"Base Style",l0,r3600,al,s100,') + b"\rin\r")

    # ---- sizes across the queues' blocks ----------------------------------------------------
    for size in (1, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 2047, 2048, 5000, 70000):
        body = bytes(0x41 + i % 26 for i in range(size))
        doc = (b"<" + body + HNL + v.rec("text-frame-start", Hex(0), 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0)
               + body + v.empty("text-frame-end"))
        rc, out = convert(top, doc, name="size%d" % size)
        bl = blocks(out) if out else []
        check("%d bytes: main text and frame block whole" % size,
              rc == 0 and main_text(out, False) == "<" + body.decode() + "\r" and len(bl) == 1
              and bl[0][1].endswith(body) and accepted(os.path.join(top, "size%d.ww" % size)))

    # ---- pictures -------------------------------------------------------------------------
    bin_dir = os.path.join(top, "bin")
    os.mkdir(bin_dir)
    os.symlink(WRITER, os.path.join(bin_dir, "wiziword-writer"))
    local = os.path.join(bin_dir, "wiziword-writer")

    def sibling(module, script=None):
        path = os.path.join(bin_dir, "KVB%03dT.EXE" % module)
        if os.path.lexists(path):
            os.remove(path)
        if script is None:
            return
        if script == "fake":
            shutil.copy(FAKE, path)
        else:
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + script + "\n")
        os.chmod(path, 0o755)

    def picture_doc(picture, arm=0):
        return (b"x" + v.rec("picture-frame", arm, 1, 1440, 2880, 2880, 1440) + v.rec("picture", picture)
                + v.empty("picture-frame-end") + b"y" + HNL)

    log = os.path.join(top, "log")
    env = {"FAKE_LOG": log}

    def fake_out(p):
        return b"FAKE KVB617T.EXE\n" + p

    # Picture sizes across the copy buffer (5000) and the replay queue (512), with
    # the first choice failing so that every byte is replayed.
    sibling(617, "fake")
    sibling(602, 'echo ran > "%s/602ran"; exit 9' % top)
    for size in (1, 511, 512, 513, 4999, 5000, 5001, 12000):
        pic = bytes((i * 7 + 3) % 256 for i in range(size))
        open(log, "w").close()
        rc, out = convert(top, picture_doc(pic.hex().upper().encode()), "/V0M", name="pic%d" % size, env=env,
                          writer=local)
        bl = blocks(out) if out else []
        argv = open(log).read().split("\n")
        check("%d-byte picture, 602 failing: replayed to 617, copied whole, f100 block" % size,
              rc == 0 and len(bl) == 2 and bl[0] == ("xt s%d, f1" % (size + 17), fake_out(pic))
              and bl[1] == ("xt s16, f100", b'f"1 0 0 100 0 1"') and argv[0].endswith("KVB617T.EXE")
              and argv[3] == "/V1" and os.path.exists(os.path.join(top, "602ran")) and not leftovers(top))
        if os.path.exists(os.path.join(top, "602ran")):
            os.remove(os.path.join(top, "602ran"))

    pic = bytes(range(256)) * 4
    hexpic = pic.hex().upper().encode()
    sibling(602)
    PICTURE_CASES = [
        # (what, options, siblings {module: script}, environment, picture field, frame kind, block or None)
        ("default: 617 as kind 1", (), {617: "fake"}, {}, hexpic, 1, fake_out(pic)),
        ("/VxA: 513 beside the program", ("/VxA",), {513: "fake"}, {}, hexpic, 10, b"FAKE KVB513T.EXE\n" + pic),
        ("/VxA: 513 missing, 617 runs", ("/VxA",), {617: "fake"}, {}, hexpic, 1, fake_out(pic)),
        ("/VxX: 502", ("/VxX",), {502: "fake"}, {}, hexpic, 14, b"FAKE KVB502T.EXE\n" + pic),
        ("siblings missing: frame without picture", (), {}, {}, hexpic, 1, b""),
        ("sibling killed", (), {617: "fake"}, {"FAKE_SIGNAL": "9"}, hexpic, 1, b""),
        ("sibling failing", (), {617: "fake"}, {"FAKE_RC": "3"}, hexpic, 1, b""),
        ("sibling writing nothing", (), {617: "fake"}, {"FAKE_NO_OUTPUT": "1"}, hexpic, 1, b""),
        ("/G1: no sibling runs", ("/G1",), {617: "fake"}, {}, hexpic, 1, b""),
        ("frame not armed", (), {617: "fake"}, {}, None, 1, b""),
        ("odd digits", (), {617: "fake"}, {}, b"ABC", 1, None),
        ("non-hex bytes", (), {617: "fake"}, {}, b"A!B-C", 1, None),
        ("cut short", (), {617: "fake"}, {}, b"CUT", 1, None),
    ]
    for n, (what, options, siblings, extra, field, kind, block) in enumerate(PICTURE_CASES):
        for module in (502, 513, 602, 617):
            sibling(module, siblings.get(module))
        open(log, "w").close()
        if field is None:
            data = (b"x" + v.rec("picture-frame", 1, 1, 1440, 2880, 2880, 1440) + v.rec("picture", hexpic)
                    + v.empty("picture-frame-end") + b"y" + HNL)
        elif field == b"CUT":
            data = b"x" + v.rec("picture-frame", 0, 1, 1440, 2880, 2880, 1440) + v.start("picture") + b"AB"
        else:
            data = picture_doc(field)
        rc, out = convert(top, data, *options, name="p%d" % n, env=dict(env, **extra), writer=local)
        bl = blocks(out) if out else []
        ok = rc == 0 and out is not None and accepted(os.path.join(top, "p%d.ww" % n)) and not leftovers(top)
        if block is not None:
            ok = ok and len(bl) == 2 and bl[0][0] == "xt s%d, f%d" % (len(block), kind) and bl[0][1] == block
        check("picture, %s" % what, ok)
        if what.startswith("/G1") or what.startswith("frame not"):
            check("picture, %s: no child ran" % what, os.path.getsize(log) == 0)
    for module in (502, 513, 602, 617):
        sibling(module)

    # The real PICT writer beside the program: the frame holds what it makes of
    # the picture run directly.
    gi = open(PICTURE_GI, "rb").read()
    shutil.copy(PICTURE_GI, os.path.join(top, "direct.gi"))
    run([program("pict-writer"), "direct.pict", "/T=direct.gi", "/V1", "/N"], cwd=top)
    direct = open(os.path.join(top, "direct.pict"), "rb").read()
    rc, out = convert(top, picture_doc(gi.hex().upper().encode()), "/V0M", name="real")
    bl = blocks(out) if out else []
    check("/V0M through the real PICT writer: its bytes exactly", rc == 0 and bl and bl[0] == (
        "xt s%d, f7" % len(direct), direct))

    # A 5 MB picture: the replay queue and the push-back spill to files, all gone
    # afterwards.
    big = os.urandom(5 * 1000 * 1000)
    sibling(617, "fake")
    sibling(602, "exit 1")
    rc, out = convert(top, picture_doc(big.hex().upper().encode()), "/V0M", name="big", writer=local, timeout=300)
    bl = blocks(out) if out else []
    check("5 MB picture replayed after the first choice failed",
          rc == 0 and bl and bl[0][1] == fake_out(big) and not leftovers(top))
    sibling(602)
    sibling(617)

    # ---- broken input ---------------------------------------------------------------------
    many_tabs = tab_map(*range(1440 + 144, 1440 + 144 * 101, 144))
    many_columns = v.rec("column-definition", Hex(0), 100, *([0, 1, 0] * 100))
    BROKEN = [
        # (what, intermediate, exit code, main text or None)
        ("ESC at the end", b"ab" + HNL + ESC, 0, "ab\r"),
        ("ESC without GS", b"a\x1bXb" + HNL, 0, "ab\r"),
        ("a cut token", b"ab" + HNL + ESC + b"\x1dHN", 0, "ab\r"),
        ("hex characters 00 1B FF 141", v.rec("pc-characters", Hex(0), Hex(0x1B), Hex(0xFF), Hex(0x141)) + HNL, 0,
         "__\xa0_\r"),
        ("character records to 819: controls dropped", b"".join(
            v.rec("extended-character", page, Hex(c)) + v.rec("fallback-character", Hex(0x3F))
            for page, c in ((819, 0x1B), (819, 0x141), (437, 0x1B), (437, 0x82))) + b"z" + HNL, 0, "__\xe9z\r"),
        ("letters beginning with '?'", b"a" + ESC + b"\x1d?AB1\x1f\x1e" + b"b" + HNL, 0, "ab\r"),
        ("plain bytes 128-255 and controls dropped", b"a\xe9\x01\x7fb" + HNL, 0, "a\x7fb\r"),
        ("names and texts of 10 KB", v.rec("style-definition", b"S" * 10000, 2) + v.empty("end-of-style-definition")
         + v.rec("font-table-entry", 0, b"F" * 10000) + b"t" + HNL, 0, "t\r"),
        ("100 tab stops: 30 kept", margins + many_tabs + b"t" + HNL, 0, None),
        ("100 table columns: 50 kept", many_columns + v.empty("columns-on") + b"t" + v.empty("columns-off") + HNL, 0,
         None),
        ("header never ended", b"a" + HNL + v.rec("header-start", Hex(0), 0, 0, 0, 0, 1) + b"H" * 3000, 0, "a\r"),
        ("style use never ended", v.rec("style-use", b"S", 1) + b"a" + HNL, 0, None),
        ("nested style uses", v.rec("style-use", b"S", 1) * 2000 + HNL, 0, None),
        ("600 text frames: no memory", b"a" + HNL
         + (v.rec("text-frame-start", Hex(0), 0, 0, 0, 0, 1) + b"f" + v.empty("text-frame-end")) * 600, 8, None),
        ("contents kind 64 without its end", b"a" + HNL + v.rec("index-or-contents-mark", Hex(0x50), b"A") + b"rest",
         0, "a\r"),
        ("table never ended", v.rec("column-definition", Hex(0), 1, 0, 5, 0) + v.empty("columns-on") + b"t", 0, None),
    ]
    for n, (what, data, code, want) in enumerate(BROKEN):
        rc, out = convert(top, data, name="b%d" % n)
        path = os.path.join(top, "b%d.ww" % n)
        ok = rc == code and out is not None and not leftovers(top) and not os.path.exists(os.path.join(top, "b%d.int" % n))
        if code == 0:
            ok = ok and accepted(path) and (want is None or main_text(out, False) == want)
        check("%s: exit %d (%d), a file wwcheck accepts%s" % (what, code, rc, "" if want is None else
                                                              ", main text %r" % (main_text(out, False) if out else None)), ok)
        if what.startswith("100 tab stops"):
            check("100 tab stops: 30 written (%d)" % len(re.findall(rb"tt\d+a\.f ,", out or b"")),
                  out is not None and len(re.findall(rb"tt\d+a\.f ,", out)) == 30)
        if what.startswith("100 table"):
            check("100 table columns: 50 written", out is not None and re.search(rb't1 n"0 50 0 450"', out) is not None)
        if what.startswith("names"):
            check("names cut to 500", out is not None and b'n"' + b"S" * 500 + b'"' in out
                  and b'n"' + b"F" * 500 + b'"' in out)

    # Hex characters in a system code page of 819: a control character stays
    # one, and is dropped.
    rc, out = convert(top, v.rec("pc-characters", Hex(0x1B), Hex(0x41), Hex(0xE9), Hex(0x0D)) + HNL, name="cp819",
                      env={"QUORVEX_CODEPAGE": "819"})
    check("hex characters in code page 819: controls dropped (%r)" % (main_text(out, False) if out else None),
          rc == 0 and main_text(out, False) == "A\xe9\r")

    # The host chooses the writer by its short name.
    shutil.copy(os.path.join(FIXTURES, "text", "sample.txt"), os.path.join(top, "s.txt"))
    rc, _, _ = run([program("quorvex"), "convert", "--to", "wiziword", "s.txt", "s.ww", "/N"], cwd=top)
    check("quorvex convert --to wiziword", rc == 0 and accepted(os.path.join(top, "s.ww")))

finish()
