#!/usr/bin/python3
"""Checks a CEOwrite text file: CR LF lines, the first line's "**" command,
well-formed command lines, "#" ruler texts and the control bytes of the text.

    ceocheck.py FILE

Prints "lines <n> commands <c>" and a "command <name>" line per command, or
"error <what> at line <k>" and exits 1."""
import re
import sys

RS, US, DC1 = b"\x1e", b"\x1f", b"\x11"
FIRST_LINE = b".** 2 " + RS + US + b"2006"

NUMBER = re.compile(rb"^[0-9]+$")
# name -> (number, form of the text): "empty", "number", "yesno", "text",
# "spacing", "ruler", or a fixed text.
COMMANDS = {
    b"**": (2006, b"2"),
    b"D": (439, "text"),
    b"right-justify": (119, "yesno"),
    b"*--": (230, "empty"),
    b"top-margin": (1834, "number"),
    b"space": (473, "spacing"),
    b"TC": (521, "text"),
    b"font": (1823, "text"),
    b"horizontal-pitch": (267, "pitch"),
    b"widow-orphan-protection": (437, "yesno"),
    b"landscape": (380, "yesno"),
    b"density": (1828, "density"),
    b"paper-size": (266, "number"),
    b"body-size": (265, "number"),
    b"*FOOTNOTE-START*": (547, "empty"),
    b"*FOOTNOTE-END*": (548, "empty"),
    b"fn-at-end": (554, "yesno"),
    b"fn-left": (550, "number"),
    b"fn-right": (551, "number"),
    b"*HEADER-START*": (234, "empty"),
    b"*FOOTER-START*": (235, "empty"),
    b"odd": (245, "empty"),
    b"even": (244, "empty"),
    b"*HEADER-END*": (237, "empty"),
    b"*FOOTER-END*": (238, "empty"),
    b"snake": (1812, "number"),
    b"#": (0, "ruler"),
}
ATTRIBUTE_BYTES = (0x1E, 0x13, 0x10, 0x18, 0x19, 0x1F, 0x08)
RULER_FLAGS = (0x04, 0x08, 0x40, 0xC0)
RULER_BYTES = {0x20 | a | b | c for a in (0, 0x04) for b in (0, 0x08) for c in (0, 0x40, 0xC0)}


class Bad(Exception):
    pass


def check_text_form(form, text):
    if form == "empty":
        ok = text == b""
    elif form == "number":
        ok = NUMBER.match(text) is not None
    elif form == "pitch":
        ok = NUMBER.match(text) is not None and 6 <= int(text) <= 20
    elif form == "density":
        ok = text in (b"6", b"8")
    elif form == "spacing":
        ok = re.match(rb"^[0-9]*\.[0-9][0-9]$", text) is not None
    elif form == "yesno":
        ok = text in (b"Y " + RS + DC1 + b"1", b"N " + RS + DC1 + b"0")
    elif form == "text":
        ok = all(c >= 0x20 for c in text)
    elif form == "ruler":
        ok = len(text) <= 256 and all(c in RULER_BYTES for c in text)
    else:
        ok = text == form
    if not ok:
        raise Bad("bad text %r" % text)


def check_command(line):
    """The command's name when the line is one of the table's commands, else None."""
    name = line[1:].split(b" ", 1)[0]
    if name not in COMMANDS:
        return None
    number, form = COMMANDS[name]
    rest = line[len(name) + 2:]
    if len(line) < len(name) + 2 or line[len(name) + 1:len(name) + 2] != b" ":
        raise Bad("command %s without its blank" % name.decode("latin-1"))
    if number:
        tail = b" " + RS + US + str(number).encode()
        if not rest.endswith(tail):
            raise Bad("command %s without its number %d" % (name.decode("latin-1"), number))
        rest = rest[:-len(tail)]
    check_text_form(form, rest)
    return name.decode("latin-1")


def check_text(line, finished):
    counts = {b: 0 for b in ATTRIBUTE_BYTES}
    i = 0
    while i < len(line):
        c = line[i]
        if c in counts:
            counts[c] += 1
        elif c == 0x0F:
            if i + 2 >= len(line):
                raise Bad("SI sequence cut")
            kind, value = line[i + 1], line[i + 2]
            if not (kind in (0x30, 0x31) and value >= 33 or kind == 0x7F and value >= 128):
                raise Bad("bad SI sequence")
            i += 2
        elif c == 0x17:
            if i + 1 >= len(line) or not 0x30 <= line[i + 1] <= 0x39:
                raise Bad("note mark without its number")
        elif c in (0x1B, 0x1C):
            if not finished or i != len(line) - 1:
                raise Bad("paragraph end byte 0x%02X inside a line" % c)
        elif c < 0x20 and c not in (0x04, 0x14, 0x1D):
            raise Bad("control byte 0x%02X" % c)
        i += 1
    for b, n in counts.items():
        if n % 2:
            raise Bad("attribute byte 0x%02X an odd number of times" % b)


def check(data):
    lines = data.split(b"\r\n")
    last_finished = lines[-1] == b""
    if last_finished:
        lines.pop()
    commands = []
    for k, line in enumerate(lines, 1):
        finished = k < len(lines) or last_finished
        try:
            if b"\r" in line or b"\n" in line:
                raise Bad("line end not CR LF")
            if k == 1 and line != FIRST_LINE:
                raise Bad("first line is not the \"**\" command")
            name = check_command(line) if line.startswith(b".") else None
            if name is not None:
                if not finished:
                    raise Bad("command line without CR LF")
                commands.append(name)
            else:
                check_text(line, finished)
        except Bad as e:
            return "error %s at line %d" % (e, k), 1
    if not lines:
        return "error first line is not the \"**\" command at line 1", 1
    out = ["lines %d commands %d" % (len(lines), len(commands))]
    out += ["command " + n for n in commands]
    return "\n".join(out), 0


def main():
    if len(sys.argv) != 2:
        print("usage: ceocheck.py FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        text, code = check(f.read())
    print(text)
    return code


if __name__ == "__main__":
    sys.exit(main())
