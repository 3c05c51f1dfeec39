#!/usr/bin/env python3
"""Writes the Micrografx writer's vector fixture, a graphics intermediate, into
tests/fixtures/drawing/ (or the folder given):

  groups.int  a group holding a composite that holds a path, with a text, a
              polyline, an arc and a rectangle spread over the three levels

usage: drwfixtures.py [FOLDER]"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gfxrecords import rec, words  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def colour(rgb):
    return bytes([rgb & 255, rgb >> 8 & 255, rgb >> 16])


def groups():
    pts = lambda *p: b"".join(words(x, y) for x, y in p)  # noqa: E731
    return b"".join([
        rec(31, b"VLG Graphics File\0"), rec(1, words(999, 72, 0, 0, 576, 432)),
        rec(3, words(1) + colour(0x336699) + words(2, 2)), rec(4, words(2) + colour(0xCC0000) + words(0)),
        rec(46),
        rec(23, words(18) + b"Times Roman\0"), rec(22, words(4500)), rec(24, pts((36, 400)) + b"Grouped text\0"),
        rec(26),
        rec(15, words(5) + pts((10, 10), (60, 80), (120, 20), (200, 200), (260, 30))),
        rec(33),
        rec(17, pts((300, 200)) + words(80, 50) + pts((380, 200), (300, 250))),
        rec(34),
        rec(14, pts((400, 300), (500, 400))),
        rec(27),
        rec(47),
        rec(0xFFFF),
    ])


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "fixtures", "drawing")
    with open(os.path.join(folder, "groups.int"), "wb") as f:
        f.write(groups())
