"""kernel-probe over the settings table, the fatal exit and hostile input."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402

K = program("kernel-probe")


def settings(out):
    d = {}
    for line in out.decode("latin-1").split("\n"):
        if "=" in line:
            k, v = line.split("=", 1)
            d.setdefault(k, v)
    return d


with scratch() as T:
    def p(*args, timeout=30):
        return run([K, *args], cwd=T, timeout=timeout)

    def w(name, data):
        with open(os.path.join(T, name), "wb") as f:
            f.write(data)

    os.mkdir(os.path.join(T, "sub"))

    # The module query and the version display.
    rc, out, _ = p("?")
    check("query", rc == 0 and out == b"QUORVEX Module = Kernel probe")
    rc, out, _ = p()
    check("no arguments", rc == 0 and settings(out)["foreign"] == "")
    want_z = b"\n\r\n\rSource Control Version: Converter Code = 7.2.1\n\rCommon Code = 1\n\rKernel Code = 66.\n\r\n\r"
    rc, out, _ = p("x", "/Sabc", "def", "/Zq")
    check("/Z after a list", rc == 0 and out == want_z)

    # Settings: (arguments, expected key=value pairs).
    L = "a" * 300
    table = [
        (["N"], {"flags": "0x0081"}),
        (["/Sabc", "def", "ghi"], {"s": "abc def ghi"}),
        (["/Xab", "cd"], {"x": "", "flags": "0x0001"}),
        (["/PE"], {"flags": "0x0009", "exc": "except.lst"}),
        (["/pe=My.Lst"], {"exc": "My.Lst"}),
        (["/GI=0A0B0C0D", "/GEX12345678"], {"gi": "0D0C:0B0A", "gex": "7856:3412"}),
        (["/GI=0A0", "/GEXzz"], {"gi": "0000:000A", "gex": "none"}),
        (["/GI=00000000", "/GEX0x"], {"gi": "none", "gex": "none"}),
        (["/Q-5", "/GS3:4", "/GTF7", "/OO", "/OD", "/IN1=12", "/OUab=13", "/BP=9", "/DT", "/G1", "/GD", "/RF", "/PID=3"],
         {"q": "-5", "gs": "3,4", "gtf": "7", "omode": "9", "in": "12", "ou": "13", "flags": "0x0401",
          "bp": "9", "dt": "0", "g1": "1", "gflags": "0x0002", "rfflag": "1", "pid": "3"}),
        (["/T=" + L, "/V" + L, "/MZ" + L, "/R" + L, "/E=" + L, "/F" + L],
         {"int": "a" * 255, "v": "a" * 29, "mz": "a" * 25, "r": "a" * 19, "e": "a" * 255, "f": L, "flags": "0x0101"}),
        (["/T=sub/a.int", "/L=0001:0002:0003:0004:0005:0006"],
         {"link": "1,0001:0002,0003:0004,0005:0006", "flags": "0x0081", "int": "sub/viewer.on"}),
        (["/L=zz"], {"link": "1,0000:0000,0000:0000,0000:0000", "int": "viewer.on"}),
        (["/L="], {"link": "1,0000:0000,0000:0000,0000:0000"}),
        (["/ERRx=c:\\err", "/GRAP=g", "/RUL=r", "/RL=log", "/RF=dir", "/SETUP=All"],
         {"err": "c:\\err", "grap": "g", "rul": "r", "rl": "log", "rf": "dir", "setup": "2"}),
        (["/Q99999999999", "/CP437"], {"q": "-6145", "cp": "437"}),
        (["", " ", "/", "-"], {"flags": "0x0001"}),
    ]
    for args, want in table:
        rc, out, _ = p("x", *args)
        got = settings(out)
        for k, v in want.items():
            check(f"{args[0][:20]}: {k}={v[:20]} (got {got.get(k, '?')[:20]})", rc == 0 and got.get(k) == v)

    # Hostile option files: (name, content, expected flags).
    files = [
        ("o.opt", b"/N\r\n\r\n/P\r\n\x1a/Q9\r\n", "0x00c1"),
        ("nul.opt", b"/N\0/P\r\n", "0x00c1"),
        ("self.opt", b"/C=self.opt\r\n/N\r\n", "0x0081"),
        ("big.opt", b"A" * 70000, "0x4001"),
        ("huge.opt", b"N" * 1200000, "0x0001"),
        ("long.opt", b"/V" + b"a" * 1100 + b"/N\r\n/P\r\n", "0x0041"),
        ("noend.opt", b"/P", "0x0041"),
        ("onlyz.opt", b"\x1a", "0x0001"),
        ("empty.opt", b"", "0x0001"),
    ]
    for name, content, flags in files:
        w(name, content)
        rc, out, _ = p("x", "/C=" + name, timeout=10)
        check(f"option file {name}", rc == 0 and settings(out).get("flags") == flags)
    rc, out, _ = p("/C=o.opt")
    check("option file as argv1", rc == 0 and settings(out).get("flags") == "0x00c1")
    os.mkfifo(os.path.join(T, "fifo.opt"))
    rc, out, _ = p("x", "/C=fifo.opt", "/C=.", "/C=missing.opt", timeout=10)
    check("fifo, directory, missing", rc == 0 and settings(out).get("flags") == "0x0001")

    # Exit codes and the fatal exit.
    rc, out, _ = p("x", "/Vf5,4")
    check("5 then 4", rc == 4 and b"returned=5 has=1 first=5\n" in out)
    rc, out, _ = p("x", "/Vf12")
    check("12 returns", rc == 0 and b"returned=12 has=1 first=12\n" in out)
    rc, out, _ = p("x", "/Vf5,12")
    check("12 replaces 5", b"returned=12 has=1 first=12\n" in out)
    rc, out, _ = p("x", "/Vf-1")
    check("-1 is 255", rc == 255)
    w("sub/b.int", b"i")
    w("x", b"f")
    rc, _, _ = p("x", "/T=sub/b.int", "/Vf4")
    check("fatal deletes the intermediate", rc == 4 and not os.path.exists(os.path.join(T, "sub/b.int")))
    check("fatal keeps the foreign file", os.path.exists(os.path.join(T, "x")))
    os.mkfifo(os.path.join(T, "sub/p.int"))
    rc, _, _ = p("x", "/T=sub/p.int", "/Vf4", timeout=10)
    check("FIFO intermediate kept", rc == 4 and os.path.exists(os.path.join(T, "sub/p.int")))
    w("tgt", b"keep")
    os.symlink("../tgt", os.path.join(T, "sub/l.int"))
    rc, _, _ = p("x", "/T=sub/l.int", "/Vf4")
    check("symlink removed, target kept",
          not os.path.lexists(os.path.join(T, "sub/l.int")) and open(os.path.join(T, "tgt"), "rb").read() == b"keep")
    w("sub/viewer.on", b"keep")
    rc, _, _ = p("x", "/T=sub/a.int", "/L=0001:0000:0000:0000:0000:0000", "/Vf4")
    check("link sink kept", rc == 4 and open(os.path.join(T, "sub/viewer.on"), "rb").read() == b"keep")
    rc, _, _ = p("x", "/T=missing/none.int", "/Vf4")
    check("missing intermediate", rc == 4)

finish()
