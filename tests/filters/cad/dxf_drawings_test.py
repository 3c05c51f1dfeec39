"""ezdxf drawings through dxf-reader, gfxtrace, the PICT writer and LibreOffice,
held against ezdxf's own geometry: every entity lies inside the picture's frame
where ezdxf puts it, LibreOffice draws each one whole, text angles keep their
whole range, solids run round their corners, object coordinate systems follow the
arbitrary-axis rule and texts keep the characters of their code page."""
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import progtest as t  # noqa: E402
import pictwalk  # noqa: E402

PY = "/usr/bin/python3"
POINTS_PER_UNIT = 72  # the PICT writer draws a drawing unit as an inch

# name -> ezdxf calls on the modelspace m (and the drawing d); none states its extents.
DRAWINGS = {
    "circle and line": "m.add_circle((0, 0), 10); m.add_line((-3, -3), (3, 3))",
    "lone circle": "m.add_circle((3, 4), 2)",
    "rectangle with circles on two edges":
        "m.add_polyline2d([(0, 0), (5, 0), (5, 2.5), (0, 2.5)], close=True); "
        "m.add_circle((0, 1.25), 1); m.add_circle((2.5, 2.5), 1)",
    "arc, first quadrant": "m.add_arc((10, 10), 3, 0, 90)",
    "arc, second quadrant": "m.add_arc((10, 10), 3, 90, 180)",
    "arc, third quadrant": "m.add_arc((10, 10), 3, 180, 270)",
    "arc, fourth quadrant": "m.add_arc((10, 10), 3, 270, 360)",
    "bulged polyline": "m.add_polyline2d([(0, 0, 1), (4, 0, -0.4), (8, 0, 0)], format='xyb')",
    "closed bulged polyline": "m.add_polyline2d([(0, 0, 0), (4, 0, 2.5)], format='xyb', close=True)",
    "inserted block with a circle":
        "b = d.blocks.new('B'); b.add_circle((0, 0), 1); b.add_line((0, 0), (1, 0)); "
        "m.add_blockref('B', (5, 5), dxfattribs={'xscale': 2, 'yscale': 2})",
    "text alone": "m.add_text('HI', dxfattribs={'height': 1}).set_pos((2, 3))",
    "text at the far corner":
        "m.add_line((0, 0), (10, 10)); m.add_text('HI', dxfattribs={'height': 1}).set_pos((10, 10))",
}

MAKE = r"""
import json, sys
import ezdxf
from ezdxf import bbox
drawings = json.loads(sys.argv[1])
boxes = {}
for i, (name, calls) in enumerate(drawings.items()):
    d = ezdxf.new("R12"); m = d.modelspace()
    exec(calls)
    d.saveas("d%d.dxf" % i)
    boxes[name] = [(e.dxftype(), list(bbox.extents([e]).extmin)[:2], list(bbox.extents([e]).extmax)[:2]) for e in m]
print(json.dumps(boxes))
"""


def run_python(script, cwd, *args):
    p = subprocess.run([PY, "-c", script, *args], cwd=cwd, stdout=subprocess.PIPE, check=True, timeout=120)
    return p.stdout.decode()


def read_dxf(cwd, name, out):
    return t.run([t.program("dxf-reader"), name, "/T=" + out, "/N"], cwd)[0]


def trace(cwd, name, *options):
    rc, out, _ = t.run([t.program("gfxtrace"), name, *options], cwd)
    return rc, out.decode("latin-1")


def points_of(trace_text):
    """The points of the move-to, line-to and polyline lines of a gfxtrace --real listing."""
    pts = []
    for line in trace_text.splitlines():
        if re.match(r"^(8|9|10|11) ", line):
            pts += [tuple(map(float, p.split(","))) for p in line.split()[2:] if "," in p]
    return pts


def close(a, b, tolerance=2e-3):
    return len(a) == len(b) and all(abs(x - y) <= tolerance for p, q in zip(a, b) for x, y in zip(p, q))


def soffice(d, fmt, paths):
    subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(d, "lo-profile"), "--headless",
                    "--convert-to", fmt, "--outdir", os.path.join(d, "lo"), *paths],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def ink_box(png):
    """Width and height of what LibreOffice drew, or None."""
    p = subprocess.run(["convert-im6.q16", png, "-trim", "-format", "%w %h %@", "info:"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    m = re.match(rb"(\d+) (\d+) (\d+)x(\d+)", p.stdout)
    return (int(m.group(3)), int(m.group(4))) if m else None


def frames(d):
    """Each drawing's entities lie inside its PICT frame where ezdxf puts them;
    LibreOffice draws them whole."""
    boxes = json.loads(run_python(MAKE, d, json.dumps(DRAWINGS)))
    picts = []
    for i, name in enumerate(DRAWINGS):
        pict = os.path.join(d, "d%d.pict" % i)
        rc, _, _ = t.run([t.program("quorvex"), "convert", "d%d.dxf" % i, pict, "/N"], d)
        t.check(f"{name}: converted", rc == 0)
        if rc != 0:
            continue
        picts.append((name, pict))
        with open(pict, "rb") as f:
            top, left, bottom, right = pictwalk.walk(f.read()).frame
        # The frame is the drawing's box in whole points: its top edge is the lowest y, as the
        # picture turns the drawing upside down within it.
        for kind, (x0, y0), (x1, y1) in boxes[name]:
            inside = (left - 1 <= x0 * POINTS_PER_UNIT and x1 * POINTS_PER_UNIT <= right + 1
                      and top - 1 <= y0 * POINTS_PER_UNIT and y1 * POINTS_PER_UNIT <= bottom + 1)
            t.check(f"{name}: the {kind} ({x0:g}, {y0:g})-({x1:g}, {y1:g}) lies inside the frame "
                    f"{(top, left, bottom, right)}", inside)
        # The drawing states no extents: the Global Settings hold the largest coordinate of
        # its curves (a block's own coordinates are its own: references are left out).
        curves = [v for k, a, b in boxes[name] if k not in ("TEXT", "INSERT") for v in a + b]
        if curves:
            read_dxf(d, "d%d.dxf" % i, "d%d.3d" % i)
            with open(os.path.join(d, "d%d.3d" % i), encoding="latin-1") as f:
                settings = re.search(r"^<1000,32,([^,]*),", f.read(), re.M)
            reach = max(abs(v) for v in curves)
            t.check(f"{name}: the maximum coordinate reaches {reach:g}",
                    settings is not None and float(settings.group(1)) >= reach - 1e-9)

    if not shutil.which("soffice") or not shutil.which("convert-im6.q16"):
        return
    soffice(d, "png", [p for _, p in picts])
    for name, pict in picts:
        ink = ink_box(os.path.join(d, "lo", os.path.basename(pict)[:-5] + ".png"))
        shapes = [(a, b) for k, a, b in boxes[name] if k != "TEXT"]
        if len(shapes) != len(boxes[name]):
            t.check(f"{name}: LibreOffice draws the text", ink is not None and ink[0] > 2 and ink[1] > 2)
            continue
        x0, y0 = min(a[0] for a, _ in shapes), min(a[1] for a, _ in shapes)
        x1, y1 = max(b[0] for _, b in shapes), max(b[1] for _, b in shapes)
        want = (x1 - x0) / (y1 - y0)
        # A shape cut by the frame changes the proportions of what is drawn.
        t.check(f"{name}: LibreOffice draws it whole (ink {ink}, proportions {want:.3f})",
                ink is not None and abs(ink[0] / ink[1] - want) <= 0.03 * want + 4.0 / ink[1])


def text_angles(d):
    """The angle record keeps the whole of 0 to 35999: the note's angle runs the
    other way round from the DXF rotation."""
    angles = [0, 90, 180, 327.67, 327.68, 350, 359.99]
    rotations = [round((360 - a) % 360, 2) for a in angles]
    calls = "; ".join(f"m.add_text('T', dxfattribs={{'rotation': {r}, 'height': 1}}).set_pos(({i}, 0))"
                      for i, r in enumerate(rotations))
    run_python(f"import ezdxf\nd = ezdxf.new('R12'); m = d.modelspace(); {calls}; d.saveas('angles.dxf')", d)
    t.check("angles: read", read_dxf(d, "angles.dxf", "angles.3d") == 0)
    rc, out = trace(d, "angles.3d")
    got = [int(v) for v in re.findall(r"^22 angle=(\d+)$", out, re.M)]
    # Each note sets its angle, then the angle goes back to 0.
    t.check(f"angles: {got[0::2]}", rc == 0 and got[0::2] == [round(a * 100) for a in angles] and not any(got[1::2]))


SOLIDS = r"""
import ezdxf, json
out = {}
for kind in ("solid", "trace"):
    for i, corners in enumerate([[(0, 0), (4, 0), (0, 2), (4, 2)], [(1, 1), (5, 1), (3, 4), (3, 4)],
                                 [(0, 0), (3, -1), (-1, 4), (4, 5)]]):
        d = ezdxf.new("R12"); m = d.modelspace()
        e = getattr(m, "add_" + kind)(corners)
        name = "%s%d" % (kind, i)
        d.saveas(name + ".dxf")
        v = [tuple(p)[:2] for p in e.vertices()]
        out[name] = v + v[:1]
print(json.dumps(out))
"""


def solids(d):
    """SOLID and TRACE run 1, 2, 4, 3 round their corners, as ezdxf's vertices() does."""
    want = json.loads(run_python(SOLIDS, d))
    for name, outline in want.items():
        ok = read_dxf(d, name + ".dxf", name + ".3d") == 0
        rc, out = trace(d, name + ".3d", "--real")
        got = points_of(out)
        # ezdxf leaves a repeated last corner out: the outline then repeats it.
        dedup = [p for k, p in enumerate(got) if k == 0 or p != got[k - 1]]
        t.check(f"{name}: outline {dedup} is ezdxf's {outline}", ok and rc == 0 and close(dedup, outline))


EXTRUSIONS = r"""
import ezdxf, json, sys
from ezdxf.math import OCS
out = []
for i, n in enumerate(json.loads(sys.argv[1])):
    d = ezdxf.new("R12"); m = d.modelspace()
    m.add_circle((20, 40, 3), 1, dxfattribs={"extrusion": n})
    d.saveas("c%d.dxf" % i)
    d = ezdxf.new("R12"); m = d.modelspace()
    p = m.add_polyline2d([(20, 40), (25, 40)], dxfattribs={"extrusion": n, "elevation": (0, 0, 3)})
    b = d.blocks.new("L"); b.add_line((0, 0), (1, 0))
    r = m.add_blockref("L", (20, 40, 3), dxfattribs={"extrusion": n})
    d.saveas("p%d.dxf" % i)
    ocs = OCS(n)
    line = next(iter(r.virtual_entities()))
    out.append({"centre": list(ocs.to_wcs((20, 40, 3)))[:2],
                "points": [list(ocs.to_wcs((20, 40, 3)))[:2], list(ocs.to_wcs((25, 40, 3)))[:2],
                           list(line.dxf.start)[:2], list(line.dxf.end)[:2]]})
print(json.dumps(out))
"""


def extrusions(d):
    """Object coordinate systems: the arbitrary-axis rule, with its 1/64 threshold,
    for circles, polylines and block references alike (ezdxf's OCS.to_wcs)."""
    normals = [(1e-16, 0, 1), (0.01, 0, 1), (0.0156, 0, 1), (0.0157, 0, 1), (0.01, -0.01, 1), (0, 0, -1),
               (0.01, 0, -1), (0.5, 0.5, 0.7), (0, 1, 0), (1, 0, 0), (-1, -1, -1)]
    want = json.loads(run_python(EXTRUSIONS, d, json.dumps(normals)))
    for i, (n, w) in enumerate(zip(normals, want)):
        ok = read_dxf(d, "p%d.dxf" % i, "p%d.3d" % i) == 0
        rc, out = trace(d, "p%d.3d" % i, "--real")
        got = points_of(out)
        t.check(f"normal {n}: polyline and block line at {got}, ezdxf {w['points']}",
                ok and rc == 0 and close(got, [tuple(p) for p in w["points"]]))
        ok = read_dxf(d, "c%d.dxf" % i, "c%d.3d" % i) == 0
        rc, out = trace(d, "c%d.3d" % i, "--real")
        m = re.search(r"frame=([-\d.]+),([-\d.]+),([-\d.]+),([-\d.]+)", out)
        box = [float(v) for v in m.groups()] if m else None
        centre = ((box[0] + box[2]) / 2, (box[1] + box[3]) / 2) if box else None
        t.check(f"normal {n}: the circle's centre {centre}, ezdxf {w['centre']}",
                ok and rc == 0 and centre is not None and close([centre], [tuple(w["centre"])], 0.02))


def code_pages(d):
    """Text is read in the drawing's code page when the kernel's table holds it,
    in 437 otherwise; through the PICT writer LibreOffice reads it back."""
    text = "café über"
    # (version, code page, the text's bytes, what it shows); from AC1021 on texts are UTF-8.
    rows = [("AC1009", "ANSI_1252", text.encode("cp1252"), text), ("AC1009", "ANSI_1250", text.encode("cp1250"), text),
            ("AC1009", "DOS850", text.encode("cp850"), text), ("AC1015", "dos437", text.encode("cp437"), text),
            ("AC1009", "ANSI_1251", text.encode("cp437"), text), (None, None, text.encode("cp437"), text),
            ("AC1021", "ANSI_1252", text.encode("utf-8"), text),
            ("AC1027", "ANSI_1252", "é\u4e2d\xff".encode("utf-8") + b"\xe9\xc3", "é_ÿ__")]
    picts = []
    for i, (version, page, raw, shown) in enumerate(rows):
        header = b""
        if version:
            header = (b"0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\n" + version.encode() + b"\n9\n$DWGCODEPAGE\n3\n"
                      + page.encode() + b"\n0\nENDSEC\n")
        body = (b"0\nSECTION\n2\nENTITIES\n0\nTEXT\n8\n0\n10\n0\n20\n0\n30\n0\n40\n1\n1\n" + raw
                + b"\n0\nENDSEC\n0\nEOF\n")
        with open(os.path.join(d, "cp%d.dxf" % i), "wb") as f:
            f.write(header + body)
        ok = read_dxf(d, "cp%d.dxf" % i, "cp%d.3d" % i) == 0
        with open(os.path.join(d, "cp%d.3d" % i), "rb") as f:
            held = shown.encode("cp437")
            t.check(f"{version} {page}: the note holds {shown!r} in page 437",
                    ok and b",%dH" % len(held) + held + b">" in f.read())
        pict = os.path.join(d, "cp%d.pict" % i)
        rc, _, _ = t.run([t.program("quorvex"), "convert", "cp%d.dxf" % i, pict, "/N"], d)
        if rc == 0:
            picts.append((f"{version} {page}", pict, shown))
    # ezdxf's own drawings, as it saves them by default.
    for version in ("R12", "R2013"):
        run_python(f"import ezdxf\nd = ezdxf.new('{version}'); d.modelspace().add_text('café über').set_pos((0, 0)); "
                   f"d.saveas('ez{version}.dxf')", d)
        pict = os.path.join(d, f"ez{version}.pict")
        rc, _, _ = t.run([t.program("quorvex"), "convert", f"ez{version}.dxf", pict, "/N"], d)
        picts.append((f"ezdxf's {version}", pict, text))
    if not shutil.which("soffice"):
        return
    soffice(d, "svg", [p for _, p, _ in picts])
    for page, pict, shown in picts:
        svg = os.path.join(d, "lo", os.path.basename(pict)[:-5] + ".svg")
        body = open(svg, encoding="utf-8").read() if os.path.exists(svg) else ""
        t.check(f"{page}: LibreOffice shows {shown!r}", ">" + shown + "<" in body)


def main():
    with t.scratch() as d:
        frames(d)
        text_angles(d)
        solids(d)
        extrusions(d)
        code_pages(d)
    t.finish()


main()
