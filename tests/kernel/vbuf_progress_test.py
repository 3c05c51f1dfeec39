"""kernel-probe: virtual buffers with spill files, and the progress display on
the in-memory screen."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402

K = program("kernel-probe")
BAR = ">" + "." * 51 + "<"
SCALE = "0%           25%          50%          75%        100%"

with scratch() as T:
    def p(*args, env=None):
        return run([K, *args], cwd=T, env=env)

    def listing(d="sub"):
        return sorted(os.listdir(os.path.join(T, d)))

    def screen(name):
        with open(os.path.join(T, name), "rb") as f:
            return f.read().decode("latin-1").split("\n")

    os.mkdir(os.path.join(T, "sub"))
    data = os.urandom(300000)
    with open(os.path.join(T, "data"), "wb") as f:
        f.write(data)

    # (variant, expected line): far and small model, with and without spilling.
    for v, want in [("b600000", b"area=500 stack=ok queue=ok\n"), ("m600000", b"area=100 stack=ok queue=ok\n"),
                    ("b499", b"area=500 stack=ok queue=ok\n"), ("m1", b"area=100 stack=ok queue=ok\n")]:
        rc, out, _ = p("x", "/T=sub/a.int", "/V" + v)
        check(f"/V{v}", rc == 0 and out == want and listing() == [])
    rc, _, _ = p("x", "/T=nodir/a.int", "/Vb600000")
    check("no spill directory", rc == 3)

    rc, _, _ = p("data", "/T=sub/q.int", "/Vq")
    with open(os.path.join(T, "sub/q.int"), "rb") as f:
        check("queued copy", rc == 0 and f.read() == data and listing() == ["q.int"])
    os.remove(os.path.join(T, "sub/q.int"))
    rc, _, _ = p("data", "/T=sub/q.int", "/Vq4")
    check("fatal end with a spill file", rc == 4 and listing() == [])

    # (options, screen file, row, column, text expected there)
    shows = [
        (["/Vp2", "/I"], 19, 16, BAR), (["/Vp2", "/I"], 20, 16, SCALE),
        (["/Vp1", "/I"], 10, 16, BAR), (["/Vp1"], 1, 0, BAR), (["/Vp1"], 2, 0, SCALE),
        (["/Vp1", "/P"], 1, 0, "100%"), (["/Vp1", "/TWIRL"], 0, 0, ". "),
    ]
    for i, (opts, row, col, text) in enumerate(shows):
        name = f"s{i}.txt"
        rc, out, _ = p("data", *opts, env={"QUORVEX_SCREEN": "dump:" + name})
        rows = screen(name)
        check(f"{opts} row {row}", rc == 0 and b"percent=100\n" in out and len(rows) == 26
              and rows[row][col:col + len(text)] == text)
    rc, out, _ = p("data", "/Vp1", "/N", env={"QUORVEX_SCREEN": "dump:quiet.txt"})
    check("quiet", b"percent=0\n" in out and "".join(screen("quiet.txt")).strip() == "")
    with open(os.path.join(T, "in.int"), "wb") as f:
        f.write(data)
    rc, _, _ = p("o.doc", "/T=in.int", "/Vw4", "/TWIRL", env={"QUORVEX_SCREEN": "dump:fatal.txt"})
    check("spinner ends on a fatal end", rc == 4 and screen("fatal.txt")[0][:2] == ". ")
    rc, _, err = p("data", "/Vp1", env={"QUORVEX_SCREEN": "dump:nodir/x.txt"})
    check("unwritable dump", rc == 0 and err == b"")

finish()
