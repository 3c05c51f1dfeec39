// The RGIP writer: the graphics rendering library's callbacks turned into
// RGIP statements.
#include <cstdlib>
#include <cstring>

#include "filters/drawing/rgip/rgip.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"

const RgipColour RgipColourTable[RGIP_COLOURS] = {
    {127, 0, 0},   {127, 127, 0}, {0, 127, 0},   {0, 127, 127}, {0, 0, 127},   {127, 0, 127},
    {0, 0, 0},     {255, 255, 255}, {255, 0, 0}, {255, 255, 0}, {0, 255, 0},   {0, 255, 255},
    {0, 0, 255},   {255, 0, 255}, {127, 127, 127}, {63, 63, 63},
};

const int16_t RgipMarkerSizes[RGIP_SIZE_CLASSES] = {300, 450, 600, 900, 1050, 1200, 1350, 1350};

const RgipFontAlias RgipFontTable[RGIP_FONT_ROWS] = {
    {{"Helvetica", "Helv", "Swiss", "", ""}, 1, 1},
    {{"Times", "Times Roman", "Tms Rmn", "Roman", "Dutch"}, 2, 1},
    {{"COURIER", "", "", "", ""}, 3, 1},
    {{"Helvetica Bold", "Helvetica-Bold", "Helv-Bold", "Swiss-Bold", "HelveticaBold"}, 1, 2},
    {{"Times Roman Bold", "Times-Bold", "TimesBold", "DutchBold", "TmsBold"}, 2, 2},
    {{"Courier Bold", "Courier-Bold", "CourierBold", "", ""}, 3, 2},
    {{"Helvetica Oblique", "Helvetica-Oblique", "Helv-Oblique", "Swiss-Oblique", "Helvetica Italic"}, 1, 3},
    {{"Times Roman Italic", "Times-Italic", "TimesItalic", "DutchItalic", "TmsItalic"}, 2, 3},
    {{"Courier Oblique", "Courier-Oblique", "CourierOblique", "CourierItalic", ""}, 3, 3},
    {{"Helvetica Bold Oblique", "Helvetica-BoldOblique", "Helv-BoldOblique", "Swiss-BoldOblique",
      "HelveticaBoldItalic"},
     1, 4},
    {{"Times Roman Bold Italic", "Times-BoldItalic", "TimesBoldItalic", "DutchBoldItalic", "TmsBoldItalic"}, 2, 4},
    {{"Courier Bold Oblique", "Courier-BoldOblique", "CourierBoldOblique", "CourierBoldItalic", ""}, 3, 4},
};

RgipWriterState rgipWriter;

namespace {

RgipWriterState& W = rgipWriter;
const AttributeState& attributes() { return interpreterState.attributes; }

constexpr uint16_t POLY_STATEMENT_POINTS = 200;  // a statement breaks after every 200th point

void putByte(int b) { putGraphicsByte(b); }

void putText(const char* s) {
    while (*s) putByte(static_cast<uint8_t>(*s++));
}

void putLineAttributes() {
    putRgipInteger(W.lineWidth);
    putRgipInteger(W.lineStyle);
    putRgipInteger(W.lineColour);
}

void putFillAttributes() {
    putRgipInteger(W.fillStyle);
    putRgipInteger(W.fillColour);
}

void putLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    putRgipInteger(x0);
    putRgipInteger(y0);
    putRgipInteger(x1);
    putRgipInteger(y1);
    putLineAttributes();
    putRgipKeyword(RGIP_LINE);
}

uint16_t onRgipFrame(void*) { return 0; }

uint16_t onRgipPen(void*) {
    const PenState& p = attributes().pen;
    static const int16_t styles[6] = {1, 1, 3, 2, 4, 8};
    W.lineWidth = p.style == 0 ? 0 : 1;
    W.lineStyle = p.style >= 0 && p.style <= 5 ? styles[p.style] : 1;
    W.lineColour = static_cast<int16_t>(nearestRgipColour(p.colour));
    return 0;
}

uint16_t onRgipBrush(void*) {
    const BrushState& b = attributes().brush;
    static const int16_t styles[10] = {8, 1, 4, 3, 2, 5, 8, 6, 7, 8};
    W.fillStyle = b.style >= 0 && b.style <= 9 ? styles[b.style] : 1;
    W.fillColour = static_cast<int16_t>(nearestRgipColour(b.colour));
    return 0;
}

uint16_t onRgipFont(void*) {
    const FontState& f = attributes().font;
    const uint16_t size = static_cast<uint16_t>(f.size.value);
    int16_t k = 0;
    for (uint16_t threshold = 300; threshold <= 2400; threshold += 300)
        if (threshold <= size) ++k;
    W.sizeClass = k == 0 ? 1 : k;
    findRgipFont(f.faceName);
    return 0;
}

uint16_t onRgipMoveTo(void*) {
    int16_t x, y;
    if (readDevicePoint(x, y)) W.currentX = x, W.currentY = y;
    return 0;
}

uint16_t onRgipLineTo(void*) {
    W.drawn = true;
    int16_t x, y;
    if (!readDevicePoint(x, y)) return 0;
    putLine(W.currentX, W.currentY, x, y);
    W.currentX = x;
    W.currentY = y;
    return 0;
}

uint16_t onRgipRectangle(void*) {
    W.drawn = true;
    int16_t x1, y1, x2, y2;
    if (!readDevicePoint(x1, y1) || !readDevicePoint(x2, y2)) return 0;
    putRgipInteger(x1);
    putRgipInteger(y1);
    putRgipInteger(static_cast<int16_t>(x2 - x1));
    putRgipInteger(static_cast<int16_t>(y1 - y2));
    putLineAttributes();
    putFillAttributes();
    putRgipKeyword(RGIP_BOX);
    return 0;
}

uint16_t onRgipPolyline(void*) {
    W.drawn = true;
    const uint32_t n = interpreterState.current.expectedPoints;
    int16_t x, y;
    if (n == 0 || !readDevicePoint(x, y)) return 0;
    W.currentX = x;
    W.currentY = y;
    for (uint32_t i = 1; i < n && readDevicePoint(x, y); ++i) {
        putLine(W.currentX, W.currentY, x, y);
        W.currentX = x;
        W.currentY = y;
    }
    return 0;
}

void endPolyStatement() {
    putByte(']');
    putByte(' ');
    putLineAttributes();
    putFillAttributes();
    putRgipKeyword(RGIP_POLY);
}

// One statement of up to 201 points, then statements of 200: the break comes
// before a point only when that point is there, so no statement is empty.
uint16_t onRgipPolygon(void*) {
    W.drawn = true;
    const uint32_t n = interpreterState.current.expectedPoints;
    int16_t x, y;
    if (n == 0 || !readDevicePoint(x, y)) return 0;
    putByte('[');
    for (uint32_t i = 0;;) {
        putRgipInteger(x);
        putRgipInteger(y);
        if (++i >= n || !readDevicePoint(x, y)) break;
        if (i % POLY_STATEMENT_POINTS == 1 && i > 1) {
            endPolyStatement();
            putByte('[');
        }
        if (i % 4 == 0) putByte('\n');
    }
    endPolyStatement();
    return 0;
}

uint16_t onRgipText(void*) {
    W.drawn = true;
    const TextState& t = attributes().text;
    putRgipInteger(t.position.x);
    putRgipInteger(t.position.y);
    putRgipInteger(0);
    putRgipInteger(W.textAngle);
    putByte('(');
    const size_t length = t.text == nullptr ? 0 : strnlen(t.text, t.length);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(t.text[i]);
        if (c == '(' || c == ')' || c == '\\') putByte('\\');
        putByte(c);
    }
    putByte(')');
    putByte(' ');
    putRgipInteger(W.font);
    putRgipInteger(W.fontStyle);
    putRgipInteger(W.sizeClass);
    putRgipInteger(W.lineColour);
    putRgipKeyword(RGIP_TEXT);
    return 0;
}

}  // namespace

void resetRgipWriterState() { rgipWriter = RgipWriterState{}; }

void putRgipInteger(int16_t value) {
    char digits[8];
    int n = 0;
    int32_t v = value;
    if (v < 0) putByte('-'), v = -v;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) putByte(digits[--n]);
    putByte(' ');
}

void putRgipKeyword(int code) {
    static const char* const keywords[7] = {"", "BOX", "LINE", "POLY", "ARC", "TEXT", "MARK"};
    if (code >= RGIP_BOX && code <= RGIP_MARK) putText(keywords[code]);
    putByte('\n');
}

int nearestRgipColour(uint32_t colour) {
    const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    int best = 65535, result = 0;
    for (int i = 0; i < RGIP_COLOURS; ++i) {
        const RgipColour& c = RgipColourTable[i];
        if (colour == (uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue)) return i + 1;
        const int d = std::abs(r - c.red) + std::abs(g - c.green) + std::abs(b - c.blue);
        if (d < best) best = d, result = i + 1;
    }
    return result;
}

namespace {

// The next byte of a name that takes part in the comparison, upper-cased; 0 at the end.
uint8_t nextFontNameByte(const char*& p) {
    for (;;) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (c == 0) return 0;
        ++p;
        if (c >= 0x61 && c <= 0x7F) c = static_cast<uint8_t>(c - 0x20);
        if (c == ' ' || c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U') continue;
        return c;
    }
}

}  // namespace

int matchRgipFontName(const char* name, const char* alias) {
    if (name == nullptr || alias == nullptr) return 0;
    const char* a = name;
    const char* b = alias;
    bool compared = false;
    for (;;) {
        const uint8_t ca = nextFontNameByte(a), cb = nextFontNameByte(b);
        if (ca != cb) return 0;
        if (ca == 0) return compared ? 1 : 0;
        compared = true;
    }
}

void findRgipFont(const char* name) {
    for (const RgipFontAlias& row : RgipFontTable)
        for (const char* alias : row.aliases)
            if (matchRgipFontName(name, alias)) {
                W.font = row.font;
                W.fontStyle = row.style;
                return;
            }
    W.font = RgipFontTable[0].font;
    W.fontStyle = RgipFontTable[0].style;
}

uint16_t takeRgipMarkerStyle(void*) {
    const MarkerStyleState& m = attributes().marker;
    W.markerStyle = m.style;
    W.markerColour = static_cast<int16_t>(nearestRgipColour(m.colour & 0x00FFFF));
    const int16_t size = m.sizeX.value > m.sizeY.value ? m.sizeX.value : m.sizeY.value;
    int16_t k = 0;
    for (int16_t threshold : RgipMarkerSizes)
        if (threshold <= size) ++k;
    W.markerSizeClass = k;
    return 0;
}

uint16_t writeRgipMarker(void*) {
    W.drawn = true;
    int16_t x, y;
    if (!readDevicePoint(x, y)) return 0;
    putRgipInteger(x);
    putRgipInteger(y);
    putRgipInteger(W.markerSizeClass);
    putRgipInteger(W.markerStyle);
    putRgipInteger(W.markerColour);
    putRgipKeyword(RGIP_MARK);
    return 0;
}

int runRgipWriter() {
    resetRgipWriterState();
    putText("%RGIP_METAFILE :1.0a\n");
    initInterpreter(getGraphicsByte, nullptr);
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = onRgipFrame;
    callbacks[OP_PEN] = onRgipPen;
    callbacks[OP_BRUSH] = onRgipBrush;
    callbacks[OP_MOVE_TO] = onRgipMoveTo;
    callbacks[OP_LINE_TO] = onRgipLineTo;
    callbacks[OP_RECTANGLE] = onRgipRectangle;
    callbacks[OP_POLYLINE] = onRgipPolyline;
    callbacks[OP_POLYGON] = onRgipPolygon;
    callbacks[OP_FONT] = onRgipFont;
    callbacks[OP_TEXT] = onRgipText;
    installDriverTable3D(callbacks);
    InterpreterSettings& s = interpreterState.settings;
    s.deviceUnits = 1000.0;
    s.deviceExtent = 10000.0;
    s.fitOption = 1;

    runDecomposingLoop(nullptr);
    // Nothing drawn: no metafile (the output goes).
    if (!W.drawn) graphicsFatalExit(18);
    closeInterpreter();
    return 0;
}
