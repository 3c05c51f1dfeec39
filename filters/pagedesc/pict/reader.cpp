// The PICT reader: header decision, opcode loop, attribute, line, shape and
// text opcodes. The bitmap opcodes are in bitmaps.cpp.
#include "filters/pagedesc/pict/pictreader.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "filters/pagedesc/pict/pict.h"
#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"

PictReaderState pictReader;

namespace {

PictReaderState& pr() { return pictReader; }

// ---- tables ---------------------------------------------------------------------------
struct AngleTablesBuilt : PictAngleTables {
    AngleTablesBuilt() {
        const double degree = std::acos(-1.0) / 180.0;
        for (int a = 0; a < 360; ++a) {
            cosine[a] = static_cast<int16_t>(std::lround(100.0 * std::cos(a * degree)));
            sine[a] = static_cast<int16_t>(std::lround(100.0 * std::sin(a * degree)));
            double t = 100.0 * std::tan(a * degree);
            if (a % 180 == 90) t = a == 90 ? INT32_MAX : INT32_MIN;
            tangent[a] = static_cast<int32_t>(std::lround(t));
        }
    }
};

// The hue circle of one block: from blue through magenta, red, yellow and
// green to cyan and back, with the block's low level, three steps and high level.
struct VgaPaletteBuilt : VgaPalette {
    VgaPaletteBuilt() {
        static const uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                           {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                           {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                           {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
        static const uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
        static const uint8_t levels[9][5] = {{0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                             {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                             {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
        // Each hue as level indexes of red, green and blue.
        static const uint8_t hues[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                            {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                            {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                            {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
        std::memset(dac, 0, sizeof dac);
        for (int i = 0; i < 16; ++i) std::memcpy(dac[i], ega[i], 3);
        for (int i = 0; i < 16; ++i) dac[16 + i][0] = dac[16 + i][1] = dac[16 + i][2] = grey[i];
        for (int b = 0; b < 9; ++b)
            for (int h = 0; h < 24; ++h)
                for (int c = 0; c < 3; ++c) dac[32 + 24 * b + h][c] = levels[b][hues[h][c]];
    }
};

}  // namespace

const PictAngleTables& pictAngleTables() {
    static const AngleTablesBuilt tables;
    return tables;
}

int16_t pictArcTangentDegree(int32_t hundredTimesTangent) {
    const PictAngleTables& t = pictAngleTables();
    int16_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int16_t a = 0; a < 180; ++a) {
        int64_t d = int64_t(t.tangent[a]) - hundredTimesTangent;
        if (d < 0) d = -d;
        if (d < bestDistance) {
            bestDistance = d;
            best = a;
        }
    }
    return best;
}

const VgaPalette& vgaDefaultPalette() {
    static const VgaPaletteBuilt palette;
    return palette;
}

uint8_t widenDacValue(uint8_t v) { return static_cast<uint8_t>(4 * v + v / 16); }

void resetPictReaderState() {
    PictReaderState& s = pr();
    s = PictReaderState{};
    const VgaPalette& vga = vgaDefaultPalette();
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) s.palette[3 * i + c] = widenDacValue(vga.dac[i][c]);
}

// ---- byte readers -----------------------------------------------------------------------
uint8_t readPictByte() {
    PictReaderState& s = pr();
    if (s.endFlag) return 0;
    int c = getGraphicsByte();
    if (c < 0) {
        s.endFlag = true;
        return 0;
    }
    ++s.position;
    return static_cast<uint8_t>(c);
}

uint16_t readPictWord() {
    uint16_t high = readPictByte();
    return static_cast<uint16_t>(high << 8 | readPictByte());
}

uint32_t readPictLong() {
    uint32_t high = readPictWord();
    return high << 16 | readPictWord();
}

void skipPictBytes(uint64_t count) {
    PictReaderState& s = pr();
    while (count != 0 && !s.endFlag) {
        const uint8_t* at;
        if (uint32_t run = loadedGraphicsInput(&at)) {
            if (run > count) run = static_cast<uint32_t>(count);
            takeGraphicsInput(run);
            s.position += run;
            count -= run;
        } else {
            readPictByte();
            if (!s.endFlag) --count;
        }
    }
}

// ---- coordinates and drawing modes -------------------------------------------------------
int16_t pictX(int16_t x) { return wrapPict16(x + pr().xOffset); }
int16_t pictY(int16_t y) {
    const PictReaderState& s = pr();
    return wrapPict16(s.frameTop + s.frameBottom + s.yOffset - y);
}

namespace {

bool outsideClip(int16_t x, int16_t y) {
    const PictReaderState& s = pr();
    return x < s.clipLeft || x > s.clipRight || y < s.clipTop || y > s.clipBottom;
}

void restorePen() {
    const PictReaderState& s = pr();
    if (s.drawMode == 1) emitPen(1, s.foreground, s.penWidth1, s.penWidth2);
}

}  // namespace

void setPictDrawMode(uint16_t verb) {
    PictReaderState& s = pr();
    switch (verb) {
    case 0:
        emitPen(1, s.penSolid ? s.foreground : s.background, s.penWidth1, s.penWidth2);
        emitBrush(9, s.background);
        s.drawMode = 0;
        break;
    case 1:
        emitPen(0, s.foreground, s.penWidth1, s.penWidth2);
        emitBrush(1, s.penSolid ? s.foreground : s.background);
        s.drawMode = 1;
        break;
    case 2:
        emitPen(0, s.foreground, s.penWidth1, s.penWidth2);
        emitBrush(1, s.backPatternStyle == 9 ? s.background : s.foreground);
        s.drawMode = 2;
        break;
    case 4:
        emitPen(0, s.foreground, s.penWidth1, s.penWidth2);
        emitBrush(1, s.fillStyle == 9 ? s.background : s.foreground);
        s.drawMode = 4;
        break;
    default:  // invert draws with what is set
        break;
    }
}

namespace {

// ---- attribute opcodes -------------------------------------------------------------------
// Eight pattern bytes: 1 when all are set (solid), else 9.
int16_t readPatternStyle() {
    bool solid = true;
    for (int i = 0; i < 8; ++i)
        if (readPictByte() != 0xFF) solid = false;
    return solid ? 1 : 9;
}

int backPattern(uint16_t) {
    pr().backPatternStyle = readPatternStyle();
    return 0;
}

int penPattern(uint16_t) {
    pr().penSolid = readPatternStyle() == 1;
    return 0;
}

int fillPattern(uint16_t) {
    pr().fillStyle = readPatternStyle();
    return 0;
}

// The first row of the font number with this style; the row stays when there is none.
void findFontRow(uint8_t style) {
    PictReaderState& s = pr();
    for (uint16_t row = 0; row < PICT_FONT_ALIAS_ROWS; ++row)
        if (PictFontAliasTable[row].fontNumber == s.fontNumber && PictFontAliasTable[row].style == style) {
            s.fontRow = row;
            return;
        }
}

int textFont(uint16_t) {
    PictReaderState& s = pr();
    s.fontNumber = readPictSigned();
    if (!s.endFlag) findFontRow(0);
    return 0;
}

int textFace(uint16_t) {
    PictReaderState& s = pr();
    s.textFace = readPictByte();
    // QuickDraw's bold and italic bits pick the row of that style.
    if (!s.endFlag) findFontRow(s.textFace & 3);
    return 0;
}

int textSize(uint16_t) {
    PictReaderState& s = pr();
    int16_t size = readPictSigned();
    if (!s.endFlag) s.textSize = size <= 0 ? 120 : size;
    return 0;
}

int penSize(uint16_t) {
    PictReaderState& s = pr();
    int16_t w1 = readPictSigned(), w2 = readPictSigned();
    if (s.endFlag) return 0;
    s.penWidth1 = w1;
    s.penWidth2 = w2;
    emitPen(1, s.foreground, s.penWidth1, s.penWidth2);
    return 0;
}

uint32_t readColour() {
    uint32_t red = readPictWord() >> 8, green = readPictWord() >> 8, blue = readPictWord() >> 8;
    return red << 16 | green << 8 | blue;
}

int foregroundColour(uint16_t) {
    PictReaderState& s = pr();
    uint32_t c = readColour();
    if (s.endFlag) return 0;
    s.foreground = c;
    emitPen(1, s.foreground, s.penWidth1, s.penWidth2);
    return 0;
}

int backgroundColour(uint16_t) {
    PictReaderState& s = pr();
    uint32_t c = readColour();
    if (!s.endFlag) s.background = c;
    return 0;
}

int ovalSize(uint16_t) {
    PictReaderState& s = pr();
    int16_t h = readPictSigned(), w = readPictSigned();
    if (s.endFlag) return 0;
    s.ovalHeight = h;
    s.ovalWidth = w;
    return 0;
}

// A region: its size (size word included), a bounding box, then the rest.
int clip(uint16_t) {
    PictReaderState& s = pr();
    uint16_t size = readPictWord();
    if (size < 10) {
        skipPictBytes(size > 2 ? size - 2u : 0u);
        return 0;
    }
    int16_t top = readPictSigned(), left = readPictSigned(), bottom = readPictSigned(), right = readPictSigned();
    skipPictBytes(size - 10u);
    if (s.endFlag) return 0;
    s.clipAllZero = top == 0 && left == 0 && bottom == 0 && right == 0;
    s.clipLeft = wrapPict16(left + s.xOffset);
    s.clipRight = wrapPict16(right + s.xOffset);
    s.clipTop = wrapPict16(top + s.yOffset);
    s.clipBottom = wrapPict16(bottom + s.yOffset);
    return 0;
}

// ---- lines ---------------------------------------------------------------------------
int line(uint16_t) {
    PictReaderState& s = pr();
    int16_t v1 = readPictSigned(), h1 = readPictSigned(), v2 = readPictSigned(), h2 = readPictSigned();
    if (s.endFlag) return 0;
    int16_t x1 = pictX(h1), y1 = pictY(v1), x2 = pictX(h2), y2 = pictY(v2);
    if (x1 < 0 || y1 < 0 || x2 < 0 || y2 < 0) return 0;
    s.penX = x2;
    s.penY = y2;
    if (outsideClip(x1, y1) || outsideClip(x2, y2)) {
        s.movePending = true;
        return 0;
    }
    emitMoveTo(x1, y1);
    emitLineTo(x2, y2);
    s.movePending = false;
    return 0;
}

// A line from the pen location to (x, y), converted.
void lineToPoint(int16_t x, int16_t y) {
    PictReaderState& s = pr();
    s.penX = x;
    s.penY = y;
    if (outsideClip(x, y)) {
        s.movePending = true;
        return;
    }
    if (s.movePending) emitMoveTo(x, y);
    emitLineTo(x, y);
    s.movePending = false;
}

int lineFrom(uint16_t) {
    PictReaderState& s = pr();
    int16_t v = readPictSigned(), h = readPictSigned();
    if (s.endFlag) return 0;
    int16_t x = pictX(h), y = pictY(v);
    if (x < 0 || y < 0) return 0;
    lineToPoint(x, y);
    return 0;
}

int shortLine(uint16_t) {
    PictReaderState& s = pr();
    int16_t v = readPictSigned(), h = readPictSigned();
    auto dh = static_cast<int8_t>(readPictByte());
    auto dv = static_cast<int8_t>(readPictByte());
    if (s.endFlag) return 0;
    int16_t x = pictX(h), y = pictY(v);
    int16_t x2 = wrapPict16(x + dh), y2 = wrapPict16(y - dv);
    if (x2 < 0 || y2 < 0 || x < 0 || y < 0) return 0;
    if (outsideClip(x, y)) {
        s.movePending = true;
    } else {
        emitMoveTo(x, y);
        emitLineTo(x2, y2);
        s.movePending = false;
    }
    s.penX = x2;
    s.penY = y2;
    return 0;
}

int shortLineFrom(uint16_t) {
    PictReaderState& s = pr();
    auto dh = static_cast<int8_t>(readPictByte());
    auto dv = static_cast<int8_t>(readPictByte());
    if (s.endFlag) return 0;
    lineToPoint(wrapPict16(s.penX + dh), wrapPict16(s.penY - dv));
    return 0;
}

// ---- shapes --------------------------------------------------------------------------------
// A rectangle operand converted: left', top', right', bottom'.
bool readShapeRect(int16_t out[4]) {
    int16_t top = readPictSigned(), left = readPictSigned(), bottom = readPictSigned(), right = readPictSigned();
    out[0] = pictX(left);
    out[1] = pictY(top);
    out[2] = pictX(right);
    out[3] = pictY(bottom);
    return !pr().endFlag;
}

bool rectOutside(const int16_t r[4]) { return outsideClip(r[0], r[1]) || outsideClip(r[2], r[3]); }

void drawRect(uint16_t opcode, const int16_t r[4], bool rounded) {
    if (rectOutside(r)) return;
    setPictDrawMode(opcode & 7);
    if (rounded) emitRoundedRectangle(r[0], r[1], r[2], r[3], pr().ovalWidth, pr().ovalHeight);
    else emitRectangle(r[0], r[1], r[2], r[3]);
    restorePen();
}

int rectangle(uint16_t opcode) {
    PictReaderState& s = pr();
    if (readShapeRect(s.lastRect)) drawRect(opcode, s.lastRect, false);
    return 0;
}

int sameRectangle(uint16_t opcode) {
    drawRect(opcode, pr().lastRect, false);
    return 0;
}

int roundedRectangle(uint16_t opcode) {
    PictReaderState& s = pr();
    if (readShapeRect(s.lastRRect)) drawRect(opcode, s.lastRRect, true);
    return 0;
}

int sameRoundedRectangle(uint16_t opcode) {
    drawRect(opcode, pr().lastRRect, true);
    return 0;
}

// Centre and radii of an oval in its converted rectangle.
void ovalOf(const int16_t r[4], int16_t oval[4]) {
    int16_t ry = wrapPict16((r[1] - r[3]) / 2), rx = wrapPict16((r[2] - r[0]) / 2);
    oval[0] = wrapPict16(r[0] + rx);
    oval[1] = wrapPict16(r[3] + ry);
    oval[2] = rx;
    oval[3] = ry;
}

void drawOval(uint16_t opcode, const int16_t o[4]) {
    setPictDrawMode(opcode & 7);
    emitEllipse(o[0], o[1], o[2], o[3]);
    restorePen();
}

int oval(uint16_t opcode) {
    PictReaderState& s = pr();
    int16_t r[4];
    if (!readShapeRect(r)) return 0;
    ovalOf(r, s.lastOval);
    if (!rectOutside(r)) drawOval(opcode, s.lastOval);
    return 0;
}

int sameOval(uint16_t opcode) {
    const int16_t* o = pr().lastOval;
    if (outsideClip(wrapPict16(o[0] - o[2]), wrapPict16(o[1] + o[3])) || outsideClip(wrapPict16(o[0] + o[2]), wrapPict16(o[1] - o[3])))
        return 0;
    drawOval(opcode, o);
    return 0;
}

int16_t arcPoint(int16_t centre, int16_t radius, int16_t table) {
    return wrapPict16(centre + int32_t(radius) * table / 100);
}

int arc(uint16_t opcode) {
    PictReaderState& s = pr();
    int16_t r[4];
    readShapeRect(r);
    int32_t start = readPictSigned(), sweep = readPictSigned();
    if (s.endFlag) return 0;
    setPictDrawMode(opcode & 7);
    int16_t o[4];
    ovalOf(r, o);
    if (start < 0) start += 360;
    if (sweep < 0) {
        start += sweep;
        sweep = -sweep;
        if (start < 0) start += 360;
        if (start >= 360) start -= 360;
    }
    int32_t end = start + sweep;
    if (end >= 360) end -= 360;
    auto degree = [](int32_t a) {
        a %= 360;
        return a < 0 ? a + 360 : a;
    };
    const PictAngleTables& t = pictAngleTables();
    int32_t e = degree(end), b = degree(start);
    emitArc(o[0], o[1], o[2], o[3], arcPoint(o[0], o[2], t.cosine[e]), arcPoint(o[1], o[3], t.sine[e]),
            arcPoint(o[0], o[2], t.cosine[b]), arcPoint(o[1], o[3], t.sine[b]));
    return 0;
}

// The operand of a polygon: size (size word included), bounding box, points;
// only what the size holds is read.
int polygon(uint16_t opcode) {
    PictReaderState& s = pr();
    const uint16_t verb = opcode & 7;
    setPictDrawMode(verb);
    uint16_t size = readPictWord();
    uint32_t rest = size > 2 ? size - 2u : 0u;
    uint32_t box = rest < 8 ? rest : 8;
    skipPictBytes(box);
    rest -= box;
    uint32_t count = rest / 4;
    for (uint32_t i = 0; i < count; ++i) {
        int16_t v = readPictSigned(), h = readPictSigned();
        s.points[i] = IntPoint{pictX(h), pictY(v)};
    }
    skipPictBytes(rest % 4);
    if (s.endFlag || count == 0) return 0;
    if (verb == 1 || verb == 4) {
        const IntPoint& first = s.points[0];
        const IntPoint& last = s.points[count - 1];
        if (first.x != last.x || first.y != last.y) s.points[count++] = first;
        emitPolygon(static_cast<uint16_t>(count), s.points);
        restorePen();
    } else {
        emitPolyline(static_cast<uint16_t>(count), s.points);
    }
    return 0;
}

// ---- text ---------------------------------------------------------------------------------
int text(uint16_t opcode) {
    PictReaderState& s = pr();
    int16_t v = 0, h = 0;
    uint8_t dh = 0, dv = 0;
    if (opcode == 0x28) {
        v = readPictSigned();
        h = readPictSigned();
    } else if (opcode == 0x29) {
        dh = readPictByte();
    } else if (opcode == 0x2A) {
        dv = readPictByte();
    } else {
        dh = readPictByte();
        dv = readPictByte();
    }
    char chars[256];
    uint8_t count = readPictByte();
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t c = readPictByte();
        chars[i] = c < 0x20 || c > 0x7F ? ' ' : static_cast<char>(c);
    }
    chars[count] = '\0';
    if (s.endFlag) return 0;

    emitFont(s.textSize, PictFontAliasTable[s.fontRow].aliases[0]);
    emitTextFace(s.textFace);
    switch (opcode) {
    case 0x28:
        s.textX = pictX(h);
        s.textY = pictY(v);
        if (s.textX < 0) s.textX = 0;
        if (s.textY < 0) s.textY = 0;
        break;
    case 0x29:
        s.textX = wrapPict16(s.textX + dh);
        break;
    case 0x2A:
        s.textY = wrapPict16(s.textY - dv);
        break;
    default:
        if (s.textX == 0 && s.textY == 0) {
            s.textX = dh;
            s.textY = wrapPict16(s.frameTop + s.frameBottom + s.yOffset - dv);
        } else {
            s.textX = wrapPict16(s.textX + dh);
            s.textY = wrapPict16(s.textY - dv);
        }
        if (s.textY < s.frameTop + s.yOffset) s.textY = wrapPict16(s.frameTop + s.yOffset);
        break;
    }
    if (!s.clipAllZero) emitText(s.textX, s.textY, chars);
    return 0;
}

// ---- skipped structures --------------------------------------------------------------------
int pixelPattern(uint16_t) {
    skipPictPixelPattern();
    return 0;
}

int endPicture(uint16_t) {
    pr().endFlag = true;
    return 0;
}

}  // namespace

// ---- the opcode table -----------------------------------------------------------------------
namespace {

constexpr PictOpcodeEntry E(uint16_t op, uint16_t fixed, uint16_t rule = PICT_RULE_FIXED, PictHandler h = nullptr) {
    return PictOpcodeEntry{op, fixed, rule, h};
}
constexpr uint16_t F = PICT_RULE_FIXED, C = PICT_RULE_COUNT, L = PICT_RULE_LENGTH, Z = PICT_RULE_SIZED,
                   S = PICT_RULE_STRUCTURE;

}  // namespace

const PictOpcodeEntry pictOpcodeTable[PICT_OPCODE_ENTRIES + 1] = {
    E(0x00, 0), E(0x01, 0, Z, clip), E(0x02, 8, F, backPattern), E(0x03, 2, F, textFont), E(0x04, 1, F, textFace),
    E(0x05, 2), E(0x06, 4), E(0x07, 4, F, penSize), E(0x08, 2), E(0x09, 8, F, penPattern),
    E(0x0A, 8, F, fillPattern), E(0x0B, 4, F, ovalSize), E(0x0C, 4), E(0x0D, 2, F, textSize), E(0x0E, 4),
    E(0x0F, 4), E(0x10, 8), E(0x11, 2), E(0x12, 0, S, pixelPattern), E(0x13, 0, S, pixelPattern),
    E(0x14, 0, S, pixelPattern), E(0x15, 2), E(0x16, 2), E(0x17, 0), E(0x18, 0), E(0x19, 0),
    E(0x1A, 6, F, foregroundColour), E(0x1B, 6, F, backgroundColour), E(0x1C, 0), E(0x1D, 6), E(0x1E, 0),
    E(0x1F, 6),
    // lines
    E(0x20, 8, F, line), E(0x21, 4, F, lineFrom), E(0x22, 6, F, shortLine), E(0x23, 2, F, shortLineFrom),
    E(0x24, 0, L), E(0x25, 0, L), E(0x26, 0, L), E(0x27, 0, L),
    // texts
    E(0x28, 4, C, text), E(0x29, 1, C, text), E(0x2A, 1, C, text), E(0x2B, 2, C, text), E(0x2C, 0, L),
    E(0x2D, 0, L), E(0x2E, 0, L), E(0x2F, 0, L),
    // rectangles
    E(0x30, 8, F, rectangle), E(0x31, 8, F, rectangle), E(0x32, 8, F, rectangle), E(0x33, 8, F, rectangle),
    E(0x34, 8, F, rectangle), E(0x35, 8), E(0x36, 8), E(0x37, 8), E(0x38, 0, F, sameRectangle),
    E(0x39, 0, F, sameRectangle), E(0x3A, 0, F, sameRectangle), E(0x3B, 0, F, sameRectangle),
    E(0x3C, 0, F, sameRectangle), E(0x3D, 0), E(0x3E, 0), E(0x3F, 0),
    // rounded rectangles
    E(0x40, 8, F, roundedRectangle), E(0x41, 8, F, roundedRectangle), E(0x42, 8, F, roundedRectangle),
    E(0x43, 8, F, roundedRectangle), E(0x44, 8, F, roundedRectangle), E(0x45, 8), E(0x46, 8), E(0x47, 8),
    E(0x48, 0, F, sameRoundedRectangle), E(0x49, 0, F, sameRoundedRectangle), E(0x4A, 0, F, sameRoundedRectangle),
    E(0x4B, 0, F, sameRoundedRectangle), E(0x4C, 0, F, sameRoundedRectangle), E(0x4D, 0), E(0x4E, 0), E(0x4F, 0),
    // ovals
    E(0x50, 8, F, oval), E(0x51, 8, F, oval), E(0x52, 8, F, oval), E(0x53, 8, F, oval), E(0x54, 8, F, oval),
    E(0x55, 8), E(0x56, 8), E(0x57, 8), E(0x58, 0, F, sameOval), E(0x59, 0, F, sameOval), E(0x5A, 0, F, sameOval),
    E(0x5B, 0, F, sameOval), E(0x5C, 0, F, sameOval), E(0x5D, 0), E(0x5E, 0), E(0x5F, 0),
    // arcs
    E(0x60, 12, F, arc), E(0x61, 12, F, arc), E(0x62, 12, F, arc), E(0x63, 12, F, arc), E(0x64, 12, F, arc),
    E(0x65, 12), E(0x66, 12), E(0x67, 12), E(0x68, 4), E(0x69, 4), E(0x6A, 4), E(0x6B, 4), E(0x6C, 4), E(0x6D, 4),
    E(0x6E, 4), E(0x6F, 4),
    // polygons
    E(0x70, 0, Z, polygon), E(0x71, 0, Z, polygon), E(0x72, 0, Z, polygon), E(0x73, 0, Z, polygon),
    E(0x74, 0, Z, polygon), E(0x75, 0, Z), E(0x76, 0, Z), E(0x77, 0, Z), E(0x78, 0), E(0x79, 0), E(0x7A, 0),
    E(0x7B, 0), E(0x7C, 0), E(0x7D, 0), E(0x7E, 0), E(0x7F, 0),
    // regions
    E(0x80, 0, Z), E(0x81, 0, Z), E(0x82, 0, Z), E(0x83, 0, Z), E(0x84, 0, Z), E(0x85, 0, Z), E(0x86, 0, Z),
    E(0x87, 0, Z), E(0x88, 0), E(0x89, 0), E(0x8A, 0), E(0x8B, 0), E(0x8C, 0), E(0x8D, 0), E(0x8E, 0), E(0x8F, 0),
    // bitmaps
    E(0x90, 0, S, pictBitmapHandler), E(0x91, 0, S, skipPictBitmap), E(0x92, 0, L), E(0x93, 0, L), E(0x94, 0, L),
    E(0x95, 0, L), E(0x96, 0, L), E(0x97, 0, L), E(0x98, 0, S, pictBitmapHandler), E(0x99, 0, S, pictBitmapHandler),
    E(0x9A, 0, L, pictDirectBitsHandler), E(0x9B, 0, L, pictDirectBitsHandler), E(0x9C, 0, L), E(0x9D, 0, L),
    E(0x9E, 0, L), E(0x9F, 0, L),
    // comments, the end
    E(0xA0, 2), E(0xA1, 2, L), E(0xFF, 0, F, endPicture),
    // terminating entry
    E(0xFFFF, 0),
};

const PictOpcodeEntry* findPictOpcode(uint16_t opcode) {
    if (opcode <= 0xA1) return &pictOpcodeTable[opcode];
    if (opcode == 0xFF) return &pictOpcodeTable[PICT_OPCODE_ENTRIES - 1];
    return nullptr;
}

namespace {

// An operand skipped by its table rule.
void skipByRule(const PictOpcodeEntry& e) {
    skipPictBytes(e.fixedLength);
    switch (e.rule) {
    case PICT_RULE_COUNT:
        skipPictBytes(readPictByte());
        break;
    case PICT_RULE_LENGTH:
        skipPictBytes(readPictWord());
        break;
    case PICT_RULE_SIZED: {
        uint16_t size = readPictWord();
        skipPictBytes(size > 2 ? size - 2u : 0u);
        break;
    }
    default:
        break;
    }
}

// Opcodes beyond the table, skipped by the ranges of the format.
void skipByRange(uint16_t opcode) {
    if (opcode >= 0xA2 && opcode <= 0xAF) skipPictBytes(readPictWord());
    else if (opcode >= 0xB0 && opcode <= 0xCF) return;
    else if (opcode >= 0xD0 && opcode <= 0xFE) skipPictBytes(readPictLong());
    else if (opcode >= 0x0100 && opcode <= 0x7FFF) skipPictBytes(2u * (opcode >> 8));
    else if (opcode >= 0x8000 && opcode <= 0x80FF) return;
    else if (opcode >= 0x8100) skipPictBytes(readPictLong());
}

// Words in a row from the current position.
bool readWords(const uint16_t* words, int count) {
    for (int i = 0; i < count; ++i)
        if (readPictWord() != words[i]) return false;
    return true;
}

}  // namespace

// ---- the program ----------------------------------------------------------------------------
int detectPictHeader() {
    PictReaderState& s = pr();
    s.endFlag = false;
    int result = PICT_NOT_A_PICTURE;
    uint32_t toHeaderEnd = 500;
    skipPictBytes(10);
    uint16_t w = readPictWord();
    static const uint16_t v2[2] = {0x02FF, 0x0C00};
    if (w == 0x1101) {
        readPictWord();
        result = PICT_NO_HEADER;
    } else if (w == 0x0011) {
        if (readPictWord() == 0x02FF) {
            result = readPictWord() == 0x0C00 ? PICT_NO_HEADER : PICT_NOT_A_PICTURE;
            toHeaderEnd = 496;
        } else {
            toHeaderEnd = 498;
        }
    }
    if (result != PICT_NO_HEADER) {
        result = PICT_NOT_A_PICTURE;
        skipPictBytes(toHeaderEnd);
        skipPictBytes(10);
        w = readPictWord();
        if (!s.endFlag && w == 0x1101) {
            readPictWord();
            result = PICT_WITH_HEADER;
        } else if (!s.endFlag && w == 0x0011 && readWords(v2, 2) && !s.endFlag) {
            result = PICT_WITH_HEADER;
        }
    }
    // The picture is read from its start again; an input that cannot go back cannot be read.
    if (seekGraphicsFile(graphicsFiles.inputHandle, 0) < 0) graphicsFatalExit(EXIT_READ_ERROR);
    s.endFlag = false;
    s.position = 0;
    return result;
}

int runPictReader(int headerFlag) {
    PictReaderState& s = pr();
    const int request = s.pictureRequest;
    resetPictReaderState();
    s.pictureRequest = request;
    if (headerFlag != PICT_NO_HEADER) skipPictBytes(512);

    readPictWord();  // the picture size: a 16-bit remnant, not used
    s.frameTop = readPictSigned();
    s.frameLeft = readPictSigned();
    s.frameBottom = readPictSigned();
    s.frameRight = readPictSigned();
    s.xOffset = s.frameLeft < 0 ? wrapPict16(-s.frameLeft) : 0;
    s.yOffset = s.frameTop < 0 ? wrapPict16(-s.frameTop) : 0;
    s.clipLeft = wrapPict16(s.frameLeft + s.xOffset);
    s.clipRight = wrapPict16(s.frameRight + s.xOffset);
    s.clipTop = wrapPict16(s.frameTop + s.yOffset);
    s.clipBottom = wrapPict16(s.frameBottom + s.yOffset);
    s.movePending = true;

    if (s.pictureRequest > 0) {
        fillPictureRecordKeepingWord4(static_cast<uint16_t>(PICT_UNITS), static_cast<uint16_t>(s.frameRight - s.frameLeft),
                                      static_cast<uint16_t>(s.frameBottom - s.frameTop), 1, 1, 7);
        return 0;
    }
    emitHeader();
    emitFrame(PICT_SOURCE_FORMAT, PICT_UNITS, s.clipLeft, s.clipTop, s.clipRight, s.clipBottom);

    uint16_t w = readPictWord();
    if (w == 0x1101) s.version = 1;
    else if (w == 0x0011 && readPictWord() == 0x02FF) s.version = 2;
    else return EXIT_NOT_GRAPHICS;
    if (s.pictureRequest == 0) storePictureStatusByte(s.version == 1 ? '2' : '0');

    int result = 0;
    while (!s.endFlag && result == 0) {
        uint16_t opcode;
        if (s.version == 1) {
            opcode = readPictByte();
        } else {
            if (s.position & 1) readPictByte();  // opcodes stand on even offsets
            opcode = readPictWord();
        }
        if (s.endFlag) break;
        if (const PictOpcodeEntry* e = findPictOpcode(opcode)) {
            if (e->handler) result = e->handler(opcode);
            else skipByRule(*e);
        } else {
            skipByRange(opcode);
        }
    }
    if (result != 0) return result;
    emitEnd();
    return 0;
}

int startPictReader(int argc, char** argv) {
    resetPictReaderState();
    parseArguments(argc, argv);
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", PICT_READER_FORMAT_NAME)) exitFilter(0);
    const KernelOptions& o = kernelState.options;
    startProgress(getFileSize(o.foreignFile.c_str()), PROGRESS_READER);
    if (!o.pictureRecord.isNull()) pictReader.pictureRequest = markPictureRecord();
    openGraphicsInput(o.foreignFile.c_str());
    openGraphicsOutput(o.intermediateName.c_str());
    int header = detectPictHeader();
    int result = header == PICT_NOT_A_PICTURE ? EXIT_NOT_GRAPHICS : runPictReader(header);
    // What was written stays: the files are closed (flushed) before the code is given.
    closeGraphicsFiles();
    if (result != 0) exitFilter(result);
    finishProgress();
    return 0;
}
