"""A reader of QuickDraw pictures (PICT versions 1 and 2) for tests, written from
the published opcode descriptions: it walks every opcode the writer may use,
checks that each one's data lies inside the file and that the end opcode is the
last thing in it, and unpacks bitmap rows.

walk(data, header) -> Picture; raises PictError on anything malformed."""
import struct


class PictError(Exception):
    pass


class Op:
    def __init__(self, opcode, offset, **fields):
        self.opcode = opcode
        self.offset = offset
        self.__dict__.update(fields)

    def __repr__(self):
        return "Op(%#x @%d)" % (self.opcode, self.offset)


class Picture:
    def __init__(self):
        self.version = 0
        self.size_word = 0
        self.frame = None
        self.ops = []

    def find(self, opcode):
        return [o for o in self.ops if o.opcode == opcode]

    def codes(self):
        return [o.opcode for o in self.ops]


def unpack_bits(packed, expected):
    out = bytearray()
    i = 0
    while i < len(packed):
        c = packed[i]
        i += 1
        if c < 128:
            if i + c + 1 > len(packed):
                raise PictError("literal packet past its row")
            out += packed[i:i + c + 1]
            i += c + 1
        elif c != 128:
            if i >= len(packed):
                raise PictError("repeat packet without its byte")
            out += bytes([packed[i]]) * (257 - c)
            i += 1
    if len(out) != expected:
        raise PictError("row unpacks to %d bytes, not %d" % (len(out), expected))
    return bytes(out)


# Fixed data lengths of the simple opcodes.
FIXED = {0x00: 0, 0x03: 2, 0x04: 1, 0x07: 4, 0x08: 2, 0x09: 8, 0x0D: 2, 0x0E: 4, 0x0F: 4,
         0x1A: 6, 0x1B: 6, 0x1E: 0, 0x20: 8, 0x21: 4, 0x30: 8, 0x31: 8, 0x50: 8, 0x51: 8,
         0x60: 12, 0x61: 12}


class Reader:
    def __init__(self, data, pos):
        self.data = data
        self.pos = pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise PictError("data ends inside an opcode at %d" % self.pos)
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def word(self):
        return struct.unpack(">H", self.take(2))[0]

    def sword(self):
        return struct.unpack(">h", self.take(2))[0]

    def long(self):
        return struct.unpack(">I", self.take(4))[0]

    def rect(self):
        return struct.unpack(">4h", self.take(8))


def read_bitmap(r, opcode, version):
    f = {}
    if opcode == 0x9A:
        f["base"] = r.long()
    rb = r.word()
    f["pixmap"] = bool(rb & 0x8000)
    f["row_bytes"] = rb & 0x7FFF
    f["bounds"] = r.rect()
    f["table"] = []
    f["cmp_count"] = 1
    if f["pixmap"]:
        (f["pm_version"], f["pack_type"], f["pack_size"], f["hres"], f["vres"], f["pixel_type"],
         f["pixel_size"], f["cmp_count"], f["cmp_size"], _, _, _) = struct.unpack(">HHIIIHHHHIII", r.take(36))
        if opcode != 0x9A:
            r.take(4)
            r.word()
            ct_size = r.sword()
            for _ in range(ct_size + 1):
                f["table"].append(struct.unpack(">4H", r.take(8)))
    f["src"] = r.rect()
    f["dst"] = r.rect()
    f["mode"] = r.word()
    top, left, bottom, right = f["bounds"]
    n = f["row_bytes"]
    # packType 4 packs the component planes one after the other, a byte a pixel each.
    planar = opcode == 0x9A and f.get("pack_type") == 4
    unpacked = f["cmp_count"] * (right - left) if planar else n
    check_row_layout(n, unpacked, planar)
    rows, counts = [], []
    for _ in range(max(0, bottom - top)):
        if n < 8:
            rows.append(bytes(r.take(n)))
            counts.append(None)
            continue
        count = r.word() if n > 250 else r.take(1)[0]
        counts.append(count)
        rows.append(unpack_bits(r.take(count), unpacked))
    f["rows"] = rows
    f["counts"] = counts
    return f


def layout(row_bytes, word_above):
    """How a reader takes rows of these row bytes: unpacked, or behind a byte or a word count."""
    return "unpacked" if row_bytes < 8 else "word" if row_bytes > word_above else "byte"


def check_row_layout(row_bytes, unpacked, planar):
    """QuickDraw takes a row's byte count as a word above 250 row bytes; widely
    used decoders already above 200, and size a direct pixel map's rows by the
    bytes its planes unpack to. A row the two would read differently is refused."""
    quickdraw = layout(row_bytes, 250)
    other = layout(unpacked if planar else row_bytes, 200)
    if quickdraw != other or (quickdraw == "unpacked" and planar and unpacked != row_bytes):
        raise PictError("rows of %d row bytes read as %s by QuickDraw's rule, as %s by others"
                        % (row_bytes, quickdraw, other))


def walk(data, header=True):
    p = Picture()
    r = Reader(data, 512 if header else 0)
    if header and any(data[:512]):
        raise PictError("the 512-byte header is not zero")
    start = r.pos
    p.size_word = r.word()
    p.frame = r.rect()
    if data[r.pos:r.pos + 2] == b"\x11\x01":
        p.version = 1
        r.take(2)
    elif data[r.pos:r.pos + 4] == b"\x00\x11\x02\xff":
        p.version = 2
        r.take(4)
    else:
        raise PictError("no version opcode")
    while True:
        if p.version == 2 and (r.pos - start) % 2:
            raise PictError("opcode at an odd offset %d" % r.pos)
        offset = r.pos
        opcode = r.word() if p.version == 2 else r.take(1)[0]
        if opcode == 0xFF:
            p.ops.append(Op(opcode, offset))
            break
        if opcode in FIXED:
            p.ops.append(Op(opcode, offset, data=bytes(r.take(FIXED[opcode]))))
        elif opcode == 0x0C00:
            p.ops.append(Op(opcode, offset, data=bytes(r.take(24))))
        elif opcode in (0x01, 0x70, 0x71):
            size = r.word()
            body = bytes(r.take(size - 2))
            fields = {"size": size, "box": struct.unpack(">4h", body[:8])}
            fields["points"] = [struct.unpack(">hh", body[i:i + 4]) for i in range(8, len(body) - 3, 4)]
            p.ops.append(Op(opcode, offset, **fields))
        elif opcode == 0x28:
            y, x = struct.unpack(">hh", r.take(4))
            n = r.take(1)[0]
            p.ops.append(Op(opcode, offset, y=y, x=x, text=bytes(r.take(n))))
        elif opcode in (0x90, 0x98, 0x9A):
            p.ops.append(Op(opcode, offset, **read_bitmap(r, opcode, p.version)))
        else:
            raise PictError("unknown opcode %#x at %d" % (opcode, offset))
        if p.version == 2 and (r.pos - start) % 2:
            r.take(1)
    if r.pos != len(data):
        raise PictError("%d bytes after the end opcode" % (len(data) - r.pos))
    if p.size_word != (len(data) - start) & 0xFFFF:
        raise PictError("size word %d for %d bytes" % (p.size_word, len(data) - start))
    return p
