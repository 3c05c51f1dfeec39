#!/usr/bin/env python3
"""gfxmake.py IN.txt OUT: writes a 2D graphics intermediate from a line
language, written from the format description on gfxrecords' records.

The output is the header record, one record per input line, then the end
record. Lines (blank lines and lines starting with '#' are skipped):

  frame SRC UNITS L T R B            plain 12-byte frame (integer form)
  realframe SRC UNITS L T R B        flagged 44-byte frame with mode word 1;
                                     from here on points and coordinate
                                     scalars are reals (any float syntax)
  pen STYLE RRGGBB WX WY             line style, colour, widths
  brush STYLE RRGGBB                 fill style, colour, one zero word
  move X Y / line X Y                move-to, line-to
  rect X1 Y1 X2 Y2                   two corners
  polyline X Y ... / polygon X Y ... point count, points
  arc CX CY RX RY SX SY EX EY        centre, radii, start, end
  ellipse CX CY RX RY                centre, radii
  angle A                            text angle in 1/100 degree
  font SIZE FACE                     size, face name (the rest of the line)
  text X Y REST                      position, the rest of the line with
                                     \\xNN escapes (and \\\\ for a backslash)
  pathbegin / pathend                path marks
  raw OPCODE HEX                     any record: opcode, body as hex digits

Integers are written as words; one out of range, or any malformed line,
ends with exit code 2 and a message naming the line."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gfxrecords import rec  # noqa: E402
from vlgmake import END, HEADER  # noqa: E402

OP = {"pen": 3, "brush": 4, "move": 8, "line": 9, "rect": 14, "polyline": 15, "polygon": 16, "arc": 17,
      "ellipse": 19, "angle": 22, "font": 23, "text": 24, "pathbegin": 33, "pathend": 34}
POINT_COUNTS = {"move": 1, "line": 1, "rect": 2, "arc": 4, "ellipse": 2}


class Bad(Exception):
    pass


def integer(text, low=-32768, high=65535):
    try:
        v = int(text, 0)
    except ValueError:
        raise Bad("not an integer: %r" % text)
    if not low <= v <= high:
        raise Bad("%d does not fit a word" % v)
    return v


def word(text):
    return struct.pack("<H", integer(text) & 0xFFFF)


def real(text):
    try:
        return float(text)
    except ValueError:
        raise Bad("not a number: %r" % text)


def colour(text):
    if len(text) != 6:
        raise Bad("a colour is six hex digits: %r" % text)
    try:
        v = int(text, 16)
    except ValueError:
        raise Bad("a colour is six hex digits: %r" % text)
    return bytes([v & 0xFF, (v >> 8) & 0xFF, v >> 16])


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and text[i + 1:i + 2] == "x":
            try:
                out.append(int(text[i + 2:i + 4], 16))
            except ValueError:
                raise Bad("bad escape in %r" % text)
            if len(text[i + 2:i + 4]) != 2:
                raise Bad("bad escape in %r" % text)
            i += 4
        elif c == "\\" and text[i + 1:i + 2] == "\\":
            out.append(0x5C)
            i += 2
        else:
            out += c.encode("latin-1")
            i += 1
    return bytes(out)


class Maker:
    def __init__(self):
        self.realForm = False

    def coord(self, text):
        if self.realForm:
            return struct.pack("<d", real(text))
        return struct.pack("<h", integer(text, -32768, 32767))

    def coords(self, values):
        return b"".join(self.coord(v) for v in values)

    def record(self, line):
        parts = line.split(None, 1)
        verb = parts[0]
        rest = parts[1] if len(parts) > 1 else ""
        args = rest.split()

        def need(n):
            if len(args) != n:
                raise Bad("%s takes %d values, not %d" % (verb, n, len(args)))

        if verb == "frame":
            need(6)
            self.realForm = False
            return rec(1, word(args[0]) + word(args[1]) + self.coords(args[2:]))
        if verb == "realframe":
            need(6)
            self.realForm = True
            return rec(1, word(args[0]) + struct.pack("<H", 1) + struct.pack("<5d", *(real(a) for a in args[1:])))
        if verb == "pen":
            need(4)
            return rec(OP[verb], word(args[0]) + colour(args[1]) + self.coords(args[2:]))
        if verb == "brush":
            need(2)
            return rec(OP[verb], word(args[0]) + colour(args[1]) + struct.pack("<H", 0))
        if verb in POINT_COUNTS:
            need(2 * POINT_COUNTS[verb])
            return rec(OP[verb], self.coords(args))
        if verb in ("polyline", "polygon"):
            if len(args) % 2:
                raise Bad("%s takes pairs of values" % verb)
            if len(args) // 2 > 65535:
                raise Bad("%d points do not fit a word" % (len(args) // 2))
            return rec(OP[verb], struct.pack("<H", len(args) // 2) + self.coords(args))
        if verb == "angle":
            need(1)
            return rec(OP[verb], word(args[0]))
        if verb == "font":
            size_face = rest.split(None, 1)
            if len(size_face) != 2:
                raise Bad("font takes a size and a face name")
            return rec(OP[verb], self.coord(size_face[0]) + size_face[1].encode("latin-1") + b"\0")
        if verb == "text":
            xyr = rest.split(None, 2)
            if len(xyr) < 2:
                raise Bad("text takes a position and a string")
            return rec(OP[verb], self.coords(xyr[:2]) + unescape(xyr[2] if len(xyr) > 2 else "") + b"\0")
        if verb in ("pathbegin", "pathend"):
            need(0)
            return rec(OP[verb])
        if verb == "raw":
            if len(args) not in (1, 2):
                raise Bad("raw takes an opcode and hex digits")
            try:
                body = bytes.fromhex(args[1]) if len(args) == 2 else b""
            except ValueError:
                raise Bad("not hex digits: %r" % args[1])
            return rec(integer(args[0]), body)
        raise Bad("unknown line %r" % verb)


def make(lines):
    m = Maker()
    out = [HEADER]
    for number, line in enumerate(lines, 1):
        s = line.rstrip("\r\n").strip()
        if not s or s.startswith("#"):
            continue
        try:
            out.append(m.record(s))
        except Bad as e:
            raise Bad("line %d: %s" % (number, e))
    out.append(END)
    return b"".join(out)


def main(argv):
    if len(argv) != 3:
        print("usage: gfxmake.py IN.txt OUT", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="latin-1") as f:
            data = make(f.readlines())
    except Bad as e:
        print("gfxmake: %s: %s" % (argv[1], e), file=sys.stderr)
        return 2
    except OSError as e:
        print("gfxmake: %s" % e, file=sys.stderr)
        return 2
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
