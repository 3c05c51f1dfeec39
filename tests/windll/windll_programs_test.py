"""quorvex dll over the two filter libraries: the exported symbols, format
information, descriptors, host errors and what a call leaves behind."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import progtest as t  # noqa: E402

LIB = os.path.join(t.BIN, "..", "lib")
FORMAT = "Sun Raster (RAS)"
EXPORTS = {
    "ZMP522T": "FILTERCLEANUP FILTERGETDESCRIPTOR FILTERRUN FILTERTO KVBT PUTQRNTEMPBLOCK QRNGETINFO QRNTO QRNTOEMALLOC QRNTOIFS STARTQRNCONVERTER STOPQRNCONVERTER WEP",
    "ZMP522F": "FILTERCLEANUP FILTERFROM FILTERGETDESCRIPTOR FILTERRUN GETQRNTEMPBLOCK KVBF QRNFOEMALLOC QRNFROM QRNFROMIFS QRNGETINFO STARTQRNCONVERTER STOPQRNCONVERTER WEP",
}


def dll(cwd, *args):
    return t.run([t.program("quorvex"), "dll"] + list(args), cwd)


def values(out, key):
    return [line.split("=", 1)[1] for line in out.decode().splitlines() if line.startswith(key + "=")]


def symbols(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], stdout=subprocess.PIPE, check=True).stdout
    names = [f[2].split("@")[0] for f in (line.split() for line in out.decode().splitlines())
             if len(f) == 3 and f[1] != "A"]
    return " ".join(sorted(names))


for name, want in EXPORTS.items():
    path = os.path.join(LIB, name + ".so")
    t.check(f"{name}: exactly its exports", symbols(path) == want)
    soname = subprocess.run(["readelf", "-d", path], stdout=subprocess.PIPE).stdout.decode()
    t.check(f"{name}: soname", f"[{name}]" in soname)

with t.scratch() as d:
    for name in EXPORTS:
        rc, out, err = dll(d, name, "info", *"1 0 2 0 2 1 3 0 3 1 4 0 7 0 6 0 8 1 3 0 5 25 5 10".split())
        t.check(f"{name} info: exit 0", rc == 0)
        t.check(f"{name} info: results", " ".join(values(out, "result")) == "1 16 25 16 0 1 3 0 0 16 1 0")
        t.check(f"{name} info: texts", values(out, "text") == [FORMAT, "", "0", "", FORMAT])
        t.check(f"{name} info: query 5", values(out, "block")[0].lower() ==
                "01000600170053756e20526173746572202852415329003000")
        rc, out, err = dll(d, name, "descriptor", "0x1F", "--stats")
        lists = (values(out, "input"), values(out, "output"))
        want = (["QRN Intermediate Format"], [FORMAT])
        t.check(f"{name} descriptor: lists", lists == (want if name == "ZMP522T" else want[::-1]))
        t.check(f"{name} descriptor: words", values(out, "word16") == ["5"] and values(out, "word18") == ["0"])
        t.check(f"{name} descriptor: banner", values(out, "banner") != [""] and len(values(out, "banner")) == 1)
        t.check(f"{name} descriptor: nothing left", values(out, "blocks-left") == ["0"])

    # Host errors: one line, 64.
    for args in (["nosuch.so", "KVBT", "a", "b"], ["ZMP522T", "KVBF", "a", "b"], ["ZMP522T", "KVBT", "a"],
                 ["ZMP522T", "info", "1"], ["ZMP522T", "KVBT", "a", "b", "--cancel-at", "x"],
                 ["ZMP522T", "descriptor"], ["ZMP522T"]):
        rc, out, err = dll(d, *args)
        lines = err.decode().splitlines()
        t.check(f"host error {args}: 64", rc == 64 and len(lines) == 1 and lines[0].startswith("quorvex: "))

    # A missing input is the converter's open failure, not a host error.
    rc, out, err = dll(d, "ZMP522T", "KVBT", "missing.int", "m.ras", "--stats")
    t.check("missing input: 1", rc == 0 and values(out, "result") == ["1"])
    t.check("missing input: nothing left", values(out, "fds-left") == ["0"] and values(out, "blocks-left") == ["0"])
    t.check("missing input: no output", not os.path.exists(os.path.join(d, "m.ras")))

    # Names longer than the kernel keeps: 1 before anything starts.
    deep = "/".join(["d" * 120] * 3)
    os.makedirs(os.path.join(d, deep))
    open(os.path.join(d, deep, "w.int"), "wb").write(b"x" * 100)
    rc, out, err = dll(d, "ZMP522T", "KVBT", deep + "/w.int", deep + "/w.ras", "--format", FORMAT, "--progress")
    t.check("over-long name: 1, no progress", values(out, "result") == ["1"] and values(out, "progress") == [])
    t.check("over-long name: input kept", os.path.exists(os.path.join(d, deep, "w.int")))

    # Cancel at the first report of each call: 13, nothing written, nothing left.
    open(os.path.join(d, "x.int"), "wb").write(b"x" * 1000)
    rc, out, err = dll(d, "ZMP522T", "KVBT", "x.int", "c.ras", "--cancel-at", "1", "--again", "x.int", "c2.ras",
                       "--stats")
    t.check("cancel at 1: 13 twice", values(out, "result") == ["13", "13"])
    t.check("cancel at 1: no output", not any(os.path.exists(os.path.join(d, n)) for n in ("c.ras", "c2.ras")))
    t.check("cancel: nothing left", values(out, "fds-left") == ["0", "0"] and values(out, "blocks-left") == ["0", "0"])

    # Streaming and FILTERRUN give the one-shot results, with the foreign file through the host.
    words = [0x59A66A95, 5, 3, 8, 0, 1, 0, 0]
    raster = b"".join(w.to_bytes(4, "big") for w in words) + bytes(x * 9 + y for y in range(3) for x in range(6))
    open(os.path.join(d, "g.ras"), "wb").write(raster)
    rc, out, err = dll(d, "ZMP522F", "KVBF", "g.ras", "ref.int")
    ref = open(os.path.join(d, "ref.int"), "rb").read()
    t.check("reference intermediate", values(out, "result") == ["0"] and len(ref) > 0)
    rc, out, err = dll(d, "ZMP522F", "stream", "g.ras", "s.int", "--capacity", "5", "--host-files", "--stats")
    t.check("reader stream: the one-shot intermediate", values(out, "result") == ["0"] and
            open(os.path.join(d, "s.int"), "rb").read() == ref)
    t.check("reader stream: capacity kept", values(out, "max") == ["5"] and values(out, "overrun") == ["0"])
    t.check("reader stream: host files, nothing left", values(out, "host-calls")[0].startswith("open:1,") and
            values(out, "fds-left") == ["0"] and values(out, "threads-left") == ["0"])
    open(os.path.join(d, "k.int"), "wb").write(ref)
    rc, out, err = dll(d, "ZMP522T", "KVBT", "k.int", "one.ras")
    one = open(os.path.join(d, "one.ras"), "rb").read()
    rc, out, err = dll(d, "ZMP522T", "stream", "ref.int", "s.ras", "--block", "7", "--host-files")
    t.check("writer stream: the one-shot raster", values(out, "result") == ["0"] and
            open(os.path.join(d, "s.ras"), "rb").read() == one and os.path.exists(os.path.join(d, "ref.int")))
    rc, out, err = dll(d, "ZMP522F", "filterrun", "g.ras", "f.int", "--again", "g.ras", "f2.int", "--stats")
    t.check("reader filterrun: twice the one-shot intermediate", values(out, "result") == ["0", "0"] and
            all(open(os.path.join(d, n), "rb").read() == ref for n in ("f.int", "f2.int")))
    rc, out, err = dll(d, "ZMP522T", "filterrun", "w.ras", "ref.int", "--fail-write-at", "1", "--status", "5",
                       "--stats")
    t.check("writer filterrun: a host write status", values(out, "result") == ["5"] and
            values(out, "temps-left") == ["0"] and values(out, "threads-left") == ["0"])
    for args in (["ZMP522T", "stream", "a"], ["ZMP522T", "stream", "a", "b", "--block", "0x10000"],
                 ["ZMP522T", "stream", "a", "b", "--block", "5", "--capacity", "5"],
                 ["ZMP522T", "filterrun", "a", "b", "--flags", "x"],
                 ["ZMP522T", "filterrun", "a", "b", "--fail-read-at", "1", "--fail-write-at", "1"]):
        rc, out, err = dll(d, *args)
        t.check(f"host error {args}: 64", rc == 64)

t.finish()
