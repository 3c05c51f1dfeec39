"""freelance-reader as a program: the module query and the run without a file,
exit codes and what is left behind, the /GI= answer, and bitmaps of every depth
swept across the row and padding boundaries through png-writer to pngcheck and
Pillow, which must see the PRE file's pixels and palette exactly."""
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools"))
import premake as pm  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

READER, PNG = program("freelance-reader"), program("png-writer")
PEER_PYTHON = "/usr/bin/python3"
LINK_PARENT = os.path.join(HERE, "..", "..", "..", "tools", "link_parent.py")


def put(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def convert(d, name, *options):
    rc, _, _ = run([READER, name, "/T=out.int"] + list(options) + ["/N"], d)
    return rc


def cli(d):
    q = os.path.join(d, "q")
    os.mkdir(q)
    rc, out, _ = run([READER, "?"], q)
    check("module query", rc == 0 and out == b"QUORVEX Module = Lotus Freelance graphic files (PRE)" and
          not os.listdir(q))
    rc, out, _ = run([READER], q)
    check("no arguments: 0, nothing written", rc == 0 and out == b"" and not os.listdir(q))

    two = pm.pre(pm.page(), pm.rectangle(1, 1, 5, 5), pm.page(), pm.rectangle(2, 2, 6, 6))
    put(d, "two.pre", two)
    for option, code in (("/R1", 0), ("/R2", 0), ("/R0", 0), ("/R3", 14), ("/NR3", 14)):
        rc = convert(d, "two.pre", option)
        check("two pages %s: %d" % (option, code), rc == code and os.path.exists(os.path.join(d, "out.int")) == (code == 0))
        if rc == 0:
            os.remove(os.path.join(d, "out.int"))
    # Every byte of the signature matters; a page record below 102 bytes is no page.
    for i in range(10):
        b = bytearray(two)
        b[i] ^= 0x20
        put(d, "bad.pre", bytes(b))
        check("signature byte %d: 9" % i, convert(d, "bad.pre") == 9 and not os.path.exists(os.path.join(d, "out.int")))
    put(d, "short.pre", pm.pre(pm.record(pm.PAGE, pm.page_body()[:101])))
    check("page of 101 bytes: 9", convert(d, "short.pre") == 9 and not os.path.exists(os.path.join(d, "out.int")))
    rc, _, _ = run([READER, "missing.pre", "/T=out.int", "/N"], d)
    check("missing file: 1", rc == 1 and not os.path.exists(os.path.join(d, "out.int")))
    check("foreign file untouched", open(os.path.join(d, "two.pre"), "rb").read() == two)

    # /GI=: word 4 as the parent wrote it, word 5 the number of page records.
    p = subprocess.run([PEER_PYTHON, LINK_PARENT, "--no-link", "--gi", "1", "--", READER, "two.pre", "/T=gi.int", "/N"],
                       cwd=d, stdout=subprocess.PIPE, timeout=30)
    gi = [line for line in p.stdout.decode().split() if line.startswith("gi=")]
    want = struct.pack("<8H", 1, 888, 11000, 8360, 0, 2, 1, 0) + b"\0\0" + b"0\0"
    check("/GI= answer", gi == ["gi=" + want.hex()] and os.path.getsize(os.path.join(d, "gi.int")) == 0)


def pixels(png):
    """(width, height, rows of RGB triples) as Pillow sees the PNG file."""
    code = ("import json,sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB');"
            "print(json.dumps([im.size, [[im.getpixel((x, y)) for x in range(im.size[0])] for y in range(im.size[1])]]))")
    p = subprocess.run([PEER_PYTHON, "-c", code, png], stdout=subprocess.PIPE, timeout=60)
    (w, h), rows = json.loads(p.stdout)
    return w, h, [[tuple(c) for c in r] for r in rows]


def bitmaps(d):
    cases = 0
    for bits in (1, 2, 4, 8):
        entries = 1 << bits
        pal = [((i * 37) & 255, (i * 91 + 17) & 255, (255 - i * 13) & 255) for i in range(entries)]
        for width in (1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 65):
            height = 3
            size = (bits * width + 7) // 8
            samples = [[(x * 7 + y * 3 + x * y) % entries for x in range(width)] for y in range(height)]
            rows = []
            for row in samples:
                v = 0
                for s in row:
                    v = v << bits | s
                v <<= size * 8 - bits * width
                rows.append(v.to_bytes(size, "big"))
            per = (size + 3) // 4 * 4
            step = max(1, per * 2 - 3)  # rows and their padding split across records
            data = pm.pre(pm.page(fill=15), pm.bitmap(width, height, bits, b"".join(bytes(c) for c in pal), rows,
                                                      per_record=step))
            put(d, "bm.pre", data)
            rc = convert(d, "bm.pre")
            rc2, _, _ = run([PNG, "bm.png", "/T=out.int", "/N"], d)
            chk = subprocess.run(["pngcheck", "-q", os.path.join(d, "bm.png")], stdout=subprocess.DEVNULL)
            ok = rc == 0 and rc2 == 0 and chk.returncode == 0
            if ok:
                w, h, got = pixels(os.path.join(d, "bm.png"))
                ok = (w, h) == (width, height) and got == [[pal[s] for s in row] for row in samples]
            check("bitmap %d bits, width %d through png-writer and Pillow" % (bits, width), ok)
            cases += 1
    return cases


with scratch() as d:
    cli(d)
    bitmaps(d)
finish()
