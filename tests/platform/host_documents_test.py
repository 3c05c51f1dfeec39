"""quorvex over the real document filters: plain text into MacWrite Pro read
back by libmwaw's mwaw2text, awkward input and output names, refusals, and the
PICT writer run for an embedded picture from the programs' own directory."""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

SAMPLE = os.path.join(FIXTURES, "text", "sample.txt")
PICTURE_INT = os.path.join(FIXTURES, "mac", "pro_picture.int")


def mwaw_text(path):
    p = subprocess.run(["mwaw2text", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return p.stdout.decode("utf-8", "replace") if p.returncode == 0 else None


def mwaw_pictures(path):
    p = subprocess.run(["mwaw2raw", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return p.stdout.decode("utf-8", "replace").count("image/pict, office:binary-data")


def plain(data):
    """The text of a plain-text file as a word processor shows it."""
    return data.decode("cp437").replace("\r\n", "\n").replace("\f", "")


with scratch() as T:
    work = os.path.join(T, "work")
    tmp = os.path.join(T, "tmp")
    for d in (work, tmp):
        os.mkdir(d)
    shutil.copy(SAMPLE, os.path.join(work, "sample.txt"))
    sample = open(SAMPLE, "rb").read()
    files = {
        "empty.txt": b"",
        "binary.txt": random.Random(25).randbytes(65536),
        "?x.txt": b"asked\r\n",
        "-C=x.txt": b"optional\r\n",
        "same.txt": b"keep me\r\n",
        "p.mac": open(os.path.join(FIXTURES, "raster", "quorvex.mac"), "rb").read(),
    }
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)

    def quorvex(*args):
        rc, out, err = run([program("quorvex"), *args], work, timeout=120, env={"TMPDIR": tmp})
        return rc, out.decode(), err.decode()

    # (what, arguments, exit code, words on stderr, the output and its text or None for none)
    cases = [
        ("the text fixture", ["convert", "sample.txt", "s.mwp"], 0, "", ("s.mwp", plain(sample))),
        ("short names", ["convert", "--from", "text", "--to", "macwritepro", "sample.txt", "s2.dat", "/N"], 0, "",
         ("s2.dat", plain(sample))),
        ("an empty text", ["convert", "empty.txt", "e.mwp"], 0, "", ("e.mwp", "")),
        ("a binary file", ["convert", "binary.txt", "b.mwp"], 0, "", ("b.mwp", None)),
        ("names the filters would take for the query", ["convert", "?x.txt", "?x.mwp"], 0, "", ("?x.mwp", "asked")),
        ("names the filters would take for option files", ["convert", "-C=x.txt", "-C=x.mwp"], 0, "",
         ("-C=x.mwp", "optional")),
        ("an output in a missing directory", ["convert", "sample.txt", "nodir/x.mwp"], 1,
         "quorvex: macwritepro-writer ended with code 1: a file cannot be opened or created\n", None),
        ("an output under a file", ["convert", "sample.txt", "sample.txt/x.mwp"], 1,
         "quorvex: macwritepro-writer ended with code 1: a file cannot be opened or created\n", None),
        ("a missing input", ["convert", "none.txt", "n.mwp"], 1,
         "quorvex: text-reader ended with code 1: a file cannot be opened or created\n", None),
        ("an unknown extension", ["convert", "sample.txt", "x.xyz"], 64,
         "quorvex: cannot tell the format of x.xyz by its name (give --from or --to)\n", None),
        ("the same file in another spelling", ["convert", "--to", "macwritepro", "same.txt", "./SAME.TXT"], 64,
         "quorvex: ./SAME.TXT is the input file: give another OUT\n", None),
        ("text into a picture", ["convert", "sample.txt", "x.png"], 64,
         "quorvex: Plain text is a document format and Portable Network Graphics (PNG) a graphics format: "
         "no filter converts between them\n", None),
        ("a picture into a document", ["convert", "p.mac", "x.mwp"], 64,
         "quorvex: MacPaint is a graphics format and MacWrite PRO a document format: "
         "no filter converts between them\n", None),
    ]
    before = set(os.listdir(work))
    for what, args, code, words, output in cases:
        rc, out, err = quorvex(*args)
        check("%s: exit %d, %r" % (what, code, words), rc == code and out == "" and err == words)
        made = set(os.listdir(work)) - before
        check("%s: the output and nothing else is left" % what,
              made == ({output[0]} if output else set()) and os.listdir(tmp) == [])
        if output:
            text = mwaw_text(os.path.join(work, output[0]))
            check("%s: mwaw2text reads it%s" % (what, "" if output[1] is None else ", the text unchanged"),
                  text is not None and (output[1] is None or text.rstrip("\n") == output[1].rstrip("\n")))
            before |= made
    check("the refused input is untouched", open(os.path.join(work, "same.txt"), "rb").read() == files["same.txt"])

    # The same bytes as the two filters run by hand.
    run([program("text-reader"), "sample.txt", "/N", "/T=hand.int"], work)
    run([program("macwritepro-writer"), "hand.mwp", "/N", "/T=hand.int"], work)
    check("through quorvex as by hand", open(os.path.join(work, "hand.mwp"), "rb").read()
          == open(os.path.join(work, "s.mwp"), "rb").read())

    # An embedded picture: the writer runs the PICT writer it finds beside itself,
    # in the directory quorvex runs the filters from. A stand-in reader hands on
    # an intermediate that holds one picture to convert and one inline PICT.
    bin_dir = os.path.join(T, "bin")
    os.mkdir(bin_dir)
    shutil.copy(program("quorvex"), os.path.join(bin_dir, "quorvex"))
    os.symlink(program("macwritepro-writer"), os.path.join(bin_dir, "macwritepro-writer"))
    reader = os.path.join(bin_dir, "text-reader")
    with open(reader, "w") as f:
        f.write("#!%s\nimport shutil, sys\nshutil.copy(%r, [a[3:] for a in sys.argv if a.startswith('/T=')][0])\n"
                % (sys.executable, PICTURE_INT))
    os.chmod(reader, 0o755)
    for with_sibling in (True, False):
        if with_sibling:
            os.symlink(program("pict-writer"), os.path.join(bin_dir, "KVB602T.EXE"))
        else:
            os.remove(os.path.join(bin_dir, "KVB602T.EXE"))
        out = os.path.join(work, "pic%d.mwp" % with_sibling)
        rc, _, _ = run([os.path.join(bin_dir, "quorvex"), "convert", "sample.txt", out, "/N"], work,
                       env={"TMPDIR": tmp})
        count = mwaw_pictures(out) if os.path.exists(out) else -1
        check("embedded picture %s the PICT writer beside the programs: %d pictures"
              % ("with" if with_sibling else "without", count),
              rc == 0 and count == (2 if with_sibling else 1) and os.listdir(tmp) == [])

finish()
