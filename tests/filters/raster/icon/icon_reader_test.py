#!/usr/bin/env python3
"""icon-reader against icoutils: icons made by icotool from Pillow pictures
(2 and 16 colours, sides swept across the row-padding steps, several entries
a file), and NE executables assembled here and listed by wrestool, converted
through png-writer and compared pixel by pixel with the source flattened on
the transparent colour; the /GI= answer."""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from rasterkit import Image, Scratch, check, check_query_and_link, picture, pixels, program, run  # noqa: E402
from progtest import finish  # noqa: E402

READER = program("icon-reader")
LINK_PARENT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "link_parent.py")
PEERS = all(shutil.which(p) for p in ("icotool", "wrestool"))
COLOURS = [(255, 255, 255), (0, 0, 0)] + [(20 + 15 * i, 200 - 13 * i, (70 * i) % 256) for i in range(14)]


def source(s, name, w, h, two):
    """A picture with fully transparent and fully opaque pixels only."""
    im = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            rgb = ((0, 0, 0) if (x ^ y) & 2 else (255, 255, 255)) if two else COLOURS[(3 * x + 5 * y) % 16]
            im.putpixel((x, y), rgb + (0 if (x * 7 + y * 3) % 5 == 0 else 255,))
    im.save(s.path(name))


def icotool(s, out, *pairs):
    """icotool -c with (bits, png) pairs, in that entry order."""
    args = ["icotool", "-c", "-o", s.path(out)]
    for bits, png in pairs:
        args += ["-b", str(bits), s.path(png)]
    subprocess.run(args, check=True, stderr=subprocess.DEVNULL)


def image_palette(ico, entry):
    """The palette of an icon file's entry, as (red, green, blue) triples."""
    size, off = struct.unpack_from("<II", ico, 6 + 16 * entry + 8)
    bits = struct.unpack_from("<H", ico, off + 14)[0]
    return [(ico[off + 42 + 4 * i], ico[off + 41 + 4 * i], ico[off + 40 + 4 * i]) for i in range(1 << bits)], \
        [ico[off + 40 + 4 * i:off + 44 + 4 * i] for i in range(1 << bits)]


def expected(s, png, colour):
    im = Image.open(s.path(png))
    bg = Image.new("RGBA", im.size, colour + (255,))
    bg.alpha_composite(im)
    return pixels(bg)


def transparent_colour(ico, entry, bits, v=0):
    rgb, raw = image_palette(ico, entry)
    if bits == 1:
        return rgb[1]
    if 1 <= v <= len(rgb):
        return rgb[v - 1]
    whites = [i for i, e in enumerate(raw) if e == b"\xff\xff\xff\x00"]
    return rgb[whites[-1] if whites else 0]


def ne(images, shift=4, types=()):
    """An MZ stub, an NE header and a resource table: the given other types
    (type, count) first, then one icon type with the images, each on the
    alignment."""
    mz = bytearray(64)
    mz[0:2] = b"MZ"
    mz[24] = 0x40
    mz[60:62] = struct.pack("<H", 64)
    nh = bytearray(64)
    nh[0:2] = b"NE"
    a = 1 << shift
    table = struct.pack("<H", shift)
    for t, n in types:
        table += struct.pack("<HHI", t, n, 0) + struct.pack("<HHHHI", 0, 0, 0x1030, 0x8001, 0) * n
    head = 128 + len(table) + 8 + 12 * len(images) + 4
    pos = (head + a - 1) // a * a
    entries, blob = b"", b""
    for im in images:
        entries += struct.pack("<HHHHI", (pos + len(blob)) >> shift, (len(im) + a - 1) >> shift, 0x1030, 0x8001, 0)
        blob += im + bytes(-len(im) % a)
    table += struct.pack("<HHI", 0x8003, len(images), 0) + entries + struct.pack("<HH", 0, 0)
    nh[36:38] = struct.pack("<H", 64)
    # the entry, resident name, module and imported name tables: empty, behind the resources
    for at in (4, 38, 40, 42):
        nh[at:at + 2] = struct.pack("<H", 64 + len(table))
    h = bytes(mz) + bytes(nh) + table
    return h + bytes(pos - len(h)) + blob


def image_of(ico, entry=0):
    size, off = struct.unpack_from("<II", ico, 6 + 16 * entry + 8)
    return ico[off:off + size]


def main():
    check("peers icotool and wrestool installed (icoutils)", PEERS)
    if not PEERS:
        finish()
    with Scratch() as s:
        check_query_and_link(READER, b"QUORVEX Module = Windows Icon Resource", "KVB517F.EXE", s.dir)
        source(s, "first2.png", 16, 16, True)
        source(s, "first16.png", 32, 32, False)

        # ---- sides across the row padding, as the last entry of its kind -------------
        sides = [(1, 1), (2, 3), (7, 5), (8, 8), (9, 4), (15, 2), (16, 16), (17, 9), (31, 1), (32, 32), (33, 7),
                 (63, 3), (64, 64), (65, 2), (255, 1), (256, 256)]
        for w, h in sides:
            for bits in (4, 1):
                png = "p%d-%dx%d.png" % (bits, w, h)
                source(s, png, w, h, bits == 1)
                # the first entry has a side the file check takes; the one converted is the last
                first = "first2.png" if bits == 1 else "first16.png"
                icotool(s, "x.ico", (bits, first), (bits, png))
                ico = s.read("x.ico")
                rc, got = picture("icon-reader", "x.ico", s.dir)
                want = expected(s, png, transparent_colour(ico, 1, bits))
                check("%d-bit icon %dx%d: exit %d, same pixels" % (bits, w, h, rc), rc == 0 and got == want)

        # ---- the 16-colour entry before the 2-colour one, /V picks the transparent entry ---
        icotool(s, "mixed.ico", (1, "first2.png"), (4, "p4-17x9.png"), (1, "p1-7x5.png"))
        ico = s.read("mixed.ico")
        for v in ("", "/V0", "/V1", "/V5", "/V16", "/V17", "/V99", "/V123"):
            n = int(v[2:4]) if v else 0
            rc, got = picture("icon-reader", "mixed.ico", s.dir, *([v] if v else []))
            want = expected(s, "p4-17x9.png", transparent_colour(ico, 1, 4, n))
            check("16-colour entry of three with %s" % (v or "no /V"), rc == 0 and got == want)

        # ---- NE executables -------------------------------------------------------------
        icotool(s, "i2.ico", (1, "p1-32x32.png"))
        icotool(s, "i4a.ico", (4, "p4-16x16.png"))
        icotool(s, "i4b.ico", (4, "p4-32x32.png"))
        i2, i4a, i4b = (image_of(s.read(n)) for n in ("i2.ico", "i4a.ico", "i4b.ico"))
        ok16 = expected(s, "p4-16x16.png", transparent_colour(s.read("i4a.ico"), 0, 4))
        cases = [
            ("the first 4-bit icon", ne([i2, i4a, i4b]), 3, 0, ok16),
            ("other types before the icons", ne([i4a], types=[(0x800E, 2), (0x8005, 1)]), 1, 0, ok16),
            ("shift 9", ne([i2, i4a], shift=9), 2, 0, ok16),
            ("only 2-colour icons", ne([i2, i2]), 2, 9, None),
            ("no icons", ne([]), 0, 9, None),
        ]
        for name, data, icons, code, want in cases:
            s.write("t.exe", data)
            listed = subprocess.run(["wrestool", "-l", s.path("t.exe")], capture_output=True, text=True).stdout
            rc, got = picture("icon-reader", "t.exe", s.dir)
            check("NE %s: wrestool lists %d icons (%s), exit %d" % (name, icons, listed.strip(), rc),
                  listed.count("type=icon") == icons and rc == code and (want is None or got == want))
        # an image past the end of the file is passed over; a walk that runs off the end stops
        data = bytearray(ne([i4b, i4a]))
        struct.pack_into("<H", data, 128 + 2 + 8, 0xFFFF)
        s.write("t.exe", bytes(data))
        rc, got = picture("icon-reader", "t.exe", s.dir)
        check("NE image outside the file passed over", rc == 0 and got == ok16)
        s.write("t.exe", ne([i4a])[:128 + 2] + struct.pack("<HHI", 0x8001, 1000, 0) * 3)
        rc, _ = picture("icon-reader", "t.exe", s.dir)
        check("NE type walk off the end: 9, nothing left", rc == 9 and sorted(os.listdir(s.dir)).count("pic.int") == 0)

        # ---- /GI= answers and writes no picture -------------------------------------------
        out = subprocess.run([sys.executable, LINK_PARENT, "--no-link", "--gi", "1", "--", READER, "mixed.ico",
                              "/T=g.int", "/N"], cwd=s.dir, capture_output=True, text=True).stdout
        check("/GI= answer: 72, 17, 9, 4, 1, 2, 0",
              "gi=01004800110009000400010002000000" in out and os.path.getsize(s.path("g.int")) == 0)
    finish()


main()
