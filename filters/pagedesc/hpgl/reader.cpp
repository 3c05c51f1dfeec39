// The HP-GL reader: two passes over the plotter program, the first measuring
// the drawing, the second writing the graphics intermediate, in plotter units
// (1016 per inch) shrunk to fit 31000 units.
#include <cstdlib>
#include <cstring>

#include "filters/pagedesc/hpgl/hpgl.h"
#include "gfxformat/emit.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

const uint32_t HpglReaderPenTable[HPGL_READER_PENS] = {0xFFFFFF, 0x000000, 0x0000FF, 0xFF0000, 0x00FF00,
                                                       0xFF00FF, 0xFFFF00, 0x00FFFF, 0x7F0000};

HpglReaderState hpglReader;

void resetHpglReaderState() { hpglReader = HpglReaderState{}; }

namespace {

HpglReaderState& S = hpglReader;
constexpr int BAD_LETTER_LIMIT = 20;
constexpr int ETX = 3;

bool isLetter(int c) { return c >= 'A' && c <= 'z'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
int16_t low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

// The end of a parameter list: the next reads see ';' and then c.
void endParameters(int c) {
    if (c > '9') ungetGraphicsByte(c);
    if (c != ';') ungetGraphicsByte(';');
    S.endOfParameters = true;
}

// The character that ends a number.
void endNumber(int c) {
    if (c == '-')
        ungetGraphicsByte(c);
    else if (c > '9' || c < 0)
        endParameters(c), S.endOfParameters = false;
}

// The first character of a parameter after the separators: -1 with the list
// ended, else 1 for a negative number and 0 for another. A leading '+' is a
// sign; another character below '0' ends the list and is dropped.
int startNumber(int& c) {
    do c = getGraphicsByte();
    while (c == ' ' || c == ',' || c == '\n' || c == '\r');
    if (c < 0 || c > '9') {
        endParameters(c);
        return -1;
    }
    if (c == '-' || c == '+') {
        const int sign = c == '-' ? 1 : 0;
        c = getGraphicsByte();
        return sign;
    }
    if (c < '0' && c != '.') {
        endParameters(';');
        return -1;
    }
    return 0;
}

// Digits from c on, line ends between them skipped; c is left at the first
// character after them.
uint64_t readDigits(int& c, uint64_t value) {
    for (;;) {
        if (isDigit(c))
            value = value * 10 + static_cast<uint64_t>(c - '0');
        else if (c != '\n' && c != '\r')
            return value;
        c = getGraphicsByte();
    }
}

int32_t readNumber(bool real) {
    int c;
    const int sign = startNumber(c);
    if (sign < 0) return 0;
    uint64_t value = readDigits(c, 0);
    uint64_t tenths = 0;
    if (c == '.') {
        c = getGraphicsByte();
        if (isDigit(c)) {
            tenths = static_cast<uint64_t>(c - '0');
            c = getGraphicsByte();
        }
        while (isDigit(c)) c = getGraphicsByte();
    }
    endNumber(c);
    if (real) value = value * 10 + tenths;
    const int32_t v = low32(static_cast<int64_t>(value));
    return sign ? low32(-static_cast<int64_t>(v)) : v;
}

void flushIfPending() {
    if (S.pending) flushHpglPolygons();
}

// Maps a point as absolute values, the plotting mode and pen position kept.
void mapAbsolute(int32_t x, int32_t y, int16_t& mx, int16_t& my) {
    const bool relative = S.relative;
    const int32_t px = S.penX, py = S.penY;
    S.relative = false;
    mx = mapHpglCoordinate(x, 0);
    my = mapHpglCoordinate(y, 1);
    S.relative = relative;
    S.penX = px;
    S.penY = py;
}

void plotPairs(bool relative) {
    S.relative = relative;
    for (;;) {
        const int32_t x = readHpglInteger();
        if (S.endOfParameters) break;
        const int32_t y = readHpglInteger();
        const int16_t mx = mapHpglCoordinate(x, 0), my = mapHpglCoordinate(y, 1);
        if (S.pass == 1) S.penDown ? emitLineTo(mx, my) : emitMoveTo(mx, my);
        if (S.endOfParameters) break;
    }
    skipHpglParameters();
}

void onPlotAbsolute() { plotPairs(false); }
void onPlotRelative() { plotPairs(true); }

void storePoint(int16_t x, int16_t y) {
    HpglPolygonNode* node = S.current;
    if (node == nullptr || node->count == UINT16_MAX) return;
    const uint16_t ux = static_cast<uint16_t>(x), uy = static_cast<uint16_t>(y);
    const uint8_t bytes[4] = {static_cast<uint8_t>(ux >> 8), static_cast<uint8_t>(ux),
                              static_cast<uint8_t>(uy >> 8), static_cast<uint8_t>(uy)};
    for (uint8_t b : bytes) pushVirtualByte(b, node->buffer);
    ++node->count;
}

void onPenDown() {
    S.penDown = true;
    flushIfPending();
    for (;;) {
        const int32_t x = readHpglInteger();
        if (S.endOfParameters) break;
        const int32_t y = readHpglInteger();
        const bool noY = S.endOfParameters;
        const int16_t mx = mapHpglCoordinate(x, 0), my = mapHpglCoordinate(y, 1);
        if (noY) break;
        if (S.pass == 1) {
            if (S.polygonMode)
                storePoint(mx, my);
            else
                emitLineTo(mx, my);
        }
        if (S.endOfParameters) break;
    }
    skipHpglParameters();
}

void onPenUp() {
    S.penDown = false;
    flushIfPending();
    const int32_t x = readHpglInteger();
    if (!S.endOfParameters) {
        const int32_t y = readHpglInteger();
        const int16_t mx = mapHpglCoordinate(x, 0), my = mapHpglCoordinate(y, 1);
        if (S.pass == 1) emitMoveTo(mx, my);
    }
    skipHpglParameters();
}

void onSelectPen() {
    S.penColour = setHpglPenColour(readHpglInteger());
    if (!S.polygonMode) writeHpglReaderPen();
    skipHpglParameters();
}

void onPenWidth() {
    const int32_t w = readHpglReal();
    if (S.endOfParameters) {
        S.penWidth = 1;
    } else {
        S.penWidth = low16(4 * static_cast<int64_t>(w));
        const int32_t p = readHpglInteger();
        if (!S.endOfParameters) S.penColour = setHpglPenColour(p);
    }
    if (!S.polygonMode) writeHpglReaderPen();
    skipHpglParameters();
}

void onFillType() {
    const int32_t t = readHpglInteger();
    S.fillType = t == 3 ? 4 : (t == 4 || t == 5) ? 6 : 1;
    skipHpglParameters();
}

void onFillPolygon() {
    S.fillColour = S.penColour;
    writeHpglReaderBrush();
    S.pending = true;
    skipHpglParameters();
}

void onEdgePolygon() {
    writeHpglReaderPen();
    S.pending = true;
    skipHpglParameters();
}

// A node with an empty buffer, or null when either cannot be had.
HpglPolygonNode* newNode() {
    auto* node = static_cast<HpglPolygonNode*>(allocTracked(sizeof(HpglPolygonNode)));
    if (node == nullptr) return nullptr;
    *node = HpglPolygonNode{};
    node->buffer = createVirtualBuffer(HPGL_NODE_BUFFER);
    if (node->buffer < 0) {
        freeTracked(node);
        return nullptr;
    }
    return node;
}

void onPolygonMode() {
    flushIfPending();
    const int32_t n = readHpglInteger();
    if (n == 0) {
        if (S.pass == 1) {
            emitPen(0, S.penColour, S.penWidth, S.penWidth);
            emitBrush(9, S.fillColour);
        }
        S.polygonMode = true;
        freeHpglPolygons();
        S.setOpen = true;
        S.first = S.current = newNode();
        S.nodeCount = S.first != nullptr ? 1 : 0;
        S.tail = S.first;
    } else if (n == 1 && S.setOpen) {
        // A node that cannot be had drops the points meant for it.
        HpglPolygonNode* node = newNode();
        S.current = node;
        if (node != nullptr) {
            if (S.tail != nullptr)
                S.tail->next = node;
            else
                S.first = node;
            S.tail = node;
            ++S.nodeCount;
        }
    } else if (n == 2 && S.setOpen) {
        S.polygonMode = false;
    }
    skipHpglParameters();
}

void onCircle() {
    flushIfPending();
    const int32_t r = readHpglInteger();
    int16_t ex, ey, cx, cy;
    mapAbsolute(low32(static_cast<int64_t>(S.penX) + r), low32(static_cast<int64_t>(S.penY) + r), ex, ey);
    mapAbsolute(S.penX, S.penY, cx, cy);
    if (S.pass == 1) {
        writeHpglReaderPen();
        emitEllipse(cx, cy, low16(ex - cx), low16(ey - cy));
    }
    skipHpglParameters();
}

const char* faceName(int16_t typeface) {
    switch (typeface) {
        case 4127: return "AvantGarde";
        case 4119: return "CenturySchoolbook";
        case 4101: return "Times";
        default: return "Courier";
    }
}

void onLabel() {
    int n = 0;
    int c;
    for (;;) {
        c = getGraphicsByte();
        if (c < 0 || c == S.terminator) break;
        S.label[n++] = static_cast<char>(c);
        if (n == HPGL_LABEL_MAX) {
            c = getGraphicsByte();
            break;
        }
    }
    if (S.terminatorStored && c >= 0) S.label[n++] = static_cast<char>(c);
    S.label[n] = '\0';
    if (S.pass == 1) {
        if (S.textAngle != 0) emitTextAngle(S.textAngle);
        emitFont(S.fontSize, faceName(S.typeface));
        int16_t x, y;
        mapAbsolute(S.penX, S.penY, x, y);
        emitText(x, y, S.label);
        if (S.textAngle != 0) emitTextAngle(0);
    }
    skipHpglParameters();
}

void onDefineTerminator() {
    int c = getGraphicsByte();
    if (c == ';') {
        ungetGraphicsByte(c);
    } else if (c >= 0) {
        S.terminator = c;
        do c = getGraphicsByte();
        while (c == '\n' || c == '\r');
        if (c == ',' || c == ' ') {
            const int32_t m = readHpglInteger();
            S.terminatorStored = m != 1;
        } else if (c >= 0) {
            ungetGraphicsByte(c);
        }
    }
    skipHpglParameters();
}

void onCharacterSize() {
    for (;;) {
        const int32_t w = readHpglReal();
        if (S.endOfParameters) break;
        const int32_t h = readHpglReal();
        S.textAngle = (w < 0 || h < 0) ? 18000 : 0;
        S.fontSize = low16(40 * magnitude(w));
        if (S.fontSize == 0) S.fontSize = 162;
        if (S.endOfParameters) break;
    }
    skipHpglParameters();
}

void onStandardFont() {
    flushIfPending();
    for (;;) {
        const int32_t k = readHpglInteger();
        if (S.endOfParameters) break;
        const int64_t v = readHpglInteger();
        if (k == 3 && v != 0) {
            S.fontSize = low16((720 / v) * 5 / 3 * 1411 / 1000);
        } else if (k == 4) {
            S.fontSize = low16(v * 1411 / 100);
        }
        if ((k == 3 && v != 0) || k == 4) {
            if (S.fontSize == 0) S.fontSize = 162;
        } else if (k == 7) {
            S.typeface = low16(v);
        }
        if (S.endOfParameters) break;
    }
    skipHpglParameters();
}

void onInputPoints() {
    const int32_t x1 = readHpglInteger();
    if (S.endOfParameters) return skipHpglParameters();
    const int32_t y1 = readHpglInteger();
    if (S.endOfParameters) {
        S.p1x = x1;
        return skipHpglParameters();
    }
    const int32_t x2 = readHpglInteger();
    if (S.endOfParameters) {
        S.p2x = low32(int64_t{S.p2x} + x1 - S.p1x);
        S.p2y = low32(int64_t{S.p2y} + y1 - S.p1y);
        S.p1x = x1;
        S.p1y = y1;
        return skipHpglParameters();
    }
    const int32_t y2 = readHpglInteger();
    S.p1x = x1;
    S.p1y = y1;
    S.p2x = x2;
    if (S.endOfParameters) return skipHpglParameters();
    S.p2y = y2;
    computeHpglScaling();
    if (S.pass == 1) emitMoveTo(low16(S.p1x), low16(S.p1y));
    skipHpglParameters();
}

void onScale() {
    const int32_t x1 = readHpglInteger();
    if (!S.endOfParameters) {
        int32_t v[3] = {0, 0, 0};
        for (int32_t& x : v) {
            if (S.endOfParameters) break;
            x = readHpglInteger();
        }
        S.xmin = x1;
        S.xmax = v[0];
        S.ymin = v[1];
        S.ymax = v[2];
        computeHpglScaling();
    }
    skipHpglParameters();
}

void flushOnly() {
    flushIfPending();
    skipHpglParameters();
}
void flushOnly1() { flushOnly(); }
void flushOnly2() { flushOnly(); }
void flushOnly3() { flushOnly(); }
void flushOnly4() { flushOnly(); }
void flushOnly5() { flushOnly(); }

constexpr uint16_t code(const char (&c)[3]) {
    return static_cast<uint16_t>(static_cast<uint8_t>(c[0]) << 8 | static_cast<uint8_t>(c[1]));
}

}  // namespace

const HpglHandler HpglFlushOnlyHandlers[HPGL_FLUSH_ONLY_HANDLERS] = {flushOnly1, flushOnly2, flushOnly3,
                                                                     flushOnly4, flushOnly5};

#define IGNORED(name) {code(name), ignoreHpglCommand}
const HpglCommandEntry HpglCommandTable[HPGL_COMMANDS] = {
    IGNORED("AA"), IGNORED("AC"), IGNORED("AC"), IGNORED("AR"), IGNORED("AT"), IGNORED("BR"),
    IGNORED("BZ"), IGNORED("CF"), {code("CI"), onCircle}, IGNORED("CP"), IGNORED("DI"), IGNORED("DR"),
    {code("DT"), onDefineTerminator}, IGNORED("DV"), IGNORED("EA"), {code("EP"), onEdgePolygon},
    IGNORED("ER"), IGNORED("ES"), IGNORED("EW"), IGNORED("FI"), IGNORED("FN"),
    {code("FP"), onFillPolygon}, {code("FT"), onFillType}, {code("IP"), onInputPoints},
    {code("IR"), onInputPoints}, IGNORED("LA"), {code("LB"), onLabel}, IGNORED("LO"), IGNORED("LT"),
    IGNORED("NP"), {code("PA"), onPlotAbsolute}, {code("PD"), onPenDown}, IGNORED("PE"),
    {code("PM"), onPolygonMode}, {code("PR"), onPlotRelative}, {code("PU"), onPenUp},
    {code("PW"), onPenWidth}, IGNORED("RA"), IGNORED("RF"), IGNORED("RR"), IGNORED("RT"),
    IGNORED("SA"), IGNORED("SB"), {code("SC"), onScale}, {code("SD"), onStandardFont},
    {code("SI"), onCharacterSize}, IGNORED("SL"), IGNORED("SM"), {code("SP"), onSelectPen},
    IGNORED("SR"), IGNORED("SS"), IGNORED("SV"), IGNORED("TD"), IGNORED("TR"), IGNORED("UL"),
    IGNORED("WG"), IGNORED("WU"),
};
#undef IGNORED

void ignoreHpglCommand() { skipHpglParameters(); }

int readHpglCommand() {
    int code = 0;
    for (int i = 0; i < 2; ++i) {
        int c;
        do c = getGraphicsByte();
        while (c == '\n' || c == '\r' || c == ETX || c == ' ');
        if (c < 0) {
            if (i == 1) ++S.badLetters;
            return -1;
        }
        if (c > 'Z') c -= 32;
        if (!isLetter(c)) ++S.badLetters;
        code = code << 8 | (c & 0xFF);
    }
    if (S.badLetters > BAD_LETTER_LIMIT) exitFilter(9);
    return code;
}

void skipHpglParameters() {
    int c;
    do c = getGraphicsByte();
    while (c >= 0 && c != ';' && c != ' ' && !isLetter(c));
    if (c == ' ') {
        do c = getGraphicsByte();
        while (c >= 0 && c != ';' && !isLetter(c));
    }
    if (isLetter(c)) ungetGraphicsByte(c);
    S.endOfParameters = false;
}

int32_t readHpglInteger() { return readNumber(false); }
int32_t readHpglReal() { return readNumber(true); }

int16_t mapHpglCoordinate(int32_t value, int axis) {
    int32_t& pen = axis == 0 ? S.penX : S.penY;
    pen = S.relative ? low32(int64_t{pen} + value) : value;
    int64_t m = int64_t{pen} * S.scale[axis] / 1000;
    int32_t v = low32(m + S.offset[axis] + S.shift[axis]);
    if (S.pass == 0) {
        if (v > S.maximum[axis]) S.maximum[axis] = v;
        if (v < S.minimum[axis]) S.minimum[axis] = v;
    } else if (S.mirror & (1 << axis)) {
        v = low32(int64_t{S.maximum[axis]} - v);
    }
    return low16(v);
}

namespace {

void scaleAxis(int axis, int32_t p1, int32_t p2, int32_t low, int32_t high) {
    const int64_t window = magnitude(int64_t{high} - low);
    S.scale[axis] = window == 0 ? 1 : low32(magnitude(int64_t{p2} - p1) * 1000 / window);
    S.offset[axis] = p1 < p2 ? p1 : p2;
    S.shift[axis] = static_cast<uint16_t>(magnitude(S.offset[axis]));
    const bool flipped = (p2 < p1 && high > low) || (p2 >= p1 && high < low);
    S.mirror = flipped ? (S.mirror | 1 << axis) : (S.mirror & ~(1 << axis));
}

}  // namespace

void computeHpglScaling() {
    if (S.pass == 1) return;
    scaleAxis(0, S.p1x, S.p2x, S.xmin, S.xmax);
    scaleAxis(1, S.p1y, S.p2y, S.ymin, S.ymax);
}

void initHpglPass(int pass) {
    S.pass = pass;
    S.endOfParameters = false;
    S.badLetters = 0;
    S.terminator = ETX;
    S.terminatorStored = false;
    S.penStyle = 1;
    S.penColour = 0;
    S.penWidth = 1;
    S.penDown = false;
    S.fillType = 1;
    S.fillColour = 0;
    S.pending = false;
    S.nodeCount = 0;
    S.first = S.current = S.tail = nullptr;
    S.setOpen = false;
    S.polygonMode = false;
    S.typeface = 4101;
    S.fontSize = 162;
    S.textAngle = 0;
    if (pass == 0) {
        for (int a = 0; a < 2; ++a) {
            S.minimum[a] = S.maximum[a] = 0;
            S.scale[a] = 1000;
            S.offset[a] = 0;
            S.shift[a] = 0;
        }
        S.mirror = 0;
        S.p1x = S.p1y = 0;
        S.p2x = S.p2y = 10160;
        S.xmin = S.ymin = 0;
        S.xmax = S.ymax = 10160;
    } else {
        int64_t extent[2];
        uint32_t candidate[2];
        bool shrink = false;
        for (int a = 0; a < 2; ++a) {
            S.shift[a] = static_cast<uint16_t>(magnitude(S.minimum[a]));
            extent[a] = int64_t{S.shift[a]} + S.maximum[a];
            candidate[a] = static_cast<uint32_t>(S.scale[a]);
            if (extent[a] > HPGL_FRAME_LIMIT) {
                candidate[a] = static_cast<uint32_t>(31000000 / extent[a]);
                shrink = true;
            }
        }
        if (shrink) candidate[0] = candidate[1] = candidate[0] < candidate[1] ? candidate[0] : candidate[1];
        S.shift[0] = S.shift[1] = 0;
        S.relative = false;
        if (static_cast<int64_t>(candidate[0]) < S.scale[0] || static_cast<int64_t>(candidate[1]) < S.scale[1]) {
            S.scale[0] = static_cast<int32_t>(candidate[0]);
            S.scale[1] = static_cast<int32_t>(candidate[1]);
            // The extents scaled as the points will be; the extents themselves
            // are not mirrored.
            const int mirror = S.mirror;
            S.mirror = 0;
            S.minimum[0] = mapHpglCoordinate(S.minimum[0], 0);
            S.minimum[1] = mapHpglCoordinate(S.minimum[1], 1);
            S.maximum[0] = mapHpglCoordinate(S.maximum[0], 0);
            S.maximum[1] = mapHpglCoordinate(S.maximum[1], 1);
            S.mirror = mirror;
        }
        for (int a = 0; a < 2; ++a) {
            S.shift[a] = static_cast<uint16_t>(magnitude(S.minimum[a]));
            S.maximum[a] = low32(int64_t{S.maximum[a]} + S.shift[a]);
        }
        if (seekGraphicsFile(graphicsFiles.inputHandle, 0) < 0) graphicsFatalExit(EXIT_READ_ERROR);
        emitHeader();
        emitFrame(HPGL_MODULE, 1016, 0, 0, low16(S.maximum[0]), low16(S.maximum[1]));
        emitMoveTo(low16(S.p1x), low16(S.p1y));
    }
    S.relative = false;
    S.penX = S.penY = 0;
}

void endHpglPass() {
    flushIfPending();
    if (S.nodeCount != 0 || S.first != nullptr) freeHpglPolygons();
}

void flushHpglPolygons() {
    if (S.pass == 1) {
        for (HpglPolygonNode* n = S.first; n != nullptr; n = n->next) {
            if (n->count == 0) continue;
            beginPolygon(n->count);
            for (uint32_t i = 0; i < n->count; ++i) {
                uint8_t b[4];
                for (uint8_t& x : b) x = static_cast<uint8_t>(readVirtualByte(n->buffer));
                addPolyPoint(static_cast<int16_t>(b[0] << 8 | b[1]), static_cast<int16_t>(b[2] << 8 | b[3]));
            }
            endPoly();
            // Read out: a further FP or EP does not write it again.
            n->count = 0;
        }
    }
    S.pending = false;
}

void freeHpglPolygons() {
    HpglPolygonNode* n = S.first;
    while (n != nullptr) {
        HpglPolygonNode* next = n->next;
        deleteVirtualBuffer(n->buffer);
        freeTracked(n);
        n = next;
    }
    S.first = S.current = S.tail = nullptr;
    S.nodeCount = 0;
}

uint32_t setHpglPenColour(int32_t pen) {
    return pen >= 0 && pen < HPGL_READER_PENS ? HpglReaderPenTable[pen] : 0x000000;
}

void writeHpglReaderPen() {
    if (S.pass == 1) emitPen(S.penStyle, S.penColour, S.penWidth, S.penWidth);
}

void writeHpglReaderBrush() {
    if (S.pass == 1) emitBrush(S.fillType, S.fillColour);
}

uint16_t readHpglBytePair() {
    const int high = getGraphicsByte();
    const int low = getGraphicsByte();
    return static_cast<uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
}

int runHpglReader() {
    for (int pass = 0; pass < 2; ++pass) {
        initHpglPass(pass);
        for (;;) {
            const int c = readHpglCommand();
            if (c < 0) break;
            const HpglCommandEntry* entry = nullptr;
            for (const HpglCommandEntry& e : HpglCommandTable)
                if (e.code == c) {
                    entry = &e;
                    break;
                }
            if (entry != nullptr)
                entry->handler();
            else
                skipHpglParameters();
        }
        endHpglPass();
    }
    emitEnd();
    return 0;
}
