#!/usr/bin/env python3
"""Graphics intermediates of one raster, to and from netpbm files.

rasterint.py frompnm IN OUT [--bits N]
    A PBM, PGM or PPM (plain or raw) as a header, a frame (source 0, 72 units
    per inch, 0, 0, width, height), a palette where one is needed, one raster
    of literal packets and the end record. PBM: 1 bit, no palette, 1 = black.
    PGM: 8 bits, no palette. PPM: 2, 4 or 8 bits with a palette of the colours
    in the order they are first seen (8 bits by default when there are at most
    256 colours), else 24 bits, blue, green, red.
rasterint.py topnm IN OUT.ppm
    The first raster record of an intermediate as a PPM, through the last
    palette record before it (a grey ramp when there is none).
rasterint.py empty OUT
    A header, a frame and the end record: a picture without a raster.

Written from the format description alone, beside gfxdump.py and
gfxrecords.py (whose record reader and writer it uses).
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gfxdump import OP_FRAME, OP_HEADER, OP_RASTER, OP_RASTER_RGB, BadStream, raster, records  # noqa: E402
from gfxrecords import rec  # noqa: E402

OP_PALETTE, OP_END = 2, 0xFFFF
HEADER = rec(OP_HEADER, b"VLG Graphics File\0")
RESOLUTION = 72
LITERAL_MAX = 127
PALETTE_MAX = 256


class Usage(Exception):
    pass


# ---- netpbm files ---------------------------------------------------------------

def read_pnm(data):
    """(kind 'b', 'g' or 'c', width, height, pixels): bits 1 = black, greys, or
    (r, g, b) triples, all 0-255 but the bits."""
    fields, at = [], 0
    magic = data[:2]
    if magic not in (b"P1", b"P2", b"P3", b"P4", b"P5", b"P6"):
        raise Usage("not a netpbm file")
    need = 2 if magic in (b"P1", b"P4") else 3
    at = 2
    while len(fields) < need:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            while at < len(data) and data[at:at + 1] not in (b"\n", b"\r"):
                at += 1
            continue
        end = at
        while end < len(data) and not data[end:end + 1].isspace() and data[end:end + 1] != b"#":
            end += 1
        if end == at:
            raise Usage("short netpbm header")
        fields.append(int(data[at:end]))
        at = end
    width, height = fields[0], fields[1]
    maxval = fields[2] if need == 3 else 1
    plain = magic in (b"P1", b"P2", b"P3")
    at += 1  # the one white-space character before raw data
    if plain:
        text = data[at:].split()
        values = [int(t) for t in text] if magic != b"P1" else [int(c) for c in b"".join(text).decode()]
    elif magic == b"P4":
        stride = (width + 7) // 8
        values = []
        for y in range(height):
            row = data[at + y * stride:at + (y + 1) * stride]
            values += [(row[x // 8] >> (7 - x % 8)) & 1 for x in range(width)]
    else:
        size = 2 if maxval > 255 else 1
        raw = data[at:]
        values = [raw[i] if size == 1 else (raw[i] << 8 | raw[i + 1]) for i in range(0, len(raw) - size + 1, size)]
    if magic in (b"P1", b"P4"):
        return "b", width, height, values[:width * height]
    scale = [round(v * 255 / maxval) for v in range(maxval + 1)]
    if magic in (b"P2", b"P5"):
        return "g", width, height, [scale[v] for v in values[:width * height]]
    v = values[:3 * width * height]
    return "c", width, height, [(scale[v[i]], scale[v[i + 1]], scale[v[i + 2]]) for i in range(0, len(v), 3)]


def pack_bits(indices, bits):
    """Pixels of a row, most significant bits first, in whole bytes."""
    out, acc, n = bytearray(), 0, 0
    for value in indices:
        acc = (acc << bits) | value
        n += bits
        while n >= 8:
            n -= 8
            out.append((acc >> n) & 0xFF)
    if n:
        out.append((acc << (8 - n)) & 0xFF)
    return bytes(out)


def literal_packets(row):
    return b"".join(bytes([len(row[i:i + LITERAL_MAX])]) + row[i:i + LITERAL_MAX]
                    for i in range(0, len(row), LITERAL_MAX))


def frame(width, height):
    return rec(OP_FRAME, struct.pack("<6H", 0, RESOLUTION, 0, 0, width & 0xFFFF, height & 0xFFFF))


def from_pnm(data, bits):
    kind, width, height, pixels = read_pnm(data)
    rows, palette = [], None
    if kind == "b":
        if bits not in (None, 1):
            raise Usage("a PBM is 1 bit")
        bits = 1
        rows = [pack_bits(pixels[y * width:(y + 1) * width], 1) for y in range(height)]
    elif kind == "g":
        if bits not in (None, 8):
            raise Usage("a PGM is 8 bits")
        bits = 8
        rows = [bytes(pixels[y * width:(y + 1) * width]) for y in range(height)]
    else:
        colours = list(dict.fromkeys(pixels))
        if bits is None:
            bits = 8 if len(colours) <= PALETTE_MAX else 24
        if bits not in (2, 4, 8, 24):
            raise Usage("a PPM is 2, 4, 8 or 24 bits")
        if bits == 24:
            rows = [bytes(c for p in pixels[y * width:(y + 1) * width] for c in (p[2], p[1], p[0]))
                    for y in range(height)]
        else:
            if len(colours) > 1 << bits:
                raise Usage("%d colours do not fit %d bits" % (len(colours), bits))
            index = {c: i for i, c in enumerate(colours)}
            palette = colours
            rows = [pack_bits([index[p] for p in pixels[y * width:(y + 1) * width]], bits) for y in range(height)]
    out = HEADER + frame(width, height)
    if palette is not None:
        out += rec(OP_PALETTE, b"".join(bytes([b, g, r]) for r, g, b in palette))
    body = struct.pack("<IIHHH", width, height, RESOLUTION, RESOLUTION, bits)
    body += b"".join(literal_packets(r) for r in rows)
    out += rec(OP_RASTER_RGB if bits == 24 else OP_RASTER, body)
    return out + rec(OP_END)


# ---- intermediates --------------------------------------------------------------

def unpack_bits(row, bits, width):
    return [(row[(x * bits) // 8] >> (8 - bits - (x * bits) % 8)) & ((1 << bits) - 1) for x in range(width)]


def to_pnm(data):
    palette = None
    for op, body in records(data):
        kind = op if op == OP_END else op & 0x7FFF
        if kind == OP_PALETTE:
            n = len(body) // 3
            palette = None if n > PALETTE_MAX else [(body[3 * i + 2], body[3 * i + 1], body[3 * i]) for i in range(n)]
        elif kind in (OP_RASTER, OP_RASTER_RGB):
            (width, height, _, _, bits), rows = raster(kind, body)
            if rows is None:
                rows = [(b"", [])] * height
            out = bytearray(b"P6\n%d %d\n255\n" % (width, height))
            for row, _ in rows:
                if bits == 24:
                    for x in range(width):
                        out += bytes([row[3 * x + 2], row[3 * x + 1], row[3 * x]])
                    continue
                levels = (1 << bits) - 1
                for v in unpack_bits(row, bits, width):
                    if palette is not None:
                        out += bytes(palette[v]) if v < len(palette) else b"\0\0\0"
                    else:
                        out += bytes([v * 255 // levels]) * 3
            return bytes(out)
    raise BadStream("no raster record")


def main(argv):
    try:
        if len(argv) >= 4 and argv[1] == "frompnm":
            bits = None
            rest = argv[4:]
            if rest[:1] == ["--bits"] and len(rest) == 2:
                bits = int(rest[1])
            elif rest:
                raise Usage("frompnm IN OUT [--bits N]")
            with open(argv[2], "rb") as f:
                out = from_pnm(f.read(), bits)
            with open(argv[3], "wb") as f:
                f.write(out)
        elif len(argv) == 4 and argv[1] == "topnm":
            with open(argv[2], "rb") as f:
                out = to_pnm(f.read())
            with open(argv[3], "wb") as f:
                f.write(out)
        elif len(argv) == 3 and argv[1] == "empty":
            with open(argv[2], "wb") as f:
                f.write(HEADER + frame(0, 0) + rec(OP_END))
        else:
            raise Usage("frompnm IN OUT [--bits N] | topnm IN OUT.ppm | empty OUT")
    except Usage as e:
        print("rasterint: %s" % e, file=sys.stderr)
        return 2
    except (BadStream, OSError, ValueError, IndexError) as e:
        print("rasterint: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
