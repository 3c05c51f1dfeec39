"""text-reader against the independent reference textref.py, and its exit codes."""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402

READER = program("text-reader")
TEXTREF = os.path.join(os.path.dirname(__file__), "..", "tools", "textref.py")

CASES = {
    "empty": b"",
    "no-line-end": b"abc",
    "crlf": b"abc\r\n",
    "nul": b"a\0b\n",
    "exactly-130": b"x" * 130 + b"\r\n",
    "131": b"y" * 131 + b"\r\n",
    "140-letters": b"z" * 140 + b"\r\n",
    "blank-76th": b"a" * 75 + b" " + b"b" * 30 + b"\n",
    "blank-50th": b"c" * 49 + b" " + b"d" * 80 + b"\n",
    "last-100-open": b"e" * 100,
    "56-lines": b"".join(b"line %d\r\n" % i for i in range(120)),
    "form-feeds": b"\fstart\r\n" + b"f" * 50 + b"\f" + b"g" * 60 + b"\r\n" + b"\f" * 5,
    "controls": b"tab\there\x1b[0m\xe9\x7f\x01\r\n",
    "lone-cr": b"one\rtwo\r\rthree\n\rfour",
    "lf-cr": b"a\n\rb",
    "only-crs": b"\r" * 300,
    "only-ffs": b"\f" * 300,
    "long-no-end": bytes(random.Random(1).choice(b"ab \t") for _ in range(5000)),
    # every offset of a tab, a control, DEL, an 8-bit byte, a form feed and a blank
    # in lines of every length up to past the buffer, 0-8 bytes after it, either line end
    "byte-every-offset": b"".join(b"q" * k + bytes([c]) + b"r" * (k % 9) + end
                                  for k in range(135) for c in b"\t\x01\x7f\xe9\x0c " for end in (b"\r\n", b"\n")),
}
rng = random.Random(42)
for i in range(6):
    alphabet = bytes(range(256)) if i % 2 else b"abc de\r\n\t\f\0"
    CASES[f"random-{i}"] = bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 20000)))

with scratch() as T:
    rc, vocab, _ = run([program("doc-vocab")], cwd=T)
    check("doc-vocab", rc == 0)
    vocab_path = os.path.join(T, "vocab.txt")
    with open(vocab_path, "wb") as f:
        f.write(vocab)
    for name, data in CASES.items():
        src = os.path.join(T, name + ".txt")
        with open(src, "wb") as f:
            f.write(data)
        want = subprocess.run([sys.executable, TEXTREF, "--vocab", vocab_path, src],
                              stdout=subprocess.PIPE, check=True).stdout
        rc, _, _ = run([READER, src, "/N"], cwd=T)
        out = os.path.join(T, "KVB99INT.TMP")
        got = open(out, "rb").read() if os.path.exists(out) else None
        check(f"{name}: same as the reference", rc == 0 and got == want)
        if os.path.exists(out):
            os.remove(out)

    # (arguments, exit code, files that must not exist afterwards)
    os.mkdir(os.path.join(T, "adir"))
    codes = [
        ([], 1, ["KVB99INT.TMP"]),
        (["/N"], 1, ["KVB99INT.TMP"]),
        (["adir", "/N"], 1, ["KVB99INT.TMP"]),
        (["missing.txt", "/N"], 1, ["KVB99INT.TMP"]),
        (["empty.txt", "/N", "/T=nodir/x.int"], 3, ["nodir"]),
    ]
    for args, code, absent in codes:
        rc, _, _ = run([READER, *args], cwd=T)
        check(f"{args}: exit {code}", rc == code and not any(os.path.exists(os.path.join(T, a)) for a in absent))
    rc, out, _ = run([READER, "x", "/Z"], cwd=T)
    check("/Z", rc == 0 and out == b"\n\r\n\rSource Control Version: Converter Code = 5.2.4, Common Code = 39.\n\r\n\r")
    rc, out, _ = run([READER, "?"], cwd=T)
    check("no module query", rc == 1 and out == b"")
    rc, _, _ = run([READER, "crlf.txt", "/N", "/T=lower.int"], cwd=T)
    check("/T= name", rc == 0 and os.path.exists(os.path.join(T, "lower.int")))
    with open(os.path.join(T, "self.opt"), "wb") as f:
        f.write(b"/C=self.opt\r\n/N\r\n")
    rc, _, _ = run([READER, "crlf.txt", "/C=self.opt", "/T=o2.int"], cwd=T, timeout=10)
    check("self-nesting option file", rc == 0 and os.path.exists(os.path.join(T, "o2.int")))

finish()
