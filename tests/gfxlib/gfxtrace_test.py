"""gfxtrace over hand-made graphics intermediates: golden traces, the hex
transport against the same bytes, refused headers and hostile lengths."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402
from gfxrecords import length, rec, words as w  # noqa: E402

G = program("gfxtrace")


def r(*v):
    return struct.pack("<%dd" % len(v), *v)


HEADER = rec(31, b"VLG Graphics File\0")
END = rec(0xFFFF)
FRAME = rec(1, w(999, 1, 0, 0, 100, 100))
REAL_FRAME = rec(0x8001, w(999, 1) + r(1, 0, 0, 100, 100))


def trace(T, name, data, *options, timeout=30):
    path = os.path.join(T, name)
    with open(path, "wb") as f:
        f.write(data)
    rc, out, _ = run([G, path, *options], cwd=T, timeout=timeout)
    return rc, out.decode("latin-1")


GOLDEN = [
    # (name, records after the frame, options, trace lines after "kind=2" and, unless
    # they give their own, the frame line)
    ("polygon and brush", rec(16, w(3, 0, 0, 10, 0, 5, 5)) + rec(4, w(2) + b"\x56\x34\x12" + w(0)), [],
     ["16 n=3 0,0 10,0 5,5", "4 style=2 colour=123456 third=0"]),
    ("rounded rectangle into a polygon", rec(44, w(0, 0, 40, 20, 0, 0)), ["--slots=1,16"],
     ["16 n=85 0,20 " + " ".join(["40,20"] * 21) + " " + " ".join(["40,0"] * 21) + " " + " ".join(["0,0"] * 21)
      + " " + " ".join(["0,20"] * 21)]),
    ("scaled pen and marker style", rec(3, w(0) + b"\0\0\0" + w(7, 9)) + rec(5, w(4, 3, 5) + b"\1\2\3"),
     ["--units=2"], ["1 src=999 units=1 frame=0,0,200,200", "3 style=0 colour=000000 w=14,18",
                     "5 style=4 size=6,10 colour=030201"]),
    ("opcode 39 to 41 and 49 to 52", rec(39, w(1, 2, 3, 4, 5, 6, 7)) + rec(40, w(3)) + rec(41, w(4))
     + rec(49, w(1, 2, 3, 4, 5, 8, 9)) + rec(50, w(7, 8, 9, 1, 1, 2, 2)) + rec(52, w(6)),
     [], ["39 v=1,2,3,4,5", "40 v=3", "41 v=4", "49 v=1,2,3,4,5 n=1 8,9", "50 v=7,8,9 n=2 1,1 2,2", "52 v=6"]),
    ("grey levels and colour table reach a raster writer as palettes",
     rec(30, w(1, 0, 10, 10)) + rec(29, struct.pack("<3H", 0x1234, 0xABCD, 0x00FF)), ["--loop=raster", "--slots=1,2"],
     ["2 n=3 ffffff 808080 818181", "2 n=1 00ab12"]),
    ("text angle is dropped, page colour filled", rec(22, w(900)) + rec(42, b"\x00\xff\x00"), ["--slots=1,4,16"],
     ["4 style=1 colour=00ff00 third=0", "16 n=5 0,100 100,100 100,0 0,0 0,100"]),
]

with scratch() as T:
    for name, records, options, lines in GOLDEN:
        rc, out = trace(T, "golden", HEADER + FRAME + records + END, *options)
        if not lines[0].startswith("1 "):
            lines = ["1 src=999 units=1 frame=0,0,100,100"] + lines
        want = "\n".join(["kind=2"] + lines + ["end"]) + "\n"
        check("golden trace: %s: %r" % (name, out[:300]), rc == 0 and out == want)

    # The real form: points and sizes as reals.
    rc, out = trace(T, "real", HEADER + REAL_FRAME + rec(0x8009, r(1.25, -2.5)) + END, "--real")
    check("real-form line-to: " + out, rc == 0 and "9 n=1 1.250,-2.500\n" in out)

    # The hex transport reads the same records as the file itself.
    data = HEADER + FRAME + rec(15, w(2, 1, 2, 3, 4)) + rec(24, w(5, 6) + b"Hi\0") + END
    rc, direct = trace(T, "plain", data)
    rc2, hexed = trace(T, "plain.hex", data.hex().upper().encode(), "--hex")
    check("hex transport equals the plain file", rc == 0 and rc2 == 0 and direct == hexed and "24 at=5,6" in direct)
    rc, out = trace(T, "stop.hex", data.hex().upper().encode()[:-6] + b"\x1f" + END.hex().upper().encode(), "--hex")
    check("a unit separator ends the hex data", rc == 0 and out.endswith("text=Hi\nend\n"))

    # Refused inputs end with 9 and print nothing.
    for name, data in (("lower-case text", rec(31, b"VLG graphics file\0")), ("length 17", b"\x1f\x00\x11VLG Graphics File\0"),
                       ("flagged header", b"\x1f\x80\x12VLG Graphics File\0"), ("empty", b""),
                       ("3D with other text", b"<0000," + b"x" * 43)):
        rc, out = trace(T, "bad", data + END)
        check("refused: %s (rc %d)" % (name, rc), rc == 9 and out == "")

    # 3D text: the raster loop sees nothing of it, the vector loop reads the projected pass.
    rc, ident, _ = run([G, "--id3d"], cwd=T)
    ident = ident.decode().strip()
    check("identification text of 43 characters without '<' or '>'",
          len(ident) == 43 and "<" not in ident and ">" not in ident)
    text3d = ("<0000,%s,Source type:IGES\n<1000,0,0,0,0,0,0,0>\n>" % ident).encode()
    rc, out = trace(T, "three", text3d, "--loop=raster")
    check("3D input in the raster loop", rc == 0 and out == "kind=3\nend\n")
    rc, out = trace(T, "three", text3d)
    check("3D input in the vector loop reads the pass: header, frame, pen (rc %d)" % rc,
          rc == 0 and out.startswith("kind=3\n31\n1 src=999") and "\n3 style=1 colour=000001" in out)

    # Lengths far beyond the data end at the data's end, leave no file and take no memory.
    os.mkdir(os.path.join(T, "sub"))
    for name, data in (("unknown opcode", struct.pack("<H", 75) + length(0x7FFFFFFF)),
                       ("text", struct.pack("<H", 24) + length(0x7FFFFFF0) + w(1, 1) + b"abc"),
                       ("colour table", struct.pack("<H", 29) + length(0x7FFFFFFE) + b"\1\2\3"),
                       ("poly-Bezier", struct.pack("<H", 38) + length(0x7FFFFFF0) + struct.pack("<H", 65535) + w(1, 1))):
        rc, out = trace(os.path.join(T, "sub"), "hostile", HEADER + FRAME + data, "--loop=raster", timeout=20)
        check("hostile %s ends (rc %d)" % (name, rc), rc == 0 and out.endswith("end\n"))
        rc, out = trace(os.path.join(T, "sub"), "hostile", HEADER + FRAME + data, timeout=20)
        check("hostile %s in the vector loop (rc %d)" % (name, rc), rc == 0 and out.endswith("end\n"))
    check("no file left beside the input", sorted(os.listdir(os.path.join(T, "sub"))) == ["hostile"])

    # A large expansion spills the replay queue and comes back whole.
    points = 30000
    body = w(points) + b"".join(w(i % 100, i // 100) for i in range(points))
    rc, out = trace(os.path.join(T, "sub"), "big", HEADER + FRAME + rec(38, body) + rec(8, w(3, 3)) + END,
                    "--quiet", "--slots=1,8,15")
    check("poly-Bezier of 30000 points: %s" % out.strip(), rc == 0 and out == "end records=10002 points=200001 rows=0\n")
    check("the spill files are gone", sorted(os.listdir(os.path.join(T, "sub"))) == ["big", "hostile"])

finish()
