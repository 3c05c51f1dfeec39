"""dxf-writer: pictures made with gfxmake.py become DXF drawings that ezdxf
loads strictly (readfile and an audit without errors), LibreOffice and
LibreCAD draw, and that look like the PICT writer's picture of the same input;
failures and hostile pictures end with their codes and leave no DXF behind."""
import json
import math
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import progtest as t  # noqa: E402
from gfxrecords import rec  # noqa: E402
from vlgmake import END, HEADER  # noqa: E402

PY = "/usr/bin/python3"
GFXMAKE = os.path.join(HERE, "..", "..", "tools", "gfxmake.py")

# Prints one JSON line per model-space entity, then the extents; exit 1 on
# audit errors, 2 when the file does not load.
EZ = r'''
import json, sys, ezdxf
try: d = ezdxf.readfile(sys.argv[1])
except Exception as e: print("LOAD-FAIL", e); sys.exit(2)
a = d.audit()
if a.has_errors: print("AUDIT", [e.message for e in a.errors]); sys.exit(1)
v = lambda x: [round(c, 6) for c in x] if hasattr(x, "__iter__") and not isinstance(x, str) else (round(x, 6) if isinstance(x, float) else x)
for e in d.modelspace():
    o = {"t": e.dxftype(), **{k: v(e.dxf.get(k)) for k in ("layer", "color", "start", "end", "center", "radius",
         "start_angle", "end_angle", "insert", "height", "rotation", "thickness", "text")
         if e.dxf.is_supported(k) and e.dxf.get(k) is not None}}
    if o["t"] == "POLYLINE": o["pts"] = [v(x.dxf.location) for x in e.vertices]
    print(json.dumps(o))
print(json.dumps({"t": "EXT", "min": v(d.header["$EXTMIN"]), "max": v(d.header["$EXTMAX"])}))
'''

# The dark pixels of a PNG in each quadrant of their bounding box: UL UR LL LR.
QUADRANTS = r'''
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("L"); w, h = im.size; px = im.load()
dark = [(x, y) for y in range(h) for x in range(w) if px[x, y] < 128]
if not dark: print("0 0 0 0"); sys.exit()
mx = (min(x for x, _ in dark) + max(x for x, _ in dark)) / 2; my = (min(y for _, y in dark) + max(y for _, y in dark)) / 2
q = {"UL": 0, "UR": 0, "LL": 0, "LR": 0}
for x, y in dark:
    if x != mx and y != my: q[("U" if y < my else "L") + ("L" if x < mx else "R")] += 1
print(q["UL"], q["UR"], q["LL"], q["LR"])
'''


def make(d, name, text):
    with open(os.path.join(d, name + ".txt"), "w", encoding="latin-1") as f:
        f.write(text)
    rc, _, err = t.run([PY, GFXMAKE, name + ".txt", name + ".gfx"], d)
    assert rc == 0, err
    return name + ".gfx"


def write(d, out, inp, timeout=60):
    rc, _, _ = t.run([t.program("dxf-writer"), out, "/T=" + inp, "/N"], d, timeout=timeout)
    return rc


def ezdxf_entities(d, name):
    """(exit code, entities, extents) of ezdxf's strict load."""
    p = subprocess.run([PY, "-c", EZ, name], cwd=d, capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        return p.returncode, p.stdout + p.stderr[-300:], None
    rows = [json.loads(line) for line in p.stdout.splitlines()]
    return 0, rows[:-1], rows[-1]


# Loads each file strictly; prints a line per file: "ok" or what went wrong.
EZ_MANY = r'''
import sys, ezdxf
for name in sys.argv[1:]:
    try:
        a = ezdxf.readfile(name).audit()
        print("ok" if not a.has_errors else "audit %s" % [e.message for e in a.errors][:3])
    except Exception as e:
        print("load %s" % str(e).replace("\\n", " "))
'''


def strict_loads(d, names):
    """{name: "ok" or the failure} of one ezdxf run over the files."""
    if not names:
        return {}
    p = subprocess.run([PY, "-c", EZ_MANY, *names], cwd=d, capture_output=True, text=True, timeout=300)
    answers = p.stdout.splitlines()
    return {name: answers[i] if i < len(answers) else "no answer" for i, name in enumerate(names)}


def near(a, b, eps=1e-6):
    return len(a) == len(b) and all(abs(x - y) < eps for x, y in zip(a, b))


SAMPLE = """frame 999 1000 0 0 4000 3000
brush 1 ff0000
pen 0 000000 10 10
move 0 0
line 1000 2000
pen 0 00ff00 0 0
rect 0 0 1000 500
polyline 0 0 1000 0 1000 1000
ellipse 2000 1000 1000 1000
arc 2000 1000 1000 1000 3000 1000 2000 2000
ellipse 0 0 2000 1000
font 10000 Helvetica
text 0 0 Hello
"""


def group_bytes(pairs):
    return b"".join(((b"%3d" if abs(c) < 999 else b"%4d") % c) + b"\r\n" + v.encode() + b"\r\n" for c, v in pairs)


def sample(d):
    inp = make(d, "s", SAMPLE)
    before = open(os.path.join(d, inp), "rb").read()
    t.check("sample: exit 0", write(d, "s.dxf", inp) == 0)
    t.check("sample: the intermediate is kept as it was", open(os.path.join(d, inp), "rb").read() == before)
    b = open(os.path.join(d, "s.dxf"), "rb").read()
    head = group_bytes([(0, "SECTION"), (2, "HEADER"), (9, "$EXTMIN"), (10, "0.0"), (20, "0.0"), (30, "0"),
                        (9, "$EXTMAX"), (10, "4.0"), (20, "3.0"), (30, "0"), (0, "ENDSEC"), (0, "SECTION"),
                        (2, "TABLES"), (0, "ENDSEC"), (0, "SECTION"), (2, "ENTITIES"), (0, "LINE"), (8, "0main"),
                        (62, "1"), (39, "0.01"), (10, "0.0"), (20, "0.0"), (30, "0.0"), (11, "1.0"), (21, "2.0"),
                        (31, "0.0")])
    t.check("sample: header, empty tables and the first entity byte for byte", b.startswith(head))
    t.check("sample: ENDSEC and EOF at the end", b.endswith(group_bytes([(0, "ENDSEC"), (0, "EOF")])))
    lines = b.split(b"\n")
    t.check("sample: every line ends with CR LF", lines[-1] == b"" and
            all(x.endswith(b"\r") and b"\r" not in x[:-1] for x in lines[:-1]))

    rc, e, x = ezdxf_entities(d, "s.dxf")
    t.check("sample: ezdxf loads and audits it (%s)" % (e if rc else "ok"), rc == 0)
    if rc:
        return
    t.check("sample: entity types", [a["t"] for a in e] == ["LINE"] * 5 + ["POLYLINE", "CIRCLE", "ARC", "POLYLINE",
                                                                           "TEXT"])
    t.check("sample: layers and colours (black pen with a red brush: red)",
            all(a["layer"] == "0main" for a in e) and [a["color"] for a in e] == [1] + [3] * 9)
    t.check("sample: the line and its width", near(e[0]["start"], (0, 0, 0)) and near(e[0]["end"], (1, 2, 0)) and
            e[0]["thickness"] == 0.01)
    sides = [(0, 0, 1, 0), (1, 0, 1, 0.5), (1, 0.5, 0, 0.5), (0, 0.5, 0, 0)]
    t.check("sample: the rectangle's four sides", all(near(a["start"][:2] + a["end"][:2], w)
                                                     for a, w in zip(e[1:5], sides)))
    t.check("sample: polyline", [p[:2] for p in e[5]["pts"]] == [[0, 0], [1, 0], [1, 1]])
    t.check("sample: circle", near(e[6]["center"], (2, 1, 0)) and e[6]["radius"] == 1)
    t.check("sample: arc from the end point to the start point, counterclockwise",
            near(e[7]["center"], (2, 1, 0)) and near((e[7]["start_angle"], e[7]["end_angle"]), (90, 360)))
    pts = e[8]["pts"]
    want = [(2 * math.cos(k * 0.3), math.sin(k * 0.3)) for k in range(21)] + [(2, 0)]
    t.check("sample: ellipse of radii 2 and 1 as 21 + 1 vertices",
            len(pts) == 22 and all(near(p[:2], w, 1e-5) for p, w in zip(pts, want)))
    a = math.radians(2)
    t.check("sample: text moved 0.4 H along 2 degrees, height 0.6 H",
            near(e[9]["insert"], (4 * math.cos(a), 4 * math.sin(a), 0)) and e[9]["height"] == 6.0 and
            e[9]["rotation"] == 0 and e[9]["text"] == "Hello")
    t.check("sample: extents from the frame", near(x["min"][:2], (0, 0)) and near(x["max"][:2], (4, 3)))

    if shutil.which("soffice"):
        subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(d, "lo"), "--headless",
                        "--convert-to", "svg", "--outdir", "svg", "s.dxf"], cwd=d, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        svg = os.path.join(d, "svg", "s.svg")
        t.check("sample: LibreOffice's DXF import draws it",
                os.path.exists(svg) and open(svg, encoding="utf-8").read().count("<path") >= 5)
    if shutil.which("librecad"):
        try:
            subprocess.run(["librecad", "dxf2pdf", "s.dxf"], cwd=d, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        except subprocess.TimeoutExpired:
            pass
        pdf = os.path.join(d, "s.pdf")
        t.check("sample: LibreCAD prints it", os.path.exists(pdf) and os.path.getsize(pdf) > 0)


# 270-degree arcs (centre (2, 1.5), radius 1) from S clockwise to E in the
# intermediate's coordinates, y upward: the quadrant left open.
ARCS = [("UR", (3000, 1500), (2000, 2500)), ("UL", (2000, 2500), (1000, 1500)),
        ("LL", (1000, 1500), (2000, 500)), ("LR", (2000, 500), (3000, 1500))]


def quadrants(d, png):
    p = subprocess.run([PY, "-c", QUADRANTS, png], cwd=d, capture_output=True, text=True, timeout=120)
    return dict(zip(("UL", "UR", "LL", "LR"), map(int, p.stdout.split()))) if p.returncode == 0 else None


def orientation(d):
    """y grows upward in the intermediate and in DXF: ezdxf's drawing of our file
    and LibreOffice's of the PICT writer's picture leave the same quadrant open."""
    if not shutil.which("soffice"):
        return
    picts = []
    for open_at, s, e in ARCS:
        name = "arc" + open_at
        inp = make(d, name, "frame 999 1000 0 0 4000 3000\npen 1 000000 0 0\narc 2000 1500 1000 1000 %d %d %d %d\n"
                   % (s + e))
        shutil.copy(os.path.join(d, inp), os.path.join(d, name + "-p.gfx"))
        t.check(name + ": written", write(d, name + ".dxf", inp) == 0)
        rc, _, _ = t.run([t.program("pict-writer"), name + ".pict", "/T=" + name + "-p.gfx", "/N"], d)
        t.check(name + ": PICT written", rc == 0)
        picts.append(name + ".pict")
    subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(d, "lo"), "--headless",
                    "--convert-to", "png", "--outdir", "png", *picts], cwd=d, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    for open_at, _, _ in ARCS:
        name = "arc" + open_at
        p = subprocess.run([PY, "-m", "ezdxf", "pillow", name + ".dxf", "-o", name + "-ez.png", "-i", "400", "-b",
                            "FFFFFF"], cwd=d, capture_output=True, timeout=300)
        t.check(name + ": ezdxf draws it", p.returncode == 0)
        for png in ("png/%s.png" % name, name + "-ez.png"):
            q = quadrants(d, png) if os.path.exists(os.path.join(d, png)) else None
            ok = q is not None and all(q[k] > 0 for k in q if k != open_at) and q[open_at] * 10 < sum(q.values())
            t.check("%s: %s open at %s (%s)" % (name, png, open_at, q), ok)


def mends(d):
    cases = {
        "big": "realframe 999 1 0 0 4 3\nmove 0 0\nline 2e15 -3e15\n",
        "ctl": "frame 999 1000 0 0 4000 3000\nfont 1000 Helvetica\ntext 0 0 a\\x0d\\x0ab\\x07c\\x7fd\n",
        "nf": "move 0 0\nline 1 2\n",
        "two": "frame 999 1000 0 0 4000 3000\nline 1000 0\nframe 999 1000 0 0 8000 6000\nline 2000 0\n",
    }
    got = {}
    for name, text in cases.items():
        rc = write(d, name + ".dxf", make(d, name, text))
        r, e, x = ezdxf_entities(d, name + ".dxf") if rc == 0 else (rc, [], None)
        t.check("%s: exit 0 and a strict load (%d %s)" % (name, rc, e if r else ""), rc == 0 and r == 0)
        got[name] = (e, x) if r == 0 else ([], None)
    big = got["big"][0]
    t.check("huge reals as digits, read back", len(big) == 1 and abs(big[0]["end"][0] / 2e15 - 1) < 1e-12 and
            abs(big[0]["end"][1] / -3e15 - 1) < 1e-12)
    t.check("no overflow mark", b"#MAX" not in open(os.path.join(d, "big.dxf"), "rb").read())
    t.check("control bytes as blanks", [e["text"] for e in got["ctl"][0]] == ["a  b c d"])
    t.check("entities without a frame", [e["t"] for e in got["nf"][0]] == ["LINE"])
    t.check("a second frame: both lines, one header",
            [e["t"] for e in got["two"][0]] == ["LINE", "LINE"] and got["two"][1] is not None and
            near(got["two"][1]["max"][:2], (4, 3)) and open(os.path.join(d, "two.dxf"), "rb").read().count(b"EXTMIN") == 1)


def failures(d):
    rc, out, _ = t.run([t.program("dxf-writer"), "?"], d)
    t.check("module query", rc == 0 and out == b"QUORVEX Module = DXF")
    e = os.path.join(d, "empty")
    os.mkdir(e)
    rc, _, _ = t.run([t.program("dxf-writer")], e)
    t.check("no argument: 0, nothing written", rc == 0 and os.listdir(e) == [])
    rc, out, _ = t.run([t.program("quorvex"), "list"], d)
    t.check("quorvex list names the writer", b'writer 0 dxf-writer "DXF" .dxf\n' in out)

    pens = make(d, "pens", "frame 999 1000 0 0 4000 3000\npen 1 000000 0 0\nbrush 1 ff0000\nfont 100 Times\n")
    _, ident, _ = t.run([t.program("gfxtrace"), "--ident"], d)
    with open(os.path.join(d, "d.3d"), "wb") as f:
        f.write(b"<0000," + ident.strip() + b",Source type:DXF\n<1000,32,5.0,,1.0,1,1.0,INCH>\n<2000,\n>\n<3000,\n"
                b"<110,0,0,0,0,1,0,0,0.0,0.0,0.0,1.0,2.0,0.0>\n>\n>\n")
    with open(os.path.join(d, "junk.gfx"), "wb") as f:
        f.write(bytes(range(7, 107)))
    for what, inp, out, code in [("pens only", pens, "p.dxf", 18), ("3D input", "d.3d", "d.dxf", 18),
                                 ("a foreign header", "junk.gfx", "j.dxf", 9),
                                 ("no intermediate", "none.gfx", "m.dxf", 1),
                                 ("an output that cannot be made", pens, "nodir/x.dxf", 1)]:
        before = open(os.path.join(d, inp), "rb").read() if os.path.exists(os.path.join(d, inp)) else None
        rc = write(d, out, inp)
        kept = before is None or open(os.path.join(d, inp), "rb").read() == before
        t.check("%s: exit %d (%d), no DXF, the intermediate kept" % (what, code, rc),
                rc == code and not os.path.exists(os.path.join(d, out)) and kept)
    # dxf-reader writes a 3D intermediate, which this writer does not take.
    subprocess.run([PY, "-c", "import ezdxf; d = ezdxf.new('R12'); d.modelspace().add_line((0, 0), (1, 1)); "
                    "d.saveas('in.dxf')"], cwd=d, check=True)
    rc, _, _ = t.run([t.program("quorvex"), "convert", "in.dxf", "back.dxf", "/N"], d, timeout=60)
    t.check("quorvex convert DXF to DXF: 18 (%d) and no output" % rc,
            rc == 18 and not os.path.exists(os.path.join(d, "back.dxf")))


def picture(*records, real=False):
    frame = (rec(1, struct.pack("<HH5d", 999, 1, 1.0, 0, 0, 4, 3)) if real
             else rec(1, struct.pack("<6h", 999, 1000, 0, 0, 4000, 3000)))
    return HEADER + frame + b"".join(records) + END


def hostile(d):
    """Each ends 0 with a file ezdxf loads strictly, or with its code and no DXF."""
    r2 = lambda x, y: struct.pack("<2d", x, y)
    nan, inf = float("nan"), float("inf")
    text = lambda body: rec(24, struct.pack("<2h", 0, 0) + body)
    cases = [
        ("reals of 1e300 and NaN", picture(rec(8, r2(0, 0)), rec(9, r2(1e300, nan)), rec(9, r2(-inf, 1e-300)),
                                           rec(19, r2(1, 1) + struct.pack("<2d", 1e300, 1)),
                                           rec(17, r2(0, 0) + struct.pack("<2d", nan, nan) + r2(1, 0) + r2(0, 1)),
                                           rec(23, struct.pack("<d", nan) + b"T\0"), rec(24, r2(nan, 0) + b"x\0"),
                                           real=True), 0),
        ("a text of 70 000 bytes with NULs", picture(rec(23, struct.pack("<h", 100) + b"T\0"),
                                                     text(b"ab\0cd" * 14000)), 0),
        ("a polyline that claims 65535 points and holds 200 000",
         picture(rec(15, struct.pack("<H", 65535) + struct.pack("<2h", 1, 2) * 200000)), 0),
        ("a polyline cut inside a point", picture(rec(15, struct.pack("<H", 3) + struct.pack("<3h", 1, 2, 3))), 0),
        ("an arc with equal start and end points and radii 0",
         picture(rec(17, struct.pack("<8h", 100, 100, 50, 50, 150, 100, 150, 100)),
                 rec(17, struct.pack("<8h", 100, 100, 0, 0, 150, 100, 100, 150)),
                 rec(19, struct.pack("<4h", 100, 100, 0, 70)), rec(19, struct.pack("<4h", 100, 100, 0, 0))), 0),
        ("records without their bodies", picture(*(rec(op) for op in (3, 4, 8, 9, 14, 15, 16, 17, 19, 22, 23, 24))),
         0),
        ("a shape left to the decomposition", picture(rec(18, struct.pack("<8h", 100, 100, 50, 50, 150, 100, 100,
                                                                           150))), 0),
    ]
    for what, data, code in cases:
        with open(os.path.join(d, "h.gfx"), "wb") as f:
            f.write(data)
        if os.path.exists(os.path.join(d, "h.dxf")):
            os.remove(os.path.join(d, "h.dxf"))
        rc = write(d, "h.dxf", "h.gfx", timeout=120)
        r, e, _ = ezdxf_entities(d, "h.dxf") if rc == 0 else (None, None, None)
        t.check("%s: exit %d (%d)%s" % (what, code, rc, "" if r in (0, None) else ", ezdxf: %s" % e),
                rc == code and (rc != 0 or r == 0) and (rc == 0 or not os.path.exists(os.path.join(d, "h.dxf"))))
        if what.startswith("a text"):
            t.check("the text ends at its first NUL", r == 0 and [x.get("text") for x in e] == ["ab"])
        if what.startswith("a polyline that"):
            t.check("65535 vertices", r == 0 and len(e[0]["pts"]) == 65535)

    # Cut anywhere: the header check fails (9), or the entities so far are written
    # (0), or none came yet (18).
    whole = open(os.path.join(d, make(d, "cut", SAMPLE)), "rb").read()
    bad, written = [], []
    for n in range(0, len(whole), 3):
        with open(os.path.join(d, "c%d.gfx" % n), "wb") as f:
            f.write(whole[:n])
        rc = write(d, "c%d.dxf" % n, "c%d.gfx" % n)
        if rc == 0:
            written.append("c%d.dxf" % n)
        elif rc not in (9, 18) or os.path.exists(os.path.join(d, "c%d.dxf" % n)):
            bad.append((n, rc))
    bad += [(name, why) for name, why in strict_loads(d, written).items() if why != "ok"]
    t.check("cut intermediates end 0 with a readable file, 9 or 18 (%s)" % bad, not bad and written)


def sizes(d):
    """Text lengths and point counts across the record's and the kept text's
    limits, one picture of each kind."""
    lengths = (0, 1, 254, 255, 256, 65534, 65535, 65536, 70000)
    texts = [bytes(0x41 + (i + n) % 26 for i in range(n)) for n in lengths]
    counts = (0, 1, 2, 254, 255, 16383, 65535)
    pictures = {
        "t": picture(rec(23, struct.pack("<h", 100) + b"T\0"),
                     *(rec(24, struct.pack("<2h", 0, 0) + body + b"\0") for body in texts)),
        "p": picture(*(rec(16, struct.pack("<H", n) + b"".join(struct.pack("<2h", i % 4000, i // 4000)
                                                               for i in range(n))) for n in counts)),
    }
    got = {}
    for name, data in pictures.items():
        with open(os.path.join(d, name + ".gfx"), "wb") as f:
            f.write(data)
        rc = write(d, name + ".dxf", name + ".gfx")
        r, e, _ = ezdxf_entities(d, name + ".dxf") if rc == 0 else (rc, [], None)
        t.check("sizes %s: exit 0 and a strict load (%d %s)" % (name, rc, e if r else ""), rc == 0 and r == 0)
        got[name] = e if r == 0 else []
    read = [x.get("text") for x in got["t"]]
    for i, n in enumerate(lengths):
        want = texts[i][:65535].decode()
        t.check("a text of %d bytes: %d kept and read back" % (n, len(want)), i < len(read) and read[i] == want)
    polygons = got["p"]
    for i, n in enumerate(counts):
        pts = polygons[i]["pts"] if i < len(polygons) else None
        t.check("a polygon of %d points" % n, pts is not None and len(pts) == n and
                (n == 0 or near(pts[-1][:2], (((n - 1) % 4000) / 1000, ((n - 1) // 4000) / 1000))))


with t.scratch() as d:
    failures(d)
    sample(d)
    mends(d)
    hostile(d)
    sizes(d)
    orientation(d)
t.finish()
