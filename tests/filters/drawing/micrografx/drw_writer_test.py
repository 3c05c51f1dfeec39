"""drw-writer as a program: every file walked record by record (length field,
opcode, run-length coded body re-encoded and compared), raster strips and pads
swept across the row lengths the 16-bit fields allow, point lists and texts
across the length forms and the thinning limit, groups left open or cut off,
hostile values, and a PNG through quorvex into a raster object."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from gfxrecords import rec  # noqa: E402
from progtest import check, finish, program, run, scratch  # noqa: E402

WRITER = program("drw-writer")
PY = "/usr/bin/python3"
w = lambda *v: struct.pack("<%dh" % len(v), *v)  # noqa: E731
pts = lambda p: b"".join(w(x, y) for x, y in p)  # noqa: E731
HEADER_OPS = [255, 3, 33, 10, 14, 16, 25, 24, 25]


def intermediate(*records, size=288):
    return (rec(31, b"VLG Graphics File\0") + rec(1, w(999, 72, 0, 0, size, size)) + b"".join(records)
            + rec(0xFFFF))


def raster(width, height, bits, rows, res=72):
    body = struct.pack("<IIHHH", width, height, res, res, bits)
    for r in rows:
        body += b"".join(bytes([len(r[i:i + 127])]) + r[i:i + 127] for i in range(0, len(r), 127))
    return rec(36 if bits == 24 else 20, body)


def rle(b):
    out, i = bytearray(), 0
    while i < len(b):
        j = i
        while j < len(b) and b[j] == b[i]:
            j += 1
        k = j - i
        if k >= 3 or b[i] == 0xFF:
            while k > 255:
                out += bytes([255, 255, b[i]])
                k -= 255
            out += bytes([255, k, b[i]])
        else:
            out += bytes([b[i]]) * k
        i = j
    return bytes(out)


def walk(data):
    """(opcode, body) of every record; None when a record is not coded as the format says."""
    i, out = 0, []
    while i < len(data):
        k = data[i]
        i += 1
        if k == 255:
            k = data[i] | data[i + 1] << 8
            i += 2
        op = data[i]
        i += 1
        j, body = i, bytearray()
        while len(body) < k and i < len(data):
            if data[i] == 255:
                body += bytes([data[i + 2]]) * data[i + 1]
                i += 3
            else:
                body.append(data[i])
                i += 1
        if len(body) != k or rle(bytes(body)) != data[j:i]:
            return None
        out.append((op, bytes(body)))
    return out


def convert(d, records, name="a"):
    """The writer's exit code and the walked records (None when not walkable)."""
    with open(os.path.join(d, name + ".int"), "wb") as f:
        f.write(records)
    rc, _, err = run([WRITER, name + ".drw", "/T=%s.int" % name, "/N"], d, timeout=60)
    path = os.path.join(d, name + ".drw")
    recs = walk(open(path, "rb").read()) if os.path.exists(path) else None
    return rc, recs, err


def no_temp(d):
    return not [n for n in os.listdir(d) if n.upper().startswith("ZT")]


def objects_whole(r):
    """Every object record has 83 bytes."""
    return all(len(b) == 83 for o, b in r if o == 7) and any(o == 7 for o, _ in r)


def thinned(n, kept):
    return [(j * (n - 1) + (kept - 1) // 2) // (kept - 1) for j in range(kept)] if n > kept else list(range(n))


with scratch() as d:
    # Raster strips: rows of every kind of length, strips of 32767 // row length
    # rows (at least one, and no more than the length field counts), the pad
    # byte of odd rows, red and blue exchanged in 24-bit rows, the palette last.
    for bits, width in ((8, 1), (8, 2), (8, 3), (1, 9), (8, 127), (8, 128), (24, 1), (24, 5), (8, 16383),
                        (8, 32767), (8, 32768), (24, 10923), (8, 65526), (8, 65527), (24, 21843)):
        row_bytes = (width * bits + 7) // 8
        per = max(1, 32767 // row_bytes)
        padded = row_bytes + row_bytes % 2
        per = min(per, (65535 - 8) // padded)
        height = per + 1 if per * row_bytes < 300000 else 2
        rows = [bytes((x * 7 + y * 13) % 251 for x in range(row_bytes)) for y in range(height)]
        pal = rec(2, bytes(range(6)))
        rc, r, _ = convert(d, intermediate(pal, raster(width, height, bits, rows)))
        what = "raster %d bits x %d (%d rows)" % (bits, width, height)
        if row_bytes > 65526:
            check(what + ": left out", rc == 0 and r is not None and [o for o, _ in r] == HEADER_OPS + [254])
            continue
        ok = rc == 0 and r is not None and [o for o, _ in r][9] == 7 and r[-1][0] == 254
        strips = [b for o, b in r if o == 32] if ok else []
        got, first = bytearray(), 0
        for b in strips:
            x0, y0, wd, n = struct.unpack_from("<hhHh", b)
            ok = ok and (x0, y0, wd) == (0, first, width) and n == min(per, height - first) and len(b) == 8 + n * padded
            got += b[8:]
            first += n
        want = b"".join((bytes(v for p in range(0, row_bytes - 2, 3) for v in (q[p + 2], q[p + 1], q[p]))
                         if bits == 24 else q) + b"\0" * (row_bytes % 2) for q in rows)
        palette = [b for o, b in r if o == 35] if ok else []
        check(what, ok and first == height and bytes(got) == want
              and palette == ([] if bits == 24 else [bytes.fromhex("0201000005040300")]))

    # Point lists around the limit of a record 6: thinned evenly, first and last
    # kept; Bezier lists by whole segments; the point count in the object.
    for n in (2, 16382, 16383, 16384, 30001, 65535):
        p = [(i % 289, (i * 7) % 289) for i in range(n)]
        rc, r, _ = convert(d, intermediate(rec(15, struct.pack("<H", n) + pts(p))))
        kept = thinned(n, 16383)
        ok = rc == 0 and r is not None and [o for o, _ in r][9:] == [7, 6, 254]
        if ok:
            obj, lst = r[9][1], r[10][1]
            ox, oy = struct.unpack_from("<2h", obj, 2)
            got = [struct.unpack_from("<2h", lst, 4 * i) for i in range(len(lst) // 4)]
            dev = [(p[i][0] * 480 // 72 - ox, 1920 - p[i][1] * 480 // 72 - oy) for i in kept]
            ok = obj[0] == 8 and struct.unpack_from("<h", obj, 41)[0] == len(kept) and got == dev
        check("polyline of %d points" % n, ok)
    for segments in (5460, 5461, 10000):
        n = 1 + 3 * segments
        p = [(i % 250, (i * 3) % 250) for i in range(n)]
        rc, r, _ = convert(d, intermediate(rec(38, struct.pack("<H", n) + pts(p))))
        keep = thinned(segments, 5460)
        want = [0] + [3 * s + k for s in keep for k in (1, 2, 3)]
        ok = rc == 0 and r is not None and [o for o, _ in r][9:] == [7, 6, 254]
        if ok:
            obj, lst = r[9][1], r[10][1]
            ox, oy = struct.unpack_from("<2h", obj, 2)
            got = [struct.unpack_from("<2h", lst, 4 * i) for i in range(len(lst) // 4)]
            closed = p[want[-1]] == p[0]
            ok = obj[0] == (24 if closed else 23) and got == [(p[i][0] * 480 // 72 - ox, 1920 - p[i][1] * 480 // 72 - oy) for i in want]
        check("Bezier list of %d segments" % segments, ok)

    # Texts across the length forms; the interpreter keeps 65535 characters.
    font = rec(23, w(12) + b"Courier\0")
    for n in (1, 254, 255, 256, 65534, 65535, 70000):
        text = bytes(65 + i % 26 for i in range(n))
        rc, r, _ = convert(d, intermediate(font, rec(24, pts([(10, 10)]) + text + b"\0")))
        keep = min(n, 65535)
        ok = rc == 0 and r is not None and [o for o, _ in r][9:] == [21, 7, 8, 254]
        check("text of %d characters" % n, ok and r[11][1] == text[:keep]
              and struct.unpack_from("<H", r[10][1], 37)[0] == keep)

    # Hostile values: each ends 0 with a walkable file and no group file left.
    sq = rec(14, pts([(0, 0), (72, 72)]))
    cases = {
        "group begin without end": (intermediate(rec(46), rec(26), sq), [7, 7, 7, 254]),
        "end without begin": (intermediate(rec(27), rec(47), rec(34), sq), [7, 254]),
        "10000 nested groups": (intermediate(rec(46) * 10000, sq, rec(47) * 10000), [7] * 10001 + [254]),
        "x resolution 0": (intermediate(rec(36, struct.pack("<IIHHH", 2, 1, 0, 0, 24) + b"\x06" + bytes(6))),
                           [7, 32, 254]),
        "brush style 12, line ends -1 and 300": (intermediate(rec(4, w(12) + bytes(3) + w(0)), rec(40, w(-1)),
                                                             rec(41, w(300)), sq), [7, 254]),
        "raster 30000 wide at 24 bits": (intermediate(raster(30000, 1, 24, [bytes(90000)]), sq), [7, 254]),
        "cut inside a group": (intermediate(rec(46), sq, rec(26), sq)[:-3], [7, 7, 7, 7, 254]),
        "empty group": (intermediate(rec(46), rec(47)), [7, 254]),
    }
    for what, (data, ops) in cases.items():
        rc, r, err = convert(d, data)
        check(what, rc == 0 and r is not None and [o for o, _ in r][9:] == ops and no_temp(d)
              and b"runtime error" not in err)
    rc, r, _ = convert(d, intermediate(rec(36, struct.pack("<IIHHH", 2, 1, 0, 0, 24) + b"\x06" + bytes(6))))
    obj = r[9][1] if r else b""
    check("x resolution 0 counts as 72", obj[6:14] == w(0, 0, 13, 6) and obj[16:20] == bytes(4))
    rc, r, _ = convert(d, cases["brush style 12, line ends -1 and 300"][0])
    check("brush 12 and line ends past the table give 0", r is not None and r[9][1][34] == 0 and r[9][1][62] == 0)
    r = convert(d, cases["empty group"][0])[1]
    check("an empty group keeps its placeholder box and no children",
          r[9][1][6:14] == w(32767, 32767, -32768, -32768) and r[9][1][43:47] == bytes(4))

    # A composite: count at 38 and corners (left, bottom), (right, top) at 43.
    r = convert(d, intermediate(rec(26), sq, rec(14, pts([(144, 144), (216, 216)])), rec(27)))[1]
    g = r[9][1]
    box = struct.unpack_from("<4h", g, 6)
    check("composite patched", g[0] == 2 and g[1] == 0 and struct.unpack_from("<i", g, 38)[0] == 2
          and struct.unpack_from("<4h", g, 43) == (box[0], box[3], box[2], box[1]) and box == (0, 480, 1440, 1920))

    # The group file cannot be created: 3, nothing left but the input.
    with open(os.path.join(d, "g.int"), "wb") as f:
        f.write(cases["group begin without end"][0])
    rc, _, _ = run([WRITER, "g.drw", "/T=g.int", "/N"], d, env={"QUORVEX_FAIL": "open:3"})
    check("group file not created: 3 (%d)" % rc, rc == 3 and not os.path.exists(os.path.join(d, "g.drw"))
          and os.path.exists(os.path.join(d, "g.int")) and no_temp(d))
    rc, _, _ = run([WRITER, os.path.join("missing", "g.drw"), "/T=g.int", "/N"], d)
    check("output directory missing: 1 (%d)" % rc, rc == 1 and no_temp(d))

    # A 3D intermediate goes through the interpreter's pass file beside the group file.
    corpus = os.path.join(os.path.dirname(__file__), "..", "..", "..", "fuzz", "corpus", "interp3d_fuzz")
    for name in ("copious-composite.3d", "point-line.3d"):
        with open(os.path.join(corpus, name), "rb") as f:
            data = b"<0000,QUORVEX Three-Dimensional Intermediate V1.0\n" + f.read()
        with open(os.path.join(d, "t.int"), "wb") as f:
            f.write(data)
        rc, _, _ = run([WRITER, "t.drw", "/T=t.int", "/N"], d, timeout=60)
        r = walk(open(os.path.join(d, "t.drw"), "rb").read()) if rc == 0 else None
        check("3D input %s" % name, r is not None and [o for o, _ in r][:9] == HEADER_OPS and r[-1][0] == 254
              and objects_whole(r) and no_temp(d))

    # A PNG through quorvex: one raster object whose rows are the picture's pixels.
    if os.path.exists(PY):
        for mode in ("RGB", "P"):
            code = ("from PIL import Image; i = Image.new('RGB', (5, 3)); i.putdata([(x * 50, y * 80, 200 - x * 9) "
                    "for y in range(3) for x in range(5)]); i.convert('%s').save('t.png')" % mode)
            rc, _, _ = run([PY, "-c", code], d)
            rc, _, _ = run([program("quorvex"), "convert", "--to", "micrografx", "t.png", "t.drw"], d)
            r = walk(open(os.path.join(d, "t.drw"), "rb").read()) if rc == 0 else None
            rc, out, _ = run([PY, "-c", "from PIL import Image; import sys; i = Image.open('t.png').convert('RGB');"
                              "sys.stdout.buffer.write(i.tobytes())"], d)
            ok = r is not None and r[9][0] == 7 and r[9][1][0] == 22
            if ok and mode == "RGB":
                rows = [b for o, b in r if o == 32][0][8:]
                ok = b"".join(rows[16 * y:16 * y + 15] for y in range(3)) == out
            elif ok:
                strip = [b for o, b in r if o == 32][0][8:]
                pal = [b for o, b in r if o == 35][0]
                bits = struct.unpack_from("<h", r[9][1], 44)[0]
                row = struct.unpack_from("<h", r[9][1], 46)[0]
                idx = [strip[row * y + x * bits // 8] >> (8 - bits - x * bits % 8) & ((1 << bits) - 1)
                       for y in range(3) for x in range(5)]
                ok = b"".join(pal[4 * i:4 * i + 3] for i in idx) == out
            check("PNG (%s) through quorvex --to micrografx" % mode, ok)
finish()
