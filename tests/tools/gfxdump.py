#!/usr/bin/env python3
"""Lists and checks a graphics intermediate ("VLG Graphics File" records).

gfxdump.py [--frame|--rows] FILE

Without an option: one line per record, "op=0x%04x len=%d" (the raw opcode).
--frame: only "frame=l,t,r,b" of the frame record.
--rows:  the record lines and, after each raster record, its header and rows.
Exit 1 with a message on stderr when the file is not a well-formed stream.

Written from the format description alone: little-endian numbers; a record is
an opcode word, a length (a byte below 255; else 0xFF and a word; a word with
bit 15 set holds the high half and a second word the low half) and the body.
"""
import struct
import sys

HEADER_TEXT = b"VLG Graphics File\0"
OP_FRAME, OP_RASTER, OP_HEADER, OP_RASTER_RGB, OP_END = 1, 20, 31, 36, 0xFFFF
RASTER_BPP = {OP_RASTER: (1, 2, 4, 8), OP_RASTER_RGB: (24,)}


class BadStream(Exception):
    pass


def records(data):
    """Yields (raw opcode, body) for each record; ends after the end record."""
    p = 0
    while True:
        if p + 3 > len(data):
            raise BadStream("the stream does not end with the end record (0xFFFF, length 0)")
        op, = struct.unpack_from("<H", data, p)
        n = data[p + 2]
        p += 3
        if n == 0xFF:
            if p + 2 > len(data):
                raise BadStream("record at %d: length runs past the end" % (p - 3))
            w, = struct.unpack_from("<H", data, p)
            p += 2
            if w & 0x8000:
                if p + 2 > len(data):
                    raise BadStream("record at %d: length runs past the end" % (p - 5))
                lo, = struct.unpack_from("<H", data, p)
                p += 2
                n = ((w & 0x7FFF) << 16) | lo
            else:
                n = w
        if p + n > len(data):
            raise BadStream("record 0x%04x: body of %d bytes runs past the end" % (op, n))
        body = data[p:p + n]
        p += n
        yield op, body
        if op == OP_END:
            if n != 0:
                raise BadStream("the end record has a body of %d bytes" % n)
            if p != len(data):
                raise BadStream("%d bytes follow the end record" % (len(data) - p))
            return


def frame(body):
    """The frame's (left, top, right, bottom) as integers or reals."""
    if len(body) <= 12:
        if len(body) < 12:
            raise BadStream("frame body of %d bytes is short (12)" % len(body))
        return struct.unpack_from("<4h", body, 4)
    mode, = struct.unpack_from("<H", body, 2)
    if mode == 1:
        if len(body) < 44:
            raise BadStream("real frame body of %d bytes is short (44)" % len(body))
        return struct.unpack_from("<4d", body, 12)
    if len(body) < 14:
        raise BadStream("frame body of %d bytes is short (14)" % len(body))
    return struct.unpack_from("<4h", body, 6)


def raster(op, body):
    """The raster header and its rows as (bytes, packet labels)."""
    if len(body) < 14:
        raise BadStream("raster body of %d bytes is shorter than its header" % len(body))
    w, h, xres, yres, bpp = struct.unpack_from("<IIHHH", body, 0)
    if bpp not in RASTER_BPP[op]:
        raise BadStream("raster opcode %d with %d bits per pixel" % (op, bpp))
    size = (w * bpp + 7) // 8
    if size == 0:
        # Rows of no bytes take no packets; there may be very many of them.
        if len(body) != 14:
            raise BadStream("raster: %d bytes of packets beyond %d empty rows" % (len(body) - 14, h))
        return (w, h, xres, yres, bpp), None
    rows = []
    p = 14
    for k in range(h):
        row = bytearray()
        labels = []
        while len(row) < size:
            if p >= len(body):
                raise BadStream("raster: the body ends in row %d of %d" % (k, h))
            c = body[p]
            if c & 0x80:
                if p + 2 > len(body):
                    raise BadStream("raster: repeat packet runs past the body in row %d" % k)
                count, chunk = c - 0x80, bytes([body[p + 1]]) * (c - 0x80)
                labels.append("r%d" % count)
                p += 2
            else:
                if p + 1 + c > len(body):
                    raise BadStream("raster: literal packet runs past the body in row %d" % k)
                count, chunk = c, body[p + 1:p + 1 + c]
                labels.append("%d" % count)
                p += 1 + c
            if len(row) + count > size:
                raise BadStream("raster: a packet crosses the end of row %d" % k)
            row += chunk
        rows.append((bytes(row), labels))
    if p != len(body):
        raise BadStream("raster: %d bytes of packets beyond %d rows" % (len(body) - p, h))
    return (w, h, xres, yres, bpp), rows


def number(v):
    return "%g" % v if isinstance(v, float) else "%d" % v


def main(argv):
    mode = None
    args = argv[1:]
    if args and args[0] in ("--frame", "--rows"):
        mode = args.pop(0)
    if len(args) != 1:
        print("usage: gfxdump.py [--frame|--rows] FILE", file=sys.stderr)
        return 2
    with open(args[0], "rb") as f:
        data = f.read()
    out = []
    try:
        for i, (op, body) in enumerate(records(data)):
            kind = op & 0x7FFF if op != OP_END else op
            if i == 0 and (kind != OP_HEADER or body != HEADER_TEXT):
                raise BadStream("the first record is not the header record")
            if i == 1:
                if kind != OP_FRAME:
                    raise BadStream("the second record is not the frame")
                box = frame(body)
                if mode == "--frame":
                    out.append("frame=" + ",".join(number(v) for v in box))
            if mode != "--frame":
                out.append("op=0x%04x len=%d" % (op, len(body)))
            if kind in RASTER_BPP:
                head, rows = raster(kind, body)
                if mode == "--rows":
                    out.append("  raster w=%d h=%d xres=%d yres=%d bpp=%d" % head)
                    if rows is None:
                        rows = ((b"", []) for _ in range(head[1]))
                    for k, (row, labels) in enumerate(rows):
                        out.append("  row=%d hex=%s packets=%s" % (k, row.hex(), ",".join(labels)))
    except BadStream as e:
        print("gfxdump: %s: %s" % (args[0], e), file=sys.stderr)
        return 1
    sys.stdout.write("".join(line + "\n" for line in out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
