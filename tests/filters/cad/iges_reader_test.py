"""iges-reader: files made by igesmake's fixed-format writer and by occt-draw
(brepiges and XDE's WriteIges) into the 3D intermediate, each output read by
its structure; what the reader writes is compared with texts worked out from
the reading rules; gfxtrace and quorvex take the peer's drawing on to 2D."""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import igesmake as m  # noqa: E402
import progtest as t  # noqa: E402
import walk3d  # noqa: E402

READER = t.program("iges-reader")
P0 = "<0,0,0,0,0,0,0,0>"
HEAD = "<0000,QUORVEX Three-Dimensional Intermediate V1.0,Source type:IGES"
GLOBAL = "<1000,32,100.0,1E-06,1.0,1,0.01,IN>"
L = m.line


def read(d, data, name="in.igs", args=()):
    """Runs the reader on the bytes: (exit code, the intermediate's text or None)."""
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
    out = os.path.join(d, "out.3d")
    if os.path.exists(out):
        os.remove(out)
    rc, _, _ = t.run([READER, name, "/T=out.3d", "/N", *args], d, timeout=120)
    text = open(out, "rb").read().decode("latin-1") if os.path.exists(out) else None
    return rc, text


def flat(text):
    return "".join(text.split("\n")[1:])


def well_formed(text):
    try:
        walk3d.walk(text)
        return text.endswith(">\n")
    except ValueError:
        return False


VIEWS = [dict(t=314, p=["100.0", "0.0", "0.0"], st="00000200"), L(0.0, 0.0, 0.0, 1.0, 2.0, 0.0, col="-1"),
         dict(t=116, p=["5.0", "6.0", "0.0"], st="00000300"), dict(t=102, p=["0"]),
         dict(t=410, p=["1", "2.0"] + ["0"] * 6, st="00010000"), dict(t=404, p=["0", "0"], st="00000100"),
         dict(t=404, p=["0", "0"], st="00000100", form=1),
         dict(t=124, p="1.0 0.0 0.0 5.0 0.0 1.0 0.0 0.0 0.0 0.0 1.0 0.0".split()),
         L(0.0, 0.0, 0.0, 1.0, 1.0, 0.0, mat="@8"), L(0.0, 0.0, 0.0, 2.0, 2.0, 0.0, view="@5")]
# Use 3 in both containers, the first Drawing only, the Color Definition and the
# matrix before their users, the Composite Curve of none left out, the View
# before its entity and closed after it.
VIEWS_TEXT = (GLOBAL + "<2000,<404,0,0,0,0,0,0,0>><116,0,0,0,0,0,0,0,5.0,6.0,0.0>><3000,"
              "<314,0,0,0,0,0,0,0,100.0,0.0,0.0><110,0,0,0,-1,0,0,0,0.0,0.0,0.0,1.0,2.0,0.0>"
              "<116,0,0,0,0,0,0,0,5.0,6.0,0.0>"
              "<124,0,0,0,0,0,0,0,1.0,0.0,0.0,5.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0><110,0,0,0,0,0,0,0,0.0,0.0,0.0,1.0,1.0,0.0>"
              "<410,0,1,0,0,0,0,0,2.0>" + P0 * 6 + "><110,0,0,0,0,0,0,0,0.0,0.0,0.0,2.0,2.0,0.0>>>>")

NOTE = "<212,0,0,0,0,0,0,0,1,1,1.0,0.5,1,0.0,0.0,0,0,0.0,0.0,0.0,2HAB>"
LEADER = "<214,0,0,0,0,0,0,0,1,0.1,0.05,0.0,0.0,0.0,1.0,1.0>"
WITNESS = "<106,40,0,0,0,0,0,0,1,2,0.0,0.0,0.0,0.0,1.0>"
SEGMENT = "<110,0,0,0,0,0,0,0,0,0,0,1,0,0>"
ARC = "<100,0,0,0,0,0,0,0,0.0,0.0,0.0,1.0,0.0,1.0,0.0>"
VIEW = "<410,0,0,0,0,0,0,0,1.0>" + P0 * 6 + ">"
OWNERS_TEXT = (
    GLOBAL + "<2000,<404,0,0,0,0,0,0,0><4040,0,0,0,0,0,0,0,1.0,2.0>" + VIEW + NOTE + ">"
    "<202,0,0,0,0,0,0,0,0,0,0,0.0,0.0,1.0,0,0,>" + NOTE + WITNESS * 2 + LEADER * 2 + ">"
    "<206,0,0,0,0,0,0,0,0,0,0,3.0,4.0,>" + NOTE + LEADER + ">"
    "<210,0,0,0,0,0,0,0,0,2,0,0,>" + NOTE + LEADER * 2 + ">"
    "<216,0,0,0,0,0,0,0,0,0,>" + NOTE + LEADER * 2 + WITNESS * 2 + ">"
    "<218,0,0,0,0,0,0,0,0,0,>" + NOTE + WITNESS + ">"
    "<220,0,0,0,0,0,0,0,0,0>" + NOTE + LEADER + ">"
    "<222,0,0,0,0,0,0,0,0,0,5.0,6.0,>" + NOTE + LEADER + ">"
    "<228,0,0,0,0,0,0,0,0,0,>" + NOTE + WITNESS + LEADER + ">>"
    "<3000,<408,0,0,0,0,0,0,0,1.0,2.0,0.0,2.0,>" + SEGMENT + ">"
    "<402,3,0,0,0,0,0,0>" + VIEW + ">" + SEGMENT + ">"
    "<108,1,0,0,0,0,0,0,0.0,0.0,1.0,0.0,37,0.0,0.0,0.0,1.0>" + ARC +
    "<122,0,0,0,0,0,0,0,0,0.0,0.0,1.0>" + SEGMENT + SEGMENT + ARC + ">>")

BOMB = [dict(t=102, p=["2", "@%d" % (k + 2), "@%d" % (k + 2)], st="00000000" if k == 0 else "00010000")
        for k in range(40)] + [L(0, 0, 0, 1, 1, 0, st="00010000")]

# (name, file, exit code, the text after the header line, or a check of it)
CASES = [
    ("views", m.iges(VIEWS), 0, VIEWS_TEXT),
    ("views, LF", m.iges(VIEWS, eol="\n"), 0, VIEWS_TEXT),
    ("views, no line ends", m.iges(VIEWS, eol=""), 0, VIEWS_TEXT),
    ("views, CR", m.iges(VIEWS, eol="\r"), 0, VIEWS_TEXT),
    ("owners", m.iges(m.owners()), 0, OWNERS_TEXT),
    # The file's own delimiters become ',' outside strings.
    ("slash", m.iges([L(0, 0, 0, 1, 2, 0), dict(t=212, p=["1", "3", "1.0", "", "0", "3HA/B"])],
                     glob=["1H/", "1H#"] + m.GLOBAL[2:], pd="/", rd="#"), 0,
     GLOBAL + "<2000,><3000,<110,0,0,0,0,0,0,0,0,0,0,1,2,0><212,0,0,0,0,0,0,0,1,3,1.0,,0,3HA/B>>>"),
    # A string of 200 characters keeps 79; ',', '<' and '>' in a Global text become blanks.
    ("global texts", m.iges([L(0, 0, 0, 1, 1, 0)], glob=m.GLOBAL[:14] + ["200H" + "a<b>,c" * 33 + "xy"]
                            + m.GLOBAL[15:18] + ["", ""] + m.GLOBAL[20:]), 0,
     "<1000,32,15.0,3.81E-6,1.0,1,0.01," + ("a b  c" * 14)[:79] + "><2000,><3000,"
     "<110,0,0,0,0,0,0,0,0,0,0,1,1,0>>>"),
    ("version 7", m.iges([L(0, 0, 0, 1, 1, 0)], glob=m.GLOBAL[:22] + ["7", "0"]), 0, None),
    ("version 11", m.iges([L(0, 0, 0, 1, 1, 0)], glob=m.GLOBAL[:22] + ["11", "0"]), 0, None),
    ("version 12", m.iges([L(0, 0, 0, 1, 1, 0)], glob=m.GLOBAL[:22] + ["12", "0"]), 9, None),
    # Entries on the current path, pointers of 0, even, past the end or negative,
    # a lying record count: the entities after them are all there.
    ("pointers", m.iges([dict(t=102, p=["3", "@1", "@2", "@1"]), L(0, 0, 0, 1, 1, 0, st="00010000"),
                         dict(t=102, p=["5", "0", "2", "999", "-77", "@2"]),
                         dict(t=408, p=["@5", "0.0", "0.0", "0.0", "1.0"]),
                         dict(t=308, p=["0", "1HX", "1", "@4"], st="00000200"),
                         L(0, 0, 0, 2, 2, 0, pc=99999999), L(0, 0, 0, 3, 3, 0, pc=-3),
                         L(0, 0, 0, 4, 4, 0, col="-9"), L(0, 0, 0, 5, 5, 0, col="-8", view="4")]), 0,
     GLOBAL + "<2000,><3000,<102,0,0,0,0,0,0,0,3>" + SEGMENT.replace(",1,0,0>", ",1,1,0>") + ">"
     "<102,0,0,0,0,0,0,0,5><110,0,0,0,0,0,0,0,0,0,0,1,1,0>>"
     "<408,0,0,0,0,0,0,0,0.0,0.0,0.0,1.0,>>"
     "<110,0,0,0,0,0,0,0,0,0,0,2,2,0><110,0,0,0,0,0,0,0,0,0,0,3,3,0><308,0,0,0,0,0,0,0,0,1HX,1,7>"
     "<110,0,0,0,-1,0,0,0,0,0,0,4,4,0><110,0,0,0,-1,0,0,0,0,0,0,5,5,0>>>"),
    # A matrix whose entity writes nothing is followed by the placeholder; a
    # plane's missing bound by the placeholder too; a View's plane pointer that
    # names no entry gives the placeholder, one to an entry on the path nothing.
    ("placeholders", m.iges([dict(t=124, p=["1"] * 12), dict(t=102, p=["0"], mat="@1"),
                             dict(t=108, p=["0", "0", "1", "0", "@3", "0", "0", "0", "1"], form=1),
                             dict(t=410, p=["1", "1.0", "0", "2", "999", "-3", "@4", "@3"])]), 0,
     GLOBAL + "<2000,><3000,<124,0,0,0,0,0,0,0," + ",".join(["1"] * 12) + ">" + P0 +
     "<108,1,0,0,0,0,0,0,0,0,1,0,5,0,0,0,1>" + P0 + "<410,0,0,0,0,0,0,0,1.0>" + P0 * 4 +
     "<108,1,0,0,0,0,0,0,0,0,1,0,5,0,0,0,1>" + P0 + ">>>>"),
    # A View of form-3 Associativity draws in a Drawing's way; one outside
    # draws the entity that names it and what a View inside that draws.
    ("views in views", m.iges([dict(t=410, p=["1", "", "0", "0", "0", "0", "0", "0"], st="00010000"),
                               dict(t=102, p=["1", "@3"], view="@1"), L(0, 0, 0, 1, 1, 0, st="00010000", view="@1")]), 0,
     GLOBAL + "<2000,><3000,<410,0,1,0,0,0,0,0,1.0>" + P0 * 6 + "><102,0,0,0,0,0,0,0,1>"
     "<410,0,1,0,0,0,0,0,1.0>" + P0 * 6 + "><110,0,0,0,0,0,0,0,0,0,0,1,1,0>>>>>>"),
    ("no Global section", b"x".ljust(72) + b"S0000001\r\n" + b"S0000001G0000000D0000000P0000000".ljust(72)
     + b"T0000001\r\n", 9, None),
    ("no Parameter section", m.iges([L(0, 0, 0, 1, 1, 0)]).split(b"\r\n110,")[0] + b"\r\n", 9, None),
    ("not IGES", b"".join(b"%d\n" % i for i in range(100000)), 9, None),
    ("empty", b"", 9, None),
    # 2^40 expansions: the budget ends them, the intermediate is finished and stays.
    ("expansion budget", m.iges(BOMB), 12, lambda text: len(text) < 100000000 and text.count("<") > 1000000),
]


def cases(d):
    for name, data, code, want in CASES:
        rc, text = read(d, data)
        ok = rc == code and (text is None) == (code not in (0, 12))
        if ok and text is not None:
            ok = text.split("\n")[0] == HEAD and well_formed(text)
            if isinstance(want, str):
                ok = ok and flat(text) == want
                if not ok:
                    print(flat(text))
            elif want is not None:
                ok = ok and want(text)
        t.check("%s: exit %s" % (name, rc), ok)
    # /GI=: the status becomes "0"; a request ends the run before anything is written.
    with open(os.path.join(d, "in.igs"), "wb") as f:
        f.write(m.iges(VIEWS))
    parent = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "link_parent.py")
    for request, written in (("0", True), ("1", False)):
        if os.path.exists(os.path.join(d, "out.3d")):
            os.remove(os.path.join(d, "out.3d"))
        rc, out, _ = t.run(["/usr/bin/python3", parent, "--gi", request, "--no-link", "--", READER, "in.igs",
                            "/T=out.3d", "/N"], d)
        t.check("/GI= request %s" % request, rc == 0 and b"exit=0" in out and out.rstrip().endswith(b"3000")
                and os.path.exists(os.path.join(d, "out.3d")) == written)
    rc, _, _ = t.run([READER, "nosuch.igs", "/T=out.3d", "/N"], d)
    t.check("a missing input ends with 1 and leaves no intermediate",
            rc == 1 and not os.path.exists(os.path.join(d, "out.3d")))


OCCT = r'''
pload MODELING XSDRAW XDE
polyline p 0 0 0 1 0 0 1 1 0 0 1 0 0 0 0
circle c 0 0 0 5
mkedge e c
compound p e all
param write.iges.brep.mode 0
brepiges all o.igs
box b 10 20 30
pcylinder y 5 10
ttranslate y 20 0 0
psphere s 4
ttranslate s 40 0 0
compound b y s solids
brepiges solids t.igs
XNewDoc D
box k 1 2 3
XAddShape D k
XSetColor D k 0.3 0.6 0.9
WriteIges D c.igs
'''
WIRES = ("<1000,32,5.,1E-07,1.,1,0.01,MM><2000,><3000,<102,0,0,0,0,0,0,0,4>"
         "<110,0,0,0,0,0,0,0,0.,0.,0.,1.,0.,0.><110,0,0,0,0,0,0,0,1.,0.,0.,1.,1.,0.>"
         "<110,0,0,0,0,0,0,0,1.,1.,0.,0.,1.,0.><110,0,0,0,0,0,0,0,0.,1.,0.,0.,0.,0.>>"
         "<100,0,0,0,0,0,0,0,0.,0.,0.,5.,0.,5.,0.>>>")


def directory_records(data, type_, odd):
    """The Directory records of an entity type, first (odd) or second records."""
    out = []
    for line in data.decode("latin-1").splitlines():
        if len(line) >= 80 and line[72] == "D" and int(line[73:80]) % 2 == odd and line[:8].strip() == str(type_):
            out.append(line)
    return out


def peer(d):
    if shutil.which("occt-draw") is None:
        t.check("occt-draw is installed (tools/test installs occt-draw)", False)
        return
    with open(os.path.join(d, "m.tcl"), "w") as f:
        f.write(OCCT)
    subprocess.run(["occt-draw", "-b", "-f", "m.tcl"], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=300)
    files = {n: open(os.path.join(d, n), "rb").read() for n in ("o.igs", "t.igs", "c.igs")
             if os.path.exists(os.path.join(d, n))}
    t.check("occt-draw wrote its three files", len(files) == 3)
    if len(files) < 3:
        return
    # The wire compound in three record lengths: one text.
    lf = files["o.igs"].replace(b"\r\n", b"\n")
    for name, data in (("LF", lf), ("CR LF", lf.replace(b"\n", b"\r\n")), ("no line ends", lf.replace(b"\n", b""))):
        rc, text = read(d, data, "o.igs")
        t.check("occt wire compound, %s" % name, rc == 0 and well_formed(text) and flat(text) == WIRES)
    NUM = re.compile(rb"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
    rc, trace, _ = t.run([t.program("gfxtrace"), "--real", "--slots=1,8,9", "out.3d"], d)
    points = []
    for words in (line.split() for line in trace.splitlines()):
        if words and words[0] in (b"8", b"9"):
            v = [float(x) for w in words[1:] if not w.startswith((b"n=", b"len=")) for x in NUM.findall(w)]
            points.append((words[0], v[:2]))
    segments = {(tuple(a[1]), tuple(b[1])) for a, b in zip(points, points[1:]) if a[0] == b"8" and b[0] == b"9"}
    near = lambda p, q: abs(p[0] - q[0]) < 1e-3 and abs(p[1] - q[1]) < 1e-3
    square = all(any(near(a, s) and near(b, e) for a, b in segments)
                 for s, e in (((0, 0), (1, 0)), ((1, 0), (1, 1)), ((1, 1), (0, 1)), ((0, 1), (0, 0))))
    circle = sum(1 for _, v in points if abs((v[0] ** 2 + v[1] ** 2) ** 0.5 - 5) < 0.02) >= 8
    t.check("gfxtrace projects the square and the circle back", rc == 0 and square and circle)

    faces = len(directory_records(files["t.igs"], 144, 1))
    rc, text = read(d, files["t.igs"], "t.igs")
    t.check("occt model: each of its %d trimmed surfaces once" % faces,
            rc == 0 and well_formed(text) and faces >= 10 and text.split("\n")[1] == "<1000,32,44.,1E-07,1.,1,0.01,MM>"
            and len(re.findall(r"(?m)^<144,", text)) == faces)
    users = [r for r in directory_records(files["c.igs"], 144, 0) if int(r[16:24].strip() or 0) < 0]
    rc, text = read(d, files["c.igs"], "c.igs")
    t.check("XDE colours: the Color Definition before each of its %d users" % len(users),
            rc == 0 and well_formed(text) and len(users) >= 1
            and flat(text).count("12HLIGHTSKYBLUE><144,0,0,0,-1,") == len(users))
    unchanged = all(open(os.path.join(d, n), "rb").read() == files[n] or n == "o.igs" for n in files)
    t.check("the inputs are left as they were", unchanged)

    with open(os.path.join(d, "o.igs"), "wb") as f:
        f.write(files["o.igs"])
    rc, _, _ = t.run([t.program("quorvex"), "convert", "o.igs", "o.pict", "/N"], d)
    t.check("quorvex converts the IGES drawing to PICT",
            rc == 0 and os.path.getsize(os.path.join(d, "o.pict")) > 512)
    rc, out, _ = t.run([t.program("quorvex"), "list"], d)
    t.check("quorvex lists the reader", b'reader 0 iges-reader "IGES" .igs,.iges\n' in out)


with t.scratch() as d:
    cases(d)
    peer(d)
t.finish()
