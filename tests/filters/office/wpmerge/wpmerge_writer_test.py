"""wpmerge-writer as a program: plain text through the text reader and the
writer, read back by libwpd's wpd2text and by wp2x (which reports every merge
code with its length) and once by LibreOffice; database intermediates with
selections; broken input, exit codes and the files a run leaves."""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
import dbfixtures  # noqa: E402
from docint import Hex, Vocabulary  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("wpmerge-writer")
READER = program("text-reader")
CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "wpmcheck.py")
SANITIZER = re.compile(rb"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error")
v = Vocabulary()
START = v.rec("document-identification", 1)  # an intermediate begins with a record
FE, RE, DE = v.empty("database-field-end"), v.empty("database-record-end"), v.empty("database-data-end")


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def convert(folder, data, *options, name="a"):
    """Runs the writer on the intermediate: (exit code, output bytes or None,
    whether the intermediate is gone, stderr)."""
    src = write(folder, name + ".int", data)
    out = os.path.join(folder, name + ".wp")
    if os.path.exists(out):
        os.remove(out)
    rc, _, err = run([WRITER, out, "/T=" + src, "/N", *options], cwd=folder, timeout=300)
    got = open(out, "rb").read() if os.path.exists(out) else None
    return rc, got, not os.path.exists(src), err


def merge_check(path):
    p = subprocess.run([sys.executable, CHECKER, path], stdout=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("latin-1").splitlines()


def peer(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return p.returncode, p.stdout, p.stderr


def text_round_trip(folder, rows, tag, reader=True):
    """Tab-separated lines through the text reader (or as tab records) and the
    writer; the merge file's path, or None."""
    if reader:
        txt = write(folder, tag + ".txt", b"".join(b"\t".join(r) + b"\r\n" for r in rows))
        rc, _, _ = run([READER, txt, "/T=" + tag + ".int", "/N"], cwd=folder)
    else:
        rc = 0
        write(folder, tag + ".int", START + b"".join(v.empty("tab").join(r) + v.empty("hard-new-line") for r in rows))
    out = os.path.join(folder, tag + ".wp")
    rc2, _, _ = run([WRITER, out, "/T=" + tag + ".int", "/N"], cwd=folder, timeout=300)
    check("%s: both filters end 0 (%d, %d)" % (tag, rc, rc2), rc == 0 and rc2 == 0)
    return out if rc == 0 and rc2 == 0 else None


with scratch() as d:
    # 1 Column counts across the field buffers' size steps and the 250-field
    # limit, value lengths across the buffers' spill points: wpd2text reads every
    # name and field back, wp2x counts every merge code. Short lines come through
    # the text reader, long ones (which it would break) as tab records.
    for columns, length in [(1, 1), (2, 499), (3, 500), (4, 501), (3, 2024), (2, 9000), (19, 30), (20, 30),
                            (24, 3), (25, 3), (49, 2), (50, 2), (99, 1), (100, 1), (249, 1), (250, 1), (251, 1)]:
        rows = [[b"%c%d" % (97 + r, c) + b"x" * (length - 1) for c in range(columns)] for r in range(3)]
        tag = "c%d_%d" % (columns, length)
        out = text_round_trip(d, rows, tag, columns * length < 70)
        if not out:
            continue
        n = min(columns, 250)
        want = [r[:n - 1] + [b"".join(r[n - 1:])] for r in rows]
        names = ["Field %d~" % (i + 1) for i in range(n)]
        names[-1] += "~"
        lines = names + [f.decode() for r in want for f in r]
        rc, text, _ = peer(["wpd2text", out])
        check("%s: wpd2text reads the names and fields" % tag, rc == 0 and text.decode().split("\n")[:len(lines)] == lines)
        rc, shown = merge_check(out)
        check("%s: wpmcheck" % tag, rc == 0 and shown[1:] == ["record " + "|".join(f.decode() for f in r) for r in want])
        _, _, err = peer(["wp2x", "ascii", out])
        fields = err.count(b"sub [31] length: 4")
        records = err.count(b"sub [34] length: 6")
        check("%s: wp2x finds %d field ends and %d record ends (%d, %d)" % (tag, 3 * n, 4, fields, records),
              fields == 3 * n and records == 4)

    # 2 Code page 437 characters through the text reader: mapped or '_'.
    out = text_round_trip(d, [[b"Jos\x82", b"\xe1\xb3\xfb"], [b"na\xefve", b"\x7f"]], "chars")
    if out:
        rc, shown = merge_check(out)
        check("chars: extended characters", shown[1:] == ["record Jos{1,41}|{1,23}{3,9}{7,4}",
                                                          "record na{6,16}ve|_"])
        rc, text, _ = peer(["wpd2text", out])
        check("chars: wpd2text shows e acute", rc == 0 and "José" in text.decode("utf-8", "replace"))

    # 3 A database intermediate and selections, read back by wpmcheck.
    base = open(os.path.join(FIXTURES, "office", "merge_db.int"), "rb").read()
    ALL = ["record Anna|12|true", "record Jos{1,41} Ortega-Ruiz|7|no", "record Bob||Y"]
    for expression, kept in [(None, ALL), ('Amount>="2"', [ALL[1]]), ('"2"<=Amount', [ALL[1]]),
                             ('Name>="Jos"', [ALL[1]]), ('Name="Jo"', []), ('Name<"B"', [ALL[0]]),
                             ('F3="Y"|Amount=""', [ALL[2]]), ('F3="Y"&Amount="1"', []),
                             ('F1="Anna"|F1="Bob"&Paid="true"', [ALL[0]]),
                             ("F999=\"x\"", ALL), ("F0=\"x\"|F1=\"Bob\"", [ALL[2]]), ('"open', ALL),
                             ("w" * 600 + '="x"', ALL), ("&&|<<>>()", ALL), ("ab", ALL)]:
        options = ["/X" + expression] if expression else []
        rc, got, gone, _ = convert(d, base, *options)
        write(d, "sel.wp", got or b"")
        _, shown = merge_check(os.path.join(d, "sel.wp"))
        check("selection %r: %d records (rc %d)" % (expression, len(kept), rc),
              rc == 0 and gone and shown == ["names Name|Amount|Paid"] + kept)

    # 4 Broken and extreme input: the exit code, the files left, a sound file.
    def db(body, defs):
        return dbfixtures.database(v, None, None, body=body, defs=defs)

    count = lambda n: v.rec("database-field-count", 0, 0, n, 0)  # noqa: E731
    CASES = [
        # (what, intermediate, exit code, output expected: None none, True checked by wpmcheck, b"" empty)
        ("offset 0", b"\x1b\x1dBFB0\x1f\x1eAnna" + FE, 9, None),
        ("offset without digits", b"\x1b\x1dBFB          \x1f\x1eAnna" + FE, 9, None),
        ("offset beyond the file", b"\x1b\x1dBFB99999\x1f\x1eAnna" + FE + b"." * 20, 9, None),
        ("offset of 11 digits", b"\x1b\x1dBFB99999999999\x1f\x1e" + b"." * 20, 9, None),
        ("two bytes", b"ab", 9, None),
        ("four bytes of a record", b"\x1b\x1dBF", 9, None),
        ("not an intermediate", b"not a record", 9, b""),
        ("names before the count", db(b"a" + FE + b"b" + RE + DE, v.rec("database-field-names", b"x", b"y") + count(2)),
         0, True),
        ("count 0", db(b"a" + RE + DE, count(0)), 0, True),
        ("no definitions", db(b"a" + RE + DE, b""), 0, True),
        ("count 300", db(DE, count(300) + v.rec("database-field-names", *range(300))), 0, True),
        ("count 65535", db(DE, count(65535)), 8, None),
        ("a 5000-character name", db(b"v" + RE + DE, count(1) + v.rec("database-field-names", b"N" * 5000)), 0, True),
        ("a 70000-byte value", db(b"x" * 70000 + RE + DE, count(1)), 0, True),
        ("records cut by the end", db(b"a" + FE + b"b" + RE + b"c" + FE, count(2)), 0, True),
        ("a field count field of junk", db(b"a" + RE + DE, v.rec("database-field-count", b"x", b"", b"zz")), 0, True),
        ("1000 cells", START + v.empty("tab").join(b"c%d" % i for i in range(1000)) +
         v.empty("hard-new-line"), 0, True),
        ("65530 records", START + (b"a" + v.empty("hard-new-line")) * 65530, 0, True),
        ("a document of only records", v.rec("font", 1, 2) + v.empty("tab"), 0, True),
        ("a PC character record cut", START + b"x" + v.start("pc-characters") + b"8", 0, True),
        ("ESC GS at the end", START + b"abc" + b"\x1b\x1d", 0, True),
    ]
    for what, data, code, output in CASES:
        rc, got, gone, err = convert(d, data)
        ok = rc == code and not SANITIZER.search(err)
        if code == 9 and output == b"":
            ok = ok and not gone and got == b""  # nothing deleted, the empty target kept
        elif output is None:
            ok = ok and gone and got is None
        else:
            ok = ok and gone and got is not None and merge_check(os.path.join(d, "a.wp"))[0] == 0
        check("%s: exit %s, files as they should be" % (what, rc), ok)
    leftovers = [n for n in os.listdir(d) if re.match(r"(?i)^zt\d+\.tmp$", n)]
    check("no spill file left %s" % leftovers, not leftovers)

    # 5 Targets: one starting with "-c" or "/c" without '=' is a target; "-C=" is an option file.
    with open(os.path.join(d, "opt"), "wb") as f:
        f.write(b"/N\r\n")
    for target, code in [("-cache.wp", 0), (os.path.join(d, "cache.wp"), 0), ("-C=opt", 3), ("/c=opt", 3),
                         ("?q.wp", 0)]:
        src = write(d, "t.int", base)
        rc, _, _ = run([WRITER, target, "/T=t.int", "/N"], cwd=d)
        made = os.path.exists(os.path.join(d, target))
        check("target %s: exit %d (%d)" % (target, code, rc),
              rc == code and (made if code == 0 else os.path.exists(src) and not os.path.exists(os.path.join(d, "-C=opt"))))
    rc, _, _ = run([WRITER, "x.wp", "/T=none.int", "/N"], cwd=d)
    check("no intermediate: exit 1, nothing made", rc == 1 and not os.path.exists(os.path.join(d, "x.wp")))
    write(d, "t.int", base)
    rc, _, _ = run([WRITER, "nodir/x.wp", "/T=t.int", "/N"], cwd=d)
    check("target not made: exit 3, the intermediate kept", rc == 3 and os.path.exists(os.path.join(d, "t.int")))

    # 6 LibreOffice opens the merge file as a user would.
    if shutil.which("soffice"):
        rc, got, _, _ = convert(d, base, name="lo")
        p = subprocess.run(["soffice", "-env:UserInstallation=file://%s/lo-profile" % d, "--headless", "--convert-to",
                            "txt:Text", "--outdir", os.path.join(d, "lo"), os.path.join(d, "lo.wp")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        txt = os.path.join(d, "lo", "lo.txt")
        text = open(txt, "rb").read().decode("utf-8-sig", "replace").split("\n") if os.path.exists(txt) else []
        check("LibreOffice reads the names and fields", text[:10] == ["Name~", "Amount~", "Paid~~", "Anna", "12", "true",
                                                                      "José Ortega-Ruiz", "7", "no", "Bob"])
finish()
