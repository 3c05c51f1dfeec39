"""occt-draw (headless) reading IGES files back: for each file, the check
list's faults (less the "Global Section" ones that empty Global parameters
give), the edge count, the bounding box (in the file's unit as millimetres
for inches) and the XDE colour names."""
import os
import re
import subprocess


def read_back(d, names):
    """{name: {"faults": [...], "edges": int or None, "box": [6 floats] or [], "colours": [...]}}
    for the files NAME.igs in d."""
    script = "pload MODELING XSDRAW XDE\n"
    for i, name in enumerate(names):
        script += ("puts \"BEGIN %d\"\nigesbrep %s.igs s%d *\nputs \"CHECK [data c]\"\nputs \"SHAPES [nbshapes s%d]\"\n"
                   "puts \"BOX [bounding s%d]\"\nReadIges D%d %s.igs\nputs \"COLORS [XGetAllColors D%d]\"\n"
                   "puts \"END %d\"\n" % (i, name, i, i, i, i, name, i, i))
    with open(os.path.join(d, "occtread.tcl"), "w") as f:
        f.write(script)
    p = subprocess.run(["occt-draw", "-b", "-f", "occtread.tcl"], cwd=d, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=300)
    out = p.stdout.decode("latin-1")
    result = {}
    for i, name in enumerate(names):
        m = re.search(r"^BEGIN %d$(.*?)^END %d$" % (i, i), out, re.M | re.S)
        part = m.group(1) if m else ""
        edges = re.search(r"^ *EDGE *: *(\d+)", part, re.M)
        box = re.search(r"^BOX (.*)$", part, re.M)
        colours = re.search(r"^COLORS ?(.*)$", part, re.M)
        result[name] = {
            "faults": [l for l in part.splitlines() if re.match(r"^ *\d+.F:", l) and "F: Global Section" not in l],
            "edges": int(edges.group(1)) if edges else None,
            "box": [float(v) for v in box.group(1).split()] if box else [],
            "colours": colours.group(1).split() if colours else [],
        }
    return result
