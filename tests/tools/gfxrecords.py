"""Records of the graphics intermediate for test fixtures, written from the
format description: little-endian numbers; a record is an opcode word, a
length (a byte below 255; else 0xFF and a word; from 0x8000 on a word with bit
15 set holding the high half, then the low half) and the body."""
import struct


def length(n):
    if n <= 254:
        return bytes([n])
    if n < 0x8000:
        return b"\xff" + struct.pack("<H", n)
    return b"\xff" + struct.pack("<HH", (n >> 16) | 0x8000, n & 0xFFFF)


def rec(op, body=b""):
    return struct.pack("<H", op) + length(len(body)) + body


def words(*v):
    return struct.pack("<%dh" % len(v), *v)
