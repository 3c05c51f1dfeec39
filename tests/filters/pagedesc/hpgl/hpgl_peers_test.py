"""hpgl-writer and hpgl-reader against hp2xx and plotutils: intermediates with
sizes swept across the formats' boundaries (point counts, label lengths,
coordinates, radii, character sizes) written as HP-GL that hp2xx accepts;
plotutils plots and swept plotter programs read, written again, accepted by
hp2xx and rendered like the original."""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from gfxrecords import rec, words  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

HW, HR = program("hpgl-writer"), program("hpgl-reader")
TOOLS = ("hp2xx", "graph", "convert-im6.q16", "compare-im6.q16")


def c24(c):
    return bytes([c & 255, c >> 8 & 255, c >> 16])


def intermediate(body, w=8500, h=11000):
    return (rec(31, b"VLG Graphics File\0") + rec(1, words(999, 1000, 0, 0, w, h)) + rec(3, words(1) + c24(0) + words(10, 10))
            + rec(4, words(1) + c24(0xFF0000) + words(0)) + body + rec(0xFFFF))


def hp2xx_accepts(d, name):
    rc, _, _ = run(["hp2xx", "-q", "-m", "hpgl", "-f", "/dev/null", name], d)
    return rc == 0


def render(d, name, png):
    run(["hp2xx", "-q", "-m", "png", "-f", png, name], d)
    small = png + ".s.png"
    subprocess.run(["convert-im6.q16", os.path.join(d, png), "-trim", "+repage", "-resize", "200x200!", "-colorspace",
                    "gray", os.path.join(d, small)], check=True)
    return small


def rmse(d, a, b):
    p = subprocess.run(["compare-im6.q16", "-metric", "RMSE", os.path.join(d, a), os.path.join(d, b), "null:"],
                       capture_output=True, text=True)
    return float(p.stderr.split("(")[1].split(")")[0])


def writer_cases():
    poly = lambda op, pts: rec(op, words(len(pts), *[v for p in pts for v in p]))
    for n in (2, 3, 254, 255, 256, 1000, 4000):
        pts = [(100 + i * 7 % 8000, 100 + i * 13 % 10000) for i in range(n)]
        yield "polyline-%d" % n, poly(15, pts)
        yield "polygon-%d" % n, poly(16, pts)
    for n in (1, 254, 255, 256, 511, 512, 2000):
        yield "label-%d" % n, rec(24, words(100, 100) + (b"ab*" * n)[:n] + b"\0")
    for r in (1, 2, 3, 100, 3000, 5400):
        yield "circle-%d" % r, rec(19, words(5500, 5500, r, r))
        yield "ellipse-%d" % r, rec(19, words(5500, 5500, r, r // 2 + 1))
    for size in (0, 1, 2, 3, 240, 32767, -5):
        yield "font-%d" % size, rec(23, words(size) + b"Times\0") + rec(24, words(10, 10) + b"X\0")
    for w in (0, 1, 99, 100, 101, 32767):
        yield "pen-width-%d" % w, rec(3, words(1) + c24(0x123456) + words(w, w)) + rec(8, words(0, 0)) + rec(9, words(8500, 11000))
    for s in range(-1, 11):
        yield "brush-%d" % s, rec(4, words(s) + c24(0xFF00) + words(0)) + rec(14, words(10, 10, 900, 900))


def reader_programs():
    for n in (511, 512, 513):
        yield "label-%d" % n, b"IN;SP1;PU100,100;LB" + b"Q" * n + b"\x03;PD500,500;"
    for x in (30999, 31000, 31001, 32767, 32768, 62000, 65535, 65536, 200000):
        yield "extent-%d" % x, b"IN;SP1;PU0,0;PD%d,0,%d,%d,0,0;" % (x, x, x // 3)
    for sc in (b"SC0,100,0,100;", b"SC100,0,0,100;", b"IP0,0,5000,5000;SC0,10,0,10;", b"IP5000,5000,0,0;"):
        yield "scaled-" + sc.decode(), b"IN;SP1;" + sc + b"PU1,1;PD9,1,9,9,1,1;"
    yield "polygon", b"IN;SP2;PU100,100;PM0;PD4000,100,4000,4000;PM1;PD200,200,300,300;PM2;FT1;FP;EP;"
    yield "circle", b"IN;SP1;PU3000,3000;CI2000;"


with scratch() as d:
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("skipped: %s not installed" % " ".join(missing))
    else:
        for name, body in writer_cases():
            with open(os.path.join(d, "in.int"), "wb") as f:
                f.write(intermediate(body))
            rc, _, _ = run([HW, "out.hpgl", "/T=in.int", "/N"], d)
            check("writer %s: exit 0 (%d)" % (name, rc), rc == 0)
            check("writer %s: hp2xx accepts it" % name, rc == 0 and hp2xx_accepts(d, "out.hpgl"))
        plots = list(reader_programs())
        pts = "0 0 1 1 2 0.5 3 2 4 3.5 5 0.2 6 1.5 7 4\n"
        for v in ("1", "1.5", "2"):
            p = subprocess.run(["graph", "-T", "hpgl", "-C", "-m", "2", "-q", "0.4", "-S", "3", "-L", "v" + v], input=pts,
                               capture_output=True, text=True, env=dict(os.environ, HPGL_VERSION=v))
            plots.append(("graph-v" + v, p.stdout.encode()))
        for name, data in plots:
            with open(os.path.join(d, "in.hpgl"), "wb") as f:
                f.write(data)
            rc1, _, _ = run([HR, "in.hpgl", "/T=mid.int", "/N"], d)
            rc2, _, _ = run([HW, "out.hpgl", "/T=mid.int", "/N"], d) if rc1 == 0 else (-1, b"", b"")
            check("round trip %s: exits %d, %d" % (name, rc1, rc2), rc1 == 0 and rc2 == 0)
            if rc2 != 0:
                continue
            check("round trip %s: hp2xx accepts it" % name, hp2xx_accepts(d, "out.hpgl"))
            # Lines and outlines only: the reader's polygon-mode pen is dotted.
            if name.startswith(("extent", "circle")) or name == "graph-v1":
                a, b = render(d, "in.hpgl", "a.png"), render(d, "out.hpgl", "b.png")
                subprocess.run(["convert-im6.q16", os.path.join(d, a), "-flip", os.path.join(d, "f.png")], check=True)
                near, mirrored = rmse(d, a, b), rmse(d, "f.png", b)
                check("round trip %s: renders like the original (RMSE %.4f, mirrored %.4f)" % (name, near, mirrored),
                      near < 0.08 and (near < mirrored / 2 or mirrored < 0.02))
finish()
