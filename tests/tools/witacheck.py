#!/usr/bin/env python3
"""witacheck.py FILE: lists a WITA 2.00 document's markers and checks its structure.

A marker is one byte of 0xF8-0xFE and a 16-bit big-endian number: FB/FA element
start/end, F9/F8 group start/end, FE/FD state start/end, FC single. Every other
byte is text (element values included). One line per marker ("F9 2", "FC 5"),
and "text <escaped>" per run of other bytes. Exits 1 with a message on the first
fault: the file must start with the document group and end with its end, carry
the version, creator and settings items first, nest and close groups and
elements by their numbers, keep elements inside groups, end a state only after
it started (the font state 18 may end once more, closed early before the first
text) and hold at most one text group."""
import sys

MARKERS = range(0xF8, 0xFF)


def parse(data):
    """[(marker byte, number) or ('text', bytes)]; ValueError on a cut marker."""
    items, i, run = [], 0, bytearray()
    while i < len(data):
        c = data[i]
        if c in MARKERS:
            if i + 3 > len(data):
                raise ValueError("marker %02X cut at byte %d" % (c, i))
            if run:
                items.append(("text", bytes(run)))
                run = bytearray()
            items.append((c, int.from_bytes(data[i + 1:i + 3], "big")))
            i += 3
        else:
            run.append(c)
            i += 1
    if run:
        items.append(("text", bytes(run)))
    return items


def escaped(b):
    return "".join(chr(x) if 0x20 <= x < 0x7F and x != 0x5C else "\\x%02x" % x for x in b)


def show(item):
    if item[0] == "text":
        return "text " + escaped(item[1])
    return "%02X %d" % item


def text_of(item, length=None):
    return item[0] == "text" and (length is None or len(item[1]) == length)


def check_start(items):
    """Items 1-5: the document group, version, word 2, creator, settings, 53, 33, 34."""
    want = [(0xF9, 1), (0xFB, 1), b"02.00", (0xFA, 1), (0xFB, 2), 2, (0xFA, 2), (0xF9, 8),
            b"Created By Quorvex", (0xF8, 8), (0xF9, 15), (0xFB, 53), b"\x01", (0xFA, 53),
            (0xFB, 33), 2, (0xFA, 33), (0xFB, 34), 2, (0xFA, 34)]
    if len(items) < len(want):
        raise ValueError("the file layout's first items are incomplete")
    for k, (w, got) in enumerate(zip(want, items)):
        if isinstance(w, tuple):
            ok = got == w
        elif isinstance(w, int):
            ok = text_of(got, w)
        else:
            ok = got == ("text", w)
        if not ok:
            raise ValueError("item %d of the layout: %s where %r belongs" % (k, show(got), w))


def walk(items):
    stack, states, text_groups = [], {}, 0
    for k, item in enumerate(items):
        kind, n = item
        if kind == "text":
            continue
        if kind in (0xF9, 0xFB):
            if kind == 0xFB and not any(s[0] == 0xF9 for s in stack):
                raise ValueError("element %d outside a group (item %d)" % (n, k))
            if kind == 0xF9 and n == 2:
                text_groups += 1
                if text_groups > 1:
                    raise ValueError("a second text group (item %d)" % k)
            if k > 0 and not stack:
                raise ValueError("%s after the document group ended" % show(item))
            stack.append((kind, n))
        elif kind in (0xF8, 0xFA):
            if not stack or stack[-1] != (kind + 1, n):
                open_ = show(stack[-1]) if stack else "nothing"
                raise ValueError("%s closes %s (item %d)" % (show(item), open_, k))
            stack.pop()
        elif kind == 0xFE:
            states[n] = states.get(n, 0) + 1
        elif kind == 0xFD:
            if states.get(n):
                states[n] -= 1
            elif n != 18:
                raise ValueError("FD %d without FE %d (item %d)" % (n, n, k))
    if stack:
        raise ValueError("still open at the end: %s" % ", ".join(show(s) for s in stack))


def main():
    if len(sys.argv) != 2:
        print("usage: witacheck.py FILE", file=sys.stderr)
        return 2
    data = open(sys.argv[1], "rb").read()
    try:
        if data[:3] != b"\xf9\x00\x01":
            raise ValueError("the file does not start with F9 1")
        if data[-3:] != b"\xf8\x00\x01":
            raise ValueError("the file does not end with F8 1")
        items = parse(data)
        for item in items:
            print(show(item))
        check_start(items)
        walk(items)
    except ValueError as e:
        print("witacheck: %s: %s" % (sys.argv[1], e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
