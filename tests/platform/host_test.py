"""quorvex, the host, over stand-in filters: which programs it runs with which
arguments, how it reports their ends, and that its private directory goes."""
import json
import os
import re
import shutil
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402

# A stand-in filter: logs its arguments and directory, then does what the plan
# in FAKE_PLAN says for its name: make the intermediate (and a spill file beside
# it), write its foreign file, end with a code or by a signal.
FAKE = r'''#!%s
import json, os, signal, sys
name = os.path.basename(sys.argv[0])
with open(os.environ["FAKE_LOG"], "a") as f:
    f.write(json.dumps({"name": name, "argv": sys.argv, "cwd": os.getcwd()}) + "\n")
plan = json.loads(os.environ.get("FAKE_PLAN", "{}")).get(name, {})
t = [a[3:] for a in sys.argv[1:] if a.startswith("/T=")]
if plan.get("make", name.endswith("-reader")) and t:
    open(t[0], "wb").write(b"intermediate")
    open(os.path.join(os.path.dirname(t[0]), "ZT000001.TMP"), "wb").write(b"spill")
if plan.get("out"):
    open(sys.argv[1], "wb").write(b"output")
if plan.get("signal"):
    os.kill(os.getpid(), plan["signal"])
sys.exit(plan.get("rc", 0))
''' % sys.executable

PROGRAMS = ["paint-reader", "paint-writer", "macpaint-reader", "macpaint-writer", "text-reader", "macwritepro-writer"]

with scratch() as T:
    bin_dir = os.path.join(T, "bin")
    work = os.path.join(T, "work")
    tmp = os.path.join(T, "tmp")
    for d in (bin_dir, work, tmp):
        os.mkdir(d)
    Q = os.path.join(bin_dir, "quorvex")
    shutil.copy(program("quorvex"), Q)
    for name in PROGRAMS:
        p = os.path.join(bin_dir, name)
        with open(p, "w") as f:
            f.write(FAKE)
        os.chmod(p, 0o755)
    log = os.path.join(T, "log")

    def quorvex(*args, plan=None):
        if os.path.exists(log):
            os.remove(log)
        env = {"FAKE_LOG": log, "FAKE_PLAN": json.dumps(plan or {}), "TMPDIR": tmp}
        rc, out, err = run([Q, *args], work, env=env)
        runs = [json.loads(l) for l in open(log)] if os.path.exists(log) else []
        return rc, out.decode(), err.decode(), runs

    def left_in_tmp():
        return os.listdir(tmp)

    # ---- a conversion: the two programs, their arguments, the private directory --------------
    rc, out, err, runs = quorvex("convert", "pic.MAC", "out.msp", "/N", "/Vabc", " -q5")
    check("success prints nothing", rc == 0 and out == "" and err == "")
    check("the reader, then the writer", [r["name"] for r in runs] == ["macpaint-reader", "paint-writer"])
    if len(runs) == 2:
        r, w = runs
        t = r["argv"][2]
        d = os.path.dirname(t[3:])
        check("programs by full path from quorvex's directory",
              r["argv"][0] == os.path.join(bin_dir, "macpaint-reader") and w["argv"][0] == os.path.join(bin_dir, "paint-writer"))
        check("reader: IN, /T= in a private directory under TMPDIR, the options unchanged",
              r["argv"][1:] == ["pic.MAC", t, "/N", "/Vabc", " -q5"] and t.startswith("/T=" + tmp + "/")
              and t.endswith("/kvb99int.tmp"))
        check("writer: OUT, the same /T=, the options unchanged", w["argv"][1:] == ["out.msp", t, "/N", "/Vabc", " -q5"])
        check("both run in the caller's directory", r["cwd"] == work and w["cwd"] == work)
        check("the private directory is gone, spill files and all", not os.path.exists(d) and left_in_tmp() == [])

    # ---- choosing the formats ------------------------------------------------------------------
    for args, names in ((["x.pntg", "y.MSP"], ["macpaint-reader", "paint-writer"]),
                        (["x.msp", "y.mac"], ["paint-reader", "macpaint-writer"]),
                        (["--from", "macpaint", "--to", "506", "x.bin", "y.dat"], ["macpaint-reader", "paint-writer"]),
                        (["--to", "MacPaint", "x.msp", "y.dat"], ["paint-reader", "macpaint-writer"]),
                        (["--from", "508", "x", "y.msp"], ["macpaint-reader", "paint-writer"]),
                        (["notes.TXT", "notes.mwp"], ["text-reader", "macwritepro-writer"]),
                        (["--from", "Text", "--to", "MACWRITEPRO", "x.bin", "y.dat"], ["text-reader", "macwritepro-writer"]),
                        (["--to", "macwritepro", "x.txt", "y.msp"], ["text-reader", "macwritepro-writer"])):
        rc, _, _, runs = quorvex("convert", *args)
        check("convert %s" % " ".join(args), rc == 0 and [r["name"] for r in runs] == names)
    for args, what in ((["x.xyz", "y.msp"], "an unknown extension"), (["x", "y.msp"], "no extension"),
                       (["x.mac", "y.png.xyz"], "an unknown output extension"),
                       (["--from", "tiff", "x.mac", "y.msp"], "an unknown format name"),
                       (["--to", "999", "x.mac", "y.msp"], "an unknown module"),
                       (["x.mac", "y.msp", "/T=mine"], "a /T= option"), (["x.mac", "y.msp", "-t=mine"], "a -t= option")):
        rc, out, err, runs = quorvex("convert", *args)
        check("%s: 64, one line, nothing run" % what, rc == 64 and runs == [] and err.startswith("quorvex: ")
              and err.count("\n") == 1)
    rc, usage, err, _ = quorvex("--help")
    check("--help: the usage on standard output, exit 0", rc == 0 and err == "" and usage.startswith("usage: "))
    check("the usage names each form with a line of what it does, and points at quorvex list",
          all(re.search(r"^(usage: | +)quorvex %s\b.*\n +\w+ " % f, usage, re.M) for f in ("convert", "list", "dll"))
          and "quorvex list shows" in usage)
    check("-h: the same", quorvex("-h")[:3] == (0, usage, ""))
    for args in ([], ["frobnicate"], ["list", "extra"], ["list", "--families", "x"], ["--help", "x"], ["-H"], ["help"],
                 ["convert", "x.mac"], ["convert", "--from"], ["convert", "--size", "3", "x.mac", "y.msp"]):
        rc, out, err, runs = quorvex(*args)
        check("usage error for %r: 64, the usage on standard error, nothing run" % args,
              rc == 64 and out == "" and err == "quorvex: " + usage and runs == [])

    # ---- names a filter would take for the query or an option file -----------------------
    for given, passed in (("?t.mac", "./?t.mac"), ("-C=t.mac", "./-C=t.mac"), ("-c=t.mac", "./-c=t.mac"),
                          ("/C=t.mac", "/./C=t.mac"), ("sub/?t.mac", "sub/?t.mac")):
        rc, _, _, runs = quorvex("convert", given, "?out.msp")
        check("IN %s is passed as %s" % (given, passed), rc == 0 and runs[0]["argv"][1] == passed
              and runs[1]["argv"][1] == "./?out.msp")

    # ---- ends in words ------------------------------------------------------------------------
    cases = [
        ({"macpaint-reader": {"rc": 9, "make": False}}, 9, ["macpaint-reader"],
         "quorvex: macpaint-reader ended with code 9: the input is not of the expected format\n"),
        ({"macpaint-reader": {"rc": 1, "make": False}}, 1, ["macpaint-reader"],
         "quorvex: macpaint-reader ended with code 1: a file cannot be opened or created\n"),
        ({"paint-writer": {"rc": 18}}, 18, ["macpaint-reader", "paint-writer"],
         "quorvex: paint-writer ended with code 18: nothing to convert\n"),
        ({"macpaint-reader": {"rc": 12}}, 0, ["macpaint-reader", "paint-writer"],
         "quorvex: macpaint-reader warning 12: a warning raised by a converter\n"),
        ({"macpaint-reader": {"rc": 12, "make": False}}, 12, ["macpaint-reader"],
         "quorvex: macpaint-reader ended with code 12: a warning raised by a converter\n"),
        ({"paint-writer": {"rc": 12, "out": True}}, 12, ["macpaint-reader", "paint-writer"],
         "quorvex: paint-writer ended with code 12: a warning raised by a converter\n"),
        ({"paint-writer": {"rc": 5, "out": True}}, 5, ["macpaint-reader", "paint-writer"],
         "quorvex: paint-writer ended with code 5: the input ended early\n"),
        ({"paint-writer": {"rc": 9, "out": True}}, 9, ["macpaint-reader", "paint-writer"],
         "quorvex: paint-writer ended with code 9: the input is not of the expected format\n"),
        ({"macpaint-reader": {"rc": 7}}, 7, ["macpaint-reader"],
         "quorvex: macpaint-reader ended with code 7: a code without a known meaning\n"),
        ({"macpaint-reader": {"signal": signal.SIGTERM}}, 128 + signal.SIGTERM, ["macpaint-reader"],
         "quorvex: macpaint-reader was ended by signal %d\n" % signal.SIGTERM),
    ]
    out_file = os.path.join(work, "out.msp")
    for plan, code, names, words in cases:
        rc, out, err, runs = quorvex("convert", "in.mac", "out.msp", plan=plan)
        check("%s: exit %d" % (words.strip(), code), rc == code and err == words and out == ""
              and [r["name"] for r in runs] == names)
        check("%s: the private directory is gone" % words.strip(), left_in_tmp() == [])
        check("%s: what the writer left stays as it left it" % words.strip(),
              os.path.exists(out_file) == bool(plan.get("paint-writer", {}).get("out")))
        if os.path.exists(out_file):
            os.remove(out_file)

    # ---- families: a document is never read into a picture, nor a picture into a document ------
    for args, reader, writer in ((["a.txt", "b.msp"], "Plain text is a document format", "Windows BMP a graphics format"),
                                 (["a.mac", "b.mwp"], "MacPaint is a graphics format", "MacWrite PRO a document format"),
                                 (["--from", "text", "--to", "506", "a", "b"], "document", "graphics"),
                                 (["--from", "macpaint", "--to", "macwritepro", "a", "b"], "graphics", "document")):
        rc, out, err, runs = quorvex("convert", *args)
        check("%s: 64 before anything runs, naming both families" % " ".join(args),
              rc == 64 and runs == [] and reader in err and writer in err and err.count("\n") == 1)
    check("no private directory left after a refusal", left_in_tmp() == [])

    # ---- the same file as IN and OUT, however it is spelt --------------------------------------
    os.mkdir(os.path.join(work, "sub"))
    with open(os.path.join(work, "same.mac"), "wb") as f:
        f.write(b"picture")
    os.link(os.path.join(work, "same.mac"), os.path.join(work, "hard.msp"))
    os.symlink("same.mac", os.path.join(work, "soft.msp"))
    for out_name in ("same.mac", "./same.mac", "SAME.MAC", "Same.mac", ".\\same.mac", "sub/../same.mac",
                     "../work/same.mac", os.path.join(work, "same.mac"), "hard.msp", "soft.msp"):
        rc, _, err, runs = quorvex("convert", "--to", "paint", "same.mac", out_name)
        check("OUT %s is IN: 64, nothing run" % out_name, rc == 64 and runs == [] and "input file" in err)
    check("the input is untouched", open(os.path.join(work, "same.mac"), "rb").read() == b"picture")
    rc, _, _, runs = quorvex("convert", "--to", "paint", "same.mac", "sub/same.mac")
    check("the same name in another directory is another file", rc == 0 and len(runs) == 2)

    # ---- missing programs, list --------------------------------------------------------------
    rc, out, err, _ = quorvex("list")
    listed = ['reader 506 paint-reader "Windows BMP" .msp', 'writer 506 paint-writer "Windows BMP" .msp',
              'reader 508 macpaint-reader "MacPaint" .mac,.pntg', 'writer 508 macpaint-writer "MacPaint" .mac,.pntg',
              'reader 0 text-reader "Plain text" .txt', 'writer 0 macwritepro-writer "MacWrite PRO" .mwp']
    check("list: one line per program, table order", rc == 0 and out.splitlines() == listed)
    rc, out, _, _ = quorvex("list", "--families")
    check("list --families: the family as the last word", rc == 0 and out.splitlines() == [
        l + (" document" if i >= 4 else " graphics") for i, l in enumerate(listed)])
    os.remove(os.path.join(bin_dir, "paint-writer"))
    os.chmod(os.path.join(bin_dir, "paint-reader"), 0o644)
    rc, out, _, _ = quorvex("list")
    check("list leaves out what is missing or cannot run", out.splitlines() == listed[2:])
    rc, _, err, runs = quorvex("convert", "in.mac", "out.msp")
    check("a missing writer: 64 before anything runs", rc == 64 and runs == [] and "paint-writer" in err)
    rc, _, err, runs = quorvex("convert", "in.msp", "out.mac")
    check("a reader that cannot run: 64", rc == 64 and runs == [] and "paint-reader" in err)
    check("no private directory left behind", left_in_tmp() == [])

finish()
