"""The 3D intermediate read by its structure, as its interpreter reads it:
entities with comma-separated fields and Hollerith strings taken by their
count; group entities (102, 2xx dimensions, 408, 410) followed by their members
and one more '>'; containers (404, 2000, 3000) holding theirs before their own
'>'; a View outside a Drawing (or inside what another such View draws) followed
by what it draws and another '>'; an Associativity Instance of form 3 followed
by two lists, the first read as in a Drawing. walk(text) gives the entities as
(number, fields, depth) or raises ValueError."""

GROUPS = {102, 202, 206, 210, 216, 218, 220, 222, 228, 408}


def walk(s):
    i, n, out = 0, len(s), []

    def fields():
        nonlocal i
        got, cur = [], ""
        while True:
            j = i
            while j < n and s[j].isdigit():
                j += 1
            if j > i and j < n and s[j] == "H" and cur == "":
                k = int(s[i:j])
                cur = s[i:j + 1 + k]
                i = j + 1 + k
                if i > n:
                    raise ValueError("Hollerith string past the end")
                continue
            if i >= n:
                raise ValueError("end of input inside an entity")
            c = s[i]
            i += 1
            if c == "<":
                raise ValueError("'<' among the fields at %d" % (i - 1))
            if c in ",>":
                got.append(cur)
                cur = ""
                if c == ">":
                    return got
            else:
                cur += c

    def members(drawing, content, depth):
        nonlocal i
        while True:
            while i < n and s[i] not in "<>":
                i += 1
            if i >= n:
                raise ValueError("end of input inside a group")
            if s[i] == ">":
                i += 1
                return
            entity(drawing, content, depth)

    def entity(drawing, content, depth):
        nonlocal i
        i += 1
        j = s.find(",", i)
        if j < 0 or not s[i:j].lstrip("-").isdigit():
            raise ValueError("entity number at %d" % i)
        number = int(s[i:j])
        i = j + 1
        if number in (2000, 3000):
            out.append((number, [], depth))
            members(drawing, content, depth + 1)
            return
        f = fields()
        out.append((number, f, depth))
        if number == 404:
            members(True, content, depth + 1)
        elif number in GROUPS:
            members(drawing, content, depth + 1)
        elif number == 410:
            members(drawing, content, depth + 1)
            if content or not drawing:
                members(drawing, True, depth + 1)
        elif number == 402 and f and f[0].strip() == "3":
            members(True, content, depth + 1)
            members(False, content, depth + 1)

    if not s.startswith("<0000,"):
        raise ValueError("no header entity")
    i = 6
    while i < n and s[i] not in "<>":
        i += 1
    members(False, False, 0)
    if s[i:].strip():
        raise ValueError("text after the header's '>'")
    return out
