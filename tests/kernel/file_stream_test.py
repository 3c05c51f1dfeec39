"""kernel-probe through the file layer and the conversion stream: copies, deletions,
the Linux rules of the DOS layer, temporary names, take-backs and the link sink.
Peers: faketime, strace, flock (installed by tools/test)."""
import os
import re
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402

K = program("kernel-probe")

# libfaketime is preloaded: under the sanitizer build ASan must not insist on
# coming first. LeakSanitizer cannot run under ptrace, so not under strace.
asan = os.environ.get("ASAN_OPTIONS", "")
FAKETIME_ENV = {"ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}
STRACE_ENV = {"ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"}


def gen(n, k, m):
    a = bytes(i % 251 for i in range(n))
    b = bytes((7 * j + 3) % 256 for j in range(m))
    return a[:max(n - k, 0)] + b


with scratch() as T:
    def p(*args, timeout=30, env=None, prefix=()):
        return run([*prefix, K, *args], cwd=T, timeout=timeout, env=env)

    def path(name):
        return os.path.join(T, name)

    def w(name, data):
        with open(path(name), "wb") as f:
            f.write(data)

    def r(name):
        with open(path(name), "rb") as f:
            return f.read()

    os.mkdir(path("sub"))
    big = os.urandom(100000)

    # Copies and deletions.
    w("in.int", b"hello world")
    rc, out, _ = p("out.doc", "/T=in.int", "/Vw")
    check("writer copies", rc == 0 and r("out.doc") == b"hello world" and not os.path.exists(path("in.int")))
    w("big.bin", big)
    rc, _, _ = p("big.bin", "/T=sub/big.int", "/Vr")
    check("reader copies", rc == 0 and r("sub/big.int") == big and r("big.bin") == big)
    w("in.int", b"")
    rc, _, _ = p("empty.doc", "/T=in.int", "/Vw")
    check("empty input", rc == 0 and r("empty.doc") == b"")
    w("in.int", big[:8192])
    rc, _, _ = p("exact.doc", "/T=in.int", "/Vw")
    check("exact blocks", rc == 0 and r("exact.doc") == big[:8192])
    for code, rcwant in (("4", 4), ("2", 2), ("8", 8), ("10", 10)):
        w("in.int", b"hello")
        w("f.doc", b"old")
        rc, _, _ = p("f.doc", "/T=in.int", "/Vw" + code)
        check(f"writer fatal {code}", rc == rcwant and not os.path.exists(path("in.int"))
              and not os.path.exists(path("f.doc")))
    rc, _, _ = p("big.bin", "/T=sub/o.int", "/Vr4")
    check("reader fatal", rc == 4 and not os.path.exists(path("sub/o.int")) and r("big.bin") == big
          and r("sub/big.int") == big)
    for code in ("5", "12"):
        w("in.int", b"warn")
        rc, _, _ = p("w.doc", "/T=in.int", "/Vw" + code)
        check(f"warning {code} goes on", rc == 0 and r("w.doc") == b"warn")

    # Intermediate names: every case spelling, '\' separators, 255 characters.
    for spelling in ("SUB/A.INT", "sub/a.int", "Sub/A.Int", "sUb\\a.INT", "SUB\\\\A.int"):
        w("sub/a.int", b"case")
        rc, _, _ = p("c.doc", "/T=" + spelling, "/Vw")
        check(f"spelling {spelling}", rc == 0 and r("c.doc") == b"case" and not os.path.exists(path("sub/a.int")))
    rc, _, _ = p("big.bin", "/T=sub\\back.int", "/Vr")
    check("backslash intermediate", rc == 0 and r("sub/back.int") == big)
    long_dir = "d" * 240
    os.mkdir(path(long_dir))
    long_name = long_dir + "/" + "n" * 14
    check("255 characters", len(long_name) == 255)
    rc, _, _ = p("big.bin", "/T=" + long_name, "/Vr")
    check("long intermediate", rc == 0 and r(long_name) == big)
    rc, _, _ = p("big.bin", "/T=nodir/x.int", "/Vr")
    check("missing directory (reader)", rc == 3 and not os.path.exists(path("nodir")))
    rc, _, _ = p("o.doc", "/T=nodir/x.int", "/Vw")
    check("missing directory (writer)", rc == 1 and not os.path.exists(path("o.doc")))

    # Bad input and output.
    rc, _, _ = p("o.doc", "/T=missing.int", "/Vw")
    check("missing input", rc == 1 and not os.path.exists(path("o.doc")))
    os.mkdir(path("d.int"))
    rc, _, _ = p("o.doc", "/T=d.int", "/Vw")
    check("directory input", rc == 1 and not os.path.exists(path("o.doc")))
    os.mkdir(path("outdir"))
    w("in.int", b"x")
    rc, _, _ = p("outdir", "/T=in.int", "/Vw")
    check("directory output", rc == 3 and os.path.isdir(path("outdir")) and r("in.int") == b"x")
    w("tgt.txt", b"target")
    os.symlink("tgt.txt", path("link.doc"))
    w("in.int", b"new")
    rc, _, _ = p("link.doc", "/T=in.int", "/Vw")
    check("symlink output replaced", rc == 0 and not os.path.islink(path("link.doc")) and r("link.doc") == b"new")
    check("symlink target untouched", r("tgt.txt") == b"target")
    os.mkfifo(path("f.doc"))
    w("in.int", b"x")
    rc, _, _ = p("f.doc", "/T=in.int", "/Vw", timeout=10)
    check("FIFO without reader", rc == 3 and stat.S_ISFIFO(os.lstat(path("f.doc")).st_mode) and r("in.int") == b"x")
    try:
        os.mknod(path("full"), 0o600 | stat.S_IFCHR, os.makedev(1, 7))
        have_full = True
    except OSError:
        have_full = False
    if have_full:
        w("in.int", bytes(10000))
        rc, _, _ = p("full", "/T=in.int", "/Vw")
        check("disk full", rc == 10 and stat.S_ISCHR(os.lstat(path("full")).st_mode) and not os.path.exists(path("in.int")))

    # Sharing, with flock from util-linux holding the lock in another process.
    w("locked.doc", b"orig")
    w("in.int", b"new")
    rc, _, _ = p("locked.doc", "/T=in.int", "/Vw", prefix=("flock", "-x", path("locked.doc")))
    check("locked output", rc == 3 and r("locked.doc") == b"orig" and r("in.int") == b"new")
    rc, _, _ = p("locked.doc", "/T=in.int", "/Vw", prefix=("flock", "-s", path("locked.doc")))
    check("output read elsewhere", rc == 3 and r("locked.doc") == b"orig")
    rc, _, _ = p("o.doc", "/T=in.int", "/Vw", prefix=("flock", "-x", path("in.int")))
    check("locked input", rc == 1 and not os.path.exists(path("o.doc")))
    rc, _, _ = p("o.doc", "/T=in.int", "/Vw", prefix=("flock", "-s", path("in.int")))
    check("input read elsewhere", rc == 0 and r("o.doc") == b"new")

    # Close-on-exec and exclusive, no-follow creates, seen with strace.
    if shutil.which("strace"):
        w("in.int", b"data")
        rc, _, _ = p("o5.doc", "/T=in.int", "/Vw", env=STRACE_ENV,
                     prefix=("strace", "-f", "-o", path("trace.txt"), "-e", "trace=open,openat"))
        trace = open(path("trace.txt"), encoding="latin-1").read().splitlines()
        mine = [line for line in trace if re.search(r'"(in\.int|o5\.doc)"', line)]
        check("strace run", rc == 0 and len(mine) >= 2)
        check("every file opened close-on-exec", all("O_CLOEXEC" in line for line in mine))
        creates = [line for line in mine if "O_CREAT" in line]
        check("output created exclusively, no-follow",
              len(creates) == 1 and "O_CREAT|O_EXCL" in creates[0] and "O_NOFOLLOW" in creates[0]
              and "0666" in creates[0])
    else:
        check("strace installed", False)

    # Temporary names from the clock (counter = minute x 256 + second = 1801).
    if shutil.which("faketime"):
        # -f: the clock stands still, so a slow start (the sanitizer build) cannot
        # pass into the next second.
        F = "2024-01-01 10:07:09"
        ft = ("faketime", "-f", F)

        def names(*args):
            rc, out, _ = p(*args, "/Vt", prefix=ft, env=FAKETIME_ENV)
            d = dict(line.split("=", 1) for line in out.decode().splitlines() if "=" in line)
            return rc, d.get("tmp1"), d.get("tmp2")

        rc, a, b = names("x", "/T=sub/a.int")
        check("first names", rc == 0 and a == "sub/ZT001801.TMP" and b == "sub/ZT001802.TMP")
        w("sub/ZT001801.TMP", b"")
        w("sub/zt001802.tmp", b"")
        os.mkdir(path("sub/Zt001803.tmp"))
        rc, a, _ = names("x", "/T=sub/a.int")
        check("taken names skipped in any case", a == "sub/ZT001804.TMP")
        rc, a, _ = names("x", "/T=sub/zt001804.tmp")
        check("intermediate's own name skipped", a == "sub/ZT001805.TMP")
        rc, a, _ = names("x", "/T=sub\\a.int")
        check("backslash directory", a == "sub\\ZT001804.TMP")
        rc, a, _ = names("x", "/T=a.int")
        check("no directory", a == "ZT001801.TMP")
        rc, a, _ = names("x", "/T=" + long_dir + "/a.int")
        check("long directory", a == long_dir + "/ZT001801.TMP")
        rc, a, _ = names("x", "/T=nodir/a.int")
        check("missing directory", a == "nodir/ZT001801.TMP")
        rc, out, _ = p("x", "/T=sub/a.int", "/Vt", prefix=("faketime", "-f", "2024-01-01 10:59:59"),
                       env=FAKETIME_ENV)
        check("another time", rc == 0 and b"tmp1=sub/ZT015163.TMP\n" in out)
    else:
        check("faketime installed", False)

    # Take-backs (blocks of 4096).
    for n, k, m in ((12288, 4097, 8192), (12288, 4097, 0), (8192, 1, 3), (0, 2, 5), (16384, 12289, 100),
                    (4096, 4096, 0), (100, 200, 3), (20000, 9000, 1)):
        rc, out, _ = p("tb.out", f"/Vu{n},{k},{m}")
        check(f"take-back {n},{k},{m}", rc == 0 and b"taken=ok\n" in out and r("tb.out") == gen(n, k, m))
    fifo = path("tb.fifo")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    rc, out, _ = p("tb.fifo", "/Vu8192,4097,1", timeout=10)
    os.set_blocking(reader, False)
    got = b""
    try:
        while True:
            chunk = os.read(reader, 65536)
            if not chunk:
                break
            got += chunk
    except BlockingIOError:
        pass
    os.close(reader)
    check("take-back on a pipe", rc == 0 and b"taken=bad 4096\n" in out and got[:4096] == gen(4096, 0, 0))

    # The DOS version setting: a conversion is the same under each version, and
    # a malformed setting is one line on standard error, with 5.0 kept.
    tr = program("text-reader")
    w("v.txt", b"one\r\ntwo\r\n")
    outputs = {}
    for v in ("5.0", "4.01", "3.30", "3.3", "2.11", "abc", "1.0", "3.300", "3", ""):
        rc, _, err = run([tr, "v.txt", "/T=v%s.int" % v, "/N"], cwd=T, env={"QUORVEX_DOS_VERSION": v})
        outputs[v] = r("v%s.int" % v) if rc == 0 else None
        warned = err.count(b"QUORVEX_DOS_VERSION") == 1 and err.count(b"\n") == 1
        bad = v in ("abc", "1.0", "3.300", "3")
        check("DOS version %r: exit %d, warning %s" % (v, rc, warned), rc == 0 and (warned if bad else err == b""))
    check("one intermediate under every version", len(set(outputs.values())) == 1)

    # Link mode: handle 0, no channel yet.
    w("l.txt", b"abc")
    os.mkdir(path("lk"))
    rc, out, _ = p("l.txt", "/T=lk/a.int", "/Vr", "/L=0001:0000:0000:0000:0000:0000")
    check("link block undeliverable", rc == 4 and os.listdir(path("lk")) == [] and out == b"")
    check("link input kept", r("l.txt") == b"abc")

finish()
