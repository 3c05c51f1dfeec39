"""doc-probe /Vp: embedded pictures through the stand-in sibling writer
(tests/tools/fake_sibling.py): hostile picture fields, picture kinds, failing
children and directory names with blanks and quotes."""
import os
import shutil
import sys

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402

FAKE = os.path.join(HERE, "..", "tools", "fake_sibling.py")
US, RS = b"\x1f", b"\x1e"

with scratch() as T:
    bindir = os.path.join(T, "bin")
    os.mkdir(bindir)
    probe = os.path.join(bindir, "dprobe")
    os.symlink(program("doc-probe"), probe)
    log = os.path.join(T, "log")
    for name in ("KVB602T.EXE", "KVB610T.EXE", "ZMP606T.EXE", "KVB616T.EXE", "KVB00T.EXE"):
        shutil.copy(FAKE, os.path.join(bindir, name))
        os.chmod(os.path.join(bindir, name), 0o755)

    def convert(work, field, action, env=None):
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "f.int"), "wb") as f:
            f.write(field)
        open(log, "w").close()
        rc, out, _ = run([probe, os.path.join(work, "o.doc"), "/T=" + os.path.join(work, "f.int"), "/N",
                          "/Vp" + action], cwd=T, env={"FAKE_LOG": log, **(env or {})}, timeout=120)
        with open(os.path.join(work, "o.doc"), "rb") as f:
            doc = f.read()
        with open(log) as f:
            argv = f.read().splitlines()
        left = [n for n in os.listdir(work) if n.startswith("ZT")]
        return rc, out.decode(), doc, argv, left

    # Hostile fields: whatever readHexByte makes of them reaches the child, the
    # rest of the input is untouched, no temporary stays.
    work = os.path.join(T, "w")
    for what, field, picture, rest in (
            ("odd number of digits", b"ABC" + US + RS + b"X", b"\xab\x0c", RS + b"X"),
            ("lower case and a non-hex byte", b"ab+1" + US + b"Y", b"\xab\x01", b"Y"),
            ("end of input inside the field", b"0102030", b"\x01\x02\x03", b""),
            ("empty field", US + b"Z", b"", b"Z"),
    ):
        rc, out, doc, argv, left = convert(work, field, "2,3")
        check(what, rc == 0 and out == "picture=0 kind=0\n" and doc == b"FAKE KVB602T.EXE\n" + picture + rest
              and argv[3] == "/V3" and not left)

    # 20 MB streamed through the copy buffer and back.
    big = os.urandom(20 * 1024 * 1024)
    rc, out, doc, argv, left = convert(work, big.hex().encode() + US + b"END", "2,0")
    check("20 MB picture", rc == 0 and out == "picture=0 kind=0\n" and doc == b"FAKE KVB602T.EXE\n" + big + b"END"
          and not left)
    del big

    # Kinds name modules; a module below 10 has a leading 0.
    for kind, name in (("1", "KVB610T.EXE"), ("606", "ZMP606T.EXE"), ("616", "KVB616T.EXE"), ("-1", "KVB00T.EXE")):
        rc, out, doc, argv, left = convert(work, b"00" + US, kind + ",0")
        check(f"kind {kind}", rc == 0 and out == "picture=0 kind=0\n" and argv[0] == os.path.join(bindir, name)
              and doc.startswith(b"FAKE " + name.encode()) and not left)

    # A child killed by a signal gives -1 and nothing; so does a child that ends 0
    # with an empty output file.
    rc, out, doc, argv, left = convert(work, b"0102" + US + b"R", "2,0", env={"FAKE_SIGNAL": "15"})
    check("child killed", rc == 0 and out == "picture=-1 kind=2\n" and doc == b"R" and not left)
    with open(os.path.join(bindir, "KVB517T.EXE"), "w") as f:
        f.write("#!/bin/sh\n: > \"$1\"\nexit 0\n")
    os.chmod(os.path.join(bindir, "KVB517T.EXE"), 0o755)
    rc, out, doc, argv, left = convert(work, b"0102" + US + b"R", "517,0")
    check("child ends 0 with an empty file", rc == 0 and out == "picture=-1 kind=517\n" and doc == b"R" and not left)

    # Blanks and quotes in the intermediate's directory and so in the temporaries.
    odd = os.path.join(T, 'a b "q" \'r\'')
    rc, out, doc, argv, left = convert(odd, b"FF" + US, "2,9")
    check("blanks and quotes", rc == 0 and out == "picture=0 kind=0\n" and doc == b"FAKE KVB602T.EXE\n\xff"
          and argv[1].startswith(odd + "/ZT") and argv[2].startswith("/T=" + odd + "/ZT") and argv[3] == "/V9"
          and not left)

finish()
