#!/usr/bin/env python3
"""defcheck.py FILE: reads a DEF (Document Exchange Format) file and checks its
form: the start commands; every '$' opens a command "$(", two capitals of the
format's words, parameters without ')' or control bytes, ")"; numbers 0-65535;
one 0x1A, the last byte; no control byte but the tab; after the first $(DH)
only definitions and the switch-offs of the header and footer words, which
follow that $(DH) directly. Prints one command or text run a line; exits 1 with
a message on the first fault."""
import re
import sys

WORDS = set("WY UM PG LN SB SC SK BY BN IY IN UY UN VY VN DY DN XY XN YY YN SY SN FY FN CN RF JS LF "
            "IL IR IF TB SO SA SI SD SJ PS FF DH HB HO HE FB FO FE FT FR".split())
KINDS = {"HB", "HO", "HE", "FB", "FO", "FE"}
STARTS = (b"$(WY)$(UM240)$(PGS2040,2640)$(LN0,40,0)$(PGNN,N,0)", b"$(WY)$(PGS2040,2640)$(LN0,40,0)$(PGNN,N,0)")
NUMBER = re.compile(rb"[0-9]+")


def fail(message):
    print("defcheck: " + message, file=sys.stderr)
    sys.exit(1)


def items(body):
    """(kind, word, parameters, offset): kind 'cmd' or 'text'."""
    at = 0
    while at < len(body):
        if body[at] == 0x24:
            if body[at + 1:at + 2] != b"(":
                fail("offset %d: '$' without '('" % at)
            word = body[at + 2:at + 4]
            if len(word) < 2 or not all(0x41 <= c <= 0x5A for c in word):
                fail("offset %d: no two capitals after '$('" % at)
            word = word.decode("ascii")
            if word not in WORDS:
                fail("offset %d: unknown word %s" % (at, word))
            end = body.find(b")", at + 4)
            if end < 0:
                fail("offset %d: command $(%s never closed" % (at, word))
            params = body[at + 4:end]
            for c in params:
                if c < 0x20 or c == 0x24 or c == 0x28:
                    fail("offset %d: byte 0x%02X inside $(%s" % (at, c, word))
            if word != "FF":
                for m in NUMBER.finditer(params):
                    if int(m.group()) > 65535:
                        fail("offset %d: number %s above 65535 in $(%s" % (at, m.group().decode(), word))
            yield "cmd", word, params, at
            at = end + 1
        else:
            end = body.find(b"$", at)
            end = len(body) if end < 0 else end
            run = body[at:end]
            for i, c in enumerate(run):
                if c < 0x20 and c != 0x09:
                    fail("offset %d: control byte 0x%02X in the text" % (at + i, c))
            yield "text", None, run, at
            at = end


def main():
    if len(sys.argv) != 2:
        fail("usage: defcheck.py FILE")
    data = open(sys.argv[1], "rb").read()
    if not data.endswith(b"\x1a"):
        fail("the last byte is not 0x1A")
    if data.count(b"\x1a") != 1:
        fail("0x1A not only at the end")
    body = data[:-1]
    if not any(body.startswith(s) for s in STARTS):
        fail("the start commands are missing")
    seen_dh = False
    switch_offs = True  # still right behind the first $(DH)
    out = sys.stdout
    for kind, word, params, at in items(body):
        if kind == "text":
            out.write("text %r\n" % params.decode("latin-1"))
            if seen_dh:
                switch_offs = False
            continue
        out.write("$(%s%s)\n" % (word, params.decode("latin-1")))
        if word == "DH":
            if seen_dh:
                switch_offs = False
            seen_dh = True
            continue
        if not seen_dh:
            continue
        if word in KINDS:
            if params != b"0":
                fail("offset %d: $(%s%s) after the first $(DH)" % (at, word, params.decode("latin-1")))
            if not switch_offs:
                fail("offset %d: switch-off $(%s0) not right behind the first $(DH)" % (at, word))
            continue
        switch_offs = False
        if word == "FR":
            fail("offset %d: footnote reference after the first $(DH)" % at)
    return 0


if __name__ == "__main__":
    sys.exit(main())
