"""Small IGES files in the fixed 80-column layout, for the IGES reader's tests.
An entity is a dict: t (type), p (parameters after the type, as texts; "@k"
names the k-th entity by its Directory pointer), and optionally form, st
(status digits), col, font, view, mat, w, pc (Parameter record count as
written). iges() gives the file's bytes."""

f8 = lambda v: "%8s" % v

GLOBAL = ["", "", "", "8Htest.igs", "", "", "32", "38", "6", "308", "15", "", "1.0", "1", "2HIN", "1", "0.01",
          "", "1E-06", "100.0", "", "", "11", "0"]


def ref(v):
    v = str(v)
    return str(2 * int(v[1:]) - 1) if v[:1] == "@" else v


def iges(ents, glob=None, eol="\r\n", pd=",", rd=";", gtext=None):
    if gtext is None:
        gtext = pd.join(glob or GLOBAL) + rd
    G = [gtext[i:i + 72] for i in range(0, len(gtext), 72)]
    D, P = [], []
    for k, e in enumerate(ents, 1):
        toks, recs, cur = [str(e["t"])] + [ref(v) for v in e.get("p", [])], [], ""
        for i, tk in enumerate(toks):
            tk += rd if i == len(toks) - 1 else pd
            while len(tk) > 64:  # a long Hollerith string runs on in the next records
                room = 64 - len(cur)
                recs.append(cur + tk[:room])
                cur, tk = "", tk[room:]
            if len(cur) + len(tk) > 64 and cur:
                recs.append(cur)
                cur = ""
            cur += tk
        recs.append(cur)
        first = len(P) + 1
        P += [r.ljust(64) + " " + "%7d" % (2 * k - 1) for r in recs]
        D += [f8(e["t"]) + f8(first) + f8(0) + f8(ref(e.get("font", 0))) + f8(0) + f8(ref(e.get("view", 0)))
              + f8(ref(e.get("mat", 0))) + f8(0) + e.get("st", "00000000"),
              f8(e["t"]) + f8(e.get("w", 0)) + f8(ref(e.get("col", 0))) + f8(e.get("pc", len(recs)))
              + f8(e.get("form", 0)) + " " * 32]
    out = ["test".ljust(72) + "S0000001"] + [g.ljust(72) + "G%07d" % (i + 1) for i, g in enumerate(G)]
    out += [d + "D%07d" % (i + 1) for i, d in enumerate(D)] + [p + "P%07d" % (i + 1) for i, p in enumerate(P)]
    out.append(("S%07dG%07dD%07dP%07d" % (1, len(G), len(D), len(P))).ljust(72) + "T0000001")
    return "".join(line + eol for line in out).encode("latin-1")


def line(*v, **k):
    return dict(t=110, p=[str(x) for x in v], **k)


# A drawing of the owners the reader writes around: a Drawing with a View and
# a note, dimensions with their notes, leaders and witness lines, a subfigure,
# a views-visible associativity, a plane with its bound and a tabulated cylinder.
def owners():
    note = dict(t=212, p=["1", "1", "1.0", "0.5", "1", "0.0", "0.0", "0", "0", "0.0", "0.0", "0.0", "2HAB"],
                st="00010100")
    leader = dict(t=214, p=["1", "0.1", "0.05", "0.0", "0.0", "0.0", "1.0", "1.0"], st="00010100")
    wit = dict(t=106, p=["1", "2", "0.0", "0.0", "0.0", "0.0", "1.0"], st="00010100", form=40)
    sub = lambda e: dict(e, st="00010000")
    E = [note, leader, wit,                                                                  # 1-3
         dict(t=410, p=["1", "1.0", "0", "0", "0", "0", "0", "0"], st="00010100"),            # 4
         dict(t=404, p=["1", "@4", "1.0", "2.0", "1", "@1"], st="00000100"),                  # 5
         dict(t=202, p=["@1", "@3", "@3", "0.0", "0.0", "1.0", "@2", "@2"], st="00000100"),    # 6
         dict(t=206, p=["@1", "@2", "0", "3.0", "4.0"], st="00000100"),                      # 7
         dict(t=210, p=["@1", "2", "@2", "@2"], st="00000100"),                              # 8
         dict(t=216, p=["@1", "@2", "@2", "@3", "@3"], st="00000100"),                       # 9
         dict(t=218, p=["@1", "@3"], st="00000100"),                                         # 10
         dict(t=220, p=["@1", "@2", "0"], st="00000100"),                                    # 11
         dict(t=222, p=["@1", "@2", "5.0", "6.0"], st="00000100"),                           # 12
         dict(t=228, p=["@1", "1", "@3", "1", "@2"], st="00000100"),                         # 13
         sub(line(0, 0, 0, 1, 0, 0)),                                                        # 14
         dict(t=308, p=["0", "3HSUB", "1", "@14"], st="00000200"),                           # 15
         dict(t=408, p=["@15", "1.0", "2.0", "0.0", "2.0"]),                                 # 16
         dict(t=410, p=["2", "1.0", "0", "0", "0", "0", "0", "0"], st="00010000"),            # 17
         dict(t=402, p=["1", "1", "@17", "@14"], form=3),                                    # 18
         sub(dict(t=100, p=["0.0", "0.0", "0.0", "1.0", "0.0", "1.0", "0.0"])),              # 19
         dict(t=108, p=["0.0", "0.0", "1.0", "0.0", "@19", "0.0", "0.0", "0.0", "1.0"], form=1),  # 20
         dict(t=122, p=["@14", "0.0", "0.0", "1.0"]),                                        # 21
         dict(t=402, p=["2", "@14", "@19"], form=7)]                                         # 22
    return E
