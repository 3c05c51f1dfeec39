"""Grey pictures of every PNG depth through png-reader's grey levels and back out
of each writer that takes them: PNG sample for sample, PICT (read by
ImageMagick) and Sun raster (made by the library filter through quorvex dll,
read by rasttopnm) within one level. The pictures come from ImageMagick and
netpbm; the samples are compared as netpbm reads them."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from pnm import pnm  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

PEERS = ("convert-im6.q16", "pngtopam", "pbmmake", "pgmramp", "pnmtopng", "rasttopnm")
Q = program("quorvex")


def grey8(data):
    """A PNM file's samples as 8-bit greys (16-bit samples by their high byte):
    (width, height, samples) or None."""
    if data[:2] not in (b"P4", b"P5", b"P6"):
        return None
    kind, w, h, maxval, rows = pnm(data)
    first = [v[0] if isinstance(v, tuple) else v for r in rows for v in r]
    if kind == b"P4":
        return w, h, [0 if v else 255 for v in first]
    return w, h, [v >> 8 if maxval > 255 else v * 255 // maxval for v in first]


def decoded(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return grey8(p.stdout) if p.returncode == 0 else None


def differing(a, b, within):
    if a is None or b is None or a[:2] != b[:2]:
        return None
    return sum(1 for x, y in zip(a[2], b[2]) if abs(x - y) > within)


if not all(shutil.which(p) for p in PEERS):
    print("skipped: one of %s is not installed" % " ".join(PEERS))
    finish()

with scratch() as d:
    sources = {"gradient %d bits" % depth: ["convert-im6.q16", "-size", "40x64", "gradient:", "-depth", str(depth),
                                             "-type", "Grayscale", "-define", "png:bit-depth=%d" % depth]
               for depth in (1, 2, 4, 8, 16)}
    sources["black PBM"] = "pbmmake -black 40 8 | pnmtopng"
    sources["grey PBM"] = "pbmmake -gray 40 8 | pnmtopng"
    sources["2-bit ramp"] = "pgmramp -lr 40 4 | pnmdepth 3 | pnmtopng"
    for name, cmd in sources.items():
        src = os.path.join(d, "g.png")
        for f in os.listdir(d):
            os.remove(os.path.join(d, f))
        if isinstance(cmd, list):
            subprocess.run(cmd + [src], cwd=d, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(cmd + " > g.png", shell=True, cwd=d, stderr=subprocess.DEVNULL)
        want = decoded(["pngtopam", "g.png"], d)
        check(name + ": made", want is not None)

        rc, _, _ = run([Q, "convert", "g.png", "o.png"], d)
        got = decoded(["pngtopam", "o.png"], d) if rc == 0 else None
        check("%s into PNG: every sample kept (%s differ)" % (name, differing(want, got, 0)),
              differing(want, got, 0) == 0)

        rc, _, _ = run([Q, "convert", "g.png", "o.pict"], d)
        got = decoded(["convert-im6.q16", "o.pict", "pgm:-"], d) if rc == 0 else None
        check("%s into PICT: within one level (%s differ)" % (name, differing(want, got, 1)),
              differing(want, got, 1) == 0)

        rc, _, _ = run([program("png-reader"), "g.png", "/T=g.int", "/N"], d)
        rc, out, _ = run([Q, "dll", "ZMP522T", "KVBT", "g.int", "o.ras"], d) if rc == 0 else (rc, b"", b"")
        got = decoded(["rasttopnm", "o.ras"], d) if rc == 0 and b"result=0" in out else None
        check("%s into Sun raster: within one level (%s differ)" % (name, differing(want, got, 1)),
              differing(want, got, 1) == 0)
finish()
