// The WiziDraw writer: the graphics rendering library's callbacks turned into
// WiziDraw records, with coordinates in inches.
#include <cstring>

#include "filters/drawing/wizidraw/wizidraw.h"
#include "gfxformat/filter.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "gfxlib/realtext.h"
#include "kernel/kernel.h"

WiziDrawWriterState wiziDrawWriter;

namespace {

WiziDrawWriterState& W = wiziDrawWriter;
const AttributeState& attributes() { return interpreterState.attributes; }

void putByte(int b) { putGraphicsByte(b); }
void putReal(double v) { putRealThreeDecimals(v, putGraphicsByte); }
void putComma() { putByte(','); }
void putLineBreak() {
    putByte('\r');
    putByte('\n');
}

// The points of a record, kept so that its count can be written first; at
// most 65535, as the record's count word allows.
struct PointBuffer {
    double* values = nullptr;  // x, y pairs
    uint32_t count = 0, capacity = 0;
};
PointBuffer buffer;
constexpr uint32_t EMIT_POINTS_ALL = 65535;

bool guarded() { return W.objects >= WIZIDRAW_OBJECTS_MAX && !W.fullOutput; }

void keepPoint(double x, double y) {
    if (buffer.count == buffer.capacity) {
        const uint32_t grown = buffer.capacity == 0 ? 256 : buffer.capacity * 2;
        auto* values = static_cast<double*>(allocTracked(grown * 2 * sizeof(double)));
        if (values == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
        if (buffer.values != nullptr) {
            std::memcpy(values, buffer.values, buffer.count * 2 * sizeof(double));
            freeTracked(buffer.values);
        }
        buffer.values = values;
        buffer.capacity = grown;
    }
    buffer.values[2 * buffer.count] = x;
    buffer.values[2 * buffer.count + 1] = y;
    ++buffer.count;
}

// Reads the record's points, keeping the first limit of them.
void readRecordPoints(uint32_t limit) {
    buffer.count = 0;
    double x, y;
    while (readDevicePoint(x, y))
        if (buffer.count < limit) keepPoint(x, y);
}

void putPoint(double x, double y) {
    putReal(x);
    putComma();
    putReal(y);
}

// 0.000, the count and the points, a line break and a blank before every
// fourth point after the first (unless breakBeforeLast is off and it is the
// last one).
void putPointList(bool breakBeforeLast) {
    putReal(0.0);
    putComma();
    putWiziDrawUnsigned(buffer.count);
    for (uint32_t i = 0; i < buffer.count; ++i) {
        const bool last = i + 1 == buffer.count;
        if (i > 0 && i % 4 == 0 && (breakBeforeLast || !last)) putWiziDrawText("", 2);
        else putComma();
        putPoint(buffer.values[2 * i], buffer.values[2 * i + 1]);
    }
    endWiziDrawRecord();
}

uint16_t onFrame(void*) {
    const FrameState& f = interpreterState.frame;
    putWiziDrawText("0,M11DRAW,V6", 1);
    putWiziDrawText("1,", 3);
    putPoint(f.leftReal, f.topReal);
    putComma();
    putPoint(f.rightReal, f.bottomReal);
    endWiziDrawRecord();
    putWiziDrawText("5,1,16,1,0,0,0", 1);
    return 0;
}

uint16_t onPen(void*) {
    const PenState& p = attributes().pen;
    W.lineStyle = p.style;
    double width = p.widthX.real > p.widthY.real ? p.widthX.real : p.widthY.real;
    if (!(width >= 0.001)) width = 0.001;
    W.penWidth = width;
    W.penColour = rgbToWiziDrawColour(p.colour);
    return 0;
}

uint16_t onBrush(void*) {
    W.brushStyle = attributes().brush.style;
    W.brushColour = rgbToWiziDrawColour(attributes().brush.colour);
    return 0;
}

uint16_t onMoveTo(void*) {
    double x, y;
    if (readDevicePoint(x, y)) W.currentX = x, W.currentY = y;
    return 0;
}

uint16_t onLineTo(void*) {
    if (guarded()) return 0;
    double x, y;
    if (!readDevicePoint(x, y)) return 0;
    startWiziDrawObject(120);
    putWiziDrawAttributes(true);
    putPoint(W.currentX, W.currentY);
    putComma();
    putPoint(x, y);
    putComma();
    putReal(0.0);
    endWiziDrawRecord();
    W.currentX = x, W.currentY = y;
    return 0;
}

uint16_t onRectangle(void*) {
    if (guarded()) return 0;
    double x1, y1, x2, y2;
    if (!readDevicePoint(x1, y1) || !readDevicePoint(x2, y2)) return 0;
    const double w = x2 > x1 ? x2 - x1 : x1 - x2, h = y2 > y1 ? y2 - y1 : y1 - y2;
    startWiziDrawObject(220);
    putWiziDrawAttributes(false);
    putPoint((x1 < x2 ? x1 : x2) + w / 2, (y1 < y2 ? y1 : y2) + h / 2);
    putComma();
    putPoint(w, h);
    putComma();
    putReal(0.0);
    endWiziDrawRecord();
    return 0;
}

void writePoly(bool polyline) {
    readRecordPoints(W.fullOutput ? EMIT_POINTS_ALL : WIZIDRAW_POINTS_MAX);
    if (buffer.count == 0) return;
    startWiziDrawObject(410);
    if (polyline) {
        const int16_t style = W.brushStyle;
        W.brushStyle = 9;  // hollow
        putWiziDrawAttributes(false);
        W.brushStyle = style;
    } else {
        putWiziDrawAttributes(false);
    }
    putPointList(true);
}

uint16_t onPolyline(void*) {
    if (!guarded()) writePoly(true);
    return 0;
}

uint16_t onPolygon(void*) {
    if (!guarded()) writePoly(false);
    return 0;
}

uint16_t onEllipse(void*) {
    if (guarded()) return 0;
    double x, y;
    if (!readDevicePoint(x, y)) return 0;
    ScaledValue rx, ry;
    readScaledValue(rx);
    readScaledValue(ry);
    startWiziDrawObject(630);
    putWiziDrawAttributes(false);
    putPoint(x, y);
    putComma();
    putPoint(2 * rx.real, 2 * ry.real);
    putComma();
    putReal(0.0);
    endWiziDrawRecord();
    return 0;
}

uint16_t onBezier(void*) {
    if (guarded()) return 0;
    readRecordPoints(EMIT_POINTS_ALL);
    if (buffer.count == 0) return 0;
    startWiziDrawObject(710);
    putWiziDrawAttributes(false);
    putPointList(false);
    return 0;
}

uint16_t onTextAngle(void*) {
    W.textAngle = static_cast<int16_t>(360 - attributes().textAngle / 100);
    return 0;
}

uint16_t onFont(void*) {
    W.textSize = saturateToInt16(720.0 * attributes().font.size.real);
    return 0;
}

uint16_t onText(void*) {
    if (guarded()) return 0;
    const TextState& t = attributes().text;
    if (t.text == nullptr) return 0;
    putWiziDrawTextObject(t.text, t.length, t.position.xReal, t.position.yReal);
    return 0;
}

void putQuoted(uint8_t c) {
    if (c == '\'') putByte('\'');
    putByte(c);
}

}  // namespace

void resetWiziDrawWriterState() {
    wiziDrawWriter = WiziDrawWriterState{};
    buffer = PointBuffer{};
}

void putWiziDrawInteger(int16_t value) {
    const int32_t v = value;
    if (v < 0) {
        putByte('-');
        putWiziDrawUnsigned(static_cast<uint32_t>(-v));
    } else {
        putWiziDrawUnsigned(static_cast<uint32_t>(v));
    }
}

void putWiziDrawUnsigned(uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) putByte(digits[--n]);
}

void putWiziDrawText(const char* text, int ending) {
    for (const char* p = text; *p != '\0'; ++p) putByte(static_cast<uint8_t>(*p));
    switch (ending) {
    case 0: putComma(); break;
    case 1: endWiziDrawRecord(); break;
    case 2:
        putComma();
        putLineBreak();
        putByte(' ');
        break;
    default: break;
    }
}

void startWiziDrawObject(int number) {
    ++W.objects;
    putWiziDrawUnsigned(static_cast<uint32_t>(number));
    putWiziDrawText(",1", 0);
}

void endWiziDrawRecord() {
    putByte(';');
    putLineBreak();
}

void putWiziDrawShort(uint16_t value) {
    putByte(value & 0xFF);
    putByte(value >> 8);
}

int16_t wiziDrawLineStyle(int16_t penStyle) {
    switch (penStyle) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 4;
    case 3: return 2;
    case 4: return 6;
    case 5: return 7;
    default: return 1;
    }
}

int32_t wiziDrawFill(int16_t brushStyle, WiziDrawColourCode colour) {
    if (brushStyle == 9) return -1;
    if (colour != 100) return static_cast<int32_t>(colour);
    switch (brushStyle) {
    case 2: return -2;
    case 3: return -5;
    case 4: return -3;
    case 5: return -6;
    case 6: return -3;
    case 7: return -4;
    case 8: return -7;
    default: return 100;
    }
}

void putWiziDrawAttributes(bool penOnly) {
    putByte('(');
    putWiziDrawText("0", 0);
    putWiziDrawUnsigned(W.penColour);
    putComma();
    putReal(W.penWidth);
    putComma();
    putWiziDrawInteger(wiziDrawLineStyle(W.lineStyle));
    if (!penOnly) {
        putComma();
        const int32_t fill = wiziDrawFill(W.brushStyle, W.brushColour);
        if (fill < 0) {
            putByte('-');
            putWiziDrawUnsigned(static_cast<uint32_t>(-fill));
        } else {
            putWiziDrawUnsigned(static_cast<uint32_t>(fill));
        }
    }
    putWiziDrawText(")", 0);
    putLineBreak();
}

void putWiziDrawTextObject(const char* text, size_t length, double x, double y) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    bool high = false;
    for (size_t i = 0; i < length; ++i) high = high || bytes[i] > 127;
    while (length > 0 && bytes[length - 1] == 0) --length;
    if (length == 0) return;
    if (length > WIZIDRAW_TEXT_MAX) length = WIZIDRAW_TEXT_MAX;

    startWiziDrawObject(1020);
    putWiziDrawText("(66", 0);
    putWiziDrawUnsigned(W.penColour);
    putWiziDrawText(",1)", 2);
    putPoint(x, y);
    putComma();
    putWiziDrawInteger(W.textSize);
    putWiziDrawText(",1.0,0.0", 0);
    putWiziDrawInteger(W.textAngle);
    putWiziDrawText(".000,", 3);
    putLineBreak();
    putWiziDrawText("1.0,16.0,1", 2);
    putByte('(');
    putWiziDrawUnsigned(static_cast<uint32_t>(length));
    if (!high) {
        putWiziDrawText(",'", 3);
        for (size_t i = 0; i < length; ++i) putQuoted(bytes[i]);
    } else {
        putWiziDrawText(bytes[0] > 127 ? ",64,'" : ",'", 3);
        size_t i = 0;
        while (i < length) {
            if (bytes[i] <= 127) {
                putQuoted(bytes[i++]);
                continue;
            }
            if (i > 0) putWiziDrawText("',64,'", 3);
            for (; i < length && bytes[i] > 127; ++i) {
                const char key = wiziDrawSymbolKey(bytes[i]);
                // Keys are printable characters; the apostrophe's is doubled.
                putQuoted(key != 0 ? static_cast<uint8_t>(key) : bytes[i]);
            }
            if (i < length) putWiziDrawText("',0,'", 3);
        }
    }
    putWiziDrawText("')", 3);
    endWiziDrawRecord();
}

int runWiziDrawFileWriter() {
    resetWiziDrawWriterState();
    W.fullOutput = graphicsFilter.converterFlag != 0;
    initInterpreter(getGraphicsByte, ungetGraphicsByte);
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = onFrame;
    callbacks[OP_PEN] = onPen;
    callbacks[OP_BRUSH] = onBrush;
    callbacks[OP_MOVE_TO] = onMoveTo;
    callbacks[OP_LINE_TO] = onLineTo;
    callbacks[OP_RECTANGLE] = onRectangle;
    callbacks[OP_POLYLINE] = onPolyline;
    callbacks[OP_POLYGON] = onPolygon;
    callbacks[OP_ELLIPSE] = onEllipse;
    callbacks[OP_BEZIER] = onBezier;
    callbacks[OP_POLYBEZIER] = onBezier;
    callbacks[OP_TEXT_ANGLE] = onTextAngle;
    callbacks[OP_FONT] = onFont;
    callbacks[OP_TEXT] = onText;
    installDriverTable3D(callbacks);
    InterpreterSettings& s = interpreterState.settings;
    s.deviceUnits = 1.0;
    s.deviceExtent = 15.0;
    s.arithmetic = ARITHMETIC_REAL;
    s.flip = 1;
    s.shiftToPositive = 1;

    runDecomposingLoop(nullptr);
    if (W.objects < 1) graphicsFatalExit(18);
    putWiziDrawText("9,M11DRAW,V6", 1);
    closeInterpreter();
    if (buffer.values != nullptr) freeTracked(buffer.values);
    buffer = PointBuffer{};
    return 0;
}
