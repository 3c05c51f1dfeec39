#!/usr/bin/python3
"""Checks a code-page table dump (bytes-probe cptable: ten codes and the mask per
row, comma-separated) against the published code pages as Python's codecs read
them. Prints each disagreement and exits 1 on any.

Rules: the telling rows exactly; rows 0-126 are page 437's 128-254; rows 268-274
are the private page's 1-7 (268-271 with the substitutes G g I i); row 276 is
page 1250's 190 alone; a set bit of a published column holds the row's
character (that of its first set published cell); a published page that has
the row's character has its bit set with that code; a clear bit holds 0 or a
code below 128. Cells listed in cp_peer_allow.txt are exempt from the last three.
"""
import os
import sys

COLUMNS = [437, 9999, 850, 819, 8591, 9998, 8592, 9997, 852, 1250]
CODECS = {437: "cp437", 9999: "mac_roman", 850: "cp850", 819: "cp1252", 8591: "latin-1",
          8592: "iso8859_2", 852: "cp852", 1250: "cp1250"}
# The PC display glyphs of codes 1-31 and 127 (pages 437, 850 and 852).
GLYPHS = ("\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b"
          "\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f"
          "\u2194\u25b2\u25bc")
GLYPH_PAGES = (437, 850, 852)
TELLING = {
    0: [128, 130, 128, 199, 199, 0, 199, 0, 128, 199, 0x035F],
    51: [179, 124, 179, 124, 124, 189, 124, 0, 179, 124, 0x0125],
    96: [224, 97, 97, 0, 0, 97, 0, 0, 0, 0, 0x0021],
    121: [249, 165, 250, 149, 183, 215, 255, 0, 0, 95, 0x007F],
    127: [7, 161, 7, 149, 42, 183, 42, 0, 7, 149, 0x012F],
    268: [71, 71, 71, 71, 71, 0, 71, 1, 71, 71, 0x0080],
    275: [76, 76, 76, 76, 76, 0, 76, 0, 76, 188, 0x0200],
}


def char(page, code):
    """The character of a code in a published page, or None."""
    if page in GLYPH_PAGES and (1 <= code <= 31 or code == 127):
        return GLYPHS[code - 1] if code < 32 else "\u2302"
    if code < 128:
        return None
    try:
        return bytes([code]).decode(CODECS[page])
    except UnicodeDecodeError:
        return None


def code_of(page, ch):
    """Where a published page has a character: above 127 first, then as a glyph."""
    for code in list(range(128, 256)) + list(range(1, 32)) + [127]:
        if char(page, code) == ch:
            return code
    return None


def load_allowed():
    allowed = set()
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cp_peer_allow.txt")) as f:
        for line in f:
            parts = line.split(None, 2)
            if not parts or parts[0].startswith("#"):
                continue
            if len(parts) < 3:
                raise SystemExit(f"cp_peer_allow.txt: a cell needs a reason: {line.strip()}")
            allowed.add((int(parts[0]), int(parts[1])))
    return allowed


def check(rows, allowed):
    errors = []
    if len(rows) != 277 or any(len(r) != 11 for r in rows):
        return ["the dump must hold 277 rows of 11 values"]
    for i, r in enumerate(rows):
        codes, mask = r[:10], r[10]
        if any(not 0 <= v <= 255 for v in codes) or not 0 <= mask < 1 << 10:
            errors.append(f"row {i}: value out of range: {r}")
            continue
        has = lambda page: bool(mask >> COLUMNS.index(page) & 1)  # noqa: E731
        if i in TELLING and r != TELLING[i]:
            errors.append(f"row {i}: telling row is {r}, want {TELLING[i]}")
        if i < 127 and (codes[0] != 128 + i or not has(437)):
            errors.append(f"row {i}: page 437 must hold {128 + i} with its bit")
        if 268 <= i <= 274:
            if codes[7] != i - 267 or not has(9997):
                errors.append(f"row {i}: page 9997 must hold {i - 267} with its bit")
            if i <= 271:
                for k, page in enumerate(COLUMNS):
                    if page in CODECS and codes[k] != ord("GgIi"[i - 268]):
                        errors.append(f"row {i}: page {page} must hold {'GgIi'[i - 268]!r}")
        if i == 276 and (codes[9] != 190 or mask != 1 << 9):
            errors.append(f"row {i}: must be page 1250's 190 alone")
        # The row's character: that of its first set published cell.
        ref = None
        for k, page in enumerate(COLUMNS):
            if page in CODECS and has(page):
                ch = char(page, codes[k])
                if ch is None:
                    errors.append(f"row {i}: {page}:{codes[k]} is no character")
                elif ref is None:
                    ref = ch
                elif ch != ref and (i, page) not in allowed:
                    errors.append(f"row {i}: {page}:{codes[k]} is {ch!r}, the row is {ref!r}")
        for k, page in enumerate(COLUMNS):
            if has(page) or (i, page) in allowed:
                continue
            if codes[k] >= 128:
                errors.append(f"row {i}: clear cell of page {page} holds {codes[k]}, not below 128")
            if ref is not None and page in CODECS:
                where = code_of(page, ref)
                if where is not None:
                    errors.append(f"row {i}: page {page} has {ref!r} at {where} but its bit is clear")
    return errors


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: cp_peer_check.py CSV")
    with open(sys.argv[1]) as f:
        rows = [[int(v) for v in line.split(",")] for line in f if line.strip()]
    errors = check(rows, load_allowed())
    for e in errors:
        print(e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
