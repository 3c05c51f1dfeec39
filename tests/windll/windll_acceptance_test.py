"""The two filter libraries end to end: tests/windll/acceptance.sh over the
build's quorvex and libraries."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import progtest as t  # noqa: E402

script = os.path.join(os.path.dirname(__file__), "acceptance.sh")
p = subprocess.run(["bash", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=280,
                   env=dict(os.environ, QUORVEX_BIN=os.path.abspath(t.BIN)))
sys.stdout.write(p.stdout.decode())
sys.stderr.write(p.stderr.decode())
t.check("acceptance script", p.returncode == 0 and p.stdout.decode().startswith("OK "))
t.finish()
