"""Netpbm's files as the tests read them: P4 (bits), P5 (greys) and P6 (colours)."""


def fields(data, need):
    """The first `need` header fields (the magic number first) and the offset of
    the data after them; comments are skipped."""
    out, p = [], 0
    while len(out) < need:
        while data[p:p + 1].isspace():
            p += 1
        if data[p:p + 1] == b"#":
            while data[p:p + 1] not in (b"\n", b""):
                p += 1
            continue
        q = p
        while q < len(data) and not data[q:q + 1].isspace():
            q += 1
        out.append(data[p:q])
        p = q
    return out, p + 1


def pnm(data):
    """Parses P4, P5 or P6: (kind, w, h, maxval, rows of values)."""
    f, p = fields(data, 3 if data[:2] == b"P4" else 4)
    kind, w, h = f[0], int(f[1]), int(f[2])
    maxval = 1 if kind == b"P4" else int(f[3])
    rows = []
    if kind == b"P4":
        stride = (w + 7) // 8
        for y in range(h):
            r = data[p + y * stride:p + (y + 1) * stride]
            rows.append([(r[x // 8] >> (7 - x % 8)) & 1 for x in range(w)])
        return kind, w, h, maxval, rows
    size = 2 if maxval > 255 else 1
    n = 3 if kind == b"P6" else 1
    for y in range(h):
        vals = []
        for x in range(w * n):
            at = p + (y * w * n + x) * size
            vals.append(int.from_bytes(data[at:at + size], "big"))
        rows.append([tuple(vals[n * x:n * x + n]) for x in range(w)] if n == 3 else vals)
    return kind, w, h, maxval, rows
