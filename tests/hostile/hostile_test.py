#!/usr/bin/env python3
"""Every reader on the broken files of hostile.py, each run with a 10-second
timeout and, outside the sanitizer build, a 1 GiB address-space limit. Only the
exit codes of the reader's Part are accepted, with no sanitizer report, the
input untouched, no spill or pass file left, and an intermediate only after a
run that ended 0 (or with a code after which the reader keeps the picture it
wrote as far as the file went)."""
import concurrent.futures
import os
import re
import resource
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
sys.path.insert(0, os.path.dirname(__file__))
import progtest as pt  # noqa: E402
import hostile  # noqa: E402

SANITIZER = re.compile(rb"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error|SUMMARY: ")
ADDRESS_SPACE = 1 << 30


def sanitized(binary):
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


def limit():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def run_case(top, command, limited, index, name, data):
    d = os.path.join(top, "%d" % index)
    os.mkdir(d)
    with open(os.path.join(d, "in.bin"), "wb") as f:
        f.write(data)
    try:
        p = subprocess.run(command + ["in.bin", "/T=out.int", "/N"], cwd=d, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=10,
                           preexec_fn=limit if limited else None)
        rc, err = p.returncode, p.stderr
    except subprocess.TimeoutExpired:
        rc, err = "timeout", b""
    left = sorted(os.listdir(d))
    with open(os.path.join(d, "in.bin"), "rb") as f:
        kept = f.read() == data
    for n in left:
        os.remove(os.path.join(d, n))
    os.rmdir(d)
    return name, rc, err, left, kept


with pt.scratch() as top:
    for reader, row in hostile.READERS.items():
        cases, codes = row[0], row[1]
        keeps = row[2] if len(row) > 2 else {0}
        words = reader.split()
        prog = pt.program(words[0])
        command = [prog] + words[1:]
        limited = not sanitized(prog)
        table = list(cases())
        bad = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            jobs = [pool.submit(run_case, top, command, limited, i, name, data) for i, (name, data) in enumerate(table)]
            for job in jobs:
                name, rc, err, left, kept = job.result()
                problems = []
                if rc not in codes:
                    problems.append("exit %s" % rc)
                if SANITIZER.search(err):
                    problems.append("sanitizer: " + err.decode("latin-1")[-400:])
                if not kept:
                    problems.append("input changed")
                want = [["in.bin", "out.int"]] if rc == 0 else [["in.bin"]]
                if rc in keeps and rc != 0:
                    want.append(["in.bin", "out.int"])
                if left not in want:
                    problems.append("files %s" % left)
                if problems:
                    bad += 1
                    pt.check("%s %s: %s" % (reader, name, "; ".join(problems)), False)
        print("%s: %d broken files, %d clean ends" % (reader.upper(), len(table), len(table) - bad))
pt.finish()
