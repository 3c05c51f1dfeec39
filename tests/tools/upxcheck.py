#!/usr/bin/python3
"""Checks a Uniplex-II Plus text file line by line.

    upxcheck.py FILE [--crlf]

Every line ends with LF (with --crlf CR LF, except the font and language
command lines, which end with LF alone). A text line that ends with "@@" is
followed by its attribute line: letters of the attribute and printer-font
tables and blanks, no longer than the text before "@@". A ruler line holds
'.', tab-stop letters, 'L', 'H', 'I' and one right-margin letter, last. A line
that begins with '.' and two capitals is a dot command, one of those the
format knows. No line passes 399 characters before "@@".

Prints "lines N text T attribute A ruler R dot D", or "error WHAT at line K"
and exits 1."""
import re
import sys

LINE_LIMIT = 399
ATTRIBUTE_LETTERS = set(b" [EDNCMAIVJK") | set(b"ABGHIOPQRSZ")
RULER = re.compile(rb"^[.TcaL#HI]*L[.TcaL#HI]*[RMAJ]$|^[RMAJ]$")
NUMBER = rb"(0|[1-9][0-9]*)"
DOT_COMMANDS = [
    rb"\.PA",
    rb"\.PL " + NUMBER,
    rb"\.PM " + NUMBER,
    rb"\.SP " + NUMBER + rb"(\.5)?",
    rb"\.HM " + NUMBER,
    rb"\.FM " + NUMBER,
    rb"\.HE " + NUMBER,
    rb"\.FO " + NUMBER,
    rb"\.PN " + NUMBER,
    rb"\.NS [RrAaNnTt]{1,8}",
    rb"\.FN NORMAL, [^,]*, " + NUMBER,
    rb"\.UP 1 [0-9]{3} [A-Za-z-]+",
    rb"\.RE .*",
    rb"\.IX .*",
    rb"\.IC .*",
    rb"\.FS",
    rb"\.FE",
    rb"\.FTS",
    rb"\.FTD",
    rb"\.GR \S+ s b " + NUMBER + b" " + NUMBER + b" " + NUMBER,
]
DOT = re.compile(b"^(?:" + b"|".join(DOT_COMMANDS) + b")$", re.S)
LF_ONLY = (b".FN", b".UP")


def check(data, crlf):
    if data and not data.endswith(b"\n"):
        return "error no line end at line %d" % (data.count(b"\n") + 1)
    lines = data.split(b"\n")[:-1] if data else []
    counts = {"text": 0, "attribute": 0, "ruler": 0, "dot": 0}
    want_attributes = None
    for k, raw in enumerate(lines, 1):
        if raw.startswith(LF_ONLY) or not crlf:
            if raw.endswith(b"\r"):
                return "error CR LF at line %d" % k
            line = raw
        else:
            if not raw.endswith(b"\r"):
                return "error LF without CR at line %d" % k
            line = raw[:-1]
        if b"\r" in line:
            return "error CR inside at line %d" % k
        if want_attributes is not None:
            if len(line) > want_attributes:
                return "error attribute line longer than its text at line %d" % k
            if any(c not in ATTRIBUTE_LETTERS for c in line):
                return "error attribute letter at line %d" % k
            counts["attribute"] += 1
            want_attributes = None
            continue
        text = line[:-2] if line.endswith(b"@@") else line
        if len(text) > LINE_LIMIT:
            return "error line of %d characters at line %d" % (len(text), k)
        if RULER.match(line):
            counts["ruler"] += 1
            continue
        if re.match(rb"^\.[A-Z]{2}", line):
            if not DOT.match(line):
                return "error dot command at line %d" % k
            counts["dot"] += 1
            continue
        counts["text"] += 1
        if line.endswith(b"@@"):
            want_attributes = len(text)
    if want_attributes is not None:
        return "error attribute line missing at line %d" % (len(lines) + 1)
    return "lines %d text %d attribute %d ruler %d dot %d" % (
        len(lines), counts["text"], counts["attribute"], counts["ruler"], counts["dot"])


def main():
    args = [a for a in sys.argv[1:] if a != "--crlf"]
    if len(args) != 1:
        print("usage: upxcheck.py FILE [--crlf]")
        return 2
    with open(args[0], "rb") as f:
        result = check(f.read(), "--crlf" in sys.argv[1:])
    print(result)
    return 1 if result.startswith("error") else 0


if __name__ == "__main__":
    sys.exit(main())
