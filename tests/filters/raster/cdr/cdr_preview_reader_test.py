#!/usr/bin/env python3
"""cdr-preview-reader against netpbm and ImageMagick: device-independent
bitmaps of 1, 4, 8 and 24 bits (ppmtobmp, also with the 12-byte header) and
RLE8 (ImageMagick), sides swept across the row-padding steps, wrapped into
the RIFF form's DISP chunk or a page list's imhd chunk, converted through
png-writer and compared pixel by pixel with the source; RLE4 from an encoder
written here; the older "WL" form's rows through gfxdump."""
import os
import random
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from rasterkit import Image, Scratch, check, check_query_and_link, picture, pixels, program, run  # noqa: E402
from progtest import finish  # noqa: E402
import gfxdump  # noqa: E402

READER = program("cdr-preview-reader")
PEERS = all(shutil.which(p) for p in ("ppmtobmp", "pnmquant", "convert-im6.q16"))
P = struct.pack


def riff(body):
    return b"RIFF" + P("<I", len(body) + 4) + b"CDR9" + b"vrsn" + P("<IH", 2, 900) + body


def disp(dib):
    return riff(b"DISP" + P("<II", len(dib) + 4, 8) + dib)


def page(bmp):
    lst = b"page" + b"flgs" + P("<I", 3) + bytes(4) + b"imhd" + P("<I", len(bmp)) + bmp
    doc = b"LIST" + P("<I", 13) + b"doc " + bytes(10)
    return riff(b"mcfg" + P("<I", 4) + bytes(4) + doc + b"LIST" + P("<I", len(lst)) + lst)


def source(s, name, w, h, colours):
    rnd = random.Random(w * 1000 + h)
    pal = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(colours)]
    im = Image.new("RGB", (w, h))
    im.putdata([pal[(x * 3 + y * 7 + rnd.randrange(3)) % colours] for y in range(h) for x in range(w)])
    im.save(s.path(name))
    return pixels(im)


def parts(data):
    """The frame, the palette record's body and the raster rows of an intermediate."""
    out = {}
    for op, body in gfxdump.records(data):
        kind = op & 0x7FFF
        if kind == gfxdump.OP_FRAME:
            out["frame"] = gfxdump.frame(body)
        elif kind == 2:
            out["palette"] = body
        elif kind in gfxdump.RASTER_BPP:
            out["rows"] = [r for r, _ in gfxdump.raster(kind, body)[1]]
    return out


def rle4(rows, w):
    """RLE4 of rows of 4-bit indices (bottom row first): runs of one value
    where two or more repeat, absolute runs of three or more otherwise."""
    out = bytearray()
    for row in rows:
        x = 0
        while x < w:
            n = 1
            while x + n < w and n < 255 and row[x + n] == row[x]:
                n += 1
            if n >= 2 or w - x < 3:
                out += bytes([n, row[x] << 4 | row[x]])
            else:
                n = 3
                while x + n < w and n < 255 and row[x + n] != row[x + n - 1]:
                    n += 1
                part = row[x:x + n] + [0]
                data = bytes(part[i] << 4 | part[i + 1] for i in range(0, n, 2))
                out += bytes([0, n]) + data + bytes(len(data) % 2)
            x += n
        out += b"\0\0"
    return bytes(out[:-2]) + b"\0\1"


def main():
    check("peers netpbm and ImageMagick installed", PEERS)
    if not PEERS:
        finish()
    with Scratch() as s:
        check_query_and_link(READER, b"QUORVEX Module = CorelDraw Thumbnail preview", "KVB520F.EXE", s.dir)
        sides = [(1, 1), (2, 3), (3, 2), (4, 1), (5, 4), (7, 2), (8, 8), (9, 3), (15, 2), (16, 1), (17, 5), (31, 2),
                 (32, 3), (33, 1), (63, 2), (64, 1), (65, 3)]
        for w, h in sides:
            for kind, colours, make in (("1-bit", 2, ["ppmtobmp", "-bpp=1"]), ("4-bit", 16, ["ppmtobmp", "-bpp=4"]),
                                        ("8-bit", 200, ["ppmtobmp", "-bpp=8"]),
                                        ("24-bit", 300, ["ppmtobmp", "-bpp=24"]),
                                        ("12-byte header", 16, ["ppmtobmp", "-os2", "-bpp=4"]),
                                        ("RLE8", 40, None)):
                want = source(s, "p.png", w, h, colours)
                if make:
                    subprocess.run(["pngtopam", s.path("p.png")], stdout=open(s.path("p.ppm"), "wb"), check=True)
                    s.netpbm(*make, s.path("p.ppm"), out="p.bmp")
                else:
                    subprocess.run(["convert-im6.q16", s.path("p.png"), "-type", "Palette", "-compress", "RLE",
                                    "bmp3:" + s.path("p.bmp")], check=True)
                bmp = s.read("p.bmp")
                for form, data in (("DISP", disp(bmp[14:])), ("imhd", page(bmp))):
                    s.write("p.cdr", data)
                    rc, got = picture("cdr-preview-reader", "p.cdr", s.dir)
                    check("%s %dx%d in %s: exit %d, same pixels" % (kind, w, h, form, rc), rc == 0 and got == want)

        # the frame is one pixel larger than the raster
        s.write("f.cdr", page(s.read("p.bmp")))
        rc, _, _ = run([READER, "f.cdr", "/T=f.int", "/N"], s.dir)
        got = parts(s.read("f.int")) if rc == 0 else {}
        check("frame 0,0,66,4 around a 65 x 3 raster", got.get("frame") == (0, 0, 66, 4) and len(got["rows"]) == 3)

        # RLE4 from a known pixel array, widths across the byte and word steps
        rnd = random.Random(4)
        pal = [(16 * i, 255 - 16 * i, (90 * i) % 256) for i in range(16)]
        for w, h in ((1, 1), (2, 2), (3, 1), (5, 3), (8, 2), (9, 4), (31, 2), (33, 3), (300, 2)):
            rows = [[rnd.choice((1, 1, 1, 2, rnd.randrange(16))) for _ in range(w)] for _ in range(h)]
            dib = P("<IiiHHIIiiII", 40, w, h, 1, 4, 2, 0, 0, 0, 16, 0) + b"".join(bytes(c[::-1]) + b"\0" for c in pal)
            s.write("r4.cdr", disp(dib + rle4(rows, w)))
            want = ((w, h), [pal[i] for row in reversed(rows) for i in row])
            rc, got = picture("cdr-preview-reader", "r4.cdr", s.dir)
            check("RLE4 %dx%d: exit %d, same pixels" % (w, h, rc), rc == 0 and got == want)

        # the older form: rows top first, cut to the width; 1 bit black then white, deeper black
        for bits, w, stored, rows in ((1, 10, 2, [b"\xf0\x40", b"\x00\xff"]), (1, 3, 4, [b"\xa0\x11\x22\x33"]),
                                      (2, 5, 2, [b"\x1b\x80"]), (8, 3, 4, [b"\x01\x02\x03\x04", b"\x05\x06\x07\x08"])):
            hdr = P("<HHHHBBI", 0, w, len(rows), stored, 1, bits, 64)
            wl = b"WL" + P("<H", 103) + bytes(24) + P("<I", 40) + bytes(10) + hdr + bytes(64 - 56) + b"".join(rows)
            s.write("wl.cdr", wl)
            rc, _, _ = run([READER, "wl.cdr", "/T=wl.int", "/N"], s.dir)
            got = parts(s.read("wl.int")) if rc == 0 else {}
            n = (w * bits + 7) // 8
            palette = bytes(3) + bytes([255] * 3) if bits == 1 else bytes(3 << bits)
            check("WL %d-bit %d wide, %d bytes a row" % (bits, w, stored),
                  got == {"frame": (0, 0, w, len(rows)), "palette": palette, "rows": [r[:n] for r in rows]})
    finish()


main()
