#!/usr/bin/env python3
"""Lists the tokens of an Interpress master in the Interpress encoding.

    ipdump.py FILE

First line: "header TEXT", the header up to its first blank (the blank left
out); then one token a line:
    int N                          short number (two bytes, value + 4000)
    op N                           operator (one byte 100xxxxx or two bytes 101xxxxx yyyyyyyy)
    integer N                      integer sequence (type 2), big-endian; signed when 4 bytes
    rational N/D                   rational sequence (type 4), two halves, signed when 4 bytes each
    id TEXT                        identifier sequence (type 5)
    pixels L=N bits=B scan=S bytes=K   packed pixel vector (type 9): two words, K sample bytes
    seq type=T len=N               any other sequence
Exit 1 when a token ends inside its bytes or no blank comes within 80 bytes."""
import sys


def be(data):
    v = 0
    for b in data:
        v = v << 8 | b
    return v


def signed(data):
    v = be(data)
    if len(data) == 4 and v >= 1 << 31:
        v -= 1 << 32
    return v


def tokens(data):
    """(lines, ok)."""
    blank = data.find(b" ", 0, 80)
    if blank < 0:
        return [], False
    out = ["header " + data[:blank].decode("latin-1")]
    at = blank + 1
    while at < len(data):
        b = data[at]
        if b < 0x80:
            if at + 2 > len(data):
                return out, False
            out.append("int %d" % (be(data[at:at + 2]) - 4000))
            at += 2
        elif b < 0xA0:
            out.append("op %d" % (b & 0x1F))
            at += 1
        elif b < 0xC0:
            if at + 2 > len(data):
                return out, False
            out.append("op %d" % ((b & 0x1F) << 8 | data[at + 1]))
            at += 2
        else:
            size = 1 if b < 0xE0 else 3
            if at + 1 + size > len(data):
                return out, False
            length = be(data[at + 1:at + 1 + size])
            start = at + 1 + size
            body = data[start:start + length]
            if len(body) < length:
                return out, False
            t = b & 0x1F
            if t == 2:
                out.append("integer %d" % signed(body))
            elif t == 4:
                h = length // 2
                out.append("rational %d/%d" % (signed(body[:h]), signed(body[h:])))
            elif t == 5:
                out.append("id " + body.decode("latin-1"))
            elif t == 9 and length >= 4:
                out.append("pixels L=%d bits=%d scan=%d bytes=%d" % (length, be(body[:2]), be(body[2:4]), length - 4))
            else:
                out.append("seq type=%d len=%d" % (t, length))
            at = start + length
    return out, True


def main():
    if len(sys.argv) != 2:
        print("usage: ipdump.py FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    lines, ok = tokens(data)
    sys.stdout.write("".join(line + "\n" for line in lines))
    if not ok:
        print("ipdump: broken master", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
