#!/usr/bin/python3
"""Walks an ICL Office Power document (6.0 or 7.0) and lists it, one item a line:

    version 6.0|7.0
    setting NAME=VALUE        one per row of the settings block (33 or 37)
    style L K                 7.0: the style block's length and its K font rows
    layout F1|...|F50         a layout record
    running MARKER KIND TEXT  a header (2) or footer (3) block behind a layout record
    ruler LENGTH B0 B1 I=BB,...  a ruler: its non-zero bytes from byte 2 by index
    body                      after the initial ruler
    attr HHLL                 attribute bits (SO)
    set TYPE HEX              an inline setting (CAN and its bytes)
    text RUN                  anything else of the body
    summary V1|V2|V3|V4
    fontkeys V1|...|V14       7.0
    trailer V

Values and runs are escaped: 0x20-0x7E as they are, a backslash doubled, any
other byte as \\xhh. Anything the format does not allow ends the walk with
"error WHAT at OFFSET" and exit status 1."""
import sys

ESC, ENQ, BEL, BS, HT, LF, SO, SI, CAN, FS, GS, RS, US = 0x1B, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x0E, 0x0F, 0x18, 0x1C, 0x1D, 0x1E, 0x1F

SETTINGS = [
    ("pitch", 3, 6), ("orientation", 5, 2), ("point", 3, 6), ("style", 1, 25), ("ps", 4, 1), ("italic", 4, 1),
    ("serif", 4, 1), ("printer", 1, 14), ("family", 1, 14), ("fontset", 1, 14), ("font", 1, 14), ("form", 1, 14),
    ("add_left", 3, 3), ("bin", 5, 2), ("hzlines", 3, 2), ("hzchars", 3, 2), ("cfdec", 3, 2), ("cfparen", 4, 1),
    ("cfcomma", 4, 1), ("cfzero", 1, 10), ("enh_new", 5, 2), ("notes", 1, 61), ("env", 5, 2), ("banner_bin", 1, 2),
    ("envelope_bin", 1, 2), ("first_sheet_bin", 1, 2), ("other_sheets_bin", 1, 2), ("del_marker", 1, 21),
    ("change_flag", 1, 1), ("wpstats", 4, 1), ("cfradix", 1, 2), ("cftsep", 1, 2), ("language", 3, 3),
    ("setwidth", 3, 6), ("leading", 3, 6), ("font_id", 3, 4), ("notestyle", 5, 2)]
STYLE_KEYS = [
    ("key11", 1, 7), ("key12", 1, 7), ("context", 1, 6), ("point", 3, 5), ("setwidth", 3, 5), ("leading", 3, 5),
    ("style", 1, 26), ("ps", 4, 2), ("serif", 4, 2), ("italic", 4, 2), ("bold", 4, 2), ("underline", 4, 2),
    ("font_id", 3, 4), ("slot_index", 3, 4), ("notes", 1, 103)]
SUMMARY = [("num_graphs", 1, 6), ("num_pages", 1, 6), ("num_docs", 1, 6), ("page_range", 1, 6)]
FONT_KEYS = [
    ("fontset", 1, 14), ("font", 1, 14), ("family", 1, 6), ("style", 1, 25), ("pitch", 1, 6), ("point", 1, 6),
    ("ps", 4, 1), ("italic", 4, 1), ("bold", 4, 1), ("orientation", 5, 2), ("serif", 4, 1), ("want_bold", 4, 1),
    ("want_ital", 4, 1), ("want_bi", 4, 1)]
STYLE_HEAD = (b"\x1f8859-1\x1d6.0\n\x1eb\x1c43057\x1cy\x1cu\x1cn\x1cn\x1c\x1c\x1cn\x1cn\x1cn\x1cn\x1c")
INLINE_SIZES = {2: 6, 3: 6, 11: 2, 14: 2, 16: 2}


class Bad(Exception):
    def __init__(self, what, at):
        super().__init__(what)
        self.what, self.at = what, at


def esc(data):
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b <= 0x7E:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


class Walker:
    def __init__(self, data):
        self.d, self.p, self.out = data, 0, []

    def need(self, n, what):
        if self.p + n > len(self.d):
            raise Bad("end of file in " + what, self.p)

    def byte(self, what):
        self.need(1, what)
        self.p += 1
        return self.d[self.p - 1]

    def expect(self, text, what):
        self.need(len(text), what)
        if self.d[self.p:self.p + len(text)] != text:
            raise Bad(what, self.p)
        self.p += len(text)

    def line(self, what):
        """The bytes up to the next LF, which is consumed."""
        end = self.d.find(b"\n", self.p)
        if end < 0:
            raise Bad("no line end in " + what, self.p)
        s = self.d[self.p:end]
        self.p = end + 1
        return s

    def key_rows(self, table, what, extra=None):
        at = self.p
        rows = self.line(what).split(bytes([GS]))
        if len(rows) != len(table):
            raise Bad("%s: %d rows, not %d" % (what, len(rows), len(table)), at)
        for row, (name, a, b) in zip(rows, table):
            want = b"%s\x1c%d\x1c%d" % (name.encode(), a, b) + (b"\x1c" + extra if extra else b"")
            if row != want:
                raise Bad("%s: row %s" % (what, esc(row)), at)

    def values(self, count, what):
        at = self.p
        vals = self.line(what).split(bytes([GS]))
        if len(vals) != count:
            raise Bad("%s: %d values, not %d" % (what, len(vals), count), at)
        return vals

    # ---- head ----------------------------------------------------------------------
    def version(self):
        self.expect(bytes([ESC]), "version line")
        v = self.line("version line")
        if v == b"1\x1d6.0":
            self.v7 = False
        elif v == b"8859-1\x1d7.0":
            self.v7 = True
        else:
            raise Bad("version line", 0)
        self.out.append("version " + ("7.0" if self.v7 else "6.0"))

    def settings(self):
        rows = 37 if self.v7 else 33
        self.expect(b"\x18\x05%d\x1d" % rows, "settings block")
        self.key_rows(SETTINGS[:rows], "settings rows")
        for (name, _, _), v in zip(SETTINGS, self.values(rows, "settings values")):
            self.out.append("setting %s=%s" % (name, esc(v)))

    def style(self):
        self.expect(b"\x18\x0f", "style block")
        self.need(4, "style length")
        length = self.d[self.p] | self.d[self.p + 1] << 8
        if self.d[self.p + 2] or self.d[self.p + 3]:
            raise Bad("style length", self.p)
        self.p += 4
        start = self.p
        self.expect(STYLE_HEAD, "style head")
        count = b""
        while self.d[self.p:self.p + 1].isdigit():
            count += self.d[self.p:self.p + 1]
            self.p += 1
        self.expect(b"\x1c15\x1cn\x1e", "style head")
        k = int(count)
        self.key_rows(STYLE_KEYS, "style keys", b"1")
        for i in range(1, k + 1):
            at = self.p
            f = self.line("font row").split(bytes([GS]))
            if len(f) != 15 or f[14] != b"" or f[13] != b"%d" % i or any(f[9:13]) or f[4] != b"":
                raise Bad("font row %d" % i, at)
            if f[3] != f[5] or not f[3].isdigit() or f[1] != f[2] or f[0] != f[6][:5] or f[7] not in (b"", b"*") \
                    or f[8] not in (b"", b"*"):
                raise Bad("font row %d" % i, at)
        if self.p - start != length:
            raise Bad("style length %d, block %d" % (length, self.p - start), start - 4)
        self.out.append("style %d %d" % (length, k))

    def layout(self):
        at = self.p
        self.expect(bytes([ENQ, GS]), "layout record")
        f = self.line("layout record").split(bytes([GS]))
        if len(f) != 51 or f[50] != b"":
            raise Bad("layout record of %d fields" % (len(f) - 1), at)
        self.out.append("layout " + "|".join(esc(x) for x in f[:50]))
        while self.p < len(self.d) and self.d[self.p] in (2, 3):
            self.running()

    def structure(self, what):
        """Steps over a ruler, attribute bits or inline setting at p; its bytes."""
        b = self.d[self.p]
        at = self.p
        if b in (FS, 0x01):
            self.need(2, what)
            n = 261 if 64 <= self.d[self.p + 1] < 128 else 258
        elif b == SO:
            n = 3
        else:
            self.need(2, what)
            n = 2 + INLINE_SIZES.get(self.d[self.p + 1], 0)
        self.need(n, what)
        self.p += n
        return self.d[at:self.p]

    def running(self):
        at = self.p
        marker = self.byte("running text")
        kind = self.byte("running text")
        content = bytearray()
        while True:
            if self.p >= len(self.d):
                raise Bad("running text without its end", at)
            b = self.d[self.p]
            if b == marker:
                self.p += 1
                break
            if b in (FS, 0x01, SO, CAN):
                content += self.structure("running text")
            else:
                content.append(b)
                self.p += 1
        self.out.append("running %d %d %s" % (marker, kind, esc(content)))

    def ruler(self, what):
        r = self.structure(what)
        marks = ",".join("%d=%02x" % (i, v) for i, v in enumerate(r) if i >= 2 and v)
        self.out.append("ruler %d %02x %02x %s" % (len(r), r[0], r[1], marks))

    # ---- body and tail ----------------------------------------------------------------
    def body(self):
        run = bytearray()

        def flush():
            if run:
                self.out.append("text " + esc(run))
                run.clear()
        while True:
            if self.p >= len(self.d):
                raise Bad("end of file in the body", self.p)
            b = self.d[self.p]
            if b == CAN and self.d[self.p + 1:self.p + 2] == bytes([BEL]):
                flush()
                return
            if b == FS:
                flush()
                self.ruler("body ruler")
            elif b == SO:
                flush()
                s = self.structure("attribute bits")
                self.out.append("attr %02x%02x" % (s[1], s[2]))
            elif b == CAN:
                flush()
                s = self.structure("inline setting")
                if len(s) == 2:
                    raise Bad("inline setting of type %d" % s[1], self.p - 2)
                self.out.append("set %02x %s" % (s[1], s[2:].hex()))
            elif b == ENQ:
                flush()
                self.layout()
            elif b in (0x01, ESC):
                raise Bad("byte %02x in the body" % b, self.p)
            else:
                run.append(b)
                self.p += 1

    def tail(self):
        start = self.p
        self.expect(b"\x18\x07\x18\x094\x1d", "summary block")
        self.key_rows(SUMMARY, "summary rows")
        v = self.values(4, "summary values")
        self.out.append("summary " + "|".join(esc(x) for x in v))
        count = self.p - start + 4
        if self.v7:
            fk = self.p
            self.expect(b"\x18\x0a14\x1d", "font-key block")
            at = self.p
            parts = self.line("font-key block").split(bytes([GS]))
            if len(parts) != 28:
                raise Bad("font-key block of %d parts" % len(parts), at)
            for row, (name, a, b) in zip(parts[:14], FONT_KEYS):
                if row != b"%s\x1c%d\x1c%d" % (name.encode(), a, b):
                    raise Bad("font-key row %s" % esc(row), at)
            self.out.append("fontkeys " + "|".join(esc(x) for x in parts[14:]))
            count = self.p - start + 5
        at = self.p
        self.expect(b"\x18\x08", "trailer")
        self.need(4, "trailer")
        lo, hi, z1, z2 = self.d[self.p:self.p + 4]
        self.p += 4
        v = lo + 255 * hi
        if lo >= 255 or z1 or z2 or v != count:
            raise Bad("trailer %d, blocks %d" % (v, count), at)
        self.out.append("trailer %d" % v)
        if self.p != len(self.d):
            raise Bad("bytes after the trailer", self.p)

    def walk(self):
        self.version()
        self.settings()
        if self.v7:
            self.style()
        if self.d[self.p:self.p + 1] != bytes([ENQ]):
            raise Bad("no first layout record", self.p)
        self.layout()
        if self.d[self.p:self.p + 1] != b"\x01":
            raise Bad("no initial ruler", self.p)
        self.ruler("initial ruler")
        self.out.append("body")
        self.body()
        self.tail()


def main():
    data = open(sys.argv[1], "rb").read()
    w = Walker(data)
    try:
        w.walk()
    except Bad as e:
        sys.stdout.write("\n".join(w.out + ["error %s at %d" % (e.what, e.at)]) + "\n")
        return 1
    sys.stdout.write("\n".join(w.out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
