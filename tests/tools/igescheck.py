#!/usr/bin/env python3
"""igescheck.py FILE: reads an IGES file in the fixed ASCII form and checks
its layout: records of 80 columns and CR LF, the section letter in column 73
and a sequence number in 74-80 that counts from 1 in each section, sections
in the order Start, Global, Directory, Parameter, Terminate, the Terminate
counts, each Directory pair's Parameter pointer and count against the
Parameter records and their columns 66-72, and that a record ends inside a
token only when the token is a Hollerith string or longer than a record.

Prints "S=s G=g D=d P=p", "global=<Global text joined>", then per entity
"D<seq> <type> form=<f> status=<8 digits> font=<f> weight=<w> colour=<c>
view=<v> matrix=<m> | <Parameter text joined, without the final ';'>"
(blank fields as 0). On the first fault: one message and exit 1."""
import re
import sys

ORDER = "SGDPT"
STRING_START = re.compile(r"^(\d+)H$")


class Bad(Exception):
    pass


def records(data):
    out = []
    for i in range(0, len(data), 82):
        r = data[i:i + 82]
        n = i // 82 + 1
        if len(r) != 82 or r[80:] != b"\r\n" or b"\r" in r[:80] or b"\n" in r[:80]:
            raise Bad("record %d is not 80 columns and CR LF" % n)
        out.append(r[:80].decode("latin-1"))
    return out


def field(record, first, last):
    """Columns first..last (counted from 1) as an integer; blank is 0."""
    text = record[first - 1:last].strip()
    if not text:
        return 0
    if not re.fullmatch(r"-?\d+", text):
        raise Bad("columns %d-%d hold %r, not a number" % (first, last, text))
    return int(text)


def join(lines, columns, where):
    """The free-format text of a run of records: tokens end at ',' or ';' and
    a count of digits with 'H' opens a string of that many characters; blanks
    outside strings are padding. Returns (text, whether ';' came last)."""
    tokens, cur, left = [], "", 0
    is_string = crossed = ended = False
    for k, line in enumerate(lines):
        for ch in line[:columns]:
            if left > 0:
                cur += ch
                left -= 1
                continue
            if ch == " ":
                continue
            if ended:
                raise Bad("%s: text after the record delimiter" % where)
            cur += ch
            if ch in ",;":
                if crossed and not is_string and len(cur) - 1 <= columns:
                    raise Bad("%s: a record ends inside the token %r" % (where, cur))
                tokens.append(cur)
                ended = ch == ";"
                cur, is_string, crossed = "", False, False
                continue
            m = STRING_START.match(cur)
            if m and not is_string:
                is_string = True
                left = int(m.group(1))
        if cur and k + 1 < len(lines):
            crossed = True
    if left > 0:
        raise Bad("%s: a Hollerith string runs past its records" % where)
    return "".join(tokens) + cur, ended


def main(path):
    try:
        data = open(path, "rb").read()
    except OSError as e:
        raise Bad(str(e))
    lines = records(data)
    if not lines:
        raise Bad("empty file")
    sections = {c: [] for c in ORDER}
    last = 0
    for n, line in enumerate(lines, 1):
        letter = line[72]
        if letter not in ORDER:
            raise Bad("record %d: section letter %r" % (n, letter))
        at = ORDER.index(letter)
        if at < last:
            raise Bad("record %d: section %s after section %s" % (n, letter, ORDER[last]))
        last = at
        seq = line[73:80]
        if not seq.isdigit() or int(seq) != len(sections[letter]) + 1:
            raise Bad("record %d: sequence %r breaks section %s" % (n, seq, letter))
        sections[letter].append(line)
    s, g, d, p, t = (sections[c] for c in ORDER)
    if not s:
        raise Bad("no Start record")
    if len(t) != 1:
        raise Bad("%d Terminate records" % len(t))
    if len(d) % 2:
        raise Bad("odd number of Directory records")
    term = t[0]
    for i, (c, got) in enumerate(zip("SGDP", (s, g, d, p))):
        if term[8 * i] != c or field(term, 8 * i + 2, 8 * i + 8) != len(got):
            raise Bad("Terminate count %r does not match %d %s records" % (term[8 * i:8 * i + 8], len(got), c))
    if term[32:72].strip():
        raise Bad("Terminate record has text in columns 33-72")

    out = ["S=%d G=%d D=%d P=%d" % (len(s), len(g), len(d), len(p))]
    gtext, _ = join(g, 72, "Global") if g else ("", False)
    out.append("global=" + gtext)
    used = [False] * len(p)
    for i in range(0, len(d), 2):
        a, b = d[i], d[i + 1]
        seq = i + 1
        etype = field(a, 1, 8)
        if field(b, 1, 8) != etype:
            raise Bad("D%d: the second record's entity type differs" % seq)
        pointer, count = field(a, 9, 16), field(b, 25, 32)
        if pointer < 1 or count < 1 or pointer + count - 1 > len(p):
            raise Bad("D%d: Parameter pointer %d and count %d miss the records" % (seq, pointer, count))
        mine = p[pointer - 1:pointer - 1 + count]
        for k, line in enumerate(mine):
            if field(line, 66, 72) != seq or line[64] != " ":
                raise Bad("P%d: columns 65-72 do not name D%d" % (pointer + k, seq))
            if used[pointer - 1 + k]:
                raise Bad("P%d belongs to two entities" % (pointer + k))
            used[pointer - 1 + k] = True
        text, ended = join(mine, 64, "D%d" % seq)
        if not ended:
            raise Bad("D%d: Parameter text does not end with ';'" % seq)
        if not text.startswith("%d," % etype) and text != "%d;" % etype:
            raise Bad("D%d: Parameter text does not start with its type: %r" % (seq, text[:20]))
        status = a[64:72].replace(" ", "0")
        out.append("D%d %d form=%d status=%s font=%d weight=%d colour=%d view=%d matrix=%d | %s" % (
            seq, etype, field(b, 33, 40), status, field(a, 25, 32), field(b, 9, 16), field(b, 17, 24),
            field(a, 41, 48), field(a, 49, 56), text[:-1]))
    if not all(used):
        raise Bad("P%d belongs to no entity" % (used.index(False) + 1))
    return out


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: igescheck.py FILE")
        sys.exit(2)
    try:
        lines = main(sys.argv[1])
    except Bad as e:
        print(e)
        sys.exit(1)
    print("\n".join(lines))
