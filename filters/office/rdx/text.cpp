// Text characters, the character table, the text buffer with its set
// switches, the character property group with its fonts, colours and
// languages, and the handlers of the character records.
#include <cstring>

#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/rdx/rdx.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "kernel/codepage.h"
#include "kernel/stream.h"

namespace rdx {

namespace {

RdxWriterState& W = rdxWriter;

constexpr int NO_ROW = -1;
constexpr uint8_t SET_SWITCH = 0xFF;
constexpr uint8_t CODE_PARAGRAPH_END = 29;
constexpr uint8_t CODE_UNKNOWN = 95;
constexpr uint8_t CODE_REPEAT_BEGIN = 142;
constexpr uint8_t CODE_REPEAT_END = 143;

// Code page 437 characters 0x80-0xFF as set << 8 | code; 0 is no row.
constexpr uint16_t HIGH_437[128] = {
    0xF12D, 0xF1E5, 0xF1B1, 0xF1A3, 0xF1A7, 0xF1A1, 0xF1A8, 0xF1AD,  // 80
    0xF1B2, 0xF1B5, 0xF1B0, 0xF1C4, 0xF1C0, 0xF1BE, 0xF127, 0xF128,  // 88
    0xF131, 0x00F1, 0x00E1, 0xF1D1, 0xF1D4, 0xF1CF, 0xF1E1, 0xF1DF,  // 90
    0xF1ED, 0xF154, 0xF165, 0x00A2, 0x00A3, 0x00A5, 0xEF90, 0xEE54,  // 98
    0xF1A2, 0xF1BF, 0xF1D0, 0xF1E0, 0xF1CC, 0xF14C, 0x00E3, 0x00EB,  // A0
    0x00BF, 0xEE6A, 0xEF6A, 0xF071, 0xF070, 0x00A1, 0x00AB, 0x00BB,  // A8
    0xEE60, 0xEE7E, 0xEE61, 0xEFE4, 0x2829, 0x2850, 0x2851, 0x2852,  // B0
    0x2853, 0x2854, 0x2855, 0x2856, 0x2857, 0x2858, 0x2859, 0x2824,  // B8
    0x2826, 0x282A, 0x2828, 0x2827, 0xEFE5, 0xEFE6, 0x285A, 0x285B,  // C0
    0x285C, 0x285D, 0x285E, 0x285F, 0x2860, 0x2861, 0x2862, 0x2863,  // C8
    0x2864, 0x2865, 0x2866, 0x2867, 0x2868, 0x2869, 0x286A, 0x286B,  // D0
    0x286C, 0x2825, 0x2823, 0xEEB9, 0xEEBA, 0xEEBC, 0xEEBB, 0xEEBD,  // D8
    0x2661, 0x00FB, 0x2644, 0x2673, 0x2656, 0x2676, 0x00B5, 0x2678,  // E0
    0x267A, 0x264B, 0x00E0, 0x2665, 0x216C, 0x267A, 0x2666, 0xEF56,  // E8
    0xEF72, 0x00B1, 0x2166, 0x2165, 0xEEED, 0xEEEE, 0x00B8, 0xEF79,  // F0
    0x00B0, 0x00B7, 0x22F0, 0x22F6, 0xFDA8, 0x00B2, 0xEF66, 0,       // F8
};

// Font names matched against the beginning of a font's name, in order.
struct FontEntry {
    uint16_t number;
    const char* name;
};
constexpr FontEntry FONTS[] = {
    {0, "Times"},     {1, "AvantGarde"}, {2, "Courier"},     {3, "Courier"},  {4, "Courier"},
    {5, "Courier"},   {6, "Courier"},    {7, "Courier"},     {8, "Courier"},  {14, "AvantGarde"},
    {22, "Times"},    {15, "Courier"},   {19, "Helvetica"},  {21, "Swiss"},   {31, "Courier"},
    {33, "NewCentury"}, {35, "Courier"}, {36, "Century"},    {255, "Courier"},
};

constexpr RdxLab PALETTE[] = {
    {9568, 395, 2479},   {9187, 681, 4082},   {9006, 824, 4785},   {9015, 863, 4857},   {8151, 1299, 4436},
    {9412, 490, 2763},   {8721, 956, 4082},   {8050, 1349, 4361},  {6395, 1949, 3554},  {4640, 2247, 2619},
    {9043, 628, 1669},   {6947, 1857, 3279},  {5392, 2644, 3161},  {3968, 3310, 2576},  {3584, 2418, 2145},
    {8933, 705, 1242},   {5464, 2585, 2683},  {3833, 2838, 2113},  {2541, 3326, 1820},  {1917, 2690, 1335},
    {5942, 2297, 1732},  {3234, 3640, 2011},  {2293, 4004, 1879},  {2246, 4032, 1864},  {1731, 2687, 1250},
    {6435, 2010, 701},   {3570, 2918, 836},   {2422, 3336, 885},   {2502, 3914, 1240},  {1786, 2453, 966},
    {5158, 2288, 4},     {3302, 3606, 627},   {2516, 3955, 794},   {2513, 3953, 821},   {1341, 1612, 638},
    {3574, 2863, 181},   {3615, 2576, 174},   {2314, 3097, 394},   {1431, 1636, -201},  {1006, 816, -235},
    {5739, 1542, -112},  {2141, 1342, -458},  {1547, 1528, -315},  {809, 477, -633},    {569, 73, -426},
    {8174, 170, -422},   {4155, 339, -970},   {1064, 78, -1076},   {560, -10, -594},    {472, -92, -586},
    {6831, -654, -1238}, {3435, -837, -1906}, {1286, -699, -1797}, {698, -285, -1255},  {461, -122, -953},
    {4694, -1262, -2058}, {2466, -1449, -2532}, {1588, -1201, -2345}, {1384, -968, -2089}, {968, -549, -1568},
    {6016, -1431, -1909}, {3897, -1918, -2730}, {2487, -2063, -3156}, {1895, -1566, -2155}, {1273, -855, -1273},
    {5234, -1491, -1404}, {2814, -1874, -1691}, {2015, -1719, -1188}, {1756, -1410, -1040}, {1088, -752, -386},
    {5894, -1142, -153}, {2716, -1679, -144}, {1855, -1669, -412}, {1798, -1656, -181}, {1454, -1240, -258},
    {8179, -432, 875},   {5987, -882, 1163},  {2370, -1504, 203},  {1829, -1654, 62},   {1484, -1362, -35},
    {8187, -23, 2555},   {6026, -549, 2617},  {3711, -1292, 1190}, {3054, -1446, 803},  {2368, -1179, 488},
    {8527, 759, 1349},   {5951, 1419, 2020},  {2530, 1562, 1067},  {2062, 1440, 1055},  {1108, 671, 408},
    {7853, -20, 69},     {6936, -414, -367},  {2754, -325, -398},  {716, -140, -190},   {453, -77, -117},
    {8293, 42, 119},     {7025, 246, 327},    {3136, 268, 190},    {915, 48, -31},      {460, -99, -154},
    {8127, 1126, 123},   {2523, 3226, 1759},  {1620, 2354, 1110},  {857, 841, 340},     {7795, -551, 723},
    {7435, -470, 1535},  {0, 0, 0},           {10000, 0, 0},
};
static_assert(std::size(PALETTE) == 108);

// The character group's records in the order written.
struct CharacterRecord {
    uint16_t id;
    uint16_t kind;
    uint8_t words;  // 0: one value
};
constexpr CharacterRecord CHARACTER_RECORDS[] = {
    {16, TAGGED_BYTE, 0}, {17, TAGGED_BYTE_B, 0}, {18, TAGGED_BYTE_B, 0}, {19, TAGGED_BYTE_B, 0},
    {20, TAGGED_BYTE_B, 0}, {21, TAGGED_BYTE_B, 0}, {22, TAGGED_BYTE_B, 0}, {3, TAGGED_SHORT_WORDS, 3},
    {4, TAGGED_SHORT_WORDS, 3},
};
constexpr size_t CHARACTER_RECORD_COUNT = std::size(CHARACTER_RECORDS);
enum : uint8_t { CR_HYPHENATION, CR_ITALIC, CR_FONT, CR_UNDERLINE, CR_VERTICAL, CR_SIZE, CR_BOLD, CR_BACK, CR_TEXT };

struct TextState {
    uint16_t fill = 0;
    uint8_t currentSet = 0;
    bool inParagraphStart = false;
    int16_t values[CHARACTER_RECORD_COUNT][3] = {};
    int16_t written[CHARACTER_RECORD_COUNT][3] = {};
    uint16_t changed = 0;  // bit per record
    uint16_t repeatCount = 0;
};
TextState T;

void setCharacterValue(uint8_t record, int16_t v0, int16_t v1 = 0, int16_t v2 = 0) {
    int16_t* v = T.values[record];
    v[0] = v0;
    v[1] = v1;
    v[2] = v2;
    const size_t n = CHARACTER_RECORDS[record].words ? 3 : 1;
    if (std::memcmp(v, T.written[record], n * sizeof(int16_t)) != 0)
        T.changed = static_cast<uint16_t>(T.changed | 1u << record);
    else
        T.changed = static_cast<uint16_t>(T.changed & ~(1u << record));
}

void setColourValue(uint8_t record, const uint16_t* rgb) {
    const RdxLab c = convertRgbToPalette(rgb[0], rgb[1], rgb[2]);
    setCharacterValue(record, c.l, c.a, c.b);
}

int16_t underlineValue(const RdxProperties& p) {
    if (p.underline == 1) return static_cast<int16_t>(p.underlineStyle % 2 + 1);
    if (p.underline == 2) return 2;
    return 0;
}

int clampComponent(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Red, green and blue after a flags field: a component the record does not
// give is 255 (127 with flags bit 8) when its flags bit is set, else 0.
void readColour(int flags, uint16_t* rgb) {
    static constexpr int bits[] = {4, 2, 1};
    for (int i = 0; i < 3; ++i) {
        const int v = readDecimalField();
        if (v >= 0) {
            rgb[i] = static_cast<uint16_t>(v);
        } else {
            const bool set = (flags & bits[i]) != 0;
            rgb[i] = !set ? 0 : (flags & 8) ? 127 : 255;
        }
    }
}

}  // namespace

// ---- the character table --------------------------------------------------------------------

int lookUpCharacter437(int character) {
    if (character < 0 || character > 0xFF) return NO_ROW;
    if (character >= 0x80) return HIGH_437[character - 0x80] ? HIGH_437[character - 0x80] : NO_ROW;
    if (character == 0x24) return 164;
    if (character >= 0x20 && character <= 0x7E) return character;
    switch (character) {
        case 0x07: return 0xEF66;
        case 0x09: return 0x217B;
        case 0x14: return 182;
        case 0x15: return 167;
        default: return NO_ROW;
    }
}

// Rows of the other code pages are not held: their characters go through code
// page 437.
void mapCharacter(int character, int codePage) {
    int row = NO_ROW;
    if (codePage == static_cast<int>(RDX_PAGE_437)) {
        row = lookUpCharacter437(character);
    } else if (character >= 0 && character <= 0xFF) {
        const int converted = convertCodePageChar(codePage, static_cast<int>(RDX_PAGE_437), character);
        if (converted >= 0) row = lookUpCharacter437(converted);
    }
    if (row == NO_ROW) row = CODE_UNKNOWN;
    putRdxChar(static_cast<uint8_t>(row >> 8), static_cast<uint8_t>(row));
}

// ---- the text buffer --------------------------------------------------------------------------

void enterTextGroup() {
    static constexpr RdxGroupId textGroups[] = {RDX_GROUP_TEXT, RDX_GROUP_FRAME_CONTENT, RDX_GROUP_TABLE_CELL};
    if (W.currentGroup == RDX_GROUP_PAGE) closeGroup();
    if (W.currentGroup == RDX_GROUP_SECTION) closeGroup();
    if (W.currentGroup == RDX_GROUP_CHARACTER || W.currentGroup == RDX_GROUP_PARAGRAPH) closeGroup();
    if (W.currentGroup == RDX_GROUP_DOCUMENT) openGroup(RDX_GROUP_BODY);
    if (W.currentGroup == RDX_GROUP_BODY) openGroup(RDX_GROUP_TEXT);
    checkCurrentGroup(textGroups, std::size(textGroups));
}

void putRdxChar(uint8_t set, uint8_t code) {
    const size_t need = set != T.currentSet ? 3 : 1;
    if (T.fill + need > RDX_TEXT_BUFFER_SIZE) flushTextBuffer();
    if (set != T.currentSet) {
        W.textBuffer[T.fill++] = SET_SWITCH;
        W.textBuffer[T.fill++] = set;
        T.currentSet = set;
    }
    W.textBuffer[T.fill++] = code;
    if (T.fill == 1 && set == 0 && code == CODE_PARAGRAPH_END) flushTextBuffer();
    if (set == 0) {
        if (code == 9 || code == 13 || code == 29 || code == 32 || code == 137)
            setWordFlag(false);
        else if (code != CODE_REPEAT_BEGIN && code != CODE_REPEAT_END)
            setWordFlag(true);
    } else {
        setWordFlag(!(set == 0xEF && code >= 33 && code <= 35));
    }
}

void flushTextBuffer() {
    if (T.fill == 0 || W.textBuffer == nullptr) return;
    enterTextGroup();
    putStringRecord(0, W.textBuffer, RDX_STRING_ANY, T.fill);
    T.fill = 0;
}

int putTextChar(uint32_t value, bool direct) {
    if (W.textBuffer == nullptr) return 0;
    if (W.inTextFrameBeforeContent) openSmallFrame();
    const uint8_t s = W.suppression;
    if (!(s & RDX_SUPPRESS_CHARACTER) && (W.changeMask & RDX_CHARACTER_BITS)) resolveCharacterProperties();
    if (!(s & RDX_SUPPRESS_PARAGRAPH) && (W.changeMask & RDX_PARAGRAPH_BITS)) resolveParagraphProperties();
    if (!paragraphBegun() && !T.inParagraphStart) {
        T.inParagraphStart = true;
        if (!(s & RDX_SUPPRESS_SECTION)) {
            resolveSectionProperties();
            // A later section first ends the one before with a break.
            if ((sectionChanged() || sectionDue()) && pageGroupWritten()) putBreak(0, 3);
            if (sectionChanged() || sectionDue()) {
                flushTextBuffer();
                emitSectionGroup();
            }
        }
        if (!(s & RDX_SUPPRESS_PARAGRAPH) && paragraphChanged()) {
            flushTextBuffer();
            emitParagraphGroup();
        }
        T.inParagraphStart = false;
    }
    if (!(s & RDX_SUPPRESS_CHARACTER) && charactersChanged()) {
        flushTextBuffer();
        emitCharacterGroup();
    }
    if (direct)
        putRdxChar(static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value));
    else
        mapCharacter(static_cast<int>(value & 0xFFFF), static_cast<int>(value >> 16));
    markParagraphBegun();
    return 0;
}

int putDocumentChar(int ch) { return putTextChar(pc437(ch), false); }

// ---- the character group -------------------------------------------------------------------------

void resolveCharacterProperties() {
    const uint32_t bits = resolvePropertyBits(RDX_CHARACTER_BITS);
    if (bits == 0) return;
    const RdxProperties& p = resolvedProperties();
    auto has = [bits](RdxProperty property) { return (bits >> property & 1) != 0; };
    if (has(PROP_HYPHENATION)) setCharacterValue(CR_HYPHENATION, p.hyphenation[1] ? 0xFF : 0);
    if (has(PROP_ATTRIBUTE_B)) setCharacterValue(CR_ITALIC, p.attributeB ? 2 : 1);
    if (has(PROP_FONT)) setCharacterValue(CR_FONT, static_cast<int16_t>(fontNumberFor(p.font.name)));
    if (has(PROP_UNDERLINE) || has(PROP_UNDERLINE_STYLE)) setCharacterValue(CR_UNDERLINE, underlineValue(p));
    if (has(PROP_VERTICAL)) setCharacterValue(CR_VERTICAL, p.vertical == 1 ? 4 : p.vertical == 255 ? 1 : 0);
    if (has(PROP_SIZE)) setCharacterValue(CR_SIZE, static_cast<int16_t>(p.size / 20 & 0xFF));
    if (has(PROP_ATTRIBUTE_A)) setCharacterValue(CR_BOLD, p.attributeA ? 7 : 5);
    if (has(PROP_BACK_COLOUR)) setColourValue(CR_BACK, p.backColour);
    if (has(PROP_TEXT_COLOUR)) setColourValue(CR_TEXT, p.textColour);
}

bool charactersChanged() { return T.changed != 0; }

void writeCharacterGroup(int write) {
    for (size_t i = 0; i < CHARACTER_RECORD_COUNT; ++i) {
        if (!(T.changed >> i & 1)) continue;
        std::memcpy(T.written[i], T.values[i], sizeof T.values[i]);
        if (!write) continue;
        const CharacterRecord& r = CHARACTER_RECORDS[i];
        if (r.words)
            putWordListRecord(r.id, T.values[i], r.words);
        else
            putPropertyRecord(r.id, r.kind, static_cast<uint16_t>(T.values[i][0]));
    }
    T.changed = 0;
}

void emitCharacterGroup() {
    enterTextGroup();
    openGroup(RDX_GROUP_CHARACTER);
    writeCharacterGroup(1);
    closeGroup();
    noteGroupWritten(RDX_GROUP_CHARACTER);
}

RdxLab convertRgbToPalette(int red, int green, int blue) {
    const int32_t r = clampComponent(red), g = clampComponent(green), b = clampComponent(blue);
    const int32_t l = (r * 650220 + g * 1757907 + b * 161912 + 32768) / 65536;
    const int32_t a = ((r - g) * 1285020 + 32768) / 65536;
    const int32_t bb = ((r + g - 2 * b) * 642510 + 32768) / 65536;
    return PALETTE[nearestPaletteColour(l, a, bb)];
}

int nearestPaletteColour(int32_t l, int32_t a, int32_t b) {
    int32_t best = 2000000000;
    int row = 0;
    for (int i = 0; i < static_cast<int>(std::size(PALETTE)); ++i) {
        const int32_t da = a - PALETTE[i].a, dl = l - PALETTE[i].l, db = b - PALETTE[i].b;
        const int32_t d = da * da + dl * dl + db * db;
        if (d < best) {
            best = d;
            row = i;
        }
    }
    return row;
}

RdxLab paletteRow(int row) { return PALETTE[row]; }

int languageCodeFor(int language) {
    switch (language) {
        case 1028: case 1041: case 1042: case 1054: case 2052: return 12;
        case 1030: return 7;
        case 1031: case 2055: return 3;
        case 1034: case 2058: return 10;
        case 1035: return 9;
        case 1036: case 2060: case 4108: return 2;
        case 1040: case 2064: return 5;
        case 1043: case 2067: return 6;
        case 1044: case 2068: return 8;
        case 1046: case 2070: return 11;
        case 1053: return 4;
        case 2057: return 1;
        case 3084: return 13;
        default: return 0;
    }
}

int fontNumberFor(const char* name) {
    for (const FontEntry& f : FONTS)
        if (std::strncmp(name, f.name, std::strlen(f.name)) == 0) return f.number;
    return 0;
}

// ---- state ----------------------------------------------------------------------------------------

void initTextState() {
    T = TextState{};
    // The initial last-written values of the character group.
    T.written[CR_ITALIC][0] = 1;
    T.written[CR_SIZE][0] = 12;
    T.written[CR_BOLD][0] = 5;
    T.written[CR_BACK][0] = 10000;
    std::memcpy(T.values, T.written, sizeof T.values);
    // Tab records give their positions in twips.
    docStream.twipsTabMode = 1;
    initLayoutState();
}

// ---- handlers of the character records ------------------------------------------------------------

int specialCharacterHandler(TokenCode code, uint16_t) {
    switch (code) {
        case TOKEN_HARD_SPACE: putTextChar(pc437(' '), false); break;
        case TOKEN_NO_BREAK_SPACE: putTextChar(rdxCode(0xEF, 33), true); break;
        case TOKEN_HYPHEN: putTextChar(rdxCode(0xEF, 34), true); break;
        case TOKEN_SOFT_HYPHEN: putTextChar(rdxCode(0xEF, 35), true); break;
        case TOKEN_PAGE_NUMBER_FIELD: putTextChar(rdxCode(0, 135), true); break;
        default: break;
    }
    return skipRestOfRecord();
}

int hexCharactersHandler(TokenCode, uint16_t) {
    int c = readHexField();
    if (c >= 0) {
        putTextChar(pc437(c), false);
        while ((c = readHexField()) > 0) putTextChar(pc437(c), false);
    }
    return skipRestOfRecord();
}

int hexCharacterHandler(TokenCode, uint16_t) {
    const int c = readHexField();
    if (c >= 0) putTextChar(pc437(c), false);
    return skipRestOfRecord();
}

int codePageCharacterHandler(TokenCode, uint16_t) {
    const int page = readDecimalField();
    const int c = readHexField();
    skipRestOfRecord();
    skipFallbackChar();
    if (c >= 0) {
        // A character above 0xFF has no row in any page.
        const uint32_t character = c > 0xFF ? 0x100 : static_cast<uint32_t>(c);
        putTextChar(static_cast<uint32_t>(page < 0 ? 0 : page) << 16 | character, false);
    }
    return 0;
}

int characterAttributeHandler(TokenCode code, uint16_t) {
    switch (code) {
        case TOKEN_BOLD_ON: setPendingValue(PROP_ATTRIBUTE_A, 1); break;
        case TOKEN_BOLD_OFF: setPendingValue(PROP_ATTRIBUTE_A, 0); break;
        case TOKEN_ITALIC_ON: setPendingValue(PROP_ATTRIBUTE_B, 1); break;
        case TOKEN_ITALIC_OFF: setPendingValue(PROP_ATTRIBUTE_B, 0); break;
        case TOKEN_UNDERLINE_ON: setPendingValue(PROP_UNDERLINE, 1); break;
        case TOKEN_DOUBLE_UNDERLINE_ON: setPendingValue(PROP_UNDERLINE, 2); break;
        case TOKEN_UNDERLINE_OFF:
        case TOKEN_DOUBLE_UNDERLINE_OFF: setPendingValue(PROP_UNDERLINE, 0); break;
        case TOKEN_AUTOMATIC_HYPHENATION_ON:
        case TOKEN_AUTOMATIC_HYPHENATION_OFF: {
            const uint16_t v[2] = {45, code == TOKEN_AUTOMATIC_HYPHENATION_ON ? uint16_t{1} : uint16_t{0}};
            setPendingProperty(PROP_HYPHENATION, v);
            break;
        }
        case TOKEN_SUPERSCRIPT_ON: setPendingValue(PROP_VERTICAL, 1); break;
        case TOKEN_SUBSCRIPT_ON: setPendingValue(PROP_VERTICAL, 255); break;
        case TOKEN_SUPERSCRIPT_OFF:
        case TOKEN_SUBSCRIPT_OFF: setPendingValue(PROP_VERTICAL, 0); break;
        default: break;
    }
    return skipRestOfRecord();
}

int underlineStyleHandler(TokenCode, uint16_t) { return setPendingFromSecondField(PROP_UNDERLINE_STYLE); }

int colourHandler(TokenCode, uint16_t) {
    const int flags = readDecimalField();
    if (flags >= 0) {
        uint16_t rgb[3];
        readColour(flags, rgb);
        setPendingProperty(PROP_TEXT_COLOUR, rgb);
        if (!atRecordEnd()) {
            const int second = readDecimalField();
            if (second >= 0) {
                readColour(second, rgb);
                setPendingProperty(PROP_BACK_COLOUR, rgb);
            }
        }
    }
    return skipRestOfRecord();
}

int defaultColourHandler(TokenCode, uint16_t) {
    static constexpr uint16_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    setPendingProperty(PROP_TEXT_COLOUR, black);
    setPendingProperty(PROP_BACK_COLOUR, white);
    return skipRestOfRecord();
}

int languageHandler(TokenCode, uint16_t) {
    const int language = readDecimalField();
    if (language >= 0) setPendingValue(PROP_LANGUAGE, language);
    return skipRestOfRecord();
}

int fontHandler(TokenCode, uint16_t) {
    readDecimalField();
    readDecimalField();
    const int pitch = readDecimalField();
    int32_t size = pitch <= 0 ? 240 : 2400 / pitch;
    const int number = readDecimalField();
    const int twips = readDecimalField();
    if (twips >= 0) size = twips;
    RdxFont font = {};
    font.number = static_cast<uint16_t>(number < 0 ? 0 : number);
    const int stop = readTextField(font.name, sizeof font.name - 1);
    setPendingProperty(PROP_FONT, &font);
    setPendingValue(PROP_SIZE, size);
    setLineHeightFromFont(size);
    // The text field takes its RS: the record has ended then.
    return stop == DOC_US ? skipRestOfRecord() : 0;
}

int repeatBeginHandler(TokenCode, uint16_t) {
    const int c = readHexField();
    if (c >= 0 && c <= 31) {
        for (int i = 0; i <= c; ++i) putTextChar(rdxCode(0, CODE_REPEAT_BEGIN), true);
        T.repeatCount = static_cast<uint16_t>(c + 1);
        ++W.openTextRecords;
        return 0;
    }
    skipRestOfRecord();
    if (c == 64) skipPastToken(TOKEN_REPEAT_MARK_END);
    return 0;
}

int repeatEndHandler(TokenCode, uint16_t) {
    const int d = readHexField();
    if (d >= 0 && d <= 31) {
        for (uint16_t i = 0; i < T.repeatCount; ++i) putTextChar(rdxCode(0, CODE_REPEAT_END), true);
        T.repeatCount = 0;
    }
    return skipRestOfRecord();
}

}  // namespace rdx

namespace rdx {

void saveCharacterState(int stack) {
    writeCharacterGroup(0);
    pushSaveBlock(stack, {'U', T.written, sizeof T.written});
}

void restoreCharacterState(int stack) {
    popSaveBlock(stack, {'U', T.values, sizeof T.values});
    T.changed = static_cast<uint16_t>((1u << CHARACTER_RECORD_COUNT) - 1);
    writeCharacterGroup(0);
}

}  // namespace rdx
