"""rdx-writer as a program: exit codes, the files a run leaves, broken and
hostile intermediates, pictures taken as documents, every file checked by
rdxdump.py."""
import os
import re
import shutil
import subprocess
import sys

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools")
sys.path.insert(0, TOOLS)
from docint import ESC, GS, RS, US, Vocabulary  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("rdx-writer")
RDXDUMP = os.path.join(TOOLS, "rdxdump.py")
CORPUS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "fuzz", "corpus")
v = Vocabulary()

EMPTY = bytes.fromhex("8f075244582f352e3000ff01ff1fff1aff1c80038a2e0900f01cf01af01fff06"
                      "f006f0018f06454e44524458")
EMPTY6 = EMPTY.replace(b"RDX/5.0", b"RDX/6.0")


def leftovers(folder):
    return [n for n in os.listdir(folder) if re.match(r"(?i)^zt.*\.tmp$", n)]


def dump_ok(path):
    p = subprocess.run([sys.executable, RDXDUMP, path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return p.returncode == 0


def convert(folder, data, *options, target="out.rdx", writer=WRITER, env=None):
    """Writes the intermediate and runs the writer: (exit code, file bytes or None, intermediate left)."""
    src = os.path.join(folder, "in.int")
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(folder, target)
    if os.path.isfile(out):
        os.remove(out)
    rc, _, _ = run([writer, out, "/T=" + src, "/N", *options], cwd=folder, timeout=120, env=env)
    got = open(out, "rb").read() if os.path.isfile(out) else None
    return rc, got, os.path.exists(src)


def graphics_intermediate(folder):
    shutil.copy(os.path.join(CORPUS, "png_reader_fuzz", "palette4-interlaced.png"), os.path.join(folder, "p.png"))
    run([program("png-reader"), "p.png", "/T=p.int", "/N"], cwd=folder)
    with open(os.path.join(folder, "p.int"), "rb") as f:
        return f.read()


UNKNOWN = ESC + GS + b"QQZ"
NESTED = UNKNOWN + b"1" + US + (UNKNOWN + b"1" + US) * 2000 + b"k" * 100000 + RS * 2001
# (name, intermediate, options, exit code, the file: bytes, or True for any complete file)
CASES = [
    ("empty", b"", (), 0, EMPTY),
    ("ESC at the end", b"text" + ESC, (), 0, True),
    ("ESC GS at the end", b"text" + ESC + GS, (), 0, True),
    ("a token cut", ESC + GS + b"PF", (), 0, EMPTY),
    ("a record cut in its fields", v.start("picture-frame") + b"12" + US + b"3", (), 0, EMPTY),
    ("a known record cut in a nested record", v.start("font") + b"1" + US + UNKNOWN + b"2", (), 0, EMPTY),
    ("ESC without GS", b"ab" + ESC + b"Xcd" + v.rec("font", 1), (), 5, True),
    ("ESC without GS after a text", b"x" * 5000 + ESC + b"\x00", (), 5, True),
    ("2000 records nested in a 100 KB field", NESTED + b"after", (), 0, True),
    ("an unknown record with a 100 KB field", UNKNOWN + b"z" * 100000 + US + RS, (), 0, EMPTY),
    ("control bytes and 0x81-0xFF", bytes(range(1, 0x1B)) + bytes([0x1C, 0x1E, 0x1F]) + bytes(range(0x81, 256)),
     (), 0, EMPTY),
    ("a bare GS starts a record", GS + b"QQX" + b"k" * 50 + RS, (), 0, EMPTY),
    ("ten bytes that begin 31, 0, 18", bytes([31, 0, 18]) + b"VLG Gr", (), 0, True),
    ("nineteen bytes of a graphics header", bytes([31, 0, 18]) + b"VLG Graphics Fil", (), 0, True),
    ("/V with 300 digits", b"", ("/V" + "7" * 300,), 0, EMPTY),
    ("/V garbage", b"", ("/V%$#",), 0, EMPTY),
    ("/V4", b"", ("/V4",), 0, EMPTY6),
    ("/V-252", b"", ("/V-252",), 0, EMPTY6),
    ("/V12: picture-only mode without a picture", v.rec("picture", b"00" + US), ("/V12",), 255, b""),
    ("every vocabulary record, empty", b"".join(ESC + GS + l + RS for l in v.letters.values()), (), 0, True),
    ("five megabytes of text", (b"a line of text" + v.empty("hard-new-line")) * 280000, (), 0, True),
    # Hostile values: each ends with 0 and a complete file.
    ("colour components of 65535", v.rec("colour", 0, 65535, 65535, 65535, 0, 65535, 0, 65535) + b"x", (), 0, True),
    ("a 10 KB font name", v.rec("font", 0, 0, 0, 0, 240, b"Helvetica" + b"n" * 10000) + b"x", (), 0, True),
    ("a full tab map and 300 stops", v.rec("extended-tab-map", *([b"FF"] * 32 + [b"11"] * 20 + [b"2E"] * 40), 300,
                                           *range(10, 3001, 10)) + b"x", (), 0, True),
    ("1000 columns", v.rec("column-definition", 0, 1000, *[n for i in range(1, 1001) for n in (i, i + 1, 0)]) +
     v.empty("columns-on") + b"x", (), 0, True),
    ("margins, line numbering and spaces of 65535", v.rec("margins", 0, 0, 65535, 65535, 65535, 65535) +
     v.rec("line-numbering", 0, 65535) + v.rec("space-before", 65535, 65535) + v.rec("space-after", 65535, 65535) +
     b"x" + v.empty("hard-new-line") + b"y", (), 0, True),
    ("a repeat mark that never ends", v.start("repeat-mark-begin") + b"1F" + US + b"ab", (), 0, True),
    ("a repeat mark of kind 64 without its end", b"x" + v.rec("repeat-mark-begin", b"40") + b"lost", (), 0, True),
    ("characters of pages 0, 866 and 65535", v.rec("extended-character", 0, b"41") +
     v.rec("extended-character", 866, b"41") + v.rec("extended-character", 65535, b"41"), (), 0, True),
    ("1000 hex characters", v.rec("pc-characters", *([b"41"] * 1000)), (), 0, True),
    ("100000 paragraph ends", b"x" + v.empty("hard-new-line") * 100000, (), 0, True),
    ("an indent before a 2 MB line", v.rec("paragraph-indents", 0, 0, 1440, 2880) + b"word " * 400000 +
     v.empty("hard-new-line"), (), 0, True),
]



def extracted(folder):
    """The pictures rdxdump copies out of out.rdx, in order; None when it refuses the file."""
    d = os.path.join(folder, "pics")
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    p = subprocess.run([sys.executable, RDXDUMP, "--pictures", d, os.path.join(folder, "out.rdx")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if p.returncode != 0:
        return None
    n = len(os.listdir(d))
    return [open(os.path.join(d, "picture%d.xif" % i), "rb").read() for i in range(1, n + 1)]


# The stand-in module 616: logs its arguments, keeps its input, and writes a
# fixed frame group of 28 bytes; $RC, when set, is its exit code (or "kill").
PIC = bytes.fromhex("ff0bff0cc1040000000000480048f00cff2f800361626300f02ff00b")
STAND_IN = """#!/usr/bin/python3
import os, shutil, sys
log = os.environ["LOG"]
open(log, "w").write("".join(a + "\\n" for a in sys.argv))
open(log + ".runs", "a").write("run\\n")
for a in sys.argv:
    if a.startswith("/T="):
        shutil.copy(a[3:], log + ".int")
rc = os.environ.get("RC", "0")
if rc == "kill":
    os.kill(os.getpid(), 9)
if rc != "0":
    sys.exit(int(rc))
open(sys.argv[1], "wb").write(bytes.fromhex(os.environ["PICTURE"]))
"""


def frame(module=0):
    return v.rec("picture-frame", module, 0, 0, 0, 0, 0, 0, 0)


def picture_record(data):
    return v.rec("picture", data.hex().upper().encode())


def pictures_with_stand_in(T, picture):
    s = os.path.join(T, "s")
    os.mkdir(s)
    os.symlink(WRITER, os.path.join(s, "rdx-writer"))
    with open(os.path.join(s, "KVB616T.EXE"), "w") as f:
        f.write(STAND_IN)
    os.chmod(os.path.join(s, "KVB616T.EXE"), 0o755)
    log = os.path.join(T, "args")
    writer = os.path.join(s, "rdx-writer")

    def go(data, *options, rc=None):
        for f in (log, log + ".runs", log + ".int"):
            if os.path.exists(f):
                os.remove(f)
        env = {"LOG": log, "PICTURE": PIC.hex()}
        if rc is not None:
            env["RC"] = rc
        r, got, kept = convert(T, data, *options, writer=writer, env=env)
        args = open(log).read().splitlines() if os.path.exists(log) else None
        runs = len(open(log + ".runs").read().splitlines()) if os.path.exists(log + ".runs") else 0
        handed = open(log + ".int", "rb").read() if os.path.exists(log + ".int") else None
        return r, got, args, runs, handed

    def at_even(got):
        k = got.find(PIC) if got else -1
        return k >= 0 and k % 2 == 0

    r, got, args, runs, handed = go(picture)
    tmp = r"^" + re.escape(T) + r"/ZT\d{6}\.TMP$"
    check("wrapped picture: the copy at an even offset, the bytes handed over",
          r == 0 and at_even(got) and handed == picture and extracted(T) == [PIC] and not leftovers(T))
    check("wrapped picture: the child's command line",
          args is not None and len(args) == 6 and args[0] == os.path.join(s, "KVB616T.EXE") and
          re.match(tmp, args[1]) and args[2].startswith("/T=") and re.match(tmp, args[2][3:]) and
          args[1] != args[2][3:] and args[3:5] == ["/V0", "/N"] and re.match(r"^/GEX[0-9a-f]{8}$", args[5]))
    for option, digit in (("/V2", "/V1"), ("/V5", "/V2")):
        r, got, args, runs, handed = go(picture, option)
        check(f"{option}: the child's variant {digit!r}", r == 0 and args is not None and args[3] == digit)
    # Text of either parity before the picture: the copy stays on an even offset.
    for text in (b"x", b"xy", b"xyz"):
        r, got, args, runs, handed = go(text + frame() + picture_record(picture) + b"after")
        check(f"{len(text)} characters before a picture: padded to even",
              r == 0 and at_even(got) and extracted(T) == [PIC] and handed == picture)
    for what, rc in (("ends 9", "9"), ("is killed", "kill")):
        r, got, args, runs, handed = go(b"x" + frame() + picture_record(picture) + b"y", rc=rc)
        check(f"a child that {what}: no picture, the run goes on",
              r == 0 and runs == 1 and extracted(T) == [] and PIC not in got and not leftovers(T))
    r, got, args, runs, handed = go(b"x" + frame(612) + picture_record(picture) + b"y")
    check("a picture frame for module 612: frame and picture skipped",
          r == 0 and runs == 0 and extracted(T) == [] and b"x" in got and b"y" in got)
    r, got, args, runs, handed = go(b"x" + frame(616) + picture_record(picture) + b"y")
    check("a picture frame for module 616", r == 0 and runs == 1 and extracted(T) == [PIC])
    # Broken picture fields end cleanly: the child gets what the field held.
    for name, field in (("an odd number of digits", b"ABC"), ("non-hex bytes", b"zz!!"),
                        ("no digits", b"")):
        r, got, args, runs, handed = go(b"x" + frame() + v.rec("picture", field) + b"y")
        check(f"a picture field of {name}: a complete file", r == 0 and extracted(T) is not None and
              not leftovers(T))
    r, got, args, runs, handed = go(b"x" + frame() + v.start("picture") + b"1F0")
    check("a picture field cut by the end: a complete file", r == 0 and extracted(T) is not None and
          not leftovers(T))
    # A 20 MB picture streams through the temporary file.
    huge = picture[:20] + bytes(i * 7 & 0xFF for i in range(256)) * 81920
    r, got, args, runs, handed = go(huge)
    check("a 20 MB picture: handed over whole", r == 0 and handed == huge and extracted(T) == [PIC] and
          not leftovers(T))
    # Picture-only mode: exactly the child's bytes, or 255.
    r, got, args, runs, handed = go(picture, "/V8")
    check("picture-only mode: the target is the child's output", r == 0 and got == PIC and args[3] == "/V4")
    r, got, args, runs, handed = go(frame() + picture_record(picture) + b"text" + frame() + picture_record(picture),
                                    "/V8")
    check("picture-only mode, two pictures: both converted, 255", r == 255 and runs == 2)
    r, got, args, runs, handed = go(picture, "/V8", rc="9")
    check("picture-only mode, a failing child: 255", r == 255 and runs == 1)
    r, got, args, runs, handed = go(picture, "/G1")
    check("/G1: no child, no picture", r == 0 and runs == 0 and extracted(T) == [])
    r, got, args, runs, handed = go(picture, "/GD")
    check("/GD keeps both temporaries", r == 0 and len(leftovers(T)) == 2 and extracted(T) == [PIC])
    for n in leftovers(T):
        os.remove(os.path.join(T, n))
    os.remove(os.path.join(s, "KVB616T.EXE"))
    r, got, args, runs, handed = go(picture)
    check("no sibling: no picture, the run goes on", r == 0 and runs == 0 and extracted(T) == [] and
          not leftovers(T))
    with open(os.path.join(s, "KVB616T.EXE"), "w") as f:
        f.write(STAND_IN)
    os.chmod(os.path.join(s, "KVB616T.EXE"), 0o644)
    r, got, args, runs, handed = go(picture)
    check("a sibling that is not executable: no picture", r == 0 and runs == 0 and extracted(T) == [] and
          not leftovers(T))


def listing(folder):
    p = subprocess.run([sys.executable, RDXDUMP, "--text", os.path.join(folder, "out.rdx")], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return [line.lstrip() for line in p.stdout.decode().splitlines()] if p.returncode == 0 else None


def joined_text(lines):
    return "".join(line[5:] for line in lines if line.startswith("text "))


def notes(T):
    NS = v.rec("second-note-start", 1, 2, 0, 200)
    NE = v.rec("second-note-end")
    rc, got, _ = convert(T, b"x" + NS + b"n" + NE + b"m")
    lines = listing(T)
    check("a note: frame kind 9, the mark of set 0 code 138, the text around it",
          rc == 0 and lines is not None and joined_text(lines) == "x{00/138}nm" and "40 22 9" in lines and
          "c0 1 0,0,200,12" in lines and "40 19 2" in lines and "40 23 3" in lines)
    # The first form: height from two hex fields times the line spacing, a
    # width under 12 points replaced by the text width.
    rc, got, _ = convert(T, b"x" + v.rec("note-start", b"1", b"0", b"0", b"0", b"2", 0, 0, 100, 105) + b"n" +
                         v.rec("note-end") + b"m")
    lines = listing(T)
    check("the first note form: height and width", rc == 0 and lines is not None and "c0 1 0,0,468,24" in lines)
    # Records 16-23 are written again only when they change: a second note has none of them.
    rc, got, _ = convert(T, b"x" + NS + b"n" + NE + NS + b"o" + NE + b"m")
    lines = listing(T)
    check("a second note: records 1 and 22 only", rc == 0 and lines is not None and
          lines.count("40 22 9") == 2 and lines.count("40 19 2") == 1 and joined_text(lines) == "x{00/138}n{00/138}om")
    rc, got, _ = convert(T, b"x" + v.rec("bold-on") + NS + b"n" + v.rec("bold-off") + NE + b"m")
    lines = listing(T)
    check("a note's own formatting ends with it", rc == 0 and lines is not None and
          joined_text(lines) == "x{00/138}nm")
    rc, got, _ = convert(T, (NS + b"n") * 200 + NE * 200 + b"m")
    lines = listing(T)
    check("200 nested notes: the stacks spill, a complete file", rc == 0 and lines is not None and
          lines.count("40 22 9") == 200 and joined_text(lines) == "{00/138}n" * 200 + "m" and
          lines[-5:-3] == ["text m", "} 15"] and not leftovers(T))
    rc, got, _ = convert(T, (NS + b"n") * 3 + b"open")
    check("notes never ended: a complete file", rc == 0 and listing(T) is not None)
    rc, got, _ = convert(T, b"x" + NE + v.rec("note-end") + NE + b"y")
    lines = listing(T)
    check("stray note ends are skipped", rc == 0 and lines is not None and joined_text(lines) == "xy")
    rc, got, _ = convert(T, b"x" + NS + b"n" + frame() + picture_record(b"\x1f\x00") + NE + b"m")
    lines = listing(T)
    check("a picture inside a note is skipped", rc == 0 and lines is not None and joined_text(lines) == "x{00/138}nm")


def text_frame(b=0, c=0, d=0, e=0, width=2880, height=1440, x=0, y=0, spacing=(0, 0, 0, 0), border=b"0"):
    return v.rec("text-frame-start", 0, b, c, d, e, 0, width, height, x, y, *spacing, border)


def frame_records(lines):
    """The records of the first frame property group."""
    k = lines.index("{ 12")
    return lines[k + 1:lines.index("} 12", k)]


def text_frames(T):
    TE = v.rec("text-frame-end")
    rc, got, _ = convert(T, b"x" + text_frame() + b"in" + v.empty("hard-new-line") + TE + b"out")
    lines = listing(T)
    check("a text frame: kind 7, its text in group 16, the text after it in the body",
          rc == 0 and lines is not None and joined_text(lines) == "xin{00/29}out" and "40 22 7" in lines and
          lines[-5:-3] == ["text out", "} 15"])
    # Place relative to the margins (e 0) or the page; the border table; records 16-19.
    # (fields, the frame group's records)
    cases = [
        (dict(), ["c0 1 72,72,144,72", "40 22 7", "00 17 0", "40 18 0", "40 21 0", "40 25 0", "40 23 3"]),
        (dict(e=1, x=200, y=400), ["c0 1 10,20,144,72"]),
        (dict(width=0, height=0), ["c0 1 72,72,468,144"]),
        (dict(border=b"0300"), ["40 20 2", "40 21 2"]),
        (dict(border=b"1000"), ["40 20 2", "40 21 1"]),
        (dict(border=b"2"), ["40 20 2", "40 21 4"]),
        (dict(border=b"4"), ["40 20 2", "40 21 3"]),
        (dict(border=b"5"), ["40 20 4", "40 21 1"]),
        (dict(border=b"6"), ["40 20 6", "40 21 1"]),
        (dict(border=b"7"), ["40 21 1"]),
        (dict(border=b"8"), ["40 20 3", "40 21 1"]),
        (dict(b=1, c=1), ["40 19 0"]),
        (dict(b=1, c=3), ["40 19 2"]),
        (dict(c=2), ["00 16 0"]),
        (dict(d=2), ["40 18 2", "00 17 0"]),
        (dict(d=3), ["40 18 2"]),
        (dict(spacing=(20, 40, 60, 80)), ["f2 64 1", "f2 65 3", "f2 66 2", "f2 67 4"]),
    ]
    for fields, want in cases:
        rc, got, _ = convert(T, b"x" + text_frame(**fields) + b"in" + TE)
        lines = listing(T)
        records = frame_records(lines) if lines and "{ 12" in lines else []
        check(f"text frame {fields}: {want}", rc == 0 and all(w in records for w in want))
    rc, got, _ = convert(T, b"x" + text_frame() + b"a" + text_frame(e=1) + b"b" + TE + b"c" + TE + b"d")
    lines = listing(T)
    check("a text frame in a text frame: nested in its content", rc == 0 and lines is not None and
          joined_text(lines) == "xabcd" and lines.count("40 22 7") == 2)
    # A text frame holding a picture frame has no frame group; the text after it is the body's.
    rc, got, _ = convert(T, b"x" + text_frame() + frame(612) + picture_record(b"\x1f") + frame() +
                         picture_record(b"\x1f\x00") + TE + b"after")
    lines = listing(T)
    check("a dropped text frame: no frame group, the text after it in the body", rc == 0 and lines is not None and
          "40 22 7" not in lines and lines[-5:-3] == ["text after", "} 15"])
    # Text in a dropped frame gets a small frame of its own, closed before the picture.
    rc, got, _ = convert(T, b"x" + text_frame() + b"cap" + frame() + picture_record(b"\x1f\x00") + TE + b"after")
    lines = listing(T)
    check("text in a dropped frame: a small frame of 72 x 12 points", rc == 0 and lines is not None and
          "c0 1 0,0,72,12" in lines and lines.count("40 22 7") == 1 and
          lines[lines.index("{ 16") + 1] == "text cap" and lines[-5:-3] == ["text after", "} 15"])
    rc, got, _ = convert(T, b"x" + text_frame() + b"never ends")
    check("a text frame never ended: a complete file", rc == 0 and listing(T) is not None)
    rc, got, _ = convert(T, b"x" + TE + TE + b"y")
    lines = listing(T)
    check("stray text frame ends are skipped", rc == 0 and lines is not None and joined_text(lines) == "xy")


def headers(T):
    HS = v.rec("header-start", 0, 0, 0, 0, 0, 0)
    FS = v.rec("footer-start", 0, 0, 0, 0, 0, 0)

    def end(kind):
        return v.rec("header-footer-end", 0, b"%02X" % kind)

    def section_groups(lines):
        """For each section group: the header groups it holds, in order, each with its text."""
        out = []
        for k, line in enumerate(lines):
            if line == "{ 13":
                held = []
                j = k + 1
                while lines[j] != "} 13":
                    if lines[j] in ("{ 19", "{ 20", "{ 21", "{ 22"):
                        g = int(lines[j][2:])
                        close = lines.index("} %d" % g, j)
                        held.append((g, joined_text(lines[j:close])))
                        j = close
                    j += 1
                out.append(held)
        return out

    # (kind, the group that holds the content, page record 19 or 20 and its value)
    for kind, group, record in [(4, 19, "00 19 255"), (5, 19, "00 19 255"), (6, 21, "00 20 255"), (7, 21, "00 20 255"),
                                (8, 19, "00 19 0"), (9, 19, "00 19 0"), (10, 21, "00 20 0"), (11, 21, "00 20 0"),
                                (16, 20, "00 19 0"), (17, 20, "00 19 0"), (18, 22, "00 20 0"), (19, 22, "00 20 0")]:
        rc, got, _ = convert(T, HS + b"head" + end(kind) + b"x")
        lines = listing(T)
        check(f"a header of kind {kind}: group {group}, {record}, record 23 = 2",
              rc == 0 and lines is not None and section_groups(lines) == [[(group, "head")]] and record in lines and
              "40 23 2" in lines and joined_text(lines) == "headx")
    # Kinds that drop their content push back an empty item of kind 4 or 5.
    for kind in (0, 1, 2, 3):
        rc, got, _ = convert(T, HS + b"head" + end(kind) + b"x")
        lines = listing(T)
        check(f"a header of kind {kind}: dropped, an empty item in its place",
              rc == 0 and lines is not None and section_groups(lines) == [[(19, " ")]] and "00 19 255" in lines)
    for kind in (12, 20, 255):
        rc, got, _ = convert(T, HS + b"head" + end(kind) + b"x")
        lines = listing(T)
        check(f"a header of kind {kind}: dropped", rc == 0 and lines is not None and
              section_groups(lines) == [[]] and joined_text(lines) == "x")
    rc, got, _ = convert(T, HS + end(8) + b"x")
    lines = listing(T)
    check("an empty header is deleted", rc == 0 and lines is not None and section_groups(lines) == [[]])
    # Kind 4 deletes the second slot; kind 8 leaves it.
    rc, got, _ = convert(T, HS + b"even" + end(16) + HS + b"odd" + end(4) + b"x")
    lines = listing(T)
    check("kind 4 deletes the second slot", rc == 0 and lines is not None and section_groups(lines) == [[(19, "odd")]])
    rc, got, _ = convert(T, HS + b"even" + end(16) + HS + b"odd" + end(8) + HS + b"foot" + end(10) + b"x")
    lines = listing(T)
    check("slots in the order 19, 20, 21", rc == 0 and lines is not None and
          section_groups(lines) == [[(19, "odd"), (20, "even"), (21, "foot")]])
    rc, got, _ = convert(T, HS + b"h1" + FS + b"h2" + end(8) + b"x")
    lines = listing(T)
    check("a header start inside a collection abandons it", rc == 0 and lines is not None and
          section_groups(lines) == [[(19, "h2")]] and joined_text(lines) == "h2x")
    for name, data in (("a header that never ends", b"x" + HS + b"never ends"),
                       ("stray header ends", b"x" + end(8) + end(4) + b"y"),
                       ("a header of 100 KB", HS + b"long text " * 10000 + end(8) + b"x"),
                       ("nested header starts, 50", (HS + b"h") * 50 + b"x"),
                       ("a note inside a header", HS + b"h" + v.rec("second-note-start", 1, 2, 0, 200) + b"n" +
                        v.rec("second-note-end") + end(8) + b"x"),
                       ("a header inside a text frame", text_frame() + HS + b"h" + end(8) + b"in" +
                        v.rec("text-frame-end") + b"x")):
        rc, got, _ = convert(T, data)
        lines = listing(T)
        check(f"{name}: a complete file", rc == 0 and lines is not None and got.endswith(b"\x8f\x06ENDRDX") and
              not leftovers(T))


def tables(T):
    TB = v.rec("column-definition", 8, 2, 0, 30, 0, 35, 65, 0) + v.empty("columns-on")

    def RS(n):
        return v.rec("row-start-with-cell-count", 0, n, 0, 0, 0, 0, 0)

    RE = v.rec("row-end", 0, 0, 0)
    OFF = v.empty("columns-off")
    rc, got, _ = convert(T, TB + RS(1) + b"a" + RE + RS(1) + b"b" + RE + RS(2) + b"c" + RS(1) + b"d" + RE + OFF + b"z")
    lines = listing(T)
    ok = rc == 0 and lines is not None
    check("a table: frame kind 6, later rows of cells, group 77 last with the first row's columns",
          ok and "40 22 6" in lines and lines.count("{ 74") >= 1 and lines.count("{ 76") == 3 and
          lines.index("{ 77") > lines.index("{ 74") and lines.count("{ 70") == 2 and
          lines.count("f2 70 216") == 2 and joined_text(lines) == "cdabz")
    for cells, widths in ((1, 1), (2, 2), (32, 2), (40, 2)):
        rc, got, _ = convert(T, TB + RS(cells) + b"a" + RE + OFF)
        lines = listing(T)
        check(f"a first row of {cells} cells: {widths} widths", rc == 0 and lines is not None and
              lines.count("{ 70") == cells and lines.count("f2 70 216") == widths)
    # Widths from 5 to 928 points only (the definition's twips fields).
    for twips, shown in ((99, False), (100, True), (18560, True), (18580, False)):
        rc, got, _ = convert(T, v.rec("column-definition", 8, 1, 0, 1, 0, 0, twips, 0) + v.empty("columns-on") +
                             RS(1) + b"a" + RE + OFF)
        lines = listing(T)
        check(f"a column {twips} twips wide: {'a' if shown else 'no'} width group",
              rc == 0 and lines is not None and ("{ 71" in lines) == shown)
    rc, got, _ = convert(T, v.rec("column-definition", 0, 2, 0, 30, 0, 35, 65, 0) + v.empty("columns-on") + RS(1) +
                         b"a" + RE + OFF)
    lines = listing(T)
    check("columns without flag 0x08 are no table", rc == 0 and lines is not None and "40 22 6" not in lines)
    for name, data in (("a table that never ends", TB + RS(1) + b"a"),
                       ("a table in its first row at the end", TB + RS(1) + b"a" + RE),
                       ("a table of later rows at the end", TB + RS(1) + b"a" + RE + RS(1) + b"b" + RE + RS(1)),
                       ("row records outside a table", RS(3) + b"a" + RE + b"b"),
                       ("a header, a note and a frame inside a table",
                        TB + RS(1) + v.rec("header-start", 0) + b"h" + v.rec("second-note-start", 1, 2, 0, 200) +
                        b"n" + v.rec("second-note-end") + text_frame() + v.rec("text-frame-end") +
                        v.rec("header-footer-end", 0, b"08") + RE + OFF + b"z")):
        rc, got, _ = convert(T, data)
        check(f"{name}: a complete file", rc == 0 and listing(T) is not None and got.endswith(b"\x8f\x06ENDRDX"))


def document(body):
    """A file around the bytes of group 6 (records at even offsets of it)."""
    return EMPTY[:32] + body + EMPTY[32:]


# The checker itself: (name, body of group 6, listing with --text or None when it must refuse the file)
TEXT = bytes([0xFF, 15, 0x80, 8]) + b"a{b" + bytes([0xFF, 1]) + b"c" + b"\\" * 2 + bytes([0xF0, 15])
CHECKS = [
    ("text with a set switch", TEXT, ["    { 15", "      text a{00/123}b{01/99}{01/92}{01/92}", "    } 15"]),
    ("the set carries over", TEXT + bytes([0xFF, 15, 0x80, 2]) + b"d~" + bytes([0xF0, 15]),
     ["    { 15", "      text a{00/123}b{01/99}{01/92}{01/92}", "    } 15", "    { 15", "      text {01/100}{01/126}",
      "    } 15"]),
    ("a text record ending in a switch", bytes([0xFF, 15, 0x80, 2]) + b"a" + bytes([0xFF, 0xF0, 15]), None),
    ("picture content in a frame", bytes([0xFF, 11, 0xFF, 99, 0x05, 1, 0xF7, 3, 1, 2, 3, 4, 0xF0, 99, 0xF0, 11]),
     ["    { 11", "      { 99", "        00 5 1", "        f7 3 01020304", "      } 99", "    } 11"]),
    ("a foreign group in the body", bytes([0xFF, 99, 0xF0, 99]), None),
    ("a record the body does not hold", bytes([0x45, 1]), None),
    ("the body's own records", bytes([0x50, 7, 0xC1, 1, 0xFF, 0xFE]), ["    40 16 7", "    c0 1 -2"]),
]

with scratch() as T:
    for name, body, want in CHECKS:
        path = os.path.join(T, "check.rdx")
        with open(path, "wb") as f:
            f.write(document(body))
        p = subprocess.run([sys.executable, RDXDUMP, "--text", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        lines = p.stdout.decode().splitlines()
        if want is None:
            check(f"rdxdump refuses {name}", p.returncode == 1 and p.stderr.startswith(b"error: "))
        else:
            check(f"rdxdump lists {name}", p.returncode == 0 and lines[10:-3] == want)

    for name, data, options, code, want in CASES:
        rc, got, kept = convert(T, data, *options)
        if code == 255:
            check(f"{name}: exit {rc}, the files stay", rc == code and got == want and kept)
        else:
            good = got == want if isinstance(want, bytes) else got is not None and dump_ok(os.path.join(T, "out.rdx"))
            check(f"{name}: exit {rc}, complete file, intermediate gone", rc == code and good and not kept)
        check(f"{name}: no spill file left", not leftovers(T))

    # A graphics intermediate is a one-picture document: the XIF writer's
    # output is copied whole. Picture-only mode asks it for the grey Interpress
    # master of the picture's raster, and the target is that master.
    picture = graphics_intermediate(T)
    run([program("xif-writer"), "direct.xif", "/T=" + os.path.join(T, "p.int"), "/N"], cwd=T)
    direct = open(os.path.join(T, "direct.xif"), "rb").read()
    rc, got, kept = convert(T, picture)
    check("a graphics intermediate as a document: the XIF writer's output copied",
          rc == 0 and not kept and len(direct) > 0 and extracted(T) == [direct] and not leftovers(T))
    big = picture[:20] + os.urandom(3_000_000)
    rc, got, kept = convert(T, big)
    check("a 3 MB broken picture: wrapped through spilled buffers", rc == 0 and dump_ok(os.path.join(T, "out.rdx"))
          and not kept and not leftovers(T))
    with open(os.path.join(T, "q.int"), "wb") as f:
        f.write(picture)
    run([program("xif-writer"), "direct.ip", "/T=" + os.path.join(T, "q.int"), "/N", "/V4"], cwd=T)
    master = open(os.path.join(T, "direct.ip"), "rb").read()
    rc, got, kept = convert(T, picture, "/V8")
    check("picture-only mode with the real converter: the grey master, intermediate gone",
          rc == 0 and master.startswith(b"Interpress/Xerox/2.1/RasterEncoding/1.0 ") and got == master and not kept)
    three_d = b"<0000,QUORVEX Three-Dimensional Intermediate V1.0\n"
    rc, got, kept = convert(T, three_d)
    check("a 3D intermediate as a document", rc == 0 and dump_ok(os.path.join(T, "out.rdx")) and not kept)

    pictures_with_stand_in(T, picture)
    notes(T)
    text_frames(T)
    headers(T)
    tables(T)
    shutil.rmtree(os.path.join(T, "s"))
    shutil.rmtree(os.path.join(T, "pics"))

    # One character: the default section, paragraph and character groups.
    rc, got, _ = convert(T, b"x")
    check("one character, byte for byte", rc == 0 and got == bytes.fromhex(
        "8f075244582f352e3000ff01ff1fff1aff1c80038a2e0900f01cf01af01fff06ff0dff17c1020264031810ff5b00c20101d45f00"
        "f017f00dff0fff1210005200f012ff0a5213f00a80017800f00ff006f0018f06454e44524458"))

    # Round trip from plain text: the text, the reader's tab stops and margins.
    with open(os.path.join(T, "r.txt"), "wb") as f:
        f.write(b"ab\tc\r\nd\r\n")
    run([program("text-reader"), "r.txt", "/T=r.int", "/N"], cwd=T)
    rc, got, _ = convert(T, open(os.path.join(T, "r.int"), "rb").read())
    p = subprocess.run([sys.executable, RDXDUMP, "--text", os.path.join(T, "out.rdx")], stdout=subprocess.PIPE)
    listing = [line.strip() for line in p.stdout.decode().splitlines()]
    text = "".join(line[5:] for line in listing if line.startswith("text "))
    check("plain text round trip: text", rc == 0 and text == "ab{00/9}c{00/29}d{00/29}{00/29}")
    check("plain text round trip: stops and margins",
          "c0 1 116,260,404,548,692,836,980,1124,1268,1412,1556,1700" in listing and "f2 66 7" in listing and
          "f2 67 -338" in listing)

    # The plain-text reader's intermediate.
    run([program("text-reader"), os.path.join(FIXTURES, "text", "sample.txt"), "/T=" + os.path.join(T, "t.int"),
         "/N"], cwd=T)
    rc, got, kept = convert(T, open(os.path.join(T, "t.int"), "rb").read())
    check("the text reader's intermediate", rc == 0 and got is not None and dump_ok(os.path.join(T, "out.rdx")))

    # Unknown records through the exception list, inline (/PC) and not at all.
    data = GS + b"QQX" + RS + ESC + GS + b"QQY" + RS + v.rec("document-identification", 3)
    for f in os.listdir(T):
        os.remove(os.path.join(T, f))
    rc, got, _ = convert(T, data, "/PE")
    listed = open(os.path.join(T, "except.lst"), "rb").read() if os.path.exists(os.path.join(T, "except.lst")) else b""
    check("/PE lists the unknown records", rc == 0 and got == EMPTY and listed.endswith(b"<QQX>\r\n<QQY>\r\n"))
    os.remove(os.path.join(T, "except.lst"))
    rc, got, _ = convert(T, data, "/PE", "/PC")
    check("/PC reports inline as text, no list", rc == 0 and got is not None and b"<QQX> " in got and
          b"<QQY> " in got and not os.path.exists(os.path.join(T, "except.lst")))

    # Files that cannot be opened.
    os.mkdir(os.path.join(T, "dir.rdx"))
    rc, got, kept = convert(T, b"x", target="dir.rdx")
    check("a target that is a directory: 1, the intermediate stays", rc == 1 and kept)
    os.mkdir(os.path.join(T, "dir.int"))
    out = os.path.join(T, "o.rdx")
    rc, _, _ = run([WRITER, out, "/T=" + os.path.join(T, "dir.int"), "/N"], cwd=T)
    check("an intermediate that is a directory: 3, the empty target stays",
          rc == 3 and os.path.isfile(out) and os.path.getsize(out) == 0)
    rc, _, _ = run([WRITER, os.path.join(T, "nodir", "o.rdx"), "/T=" + os.path.join(T, "in.int"), "/N"], cwd=T)
    check("a target that cannot be created: 1", rc == 1 and os.path.exists(os.path.join(T, "in.int")))

    # The module query creates nothing.
    q = os.path.join(T, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], cwd=q)
    check("the module query", rc == 255 and out == b"QUORVEX Module = RDX" and os.listdir(q) == [])
finish()
