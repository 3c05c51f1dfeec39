#!/usr/bin/env python3
"""Writes xcolours.cpp, the reader's table of X colour names, from the X colour
database (Debian's x11-common: /usr/share/X11/rgb.txt). Run once when the
table changes:  python3 xcolours.py /usr/share/X11/rgb.txt > xcolours.cpp
The names beginning with sgi or SGI, and Indigo, are not in that database and
carry their values here."""
import sys

NAMES = [
    "snow", "ghost white", "GhostWhite", "white smoke", "WhiteSmoke", "gainsboro", "floral white",
    "FloralWhite", "old lace", "OldLace", "linen", "antique white", "AntiqueWhite", "papaya whip", "PapayaWhip",
    "blanched almond", "BlanchedAlmond", "bisque", "peach puff", "PeachPuff", "navajo white", "NavajoWhite",
    "moccasin", "cornsilk", "ivory", "lemon chiffon", "LemonChiffon", "seashell", "honeydew", "mint cream",
    "MintCream", "azure", "alice blue", "AliceBlue", "lavender", "lavender blush", "LavenderBlush",
    "misty rose", "MistyRose", "white", "black", "dark slate gray", "DarkSlateGray", "dark slate grey",
    "DarkSlateGrey", "dim gray", "DimGray", "dim grey", "DimGrey", "slate gray", "SlateGray", "slate grey",
    "SlateGrey", "light slate gray", "LightSlateGray", "light slate grey", "LightSlateGrey", "gray", "grey",
    "light grey", "LightGrey", "light gray", "LightGray", "midnight blue", "MidnightBlue", "navy", "navy blue",
    "NavyBlue", "cornflower blue", "CornflowerBlue", "dark slate blue", "DarkSlateBlue", "slate blue",
    "SlateBlue", "medium slate blue", "MediumSlateBlue", "light slate blue", "LightSlateBlue", "medium blue",
    "MediumBlue", "royal blue", "RoyalBlue", "blue", "dodger blue", "DodgerBlue", "deep sky blue",
    "DeepSkyBlue", "sky blue", "SkyBlue", "light sky blue", "LightSkyBlue", "steel blue", "SteelBlue",
    "light steel blue", "LightSteelBlue", "light blue", "LightBlue", "powder blue", "PowderBlue",
    "pale turquoise", "PaleTurquoise", "dark turquoise", "DarkTurquoise", "medium turquoise", "MediumTurquoise",
    "turquoise", "cyan", "light cyan", "LightCyan", "cadet blue", "CadetBlue", "medium aquamarine",
    "MediumAquamarine", "aquamarine", "dark green", "DarkGreen", "dark olive green", "DarkOliveGreen",
    "dark sea green", "DarkSeaGreen", "sea green", "SeaGreen", "medium sea green", "MediumSeaGreen",
    "light sea green", "LightSeaGreen", "pale green", "PaleGreen", "spring green", "SpringGreen", "lawn green",
    "LawnGreen", "green", "chartreuse", "medium spring green", "MediumSpringGreen", "green yellow",
    "GreenYellow", "lime green", "LimeGreen", "yellow green", "YellowGreen", "forest green", "ForestGreen",
    "olive drab", "OliveDrab", "dark khaki", "DarkKhaki", "khaki", "pale goldenrod", "PaleGoldenrod",
    "light goldenrod yellow", "LightGoldenrodYellow", "light yellow", "LightYellow", "yellow", "gold",
    "light goldenrod", "LightGoldenrod", "goldenrod", "dark goldenrod", "DarkGoldenrod", "rosy brown",
    "RosyBrown", "indian red", "IndianRed", "saddle brown", "SaddleBrown", "sienna", "peru", "burlywood",
    "beige", "wheat", "sandy brown", "SandyBrown", "tan", "chocolate", "firebrick", "brown", "dark salmon",
    "DarkSalmon", "salmon", "light salmon", "LightSalmon", "orange", "dark orange", "DarkOrange", "coral",
    "light coral", "LightCoral", "tomato", "orange red", "OrangeRed", "red", "hot pink", "HotPink", "deep pink",
    "DeepPink", "pink", "light pink", "LightPink", "pale violet red", "PaleVioletRed", "maroon",
    "medium violet red", "MediumVioletRed", "violet red", "VioletRed", "magenta", "violet", "plum", "orchid",
    "medium orchid", "MediumOrchid", "dark orchid", "DarkOrchid", "dark violet", "DarkViolet", "blue violet",
    "BlueViolet", "purple", "medium purple", "MediumPurple", "thistle", "sgi light blue", "SGILightBlue",
    "sgi dark gray", "SGIDarkGray", "sgi dark grey", "SGIDarkGrey", "sgi salmon", "SGISalmon", "sgi chartreuse",
    "SGIChartreuse", "sgi olive drab", "SGIOliveDrab", "sgi slate blue", "SGISlateBlue", "sgi beet", "SGIBeet",
    "sgi teal", "SGITeal", "sgi light gray", "SGILightGray", "sgi light grey", "SGILightGrey",
    "sgi very light gray", "SGIVeryLightGray", "sgi very light grey", "SGIVeryLightGrey", "sgi medium gray",
    "SGIMediumGray", "sgi medium grey", "SGIMediumGrey", "sgi very dark gray", "SGIVeryDarkGray",
    "sgi very dark grey", "SGIVeryDarkGrey", "sgi bright gray", "SGIBrightGray", "sgi bright grey",
    "SGIBrightGrey", "Indigo",
]
NUMBERED = [
    "AntiqueWhite", "CadetBlue", "DarkGoldenrod", "DarkOliveGreen", "DarkOrange", "DarkOrchid", "DarkSeaGreen",
    "DarkSlateGray", "DeepPink", "DeepSkyBlue", "DodgerBlue", "HotPink", "IndianRed", "LavenderBlush",
    "LemonChiffon", "LightBlue", "LightCyan", "LightGoldenrod", "LightPink", "LightSalmon", "LightSkyBlue",
    "LightSteelBlue", "LightYellow", "MediumOrchid", "MediumPurple", "MistyRose", "NavajoWhite", "OliveDrab",
    "OrangeRed", "PaleGreen", "PaleTurquoise", "PaleVioletRed", "PeachPuff", "RosyBrown", "RoyalBlue",
    "SeaGreen", "SkyBlue", "SlateBlue", "SlateGray", "SpringGreen", "SteelBlue", "VioletRed", "aquamarine",
    "azure", "bisque", "blue", "brown", "burlywood", "chartreuse", "chocolate", "coral", "cornsilk", "cyan",
    "firebrick", "gold", "goldenrod", "green", "honeydew", "ivory", "khaki", "magenta", "maroon", "orange",
    "orchid", "pink", "plum", "purple", "red", "salmon", "seashell", "sienna", "snow", "tan", "thistle",
    "tomato", "turquoise", "wheat", "yellow",
]

# Values of the names the database lacks (gray N of the sgi series takes gray N's).
OWN = {
    "light blue": (125, 158, 192), "dark gray": (85, 85, 85), "salmon": (198, 113, 113),
    "chartreuse": (113, 198, 113), "olive drab": (142, 142, 56), "slate blue": (113, 113, 198),
    "beet": (142, 56, 142), "teal": (56, 142, 142), "light gray": (170, 170, 170),
    "very light gray": (214, 214, 214), "medium gray": (132, 132, 132), "very dark gray": (40, 40, 40),
    "bright gray": (197, 193, 170),
}
NAME_MAX = 24
OWN_WORDS = {k.replace(" ", ""): k for k in OWN}


def sgi_value(name):
    """The value of an sgi or SGI name: its words after "sgi", any case, grey as gray."""
    return OWN.get(OWN_WORDS.get(name[3:].replace(" ", "").lower().replace("grey", "gray"), ""))


def main(path):
    database = {}
    for line in open(path, encoding="latin-1"):
        if line.startswith("!") or not line.strip():
            continue
        r, g, b, name = line.split(None, 3)
        name = name.strip()
        if name in database and database[name] != (int(r), int(g), int(b)):
            sys.exit("%s: two values" % name)
        database[name] = (int(r), int(g), int(b))

    names = list(NAMES)
    names += ["%s%d" % (n, k) for n in NUMBERED for k in (1, 2, 3, 4)]
    names += ["gray%d" % k for k in range(101)] + ["grey%d" % k for k in range(101)]
    for series in ("sgi gray %d", "sgi grey %d", "SGIGray%d", "SGIGrey%d"):
        names += [series % k for k in range(0, 101, 4)]

    rows = []
    for name in names:
        if name == "Indigo":
            value = (75, 0, 130)
        elif name.lower().startswith("sgi"):
            digits = name.rstrip("0123456789")
            value = database["gray" + name[len(digits):]] if digits != name else sgi_value(name)
        else:
            value = database.get(name)
        if value is None or len(name) > NAME_MAX:
            sys.exit("%s: no value" % name)
        rows.append((value, name))
    if len(rows) != 881 or len(set(names)) != len(names):
        sys.exit("%d names" % len(rows))

    out = sys.stdout
    out.write("// The X colour names the XPM reader knows, with their 8-bit values. Made by\n"
              "// xcolours.py from the X colour database; do not edit by hand.\n"
              "#include \"filters/raster/xpm/xpm.h\"\n\n"
              "const XColourEntry XColourTable[XCOLOUR_ENTRIES] = {\n")
    for (r, g, b), name in rows:
        out.write("    {%d, %d, %d, \"%s\"},\n" % (r, g, b, name))
    out.write("};\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/X11/rgb.txt")
