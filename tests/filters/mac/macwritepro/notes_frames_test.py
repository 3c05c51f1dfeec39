"""macwritepro-writer's notes, headers, footers, text frames and pictures, read
back by libmwaw's mwaw2text and mwaw2raw: the fixtures, broken and hostile
input, and the PICT writer run as a child (the real one and a stand-in)."""
import base64
import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import ESC, RS, Hex, Vocabulary  # noqa: E402
from mwpfixtures import frame_open, graphics_picture, inline_pict  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("macwritepro-writer")
PICT_WRITER = program("pict-writer")
FAKE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "fake_sibling.py")
MAC = os.path.join(FIXTURES, "mac")
v = Vocabulary()
HNL = v.empty("hard-new-line")
NOTE, NOTE_END = v.empty("note-start"), v.empty("note-end")
HEADER = v.rec("header-start", Hex(0), 0, 0, 0, 0, 0)
CLOSE = v.empty("text-frame-end")
ANNOUNCE = v.rec("picture-frame", 0, 0, 0, 0, 4320, 2880, 0, 0)
EMBEDDED = v.rec("picture", graphics_picture().hex().upper().encode())


def hf_end(kind):
    return v.rec("header-footer-end", 0, Hex(kind))


def inline(data, rect=(0, 0, 20, 30)):
    return v.rec("inline-pict-picture", 0, *rect, 0, *[Hex(b) for b in data])


def temporaries(folder):
    return [n for n in os.listdir(folder) if re.match(r"(?i)^zt\d+\.tmp$", n)]


def convert(folder, data, *options, writer=WRITER, env=None):
    """(exit code, mwaw2text's text or None, mwaw2raw's output)."""
    with open(os.path.join(folder, "in.int"), "wb") as f:
        f.write(data)
    rc, _, _ = run([writer, "out.mwp", "/T=in.int", "/N", *options], cwd=folder, timeout=300, env=env)
    out = os.path.join(folder, "out.mwp")
    if not os.path.exists(out):
        return rc, None, ""
    p = subprocess.run(["mwaw2text", out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    raw = subprocess.run(["mwaw2raw", out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120).stdout
    return rc, p.stdout.decode("utf-8", "replace") if p.returncode == 0 else None, raw.decode("utf-8", "replace")


def pictures(raw):
    """The PICT bytes of every picture object (libmwaw puts 512 zero bytes in
    front of a picture it recognises)."""
    objs = [base64.b64decode(d) for d in re.findall(r"image/pict, office:binary-data: ([A-Za-z0-9+/=]+)", raw)]
    return [o[512:] if len(o) > 512 and o[:512] == bytes(512) else o for o in objs]


def frames(raw):
    """(attributes, contents) of every frame."""
    return re.findall(r"openFrame\(([^\n]*)\)\n(.*?)closeFrame\(\)", raw, re.S)


def in_header(raw, text):
    return any(text in m for m in re.findall(r"openHeader\([^\n]*\)\n(.*?)closeHeader\(\)", raw, re.S))


big_pict = struct.pack(">5h", 0, 0, 0, 100, 100) + bytes(range(256)) * 4000
# (name, intermediate, exit codes, texts the document holds, texts it must not hold, check of mwaw2raw's output)
CASES = [
    ("a note body cut by the end", b"Body" + NOTE + b"cut", {5}, ["Body1", "1 cut"], [], None),
    ("a header body cut by the end (kind 0: never placed)", b"Text" + HNL + HEADER + b"Head", {5}, ["Text"], ["Head"],
     None),
    ("a note start inside a note body", b"a" + NOTE + b"x" + NOTE + b"y" + NOTE_END + b"z" + NOTE_END + b"b" + HNL,
     {0}, ["a1z"], [], None),
    ("ESC without GS in a note body goes with the byte after it", b"a" + NOTE + b"n" + ESC + b"!o" + NOTE_END + HNL,
     {5}, ["a1", "1 no"], [], None),
    ("one RS too many in a note body is kept", b"a" + NOTE + b"n" + RS + b"o" + NOTE_END + HNL, {5}, ["1 n"], [], None),
    ("a header start whose rest is 100 KB", v.rec("header-start", b"7" * 100000) + b"Top" + hf_end(4) + b"Text" + HNL,
     {0}, ["Text"], [], lambda raw: in_header(raw, "Top")),
    ("a header start followed by its end collects nothing", HEADER + hf_end(4) + b"Plain" + HNL, {0}, ["Plain"], [],
     lambda raw: "openHeader" not in raw),
    ("kind codes outside the table are collected, never placed", HEADER + b"Odd" + hf_end(0x30) + b"Text" + HNL, {0},
     ["Text"], ["Odd"], lambda raw: "openHeader" not in raw),
    ("30 nested frames", b"Main" + b"".join(frame_open(v, 2, 2880, 1440, 1440, 1440) + b"F%d" % k for k in range(30)) +
     CLOSE * 30 + b"End" + HNL, {0}, ["Main", "End"], [], lambda raw: raw.count("openFrame(") >= 1),
    ("frames still open at the end", b"Main" + HNL + frame_open(v, 2, 2880, 1440, 1440, 1440) + b"Open" +
     frame_open(v, 0, 2880, 1440, 2000, 6000) + b"Inner", {5}, ["Main"], [],
     lambda raw: any("Open" in c for _, c in frames(raw)) and any("Inner" in c for _, c in frames(raw))),
    ("an embedded object without an announced picture", b"A" + EMBEDDED + b"B" + HNL, {0}, ["AB"], [],
     lambda raw: not pictures(raw)),
    ("an announcement without an object", b"A" + ANNOUNCE + b"B" + HNL, {0}, ["AB"], [],
     lambda raw: any("svg:width: 216.0000pt" in a for a, _ in frames(raw))),
    ("a picture field with an odd number of digits", b"A" + ANNOUNCE + v.rec("picture", b"ABC") + b"B" + HNL, {0},
     ["AB"], [], None),
    ("a picture field of non-hex bytes", b"A" + ANNOUNCE + v.rec("picture", b"ZZ!!--") + b"B" + HNL, {0}, ["AB"], [],
     None),
    ("a picture field cut by the end", b"A" + HNL + ANNOUNCE + v.start("picture") + graphics_picture().hex().encode()[:40],
     {0, 5}, ["A"], [], None),
    ("an inline picture of three bytes", b"A" + inline(b"\x00\x30\x00") + b"B" + HNL, {0}, ["AB"], [],
     lambda raw: pictures(raw) == [b"\x00\x30\x00\x00\x00\x00\x00\x00\x00\x00"]),
    ("an inline picture cut by the end", b"A" + HNL + v.start("inline-pict-picture") + b"0\x1f1\x1f", {0, 5}, ["A"], [],
     None),
    ("a 1 MB inline picture", b"A" + inline(big_pict, (0, 0, 100, 100)) + b"B" + HNL, {0}, ["AB"], [],
     lambda raw: pictures(raw) == [big_pict]),
    ("1000 notes", open(os.path.join(MAC, "pro_1000notes.int"), "rb").read(), {0}, ["1 n", "999 n", "1000 n"], [":00"],
     None),
]

with scratch() as T:
    for name, data, codes, present, absent, raw_check in CASES:
        rc, text, raw = convert(T, data)
        check(f"{name}: exit {rc}", rc in codes)
        check(f"{name}: read back", text is not None and all(t in text for t in present) and
              not any(t in text for t in absent))
        check(f"{name}: the file's structure", raw_check is None or raw_check(raw))
        check(f"{name}: no temporary file left", not temporaries(T))

    # The fixtures.
    rc, text, raw = convert(T, open(os.path.join(MAC, "pro_notes.int"), "rb").read())
    lines = (text or "").split("\n")
    check("notes fixture: numbers in the text, the notes after the heading",
          rc == 0 and "Body text1 more2." in lines and "1 note one" in lines and "2 note two" in lines and
          lines.index("                    ~ FOOTNOTES - ENDNOTES ~") < lines.index("1 note one"))
    check("notes fixture: one header, one footer, the second header body skipped",
          in_header(raw, "My header") and "My footer" in raw and "Second header" not in raw and
          re.search(r"text-position: 33%[^\n]*\n\s*insertText\(text: 1\)", raw) is not None and
          re.search(r"text-position: 40%[^\n]*\n\s*insertText\(text: 1\)", raw) is not None)

    rc, text, raw = convert(T, open(os.path.join(MAC, "pro_frames.int"), "rb").read())
    f = frames(raw)
    check("frames fixture: the moving frame goes with its text, the page frame stands on its page",
          rc == 0 and any("Frame text" in c and "as-char" in a and "svg:width: 144.0000pt" in a for a, c in f) and
          any("Page frame" in c and "anchor-type: page" in a and "svg:x: 100.0000pt" in a for a, c in f))
    check("frames fixture: the text around the frames, and after a close with none open",
          text is not None and all(w in text for w in ["Before", "After", "Kept"]))

    # Pictures: the real PICT writer as the child.
    shutil.copy(os.path.join(MAC, "picture.gi"), os.path.join(T, "copy.gi"))
    run([PICT_WRITER, "direct.pict", "/T=copy.gi", "/V1", "/N"], cwd=T)
    direct = open(os.path.join(T, "direct.pict"), "rb").read()
    pict = open(os.path.join(MAC, "inline.pict"), "rb").read()
    fixture = open(os.path.join(MAC, "pro_picture.int"), "rb").read()
    rc, text, raw = convert(T, fixture)
    check("picture fixture: the converted picture as the PICT writer makes it, the inline picture as it came",
          rc == 0 and sorted(pictures(raw)) == sorted([direct, pict]) and not temporaries(T))
    check("picture fixture: the announced frame's size, the text around it",
          any("svg:width: 216.0000pt" in a and "svg:height: 144.0000pt" in a for a, _ in frames(raw)) and
          text is not None and all(w in text for w in ["Before", "After", "Next", "Caption", "End"]))
    rc, text, raw = convert(T, fixture, "/G1")
    check("/G1: an empty frame of the announced size, the inline picture stays",
          rc == 0 and pictures(raw) == [pict] and any("svg:width: 216.0000pt" in a for a, _ in frames(raw)))

    # The child's side: missing, failing, killed, and a stand-in that echoes its input.
    s = os.path.join(T, "s")
    os.mkdir(s)
    os.symlink(WRITER, os.path.join(s, "mwp"))
    rc, text, raw = convert(s, fixture, writer="./mwp")
    check("no sibling: an empty frame, exit 0", rc == 0 and pictures(raw) == [pict] and not temporaries(s))
    shutil.copy(FAKE, os.path.join(s, "KVB602T.EXE"))
    os.chmod(os.path.join(s, "KVB602T.EXE"), 0o755)
    log = os.path.join(T, "log")
    for what, env in [("exit 9", {"FAKE_RC": "9"}), ("killed", {"FAKE_SIGNAL": "9"})]:
        rc, text, raw = convert(s, fixture, writer="./mwp", env={"FAKE_LOG": log, **env})
        check(f"child {what}: an empty frame, exit 0", rc == 0 and pictures(raw) == [pict] and not temporaries(s))
    open(log, "w").close()
    rc, text, raw = convert(s, fixture, writer="./mwp", env={"FAKE_LOG": log})
    args = open(log).read().split("\n")
    echoed = b"FAKE KVB602T.EXE\n" + open(os.path.join(MAC, "picture.gi"), "rb").read()
    check("child's arguments: two temporaries beside the intermediate, /V1, /N and /GEX",
          len(args) == 7 and re.fullmatch(r"(.*/)?ZT\d{6}\.TMP", args[1]) is not None and
          re.fullmatch(r"/T=(.*/)?ZT\d{6}\.TMP", args[2]) is not None and args[3:5] == ["/V1", "/N"] and
          re.fullmatch(r"/GEX[0-9a-f]{8}", args[5]) is not None)
    check("child's bytes reach the document unchanged", rc == 0 and sorted(pictures(raw)) == sorted([echoed, pict]) and
          not temporaries(s))
    rc, text, raw = convert(s, fixture, "/GD", writer="./mwp", env={"FAKE_LOG": log})
    check("/GD keeps both temporaries", rc == 0 and len(temporaries(s)) == 2)

finish()
