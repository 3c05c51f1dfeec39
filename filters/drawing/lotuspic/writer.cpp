// The Lotus PIC writer: the graphics rendering library's callbacks turned
// into PIC commands.
#include <cstdlib>
#include <cstring>

#include "filters/drawing/lotuspic/lotuspic.h"
#include "gfxformat/gfxio.h"
#include "gfxformat/format.h"
#include "gfxlib/interp.h"

const uint8_t PicHeader[PIC_HEADER_SIZE] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x44,
                                            0x00, 0x00, 0x00, 0x00, 0x0C, 0x7F, 0x09, 0x06};

const PicColour PicColourTable[PIC_COLOURS] = {
    {0, 0, 0},     {0, 0, 255},   {0, 255, 0},   {0, 255, 255}, {255, 0, 0},   {255, 0, 255},
    {255, 255, 0}, {255, 255, 255}, {0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {255, 0, 0},
    {0, 0, 0},     {0, 0, 255},   {0, 255, 0},   {255, 255, 255},
};

PicWriterState picWriter;

namespace {

PicWriterState& W = picWriter;
const AttributeState& attributes() { return interpreterState.attributes; }

constexpr uint16_t POLYGON_RUN = 254;     // a run when more than 255 points remain
constexpr uint16_t POLYGON_RUN_MAX = 255;  // the count byte holds at most 254

void putByte(uint8_t b) { putGraphicsByte(b); }

void putPoint(int16_t x, int16_t y) {
    putPicCoordinate(x);
    putPicCoordinate(y);
}

void putColourCommand(int index) {
    if (index == W.lastColour) return;
    putByte(static_cast<uint8_t>(PIC_COLOUR + index));
    W.lastColour = index;
}

uint16_t picFrame(void*) {
    for (uint8_t b : PicHeader) putByte(b);
    return 0;
}

uint16_t picPen(void*) {
    W.penStyle = attributes().pen.style;
    W.penColour = nearestPicColour(attributes().pen.colour);
    return 0;
}

uint16_t picBrush(void*) {
    W.brushStyle = attributes().brush.style;
    W.brushColour = nearestPicColour(attributes().brush.colour);
    return 0;
}

void moveOrLine(uint8_t opcode) {
    int16_t x, y;
    if (!readDevicePoint(x, y)) return;
    W.currentX = x;
    W.currentY = y;
    putPenColour();
    putByte(opcode);
    putPoint(x, y);
}

uint16_t picMoveTo(void*) {
    moveOrLine(PIC_MOVE);
    return 0;
}

uint16_t picLineTo(void*) {
    moveOrLine(PIC_LINE);
    return 0;
}

uint16_t picRectangle(void*) {
    int16_t x1, y1, x2, y2;
    if (!readDevicePoint(x1, y1) || !readDevicePoint(x2, y2)) return 0;
    putPenColour();
    putBrushColour();
    putByte(W.penStyle != 0 ? PIC_OUTLINED_POLYGON : PIC_POLYGON);
    putByte(4);
    putPoint(x1, y1);
    putPoint(x2, y1);
    putPoint(x2, y2);
    putPoint(x1, y2);
    putPoint(x1, y1);
    return 0;
}

void writePolyline() {
    putPenColour();
    int16_t x, y;
    if (!readDevicePoint(x, y)) return;
    putByte(PIC_MOVE);
    putPoint(x, y);
    while (readDevicePoint(x, y)) {
        putByte(PIC_LINE);
        putPoint(x, y);
    }
}

uint16_t picPolyline(void*) {
    writePolyline();
    return 0;
}

// Runs of 254 points while more than 255 remain, then one of the rest; each
// run's count byte is its length less one. A record cut short ends with the
// points it held.
uint16_t picPolygon(void*) {
    if (W.brushStyle == 9) {
        writePolyline();
        return 0;
    }
    putBrushColour();
    uint32_t remaining = interpreterState.current.expectedPoints;
    while (remaining > 0) {
        const uint32_t want = remaining <= POLYGON_RUN_MAX ? remaining : POLYGON_RUN;
        int16_t xs[POLYGON_RUN_MAX], ys[POLYGON_RUN_MAX];
        uint32_t got = 0;
        while (got < want && readDevicePoint(xs[got], ys[got])) ++got;
        if (got == 0) break;
        putByte(PIC_OUTLINED_POLYGON);
        putByte(static_cast<uint8_t>(got - 1));
        for (uint32_t i = 0; i < got; ++i) putPoint(xs[i], ys[i]);
        if (got < want) break;
        remaining -= got;
    }
    return 0;
}

uint16_t picTextAngle(void*) {
    W.textAngle = picTextDegrees(attributes().textAngle);
    return 0;
}

uint16_t picFont(void*) {
    W.fontSize = attributes().font.size.value;
    W.advance = static_cast<uint16_t>(3u * static_cast<uint16_t>(W.fontSize) / 5u);
    return 0;
}

uint16_t picText(void*) {
    const TextState& t = attributes().text;
    W.currentX = t.position.x;
    W.currentY = t.position.y;
    putPenColour();
    putByte(PIC_FONT);
    putByte(0);
    putByte(PIC_MOVE);
    putPoint(t.position.x, t.position.y);
    if (t.length == 0 || t.text == nullptr) return 0;
    // The characters up to the first NUL; the PIC text is closed by one.
    const size_t characters = strnlen(t.text, t.length);
    // The width is saturated: the format's signed field holds no more.
    const uint64_t width = uint64_t{characters} * W.advance;
    putByte(PIC_TEXT_SIZE);
    putPicCoordinate(static_cast<int16_t>(width > 32767 ? 32767 : width));
    putPicCoordinate(W.fontSize);
    putByte(PIC_TEXT);
    putByte(static_cast<uint8_t>(picDirectionCode(W.textAngle) * 16 + 7));
    for (size_t i = 0; i < characters; ++i) putByte(static_cast<uint8_t>(t.text[i]));
    putByte(0);
    return 0;
}

}  // namespace

void resetPicWriterState() { picWriter = PicWriterState{}; }

int nearestPicColour(uint32_t colour) {
    const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < PIC_COLOURS; ++i) {
        const PicColour& c = PicColourTable[i];
        const int d = std::abs(r - c.red) + std::abs(g - c.green) + std::abs(b - c.blue);
        if (d == 0) return i;
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

void putPicCoordinate(int16_t value) {
    const uint16_t v = static_cast<uint16_t>(value);
    putByte(static_cast<uint8_t>(v >> 8));
    putByte(static_cast<uint8_t>(v));
    W.coordinateBytes += 2;
}

void putPenColour() {
    if (W.penStyle != 0) putColourCommand(W.penColour);
}

void putBrushColour() {
    if (W.brushStyle != 9) putColourCommand(W.brushColour);
}

int picDirectionCode(int degrees) {
    if (degrees == 0) return 0;
    if (degrees <= 135) return 3;
    if (degrees <= 225) return 2;
    return 1;
}

int picTextDegrees(uint16_t hundredths) {
    // Up to 35999 the record holds the angle as it is; beyond, only a negative
    // number read as unsigned can have put the value there.
    const int degrees = hundredths <= 35999 ? hundredths / 100 : static_cast<int16_t>(hundredths) / 100;
    return ((degrees % 360) + 360) % 360;
}

int runPicWriter() {
    resetPicWriterState();
    initInterpreter(getGraphicsByte, ungetGraphicsByte);
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = picFrame;
    callbacks[OP_PEN] = picPen;
    callbacks[OP_BRUSH] = picBrush;
    callbacks[OP_MOVE_TO] = picMoveTo;
    callbacks[OP_LINE_TO] = picLineTo;
    callbacks[OP_RECTANGLE] = picRectangle;
    callbacks[OP_POLYGON] = picPolygon;
    callbacks[OP_POLYLINE] = picPolyline;
    callbacks[OP_TEXT_ANGLE] = picTextAngle;
    callbacks[OP_FONT] = picFont;
    callbacks[OP_TEXT] = picText;
    installDriverTable3D(callbacks);
    InterpreterSettings& s = interpreterState.settings;
    s.deviceUnits = 72.0;
    s.deviceExtent = 2311.0;
    s.arithmetic = ARITHMETIC_INTEGER;
    s.flip = 0;
    s.shiftToPositive = 1;

    runDecomposingLoop(nullptr);
    putByte(PIC_END);
    closeInterpreter();
    // Nothing drawn: no picture (the output goes).
    if (W.coordinateBytes == 0) graphicsFatalExit(18);
    return 0;
}
