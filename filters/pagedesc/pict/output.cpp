// Counted byte output of the PICT writer, its colours and patterns.
#include "filters/pagedesc/pict/pict.h"

#include <cstdlib>

#include "gfxformat/gfxio.h"

PictWriterState pictWriter;

void resetPictWriterState() { pictWriter = PictWriterState{}; }

int putCountedGraphicsByte(uint16_t value) {
    putGraphicsByte(value & 0xFF);
    ++pictWriter.byteCount;
    return 0;
}

void putPictByte(uint8_t value) { putCountedGraphicsByte(value); }

void putPictBytes(const uint8_t* bytes, size_t count) {
    putGraphicsBytes(bytes, static_cast<uint32_t>(count));
    pictWriter.byteCount += static_cast<uint32_t>(count);
}

void putPictWord(uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    putPictBytes(bytes, sizeof bytes);
}

void putPictLong(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    putPictBytes(bytes, sizeof bytes);
}

void putPictOpcode(uint16_t opcode) {
    if (pictWriter.version1) putPictByte(static_cast<uint8_t>(opcode));
    else putPictWord(opcode);
}

uint32_t oldStyleColour(uint32_t rgb) {
    // Indexed by red, green, blue on (bits 2, 1, 0).
    static const uint32_t colours[8] = {33, 409, 341, 273, 205, 137, 69, 30};
    unsigned index = ((rgb >> 23) & 1) << 2 | ((rgb >> 15) & 1) << 1 | ((rgb >> 7) & 1);
    return colours[index];
}

const PatternRow BrushPatternTable[9] = {
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, BRUSH_PATTERN},
    {{0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}, BRUSH_PATTERN},
    {{0xCC, 0x99, 0x33, 0x66, 0xCC, 0x99, 0x33, 0x66}, BRUSH_PATTERN},
    {{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}, BRUSH_PATTERN},
    {{0x66, 0x33, 0x99, 0xCC, 0x66, 0x33, 0x99, 0xCC}, BRUSH_PATTERN},
    {{0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22}, BRUSH_PATTERN},
    {{0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0xFF}, BRUSH_PATTERN},
    {{0x88, 0x55, 0x22, 0x55, 0x88, 0x55, 0x22, 0x55}, BRUSH_PATTERN},
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, BRUSH_HOLLOW},
};

uint16_t pictVersion1FromVariant(const char* variant) {
    const char* p = variant;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 1000) value = 1000;  // any larger value selects version 2 as well
    }
    if (negative) value = -value;
    return (value == 2 || value == 3) ? 1 : 0;
}
