#!/usr/bin/env python3
"""Lists the tagged records of an XIF file, one line per record from offset 0.

    xifdump.py [--reals] [--data] FILE

Record headers start at even offsets (a 0x00 byte at a header position is a
filler and prints nothing); 16-bit values are big-endian, 32-bit values and
reals are the low 16-bit word, then the high one.

    begin G / end G                  group begin (0xFF) and end (0xF0)
    k=00|40 id=I v=B                 one-byte records
    k=f2|f3 id=I v=W                 a signed 16-bit value
    k=f4|f5 id=I v=L                 a signed 32-bit value
    k=80|f1 id=I n=N hex=H           byte strings (no hex= when N > 64)
    k=a0|c0|f6 id=I n=N w=a,b,...    signed words (none when N > 32); with
                                     --reals an 0xF6 array of even N as r= reals
    k=b0 id=I n=N l=...              32-bit values
    k=f7 id=I r=R                    a real
With --data every word list and string prints hex= of its bytes instead.
Exits 1, with a message on stderr, when a pad byte is not 0, a byte is no
record kind, a record runs past the end, an end has no open group or names
another, or groups are open at the end."""
import struct
import sys


class Bad(Exception):
    pass


def real(low, high):
    return struct.unpack(">f", struct.pack(">HH", high, low))[0]


def fmt_real(v):
    return "%g" % v


def dump(data, reals=False, show_data=False):
    out = []
    stack = []
    i = 0
    n = len(data)

    def take(k, what):
        nonlocal i
        if i + k > n:
            raise Bad("record at offset %d runs past the end (%s)" % (start, what))
        b = data[i:i + k]
        i += k
        return b

    while True:
        if i & 1:
            if i >= n:
                break
            if data[i] != 0:
                raise Bad("pad byte at offset %d is 0x%02x, not 0" % (i, data[i]))
            i += 1
        if i >= n:
            break
        start = i
        b = data[i]
        i += 1
        if b == 0:
            continue  # filler
        if b < 0x80:
            kind = b & 0xC0
            ident = b & 0x3F
            v = take(1, "value")[0]
            out.append("k=%02x id=%d v=%d" % (kind, ident, v))
            continue
        high = b & 0xF0
        if high in (0x80, 0xA0, 0xB0, 0xC0):
            kind, ident = high, b & 0x0F
            count = take(1, "count")[0]
        elif b == 0xFF:
            g = take(1, "group")[0]
            stack.append(g)
            out.append("begin %d" % g)
            continue
        elif b == 0xF0:
            g = take(1, "group")[0]
            if not stack:
                raise Bad("end %d at offset %d with no open group" % (g, start))
            if stack[-1] != g:
                raise Bad("end %d at offset %d closes group %d" % (g, start, stack[-1]))
            stack.pop()
            out.append("end %d" % g)
            continue
        elif b in (0xF1, 0xF6):
            kind = b
            ident = take(1, "identifier")[0]
            count = struct.unpack(">H", take(2, "count"))[0]
        elif b in (0xF2, 0xF3, 0xF4, 0xF5, 0xF7):
            kind = b
            ident = take(1, "identifier")[0]
        else:
            raise Bad("byte 0x%02x at offset %d is no record kind" % (b, start))

        head = "k=%02x id=%d" % (kind, ident)
        if kind in (0xF2, 0xF3):
            out.append("%s v=%d" % (head, struct.unpack(">h", take(2, "value"))[0]))
        elif kind in (0xF4, 0xF5):
            low, hi = struct.unpack(">HH", take(4, "value"))
            out.append("%s v=%d" % (head, struct.unpack("<i", struct.pack("<HH", low, hi))[0]))
        elif kind == 0xF7:
            low, hi = struct.unpack(">HH", take(4, "value"))
            out.append("%s r=%s" % (head, fmt_real(real(low, hi))))
        elif kind in (0x80, 0xF1):
            s = take(count, "bytes")
            line = "%s n=%d" % (head, count)
            if show_data or count <= 64:
                line += " hex=" + s.hex()
            out.append(line)
        elif kind in (0xA0, 0xC0, 0xF6):
            raw = take(2 * count, "words")
            line = "%s n=%d" % (head, count)
            if show_data:
                line += " hex=" + raw.hex()
            elif count <= 32:
                w = struct.unpack(">%dh" % count, raw)
                if reals and kind == 0xF6 and count % 2 == 0:
                    u = struct.unpack(">%dH" % count, raw)
                    line += " r=" + ",".join(fmt_real(real(u[k], u[k + 1])) for k in range(0, count, 2))
                else:
                    line += " w=" + ",".join(str(x) for x in w)
            out.append(line)
        elif kind == 0xB0:
            raw = take(4 * count, "longs")
            line = "%s n=%d" % (head, count)
            if show_data:
                line += " hex=" + raw.hex()
            else:
                vals = []
                for k in range(count):
                    low, hi = struct.unpack(">HH", raw[4 * k:4 * k + 4])
                    vals.append(str(struct.unpack("<i", struct.pack("<HH", low, hi))[0]))
                line += " l=" + ",".join(vals)
            out.append(line)
    if stack:
        raise Bad("groups open at the end: %s" % " ".join(str(g) for g in stack))
    return out


def main(argv):
    reals = "--reals" in argv
    show_data = "--data" in argv
    files = [a for a in argv if not a.startswith("--")]
    if len(files) != 1:
        print("usage: xifdump.py [--reals] [--data] FILE", file=sys.stderr)
        return 2
    with open(files[0], "rb") as f:
        data = f.read()
    try:
        lines = dump(data, reals, show_data)
    except Bad as e:
        print("xifdump: %s: %s" % (files[0], e), file=sys.stderr)
        return 1
    sys.stdout.write("".join(l + "\n" for l in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
