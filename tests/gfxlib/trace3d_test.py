#!/usr/bin/env python3
"""Golden traces of small 3D intermediates through gfxtrace (vector loop, real
arithmetic): what each entity draws, and that no pass file is left."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import progtest as pt  # noqa: E402

GFXTRACE = pt.program("gfxtrace")


def ident():
    _, out, _ = pt.run([GFXTRACE, "--ident"], cwd=".")
    return out.decode().strip()


def stream(ident_text, geometry, annotation=""):
    return ("<0000,%s,Source type:IGES\n<1000,0,15,0,1,1,1>\n<2000,\n%s>\n<3000,\n%s\n>\n>\n"
            % (ident_text, annotation, geometry))


def trace(d, text, slots):
    path = os.path.join(d, "t.3d")
    with open(path, "w") as f:
        f.write(text)
    rc, out, err = pt.run([GFXTRACE, "--arith=1", "--slots=1," + slots, path], cwd=d)
    left = [n for n in os.listdir(d) if n.upper().startswith("ZT")]
    return rc, [l for l in out.decode().splitlines() if l[:1].isdigit() and not l.startswith("1 ")], left


ID = ident()
CASES = [
    ("point (1D0, 2.5, -3E-1) as a cross", "<116,0,0,0,0,0,0,0,1D0,2.5,-3E-1>", "8,9",
     ["8 n=1 1.062,2.500", "9 n=1 0.938,2.500", "8 n=1 1.000,2.562", "9 n=1 1.000,2.438"]),
    ("field text with a blank", "<110,0,0,0,0,0,0,0,1 000,0,0,0,0,0>", "8,9",
     ["8 n=1 1000.000,0.000", "9 n=1 0.000,0.000"]),
    ("pen of line font 3, colour 250", "<110,0,0,0,250,3,1,0,0,0,0,1,1,0>", "3",
     ["3 style=1 colour=000001 w=1.000,1.000", "3 style=5 colour=2a2a2a w=1.000,1.000"]),
    ("colour definition of 50, 0, 10 percent", "<314,0,0,0,0,0,0,0,50,0,10><110,0,0,0,-1,0,0,0,0,0,0,1,1,0>",
     "3", ["3 style=1 colour=000001 w=1.000,1.000", "3 style=1 colour=7f0019 w=0.000,0.000"]),
    ("hidden line", "<110,0,0,1,0,3,0,0,0,0,0,1,1,0>", "3",
     ["3 style=1 colour=000001 w=1.000,1.000", "3 style=0 colour=000000 w=0.000,0.000"]),
    ("copious data form 40 draws 1-2 and 3-4", "<106,40,0,0,0,0,0,0,1,5,0,0,0,1,1,2,2,3,3,4,4>", "8,9",
     ["8 n=1 1.000,1.000", "9 n=1 2.000,2.000", "8 n=1 3.000,3.000", "9 n=1 4.000,4.000"]),
    ("composite curve members inherit", "<102,0,0,0,2,3,0,0,1><110,0,0,0,0,0,0,1,0,0,0,1,1,0>>", "3",
     ["3 style=1 colour=000001 w=1.000,1.000", "3 style=5 colour=ff0000 w=0.000,0.000"]),
    ("hyperbola given as an ellipse form", "<104,1,0,0,0,0,0,0,1,0,-1,0,0,-1,0,1,0,1,0>", "45", []),
    ("1E309 drops the point, the chain goes on", "<106,0,0,0,0,0,0,0,1,3,0,0,0,1E309,1,2,2>", "8,9",
     ["8 n=1 0.000,0.000", "8 n=1 2.000,2.000"]),
]

with pt.scratch() as d:
    pt.check("identification text of 43 characters", len(ID) == 43)
    for name, geometry, slots, want in CASES:
        rc, got, left = trace(d, stream(ID, geometry), slots)
        pt.check(name + ": exit 0", rc == 0)
        pt.check(name + ": %r" % got, got == want)
        pt.check(name + ": no pass file left", left == [])
pt.finish()
