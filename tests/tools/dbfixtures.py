#!/usr/bin/env python3
"""Database intermediates for the merge-data and database writers, in the
project's vocabulary: a header record whose first field is the offset of the
field definitions, records of fields, the data end, then the definitions.

    database(v, rows, names, widths, types) -> bytes

Run as a script it writes tests/fixtures/office/merge_db.int (or into the
folder given): three fields (text, numeric, logical), three records, one with
a PC character and a hyphen inside a field.

usage: dbfixtures.py [FOLDER]"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from docint import ESC, GS, RS, US, Hex, Vocabulary  # noqa: E402

OFFSET_DIGITS = 11


def header(offset):
    """The database header: ESC GS, its letters, the offset's digits padded to
    11 characters, US, RS (16 bytes before the US)."""
    return ESC + GS + b"BFB" + str(offset).encode().ljust(OFFSET_DIGITS) + US + RS


def data(v, rows):
    out = b""
    for row in rows:
        out += v.empty("database-field-end").join(row) + v.empty("database-record-end")
    return out + v.empty("database-data-end")


def definitions(v, names, widths=None, types=None, count_record=None):
    n = len(names)
    widths = widths or [10] * n
    types = types or [0] * n
    out = count_record if count_record is not None else v.rec("database-field-count", 0, 0, n, 0)
    out += v.rec("database-field-names", *names)
    out += v.rec("database-field-widths", *widths, *widths)
    out += v.rec("database-field-types", *types)
    return out


def database(v, rows, names, widths=None, types=None, body=None, defs=None):
    """The whole intermediate; body and defs, when given, replace the data and
    the definitions as they stand."""
    body = data(v, rows) if body is None else body
    defs = definitions(v, names, widths, types) if defs is None else defs
    return header(len(header(0)) + len(body)) + body + defs


def merge_db(v):
    rows = [[b"Anna", b"12", b"true"],
            [b"Jos" + v.rec("pc-characters", Hex(0x82)) + b" Ortega" + v.empty("hyphen") + b"Ruiz", b"7", b"no"],
            [b"Bob", b"", b"Y"]]
    return database(v, rows, [b"Name", b"Amount", b"Paid"], [12, 6, 1], [0, 2, 5])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fixtures", "office")
    with open(os.path.join(folder, "merge_db.int"), "wb") as f:
        f.write(merge_db(Vocabulary()))


if __name__ == "__main__":
    main()
