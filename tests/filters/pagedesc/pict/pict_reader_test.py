"""pict-reader: PICT pictures to graphics intermediates. The module query, exit
codes and files, the /GI= answers, and rasters of ImageMagick, GraphicsMagick,
netpbm and our own pict-writer read back pixel for pixel across the row
layouts (raw rows, byte counts, word counts)."""
import os
import random
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402
from rasterint import from_pnm, read_pnm, to_pnm  # noqa: E402

PR = program("pict-reader")
PW = program("pict-writer")
LINK_PARENT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "link_parent.py")
IM = shutil.which("convert-im6.q16")
GM = shutil.which("gm")
PPMTOPICT = shutil.which("ppmtopict")

W = lambda *v: struct.pack(">%dh" % len(v), *v)  # noqa: E731
U = lambda *v: struct.pack(">%dH" % len(v), *v)  # noqa: E731


def picture2(ops, frame=(0, 0, 200, 300)):
    body = W(0, *frame) + U(0x11, 0x2FF, 0xC00) + W(-2, 0) + struct.pack(">ii", 72 << 16, 72 << 16) + \
        W(*frame) + bytes(4) + U(0x1E, 1, 10) + W(*frame) + ops + U(0xFF)
    return bytes(512) + body


def picture1(ops, frame=(0, 0, 200, 300)):
    return W(0, *frame) + b"\x11\x01\x01" + U(10) + W(*frame) + ops + b"\xff"


def ppm(width, height, colours):
    rnd = random.Random(width * 7 + height + colours)
    palette = [bytes(rnd.randrange(256) for _ in range(3)) for _ in range(colours)] if colours else None
    px = b"".join(palette[rnd.randrange(colours)] if palette else bytes(rnd.randrange(256) for _ in range(3))
                  for _ in range(width * height))
    return b"P6\n%d %d\n255\n" % (width, height) + px


def pbm(width, height):
    rnd = random.Random(width * 3 + height)
    stride = (width + 7) // 8
    return b"P4\n%d %d\n" % (width, height) + bytes(rnd.randrange(256) for _ in range(stride * height))


def pixels(pnm_bytes):
    """(width, height, colours): a bitmap's 1 is black."""
    kind, width, height, px = read_pnm(pnm_bytes)
    if kind == "b":
        return width, height, [(0, 0, 0) if p else (255, 255, 255) for p in px]
    return width, height, [tuple(p) if not isinstance(p, int) else (p, p, p) for p in px]


def read_back(d, pict, name):
    """The pixels of the reader's intermediate of a picture, or None when it fails."""
    with open(os.path.join(d, name + ".pict"), "wb") as f:
        f.write(pict)
    rc, _, _ = run([PR, name + ".pict", "/T=" + name + ".int", "/N"], d)
    if rc != 0:
        return None
    with open(os.path.join(d, name + ".int"), "rb") as f:
        return pixels(to_pnm(f.read()))


def peer_picture(d, tool, source, name):
    src = os.path.join(d, name + ".ppm")
    with open(src, "wb") as f:
        f.write(source)
    if tool == "ppmtopict":
        p = subprocess.run([PPMTOPICT, src], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return p.stdout if p.returncode == 0 else None
    out = os.path.join(d, name + ".pict")
    colours = ["-type", "Palette"] if b"P6" in source[:2] and name.startswith("p") else []
    cmd = [IM, src] + colours + ["PICT:" + out] if tool == "im" else [GM, "convert", src] + colours + ["PICT:" + out]
    if subprocess.run(cmd, stderr=subprocess.DEVNULL).returncode != 0:
        return None
    with open(out, "rb") as f:
        return f.read()


with scratch() as d:
    # The module query opens nothing; the sibling name is the reader's.
    q = os.path.join(d, "q")
    os.mkdir(q)
    rc, out, _ = run([PR, "?"], q)
    check("module query", rc == 0 and out == b"QUORVEX Module = Macintosh PICT I, II (QuickDraw)"
          and os.listdir(q) == [])
    check("KVB602F.EXE is the reader", os.path.realpath(program("KVB602F.EXE")) == os.path.realpath(PR))

    # Refusals: the input stays as it was; the created intermediate stays (empty
    # when no picture was found, as far as it went for a bitmap it cannot take).
    cases = [("random bytes", bytes((i * 37 + 11) % 256 for i in range(700)), 9, True),
             ("empty", b"", 9, True),
             ("257 colours", picture2(U(0x98, 0x8008) + W(0, 0, 1, 8) + U(0, 0) + struct.pack(">iii", 0, 72 << 16, 72 << 16)
                                      + U(0, 8, 1, 8) + bytes(12) + struct.pack(">iHH", 0, 0, 256)), 9, False),
             ("pack type 3", picture2(U(0x9A) + bytes(4) + U(0x8020) + W(0, 0, 1, 8) + U(0, 3) +
                                      struct.pack(">iii", 0, 72 << 16, 72 << 16) + U(16, 32, 3, 8) + bytes(12)), 9, False),
             ("cut inside a bitmap", picture2(U(0x98))[:-4], 0, False)]
    for what, data, want, empty in cases:
        with open(os.path.join(d, "in.pict"), "wb") as f:
            f.write(data)
        rc, _, _ = run([PR, "in.pict", "/T=out.int", "/N"], d)
        size = os.path.getsize(os.path.join(d, "out.int")) if os.path.exists(os.path.join(d, "out.int")) else -1
        with open(os.path.join(d, "in.pict"), "rb") as f:
            kept = f.read() == data
        check("%s: exit %d (%d), intermediate %s (%d bytes), input kept" % (what, want, rc, "empty" if empty else "kept",
                                                                         size),
              rc == want and kept and (size == 0 if empty else size > 0))
        os.remove(os.path.join(d, "out.int"))

    # /GI=: a request gets the picture's facts and no record; 0 gets the version's status.
    with open(os.path.join(d, "v2.pict"), "wb") as f:
        f.write(picture2(U(0x31) + W(1, 1, 5, 5), frame=(-10, -20, 90, 180)))
    with open(os.path.join(d, "v1.pict"), "wb") as f:
        f.write(picture1(b"\x31" + W(1, 1, 5, 5)))
    for name, request, want, records in (("v2", 1, "010048" + "00c800" + "6400" + "0000" + "010001000700" +
                                          "0000" + "3000", False),
                                         ("v2", 0, "00" * 18 + "3000", True), ("v1", 0, "00" * 18 + "3200", True)):
        p = subprocess.run([sys.executable, LINK_PARENT, "--no-link", "--gi", str(request), "--", PR, name + ".pict",
                            "/T=gi.int", "/N"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        got = p.stdout.decode().strip().split("gi=")[-1]
        size = os.path.getsize(os.path.join(d, "gi.int"))
        check("/GI= %d on %s: %s (%s)" % (request, name, want, got),
              p.returncode == 0 and got == want and (size > 0) == records)
        os.remove(os.path.join(d, "gi.int"))

    # Our writer's rasters read back: row bytes under 8 (raw rows), 250 and 251
    # (byte and word counts); eight bits in version 2, one bit (white, black) in version 1.
    for bits, widths, version in ((8, (1, 2, 7, 8, 9, 249, 250, 251, 252, 600), "/V0"),
                                  (1, (1, 7, 8, 9, 63, 64, 65, 2000, 2008, 2009), "/V2")):
        for width in widths:
            source = pbm(width, 3) if bits == 1 else ppm(width, 3, 200)
            inter = from_pnm(source, bits)
            if bits == 1:  # after the header and frame records
                inter = inter[:36] + b"\x02\x00\x06" + bytes([255, 255, 255, 0, 0, 0]) + inter[36:]
            with open(os.path.join(d, "w.int"), "wb") as f:
                f.write(inter)
            rc, _, _ = run([PW, "w.pict", "/T=w.int", "/N", version], d)
            with open(os.path.join(d, "w.pict"), "rb") as f:
                got = read_back(d, f.read(), "wr") if rc == 0 else None
            check("pict-writer %d bits, %d wide %s: read back" % (bits, width, version), got == pixels(source))

    # Peers' rasters. The widths keep to the rows every producer and the format
    # agree on: ImageMagick, GraphicsMagick and netpbm pack rows of fewer than 8
    # bytes and give rows of 201 to 250 bytes a word count, where QuickDraw
    # stores such rows raw and with a byte count.
    peers = [(t, k) for t, ok in (("im", IM), ("gm", GM), ("ppmtopict", PPMTOPICT)) if ok for k in ("p", "t")
             if not (t == "ppmtopict" and k == "t")]
    for tool, kind in peers:
        widths = (8, 9, 100, 200, 251, 252, 300, 1000) if kind == "p" else (2, 7, 8, 50, 67, 83, 84, 300, 1000)
        for width in widths:
            source = ppm(width, 4, 60 if kind == "p" else 0)
            pict = peer_picture(d, tool, source, kind + "src")
            if pict is None:
                check("%s wrote a picture %d wide" % (tool, width), False)
                continue
            got = read_back(d, pict, "peer")
            check("%s %s %d wide: pixels exact" % (tool, "palette" if kind == "p" else "truecolour", width),
                  got == pixels(source))

    # Through the host: a truecolour picture into PNG.
    if IM:
        src = ppm(40, 20, 0)
        pict = peer_picture(d, "im", src, "tsrc")
        with open(os.path.join(d, "h.pict"), "wb") as f:
            f.write(pict)
        rc, _, _ = run([program("quorvex"), "convert", "h.pict", "h.png"], d)
        p = subprocess.run([IM, os.path.join(d, "h.png"), "ppm:-"], stdout=subprocess.PIPE)
        check("quorvex convert PICT to PNG", rc == 0 and pixels(p.stdout) == pixels(src))
finish()
