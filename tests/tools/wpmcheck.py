#!/usr/bin/python3
"""Reads a WordPerfect 5.1 secondary merge file as the format describes it and
prints its field names and records, or the first fault.

    wpmcheck.py FILE
    names <name>|<name>...
    record <field>|<field>...

The file is the fixed 184-byte prefix (0xFF "WPC", document area at 184, file
type 10, the prefix index with the initial font), then text in which a
variable-length function code is DE, its subfunction, a length word (little
endian) and that many bytes, the last four of which repeat the length word,
the subfunction and DE. The field-name list opens with DE 62; each name ends
with '~', LF between names, one more '~' closes the list. Each record's field
ends with DE 31 and LF, each record (the name list too) with DE 34 and a page
break 0C. An extended character is C0 code set C0; it prints as {set,code},
other bytes outside 0x20-0x7E as \\xHH. Anything else: "error <what> at
<offset>" and exit 1."""
import sys

PREFIX = bytes.fromhex(
    "FF575043B8000000010A000100000000FBFF050032000000000007000E0000004200000006001000000050000000"
    "0F005600000060000000080002000000B6000000436F75726965722031306370690008007C007800000002000000"
    "000000000000FFFF89003F007800780078002C010100000000DB6BF4017800FE1536105807000000041140C90093"
    "38C7113B00580240FEFEFEFEFEFEFEFFFFFFFFFFFEFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFF0000")
NAMES, FIELD_END, RECORD_END = 0x62, 0x31, 0x34


class Fault(Exception):
    def __init__(self, what, at):
        super().__init__(what)
        self.what, self.at = what, at


def code_group(data, at):
    """The subfunction of the function code at `at` and the offset after it."""
    if at + 4 > len(data):
        raise Fault("function code cut", at)
    sub = data[at + 1]
    length = data[at + 2] | data[at + 3] << 8
    end = at + 4 + length
    if length < 4 or end > len(data):
        raise Fault("function code length %d" % length, at)
    tail = data[end - 4:end]
    if tail[0] | tail[1] << 8 != length or tail[2] != sub or tail[3] != 0xDE:
        raise Fault("function code closing bytes", end - 4)
    return sub, end


def text_until_code(data, at):
    """Printable text up to the next function code: (text, offset of the code)."""
    out = []
    while at < len(data):
        b = data[at]
        if b == 0xDE:
            return "".join(out), at
        if b == 0xC0:
            if at + 4 > len(data) or data[at + 3] != 0xC0:
                raise Fault("extended character", at)
            out.append("{%d,%d}" % (data[at + 2], data[at + 1]))
            at += 4
            continue
        out.append(chr(b) if 0x20 <= b <= 0x7E else "\\x%02X" % b)
        at += 1
    raise Fault("text without its code", at)


def expect(data, at, byte, what):
    if at >= len(data) or data[at] != byte:
        raise Fault(what, at)
    return at + 1


def read_merge(data):
    if data[:len(PREFIX)] != PREFIX:
        at = next((i for i in range(min(len(data), len(PREFIX))) if data[i] != PREFIX[i]), len(data))
        raise Fault("prefix", at)
    at = len(PREFIX)
    if at >= len(data) or data[at] != 0xDE:
        raise Fault("no field-name list", at)
    sub, at = code_group(data, at)
    if sub != NAMES:
        raise Fault("field-name list code %02X" % sub, at)
    text, code_at = text_until_code(data, at)
    if not text.endswith("~"):
        raise Fault("field-name list not closed", code_at)
    body = text[:-1]
    names = []
    if body:
        for part in body.split("\\x0A"):
            if not part.endswith("~"):
                raise Fault("field name without '~'", code_at)
            names.append(part[:-1])
    sub, at = code_group(data, code_at)
    if sub != RECORD_END:
        raise Fault("field-name list ends with code %02X" % sub, code_at)
    at = expect(data, at, 0x0C, "page break after the names")
    records = []
    while at < len(data):
        fields = []
        while True:
            text, code_at = text_until_code(data, at)
            sub, at = code_group(data, code_at)
            if sub == FIELD_END:
                at = expect(data, at, 0x0A, "line feed after a field")
                fields.append(text)
            elif sub == RECORD_END:
                if text:
                    raise Fault("text outside a field", code_at)
                at = expect(data, at, 0x0C, "page break after a record")
                break
            else:
                raise Fault("merge code %02X" % sub, code_at)
        records.append(fields)
    return names, records


def main():
    if len(sys.argv) != 2:
        print("usage: wpmcheck.py FILE", file=sys.stderr)
        return 2
    data = open(sys.argv[1], "rb").read()
    try:
        names, records = read_merge(data)
    except Fault as f:
        print("error %s at %d" % (f.what, f.at))
        return 1
    print("names " + "|".join(names))
    for r in records:
        print("record " + "|".join(r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
