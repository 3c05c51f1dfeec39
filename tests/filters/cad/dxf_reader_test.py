"""dxf-reader: ezdxf writes the drawings (text and binary, R12 and R2000), the
reader turns them into the 3D intermediate, gfxtrace projects the result."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import progtest as t  # noqa: E402

PY = "/usr/bin/python3"
OWNERS = {"404", "408", "410", "102"}  # 102 Composite Curve, 410 View


def structure_ok(text):
    """Containers and owners open a level that a lone '>' closes; every record is closed."""
    depth, i = 0, 0
    while i < len(text):
        c = text[i]
        if c == "<":
            j = text.find(",", i)
            if j < 0:
                return False
            number = text[i + 1:j]
            if number in ("0000", "2000", "3000"):
                depth += 1
                i = text.find("\n", j) + 1
                continue
            k = text.find(">", j)
            if k < 0:
                return False
            depth += number in OWNERS
            i = k + 1
            continue
        if c == ">":
            depth -= 1
            if depth < 0:
                return False
        i += 1
    return depth == 0 and text.rstrip("\n").split("\n")[-1] == ">"


MAKE = r'''
import ezdxf
d = ezdxf.new("R12", setup=True)
m = d.modelspace(); m.dxf.extmin = (-100, 5, 0); m.dxf.extmax = (20, 30, 0)
d.layers.add("R", color=1); d.layers.add("F", color=2).freeze()
m.add_line((0, 0), (1, 2), dxfattribs={"layer": "R", "linetype": "DASHED"})
m.add_line((7, 7), (8, 7), dxfattribs={"layer": "F"})
m.add_circle((1, 1), 2, dxfattribs={"extrusion": (0, 0, -1)})
b = d.blocks.new("B1", base_point=(5, 5, 0)); b.add_line((5, 5), (6, 5))
m.add_blockref("B1", (10, 20), dxfattribs={"xscale": 2, "yscale": 2, "rotation": 90})
m.add_blockref("NOSUCH", (1, 1))
d.layout("Layout1").add_text("PAPER", dxfattribs={"height": 1})
assert not d.audit().has_errors
d.saveas("t.dxf"); d.saveas("b.dxf", fmt="bin")
a = ezdxf.new("R2000"); a.layers.add("R", color=1)
a.modelspace().add_line((0, 0), (1, 2), dxfattribs={"layer": "R"})
assert not a.audit().has_errors
a.saveas("a.dxf"); a.saveas("ab.dxf", fmt="bin")
'''


MAKE_POLYLINES = r"""
import ezdxf
for frame in (0, 1):
    d = ezdxf.new("R12"); d.header["$SPLFRAME"] = frame; m = d.modelspace()
    m.add_polyline2d([(0, 0, 0.5), (2, 0, -1), (4, 0, 2), (6, 0, 0)], format="xyb", close=True,
                     dxfattribs={"default_start_width": 0.25, "elevation": (0, 0, 3)})
    s = m.add_polyline2d([(0, 70), (5, 75), (10, 70), (15, 75)]); s.dxf.flags |= 4
    for v in list(s.vertices)[1:3]: v.dxf.flags = 16
    m.add_polyline3d([(1, 2, 3), (4, 5, 6), (7, 8, 9)], close=True)
    pm = m.add_polymesh(size=(3, 2))
    for i in range(3):
        for j in range(2): pm.set_mesh_vertex((i, j), (i, j, i + j))
    pm.close(True, True)
    pf = m.add_polyface(); pf.append_face([(0, 0, 0), (1, 0, 0), (1, 1, 0)])
    b = d.blocks.new("P"); b.add_polyline2d([(0, 0), (1, 0)])
    m.add_blockref("P", (10, 10))
    p = d.layout("Layout1")
    p.add_viewport(center=(5, 5), size=(8, 4), view_center_point=(1, 2), view_height=40)
    assert not d.audit().has_errors
    d.saveas("s%d.dxf" % frame); d.saveas("s%db.dxf" % frame, fmt="bin")
"""

CHECK_ARCS = r"""
import sys
from ezdxf.math import bulge_to_arc
arcs = [[float(v) for v in l.strip("<>\n").split(",")[8:15]] for l in open(sys.argv[1]) if l.startswith("<100,0,1,")]
want = [((0, 0), (2, 0), 0.5), ((2, 0), (4, 0), -1), ((4, 0), (6, 0), 2)]
assert len(arcs) == 3, arcs
for a, (p, q, b) in zip(arcs, want):
    c = bulge_to_arc(p, q, b)[0]; s, e = (p, q) if b > 0 else (q, p)
    assert abs(a[0] - 3) < 1e-12, a
    assert max(abs(a[1] - c.x), abs(a[2] - c.y), abs(a[3] - s[0]), abs(a[4] - s[1]), abs(a[5] - e[0]), abs(a[6] - e[1])) < 1e-9, (a, c)
"""


def no_temporaries(d):
    return not [n for n in os.listdir(d) if re.match(r"(?i)zt\d*\.tmp$", n)]


def polylines_and_viewports(d):
    subprocess.run([PY, "-c", MAKE_POLYLINES], cwd=d, check=True)
    os.mkdir(os.path.join(d, "sub"))
    for f in ("s0", "s0b", "s1", "s1b"):
        t.check(f"{f}: exit 0", read(d, f + ".dxf", "sub/" + f + ".3d") == 0)
    t.check("no temporary file beside the intermediate or here", no_temporaries(d) and no_temporaries(os.path.join(d, "sub")))
    s0, s1 = text(d, "sub/s0.3d"), text(d, "sub/s1.3d")
    t.check("polylines: text and binary alike", s0 == text(d, "sub/s0b.3d") and s1 == text(d, "sub/s1b.3d"))
    t.check("polylines: structure", structure_ok(s0) and structure_ok(s1))
    t.check("wide polyline: line weight 819", "<102,0,0,0,0,1,819,0,0,0>\n" in s0)
    t.check("bulged arcs agree with ezdxf's bulge_to_arc",
            subprocess.run([PY, "-c", CHECK_ARCS, os.path.join(d, "sub/s0.3d")]).returncode == 0)
    t.check("closed bulged polyline: closing line in the plane of its elevation",
            "<110,0,1,0,0,1,0,0,6.0,0.0,3.0,0.0,0.0,3.0,0,0>\n" in s0)
    t.check("SPLFRAME 0: frame points left out", "<110,0,1,0,0,1,0,0,0.0,70.0,0.0,15.0,75.0,0.0,0,0>\n" in s0
            and ",5.0,75.0" not in s0)
    t.check("SPLFRAME 1: frame points are segment ends", "<110,0,1,0,0,1,0,0,0.0,70.0,0.0,5.0,75.0,0.0,0,0>\n" in s1
            and "<110,0,1,0,0,1,0,0,10.0,70.0,0.0,15.0,75.0,0.0,0,0>\n" in s1)
    t.check("closed 3D polyline", "<110,0,1,0,0,1,0,0,7.0,8.0,9.0,1.0,2.0,3.0,0,0>\n" in s0)
    # 3 x 2 closed in M and N: 2 records of 3 + 1 points, 3 records of 2 + 1 points.
    t.check("closed polygon mesh", "<106,2,0,0,0,1,0,0,2,4,0.0,0.0,0.0,1.0,0.0,1.0,2.0,0.0,2.0,0.0,0.0,0.0>\n" in s0
            and "<106,2,0,0,0,1,0,0,2,3,2.0,0.0,2.0,2.0,1.0,3.0,2.0,0.0,2.0>\n" in s0
            and len(re.findall(r"^<106,2,0,0,0,1,0,0,2,4,", s0, re.M)) == 2
            and len(re.findall(r"^<106,2,0,0,0,1,0,0,2,3,", s0, re.M)) == 4)
    t.check("polyface triangle: one run, not closed back", "<106,2,0,0,0,1,0,0,2,3,0.0,0.0,0.0,1.0,0.0,0.0,1.0,1.0,0.0>\n" in s0)
    t.check("polyline in a block: a subordinate curve", "<102,0,1,0,0,1,0,0,0,0>\n" in s0)
    view = s0.index("<410,0,2,0,0,1,0,1,0.1,0,0>\n")
    t.check("viewport: a view in pass 1", view < s0.index("<3000,\n") and s0.count("<410,") == 1)
    t.check("viewport: draw origin and matrix before the view",
            "<4040,0,0,0,0,1,0,0,5.0,5.0>\n<124,0,0,0,0,1,0,0,1.0,0.0,0.0,-1.0,0.0,1.0,0.0,-2.0,0.0,0.0,1.0,0.0>\n<410," in s0)

    # Group by group: selection by tile mode and id, direction (0, 0, -1), clip planes.
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "hostile"))
    import hostile as h
    line = [(0, "LINE"), (8, "0"), (10, 7), (20, 7), (30, 0), (11, 8), (21, 8), (31, 0)]
    for mode, ids, views in ((0, (1, 2, 3), 2), (1, (1, 2, 3), 1)):
        header = [(0, "SECTION"), (2, "HEADER"), (9, "$TILEMODE"), (70, mode), (0, "ENDSEC")]
        body = []
        for i in ids:
            body += h.dxf_viewport((0, 0, -1), vid=i)
        with open(os.path.join(d, "vp.dxf"), "wb") as f:
            f.write(h.dxf_text(header + h.DXF_ENTITIES + body + line + h.DXF_END))
        rc = read(d, "vp.dxf", "vp.3d")
        got = text(d, "vp.3d")
        t.check(f"tile mode {mode}: {views} views", rc == 0 and got.count("<410,") == views and structure_ok(got))
        t.check(f"tile mode {mode}: the line follows", "<110,0,0,0,0,1,0,0,7.0,7.0,0.0,8.0,8.0,0.0>\n" in got)
    # Direction (0, 0, -1): a1 = pi and a2 = -pi turn rows 1 and 3 over, the twist 0.5 turns
    # rows 1 and 2; target (1, 2, 3); clip distances -3 (second) and 3 (first).
    t.check("direction (0, 0, -1), twist and two clip planes",
            ",-0.87758256189,-0.479425538604,0.0,1.917702154416,-0.479425538604,0.87758256189,0.0,-3.510330247561,"
            "0.0,0.0,-1.0,3.0>\n" in got
            and "<108,0,1,0,0,1,0,0,-0.87758256189,-0.479425538604,0.0,-40.0>\n" in got
            and "<108,0,1,0,0,1,0,0,0.0,0.0,-1.0,-3.0>\n<108,0,1,0,0,1,0,0,0.0,0.0,-1.0,3.0>\n>\n" in got)


def long_mesh_records(d):
    """Polygon mesh lines of n vertices, every one (1.5, 2.5, 0.5): their records
    swept across the lengths where the parameter text outgrows memory."""
    def group(code, value):
        return "%3d\n%s\n" % (code, value)
    for n in list(range(300, 360, 3)) + list(range(1010, 1040, 3)) + [2600]:
        body = group(0, "SECTION") + group(2, "ENTITIES")
        body += group(0, "POLYLINE") + group(66, 1) + group(70, 16) + group(71, 2) + group(72, n)
        for _ in range(2 * n):
            body += group(0, "VERTEX") + group(10, "1.5") + group(20, "2.5") + group(30, "0.5") + group(70, 64)
        body += group(0, "SEQEND") + group(0, "ENDSEC") + group(0, "EOF")
        with open(os.path.join(d, "mesh.dxf"), "w") as f:
            f.write(body)
        rc = read(d, "mesh.dxf", "mesh.3d")
        got = text(d, "mesh.3d")
        row = "<106,2,0,0,0,1,0,0,2,%d%s>\n" % (n, ",1.5,2.5,0.5" * n)
        t.check(f"mesh of 2 x {n}: exit 0, both rows whole", rc == 0 and got.count(row) == 2 and structure_ok(got))
        t.check(f"mesh of 2 x {n}: no temporary file", no_temporaries(d))


def read(cwd, name, out):
    return t.run([t.program("dxf-reader"), name, "/T=" + out, "/N"], cwd)[0]


def text(cwd, name):
    with open(os.path.join(cwd, name), encoding="latin-1") as f:
        return f.read()


def main():
    with t.scratch() as d:
        subprocess.run([PY, "-c", MAKE], cwd=d, check=True)
        for f in ("t", "b", "a", "ab"):
            t.check(f"{f}: exit 0", read(d, f + ".dxf", f + ".3d") == 0)
        t3 = text(d, "t.3d")
        t.check("text and binary DXF give one intermediate", t3 == text(d, "b.3d"))
        t.check("R2000 text and binary give one intermediate", text(d, "a.3d") == text(d, "ab.3d"))
        t.check("R2000 layer colour", "<110,0,0,0,2,1,0,0,0.0,0.0,0.0,1.0,2.0,0.0>\n" in text(d, "a.3d"))
        for line in ("<1000,32,100.0,,1.0,32768,10.0,INCH>", "<110,0,0,0,2,2,0,0,0.0,0.0,0.0,1.0,2.0,0.0>",
                     "<110,0,0,1,5,1,0,0,7.0,7.0,0.0,8.0,7.0,0.0>",
                     "<124,0,0,0,0,1,0,0,0.0,-2.0,0.0,10.0,2.0,0.0,0.0,20.0,0.0,0.0,1.0,0.0>",
                     "<124,0,1,0,0,1,0,0,1.0,0.0,0.0,-5.0,0.0,1.0,0.0,-5.0,0.0,0.0,1.0,0.0>"):
            t.check(f"t.3d holds {line}", line + "\n" in t3)
        t.check("an unknown block writes nothing", t3.count("<408,") == 1)
        t.check("t.3d structure", structure_ok(t3))
        t.check("paper text in the annotation group", t3.index("5HPAPER") < t3.index("<3000,"))
        # The projection reads the whole intermediate.
        rc, out, _ = t.run([t.program("gfxtrace"), "t.3d", "--quiet"], d)
        t.check("gfxtrace projects it", rc == 0)

        # Hand-made and hostile files: (name, bytes, exit code, text the intermediate holds or None).
        cases = [
            ("paper text without header",
             b"0\nSECTION\n2\nENTITIES\n0\nTEXT\n67\n1\n1\nP\n0\nENDSEC\n0\nEOF\n", 0, "<3000,\n>\n>\n"),
            ("layer count -5 keeps every layer",
             b"0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n-5\n0\nLAYER\n2\nA\n70\n0\n62\n3\n0\nLAYER\n2\nB\n70\n1\n62\n5\n"
             b"0\nENDTAB\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\nB\n10\n1\n0\nENDSEC\n0\nEOF\n", 0,
             "<116,0,0,1,4,1,0,0,1.0,0.0,0.0,0>"),
            ("group code line 99999 and a huge value",
             b"0\nSECTION\n2\nENTITIES\n99999\n0\nPOINT\n1\n" + b"Y" * 100000 + b"\n10\n2\n0\nENDSEC\n", 0,
             "<116,0,0,0,0,1,0,0,2.0,0.0,0.0,0>"),
            ("binary with lying 2-byte codes",
             b"AutoCAD Binary DXF\r\n\x1a\x00\x00\x00SECTION\x00\x02\x00ENTITIES\x00\xff\xff\x07\x07" + b"\xee" * 64,
             0, "<3000,\n"),
            ("binary with a cut double",
             b"AutoCAD Binary DXF\r\n\x1a\x00\x00SECTION\x00\x02ENTITIES\x00\x00LINE\x00\x0a\x00\x00", 0, "<3000,\n"),
        ]
        for name, data, code, holds in cases:
            with open(os.path.join(d, "h.dxf"), "wb") as f:
                f.write(data)
            rc = read(d, "h.dxf", "h.3d")
            got = text(d, "h.3d")
            t.check(f"{name}: exit {code}", rc == code)
            t.check(f"{name}: structure", structure_ok(got))
            t.check(f"{name}: holds {holds!r}", holds in got)
            t.check(f"{name}: the input stays", os.path.exists(os.path.join(d, "h.dxf")))
            t.check(f"{name}: no NaN", not re.search(r"nan|inf", got[70:], re.I))

        polylines_and_viewports(d)
        long_mesh_records(d)

        rc = read(d, "missing.dxf", "m.3d")
        t.check("missing input: exit 1, no intermediate", rc == 1 and not os.path.exists(os.path.join(d, "m.3d")))
        rc, out, _ = t.run([t.program("dxf-reader"), "?"], d)
        t.check("module query", rc == 0 and out == b"QUORVEX Module = DXF")
        rc, _, _ = t.run([t.program("dxf-reader")], d)
        t.check("no arguments: exit 0", rc == 0)
    t.finish()


main()
