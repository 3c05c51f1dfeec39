"""iges-writer on 3D intermediates: the entries and Parameter texts igescheck.py
reads back for copied entities and rebuilt owners, hostile texts, and ezdxf
drawings through dxf-reader and iges-writer into occt-draw."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)
import occtread  # noqa: E402
import progtest as t  # noqa: E402

IW = t.program("iges-writer")
PY = "/usr/bin/python3"
ID = "QUORVEX Three-Dimensional Intermediate V1.0"
HEAD = "<0000,%s,Source type:IGES\n" % ID
GLOBAL = "<1000,32,10.0,,1.0,1,1.0,INCH>\n"
P0 = "<0,0,0,0,0,0,0,0>"
NOTE = "<212,0,0,0,0,0,0,0,1,1,1.0,1.0,1,,0.0,0,,0.0,0.0,0.0,1HN>"
LEADER = "<214,1,0,0,0,0,0,0,1,0.5,0.25,0.0,0.0,0.0,5.0,0.0>"
WITNESS = "<106,40,0,0,0,0,0,0,1,2,0.0,0.0,0.0,1.0,1.0>"
LINE = "<110,0,0,0,0,0,0,0,0.0,0.0,0.0,1.0,1.0,0.0>"


def geometry(body, units="INCH"):
    return HEAD + GLOBAL.replace("INCH", units) + "<2000,\n>\n<3000,\n" + body + "\n>\n>\n"


def convert(d, text, name="g"):
    with open(os.path.join(d, name + ".3d"), "w", encoding="latin-1") as f:
        f.write(text)
    rc, _, _ = t.run([IW, name + ".igs", "/T=%s.3d" % name, "/N"], d, timeout=120)
    if rc != 0:
        return rc, []
    p = subprocess.run([sys.executable, os.path.join(TOOLS, "igescheck.py"), os.path.join(d, name + ".igs")],
                       stdout=subprocess.PIPE)
    lines = p.stdout.decode("latin-1").splitlines()
    return (rc if p.returncode == 0 else "igescheck: %s" % lines[-1:]), lines


def entities(lines):
    """Directory number -> (type, status, colour, view, matrix, Parameter text)."""
    out = {}
    for line in lines:
        m = re.match(r"D(\d+) (\d+) form=\S+ status=(\d+) font=\S+ weight=\S+ colour=(\S+) view=(\S+) matrix=(\S+)"
                     r" \| (.*)$", line)
        if m:
            out[int(m[1])] = (int(m[2]), m[3], int(m[4]), int(m[5]), int(m[6]), m[7])
    return out


def texts(lines):
    return [e[5] for e in entities(lines).values()]


def temporaries(d):
    return [f for f in os.listdir(d) if re.match(r"(?i)zt\d*\.tmp$", f)]


# What the owners make of their members; members are written first, in order.
OWNERS = [
    ("a line copied with its line font", "<110,0,0,0,0,1,0,0,1.0,2.0,0.0,3.0,4.0,0.0>",
     ["110,1.0,2.0,0.0,3.0,4.0,0.0"]),
    ("composite curve", "<102,0,0,0,0,0,0,0,3>" + LINE * 3 + ">", ["102,3,1,3,5,0,0"]),
    ("composite curve with a missing piece", "<102,0,0,0,0,0,0,0,2>" + P0 + LINE + ">", ["102,2,0,1,0,0"]),
    ("unbounded plane", "<108,0,0,0,0,0,0,0,0.0,0.0,1.0,0.0,0,0.0,0.0,0.0,1.0>",
     ["108,0.0,0.0,1.0,0.0,0,0.0,0.0,0.0,1.0"]),
    ("bounded plane", "<116,0,0,0,0,0,0,0,7.0,8.0,0.0><108,0,0,0,0,0,0,0,0.0,0.0,1.0,0.0,1,0.0,0.0,0.0,1.0>" + LINE,
     ["108,0.0,0.0,1.0,0.0,3,0.0,0.0,0.0,1.0"]),
    ("tabulated cylinder: the directrix first", "<122,0,0,0,0,0,0,0,0,0.0,0.0,5.0>" + LINE, ["122,1,0.0,0.0,5.0"]),
    ("angular dimension", "<202,0,0,0,0,0,0,0,0,0,0,1.0,2.0,3.0,0,0>" + NOTE + WITNESS * 2 + LEADER * 2 + ">",
     ["202,1,3,5,1.0,2.0,3.0,7,9,0,0"]),
    ("diameter dimension", "<206,0,0,0,0,0,0,0,0,0,0,4.0,5.0>" + NOTE + LEADER * 2 + ">", ["206,1,3,5,4.0,5.0,0,0"]),
    ("general label", "<210,0,0,0,0,0,0,0,0>" + NOTE + LEADER * 3 + ">", ["210,1,3,3,5,7,0,0"]),
    ("linear dimension without a note", "<216,0,0,0,0,0,0,0,0,0,>" + LEADER * 2 + ">", ["216,0,1,3,0,0,0,0"]),
    ("ordinate dimension with a witness line", "<218,0,0,0,0,0,0,0,0,0>" + NOTE + WITNESS + ">", ["218,1,3,0,0"]),
    ("point dimension with a composite curve",
     "<220,0,0,0,0,0,0,0,0,0,0>" + NOTE + LEADER + "<102,0,0,0,0,0,0,0,1>" + LINE + ">>", ["220,1,3,7,0,0"]),
    ("radius dimension", "<222,0,0,0,0,0,0,0,0,0,6.0,7.0>" + NOTE + LEADER + ">", ["222,1,3,6.0,7.0,0,0"]),
    ("general symbol", "<228,0,0,0,0,0,0,0,0>" + NOTE + LINE + "<116,0,0,0,0,0,0,0,1.0,1.0,0.0>" + LEADER * 2 + ">",
     ["228,1,2,3,5,2,7,9,0,0"]),
    ("subfigure instance", "<408,0,0,0,0,0,0,0,1.0,2.0,0.0,1.0><116,0,0,0,0,0,0,0,0.0,0.0,0.0>>",
     ["308,999,1H ,1,1", "408,3,1.0,2.0,0.0,1.0"]),
    ("drawing with a view and a note",
     "<404,0,0,0,0,0,0,0><4040,0,0,0,0,0,0,0,9.0,9.0><4040,0,0,0,0,0,0,0,1.0,2.0><410,0,0,0,0,0,0,0,1.0>"
     + P0 * 6 + ">" + NOTE + ">",
     ["410,0,1.0,0,0,0,0,0,0,0,0", "404,1,1,1.0,2.0,1,3"]),
    ("a Hollerith string holding '>'", "<212,0,0,0,0,0,0,0,1,5,1.0,1.0,1,,0.0,0,,0.0,0.0,0.0,5HA>B<C>" + LINE,
     ["212,1,5,1.0,1.0,1,,0.0,0,,0.0,0.0,0.0,5HA>B<C", "110,0.0,0.0,0.0,1.0,1.0,0.0"]),
    ("a number past 16 bits and a negative one pass over", "<99999,0,0,0,0,0,0,0,1.0><-7,0,0,0,0,0,0,0>" + LINE,
     ["110,0.0,0.0,0.0,1.0,1.0,0.0"]),
]

with t.scratch() as d:
    for name, body, want in OWNERS:
        rc, lines = convert(d, geometry(body))
        got = texts(lines)
        t.check("%s: %s" % (name, got), rc == 0 and all(w in got for w in want))

    # Directory fields: members carry subordinate switch 1, a matrix points
    # from the entity after it and only from that one, a view outside a
    # drawing reaches what is drawn in it, a 308 is definition use.
    body = ("<102,0,0,0,0,0,0,0,1>" + LINE + ">"
            "<124,0,0,0,0,0,0,0,1.0,0.0,0.0,5.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0><100,0,0,0,0,0,0,0,0.0,0.0,0.0,1.0,0.0,1.0,0.0>"
            "<116,0,0,0,0,0,0,0,7.0,8.0,0.0>"
            "<410,0,0,0,0,0,0,0,1.0>" + P0 * 6 + ">" + LINE + ">"
            "<408,0,0,0,0,0,0,0,1.0,2.0,0.0,1.0><116,0,0,0,0,0,0,0,0.0,0.0,0.0>>")
    rc, lines = convert(d, geometry(body))
    e = entities(lines)
    want = {1: (110, "00010000", 0, 0, 0), 3: (102, "00000000", 0, 0, 0), 5: (124, "00000000", 0, 0, 0),
            7: (100, "00000000", 0, 0, 5), 9: (116, "00000000", 0, 0, 0), 11: (410, "00000000", 0, 0, 0),
            13: (110, "00000000", 0, 11, 0), 15: (116, "00010000", 0, 0, 0), 17: (308, "00000201", 0, 0, 0),
            19: (408, "00000000", 0, 0, 0)}
    t.check("Directory fields: %s" % lines, rc == 0 and all(e.get(k, ())[:5] == v for k, v in want.items()))

    # Mended: a Color Definition's pointer reaches the owner it colours, 314 is
    # no member, the millimetre unit is kept, a 402 of two lists writes its members.
    body = ("<314,0,0,0,0,0,0,0,100.0,0.0,0.0,3HRED><102,0,0,0,-1,0,0,0,2>" + LINE * 2 + ">"
            "<102,0,0,0,0,0,0,0,2><314,0,0,0,0,0,0,0,0.0,100.0,0.0,5HGREEN>"
            "<110,0,0,0,-1,0,0,0,2.0,0.0,0.0,3.0,0.0,0.0>" + LINE + ">"
            "<402,3,0,0,0,0,0,0><410,0,0,0,0,0,0,0,2.0>" + P0 * 6 + ">><116,0,0,0,0,0,0,0,5.0,5.0,0.0>>")
    rc, lines = convert(d, geometry(body, "mm"))
    e = entities(lines)
    t.check("mends: %s" % lines, rc == 0 and e.get(7, (0, 0, 0))[2] == -1 and e.get(11, (0, 0, 0))[2] == -9
            and e.get(15, ())[5:] == ("102,2,11,13,0,0",) and any(",2,2HMM," in l for l in lines)
            and "116,5.0,5.0,0.0" in texts(lines) and not any(v[0] == 402 for v in e.values()))

    # Hostile texts end with a file igescheck accepts (or 18 or 9), in bounded time, nothing left.
    HOSTILE = [
        ("100 000 nested owners", "<102,0,0,0,0,0,0,0,1>" * 100000 + LINE + ">" * 100000 + LINE, 0, True),
        ("cut inside owners and a Hollerith count",
         "<102,0,0,0,0,0,0,0,1>" * 50 + LINE + "<212,0,0,0,0,0,0,0,1,3,1.0,1.0,1,,0.0,0,,0.0,0.0,0.0,30000HAB", 0, True),
        ("an owner text of 1000 characters", "<102,0,0,0,0,0,0,0," + "9" * 1000 + ">" + LINE + ">", 0, True),
        ("unbalanced '>' at the top", LINE + ">>>>" + LINE, 0, True),
        ("100 000 placeholders in a composite curve", "<102,0,0,0,0,0,0,0,1>" + P0 * 100000 + LINE + ">", 0, True),
        ("a subfigure in a subfigure in a composite curve",
         "<102,0,0,0,0,0,0,0,1><408,0,0,0,0,0,0,0,0,0,0,1><408,0,0,0,0,0,0,0,0,0,0,1>" + LINE + ">>>", 0, True),
        ("a drawing of 10 000 views",
         "<404,0,0,0,0,0,0,0>" + ("<410,0,0,0,0,0,0,0,1.0>" + P0 * 6 + ">") * 10000 + ">", 0, False),
    ]
    for name, body, code, has_line in HOSTILE:
        text = geometry(body) if not name.startswith("cut") else HEAD + GLOBAL + "<3000,\n" + body
        rc, lines = convert(d, text, "h")
        t.check("hostile: %s (%s)" % (name, rc), rc == code and (not has_line or any(" 110 " in l for l in lines))
                and not temporaries(d))
    for name, text, code in (("containers only", HEAD + GLOBAL + "<2000,\n>\n<3000,\n>\n>\n", 18),
                             ("not the identification text", "<0000,not the identification text\n", 9)):
        rc, _ = convert(d, text, "x")
        t.check("%s: exit %d (%s), no output" % (name, code, rc),
                rc == code and not os.path.exists(os.path.join(d, "x.igs")) and not temporaries(d))

    # Peers: ezdxf drawing -> dxf-reader -> iges-writer (through quorvex) -> occt-draw.
    make = ("import ezdxf\nfrom ezdxf import bbox\n"
            "d = ezdxf.new('R12'); m = d.modelspace(); d.header['$EXTMIN'] = (0, 0, 0); d.header['$EXTMAX'] = (12, 12, 0)\n"
            "m.add_line((0, 0), (4, 0)); m.add_circle((2, 2), 1); m.add_arc((2, 2), 2, 0, 90)\n"
            "m.add_polyline2d([(5, 0), (6, 0), (6, 1), (5, 1)]); m.add_text('A>B', dxfattribs={'height': 1, 'insert': (0, 3)})\n"
            "d.blocks.new('K').add_line((0, 0), (1, 0)); m.add_blockref('K', (10, 10))\n"
            "x = bbox.extents(e for e in m if e.dxftype() != 'TEXT')\n"
            "print(' '.join('%.3f' % (v * 25.4) for v in (x.extmin.x, x.extmin.y, x.extmax.x, x.extmax.y)))\n"
            "d.saveas('t.dxf')\n")
    p = subprocess.run([PY, "-c", make], cwd=d, stdout=subprocess.PIPE, check=True, timeout=120)
    want_box = [float(v) for v in p.stdout.split()]
    rc, _, _ = t.run([t.program("quorvex"), "convert", "t.dxf", "t.igs", "/N"], d, timeout=120)
    with open(os.path.join(d, "c.3d"), "w") as f:
        f.write(geometry("<314,0,0,0,0,0,0,0,100.0,0.0,0.0,3HRED><100,0,0,0,-1,0,0,0,0.0,0.0,0.0,1.0,0.0,1.0,0.0>"))
    rc2, _, _ = t.run([IW, "c.igs", "/T=c.3d", "/N"], d)
    r = occtread.read_back(d, ["t", "c"])
    got = r["t"]["box"]
    t.check("dxf chain into occt-draw: %s" % r["t"], rc == 0 and not r["t"]["faults"] and r["t"]["edges"] == 7
            and len(got) == 6 and all(abs(g - w) < 1e-2 for g, w in zip(got[:2] + got[3:5], want_box)))
    t.check("a Color Definition reads back RED: %s" % r["c"], rc2 == 0 and not r["c"]["faults"]
            and r["c"]["colours"] == ["RED"])

t.finish()
