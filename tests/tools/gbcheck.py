#!/usr/bin/python3
"""Reads a GERBILDB database file as the format describes it and prints its
definitions and records, or the first fault.

    gbcheck.py FILE
    signature <signature> fields <n> records <m> blocks <b>
    field <name> <type byte in hex>
    record <value>|<value>...

The file is a 1024-byte header (little-endian words: 8, blocks + 7 twice, the
record count, the byte 12, a 12-byte signature, the field count, the
definition length D, 1, two zero words, two 0xFFFF words, the bytes 2 at 38
and 8 at 40, every other byte 0), then 128-byte blocks: a kind byte and 0,
126 content bytes, the last block of a group padded with zeros. The
definitions group (0x82, then 0x02 blocks): D / 126 + 1, 0, D, the field
count, then per field a length L = 2 x name length + 4, each name character c
as c | 0x80 and 0x90 (c <= 0x80) or 0x98, the type byte, 0x90, CR. Each record
group (0x81, then 0x01 blocks): 2, 0, then per field a length, a blank, the
value with 0x88 after every byte above 0x80, CR; the length is 3 more than
the value's count (2 for an escaped byte, 2 for a line break put in by
wrapping, else 1). Numbers in blocks are big-endian. Values print with the
escapes removed, CR as \\r and other bytes outside 0x20-0x7E as \\xHH.
Anything else: "error <what> at <offset>" and exit 1."""
import struct
import sys

HEADER, BLOCK, CONTENT = 1024, 128, 126
SIGNATURES = (b"GERBILDB3   ", b"GERBILDB4   ")
TYPES = (0x81, 0x82, 0x83, 0x85)


class Fault(Exception):
    def __init__(self, what, at):
        super().__init__(what)
        self.what, self.at = what, at


def shown(values):
    out = []
    for b in values:
        if b == 13:
            out.append("\\r")
        elif 0x20 <= b <= 0x7E:
            out.append(chr(b))
        else:
            out.append("\\x%02X" % b)
    return "".join(out)


def check_header(h, blocks):
    words = struct.unpack_from("<4H", h, 0)
    if words[0] != 8:
        raise Fault("header word 0 is %d" % words[0], 0)
    if words[1] != blocks + 7 or words[2] != blocks + 7:
        raise Fault("header block counts %d %d for %d blocks" % (words[1], words[2], blocks), 2)
    if h[8] != 12:
        raise Fault("header byte 8", 8)
    if h[9:21] not in SIGNATURES:
        raise Fault("signature", 9)
    fixed = {21: 0, 26: 1, 27: 0, 32: 0xFF, 33: 0xFF, 34: 0xFF, 35: 0xFF, 38: 2, 40: 8}
    for at in list(range(28, 32)) + [36, 37, 39] + list(range(41, HEADER)):
        fixed.setdefault(at, 0)
    for at, value in fixed.items():
        if h[at] != value:
            raise Fault("header byte %d is %d" % (at, h[at]), at)
    records, fields, length = words[3], *struct.unpack_from("<2H", h, 22)
    return h[9:21], records, fields, length


def groups(data, blocks):
    """The block groups: (first block's offset, first kind, content)."""
    out = []
    for i in range(blocks):
        at = HEADER + i * BLOCK
        kind = data[at]
        if data[at + 1] != 0:
            raise Fault("block's second byte", at + 1)
        if kind in (0x82, 0x81):
            out.append([at, kind, bytearray()])
        elif kind in (0x02, 0x01) and out and out[-1][1] == kind | 0x80:
            pass
        else:
            raise Fault("block kind %02X" % kind, at)
        out[-1][2] += data[at + 2:at + BLOCK]
    return out


def padded(content, end, at):
    if any(content[end:]):
        raise Fault("padding", at + 2 + end)
    if (len(content) + CONTENT - 1) // CONTENT != max(1, (end + CONTENT - 1) // CONTENT):
        raise Fault("blocks beyond the group", at)


def definitions(group, fields, length):
    at, kind, c = group
    if kind != 0x82:
        raise Fault("no definitions group", at)
    if c[0] != length // CONTENT + 1 or c[1] != 0:
        raise Fault("definitions' first bytes", at + 2)
    d, n = struct.unpack_from(">2H", c, 2)
    if d != length or n != fields:
        raise Fault("definitions' length %d and count %d" % (d, n), at + 4)
    p, out, total = 6, [], 0
    for _ in range(n):
        if p + 2 > len(c):
            raise Fault("definition cut", at)
        size = struct.unpack_from(">H", c, p)[0]
        p += 2
        if size < 4 or size % 2 or p + size - 1 > len(c):
            raise Fault("definition length %d" % size, at)
        name = bytearray()
        for k in range((size - 4) // 2):
            ch, mark = c[p + 2 * k], c[p + 2 * k + 1]
            if mark == 0x90 and ch & 0x80:
                name.append(ch & 0x7F or 0x80)
            elif mark == 0x98 and ch > 0x80:
                name.append(ch)
            else:
                raise Fault("name character", at + 2 + p + 2 * k)
        p += size - 4
        if c[p] not in TYPES or c[p + 1] != 0x90 or c[p + 2] != 13:
            raise Fault("definition's end", at + 2 + p)
        out.append((bytes(name), c[p]))
        p += 3
        total += size
    if total != length:
        raise Fault("definition length D %d, lengths %d" % (length, total), 24)
    padded(c, p, at)
    return out


def record(group, fields):
    at, kind, c = group
    if kind != 0x81:
        raise Fault("record group kind", at)
    if c[0] != 2 or c[1] != 0:
        raise Fault("record's first bytes", at + 2)
    p, values = 2, []
    for _ in range(fields):
        if p + 3 > len(c):
            raise Fault("value cut", at)
        length = struct.unpack_from(">H", c, p)[0]
        if c[p + 2] != 0x20 or length < 3:
            raise Fault("value's start", at + 2 + p)
        p += 3
        counted, value = 0, bytearray()
        while True:
            if p >= len(c):
                raise Fault("value without its end", at)
            b = c[p]
            if b == 13 and counted + 3 == length:
                p += 1
                break
            if b > 0x80:
                if p + 1 >= len(c) or c[p + 1] != 0x88:
                    raise Fault("byte above 0x80 without its escape", at + 2 + p)
                counted += 2
                p += 2
            else:
                counted += 2 if b == 13 else 1
                p += 1
            value.append(b)
            if counted + 3 > length:
                raise Fault("value longer than its length %d" % length, at + 2 + p)
        values.append(shown(value))
    padded(c, p, at)
    return values


def read_database(data):
    if len(data) < HEADER or (len(data) - HEADER) % BLOCK:
        raise Fault("file size %d" % len(data), len(data))
    blocks = (len(data) - HEADER) // BLOCK
    signature, records, fields, length = check_header(data[:HEADER], blocks)
    gs = groups(data, blocks)
    if not gs:
        raise Fault("no definitions group", HEADER)
    defs = definitions(gs[0], fields, length)
    rows = [record(g, fields) for g in gs[1:]]
    if len(rows) != records:
        raise Fault("%d records, the header says %d" % (len(rows), records), 6)
    return signature, defs, rows, blocks


def main():
    if len(sys.argv) != 2:
        print("usage: gbcheck.py FILE", file=sys.stderr)
        return 2
    data = open(sys.argv[1], "rb").read()
    try:
        signature, defs, rows, blocks = read_database(data)
    except Fault as f:
        print("error %s at %d" % (f.what, f.at))
        return 1
    print("signature %s fields %d records %d blocks %d" % (signature.decode().rstrip(), len(defs), len(rows), blocks))
    for name, kind in defs:
        print("field %s %02X" % (shown(name), kind))
    for r in rows:
        print("record " + "|".join(r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
