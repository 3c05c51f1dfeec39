#!/usr/bin/python3
"""An independent parent for filters in link mode, and for /GEX and /GI=.

    link_parent.py [--stop-after K --answer A] [--die-after K] [--save F]
                   [--gex] [--gi W] [--gi-size N] [--no-link] -- PROG ARGS

Runs PROG ARGS and, unless --no-link, appends /L= naming the child's end of an
AF_UNIX SOCK_SEQPACKET socket pair (segment = its descriptor number, offset =
the first callback id 0x0100), a null terminate address and a result word in a
shared arena. Messages, one per datagram, little-endian:
  child -> parent  "QVXB", u16 callback id, u32 n (1..65535), n bytes, 1 percentage byte
  parent -> child  "QVXA", u16 answer, u16 next segment, u16 next callback id
Each answer names id + 1 as the next callback id and the same segment.

Prints "block len=<n> pct=<p>" per block, then "exit=<rc> result=<word>"
("exit=<rc>" with --no-link; -1 for a child killed by a signal), then
"gex=<a>,<b>" with --gex and "gi=<2N lower-case hex digits>" with --gi (the
record's first N bytes, --gi-size N, 20 unless given); or
"protocol-error" (exit status 1) when a block breaks the protocol.
--stop-after K answers A (instead of 0) to block K; --die-after K closes the
parent's end after block K without answering; --save F writes the blocks' bytes
to F. The arena is a memfd: "QVXARENA", its size (u32 LE), four zero bytes, then
the areas (result word at 16, /GEX area at 24, /GI= record at 32).
"""
import os
import socket
import struct
import subprocess
import sys

ARENA_SIZE = 4096
RESULT_AT, GEX_AT, GI_AT = 16, 24, 32
MAX_BLOCK = 65535


def usage():
    print("usage: link_parent.py [--stop-after K --answer A] [--die-after K] [--save F] "
          "[--gex] [--gi W] [--gi-size N] [--no-link] -- PROG ARGS", file=sys.stderr)
    sys.exit(2)


def far_hex_pairs(segment, offset):
    # The four bytes in memory order: offset low, offset high, segment low, segment high.
    return bytes([offset & 0xFF, offset >> 8, segment & 0xFF, segment >> 8]).hex()


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        usage()
    split = argv.index("--")
    opts, child = argv[:split], argv[split + 1:]
    if not child:
        usage()
    stop_after = die_after = gi = None
    gi_size = 20
    answer = 0
    save = None
    gex = no_link = False
    i = 0
    try:
        while i < len(opts):
            o = opts[i]
            if o == "--stop-after":
                stop_after = int(opts[i + 1]); i += 2
            elif o == "--answer":
                answer = int(opts[i + 1]) & 0xFFFF; i += 2
            elif o == "--die-after":
                die_after = int(opts[i + 1]); i += 2
            elif o == "--save":
                save = opts[i + 1]; i += 2
            elif o == "--gi":
                gi = int(opts[i + 1]) & 0xFFFF; i += 2
            elif o == "--gi-size":
                gi_size = int(opts[i + 1]); i += 2
                if not 1 <= gi_size <= ARENA_SIZE - GI_AT:
                    usage()
            elif o == "--gex":
                gex = True; i += 1
            elif o == "--no-link":
                no_link = True; i += 1
            else:
                usage()
    except (IndexError, ValueError):
        usage()

    arena = os.memfd_create("link-parent-arena")
    os.ftruncate(arena, ARENA_SIZE)
    os.pwrite(arena, b"QVXARENA" + struct.pack("<I", ARENA_SIZE) + bytes(4), 0)
    if gi is not None:
        os.pwrite(arena, struct.pack("<H", gi), GI_AT)

    extra = []
    if gex:
        extra.append("/GEX" + far_hex_pairs(arena, GEX_AT))
    if gi is not None:
        extra.append("/GI=" + far_hex_pairs(arena, GI_AT))
    fds = [arena]
    ours = theirs = None
    if not no_link:
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        seg = theirs.fileno()
        fds.append(seg)
        extra.append("/L=%04X:%04X:0000:0000:%04X:%04X" % (seg, 0x0100, arena, RESULT_AT))

    sys.stdout.flush()
    proc = subprocess.Popen(child + extra, pass_fds=fds)
    out = open(save, "wb") if save else None
    broken = False
    if theirs is not None:
        theirs.close()
        expected = 0x0100
        count = 0
        while True:
            try:
                m = ours.recv(MAX_BLOCK + 11 + 1)
            except OSError:
                break
            if not m:
                break
            if (len(m) < 11 or m[:4] != b"QVXB" or struct.unpack_from("<H", m, 4)[0] != expected):
                broken = True
                break
            n = struct.unpack_from("<I", m, 6)[0]
            if not 1 <= n <= MAX_BLOCK or len(m) != n + 11:
                broken = True
                break
            count += 1
            print("block len=%d pct=%d" % (n, m[10 + n]), flush=True)
            if out:
                out.write(m[10:10 + n])
            if die_after is not None and count == die_after:
                break
            a = answer if stop_after is not None and count == stop_after else 0
            expected = (expected + 1) & 0xFFFF
            try:
                ours.send(b"QVXA" + struct.pack("<HHH", a, seg, expected))
            except OSError:
                break
        ours.close()
    rc = proc.wait()
    if out:
        out.close()
    if broken:
        print("protocol-error")
        sys.exit(1)
    rc = -1 if rc < 0 else rc
    if no_link:
        print("exit=%d" % rc)
    else:
        print("exit=%d result=%d" % (rc, struct.unpack("<H", os.pread(arena, 2, RESULT_AT))[0]))
    if gex:
        print("gex=%d,%d" % struct.unpack("<II", os.pread(arena, 8, GEX_AT)))
    if gi is not None:
        print("gi=" + os.pread(arena, gi_size, GI_AT).hex())


main()
