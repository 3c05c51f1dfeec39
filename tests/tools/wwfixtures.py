#!/usr/bin/env python3
"""Writes the WiziWord writer's fixtures, document intermediates in the
project's vocabulary, into tests/fixtures/office/ (or the folder given):

  wiziword_picture.int  a document summary, a font, a style definition and its
                        use, bold text, a header, a text frame, a defined table
                        of two cells, a contents entry, a page break and a
                        picture (tests/fixtures/mac/picture.gi) in a frame
  wiziword_text.int     paragraphs with margins, tab stops, line spacing and
                        alignments, character records and a table in cell mode

usage: wwfixtures.py [FOLDER]"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from docint import Hex, Vocabulary  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURE = os.path.join(HERE, "..", "fixtures", "mac", "picture.gi")


def picture_frame(v, picture, *place):
    return (v.rec("picture-frame", 0, 1, *place) + v.rec("picture", picture.hex().upper().encode())
            + v.empty("picture-frame-end"))


def with_picture(v, picture):
    hnl = v.empty("hard-new-line")
    return b"".join([
        v.rec("document-summary", b"", b"Ann", b"", b"", b"", b"", b"Comment", b"Memo", b"C:\\DOCS\\REPORT.DOC"),
        v.rec("font-table-entry", 0, b"Times"),
        v.rec("style-definition", b"Heading", 2), v.empty("bold-on"), v.rec("line-spacing", 0, 0, 360),
        v.empty("end-of-style-definition"),
        v.rec("header-start", Hex(0), 0, 0, 0, 0, 1), b"Running head", hnl, v.rec("header-footer-end", 0, Hex(8)),
        v.rec("style-use", b"Heading", 2), v.empty("end-of-style-use"), b"Title", hnl,
        b"Plain ", v.empty("bold-on"), b"bold", v.empty("bold-off"), b" text.", hnl,
        v.rec("text-frame-start", Hex(0), 0, 0, 0, 0, 1, 2880, 720, 1440, 2880, 0, 0, 0, 0),
        b"In a frame", hnl, v.empty("text-frame-end"),
        v.rec("column-definition", Hex(0), 2, 0, 20, 0, 20, 40, 0),
        v.empty("columns-on"), v.rec("row-start-with-cell-count", 2, 0),
        v.rec("cell-properties", 0, 1, 1, 0, 2), b"left", v.rec("cell-properties", 1, 1, 1, 0, 3), b"right",
        v.empty("columns-off"), hnl,
        v.rec("index-or-contents-mark", Hex(1), b"Contents", b"entry"), b"Entry", v.empty("end-of-marked-text"), hnl,
        b"Before the picture", hnl,
        picture_frame(v, picture, 1440, 2880, 2880, 1440),
        v.empty("hard-page-break"), b"Second section", hnl,
    ])


def text_features(v):
    hnl = v.empty("hard-new-line")
    return b"".join([
        v.rec("page-length", 0, 0, 66, 0, 15840),
        v.rec("margins", 0, 0, 10, 75, 1440, 10800),
        v.rec("page-numbering", 0, 0, 0, 3, 2),
        v.rec("tab-map", *[Hex(0)] * 40),
        b"Margins", hnl,
        v.rec("paragraph-indents", 0, 5, 1440, 2160),
        b"Hanging indent paragraph", hnl,
        v.empty("paragraph-centred"), b"Centred", hnl,
        v.empty("justification-on"), b"Justified", hnl, v.empty("justification-off"),
        v.rec("line-spacing", 0, 2), b"Double", hnl,
        b"caf", v.rec("extended-character", 437, Hex(0x82)), v.rec("fallback-character", Hex(0x65)), b"!", hnl,
        v.rec("pc-characters", Hex(0x41), Hex(0x9C)), v.empty("tab"), b"x", hnl,
        v.empty("lower-case-on"), b"LOWER", v.empty("lower-case-off"), v.empty("upper-case-on"), b"upper",
        v.empty("upper-case-off"), hnl,
        v.empty("columns-on"), v.rec("row-start-with-cell-count", 3), b"a", v.empty("column-break-next-cell"), b"b",
        v.empty("row-end"), v.empty("columns-off"), hnl,
        v.empty("section-break"), b"New section", hnl,
    ])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "fixtures", "office")
    v = Vocabulary()
    picture = open(PICTURE, "rb").read()
    for name, data in (("wiziword_picture.int", with_picture(v, picture)),
                       ("wiziword_text.int", text_features(v))):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
