#!/usr/bin/env python3
"""Lists the records of an RDX document and checks its structure.

    rdxdump.py [--text] [--pictures DIR] FILE

One line per record, two spaces of indent per open group:

    { G / } G        group begin (0xFF) and end (0xF0); the end at its begin's indent
    KK ID VALUE      any other record: KK its kind in two hex digits, ID decimal;
                     00/40 the byte, 80/f1 the bytes in hex ('-' when none),
                     a0/c0/f6 signed words joined by ',', b0 signed 32-bit values,
                     f2/f3 a signed word, f4/f5 a signed 32-bit value, f7 its four
                     bytes in hex

The byte layout: every header at an even offset, 0x00 pad bytes before it and
nowhere else; words big-endian, 32-bit values as the low word, then the high
one. The first byte of a header names its kind: 0x01-0x3F (kind 00, id in the
low six bits), 0x40-0x7F (kind 40), 0x80/0xA0/0xB0/0xC0 with the id in the low
four bits and a count byte (of bytes, words, 32-bit values, words), 0xF1 and
0xF6 with an id byte and a 16-bit count, 0xF2/0xF3 with an id byte and a word,
0xF4/0xF5/0xF7 with an id byte and 32 bits, 0xF0 and 0xFF with a group byte.

With --text a byte-string record of id 0 directly in a text group (15, 16,
19-22, 76) prints as "text " and its codes: FF s switches to set s (set 00 at
the start of the file, carried from record to record); a code of set 00 from
32 to 126 other than '{', '}' and '\\' prints as itself, any other as {SS/C}.

Exits 1 with "error: WHAT at OFFSET" on stderr when the bytes break the layout
(an odd header, a pad byte other than 0x00, a filler or unknown first byte, a
count past the end, an end naming another group than the open one, a group
left open), when the file is not the header string "RDX/5.0" or "RDX/6.0",
group 1, and the end string "ENDRDX", when a text record ends in a set switch,
or when a group or record stands in a group that does not hold it. Inside a
frame (group 11) a child group other than 12, 16, 74 and 77 is copied picture
content: only its layout and balance are checked.

With --pictures DIR each frame that holds copied picture content is written,
from its begin record to its end record, as DIR/picture<N>.xif, N from 1."""
import os
import struct
import sys


class Bad(Exception):
    def __init__(self, what, offset):
        super().__init__(what)
        self.what = what
        self.offset = offset


TEXT_GROUPS = {15, 16, 19, 20, 21, 22, 76}
TEXT_HOLDS = ({"g10", "g18", "80/0", "f1/0"})


def ids(kind, *values):
    out = set()
    for v in values:
        if isinstance(v, tuple):
            out |= {"%s/%d" % (kind, i) for i in range(v[0], v[1] + 1)}
        else:
            out.add("%s/%d" % (kind, v))
    return out


def groups(*values):
    out = set()
    for v in values:
        if isinstance(v, tuple):
            out |= {"g%d" % i for i in range(v[0], v[1] + 1)}
        else:
            out.add("g%d" % v)
    return out


# What each group may hold directly: "gN" a group, "KK/ID" a record.
HOLDS = {
    1: groups(31, 6),
    31: groups(26),
    26: groups(28),
    28: ids("80", 0),
    24: ids("80", 0),
    6: groups(13, 15, 11) | ids("40", 16) | ids("c0", 1),
    13: groups(23, (19, 22), 24),
    11: groups(12, 16, 74, 77),
    74: groups(76, 75),
    75: set(),
    77: groups(70),
    70: groups(72, 71),
    72: groups(15),
    71: ids("f2", 70),
    10: ids("00", 16) | ids("40", (17, 22)) | ids("c0", 3, 4),
    18: ids("40", 18, 19) | ids("00", 16) | ids("f2", (64, 68)) | ids("c0", 1),
    23: ids("c0", 1, 2) | ids("40", 17, 23, 24, 27, 28, 31) | ids("00", 16, 19, 20) | ids("f2", (64, 67), 69),
    12: ids("c0", 1, 5) | ids("00", 16, 17, 24) | ids("40", (18, 23), 25, 30) | ids("f2", (64, 67)),
}
for g in TEXT_GROUPS:
    HOLDS[g] = set(TEXT_HOLDS)
HOLDS[16] |= groups(11) | ids("40", 16) | ids("c0", 1)
FRAME_GROUPS = {12, 16, 74, 77}


def signed32(low, high):
    return struct.unpack("<i", struct.pack("<HH", low, high))[0]


class Reader:
    def __init__(self, data):
        self.data = data
        self.i = 0

    def take(self, n, start):
        if self.i + n > len(self.data):
            raise Bad("count runs past the end", start)
        b = self.data[self.i:self.i + n]
        self.i += n
        return b

    def records(self):
        """(offset, kind, id, payload) for each record; kind 0xFF/0xF0 with the group."""
        d = self.data
        while True:
            if self.i & 1:
                if self.i >= len(d):
                    return
                if d[self.i] != 0:
                    raise Bad("header at odd offset", self.i)
                self.i += 1
            if self.i >= len(d):
                return
            start = self.i
            b = d[self.i]
            self.i += 1
            if b == 0:
                raise Bad("filler byte at a header", start)
            if b < 0x80:
                yield start, b & 0xC0, b & 0x3F, self.take(1, start)[0]
                continue
            high = b & 0xF0
            if high in (0x80, 0xA0, 0xB0, 0xC0):
                n = self.take(1, start)[0]
                unit = {0x80: 1, 0xA0: 2, 0xB0: 4, 0xC0: 2}[high]
                yield start, high, b & 0x0F, self.take(n * unit, start)
            elif b in (0xF0, 0xFF):
                yield start, b, self.take(1, start)[0], None
            elif b in (0xF1, 0xF6):
                ident = self.take(1, start)[0]
                n = struct.unpack(">H", self.take(2, start))[0]
                yield start, b, ident, self.take(n * (1 if b == 0xF1 else 2), start)
            elif b in (0xF2, 0xF3):
                ident = self.take(1, start)[0]
                yield start, b, ident, self.take(2, start)
            elif b in (0xF4, 0xF5, 0xF7):
                ident = self.take(1, start)[0]
                yield start, b, ident, self.take(4, start)
            else:
                raise Bad("byte 0x%02x is no record kind" % b, start)


def value_text(kind, payload):
    if kind in (0x00, 0x40):
        return str(payload)
    if kind in (0x80, 0xF1):
        return payload.hex() if payload else "-"
    if kind in (0xA0, 0xC0, 0xF6):
        words = struct.unpack(">%dh" % (len(payload) // 2), payload)
        return ",".join(str(w) for w in words) if words else "-"
    if kind == 0xB0:
        vals = [signed32(*struct.unpack(">HH", payload[k:k + 4])) for k in range(0, len(payload), 4)]
        return ",".join(str(v) for v in vals) if vals else "-"
    if kind in (0xF2, 0xF3):
        return str(struct.unpack(">h", payload)[0])
    if kind in (0xF4, 0xF5):
        return str(signed32(*struct.unpack(">HH", payload)))
    return payload.hex()  # 0xF7


class Dumper:
    def __init__(self, text):
        self.text = text
        self.set = 0
        self.lines = []
        self.pictures = []  # (begin offset, end offset) of frames holding copied content

    def text_codes(self, payload, start):
        out = []
        k = 0
        while k < len(payload):
            c = payload[k]
            if c == 0xFF:
                if k + 1 >= len(payload):
                    raise Bad("text record ends in a set switch", start)
                self.set = payload[k + 1]
                k += 2
                continue
            if self.set == 0 and 32 <= c <= 126 and chr(c) not in "{}\\":
                out.append(chr(c))
            else:
                out.append("{%02x/%d}" % (self.set, c))
            k += 1
        return "".join(out)

    def run(self, data):
        stack = []  # (group, copied): copied is True inside picture content
        frames = []  # for each open group: [begin offset, holds copied content]
        top = []    # what stands outside every group, for the frame check
        end = 0
        for start, kind, ident, payload in Reader(data).records():
            end = start
            indent = "  " * len(stack)
            parent = stack[-1][0] if stack else None
            copied = bool(stack) and stack[-1][1]
            if kind == 0xF0:
                if not stack:
                    raise Bad("group end %d with no open group" % ident, start)
                if stack[-1][0] != ident:
                    raise Bad("group end %d closes group %d" % (ident, stack[-1][0]), start)
                stack.pop()
                opened, holds = frames.pop()
                if ident == 11 and holds and not copied:
                    self.pictures.append((opened, start + 2))
                self.lines.append("  " * len(stack) + "} %d" % ident)
                continue
            if kind == 0xFF:
                here = "g%d" % ident
                inner = copied or (parent == 11 and ident not in FRAME_GROUPS)
                if not stack:
                    top.append((here, None, start))
                elif not copied and not inner and here not in HOLDS.get(parent, set()):
                    raise Bad("group %d in group %d" % (ident, parent), start)
                if inner and not copied and parent == 11:
                    frames[-1][1] = True
                stack.append((ident, inner))
                frames.append([start, False])
                self.lines.append(indent + "{ %d" % ident)
                continue
            here = "%02x/%d" % (kind, ident)
            if not stack:
                top.append((here, payload, start))
            elif not copied and here not in HOLDS.get(parent, set()):
                raise Bad("record %s in group %d" % (here, parent), start)
            is_text = (not copied and parent in TEXT_GROUPS and ident == 0 and kind in (0x80, 0xF1))
            if is_text:
                shown = self.text_codes(payload, start)
                if self.text:
                    self.lines.append(indent + "text " + shown)
                    continue
            self.lines.append(indent + "%02x %d %s" % (kind, ident, value_text(kind, payload)))
        if stack:
            raise Bad("group %d stays open" % stack[-1][0], len(data))
        shape = [t[0] for t in top]
        if (shape != ["80/15", "g1", "80/15"] or top[0][1] not in (b"RDX/5.0", b"RDX/6.0")
                or top[2][1] != b"ENDRDX"):
            bad = next((t[2] for t in top if t[0] not in ("80/15", "g1")), end if top else 0)
            raise Bad("not a header string, group 1 and the end string", bad)
        return self.lines


def main(argv):
    text = "--text" in argv
    pictures = None
    rest = []
    k = 0
    while k < len(argv):
        if argv[k] == "--pictures" and k + 1 < len(argv):
            pictures = argv[k + 1]
            k += 2
            continue
        rest.append(argv[k])
        k += 1
    files = [a for a in rest if not a.startswith("--")]
    if len(files) != 1 or "--pictures" in rest:
        print("usage: rdxdump.py [--text] [--pictures DIR] FILE", file=sys.stderr)
        return 2
    with open(files[0], "rb") as f:
        data = f.read()
    dumper = Dumper(text)
    try:
        lines = dumper.run(data)
    except Bad as e:
        print("error: %s at %d" % (e.what, e.offset), file=sys.stderr)
        return 1
    if pictures is not None:
        for n, (begin, end) in enumerate(dumper.pictures, 1):
            with open(os.path.join(pictures, "picture%d.xif" % n), "wb") as f:
                f.write(data[begin:end])
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
