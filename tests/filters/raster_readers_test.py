"""paint-reader and macpaint-reader: the module query, sibling names, what they
make of files that netpbm and Pillow write, and of damaged files."""
import os
import struct
import subprocess
import sys

from rasterkit import Image, Scratch, check_query_and_link
import gfxdump
from progtest import check, finish, program, run

PAINT, MACPAINT = program("paint-reader"), program("macpaint-reader")


def picture_of(path):
    """(frame, palette body, raster header, rows) of an intermediate."""
    with open(path, "rb") as f:
        data = f.read()
    frame = palette = head = rows = None
    for op, body in gfxdump.records(data):
        if op == 1:
            frame = gfxdump.frame(body)
        elif op == 2:
            palette = body
        elif op in (20, 36) and head is None:
            head, rows = gfxdump.raster(op, body)
            rows = [r for r, _ in rows] if rows is not None else []
    return frame, palette, head, rows


def pixels_from_rows(rows, width, one_is_white):
    """Rows of 1-bit bytes as grey levels (0 black, 255 white)."""
    out = []
    for r in rows:
        for x in range(width):
            bit = (r[x // 8] >> (7 - x % 8)) & 1
            out.append(255 if bool(bit) == one_is_white else 0)
    return out


def paint_header(key1, key2, width, height):
    words = [key1, key2, width, height, 72, 72, 72, 72, 72, 72, 0x3AB2, 0, 0, 0, 0, 0]
    x = 0
    for v in words:
        x ^= v
    words[12] = x
    return struct.pack("<16H", *words)


def pack_literals(row):
    """A Paint row as literal records only, the plainest valid packing."""
    return b"".join(bytes([len(row[i:i + 255])]) + row[i:i + 255] for i in range(0, len(row), 255))


def paint_file(key2, rows, width, key1=0x694C):
    packed = [pack_literals(r) for r in rows]
    return (paint_header(key1, key2, width, len(rows)) + b"".join(struct.pack("<H", len(p)) for p in packed)
            + b"".join(packed))


with Scratch() as S:
    T, path, write, read = S.dir, S.path, S.write, S.read

    def reader(prog, name, out, *more):
        rc, _, err = run([prog, name, "/T=" + out, "/N", *more], T)
        return rc

    # ---- the module query and the sibling names ---------------------------------------
    check_query_and_link(PAINT, b"QUORVEX Module = Windows BMP", "KVB506F.EXE", T)
    check_query_and_link(MACPAINT, b"QUORVEX Module = MacPaint", "KVB508F.EXE", T)

    # ---- MacPaint files from netpbm ----------------------------------------------------
    S.netpbm("pbmtext", "-builtin", "fixed", "Quorvex 508", out="t.pbm")
    S.netpbm("pbmtomacp", "t.pbm", out="t.mac")
    S.netpbm("macptopbm", "t.mac", out="t1.pbm")
    expected = S.grey("t1.pbm")
    mac = read("t.mac")
    macbinary = bytearray(128)
    macbinary[1] = 5
    macbinary[2:7] = b"t.mac"
    write("mb.mac", bytes(macbinary) + mac)
    for name in ("t.mac", "mb.mac"):
        check("macpaint-reader reads %s" % name, reader(MACPAINT, name, "m.int") == 0)
        frame, pal, head, rows = picture_of(path("m.int"))
        check("%s: frame 0,0,576,720" % name, frame == (0, 0, 576, 720))
        check("%s: palette white, black" % name, pal == bytes([255] * 3 + [0] * 3))
        check("%s: a 576 x 720 1-bit raster" % name, head[:2] == (576, 720) and head[4] == 1)
        check("%s: the pixels macptopbm reads" % name, pixels_from_rows(rows, 576, False) == expected)
    mdata = mac[512:]
    for name, data in (("a row of 73 bytes", bytes(512) + bytes([72]) + bytes(73)),
                       ("a file cut in its rows", mac[:700]),
                       ("a file cut inside a repeat record", bytes(512) + b"\xb9"),
                       ("a repeat that passes the row", bytes(512) + b"\x00\x00" + b"\xb9\x00"),
                       ("a 10-byte file", bytes(10)), ("an empty file", b"")):
        write("bad.mac", data)
        rc = reader(MACPAINT, "bad.mac", "bad.int")
        check("macpaint-reader, %s: 9 and no intermediate" % name, rc == 9 and not os.path.exists(path("bad.int")))
    write("tail.mac", mac + b"trailing bytes")
    check("macpaint-reader ignores what follows the 720th row", reader(MACPAINT, "tail.mac", "tail.int") == 0)

    # ---- Paint files from Pillow (DanM, plain rows) and hand-made map layouts ---------------
    Image.open(path("t.pbm")).save(path("p.msp"))
    src = Image.open(path("t.pbm")).convert("L")
    w, h = src.size
    check("paint-reader reads Pillow's file", reader(PAINT, "p.msp", "p.int") == 0)
    frame, pal, head, rows = picture_of(path("p.int"))
    check("DanM: frame one larger than the picture", frame == (0, 0, w + 1, h + 1))
    check("DanM: palette black, white", pal == bytes([0] * 3 + [255] * 3))
    check("DanM: the pixels", head[:2] == (w, h) and pixels_from_rows(rows, w, True) == list(src.getdata()))

    # A picture with runs and literals, in the three keyed layouts with the map.
    rows = [bytes([0xFF] * 10 + [0x0F, 0xF0] + [0xAA] * 8), bytes(range(20)), bytes([0x55] * 20)]
    for k1, k2, name in ((0x694C, 0x536E, "LinS"), (0x694C, 0x4D6E, "LinM"), (0x6144, 0x536E, "DanS")):
        packed = [b"\x00\x0a\xff\x02\x0f\xf0\x00\x08\xaa", pack_literals(rows[1]), b"\x00\x14\x55"]
        data = (paint_header(k1, k2, 160, 3) + b"".join(struct.pack("<H", len(p)) for p in packed)
                + b"".join(packed))
        write("k.msp", data)
        check("%s: read" % name, reader(PAINT, "k.msp", "k.int") == 0)
        check("%s: the rows" % name, picture_of(path("k.int"))[3] == rows)
        if name == "LinS":
            peer = Image.open(path("k.msp")).convert("L")
            check("LinS: Pillow reads the same pixels", list(peer.getdata()) == pixels_from_rows(rows, 160, True))

    def rows_of(data):
        write("x.msp", data)
        rc = reader(PAINT, "x.msp", "x.int")
        return rc, (picture_of(path("x.int"))[3] if rc == 0 else None)

    white = b"\xff"
    cases = [
        ("a run past the row is cut", paint_header(0x694C, 0x536E, 8, 2) + b"\x03\x00\x00\x00" + b"\x00\x05\xaa",
         [b"\xaa", white]),
        ("a literal past the row is cut and consumed",
         paint_header(0x694C, 0x536E, 8, 2) + b"\x03\x00\x02\x00" + b"\x02\x12\x34" + b"\x01\x56", [b"\x12", b"\x56"]),
        ("a map entry of 0 is a white row", paint_header(0x694C, 0x536E, 16, 2) + b"\x00\x00\x03\x00\x00\x02\x00",
         [b"\xff\xff", b"\x00\x00"]),
        ("a file cut in its rows gives white rows",
         paint_file(0x536E, [b"\x00\x00"] * 4, 16)[:-4], [b"\x00\x00", b"\x00\x00", b"\x00\xff", b"\xff\xff"]),
        ("a file cut in its map gives white rows", paint_header(0x694C, 0x536E, 8, 3) + b"\x02\x00",
         [white] * 3),
        ("a file cut in the header gives white rows", paint_header(0x694C, 0x536E, 8, 2)[:20], [white] * 2),
        ("a DanM file cut in its rows", paint_header(0x6144, 0x4D6E, 16, 3) + b"\x00\x00\x00", [b"\x00\x00",
                                                                                             b"\x00\xff", b"\xff\xff"]),
    ]
    for name, data, want in cases:
        rc, got = rows_of(data)
        check("paint-reader, %s" % name, rc == 0 and got == want)

    for name, data in (("second key 0x5878", paint_header(0x694C, 0x5878, 8, 1) + b"\x02\x00\x01\xff"),
                       ("first key LinS spelt Lins", paint_header(0x694C, 0x736E, 8, 1)),
                       ("a file ending in the keys", b"Lin"), ("a file ending in the width", b"LinS\x08"),
                       ("a file ending in the height", b"LinS\x08\x00"), ("an empty file", b"")):
        write("bad.msp", data)
        rc = reader(PAINT, "bad.msp", "bad.int")
        check("paint-reader, %s: 9 and no intermediate" % name, rc == 9 and not os.path.exists(path("bad.int")))

    # The largest picture in a 40-byte file: white rows, one row of memory.
    write("huge.msp", paint_header(0x694C, 0x536E, 65535, 200) + bytes(8))
    rc, _, _ = run([PAINT, "huge.msp", "/T=huge.int", "/N"], T, timeout=120)
    _, _, head, hrows = picture_of(path("huge.int")) if rc == 0 else (None, None, None, None)
    check("65535 x 200 in 40 bytes: 200 white rows", rc == 0 and head[:2] == (65535, 200)
          and len(hrows) == 200 and all(r == b"\xff" * 8192 for r in hrows))
    frame = picture_of(path("huge.int"))[0] if rc == 0 else None
    check("65535 wide: the frame's 16-bit right wraps to 0", frame == (0, 0, 0, 201))

    # ---- /GI=: the picture record a parent passes -------------------------------------------
    parent = os.path.join(os.path.dirname(__file__), "..", "tools", "link_parent.py")

    def gi(request, prog, name, out):
        p = subprocess.run([sys.executable, parent, "--no-link", "--gi", str(request), "--", prog, name,
                            "/T=" + out, "/N"], cwd=T, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        lines = p.stdout.decode().split()
        return [l for l in lines if l.startswith("exit=")], [l[3:] for l in lines if l.startswith("gi=")]

    def words(*v):
        return struct.pack("<7H", *v).hex()

    for prog, name, facts in ((PAINT, "p.msp", words(72, w, h, 1, 1, 2, 7)),
                              (MACPAINT, "t.mac", words(72, 576, 720, 1, 1, 2, 7))):
        ex, rec = gi(1, prog, name, "gi.int")
        check("%s, a request: the facts, the status, no records" % prog, ex == ["exit=0"]
              and rec == ["0100" + facts + "0000" + "3000"] and os.path.getsize(path("gi.int")) == 0)
        ex, rec = gi(0, prog, name, "gi0.int")
        check("%s, no request: the status only, the picture converted" % prog, ex == ["exit=0"]
              and rec == ["0000" + "00" * 14 + "0000" + "3000"] and picture_of(path("gi0.int"))[2] is not None)
    write("bad.msp", paint_header(0x694C, 0x5878, 8, 1))
    ex, rec = gi(1, PAINT, "bad.msp", "gi.int")
    check("paint-reader, bad keys and a request: 9, the status but no facts", ex == ["exit=9"]
          and rec == ["0100" + "00" * 14 + "0000" + "3000"])

    check("readers leave no spill files", not [n for n in os.listdir(T) if n.upper().startswith("ZT")])

finish()
