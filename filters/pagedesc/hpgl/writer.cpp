// The HP-GL writer: the graphics rendering library's callbacks turned into
// plotter commands, one command or group per line, in 1000 units per inch.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "filters/pagedesc/hpgl/hpgl.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "gfxlib/realtext.h"
#include "kernel/kernel.h"

const uint32_t HpglWriterPenTable[HPGL_PENS] = {0x000000, 0x0000FF, 0xFF0000, 0x00FF00,
                                                0xFF00FF, 0xFFFF00, 0x00FFFF, 0x777700};

HpglWriterState* hpglWriter = nullptr;

namespace {

const char* const FillCommands[10] = {"LT0;\n",        "FT1;\n",      "FT3,100,90;\n", "FT3,100,45;\n",
                                      "FT3,100,0;\n",  "FT3,100,135;\n", "FT10,10;\n", "FT4,100,0;\n",
                                      "FT4,100,45;\n", "FT1;"};
constexpr int16_t HOLLOW_BRUSH = 9;

HpglWriterState& W() { return *hpglWriter; }
const AttributeState& attributes() { return interpreterState.attributes; }

void penUp(int16_t x, int16_t y) {
    putHpglString("PU");
    putHpglNumber(x, ",");
    putHpglNumber(y, ";\n");
}

void penDown(int16_t x, int16_t y) {
    putHpglString("PD");
    putHpglNumber(x, ",");
    putHpglNumber(y, ";\n");
}

// A pen width of w device units as w / 100 with two decimals.
void putPenWidth(int32_t width) {
    const uint32_t w = width < 0 ? 0u : static_cast<uint32_t>(width);
    putHpglNumber(static_cast<int32_t>(w / 100), ".");
    putHpglByte(static_cast<int>('0' + w % 100 / 10));
    putHpglByte(static_cast<int>('0' + w % 10));
}

}  // namespace

void putHpglByte(int b) { putGraphicsByte(b); }

void putHpglString(const char* s) {
    while (*s != '\0') putHpglByte(static_cast<uint8_t>(*s++));
}

void putHpglNumber(int32_t value, const char* separator) {
    char digits[12];
    int n = 0;
    uint32_t v = static_cast<uint32_t>(value);
    if (value < 0) {
        putHpglByte('-');
        v = 0u - v;
    }
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) putHpglByte(digits[--n]);
    putHpglString(separator);
}

void putHpglHexByte(uint8_t b) {
    static const char hex[] = "0123456789ABCDEF";
    putHpglByte(hex[b >> 4]);
    putHpglByte(hex[b & 15]);
}

int nearestHpglPen(uint32_t colour) {
    const int64_t c = colour & 0xFFFFFF;
    int best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < HPGL_PENS; ++i) {
        const int64_t d = std::llabs(c - static_cast<int64_t>(HpglWriterPenTable[i]));
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return best + 1;
}

void writeHpglPrologue(int32_t l, int32_t t, int32_t r, int32_t b) {
    putHpglString("IN;\nSS;\nDT*,1;\nIP");
    putHpglNumber(l, ",");
    putHpglNumber(t, ",");
    putHpglNumber(r, ",");
    putHpglNumber(b, ";\nSC");
    putHpglNumber(l, ",");
    putHpglNumber(r, ",");
    putHpglNumber(t, ",");
    putHpglNumber(b, ",1;\nWU1SP1;\nPA;\n");
}

void writeHpglPen() {
    putHpglString(W().penStyle != 0 ? "LT" : "LT0");
    putHpglString("PW");
    putPenWidth(W().penWidth);
    putHpglString("SP");
    putHpglNumber(nearestHpglPen(W().penColour), "");
}

void writeHpglFill() {
    putHpglString(FillCommands[W().brushStyle]);
    putHpglString("SP");
    putHpglNumber(nearestHpglPen(W().brushColour), "");
}

// A hollow brush fills nothing: only the edge is drawn.
void writeHpglFillAndEdge() {
    if (W().brushStyle != HOLLOW_BRUSH) {
        writeHpglFill();
        putHpglString("FP");
    }
    writeHpglPen();
    putHpglString("EP\n");
}

uint16_t onHpglFrame(void*) {
    const FrameState& f = interpreterState.frame;
    W().left = f.left;
    W().top = f.top;
    W().right = f.right;
    W().bottom = f.bottom;
    writeHpglPrologue(W().left, W().top, W().right, W().bottom);
    return 0;
}

uint16_t onHpglPen(void*) {
    const PenState& p = attributes().pen;
    W().penStyle = p.style >= 0 && p.style <= 5 ? p.style : 0;
    W().penColour = p.colour & 0xFFFFFF;
    W().penWidth = p.widthX.value;
    return 0;
}

uint16_t onHpglBrush(void*) {
    const BrushState& b = attributes().brush;
    W().brushStyle = b.style >= 0 && b.style <= 9 ? b.style : 0;
    W().brushColour = b.colour & 0xFFFFFF;
    return 0;
}

uint16_t onHpglMoveTo(void*) {
    int16_t x, y;
    if (!readDevicePoint(x, y)) return 0;
    writeHpglPen();
    penUp(x, y);
    return 0;
}

uint16_t onHpglLineTo(void*) {
    W().drawn = 1;
    int16_t x, y;
    if (!readDevicePoint(x, y)) return 0;
    writeHpglPen();
    penDown(x, y);
    return 0;
}

uint16_t onHpglRectangle(void*) {
    W().drawn = 1;
    int16_t x1, y1, x2, y2;
    if (!readDevicePoint(x1, y1) || !readDevicePoint(x2, y2)) return 0;
    writeHpglPen();
    penUp(x2, y1);
    putHpglString("PM");
    penDown(x2, y2);
    penDown(x1, y2);
    penDown(x1, y1);
    penDown(x2, y1);
    putHpglString("PM2");
    writeHpglFillAndEdge();
    return 0;
}

uint16_t onHpglPolygon(void*) {
    W().drawn = 1;
    int16_t x, y;
    if (!readDevicePoint(x, y)) return 0;
    penUp(x, y);
    putHpglString("PM");
    uint32_t n = 1;
    while (readDevicePoint(x, y)) {
        penDown(x, y);
        ++n;
    }
    putHpglString("PM2");
    if (n > 1) writeHpglFillAndEdge();
    return 0;
}

uint16_t onHpglPolyline(void*) {
    W().drawn = 1;
    writeHpglPen();
    int16_t x, y;
    if (!readDevicePoint(x, y)) return 0;
    penUp(x, y);
    while (readDevicePoint(x, y)) penDown(x, y);
    return 0;
}

namespace {

// The half height of the ellipse at x: sqrt(d^2 - (d (x - a))^2 / c^2), in
// doubles (the square overflows 32 bits) and never the root of a negative.
int32_t ellipseHalfHeight(int32_t x, int32_t a, int32_t c, int32_t d) {
    const double dx = static_cast<double>(d) * (x - a);
    double r = static_cast<double>(d) * d - dx * dx / (static_cast<double>(c) * c);
    if (!(r > 0.0)) r = 0.0;
    return static_cast<int32_t>(std::sqrt(r));
}

void putPair(int32_t x, int32_t y, const char* end) {
    putHpglNumber(x, ",");
    putHpglNumber(y, end);
}

}  // namespace

uint16_t onHpglEllipse(void*) {
    W().drawn = 1;
    int16_t a, b;
    if (!readDevicePoint(a, b)) return 0;
    ScaledValue rx, ry;
    readScaledValue(rx);
    readScaledValue(ry);
    const int32_t c = rx.value, d = ry.value;
    if (c == d) {
        putHpglString("PU");
        putPair(a, b, ";");
        putHpglString("PM0CI");
        putHpglNumber(c, ";");
        putHpglString("PM2");
        writeHpglFillAndEdge();
        return 0;
    }
    putHpglString("PM;SP1;PU");
    putPair(a - c, b, "PD");
    int32_t x = a - c;
    if (c != 0) {
        for (; x < a + c; x += 2) putPair(x, b - ellipseHalfHeight(x, a, c, d), ",");
    }
    putPair(a + c, b, ",");
    if (c != 0) {
        for (; x > a - c; x -= 2) putPair(x, b + ellipseHalfHeight(x, a, c, d), ",");
    }
    putPair(a - c, b, ";\n");
    putHpglString("PM2");
    writeHpglFillAndEdge();
    return 0;
}

uint16_t onHpglFont(void*) {
    // Heights below 2 units would give a zero character size, which plotters
    // reject.
    int32_t height = attributes().font.size.value;
    if (height < 2) height = 2;
    W().fontHeight = height;
    W().fontWidth = static_cast<int32_t>(static_cast<uint32_t>(height) * 3u / 5u);
    putHpglString("SI");
    putRealThreeDecimals(W().fontWidth * 0.001 * 2.54);
    putHpglByte(',');
    putRealThreeDecimals(W().fontHeight * 0.001 * 2.54);
    putHpglString(";\n");
    return 0;
}

// A label ends with the terminator DT set, '*'; a text that holds one is
// written with ETX as its terminator (ETX bytes of the text dropped), and the
// '*' terminator is set again after it.
uint16_t onHpglText(void*) {
    W().drawn = 1;
    const TextState& t = attributes().text;
    writeHpglPen();
    penUp(t.position.x, t.position.y);
    const size_t n = t.text == nullptr ? 0 : strnlen(t.text, t.length);
    const bool holdsStar = n != 0 && std::memchr(t.text, '*', n) != nullptr;
    if (holdsStar) {
        putHpglString("DT\x03,1;LB");
        for (size_t i = 0; i < n; ++i)
            if (t.text[i] != 3) putHpglByte(static_cast<uint8_t>(t.text[i]));
        putHpglString("\x03;DT*,1;\n");
    } else {
        putHpglString("LB");
        for (size_t i = 0; i < n; ++i) putHpglByte(static_cast<uint8_t>(t.text[i]));
        putHpglString("*;\n");
    }
    return 0;
}

int runHpglWriter() {
    hpglWriter = static_cast<HpglWriterState*>(allocTracked(sizeof(HpglWriterState)));
    if (hpglWriter == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    *hpglWriter = HpglWriterState{};
    initInterpreter(getGraphicsByte, ungetGraphicsByte);
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = onHpglFrame;
    callbacks[OP_PEN] = onHpglPen;
    callbacks[OP_BRUSH] = onHpglBrush;
    callbacks[OP_MOVE_TO] = onHpglMoveTo;
    callbacks[OP_LINE_TO] = onHpglLineTo;
    callbacks[OP_RECTANGLE] = onHpglRectangle;
    callbacks[OP_POLYLINE] = onHpglPolyline;
    callbacks[OP_POLYGON] = onHpglPolygon;
    callbacks[OP_ELLIPSE] = onHpglEllipse;
    callbacks[OP_FONT] = onHpglFont;
    callbacks[OP_TEXT] = onHpglText;
    installDriverTable3D(callbacks);
    InterpreterSettings& s = interpreterState.settings;
    s.deviceUnits = 1000.0;
    s.deviceExtent = 32767.0;
    s.arithmetic = ARITHMETIC_INTEGER;
    // HP-GL's y grows upward as the intermediate's does.
    s.flip = 0;
    runDecomposingLoop(nullptr);
    closeInterpreter();
    if (W().drawn == 0) graphicsFatalExit(18);
    freeTracked(hpglWriter);
    hpglWriter = nullptr;
    return 0;
}
