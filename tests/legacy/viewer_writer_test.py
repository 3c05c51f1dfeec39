"""viewer-writer over hostile intermediates (kernel-probe /Vr hands any file to
its link-mode parent as its intermediate), the column-mode limits, long
arguments, and bounded memory over a large text through the text reader."""
import os
import resource
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402

VIEWER = program("viewer-writer")
PROBE = program("kernel-probe")
READER = program("text-reader")


def rec(letters, *fields):
    return b"\x1b\x1d" + letters.encode() + b"".join(str(f).encode() + b"\x1f" for f in fields) + b"\x1e"


HNL = rec("HNL")
NESTED = b"\x1b\x1dQQX" + b"\x1b\x1dQQY" * 10000 + b"\x1e" * 10001

# name -> (intermediate, a test of viewer.out)
CASES = {
    "header never closed": (rec("HF1", 0, 0, 0, 0, 0, 0) + b"head" + HNL + b"more", lambda o: b"\f" in o),
    "footer never closed": (rec("HF2", 0, 0, 0, 0, 0, 0) + b"foot" * 5000, lambda o: b"\f" in o),
    "note inside a note": (b"a" + rec("FNT", 1) + b"n1" + rec("FNT", 1) + b"n2" + rec("NE1") + rec("NE1") + b"b" + HNL,
                           lambda o: b"a(1)" in o and b"(2)" in o),
    "note never closed": (b"x" + rec("NS2") + b"y" * 3000, lambda o: b"x(1)" in o),
    "10000 nested unknown records": (b"p" + NESTED + b"q" + HNL, lambda o: b"pq\r\n" in o),
    "columns to the end": (rec("CDF", 0, 2, 0, 9, 0, 10, 19, 0) + rec("CON") + b"a" + HNL + b"b" * 2000,
                           lambda o: b"\f" in o),
    "page length 0": (rec("PLN", 0, 0, 0) + (b"l" + HNL) * 30, lambda o: o.count(b"l") == 30),
    "page length -5": (rec("PLN", 0, 0, -5) + (b"l" + HNL) * 30, lambda o: o.count(b"l") == 30),
    "line spacing 65535": (rec("LSP", 0, 65535) + b"s" + HNL + b"t" + HNL, lambda o: b"s\r\nt\r\n" in o),
    "line spacing 400": (rec("LSP", 0, 400) + b"s" + HNL + b"t" + HNL, lambda o: b"s" + b"\r\n" * 200 + b"t" in o),
    "margins beyond 255": (rec("RSM", 0, 0, 300, 400, 0) + b"m" + HNL, lambda o: b" " * 299 + b"m" in o),
    "record without RS at the end": (b"z" + b"\x1b\x1dHNL", lambda o: b"z" in o),
    "ESC at the very end": (b"z" + b"\x1b", lambda o: b"z" in o),
    "0 columns": (rec("CDF", 0, 0) + rec("CON") + b"u" + rec("TAB") + b"v" + HNL, lambda o: b"u    v\r\n" in o),
    "51 columns": (rec("CDF", 0, 51, *([0, 1, 0] * 51)) + rec("CON") + b"u" + rec("TAB") + b"v" + HNL,
                   lambda o: b"u    v\r\n" in o),
    "ESC without GS in columns": (rec("CDF", 0, 2, 0, 9, 0, 10, 19, 0) + rec("CON") + b"c\x1bXd" + rec("CB1") + b"e" +
                                  rec("ECM") + HNL, lambda o: b"cd" in o and b"e" in o),
    "control and PC characters": (rec("CTL", "41") + rec("PCC", "42", "43", "0", "44") + HNL, lambda o: b"ABC\r\n" in o),
}

with scratch() as T:
    for name, case in CASES.items():
        data, test = case
        d = os.path.join(T, name.replace(" ", "-"))
        os.mkdir(d)
        with open(os.path.join(d, "in.int"), "wb") as f:
            f.write(data)
        rc, _, err = run([VIEWER, "in.int", PROBE, "/Vr"], d, timeout=60)
        out = open(os.path.join(d, "viewer.out"), "rb").read() if os.path.exists(os.path.join(d, "viewer.out")) else b""
        check("%s: exit %d, %d bytes" % (name, rc, len(out)), rc == 0 and test(out) and sorted(os.listdir(d)) ==
              ["in.int", "viewer.out"])

    # A header text within 32767 bytes is kept; a longer one ends the run with 8.
    # (Every 226 characters a soft new line adds its line end.)
    for lines, want in ((300, 0), (330, 8)):
        d = os.path.join(T, "header%d" % lines)
        os.mkdir(d)
        with open(os.path.join(d, "in.int"), "wb") as f:
            f.write(rec("HF1", 0, 0, 0, 0, 0, 0) + (b"h" * 100 + HNL) * lines + rec("HFX", 0, 4) + b"z" + HNL)
        rc, _, _ = run([VIEWER, "in.int", PROBE, "/Vr"], d, timeout=60)
        check("header of %d lines of 102 bytes: exit %d" % (lines, rc), rc == want)

    # Arguments are handed on as they are: long paths, blanks and quotes.
    d = os.path.join(T, "a" * 120, 'b "quoted" dir with blanks' + "c" * 100)
    os.makedirs(d)
    with open(os.path.join(d, 'x "y" z.txt'), "wb") as f:
        f.write(b"one\r\ntwo\r\n")
    rc, _, _ = run([VIEWER, os.path.join(d, 'x "y" z.txt'), READER, ""], d)
    out = open(os.path.join(d, "viewer.out"), "rb").read()
    check("long and quoted arguments: exit %d" % rc, rc == 99 and b"one\r\ntwo\r\n" in out)

    # A large text: the viewer's memory stays bounded by its virtual buffers.
    d = os.path.join(T, "large")
    os.mkdir(d)
    with open(os.path.join(d, "big.txt"), "wb") as f:
        line = b"lorem ipsum dolor sit amet, consectetur adipiscing elit\r\n"
        f.write(line * (40 * 1000 * 1000 // len(line)))
    rc, _, _ = run([VIEWER, "big.txt", READER, ""], d, timeout=300)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    size = os.path.getsize(os.path.join(d, "viewer.out"))
    with open(VIEWER, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    check("40 MB of text: exit %d, %d bytes out, peak %d KiB" % (rc, size, peak),
          rc == 99 and size > 40 * 1000 * 1000 and (sanitized or peak < 64 * 1024))
finish()
