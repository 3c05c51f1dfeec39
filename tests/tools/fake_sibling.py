#!/usr/bin/python3
"""A stand-in sibling filter, installed under a sibling's program name
(KVB602T.EXE, ZMP05F.EXE, kindscan.exe, ...).

It logs its argument vector, one argument a line, to $FAKE_LOG (appending);
kills itself with signal $FAKE_SIGNAL when set; unless $FAKE_NO_OUTPUT is set,
writes "FAKE <basename of argv[0]>\\n" followed by the bytes of its input into its
output: as a writer, its /T= file into its foreign file (argv[1]); as a reader
(a name ending in "F.EXE"), its foreign file into its /T= file; stores 1000 and
2000 (two u32 LE) at the /GEX address and $FAKE_KIND (u16 LE) at the "-F"
address, each only when the arena checks pass; and exits with $FAKE_RC
(default 0).

A far address names a descriptor (segment) and a byte offset in it. The arena
behind it opens with "QVXARENA", its size as u32 LE and four zero bytes; an
access of n bytes is allowed when the descriptor is a regular file with that
magic and 16 <= offset, offset + n <= size word <= file size.
"""
import os
import signal
import stat
import struct
import sys

MAGIC = b"QVXARENA"
HEADER = 16


def arena_ok(fd, offset, n):
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            return False
        head = os.pread(fd, HEADER, 0)
    except OSError:
        return False
    if len(head) < HEADER or head[:8] != MAGIC:
        return False
    size = struct.unpack_from("<I", head, 8)[0]
    return HEADER <= offset and offset + n <= size <= st.st_size


def store(fd, offset, data):
    if arena_ok(fd, offset, len(data)):
        try:
            os.pwrite(fd, data, offset)
        except OSError:
            pass


def hex_digits(text, count):
    text = text[:count]
    if len(text) != count or any(c not in "0123456789abcdefABCDEF" for c in text):
        return None
    return text


def main():
    args = sys.argv
    log = os.environ.get("FAKE_LOG")
    if log:
        with open(log, "a", encoding="utf-8", errors="surrogateescape") as f:
            for a in args:
                f.write(a + "\n")
    sig = os.environ.get("FAKE_SIGNAL")
    if sig:
        os.kill(os.getpid(), int(sig))
        signal.pause()

    foreign = args[1] if len(args) > 1 else None
    intermediate = None
    for a in args[2:]:
        if a[:3].upper() == "/T=":
            intermediate = a[3:]
    name = os.path.basename(args[0])
    source, target = (foreign, intermediate) if name.upper().endswith("F.EXE") else (intermediate, foreign)
    if not os.environ.get("FAKE_NO_OUTPUT") and target:
        data = b"FAKE " + name.encode() + b"\n"
        if source:
            try:
                with open(source, "rb") as f:
                    data += f.read()
            except OSError:
                pass
        with open(target, "wb") as f:
            f.write(data)

    for a in args[2:]:
        if a[:4].upper() == "/GEX":
            h = hex_digits(a[4:], 8)
            if h:
                b = bytes.fromhex(h)  # offset low, offset high, segment low, segment high
                offset = b[0] | b[1] << 8
                segment = b[2] | b[3] << 8
                store(segment, offset, struct.pack("<II", 1000, 2000))
        elif a[:2].upper() == "-F":
            h = hex_digits(a[2:], 8)
            kind = os.environ.get("FAKE_KIND")
            if h and kind is not None:
                segment, offset = int(h[:4], 16), int(h[4:], 16)
                store(segment, offset, struct.pack("<H", int(kind) & 0xFFFF))
    sys.exit(int(os.environ.get("FAKE_RC", "0")))


main()
