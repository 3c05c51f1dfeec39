"""xpm-writer and xpm-reader: rasters of 1, 2, 4 and 8 bits, widths swept across
byte, packet and key boundaries, written by xpm-writer and read back by
netpbm's xpmtoppm (cxpm validates every file); XPM files of netpbm's ppmtoxpm
and of ImageMagick, of 1 to 256 colours, read by xpm-reader and compared pixel
by pixel through png-writer and pngtopam; a hand-made file of three-character
keys read by both sides; the exit codes of broken files and intermediates,
and the picture facts a parent asks for."""
import os
import random
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from gfxdump import raster as parse_raster, records  # noqa: E402
from gfxrecords import rec  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402
from rasterint import HEADER, frame, literal_packets, pack_bits, read_pnm  # noqa: E402

WRITER, READER, PNG_WRITER = program("xpm-writer"), program("xpm-reader"), program("png-writer")
PEERS = ("cxpm", "xpmtoppm", "ppmtoxpm", "pngtopam", "convert-im6.q16")
END = rec(0xFFFF)


def intermediate(width, height, bits, rows, colours=None, table=None):
    out = HEADER + frame(width, height)
    if colours is not None:
        out += rec(2, b"".join(bytes([b, g, r]) for r, g, b in colours))
    if table is not None:
        out += rec(29, b"".join(struct.pack("<3H", b, g, r) for r, g, b in table))
    body = struct.pack("<IIHHH", width, height, 72, 72, bits) + b"".join(literal_packets(r) for r in rows)
    return out + rec(36 if bits == 24 else 20, body) + END


def ppm(width, height, pixels):
    return b"P6\n%d %d\n255\n" % (width, height) + b"".join(bytes(p) for p in pixels)


def peer(args, d, stdin=None):
    p = subprocess.run(args, cwd=d, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p.returncode, p.stdout


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def read(d, name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read()


def xpm_pixels(d, name):
    """xpmtoppm's pixels of an XPM file, or None when it refuses it."""
    rc, out = peer(["xpmtoppm", name], d)
    return read_pnm(out)[3] if rc == 0 else None


def colour_table(data):
    for op, body in records(data):
        if op & 0x7FFF == 29:
            return [struct.unpack_from("<3H", body, k)[::-1] for k in range(0, len(body), 6)]
    return None


def raster_of(data):
    for op, body in records(data):
        if op & 0x7FFF == 20:
            return parse_raster(20, body)
    return None


# ---- the writer through cxpm and xpmtoppm ---------------------------------------

def writer_sweep(d, rnd):
    for bits, widths in ((1, (1, 7, 8, 9, 15, 16, 17, 1016, 1017)), (2, (1, 3, 4, 5, 508, 509)),
                         (4, (1, 2, 3, 253, 254, 255)), (8, (1, 126, 127, 128, 253, 254))):
        n = 1 << bits
        palette = [tuple(rnd.randrange(256) for _ in range(3)) for _ in range(n)]
        for width in widths:
            height = 3
            index = [[(x * 7 + y * 3 + x * x) % n for x in range(width)] for y in range(height)]
            write(d, "w.int", intermediate(width, height, bits, [pack_bits(r, bits) for r in index], palette))
            rc, _, _ = run([WRITER, "w.xpm", "/T=w.int", "/N"], d)
            name = "writer %d bits, width %d" % (bits, width)
            text = read(d, "w.xpm") if rc == 0 else b""
            values = text.split(b"\n")[2].strip(b'",').split() if rc == 0 else []
            check(name + ": runs, deletes its input, values line",
                  rc == 0 and not os.path.exists(os.path.join(d, "w.int")) and
                  values == [b"%d" % width, b"3", b"%d" % n, b"1" if n <= 16 else b"2"])
            check(name + ": cxpm accepts it", peer(["cxpm", "w.xpm"], d)[0] == 0)
            got = xpm_pixels(d, "w.xpm")
            check(name + ": xpmtoppm reads the same pixels",
                  got == [palette[v] for r in index for v in r])


def writer_colours(d):
    """Palette and colour-table entries, grey levels, repeated and unusable
    records, and the exit codes of intermediates without a raster it takes."""
    grey = rec(30, struct.pack("<3H", 3, 0, 1000))
    cases = [
        # name, records before the raster, raster bits, the colour lines wanted (first two)
        ("palette", rec(2, bytes([0, 0, 255, 1, 2, 3])), 1, [b"FFFF00000000", b"030302020101"]),
        ("colour table", rec(29, struct.pack("<6H", 1, 2, 0xABCD, 0xFFFF, 0, 0x00FF)), 1,
         [b"ABCD00020001", b"00FF0000FFFF"]),
        ("table then palette", rec(29, struct.pack("<6H", 1, 2, 3, 4, 5, 6)) + rec(2, bytes([9, 9, 9])), 1,
         [b"090909090909", b"000600050004"]),
        ("300-entry palette untaken", rec(2, bytes([9, 9, 9]) * 300), 1, [b"000000000000", b"000000000000"]),
        ("grey levels as a palette", grey, 1, None),
    ]
    for name, before, bits, want in cases:
        body = struct.pack("<IIHHH", 3, 1, 72, 72, bits) + literal_packets(b"\x40")
        write(d, "c.int", HEADER + frame(3, 1) + before + rec(20, body) + END)
        rc, _, _ = run([WRITER, "c.xpm", "/T=c.int", "/N"], d)
        lines = read(d, "c.xpm").split(b"\n") if rc == 0 else []
        got = [l[-14:-2] for l in lines[3:5]]
        ok = rc == 0 and (want is None and got[0] != got[1] and all(g[:4] == g[4:8] == g[8:] for g in got)
                          or got == want)
        check("writer colours, %s: %s" % (name, got), ok)

    # Two rasters: each writes a whole text; a raster of 24 bits is passed by.
    two = (HEADER + frame(2, 1) + rec(36, struct.pack("<IIHHH", 2, 1, 72, 72, 24) + literal_packets(bytes(6))) +
           rec(20, struct.pack("<IIHHH", 2, 1, 72, 72, 1) + literal_packets(b"\x80")) +
           rec(20, struct.pack("<IIHHH", 1, 1, 72, 72, 1) + literal_packets(b"\x00")) + END)
    write(d, "t.int", two)
    rc, _, _ = run([WRITER, "t.xpm", "/T=t.int", "/N"], d)
    text = read(d, "t.xpm") if rc == 0 else b""
    check("two rasters write two texts, the 24-bit one none",
          rc == 0 and text.count(b"/* XPM */") == 2 and b'"2 1 2 1",' in text and b'"1 1 2 1",' in text and
          peer(["cxpm", "t.xpm"], d)[0] == 0)

    nothing = [
        ("no raster", HEADER + frame(2, 1) + rec(2, bytes(3)) + END, 18),
        ("24 bits only", intermediate(2, 1, 24, [bytes(6)]), 18),
        ("3 bits", intermediate(8, 1, 3, [bytes(3)]), 18),
        ("16 bits", intermediate(2, 1, 16, [bytes(4)]), 18),
        ("width 0", intermediate(0, 1, 8, [b""]), 18),
        ("height 70000", intermediate(1, 70000, 8, [b"\0"]), 18),
        ("width 2^32-1", intermediate(0xFFFFFFFF, 1, 1, [b"\0"]), 18),
        ("not an intermediate", b"/* XPM */\n", 9),
    ]
    for name, data, code in nothing:
        write(d, "n.int", data)
        rc, _, _ = run([WRITER, "n.xpm", "/T=n.int", "/N"], d)
        # (The interpreter's own header check ends a run of 9 before the writer is called.)
        gone = code == 9 or not os.path.exists(os.path.join(d, "n.xpm"))
        check("writer, %s: %d, output gone, input kept (%d)" % (name, code, rc),
              rc == code and gone and os.path.exists(os.path.join(d, "n.int")))
        if os.path.exists(os.path.join(d, "n.xpm")):
            os.remove(os.path.join(d, "n.xpm"))


# ---- the reader against ppmtoxpm and ImageMagick ----------------------------------

def reader_file(d, xpm, width, height, pixels, colours, name):
    write(d, "r.xpm", xpm)
    rc, _, _ = run([READER, "r.xpm", "/T=r.int", "/N"], d)
    bits = 1 if colours <= 2 else 4 if colours <= 16 else 8
    info = raster_of(read(d, "r.int"))[0] if rc == 0 else None
    check("%s: reads as %d bits (%s)" % (name, bits, info), rc == 0 and info == (width, height, 72, 72, bits))
    if rc != 0:
        return
    table = colour_table(read(d, "r.int"))
    check(name + ": colour table of 2, 16 or 256 entries", table is not None and len(table) == 1 << bits)
    rc, _, _ = run([PNG_WRITER, "r.png", "/T=r.int", "/N"], d)
    rc2, out = peer(["pngtopam", "r.png"], d)
    got = read_pnm(out)[3] if rc == 0 and rc2 == 0 else None
    check(name + ": png-writer gives the peer's pixels", got == pixels)


def reader_sweep(d, rnd):
    for colours, width in ((1, 5), (2, 1), (2, 9), (3, 17), (16, 31), (17, 40), (64, 7), (92, 130), (93, 93),
                           (94, 200), (200, 255), (256, 256)):
        height = 2 + colours % 3
        palette = list(dict.fromkeys(tuple(rnd.randrange(256) for _ in range(3)) for _ in range(colours)))
        pixels = [palette[(x + y * width) % len(palette)] for y in range(height) for x in range(width)]
        write(d, "s.ppm", ppm(width, height, pixels))
        rc, xpm = peer(["ppmtoxpm", "-hexonly", "s.ppm"], d)
        check("ppmtoxpm of %d colours" % colours, rc == 0)
        if rc == 0:
            reader_file(d, xpm, width, height, pixels, len(palette), "ppmtoxpm, %d colours, width %d" % (colours, width))
        rc, _ = peer(["convert-im6.q16", "s.ppm", "s.xpm"], d)
        check("ImageMagick XPM of %d colours" % colours, rc == 0)
        if rc == 0:
            reader_file(d, read(d, "s.xpm"), width, height, pixels, len(palette),
                        "ImageMagick, %d colours, width %d" % (colours, width))


def three_character_keys(d):
    """Keys of 3 characters (the hash path), colours as 12 and 3 digits and as
    a name, comment lines between the rows; xpmtoppm reads the same file."""
    chars = [chr(c) for c in range(35, 127) if chr(c) != "\\"]
    keys = ["a" + chars[i % len(chars)] + chars[i // len(chars)] for i in range(150)]
    wide = [(i * 400, 65535 - i * 300, i * 7) for i in range(148)]
    words = ["#%04X%04X%04X" % c for c in wide] + ["gold", "#F0A"]
    colours = wide + [(65535, 55255, 0), (65535, 0, 43690)]
    width, height = 40, 4
    rows = [[(x * 11 + y * 37) % 150 for x in range(width)] for y in range(height)]
    text = "/* XPM */\nstatic char *k[] = {\n/* values */\n\"%d %d 150 3\",\n/* colours */\n" % (width, height)
    text += "".join("\"%s c %s\",\n" % (k, c) for k, c in zip(keys, words))
    text += "/* pixels */\n" + "".join("\"%s\",\n/* between */\n" % "".join(keys[v] for v in r) for r in rows)
    write(d, "k.xpm", (text + "};\n").encode())
    rc, _, _ = run([READER, "k.xpm", "/T=k.int", "/N"], d)
    table = colour_table(read(d, "k.int")) if rc == 0 else None
    check("three-character keys: the colour of each line", table is not None and table[:150] == colours)
    if table is None:
        return
    (w, h, _, _, bits), prows = raster_of(read(d, "k.int"))
    check("three-character keys: each pixel's colour line",
          (w, h, bits) == (width, height, 8) and [list(r[0]) for r in prows] == rows)
    # netpbm names its colours from a dictionary of its own: the named colour is left out.
    eight = [tuple(round(v * 255 / 65535) for v in colours[k]) for r in rows for k in r]
    named = [k == 148 for r in rows for k in r]
    peers = xpm_pixels(d, "k.xpm") or []
    check("three-character keys: xpmtoppm reads the same pixels",
          len(peers) == len(eight) and all(n or a == b for a, b, n in zip(peers, eight, named)))


def broken_files(d):
    h = '/* XPM */\nstatic char *x[] = {\n'
    cases = [
        # name, text, exit code, rows wanted ('' when no intermediate)
        ("300 colours", h + '"2 1 300 2",\n' + '"aa c red",\n' * 300 + '"aaaa"\n};\n', 18, None),
        ("10^9 square", h + '"1000000000 1000000000 2 1",\n"a c red",\n"b c blue",\n"ab"\n};\n', 18, None),
        ("65535 square, 8 bits", h + '"65535 65535 17 1",\n' + '"a c red",\n' * 17 + '};\n', 18, None),
        ("width 65536", h + '"65536 1 2 1",\n"a c red",\n"b c blue",\n"ab"\n};\n', 18, None),
        ("10 characters a key", h + '"2 1 2 10",\n"aaaaaaaaaa c red",\n"bbbbbbbbbb c red",\n"ab"\n};\n', 9, None),
        ("no characters, two colours", h + '"2 1 2 0",\n" c red",\n" c blue",\n""\n};\n', 9, None),
        ("width 0", h + '"0 1 2 1",\n"a c red",\n"b c blue",\n""\n};\n', 9, None),
        ("height 0", h + '"1 0 2 1",\n"a c red",\n"b c blue",\n""\n};\n', 9, None),
        ("three numbers", h + '"1 1 2",\n"a c red",\n"b c blue",\n"a"\n};\n', 9, None),
        ("a word for a number", h + '"1 x 2 1",\n"a c red",\n"b c blue",\n"a"\n};\n', 9, None),
        ("ends after the values", h + '"4 2 2 1",\n', 9, None),
        ("ends inside the colours", h + '"4 2 3 1",\n"a c red",\n"b c blue",\n', 9, None),
        ("empty", "", 9, None),
        ("no values", h + "};\n", 9, None),
        ("ends after the colours", h + '"4 3 2 1",\n"a c red",\n"b c blue",\n', 0, ["00", "00", "00"]),
        ("a short row", h + '"4 2 2 1",\n"a c red",\n"b c blue",\n"b",\n"bbbb"\n};\n', 0, ["80", "f0"]),
        ("an unknown key, 1 bit", h + '"4 1 2 1",\n"a c red",\n"b c blue",\n"bzbz"\n};\n', 0, ["a0"]),
        ("an unknown key, 4 bits", h + '"3 1 3 1",\n"a c red",\n"b c blue",\n"c c red",\n"zcb"\n};\n', 0, ["3210"]),
        ("a repeated key: the first", h + '"2 1 3 1",\n"a c red",\n"b c blue",\n"a c red",\n"ab"\n};\n', 0, ["01"]),
        ("no characters, one colour", h + '"3 2 1 0",\n" c red",\n"",\n""\n};\n', 0, ["00", "00"]),
        ("rows on long lines", h + '"2 1 2 1",\n"a c ' + "q" * 10000 + '",\n"b c red",\n"' + "ba" * 5000 + '"\n};\n',
         0, ["80"]),
        ("a 10,000-character comment", h + "/*" + "x" * 10000 + '*/\n"2 1 2 1",\n"a c red",\n"b c red",\n"ba"\n', 0,
         ["80"]),
    ]
    for name, text, code, rows in cases:
        os.makedirs(os.path.join(d, "b"), exist_ok=True)
        write(d, "b/in.xpm", text.encode())
        rc, _, _ = run([READER, "in.xpm", "/T=out.int", "/N"], os.path.join(d, "b"), timeout=20)
        left = sorted(os.listdir(os.path.join(d, "b")))
        ok = rc == code and left == (["in.xpm", "out.int"] if code == 0 else ["in.xpm"])
        if ok and rows is not None:
            ok = [r[0].hex() for r in raster_of(read(d, "b/out.int"))[1]] == rows
        check("reader, %s: %d (%s, %s)" % (name, code, rc, left), ok)
        shutil.rmtree(os.path.join(d, "b"))


def picture_facts(d):
    """/GI=: a request gets resolution, width, height, bits, 1, 2, 0 and no records."""
    write(d, "f.xpm", b'/* XPM */\nstatic char *f[] = {\n"300 20 17 1",\n' +
          b"".join(b'"%c c red",\n' % (65 + i) for i in range(17)) + b"};\n")
    link = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "link_parent.py")
    rc, out, _ = run([sys.executable, link, "--no-link", "--gi", "1", "--", READER, "f.xpm", "/T=f.int", "/N"], d)
    want = "gi=" + struct.pack("<8H", 1, 72, 300, 20, 8, 1, 2, 0).hex() + "00003000"
    check("picture facts: %s" % out.strip().decode(), rc == 0 and want in out.decode().split())
    rc, out, _ = run([sys.executable, link, "--no-link", "--gi", "0", "--", READER, "f.xpm", "/T=g.int", "/N"], d)
    check("picture facts: request 0 converts", rc == 0 and raster_of(read(d, "g.int")) is not None)


def main():
    missing = [p for p in PEERS if shutil.which(p) is None]
    if missing:
        print("peers missing: %s" % " ".join(missing), file=sys.stderr)
        sys.exit(1)
    rnd = random.Random(28)
    with scratch() as d:
        rc, out, _ = run([WRITER, "?"], d)
        check("writer query", rc == 0 and out == b"QUORVEX Module = XWindows bitmap (XPM)")
        rc, out, _ = run([READER, "?"], d)
        check("reader query", rc == 0 and out == b"QUORVEX Module = XWindows bitmap conversion (XPM)")
        rc, _, _ = run([READER], d)
        check("reader without a file: 0, nothing written", rc == 0 and os.listdir(d) == [])
        writer_sweep(d, rnd)
        writer_colours(d)
        reader_sweep(d, rnd)
        three_character_keys(d)
        broken_files(d)
        picture_facts(d)
    finish()


main()
