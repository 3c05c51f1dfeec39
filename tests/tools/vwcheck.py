#!/usr/bin/env python3
"""Checks a Volkswriter or Total Word file: the text part, the trailer line and
its padding, the binary layout block and, when present, the "..LYT" block of
layout descriptions. Prints layouts=<n>; exits 1 with a message on any fault.

    vwcheck.py FILE"""
import re
import sys

TRAILER = b"\x1a\x1aLAYOUT 000\r\n"
LAYOUT = 312
RULER = set(b"\\/#.+-")
FIXED = {0: 1, 1: 0, 2: 0, 3: 0, 4: 0, 9: 0, 10: 0, 18: 1, 19: 0, 20: 1, 21: 0, 22: 1,
         25: 0, 26: 0, 27: 3, 28: 0, 29: 0, 30: 63, 32: 0, 33: 0, 34: 65, 35: 0, 36: 0, 37: 0,
         38: 250, 39: 0, 289: 2}
FIXED.update({i: 0 for i in range(12, 18)})
FIXED.update({i: 0 for i in range(292, 312)})
LYT_HEAD = b"..LYT +++LIFETREE TOTAL WORD FILE INFORMATION: DO NOT ALTER LINES BELOW"
LYT_999 = b"..LYT 999;NW1;NC2;NT1;NJ0;NL15;RF1.0;NF0;RB1.0;NM0;NR1;ND1;SC-;"
LYT_LAST = b"..LYT ***;03;#0636"
MARKERS = re.compile(rb"^(?:[\\/#+.!<|][0-9A-F]{2};)*$")
SETTING = re.compile(rb"^(?:[A-Z]{2}-?[0-9]+;)+$")


class Fault(Exception):
    pass


def need(condition, message):
    if not condition:
        raise Fault(message)


def padded(data, at, fill, what):
    """The offset after the fill bytes that take `at` to the next multiple of
    128 (a whole 128 when it already is one)."""
    end = at + 128 - at % 128
    need(len(data) >= end, "%s: file ends in the padding" % what)
    need(data[at:end] == fill * (end - at), "%s: padding at %d is not all %r" % (what, at, fill))
    return end


def check_lyt(text):
    """The "..LYT" block at the end of the text part; the number of layouts it
    describes, or None when there is none."""
    at = text.find(LYT_HEAD)
    if at < 0:
        return None
    need(at == 0 or text[at - 2:at] == b"\r\n", "..LYT block not at a line start")
    need(text.endswith(b"\r\n"), "..LYT block not ended by CR LF")
    lines = text[at:-2].split(b"\r\n")
    need(lines[0] == LYT_HEAD, "..LYT header line")
    need(len(lines) >= 7, "..LYT block too short")
    tail = lines[-6:]
    for k, number in ((0, b"998"), (2, b"997")):
        need(tail[k].startswith(b"..LYT " + number + b";MR") and MARKERS.match(tail[k][12:]),
             "..LYT %s marker line" % number.decode())
        need(tail[k + 1] == b"..LYT " + number + b";", "..LYT %s second line" % number.decode())
    need(tail[4] == LYT_999, "..LYT 999 line")
    need(tail[5] == LYT_LAST, "..LYT *** line")
    count = 0
    body = lines[1:-6]
    i = 0
    while i < len(body):
        count += 1
        prefix = b"..LYT %03d;" % (count % 1000)
        need(body[i].startswith(prefix + b"MR") and MARKERS.match(body[i][len(prefix) + 2:]),
             "..LYT layout %d marker line" % count)
        i += 1
        if count == 1:
            need(i < len(body) and body[i].startswith(prefix + b"OL") and SETTING.match(body[i][len(prefix):]),
                 "..LYT page settings line")
            i += 1
        need(i < len(body) and body[i].startswith(prefix + b"LD") and body[i].endswith(b"LAt;"),
             "..LYT layout %d settings line" % count)
        i += 1
    return count


def check(data):
    at = data.find(TRAILER)
    need(at >= 0, "no trailer line")
    text = data[:at]
    block = padded(data, at + len(TRAILER), b"\x1a", "trailer")
    need(len(data) >= block + 4, "no layout block header")
    n = data[block + 3]
    need(1 <= n <= 15, "layout count %d" % n)
    need(data[block + 2] == 2, "layout block kind %d" % data[block + 2])
    need(int.from_bytes(data[block:block + 2], "little") == LAYOUT * n + 2, "layout block size")
    for k in range(n):
        lay = data[block + 4 + LAYOUT * k:block + 4 + LAYOUT * (k + 1)]
        need(len(lay) == LAYOUT, "layout %d cut" % (k + 1))
        for offset, value in FIXED.items():
            need(lay[offset] == value, "layout %d byte %d is %d, not %d" % (k + 1, offset, lay[offset], value))
        need(all(b in RULER for b in lay[40:289]), "layout %d ruler" % (k + 1))
    end = padded(data, block + 4 + LAYOUT * n, b"\0", "layout block")
    need(data[end:] == b"\x1a" * 128, "the final 128 bytes 0x1A")
    described = check_lyt(text)
    for m in re.finditer(rb"(?:^|\n)\.\.(LAYOUT|TWFMT) ([0-9]+) \r\n", text):
        number = int(m.group(2))
        need(number >= 1, "layout line %d" % number)
        if described is None:
            need(m.group(1) == b"LAYOUT" and number <= n, "layout line %d of %d stored" % (number, n))
        else:
            need(number <= max(described, 1), "layout line %d of %d described" % (number, described))
            need((m.group(1) == b"TWFMT") == (number > 15), "layout line %d named %s" % (number, m.group(1)))
    return n


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            n = check(f.read())
    except (OSError, Fault) as e:
        print("vwcheck: %s: %s" % (sys.argv[1], e), file=sys.stderr)
        return 1
    print("layouts=%d" % n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
