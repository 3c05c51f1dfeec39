#!/usr/bin/env python3
"""Reference plain-text reader: writes the document intermediate for a text file
as the plain-text reader describes it, from its rules alone.

usage: textref.py --vocab VOCAB IN > OUT
VOCAB is the listing doc-vocab prints (role, letters, ... tab-separated)."""
import argparse
import sys

ESC, GS, US, RS = b"\x1b", b"\x1d", b"\x1f", b"\x1e"
ROLES = ["document-identification", "margins", "extended-tab-map", "tab", "hard-new-line",
         "soft-page-break", "hard-page-break", "control-character", "pc-characters"]


def load_vocab(path):
    letters = {}
    with open(path, encoding="ascii") as f:
        for row in f:
            cols = row.rstrip("\n").split("\t")
            if len(cols) >= 2 and not cols[0].startswith("list:"):
                letters[cols[0]] = cols[1].encode("ascii")
    missing = [r for r in ROLES if r not in letters]
    if missing:
        sys.exit("vocabulary lacks " + ", ".join(missing))
    return letters


class Writer:
    def __init__(self, letters):
        self.v = letters
        self.out = bytearray()

    def record(self, role, fields=()):
        self.out += ESC + GS + self.v[role]
        for f in fields:
            self.out += f + US
        self.out += RS

    @staticmethod
    def dec(n):
        return str(n).encode()

    @staticmethod
    def hexb(n):
        return b"%02X" % n


def convert(data, w):
    w.record("document-identification", [w.dec(41)])
    w.record("margins", [w.dec(n) for n in (0, 0, 1, 132)])
    cmap = [0] * 32
    for col in range(0, 65, 5):
        cmap[col // 8] |= 0x80 >> (col % 8)
    w.record("extended-tab-map", [w.hexb(b) for b in cmap] + [w.hexb(0)] * 20)

    pos = 0
    pushed = []

    def get():
        nonlocal pos
        if pushed:
            return pushed.pop()
        if pos >= len(data):
            return None
        pos += 1
        return data[pos - 1]

    buf = []            # the line buffer's bytes
    complete = False
    wrapping = False
    counter = 0

    def read_line():
        nonlocal complete
        if complete:
            return True
        while len(buf) < 131:
            c = get()
            if c is None:
                return False
            buf.append(0x20 if c == 0 else c)
            if c in (0x0A, 0x0D):
                complete = True
                if c == 0x0D:
                    n = get()
                    if n is not None and n != 0x0A:
                        pushed.append(n)
                break
        return True

    def cut():
        nonlocal complete, wrapping, buf
        if complete and not wrapping:
            line = buf[:]
            complete = wrapping = False
            buf = []
            return line
        if len(buf) > 76:
            wrapping = True
            at = 76
            for i in range(75, 38, -1):
                if buf[i] == 0x20:
                    at = i + 1
                    break
            line = buf[:at] + [0x0D]
            buf = buf[at:]
            return line
        line = buf[:]
        if complete:
            complete = wrapping = False
        else:
            line.append(0x0D)
        buf = []
        return line

    def char_record(c):
        w.record("pc-characters" if c >= 0x20 else "control-character", [w.hexb(c)])

    def write(line):
        nonlocal counter
        for c in line[:131]:
            if c in (0x0A, 0x0D):
                break
            if 0x20 <= c <= 0x7E:
                w.out.append(c)
            elif c == 0x09:
                w.record("tab")
            elif c == 0x0C:
                if wrapping:
                    char_record(c)
                else:
                    w.record("hard-page-break")
                    counter = 0
            else:
                char_record(c)
        w.record("hard-new-line")

    ended = False
    while not ended:
        if not read_line():
            ended = True
        while True:
            write(cut())
            counter += 1
            if counter - 1 >= 54:
                w.record("soft-page-break")
                counter = 0
            if not (ended and buf):
                break
    return bytes(w.out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vocab", required=True)
    ap.add_argument("input")
    a = ap.parse_args()
    with open(a.input, "rb") as f:
        data = f.read()
    sys.stdout.buffer.write(convert(data, Writer(load_vocab(a.vocab))))


if __name__ == "__main__":
    main()
