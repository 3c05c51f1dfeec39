"""The Office Power character table against the published code pages: every
row's characters in pages 437, Macintosh, 850, Windows, ISO 8859-1 and
ISO 8859-2 as Python's codecs give them, the symbol column as the project's
code-page table has it, and the telling rows exactly."""
import os
import re
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from progtest import check, finish  # noqa: E402

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "..")
TABLE = open(os.path.join(ROOT, "filters", "office", "officepower", "chartable.cpp")).read()
KERNEL = open(os.path.join(ROOT, "kernel", "codepage.cpp")).read()
ROW = re.compile(r"^\s*\{([-\d,\s]+)\},\s*// (\d+) (.*)$", re.M)
PAGES = ["cp437", "mac_roman", "cp850", "cp1252", "latin-1", None, "iso8859_2"]
TELLING = [(7, 161, -1, 149, 183, -1, -1), (20, 166, 20, 182, 182, -1, -1), (21, 164, 21, 167, 167, -1, 167),
           (96, 212, 96, 145, 96, -1, 96), (39, 213, 39, 146, 39, -1, 39), (34, 210, 34, 147, 34, -1, 34)]

symbol = {}
for m in re.finditer(r"\{\{([^}]*)\}, 0x([0-9A-F]+)\},\s*// \d+ (.*)", KERNEL):
    values, mask = [int(x) for x in m.group(1).split(",")], int(m.group(2), 16)
    if mask & 1 << 5:
        symbol.setdefault(m.group(3).strip(), values[5])


def published(page, ch):
    try:
        b = ch.encode(page)
    except UnicodeEncodeError:
        return -1
    return b[0] if len(b) == 1 and b[0] >= 128 else -1


rows = [([int(x) for x in m.group(1).split(",")], m.group(3)) for m in ROW.finditer(TABLE)]
check("147 rows of 7 columns", len(rows) == 147 and all(len(r) == 7 for r, _ in rows))
check("35 rows without an ISO 8859-1 character", sum(r[4] == -1 for r, _ in rows) == 35)
check("the six telling rows first, exactly", [tuple(r) for r, _ in rows[:6]] == TELLING)
bad = []
for values, name in rows[6:]:
    look_alike = name.endswith(" (look-alike)")
    ch = unicodedata.lookup(name.replace(" (look-alike)", ""))
    for k, page in enumerate(PAGES):
        if k == 4 and look_alike:
            want = values[4] if 32 <= values[4] < 127 or values[4] == 183 else None
        elif page is None:
            want = symbol.get(unicodedata.name(ch).lower(), -1)
        else:
            want = published(page, ch)
        if values[k] != want:
            bad.append("%s column %d: %d, not %s" % (name, k, values[k], want))
check("every cell as its page has it (%s)" % "; ".join(bad[:5]), not bad)
finish()
