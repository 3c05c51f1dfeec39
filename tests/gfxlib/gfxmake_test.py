"""gfxmake.py: the bytes of each line form, both length forms, and the
interpreter (through gfxtrace) reading what it writes; malformed lines end
with 2."""
import os
import struct
import subprocess
import sys

TOOLS = os.path.join(os.path.dirname(__file__), "..", "tools")
sys.path.insert(0, TOOLS)
from progtest import check, finish, program, run, scratch  # noqa: E402

GM = os.path.join(TOOLS, "gfxmake.py")
HEAD = b"\x1f\x00\x12VLG Graphics File\0"
TAIL = b"\xff\xff\x00"


def make(T, text):
    src, out = os.path.join(T, "in.txt"), os.path.join(T, "out.gfx")
    with open(src, "w", encoding="latin-1") as f:
        f.write(text)
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([sys.executable, GM, src, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    data = open(out, "rb").read() if os.path.exists(out) else None
    return p.returncode, data, p.stderr.decode("latin-1")


def d(*v):
    return struct.pack("<%dd" % len(v), *v)


BYTES = [
    ("frame 999 1000 0 0 4000 -3000", b"\x01\x00\x0c" + struct.pack("<6h", 999, 1000, 0, 0, 4000, -3000)),
    ("pen 2 c80a14 3 4", b"\x03\x00\x09" + struct.pack("<H", 2) + b"\x14\x0a\xc8" + struct.pack("<2h", 3, 4)),
    ("brush 1 ff0000", b"\x04\x00\x07\x01\x00\x00\x00\xff\x00\x00"),
    ("move -1 2\nline 3 -4", b"\x08\x00\x04" + struct.pack("<2h", -1, 2) + b"\x09\x00\x04" + struct.pack("<2h", 3, -4)),
    ("rect 1 2 3 4", b"\x0e\x00\x08" + struct.pack("<4h", 1, 2, 3, 4)),
    ("polygon 0 0 1 0 1 1", b"\x10\x00\x0e" + struct.pack("<H6h", 3, 0, 0, 1, 0, 1, 1)),
    ("arc 1 2 3 4 5 6 7 8", b"\x11\x00\x10" + struct.pack("<8h", 1, 2, 3, 4, 5, 6, 7, 8)),
    ("ellipse 1 2 3 4", b"\x13\x00\x08" + struct.pack("<4h", 1, 2, 3, 4)),
    ("angle 65000", b"\x16\x00\x02" + struct.pack("<H", 65000)),
    ("font 500 Times New Roman", b"\x17\x00\x12" + struct.pack("<h", 500) + b"Times New Roman\0"),
    ("text 1 2 a;b \\x0d\\x0a\\\\", b"\x18\x00\x0c" + struct.pack("<2h", 1, 2) + b"a;b \r\n\\\0"),
    ("pathbegin\n# a comment\n\npathend", b"\x21\x00\x00\x22\x00\x00"),
    ("raw 0x8009 0a0B", b"\x09\x80\x02\x0a\x0b"),
    ("realframe 999 1 0 0 4 3e0\nline 1.5 -inf\npen 0 000000 0.5 nan",
     b"\x01\x00\x2c" + struct.pack("<hH", 999, 1) + d(1, 0, 0, 4, 3) + b"\x09\x00\x10" + d(1.5, float("-inf"))
     + b"\x03\x00\x15\x00\x00\x00\x00\x00" + d(0.5, float("nan"))),
    # lengths: 254 in one byte, 255 and up as 0xFF and a word, 0x8000 and up in two words
    ("polyline " + "1 2 " * 63, b"\x0f\x00\xfe" + struct.pack("<H", 63) + struct.pack("<2h", 1, 2) * 63),
    ("text 0 0 " + "x" * 250, b"\x18\x00\xff\xff\x00" + struct.pack("<2h", 0, 0) + b"x" * 250 + b"\0"),
    ("polyline " + "5 6 " * 8192, b"\x0f\x00\xff\x00\x80\x02\x80" + struct.pack("<H", 8192) + struct.pack("<2h", 5, 6) * 8192),
]

BAD = ["move 1", "move 32768 0", "pen 0 12345 0 0", "pen 0 zzzzzz 0 0", "brush 65536 000000", "circle 1 2",
       "polyline 1 2 3", "text 0 0 \\x4", "raw 9 abc", "move 1.5 2", "realframe 1 1 0 0 1 one"]

with scratch() as T:
    for text, body in BYTES:
        rc, data, err = make(T, text + "\n")
        check("bytes of %r: %r" % (text[:40], (data or b"")[:60]), rc == 0 and data == HEAD + body + TAIL)

    for text in BAD:
        rc, data, err = make(T, "frame 1 1 0 0 1 1\n" + text + "\n")
        check("refused with 2 and a message: %r (rc %d)" % (text, rc), rc == 2 and "line 2" in err)

    # The interpreter reads both forms as written.
    rc, data, _ = make(T, "frame 999 1 0 0 100 100\npolygon 0 0 10 0 5 5\nbrush 2 123456\ntext 5 6 Hi\n")
    rc, out, _ = run([program("gfxtrace"), os.path.join(T, "out.gfx")], cwd=T)
    out = out.decode("latin-1")
    check("integer form through gfxtrace: " + out, rc == 0 and "16 n=3 0,0 10,0 5,5\n" in out
          and "4 style=2 colour=123456" in out and "24 at=5,6" in out and out.endswith("end\n"))
    rc, data, _ = make(T, "realframe 999 1 0 0 100 100\nline 1.25 -2.5\n")
    rc, out, _ = run([program("gfxtrace"), os.path.join(T, "out.gfx"), "--real"], cwd=T)
    out = out.decode("latin-1")
    check("real form through gfxtrace: " + out, rc == 0 and "9 n=1 1.250,-2.500\n" in out)

finish()
