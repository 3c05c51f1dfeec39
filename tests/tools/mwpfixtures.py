#!/usr/bin/env python3
"""Writes the MacWrite Pro writer's fixtures, document intermediates in the
project's vocabulary, into tests/fixtures/mac/ (or the folder given):

  pro_formats.int     a 14-inch page with a half-inch left margin, Courier 10,
                      a centred line, bold, a PC character, aligned tab stops
                      and a page-number field
  pro_400formats.int  400 paragraphs whose left indents step by 10 twips, so
                      that their formats fill three pages of the writer's store
  pro_notes.int       a header, a footer, a second header body (skipped) and two
                      notes in the text
  pro_1000notes.int   a thousand notes
  pro_frames.int      a frame moving with its text, a frame on the page and a
                      frame close with no frame open
  pro_picture.int     an announced picture with its embedded object (picture.gi),
                      a refused announcement, and a text frame holding an inline
                      picture (inline.pict) after its paragraph
  picture.gi          a small graphics intermediate
  inline.pict         a small PICT without the 512-byte file header
  mw2_document.int    a header, a footer, a note, formats, an announced picture
                      and a page break, for the MacWrite II writer

Also the record builders and read-back helpers the two writers' tests share.

usage: mwpfixtures.py [FOLDER]"""
import base64
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(__file__))
from docint import Hex, Vocabulary  # noqa: E402
from gfxrecords import rec as gfx, words  # noqa: E402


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


def notes(v):
    hnl = v.empty("hard-new-line")
    return b"".join([
        v.rec("header-start", Hex(0), 0, 0, 0, 0, 0), b"My header", v.rec("header-footer-end", 0, Hex(4)),
        v.rec("footer-start", Hex(0), 0, 0, 0, 0, 0), b"My footer", v.rec("header-footer-end", 0, Hex(6)),
        v.rec("header-start", Hex(0), 0, 0, 0, 0, 0), b"Second header", v.rec("header-footer-end", 0, Hex(4)),
        b"Body text", v.empty("note-start"), b"note one", v.empty("note-end"), b" more",
        v.empty("second-note-start"), b"note two", v.empty("second-note-end"), b".", hnl,
    ])


def thousand_notes(v):
    return (v.empty("note-start") + b"n" + v.empty("note-end")) * 1000 + v.empty("hard-new-line")


def hf_end(v, kind):
    return v.rec("header-footer-end", 0, Hex(kind))


def inline(v, data, rect=(0, 0, 20, 30)):
    return v.rec("inline-pict-picture", 0, *rect, 0, *[Hex(b) for b in data])


def temporaries(folder):
    """The scratch and pass files left in the folder."""
    return [n for n in os.listdir(folder) if re.match(r"(?i)^zt\d+\.tmp$", n)]


def pictures(raw):
    """The PICT bytes of every picture object in mwaw2raw's output, in the
    order read (libmwaw puts 512 zero bytes in front of a picture it
    recognises)."""
    objs = [base64.b64decode(d) for d in re.findall(r"image/pict, office:binary-data: ([A-Za-z0-9+/=]+)", raw)]
    return [o[512:] if len(o) > 512 and o[:512] == bytes(512) else o for o in objs]


def frame_open(v, d1, d6, d7, d8, d9):
    """A text frame: hex, d1 to d13, hex h2, two decimals, a text and a decimal."""
    return v.rec("text-frame-start", Hex(0), d1, 0, 0, 0, 0, d6, d7, d8, d9, 0, 0, 0, 0, Hex(0), 0, 0, b"", 0)


def frames(v):
    hnl = v.empty("hard-new-line")
    close = v.empty("text-frame-end")
    return b"".join([
        b"Before", frame_open(v, 2, 2880, 1440, 1440, 1440), b"Frame text", hnl, close, b"After", hnl,
        frame_open(v, 0, 2880, 1440, 2000, 6000), b"Page frame", close, close, b"Kept", hnl,
    ])


def graphics_picture():
    """A 100 x 60 drawing: a filled rectangle."""
    return (gfx(31, b"VLG Graphics File\0") + gfx(1, words(504, 72, 0, 0, 100, 60)) +
            gfx(4, words(1) + bytes([0, 0, 255]) + words(0)) + gfx(14, words(10, 10, 90, 50)) + gfx(0xFFFF))


def inline_pict():
    """PICT version 2, 30 x 20 points: a clip region and a painted rectangle."""
    frame = struct.pack(">4h", 0, 0, 20, 30)
    header = b"\x0c\x00" + struct.pack(">hhiii", -2, 0, 72 << 16, 72 << 16, 0)[:12] + frame + bytes(4)
    body = frame + b"\x00\x11\x02\xff" + header + b"\x00\x01\x00\x0a" + frame + b"\x00\x31" + frame + b"\x00\xff"
    return struct.pack(">H", (len(body) + 2) & 0xFFFF) + body


def picture(v):
    hnl = v.empty("hard-new-line")
    embedded = v.rec("picture", graphics_picture().hex().upper().encode())
    pict = inline_pict()
    top, left, bottom, right = struct.unpack(">4h", pict[2:10])
    return b"".join([
        b"Before", v.rec("picture-frame", 0, 0, 0, 0, 4320, 2880, 0, 0), embedded, b"After", hnl,
        v.rec("picture-frame", 1, 0, 0, 0, 4320, 2880, 0, 0), embedded, b"Next", hnl,
        frame_open(v, 2, 2880, 2880, 1440, 1440), b"Caption", hnl,
        v.rec("inline-pict-picture", 0, top, left, bottom, right, 0, *[Hex(b) for b in pict]),
        v.empty("text-frame-end"), b"End", hnl,
    ])


def mw2_document(v):
    """A header, a footer, a note, a page break, formats and an announced
    picture: what the MacWrite II writer puts into a file."""
    hnl = v.empty("hard-new-line")
    embedded = v.rec("picture", graphics_picture().hex().upper().encode())
    return b"".join([
        v.rec("header-start", Hex(0), 0, 0, 0, 0, 0), b"My header", v.rec("header-footer-end", 0, Hex(4)),
        v.rec("footer-start", Hex(0), 0, 0, 0, 0, 0), b"My footer", v.rec("header-footer-end", 0, Hex(6)),
        formats(v), b"Body", v.empty("note-start"), b"note one", v.empty("note-end"), b" more", hnl,
        b"Before", v.rec("picture-frame", 0, 0, 0, 0, 4320, 2880, 0, 0), embedded, b"After", hnl,
        v.empty("hard-page-break"), b"Second page", hnl,
    ])


FIXTURES = {"pro_formats.int": formats, "pro_400formats.int": many_formats, "pro_notes.int": notes,
            "pro_1000notes.int": thousand_notes, "pro_frames.int": frames, "pro_picture.int": picture,
            "mw2_document.int": mw2_document,
            "picture.gi": lambda v: graphics_picture(), "inline.pict": lambda v: inline_pict()}


def write_fixtures(fixtures):
    """Each fixture into the folder the command line names, else tests/fixtures/mac."""
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fixtures", "mac")
    v = Vocabulary()
    for name, make in fixtures.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(make(v))


def main():
    write_fixtures(FIXTURES)


if __name__ == "__main__":
    main()
