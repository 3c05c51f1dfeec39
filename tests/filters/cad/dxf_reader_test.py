"""dxf-reader: ezdxf writes the drawings (text and binary, R12 and R2000), the
reader turns them into the 3D intermediate, gfxtrace projects the result."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import progtest as t  # noqa: E402

PY = "/usr/bin/python3"
OWNERS = {"404", "408", "410", "102"}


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

        rc = read(d, "missing.dxf", "m.3d")
        t.check("missing input: exit 1, no intermediate", rc == 1 and not os.path.exists(os.path.join(d, "m.3d")))
        rc, out, _ = t.run([t.program("dxf-reader"), "?"], d)
        t.check("module query", rc == 0 and out == b"QUORVEX Module = DXF")
        rc, _, _ = t.run([t.program("dxf-reader")], d)
        t.check("no arguments: exit 0", rc == 0)
    t.finish()


main()
