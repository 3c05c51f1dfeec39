#!/usr/bin/env python3
"""clipboard-reader: bitmaps of 1, 4 and 8 bits swept across widths and row
paddings, compared pixel by pixel (through png-writer) with the colours the
format's palettes give; metafiles and device-independent bitmaps handed to
stand-ins for the readers 513 and 610 (tests/tools/fake_sibling.py) in a
private program directory: what they get, what their ends leave, and every
DOS call of that path failing in turn."""
import os
import random
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from rasterkit import Image, Scratch, check, check_query_and_link, picture, pixels, program, run  # noqa: E402
from progtest import finish  # noqa: E402

READER = program("clipboard-reader")
HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "..", "..", "tools", "fake_sibling.py")
LINK_PARENT = os.path.join(HERE, "..", "..", "..", "tools", "link_parent.py")
P = struct.pack

DEFAULT16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
             (128, 128, 128), (192, 192, 192), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
             (0, 255, 255), (255, 255, 255)]
DEFAULT256 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
              (192, 192, 192), (192, 220, 192), (164, 200, 240)] + [(0, 0, 0)] * 236 + \
             [(255, 251, 240), (160, 160, 164), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
              (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def clp(fmts):
    """Identifier, count, 89-byte entries (id, length, offset, name), data."""
    off = 4 + 89 * len(fmts)
    head, body = P("<HH", 50000, len(fmts)), b""
    for fid, data in fmts:
        head += P("<HII", fid, len(data), off + len(body)) + (b"format %d" % fid).ljust(79, b"\0")
        body += data
    return head + body


def bitmap(w, h, bits, stored, indices):
    rows = []
    for y in range(h):
        bits_row = "".join(format(v, "0%db" % bits) for v in indices[y * w:(y + 1) * w])
        bits_row += "0" * (-len(bits_row) % 8)
        row = int(bits_row, 2).to_bytes(len(bits_row) // 8, "big") if bits_row else b""
        rows.append(row + bytes([0xA5]) * (stored - len(row)))
    return P("<HHHHBBI", 0, w, h, stored, 1, bits, 0) + b"".join(rows)


def palette_block(colours):
    return P("<HH", 0x300, len(colours)) + b"".join(bytes(c) + b"\0" for c in colours)


def merged(colours):
    pal, free = list(DEFAULT256), 10
    for c in colours:
        if c not in pal and free <= 245:
            pal[free] = c
            free += 1
    return pal


def sweep_bitmaps(s):
    rnd = random.Random(30)
    extra = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(40)] + [(0, 0, 0), (255, 0, 0)]
    for bits in (1, 4, 8):
        for w in (1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 255):
            for h, pad in ((1, 0), (3, 2), (2, 1)):
                n = (w * bits + 7) // 8
                stored = n + pad + (n + pad) % 2 * (pad > 0)
                idx = [rnd.randrange(1 << bits) for _ in range(w * h)]
                fmts = [(2, bitmap(w, h, bits, stored, idx))]
                pal = {1: [(0, 0, 0), (255, 255, 255)], 4: DEFAULT16, 8: DEFAULT256}[bits]
                if bits == 8 and pad:
                    fmts.append((9, palette_block(extra)))
                    pal = merged(extra)
                s.write("b.clp", clp(fmts))
                want = pixels(Image.frombytes("RGB", (w, h), b"".join(bytes(pal[i]) for i in idx)))
                rc, got = picture("clipboard-reader", "b.clp", s.dir)
                check("%d-bit bitmap %dx%d, %d bytes a row%s: exit %d, same pixels" % (
                    bits, w, h, stored, " with a palette" if len(fmts) > 1 else "", rc), rc == 0 and got == want)


def listing(d):
    return sorted(os.listdir(d))


def siblings(s):
    """The chained path, with stand-ins for the readers 513 and 610."""
    bindir, work, log = s.path("bin"), s.path("w"), s.path("log")
    os.mkdir(bindir)
    os.mkdir(work)
    os.symlink(READER, os.path.join(bindir, "clipboard-reader"))
    for m in (513, 610):
        shutil.copy(FAKE, os.path.join(bindir, "KVB%dF.EXE" % m))
        os.chmod(os.path.join(bindir, "KVB%dF.EXE" % m), 0o755)
    prog = os.path.join(bindir, "clipboard-reader")

    def go(name, data, env=None, args=("/T=w/k.int", "/N")):
        s.write(name, data)
        open(log, "w").close()
        e = {"FAKE_LOG": log}
        e.update(env or {})
        rc, _, err = run([prog, name, *args], s.dir, env=e)
        with open(log) as f:
            return rc, err, f.read().splitlines()

    # data lengths across the 1024-byte copy blocks go over whole
    for n in (0, 1, 1023, 1024, 1025, 2048, 3000):
        dib = bytes((7 * i + n) % 256 for i in range(n))
        rc, _, argv = go("d.clp", clp([(2, bitmap(2, 1, 1, 2, [0, 1])), (8, dib)]))
        got = s.read("w/k.int") if os.path.exists(s.path("w/k.int")) else b""
        check("format 8 of %d bytes to 513 whole: exit %d" % (n, rc),
              rc == 0 and got == b"FAKE KVB513F.EXE\n" + dib and listing(work) == ["k.int"] and argv[3:5] == ["/V1", "/N"])
        meta = P("<4H", 8, 100, 100, 0) + dib
        rc, _, argv = go("m.clp", clp([(8, b"DIB"), (3, meta), (2, bitmap(2, 1, 1, 2, [0, 1]))]))
        got = s.read("w/k.int") if os.path.exists(s.path("w/k.int")) else b""
        check("format 3 of %d bytes to 610 less its header: exit %d" % (n, rc),
              rc == 0 and got == b"FAKE KVB610F.EXE\n" + dib and listing(work) == ["k.int"] and
              re.fullmatch(r"w/ZT\d{6}\.TMP", argv[1]) is not None and argv[2:5] == ["/T=w/k.int", "/V0", "/N"])
    rc, _, argv = go("m.clp", clp([(3, P("<4H", 8, 1, 1, 0) + b"x")]), args=("/T=w/k.int",))
    check("without /N the child runs with /TWIRL", rc == 0 and argv[4] == "/TWIRL")

    one = clp([(8, b"BM-less DIB bytes")])
    ends = [
        ("a reader failing with 9", {"FAKE_RC": "9"}, 9, []),
        ("a reader's warning", {"FAKE_RC": "12"}, 12, ["k.int"]),
        ("a reader killed by a signal", {"FAKE_SIGNAL": "9"}, 16, []),
        ("a reader that writes nothing", {"FAKE_NO_OUTPUT": "1"}, 16, []),
        ("a reader that writes nothing over an old intermediate", {"FAKE_NO_OUTPUT": "1", "OLD": "1"}, 16, []),
    ]
    for name, env, code, left in ends:
        if env.pop("OLD", None):
            s.write("w/k.int", b"stale")
        rc, err, _ = go("o.clp", one, env)
        check("%s: exit %d, left %s" % (name, rc, listing(work)), rc == code and listing(work) == left)
        for f in listing(work):
            os.remove(os.path.join(work, f))
    os.remove(os.path.join(bindir, "KVB513F.EXE"))
    s.write("w/k.int", b"stale")
    rc, _, argv = go("o.clp", one)
    check("no reader 513: exit %d, the old intermediate gone" % rc, rc == 16 and listing(work) == [] and argv == [])
    shutil.copy(FAKE, os.path.join(bindir, "KVB513F.EXE"))

    # every DOS call of the chained path failing in turn: its code, no temporary
    # file, an intermediate only after a clean end
    s.write("f.clp", clp([(8, bytes(range(256)) * 9)]))
    rc, _, err = run([prog, "f.clp", "/T=w/k.int", "/N"], s.dir, env={"QUORVEX_FAIL": "count", "FAKE_LOG": log})
    m = re.search(rb"QUORVEX_FAIL open=(\d+) read=(\d+) write=(\d+) seek=(\d+) spawn=(\d+) memory=(\d+)", err)
    check("clean chained run reports its calls", rc == 0 and m is not None)
    counts = dict(zip(("open", "read", "write", "seek", "spawn", "memory"), map(int, m.groups()))) if m else {}
    codes = {"open": {1, 3}, "read": {2}, "write": {4}, "full": {10}, "seek": {2, 4, 9}, "spawn": {16},
             "memory": {8}}
    for kind, allowed in codes.items():
        for n in range(1, counts.get("write" if kind == "full" else kind, 0) + 1):
            for f in listing(work):
                os.remove(os.path.join(work, f))
            rc, err, _ = run([prog, "f.clp", "/T=w/k.int", "/N"], s.dir, env={"QUORVEX_FAIL": "%s:%d" % (kind, n)})
            left = listing(work)
            check("%s:%d fails the chained run: exit %d, left %s" % (kind, n, rc, left),
                  (rc in allowed and left == []) or (rc == 0 and left == ["k.int"]))


def main():
    with Scratch() as s:
        check_query_and_link(READER, b"QUORVEX Module = Windows Clipboard", "KVB515F.EXE", s.dir)
        sweep_bitmaps(s)
        # the first format 2 is taken, with the first palette
        s.write("two.clp", clp([(9, palette_block([(9, 9, 9)])), (2, bitmap(1, 1, 8, 2, [10])),
                                (9, palette_block([(7, 7, 7)])), (2, bitmap(1, 1, 8, 2, [11]))]))
        rc, got = picture("clipboard-reader", "two.clp", s.dir)
        check("first bitmap, first palette", rc == 0 and got == ((1, 1), [(9, 9, 9)]))
        out = subprocess.run([sys.executable, LINK_PARENT, "--no-link", "--gi", "1", "--", READER, "two.clp",
                              "/T=g.int", "/N"], cwd=s.dir, capture_output=True, text=True).stdout
        check("/GI= answer: 72, 1, 1, 8, 1, 2, 0", "gi=01004800010001000800010002000000" in out)
        siblings(s)
    finish()


main()
