#!/usr/bin/env python3
"""Writes the MacWrite Pro writer's fixtures, document intermediates in the
project's vocabulary, into tests/fixtures/mac/ (or the folder given):

  pro_formats.int     a 14-inch page with a half-inch left margin, Courier 10,
                      a centred line, bold, a PC character, aligned tab stops
                      and a page-number field
  pro_400formats.int  400 paragraphs whose left indents step by 10 twips, so
                      that their formats fill three pages of the writer's store

usage: mwpfixtures.py [FOLDER]"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from docint import Hex, Vocabulary  # noqa: E402


def column_bits(columns):
    """The 32 column-bit fields of an extended tab map: field i covers columns
    8i to 8i + 7, bit 7 first."""
    fields = [0] * 32
    for c in columns:
        fields[c // 8] |= 0x80 >> (c % 8)
    return [Hex(f) for f in fields]


def formats(v):
    alignment = [Hex(0x12), Hex(0x30)] + [Hex(0)] * 18   # centre, right; decimal
    fills = [Hex(0)] * 40
    return b"".join([
        v.rec("page-length", 0, 0, 84, 0, 20160),
        v.rec("margins", 0, 0, 5, 80, 720, 11520),
        v.rec("font", 0, 0, 0, 0, 200, b"Courier New"),
        v.rec("extended-tab-map", *column_bits([20, 30, 40]), *alignment, *fills, 3, 2880, 4320, 5760),
        v.rec("centre", 0), b"Centred", v.empty("end-of-centre"), v.empty("hard-new-line"),
        v.empty("bold-on"), b"Bold", v.empty("bold-off"), b" plain", v.empty("hard-new-line"),
        b"caf", v.rec("pc-characters", Hex(0x82)), v.empty("tab"), b"x", v.empty("hard-new-line"),
        b"Page ", v.empty("page-number-field"), v.empty("hard-new-line"),
    ])


def many_formats(v, count=400):
    return b"".join(v.rec("indent-to-tab-stop", 0, 0, 0, 10 * k) + b"P%d" % k + v.empty("hard-new-line")
                    for k in range(1, count + 1))


FIXTURES = {"pro_formats.int": formats, "pro_400formats.int": many_formats}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fixtures", "mac")
    v = Vocabulary()
    for name, make in FIXTURES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(make(v))


if __name__ == "__main__":
    main()
