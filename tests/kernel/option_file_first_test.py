"""An option file named in the foreign file's place ("-C=opt" as the first
argument): the filter has no foreign file, so a writer ends with 1 before it
creates anything and a reader ends with 1 without an intermediate; a file that
happens to bear the argument's own name is never written, and the options in
the option file still apply (its /N keeps the progress display away)."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import progtest as t  # noqa: E402

MACPAINT = os.path.join(t.FIXTURES, "raster", "quorvex.mac")
TEXT = os.path.join(t.FIXTURES, "text", "sample.txt")


def screen_used(path):
    with open(path, encoding="latin-1") as f:
        return any(line.strip() for line in f)


def main():
    with t.scratch() as d:
        # The intermediates the writers read.
        for reader, source, out in (("macpaint-reader", MACPAINT, "g.int"), ("text-reader", TEXT, "t.int")):
            shutil.copy(source, os.path.join(d, "in"))
            rc, _, _ = t.run([t.program(reader), "in", "/T=" + out, "/N"], d)
            t.check(f"{reader} makes {out}", rc == 0)
        # (program, intermediate it reads or None for a reader)
        rows = [("png-writer", "g.int"), ("macwritepro-writer", "t.int"), ("png-reader", None), ("text-reader", None)]
        for program, intermediate in rows:
            for first in ("-C=opt", "-c=opt"):
                for quiet in (True, False):
                    w = os.path.join(d, "run")
                    os.mkdir(w)
                    bystander = b"not to be overwritten\r\n"
                    with open(os.path.join(w, first), "wb") as f:
                        f.write(bystander)
                    with open(os.path.join(w, "opt"), "wb") as f:
                        f.write(b"/N\r\n" if quiet else b"\r\n")
                    args = [t.program(program), first]
                    if intermediate:
                        shutil.copy(os.path.join(d, intermediate), os.path.join(w, "x.int"))
                        args.append("/T=x.int")
                    else:
                        args.append("/T=out.int")
                    before = sorted(os.listdir(w))
                    rc, _, _ = t.run(args, w, env={"QUORVEX_SCREEN": "dump:" + os.path.join(d, "screen")})
                    what = f"{program} {first} ({'/N' if quiet else 'no option'} in the file)"
                    t.check(f"{what}: exit 1", rc == 1)
                    t.check(f"{what}: no file made, none removed", sorted(os.listdir(w)) == before)
                    with open(os.path.join(w, first), "rb") as f:
                        t.check(f"{what}: the file of the argument's name is kept", f.read() == bystander)
                    t.check(f"{what}: the option file's /N applies",
                            screen_used(os.path.join(d, "screen")) != quiet)
                    shutil.rmtree(w)
    t.finish()


main()
