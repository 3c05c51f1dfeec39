"""gfx-probe through the graphics filter entry, the graphics file I/O and the
integer emitters; gfxdump.py over what the emitters write and what they must not."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402
from gfxrecords import rec, words  # noqa: E402

G = program("gfx-probe")
DUMP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "tools", "gfxdump.py"))


def raster(op, w, h, res, bpp, rows, most):
    body = struct.pack("<IIHHH", w, h, res, res, bpp)
    for r in rows:
        for i in range(0, len(r), most):
            body += bytes([len(r[i:i + most])]) + r[i:i + most]
    return rec(op, body)


HEADER = rec(31, b"VLG Graphics File\0")
A, B, C, Z = b"\xff\xc0", b"\x0f\x00", b"\xaa\x80", b"\0\0"
PICTURE = (HEADER + rec(1, words(999, 72, 0, 0, 100, 50)) + rec(2, bytes.fromhex("332211ccbbaa"))
           + rec(3, words(1) + bytes.fromhex("563412") + words(1, 1)) + rec(14, words(10, 20, 30, 5))
           + rec(15, words(5, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0)) + rec(23, words(12) + b"\0") + rec(24, words(5, 6) + b"Hi\0")
           + raster(20, 10, 3, 72, 1, [A, B, C], 127) + raster(20, 10, 3, 72, 1, [C, B, A], 127)
           + raster(20, 10, 10, 72, 1, [A, B, C, A, B, C, A, Z, Z, Z], 126)
           + raster(20, 2400, 1, 300, 1, [b"\x55" * 300], 127) + raster(20, 2400, 1, 300, 1, [b"\xaa" * 300], 126)
           + raster(36, 2, 1, 72, 24, [bytes(range(1, 7))], 127) + rec(0xFFFF))
BODY = bytes(range(256)) * 20
INTERMEDIATE = HEADER + BODY[:5000]

ROWS = {
    "png-writer": "Portable Network Graphics (PNG)", "iges-writer": "IGES", "dxf-writer": "DXF",
    "drw-writer": "Micrografx", "pict-writer": "Macintosh PICT", "hpgl-writer": "HPGL",
    "wizidraw-writer": "WiziDraw Graphics format (DRW)", "rgip-writer": "UNIPLEX RGIP GRAPHICS CONVERTER",
    "lotuspic-writer": "Lotus 123 graphic files (PIC)", "cdr-preview-reader": "CorelDraw Thumbnail preview",
    "png-reader": "Portable Network Graphics (PNG)", "xpm-reader": "XWindows bitmap conversion (XPM)",
    "wizidraw-reader": "WiziDraw Graphics format (DRW)", "hpgl-reader": "HP Graphics Language (HPGL)",
    "clipboard-reader": "Windows Clipboard", "lotuspic-reader": "Lotus 123 graphic files (PIC)",
    "icon-reader": "Windows Icon Resource", "paint-reader": "Windows BMP",
}
NO_FILE = {"iges-writer", "dxf-writer", "xpm-reader", "wizidraw-reader", "hpgl-reader", "lotuspic-reader"}
DELETES = {"drw-writer", "pict-writer", "hpgl-writer", "wizidraw-writer", "rgip-writer", "lotuspic-writer"}


def dump(*args):
    p = subprocess.run([sys.executable, DUMP, *args], cwd=T, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


with scratch() as T:
    def path(name):
        return os.path.join(T, name)

    def w(name, data):
        with open(path(name), "wb") as f:
            f.write(data)

    def r(name):
        with open(path(name), "rb") as f:
            return f.read()

    def clean():
        for name in os.listdir(T):
            p = path(name)
            if os.path.isdir(p) and not os.path.islink(p):
                for sub in os.listdir(p):
                    os.remove(os.path.join(p, sub))
                os.rmdir(p)
            else:
                os.remove(p)

    def g(*args, row=None, timeout=30):
        return run([G, *args], cwd=T, timeout=timeout, env={"GFX_PROBE_AS": row} if row else None)

    def no_spill():
        return not any(n.upper().startswith("ZT") for n in os.listdir(T))

    # The module query and the rows without a foreign file.
    rc, out, _ = g("?")
    check("query", rc == 0 and out == b"QUORVEX Module = Graphics probe" and os.listdir(T) == [])
    for row, name in ROWS.items():
        rc, out, _ = g("?", row=row)
        check("query " + row, rc == 0 and out == ("QUORVEX Module = " + name).encode())
        rc, _, _ = g(row=row)
        check("no file " + row, rc == (0 if row in NO_FILE else 1) and os.listdir(T) == [])

    # Writers: the output is the intermediate less its header; the delete rule.
    for row in [None, *(r for r in ROWS if r.endswith("-writer") and r != "iges-writer")]:
        clean()
        w("in.int", INTERMEDIATE)
        rc, _, _ = g("out.bin", "/T=in.int", "/N", row=row)
        deleted = row is None or row in DELETES
        check("writer " + str(row), rc == 0 and r("out.bin") == BODY[:5000]
              and os.path.exists(path("in.int")) != deleted and no_spill())
    clean()
    w("in.int", INTERMEDIATE)
    rc, _, _ = g("out.bin", "/T=in.int", "/N", row="iges-writer")
    check("iges writer reads only", rc == 0 and os.listdir(T) == ["in.int"])

    # Converter results: 12 keeps the flushed part, others leave no output.
    for code, kept in ((12, 4096), (9, None), (16, None), (5, None)):
        clean()
        w("in.int", INTERMEDIATE)
        rc, _, _ = g("out.bin", "/T=in.int", "/Vw%d" % code, "/N")
        out_ok = (r("out.bin") == BODY[:kept]) if kept else not os.path.exists(path("out.bin"))
        check("result %d" % code, rc == code and out_ok and r("in.int") == INTERMEDIATE)

    # Intermediates that are no graphics intermediate: 9, the input kept.
    bad = {"lower case": b"\x1f\x00\x12VLG graphics file\x00xyz", "flagged": b"\x1f\x80\x12VLG Graphics File\x00",
           "short": b"\x1f\x00\x12VLG Gr", "empty": b"", "no NUL": b"\x1f\x00\x12VLG Graphics File!"}
    for what, data in bad.items():
        clean()
        w("x.int", data)
        rc, _, _ = g("out", "/T=x.int", "/Vw", "/N")
        check("bad header " + what, rc == 9 and not os.path.exists(path("out")) and r("x.int") == data)

    # Files that cannot be opened: 1, and nothing else touched.
    clean()
    w("out.bin", b"keep")
    rc, _, _ = g("out.bin", "/T=none.int", "/Vw", "/N")
    check("missing intermediate", rc == 1 and r("out.bin") == b"keep" and os.listdir(T) == ["out.bin"])
    w("in.int", INTERMEDIATE)
    rc, _, _ = g("nodir/out.bin", "/T=in.int", "/Vw", "/N")
    check("output in no directory", rc == 1 and r("in.int") == INTERMEDIATE)
    rc, _, _ = g("none.src", "/T=p.int", "/Vr", "/N")
    check("missing foreign file", rc == 1 and not os.path.exists(path("p.int")))
    clean()
    w("in.int", INTERMEDIATE)
    os.mkfifo(path("f.bin"))
    rc, _, _ = g("f.bin", "/T=in.int", "/Vw9", "/N", timeout=10)
    check("fifo output survives", rc != 0 and os.path.exists(path("f.bin")) and r("in.int") == INTERMEDIATE)

    # Readers: the test picture byte for byte; failures leave no intermediate.
    clean()
    w("s.src", b"source")
    rc, _, _ = g("s.src", "/T=p.int", "/Vr", "/N")
    check("reader writes the picture", rc == 0 and r("p.int") == PICTURE and r("s.src") == b"source")
    rc, _, _ = g("s.src", "/T=q.int", "/Vr", "/N", "/GEX10000100", "/GI=10000100")
    check("far addresses reach nothing", rc == 0 and r("q.int") == PICTURE)
    for row in ("png-reader", "paint-reader", "icon-reader", "hpgl-reader"):
        os.remove(path("p.int"))
        rc, _, _ = g("s.src", "/T=p.int", "/N", row=row)
        check("reader row " + row, rc == 0 and r("p.int") == PICTURE)
    for args, code in ((("s.src", "/T=p.int", "/Vr16"), 16), (("/proc/self/mem", "/T=p.int", "/Vr"), 2)):
        clean()
        w("s.src", b"source")
        rc, _, _ = g(*args, "/N")
        check("reader fails with %d" % code, rc == code and os.listdir(T) == ["s.src"] and r("s.src") == b"source")

    # Push-back that spills, and a seek back: no spill file is left behind.
    clean()
    os.mkdir(path("sub"))
    big = HEADER + bytes(range(256)) * 400
    w("sub/in.int", big)
    rc, _, _ = g("o1", "/T=sub/in.int", "/Vu", "/N")
    check("push-back copy", rc == 0 and r("o1") == big[21:] and os.listdir(path("sub")) == [])
    w("sub/in.int", big)
    rc, _, _ = g("o3", "/T=sub/in.int", "/Vk", "/N")
    check("seek back", rc == 0 and r("o3") == big[21:] * 2)

    # gfxdump over the picture, and over streams it must refuse.
    w("pic.int", PICTURE)
    rc, out, _ = dump("pic.int")
    check("dump lists records", rc == 0 and out.splitlines()[0] == "op=0x001f len=18"
          and out.splitlines()[-1] == "op=0xffff len=0" and len(out.splitlines()) == 15)
    rc, out, _ = dump("--frame", "pic.int")
    check("dump frame", rc == 0 and out == "frame=0,0,100,50\n")
    rc, out, _ = dump("--rows", "pic.int")
    check("dump rows", rc == 0 and "  row=9 hex=0000 packets=2\n" in out
          and "  raster w=2 h=1 xres=72 yres=72 bpp=24\n  row=0 hex=010203040506 packets=6\n" in out)
    w("real.int", HEADER + rec(0x8001, words(604, 1) + struct.pack("<5d", 72, 0, 0, 1.5, 2)) + rec(0xFFFF))
    rc, out, _ = dump("--frame", "real.int")
    check("dump real frame", rc == 0 and out == "frame=0,0,1.5,2\n")
    repeat = HEADER + rec(1, words(1, 72, 0, 0, 8, 1)) + rec(20, struct.pack("<IIHHH", 8, 1, 72, 72, 8) + b"\x83\x07\x05abcde") + rec(0xFFFF)
    w("repeat.int", repeat)
    rc, out, _ = dump("--rows", "repeat.int")
    check("dump repeat packets", rc == 0 and "  row=0 hex=0707076162636465 packets=r3,5\n" in out)
    frame = rec(1, words(1, 72, 0, 0, 8, 1))
    refused = {
        "truncated": PICTURE[:100],
        "no end record": PICTURE[:-3],
        "bytes after the end": PICTURE + b"\0",
        "packet across a row": PICTURE.replace(b"\x02\xff\xc0", b"\x03\xff\xc0", 1),
        "header text": rec(31, b"VLG Graphics Filf\0") + frame + rec(0xFFFF),
        "no frame second": HEADER + rec(2, b"") + frame + rec(0xFFFF),
        "short frame": HEADER + rec(1, words(1, 72, 0, 0, 8)) + rec(0xFFFF),
        "short flagged frame": HEADER + rec(0x8001, words(1, 1, 72, 0, 0, 8, 1)) + rec(0xFFFF),
        "24 bits in opcode 20": HEADER + frame + rec(20, struct.pack("<IIHHH", 1, 1, 72, 72, 24) + b"\x03abc") + rec(0xFFFF),
        "8 bits in opcode 36": HEADER + frame + rec(36, struct.pack("<IIHHH", 1, 1, 72, 72, 8) + b"\x01a") + rec(0xFFFF),
        "rows short of the height": HEADER + frame + rec(20, struct.pack("<IIHHH", 8, 2, 72, 72, 8) + b"\x08abcdefgh") + rec(0xFFFF),
        "packets beyond the rows": HEADER + frame + rec(20, struct.pack("<IIHHH", 8, 1, 72, 72, 8) + b"\x08abcdefgh\x01a") + rec(0xFFFF),
        "long length past the end": HEADER + frame + b"\x02\x00\xff\x01\x80\x00\x00",
    }
    for what, data in refused.items():
        w("bad.int", data)
        rc, out, err = dump("bad.int")
        check("dump refuses " + what, rc == 1 and err.startswith("gfxdump: "))

    # The state picture through the state-based emitters: flagged opcodes, the
    # frame's mode word, the list records in both point sizes.
    ints = words(999, 0, 72, 0, 0, 100, 50)
    reals = words(999, 1) + struct.pack("<5d", 72, 0, 0, 100, 50)
    STATE = {
        "i": HEADER + rec(0x8001, ints) + rec(0x800F, words(3, 10, 10, 20, 20, 30, 10))
        + rec(0x800E, words(40, 40, 0, 0)) + rec(0x800F, words(3, 5, 6, 7, 8, 7, 8))
        + rec(0x8018, words(7, 8) + b"Hi") + rec(0xFFFF),
        "f": HEADER + rec(0x8001, reals) + rec(0x800F, words(3) + struct.pack("<6d", 10, 10, 20, 20, 30, 10))
        + rec(0x800E, struct.pack("<4d", 40, 40, 0, 0)) + rec(0x800F, words(3) + struct.pack("<6d", 5, 6, 7, 8, 7, 8))
        + rec(0x8018, struct.pack("<2d", 7, 8) + b"Hi") + rec(0xFFFF),
    }
    for letter, want in STATE.items():
        clean()
        w("s.src", b"source")
        rc, _, _ = g("s.src", "/T=s.int", "/V" + letter, "/N")
        check("state picture " + letter, rc == 0 and r("s.int") == want and dump("s.int")[0] == 0)

finish()
