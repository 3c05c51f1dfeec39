"""png-reader against independent peers: PNGs made by netpbm and by a small
encoder written here from the PNG format (every colour type, depth, filter
and interlace), compared pixel by pixel with netpbm's pngtopam; hostile files
end with their codes and leave nothing behind; /GI= and /GEX answers."""
import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
import gfxdump  # noqa: E402
from pnm import pnm  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

READER = program("png-reader")
LINK_PARENT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "link_parent.py")
PEERS = all(shutil.which(p) for p in ("pnmtopng", "pngtopam", "ppmpat", "pgmramp", "pnmdepth", "pbmtext"))


# ---- a PNG encoder from the format ------------------------------------------------

def chunk(t, b):
    return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def filtered(raw, prev, bpp, f):
    out = bytearray([f])
    for i, x in enumerate(raw):
        a = raw[i - bpp] if i >= bpp else 0
        b = prev[i] if prev else 0
        c = prev[i - bpp] if prev and i >= bpp else 0
        pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[f]
        out.append((x - pred) & 0xFF)
    return bytes(out)


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
PASSES = ((0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2))


def pack(samples, depth):
    """One row of samples into bytes."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc, bits = (acc << depth) | s, bits + depth
        if bits == 8:
            out.append(acc)
            acc = bits = 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def encode(pixels, w, h, depth, ct, interlace=False, filters=(0,), palette=None, pre=b""):
    """pixels[y][x] is a tuple of channel samples."""
    n = CHANNELS[ct]
    bpp = max(1, depth * n // 8)

    def rows(xs, ys):
        out, prev = b"", None
        for k, y in enumerate(ys):
            raw = pack([s for x in xs for s in pixels[y][x]], depth)
            out += filtered(raw, prev, bpp, filters[k % len(filters)])
            prev = raw
        return out

    if not interlace:
        data = rows(range(w), range(h))
    else:
        data = b""
        for x0, dx, y0, dy in PASSES:
            xs, ys = range(x0, w, dx), range(y0, h, dy)
            if len(xs) and len(ys):
                data += rows(xs, ys)
    plte = chunk(b"PLTE", bytes(c for e in palette for c in e)) if palette else b""
    ihdr = struct.pack(">IIBBBBB", w, h, depth, ct, 0, 0, 1 if interlace else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + pre + plte + chunk(b"IDAT", zlib.compress(data))
            + chunk(b"IEND", b""))


# ---- decoding what came out, and what the peer sees ------------------------------

def intermediate(path):
    """(raster header, rows, palette, grey levels, record list) of an intermediate."""
    with open(path, "rb") as f:
        data = f.read()
    head = rows = palette = grey = None
    ops = []
    for op, body in gfxdump.records(data):
        ops.append((op, len(body)))
        kind = op & 0x7FFF
        if kind == 2:
            palette = [tuple(body[i:i + 3][::-1]) for i in range(0, len(body), 3)]
        elif kind == 30:
            grey = struct.unpack("<%dH" % (len(body) // 2), body)
        elif kind in (20, 36):
            head, rows = gfxdump.raster(kind, body)
    return head, rows, palette, grey, ops


def samples(head, rows):
    w, h, _, _, bpp = head
    out = []
    for row, _ in rows:
        if bpp == 24:
            out.append([tuple(row[3 * i:3 * i + 3][::-1]) for i in range(w)])
        else:
            out.append([(row[i * bpp // 8] >> (8 - bpp - i * bpp % 8)) & ((1 << bpp) - 1) for i in range(w)])
    return out


def same_pixels(png_path, int_path):
    """Our raster (through its palette) equals netpbm's decode of the PNG."""
    peer = subprocess.run(["pngtopam", png_path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if peer.returncode != 0:
        return False
    kind, w, h, maxval, want = pnm(peer.stdout)
    head, rows, palette, _, _ = intermediate(int_path)
    if head is None or head[:2] != (w, h):
        return False
    got = samples(head, rows)
    scale = (lambda v: v >> 8) if maxval > 255 else (lambda v: v)
    for y in range(h):
        for x in range(w):
            g, e = got[y][x], want[y][x]
            if palette is not None:
                g = palette[g] if g < len(palette) else None
                if kind != b"P6":
                    g = g and g[0]
            if kind == b"P6":
                e = tuple(scale(v) for v in e)
            elif kind == b"P4":
                e = 1 - e  # PBM 1 is black; a 1-bit grey sample of 1 is white
            elif palette is None:
                e = scale(e)
            if g != e:
                return False
    return True


def fuzz_samples(w, h, depth, n, seed):
    m = (1 << depth) - 1
    return [[tuple(((x * 37 + y * 11 + c * 71 + seed) * 2654435761 >> 7) & m for c in range(n)) for x in range(w)]
            for y in range(h)]


with scratch() as T:
    def path(name):
        return os.path.join(T, name)

    def write(name, data):
        with open(path(name), "wb") as f:
            f.write(data)

    def read(args, timeout=30):
        return run([READER, *args], cwd=T, timeout=timeout)[0]

    def sh(cmd):
        return subprocess.run(cmd, shell=True, cwd=T, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    rc, out, _ = run([READER, "?"], cwd=T)
    check("module query", rc == 0 and out == b"QUORVEX Module = Portable Network Graphics (PNG)")
    sibling = os.path.join(os.path.dirname(READER), "KVB504F.EXE")
    check("sibling name", os.path.islink(sibling) and os.path.realpath(sibling) == os.path.realpath(READER))

    # Every colour type, depth, filter and interlace from the encoder above.
    cases = []
    for depth, ct in ((1, 0), (2, 0), (4, 0), (8, 0), (16, 0), (8, 2), (16, 2), (1, 3), (2, 3), (4, 3), (8, 3),
                      (8, 4), (16, 4), (8, 6), (16, 6)):
        for w, h in ((1, 1), (3, 3), (9, 5), (17, 10)):
            for interlace in (False, True):
                cases.append((depth, ct, w, h, interlace))
    for i, (depth, ct, w, h, interlace) in enumerate(cases):
        n = CHANNELS[ct]
        pixels = fuzz_samples(w, h, depth, n, i)
        palette = [(k, 255 - k, (k * 7) & 255) for k in range(1 << depth)] if ct == 3 else None
        write("e.png", encode(pixels, w, h, depth, ct, interlace, filters=(0, 1, 2, 3, 4), palette=palette))
        name = "encoder d%d ct%d %dx%d%s" % (depth, ct, w, h, " interlaced" if interlace else "")
        ok = read(["e.png", "/T=e.int", "/N"]) == 0
        check(name, ok and same_pixels(path("e.png"), path("e.int")))

    # netpbm's PNGs of every kind it makes.
    if PEERS:
        made = {
            "pal4": "ppmpat -madras 61 17 | pnmtopng", "pal8i": "ppmpat -camo 61 17 | pnmquant 200 | pnmtopng -interlace",
            "rgb": "ppmpat -madras 61 17 | pnmtopng -force", "rgbi": "ppmpat -madras 61 17 | pnmtopng -force -interlace",
            "rgb16i": "ppmpat -madras 33 9 | pnmdepth 65535 | pnmtopng -force -interlace",
            "g1i": "pbmtext -builtin fixed 'PNG 1' | pnmtopng -interlace", "g2": "pgmramp -lr 64 16 | pnmdepth 3 | pnmtopng",
            "g16": "pgmramp -lr 40 5 | pnmdepth 65535 | pnmtopng", "g8i": "pgmramp -lr 256 9 | pnmtopng -interlace",
            "wide": "ppmpat -madras 22000 2 | pnmtopng -force",
        }
        for name, cmd in made.items():
            ok = sh(cmd + " > %s.png" % name) == 0 and read([name + ".png", "/T=%s.int" % name, "/N"]) == 0
            check("netpbm " + name, ok and same_pixels(path(name + ".png"), path(name + ".int")))
        head, _, _, _, ops = intermediate(path("wide.int"))
        check("rows over 65535 bytes", head[:2] == (22000, 2) and ops[2] == (0x8024, 2 * (66000 + 524) + 14))

    # Records and their order; grey levels; the frame.
    write("g1.png", encode(fuzz_samples(8, 2, 1, 1, 3), 8, 2, 1, 0))
    read(["g1.png", "/T=g1.int", "/N"])
    head, _, _, grey, ops = intermediate(path("g1.int"))
    check("1-bit grey records", [o for o, _ in ops] == [0x001F, 0x8001, 0x801E, 0x8014, 0xFFFF]
          and ops[1][1] == 14 and grey == (3, 2000, 0))
    write("pal.png", encode(fuzz_samples(5, 2, 4, 1, 1), 5, 2, 4, 3, palette=[(9, 8, 7)] * 3))
    read(["pal.png", "/T=pal.int", "/N"])
    _, _, palette, _, ops = intermediate(path("pal.int"))
    check("3 entries of a 4-bit palette give 16", len(palette) == 16 and palette[:4] == [(9, 8, 7)] * 3 + [(0, 0, 0)]
          and [o for o, _ in ops] == [0x001F, 0x8001, 0x8002, 0x8014, 0xFFFF])
    px = [[(0,)] * 2]
    write("long.png", encode(px, 2, 1, 8, 3, palette=[(1, 2, 3)] * 20))
    read(["long.png", "/T=long.int", "/N"])
    check("a long palette keeps what the depth indexes", len(intermediate(path("long.int"))[2]) == 256)

    # Resolutions from pHYs, before the image data only.
    def phys(x, y, unit):
        return chunk(b"pHYs", struct.pack(">IIB", x, y, unit))
    for what, pre, post, res in (("11811 per metre", phys(11811, 11811, 1), b"", (299, 299)),
                                 ("2835 per metre", phys(2835, 5670, 1), b"", (72, 144)),
                                 ("aspect only", phys(2, 3, 0), b"", (72, 108)), ("aspect of x 0", phys(0, 5, 0), b"", (72, 72)),
                                 ("huge", phys(0xFFFFFFFF, 0xFFFFFFFF, 1), b"", (65535, 65535)),
                                 ("after IDAT", b"", phys(11811, 11811, 1), (72, 72))):
        data = encode(px, 2, 1, 8, 0, pre=pre)
        if post:
            data = data[:-12] + post + data[-12:]
        write("r.png", data)
        rc = read(["r.png", "/T=r.int", "/N"])
        check("resolution " + what, rc == 0 and intermediate(path("r.int"))[0][2:4] == res)

    # Hostile files: the code, and nothing left in the intermediate's directory.
    def png(w=4, h=2, d=8, ct=0, pre=b"", z=None, post=b"", interlace=0):
        z = zlib.compress(b"".join(b"\0" + bytes(w) for _ in range(h))) if z is None else z
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, d, ct, 0, 0, interlace)) + pre
                + chunk(b"IDAT", z) + post + chunk(b"IEND", b""))

    def flip(p, t):
        i = p.index(t) + 7 + struct.unpack(">I", p[p.index(t) - 4:p.index(t)])[0]
        return p[:i] + bytes([p[i] ^ 1]) + p[i + 1:]

    def part(data):
        # A stream that stops after these bytes without ending.
        co = zlib.compressobj()
        return co.compress(data) + co.flush(zlib.Z_SYNC_FLUSH)

    good = png(pre=chunk(b"tEXt", b"a\0b"))
    inter = encode(fuzz_samples(40, 30, 8, 3, 5), 40, 30, 8, 2, True)
    hostile = {
        9: {"signature": b"\x89PNX" + good[4:], "IHDR crc": flip(good, b"IHDR"), "IDAT crc": flip(good, b"IDAT"),
            "tEXt crc": flip(good, b"tEXt"), "IEND crc": flip(good, b"IEND"), "cut in IHDR": inter[:20],
            "cut after IHDR": inter[:33], "cut in interlaced IDAT": inter[:len(inter) // 2], "cut before IEND": inter[:-5],
            "first chunk not IHDR": good[:8] + chunk(b"IDAT", b"") + good[8:], "short IHDR": good[:8] + chunk(b"IHDR", bytes(12)),
            "PLTE of 300": png(ct=3, pre=chunk(b"PLTE", bytes(900))), "PLTE not of threes": png(ct=3, pre=chunk(b"PLTE", bytes(4))),
            "PLTE for grey": png(pre=chunk(b"PLTE", bytes(6))),
            "PLTE inside the data": png(ct=3, w=1, h=2, z=part(b"\0\0"), post=chunk(b"PLTE", bytes(3))),
            "type 3 at 16 bits": png(d=16, ct=3), "type 2 at 4 bits": png(d=4, ct=2), "width 0": png(w=0),
            "height 0": png(h=0), "IDAT after the end": png(post=chunk(b"IDAT", zlib.compress(b"\0" * 5))),
            "empty IDAT after the end, CRC wrong": png(post=chunk(b"IDAT", b"")[:-1] + b"\0"),
            "data after empty IDATs after the end": png(post=chunk(b"IDAT", b"") + chunk(b"IDAT", b"x")),
            "pHYs of 8": png(pre=chunk(b"pHYs", bytes(8))), "pHYs unit 2": png(pre=chunk(b"pHYs", bytes(8) + b"\2")),
            "IEND not empty": png()[:-12] + chunk(b"IEND", b"x"), "inflate error": png(z=b"\x78\x9c\xff\xff"),
            "length past the end": png()[:33] + struct.pack(">I", 0xFFFFFFF0) + b"abCd" + bytes(10),
            "huge IHDR length": good[:8] + struct.pack(">I", 0xFFFFFFF0) + b"IHDR" + bytes(20)},
        18: {"width 65536": png(w=65536, h=1, z=b""), "65535 x 65535 RGB": png(w=65535, h=65535, ct=2, z=zlib.compress(b"\0")),
             "colour type 5": png(ct=5), "colour type 7 at 16": png(ct=7, d=16), "unknown critical chunk": png(pre=chunk(b"ABCD", b"x")),
             "second IHDR": png(pre=chunk(b"IHDR", bytes(13))), "filter 5": png(z=zlib.compress(b"\5" + bytes(4) + b"\0" + bytes(4))),
             "interlace 2": png(interlace=2)},
        0: {"unknown ancillary chunk": png(pre=chunk(b"abCd", b"x")), "pHYs unit 0, x 0": png(pre=chunk(b"pHYs", struct.pack(">IIB", 0, 5, 0))),
            "50 MB of data for 64 rows": png(w=64, h=64, z=zlib.compress(bytes(50000000))),
            "stream ends in a later IDAT": png(z=zlib.compress(b"\0" * 10)[:-4], post=chunk(b"IDAT", zlib.compress(b"\0" * 10)[-4:])),
            "stream cut at IEND": png(w=4, h=8, z=part(b"\0" * 20)),
            "empty IDATs after the end": png(post=chunk(b"IDAT", b"") * 2),
            "interlaced stream cut at IEND": png(w=9, h=7, interlace=1, z=part(b"\0\x80\x81" + b"\0\x90"))},
    }
    os.mkdir(path("sub"))
    for want, files in hostile.items():
        for what, data in files.items():
            write("h.png", data)
            rc = read(["h.png", "/T=sub/x.int", "/N"], timeout=60)
            if want == 0 and rc == 0:
                head, rows, _, _, _ = intermediate(path("sub/x.int"))
                os.remove(path("sub/x.int"))
                check("hostile %s: every row" % what, len(rows) == head[1])
            check("hostile %s: exit %d, want %d" % (what, rc, want), rc == want)
            check("hostile %s: nothing left" % what, os.listdir(path("sub")) == [])

    # An empty IDAT after the end of the compressed data changes no pixel.
    tail = encode(fuzz_samples(23, 9, 8, 3, 11), 23, 9, 8, 2)
    write("tail.png", tail[:-12] + chunk(b"IDAT", b"") + tail[-12:])
    check("empty IDAT after the data: the pixels as netpbm reads them",
          read(["tail.png", "/T=tail.int", "/N"]) == 0 and same_pixels(path("tail.png"), path("tail.int")))

    # 64 rows out of 50 MB: the rows, not the data.
    write("bomb.png", hostile[0]["50 MB of data for 64 rows"])
    check("bomb gives 64 rows", read(["bomb.png", "/T=bomb.int", "/N"]) == 0
          and intermediate(path("bomb.int"))[0][:2] == (64, 64) and os.path.getsize(path("bomb.int")) < 6000)

    # Large interlaced pictures go through pass buffers that spill to files;
    # none is left.
    big = encode(fuzz_samples(300, 200, 8, 3, 9), 300, 200, 8, 2, True, filters=(4,))
    write("sub/big.png", big)
    check("interlaced picture that spills", read(["sub/big.png", "/T=sub/big.int", "/N"]) == 0
          and sorted(os.listdir(path("sub"))) == ["big.int", "big.png"] and same_pixels(path("sub/big.png"), path("sub/big.int")))

    # /GI=: status and, on request, the facts after IHDR; /GEX: height and width in twips.
    write("gi.png", encode(fuzz_samples(301, 77, 4, 1, 2), 301, 77, 4, 3, palette=[(1, 1, 1)] * 16))

    def parent(*opts):
        p = subprocess.run([sys.executable, LINK_PARENT, "--no-link", *opts, "--", READER, "gi.png", "/T=gi.int", "/N"],
                           cwd=T, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return p.stdout.decode()

    out = parent("--gi", "1")
    check("/GI= request", "gi=010048002d014d00040001000200080000003000" in out)
    with open(path("gi.int"), "rb") as f:
        check("/GI= request writes header and frame only", f.read().startswith(b"\x1f\x00\x12VLG")
              and os.path.getsize(path("gi.int")) == 21 + 3 + 14)
    out = parent("--gi", "0", "--gex")
    check("/GI= status and /GEX twips", "gi=" + "00" * 18 + "3000" in out and "gex=1540,6020" in out
          and intermediate(path("gi.int"))[0][:2] == (301, 77))

finish()
