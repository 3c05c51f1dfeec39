"""Broken files for the readers, made from the good fixtures: cut short at every
structure boundary, lengths and counts set to 0, 1, 65535, 2^31-1 and 2^32-1.
cases(reader) gives (name, bytes) pairs."""
import os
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
}
