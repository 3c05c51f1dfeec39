"""iges-writer on drawings made with gfxmake.py: the entities igescheck.py
reads back for each kind of record and state, hostile pictures, the ends of
failed runs, and occt-draw reading drawings whose texts end at every column
of the Parameter records."""
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)
import occtread  # noqa: E402
import progtest as t  # noqa: E402
from gfxrecords import rec, words  # noqa: E402
from vlgmake import END, HEADER  # noqa: E402

IW = t.program("iges-writer")
FRAME = "frame 999 1000 0 0 4000 3000\n"


def entry(seq, etype, text, form=0, font=1, colour=1):
    return "D%d %d form=%d status=00000000 font=%d weight=0 colour=%d view=0 matrix=0 | %s" % (
        seq, etype, form, font, colour, text)


def make(d, name, text):
    src = os.path.join(d, name + ".txt")
    with open(src, "w", encoding="latin-1") as f:
        f.write(text)
    subprocess.run([sys.executable, os.path.join(TOOLS, "gfxmake.py"), src, os.path.join(d, name)], check=True)


def convert(d, gfx, out, extra=(), env=None):
    rc, _, _ = t.run([IW, out, "/T=" + gfx, "/N", *extra], d, timeout=120, env=env)
    return rc


def check_file(d, name):
    p = subprocess.run([sys.executable, os.path.join(TOOLS, "igescheck.py"), os.path.join(d, name)],
                       stdout=subprocess.PIPE)
    return p.returncode, p.stdout.decode("latin-1").splitlines()


def temporaries(d):
    return [f for f in os.listdir(d) if re.match(r"(?i)zt\d*\.tmp$", f)]


# name, records after the frame (None: no frame line), lines igescheck must print
CASES = [
    ("pen colour 0 takes the brush colour, styles past 5 draw solid",
     "brush 1 ff0000\npen 7 000000 0 0\nmove 0 0\nline 1000 0\npen -1 00ff00 0 0\nline 0 0\n"
     "pen 4 0000ff 0 0\nline 1 1\npen 5 0000ff 0 0\nline 2 2\n",
     [entry(1, 110, "110,0.0,0.0,0.0,1.0,0.0,0.0", colour=2), entry(3, 110, "110,1.0,0.0,0.0,0.0,0.0,0.0", colour=3),
      entry(5, 110, "110,0.0,0.0,0.0,0.001,0.001,0.0", font=4, colour=4),
      entry(7, 110, "110,0.001,0.001,0.0,0.002,0.002,0.0", font=3, colour=4)]),
    ("a brush after a black pen colours it", "pen 1 000000 0 0\nbrush 1 00ffff\nmove 0 0\nline 1000 0\n",
     [entry(1, 110, "110,0.0,0.0,0.0,1.0,0.0,0.0", colour=7)]),
    ("arcs: the IGES start is the record's end",
     "arc 0 0 1000 1000 1000 0 0 1000\narc 0 0 2000 1000 2000 0 0 1000\n",
     [entry(1, 100, "100,0.0,0.0,0.0,0.0,1.0,1.0,0.0"),
      entry(3, 104, "104,0.25,0.0,1.0,0.0,0.0,-1.0,0.0,0.0,1.0,2.0,0.0", form=1)]),
    ("text angles as unsigned hundredths of a degree, turned clockwise",
     "font 250 Helvetica\nangle 9000\ntext 0 0 A\nangle 65000\ntext 0 1000 B\n",
     [entry(1, 212, "212,1,1,0.140277777777,0.25,1,,-1.570796326794,0,,0.0,0.0,0.0,1HA"),
      entry(3, 212, "212,1,1,0.140277777777,0.25,1,,-11.344640137963,0,,0.0,1.0,0.0,1HB")]),
    ("path marks write nothing; a pie comes back as a polygon",
     "pathbegin\npathend\nraw 18 00000000e803e803e80300000000e803\nmove 0 0\nline 1000 1000\n",
     ["S=1 G=1 D=4 P=20", entry(3, 110, "110,0.0,0.0,0.0,1.0,1.0,0.0")]),
    ("the Global section once, before the entries",
     FRAME + "line 1000 1000\nframe 999 1 0 0 9 9\nline 1 1\n",
     ["S=1 G=1 D=4 P=2", "global=,,,,,,32,38,6,99,15,,1.0,1,4HINCH,,,,,4.0,,,,;",
      entry(1, 110, "110,0.0,0.0,0.0,1.0,1.0,0.0"), entry(3, 110, "110,1.0,1.0,0.0,1.0,1.0,0.0")]),
    ("coordinates of 32767 at 1 unit per inch",
     None, ["global=,,,,,,32,38,6,99,15,,1.0,1,4HINCH,,,,,32767.0,,,,;",
            entry(1, 110, "110,-32767.0,-32767.0,0.0,32767.0,32767.0,0.0")]),
    ("reals of 1e300 and NaN write no nan or inf", None,
     ["global=,,,,,,32,38,6,99,15,,1.0,1,4HINCH,,,,,1.0E300,,,,;",
      entry(1, 110, "110,1.0E300,-1.0E300,0.0,0.0,0.0,0.0"), entry(3, 100, "100,0.0,0.0,0.0,0.0,0.0,0.0,0.0")]),
]
SOURCES = {
    "coordinates of 32767 at 1 unit per inch":
        "frame 999 1 -32767 -32767 32767 32767\nmove -32767 -32767\nline 32767 32767\n",
    "reals of 1e300 and NaN write no nan or inf":
        "realframe 999 1 0 0 1e300 nan\nmove 1e300 -1e300\nline nan inf\nellipse 0 0 0 0\ntext nan 1e300 x\n",
}

with t.scratch() as d:
    for name, body, want in CASES:
        make(d, "c.gfx", SOURCES.get(name) or FRAME + body)
        rc = convert(d, "c.gfx", "c.igs")
        crc, lines = check_file(d, "c.igs") if rc == 0 else (1, [])
        missing = [w for w in want if w not in lines]
        text = open(os.path.join(d, "c.igs"), "rb").read().lower() if rc == 0 else b""
        t.check("%s: %s" % (name, missing or lines[:3]), rc == 0 and crc == 0 and not missing
                and b"nan" not in text and b"inf" not in text)

    # Hostile pictures: each converts whole, in bounded time, to a file igescheck accepts.
    F = rec(1, words(999, 1000, 0, 0, 4000, 3000))
    points = b"".join(struct.pack("<2h", i % 30000, (i * 7) % 3000) for i in range(200000))
    HOSTILE = [
        ("200 000 points behind a count of 65535", HEADER + F + rec(15, struct.pack("<H", 65535) + points) + END,
         "106,1,65535,0.0,0.0,0.0,0.001,0.007,"),
        ("a text of 70 000 characters keeps what the interpreter keeps",
         HEADER + F + rec(24, words(0, 0) + b"x" * 70000 + b"\0") + END, ",65535H" + "x" * 65535),
        ("a length past the end of the file", HEADER + F + struct.pack("<H", 15) + b"\xff"
         + struct.pack("<HH", 0xFFFF, 0xFFFF) + struct.pack("<H", 65535) + points[:4000], "106,1,"),
        ("no frame: no Global records", HEADER + rec(8, words(0, 0)) + rec(9, words(1, 2)) + END,
         "110,0.0,0.0,0.0,1.0,2.0,0.0"),
    ]
    for name, data, text in HOSTILE:
        with open(os.path.join(d, "h.gfx"), "wb") as f:
            f.write(data)
        rc = convert(d, "h.gfx", "h.igs")
        crc, lines = check_file(d, "h.igs") if rc == 0 else (1, [])
        found = any(text in line for line in lines)
        t.check("hostile: %s (rc %d, %s)" % (name, rc, lines[:1]), rc == 0 and crc == 0 and found
                and not temporaries(d))

    # Failed runs: the code, the intermediate as it was, no output, no Parameter file.
    make(d, "s.gfx", FRAME + "pen 0 000000 0 0\nmove 0 0\nline 1000 2000\nfont 250 Helvetica\ntext 0 0 Hi\n")
    make(d, "pens.gfx", FRAME + "pen 0 000000 0 0\nbrush 1 ff0000\n")
    with open(os.path.join(d, "junk.gfx"), "wb") as f:
        f.write(b"\x1f\x00\x12VLG Graphics Fil\0" + bytes(200))
    with open(os.path.join(d, "d3.gfx"), "wb") as f:
        f.write(b"<0000,QUORVEX Three-Dimensional Intermediate V1.0\n")
    FAILS = [
        ("missing intermediate", "none.gfx", "o.igs", {}, 1),
        ("output in a missing directory", "s.gfx", os.path.join("nodir", "o.igs"), {}, 1),
        ("wrong header", "junk.gfx", "o.igs", {}, 9),
        ("pens and brushes only", "pens.gfx", "o.igs", {}, 18),
        ("a 3D intermediate", "d3.gfx", "o.igs", {}, 18),
        ("the Parameter file cannot be created", "s.gfx", "o.igs", {"QUORVEX_FAIL": "open:3"}, 1),
        ("the Parameter file's write fails", "s.gfx", "o.igs", {"QUORVEX_FAIL": "write:1"}, 4),
        ("the Parameter file's disk is full", "s.gfx", "o.igs", {"QUORVEX_FAIL": "full:1"}, 10),
        ("the output's disk is full", "s.gfx", "o.igs", {"QUORVEX_FAIL": "full:2"}, 10),
        ("the output is /dev/full", "s.gfx", "/dev/full", {}, 10),
    ]
    for name, gfx, out, env, code in FAILS:
        before = {f: open(os.path.join(d, f), "rb").read() for f in os.listdir(d) if f.endswith(".gfx")}
        rc = convert(d, gfx, out, env=env)
        after = {f: open(os.path.join(d, f), "rb").read() for f in os.listdir(d) if f.endswith(".gfx")}
        t.check("%s: exit %d (%d), intermediates kept, nothing left" % (name, code, rc),
                rc == code and after == before and not os.path.exists(os.path.join(d, "o.igs"))
                and not temporaries(d))

    # occt-draw reads what we write: zigzag polylines whose numbers end at every
    # column of the Parameter records, a circle, and notes whose strings end at
    # every column.
    polylines, texts, edges_wanted = [], [], 1
    for i in range(30):
        n = 5 + i
        polylines.append("polyline" + "".join(" %d %d" % (1000 + 50 * j + i, 100 * i + (j % 2) * (37 + i))
                                              for j in range(n)) + "\n")
        edges_wanted += n - 1
    for i in range(70):
        texts.append("text 0 %d %s\n" % (i * 10, "T" * (i + 1) + ";,"[i % 2] * (i % 3)))
    body = ("pen 1 ff0000 0 0\n" + "".join(polylines) + "ellipse 2000 1500 500 500\nfont 100 Helvetica\n"
            + "".join(texts))
    make(d, "peer.gfx", FRAME + body)
    rc = convert(d, "peer.gfx", "peer.igs")
    crc, _ = check_file(d, "peer.igs")
    r = occtread.read_back(d, ["peer"])["peer"]
    want_box = [v * 25.4 / 1000 for v in (1000, 0, 1000 + 50 * 33 + 29, 100 * 29 + 37 + 29)]
    got = r["box"]
    t.check("occt-draw reads every entity: %s" % r, rc == 0 and crc == 0 and not r["faults"]
            and r["edges"] == edges_wanted and len(got) == 6
            and all(abs(g - w) < 1e-3 for g, w in zip(got[:2] + got[3:5], want_box)) and r["colours"] == ["RED"])

t.finish()
