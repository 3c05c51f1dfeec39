"""Small whole graphics intermediates for tests: header, frame, palettes, grey
levels and rasters, made of gfxrecords' records."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gfxrecords import rec  # noqa: E402,F401


HEADER = rec(31, b"VLG Graphics File\0")
END = rec(0xFFFF)


def frame(source=999, units=72, left=0, top=0, right=8, bottom=8):
    return rec(1, struct.pack("<6h", source, units, left, top, right, bottom))


def palette(colours):
    """Entries given as (red, green, blue); stored blue, green, red."""
    return rec(2, b"".join(bytes([b, g, r]) for r, g, b in colours))


def grey_levels(exponent, levels):
    return rec(30, struct.pack("<%dH" % (len(levels) + 1), exponent, *levels))


def raster(width, height, bits, rows, res=72, declared_height=None):
    """Rows as bytes, cut into literal packets of at most 127 bytes."""
    body = struct.pack("<IIHHH", width, height if declared_height is None else declared_height, res, res, bits)
    for r in rows:
        body += b"".join(bytes([len(r[i:i + 127])]) + r[i:i + 127] for i in range(0, len(r), 127))
    return rec(36 if bits == 24 else 20, body)


def picture(*records, with_frame=True):
    return HEADER + (frame() if with_frame else b"") + b"".join(records) + END


BLACK_WHITE = palette([(0, 0, 0), (255, 255, 255)])
WHITE_BLACK = palette([(255, 255, 255), (0, 0, 0)])
