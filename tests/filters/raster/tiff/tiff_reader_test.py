"""tiff-reader against independent peers: TIFFs written by libtiff's tiffcp
(every compression, both byte orders, both fill orders, strip sizes, pages),
netpbm's pnmtotiff and Pillow, read back pixel for pixel against tifftopnm's
picture, with sizes swept across the boundaries of each coding (row lengths,
PackBits counts, LZW code widths, CCITT run lengths); hand-made files for what
no peer writes; refusals with their codes; pages, /GI= facts and spill files."""
import os
import random
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
import gfxdump  # noqa: E402
import rasterint  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

READER = program("tiff-reader")
LINK_PARENT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "link_parent.py")
PEERS = all(shutil.which(p) for p in ("tiffcp", "tifftopnm", "pnmtotiff"))
OP_PALETTE, OP_COLOUR_TABLE, OP_GREY_LEVELS = 2, 29, 30
PYTHON = "/usr/bin/python3"  # Debian's, with Pillow


def sh(command, cwd):
    return subprocess.run(command, shell=True, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def picture(path):
    """(bits, width, height, rows, colours) of an intermediate's raster; colours:
    the colour table as (r, g, b) high bytes, or None."""
    data = open(path, "rb").read()
    colours = None
    whiteIsZero = False
    for op, body in gfxdump.records(data):
        kind = op & 0x7FFF
        if kind == OP_GREY_LEVELS:
            whiteIsZero = struct.unpack_from("<H", body, 2)[0] == 0
        if kind == OP_COLOUR_TABLE:
            colours = [tuple(struct.unpack_from("<HHH", body, 6 * i)[::-1]) for i in range(len(body) // 6)]
            colours = [(r >> 8, g >> 8, b >> 8) for r, g, b in colours]
        if kind in (gfxdump.OP_RASTER, gfxdump.OP_RASTER_RGB):
            (w, h, _, _, bits), rows = gfxdump.raster(kind, body)
            return bits, w, h, [r for r, _ in rows or []], colours, whiteIsZero
    return None


def same_as_peer(d, tif, extra=(), picture_file=None):
    """Whether our raster of the TIFF shows what tifftopnm shows (or the
    picture in the file given)."""
    rc, _, err = run([READER, tif, "/T=t.int", "/N", *extra], d)
    if rc != 0:
        return "exit %d" % rc
    bits, rw, rh, rows, colours, whiteIsZero = picture(os.path.join(d, "t.int"))
    shown = open(os.path.join(d, picture_file), "rb").read() if picture_file else sh("tifftopnm %s" % tif, d)
    try:
        kind, w, h, pixels = rasterint.read_pnm(shown)
    except rasterint.Usage:
        return "no picture to compare with"
    if (rw, rh) != (w, h) or len(rows) != h:
        return "size %dx%d, %d rows, against %dx%d" % (rw, rh, len(rows), w, h)
    top = (1 << bits) - 1 if bits < 24 else 255
    for y, row in enumerate(rows):
        want = pixels[y * w:(y + 1) * w]
        if bits == 24:
            got = [(row[3 * x + 2], row[3 * x + 1], row[3 * x]) for x in range(w)]
        else:
            samples = gfxdump_samples(row, bits, w)
            if kind == "b":
                got = samples
            elif kind == "c":
                got = [colours[v] for v in samples]
            else:
                got = [round((top - v if whiteIsZero else v) * 255 / top) for v in samples]
        if got != want:
            return "row %d differs" % y
    return None


def gfxdump_samples(row, bits, w):
    return [(row[x * bits // 8] >> (8 - bits - x * bits % 8)) & ((1 << bits) - 1) for x in range(w)]


def write_pbm(path, w, rows):
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, len(rows)))
        for bits in rows:
            f.write(bytes(int("".join(bits[i:i + 8]).ljust(8, "0"), 2) for i in range(0, w, 8)))


def run_rows(w, h, lengths, shift):
    """Rows of alternating runs (white first) of the given lengths, each row
    starting further into the list."""
    rows = []
    for y in range(h):
        bits, colour, k = [], "0", y * shift
        while len(bits) < w:
            bits += [colour] * lengths[k % len(lengths)]
            colour = "1" if colour == "0" else "0"
            k += 1
        rows.append(bits[:w])
    return rows


# ---- a TIFF writer from the structure, for what no peer writes ------------------------
def tiff(tags, data=b"", bo="<", count=None, nxt=0, ver=42, magic=None):
    P = lambda f, *v: struct.pack(bo + f, *v)  # noqa: E731
    ifd = 8 + len(data)
    ents = extra = b""
    base = ifd + 6 + 12 * len(tags)
    for tag, typ, vals in sorted(tags):
        raw = b"".join(P({1: "B", 3: "H", 4: "I", 5: "II"}[typ], *(v if typ == 5 else (v,))) for v in vals)
        fld = raw + bytes(4 - len(raw)) if len(raw) <= 4 else P("I", base + len(extra))
        if len(raw) > 4:
            extra += raw
        ents += P("HHI", tag, typ, len(vals)) + fld
    return ((magic or (b"II" if bo == "<" else b"MM")) + P("HI", ver, ifd) + data + P("H", count or len(tags)) + ents
            + P("I", ifd if nxt == "self" else nxt) + extra)


def img(w, h, data, comp=1, pm=1, bps=8, extra=(), off=8, rps=None, **k):
    return tiff([(256, 3, [w]), (257, 3, [h]), (258, 3, [bps]), (259, 3, [comp]), (262, 3, [pm]), (273, 4, [off]),
                 (278, 3, [rps or h]), (279, 4, [len(data)])] + list(extra), data, **k)


def bits_to_bytes(bits):
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def raster_rows(d, tif, *extra):
    rc, _, _ = run([READER, tif, "/T=h.int", "/N", *extra], d)
    if rc != 0:
        return rc
    return [r.hex() for r in picture(os.path.join(d, "h.int"))[3]]


def grey_levels(path):
    for op, body in gfxdump.records(open(path, "rb").read()):
        if op & 0x7FFF == OP_GREY_LEVELS:
            return list(struct.unpack_from("<%dH" % (len(body) // 2), body))
    return None


with scratch() as d:
    # ---- the query, no arguments, refusals ----------------------------------------------
    rc, out, _ = run([READER, "?"], d)
    check("query answers the format name", rc == 0 and out == b"QUORVEX Module = Tag Image File Format (TIFF)")
    rc, _, _ = run([READER], d)
    check("no arguments: 1, nothing made", rc == 1 and os.listdir(d) == [])

    random.seed(5)
    px = bytes(random.randrange(256) for _ in range(35))
    grey = [px[i:i + 7].hex() for i in range(0, 35, 7)]
    refusals = [
        ("not II or MM", img(7, 5, px, magic=b"IM"), 9),
        ("version 43", img(7, 5, px, ver=43), 2),
        ("empty file", b"", 9),
        ("header cut in its offset", b"II*\0\x08\0", 9),
        ("no strips", tiff([(256, 3, [7]), (257, 3, [5]), (258, 3, [8]), (262, 3, [1])], px), 9),
        ("first IFD past the file", b"II*\0" + struct.pack("<I", 1 << 20), 14),
        ("colour map of 30 values", img(7, 5, px, pm=3, extra=[(320, 3, [0] * 30)]), 9),
        ("no colour map", img(7, 5, px, pm=3), 9),
        ("16-bit grey", img(7, 5, px + px, bps=16), 18),
        ("width 70000", tiff([(256, 4, [70000]), (257, 3, [1]), (258, 3, [8]), (262, 3, [1]), (273, 4, [8]),
                              (279, 4, [16])], bytes(16)), 18),
        ("photometric 4", img(7, 5, px, pm=4), 18),
        ("photometric 5", img(7, 5, px, pm=5), 18),
        ("Deflate", img(7, 5, px, comp=8), 18),
        ("JPEG", img(7, 5, px, comp=7), 18),
        ("planar RGB", img(7, 5, px * 3, pm=2, extra=[(277, 3, [3]), (284, 3, [2])]), 18),
        ("predictor on 16-bit RGB", img(1, 1, bytes(6), comp=5, pm=2, bps=16, extra=[(277, 3, [3]), (317, 3, [2])]),
         18),
        ("grey of 3 bits a pixel", img(7, 5, px, bps=3), 18),
        ("grey of 0 bits", img(7, 5, px, bps=0), 18),
        ("Group 4 on 8-bit grey", img(7, 5, px, comp=4), 18),
        ("RGB of 17 bits", img(7, 5, px, pm=2, bps=17, extra=[(277, 3, [3])]), 18),
        ("extra samples as many as samples", img(7, 5, px, extra=[(338, 3, [2])]), 18),
        ("raster over 2^31 bytes", tiff([(256, 3, [65535]), (257, 3, [65535]), (258, 3, [8]), (262, 3, [2]),
                                         (277, 3, [3]), (273, 4, [8]), (279, 4, [16])], bytes(16)), 18),
        ("LZW code past the table", img(8, 1, bits_to_bytes("100000000" + "111111111"), comp=5), 9),
        ("LZW code past the next free one", img(8, 1, bits_to_bytes("100000000" + "001000001" + format(300, "09b")), comp=5), 9),
    ]
    for name, data, want in refusals:
        open(os.path.join(d, "r.tif"), "wb").write(data)
        rc, _, _ = run([READER, "r.tif", "/T=r.int", "/N"], d, timeout=120)
        check("%s ends with %d (got %d)" % (name, want, rc), rc == want)
        for f in os.listdir(d):
            os.remove(os.path.join(d, f))

    # ---- hand-made files: values by type, PackBits, uncompressed mode, lying tables --------------
    W = lambda name, b: open(os.path.join(d, name), "wb").write(b)  # noqa: E731
    W("mm.tif", tiff([(256, 4, [7]), (257, 4, [5]), (258, 3, [8]), (262, 3, [1]), (273, 3, [8]), (278, 4, [5]),
                      (279, 4, [35])], px, ">"))
    W("pb.tif", img(135, 1, bytes([0x80, 7, 0xFE, 5, 2, 1, 2, 3]), 32773))
    W("pbcut.tif", img(4, 2, bytes([5, 1, 2, 3, 4, 5, 6, 0xFD, 9]), 32773))
    W("pbstrips.tif", img(4, 2, bytes([5, 1, 2, 3, 4, 5, 6, 0xFD, 9, 1, 7, 8]), 32773, rps=1))
    W("unc.tif", img(8, 1, bits_to_bytes("0000001111" + "001" + "1" + "00000010" + "1" + "000000000001" * 2), 4, 0, 1))
    W("unc-black.tif", img(8, 1, bits_to_bytes("0000001111" + "01" + "000000011" + "1" + "000000000001" * 2), 4, 0, 1))
    W("loop.tif", img(7, 5, px, nxt="self"))
    W("many.tif", img(7, 5, px, count=65535))
    W("far.tif", img(7, 5, px, off=10 ** 9))
    W("short.tif", img(7, 5, px[:20]))
    W("counts.tif", tiff([(256, 3, [7]), (257, 3, [5]), (258, 3, [8]), (262, 3, [1]), (273, 4, [8, 22]),
                          (278, 3, [2])], px))
    W("la.tif", img(3, 1, bytes([1, 9, 2, 9, 3, 9]), extra=[(277, 3, [2]), (338, 3, [2])]))
    W("ga.tif", img(3, 1, bytes([1, 9, 2, 8, 3, 7]), extra=[(277, 3, [2]), (338, 3, [1])]))
    # LZW with the predictor on grey and alpha: each sample adds the same sample of the pixel before
    W("lap.tif", img(3, 1, bits_to_bytes("100000000" + "".join(format(v, "09b") for v in (1, 9, 1, 0, 1, 0))
                                         + "100000001"), 5, extra=[(277, 3, [2]), (338, 3, [2]), (317, 3, [2])]))
    W("cm.tif", img(7, 5, px, extra=[(282, 5, [(118, 1)]), (283, 5, [(118, 1)]), (296, 3, [3])]))
    W("grc.tif", img(7, 5, px, extra=[(290, 3, [3]), (291, 3, [k % 65536 for k in range(100000)])]))
    W("grc4.tif", img(2, 1, bytes([0x01]), bps=2, extra=[(290, 3, [2]), (291, 3, [300, 200, 100, 0])]))
    cases = [
        ("big-endian LONG width, SHORT offset", "mm.tif", (), grey),
        ("PackBits 0x80, 0xFE, 0x02", "pb.tif", (), ["07" * 129 + "050505010203"]),
        ("PackBits copy across a row end", "pbcut.tif", (), ["01020304", "05060909"]),
        ("PackBits stops at the strip's last row", "pbstrips.tif", (), ["01020304", "00000000"]),
        ("Group 4 uncompressed mode to white", "unc.tif", (), ["30"]),
        ("Group 4 uncompressed mode to black", "unc-black.tif", (), ["5f"]),
        ("a self-pointing IFD is one page", "loop.tif", (), grey),
        ("a self-pointing IFD has no page 2", "loop.tif", ("/R2",), 14),
        ("65535 entries in a small file", "many.tif", (), grey),
        ("a strip past the file: padded rows", "far.tif", (), ["00" * 7] * 5),
        ("a strip cut by the file's end", "short.tif", (), grey[:2] + ["00" * 7] * 3),
        ("missing byte counts: rows x rows per strip", "counts.tif", (), grey[:4] + ["00" * 7]),
        ("unassociated alpha dropped", "la.tif", (), ["010203"]),
        ("associated alpha of grey shown", "ga.tif", (), ["090807"]),
        ("predictor by pixel on grey and alpha", "lap.tif", (), ["010203"]),
    ]
    for name, f, extra, want in cases:
        got = raster_rows(d, f, *extra)
        check("%s: %s" % (name, got if got != want else "ok"), got == want)
    run([READER, "cm.tif", "/T=cm.int", "/N"], d)
    raster = open(os.path.join(d, "cm.int"), "rb").read()
    check("118 per centimetre is 299 per inch", struct.unpack_from("<h", raster, 21 + 3 + 2)[0] == 299)
    run([READER, "grc.tif", "/T=grc.int", "/N"], d)
    check("a grey response curve of the wrong length is not used",
          grey_levels(os.path.join(d, "grc.int")) == [3] + [-(-2000 * (255 - s) // 255) for s in range(256)])
    run([READER, "grc4.tif", "/T=grc4.int", "/N"], d)
    check("a grey response curve of 2^bits values", grey_levels(os.path.join(d, "grc4.int")) == [2, 300, 200, 100, 0])
    # endless codes end, with their code, in time
    random.seed(7)
    endless = {
        "mhmakeup": img(100, 4, bits_to_bytes("010011011" * 8000), 2, 0, 1),
        "g4vl3": img(50, 50, bits_to_bytes("0000010" * 8000), 4, 0, 1),
        "g4pass": img(50, 50, bits_to_bytes("0001" * 8000), 4, 0, 1),
        "g4horizontal": img(50, 3, bits_to_bytes(("001" + "010011011" * 3 + "00110101" + "11") * 500), 4, 0, 1),
        "g3zeros": img(50, 50, bytes(5000), 3, 0, 1),
        "lzwjunk": img(64, 64, bytes([0x80]) + bytes(random.randrange(256) for _ in range(3000)), 5),
        "g4junk": img(300, 300, bytes(random.randrange(256) for _ in range(3000)), 4, 0, 1),
        "g32djunk": img(300, 300, bytes(random.randrange(256) for _ in range(3000)), 3, 0, 1, extra=[(292, 4, [1])]),
    }
    # work bounded by the file: a strip table given 60000 times, 65535 samples of RGB
    endless["repeated-tags"] = b"II*\0" + struct.pack("<IH", 8, 60000) + struct.pack("<HHII", 273, 4, 2**32 - 1, 8) * \
        60000 + bytes(4)
    endless["many-samples"] = tiff([(256, 3, [1]), (257, 3, [1]), (258, 3, [8] * 65535), (262, 3, [2]),
                                    (273, 4, [8]), (277, 3, [65535]), (279, 4, [70000])], bytes(70000))
    # 65536 strips that share 256 KiB of LZW clear codes
    clears = bits_to_bytes("100000000" * 8) * (1 << 15)
    offsets = 8 + len(clears)
    endless["shared-strips"] = tiff([(256, 3, [100]), (257, 3, [65535]), (258, 3, [8]), (259, 3, [5]), (262, 3, [1]),
                                     (273, 4, [8] * 65536), (278, 3, [1]), (279, 4, [len(clears)] * 65536)], clears)
    for name, data in endless.items():
        W("e.tif", data)
        rc, _, _ = run([READER, "e.tif", "/T=e.int", "/N"], d, timeout=120)
        check("%s ends in time with 0, 9 or 16 (got %s)" % (name, rc), rc in (0, 9, 16))

    if not PEERS:
        print("tiff-reader: libtiff-tools or netpbm missing; peer round trips skipped")
        finish()

    # ---- bilevel: CCITT runs across 63/64, 1728/1792 and 2560, every coding ---------------------
    lengths = [1, 2, 3, 7, 8, 62, 63, 64, 65, 127, 128, 1727, 1728, 1729, 1791, 1792, 1793, 2559, 2560, 2561,
               2623, 2624, 2625, 4000]
    runs = run_rows(9000, 12, lengths, 5)
    write_pbm(os.path.join(d, "runs.pbm"), 9000, runs)
    random.seed(11)
    for w in (1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 129, 1727, 1728, 1729, 2561):
        rows = [[random.choice("0001") for _ in range(w)] for _ in range(9)]
        write_pbm(os.path.join(d, "n%d.pbm" % w), w, rows)
    sources = ["runs"] + ["n%d" % w for w in (1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 129, 1727, 1728, 1729, 2561)]
    codings = ["none", "packbits", "lzw", "g3", "g3:2d", "g3:2d:fill", "g4"]
    for i, s in enumerate(sources):
        sh("pnmtotiff %s %s.pbm > %s-b.tif" % ("-miniswhite" if i % 2 else "", s, s), d)
        for k, c in enumerate(codings):
            opts = "-c %s -r %d" % (c, (1, 3, 1000)[(i + k) % 3])
            if (i + k) % 4 == 0:
                opts += " -f lsb2msb"
            sh("tiffcp %s %s-b.tif t.tif" % (opts, s), d)
            problem = same_as_peer(d, "t.tif")
            check("bilevel %s, tiffcp %s: %s" % (s, opts, problem or "ok"), problem is None)
    # Pillow writes modified Huffman, which tiffcp cannot
    if subprocess.run([PYTHON, "-c", "import PIL"], stderr=subprocess.DEVNULL).returncode == 0:
        for s in sources:
            for c in ("tiff_ccitt", "group3", "group4"):
                sh("%s -c \"from PIL import Image; Image.open('%s.pbm').save('p.tif', compression='%s')\"" %
                   (PYTHON, s, c), d)
                problem = same_as_peer(d, "p.tif")
                check("bilevel %s, Pillow %s: %s" % (s, c, problem or "ok"), problem is None)
    else:
        print("tiff-reader: python3-pil missing; modified Huffman from Pillow skipped")

    # ---- grey, palette, RGB: LZW code widths 9 to 12, PackBits counts, predictor, byte order ------
    random.seed(3)
    for n in (250, 253, 254, 255, 256, 760, 765, 766, 767, 1785, 1790, 1791, 1792, 3830, 3835, 3840, 5000, 20000):
        data = bytes(random.randrange(256) for _ in range(n))
        open(os.path.join(d, "g.pgm"), "wb").write(b"P5\n%d 1\n255\n" % n + data)
        sh("pnmtotiff g.pgm > g.tif", d)
        for opts in ("-c lzw", "-c lzw:2 -B", "-c packbits -L"):
            sh("tiffcp %s g.tif t.tif" % opts, d)
            problem = same_as_peer(d, "t.tif")
            check("noise of %d samples, tiffcp %s: %s" % (n, opts, problem or "ok"), problem is None)
    # PackBits runs and literals across 128
    for n in (1, 2, 127, 128, 129, 130, 255, 256, 257, 1000):
        row = bytes([7] * n + [random.randrange(256) for _ in range(n)] + [9] * (n + 1))
        open(os.path.join(d, "g.pgm"), "wb").write(b"P5\n%d 2\n255\n" % len(row) + row + row[::-1])
        sh("pnmtotiff g.pgm > g.tif; tiffcp -c packbits g.tif t.tif", d)
        problem = same_as_peer(d, "t.tif")
        check("PackBits runs of %d: %s" % (n, problem or "ok"), problem is None)
    sh("ppmpat -madras 61 23 > m.ppm; ppmtopgm m.ppm > m.pgm; pnmquant 2 m.ppm > q2.ppm; pnmquant 4 m.ppm > q4.ppm;"
       "pnmquant 16 m.ppm > q16.ppm; pnmquant 200 m.ppm > q200.ppm; pgmramp -lr 61 23 | pnmdepth 15 > g4.pgm;"
       "pgmramp -lr 61 23 | pnmdepth 3 > g2.pgm", d)
    for src, opts in (("m.pgm", ""), ("m.pgm", "-miniswhite"), ("g4.pgm", ""), ("g4.pgm", "-miniswhite"),
                      ("g2.pgm", ""), ("q2.ppm", ""), ("q4.ppm", ""), ("q16.ppm", ""), ("q200.ppm", ""),
                      ("m.ppm", "-truecolor")):
        sh("pnmtotiff %s %s > s.tif" % (opts, src), d)
        # libtiff writes the predictor for samples of 8 bits and more only
        for c in ("none", "lzw", "packbits") + (("lzw:2",) if src in ("m.pgm", "q200.ppm", "m.ppm") else ()):
            for bo in ("-L", "-B"):
                sh("tiffcp %s -c %s -r 5 s.tif t.tif" % (bo, c), d)
                problem = same_as_peer(d, "t.tif")
                check("%s %s, tiffcp %s -c %s: %s" % (src, opts, bo, c, problem or "ok"), problem is None)
    # alpha from Pillow: grey and alpha (also in planes) and RGBA, the alpha dropped
    if subprocess.run([PYTHON, "-c", "import PIL"], stderr=subprocess.DEVNULL).returncode == 0:
        sh("%s -c \"from PIL import Image\n"
           "g = Image.open('m.pgm').convert('LA'); g.putalpha(77); g.save('la.tif')\n"
           "i = Image.open('m.ppm').convert('RGBA'); i.putalpha(99); i.save('rgba.tif')\"" % PYTHON, d)
        for src, want in (("la.tif", "m.pgm"), ("rgba.tif", "m.ppm")):
            for opts in ("-c none", "-c lzw:2", "-c packbits -B", "-p separate -c lzw") if src == "la.tif" else \
                    ("-c none", "-c lzw:2", "-c lzw:2 -B"):
                sh("tiffcp %s %s t.tif" % (opts, src), d)
                problem = same_as_peer(d, "t.tif", picture_file=want)
                check("%s, tiffcp %s: %s" % (src, opts, problem or "ok"), problem is None)
    # 16-bit RGB whose low bytes differ from the high ones, in both byte orders
    m = open(os.path.join(d, "m.ppm"), "rb").read().split(b"\n", 3)
    wide = b"".join(bytes([v, (7 * i + 3) & 255]) for i, v in enumerate(m[3]))
    open(os.path.join(d, "m16.ppm"), "wb").write(b"P6\n%s\n65535\n" % m[1] + wide)
    sh("pnmtotiff -truecolor m16.ppm > s16.tif", d)
    for opts in ("-L -c none", "-B -c none", "-L -c lzw", "-B -c packbits"):
        sh("tiffcp %s s16.tif t.tif" % opts, d)
        # tifftopnm rounds 16 bits to 8 its own way: the picture is the high bytes
        problem = same_as_peer(d, "t.tif", picture_file="m.ppm")
        check("16-bit RGB, tiffcp %s: %s" % (opts, problem or "ok"), problem is None)
    # grey levels: the density of each sample, white 0, black 2000
    for src, opts, bits in (("g2.pgm", "", 2), ("g4.pgm", "-miniswhite", 4), ("m.pgm", "", 8)):
        sh("pnmtotiff %s %s > s.tif" % (opts, src), d)
        run([READER, "s.tif", "/T=s.int", "/N"], d)
        top = (1 << bits) - 1
        want = [-(-2000 * (top - s) // top) for s in range(top + 1)]
        if opts:
            want.reverse()
        check("grey levels of %d bits %s" % (bits, opts), grey_levels(os.path.join(d, "s.int")) == [3] + want)

    # ---- pages, /R, /GI= ------------------------------------------------------------------------------
    sh("pnmtotiff m.pgm > a.tif; pnmtotiff q16.ppm > b.tif; pnmtotiff -truecolor m.ppm > c.tif;"
       "pamditherbw m.pgm 2>/dev/null | pnmtotiff -g4 > e.tif 2>/dev/null; tiffcp -c lzw a.tif b.tif c.tif three.tif", d)
    for opt, page in (("/R2", "b.tif"), ("/NR3", "c.tif"), ("/R0", "a.tif"), ("/Rx", "a.tif")):
        rc, _, _ = run([READER, "three.tif", "/T=p.int", "/N", opt], d)
        rc2, _, _ = run([READER, page, "/T=q.int", "/N"], d)
        same = rc == rc2 == 0 and picture(os.path.join(d, "p.int"))[3] == picture(os.path.join(d, "q.int"))[3]
        check("page of %s is %s" % (opt, page), same)
    rc, _, _ = run([READER, "three.tif", "/T=p.int", "/N", "/R4"], d)
    check("/R4 of three pages ends with 14", rc == 14)

    def facts(request, tif):
        rc, out, _ = run([sys.executable, LINK_PARENT, "--no-link", "--gi", str(request), "--gi-size", "22", "--",
                          READER, tif, "/T=gi.int", "/N"], d)
        line = [l for l in out.decode().splitlines() if l.startswith("gi=")]
        return bytes.fromhex(line[0][3:]) if line else b""

    g = facts(1, "three.tif")
    check("facts of an LZW file of three pages",
          struct.unpack("<8H", g[:16]) == (1, 72, 61, 23, 8, 3, 2, 4) and g[18:22] == b"0C0\0")
    check("facts request writes no record", os.path.getsize(os.path.join(d, "gi.int")) == 0)
    g = facts(1, "e.tif")
    check("facts of a Group 4 file", struct.unpack("<8H", g[:16])[4:] == (1, 1, 2, 3) and g[18:22] == b"0C4\0")
    g = facts(0, "e.tif")
    check("a record without a request: status only, and the picture", g == bytes(18) + b"0C4\0" and
          picture(os.path.join(d, "gi.int")) is not None)
    g = facts(1, "loop.tif")
    check("facts of a looping chain: one page", struct.unpack("<H", g[10:12])[0] == 1)

    # ---- many strips: the tables spill beside the intermediate, and go --------------------------------
    sh("pgmramp -tb 64 3000 > tall.pgm; pnmtotiff tall.pgm > tall0.tif; tiffcp -c lzw -r 1 tall0.tif tall.tif", d)
    os.mkdir(os.path.join(d, "out"))
    problem = same_as_peer(d, "tall.tif")
    rc, _, _ = run([READER, "tall.tif", "/T=out/tall.int", "/N"], d)
    check("3000 strips: %s" % (problem or "ok"), problem is None and rc == 0 and os.listdir(os.path.join(d, "out")) ==
          ["tall.int"])
finish()
