"""Builds document intermediates for tests from the project's record vocabulary.

The letters of each record come from docstream/vocabulary.def, looked up by the
record's role ("hard-new-line"), so no test spells them itself.

    v = Vocabulary()
    v.rec("font", 0, 0, 0, 0, 200, b"Courier New")   # ESC GS letters, fields, RS
    v.empty("hard-new-line")                          # a record without fields

A field is an int (decimal digits), bytes (as they are) or a Hex (upper-case
hexadecimal digits)."""
import os
import re

ESC, GS, US, RS = b"\x1b", b"\x1d", b"\x1f", b"\x1e"
DEFINITIONS = os.path.join(os.path.dirname(__file__), "..", "..", "docstream", "vocabulary.def")
ROW = re.compile(r'^RECORD_KIND\(\s*(\w+),\s*"([^"]*)",\s*"(...)"')


class Hex(int):
    """A field written as two or more upper-case hexadecimal digits."""


def field_bytes(value):
    if isinstance(value, Hex):
        return b"%02X" % value
    if isinstance(value, int):
        return b"%d" % value
    return bytes(value)


class Vocabulary:
    def __init__(self, path=DEFINITIONS):
        self.letters = {}
        with open(path, encoding="ascii") as f:
            for line in f:
                m = ROW.match(line)
                if m:
                    self.letters[m.group(2)] = m.group(3).encode("ascii")

    def start(self, role):
        """ESC GS and the role's three letters."""
        return ESC + GS + self.letters[role]

    def rec(self, role, *fields):
        return self.start(role) + b"".join(field_bytes(f) + US for f in fields) + RS

    def empty(self, role):
        return self.rec(role)
