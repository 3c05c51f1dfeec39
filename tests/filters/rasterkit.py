"""What the 1-bit raster filters' program tests share: Pillow (Debian's, so the
script runs again under /usr/bin/python3 when the first Python lacks it), a
scratch directory with file helpers, and netpbm."""
import os
import subprocess
import sys

try:
    from PIL import Image  # noqa: F401
except ImportError:
    if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from progtest import check, program, run, scratch  # noqa: E402


class Scratch:
    """A scratch directory: names in it, whole files, netpbm runs."""

    def __init__(self):
        self._dir = scratch()
        self.dir = self._dir.name

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def netpbm(self, *cmd, out):
        with open(self.path(out), "wb") as o:
            subprocess.run(list(cmd), stdout=o, stderr=subprocess.DEVNULL, cwd=self.dir, check=True)

    def grey(self, name):
        """The picture's pixels as Pillow reads them, 0 black to 255 white."""
        return list(Image.open(self.path(name)).convert("L").getdata())


def check_query_and_link(prog, answer, link, cwd):
    """The exact answer to "?" and the sibling name's link to the program."""
    rc, out, _ = run([prog, "?"], cwd)
    check("%s answers the query exactly" % prog, rc == 0 and out == answer)
    l = program(link)
    check("%s links to %s" % (link, prog), os.path.islink(l) and os.path.realpath(l) == os.path.realpath(prog))


def picture(reader, name, cwd, *options):
    """The picture a reader makes of a file, through png-writer: (exit code of
    the reader, its RGB pixels as Pillow reads them and the size, or None)."""
    rc, _, _ = run([program(reader), name, "/T=pic.int", "/N", *options], cwd)
    if rc != 0:
        return rc, None
    wrc, _, _ = run([program("png-writer"), "pic.png", "/T=pic.int", "/N"], cwd)
    if wrc != 0:
        return rc, None
    im = Image.open(os.path.join(cwd, "pic.png")).convert("RGB")
    return rc, (im.size, list(im.getdata()))


def pixels(im):
    """An image's size and RGB pixels in the form picture() gives."""
    im = im.convert("RGB")
    return im.size, list(im.getdata())
