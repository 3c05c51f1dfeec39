#!/usr/bin/env python3
"""Freelance presentation (PRE) files for tests, from the format's description.

    premake.py seeds DIR          the fuzz seeds of the reader into DIR
    premake.py bench FILE [PAGES] the benchmark file: PAGES pages (2000), each
                                  on a chain of three master pages, 20 objects a page

A file is a 68-byte header, records of a 16-bit type and a 16-bit length
(little-endian) and the end mark 0xFFFF. A record of type | 0x8000 continues
in chunks: each further chunk has a 4-byte header (type word, bit 15 set
while another chunk follows; length word). Builders answer bytes; pre() puts
the header in front and the end mark behind.
"""
import os
import struct
import sys

HEADER = bytes.fromhex("00014000444542524000") + bytes(58)
END = b"\xff\xff"

PAGE, MASTER, PALETTE, SKIPPED, SYMBOL_END, BITMAP_ROWS, BITMAP_END = 3, 4, 6, 7, 12, 26, 27
STYLE_TABLE, STYLE, SYMBOL_BEGIN, CURVE, TEXT, ELLIPSE, BITMAP_OLD = 29, 30, 59, 63, 64, 65, 67
RECTANGLE, SYMBOL_LIBRARY, COLOUR_MAP, ATTRIBUTES, BITMAP, LIST_END = 52, 83, 87, 89, 91, 16385


def w(*values):
    return struct.pack("<%dh" % len(values), *values)


def record(kind, body, chunks=None):
    """A record; with chunks (a list of sizes summing to the body's length) a
    continued record of that many chunks."""
    if not chunks or len(chunks) == 1:
        return struct.pack("<HH", kind, len(body)) + body
    assert sum(chunks) == len(body)
    out, at = bytearray(struct.pack("<HH", kind | 0x8000, chunks[0]) + body[:chunks[0]]), chunks[0]
    for i, n in enumerate(chunks[1:], 1):
        more = 0x8000 if i < len(chunks) - 1 else 0
        out += struct.pack("<HH", kind | more, n) + body[at:at + n]
        at += n
    return bytes(out)


def page_body(link=-1, fill=1, colour=0, extra=b""):
    return w(0, link) + bytes(88) + bytes([fill]) + bytes(7) + struct.pack("<H", colour) + extra


def page(link=-1, fill=1, colour=0, extra=b""):
    return record(PAGE, page_body(link, fill, colour, extra))


def master(link=-1, fill=1, colour=0, extra=b""):
    return record(MASTER, page_body(link, fill, colour, extra))


def object_header(width=0, style=0, fill=1):
    return bytes(4) + bytes([width, style]) + bytes(7) + bytes([fill])


def attributes(line=0, fill=0, extra=b""):
    return record(ATTRIBUTES, struct.pack("<HH", line, fill) + extra)


def quad(kind, corners, width=0, style=0, fill=1, colours=(0, 0), chunks=None):
    """A rectangle or ellipse of four corners (x1, y1, ... x4, y4) and its
    attribute record (none when colours is None)."""
    body = object_header(width, style, fill) + bytes(4) + w(*corners)
    out = record(kind, body, chunks)
    return out + (attributes(*colours) if colours is not None else b"")


def rectangle(x1, y1, x2, y2, **k):
    return quad(RECTANGLE, (x1, y1, x2, y1, x2, y2, x1, y2), **k)


def ellipse(x1, y1, x2, y2, **k):
    return quad(ELLIPSE, (x1, y1, x2, y1, x2, y2, x1, y2), **k)


def curve(first, segments, points, n=None, box=(0, 0, 0, 0), width=0, style=0, fill=1, colours=(0, 0),
          chunks=None):
    """Segments are (count, kind) pairs: kind 0 takes count points, kind 1 three
    a count; n sizes the reader's store (3n + 3 points), by default enough."""
    if n is None:
        n = max(1, (len(points) + 2) // 3)
    body = object_header(width, style, fill) + w(n, len(segments)) + bytes(3) + w(*first) + w(*box)
    body += b"".join(struct.pack("<hB", c, kind) for c, kind in segments)
    body += b"".join(w(*p) for p in points)
    out = record(CURVE, body, chunks)
    return out + (attributes(*colours) if colours is not None else b"")


def palette(entries):
    """entries: {index: 0xBBGGRR as the file's three bytes low first}."""
    table = bytearray(1024)
    for i, c in entries.items():
        table[4 * i:4 * i + 3] = bytes([c & 255, c >> 8 & 255, c >> 16 & 255])
    return record(PALETTE, bytes(325) + bytes(table))


def colour_map(entries, n=None):
    """entries: {i: palette index} for colour number 256 + i."""
    if n is None:
        n = max(entries) + 1 if entries else 0
    return record(COLOUR_MAP, w(0, n) + bytes(18) + w(*[entries.get(i, 0) for i in range(n)]))


def bitmap_header(width, height, bits, pal, window=tuple(range(1, 9)), extra=b"", mark=512):
    return record(BITMAP, struct.pack("<HH", 0, mark) + bytes(273) + struct.pack("<8I", *window) + bytes(46) +
                  struct.pack("<4H", width, height, 0, bits) + pal + extra)


def bitmap(width, height, bits, pal, rows, per_record=None):
    """A bitmap: header, the rows (each padded to 4 bytes) in records of
    per_record bytes (all in one by default), end record."""
    size = (bits * width + 7) // 8
    data = b"".join(r[:size].ljust(size, b"\0") + bytes(-size % 4) for r in rows)
    step = per_record or max(1, len(data))
    out = bitmap_header(width, height, bits, pal)
    for at in range(0, len(data), step):
        out += record(BITMAP_ROWS, data[at:at + step])
    return out + record(BITMAP_END, b"")


def symbol_library(symbols):
    """symbols: a list of object-record byte strings, one per symbol."""
    out = record(SYMBOL_LIBRARY, bytes(4))
    for s in symbols:
        out += record(SYMBOL_BEGIN, bytes(2)) + s + record(SYMBOL_END, bytes(2))
    return out


def style_table(count):
    return record(STYLE_TABLE, w(count))


def style(entry, items):
    """A style record: items such as b"fn=Arial,fs=400,bs=1,"."""
    return record(STYLE, w(entry) + items)


def text(data, entries=b"{name=S,r=0}", box=(1000, 1000, 5000, 3000), wrap=None, vertical=0, n=None,
         header=None, colours=(0, 0)):
    """A text block: box (x1, y1, x3, y3) as P1 and P3, P2.x the wrapping edge
    (the box's right by default), the text with its markup, the block style
    entries; n, when given, is the length the record claims for the text."""
    x1, y1, x3, y3 = box
    body = (header or object_header(2, 2)) + bytes(2) + bytes([vertical]) + bytes(10)
    body += struct.pack("<H", len(data) if n is None else n) + bytes(2)
    body += w(x1, y1, x3 if wrap is None else wrap, y1, x3, y3, x1, y3, 0, 0) + data + entries
    return record(TEXT, body) + (attributes(*colours) if colours is not None else b"")


# ---- charts: a header record, data records (tag headers 20, tag data 30), an end record ---------
CHART_BEGIN, CHART_DATA, CHART_END = 501, 502, 503
MISSING = None


def chart_begin(kind, left, top, right, bottom):
    """A chart header: kind and box (top is the larger y)."""
    return record(CHART_BEGIN, struct.pack("<hB4hB", 0, kind, left, top, right, bottom, 0))


def tag_header(tag, *words, tail=b"\0"):
    return record(CHART_DATA, bytes([20]) + struct.pack("<Hh", tag, 0) + w(*words) + tail)


def tag_data(raw):
    return record(CHART_DATA, bytes([30]) + raw)


def chart_values(*values):
    """8-byte reals; MISSING as bytes 6 and 7 E1 FF."""
    return b"".join(bytes(6) + b"\xe1\xff" if v is MISSING else struct.pack("<d", v) for v in values)


def chart_series(number, *values):
    """Series `number` of the values (its first, passed-over value written as 0)."""
    return tag_header(number, len(values) + 1) + tag_data(chart_values(0, *values))


def chart_scale(minimum, maximum, major, minor):
    return tag_header(258) + tag_data(chart_values(minimum, maximum, major, minor))


def chart_texts(tag, *texts):
    """Series names (1026), category labels (1537), value labels (355) or the
    titles and axis texts (512, 768, 1281, 1282)."""
    head = tag_header(tag, len(texts) + 1) if tag in (1026, 1537, 355) else tag_header(tag)
    return head + tag_data(b"\0" + b"".join(t + b"\0" for t in texts))


def chart_colours(*numbers):
    """The series colour numbers: entry k for series k (30 + k, 60 + k the 3D faces)."""
    return tag_header(80, len(numbers), 0, 0) + tag_data(w(*numbers))


def chart_codes(tag, *codes):
    """Series width (67) or style (68) codes."""
    return tag_header(tag, len(codes)) + tag_data(bytes(codes))


def legend_mode(mode, data=None):
    """Tag 1113: the mode byte; data (13 bytes) for modes 0 and 6."""
    return tag_header(1113, 0, 0, 0, tail=bytes([mode])) + (tag_data(data) if data is not None else b"")


def chart_kind(kind):
    return tag_header(88) + tag_data(bytes(3) + bytes([kind]))


def bar_settings(percent, depth, angle):
    return tag_header(89) + tag_data(w(percent, 0, 0, 0, 0, 0, 0, depth, angle))


chart_end = record(CHART_END, b"")


def chart_seed():
    """One chart of each drawing routine, with titles, legends of each layout,
    series arrays, plot and label settings and a missing value."""
    pal = palette({1: 0x0000FF, 2: 0x00FF00, 3: 0xFF0000, 4: 0x808080, 5: 0x00FFFF, 6: 0xFF00FF})
    names = chart_texts(1026, b"North", b"South", b"East", b"West")
    cats = chart_texts(1537, b"Q1", b"Q2", b"Q3")
    plot = (tag_header(2366) + tag_data(bytes(8) + b"\x01") + tag_header(2371) + tag_data(bytes(5) + b"\x02") +
            tag_header(2372) + tag_data(bytes(5) + b"\x07") + tag_header(2384, 0, 0, 0, tail=b"\0") +
            tag_data(bytes(18) + w(4, 1)) + tag_header(1616, 0, 0, 0, tail=b"\0") + tag_data(w(0, 2, 3)))
    bars = (chart_begin(7, 500, 7500, 5000, 4500) + plot + chart_texts(355, b"0", b"5", b"10") +
            chart_texts(512, b"Sales", b"by region", b"") + chart_texts(1026, b"North", b"South") + cats +
            chart_colours(0, 1, 2) + chart_scale(0, 10, 5, 1) + chart_series(1, 2, MISSING, 6) +
            chart_series(2, 8, 12, 0) + chart_end)
    depth = (chart_begin(135, 5500, 7500, 10500, 4500) + legend_mode(0, w(3, 0, 1, 1, 0, 7) + b"\0") +
             tag_header(1113, 0, 0, 0, tail=b"\x02") + bar_settings(80, 40, 30) + names + cats +
             chart_colours(*range(1, 5), *([0] * 26), *range(1, 5), *([0] * 26), *range(2, 6)) +
             chart_scale(-5, 10, 5, MISSING) + b"".join(chart_series(s, s, -s, 2 * s) for s in (1, 2, 3, 4)) +
             chart_end)
    horizontal = (chart_begin(2, 500, 4000, 5000, 500) + chart_texts(1281, b"Quarter") + chart_texts(1282, b"Units") +
                  chart_texts(1026, b"North", b"", b"South") + cats + chart_scale(-10, 10, 5, 2.5) +
                  chart_series(1, 3, -4, 9) + chart_series(3, 1, 2, MISSING) + chart_end)
    line = (chart_begin(7, 5500, 4000, 10500, 500) + chart_kind(3) + chart_codes(67, 0, 2, 4) +
            chart_codes(68, 7, 2, 3) + chart_texts(1026, b"Plan", b"Actual") + cats + chart_scale(0, 100, 25, 5) +
            chart_series(1, 10, 50, 90) + chart_series(2, 20, MISSING, 70) + chart_end)
    pie = (chart_begin(13, 500, 4000, 5000, 500) + chart_texts(1026, b"Share") +
           chart_texts(1537, b"A", b"B", b"C", b"D", b"E") + chart_series(1, 1, 2, MISSING, 3, 4) + chart_end)
    pies = (chart_begin(6, 5500, 4000, 10500, 500) + chart_texts(1026, b"One", b"Two", b"Three") +
            chart_texts(1537, b"X", b"Y", b"Z") + b"".join(chart_series(s, 1, s, 2) for s in (1, 2, 3)) + chart_end)
    return pre(page(), pal, bars, depth, horizontal, line, pie, pies, page(), bars)


def pre(*records):
    return HEADER + b"".join(records) + END


# ---- the reader's seeds ---------------------------------------------------------------------
def seeds():
    pal = palette({1: 0x0000FF, 2: 0x00FF00, 3: 0xFF0000, 4: 0x808080})
    objects = (rectangle(100, 100, 2000, 1500, width=2, style=2, colours=(1, 2)) +
               quad(RECTANGLE, (3000, 1000, 4000, 1500, 3500, 2500, 2500, 2000), style=3, fill=9, colours=(3, 4)) +
               ellipse(5000, 1000, 7000, 2000, style=6, fill=15, colours=(2, 300)) +
               curve((1000, 3000), [(3, 0)], [(2000, 3000), (2000, 4000), (1000, 3000)], fill=12, colours=(1, 3)) +
               curve((4000, 3000), [(1, 0), (2, 1), (1, 0)],
                     [(4500, 3000), (4600, 3500), (4700, 3500), (4800, 3000), (4900, 3500), (5000, 3500),
                      (5100, 3000), (5500, 3000)], fill=15, colours=(3, 1)))
    yield "objects.pre", pre(page(), pal, colour_map({44: 3, 45: 2}, 50), objects)
    yield "masters.pre", pre(master(fill=15), rectangle(10, 10, 500, 500, colours=(1, 1)),
                             master(link=1, colour=4), ellipse(600, 600, 900, 900),
                             page(link=2), rectangle(1000, 1000, 1200, 1200),
                             page(link=1), rectangle(2000, 2000, 2200, 2200))
    yield "chunked.pre", pre(page(), pal,
                             quad(RECTANGLE, (100, 100, 900, 100, 900, 900, 100, 900), chunks=[20, 10, 4]),
                             curve((0, 0), [(2, 0)], [(100, 100), (200, 0)], chunks=[30, 5, 9]),
                             record(SKIPPED, bytes(12), [4, 4, 4]))
    rows = [bytes([0xF0 ^ i, 0x0F, i]) for i in range(5)]
    yield "bitmap.pre", pre(page(), bitmap(20, 5, 1, bytes.fromhex("102030f0e0d0"), rows, per_record=7),
                            bitmap(3, 2, 8, bytes(range(256)) * 3, [b"\1\2\3", b"\4\5\6"]))
    library = symbol_library([rectangle(0, 0, 100, 100), ellipse(0, 0, 200, 100) + rectangle(50, 0, 150, 50)])
    yield "symbols.pre", pre(library, page(), rectangle(500, 500, 800, 800), page(), rectangle(1, 1, 2, 2))
    styles = [b"fn=Arial,fs=400,bs=1,", b"fn=Times New Roman,fs=200,qm=2,bs=1,", b"fs=300,bu=0,bz=100,if=50,ip=100,",
              b"fs=300,bu=118,bz=80,b2=3,", b"fs=300,bu=5,bz=100,", b"fs=300,bu=16,bz=100,", b"fs=300,bu=23,bz=120,",
              b"fs=300,bu=9,bz=60,qm=1,fe=3,f2=2,hy=1,zz=9,"]
    head = [style_table(len(styles))] + [style(i, t) for i, t in enumerate(styles)]
    blocks = [text(b"First<=second<-third<=<=fifth"), text(b"x<|y a<<b <fs=200+f2=3+fe=33>big<fn=Courier>mono", vertical=1),
              text(b"Wrapped words run over the edge of a narrow box", b"{name=Body,r=2}", wrap=2200),
              text(b"<Body>styled<=next", b"{name=S,r=0}{name=Body,r=4}", vertical=2)]
    blocks += [text(b"Bullet %d<=again" % k, b"{name=S,r=%d}" % k) for k in range(2, len(styles))]
    blocks += [text(b"no frame", colours=None), text(b"lone <fs=300", b"{r=99}{name=" + b"N" * 100 + b"}")]
    yield "text.pre", pre(*head, library, page(), pal, *blocks, page(), text(b"page two"))
    yield "chart.pre", chart_seed()
    yield "sweep.pre", pre(library, master(fill=15), rectangle(10, 10, 500, 500), master(link=1),
                           ellipse(600, 600, 900, 900), page(link=2), pal, rectangle(1000, 1000, 1200, 1200),
                           page(link=1), rectangle(2000, 2000, 2200, 2200))


# ---- the benchmark's file ---------------------------------------------------------------------
def bench(pages=2000):
    """About 10 KB a page: three chained master pages, then 20 objects."""
    out = [HEADER, palette({i: i * 0x010101 for i in range(256)})]
    masters = 0
    for p in range(pages):
        for k in range(3):
            masters += 1
            link = masters - 1 if k else -1
            out.append(master(link=link, fill=15 if k else 1, extra=bytes(300)))
            out.append(rectangle(10 + k, 10, 500, 500, colours=(k, k + 1)))
        out.append(page(link=masters, extra=bytes(100)))
        for i in range(20):
            x = (i * 400) % 10000
            kind = i % 4
            if kind == 0:
                out.append(rectangle(x, 100, x + 300, 400, width=i % 5, colours=(i, i + 1)))
            elif kind == 1:
                out.append(ellipse(x, 500, x + 300, 900, colours=(i, 300)))
            elif kind == 2:
                pts = [(x + 2 * j, 1000 + (j % 7) * 40) for j in range(150)]
                out.append(curve((x, 1000), [(50, 1)], pts, colours=(i, i)))
            else:
                pts = [(x + j, 2000 + (j % 3) * 50) for j in range(200)]
                out.append(curve((x, 2000), [(200, 0)], pts, fill=15, colours=(i, i)))
    out.append(END)
    return b"".join(out)


def main(argv):
    if len(argv) >= 3 and argv[1] == "seeds":
        os.makedirs(argv[2], exist_ok=True)
        for name, data in seeds():
            with open(os.path.join(argv[2], name), "wb") as f:
                f.write(data)
        return 0
    if len(argv) >= 3 and argv[1] == "bench":
        with open(argv[2], "wb") as f:
            f.write(bench(int(argv[3]) if len(argv) > 3 else 2000))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
