"""xif-writer: graphics intermediates to XIF frames. Files and exit codes, the
records listed by xifdump.py, hostile intermediates, raster sizes swept across
the row-padding and element-70 boundaries with the pixels decoded back, and
PNG files made by ImageMagick through the host, compared pixel by pixel."""
import glob
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from gfxrecords import rec, words  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402
from vlgmake import END, HEADER, frame, palette, raster  # noqa: E402
import xifdump  # noqa: E402

XW = program("xif-writer")
QUORVEX = program("quorvex")
GFXTRACE = program("gfxtrace")
IM = shutil.which("convert-im6.q16") or shutil.which("magick")


def fr(w, h):
    return frame(999, 72, 0, 0, w, h)


def c24(c):
    return bytes([c & 255, c >> 8 & 255, c >> 16])


def pen(style=1, colour=0, width=1):
    return rec(3, words(style) + c24(colour) + words(width, width))


def brush(style=1, colour=0):
    return rec(4, words(style) + c24(colour) + words(0))


def font(name=b"Helvetica", size=12):
    return rec(23, words(size) + name + b"\0")


def text(x, y, s):
    return rec(24, words(x, y) + s + b"\0")


def rect(*p):
    return rec(14, words(*p))


def line(x0, y0, x1, y1):
    return rec(8, words(x0, y0)) + rec(9, words(x1, y1))


def convert(tmp, name, body, *options, raw=False):
    """Runs xif-writer; (exit code, output bytes or None, intermediate left, stderr)."""
    gi = os.path.join(tmp, name + ".int")
    out = os.path.join(tmp, name + ".xif")
    with open(gi, "wb") as f:
        f.write(body if raw else HEADER + body + END)
    rc, _, err = run([XW, out, "/T=" + gi, "/N", *options], cwd=tmp, timeout=120)
    if b"Sanitizer" in err or b"runtime error" in err:
        print(err.decode(errors="replace"), file=sys.stderr)
    data = open(out, "rb").read() if os.path.exists(out) else None
    return rc, data, os.path.exists(gi), err


def listing(data, **kw):
    try:
        return xifdump.dump(data, **kw)
    except xifdump.Bad as e:
        return ["BAD " + str(e)]


def ok_listing(data):
    return data is not None and not any(l.startswith("BAD") for l in listing(data))


def clean(err):
    return b"Sanitizer" not in err and b"runtime error" not in err


# ---- a reader of the raster groups, from the record layout ---------------------------------

def records(data):
    """(group path, kind, id, payload bytes) of every value record."""
    out, stack, i = [], [], 0
    while i < len(data):
        if i & 1:
            i += 1
            continue
        b = data[i]
        if b == 0:
            i += 1
            continue
        if b == 0xFF:
            stack.append(data[i + 1])
            i += 2
            continue
        if b == 0xF0:
            stack.pop()
            i += 2
            continue
        if b < 0x80:
            out.append((tuple(stack), b & 0xC0, b & 0x3F, data[i + 1:i + 2]))
            i += 2
            continue
        if (b & 0xF0) in (0x80, 0xA0, 0xB0, 0xC0):
            n = data[i + 1]
            size = n * {0x80: 1, 0xA0: 2, 0xB0: 4, 0xC0: 2}[b & 0xF0]
            out.append((tuple(stack), b & 0xF0, b & 0x0F, data[i + 2:i + 2 + size]))
            i += 2 + size
            continue
        ident = data[i + 1]
        if b in (0xF1, 0xF6):
            n = struct.unpack(">H", data[i + 2:i + 4])[0]
            size = n * (1 if b == 0xF1 else 2)
            out.append((tuple(stack), b, ident, data[i + 4:i + 4 + size]))
            i += 4 + size
        elif b in (0xF2, 0xF3):
            out.append((tuple(stack), b, ident, data[i + 2:i + 4]))
            i += 4
        else:
            out.append((tuple(stack), b, ident, data[i + 2:i + 6]))
            i += 6
    return out


def rasters(data):
    """Each raster group as a dict: width, height, row bits, depth, colours, table, rows."""
    found = []
    current = None
    for path, kind, ident, payload in records(data):
        if path and path[-1] == 63:
            if current is None or current["path"] != path:
                current = {"path": path, "data": b"", "depth": 1, "colours": 0, "chunks": [],
                           "colour": path[-2] == 64}
                found.append(current)
            if ident == 5 and kind == 0xC0:
                current["depth"], current["colours"] = struct.unpack(">HH", payload)
            elif ident == 64:
                current["rowbits"] = struct.unpack(">H", payload)[0]
            elif ident == 66:
                current["width"] = struct.unpack(">H", payload)[0]
            elif ident == 67:
                current["height"] = struct.unpack(">H", payload)[0]
            elif ident == 70:
                current["data"] += payload
                current["chunks"].append(len(payload) // 2)
    for r in found:
        data = r["data"]
        table = []
        if r["colour"]:
            for k in range(r["colours"]):
                table.append(struct.unpack(">hhhh", data[8 * k:8 * k + 8]))
            data = data[8 * r["colours"]:]
        p = r["rowbits"] // 8
        d = r["depth"]
        rows = []
        for y in range(r["height"]):
            row = data[y * p:(y + 1) * p]
            rows.append([(row[(x * d) // 8] >> (8 - d - (x * d) % 8)) & ((1 << d) - 1) for x in range(r["width"])])
        r["table"], r["rows"], r["rest"] = table, rows, len(data) - r["height"] * p
    return found


def yes(r, g, b):
    t = lambda v: int(v / 65536)  # noqa: E731  truncation toward zero
    lim = lambda v, lo, hi: max(lo, min(hi, v))  # noqa: E731
    return (lim(t(650220 * r + 1757907 * g + 161912 * b + 32768), 0, 10000),
            lim(t(1285020 * (r - g) + 32768), -10000, 10000),
            lim(t(642510 * (r + g - 2 * b) + 32768), -10000, 10000))


def pack_row(values, bits):
    acc, n, out = 0, 0, bytearray()
    for v in values:
        acc = acc << bits | v
        n += bits
        while n >= 8:
            out.append(acc >> (n - 8) & 255)
            n -= 8
    if n:
        out.append(acc << (8 - n) & 255)
    return bytes(out)


def main():
    with scratch() as tmp:
        # ---- module query, files and exit codes ---------------------------------------------------
        q = os.path.join(tmp, "q")
        os.mkdir(q)
        rc, out, _ = run([XW, "?"], cwd=q)
        check("? answers the format name without line end", rc == 0 and out == b"QUORVEX Module = XIF Graphics Converter")
        check("? opens nothing", os.listdir(q) == [])

        rc, data, kept, err = convert(tmp, "line", fr(200, 100) + pen(1, 0, 0) + line(10, 10, 60, 10))
        check("a line: 0, intermediate deleted", rc == 0 and not kept and clean(err))
        check("a line: the frame and one line object, byte for byte", data == bytes.fromhex(
            "ff0b ff0c c104 0000 0000 00c8 0064 5604 f00c ff2f ff30 5701 5601 c703 0000 0000 0000"
            "c104 000a 005a 0032 0000 5100 f030 f02f f00b"))
        rc, data, kept, _ = convert(tmp, "keep", fr(200, 100) + line(1, 1, 5, 5), "/GD")
        check("/GD keeps the intermediate", rc == 0 and kept)

        rc, _, _ = run([XW, os.path.join(tmp, "none.xif"), "/T=" + os.path.join(tmp, "none.int"), "/N"], cwd=tmp)
        check("a missing intermediate: 1 and no output", rc == 1 and not os.path.exists(os.path.join(tmp, "none.xif")))
        rc, data, kept, _ = convert(tmp, "junk", b"junk", raw=True)
        check("a wrong header: 9, intermediate kept", rc == 9 and kept)
        rc, _, _ = run([XW, os.path.join(tmp, "nodir", "x.xif"), "/T=" + os.path.join(tmp, "keep.int"), "/N"], cwd=tmp)
        check("an output that cannot be made: 1, intermediate kept", rc == 1 and os.path.exists(os.path.join(tmp, "keep.int")))
        rc, data, kept, _ = convert(tmp, "ip", fr(20, 20) + line(1, 1, 5, 5), "/V4")
        check("/V4 without raster: 16, empty output and intermediate stay", rc == 16 and data == b"" and kept)
        rc, data, kept, _ = convert(tmp, "ip2", fr(8, 1) + palette([(0, 0, 0), (255, 255, 255)]) +
                                    raster(8, 1, 1, [b"\x0f"]), "/V7")
        check("/V7 with a raster: the colour master, 0, intermediate deleted",
              rc == 0 and data.startswith(b"Interpress/Xerox/3.0 ") and data.endswith(b"\xa0\x67") and not kept)
        for v in ("/V", "/V0", "/V256", "/Vx"):
            rc, data, _, _ = convert(tmp, "v", fr(20, 20) + line(1, 1, 5, 5), v)
            check("%s is the object encoding" % v, rc == 0 and "begin 47" in listing(data))
        rc, data, _, _ = convert(tmp, "v9", fr(20, 20) + line(1, 1, 5, 5), "/V257")
        check("/V257 is /V1 (modulo 256)", rc == 0 and "begin 160" in listing(data))

        # ---- hostile intermediates ------------------------------------------------------------------
        cut_source = HEADER + fr(64, 64) + palette([(0, 0, 0), (255, 255, 255)]) + \
            raster(64, 64, 1, [bytes(8)] * 64) + line(1, 1, 30, 30) + font() + text(5, 5, b"hello") + END
        pairs = b"\x07a" * 30000
        hostile = [
            ("unusable rasters", fr(100, 100) + palette([(0, 0, 0)]) + raster(4, 1, 0, [b""]) +
             raster(4, 1, 9, [bytes(5)]) + raster(4, 1, 16, [bytes(8)]) + raster(40000, 1, 1, [bytes(5000)]) +
             raster(0, 5, 1, []) + raster(5, 0, 1, []) + raster(8, 40000, 1, [b"\0"]) + rect(1, 1, 9, 9)),
            ("a palette of 300 entries", fr(20, 20) + palette([(i % 256, 0, 0) for i in range(300)]) +
             raster(4, 2, 8, [bytes([0, 100, 200, 255])] * 2)),
            ("30000 set-switching pairs", fr(200, 100) + font() + text(10, 50, pairs)),
            ("two frames", fr(200, 100) + rect(1, 1, 9, 9) + line(1, 1, 5, 5) + fr(200, 100) + rect(2, 2, 8, 8)),
            ("no frame", brush(1) + rect(1, 1, 9, 9) + line(1, 1, 5, 5) + palette([(0, 0, 0), (255, 255, 255)]) +
             raster(8, 1, 1, [b"\x0f"])),
            ("a window before a raster", fr(100, 100) + rec(43, words(0, 0, 10, 10, 5, 5, 50, 40)) +
             palette([(0, 0, 0), (255, 255, 255)]) + raster(8, 1, 1, [b"\x0f"])),
            ("arcs, pies, curves decomposed", fr(100, 100) + rec(17, words(50, 50, 20, 20, 0, 9000)) +
             rec(18, words(50, 50, 20, 20, 0, 9000)) + rec(44, words(10, 10, 40, 40, 5, 5)) +
             rec(35, words(0, 0, 10, 20, 30, 20, 40, 0)) + rec(16, words(3, 1, 1, 5, 5, 9, 1))),
            ("brush and pen styles out of range", fr(100, 100) + brush(-3) + pen(77, 0xFFFFFF, -4) + rect(1, 1, 9, 9) +
             brush(9999) + rec(19, words(50, 50, 10, 10))),
        ]
        for name, body in hostile:
            for v in ("", "/V1", "/V2", "/V3"):
                rc, data, kept, err = convert(tmp, "h", body, *([v] if v else []))
                check("%s %s: 0, well formed, clean" % (name, v or "/V0"), rc == 0 and ok_listing(data) and clean(err))
        rc, data, _, _ = convert(tmp, "bb", hostile[0][1])
        lst = listing(data)
        check("unusable rasters are skipped, the rest is written",
              "begin 61" not in lst and "begin 64" not in lst and "begin 50" in lst)
        for n, expect in ((253, "k=80 id=0 n=255"), (254, "k=f1 id=0 n=256")):
            rc, data, _, _ = convert(tmp, "t", fr(200, 100) + font() + text(5, 50, b"a" * n), "/V1")
            check("%d characters: %s" % (n, expect), any(l.startswith(expect + " ") or l == expect for l in listing(data)))
        rc, data, _, _ = convert(tmp, "lt", hostile[2][1], "/V1")
        lengths = [l.split()[2] for l in listing(data) if l.startswith("k=f1 id=0 ")]
        check("a text of 30000 pairs stops at the last whole character: 21845 of 3 bytes", lengths == ["n=65535"])
        rc, data, _, _ = convert(tmp, "tf", hostile[3][1], "/V1")
        check("two frames: two picture groups", listing(data).count("begin 160") == 2)
        for cut in range(22, len(cut_source), 37):
            for v in ("", "/V1"):
                rc, data, _, err = convert(tmp, "cut", cut_source[:cut], *([v] if v else []), raw=True)
                check("cut at %d %s: 0 and well formed" % (cut, v), rc == 0 and ok_listing(data) and clean(err))
        many = fr(1000, 1000) + pen(1, 0x123456, 1) + b"".join(line(i % 997, i % 991, i % 983, i % 977) for i in range(50000))
        for v in ("", "/V1"):
            rc, data, _, err = convert(tmp, "many", many, *([v] if v else []))
            lst = listing(data)
            want = "begin 48" if not v else "begin 178"
            check("10^5 small records %s: well formed" % (v or "/V0"),
                  rc == 0 and ok_listing(data) and lst.count(want) >= 50000 and clean(err))

        # A 3D intermediate: projected, no pass file left.
        ident = subprocess.run([GFXTRACE, "--id3d"], stdout=subprocess.PIPE).stdout.decode().strip()
        body3d = ("<0000,%s,Source type:IGES\n<1000,0,15,0,1,1,1>\n<2000,\n>\n<3000,\n"
                  "<110,0,0,0,0,0,0,0,10,10,0>\n<116,0,0,0,0,0,0,0,0,0,0>\n>\n>\n" % ident).encode()
        for v in ("", "/V1"):
            rc, data, _, err = convert(tmp, "p3d", body3d, *([v] if v else []), raw=True)
            check("a 3D intermediate %s: 0 and lines" % (v or "/V0"),
                  rc == 0 and ok_listing(data) and ("begin 48" in listing(data) or "begin 170" in listing(data)))
        check("no pass file left", not [f for f in os.listdir(tmp) if f.upper().startswith("ZT")])

        # ---- raster sizes across the padding and element-70 boundaries ------------------------------
        for w in list(range(1, 18)) + [31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257]:
            for bits, v in ((1, ""), (1, "/V2"), (2, "/V2"), (3, "/V2"), (4, "/V2"), (5, "/V2"), (8, "/V2"), (8, "")):
                h = 3
                pixels = [[(x * 7 + y * 3) % (1 << bits) for x in range(w)] for y in range(h)]
                pal = [((i * 37) % 256, (i * 91) % 256, (i * 53) % 256) for i in range(1 << bits)]
                if bits == 1:
                    pal = [(0, 0, 0), (255, 255, 255)]
                body = fr(max(w, 8), 8) + palette(pal) + raster(w, h, bits, [pack_row(r, bits) for r in pixels])
                rc, data, _, _ = convert(tmp, "sw", body, *([v] if v else []))
                rs = rasters(data) if rc == 0 else []
                name = "%d x %d at %d bits %s" % (w, h, bits, v or "grey")
                if not rs:
                    check(name + ": one raster", False)
                    continue
                r = rs[0]
                d = 8 // (8 // bits) if v else 1
                rowbytes = (d * w + 7) // 8
                p = (rowbytes + 3) // 4 * 4 if v else (rowbytes + 1) // 2 * 2
                check(name + ": sizes", r["width"] == w and r["height"] == h and r["rowbits"] == 8 * p and
                      r["depth"] == d and r["rest"] == 0)
                if v:
                    n = min(1 << bits, 254)
                    check(name + ": colour table", r["colours"] == n and
                          r["table"] == [yes(*pal[i]) + (0,) for i in range(n)])
                    check(name + ": pixels", r["rows"] == [[min(x, 253) for x in row] for row in pixels])
                elif bits == 1:
                    check(name + ": black pixels are 1 bits", r["rows"] == [[1 - x for x in row] for row in pixels])
        # Element-70 records hold at most 32767 words.
        for w, h, chunks in ((16, 32767, [32767]), (32, 16383, [32766]), (32, 16384, [32767, 1]),
                             (64, 16384, [32767, 32767, 2])):
            row = b"\x80" + bytes(w // 8 - 2) + b"\x01"
            rc, data, _, _ = convert(tmp, "tall", fr(16, 1000) + palette([(255, 255, 255), (0, 0, 0)]) +
                                     raster(w, h, 1, [row] * h))
            rs = (rasters(data) if rc == 0 else []) or [{}]
            check("%d x %d grey: element-70 records %s" % (w, h, chunks), rs[0].get("chunks") == chunks and
                  rs[0]["rows"][h - 1] == [1] + [0] * (w - 2) + [1])
        for h, chunks in ((15875, [32766]), (15876, [32767, 1])):
            rc, data, _, _ = convert(tmp, "tallc", fr(4, 1000) + raster(4, h, 8, [b"\x01\x02\x03\xfe"] * h), "/V2")
            rs = (rasters(data) if rc == 0 else []) or [{}]
            check("4 x %d colour: table and rows in records %s" % (h, chunks), rs[0].get("chunks") == chunks and
                  rs[0]["rows"][-1] == [1, 2, 3, 253])

        # ---- through the host, from ImageMagick's PNG files -----------------------------------------
        if IM:
            for name, args, v in (("bilevel", ["-size", "13x5", "pattern:checkerboard", "-type", "bilevel"], ""),
                                  ("palette", ["-size", "23x9", "plasma:", "-colors", "12", "PNG8:"], "/V2"),
                                  ("palette", ["-size", "300x2", "plasma:", "-colors", "200", "PNG8:"], "/V2")):
                png = os.path.join(tmp, name + ".png")
                a = list(args)
                target = a.pop() + png if a[-1].endswith(":") else png
                subprocess.run([IM, *a, target], check=True)
                xif = os.path.join(tmp, name + ".xif")
                rc, _, err = run([QUORVEX, "convert", png, xif, *([v] if v else [])], cwd=tmp, timeout=60)
                data = open(xif, "rb").read() if os.path.exists(xif) else b""
                rs = rasters(data)
                txt = subprocess.run([IM, png, "-depth", "8", "txt:-"], stdout=subprocess.PIPE).stdout.decode()
                pix = {}
                for l in txt.splitlines()[1:]:
                    xy, _, rest = l.partition(":")
                    x, y = map(int, xy.split(","))
                    rgb = rest.split("(")[1].split(")")[0].split(",")[:3]
                    vals = [int(float(c.strip().rstrip("%"))) for c in rgb]
                    if len(vals) == 1:
                        vals *= 3
                    pix[x, y] = tuple(vals)
                good = rc == 0 and len(rs) == 1
                if good:
                    r = rs[0]
                    for (x, y), rgb in pix.items():
                        got = r["rows"][y][x]
                        if v:
                            good &= r["table"][got][:3] == yes(*rgb)
                        else:
                            good &= got == (1 if sum(rgb) < 384 else 0)
                check("ImageMagick %s PNG through quorvex %s: every pixel" % (name, v or ""), good and clean(err))
        else:
            print("ImageMagick missing: host round trips skipped")
    finish()


main()
