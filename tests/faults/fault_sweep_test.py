#!/usr/bin/env python3
"""The fault sweep: every filter runs on a small real input once clean and then
once for each DOS call of each kind its clean run makes, with that call failing
(QUORVEX_FAIL=KIND:N). Each run must end with the code its failure gives, without
a sanitizer report, and leave exactly the files the deletion rules leave."""
import concurrent.futures
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import progtest as pt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "fuzz", "corpus")
FIXTURES = pt.FIXTURES

# kind -> the exit codes a failure of that kind may end with. Open: 1 or 3 by
# the file (3 also for a spill file). Seek has no code of its own: a caller that
# cannot go on ends with the code of what then fails, or goes on (the PICT
# writer keeps its size word 0 on an output that cannot seek); a run that ends
# 0 then has to leave its output, but not the same bytes.
CODES = {
    "open": {1, 3},
    "read": {2},
    "write": {4},
    "full": {10},
    "seek": {2, 4, 9},
    "spawn": {1, 3},
    "memory": {8},
}
COUNTED = {"open": "open", "read": "read", "write": "write", "full": "write", "seek": "seek",
           "spawn": "spawn", "memory": "memory"}
REPORT = re.compile(rb"QUORVEX_FAIL open=(\d+) read=(\d+) write=(\d+) seek=(\d+) spawn=(\d+) memory=(\d+)")
SANITIZER = re.compile(rb"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error|SUMMARY: ")

# (filter, program, input file, input source, output file, kind of filter[,
# settings]): settings, when given, are environment settings of every run of
# the row, or a dict {"args": [...], "env": {...}} whose args replace the
# options after the file names ("/Vw" of a document writer) and whose env is
# added to the environment of every run.
#   reader:   input kept; the intermediate (output) gone on failure
#   gwriter:  a graphics writer: input kept on failure; output gone unless 12
#   dwriter:  a document writer: input and partial output gone on a fatal end;
#             a failed open of either file ends it before anything is deleted
#   dwriter-early: as dwriter, but the foreign file is made first: a failed
#             open of the intermediate (3) leaves it there, empty
#   m4writer: the MacWrite 4.5-5.0 writer: every fatal end, the failed opens of
#             both files included, removes the input and the partial output; 8
#             from its own buffer failures keeps both (the header buffer's goes
#             through the fatal end: none); a picture it cannot convert is left
#             out and the run goes on
#   sreader:  the Sun raster reader: as a reader, but a failure after the
#             picture's first records (no memory for a row) keeps the picture
#             written as far as it went
#   vwriter:  the viewer-record writer, with the text reader as its linked
#             child (which gets no fault setting): a clean run ends with 99, a
#             reader that cannot start with 255; "viewer.out" keeps what was
#             written and nothing else is left
#   preader:  the HP-GL reader: as a reader, but a polygon that gets no memory
#             is dropped and the run goes on, so a memory fault may end 0 with
#             an intermediate of fewer polygons
#   treader:  the TIFF reader: input kept; its own ends keep the intermediate
#             as far as it went, so after a failure it may stay
#   dwriter-keep8: a document writer whose own clean-up ends a run it cannot
#             go on with (no memory: 8) keeping the partial output and deleting
#             the input; an 8 from the kernel's fatal end leaves neither; a
#             picture it cannot convert is left out and the run goes on
#   wpwriter: the WordPerfect Mac writer: as mwriter, but the intermediate is
#             opened first, so a failed open of either file leaves the files
#             as they were
#   mwriter:  the MacWrite Pro, RDX and Office Power writers: their own
#             start-up failures keep the input and the output so far (1: the
#             input only), the kernel's fatal end removes both; a picture the
#             MacWrite Pro writer cannot convert is left out and the run goes
#             on, so a clean end may also give the output a run without
#             pictures gives
#   wnwriter: the WriteNow writer: 1 leaves the files as they were; 3 keeps the
#             intermediate and makes no output (or, from the kernel's fatal end,
#             removes both); its own ends 8 and 4 keep the output so far and
#             remove the intermediate, the kernel's fatal ends remove both; a
#             picture it cannot convert leaves its slot empty and the run goes on
# The text reader, the merge-data, database, RDX and Office Power writers end
# with 8 whenever their stream cannot start, the first block's read included;
# zlib's failures (its memory comes from the tracked heap) end the PNG reader
# with 5 (stream start) or 9 (inflate), the PNG writer with 5.
# What a clean run ends with, where it is not 0.
SUCCESS = {"vwriter": 99}
#   mwriter:  the MacWrite Pro writer: its own failures keep the input and the
#             output so far (1: the input only), the kernel's fatal end removes
#             both; a picture it cannot convert is left out and the run goes on,
#             so a clean end may also give the output a run without pictures gives;
#             the CEOwrite writer keeps the same rules (its stream's start, the
#             first read included, ends it with 8)
# The text reader ends with 8 whenever its stream cannot start, the first
# block's read included; zlib's failures (its memory comes from the tracked
# heap) end the PNG reader with 5 (stream start) or 9 (inflate), the PNG writer
# with 5.
EXTRA = {
    "text-reader": {"read": {8}},
    "officepower-writer": {"read": {8}},
    "png-reader": {"memory": {5, 9}},
    "png-writer": {"memory": {5}},
    "viewer-writer": {"spawn": {255}},
    "wpmerge-writer": {"read": {8}},
    "gerbildb-writer": {"read": {8}},
    "tiff-reader": {"full": {4}},
    "rdx-writer": {"read": {8}},
    "rdx-writer-picture": {"read": {8}},
    "uniplex-writer": {"read": {8}},
    "ceowrite-writer": {"read": {8}},
    "wiziword-writer": {"read": {8}},
    "wpmac-writer": {"read": {8}},
    "writenow-writer": {"read": {8}, "full": {4}},
    # A failed first block read ends the stream's opening: 8.
    "rgip-reader": {"read": {8}},
    "xif-reader": {"memory": {16}},
    "interpress-reader": {"memory": {16}},
}
EXTRA["png-reader-dos3"] = EXTRA["png-reader"]
EXTRA["png-writer-dos3"] = EXTRA["png-writer"]
FILTERS = [
    ("text-reader", "text-reader", "in.txt", os.path.join(FIXTURES, "text", "sample.txt"), "out.int", "reader"),
    ("png-reader", "png-reader", "in.png", os.path.join(CORPUS, "png_reader_fuzz", "palette4-interlaced.png"),
     "out.int", "reader"),
    ("paint-reader", "paint-reader", "in.msp", os.path.join(CORPUS, "paint_reader_fuzz", "lins.msp"), "out.int",
     "reader"),
    ("macpaint-reader", "macpaint-reader", "in.mac", os.path.join(FIXTURES, "raster", "quorvex.mac"), "out.int",
     "reader"),
    ("png-writer", "png-writer", "in.int", ("png-reader", "palette4-interlaced.png"), "out.png", "gwriter"),
    ("paint-writer", "paint-writer", "in.int", ("paint-reader", "lins.msp"), "out.msp", "gwriter"),
    ("macpaint-writer", "macpaint-writer", "in.int", ("paint-reader", "lins.msp"), "out.mac", "gwriter"),
    ("pict-writer", "pict-writer", "in.int", ("png-reader", "palette4-interlaced.png"), "out.pct", "gwriter"),
    ("xif-writer", "xif-writer", "in.int", ("png-reader", "palette4-interlaced.png"), "out.xif", "gwriter"),
    ("dxf-reader", "dxf-reader", "in.dxf", os.path.join(CORPUS, "dxf_reader_fuzz", "small.dxf"), "out.3d",
     "reader"),
    # Meshes: the vertices go through the disk-backed record array, whose ZT file
    # must be gone after every fault.
    ("dxf-reader-mesh", "dxf-reader", "in.dxf", os.path.join(CORPUS, "dxf_reader_fuzz", "mesh.dxf"), "out.3d",
     "reader"),
    ("macwritepro-writer", "macwritepro-writer", "in.int", os.path.join(FIXTURES, "mac", "pro_picture.int"),
     "out.mwp", "mwriter"),
    ("macwrite-writer", "macwrite-writer", "in.int", os.path.join(FIXTURES, "mac", "macwrite_sweep.int"),
     "out.mcw", "m4writer"),
    ("rdx-writer", "rdx-writer", "in.int", ("text-reader", "sample.txt"), "out.rdx", "mwriter"),
    # A footnote, a header and a picture frame with its picture.
    ("writenow-writer", "writenow-writer", "in.int", os.path.join(FIXTURES, "mac", "wn_sweep.int"), "out.wn",
     "wnwriter"),
    # Text, pictures and frames: the XIF writer runs as the child.
    ("rdx-writer-picture", "rdx-writer", "in.int", os.path.join(FIXTURES, "mac", "pro_picture.int"), "out.rdx",
     "mwriter"),
    ("officepower-writer", "officepower-writer", "in.int", ("text-reader", "tabs-crlf-ff.txt"), "out.op", "mwriter"),
    # The Uniplex writer ends its start-up as the MacWrite Pro writer does; its
    # stream's first read failing ends it with 8.
    ("uniplex-writer", "uniplex-writer", "in.int", ("text-reader", "tabs-crlf-ff.txt"), "out.upx", "mwriter"),
    ("ceowrite-writer", "ceowrite-writer", "in.int", ("text-reader", "tabs-crlf-ff.txt"), "out.ceo", "mwriter"),
    # A header body, a footnote and an embedded picture.
    ("wpmac-writer", "wpmac-writer", "in.int", os.path.join(FIXTURES, "mac", "wpm_sweep.int"), "out.wpm", "wpwriter"),
    ("macwrite2-writer", "macwrite2-writer", "in.int", os.path.join(FIXTURES, "mac", "mw2_document.int"),
     "out.mw2", "mwriter"),
    ("sun-writer", "sun-probe T", "in.int", ("png-reader", "palette4-interlaced.png"), "out.ras", "gwriter"),
    ("sun-reader", "sun-probe F", "in.ras", os.path.join(CORPUS, "sunraster_reader_fuzz", "encoded.ras"),
     "out.int", "sreader"),
    ("xpm-reader", "xpm-reader", "in.xpm", os.path.join(CORPUS, "xpm_reader_fuzz", "imagemagick-2cpp.xpm"),
     "out.int", "reader"),
    ("xpm-writer", "xpm-writer", "in.int", ("png-reader", "palette4-interlaced.png"), "out.xpm", "gwriter"),
    ("icon-reader", "icon-reader", "in.ico", os.path.join(CORPUS, "icon_reader_fuzz", "a16.ico"), "out.int", "reader"),
    ("clipboard-reader", "clipboard-reader", "in.clp", os.path.join(CORPUS, "clipboard_reader_fuzz", "k8.clp"),
     "out.int", "reader"),
    ("cdr-preview-reader", "cdr-preview-reader", "in.cdr", os.path.join(CORPUS, "cdr_preview_reader_fuzz",
                                                                        "disp8.cdr"), "out.int", "reader"),
    ("wpmerge-writer", "wpmerge-writer", "in.int", os.path.join(FIXTURES, "office", "merge_db.int"), "out.wp",
     "dwriter"),
    ("gerbildb-writer", "gerbildb-writer", "in.int", ("text-reader", "tabs-crlf-ff.txt"), "out.gb", "dwriter"),
    ("wita-writer", "wita-writer", "in.int", os.path.join(FIXTURES, "office", "wita_elements.int"), "out.wit",
     "dwriter-keep8"),
    ("tiff-reader", "tiff-reader", "in.tif", os.path.join(CORPUS, "tiff_reader_fuzz", "lzw-predictor.tif"),
     "out.int", "treader"),
    # /V0M: the picture goes to the PICT writer beside the program.
    ("wiziword-writer", "wiziword-writer", "in.int", os.path.join(FIXTURES, "office", "wiziword_picture.int"),
     "out.ww", "dwriter-keep8", {"args": ["/V0M"]}),
    ("document-writer", "kernel-probe", "in.int", os.path.join(FIXTURES, "text", "sample.txt"), "out.doc",
     "dwriter"),
    ("lotuspic-reader", "lotuspic-reader", "in.pic", os.path.join(CORPUS, "lotuspic_reader_fuzz", "w.pic"),
     "out.int", "reader"),
    # The picture encoding with a raster: its own failures end with 16 and keep the intermediate.
    ("xif-reader", "xif-reader", "in.xif", os.path.join(CORPUS, "xif_reader_fuzz", "r1p.xif"), "out.int", "treader"),
    ("lotuspic-writer", "lotuspic-writer", "in.int", ("lotuspic-reader", "w.pic"), "out.pic", "gwriter"),
    ("wizidraw-reader", "wizidraw-reader", "in.drw", os.path.join(CORPUS, "wizidraw_reader_fuzz", "shapes.drw"),
     "out.int", "reader"),
    ("wizidraw-writer", "wizidraw-writer", "in.int", ("wizidraw-reader", "shapes.drw"), "out.drw", "gwriter"),
    ("rgip-reader", "rgip-reader", "in.rgip", os.path.join(CORPUS, "rgip_reader_fuzz", "statements.rgip"),
     "out.int", "sreader"),
    ("rgip-writer", "rgip-writer", "in.int", ("rgip-reader", "writer.rgip"), "out.rgip", "gwriter"),
    ("hpgl-reader", "hpgl-reader", "in.hpgl", os.path.join(CORPUS, "hpgl_reader_fuzz", "graph2-fill.hpgl"),
     "out.int", "preader"),
    ("hpgl-writer", "hpgl-writer", "in.int", ("hpgl-reader", "graph2-fill.hpgl"), "out.hpgl", "gwriter"),
    ("pict-reader", "pict-reader", "in.pict", os.path.join(CORPUS, "pict_reader_fuzz", "netpbm-packbits.pict"),
     "out.int", "sreader"),
    # Two pages on a master chain, a symbol library: the chains seek back and forth.
    ("freelance-reader", "freelance-reader", "in.pre", os.path.join(CORPUS, "freelance_reader_fuzz", "sweep.pre"),
     "out.int", "reader"),
    # Text blocks with a style table and bullets: the table, the text buffers and
    # the font-width tables each fail once.
    ("freelance-reader-text", "freelance-reader", "in.pre", os.path.join(CORPUS, "freelance_reader_fuzz", "text.pre"),
     "out.int", "reader"),
    # Charts of every kind: each series, label and array allocation fails once.
    ("freelance-reader-chart", "freelance-reader", "in.pre",
     os.path.join(CORPUS, "freelance_reader_fuzz", "chart.pre"), "out.int", "reader"),
    ("def-writer", "def-writer", "in.int", os.path.join(FIXTURES, "office", "def_sample.int"), "out.def",
     "dwriter-early"),
    ("viewer-writer", "viewer-writer", "in.txt", os.path.join(FIXTURES, "text", "sample.txt"), "viewer.out",
     "vwriter"),
    # Four cursors on one input and the Parameter text on the tracked heap.
    ("iges-reader", "iges-reader", "in.igs", os.path.join(CORPUS, "iges_reader_fuzz", "occt-wires.igs"), "out.3d",
     "reader"),
    # A layout line, a footnote (dialect 3) and the column queues.
    ("volkswriter-writer", "volkswriter-writer", "in.int", os.path.join(FIXTURES, "office", "vw_sweep.int"),
     "out.vw", "dwriter-early", {"args": ["/V2"]}),
    # The DOS 3 way of opening files: truncation in place, the DOS 3 sharing modes.
    # The Interpress modes: the colour master of a palette raster, and a master read back.
    ("interpress-writer", "xif-writer", "in.int", ("png-reader", "palette4-interlaced.png"), "out.ip", "gwriter",
     {"args": ["/V6"]}),
    ("interpress-reader", "xif-reader", "in.ip", os.path.join(CORPUS, "xif_reader_fuzz", "ip-colour.xif"), "out.int",
     "treader"),
    ("png-reader-dos3", "png-reader", "in.png", os.path.join(CORPUS, "png_reader_fuzz", "palette4-interlaced.png"),
     "out.int", "reader", {"QUORVEX_DOS_VERSION": "3.30"}),
    ("png-writer-dos3", "png-writer", "in.int", ("png-reader", "palette4-interlaced.png"), "out.png", "gwriter",
     {"QUORVEX_DOS_VERSION": "3.30"}),
    # A raster object with its palette; then groups three deep through the group file.
    ("drw-writer", "drw-writer", "in.int", ("png-reader", "palette4-interlaced.png"), "out.drw", "gwriter"),
    ("drw-writer-group", "drw-writer", "in.int", os.path.join(FIXTURES, "drawing", "groups.int"), "out.drw",
     "gwriter"),
    # Every entity the DXF writer writes, made with gfxmake.py.
    ("dxf-writer", "dxf-writer", "in.int", os.path.join(FIXTURES, "cad", "dxf_writer_sweep.int"), "out.dxf",
     "gwriter"),
    ("iges-writer", "iges-writer", "in.int", ("gfxmake", os.path.join(FIXTURES, "cad", "drawing2d.txt")),
     "out.igs", "gwriter"),
    ("iges-writer-3d", "iges-writer", "in.3d", ("dxf-reader", "small.dxf"), "out.igs", "gwriter"),
]


def options(row):
    """The row's settings as {"args": [...] or None, "env": {...}}."""
    settings = row[6] if len(row) > 6 else {}
    if "args" in settings or "env" in settings:
        return {"args": settings.get("args"), "env": settings.get("env", {})}
    return {"args": None, "env": settings}


def arguments(kind, inp, out, extra=None):
    if kind == "vwriter":
        return [inp, pt.program("text-reader"), ""]
    if kind in ("reader", "sreader", "treader", "preader"):
        return [inp, "/T=" + out, "/N"] + (extra or [])
    if kind == "gwriter":
        return [out, "/T=" + inp, "/N"] + (extra or [])
    return [out, "/T=" + inp, "/N"] + (["/Vw"] if extra is None else extra)


def make_input(d, source, name):
    if isinstance(source, tuple) and source[0] == "gfxmake":
        rc, _, _ = pt.run([sys.executable, os.path.join(HERE, "..", "tools", "gfxmake.py"), source[1], name], d)
        return rc == 0
    if isinstance(source, tuple):
        reader, seed = source
        folder = reader.replace("-", "_") + "_fuzz"
        shutil.copy(os.path.join(CORPUS, folder, seed), os.path.join(d, "seed"))
        rc, _, _ = pt.run([pt.program(reader), "seed", "/T=" + name, "/N"], d)
        os.remove(os.path.join(d, "seed"))
        return rc == 0
    shutil.copy(source, os.path.join(d, name))
    return True


def timeless(data):
    """A PNG file with its tIME chunk's date and CRC cleared: runs a second apart
    write the same picture."""
    at = data.find(b"tIME")
    if not data.startswith(b"\x89PNG") or at < 4:
        return data
    return data[:at + 4] + bytes(11) + data[at + 15:]


def files(d):
    return {n: timeless(open(os.path.join(d, n), "rb").read()) for n in sorted(os.listdir(d))}


def restore(d, start):
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
    for f, data in start.items():
        with open(os.path.join(d, f), "wb") as h:
            h.write(data)


def run(d, prog, args, setting, settings=None):
    words = prog.split()
    env = dict(settings or {})
    env["QUORVEX_FAIL"] = setting
    rc, _, err = pt.run([pt.program(words[0]), *words[1:], *args], d, timeout=60, env=env)
    m = REPORT.search(err)
    counts = dict(zip(("open", "read", "write", "seek", "spawn", "memory"), map(int, m.groups()))) if m else None
    return rc, err, counts


def files_ok(kind, fault, code, inp, out, start, clean, unpictured, left):
    """Whether the files left after a run that ended with code are what the
    deletion rules leave."""
    if kind == "vwriter":
        if code == SUCCESS.get(kind, 0):
            return left == clean
        return left.get(inp) == start[inp] and set(left) <= {inp, out}
    if kind == "mwriter":
        if code == 0:
            return left in (clean, unpictured)
        kept = inp in left and left[inp] == start[inp]
        if code == 1:
            return left == start
        return left == {} or kept and set(left) == {inp, out}
    if kind == "wpwriter":
        # The WordPerfect Mac writer opens the intermediate first: a failed open
        # (3, 1) leaves the files as they were; its own ends (8, 4) keep the
        # intermediate and the output so far; the kernel's fatal end removes
        # both; a picture it cannot convert is left out and the run goes on.
        if code == 0:
            return left in (clean, unpictured)
        if code in (1, 3) and left == start:
            return True
        return left == {} or inp in left and left[inp] == start[inp] and set(left) == {inp, out}
    if kind == "m4writer":
        if code == 0:
            return left in (clean, unpictured)
        kept = inp in left and left[inp] == start[inp]
        return left == {} or code == 8 and kept and set(left) == {inp, out}
    if kind == "wnwriter":
        if code == 0:
            return left in (clean, unpictured)
        if code == 1:
            return left == start
        if code == 3:
            return left in ({}, start)
        return left == {} or code in (4, 8) and set(left) == {out}
    if kind == "preader":
        if code == 0 and fault == "memory":
            return set(left) == {inp, out} and left[inp] == start[inp]
        kind = "reader"
    if kind == "treader" and code != 0:
        return {n: v for n, v in left.items() if n != out} == start
    if kind == "dwriter-keep8":
        if code == 0:
            return fault == "seek" or left in (clean, unpictured)
        if code == 8:
            return set(left) <= {out}
        kind = "dwriter"
    if kind == "sreader" and code == 8 and out in left:
        return {n: v for n, v in left.items() if n != out} == start
    want = expected_files(kind, fault, code, inp, out, start, clean)
    return want is None or left == want


def expected_files(kind, fault, code, inp, out, start, clean):
    """What the deletion rules leave after a run that ended with code (None: not
    compared byte for byte)."""
    want = dict(start)
    if code == 0:
        return None if fault == "seek" else clean
    if kind == "dwriter-early" and fault == "open" and code == 3:
        want[out] = b""
    elif kind in ("dwriter", "dwriter-early") and not (fault == "open" and code in (1, 3)):
        want.pop(inp, None)
    elif kind == "gwriter" and code == 12:
        return None  # the partial output stays; not compared
    return want


def sweep_row(top, row):
    """Every fault of one row, in its own folder: the checks it makes (in order)
    and its summary line."""
    checks = []
    name, prog, inp, source, out, kind = row[:6]
    opts = options(row)
    settings = opts["env"]
    d = os.path.join(top, name)
    os.mkdir(d)
    if not make_input(d, source, inp):
        return [(name + ": input made", False)], None
    start = files(d)
    args = arguments(kind, inp, out, opts["args"])
    rc, err, counts = run(d, prog, args, "count", settings)
    clean = files(d)
    success = SUCCESS.get(kind, 0)
    checks.append(("%s: clean run ends %d and reports its calls (%d)" % (name, success, rc),
                   rc == success and counts is not None))
    if counts is None:
        return checks, None
    unpictured = None
    if counts["spawn"]:
        restore(d, start)
        run(d, prog, args, "spawn:1", settings)
        unpictured = files(d)
    injected = ends = 0
    for fault, codes in CODES.items():
        codes = codes | EXTRA.get(name, {}).get(fault, set())
        for n in range(1, counts[COUNTED[fault]] + 1):
            restore(d, start)
            rc, err, _ = run(d, prog, args, "%s:%d" % (fault, n), settings)
            injected += 1
            left = files(d)
            problems = []
            dropped = kind == "preader" and fault == "memory" and rc == 0 and out in left
            if rc not in codes and not (rc == success and (left in (clean, unpictured) or dropped
                                                           or fault == "seek" and out in left)):
                problems.append("exit %d" % rc)
            if SANITIZER.search(err):
                problems.append("sanitizer: " + err.decode("latin-1")[-300:])
            if any(re.match(r"(?i)zt.*\.tmp$", f) for f in left):
                problems.append("spill or pass file left")
            if not files_ok(kind, fault, rc, inp, out, start, clean, unpictured, left):
                problems.append("files %s" % sorted(left))
            if problems:
                checks.append(("%s %s:%d: %s" % (name, fault, n, "; ".join(problems)), False))
            else:
                ends += 1
    return checks, "%s: %d faults injected, %d clean ends" % (name.upper(), injected, ends)


# The rows are independent (each runs in a folder of its own): a few at a time,
# their checks and lines reported in the table's order.
JOBS = max(1, int(os.environ.get("QUORVEX_SWEEP_JOBS", min(4, os.cpu_count() or 1))))

with pt.scratch() as top:
    with concurrent.futures.ThreadPoolExecutor(max_workers=JOBS) as pool:
        for checks, line in pool.map(lambda row: sweep_row(top, row), FILTERS):
            for description, ok in checks:
                pt.check(description, ok)
            if line:
                print(line)

    # Not an intermediate at all: every graphics writer ends 9 at the header
    # check, keeps the file it was given and leaves no output behind.
    JUNK = {"text": b"not an intermediate", "empty": b"", "2D header cut": b"\x1f\x00\x12VLG Graph",
            "3D header wrong": b"<0000,QUORVEX Two-Dimensional Intermediate V1.0\n"}
    for row in FILTERS:
        name, prog, inp, source, out, kind = row[:6]
        if kind != "gwriter":
            continue
        d = os.path.join(top, name + "-junk")
        os.mkdir(d)
        for what, data in JUNK.items():
            restore(d, {inp: data})
            rc, err, _ = run(d, prog, arguments(kind, inp, out, options(row)["args"]), "count", options(row)["env"])
            pt.check("%s on a junk intermediate (%s): exit 9 (%d), input kept, no output (%s)"
                     % (name, what, rc, sorted(os.listdir(d))),
                     rc == 9 and files(d) == {inp: data} and not SANITIZER.search(err))
pt.finish()
