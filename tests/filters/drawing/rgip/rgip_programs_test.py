"""rgip-writer and rgip-reader as programs: hp2xx's metafiles read back line for
line, the writer's polygons and texts through the reader, sizes swept across
the statement and token limits, and the writer's bad input."""
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
import gfxdump  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

WRITER, READER = program("rgip-writer"), program("rgip-reader")
TABLE = [(127, 0, 0), (127, 127, 0), (0, 127, 0), (0, 127, 127), (0, 0, 127), (127, 0, 127), (0, 0, 0),
         (255, 255, 255), (255, 0, 0), (255, 255, 0), (0, 255, 0), (0, 255, 255), (0, 0, 255), (255, 0, 255),
         (127, 127, 127), (63, 63, 63)]


def colour(code):
    r, g, b = TABLE[(code % 16 or 16) - 1]
    return r << 16 | g << 8 | b


def length(n):
    if n < 255:
        return bytes([n])
    if n < 0x8000:
        return b"\xff" + struct.pack("<H", n)
    return b"\xff" + struct.pack("<HH", n >> 16 | 0x8000, n & 0xFFFF)


def rec(op, body=b""):
    return struct.pack("<H", op) + length(len(body)) + body


def words(*v):
    return struct.pack("<%dh" % len(v), *v)


def intermediate(*records):
    return (rec(31, b"VLG Graphics File\0") + rec(1, words(999, 1000, 0, 0, 5000, 5000)) + b"".join(records)
            + rec(0xFFFF))


def pen(style, rgb):
    return rec(3, words(style) + bytes([rgb & 255, rgb >> 8 & 255, rgb >> 16]) + words(1, 1))


def decoded(path):
    """(opcode, words...) of the drawing records, pens as ('pen', colour, width)."""
    with open(path, "rb") as f:
        data = f.read()
    out = []
    for op, body in gfxdump.records(data):
        op &= 0x7FFF
        if op == 3:
            out.append(("pen", body[2] | body[3] << 8 | body[4] << 16, struct.unpack_from("<h", body, 5)[0]))
        elif op in (8, 9):
            out.append((op,) + struct.unpack_from("<2h", body))
        elif op == 16:
            n, = struct.unpack_from("<h", body)
            out.append((16,) + struct.unpack_from("<%dh" % (2 * n), body, 2))
        elif op == 24:
            out.append(("text", body[4:].split(b"\0")[0]))
    return out


with scratch() as d:
    # hp2xx's metafiles: every LINE statement a move and a line with its pen, the
    # polylines swept across run lengths and the coordinates across digit counts.
    if shutil.which("hp2xx"):
        for points in (1, 2, 3, 200, 201, 202, 500):
            for top in (9, 99, 999, 9999, 32000):
                coords = ",".join("%d,%d" % (i * top // max(points, 1), (i * 7919) % (top + 1)) for i in range(points))
                hpgl = "IN;SP%d;PU0,0;PD%s;SP%d;PU%d,0;PD0,%d;" % (points % 8 + 1, coords, top % 8 + 1, top, top)
                with open(os.path.join(d, "a.hpgl"), "w") as f:
                    f.write(hpgl)
                rc, _, _ = run(["hp2xx", "-q", "-m", "rgip", "-f", "a.rgip", "a.hpgl"], d)
                if rc != 0:
                    check("hp2xx %d %d" % (points, top), False)
                    continue
                rc, _, _ = run([READER, "a.rgip", "/T=a.int", "/N"], d)
                lines = [list(map(int, l.split()[:7])) for l in open(os.path.join(d, "a.rgip"))
                         if l.rstrip().endswith("LINE")]
                got = decoded(os.path.join(d, "a.int")) if rc == 0 else []
                want, last = [], None
                for x0, y0, x1, y1, width, _, code in lines:
                    if (width, code) != last:
                        want.append(("pen", colour(code), width))
                        last = (width, code)
                    want += [(8, x0, y0), (9, x1, y1)]
                pens = [g for g in got if g[0] == "pen"]
                check("hp2xx %d points up to %d: %d statements" % (points, top, len(lines)),
                      rc == 0 and [g for g in got if g[0] != "pen"] == [w for w in want if w[0] != "pen"]
                      and all(p in pens for p in want if p[0] == "pen"))

    # Writer to reader: every point of polygons of 1 to 1000 points with
    # coordinates of one to four digits; statements of 201, then 200 points.
    for n in (1, 2, 3, 4, 5, 199, 200, 201, 202, 400, 401, 402, 1000):
        for top in (9, 99, 999, 4999):
            pts = [((i * 37) % (top + 1), (i * 101) % (top + 1)) for i in range(n)]
            body = words(n) + b"".join(words(x, y) for x, y in pts)
            with open(os.path.join(d, "p.int"), "wb") as f:
                f.write(intermediate(pen(1, 0xFF0000), rec(16, body)))
            rc1, _, _ = run([WRITER, "p.rgip", "/T=p.int", "/N"], d)
            rc2, _, _ = run([READER, "p.rgip", "/T=q.int", "/N"], d)
            polys = [g[1:] for g in decoded(os.path.join(d, "q.int")) if g[0] == 16] if rc2 == 0 else []
            flat = [v for x, y in pts for v in (x, y)]
            sizes = [201] + [200] * ((n - 201 + 199) // 200) if n > 201 else [n]
            if n > 201:
                sizes[-1] = n - 201 - 200 * (len(sizes) - 2)
            check("polygon of %d points up to %d" % (n, top),
                  rc1 == 0 and [len(p) // 2 for p in polys] == sizes and [v for p in polys for v in p] == flat)

    # Texts: escapes and unbalanced parentheses, and what comes after them.
    texts = [b"a(b)\\c", b"1)", b"((", b"\\", b"x\\", b"\\)", b"a b  c", b"%x", b"t" * 80, b"1.5"]
    records = b"".join(rec(23, words(300) + b"Helvetica\0") + rec(24, words(10, 10) + t + b"\0") for t in texts)
    with open(os.path.join(d, "t.int"), "wb") as f:
        f.write(intermediate(records, rec(9, words(5, 5))))
    rc1, _, _ = run([WRITER, "t.rgip", "/T=t.int", "/N"], d)
    rc2, _, _ = run([READER, "t.rgip", "/T=u.int", "/N"], d)
    got = decoded(os.path.join(d, "u.int")) if rc2 == 0 else []
    check("texts back", rc1 == 0 and [g[1] for g in got if g[0] == "text"] == texts and got[-1] == (9, 5, 5))

    # The writer's bad input: no points, a text beyond the interpreter's longest,
    # a face name beyond its longest; a polygon of no points draws, but nothing.
    big = b"(" * 70000
    cases = [("empty polygon", rec(16, words(0)), 0, b"%RGIP_METAFILE :1.0a\n"),
             ("long text", rec(23, words(300) + b"F" * 60 + b"\0") + rec(24, words(1, 1) + big + b"\0"), 0, None),
             ("one point", rec(16, words(1, 7, 8)), 0, b"%RGIP_METAFILE :1.0a\n[7 8 ] 0 0 0 0 0 POLY\n")]
    for name, body, code, want in cases:
        with open(os.path.join(d, "b.int"), "wb") as f:
            f.write(intermediate(body))
        rc, _, _ = run([WRITER, "b.rgip", "/T=b.int", "/N"], d, timeout=60)
        out = open(os.path.join(d, "b.rgip"), "rb").read() if os.path.exists(os.path.join(d, "b.rgip")) else None
        ok = rc == code and out is not None and (want is None or out == want)
        if name == "long text":
            ok = ok and out.count(b"\\(") == 65535 and out.endswith(b") 1 1 1 0 TEXT\n")
        check("writer: " + name, ok)

    # No arguments: 1, nothing made.
    os.mkdir(os.path.join(d, "e"))
    rc, _, _ = run([READER], os.path.join(d, "e"))
    check("no arguments", rc == 1 and os.listdir(os.path.join(d, "e")) == [])

finish()
