"""macwritepro-writer as a program: files read back by libmwaw's mwaw2text and
mwaw2raw, the plain-text reader's output, broken input, exit codes and the
files a run leaves."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import ESC, GS, RS, US, Hex, Vocabulary  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("macwritepro-writer")
READER = program("text-reader")
FIXTURE_SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "mwpfixtures.py")
v = Vocabulary()
HNL = v.empty("hard-new-line")


def peer(tool, path):
    p = subprocess.run([tool, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return p.returncode, p.stdout


def leftovers(folder):
    """Scratch files and exception lists a run should not leave."""
    return [n for n in os.listdir(folder) if re.match(r"(?i)^zt\d+\.tmp$", n) or n.lower() == "except.lst"]


def convert(folder, name, data, *options):
    """Writes the intermediate, runs the writer on it: (exit code, file bytes or None)."""
    src = os.path.join(folder, name + ".int")
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(folder, name + ".mwp")
    rc, _, _ = run([WRITER, out, "/T=" + src, "/N", *options], cwd=folder, timeout=300)
    got = open(out, "rb").read() if os.path.exists(out) else None
    return rc, got


def raw_of(path):
    return peer("mwaw2raw", path)[1].decode("utf-8", "replace")


def tab_stop_count(raw):
    m = re.search(r"style:tab-stops: \((.*?)\)\)", raw)
    return 0 if m is None else m.group(1).count("style:position")


def twips_map(positions):
    """An extended tab map without column bits, carrying a twips list."""
    return v.rec("extended-tab-map", *[Hex(0)] * 92, len(positions), *positions)


BIG = [65535] * 8
FONT_FIELDS = (0, 0, 0, 0, 200)
# (name, intermediate, expected text or None for any, check of the mwaw2raw output or None)
BROKEN = [
    ("ESC GS at the end", b"abc" + ESC + GS, "abc", None),
    ("ESC without GS drops the next byte", b"ab" + ESC + b"xcd", "abcd", None),
    ("control bytes and 0x1A", b"a\x1ab\x01junk" + RS + b"c\x02d\x05" + HNL + b"e", "abc\ne", None),
    ("empty fields, junk, 70000 digits",
     v.rec("font", b"", b"zz", b"", b"1" * 70000, b"12a0", b"Tim\x01es") + v.rec("margins") +
     v.rec("page-length", b"", b"9" * 70000) + v.rec("indent-to-tab-stop", b"q", b"", b"-") + b"x" + HNL, "x", None),
    ("65535 in every geometry, indent, spacing and tab field",
     b"".join(v.rec(role, *BIG) for role in
              ["page-length", "page-width", "top-margin", "bottom-margin", "margins", "paragraph-indents",
               "indent-to-tab-stop", "margin-release", "right-indent", "indent-both-sides", "space-after",
               "space-before", "line-spacing", "line-density", "decimal-tab-character"]) +
     twips_map([65535] * 30) + v.rec("tab-kinds", 65535, *[Hex(16)] * 30) + b"text" + HNL, "text", None),
    ("a 1000-character font name keeps 127", v.rec("font", *FONT_FIELDS, b"x" * 200 + b"Times" + b"y" * 795) + b"a" + HNL,
     "a", lambda raw: "font-name: Helvetica" in raw),
    ("the font name's first 127 characters count", v.rec("font", *FONT_FIELDS, b"Times" + b"y" * 995) + b"a" + HNL,
     "a", lambda raw: "font-name: Times" in raw),
    ("40 tab stops keep 20", twips_map([1440 + 144 * k for k in range(1, 41)]) + b"a" + v.empty("tab") + b"b" + HNL,
     "a\tb", None),
    ("a tab map with every bit set", v.rec("extended-tab-map", *[Hex(0xFF)] * 32) + b"a" + HNL, "a",
     lambda raw: tab_stop_count(raw) == 20),
    ("a character record of page 65535 takes its fallback", b"caf" + v.rec("extended-character", 65535, Hex(0x82)) +
     b"e!" + HNL, "cafe!", None),
    ("a character record cut by the end", b"ab" + v.start("extended-character") + b"850" + US, "ab_", None),
    ("100000 nested records without RS", b"start" + v.start("remark") * 100000, "start", None),
    ("records only: the main element in its empty form", v.rec("document-identification", 41) +
     v.rec("margins", 0, 0, 1, 132), "", None),
    ("one paragraph of a million characters", b"p" * 1000000 + HNL, "p" * 1000000, None),
]


def twenty_megabytes():
    """20 MB of intermediate, most of it records, so that the text stays within
    what the peer reads of one element."""
    remark = v.rec("remark", b"r" * 250)
    line = b"Twenty megabytes of intermediate, one line after another." + HNL + remark
    return line * (20_000_000 // len(line) + 1)


with scratch() as T:
    for name, data, text, raw_check in BROKEN:
        rc, got = convert(T, "case", data)
        ok = rc in (0, 5) and got is not None and len(got) % 256 == 0
        prc, out = peer("mwaw2text", os.path.join(T, "case.mwp")) if ok else (1, b"")
        ok = ok and prc == 0 and (text is None or out.decode("utf-8", "replace").rstrip("\n") == text)
        ok = ok and (raw_check is None or raw_check(raw_of(os.path.join(T, "case.mwp"))))
        check(f"{name}: exit {rc}, read back", ok)
        check(f"{name}: nothing left behind", not leftovers(T) and not os.path.exists(os.path.join(T, "case.int")))

    # Bare tab and line-end records placed across the stream's 4096-byte block
    # ends at every offset: the short way over a loaded record and the long
    # way over a cut one must give the same document.
    TAB = v.empty("tab")
    tail = b"y" + HNL + b"w" + TAB + b"z" + HNL + b"v" + HNL
    convert(T, "edge", b"x" + TAB + tail)
    ref = peer("mwaw2text", os.path.join(T, "edge.mwp"))[1].decode("utf-8", "replace")[1:]
    check("tab and line end away from a block end", ref.startswith(" y\nw") or ref.startswith("\ty\nw"))
    for block_end in (4096, 8192):
        for j in range(block_end - len(TAB) - len(HNL) - 2, block_end + 1):
            data = b"x" * j + TAB + tail
            rc, got = convert(T, "edge", data)
            prc, out = peer("mwaw2text", os.path.join(T, "edge.mwp")) if got is not None else (1, b"")
            want = "x" * j + ref
            check(f"tab and line end around byte {block_end}, after {j} bytes",
                  rc == 0 and prc == 0 and out.decode("utf-8", "replace") == want)

    big = twenty_megabytes()
    rc, got = convert(T, "big", big)
    prc, out = peer("mwaw2text", os.path.join(T, "big.mwp"))
    check("20 MB intermediate", rc == 0 and prc == 0 and out.count(b"one line after another.\n") == big.count(HNL)
          and not leftovers(T))

    # The 40-stop list keeps its first 20, in order, from 1.1 inches on (the page's 1-inch margin taken off).
    convert(T, "tabs", BROKEN[7][1])
    stops = re.findall(r"style:position: ([0-9.]+)in", raw_of(os.path.join(T, "tabs.mwp")))
    check("20 of 40 tab stops", [float(s) for s in stops] == [round(0.1 * k, 4) for k in range(1, 21)])

    # Plain text through the plain-text reader and back out of libmwaw.
    texts = {
        "short": b"one\r\ntwo\tthree\r\n",
        "pages": b"".join(b"line %d\r\n" % i for i in range(130)) + b"\x0cafter the form feed\r\n",
        "pc characters": b"na\x8cve caf\x82 \x9c5\r\n",
    }
    for name, data in texts.items():
        src = os.path.join(T, "plain.txt")
        with open(src, "wb") as f:
            f.write(data)
        run([READER, src, "/T=" + os.path.join(T, "plain.int"), "/N"], cwd=T)
        rc, _, _ = run([WRITER, os.path.join(T, "plain.mwp"), "/T=" + os.path.join(T, "plain.int"), "/N"], cwd=T)
        prc, out = peer("mwaw2text", os.path.join(T, "plain.mwp"))
        want = data.replace(b"\x0c", b"").decode("cp437").replace("\r\n", "\n") + "\n"
        check(f"round trip {name}", rc == 0 and prc == 0 and out.decode("utf-8") == want)
        pages = 2 if b"\x0c" in data else 1
        check(f"round trip {name}: {pages} page(s)", f"num-pages: {pages}," in raw_of(os.path.join(T, "plain.mwp")))

    # Fields and formats read back by the peer.
    fields = b"A" + v.rec("date-time-field", Hex(ord("1"))) + b"B" + v.rec("date-time-field", Hex(ord("9"))) + b"C" + \
        v.empty("page-number-field") + v.empty("italic-on") + b"D" + v.empty("hard-page-break") + b"E" + HNL
    convert(T, "fields", fields)
    raw = raw_of(os.path.join(T, "fields.mwp"))
    check("date, time and page-number fields",
          [f for f in re.findall(r"field-type: text:([a-z-]+)", raw)] == ["date", "time", "page-number"])
    check("italic and the page break's second page", "fo:font-style: italic" in raw and "num-pages: 2" in raw)

    # The committed fixtures are what the script makes from the vocabulary.
    fresh = os.path.join(T, "fixtures")
    os.mkdir(fresh)
    subprocess.run([sys.executable, FIXTURE_SCRIPT, fresh], check=True)
    for name in os.listdir(fresh):
        same = open(os.path.join(fresh, name), "rb").read() == open(os.path.join(FIXTURES, "mac", name), "rb").read()
        check(f"fixture {name} is up to date", same)

    # The fixtures: formats from records, and 400 paragraph formats paged through the scratch file.
    rc, _ = convert(T, "formats", open(os.path.join(FIXTURES, "mac", "pro_formats.int"), "rb").read())
    raw = raw_of(os.path.join(T, "formats.mwp"))
    check("formats fixture", rc == 0 and "fo:page-height: 14.0" in raw and "fo:margin-left: 0.50" in raw and
          "font-size: 10.0000pt" in raw and "font-name: Courier" in raw and "fo:text-align: center" in raw and
          "(style:char: ., style:position: 3.5000in, style:type: char)" in raw)
    rc, _ = convert(T, "many", open(os.path.join(FIXTURES, "mac", "pro_400formats.int"), "rb").read())
    indents = [float(x) for x in re.findall(r"openParagraph\(.*?fo:margin-left: ([0-9.]+)in", raw_of(os.path.join(T, "many.mwp")))]
    check("400 paragraph formats in order", rc == 0 and len(indents) >= 400 and
          all(abs(indents[k - 1] - k / 144) < 0.0006 for k in range(1, 401)) and not leftovers(T))

    # Exit codes and what stays on disk.
    q = os.path.join(T, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], cwd=q)
    check("module query", rc == 255 and out == b"QUORVEX Module = MacWrite PRO" and not os.listdir(q))
    rc, _, _ = run([WRITER, "m.mwp", "/T=none.int", "/N"], cwd=T)
    check("missing intermediate: 3, the empty foreign file stays",
          rc == 3 and os.path.getsize(os.path.join(T, "m.mwp")) == 0)
    with open(os.path.join(T, "keep.int"), "wb") as f:
        f.write(b"x")
    rc, _, _ = run([WRITER, "no/such/o.mwp", "/T=keep.int", "/N"], cwd=T)
    check("foreign file not creatable: 1, the intermediate kept", rc == 1 and os.path.exists(os.path.join(T, "keep.int")))
    if os.path.exists("/dev/full"):
        with open(os.path.join(T, "full.int"), "wb") as f:
            f.write(open(os.path.join(FIXTURES, "mac", "pro_400formats.int"), "rb").read())
        rc, _, _ = run([WRITER, "/dev/full", "/T=full.int", "/N"], cwd=T)
        check("a full disk ends through the kernel's fatal exit, taking the intermediate and the scratch file",
              rc == 10 and not os.path.exists(os.path.join(T, "full.int")) and not leftovers(T))
    rc, _, _ = run([WRITER, "d.mwp", "/N"], cwd=T)
    check("default intermediate name", rc == 3)
    with open(os.path.join(T, "KVB99INT.TMP"), "wb") as f:
        f.write(b"default" + HNL)
    rc, _, _ = run([WRITER, "d.mwp", "/N"], cwd=T)
    check("the default intermediate, in any case, read and deleted",
          rc == 0 and peer("mwaw2text", os.path.join(T, "d.mwp"))[1] == b"default\n" and
          not os.path.exists(os.path.join(T, "KVB99INT.TMP")))

    # Unknown tokens: listed with /PE, inline with /PE /PC, only skipped without.
    unknown = b"A" + ESC + GS + b"ZZQ" + b"7" + US + RS + b"B" + HNL
    for options, text, listed in [((), "AB", False), (("/PE",), "AB", True), (("/PE", "/PC"), "A<ZZQ> B", False)]:
        lst = os.path.join(T, "except.lst")
        if os.path.exists(lst):
            os.remove(lst)
        rc, _ = convert(T, "unknown", unknown, *options)
        _, out = peer("mwaw2text", os.path.join(T, "unknown.mwp"))
        has_list = os.path.exists(lst) and b"<ZZQ>\r\n" in open(lst, "rb").read()
        check(f"unknown token with {options}", rc == 0 and out.decode().rstrip("\n") == text and has_list == listed)
    if os.path.exists(os.path.join(T, "except.lst")):
        os.remove(os.path.join(T, "except.lst"))

finish()
