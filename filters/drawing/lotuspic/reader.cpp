// The Lotus PIC reader: two passes over the picture, the first measuring what
// is drawn, the second writing the graphics intermediate with every point
// moved so that none is negative.
#include <cstring>

#include "filters/drawing/lotuspic/lotuspic.h"
#include "gfxformat/emit.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"

PicReaderState picReader;

namespace {

PicReaderState& S = picReader;

// The next byte; the end of the file ends the pass.
bool readByte(uint8_t& b) {
    const int c = getGraphicsByte();
    if (c < 0) {
        S.ended = true;
        return false;
    }
    b = static_cast<uint8_t>(c);
    return true;
}

bool readPoint(int16_t& x, int16_t& y) {
    int16_t rx, ry;
    if (!readPicCoordinate(rx) || !readPicCoordinate(ry)) return false;
    x = convertPicCoordinate(rx, 0);
    y = convertPicCoordinate(ry, 1);
    return true;
}

bool writing() { return S.pass == 1; }

void widenAxis(int32_t value, int axis) {
    int32_t& low = axis == 0 ? S.minX : S.minY;
    int32_t& high = axis == 0 ? S.maxX : S.maxY;
    if (value < low) low = value;
    if (value > high) high = value;
}

void widen(int32_t x, int32_t y) {
    widenAxis(x, 0);
    widenAxis(y, 1);
}

uint32_t colourOf(int index) {
    const PicColour& c = PicColourTable[index & 15];
    return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
}

void onMove(uint8_t) {
    int16_t x, y;
    if (!readPoint(x, y)) return;
    S.x = x;
    S.y = y;
    if (!writing()) return;
    setPicPen(1);
    emitMoveTo(x, y);
}

void onLine(uint8_t) {
    int16_t x, y;
    if (!readPoint(x, y)) return;
    S.x = x;
    S.y = y;
    if (writing()) emitLineTo(x, y);
}

void onPolygon(uint8_t opcode) {
    uint8_t n;
    if (!readByte(n)) return;
    IntPoint points[257];
    uint16_t count = 0;
    for (int i = 0; i <= n; ++i, ++count)
        if (!readPoint(points[i].x, points[i].y)) return;  // cut by the end: not drawn
    if (points[count - 1].x != points[0].x) points[count++] = points[0];
    if (!writing()) return;
    const bool outlined = opcode == PIC_OUTLINED_POLYGON;
    setPicPen(outlined ? 1 : 0);
    setPicBrush();
    emitPolygon(count, points);
    if (!outlined) setPicPen(1);
}

void onFont(uint8_t) {
    uint8_t f;
    if (readByte(f)) S.fontByte = f;
}

void onTextSize(uint8_t) {
    int16_t w, h;
    if (!readPicCoordinate(w) || !readPicCoordinate(h)) return;
    S.textWidth = w;
    S.textHeight = h;
}

void onColour(uint8_t opcode) { S.colour = opcode - PIC_COLOUR; }

void onEnd(uint8_t) { S.ended = true; }

void onText(uint8_t) {
    uint8_t d;
    if (!readByte(d)) return;
    // The first 63 characters are kept; the rest is read and dropped to the NUL.
    size_t length = 0;
    for (;;) {
        uint8_t c;
        if (!readByte(c)) return;  // no NUL before the end: not drawn
        if (c == 0) break;
        if (length < PIC_TEXT_AREA - 1) S.text[length++] = static_cast<char>(c);
    }
    S.text[length] = '\0';
    const int16_t h = S.textHeight;
    const int16_t product = static_cast<int16_t>(static_cast<int32_t>(length) * h * 3);
    const int16_t w = static_cast<int16_t>(product / 5);
    const int direction = d >> 4;
    int16_t angle = 0;
    if (!writing()) {
        if (direction == 1 || direction == 3)
            widen(int32_t{S.x} + S.textWidth, int32_t{S.y} + w);
        else
            widen(int32_t{S.x} + w, int32_t{S.y} + h);
    }
    if (direction == 1) angle = 27000;
    else if (direction == 2) angle = 18000;
    else if (direction == 3) angle = 9000;
    int32_t x = S.x, y = S.y;
    alignPicText(d & 15, product, h, x, y);
    if (!writing()) return;
    if (angle != 0) emitTextAngle(angle);
    emitFont(h, S.fontByte == 1 ? "Courier" : "Helvetica");
    setPicPen(1);
    emitText(static_cast<int16_t>(x < 0 ? 0 : x), static_cast<int16_t>(y < 0 ? 0 : y), S.text);
    if (angle != 0) emitTextAngle(0);
}

void runPass() {
    S.ended = false;
    for (;;) {
        uint8_t b;
        if (!readByte(b)) return;
        for (const PicCommand* c = PicCommandTable; c->opcode != 0; ++c) {
            if (c->opcode != b) continue;
            c->handler(b);
            break;
        }
        if (S.ended) return;
    }
}

}  // namespace

const PicCommand PicCommandTable[PIC_COMMANDS + 1] = {
    {PIC_MOVE, onMove},   {PIC_LINE, onLine},   {PIC_POLYGON, onPolygon}, {PIC_OUTLINED_POLYGON, onPolygon},
    {PIC_FONT, onFont},   {PIC_TEXT_SIZE, onTextSize},
    {0xB0, onColour},     {0xB1, onColour},     {0xB2, onColour},         {0xB3, onColour},
    {0xB4, onColour},     {0xB5, onColour},     {0xB6, onColour},         {0xB7, onColour},
    {0xB8, onColour},     {0xB9, onColour},     {0xBA, onColour},         {0xBB, onColour},
    {0xBC, onColour},     {0xBD, onColour},     {0xBE, onColour},         {0xBF, onColour},
    {PIC_TEXT, onText},
    {0x60, onEnd},        {0x61, onEnd},        {0x62, onEnd},            {0x63, onEnd},
    {0x64, onEnd},        {0x65, onEnd},        {0x66, onEnd},            {0x67, onEnd},
    {0x68, onEnd},        {0x69, onEnd},        {0x6A, onEnd},            {0x6B, onEnd},
    {0x6C, onEnd},        {0x6D, onEnd},        {0x6E, onEnd},            {0x6F, onEnd},
    {0, nullptr},
};

void resetPicReaderState() { picReader = PicReaderState{}; }

int16_t convertPicCoordinate(int32_t value, int axis) {
    if (S.pass == 0) {
        widenAxis(value, axis);
        return static_cast<int16_t>(value);
    }
    return static_cast<int16_t>(static_cast<uint16_t>(value + (axis == 0 ? S.dx : S.dy)));
}

bool readPicCoordinate(int16_t& value) {
    uint8_t high, low;
    if (!readByte(high) || !readByte(low)) return false;
    value = static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
    return true;
}

void setPicPen(int16_t style) { emitPen(style, colourOf(S.colour), 1, 1); }

void setPicBrush() { emitBrush(1, colourOf(S.colour)); }

void alignPicText(int alignment, int16_t product, int16_t h, int32_t& x, int32_t& y) {
    const int32_t w = product / 5, half = product / 10;
    const int32_t halfHeight = static_cast<uint16_t>(h) >> 1;
    switch (alignment) {
    case 0: x -= half, y -= halfHeight; break;
    case 1: y -= halfHeight; break;
    case 2: x -= half, y -= h; break;
    case 3: x -= w, y -= halfHeight; break;
    case 4: x -= half; break;
    case 5: y -= h; break;
    case 6: x -= w, y -= h; break;
    case 8: x -= w; break;
    default: break;
    }
    x = static_cast<int16_t>(static_cast<uint16_t>(x));
    y = static_cast<int16_t>(static_cast<uint16_t>(y));
}

int runPicReader() {
    uint8_t header[PIC_HEADER_SIZE];
    for (uint8_t& b : header) {
        const int c = getGraphicsByte();
        if (c < 0) return 9;
        b = static_cast<uint8_t>(c);
    }
    if (std::memcmp(header, PicHeader, PIC_HEADER_SIZE) != 0) return 9;

    S.pass = 0;
    S.minX = S.minY = S.maxX = S.maxY = 0;
    runPass();

    // Pass 1 starts with the colour, font byte and text size pass 0 ended with.
    S.pass = 1;
    if (seekGraphicsFile(graphicsFiles.inputHandle, 0) < 0) return EXIT_READ_ERROR;
    S.dx = S.minX < 0 ? -S.minX : 0;
    S.dy = S.minY < 0 ? -S.minY : 0;
    const int32_t left = S.minX + S.dx, top = S.minY + S.dy, right = S.maxX + S.dx, bottom = S.maxY + S.dy;
    emitHeader();
    emitFrame(PIC_MODULE, PIC_READER_UNITS, static_cast<int16_t>(left), static_cast<int16_t>(top),
              static_cast<int16_t>(right), static_cast<int16_t>(bottom));
    for (size_t i = 0; i < PIC_HEADER_SIZE; ++i)
        if (getGraphicsByte() < 0) break;
    runPass();
    emitEnd();
    return 0;
}
