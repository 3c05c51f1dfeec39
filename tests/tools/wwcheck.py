#!/usr/bin/python3
"""wwcheck.py FILE: checks the structure of a WiziWord 3.00 file and prints one
line per item (a command, a run of text, a block); exits 1 with a message on
the first fault.

The file is ISO 8859-1 text in which every command stands between two ESC
bytes. It opens with the version and resolution commands; "xs s<n>" and
"xt s<n>, f<k>" are each followed by exactly n bytes and ESC "xs" / "xt" ESC
(text blocks hold text and commands again, picture blocks are opaque); "xm"
comes twice (around the main text) or not at all, and every frame command
stands before the first one."""
import re
import sys

Q = '"'
QUOTED = r'"[^"]*"'
# The commands a file may hold anywhere text may stand.
TEXT_COMMANDS = [
    r'xg s"\d+", n' + QUOTED,
    r'xd a' + QUOTED + r', n' + QUOTED + r', (p[^,]*, )?(c' + QUOTED + r', )?(m' + QUOTED + r', )?',
    r'xk i1, k1, n' + QUOTED + r',f' + QUOTED + r',a[rjcl],p-?\d+,d\d+,s-?\d+,.*',
    r'r1 k1,n' + QUOTED + ',',
    r'r1 k2,n' + QUOTED + r',.*a[rjcl],s-?\d+,',
    r'f\d+',
    r'p-?\d+',
    r'[bi=_ud][01]',
    r't1 n"\d+ \d+ 0 450",w"[-\d ]*"',
    r't2 n"\d+ \d+ \d+ \d+ 1 0 (\d+ 0 0|0 0 0)",b"1 18 0 16",a"[jcrl]  0"',
    r't3',
    r't4',
]
TOP_COMMANDS = [
    r'xm',
    r'xf i" ",d"\d+ \d+ -?\d+ -?\d+ -?\d+ -?\d+",t"\d+ 1 \d+ [01]",m"-?\d+ -?\d+ -?\d+ -?\d+ 0",w\d+,'
    r'r"\d+ \d+",l2(,h"\d+ \d+ \d+")?',
]
BLOCK = re.compile(r'(x[st]) s(\d+)(?:, f(\d+))?')


class Fault(Exception):
    pass


def items(data, at, end, depth):
    """Commands, text runs and blocks of data[at:end]."""
    out = []
    i = at
    while i < end:
        if data[i] != 0x1B:
            j = data.find(b'\x1b', i, end)
            j = end if j < 0 else j
            out.append(('text', data[i:j], i, depth))
            i = j
            continue
        j = data.find(b'\x1b', i + 1, end)
        if j < 0:
            raise Fault('ESC at %d opens a command that is never closed' % i)
        command = data[i + 1:j].decode('latin-1')
        i = j + 1
        m = BLOCK.fullmatch(command)
        if m:
            kind, count, fk = m.group(1), int(m.group(2)), m.group(3)
            if (kind == 'xs') != (fk is None):
                raise Fault('block %r at %d: "xs" has no kind, "xt" needs one' % (command, i))
            if i + count > end:
                raise Fault('block %r at %d runs past the end' % (command, i))
            close = b'\x1b' + kind.encode() + b'\x1b'
            if data[i + count:i + count + 4] != close:
                raise Fault('block %r at %d is not followed by ESC %s ESC' % (command, i, kind))
            out.append(('block', command, i, depth))
            if kind == 'xs':
                out.extend(items(data, i, i + count, depth + 1))
            i += count + 4
            continue
        out.append(('cmd', command, i, depth))
    return out


def check(data):
    lines = []
    if not data.startswith(b'\x1bxv v"WiziWord 3.00"\x1b\x1bxr r1800\x1b'):
        raise Fault('the file does not open with the version and resolution commands')
    all_items = items(data, 0, len(data), 0)
    xm = [n for n, x in enumerate(all_items) if x[0] == 'cmd' and x[1] == 'xm']
    if len(xm) not in (0, 2):
        raise Fault('"xm" comes %d times' % len(xm))
    for n, (what, value, at, depth) in enumerate(all_items):
        if what == 'text':
            lines.append('%d text %r' % (at, value[:60]))
            continue
        if what == 'block':
            lines.append('%d block %s' % (at, value))
            if depth == 0 and xm and n > xm[0]:
                raise Fault('block at %d after the main text started' % at)
            continue
        if n < 2:
            lines.append('%d header %s' % (at, value))
            continue
        allowed = TEXT_COMMANDS + (TOP_COMMANDS if depth == 0 else [])
        if not any(re.fullmatch(p, value, re.S) for p in allowed):
            raise Fault('command at %d is not a WiziWord command: %r' % (at, value[:80]))
        if value.startswith('xf ') and xm and n > xm[0]:
            raise Fault('frame at %d after the main text started' % at)
        lines.append('%d command %s' % (at, value[:80]))
    return lines


def main():
    if len(sys.argv) != 2:
        print('usage: wwcheck.py FILE', file=sys.stderr)
        return 2
    data = open(sys.argv[1], 'rb').read()
    try:
        for line in check(data):
            print(line)
    except Fault as e:
        print('wwcheck: %s: %s' % (sys.argv[1], e))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
