"""pict-writer: graphics intermediates to PICT. Files and exit codes, the
picture layout walked opcode by opcode, hostile intermediates, and round trips
through ImageMagick, GraphicsMagick and LibreOffice when they are installed."""
import base64
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from gfxrecords import rec, words  # noqa: E402
from pictwalk import PictError, Picture, walk  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

PW = program("pict-writer")
HEADER = rec(31, b"VLG Graphics File\0")
END = rec(0xFFFF)


def c24(c):
    return bytes([c & 255, c >> 8 & 255, c >> 16])


def frame(w, h):
    return rec(1, words(504, 72, 0, 0, w, h))


def pen(style=1, colour=0):
    return rec(3, words(style) + c24(colour) + words(1, 1))


def brush(style=1, colour=0):
    return rec(4, words(style) + c24(colour) + words(0))


def pts(points):
    return b"".join(words(x, y) for x, y in points)


def font(name=b"Helvetica", size=14):
    return rec(23, words(size) + name + b"\0")


def text(x, y, s):
    return rec(24, words(x, y) + s + b"\0")


def palette(entries):
    return rec(2, b"".join(bytes(p[::-1]) for p in entries))


def raster(w, h, bits, rows, res=72, most=127):
    body = struct.pack("<IIhhh", w, h, res, res, bits)
    for r in rows:
        body += b"".join(bytes([len(r[i:i + most])]) + r[i:i + most] for i in range(0, len(r), most))
    return rec(36 if bits == 24 else 20, body)


def picture(*records, w=100, h=100):
    return HEADER + frame(w, h) + b"".join(records) + END


def convert(tmp, name, intermediate, *options, keep=False):
    """Runs pict-writer on the intermediate; (exit code, output bytes or None, intermediate left)."""
    gi = os.path.join(tmp, name + ".gi")
    out = os.path.join(tmp, name + ".pict")
    with open(gi, "wb") as f:
        f.write(intermediate)
    rc, _, err = run([PW, out, "/T=" + gi, "/N", *options], cwd=tmp, timeout=60)
    if err and b"Sanitizer" in err:
        print(err.decode(errors="replace"), file=sys.stderr)
    data = open(out, "rb").read() if os.path.exists(out) else None
    return rc, data, os.path.exists(gi)


def walked(data, header=True):
    try:
        return walk(data, header)
    except PictError as e:
        print("walk:", e, file=sys.stderr)
        return None


def layout_and_files(tmp):
    # "?" answers and opens nothing.
    q = os.path.join(tmp, "q")
    os.mkdir(q)
    rc, out, _ = run([PW, "?"], cwd=q)
    check("module query", rc == 0 and out == b"QUORVEX Module = Macintosh PICT" and not os.listdir(q))
    check("sibling name", os.path.realpath(program("KVB602T.EXE")) == os.path.realpath(PW))

    # /V: header and version.
    empty = picture()
    for variant, header, version in [(None, True, 2), ("1", False, 2), ("2", True, 1), ("3", False, 1),
                                     ("13", False, 2), (" 3", True, 1)]:
        opts = [] if variant is None else ["/V" + variant]
        rc, data, left = convert(tmp, "v", empty, *opts)
        p = walked(data, header) if rc == 0 else None
        check("/V%r: exit %d, intermediate deleted" % (variant, rc), rc == 0 and not left)
        check("/V%r: version %d, header %s" % (variant, version, header),
              p is not None and p.version == version and (len(data) >= 512) == header)
        if p:
            # Without drawing records: the header, the clip and the end.
            codes = [c for c in p.codes() if c not in (0x0C00, 0x1E, 0x1A, 0x1B, 0x07, 0x08)]
            check("/V%r: clip and end only" % variant, codes == [0x01, 0xFF] and p.frame == (0, 0, 100, 100))
            check("/V%r: end opcode" % variant, data[-2:] == b"\x00\xff" if version == 2 else data[-1:] == b"\xff")

    # Failures.
    rc, data, left = convert(tmp, "junk", b"junk")
    check("wrong header: 9, intermediate kept, no output", rc == 9 and left and data is None)
    # A 3D intermediate: projected into 2D records by the library first; its pass file goes.
    three_d = ("<0000,QUORVEX Three-Dimensional Intermediate V1.0,Source type:IGES\n<1000,0,15,0,1,1,1>\n<2000,\n>\n"
               "<3000,\n<110,0,0,0,0,0,0,0,0,0,0,100,50,0>\n>\n>\n").encode()
    rc, data, left = convert(tmp, "3d", three_d)
    p = walked(data) if rc == 0 else None
    check("3D line: exit 0, intermediate deleted (exit %d)" % rc, rc == 0 and not left)
    check("3D line: drawn as lines", p is not None and (p.find(0x20) or p.find(0x21)))
    check("3D line: no pass file left", not [n for n in os.listdir(tmp) if n.upper().startswith("ZT")])
    rc, _, _ = run([PW, os.path.join(tmp, "m.pict"), "/T=" + os.path.join(tmp, "none.gi"), "/N"], cwd=tmp)
    check("missing intermediate: 1, no output", rc == 1 and not os.path.exists(os.path.join(tmp, "m.pict")))
    gi = os.path.join(tmp, "k.gi")
    open(gi, "wb").write(empty)
    rc, _, _ = run([PW, os.path.join(tmp, "no", "x.pict"), "/T=" + gi, "/N"], cwd=tmp)
    check("uncreatable output: 1, intermediate kept", rc == 1 and os.path.exists(gi))


def drawing_rules(tmp):
    def ops(name, *records, variant=None, w=100, h=100):
        rc, data, _ = convert(tmp, name, picture(*records, w=w, h=h), *([variant] if variant else []))
        p = walked(data, variant not in ("/V1", "/V3")) if rc == 0 else None
        check(name + ": written and walked", p is not None)
        return p or Picture()

    # Corners in any order: top < bottom, left < right (y flipped about the frame 0..100).
    p = ops("rect", brush(1, 0xFF0000), rec(14, pts([(90, 10), (10, 80)])))
    rects = [struct.unpack(">4h", o.data) for o in p.ops if o.opcode in (0x30, 0x31)]
    check("rectangle normalised", rects == [(20, 10, 90, 90)] * 2)
    p = ops("hollow", brush(9), rec(14, pts([(1, 1), (5, 5)])))
    check("brush 9: frame only", 0x30 in p.codes() and 0x31 not in p.codes())
    p = ops("penoff", pen(0), brush(1), rec(19, pts([(50, 50), (10, 20)])))
    check("pen 0: fill only", 0x51 in p.codes() and 0x50 not in p.codes())
    p = ops("nobrush", rec(14, pts([(1, 1), (5, 5)])))
    i = p.codes().index(0x31) if 0x31 in p.codes() else 0
    check("before any brush: filled with the zero pattern",
          i > 1 and p.ops[i - 2].opcode == 0x09 and p.ops[i - 2].data == bytes(8))

    # Lines: a pending move gives Line, then LineFrom; the colour only when it changes.
    p = ops("lines", pen(1, 0xFF0000), rec(8, pts([(10, 90)])), rec(9, pts([(20, 80)])), rec(9, pts([(30, 70)])))
    lines = [o for o in p.ops if o.opcode in (0x20, 0x21)]
    check("move and lines: Line from the move, then LineFrom",
          [(o.opcode, o.data) for o in lines] == [(0x20, struct.pack(">4h", 10, 10, 20, 20)),
                                                 (0x21, struct.pack(">2h", 30, 30))]
          and [o.data for o in p.find(0x1A)][-1] == b"\xff\xff\0\0\0\0" and len(p.find(0x1A)) == 2)

    # A window applies to the next raster only: bounds and source from corners 1-2, destination 3-4.
    grey = palette([(i, i, i) for i in range(256)])
    window = rec(43, pts([(0, 100), (4, 98), (10, 90), (18, 86)]))
    p = ops("window", grey, window, raster(4, 2, 8, [bytes(4)] * 2), raster(4, 2, 8, [bytes(4)] * 2))
    b = p.find(0x90) + p.find(0x98)
    check("window: corners for the first raster only",
          len(b) == 2 and (b[0].bounds, b[0].src, b[0].dst) == ((0, 0, 2, 4), (0, 0, 2, 4), (10, 10, 14, 18))
          and (b[1].bounds, b[1].src, b[1].dst) == ((0, 0, 2, 4),) * 3)

    # Version-1 colours: the nearest of the eight old-style colours.
    p = ops("v1colours", brush(1, 0xFF0000), rec(14, pts([(1, 1), (5, 5)])), rec(25, c24(0x0000FF)),
            variant="/V3")
    fg = [struct.unpack(">I", o.data)[0] for o in p.ops if o.opcode == 0x0E]
    bk = [struct.unpack(">I", o.data)[0] for o in p.ops if o.opcode == 0x0F]
    check("version 1: red fill 205, blue background 409", 205 in fg and bk == [409])

    # Text: pieces of 255 characters, each a text size lower; code page 437 to Macintosh.
    for variant in (None, "/V3"):
        p = ops("text", font(b"Times New Roman", 12), text(10, 40, b"x" * 300 + b"\x82"), variant=variant)
        t = p.find(0x28)
        check("text %s: 255 + 46 characters" % variant,
              [len(o.text) for o in t] == [255, 46] and t[1].y == t[0].y + 12 and t[1].text[-1] == 0x8E)
        check("text %s: font 20" % variant, [o.data for o in p.find(0x03)] == [b"\x00\x14"])
    p = ops("longtext", text(0, 50, b"y" * 70000))
    check("a text of 70000 characters: pieces of 255", p.find(0x28) and all(len(o.text) <= 255 for o in p.find(0x28))
          and sum(len(o.text) for o in p.find(0x28)) >= 65000)

    # 1-bit raster, entry 0 black: inverted in version 1, two-entry table in version 2.
    rows = [bytes([0xF0, 0x0F])] * 3
    bw = palette([(0, 0, 0), (255, 255, 255)])
    p1 = ops("bits1v1", bw, raster(16, 3, 1, rows), variant="/V3")
    b1 = (p1.find(0x90) + p1.find(0x98))
    check("1-bit, version 1: rows inverted", b1 and b1[0].rows == [bytes([0x0F, 0xF0])] * 3)
    p2 = ops("bits1v2", bw, raster(16, 3, 1, rows))
    b2 = (p2.find(0x90) + p2.find(0x98))
    check("1-bit, version 2: two-entry table, rows as given",
          b2 and len(b2[0].table) == 2 and b2[0].rows == rows and b2[0].table[1][1:] == (0xFFFF,) * 3)

    # 24 bits: nothing in version 1; a direct pixel map in version 2.
    rgb = raster(3, 2, 24, [bytes(range(9))] * 2)
    check("24-bit, version 1: nothing written", 0x9A not in ops("rgbv1", rgb, variant="/V3").codes())
    d = ops("rgbv2", rgb).find(0x9A)
    check("24-bit, version 2: planes red, green, blue",
          d and d[0].pack_type == 4 and d[0].rows[0] == bytes([2, 5, 8, 1, 4, 7, 0, 3, 6]))

    # A 200-byte row whose PackBits form passes 255 bytes: two literal packets, count 202.
    row = bytearray()
    g = 0
    while len(row) < 200:
        row += bytes([2 * g % 256, 2 * g % 256, (2 * g + 1) % 256])
        g += 1
    row = bytes(row[:200])
    b = ops("literal", palette([(i, i, i) for i in range(256)]), raster(200, 1, 8, [row])).find(0x98)
    check("200-byte row: literal packets, count 202", b and b[0].counts == [202] and b[0].rows == [row])

    # Row bytes between 201 and 250, whose byte count decoders take in different
    # widths: an indexed raster goes out as a direct pixel map in its colours; a
    # direct one has 4 bytes a pixel, or 3 where that would move the row into
    # the other width.
    grey = palette([(i, 255 - i, i // 3) for i in range(256)])
    for bits, w, opcode, row_bytes in ((8, 200, 0x98, 200), (8, 201, 0x9A, 804), (8, 250, 0x9A, 1000),
                                       (8, 251, 0x98, 251), (4, 401, 0x9A, 1604), (1, 2000, 0x9A, 8000),
                                       (1, 2008, 0x98, 251), (24, 2, 0x9A, 6), (24, 3, 0x9A, 12),
                                       (24, 62, 0x9A, 248), (24, 63, 0x9A, 189), (24, 66, 0x9A, 198),
                                       (24, 67, 0x9A, 268), (24, 4095, 0x9A, 16380), (24, 4096, 0x9A, 12288)):
        n = (w * bits + 7) // 8
        b = ops("rowbytes", grey, raster(w, 2, bits, [(bytes(range(256)) * (n // 256 + 1))[:n]] * 2),
                w=w, h=2).find(opcode)
        check("%d bits, %d wide: opcode %#x, %d row bytes" % (bits, w, opcode, row_bytes),
              len(b) == 1 and b[0].row_bytes == row_bytes)

    # 20000 points: thinned to 16381 with the first and last kept; the size word fits.
    n = 20000
    ring = [(int(50 + 40 * math.cos(6.2832 * i / n)), int(50 + 40 * math.sin(6.2832 * i / n))) for i in range(n)]
    p = ops("bigpoly", brush(1, 0xFF00), rec(16, words(n) + pts(ring)), text(1, 1, b"After"))
    polys = p.find(0x71) + p.find(0x70)
    check("big polygon: 16381 points in each opcode, first and last kept",
          len(polys) == 2 and all(len(o.points) == 16381 and o.size == 10 + 4 * 16381 for o in polys)
          and polys[0].points[0] == (100 - ring[0][1], ring[0][0]) and polys[0].points[-1] == (100 - ring[-1][1], ring[-1][0]))
    check("big polygon: later text kept", p.find(0x28) and p.find(0x28)[0].text == b"After")


def hostile(tmp):
    """Each case: exit 0, intermediate deleted, a picture that walks to its end."""
    pal = palette([(i, 255 - i, i // 2) for i in range(256)])
    cases = {
        "raster rows end early": raster(40, 10, 8, [bytes(40)] * 3)[:-7],
        "rows end early, in colours": raster(220, 10, 8, [bytes(range(220))] * 3)[:-7],
        "rows end early, 4 bytes a pixel": raster(70, 10, 24, [bytes(210)] * 3)[:-7],
        "4-bit rows in colours beyond the palette": palette([(1, 2, 3)] * 3) + raster(402, 2, 4, [b"\xff" * 201] * 2),
        "packets overrun their row": rec(20, struct.pack("<IIhhh", 10, 2, 72, 72, 8) + b"\x7f" + bytes(127) + b"\xff\x01"),
        "row length above 0x7FFF": raster(40000, 1, 8, [bytes(10)]),
        "width above 32767": raster(40000, 1, 1, [bytes(10)]),
        "height above 32767": rec(20, struct.pack("<IIhhh", 8, 40000, 72, 72, 1)),
        "palette of 300 entries": palette([(1, 2, 3)] * 300) + raster(4, 1, 8, [bytes(4)]),
        "width 0": raster(0, 4, 8, [b""] * 4),
        "height 0": raster(8, 0, 8, []),
        "16-bit indexed raster": raster(4, 2, 16, [bytes(8)] * 2),
        "24-bit record of 8 bits": rec(36, struct.pack("<IIhhh", 2, 1, 72, 72, 8) + b"\x02\x01\x02"),
        "polygon of 0 points": rec(16, words(0)),
        "polygon of 1 point": rec(16, words(1, 5, 5)),
        "polygon count beyond its points": rec(16, words(500, 1, 1, 9, 9)),
        "polyline of 0 points": rec(15, words(0)),
        "polyline of 1 point": rec(15, words(1, 5, 5)),
        "many small records": (rec(8, words(1, 1)) + rec(9, words(2, 2))) * 50000,
    }
    for name, body in cases.items():
        data = picture(pal, body)
        rc, out, left = convert(tmp, "bad", data)
        check(name + ": exit 0, intermediate deleted (exit %d)" % rc, rc == 0 and not left)
        check(name + ": the picture walks to its end", out is not None and walked(out) is not None)
    for name, data in [("cut in a record header", picture(pal)[:-3][:len(HEADER) + 20]),
                       ("cut in a record body", (HEADER + frame(50, 50) + pal)[:-100])]:
        rc, out, left = convert(tmp, "cut", data)
        check(name + ": exit 0 and a picture (exit %d)" % rc, rc == 0 and not left and walked(out) is not None)
    p = walked(convert(tmp, "poly0", picture(rec(16, words(0))))[1])
    check("a polygon without points writes nothing", p is not None and 0x70 not in p.codes() and 0x71 not in p.codes())


def as_embedded_picture(tmp):
    """A document writer's embedded picture: doc-probe runs KVB602T.EXE with /V1 as a child."""
    drawing = picture(brush(1, 0xFF), rec(14, pts([(1, 1), (30, 20)])), font(), text(2, 50, b"Hi"))
    field = os.path.join(tmp, "field.int")
    with open(field, "wb") as f:
        f.write(drawing.hex().upper().encode() + b"\x1fX")
    doc = os.path.join(tmp, "o.doc")
    rc, out, _ = run([program("doc-probe"), doc, "/T=" + field, "/N", "/Vp2,1"], cwd=tmp, timeout=60)
    data = open(doc, "rb").read() if os.path.exists(doc) else b""
    p = walked(data[:-1], header=False)
    check("embedded picture: the child's PICT copied in (%r)" % out, rc == 0 and out == b"picture=0 kind=0\n"
          and data[-1:] == b"X" and p is not None and p.version == 2 and p.find(0x31) and p.find(0x28))
    check("embedded picture: no temporary left", not [n for n in os.listdir(tmp) if n.startswith("ZT")])


def have(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("skipped: %s not installed" % " ".join(missing))
    return not missing


def ppm(path, tool):
    cmd = ["gm", "convert", path, "ppm:-"] if tool == "gm" else ["convert-im6.q16", path, "ppm:-"]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.stdout if p.returncode == 0 else None


def rasters(tmp):
    """Rasters decoded exactly by both decoders; version 1 drawn by LibreOffice like version 2."""
    random.seed(5)
    cases = {}
    pal = [tuple(random.randrange(256) for _ in range(3)) for _ in range(256)]
    ix = [[(x * 3 + y * 7) % 256 if y < 10 else random.randrange(256) for x in range(53)] for y in range(21)]
    cases["8-bit"] = (53, 21, palette(pal) + raster(53, 21, 8, [bytes(r) for r in ix]), [[pal[v] for v in r] for r in ix])
    bw = [(0, 0, 0), (255, 255, 255)]
    bits = [[(x // 3 + y) % 2 for x in range(29)] for y in range(9)]
    rows = [bytes(sum(r[x + j] << 7 - j for j in range(min(8, 29 - x))) for x in range(0, 29, 8)) for r in bits]
    cases["1-bit"] = (29, 9, palette(bw) + raster(29, 9, 1, rows), [[bw[v] for v in r] for r in bits])
    px = [[(x * 9 % 256, y * 30 % 256, random.randrange(256)) for x in range(300)] for y in range(5)]
    cases["24-bit"] = (300, 5, raster(300, 5, 24, [bytes(c for p in r for c in p[::-1]) for r in px], res=0), px)
    for name, (w, h, body, pixels) in cases.items():
        rc, data, _ = convert(tmp, "r", picture(body, w=w, h=h))
        path = os.path.join(tmp, "r.pict")
        want = b"P6\n%d %d\n255\n" % (w, h) + bytes(c for r in pixels for p in r for c in p)
        for tool in ("im", "gm"):
            got = ppm(path, tool) if rc == 0 else None
            check("%s raster through %s: exact" % (name, tool), got is not None and got.split(b"\n", 3)[3] == want.split(b"\n", 3)[3])

    # Widths around every boundary of the row layout (unpacked below 8 row bytes,
    # byte counts up to 200 or 250, 4 bytes a direct pixel from 63 pixels on) for
    # each kind of raster: both decoders read every pixel.
    for w, h, bits, body, pixels in width_table():
        rc, _, _ = convert(tmp, "t", picture(body, w=w, h=h))
        want = bytes(c for r in pixels for p in r for c in p)
        for tool in ("im", "gm"):
            got = ppm(os.path.join(tmp, "t.pict"), tool) if rc == 0 else None
            check("%d bits, %d wide, through %s: exact" % (bits, w, tool), got is not None and got.split(b"\n", 3)[3] == want)


WIDTHS = (1, 2, 7, 8, 63, 64, 65, 66, 67, 68, 76, 82, 83, 84, 125, 126, 127, 200, 201, 202, 249, 250, 251, 252, 1001)


def width_table():
    """(width, height, bits, records, pixels) for each width and kind of raster."""
    rnd = random.Random(24)
    for bits in (24, 1, 4, 8):
        for w in WIDTHS:
            h = 3
            if bits == 24:
                px = [[tuple(rnd.randrange(256) for _ in range(3)) for _ in range(w)] for _ in range(h)]
                # runs too, so that rows pack into repeat packets as well as literals
                px[1] = [px[1][x // 9 * 9] for x in range(w)]
                yield w, h, 24, raster(w, h, 24, [bytes(c for p in r for c in p[::-1]) for r in px]), px
                continue
            pal = [tuple(rnd.randrange(256) for _ in range(3)) for _ in range(1 << bits)]
            ix = [[rnd.randrange(1 << bits) for _ in range(w)] for _ in range(h)]
            ix[1] = [ix[1][x // 9 * 9] for x in range(w)]
            rows = []
            for r in ix:
                acc = 0
                for v in r:
                    acc = acc << bits | v
                pad = (-w * bits) % 8
                rows.append((acc << pad).to_bytes((w * bits + 7) // 8, "big"))
            yield w, h, bits, palette(pal) + raster(w, h, bits, rows), [[pal[v] for v in r] for r in ix]


def libreoffice(tmp):
    lo = os.path.join(tmp, "lo")
    drawing = (pen() + brush(1, 0xFF0000) + rec(14, pts([(100, 190), (10, 140)])) + brush(1, 0xFF)
               + rec(19, pts([(170, 60), (50, 30)])) + font() + text(20, 100, b"caf\x82"))
    bits = [bytes([0xAA, 0x55, 0xF0])] * 6
    one_bit = palette([(0, 0, 0), (255, 255, 255)]) + raster(20, 6, 1, bits)
    files = []
    for name, body, w, h, opt in [("d2", drawing, 300, 200, None), ("d1", drawing, 300, 200, "/V3"),
                                  ("b2", one_bit, 20, 6, None), ("b1", one_bit, 20, 6, "/V3")]:
        rc, _, _ = convert(tmp, name, picture(body, w=w, h=h), *([opt] if opt else []))
        check(name + ": written", rc == 0)
        files.append(os.path.join(tmp, name + ".pict"))

    def soffice(fmt, paths):
        subprocess.run(["soffice", "-env:UserInstallation=file://" + lo + "-profile", "--headless", "--convert-to", fmt,
                        "--outdir", lo, *paths], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)

    soffice("svg", files[:2])
    for name in ("d2", "d1"):
        svg = open(os.path.join(lo, name + ".svg"), encoding="utf-8").read() if os.path.exists(os.path.join(lo, name + ".svg")) else ""
        check(name + ": red and blue fills and the text in LibreOffice",
              'fill="rgb(255,0,0)"' in svg and 'fill="rgb(0,0,255)"' in svg and ">café<" in svg)
    soffice("png", files[2:])
    a, b = (ppm(os.path.join(lo, n + ".png"), "im") for n in ("b2", "b1"))
    check("1-bit raster: version 1 drawn as version 2", a is not None and a == b)

    # The width table: LibreOffice reads every raster from the bitmap it embeds
    # in its SVG, but the direct pixel maps whose rows must stay 3 bytes a pixel
    # for other decoders (it asks for 4).
    table, names = {}, []
    for w, h, bits, body, pixels in width_table():
        name = "w%d_%d" % (bits, w)
        rc, _, _ = convert(tmp, name, picture(body, w=w, h=h))
        table[name] = (w, h, bits, bytes(c for r in pixels for p in r for c in p))
        names.append(os.path.join(tmp, name + ".pict"))
    soffice("svg", names)
    for name, (w, h, bits, want) in table.items():
        svg = os.path.join(lo, name + ".svg")
        found = re.search(r'xlink:href="data:image/png;base64,([^"]+)"', open(svg).read()) if os.path.exists(svg) else None
        got = None
        if found:
            with open(os.path.join(lo, name + ".png"), "wb") as f:
                f.write(base64.b64decode(found.group(1)))
            got = ppm(os.path.join(lo, name + ".png"), "im")
        if bits == 24 and (w < 3 or 63 <= w <= 66):
            check("%d bits, %d wide: LibreOffice refuses it" % (bits, w), got is None)
        else:
            check("%d bits, %d wide, through LibreOffice: exact" % (bits, w),
                  got is not None and got.split(b"\n", 3)[3] == want)


def through_the_host(tmp):
    """MacPaint -> quorvex (macpaint-reader, pict-writer) -> PICT, against netpbm's reading of the MacPaint file."""
    mac = os.path.join(os.environ.get("QUORVEX_FIXTURES", ""), "raster", "quorvex.mac")
    out = os.path.join(tmp, "host.pict")
    rc, listing, _ = run([program("quorvex"), "list"], cwd=tmp)
    check("quorvex lists the writer", 'writer 602 pict-writer "Macintosh PICT" .pict,.pct' in listing.decode().splitlines())
    rc, _, _ = run([program("quorvex"), "convert", mac, out, "/N"], cwd=tmp)
    want = subprocess.run(["macptopbm", mac], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    got = subprocess.run(["convert-im6.q16", out, "pbm:-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    check("MacPaint through quorvex into PICT: exact", rc == 0 and want and got == want)
    png, out = os.path.join(tmp, "h.png"), os.path.join(tmp, "h.pict")
    subprocess.run(["convert-im6.q16", "-size", "40x30", "gradient:red-blue", "-depth", "8", "-strip", "PNG24:" + png],
                   check=True, timeout=60)
    rc, _, _ = run([program("quorvex"), "convert", png, out, "/N"], cwd=tmp)
    check("PNG through quorvex into PICT: exact", rc == 0 and ppm(out, "im") == ppm(png, "im") is not None)


with scratch() as tmp:
    layout_and_files(tmp)
    drawing_rules(tmp)
    hostile(tmp)
    as_embedded_picture(tmp)
    if have("convert-im6.q16", "gm"):
        rasters(tmp)
    if have("soffice", "convert-im6.q16"):
        libreoffice(tmp)
    if have("convert-im6.q16", "macptopbm"):
        through_the_host(tmp)
finish()
