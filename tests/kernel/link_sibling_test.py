"""Sibling filters, far addresses and link mode across processes: kernel-probe
and link-host against the independent peers fake_sibling.py and link_parent.py,
and against small misbehaving parents and children written here.
Peer: strace (installed by tools/test)."""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from progtest import check, finish, program, run, scratch  # noqa: E402

K = program("kernel-probe")
HOST = program("link-host")
PY = "/usr/bin/python3"
FAKE = os.path.join(HERE, "..", "tools", "fake_sibling.py")
LP = os.path.join(HERE, "..", "tools", "link_parent.py")
asan = os.environ.get("ASAN_OPTIONS", "")
STRACE_ENV = {"ASAN_OPTIONS": (asan + ":" if asan else "") + "detect_leaks=0"}


def arena(size_word=4096, magic=b"QVXARENA", file_size=4096):
    fd = os.memfd_create("test-arena")
    os.ftruncate(fd, file_size)
    os.pwrite(fd, magic + struct.pack("<I", size_word) + bytes(4), 0)
    return fd


def pairs(segment, offset):
    return bytes([offset & 0xFF, offset >> 8, segment & 0xFF, segment >> 8]).hex()


def spawn(args, cwd, fds=(), env=None, timeout=30):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run(args, cwd=cwd, pass_fds=fds, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=e, timeout=timeout, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout.decode(errors="replace")


with scratch() as T:
    bindir = os.path.join(T, "bin")
    work = os.path.join(T, "w")
    spill = os.path.join(T, "s")
    for d in (bindir, work, spill):
        os.mkdir(d)
    probe = os.path.join(bindir, "probe")
    os.symlink(K, probe)
    log = os.path.join(T, "log")

    def install(name):
        shutil.copy(FAKE, os.path.join(bindir, name))
        os.chmod(os.path.join(bindir, name), 0o755)

    def logged():
        with open(log, encoding="utf-8", errors="surrogateescape") as f:
            return f.read().splitlines()

    def fresh_log():
        open(log, "w").close()

    # ---- the argument vector a sibling gets -------------------------------------------
    install("KVB602T.EXE")
    install("ZMP09F.EXE")
    cases = [
        # (probe arguments, expected argv[1:5] of the sibling)
        (['pic "out" 1.pic', "/T=src 'a'.int", "/Vs602T:a b"],
         ['pic "out" 1.pic', "/T=src 'a'.int", "/Va b", "/TWIRL"]),
        (["in file.pic", "/T=o u t.int", "/N", "/Vs9F"],
         ["in file.pic", "/T=o u t.int", "/V", "/N"]),
    ]
    for args, want in cases:
        fresh_log()
        rc, out, _ = run([probe, *args], cwd=work, env={"FAKE_LOG": log})
        got = logged()
        check(f"sibling argv {args}", rc == 0 and "sibling=0" in out.decode().split("\n") and got[1:5] == want
              and len(got) == 6 and re.fullmatch(r"/GEX[0-9a-f]{8}", got[5]) is not None)
    check("reader sibling falls back to ZMP", logged()[0] == os.path.join(bindir, "ZMP09F.EXE"))

    # A bare argv[0] takes the running executable's directory: spawned by full path,
    # and a sibling planted in the current directory never runs.
    with open(os.path.join(work, "KVB779T.EXE"), "w") as f:
        f.write("#!/bin/sh\ntouch planted-ran\n")
    os.chmod(os.path.join(work, "KVB779T.EXE"), 0o755)
    trace = os.path.join(T, "trace")
    rc, out, _ = run(["strace", "-f", "-o", trace, "-e", "trace=execve", "probe", "x", "/N", "/Vs779T"], cwd=work,
                     env={**STRACE_ENV, "PATH": bindir + ":" + os.environ.get("PATH", "")})
    with open(trace) as f:
        execs = re.findall(r'execve\("([^"]*)"', f.read())
    sibling_execs = [e for e in execs if "779T" in e]
    check("bare argv[0]: full-path spawn only", rc == 0 and b"sibling=-1" in out and sibling_execs
          and all(e.startswith(os.path.dirname(os.path.realpath(K)) + "/") for e in sibling_execs)
          and not os.path.exists(os.path.join(work, "planted-ran")))

    # The recogniser: the file and "-F" with the answer word's address.
    install("kindscan.exe")
    fresh_log()
    rc, out, _ = run([probe, "some file", "/N", "/Vk"], cwd=work, env={"FAKE_LOG": log, "FAKE_KIND": "4660"})
    got = logged()
    check("recogniser answers", rc == 0 and b"kind=4660" in out and got[1] == "some file"
          and re.fullmatch(r"-F[0-9A-F]{8}", got[2]) is not None and len(got) == 3)
    rc, out, _ = run([probe, "f", "/N", "/Vk"], cwd=work)
    check("recogniser silent", rc == 0 and b"kind=0" in out)

    # ---- far addresses that name no arena store nothing ------------------------------
    plain = os.path.join(work, "plain")
    bad = [
        ("wrong magic", lambda: arena(magic=b"QVXARENB"), 16),
        ("offset past the arena", lambda: arena(), 4090),
        ("offset in the header", lambda: arena(), 8),
        ("size word past the file", lambda: arena(size_word=8192), 16),
        ("plain file", lambda: os.open(plain, os.O_RDWR | os.O_CREAT | os.O_TRUNC), 16),
    ]
    for what, make, offset in bad:
        fd = make()
        if what == "plain file":
            os.pwrite(fd, b"hello", 0)
        before = os.pread(fd, 8192, 0)
        rc1, out1 = spawn([K, "x", "/GEX" + pairs(fd, offset), "/Vg"], work, fds=(fd,))
        rc2, out2 = spawn([K, "x", "/GI=" + pairs(fd, offset), "/Vi"], work, fds=(fd,))
        check(f"nothing stored: {what}", rc1 == 0 and rc2 == 0 and out1 == "" and out2 == "request=none\n"
              and os.pread(fd, 8192, 0) == before)
        os.close(fd)
    rc, out = spawn([K, "x", "/GI=" + pairs(9, 16), "/Vi"], work)
    check("closed descriptor", rc == 0 and out == "request=none\n")

    # ---- link mode: the kernel's parent and the independent one agree ---------------------
    for size in (0, 1, 2999, 3000, 3001, 6000, 9001):
        data = os.urandom(size)
        with open(os.path.join(work, "in"), "wb") as f:
            f.write(data)
        outs = []
        for parent in ([PY, LP, "--save", "g1"], [HOST, "--save", "g2"]):
            rc, out = spawn([*parent, "--", K, "in", "/T=" + os.path.join(spill, "a.int"), "/Vq"], work)
            outs.append(out)
        blocks = [(size - i) if size - i < 3000 else 3000 for i in range(0, size, 3000)]
        want = "".join(f"block len={n} pct={100 if i == len(blocks) - 1 else 0}\n" for i, n in enumerate(blocks))
        want += "exit=0 result=0\n"
        with open(os.path.join(work, "g1"), "rb") as f1, open(os.path.join(work, "g2"), "rb") as f2:
            same = f1.read() == data and f2.read() == data
        check(f"link {size} bytes", outs[0] == want and outs[1] == want and same and not os.listdir(spill))

    # No file named viewer.on is made, and the stop answer leaves no spill file.
    with open(os.path.join(work, "in"), "wb") as f:
        f.write(os.urandom(40000))
    rc, out, _ = run(["strace", "-f", "-o", trace, "-e", "trace=openat,open,creat", HOST, "--stop-after", "2",
                      "--answer", "65535", "--", K, "in", "/T=" + os.path.join(spill, "a.int"), "/Vq"],
                     cwd=work, env=STRACE_ENV)
    with open(trace) as f:
        traced = f.read()
    check("stop 65535, no viewer.on", rc == 0 and out.decode().endswith("exit=0 result=65535\n")
          and "viewer.on" not in traced and not os.listdir(spill))

    # The older kernel release as a linked child: percentages all 0, success as 99
    # in the result word, the same bytes as its file output; a stop answer is not
    # replaced by its success code.
    text = b"".join(b"line %d\tof text \xe9\r\n" % i for i in range(1, 401))
    with open(os.path.join(work, "t.txt"), "wb") as f:
        f.write(text)
    TR = program("text-reader")
    rc, _ = spawn([TR, "t.txt", "/T=tf.int", "/N"], work)
    with open(os.path.join(work, "tf.int"), "rb") as f:
        filed = f.read()
    for parent in ([PY, LP, "--save", "tl.int"], [HOST, "--save", "tl.int"]):
        rc, out = spawn([*parent, "--", TR, "t.txt", "/T=" + os.path.join(spill, "x.int")], work)
        lines = out.splitlines()
        with open(os.path.join(work, "tl.int"), "rb") as f:
            linked = f.read()
        check(f"older kernel linked ({parent[-3]})", lines[-1] == "exit=0 result=99" and len(lines) >= 3
              and all(re.fullmatch(r"block len=\d+ pct=0", x) for x in lines[:-1]) and linked == filed
              and not os.listdir(spill))
        rc, out = spawn([*parent[:-2], "--stop-after", "1", "--answer", "5", "--", TR, "t.txt"], work)
        check(f"older kernel stopped ({parent[-3]})", out.splitlines()[-1] == "exit=0 result=5")

    # A child that breaks the protocol: every parent reports it and stops.
    child = os.path.join(T, "bad_child.py")
    with open(child, "w") as f:
        f.write(r'''import os, socket, struct, sys
how = sys.argv[1]
link = [a for a in sys.argv if a.startswith("/L=")][0][3:]
seg, cid = int(link[0:4], 16), int(link[5:9], 16)
s = socket.socket(fileno=seg)
def block(data, ident=cid, magic=b"QVXB", n=None):
    n = len(data) if n is None else n
    s.send(magic + struct.pack("<HI", ident, n) + data + b"\0")
if how == "ok-then-bad-id":
    block(b"x" * 10); s.recv(16); block(b"y", ident=cid)
elif how == "magic": block(b"abc", magic=b"QVXC")
elif how == "id": block(b"abc", ident=cid + 5)
elif how == "empty": block(b"", n=0)
elif how == "length": block(b"abcde", n=10)
elif how == "oversized": block(b"z" * 70000, n=70000)
elif how == "short": s.send(b"QVXB\0\1")
s.recv(16)
''')
    for how in ("ok-then-bad-id", "magic", "id", "empty", "length", "oversized", "short"):
        results = []
        for parent in ([PY, LP], [HOST]):
            rc, out = spawn([*parent, "--", PY, child, how], work, timeout=20)
            results.append((rc, out.splitlines()[-1:]))
        check(f"protocol error: {how}", all(r == (1, ["protocol-error"]) for r in results))

    # Channels that are not one, or a parent that answers wrongly: 4 at the first
    # block, nothing written, spill files gone.
    def linked_probe(link_arg, fds=(), answerer=None, parent_end=None):
        args = [K, "in", "/T=" + os.path.join(spill, "a.int"), "/Vq", link_arg]
        p = subprocess.Popen(args, cwd=work, pass_fds=fds, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
        for fd in fds:
            os.close(fd)
        if answerer:
            answerer(parent_end)
            parent_end.close()
        out = p.stdout.read()
        return p.wait(timeout=30), out

    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    fd = b.detach()
    rc, out = linked_probe(f"/L={fd:04X}:0100:0000:0000:0000:0000", fds=(fd,))
    a.close()
    check("stream socket", rc == 4 and out == b"" and not os.listdir(spill))
    for link in ("/L=0009:0100:0000:0000:0000:0000", "/L=0", "/L=0002:01", "/L="):
        rc, out = linked_probe(link)
        check(f"not a channel {link}", rc == 4 and out == b"" and not os.listdir(spill))

    def answer_with(message):
        def answer(end):
            end.recv(70000)
            end.send(message(end))
        return answer

    res_arena = arena()
    for what, message in (
            ("garbage", lambda e: b"nonsense!!"),
            ("another segment", lambda e: b"QVXA" + struct.pack("<HHH", 0, 1234, 0x101)),
            ("short answer", lambda e: b"QVXA\0\0"),
    ):
        p_end, c_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        cfd = c_end.detach()
        dup = os.dup(res_arena)
        rc, out = linked_probe(f"/L={cfd:04X}:0100:0000:0000:{dup:04X}:0010", fds=(cfd, dup),
                               answerer=answer_with(message), parent_end=p_end)
        check(f"bad answer: {what}", rc == 4 and not os.listdir(spill)
              and os.pread(res_arena, 2, 16) == b"\0\0")

finish()
