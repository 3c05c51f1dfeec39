"""The Sun raster writer and reader through sun-probe: headers, lengths and
depths of what the writer makes, decoded by netpbm's rasttopnm and
ImageMagick; type 2 encoding byte for byte; files of netpbm's pnmtorast
(types 1 and 2) and ImageMagick (type 3) read back; the palette rules; and
hostile rasters and intermediates with their exit codes and no files left."""
import os
import random
import struct
import subprocess
import sys

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools")
sys.path.insert(0, TOOLS)
from gfxrecords import rec  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

PROBE = program("sun-probe")
RASTERINT = os.path.join(TOOLS, "rasterint.py")
PY = "/usr/bin/python3"
MAGIC = 0x59A66A95


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def read(d, name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read()


def exists(d, name):
    return os.path.exists(os.path.join(d, name))


def ri(d, *args):
    return subprocess.run([PY, RASTERINT, *args], cwd=d, stderr=subprocess.PIPE).returncode == 0


def writer(d, out, intermediate, *options):
    return run([PROBE, "T", out, "/T=" + intermediate, *options], d)[0]


def reader(d, foreign, intermediate, *options):
    return run([PROBE, "F", foreign, "/T=" + intermediate, *options], d)[0]


def header(data):
    return struct.unpack(">8I", data[:32]) if len(data) >= 32 else None


def same(d, a, b):
    """ImageMagick finds no pixel of a and b different."""
    p = subprocess.run(["compare-im6.q16", "-metric", "AE", a, b, "null:"], cwd=d,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.stderr.strip() == b"0"


def peer(d, cmd, out):
    with open(os.path.join(d, out), "wb") as f:
        return subprocess.run(cmd, cwd=d, stdout=f, stderr=subprocess.DEVNULL).returncode == 0


def ras(wd, h, depth, kind, map_type, map_length, tail=b"", length=0):
    return struct.pack(">8I", MAGIC, wd, h, depth, length, kind, map_type, map_length) + tail


def pictures(d):
    """Small netpbm files, with palettes that avoid both peers' quirks: no
    partial last byte in 1-bit rows netpbm writes, no two-entry 1-bit maps."""
    rnd = random.Random(7)

    def ppm(name, wd, h, px):
        write(d, name, b"P6\n%d %d\n255\n" % (wd, h) + bytes(c for p in px for c in p))

    write(d, "p1.pbm", b"P4\n21 9\n" + bytes(rnd.randrange(256) & 0xF8 for _ in range(27)))
    write(d, "p24.pbm", b"P4\n24 9\n" + bytes(rnd.randrange(256) for _ in range(27)))
    write(d, "g8.pgm", b"P5\n19 7\n255\n" + bytes((x * 13 + y * 31) % 256 for y in range(7) for x in range(19)))
    write(d, "r300.pgm", b"P5\n300 1\n255\n" + bytes([7]) * 300)
    write(d, "e80.pgm", b"P5\n3 1\n255\n" + bytes([5, 128, 5]))
    for name, k, wd, h in (("c2.ppm", 4, 23, 5), ("c4.ppm", 16, 23, 5), ("c8.ppm", 200, 33, 17),
                           ("c8e.ppm", 200, 34, 17)):
        pal = [tuple(rnd.randrange(256) for _ in "rgb") for _ in range(k)]
        ppm(name, wd, h, [pal[i * 7 % k] for i in range(wd * h)])
    ppm("c24.ppm", 29, 13, [(x * 8 % 256, y * 19 % 256, x * y % 256) for y in range(13) for x in range(29)])


def test_writer(d):
    cases = (("p1.pbm", 1, 1, 21, 9, 0), ("g8.pgm", 8, 8, 19, 7, 768), ("c2.ppm", 2, 8, 23, 5, 768),
             ("c4.ppm", 4, 8, 23, 5, 768), ("c8.ppm", 8, 8, 33, 17, 768), ("c24.ppm", 24, 24, 29, 13, 0))
    for name, bits, depth, wd, h, map_length in cases:
        ri(d, "frompnm", name, "w.int", "--bits", str(bits))
        rc = writer(d, "w.ras", "w.int")
        check("%s: 0, intermediate deleted" % name, rc == 0 and not exists(d, "w.int"))
        data = read(d, "w.ras") if exists(d, "w.ras") else b""
        hd = header(data)
        padded = (wd * depth + 15) // 16 * 2
        check("%s: header" % name, hd == (MAGIC, wd, h, depth, padded * h, 1, 1 if map_length else 0, map_length)
              and len(data) == 32 + map_length + padded * h)
        check("%s: rasttopnm decodes it" % name, peer(d, ["rasttopnm", "w.ras"], "w.pnm") and same(d, name, "w.pnm"))
        subprocess.run(["convert-im6.q16", "w.ras", "w.ppm"], cwd=d, stderr=subprocess.DEVNULL)
        check("%s: ImageMagick decodes it" % name, same(d, name, "w.ppm"))

    # Type 2 (variant text 1): the encoded length is in the header.
    for name in ("c8.ppm", "c8e.ppm"):
        ri(d, "frompnm", name, "w.int")
        rc = writer(d, "b.ras", "w.int", "/V1")
        data = read(d, "b.ras")
        hd = header(data)
        check("%s type 2: header with the encoded length" % name,
              rc == 0 and hd[5] == 2 and hd[4] == len(data) - 800)
        check("%s type 2: rasttopnm decodes it" % name,
              peer(d, ["rasttopnm", "b.ras"], "b.pnm") and same(d, name, "b.pnm"))
    # ImageMagick 6.9.11 decodes only width x height bytes of type 2 data, so
    # rows of an odd width lose their last pixels there: an even width only.
    subprocess.run(["convert-im6.q16", "b.ras", "b.ppm"], cwd=d, stderr=subprocess.DEVNULL)
    check("type 2: ImageMagick decodes an even width", same(d, "c8e.ppm", "b.ppm"))
    for name, want in (("r300.pgm", "80fe07802c07"), ("e80.pgm", "0580000500")):
        ri(d, "frompnm", name, "w.int")
        writer(d, "e.ras", "w.int", "/V1")
        check("type 2: %s encodes as %s" % (name, want), read(d, "e.ras")[800:800 + len(want) // 2].hex() == want)

    # /DT keeps the intermediate; a name without extension gets ".SUN".
    ri(d, "frompnm", "c24.ppm", "k.int")
    rc = writer(d, "plain", "k.int", "/DT")
    check("/DT keeps the intermediate, .SUN added", rc == 0 and exists(d, "k.int") and exists(d, "plain.SUN")
          and peer(d, ["rasttopnm", "plain.SUN"], "k.pnm") and same(d, "c24.ppm", "k.pnm"))


HEAD = rec(31, b"VLG Graphics File\0") + rec(1, struct.pack("<6H", 0, 72, 0, 0, 4, 1))


def palette(entries):
    return rec(2, b"".join(bytes([b, g, r]) for r, g, b in entries))


def raster(wd, bits, row):
    return rec(36 if bits == 24 else 20, struct.pack("<IIHHH", wd, 1, 72, 72, bits) + bytes([len(row)]) + row)


def test_writer_palettes(d):
    first, second = [(1, 2, 3), (4, 5, 6)], [(9, 8, 7), (6, 5, 4), (3, 2, 1)]
    cases = (
        ("a later palette replaces the first", HEAD + palette(first) + palette(second) + raster(4, 8, bytes(4)),
         8, 768, [[9, 6, 3] + [0] * 253, [8, 5, 2] + [0] * 253, [7, 4, 1] + [0] * 253]),
        ("24 bits drop the palette", HEAD + palette(first) + raster(1, 24, bytes(3)), 24, 0, None),
        ("no palette: the grey ramp", HEAD + raster(4, 8, bytes(4)), 8, 768, [list(range(256))] * 3),
        ("only the first raster", HEAD + raster(4, 8, bytes(4)) + raster(1, 24, bytes(3)), 8, 768, None),
    )
    for label, stream, depth, map_length, planes in cases:
        write(d, "p.int", stream + rec(0xFFFF))
        rc = writer(d, "p.ras", "p.int")
        data = read(d, "p.ras") if exists(d, "p.ras") else b""
        hd = header(data)
        ok = rc == 0 and hd is not None and hd[3] == depth and hd[7] == map_length
        if ok and planes is not None:
            ok = [list(data[32 + 256 * k:32 + 256 * (k + 1)]) for k in range(3)] == planes
        check("writer: " + label, ok)


def test_reader(d):
    for name in ("p24.pbm", "g8.pgm", "c8.ppm", "c24.ppm"):
        for option in ("-standard", "-rle"):
            peer(d, ["pnmtorast", option, name], "r.ras")
            rc = reader(d, "r.ras", "r.int")
            check("reader: pnmtorast %s %s" % (option, name),
                  rc == 0 and ri(d, "topnm", "r.int", "r.ppm") and same(d, name, "r.ppm"))
    subprocess.run(["convert-im6.q16", "c24.ppm", "im.ras"], cwd=d, stderr=subprocess.DEVNULL)
    rc = reader(d, "im.ras", "i.int")
    check("reader: ImageMagick's type 3 comes out red, green, blue",
          header(read(d, "im.ras"))[5] == 3 and rc == 0 and ri(d, "topnm", "i.int", "i.ppm")
          and same(d, "c24.ppm", "i.ppm"))

    # Palettes: the default greys of depth 4; map type 2 of 3 x 256 bytes;
    # at most 2^depth entries of a longer map.
    write(d, "g4.ras", ras(4, 2, 4, 1, 0, 0, bytes([0x01, 0x23, 0x45, 0xF0])))
    write(d, "g4.pgm", b"P5\n4 2\n255\n" + bytes(17 * v for v in (0, 1, 2, 3, 4, 5, 15, 0)))
    rev = bytes(range(255, -1, -1))
    write(d, "m2.ras", ras(4, 1, 8, 1, 2, 768, rev * 3 + bytes([0, 1, 254, 255])))
    write(d, "m2.pgm", b"P5\n4 1\n255\n" + bytes([255, 254, 1, 0]))
    write(d, "long.ras", ras(4, 1, 1, 1, 1, 12, bytes([10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 0x50, 0])))
    write(d, "long.ppm", b"P6\n4 1\n255\n" + bytes([10, 11, 12, 20, 21, 22, 10, 11, 12, 20, 21, 22]))
    for name, want in (("g4.ras", "g4.pgm"), ("m2.ras", "m2.pgm"), ("long.ras", "long.ppm")):
        rc = reader(d, name, "x.int")
        check("reader: %s" % name, rc == 0 and ri(d, "topnm", "x.int", "x.ppm") and same(d, want, "x.ppm"))
        pal = [body for op, body in records(read(d, "x.int")) if op == 2]
        if name == "long.ras":
            check("reader: 2 of a 4-entry map at depth 1", [len(p) for p in pal] == [6])


def records(data):
    sys.path.insert(0, TOOLS)
    import gfxdump
    return list(gfxdump.records(data))


def test_hostile(d):
    # Refused before any record: 9 and no intermediate.
    refused = {
        "magic": b"P6 this is not a sun raster file",
        "short": struct.pack(">3I", MAGIC, 4, 4),
        "d32": ras(4, 4, 32, 1, 0, 0, bytes(64)),
        "d3": ras(4, 4, 3, 1, 0, 0, bytes(64)),
        "wide": ras(70000, 1, 8, 1, 0, 0, bytes(16)),
        "tall": ras(1, 0x7FFFFFFF, 8, 1, 0, 0, bytes(16)),
        "zero": ras(0, 4, 8, 1, 0, 0, bytes(16)),
        "huge": ras(65535, 65535, 24, 1, 0, 0, bytes(16)),
        "map": ras(4, 2, 8, 1, 1, 0xFFFFFFF0, bytes(40)),
        "map0": ras(4, 2, 8, 1, 0, 41, bytes(40)),
    }
    for name, data in refused.items():
        write(d, name + ".ras", data)
        rc = reader(d, name + ".ras", name + ".int")
        check("hostile %s: 9, no intermediate" % name, rc == 9 and not exists(d, name + ".int"))
    # Written as far as it goes.
    write(d, "map7.ras", ras(4, 2, 8, 1, 1, 7, bytes(7) + bytes([0, 51, 102, 153, 204, 255, 17, 34])))
    rc = reader(d, "map7.ras", "m7.int")
    write(d, "m7.pgm", b"P5\n4 2\n255\n" + bytes([0, 51, 102, 153, 204, 255, 17, 34]))
    check("hostile map7: 9 after the whole picture", rc == 9 and ri(d, "topnm", "m7.int", "m7.ppm")
          and same(d, "m7.pgm", "m7.ppm"))
    write(d, "cut.ras", ras(16, 16, 8, 1, 0, 0, bytes(range(10))))
    rc = reader(d, "cut.ras", "cut.int")
    write(d, "cut.pgm", b"P5\n16 16\n255\n" + bytes(range(10)) + bytes(246))
    check("hostile cut: 0, zeros after the end", rc == 0 and ri(d, "topnm", "cut.int", "cut.ppm")
          and same(d, "cut.pgm", "cut.ppm"))
    write(d, "esc.ras", ras(4, 4, 8, 2, 0, 0, bytes([1, 2, 0x80])))
    check("hostile esc: 0", reader(d, "esc.ras", "esc.int") == 0 and ri(d, "topnm", "esc.int", "esc.ppm"))
    write(d, "run.ras", ras(4, 2, 8, 2, 0, 0, bytes([0x80, 255, 9]) * 4))
    write(d, "run.pgm", b"P5\n4 2\n255\n" + bytes([9] * 8))
    check("hostile runs beyond the picture: 0", reader(d, "run.ras", "run.int") == 0
          and ri(d, "topnm", "run.int", "run.ppm") and same(d, "run.pgm", "run.ppm"))

    # Intermediates the writer cannot use.
    ri(d, "empty", "n.int")
    check("writer: no raster: 18, no output", writer(d, "n.ras", "n.int") == 18 and not exists(d, "n.ras"))
    write(d, "z.int", random.Random(3).randbytes(300))
    check("writer: random bytes: 9, no output", writer(d, "z.ras", "z.int") == 9 and not exists(d, "z.ras"))
    write(d, "w.int", HEAD + raster(70000, 8, bytes(100)) + rec(0xFFFF))
    check("writer: 70000 wide: 18, no output", writer(d, "w.ras", "w.int") == 18 and not exists(d, "w.ras"))
    lines = "".join("  0\nLINE\n  8\n0\n 10\n%d\n 20\n0\n 30\n0\n 11\n%d\n 21\n10\n 31\n0\n" % (i, i)
                    for i in range(300))
    write(d, "l.dxf", ("  0\nSECTION\n  2\nENTITIES\n" + lines + "  0\nENDSEC\n  0\nEOF\n").encode())
    rc3 = run([program("dxf-reader"), "l.dxf", "/T=l.3d"], d)[0]
    rc = writer(d, "l.ras", "l.3d")
    left = [n for n in os.listdir(d) if n.lower().startswith("zt") and n.lower().endswith(".tmp")]
    check("writer: a 3D intermediate (no raster): 18, no output, no temporaries",
          rc3 == 0 and rc == 18 and not exists(d, "l.ras") and not left)


def main():
    with scratch() as d:
        pictures(d)
        test_writer(d)
        test_writer_palettes(d)
        test_reader(d)
        test_hostile(d)
    finish()


if __name__ == "__main__":
    main()
