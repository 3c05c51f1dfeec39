"""paint-writer and macpaint-writer: hand-made intermediates packed byte for
byte, dithering and palettes, damaged and odd rasters, and round trips through
netpbm, Pillow and the readers, alone and through quorvex."""
import os
import random
import struct

from rasterkit import Image, Scratch, check_query_and_link
from progtest import FIXTURES, check, finish, program, run
from vlgmake import BLACK_WHITE, WHITE_BLACK, grey_levels, palette, picture, raster, rec

PW, PR = program("paint-writer"), program("paint-reader")
MW, MR = program("macpaint-writer"), program("macpaint-reader")
Q = program("quorvex")


with Scratch() as S:
    T, path, write, read, netpbm = S.dir, S.path, S.write, S.read, S.netpbm

    def convert(prog, out, intermediate, data=None):
        """Runs a writer on an intermediate (written first when data is given)."""
        if data is not None:
            write(intermediate, data)
        rc, _, _ = run([prog, out, "/T=" + intermediate, "/N"], T, timeout=120)
        return rc

    def paint_body(name):
        d = read(name)
        h = struct.unpack("<H", d[6:8])[0]
        return list(struct.unpack("<%dH" % h, d[32:32 + 2 * h])), d[32 + 2 * h:]

    # ---- the module query and the sibling names ---------------------------------------
    check_query_and_link(PW, b"QUORVEX Module = Windows BMP", "KVB506T.EXE", T)
    check_query_and_link(MW, b"QUORVEX Module = MacPaint", "KVB508T.EXE", T)

    # ---- Paint packing, byte for byte ---------------------------------------------------
    L = bytes(i % 251 for i in range(300))
    for name, width, row, want in (
            ("AAAB", 32, b"AAAB", ([5], b"\x04AAAB")), ("AAAAB", 40, b"AAAAB", ([5], b"\0\x04A\x01B")),
            ("one byte", 8, b"Z", ([2], b"\x01Z")), ("300 equal bytes", 2400, b"\x77" * 300, ([6], b"\0\xff\x77\0\x2d\x77")),
            ("a 300-byte literal", 2400, L, ([302], b"\xff" + L[:255] + b"\x2d" + L[255:]))):
        rc = convert(PW, "pk.msp", "pk.int", picture(BLACK_WHITE, raster(width, 1, 1, [row])))
        check("Paint packs %s" % name, rc == 0 and paint_body("pk.msp") == want)
        check("Paint, %s: the intermediate is deleted" % name, not os.path.exists(path("pk.int")))
    h = struct.unpack("<16H", read("pk.msp")[:32])
    x = 0
    for v in h:
        x ^= v
    check("Paint header: keys, size, resolutions, and all 16 words XOR to 0",
          h[:12] == (0x694C, 0x536E, 2400, 1, 72, 72, 72, 72, 72, 72, 0x3AB2, 0) and h[13:] == (0, 0, 0) and x == 0)
    check("Pillow reads it", S.grey("pk.msp") == [(255 if (b >> (7 - k)) & 1 else 0) for b in L for k in range(8)])

    # ---- palettes, dithering and depths -------------------------------------------------------
    GREY_LEVELS = grey_levels(3, [1000, 0])  # entry 0 grey 128, entry 1 white
    cases = [
        # name, records, width, height, Paint pixels, MacPaint first row (72 bytes, 1 black)
        ("black, white: 1 stays white", [BLACK_WHITE, raster(8, 1, 1, [b"\x0f"])], 8, 1,
         [0] * 4 + [255] * 4, b"\xf0"),
        ("white, black: inverted for Paint", [WHITE_BLACK, raster(8, 1, 1, [b"\x0f"])], 8, 1,
         [255] * 4 + [0] * 4, b"\x0f"),
        ("grey levels 1000, 0: index 1 is white", [GREY_LEVELS, raster(8, 1, 1, [b"\xff"])], 8, 1,
         [255] * 8, b"\x00"),
        ("no palette: bits as they are", [raster(8, 1, 1, [b"\x0f"])], 8, 1, [0] * 4 + [255] * 4, b"\xf0"),
        ("4 bits of grey 128 dither", [palette([(128, 128, 128)] * 16), raster(4, 1, 4, [b"\x01\x23"])], 4, 1,
         [0, 0, 255, 255], b"\xc0"),
        ("2 bits of grey 128 dither", [palette([(128, 128, 128)] * 4), raster(4, 1, 2, [b"\x1b"])], 4, 1,
         [0, 0, 255, 255], b"\xc0"),
        ("8 bits through the palette's greys",
         [palette([(0, 0, 0), (255, 255, 255)]), raster(8, 1, 8, [b"\x00\x01" * 4])], 8, 1,
         [0, 255] * 4, b"\xaa"),
        ("24 bits: each pixel its own grey", [raster(8, 2, 24, [b"\xff" * 24, b"\0" * 24])], 8, 2,
         [255] * 8 + [0] * 8, b"\x00"),
        ("24 bits of mid grey dither like a palette's",
         [raster(4, 1, 24, [bytes([128, 128, 128]) * 4])], 4, 1, [0, 0, 255, 255], b"\xc0"),
        ("only the first raster", [BLACK_WHITE, raster(8, 1, 1, [b"\x0f"]), raster(16, 1, 1, [b"\0\0"])], 8, 1,
         [0] * 4 + [255] * 4, b"\xf0"),
    ]
    for name, records, w, h, want, mac_row in cases:
        data = picture(*records)
        rc = convert(PW, "c.msp", "c.int", data)
        im = Image.open(path("c.msp")) if rc == 0 else None
        check("Paint, %s" % name, rc == 0 and im.size == (w, h) and S.grey("c.msp") == want)
        rc = convert(MW, "c.mac", "c.int", data)
        body = read("c.mac") if rc == 0 else b""
        check("MacPaint, %s" % name, rc == 0 and len(body) > 512)
        if rc == 0:
            netpbm("macptopbm", "c.mac", out="c.pbm")
            got = Image.open(path("c.pbm")).convert("L")
            first = bytes(sum((1 << (7 - k)) for k in range(8) if got.getpixel((8 * i + k, 0)) == 0)
                          for i in range(72))
            check("MacPaint, %s: first row" % name, first == mac_row + bytes(72 - len(mac_row)))

    # ---- MacPaint sizes ------------------------------------------------------------------------
    rc = convert(MW, "mp100.mac", "mp100.int", picture(WHITE_BLACK, raster(100, 50, 1, [b"\xff" * 13] * 50)))
    check("MacPaint, 100 x 50: masked rows, then 670 white ones",
          rc == 0 and read("mp100.mac") == bytes(512) + bytes.fromhex("f5ff00f0c600") * 50 + bytes.fromhex("b900") * 670)
    wide = bytes(range(100))
    rc = convert(MW, "wide.mac", "wide.int", picture(WHITE_BLACK, raster(800, 800, 1, [wide] * 800)))
    if rc == 0:
        netpbm("macptopbm", "wide.mac", out="wide.pbm")
    want = [0 if (wide[x // 8] >> (7 - x % 8)) & 1 else 255 for x in range(576)] * 720
    check("MacPaint, 800 x 800: cut to 576 x 720", rc == 0 and S.grey("wide.pbm") == want)

    # Widths around the last byte of a MacPaint row, from 1-bit PNGs whose rows the
    # writer inverts: the bits past the width stay white, as macptopbm reads them.
    for w in range(561, 577):
        for fill in ("-white", "-black", "-gray"):
            netpbm("pbmmake", fill, str(w), "4", out="e.pbm")
            netpbm("pnmtopng", "e.pbm", out="e.png")
            rc, _, _ = run([Q, "convert", "e.png", "e.mac"], T)
            page = Image.new("L", (576, 720), 255)
            page.paste(Image.open(path("e.pbm")).convert("L"), (0, 0))
            if rc == 0:
                netpbm("macptopbm", "e.mac", out="e1.pbm")
            check("MacPaint, %s %d pixels wide through quorvex: exact" % (fill[1:], w),
                  rc == 0 and S.grey("e1.pbm") == list(page.getdata()))

    # ---- damaged and odd intermediates -----------------------------------------------------------
    for prog, out in ((PW, "n.msp"), (MW, "n.mac")):
        rc = convert(prog, out, "none.int", picture(BLACK_WHITE))
        check("%s, no raster: 18, no output, intermediate kept" % prog,
              rc == 18 and not os.path.exists(path(out)) and os.path.exists(path("none.int")))
        write("bad.int", b"\x1f\x00\x12VLG graphics file\x00" + rec(0xFFFF))
        rc = convert(prog, out, "bad.int")
        check("%s, bad header: 9, intermediate kept" % prog, rc == 9 and os.path.exists(path("bad.int")))
        rc = convert(prog, out, "wide.int", picture(BLACK_WHITE, raster(1 << 31, 1, 1, [b"\0"])))
        check("%s, width 2^31: 18, no output" % prog, rc == 18 and not os.path.exists(path(out)))
        for bits in (0, 3, 16, 32):
            rc = convert(prog, out, "odd.int", picture(BLACK_WHITE, raster(8, 2, bits, [b"\x55" * 4] * 2)))
            check("%s, %d bits per pixel: ends cleanly" % (prog, bits), rc == 0)
    for w, h in ((65536, 1), (8, 65536)):
        rc = convert(PW, "big.msp", "big.int", picture(BLACK_WHITE, raster(w, h, 1, [b"\0"], declared_height=h)))
        check("Paint, %d x %d does not fit the header: 18, no output" % (w, h),
              rc == 18 and not os.path.exists(path("big.msp")))
    cut = (picture(BLACK_WHITE, raster(8, 10, 1, [b"\0"] * 10))[:-3])[:-14]
    rc = convert(PW, "cut.msp", "cut.int", cut)
    check("Paint, a raster cut short: white rows to its height",
          rc == 0 and Image.open(path("cut.msp")).size == (8, 10) and S.grey("cut.msp") == [0] * 24 + [255] * 56)
    rc = convert(MW, "cut.mac", "cut.int", cut)
    check("MacPaint, a raster cut short: white rows",
          rc == 0 and read("cut.mac") == bytes(512) + bytes.fromhex("00ffba00") * 3 + bytes.fromhex("b900") * 717)

    # Spill files of a large picture go with the run.
    os.mkdir(path("big"))
    rnd = random.Random(506)
    rows = [bytes(rnd.getrandbits(8) for _ in range(500)) for _ in range(400)]
    write("big/x.int", picture(BLACK_WHITE, raster(4000, 400, 1, rows)))
    rc = convert(PW, "big.msp", "big/x.int")
    check("Paint, a large picture: no spill files, intermediate deleted", rc == 0 and os.listdir(path("big")) == [])
    peer = Image.open(path("big.msp")).convert("1")
    check("Pillow reads the large picture's rows", peer.size == (4000, 400) and peer.tobytes() == b"".join(rows))

    # ---- round trips through the peers ----------------------------------------------------------
    netpbm("pbmtext", "-builtin", "fixed", "Round trip 506/508", out="t.pbm")
    netpbm("pbmtomacp", "t.pbm", out="t.mac")
    netpbm("macptopbm", "t.mac", out="t1.pbm")
    run([MR, "t.mac", "/T=a.int", "/N"], T)
    check("MacPaint -> MacPaint as macptopbm reads it", convert(MW, "u.mac", "a.int") == 0
          and (netpbm("macptopbm", "u.mac", out="u.pbm") or True) and read("u.pbm") == read("t1.pbm"))
    run([MR, "t.mac", "/T=b.int", "/N"], T)
    check("MacPaint -> Paint: Pillow reads the same pixels", convert(PW, "u.msp", "b.int") == 0
          and Image.open(path("u.msp")).size == (576, 720) and S.grey("u.msp") == S.grey("t1.pbm"))
    src = Image.open(path("t.pbm"))
    src.save(path("p.msp"))
    run([PR, "p.msp", "/T=c.int", "/N"], T)
    check("Paint (Pillow's DanM) -> Paint", convert(PW, "c.msp", "c.int") == 0 and S.grey("c.msp") == S.grey("t.pbm"))
    run([PR, "p.msp", "/T=d.int", "/N"], T)
    canvas = Image.new("L", (576, 720), 255)
    canvas.paste(src.convert("L"), (0, 0))
    check("Paint -> MacPaint on a white page", convert(MW, "d.mac", "d.int") == 0
          and (netpbm("macptopbm", "d.mac", out="d.pbm") or True) and S.grey("d.pbm") == list(canvas.getdata()))

    # ---- the same through quorvex ------------------------------------------------------------------
    rc, out, err = run([Q, "convert", "t.mac", "q.msp"], T)
    check("quorvex convert t.mac q.msp", rc == 0 and out == b"" and err == b"" and read("q.msp") == read("u.msp"))
    rc, _, _ = run([Q, "convert", "q.msp", "q.mac"], T)
    check("quorvex convert q.msp q.mac", rc == 0 and read("q.mac") == read("u.mac"))
    write("short.mac", read("t.mac")[:700])
    rc, _, err = run([Q, "convert", "short.mac", "q4.msp"], T)
    check("quorvex reports the reader's 9 in words", rc == 9 and not os.path.exists(path("q4.msp")) and err ==
          b"quorvex: macpaint-reader ended with code 9: the input is not of the expected format\n")
    rc, _, _ = run([Q, "convert", os.path.join(FIXTURES, "raster", "quorvex.mac"), "fixture.msp"], T)
    check("the README's fixture converts", rc == 0 and Image.open(path("fixture.msp")).format == "MSP")

finish()
