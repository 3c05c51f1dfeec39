// The Freelance reader's text blocks: the style table and style records, the
// markup of a block's text, its runs laid out into lines by measured width,
// aligned in the block's box and drawn with their bullets.
#include <cstring>

#include "filters/drawing/freelance/freelance.h"
#include "gfxformat/gfxio.h"
#include "kernel/fontwidth.h"
#include "kernel/kernel.h"

// Reads styles and text blocks and draws each block as measured lines with bullets. A text
// record's bytes are split into plain text, attribute codes and break marks; one walk over the
// plain text parses the codes as it meets them and hands stretches of like attributes to the
// layout. The layout cuts these into line nodes by character width, and once the block is laid out
// the drawing pass places its lines by the block's alignment. Styles sit in a table in the shared
// reader state, so style records affect just the text that comes after them.
const TextStyleKeyword TextStyleKeywords[TEXT_STYLE_KEYWORDS] = {
    {"fs", STYLE_FS}, {"fe", STYLE_FE}, {"fc", STYLE_FC}, {"hc", STYLE_HC}, {"qm", STYLE_QM}, {"sh", STYLE_SH},
    {"st", STYLE_ST}, {"if", STYLE_IF}, {"ip", STYLE_IP}, {"pl", STYLE_PL}, {"bu", STYLE_BU}, {"bs", STYLE_BS},
    {"pr", STYLE_PR}, {"ll", STYLE_LL}, {"bc", STYLE_BC}, {"bz", STYLE_BZ}, {"f2", STYLE_F2}, {"b2", STYLE_B2},
};

namespace {

FreelanceReaderState& S = freelanceReader;

// Bullet shapes in shape units: x, y pairs.
const int16_t Shape1[] = {
    0, 2414, 3279, 1242, 23, 0, 0, 2414,
};
const int16_t Shape2[] = {
    0, 1876, 1574, 965, 11, 0, 0, 1876,
};
const int16_t Shape3[] = {
    0, 1755, 1725, 3480, 3480, 1725, 1755, 0, 0, 1755,
};
const int16_t Shape4[] = {
    0, 1259, 1238, 2496, 2497, 1238, 1259, 0, 0, 1259,
};
const int16_t Shape5[] = {
    239, 5, 2371, 5, 2371, 5, 2399, 9, 2425, 15, 2450, 23, 2472, 31, 2494, 42,
    2513, 53, 2531, 66, 2546, 80, 2560, 95, 2572, 111, 2582, 128, 2589, 145, 2595, 164,
    2598, 183, 2599, 202, 2598, 222, 2598, 216, 2598, 1962, 2598, 1962, 2594, 1985, 2588, 2006,
    2580, 2027, 2572, 2045, 2561, 2063, 2550, 2079, 2537, 2093, 2523, 2106, 2508, 2117, 2492, 2127,
    2475, 2135, 2458, 2141, 2439, 2146, 2420, 2148, 2401, 2149, 2381, 2148, 2372, 2147, 240, 2147,
    240, 2147, 212, 2143, 186, 2137, 161, 2129, 139, 2121, 117, 2110, 98, 2099, 80, 2086,
    65, 2072, 51, 2057, 39, 2041, 29, 2024, 22, 2007, 16, 1988, 13, 1969, 12, 1950,
    13, 1930, 10, 1943, 10, 197, 10, 197, 14, 174, 20, 153, 28, 132, 36, 114,
    47, 96, 58, 80, 71, 66, 85, 53, 100, 42, 116, 32, 133, 24, 150, 18,
    169, 13, 188, 11, 207, 10, 239, 5,
};
const int16_t Shape6[] = {
    0, 1953, 1956, 954, 22, 0, 186, 944, 0, 1953,
};
const int16_t Shape7[] = {
    1235, 3162, 1814, 3162, 1814, 1822, 3105, 1822, 3105, 1350, 1814, 1350, 1814, 0, 1235, 0,
    1235, 1350, 0, 1350, 0, 1822, 1235, 1822, 1235, 3162,
};
const int16_t Shape8[] = {
    1562, 2602, 1136, 1602, 0, 1603, 1006, 1076, 612, 0, 1572, 857, 2524, 0, 2152, 1076,
    3124, 1603, 2000, 1602, 1562, 2602,
};
const int16_t Shape9[] = {
    398, 3109, 63, 2772, 1253, 1587, 0, 328, 336, 0, 1580, 1258, 2833, 8, 3169, 336,
    1923, 1587, 3097, 2765, 2769, 3094, 1588, 1916, 398, 3109, 0, 0, 0, 0, 0, 0,
    0, 0,
};
const int16_t Shape10[] = {
    10, 1086, 556, 1756, 1475, 670, 3081, 3436, 4349, 3436, 1507, 0, 0, 1065,
};
const int16_t Shape11[] = {
    0, 1241, 1, 521, 1870, 514, 1872, 0, 3028, 874, 1876, 1762, 1876, 1264, 0, 1265,
};
const int16_t Shape12[] = {
    0, 341, 1474, 341, 1474, 0, 0, 0, 0, 341,
};
const int16_t Shape13[] = {
    0, 1572, 2158, 1572, 2158, 0, 0, 0, 0, 1572,
};
const int16_t Shape14[] = {
    0, 1048, 1439, 1048, 1439, 0, 0, 0, 0, 1048,
};
const int16_t Shape15[] = {
    512, 512, 512, 512,
};
// centre x, y, radii x, y
const int16_t Shape16Ellipse[] = {256, 256, 256, 256};

}  // namespace

// Each row gives width, height, number of points and the x, y pairs. A count of zero marks the
// ellipse, whose four numbers are its centre and radii instead of points.
const BulletShape BulletShapes[BULLET_SHAPES] = {
    {3279, 2414, 4, Shape1},
    {3279, 2414, 4, Shape2},
    {3480, 3480, 5, Shape3},
    {3480, 3480, 5, Shape4},
    {2599, 2148, 76, Shape5},
    {1956, 1953, 5, Shape6},
    {3105, 3162, 13, Shape7},
    {3124, 2602, 11, Shape8},
    {3169, 3109, 17, Shape9},
    {4349, 3436, 7, Shape10},
    {3028, 1762, 8, Shape11},
    {1474, 341, 5, Shape12},
    {2158, 1572, 5, Shape13},
    {2158, 1572, 5, Shape14},
    {512, 512, 2, Shape15},
    {512, 512, 0, Shape16Ellipse},
};

namespace {

// Memory comes back zeroed, which ends the strings built in it, and a failed allocation leaves the
// filter, so callers need no null test.
void* allocText(size_t n) {
    void* p = allocTracked(n ? n : 1);
    if (p == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    std::memset(p, 0, n ? n : 1);
    return p;
}

void release(void* p) {
    if (p) freeTracked(p);
}

// A font name of up to 79 characters.
void copyName(char* to, const char* from) {
    size_t n = 0;
    while (n < TEXT_NAME_AREA - 1 && from[n]) ++n;
    std::memmove(to, from, n);
    to[n] = 0;
}

uint16_t decimalDigits(const char* text, size_t length) {
    uint16_t v = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] >= '0' && text[i] <= '9') v = static_cast<uint16_t>(v * 10 + (text[i] - '0'));
    return v;
}

// The face flags of an attribute code: 0x20 -> 1, 0x01 -> 2, 0x02 -> 4, 0x10 -> 8.
int16_t convertFace(uint16_t v) {
    // The bits are independent and add up: 0x21 has 0x20 and 0x01 set and gives 1 + 2 = 3.
    return static_cast<int16_t>(((v & 0x20) ? 1 : 0) | ((v & 0x01) ? 2 : 0) | ((v & 0x02) ? 4 : 0) |
                                ((v & 0x10) ? 8 : 0));
}

// A twip is 1/1440 inch and the reader's unit 1/FREELANCE_UNITS inch: with 888 units, 720 twips
// give 444. Larger results stop at the top of int32_t.
int32_t widthInUnits(uint64_t twips) { return static_cast<int32_t>(twips * FREELANCE_UNITS / 1440 > 0x7FFFFFFF ? 0x7FFFFFFF : twips * FREELANCE_UNITS / 1440); }

// Character widths belong to the font selected last, so this must run before getCharWidth is
// asked. A size of 148 units gives 148 x 72 / 888 = 12 points.
void selectRunFont(const char* fontName, int16_t size) {
    // The point size: size x 72 / 888, the product in 32 bits.
    const auto points = static_cast<uint16_t>(uint32_t{static_cast<uint16_t>(size)} * 72 / FREELANCE_UNITS);
    // No room for the width tables: the widths would be guesses.
    if (selectFontWidths(fontName, static_cast<int16_t>(points), 0) < 0) graphicsFatalExit(EXIT_NO_MEMORY);
}

TextLineNode& appendLineNode(TextBlock& b) {
    b.lines = static_cast<TextLineNode*>(growTrackedArray(b.lines, b.lineCount, b.lineCapacity, sizeof(TextLineNode), 16));
    TextLineNode& n = b.lines[b.lineCount++];
    n = TextLineNode{};
    return n;
}

int16_t xStartAfterBreak(const TextAttributes& a) {
    // With STYLE_IF 100 and STYLE_BZ 40 the line starts at 140, or at 100 when STYLE_BS is set.
    return static_cast<int16_t>(a.values[STYLE_IF] + (a.values[STYLE_BS] ? 0 : a.values[STYLE_BZ]));
}

}  // namespace

// ---- measuring ------------------------------------------------------------------------------

int32_t measureRunWidth(const char* text, uint32_t length, const char* fontName, int16_t size) {
    selectRunFont(fontName, size);
    // One blank is counted on top of the characters, as in layOutTextRun, so an empty text still
    // has a blank's width.
    uint64_t twips = getCharWidth(' ');
    for (uint32_t i = 0; i < length; ++i) twips += getCharWidth(static_cast<uint8_t>(text[i]));
    return widthInUnits(twips);
}

int32_t measureRunWidth(const char* text, const char* fontName, int16_t size) {
    return measureRunWidth(text, static_cast<uint32_t>(std::strlen(text)), fontName, size);
}

// ---- the style table and style records ------------------------------------------------------

int findStyleKeyword(const char* keyword, size_t length) {
    if (length != 2) return -1;
    for (const TextStyleKeyword& k : TextStyleKeywords)
        if (k.name[0] == keyword[0] && k.name[1] == keyword[1]) return k.value;
    return -1;
}

int readStyleTableRecord(uint16_t length) {
    if (length < PRE_STYLE_TABLE_BODY && !S.continuation) return skipPreRecord(length);
    const uint16_t count = readPreWord();
    if (S.ended) return 0;
    // A new table replaces the old one. Its entries stay zeroed until style records fill them, and
    // a count of zero leaves no valid index for applyStyle or readStyleRecord.
    release(S.styles);
    S.styles = nullptr;
    S.styleCount = 0;
    if (count > 0) {
        S.styles = static_cast<TextStyle*>(allocText(size_t{count} * sizeof(TextStyle)));
        S.styleCount = count;
    }
    skipPreBytes(restOfRecord(length, PRE_STYLE_TABLE_BODY));
    return 0;
}

int readStyleRecord(uint16_t length) {
    if (length < PRE_STYLE_BODY && !S.continuation) return skipPreRecord(length);
    const uint16_t entry = readPreWord();
    // An entry outside the table still has its items read, which keeps the stream in step, but
    // nothing is stored.
    TextStyle* style = entry < S.styleCount ? &S.styles[entry] : nullptr;
    uint32_t used = PRE_STYLE_BODY;
    // The items, to the record's length (and the end of the input).
    auto next = [&]() -> int {
        // The items' bytes come through here and are counted, so an unfinished item ends at the
        // record's length instead of running into the next record.
        if (used >= length || S.ended) return -1;
        ++used;
        return readPreByte();
    };
    for (;;) {
        const int hi = next();
        const int lo = next();
        // The third call drops the character after the key: fs=24 and a comma gives the key fs,
        // loses the equals sign, reads 24 and ends at the comma.
        if (lo < 0 || next() < 0) break;
        const char key[2] = {static_cast<char>(hi), static_cast<char>(lo)};
        int c = 0;
        if (key[0] == 'f' && key[1] == 'n') {
            char name[TEXT_NAME_AREA] = {};
            size_t n = 0;
            while ((c = next()) >= 0 && c != ',')
                if (n < TEXT_NAME_AREA - 1) name[n++] = static_cast<char>(c);
            if (style) copyName(style->fontName, name);
        } else if (const int k = findStyleKeyword(key, 2); k < 0 || (key[0] == 'h' && key[1] == 'y')) {
            while ((c = next()) >= 0 && c != ',') {
            }
        } else {
            uint16_t v = 0;
            while ((c = next()) >= 0 && c != ',' && c != '}')
                if (c >= '0' && c <= '9') v = static_cast<uint16_t>(v * 10 + (c - '0'));
            if (style) style->values[k] = static_cast<int16_t>(v);
        }
        if (c < 0) break;
    }
    skipPreBytes(restOfRecord(length, used));
    return 0;
}

// ---- markup, attribute codes and styles -------------------------------------------------------

void parseTextMarkup(TextBlock& b, const uint8_t* raw, uint32_t n) {
    // No opening bracket starts more than one code or mark, so counting them first bounds both
    // arrays.
    uint32_t codes = 0, marks = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (raw[i] == '<') ++codes, ++marks;
    // The worst case is the five-blank code, where two input bytes become five characters: 2 bytes
    // need 2 x 5 / 2 + 1 = 6 with the closing zero.
    b.cleaned = static_cast<char*>(allocText(size_t{n} * 5 / 2 + 1));
    b.code = static_cast<char*>(allocText(size_t{n} + 1));
    b.nodes = static_cast<TextAttributes*>(allocText((size_t{codes} + 1) * sizeof(TextAttributes)));
    b.marks = static_cast<TextBreakMark*>(allocText((size_t{marks} + 1) * sizeof(TextBreakMark)));
    bool inCode = false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = raw[i];
        if (inCode) {
            b.code[b.codeLength++] = static_cast<char>(c);
            if (c == '>') {
                inCode = false;
                b.nodes[b.nodeCount - 1].codeEnd = b.codeLength;
            }
            continue;
        }
        if (c == '<' && i + 1 < n) {
            const uint8_t d = raw[i + 1];
            if (d == '=' || d == '-') {
                // Marks take no room in the cleaned text; their position is where the break falls
                // in it. For ab, the dash mark and cd, the text is abcd with a mark of kind 1 at
                // position 2.
                b.marks[b.markCount++] = {b.cleanedLength, static_cast<uint8_t>(d == '-' ? 1 : 0)};
                ++i;
                continue;
            }
            if (d == '|') {
                for (int k = 0; k < 5; ++k) b.cleaned[b.cleanedLength++] = ' ';
                ++i;
                continue;
            }
            if (d == '<') {
                b.cleaned[b.cleanedLength++] = '<';
                ++i;
                continue;
            }
        }
        if (c == '<') {
            // The node ties a code to the character it precedes: the letter a, a bracketed fs=24
            // and the letter b give position 1, with code characters from 0 up to, not including,
            // 7.
            TextAttributes& a = b.nodes[b.nodeCount++];
            a.position = b.cleanedLength;
            a.codeStart = b.codeLength;
            b.code[b.codeLength++] = '<';
            inCode = true;
            continue;
        }
        b.cleaned[b.cleanedLength++] = static_cast<char>(c);
    }
    if (inCode) b.nodes[b.nodeCount - 1].codeEnd = b.codeLength;
    // Without codes one node matches no position.
    if (b.nodeCount == 0) b.nodes[b.nodeCount++].position = UINT32_MAX;
}

void applyStyle(TextAttributes& node, uint16_t style) {
    if (style >= S.styleCount) return;
    const TextStyle& t = S.styles[style];
    copyName(node.fontName, t.fontName);
    std::memcpy(node.values, t.values, sizeof node.values);
    // Doubled here as in parseAttributeCode, so a node's value is on the same scale whichever way
    // it was set: 30 in the table becomes 60. A set STYLE_BS leaves it zero.
    node.values[STYLE_BZ] = node.values[STYLE_BS] ? 0 : static_cast<int16_t>(2 * t.values[STYLE_BZ]);
}

// Runs after code k is parsed and before code k + 1 is, so that a code states just what changes
// and inherits the rest.
void passAttributesOn(TextBlock& b, uint32_t k) {
    if (k + 1 >= b.nodeCount) return;
    TextAttributes& next = b.nodes[k + 1];
    copyName(next.fontName, b.nodes[k].fontName);
    std::memcpy(next.values, b.nodes[k].values, sizeof next.values);
    if (next.values[STYLE_BS]) next.values[STYLE_BZ] = 0;
}

void parseAttributeCode(TextBlock& b, uint32_t k) {
    TextAttributes& a = b.nodes[k];
    const char* code = b.code + a.codeStart;
    uint32_t n = a.codeEnd - a.codeStart;
    // '<', items separated by '+', '>'.
    uint32_t i = 1;
    if (n > 0 && code[n - 1] == '>') --n;
    while (i < n) {
        uint32_t end = i;
        while (end < n && code[end] != '+') ++end;
        // One byte more than the longest item kept, and zeroed, so even an item that was cut ends
        // in a zero for the strcmp below.
        char item[TEXT_ITEM_AREA + 1] = {};
        const uint32_t len = end - i < TEXT_ITEM_AREA ? end - i : TEXT_ITEM_AREA;
        std::memcpy(item, code + i, len);
        const char* eq = static_cast<const char*>(std::memchr(item, '=', len));
        if (eq) {
            const size_t keyLength = static_cast<size_t>(eq - item);
            const char* value = eq + 1;
            const size_t valueLength = len - keyLength - 1;
            if (keyLength == 2 && item[0] == 'f' && item[1] == 'n') {
                char name[TEXT_NAME_AREA] = {};
                std::memcpy(name, value, valueLength < TEXT_NAME_AREA - 1 ? valueLength : TEXT_NAME_AREA - 1);
                copyName(a.fontName, name);
            } else if (const int key = findStyleKeyword(item, keyLength); key >= 0) {
                const uint16_t v = decimalDigits(value, valueLength);
                if (key == STYLE_BZ) a.values[key] = static_cast<int16_t>(2 * v);
                else if (key == STYLE_FE) a.values[key] = convertFace(v);
                else a.values[key] = static_cast<int16_t>(v);
            }
        } else {
            // An item without an equals sign names one of the block's styles. The style overwrites
            // the font and the values gathered so far, so an item such as fs=200 has to stand
            // after the name to count.
            for (uint32_t e = 0; e < b.entryCount; ++e)
                if (std::strcmp(b.entries[e].name, item) == 0) {
                    applyStyle(a, b.entries[e].style);
                    break;
                }
        }
        i = end + 1;
    }
}

// Reads one braced entry: name=body,r=3 in braces gives the name body and style 3. Reading stays
// inside the current chunk; its end closes an open entry, which is kept, and the false result
// stops the caller's loop.
bool readBlockStyleEntry(TextBlock& b) {
    int c;
    while ((c = readChunkByte()) >= 0 && c != '{') {
    }
    if (c < 0) return false;
    BlockStyleEntry entry{};
    char gathered[TEXT_NAME_AREA] = {};
    size_t n = 0;
    enum { NONE, NAME, NUMBER } which = NONE;
    for (;;) {
        c = readChunkByte();
        if (c == '=') {
            // The text before an equals sign decides what the next value is: the whole word name,
            // or a key with the first letter r.
            which = (n == 4 && std::memcmp(gathered, "name", 4) == 0) ? NAME : (n > 0 && gathered[0] == 'r') ? NUMBER : NONE;
        } else if (c == ',' || c == '}' || c < 0) {
            if (which == NAME) std::memcpy(entry.name, gathered, n);
            if (which == NUMBER) entry.style = decimalDigits(gathered, n);
            which = NONE;
        } else {
            if (n < TEXT_NAME_AREA - 1) gathered[n++] = static_cast<char>(c);
            continue;
        }
        std::memset(gathered, 0, sizeof gathered);
        n = 0;
        if (c == '}' || c < 0) break;
    }
    b.entries = static_cast<BlockStyleEntry*>(
        growTrackedArray(b.entries, b.entryCount, b.entryCapacity, sizeof(BlockStyleEntry), 4));
    b.entries[b.entryCount++] = entry;
    return c >= 0;
}

// ---- layout -----------------------------------------------------------------------------------

void closeTextLine(TextBlock& b) {
    if (b.lineCount == 0) return;
    const TextLineNode& last = b.lines[b.lineCount - 1];
    // The line's width goes to its first node, where drawTextLines looks for it, so this must run
    // before lineFirst moves to a new line.
    b.lines[b.lineFirst].lineWidth = last.x + last.width;
}

void layOutTextRun(TextBlock& b, TextRun run) {
    for (;;) {
        TextLineNode node{};
        node.start = run.start;
        node.length = run.length;
        node.fontName = run.fontName;
        node.size = run.size;
        node.face = run.face;
        node.alignment = run.alignment;
        node.colour = run.colour;
        node.line = run.line;
        node.bulletKind = run.bulletKind;
        node.bulletColour = run.bulletColour;
        node.bulletSize = run.bulletSize;
        node.noBullet = run.noBullet;
        const bool first = b.lineCount == 0;
        const TextLineNode* prev = first ? nullptr : &b.lines[b.lineCount - 1];
        bool newLine = false;
        if (first) {
            node.x = run.xStart;
            node.lineHeight = run.size;
            node.firstOfLine = true;
        } else if (prev->line == run.line) {
            node.x = prev->x + prev->width;
            node.y = prev->y;
            node.lineHeight = run.size > prev->lineHeight ? run.size : prev->lineHeight;
        } else {
            newLine = true;
            node.x = run.xStart;
            node.y = prev->y + run.size;
            node.lineHeight = run.size;
            node.firstOfLine = true;
        }

        // Widths as running sums; the scan stops at the first blank whose
        // prefix no longer fits.
        const char* text = b.cleaned + run.start;
        selectRunFont(run.fontName, run.size);
        const uint64_t blank = getCharWidth(' ');
        const int64_t room = int64_t{run.boxWidth} - node.x;
        uint64_t sum = 0, fitSum = 0, firstSum = 0;
        int64_t fit = -1, firstBlank = -1;
        bool overflow = false;
        uint32_t i = 0;
        for (; i < run.length; ++i) {
            const auto c = static_cast<uint8_t>(text[i]);
            if (c == ' ') {
                // A prefix is measured with its blank, so a word fits only with room for the blank
                // after it.
                const int32_t w = widthInUnits(sum + blank);
                if (firstBlank < 0) {
                    firstBlank = i;
                    firstSum = sum;
                }
                if (w > room) {
                    overflow = true;
                    break;
                }
                fit = i;
                fitSum = sum;
            }
            sum += getCharWidth(c);
        }
        auto wholeWidth = [&]() {
            // The scan may have stopped at a blank; i is shared, so the sum goes on from there
            // without counting a character twice.
            for (; i < run.length; ++i) sum += getCharWidth(static_cast<uint8_t>(text[i]));
            return widthInUnits(sum + blank);
        };
        auto place = [&](uint32_t length, int32_t width) {
            // The old line is closed while lineFirst still points to it; then lineFirst takes the
            // index that the append below will fill.
            if (newLine) closeTextLine(b);
            if (node.firstOfLine) b.lineFirst = b.lineCount;
            TextLineNode& n = appendLineNode(b);
            n = node;
            n.length = length;
            n.width = width;
        };
        if (!overflow) {
            const int32_t width = widthInUnits(sum + blank);
            if (int64_t{node.x} + width <= run.boxWidth) {
                place(run.length, width);
                return;
            }
        }
        // It does not fit.
        if (int64_t{run.boxWidth} == node.x || run.length == 0 || (firstBlank < 0 && node.firstOfLine)) {
            // Placed whole although too wide: there is no room to be had, no text, or no blank at
            // which to cut a line's first word. Moving such a word down would repeat without end.
            place(run.length, wholeWidth());
            if (int64_t{run.boxWidth} == node.x || run.length == 0) {
                ++b.line;
                b.xStart = run.xFollow;
            }
            return;
        }
        if (firstBlank < 0) {
            // A word that does not start its line moves to the next whole.
            run.line = ++b.line;
            // The new line number differs from the previous node's, so the next round opens a line
            // at xFollow. There the word is first on its line and gets placed even if too wide.
            run.xStart = b.xStart = run.xFollow;
            run.noBullet = true;
            continue;
        }
        // The longest prefix before a blank that fits stays; the first word
        // stays when none fits; the rest goes on the next line.
        const uint32_t cut = static_cast<uint32_t>(fit >= 0 ? fit : firstBlank);
        // With room for 100, letters 15 wide and blanks 10, the text aa bb cc measures 40 at the
        // first blank, 80 at the second and 120 whole: cut is 5, the node is 80 wide and cc goes
        // on.
        place(cut, widthInUnits((fit >= 0 ? fitSum : firstSum) + blank));
        run.line = ++b.line;
        run.xStart = b.xStart = run.xFollow;
        run.noBullet = true;
        // One more than the cut, so the blank at the break is drawn on neither line.
        run.start += cut + 1;
        run.length -= cut + 1;
        if (run.length == 0) return;
    }
}

// ---- drawing ----------------------------------------------------------------------------------

void drawBulletShape(uint16_t kind, int16_t size, int16_t lineHeight, int16_t x, int16_t y) {
    if (kind < 1 || kind > BULLET_SHAPES) return;
    const BulletShape& shape = BulletShapes[kind - 1];
    const int32_t s = size, h = lineHeight;
    // The bullet gets the smaller of its size and 60 percent of the line height: size 200 on a
    // height of 300 gives 180. Shape1, 3279 wide, is then scaled to 18000 / 3279 = 5 percent.
    const int32_t l = s < h * 60 / 100 ? s : h * 60 / 100;
    int32_t u = 100;
    int32_t scaledHeight = shape.height;
    if (l < shape.width) {
        u = l * 100 / shape.width;
        scaledHeight = shape.height * u / 100;
    }
    if (l < scaledHeight && scaledHeight != 0) u = l * 100 / scaledHeight;
    // The origin lies one and a half bullet sizes left of the text and half a line height above y.
    const int32_t x0 = x - l * 3 / 2, y0 = y + h * 5 / 10;
    auto at = [&](int32_t origin, int32_t v) { return static_cast<int16_t>(origin + u * v / 100); };
    if (shape.count == 0) {
        const int16_t* e = shape.points;
        emitEllipse(at(x0, e[0]), at(y0, e[1]), static_cast<int16_t>(u * e[2] / 100),
                    static_cast<int16_t>(u * e[3] / 100));
        return;
    }
    // Eighty points hold the longest outline in the table, Shape5 with 76; a longer one needs a
    // larger array.
    IntPoint points[80];
    for (uint8_t i = 0; i < shape.count; ++i) points[i] = {at(x0, shape.points[2 * i]), at(y0, shape.points[2 * i + 1])};
    emitPolygon(shape.count, points);
}

void drawBullet(const TextBlock& b, const TextLineNode& node, int16_t x, int16_t y, uint32_t penColour,
                int16_t penWidth) {
    if (node.noBullet) return;
    S.fillColour = lookUpColour(node.bulletColour);
    S.fillPatternCode = 1;
    emitCurrentBrush();
    emitPen(0, penColour, penWidth, penWidth);
    S.penWritten = false;
    const uint16_t k = node.bulletKind;
    const int32_t s = node.bulletSize;
    const int16_t h = static_cast<int16_t>(b.lines[b.lineCount - 1].lineHeight);
    // Kinds 1 to 16 are outlines, 23 to 116 symbols and 117 to 120 text labels, where 118 gives
    // the second label. Other kinds, 0 and 17 to 22 included, become a square.
    if (k >= 1 && k <= 16) {
        drawBulletShape(k, node.bulletSize, h, x, y);
    } else if (k >= 23 && k <= 116) {
        S.symbolSize = static_cast<uint16_t>(s);
        S.symbolXOffset = x - 2 * s;
        S.symbolYOffset = static_cast<int16_t>(y + 2 * s / 10);
        drawSymbol(k);
        S.penWritten = false;
    } else if (k >= 117 && k <= 120) {
        static const char* const numbers[] = {"1.", "I.", "A.", "a."};
        emitText(static_cast<int16_t>(x - 2 * s - 100), y, numbers[k - 117]);
    } else {
        // A square of side s - 50 that ends 50 units left of the text: s = 150 spans x - 150 to x
        // - 50.
        const int32_t top = y + s / 2 + h / 2;
        emitRectangle(static_cast<int16_t>(x - s), static_cast<int16_t>(top), static_cast<int16_t>(x - 50),
                      static_cast<int16_t>(top - s + 50));
    }
    emitPen(1, penColour, penWidth, penWidth);
}

void drawTextLines(TextBlock& b, int16_t left, int16_t bottom, int16_t right, int16_t top, uint8_t vertical) {
    if (b.lineCount == 0) return;
    const TextLineNode& first = b.lines[0];
    const TextLineNode& last = b.lines[b.lineCount - 1];
    int32_t y;
    // y grows upwards, and last.y is the block's height by now. For two lines of 100 over a bottom
    // of 0 this gives 200 + 0 - 100 = 100, the step below makes it 200, and the loop draws at 100
    // and 0.
    if (vertical == 1) y = last.y + bottom - last.lineHeight;
    else if (vertical == 2)
        y = static_cast<uint16_t>(last.y) / 2 + static_cast<uint16_t>(top - bottom) / 2 - last.lineHeight + bottom;
    else y = top - first.lineHeight;
    y += first.lineHeight;
    // The width goes in steps of 1/72 inch: code 0 gives 888 / 72, cut to 12 units.
    const auto penWidth = static_cast<int16_t>((uint32_t{S.lineWidthCode} + 1) * FREELANCE_UNITS / 72);
    uint32_t penColour = first.colour;
    emitPen(S.penStyle, penColour, penWidth, penWidth);
    S.penWritten = false;
    emitFont(first.size, first.fontName);
    emitTextFace(first.face);
    char* piece = static_cast<char*>(allocText(size_t{b.cleanedLength} + 1));
    int32_t origin = left;
    for (uint32_t i = 0; i < b.lineCount; ++i) {
        const TextLineNode& n = b.lines[i];
        if (n.firstOfLine) {
            // lineWidth is filled in just for a line's first node, so the origin is set there and
            // kept for the rest of the line. In a box from 0 to 1000 a width of 400 starts at 600
            // for alignment 1 and at 300 for 2.
            origin = n.alignment == 1 ? right - n.lineWidth
                   : n.alignment == 2 ? left + (right - left) / 2 - n.lineWidth / 2 : left;
            y -= n.lineHeight;
            drawBullet(b, n, static_cast<int16_t>(origin + n.x), static_cast<int16_t>(y), penColour, penWidth);
        }
        if (n.colour != penColour) {
            penColour = n.colour;
            emitPen(1, penColour, penWidth, penWidth);
        }
        std::memcpy(piece, b.cleaned + n.start, n.length);
        piece[n.length] = 0;
        emitText(static_cast<int16_t>(origin + n.x), static_cast<int16_t>(y), piece);
        if (i + 1 < b.lineCount) {
            const TextLineNode& m = b.lines[i + 1];
            if (m.size != n.size || m.face != n.face || std::strcmp(m.fontName, n.fontName) != 0) {
                emitFont(m.size, m.fontName);
                emitTextFace(m.face);
            }
        }
    }
    release(piece);
}

void freeTextBlock(TextBlock& b) {
    // Line nodes point to font names held in b.nodes, so a block is freed after it is drawn, not
    // before.
    release(b.cleaned);
    release(b.code);
    release(b.nodes);
    release(b.marks);
    release(b.entries);
    release(b.lines);
    b = TextBlock{};
}

// ---- the text record --------------------------------------------------------------------------

namespace {

struct Taken {
    const char* fontName;
    int16_t size;
    uint16_t face;
    int16_t alignment;
    uint32_t colour;
};

void take(Taken& t, const TextAttributes& a) {
    // The name is a pointer into the node, not a copy. The colour is left to the caller, which
    // takes it from the pen or from STYLE_F2.
    t.fontName = a.fontName;
    t.size = a.values[STYLE_FS];
    t.face = static_cast<uint16_t>(a.values[STYLE_FE]);
    t.alignment = a.values[STYLE_QM];
}

}  // namespace

int readTextRecord(uint16_t length) {
    if (!S.pageBodyRead || !onWantedPage() || S.wantedSymbol != 0 || (length < PRE_TEXT_BODY && !S.continuation))
        return skipPreRecord(length);
    finishOpenBitmap();
    readObjectHeader();
    skipPreBytes(2);
    const auto vertical = static_cast<uint8_t>(readPreByte());
    skipPreBytes(10);
    const uint16_t n = readPreWord();
    skipPreBytes(2);
    int16_t p[10];
    // Ten words make five x, y pairs, odd indexes being y. Pairs 0 and 2 are opposite corners of
    // the box, in either order; the x of pair 1 gives the right edge for line breaks.
    for (int i = 0; i < 10; ++i) p[i] = mapCoordinate(static_cast<int16_t>(readPreWord()), i & 1);
    if (S.ended) return 0;
    const int16_t left = p[0] < p[4] ? p[0] : p[4], right = p[0] < p[4] ? p[4] : p[0];
    const int16_t bottom = p[1] < p[5] ? p[1] : p[5], top = p[1] < p[5] ? p[5] : p[1];
    const int32_t boxWidth = int32_t{p[2]} - left;

    // The text, cut to what the record holds.
    auto* raw = static_cast<uint8_t*>(allocText(size_t{n} + 1));
    uint32_t got = 0;
    for (int c; got < n && (c = readRecordByte()) >= 0;) raw[got++] = static_cast<uint8_t>(c);
    TextBlock b;
    parseTextMarkup(b, raw, got);
    release(raw);
    while (readBlockStyleEntry(b)) {
    }
    skipPreBytes(static_cast<uint16_t>(S.chunkRemaining));
    // Drawn before the text so that the text lies over it.
    if (readAttributeRecord() == 0) emitRectangle(left, bottom, right, top);

    // The first node takes the block's first style (entry 0 of the table without one).
    applyStyle(b.nodes[0], b.entryCount ? b.entries[0].style : 0);
    Taken t{};
    take(t, b.nodes[0]);
    t.colour = S.penColour;
    // gathered is where the text still to be laid out starts, and current is the node whose
    // indents and bullet apply to it.
    uint32_t current = 0, nextNode = 0, nextMark = 0, gathered = 0;
    bool afterDash = false;
    b.line = 1;
    b.xStart = b.nodes[0].values[STYLE_BS] ? 0 : b.nodes[0].values[STYLE_BZ];
    auto finish = [&](uint32_t end) {
        const TextAttributes& a = b.nodes[current];
        TextRun run{};
        run.start = gathered;
        run.length = end - gathered;
        run.fontName = t.fontName;
        run.size = t.size;
        run.face = t.face;
        run.alignment = t.alignment;
        run.colour = t.colour;
        run.xStart = b.xStart;
        run.xFollow = a.values[STYLE_IP] + a.values[STYLE_BZ];
        run.bulletKind = static_cast<uint16_t>(a.values[STYLE_BU]);
        run.bulletColour = static_cast<uint16_t>(a.values[STYLE_B2]);
        run.bulletSize = a.values[STYLE_BZ];
        run.boxWidth = boxWidth;
        run.line = b.line;
        run.noBullet = afterDash || a.values[STYLE_BS] != 0;
        layOutTextRun(b, run);
        gathered = end;
    };
    for (uint32_t pos = 0; pos <= b.cleanedLength; ++pos) {
        for (; nextMark < b.markCount && b.marks[nextMark].position == pos; ++nextMark) {
            finish(pos);
            ++b.line;
            b.xStart = xStartAfterBreak(b.nodes[current]);
            afterDash = b.marks[nextMark].kind == 1;
        }
        if (nextNode < b.nodeCount && b.nodes[nextNode].position == pos) {
            uint32_t k = nextNode;
            for (;;) {
                // Codes at one position are worked off in order, each starting from what the one
                // before left; the last one rules the text that follows.
                parseAttributeCode(b, k);
                passAttributesOn(b, k);
                if (k + 1 < b.nodeCount && b.nodes[k + 1].position == pos) ++k;
                else break;
            }
            nextNode = k + 1;
            if (pos > gathered) finish(pos);
            else b.xStart = xStartAfterBreak(b.nodes[k]);
            current = k;
            take(t, b.nodes[k]);
            t.colour = lookUpColour(static_cast<uint16_t>(b.nodes[k].values[STYLE_F2]));
        }
    }
    if (b.cleanedLength > gathered) finish(b.cleanedLength);
    closeTextLine(b);
    // Turns last.y from the last line's offset into the height of the block, which drawTextLines
    // needs for bottom and centre placement.
    if (b.lineCount > 0) b.lines[b.lineCount - 1].y += b.lines[b.lineCount - 1].lineHeight;
    drawTextLines(b, left, bottom, right, top, vertical);
    freeTextBlock(b);
    return 0;
}
