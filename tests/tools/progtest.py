"""Small helpers for program tests: run a built program in a scratch directory
and check its exit code, output and files."""
import os
import subprocess
import sys
import tempfile

BIN = os.environ.get("QUORVEX_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
FIXTURES = os.environ.get("QUORVEX_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures"))

failures = []
count = 0


def program(name):
    return os.path.join(BIN, name)


def run(args, cwd, timeout=30, env=None, stdin=subprocess.DEVNULL):
    e = dict(os.environ)
    if env:
        e.update(env)
    p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout, env=e, stdin=stdin)
    return p.returncode, p.stdout, p.stderr


def check(description, condition):
    global count
    count += 1
    if not condition:
        failures.append(description)
        print("FAIL:", description, file=sys.stderr)


def scratch():
    return tempfile.TemporaryDirectory(prefix="qvx-")


def finish():
    print(f"{count - len(failures)} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)
