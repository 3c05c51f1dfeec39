"""wpmac-writer as a program: streams read back by libwpd's wpd2text and
wpd2raw, the plain-text reader's output through the writer, pictures from the
PICT writer and a stand-in child, broken input, exit codes and the files a run
leaves."""
import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from docint import ESC, GS, Hex, Vocabulary  # noqa: E402
from progtest import FIXTURES, check, finish, program, run, scratch  # noqa: E402

WRITER = program("wpmac-writer")
READER = program("text-reader")
FAKE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "fake_sibling.py")
MAC = os.path.join(FIXTURES, "mac")
v = Vocabulary()
HNL = v.empty("hard-new-line")
HEADER = v.rec("header-start", Hex(0), 0, 0, 0, 0, 0)
FOOTER = v.rec("footer-start", Hex(0), 0, 0, 0, 0, 0)
NOTE = v.rec("note-start", Hex(0), Hex(0), Hex(1), Hex(0), Hex(0), 0, 0, 0, 0, 0, 0)
NOTE_END = v.empty("note-end")
FRAME = v.rec("picture-frame", 0, 0, 0, 0, 4320, 2880, 4320, 2880)
GI = open(os.path.join(MAC, "picture.gi"), "rb").read()


def hf_end(kind):
    return v.rec("header-footer-end", 0, Hex(kind))


def embedded(data):
    return v.rec("picture", data.hex().upper().encode())


def peer(tool, path):
    p = subprocess.run([tool, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def temporaries(folder):
    return [n for n in os.listdir(folder) if re.match(r"(?i)^zt\d+\.tmp$", n)]


def convert(folder, data, *options, writer=WRITER, env=None, name="t"):
    """Runs the writer on the intermediate: (exit code, stream or None, wpd2text text or None)."""
    src = os.path.join(folder, name + ".int")
    with open(src, "wb") as f:
        f.write(data)
    out = os.path.join(folder, name + ".wpm")
    rc, _, _ = run([writer, out, "/T=" + src, "/N", *options], cwd=folder, timeout=300, env=env)
    got = open(out, "rb").read() if os.path.exists(out) else None
    text = None
    if got is not None:
        prc, text = peer("wpd2text", out)
        if prc != 0:
            text = None
    return rc, got, text


def raw(folder, name="t"):
    return peer("wpd2raw", os.path.join(folder, name + ".wpm"))[1]


def inside(raw_text, opening, closing):
    """The text of every insertText between an opening and its closing call."""
    found, on = [], False
    for line in raw_text.splitlines():
        if opening in line:
            on = True
        if on:
            m = re.search(r"insertText\(text: (.*)\)$", line)
            if m:
                found.append(m.group(1))
        if closing in line:
            on = False
    return "".join(found)


def pictures(raw_text):
    import base64
    return [base64.b64decode(p) for p in re.findall(r"image/pict, office:binary-data: ([A-Za-z0-9+/=]+)", raw_text)]


def variable_groups(data, code):
    """The data of every well-formed variable group with the code."""
    out, i = [], 0
    while True:
        i = data.find(bytes([code]), i)
        if i < 0:
            return out
        n = int.from_bytes(data[i + 1:i + 5], "big")
        if data[i + 5 + n:i + 10 + n] == data[i + 1:i + 5] + bytes([code]):
            out.append(data[i + 5:i + 5 + n])
            i += 10 + n
        else:
            i += 1


with scratch() as T:
    # Every record the writer turns into a code, in one document the peer reads whole.
    every = (v.rec("document-identification", 1) + HEADER + b"Head" + hf_end(4) + v.rec("margins", 0, 0, 10, 70) +
             v.rec("font", 0, 0, 12, 0, 240, b"Times") + v.empty("bold-on") + b"Bold" + v.empty("bold-off") +
             v.empty("italic-on") + b" it" + v.empty("italic-off") + v.empty("underline-on") + b" un" +
             v.empty("underline-off") + v.empty("outline-toggle") + b" ol" + v.empty("outline-toggle") +
             v.empty("superscript-on") + b"2" + v.empty("superscript-off") + HNL +
             v.rec("centre", 0, 0, 0) + b"Centred" + v.empty("end-of-centre") + HNL +
             v.rec("flush-right", 10, 0, 0) + b"Right" + v.empty("end-of-flush-right") + HNL +
             v.empty("justification-on") + b"Just" + v.empty("justification-off") + HNL +
             v.rec("margin-release", 5, 0) + v.rec("indent-to-tab-stop", 5, 5, 0, 0) + v.rec("indent-both-sides", 5, 0, 0) +
             v.rec("top-margin", 0, 720, 0) + v.rec("bottom-margin", 720, 0) + v.rec("line-height-in-twips", 240) +
             v.rec("decimal-tab-character", Hex(0), Hex(0x2C)) + v.rec("line-density", 0, 6) + v.rec("line-spacing", 0, 2, 0) +
             v.rec("page-numbering", 0, 0, Hex(0), Hex(1), 0) + v.rec("right-indent", 10, 1440) + b"Indented" + HNL +
             v.rec("column-definition", Hex(0), 2, 10, 30, 0, 40, 60, 0) + v.empty("columns-on") + b"Col" +
             v.empty("columns-off") + HNL + b"Tab" + v.empty("tab") + b"stop" + v.empty("hard-space") + b"x" +
             v.empty("no-break-space") + b"y" + v.empty("hyphen") + b"z" + v.rec("pc-characters", Hex(0x82)) +
             v.rec("extended-character", 437, Hex(0x81)) + b"!" + NOTE + b"Note text" + NOTE_END + b" tail" +
             v.empty("hard-page-break") + b"Page two" + HNL)
    rc, got, text = convert(T, every)
    check("every code: exit 0, the peer reads the text (%d, %r)" % (rc, text),
          rc == 0 and text is not None and
          all(w in text for w in ["Bold it un ol2", "Centred", "Right", "Just", "Indented", "Col", "Tab\tstop",
                                  "Page two", "x\u00a0yz\u00e9\u00fc"]))
    r = raw(T)
    check("every code: header, footnote, attributes and the page break as the peer reads them",
          inside(r, "openHeader", "closeHeader") == "Head" and inside(r, "openFootnote", "closeFootnote") == "Note text" and
          all(s in r for s in ["font-weight: bold", "fo:font-style: italic", "style:text-outline: true",
                               "fo:text-align: center", "fo:text-align: end", "fo:text-align: justify"]) and
          r.count("openPageSpan") >= 1)

    # LibreOffice imports the same stream through libwpd.
    lo = os.path.join(T, "lo")
    p = subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(T, "profile"), "--headless",
                        "--convert-to", "txt:Text", "--outdir", lo, os.path.join(T, "t.wpm")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
    lo_text = open(os.path.join(lo, "t.txt"), "rb").read().decode("utf-8-sig", "replace") \
        if os.path.exists(os.path.join(lo, "t.txt")) else ""
    check("every code: LibreOffice reads the text", all(w in lo_text for w in ["Bold it un ol2", "Centred", "Page two"]))

    # Plain text through the text reader, lines swept across the stream's
    # blocks and the record layer's lengths.
    for length in (1, 79, 80, 255, 256, 4095, 4096, 8191, 8192, 8193, 20000):
        line = bytes(0x41 + i % 26 for i in range(length))
        src = os.path.join(T, "in.txt")
        with open(src, "wb") as f:
            f.write(line + b"\r\nsecond\tline\r\n")
        rc1, _, _ = run([READER, "in.txt", "/T=r.int", "/N"], cwd=T)
        data = open(os.path.join(T, "r.int"), "rb").read() if rc1 == 0 else b""
        rc, got, text = convert(T, data)
        # The text reader breaks long lines with hard returns of its own.
        lines = [l for l in (text or "").split("\n") if l]
        check("text reader, a line of %d: the peer reads both lines (%d)" % (length, rc),
              rc == 0 and "".join(lines[:-1]) == line.decode() and lines[-1:] == ["second\tline"])
        check("text reader, a line of %d: a tab set of 13 stops" % length,
              got is not None and [len(g) for g in variable_groups(got, 0xC9)][:1] == [47])

    # Bodies across the output blocks: the peer reads each whole.
    for n in (8170, 8192, 8193, 16385, 100000):
        body = bytes(0x61 + i % 26 for i in range(n))
        rc, got, text = convert(T, HEADER + body + hf_end(4) + FOOTER + b"Foot" + hf_end(6) + b"Body" + HNL)
        r = raw(T)
        check("a header body of %d bytes: exit 0, read whole" % n,
              rc == 0 and inside(r, "openHeader", "closeHeader") == body.decode() and
              inside(r, "openFooter", "closeFooter") == "Foot" and "Body" in (text or ""))
    for n in (1, 2, 4095, 4096, 8192, 9000):
        note = bytes(0x61 + i % 26 for i in range(n))
        rc, got, text = convert(T, b"Body" + NOTE + note + NOTE_END + b" and" +
                                v.rec("note-start", Hex(2), Hex(0), Hex(1), 0, 0, 0, 0, 0, 0, 0, 0) + note + NOTE_END + HNL)
        r = raw(T)
        check("notes of %d bytes: foot- and endnote read whole" % n,
              rc == 0 and inside(r, "openFootnote", "closeFootnote") == note.decode() and
              inside(r, "openEndnote", "closeEndnote") == note.decode())

    # The peer refuses a stream without a function code: each picture case has one.
    TAIL = b"B" + v.empty("bold-off") + HNL
    # Pictures: the real PICT writer, a stand-in child echoing sizes about the
    # group's limit, a child that fails, and record data of odd length.
    shutil.copy(os.path.join(MAC, "picture.gi"), os.path.join(T, "copy.gi"))
    run([program("pict-writer"), "direct.pict", "/T=copy.gi", "/V1", "/N"], cwd=T)
    direct = open(os.path.join(T, "direct.pict"), "rb").read()
    rc, got, text = convert(T, b"A" + FRAME + embedded(GI) + TAIL)
    p = pictures(raw(T))
    check("picture: the PICT writer's bytes from the third on behind the count",
          rc == 0 and len(p) == 1 and p[0][:512] == bytes(512) and p[0][512:514] == (len(direct) + 512).to_bytes(2, "big") and
          p[0][514:] == direct[2:] and not temporaries(T))
    subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(T, "profile"), "--headless",
                    "--convert-to", "odt", "--outdir", lo, os.path.join(T, "t.wpm")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
    odt = os.path.join(lo, "t.odt")
    content = zipfile.ZipFile(odt).read("content.xml").decode() if os.path.exists(odt) else ""
    check("picture: LibreOffice places one frame", content.count("<draw:frame") == 1)
    rc, got, text = convert(T, b"A" + FRAME + embedded(b"\x01\x02\x03\x04\x05") + TAIL)
    check("a 5-byte picture the child refuses: no group, the text stays",
          rc == 0 and got is not None and 0xF5 not in got and text is not None and "AB" in text and not temporaries(T))
    s = os.path.join(T, "s")
    os.mkdir(s)
    os.symlink(WRITER, os.path.join(s, "wpm"))
    shutil.copy(FAKE, os.path.join(s, "KVB602T.EXE"))
    os.chmod(os.path.join(s, "KVB602T.EXE"), 0o755)
    echo = len(b"FAKE KVB602T.EXE\n")
    for total, kept in ((32766, True), (32767, True), (32768, False), (40000, False)):
        data = bytes(i & 0xFF for i in range(total - echo))
        rc, got, text = convert(s, b"A" + FRAME + embedded(data) + TAIL, writer="./wpm")
        p = pictures(raw(s))
        check("a converted picture of %d bytes: %s" % (total, "in an F5 group" if kept else "left out"),
              rc == 0 and text is not None and "AB" in text and not temporaries(s) and
              (len(p) == 1 and len(p[0]) == 512 + total and p[0][514:] == (b"FAKE KVB602T.EXE\n" + data)[2:]
               if kept else p == [] and 0xF5 not in got))
    for what, env in (("exit 9", {"FAKE_RC": "9"}), ("killed", {"FAKE_SIGNAL": "9"})):
        rc, got, text = convert(s, b"A" + FRAME + embedded(GI) + TAIL, writer="./wpm", env=env)
        check("child %s: no picture, exit 0" % what, rc == 0 and pictures(raw(s)) == [] and "AB" in (text or "") and
              not temporaries(s))
    rc, got, text = convert(s, b"A" + FRAME + embedded(GI) + TAIL, "/GD", writer="./wpm")
    check("/GD keeps both temporaries", rc == 0 and len(temporaries(s)) == 2)
    for n in (1, 2, 5):
        rc, got, text = convert(T, b"A" + v.rec("inline-pict-picture", 0, 0, 0, 20, 30, 0, *[Hex(7)] * n) + TAIL)
        groups = variable_groups(got or b"", 0xF5)
        check("picture record of %d bytes: padded to even" % n,
              rc == 0 and len(groups) == 1 and len(groups[0]) == n + n % 2 + 13 and groups[0][-2:] == b"\xff\x01" and
              groups[0][1:5] == b"\x00\x1e\x00\x14" and "AB" in (text or ""))

    # Broken input: each ends with its code, leaves no temporaries and a file
    # the peer reads when it holds a function code.
    HF = HEADER + b"Head" + v.rec("font", 0, 0, 10, 0, 200, b"Courier")
    BROKEN = [
        ("a record cut in its fields", b"ab" + HNL + v.start("font") + b"0\x1f0\x1f1", 0, "ab"),
        ("a record cut in its letters", b"ab" + HNL + ESC + GS + b"F", 12, "ab"),
        ("ESC without GS", b"ab" + HNL + ESC + b"xcd" + HNL, 12, "ab\ncd"),
        ("a header body cut by the end", b"x" + HNL + HF, 0, None),
        ("a note body cut in a record", b"x" + HNL + NOTE + b"Note" + v.start("font") + b"0\x1f", 0, None),
        ("ends without a start", NOTE_END + hf_end(4) + b"x" + HNL, 0, "x"),
        ("nested starts", HEADER + b"a" + HEADER + b"b" + hf_end(4) + b"c" + hf_end(4) + b"d" + HNL, 0, "abc\nd"),
        ("41 tab stops", v.rec("extended-tab-map", *[Hex(0)] * 92, 41, *range(200, 8400, 200)) + b"t" + HNL, 0, "t"),
        ("columns with a count of 1000", v.rec("column-definition", Hex(0), 1000, *range(1, 3001)) + b"c" + HNL, 0, "c"),
        ("a 1000-character font name", v.rec("font", 0, 0, 10, 0, 200, b"x" * 1000) + b"f" + HNL, 0, "f"),
        ("control bytes in text", b"a\x01b\x1fc\x1ed" + HNL, 0, "a b c d"),
        ("a NUL before the end", b"x" + HNL + b"\x00y" + HNL, 12, "x"),
        ("65535 and overlong digits", v.rec("margins", 0, 0, 65535, 65535, b"9" * 700, b"9" * 700) +
         v.rec("right-indent", 65535, 65535) + v.rec("centre", 65535, 0, 0) + b"m" + HNL, 0, "m"),
    ]
    for what, data, code, want in BROKEN:
        rc, got, text = convert(T, v.empty("bold-off") + data)
        fn = got is not None and any(b >= 0x80 for b in got)
        ok = rc == code and not temporaries(T) and not os.path.exists(os.path.join(T, "t.int"))
        if fn:
            ok = ok and text is not None and (want is None or [l for l in text.split("\n") if l] ==
                                              [l for l in want.split("\n") if l])
        check("%s: exit %d (%d), the peer reads it" % (what, code, rc), ok)
    # The sweep fixture (a header body, a footnote, a picture) cut at every byte:
    # no group stays half-written, so the peer reads every result.
    sweep = open(os.path.join(MAC, "wpm_sweep.int"), "rb").read()
    bad = []
    for at in range(1, len(sweep)):
        rc, got, text = convert(T, sweep[:at])
        if rc not in (0, 12) or temporaries(T) or os.path.exists(os.path.join(T, "t.int")) or \
                (got is not None and any(b >= 0x80 for b in got) and text is None):
            bad.append((at, rc))
    check("the sweep fixture cut at every byte: exit 0 or 12, read by the peer (%s)" % bad[:5], bad == [])
    rc, got, _ = convert(T, v.rec("column-definition", Hex(0), 1000, *range(1, 3001)))
    check("columns: one F3 group of 196 bytes, 24 pairs", got is not None and len(got) == 196 and got[98] == 0xFF and
          got[99:103] == bytes([0, 7, 0, 14]) and got[99 + 24 * 4:] == b"\xf3")

    # Ends of the run.
    q = os.path.join(T, "q")
    os.mkdir(q)
    rc, out, _ = run([WRITER, "?"], cwd=q)
    check("module query", rc == 0 and out == b"Word Perfect Mac 1.x".join([b"QUORVEX Module = ", b""]) and
          os.listdir(q) == [])
    rc, _, _ = run([WRITER, "o.wpm", "/T=none.int", "/N"], cwd=q)
    check("no intermediate: 3, nothing made", rc == 3 and os.listdir(q) == [])
    with open(os.path.join(q, "x.int"), "wb") as f:
        f.write(b"x")
    rc, _, _ = run([WRITER, "no/o.wpm", "/T=x.int", "/N"], cwd=q)
    check("foreign file not creatable: 1, intermediate kept", rc == 1 and os.listdir(q) == ["x.int"])
finish()
