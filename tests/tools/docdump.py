#!/usr/bin/env python3
"""Dumps a document intermediate, one line per item:

    text <run>                 a run of text bytes outside records
    rec <letters>[ <content>]  a record; in its content a US shows as '|' and a
                               nested record as '{<letters><content>}'

Bytes below 0x20, from 0x7F, and the characters \\ | { } show as \\xHH. An ESC
that GS does not follow, or a record that the end cuts, prints
'error <what> at <offset>' and exits with 1.

The syntax: ESC (0x1B) GS (0x1D), three token characters, fields each ended by
US (0x1F), RS (0x1E); fields may hold whole records; every other byte outside
records is text."""
import sys

ESC, GS, RS, US = 0x1B, 0x1D, 0x1E, 0x1F


class Cut(Exception):
    def __init__(self, what, offset):
        super().__init__(what)
        self.what, self.offset = what, offset


def show(b):
    if b < 0x20 or b >= 0x7F or b in b"\\|{}":
        return "\\x%02x" % b
    return chr(b)


def token(data, start):
    """The letters of the record whose ESC is at start."""
    if start + 1 < len(data) and data[start + 1] != GS:
        raise Cut("ESC without GS", start)
    if start + 5 > len(data):
        raise Cut("record cut by the end", start)
    return "".join(show(b) for b in data[start + 2:start + 5])


def record(data, start):
    """The record whose ESC is at start: (letters, content, offset after its RS).
    Nested records are kept on a stack of [letters, content]."""
    open_records = [[token(data, start), []]]
    i = start + 5
    while True:
        if i >= len(data):
            raise Cut("record cut by the end", start)
        b = data[i]
        if b == ESC:
            open_records.append([token(data, i), []])
            i += 5
            continue
        i += 1
        if b != RS:
            open_records[-1][1].append("|" if b == US else show(b))
            continue
        letters, content = open_records.pop()
        if not open_records:
            return letters, "".join(content), i
        open_records[-1][1].append("{" + letters + "".join(content) + "}")


def dump(data, out):
    i, text = 0, []
    while i < len(data):
        if data[i] != ESC:
            text.append(show(data[i]))
            i += 1
            continue
        if text:
            out.append("text " + "".join(text))
            text = []
        letters, content, i = record(data, i)
        out.append("rec " + letters + (" " + content if content else ""))
    if text:
        out.append("text " + "".join(text))


def main():
    if len(sys.argv) != 2:
        print("usage: docdump.py FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    out = []
    try:
        dump(data, out)
        code = 0
    except Cut as e:
        out.append("error %s at %d" % (e.what, e.offset))
        code = 1
    sys.stdout.write("".join(line + "\n" for line in out))
    return code


if __name__ == "__main__":
    sys.exit(main())
