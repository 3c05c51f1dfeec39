"""Broken files for the readers, made from the good fixtures: cut short at every
structure boundary, lengths and counts set to 0, 1, 65535, 2^31-1 and 2^32-1.
cases(reader) gives (name, bytes) pairs."""
import os
import re
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "fuzz", "corpus")
FIXTURES = os.environ.get("QUORVEX_FIXTURES", os.path.join(HERE, "..", "fixtures"))

VALUES32 = (0, 1, 65535, 2**31 - 1, 2**32 - 1)
VALUES16 = (0, 1, 65535)


def read(*path):
    with open(os.path.join(*path), "rb") as f:
        return f.read()


def cuts(data, boundaries):
    """Cut at each boundary, one byte before and one byte after."""
    seen = set()
    for b in boundaries:
        for at in (b - 1, b, b + 1):
            if 0 <= at < len(data) and at not in seen:
                seen.add(at)
                yield "cut%d" % at, data[:at]


def put(data, offset, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)


# ---- PNG: chunks of length, type, data, CRC ---------------------------------------------
def png_chunks(data):
    at, out = 8, []
    while at + 8 <= len(data):
        n = struct.unpack_from(">I", data, at)[0]
        out.append((at, n, data[at + 4:at + 8]))
        at += 12 + n
    return out


def with_crc(data, at, n):
    """The chunk at `at` (of data length n) with its CRC made right again."""
    b = bytearray(data)
    end = at + 8 + n
    if end + 4 <= len(b):
        struct.pack_into(">I", b, end, zlib.crc32(bytes(b[at + 4:end])) & 0xFFFFFFFF)
    return bytes(b)


def png_cases():
    for seed in ("grey1.png", "palette4-interlaced.png", "rgb8-interlaced.png"):
        data = read(CORPUS, "png_reader_fuzz", seed)
        stem = seed.split(".")[0]
        chunks = png_chunks(data)
        bounds = [8] + [at + k for at, n, _ in chunks for k in (4, 8, 8 + n, 12 + n)]
        for name, d in cuts(data, bounds):
            yield "%s-%s" % (stem, name), d
        for at, n, kind in chunks:
            t = kind.decode("latin-1")
            for v in VALUES32:
                yield "%s-%s-length%d" % (stem, t, v), put(data, at, ">I", v)
            if t == "IHDR":
                for field, off in (("width", 8), ("height", 12)):
                    for v in VALUES32:
                        yield "%s-%s%d" % (stem, field, v), with_crc(put(data, at + off, ">I", v), at, n)
                for field, off, values in (("depth", 16, (0, 3, 16, 255)), ("colour", 17, (1, 5, 7, 255)),
                                           ("interlace", 20, (2, 255))):
                    for v in values:
                        yield "%s-%s%d" % (stem, field, v), with_crc(put(data, at + off, "B", v), at, n)
            if t == "IDAT" and n > 2:
                # the compressed data damaged, the CRC right: the inflater meets it
                for k in (2, n // 2, n - 1):
                    b = bytearray(data)
                    b[at + 8 + k] ^= 0xFF
                    yield "%s-idat-byte%d" % (stem, k), with_crc(bytes(b), at, n)


# ---- Paint: 32-byte header (keys, width, height, ...), row-length map, rows -------------------
def paint_cases():
    data = read(CORPUS, "paint_reader_fuzz", "lins.msp")
    height = struct.unpack_from("<H", data, 6)[0]
    for name, d in cuts(data, [0, 2, 4, 6, 8, 32, 32 + 2 * height, len(data) - 1]):
        yield name, d
    for field, off in (("width", 4), ("height", 6)):
        for v in VALUES16:
            yield "%s%d" % (field, v), put(data, off, "<H", v)
    for row in range(height):
        for v in VALUES16:
            yield "row%d-length%d" % (row, v), put(data, 32 + 2 * row, "<H", v)
    for at in range(32 + 2 * height, len(data)):
        for v in (0, 1, 0xFF):
            yield "byte%d-%d" % (at, v), put(data, at, "B", v)


# ---- MacPaint: optional 128-byte MacBinary header, 512-byte header, packed rows -----------------
def macpaint_cases():
    for seed in ("plain.mac", "macbinary.mac"):
        data = read(CORPUS, "macpaint_reader_fuzz", seed)
        stem = seed.split(".")[0]
        start = 640 if seed == "macbinary.mac" else 512
        for name, d in cuts(data, [0, 1, 2, 74, 75, 128, start, start + 1, (start + len(data)) // 2]):
            yield "%s-%s" % (stem, name), d
        if seed == "macbinary.mac":
            for v in VALUES32:
                yield "%s-datalength%d" % (stem, v), put(data, 83, ">I", v)
            for v in (0, 1, 0xFF):
                yield "%s-byte74-%d" % (stem, v), put(data, 74, "B", v)
        # control bytes: a run of 128, a literal that passes the row's end
        for v in (0x80, 0x81, 0x7F, 0x47, 0x48):
            yield "%s-control%d" % (stem, v), put(data, start, "B", v)
        yield "%s-header-only" % stem, data[:start]


# ---- text: no structure but lines ------------------------------------------------------------------
def text_cases():
    data = read(FIXTURES, "text", "sample.txt")
    for name, d in cuts(data, [i for i, c in enumerate(data) if c in b"\r\n\t"] + [0]):
        yield name, d
    yield "lone-cr", b"\r"
    yield "cr-cr-lf", b"\r\r\n"
    yield "nul-only", b"\0" * 300
    yield "line131", b"x" * 131 + b"\r\n"
    yield "line132", b"x" * 132
    yield "line-of-blanks", b" " * 1000
    yield "control-bytes", bytes(range(32)) * 8
    yield "form-feeds", b"\x0c" * 200
    yield "ctrl-z", b"ab\x1acd"


# ---- DXF: lines of group code and value, or binary groups after a 22-byte sentinel ---------------
def dxf_cases():
    data = read(CORPUS, "dxf_reader_fuzz", "small.dxf")
    lines = data.split(b"\n")
    ends = [i + 1 for i, c in enumerate(data) if c == 0x0A]
    for name, d in cuts(data, [0] + ends):
        yield name, d
    numbers = [str(v).encode() for v in VALUES32] + [b"-1", b"-2147483649", b"1E309", b"-1E309", b"nan"]
    for i, line in enumerate(lines):
        if line.strip().lstrip(b"-").replace(b".", b"").isdigit():
            for v in numbers:
                yield "line%d-%s" % (i, v.decode()), b"\n".join(lines[:i] + [v] + lines[i + 1:])
    binary = read(CORPUS, "dxf_reader_fuzz", "r12-binary.dxf")
    for name, d in cuts(binary, [0, 21, 22, 23, 24, 40, len(binary) // 4, len(binary) // 2, len(binary) - 2]):
        yield "binary-" + name, d
    for at in range(22, min(len(binary), 22 + 64)):
        for v in (0x00, 0xFF):
            b = bytearray(binary)
            b[at] = v
            yield "binary-byte%d-%d" % (at, v), bytes(b)
    yield from dxf_polyline_cases()
    yield from dxf_text_cases()


def dxf_text_cases():
    """Texts in UTF-8 cut inside a character and in named code pages; circles whose
    reach overflows."""
    for version, page in (("AC1027", "ANSI_1252"), ("AC1009", "ANSI_1250"), ("AC10", "X" * 300), ("AC1021", "")):
        header = [(0, "SECTION"), (2, "HEADER"), (9, "$ACADVER"), (1, version), (9, "$DWGCODEPAGE"), (3, page),
                  (0, "ENDSEC")]
        for raw in ("\xf0\x9f\x98", "\xc3", "\xe9\xff\x80\xc0\xaf", "\xf8\x88\x80\x80\x80", "\xed\xa0\x80" * 80):
            text = [(0, "TEXT"), (8, "0"), (10, 0), (20, 0), (40, 1), (1, raw)]
            yield "text-%s-%r" % (version, raw[:6]), dxf_text(header + DXF_ENTITIES + text + DXF_END)
    for r, n in (("1e308", (0, 0, 1)), ("-1e308", (1e308, 1e308, 1)), ("nan", (0, 0, -1))):
        circle = [(0, "CIRCLE"), (8, "0"), (10, 1e308), (20, -1e308), (30, 1e308), (40, r),
                  (210, n[0]), (220, n[1]), (230, n[2])]
        yield "circle-reach-%s" % r, dxf_text(DXF_ENTITIES + circle + DXF_END)


# Hand-made DXF, group by group: (code, value) pairs as text or as R12 binary.
def dxf_text(groups):
    return "".join("%3d\n%s\n" % (c, v) for c, v in groups).encode("latin-1")


def dxf_binary(groups):
    out = bytearray(b"AutoCAD Binary DXF\r\n\x1a\x00")
    for c, v in groups:
        out += bytes([c]) if c < 255 else b"\xff" + struct.pack("<H", c)
        k = c - 1000 if c >= 1000 else c
        if 10 <= k <= 59:
            out += struct.pack("<d", float(v))
        elif 60 <= k <= 79:
            out += struct.pack("<h", int(v))
        else:
            out += str(v).encode("latin-1") + b"\0"
    return bytes(out)


DXF_ENTITIES = [(0, "SECTION"), (2, "ENTITIES")]
DXF_END = [(0, "ENDSEC"), (0, "EOF")]


def dxf_vertex(x, y, z=0, flags=0, bulge=None, *indices):
    g = [(0, "VERTEX"), (8, "0"), (10, x), (20, y), (30, z)]
    if bulge is not None:
        g.append((42, bulge))
    return g + [(70, flags)] + [(71 + k, i) for k, i in enumerate(indices)]


def dxf_polyline(flags, m=0, n=0, width=None):
    g = [(0, "POLYLINE"), (8, "0"), (66, 1), (10, 0), (20, 0), (30, 0), (70, flags)]
    if width is not None:
        g.append((40, width))
    return g + ([(71, m), (72, n)] if m or n else [])


def dxf_viewport(direction, height=40, view_height=4, vid=2):
    return ([(0, "VIEWPORT"), (8, "0"), (67, 1), (10, 5), (20, 5), (40, 8), (41, view_height), (68, 1), (69, vid),
             (1001, "ACAD"), (1000, "MVIEW"), (1010, 1), (1020, 2), (1030, 3)]
            + [(1010 + 10 * k, v) for k, v in enumerate(direction)]
            + [(1040, v) for v in (0.5, height, 1, 2, 50, 3, -3)])


def dxf_mesh_groups():
    """A closed 8 x 8 polygon mesh (two windows of the record array) and a
    polyface cube with an invisible edge and a triangle."""
    g = dxf_polyline(16 + 1 + 32, 8, 8)
    for i in range(8):
        for j in range(8):
            g += dxf_vertex(i, j, (i * j) % 3, 64)
    g += [(0, "SEQEND")] + dxf_polyline(64, 8, 7)
    for x, y, z in ((0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)):
        g += dxf_vertex(x, y, z, 192)
    for face in ((1, 2, 3, 4), (5, -6, 7, 8), (1, 2, 6, 5), (2, 3, 7, 6), (3, 4, 8, 0), (4, 1, 5, 8)):
        g += dxf_vertex(0, 0, 0, 128, None, *face)
    return DXF_ENTITIES + g + [(0, "SEQEND")] + DXF_END


def dxf_polyline_cases():
    E, X = DXF_ENTITIES, DXF_END
    line = [(0, "LINE"), (8, "0"), (10, 7), (20, 7), (30, 0), (11, 8), (21, 8), (31, 0)]
    square = dxf_vertex(0, 0) + dxf_vertex(1, 0) + dxf_vertex(1, 1)
    yield "polyline-without-seqend", dxf_text(E + dxf_polyline(1) + square + line + X)
    yield "polyline-without-seqend-at-end", dxf_text(E + dxf_polyline(1) + square)
    yield "vertex-outside-polyline", dxf_text(E + dxf_vertex(1, 2) + line + [(0, "SEQEND")] + dxf_vertex(3, 4) + X)
    faces = dxf_vertex(0, 0, 0, 128, None, 1, -2, 3, 4) + dxf_vertex(0, 0, 0, 128, None, 1, 2, 3, 0)
    corners = dxf_vertex(0, 0, 0, 192) + dxf_vertex(1, 0, 0, 192) + dxf_vertex(1, 1, 0, 192) + dxf_vertex(0, 1, 0, 192)
    yield "polyface-faces-before-vertices", dxf_text(E + dxf_polyline(64, 4, 2) + faces + corners + [(0, "SEQEND")] + X)
    many = []
    for i in range(40000):
        many += dxf_vertex(i % 200, i // 200, 0, 192)
    big = [(0, 0, 0, 128, None, 32767, -32767, 32766, 32767), (0, 0, 0, 128, None, -32768, 1, 2, 3)]
    tail = []
    for f in big:
        tail += dxf_vertex(*f)
    yield "polyface-40000-vertices", dxf_text(E + dxf_polyline(64, 40000, 2) + many + tail + [(0, "SEQEND")] + X)
    yield "polygon-mesh-200x200-of-40000", dxf_text(E + dxf_polyline(16 + 1 + 32, 200, 200) + many + [(0, "SEQEND")] + X)
    grid = []
    for i in range(181 * 181):
        grid += dxf_vertex(i % 181, i // 181, 1, 64)
    yield "polygon-mesh-181x181", dxf_text(E + dxf_polyline(16 + 1, 181, 181) + grid + [(0, "SEQEND")] + X)
    yield "polygon-mesh-32767x32767-empty", dxf_text(E + dxf_polyline(16, 32767, 32767) + [(0, "SEQEND")] + X)
    yield "polygon-mesh-negative-counts", dxf_text(E + dxf_polyline(16 + 32, -1, -32768) + corners + [(0, "SEQEND")] + X)
    for bulge in ("nan", "1e308", "-1e308", "1e-320", "inf"):
        v = dxf_vertex(0, 0, 0, 0, bulge) + dxf_vertex(1e308, -1e308, 0, 0, bulge) + dxf_vertex(-1e308, 5, 0, 0, bulge)
        yield "bulge-" + bulge, dxf_text(E + dxf_polyline(1, width=bulge) + v + [(0, "SEQEND")] + line + X)
    v = dxf_vertex(0, 0, 0, 0, float("nan")) + dxf_vertex(2, 0, 0, 0, 1e308) + dxf_vertex(4, 0)
    yield "binary-bulge-nan-1e308", dxf_binary(E + dxf_polyline(0, width=float("inf")) + v + [(0, "SEQEND")] + X)
    mesh = dxf_binary(dxf_mesh_groups())
    step = max(1, len(mesh) // 24)
    for at in range(23, len(mesh), step):
        yield "binary-mesh-cut%d" % at, mesh[:at]
    header = [(0, "SECTION"), (2, "HEADER"), (9, "$TILEMODE"), (70, 0), (0, "ENDSEC")]
    for name, direction in (("zero", (0, 0, 0)), ("down", (0, 0, -1)), ("huge", (1e308, 1e308, 1e308))):
        yield "viewport-direction-" + name, dxf_text(header + E + dxf_viewport(direction) + line + X)
    yield "viewport-zero-heights", dxf_text(header + E + dxf_viewport((0, 0, 1), 0) + dxf_viewport((0, 0, 1), 40, 0) + line + X)
    yield "viewport-huge-sizes", dxf_text(header + E + dxf_viewport((0, 0, 1), 1e-300, 1e300) + line + X)
    yield "viewport-xdata-cut", dxf_text(header + E + dxf_viewport((0, 0, 1))[:12] + line + X)


# ---- Sun raster: eight big-endian header values, the colour map, the rows -----------------------
def sun_cases():
    for seed in ("grey4.ras", "map8.ras", "encoded.ras", "rgb.ras"):
        data = read(CORPUS, "sunraster_reader_fuzz", seed)
        stem = seed.split(".")[0]
        map_end = 32 + struct.unpack_from(">I", data, 28)[0]
        for name, d in cuts(data, list(range(0, 33, 4)) + [map_end, (map_end + len(data)) // 2, len(data) - 1]):
            yield "%s-%s" % (stem, name), d
        for field, off in (("width", 4), ("height", 8), ("depth", 12), ("length", 16), ("type", 20),
                           ("maptype", 24), ("maplength", 28)):
            for v in VALUES32:
                yield "%s-%s%d" % (stem, field, v), put(data, off, ">I", v)
        if seed == "encoded.ras":
            # escapes at the end of the file and runs of every count
            for tail in (b"\x80", b"\x80\x00", b"\x80\x05", b"\x80\xff\x07" * 40):
                yield "%s-tail%s" % (stem, tail[:3].hex()), data[:map_end] + tail


# ---- XPM: the values line, the colour lines and the rows, each a quoted line ---------------------
def xpm_cases():
    for seed in ("ppmtoxpm-comments.xpm", "imagemagick-2cpp.xpm", "names.xpm"):
        data = read(CORPUS, "xpm_reader_fuzz", seed)
        stem = seed.split(".")[0]
        lines = data.split(b"\n")
        starts = [sum(len(l) + 1 for l in lines[:i]) for i in range(len(lines))]
        quoted = [(at, l) for at, l in zip(starts, lines) if l.startswith(b'"')]
        # after every line, and inside the values line, a colour line and a row
        bounds = starts[1:] + [at + len(l) // 2 for at, l in (quoted[0], quoted[1], quoted[-1])]
        for name, d in cuts(data, bounds):
            yield "%s-%s" % (stem, name), d
        at, values = quoted[0]
        numbers = values.strip(b'", ').split()
        for i, field in enumerate(("width", "height", "colours", "keys")):
            for v in VALUES32:
                n = list(numbers)
                n[i] = b"%d" % v
                yield "%s-%s%d" % (stem, field, v), data[:at] + b'"' + b" ".join(n) + b'",' + data[at + len(values):]
        for where, (at, l) in (("values", quoted[0]), ("colour", quoted[1]), ("row", quoted[-1])):
            yield "%s-long-%s" % (stem, where), data[:at] + l[:-2] + b"x" * 10000 + l[-2:] + data[at + len(l):]
        yield "%s-long-comment" % stem, data[:starts[1]] + b"/*" + b"q" * 10000 + b"*/\n" + data[starts[1]:]
# ---- Windows icons: a directory of 16-byte entries, each image an info header,
# a palette, colour rows and mask rows; NE executables with a resource table ---------------------
def icon_image_bounds(data, at):
    """Boundaries inside the icon image at `at`: header, palette, each colour and mask row."""
    width, height, bits = struct.unpack_from("<iiH", data, at + 4)[0], struct.unpack_from("<i", data, at + 8)[0] // 2, \
        struct.unpack_from("<H", data, at + 14)[0]
    pal = at + 40 + (4 << bits if bits <= 8 else 0)
    row, mask = ((width * bits + 7) // 8 + 3) // 4 * 4, ((width + 7) // 8 + 3) // 4 * 4
    return [at, at + 40, pal] + [pal + row * y for y in range(1, height + 1)] + \
        [pal + row * height + mask * y for y in range(1, height + 1)]


def icon_cases():
    for seed in ("a16.ico", "both.ico"):
        data = read(CORPUS, "icon_reader_fuzz", seed)
        stem = seed.split(".")[0]
        count = struct.unpack_from("<H", data, 4)[0]
        images = [struct.unpack_from("<I", data, 6 + 16 * i + 12)[0] for i in range(count)]
        bounds = [2, 4, 6] + [6 + 16 * i for i in range(1, count + 1)]
        for at in images:
            bounds += icon_image_bounds(data, at)
        for name, d in cuts(data, bounds):
            yield "%s-%s" % (stem, name), d
        for v in VALUES16:
            yield "%s-count%d" % (stem, v), put(data, 4, "<H", v)
        for i in range(count):
            e = 6 + 16 * i
            for field, off in (("size", 8), ("offset", 12)):
                for v in VALUES32:
                    yield "%s-entry%d-%s%d" % (stem, i, field, v), put(data, e + off, "<I", v)
            for v in (0, 1, 2, 16, 255):
                yield "%s-entry%d-colours%d" % (stem, i, v), put(data, e + 2, "B", v)
        at = images[-1]
        for field, off in (("width", 4), ("height", 8)):
            for v in VALUES32:
                yield "%s-%s%d" % (stem, field, v), put(data, at + off, "<I", v)
        for v in VALUES16 + (2, 8, 24, 32):
            yield "%s-bits%d" % (stem, v), put(data, at + 14, "<H", v)
    data = read(CORPUS, "icon_reader_fuzz", "ne.exe")
    nh = struct.unpack_from("<H", data, 60)[0]
    rt = nh + struct.unpack_from("<H", data, nh + 36)[0]
    count = struct.unpack_from("<H", data, rt + 4)[0]
    entries = rt + 10
    shift = struct.unpack_from("<H", data, rt)[0]
    images = [struct.unpack_from("<H", data, entries + 12 * i)[0] << shift for i in range(count)]
    bounds = [24, 60, nh, nh + 36, rt, rt + 2, rt + 4, entries] + [entries + 12 * i for i in range(1, count + 1)]
    for at in images:
        bounds += icon_image_bounds(data, at)
    for name, d in cuts(data, bounds):
        yield "ne-%s" % name, d
    for field, off in (("newheader", 60), ("table", nh + 36), ("shift", rt), ("type", rt + 2), ("count", rt + 4)) + \
            tuple(("image%d" % i, entries + 12 * i) for i in range(count)):
        for v in VALUES16:
            yield "ne-%s%d" % (field, v), put(data, off, "<H", v)


# ---- Windows clipboard: identifier, count, 89-byte entries, each format's data ------------------
def clipboard_cases():
    for seed in ("k8.clp", "k1.clp", "k8only.clp"):
        data = read(CORPUS, "clipboard_reader_fuzz", seed)
        stem = seed.split(".")[0]
        count = struct.unpack_from("<H", data, 2)[0]
        entries = [struct.unpack_from("<HII", data, 4 + 89 * i) for i in range(count)]
        bounds = [2, 4] + [4 + 89 * i for i in range(1, count + 1)]
        for fid, length, off in entries:
            bounds += [off, off + length]
            if fid == 2:
                w, h, bpr = struct.unpack_from("<HHH", data, off + 2)
                bounds += [off + 14 + bpr * y for y in range(h)]
            if fid == 9:
                bounds += [off + 4 + 4 * k for k in range(struct.unpack_from("<H", data, off + 2)[0])]
        for name, d in cuts(data, bounds):
            yield "%s-%s" % (stem, name), d
        for field, off in (("identifier", 0), ("count", 2)):
            for v in VALUES16 + (50001,):
                yield "%s-%s%d" % (stem, field, v), put(data, off, "<H", v)
        for i, (fid, length, off) in enumerate(entries):
            e = 4 + 89 * i
            for v in (0, 2, 3, 8, 9):
                yield "%s-entry%d-id%d" % (stem, i, v), put(data, e, "<H", v)
            for field, at in (("length", e + 2), ("offset", e + 6)):
                for v in VALUES32:
                    yield "%s-entry%d-%s%d" % (stem, i, field, v), put(data, at, "<I", v)
            if fid == 2:
                for field, at in (("width", 2), ("height", 4), ("rowbytes", 6)):
                    for v in VALUES16:
                        yield "%s-%s%d" % (stem, field, v), put(data, off + at, "<H", v)
                for field, at in (("planes", 8), ("bits", 9)):
                    for v in (0, 1, 2, 4, 8, 24, 255):
                        yield "%s-%s%d" % (stem, field, v), put(data, off + at, "B", v)
            if fid == 9:
                for v in VALUES16:
                    yield "%s-palette%d" % (stem, v), put(data, off + 2, "<H", v)


# ---- drawing previews: "WL" with a bitmap behind the pointer at 28, or RIFF with
# a DISP chunk or a page list's imhd chunk holding a device-independent bitmap ---------------------
def dib_bounds(data, at):
    size = struct.unpack_from("<I", data, at)[0]
    if size == 12:
        w, h, _, bits = struct.unpack_from("<HHHH", data, at + 4)
        comp, entry = 0, 3
    else:
        w, h, _, bits, comp = struct.unpack_from("<iiHHI", data, at + 4)
        entry = 4
    pal = at + size + (entry << bits if bits <= 8 else 0)
    row = ((w * bits + 7) // 8 + 3) // 4 * 4
    return [at, at + 4, at + size, pal] + ([pal + row * y for y in range(1, h + 1)] if comp == 0 else []), pal, size


def cdr_cases():
    for seed in ("disp8.cdr", "page.cdr", "r4.cdr", "os2.cdr"):
        data = read(CORPUS, "cdr_preview_reader_fuzz", seed)
        stem = seed.split(".")[0]
        disp = data.find(b"DISP")
        at = disp + 12 if disp >= 0 else data.find(b"imhd") + 8 + 14
        bounds, pal, size = dib_bounds(data, at)
        bounds += [4, 8, 12, 16, at - 14, at - 8, at - 4]
        for name, d in cuts(data, bounds):
            yield "%s-%s" % (stem, name), d
        yield "%s-riffsize0" % stem, put(data, 4, "<I", 0)
        for field, off in (("chunk", at - 8 if disp >= 0 else at - 18),) + \
                ((("list", data.rfind(b"LIST") + 4),) if disp < 0 else ()):
            for v in VALUES32:
                yield "%s-%s%d" % (stem, field, v), put(data, off, "<I", v)
        for v in VALUES32 + (64000, 41, 64, 108, 124, 125):
            yield "%s-header%d" % (stem, v), put(data, at, "<I", v)
        fields = (("width", 4, "<H"), ("height", 6, "<H"), ("bits", 10, "<H")) if size == 12 else \
            (("width", 4, "<I"), ("height", 8, "<I"), ("bits", 14, "<H"), ("compression", 16, "<I"))
        for field, off, fmt in fields:
            for v in (VALUES16 if fmt == "<H" else VALUES32 + (2**32 - 3,)) + ((2, 3, 32) if field != "width" else ()):
                if v < 1 << (8 * struct.calcsize(fmt)):
                    yield "%s-%s%d" % (stem, field, v), put(data, at + off, fmt, v)
        if seed == "r4.cdr":
            # escapes and runs at the end of the file
            for tail in (b"\x00", b"\x00\x02", b"\x00\x02\x05", b"\x00\x05\x12", b"\x00\x03\x12", b"\x05",
                         b"\xff\x11" * 4, b"\x00\x02\xff\x00" * 3):
                yield "%s-tail%s" % (stem, tail[:4].hex()), data[:pal] + tail
    data = read(CORPUS, "cdr_preview_reader_fuzz", "wl.cdr")
    p = struct.unpack_from("<I", data, 28)[0] + 2
    for name, d in cuts(data, [2, 4, 28, 32, p, p + 14, len(data) - 2]):
        yield "wl-%s" % name, d
    for v in VALUES32:
        yield "wl-pointer%d" % v, put(data, 28, "<I", v)
        yield "wl-rows%d" % v, put(data, p + 10, "<I", v)
    for field, off in (("version", 2), ("width", p + 2), ("height", p + 4), ("rowbytes", p + 6)):
        for v in VALUES16 + (101, 102):
            yield "wl-%s%d" % (field, v), put(data, off, "<H", v)
    for v in (0, 1, 2, 3, 4, 8, 24, 255):
        yield "wl-bits%d" % v, put(data, p + 9, "B", v)
# ---- TIFF: a header, a chain of IFDs of 12-byte entries, the strips ------------------------
def tiff_ifds(data):
    """(IFD offset, entry count) of the chain, as far as the file holds it."""
    bo = "<" if data[:2] == b"II" else ">"
    at, seen, out = struct.unpack_from(bo + "I", data, 4)[0], set(), []
    while 0 < at < len(data) - 2 and at not in seen:
        seen.add(at)
        n = struct.unpack_from(bo + "H", data, at)[0]
        out.append((at, n))
        nxt = at + 2 + 12 * n
        if nxt + 4 > len(data):
            break
        at = struct.unpack_from(bo + "I", data, nxt)[0]
    return bo, out


def tiff_strips(data, bo, at, n):
    """Offsets of the first IFD's strips."""
    for k in range(n):
        e = at + 2 + 12 * k
        tag, typ, count = struct.unpack_from(bo + "HHI", data, e)
        if tag == 273:
            size = 2 if typ == 3 else 4
            if count * size <= 4:
                return [struct.unpack_from(bo + ("H" if size == 2 else "I"), data, e + 8)[0]]
            where = struct.unpack_from(bo + "I", data, e + 8)[0]
            return [struct.unpack_from(bo + ("H" if size == 2 else "I"), data, where + size * i)[0] for i in range(count)]
    return []


def tiff_cases():
    for seed in ("g4.tif", "lzw-predictor.tif", "palette-packbits.tif", "three-pages.tif", "mh-pillow.tif",
                 "g3-2d.tif"):
        data = read(CORPUS, "tiff_reader_fuzz", seed)
        stem = seed.split(".")[0]
        bo, ifds = tiff_ifds(data)
        strips = tiff_strips(data, bo, *ifds[0])
        bounds = [2, 4, 8] + [s + k for s in strips[:3] for k in (0, 3)]
        for at, n in ifds:
            bounds += [at, at + 2] + [at + 2 + 12 * k for k in range(n + 1)] + [at + 6 + 12 * n]
        for name, d in cuts(data, bounds):
            yield "%s-%s" % (stem, name), d
        for v in VALUES32:
            yield "%s-ifd%d" % (stem, v), put(data, 4, bo + "I", v)
        for i, (at, n) in enumerate(ifds[:2]):
            yield "%s-%d-entries%d" % (stem, i, 65535), put(data, at, bo + "H", 65535)
            for k in range(n):
                e = at + 2 + 12 * k
                tag = struct.unpack_from(bo + "H", data, e)[0]
                for v in VALUES32:
                    yield "%s-%d-tag%d-count%d" % (stem, i, tag, v), put(data, e + 4, bo + "I", v)
                    yield "%s-%d-tag%d-value%d" % (stem, i, tag, v), put(data, e + 8, bo + "I", v)
                yield "%s-%d-tag%d-long" % (stem, i, tag), put(data, e + 2, bo + "H", 4)


# ---- Lotus PIC: a 17-byte header, then one-byte commands with big-endian operands ------------
PIC_HEADER = bytes.fromhex("010000000100080044000000000c7f0906")


def pic_cases():
    data = read(CORPUS, "lotuspic_reader_fuzz", "w.pic")
    for at in range(len(PIC_HEADER) + 1):
        yield "header-cut%d" % at, data[:at]
    for at in range(len(PIC_HEADER)):
        yield "header-byte%d" % at, put(data, at, "B", data[at] ^ 0x40)
    be = lambda *v: struct.pack(">%dh" % len(v), *v)
    commands = {"move": b"\xa0" + be(10, 20), "line": b"\xa2" + be(-5, 7), "font": b"\xa7\x01",
                "size": b"\xac" + be(30, 12), "polygon": b"\x30\x02" + be(1, 1, 9, 1, 9, 9),
                "outlined": b"\xd0\x01" + be(0, 0, 5, 5), "text": b"\xa8\x17" + b"abc\0"}
    for name, command in commands.items():
        for at in range(1, len(command)):
            yield "%s-cut%d" % (name, at), PIC_HEADER + command[:at]
        yield name, PIC_HEADER + command + b"\x60"
    for count in (0, 255):
        yield "polygon-count%d-at-end" % count, PIC_HEADER + b"\x30" + bytes([count])
        yield "outlined-count%d-at-end" % count, PIC_HEADER + b"\xd0" + bytes([count])
    yield "text-without-nul", PIC_HEADER + b"\xa8\x07" + b"t" * 300
    yield "text-300", PIC_HEADER + b"\xa0" + be(-32768, 32767) + b"\xa8\x05" + b"t" * 300 + b"\0\x60"
    yield "opcode-soup", PIC_HEADER + bytes(range(0x80, 0x100)) * 40
    yield "extremes", PIC_HEADER + b"\xa0" + be(-32768, -32768) + b"\xa2" + be(32767, 32767) + \
        b"\xac" + be(32767, 32767) + b"\xa8\x30" + b"w" * 63 + b"\0\x60"


# ---- WiziDraw: numbered text records of comma-separated fields ----------------------------------
def wizidraw_cases():
    import re
    seeds = ("w.drw", "v6.drw", "v7.drw", "flat.drw", "shapes.drw")
    for seed in seeds:
        data = read(CORPUS, "wizidraw_reader_fuzz", seed)
        stem = seed.split(".")[0]
        for at in sorted({i for i, c in enumerate(data) if c in b",;"}):
            yield "%s-cut%d" % (stem, at), data[:at]
            yield "%s-cut%d-after" % (stem, at), data[:at + 1]
        if seed in ("w.drw", "shapes.drw"):
            for i, m in enumerate(re.finditer(rb"-?[0-9]+(\.[0-9]+)?", data)):
                for name, value in (("0", b"0"), ("minus1", b"-1"), ("digits40", b"9" * 40), ("giga", b"1000000000")):
                    yield "%s-number%d-%s" % (stem, i, name), data[:m.start()] + value + data[m.end():]
    head = b"0,M11DRAW,V6;\r\n1,0,0,10,10;\r\n"
    yield "v5", b"0,M11DRAW,V5;\r\n9,M11DRAW,V5;\r\n"
    yield "other-signature", b"0,M12DRAW,V6;\r\n"
    yield "no-version", b"0,M11DRAW," + b"x" * 40 + b"V6;\r\n"
    yield "flat-parenthesis", head + b"220,1,1,0.010,-1,100,0,)\r\n5,5,2,1,0;\r\n"
    yield "lines-at-end", head + b"1020,1,(66,0,1),1,1,120,1.0,0,0,1.0,16.0,1000000000,(1000000000,'x"
    yield "text-cut-before-apostrophe", head + b"1020,1,(66,0,1),1,1,120,1.0,0,0,1.0,16.0,1,(5,"
    for number in (b"310", b"410", b"710"):
        for n in (b"1000000000", b"0", b"-5"):
            fields = b"0," + n if number != b"310" else n
            yield "%s-n%s" % (number.decode(), n.decode()), head + number + b",1,(0,0,0.1,1,0)," + fields + b",1,1,2,2;\r\n"
# ---- RGIP: text statements, operands first and a keyword last ------------------------------
def rgip_cases():
    import re
    data = read(CORPUS, "rgip_reader_fuzz", "statements.rgip")
    ends = [m.end() for m in re.finditer(rb"\S+", data)]
    for at in sorted(set(ends + [e + 1 for e in ends])):
        if at < len(data):
            yield "cut%d" % at, data[:at]
    numbers = [m.span() for m in re.finditer(rb"-?\d+", data)]
    for i, (a, b) in enumerate(numbers):
        for v in (b"0", b"-1", b"65535", b"99999999999"):
            yield "number%d=%s" % (i, v.decode()), data[:a] + v + data[b:]
    head = b"%RGIP_METAFILE :1.0a\n"
    for name, body in (("open-string", b"1 1 0 0 (abc 1 1 1 9 TEXT\n1 2 3 4 1 1 9 LINE\n"),
                       ("close-first", b") 1 2 3 4 1 1 9 LINE\n"),
                       ("escaped", b"1 1 0 0 (\\) \\( \\\\) 1 1 1 9 TEXT\n"),
                       ("trailing-backslash", b"1 1 0 0 (abc\\"),
                       ("long-token", b"1 " + b"7" * 600 + b" 3 4 1 1 9 LINE\n"),
                       ("long-string", b"1 1 0 0 (" + b"s" * 600 + b") 1 1 1 9 TEXT\n"),
                       ("operands511", b"1 " * 511 + b"POLY\n"), ("operands512", b"1 " * 512 + b"POLY\n"),
                       ("pool", b"123456789 " * 420 + b"BOX\n"),
                       ("poly3", b"1 2 3 POLY\n"), ("text2", b"1 2 TEXT\n"), ("poly-no-bracket", b"1 2 3 4 5 6 1 1 9 1 9 POLY\n"),
                       ("arcs", b"0 0 10 -400 99999 1 1 9 1 9 ARC\n5 5 5 90 -360 1 1 9 1 9 ARC\n5 5 5 -32768 32767 ARC\n"),
                       ("comments", b"%%\n%\n%x"), ("cr-only", b"1 2 3 4 1 1 9 LINE\r5 6 7 8 1 1 9 LINE\r"),
                       ("garbage", bytes(range(256)) * 8)):
        yield name, head + body
# ---- XIF: tagged records -------------------------------------------------------------------
def xif_records(data):
    """(offset, count offset, count width) of each record header; count width 0 when none."""
    at, out = 0, []
    while at + 2 <= len(data):
        if at % 2:
            at += 1
            continue
        b = data[at]
        if b == 0:
            at += 1
            continue
        hi = b & 0xF0
        if b < 0x80:
            out.append((at, 0, 0)); at += 2
        elif hi in (0x80, 0xA0, 0xB0, 0xC0):
            n = data[at + 1]
            out.append((at, at + 1, 1)); at += 2 + n * {0x80: 1, 0xA0: 2, 0xB0: 4, 0xC0: 2}[hi]
        elif b in (0xF0, 0xFF):
            out.append((at, 0, 0)); at += 2
        elif b in (0xF1, 0xF6):
            if at + 4 > len(data):
                break
            n = struct.unpack_from(">H", data, at + 2)[0]
            out.append((at, at + 2, 2)); at += 4 + n * (1 if b == 0xF1 else 2)
        elif b in (0xF2, 0xF3):
            out.append((at, 0, 0)); at += 4
        elif b in (0xF4, 0xF5, 0xF7):
            out.append((at, 0, 0)); at += 6
        else:
            break
    return out


def xif_cases():
    for seed in ("s0.xif", "s1.xif", "r1.xif", "c4.xif", "cluster.xif", "paths.xif"):
        data = read(CORPUS, "xif_reader_fuzz", seed)
        stem = seed.split(".")[0]
        records = xif_records(data)
        for name, d in cuts(data, [at for at, _, _ in records]):
            yield "%s-%s" % (stem, name), d
        for at, where, width in records:
            if width == 1:
                for v in (0, 1, 255):
                    yield "%s-count%d-at%d" % (stem, v, at), put(data, where, "B", v)
            elif width == 2:
                for v in (0, 1, 65535, 32767):
                    yield "%s-count%d-at%d" % (stem, v, at), put(data, where, ">H", v)
    yield "open-groups", b"\xff\x30" * 100000
    yield "frames-deep", b"\xff\x0b\xff\x0c\xc1\x04" + struct.pack(">4h", 0, 0, 200, 100) + b"\xf0\x0c" + \
        b"\xff\x2f\xff\x0b\xff\x0c\xc1\x04" + struct.pack(">4h", 1, 1, 50, 50) + b"\xf0\x0c" * 1 + b"\xff\x2f" * 30
    yield "cluster-ends", b"\xff\x0b\xff\x0c\xc1\x04" + struct.pack(">4h", 0, 0, 200, 100) + b"\xf0\x0c\xff\x2f" + \
        b"\xff\x35\xf0\x35" * 3
    yield "interpress-only", b"Interpress/Xerox/3.0 "
    yield from ip_cases()
    yield "empty", b""
# ---- Interpress masters: tokens after the header's first blank --------------------------------
def ip_tokens(data):
    """(offset, length offset, length width) of each token; width 0 for numbers and operators."""
    at, out = data.find(b" ") + 1, []
    while 0 < at < len(data):
        b = data[at]
        if b < 0x80 or 0xA0 <= b < 0xC0:
            out.append((at, 0, 0)); at += 2
        elif b < 0xA0:
            out.append((at, 0, 0)); at += 1
        else:
            w = 1 if b < 0xE0 else 3
            if at + 1 + w > len(data):
                break
            out.append((at, at + 1, w)); at += 1 + w + int.from_bytes(data[at + 1:at + 1 + w], "big")
    return out


def ip_cases():
    short = lambda v: struct.pack(">H", v + 4000)
    makevec = b"\xa1\x1b"
    for seed in ("ip-grey.xif", "ip-colour.xif"):
        data = read(CORPUS, "xif_reader_fuzz", seed)
        stem = seed.split(".")[0]
        tokens = ip_tokens(data)
        for name, d in cuts(data, [at for at, _, _ in tokens]):
            yield "%s-%s" % (stem, name), d
        for at, where, width in tokens:
            if width:
                for v in (0, 3, (1 << 8 * width) - 1):
                    yield "%s-length%d-at%d" % (stem, v, at), data[:where] + v.to_bytes(width, "big") + data[where + width:]
            elif data[at + 2:at + 4] == makevec and data[at] < 0x80:
                # the count of a vector: more items than the stack holds, more colours than a map
                for v in (1075, 257, -1):
                    yield "%s-count%d-at%d" % (stem, v, at), data[:at] + short(v) + data[at + 2:]
    head = b"Interpress/Xerox/3.0 "
    yield "ip-push1100", head + short(7) * 1100
    yield "ip-dup-overflow", head + short(7) * 600 + short(600) + makevec + b"\xa0\xb5"
    yield "ip-identifier70000", head + b"\xe5\x01\x11\x70" + b"x" * 70000 + b"\xa0\x67"
    yield "ip-end-only", head + b"\xa0\x67"
# ---- PICT: a picture header, then opcodes (words in version 2, bytes in version 1)
# with their operands; bitmaps carry a pixel map, a colour table, rectangles and rows ---------------
def pict_walk(data, at):
    """The opcodes of a picture from `at` (after the 512-byte header): a list of
    (offset, fields), each field (offset, struct format) of a size, count or length."""
    fixed = {0: 0, 2: 8, 3: 2, 4: 1, 5: 2, 6: 4, 7: 4, 8: 2, 9: 8, 10: 8, 11: 4, 12: 4, 13: 2, 14: 4, 15: 4,
             16: 8, 17: 2, 0x15: 2, 0x16: 2, 0x1A: 6, 0x1B: 6, 0x1D: 6, 0x1F: 6, 0x20: 8, 0x21: 4, 0x22: 6,
             0x23: 2, 0xA0: 2}
    for lo, hi, n in ((0x17, 0x19, 0), (0x1C, 0x1C, 0), (0x1E, 0x1E, 0), (0x30, 0x37, 8), (0x38, 0x3F, 0),
                      (0x40, 0x47, 8), (0x48, 0x4F, 0), (0x50, 0x57, 8), (0x58, 0x5F, 0), (0x60, 0x67, 12),
                      (0x68, 0x6F, 4), (0x78, 0x7F, 0), (0x88, 0x8F, 0), (0xB0, 0xCF, 0)):
        for k in range(lo, hi + 1):
            fixed[k] = n
    w = lambda i: struct.unpack_from(">H", data, i)[0]
    start, version = at, 2
    at += 10
    if data[at:at + 2] == b"\x11\x01":
        version, at = 1, at + 2
    else:
        at += 4
    ops = []
    while at + 2 <= len(data):
        if version == 2 and (at - start) % 2:
            at += 1
        op_at = at
        op = data[at] if version == 1 else w(at)
        at += 1 if version == 1 else 2
        fields = []
        if op == 0xFF:
            ops.append((op_at, fields))
            break
        if op in fixed:
            at += fixed[op]
        elif op in (1,) or 0x70 <= op <= 0x77 or 0x80 <= op <= 0x87:
            fields.append((at, ">H"))
            at += max(w(at), 2)
        elif 0x28 <= op <= 0x2B:
            at += {0x28: 4, 0x29: 1, 0x2A: 1, 0x2B: 2}[op]
            fields.append((at, "B"))
            at += 1 + data[at]
        elif op in (0x90, 0x91, 0x98, 0x99, 0x9A, 0x9B):
            if op >= 0x9A:
                at += 4
            rb = w(at) & 0x7FFF
            pixmap = op >= 0x9A or w(at) & 0x8000
            fields += [(at, ">H")] + [(at + 2 + 2 * k, ">H") for k in range(4)]
            rows = max(0, struct.unpack_from(">h", data, at + 6)[0] - struct.unpack_from(">h", data, at + 2)[0])
            at += 10
            if pixmap:
                fields += [(at + 2, ">H"), (at + 18, ">H"), (at + 20, ">H")]  # pack type, pixel size, components
                at += 36
                if op < 0x9A:
                    fields.append((at + 6, ">H"))  # the colour table's size
                    at += 8 + 8 * (w(at + 6) + 1)
            fields += [(at + 2 * k, ">H") for k in range(8)]
            at += 18
            if op in (0x91, 0x99, 0x9B):
                fields.append((at, ">H"))
                at += max(w(at), 2)
            for y in range(rows):
                if at >= len(data):
                    break
                if rb < 8:
                    at += rb
                elif rb > 250:
                    if y < 4:
                        fields.append((at, ">H"))
                    at += 2 + w(at)
                else:
                    if y < 4:
                        fields.append((at, "B"))
                    at += 1 + data[at]
        elif 0x0100 <= op <= 0x7FFF:
            at += 2 * (op >> 8)
        elif 0xD0 <= op <= 0xFE or op >= 0x8100:
            fields.append((at, ">I"))
            at += 4 + struct.unpack_from(">I", data, at)[0]
        elif 0x8000 <= op <= 0x80FF:
            pass
        else:  # a 16-bit length
            at += 2 if op == 0xA1 else 0
            fields.append((at, ">H"))
            at += 2 + w(at)
        ops.append((op_at, fields))
    return ops


def pict_cases():
    for seed in ("vector2.pict", "vector1.pict", "imagemagick-direct.pict", "netpbm-packbits.pict",
                 "imagemagick-wide32.pict"):
        data = read(CORPUS, "pict_reader_fuzz", seed)
        stem = seed.split(".")[0]
        ops = pict_walk(data, 512)
        for name, d in cuts(data, [512, 514, 522] + [at for at, _ in ops] + [(at + len(data)) // 2 for at, _ in ops[-3:]]):
            yield "%s-%s" % (stem, name), d
        for at, fields in ops:
            for where, fmt in fields:
                for v in (VALUES32 if fmt == ">I" else VALUES16 if fmt == ">H" else (0, 1, 255)):
                    yield "%s-%d-%s%d" % (stem, where, fmt[-1], v), put(data, where, fmt, v)
    yield "random", bytes((i * 131 + 7) % 256 for i in range(700))
    yield "empty", b""
    yield "header-only", bytes(512)
    frame = struct.pack(">5h", 0, 0, 0, 200, 300)
    v2 = bytes(512) + frame + struct.pack(">3H", 0x11, 0x2FF, 0xC00) + bytes(24)
    yield "polygon-65535", v2 + struct.pack(">2H", 0x71, 0xFFFF) + bytes(20)
    yield "comment-past-end", v2 + struct.pack(">3H", 0xA1, 100, 0xFFFF) + b"x" * 10
    yield "op8100-past-end", v2 + struct.pack(">HI", 0x8100, 0xFFFFFFF0) + b"x" * 10
    yield "clip-zeros", v2 + struct.pack(">H", 1) + bytes(40) + struct.pack(">H", 0xFF)
    yield "many-nops", v2 + bytes(100000) + struct.pack(">H", 0xFF)
    yield "bad-version", bytes(512) + frame + b"\x00\x11\x02\xfe\x0c\x00" + bytes(30)


# ---- HP-GL: two-letter commands, numeric or text parameters, ';' between commands ----------
def hpgl_cases():
    seeds = ("graph2-fill.hpgl", "graph2-label.hpgl", "edge-texts.hpgl", "edge-polygons.hpgl")
    for stem in seeds:
        data = read(CORPUS, "hpgl_reader_fuzz", stem)
        bounds = [i + 1 for i, b in enumerate(data) if b == ord(";")]
        for name, d in cuts(data, bounds[:400]):
            yield "%s-%s" % (stem, name), d
        numbers = list(re.finditer(rb"\d+", data))[:40]
        for value in (b"0", b"65535", b"2147483647", b"9" * 30, b"12345.678901"):
            for m in numbers:
                yield "%s-%d-%s" % (stem, m.start(), value[:12].decode()), data[:m.start()] + value + data[m.end():]
    yield "pm1-100000", b"PM0;" + b"PM1;" * 100000 + b"PD1,1;PM2;FP;PU;"
    yield "number-30-digits", b"PA" + b"9" * 30 + b",1;PD5,5;"
    yield "sc-zero", b"SC0,0,0,0;PD1,1;"
    yield "ip-same", b"IP5,5,5,5;PD1,1;"
    yield "ci-negative", b"CI-99999;"
    yield "label-to-end", b"LB" + b"x" * 2000
    yield "pa-odd", b"PA1,2,3;"
    yield "binary-pairs", b"\xff\xfe;" * 12
    yield "dt-at-end", b"DT"
    yield "pw-at-end", b"PW"
    yield "sd-extremes", b"SD3,-1,4,-2147483648,3,2147483647;LBx\003"
    yield "ip-mirrored", b"IP10000,10000,0,0;SC0,100,100,0;PD50,50,100,100;"
    pcl = read(CORPUS, "hpgl_reader_fuzz", "graph2-fill.hpgl")
    yield "pcl-wrapped", b"\x1b%-12345X@PJL ENTER LANGUAGE=PCL\r\n\x1bE\x1b%0B" + pcl + b"\x1b%0A\x1bE\x1b%-12345X"


# ---- IGES: 80-column records in sections by column 73, Directory pairs, Parameter text --------------
def iges_records(data):
    """The offsets of the records of a file with one line end style."""
    eol = 2 if data[80:82] == b"\r\n" else 1 if data[80:81] in (b"\n", b"\r") else 0
    return 80 + eol


def iges_field(data, size, record, column, width, value):
    """The file with the field (columns from 1) of a record (from 0) set to the value, right-aligned."""
    at = record * size + column - 1
    text = ("%*s" % (width, value))[-width:].encode()
    return data[:at] + text + data[at + width:]


def iges_cases():
    import igesmake as m
    for seed in ("owners.igs", "occt-wires.igs"):
        data = read(CORPUS, "iges_reader_fuzz", seed)
        stem = seed.split(".")[0]
        size = iges_records(data)
        n = len(data) // size
        letters = [data[i * size + 72:i * size + 73] for i in range(n)]
        bounds = [i * size for i in range(1, n) if letters[i] != letters[i - 1]]
        # inside Hollerith strings of the Global and Parameter sections
        bounds += [data.find(k) + 3 for k in (b"Htest", b"HAB", b"HSUB", b"HMM", b"Hbrep") if data.find(k) > 0]
        for name, d in cuts(data, [0, 72, 80, len(data) - 1] + bounds):
            yield "%s-%s" % (stem, name), d
        first_d = letters.index(b"D")
        first_p = letters.index(b"P")
        values = ("0", "1", "2", "3", "-1", "-3", "%d" % (2 * n + 1), "99999999", "-9999999")
        for rec in range(first_d, min(first_p, first_d + 12)):
            if (rec - first_d) % 2 == 0:
                fields = ((9, "pointer"), (25, "font"), (41, "view"), (49, "matrix"))
            else:
                fields = ((17, "colour"), (25, "count"), (33, "form"))
            for col, what in fields:
                for v in values:
                    yield "%s-D%d-%s%s" % (stem, rec - first_d + 1, what, v), iges_field(data, size, rec, col, 8, v)
        for rec in range(first_p, min(n - 1, first_p + 8)):
            for v in ("0", "-1", "2", "2147483647"):
                yield "%s-P%d-back%s" % (stem, rec - first_p + 1, v), iges_field(data, size, rec, 66, 7, v)
                yield "%s-P%d-sequence%s" % (stem, rec - first_p + 1, v), iges_field(data, size, rec, 74, 7, v)
        # a Directory of odd length: its last record gone
        yield stem + "-directory-odd", data[:(first_p - 1) * size] + data[first_p * size:]
        yield stem + "-cr-only", data.replace(b"\r\n", b"\r").replace(b"\n", b"\r")
        yield stem + "-lf-first-only", data[:80] + b"\n" + data[size:].replace(b"\r", b"").replace(b"\n", b"")
        yield stem + "-long-first", data[:80] + b"   " + data[80:]
    L, E = m.line, m.iges
    yield "units-200", E([L(0, 0, 0, 1, 1, 0)], glob=m.GLOBAL[:14] + ["200H" + "u" * 200] + m.GLOBAL[15:])
    yield "global-200", E([L(0, 0, 0, 1, 1, 0)], glob=["", ""] + ["200H" + "<,>" * 66 + "ab"] * 22)
    yield "global-10000", E([L(0, 0, 0, 1, 1, 0)], gtext=",;" + "," * 720000 + ";")
    yield "global-count-past-end", E([L(0, 0, 0, 1, 1, 0)], gtext=",,999H" + "x" * 100 + ";")
    yield "global-delimiters-digits", E([L(0, 0, 0, 1, 1, 0)], glob=["1H1", "1H2"] + m.GLOBAL[2:], pd="1", rd="2")
    yield "version-12", E([L(0, 0, 0, 1, 1, 0)], glob=m.GLOBAL[:22] + ["12", "0"])
    for v in ("0", "-1", "-999999"):
        yield "parameter-pointer-%s" % v, E([L(0, 0, 0, 1, 1, 0), dict(t=110, p=["0"] * 6, pc=1)]).replace(
            b"     110       2", b"     110%8s" % v.encode())
    members = ["@%d" % (k % 3 + 1) for k in range(100000)]
    yield "subfigure-100000-of-2", E([L(0, 0, 0, 1, 1, 0, st="00010000"), L(0, 0, 0, 2, 2, 0, st="00010000"),
                                      dict(t=308, p=["0", "1HS", "100000", "@1", "@2"], st="00000200"),
                                      dict(t=408, p=["@3", "0", "0", "0", "1"])])
    yield "subfigure-listing-many", E([L(0, 0, 0, 1, 1, 0, st="00010000"),
                                       dict(t=308, p=["0", "1HS", "100000"] + members, st="00000200"),
                                       dict(t=408, p=["@2", "0", "0", "0", "1"])])
    yield "dimensions-naming-each-other", E([dict(t=216, p=["@2", "@2", "@2", "@1", "@1"]),
                                             dict(t=216, p=["@1", "@1", "@1", "@2", "@2"], st="00010100"),
                                             dict(t=222, p=["@1", "@3", "1", "1"])])
    yield "view-planes-cycle", E([dict(t=410, p=["1", "1.0", "@2", "@1", "@2", "0", "-3", "99"]),
                                  dict(t=108, p=["0", "0", "1", "0", "@1", "0", "0", "0", "1"], view="@1", mat="@1")])
    yield "colours-chain", E([dict(t=314, p=["1", "2", "3"], col="-3", st="00000200"),
                              dict(t=314, p=["1", "2", "3"], col="-1", st="00000200"),
                              L(0, 0, 0, 1, 1, 0, col="-3", font="-1")])
    yield "surface-500-records", E([dict(t=144, p=["%d.0" % k for k in range(4000)])])
    yield "hollerith-across-records", E([dict(t=212, p=["1", "1", "1", "1", "1", "0", "0", "0", "0", "0", "0", "0",
                                                        "300H" + "<>," * 100])])
    # (A graph that spends the whole expansion budget runs longer than this table's
    # timeout in the sanitizer build; the reader's program test has it.)
    yield "junk-lines", b"".join(b"%d\n" % i for i in range(20000))
    yield "empty", b""
# ---- Freelance: 68-byte header, records of type and length, continued in chunks ---------------
def pre_records(data):
    """(header offset, type, length, body offset) of each record and chunk header."""
    at, out, chunked = 68, [], False
    while at + 2 <= len(data):
        t = struct.unpack_from("<H", data, at)[0]
        if t == 0xFFFF and not chunked:
            break
        if at + 4 > len(data):
            break
        n = struct.unpack_from("<H", data, at + 2)[0]
        out.append((at, t, n, at + 4))
        chunked = bool(t & 0x8000)
        at += 4 + n
    return out


def pre_cases():
    seeds = ("objects.pre", "masters.pre", "chunked.pre", "bitmap.pre", "symbols.pre", "sweep.pre")
    for seed in seeds:
        data = read(CORPUS, "freelance_reader_fuzz", seed)
        stem = seed.split(".")[0]
        records = pre_records(data)
        bounds = [68] + [b for at, _, n, body in records for b in (at, at + 2, body, body + n)]
        yield from (("%s-%s" % (stem, name), d) for name, d in cuts(data, bounds))
        for i, (at, t, n, body) in enumerate(records):
            for v in VALUES16:
                yield "%s-r%d-length%d" % (stem, i, v), put(data, at + 2, "<H", v)
            kind = t & 0x7FFF
            if kind == 63 and n >= 33:
                for field, off in (("points", 14), ("segments", 16)):
                    for v in VALUES16:
                        yield "%s-r%d-%s%d" % (stem, i, field, v), put(data, body + off, "<H", v)
            if kind == 87 and n >= 4:
                for v in VALUES16:
                    yield "%s-r%d-entries%d" % (stem, i, v), put(data, body + 2, "<H", v)
            if kind in (3, 4) and n >= 4:
                masters = sum(1 for r in records if r[1] & 0x7FFF == 4)
                own = sum(1 for r in records[:i] if r[1] & 0x7FFF == 4) + 1
                for v in (-1, 0, own, masters + 1):
                    yield "%s-r%d-link%d" % (stem, i, v), put(data, body + 2, "<h", v)
            if kind == 91 and n >= 363:
                for v in (0, 3, 24, 32):
                    yield "%s-r%d-depth%d" % (stem, i, v), put(data, body + 361, "<H", v)
                for v in (0, 65535):
                    yield "%s-r%d-width%d" % (stem, i, v), put(data, body + 355, "<H", v)
                    yield "%s-r%d-height%d" % (stem, i, v), put(data, body + 357, "<H", v)
    yield from pre_text_cases()
    yield from pre_chart_cases()
    head = read(CORPUS, "freelance_reader_fuzz", "objects.pre")[:68]
    page = struct.pack("<HHhh", 3, 102, 0, -1) + bytes(98)
    yield "style-table-32767", head + struct.pack("<HHh", 29, 2, 32767) + page + b"\xff\xff"
    yield "length-65535-at-end", head + page + struct.pack("<HH", 52, 65535)
    yield "chunk-header-at-end", head + page + struct.pack("<HH", 0x8034, 10) + bytes(10)
    yield "junk-after-next-page", head + page + page + bytes(range(256)) * 8
    yield "master-to-itself", head + struct.pack("<HHhh", 4, 102, 0, 1) + bytes(98) + page[:6] + \
        struct.pack("<h", 1) + page[8:] + b"\xff\xff"



def pre_chart_cases():
    """Charts of chart.pre with lying values, steps, counts, arrays and labels,
    each kind of chart record cut at its boundaries."""
    data = read(CORPUS, "freelance_reader_fuzz", "chart.pre")
    records = pre_records(data)
    nan, inf = float("nan"), float("inf")
    missing = bytes(6) + b"\xe1\xff"
    seen = set()
    tag = None
    for i, (at, t, n, body) in enumerate(records):
        if t not in (501, 502, 503):
            continue
        first = data[body] if n else None
        if t == 502 and first == 20:
            tag = struct.unpack_from("<H", data, body + 1)[0]
        key = (t, first, tag if tag is None or tag > 26 else 1)
        if key not in seen:
            seen.add(key)
            yield from (("chart.pre-r%d-%s" % (i, name), d) for name, d in cuts(data, (at, at + 2, body, body + n)))
        if t == 502 and first == 20 and n >= 7:
            for v in (0, 1, 65535):
                yield "chart.pre-r%d-count%d" % (i, v), put(data, body + 5, "<H", v)
        if t == 502 and first == 30 and tag is not None and tag <= 26 and n >= 17:
            for name, v in (("nan", nan), ("inf", inf), ("-inf", -inf), ("1e300", 1e300), ("-1e300", -1e300)):
                yield "chart.pre-r%d-%s" % (i, name), put(data, body + 9, "<d", v)
            yield "chart.pre-r%d-missing" % i, data[:body + 9] + missing + data[body + 17:]
        if t == 502 and first == 30 and tag == 258 and n >= 33:
            for name, v in (("0", 0.0), ("-1", -1.0), ("1e-300", 1e-300), ("nan", nan)):
                yield "chart.pre-r%d-step%s" % (i, name), put(data, body + 17, "<d", v)
            top = put(data, body + 9, "<d", -1.0)
            yield "chart.pre-r%d-steps-missing-max-below-0" % i, top[:body + 17] + missing * 2 + top[body + 33:]
        if t == 502 and first == 30 and tag in (1026, 1537, 355, 512, 1281):
            raw = data[body + 1:body + n].replace(b"\0", b"L")
            yield "chart.pre-r%d-labels-without-nul" % i, data[:body + 1] + raw + data[body + n:]
    head, page = data[:68], struct.pack("<HHhh", 3, 102, 0, -1) + bytes(98)

    def rec(kind, body):
        return struct.pack("<HH", kind, len(body)) + body

    begin = rec(501, struct.pack("<hB4hB", 0, 7, 1000, 3000, 4000, 1000, 0))
    vals = rec(502, b"\x14" + struct.pack("<Hhh", 1, 0, 2) + b"\0")
    yield "chart-colours-one-entry-series-26", head + page + begin + \
        rec(502, b"\x14" + struct.pack("<Hh3h", 80, 0, 1, 0, 0) + b"\0") + rec(502, b"\x1e" + struct.pack("<h", 3)) + \
        rec(502, b"\x14" + struct.pack("<Hhh", 26, 0, 2) + b"\0") + rec(502, b"\x1e" + bytes(8) + struct.pack("<d", 1)) + \
        rec(503, b"") + b"\xff\xff"
    yield "chart-65535-values-short-record", head + page + begin + \
        rec(502, b"\x14" + struct.pack("<HhH", 1, 0, 65535) + b"\0") + rec(502, b"\x1e" + bytes(20)) + rec(503, b"") + \
        b"\xff\xff"
    yield "chart-end-without-header", head + page + vals + rec(502, b"\x1e" + bytes(16)) + rec(503, b"") + b"\xff\xff"
    yield "chart-data-not-pending", head + page + begin + rec(502, b"\x1e" + bytes(40)) + rec(503, b"") + b"\xff\xff"
    yield "chart-3d-89-degrees", head + page + rec(501, struct.pack("<hB4hB", 0, 135, 1000, 3000, 4000, 1000, 0)) + \
        rec(502, b"\x14" + struct.pack("<Hh", 89, 0) + b"\0") + rec(502, b"\x1e" + struct.pack("<9h", 75, 0, 0, 0, 0, 0, 0, 50, 89)) + \
        vals + rec(502, b"\x1e" + bytes(8) + struct.pack("<d", 1)) + rec(503, b"") + b"\xff\xff"
    for kind in (2, 3, 6, 7, 13, 135):
        yield "chart-empty-box-kind%d" % kind, head + page + rec(501, struct.pack("<hB4hB", 0, kind, 500, 500, 500, 500, 0)) + \
            vals + rec(502, b"\x1e" + bytes(8) + struct.pack("<d", 1)) + rec(503, b"") + b"\xff\xff"


def pre_text_cases():
    """Text blocks of text.pre with lying lengths, open codes, style numbers and
    names out of bounds, and style tables of 0 and 32767 entries."""
    data = read(CORPUS, "freelance_reader_fuzz", "text.pre")
    records = pre_records(data)
    texts = [r for r in records if r[1] & 0x7FFF == 64 and r[2] >= 51]
    for i, (at, t, n, body) in enumerate(texts[:4]):
        for v in (0, 30000, 65535):
            yield "text.pre-t%d-length%d" % (i, v), put(data, body + 27, "<H", v)
    at, t, n, body = texts[1]
    raw = data[body + 51:body + n]
    cut = raw.replace(b">", b"")
    grown = put(data[:at] + struct.pack("<HH", t, n - len(raw) + len(cut)) + data[body:body + 51] + cut + data[body + n:],
                body + 27, "<H", len(cut))
    yield "text.pre-codes-without-end", grown
    for at, t, n, body in [r for r in records if r[1] & 0x7FFF == 30][:3]:
        for v in (-1, 99):
            yield "text.pre-style%d-entry%d" % (at, v), put(data, body, "<h", v)
    for at, t, n, body in [r for r in records if r[1] & 0x7FFF == 29]:
        for v in (0, 32767):
            yield "text.pre-table%d" % v, put(data, body, "<h", v)
    name = b"{name=" + b"N" * 200 + b",r=-1}{name=S,r=99}"
    head = data[:68]
    page = struct.pack("<HHhh", 3, 102, 0, -1) + bytes(98)
    block = bytes(14) + bytes(13) + struct.pack("<H", 1) + bytes(2) + struct.pack("<10h", 1000, 1000, 5000, 1000,
                                                                                   5000, 3000, 1000, 3000, 0, 0)
    yield "text-names-200", head + page + struct.pack("<HH", 64, len(block) + 1 + len(name)) + block + b"A" + name + \
        b"\xff\xff"
    style = struct.pack("<h", 0) + b"fn=" + b"F" * 300 + b"," + b"fs=1xx" * 50
    yield "style-name-300", head + struct.pack("<HHh", 29, 2, 1) + struct.pack("<HH", 30, len(style)) + style + \
        page + struct.pack("<HH", 64, len(block) + 1) + block + b"B" + b"\xff\xff"


READERS = {
    # reader program (and the arguments before the file): (cases, exit codes its
    # Part gives for broken input[, codes after which the picture stays, written
    # as far as it goes])
    "text-reader": (text_cases, {0}),
    "png-reader": (png_cases, {0, 5, 8, 9, 18}),
    "paint-reader": (paint_cases, {0, 8, 9}),
    "macpaint-reader": (macpaint_cases, {0, 9}),
    "dxf-reader": (dxf_cases, {0, 8}),
    "sun-probe F": (sun_cases, {0, 8, 9}, {0, 9}),
    "xpm-reader": (xpm_cases, {0, 8, 9, 18}),
    "icon-reader": (icon_cases, {0, 8, 9}),
    "clipboard-reader": (clipboard_cases, {0, 3, 8, 9, 16}),
    "cdr-preview-reader": (cdr_cases, {0, 5, 8, 9}),
    "tiff-reader": (tiff_cases, {0, 2, 8, 9, 14, 16, 18}, {2, 8, 9, 14, 16, 18}),
    "lotuspic-reader": (pic_cases, {0, 9}),
    "wizidraw-reader": (wizidraw_cases, {0, 8, 9}),
    # A statement beyond the operand table or the pool ends with 8.
    "rgip-reader": (rgip_cases, {0, 8}, {0, 8}),
    "xif-reader": (xif_cases, {0, 16}, {0, 16}),
    "hpgl-reader": (hpgl_cases, {0, 9}, {9}),
    # A spent expansion budget ends with 12 and keeps the finished intermediate.
    "iges-reader": (iges_cases, {0, 9, 12}, {0, 12}),
    "pict-reader": (pict_cases, {0, 8, 9}, {0, 8, 9}),
    "freelance-reader": (pre_cases, {0, 8, 9, 14}),
}
