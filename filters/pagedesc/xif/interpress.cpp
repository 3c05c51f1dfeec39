// The Interpress master of the XIF writer's Interpress mode: the collected
// raster as one pixel array, in the Interpress encoding, either as a colour
// master with a YES colour map or as a one-bit grey raster-encoding master.
// Bytes go straight to the graphics output, outside the tagged-record count.
#include <cstring>
#include <initializer_list>

#include "filters/pagedesc/xif/xif.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/vbuf.h"

namespace {

constexpr const char* COLOUR_HEADER = "Interpress/Xerox/3.0 ";
constexpr const char* GREY_HEADER = "Interpress/Xerox/2.1/RasterEncoding/1.0 ";

// Token bytes.
constexpr uint8_t SHORT_OP = 0x80;
constexpr uint8_t LONG_OP = 0xA0;
constexpr uint8_t SEQ_INTEGER = 0xC2;
constexpr uint8_t SEQ_RATIONAL = 0xC4;
constexpr uint8_t SEQ_IDENTIFIER = 0xC5;
constexpr uint8_t SEQ_PIXEL_VECTOR = 0xE9;
constexpr uint16_t SHORT_OP_MAX = 30;
constexpr int32_t SHORT_NUMBER_MIN = -4000;
constexpr int32_t SHORT_NUMBER_MAX = 28767;
constexpr int32_t SHORT_NUMBER_BIAS = 4000;

// Operators.
constexpr uint16_t OP_18 = 18, OP_19 = 19, OP_20 = 20, OP_21 = 21;
constexpr uint16_t OP_102 = 102, OP_MASTER_END = 103, OP_106 = 106, OP_107 = 107;
constexpr uint16_t OP_TRANSLATE = 162, OP_ROTATE = 163, OP_CONCAT = 165;
constexpr uint16_t OP_166 = 166, OP_168 = 168, OP_DUP = 181, OP_231 = 231;
constexpr uint16_t OP_MAKEVEC = 283, OP_410 = 410, OP_FINDCOLORMODELOPERATOR = 422, OP_427 = 427;
constexpr uint16_t OP_MAKEPIXELARRAY = 450;

// The pixel size as a fraction of a metre: 1/72 inch.
constexpr int32_t PIXEL_SIZE_NUMERATOR = 254;
constexpr int32_t PIXEL_SIZE_DENOMINATOR = 720000;
constexpr uint32_t COLOURS_MAX = 254;

void ints(std::initializer_list<int32_t> values) {
    for (int32_t v : values) putInterpressInteger(v);
}

void colourModel(const char* name) {
    putInterpressIdentifier("Xerox");
    putInterpressIdentifier(name);
    putInterpressInteger(2);
    putInterpressOp(OP_MAKEVEC);
    putInterpressOp(OP_FINDCOLORMODELOPERATOR);
    putInterpressOp(OP_231);
}

// The pixel array's transform: a quarter turn and the height up.
void pixelTransform(uint32_t height) {
    putInterpressInteger(-90);
    putInterpressOp(OP_ROTATE);
    putInterpressInteger(0);
    putInterpressInteger(static_cast<int32_t>(height));
    putInterpressOp(OP_TRANSLATE);
    putInterpressOp(OP_CONCAT);
}

}  // namespace

uint32_t interpressPaddedRow(uint32_t width, uint16_t bits) {
    const uint32_t d = 8 / (8 / bits);
    return ((d * width + 7) / 8 + 3) & ~3u;
}

bool interpressVectorFits(uint32_t width, uint32_t height, uint16_t bits) {
    return uint64_t{interpressPaddedRow(width, bits)} * height + 4 <= INTERPRESS_LENGTH_MAX;
}

void putInterpressByte(uint8_t byte) { putGraphicsByte(byte); }

void putInterpressBytes(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) putInterpressByte(static_cast<uint8_t>(value >> (8 * i)));
}

void writeInterpressHeader(const char* text) {
    for (const char* p = text; *p; ++p) putInterpressByte(static_cast<uint8_t>(*p));
}

void putInterpressOp(uint16_t op) {
    if (op <= SHORT_OP_MAX) {
        putInterpressByte(static_cast<uint8_t>(SHORT_OP | op));
    } else {
        putInterpressByte(static_cast<uint8_t>(LONG_OP | (op >> 8)));
        putInterpressByte(static_cast<uint8_t>(op & 0xFF));
    }
}

// Values outside the short form's range go out as an integer sequence:
// positive ones in the fewest bytes whose top bit is clear, negative ones in
// four, so that the reader's unextended bytes give the value back.
void putInterpressInteger(int32_t value) {
    if (value >= SHORT_NUMBER_MIN && value <= SHORT_NUMBER_MAX) {
        putInterpressBytes(static_cast<uint32_t>(value + SHORT_NUMBER_BIAS), 2);
        return;
    }
    int n = 4;
    if (value > 0) {
        n = 1;
        while (n < 4 && static_cast<uint32_t>(value) >> (8 * n - 1) != 0) ++n;
    }
    putInterpressByte(SEQ_INTEGER);
    putInterpressByte(static_cast<uint8_t>(n));
    putInterpressBytes(static_cast<uint32_t>(value), n);
}

void putInterpressRational(int32_t numerator, int32_t denominator) {
    putInterpressByte(SEQ_RATIONAL);
    putInterpressByte(8);
    putInterpressBytes(static_cast<uint32_t>(numerator), 4);
    putInterpressBytes(static_cast<uint32_t>(denominator), 4);
}

void putInterpressIdentifier(const char* text) {
    const size_t n = std::strlen(text);
    putInterpressByte(SEQ_IDENTIFIER);
    putInterpressByte(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) putInterpressByte(static_cast<uint8_t>(text[i]));
}

int putInterpressPixelVector(uint32_t width, uint32_t height, uint16_t bits, int pixelBuffer) {
    if (bits < 1 || bits > 8 || !interpressVectorFits(width, height, bits)) return -1;
    const uint16_t d = static_cast<uint16_t>(8 / (8 / bits));
    const uint32_t length = interpressPaddedRow(width, bits) * height + 4;
    putInterpressByte(SEQ_PIXEL_VECTOR);
    putInterpressBytes(length, 3);
    putInterpressBytes(d, 2);
    putInterpressBytes(width, 2);
    uint8_t chunk[1024];
    for (;;) {
        const size_t n = readVirtualBytes(pixelBuffer, chunk, sizeof chunk);
        if (n == 0) break;
        putGraphicsBytes(chunk, static_cast<uint32_t>(n));
    }
    return 0;
}

int writeInterpressMaster(uint32_t width, uint32_t height, uint16_t bits, int pixelBuffer) {
    if (bits < 1 || bits > 8 || width == 0 || height == 0 || !interpressVectorFits(width, height, bits)) return -1;
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    if (xifWriter.options & XIF_OPT_COLOUR) {
        const uint32_t all = 1u << bits;
        const int32_t n = static_cast<int32_t>(all < COLOURS_MAX ? all : COLOURS_MAX);
        writeInterpressHeader(COLOUR_HEADER);
        putInterpressOp(OP_102);

        putInterpressOp(OP_106);
        ints({10000, 0, 0, 10000, 0, 0, 6});
        putInterpressOp(OP_MAKEVEC);
        colourModel("YESLinear");
        putInterpressInteger(0);
        putInterpressOp(OP_21);
        putInterpressOp(OP_107);

        putInterpressOp(OP_106);
        putInterpressRational(PIXEL_SIZE_NUMERATOR, PIXEL_SIZE_DENOMINATOR);
        putInterpressRational(PIXEL_SIZE_NUMERATOR, PIXEL_SIZE_DENOMINATOR);
        putInterpressOp(OP_166);
        putInterpressOp(OP_168);

        const PaletteTable& palette = interpreterState.attributes.palette;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* e = palette.entries[i];
            const YesColour c = rgbToYes(e[0], e[1], e[2]);
            ints({c.y, c.e, c.s, 3});
            putInterpressOp(OP_MAKEVEC);
            putInterpressInteger(0);
            putInterpressOp(OP_20);
            putInterpressOp(OP_231);
        }

        putInterpressInteger(n);
        putInterpressOp(OP_MAKEVEC);
        colourModel("Map");
        putInterpressInteger(1);
        putInterpressOp(OP_21);

        ints({h, w, 1, n - 1, 0});
        pixelTransform(height);
        if (putInterpressPixelVector(width, height, bits, pixelBuffer) != 0) return -1;
        putInterpressOp(OP_MAKEPIXELARRAY);

        putInterpressInteger(4);
        putInterpressOp(OP_18);
        putInterpressInteger(1);
        putInterpressOp(OP_20);
        putInterpressOp(OP_427);
        putInterpressInteger(13);
        putInterpressOp(OP_19);
        ints({0, 0, w, h});
        putInterpressOp(OP_410);
        putInterpressOp(OP_107);
        putInterpressOp(OP_MASTER_END);
        return 0;
    }

    writeInterpressHeader(GREY_HEADER);
    putInterpressOp(OP_102);
    putInterpressRational(PIXEL_SIZE_NUMERATOR, PIXEL_SIZE_DENOMINATOR);
    putInterpressOp(OP_DUP);
    putInterpressInteger(2);
    putInterpressOp(OP_MAKEVEC);
    ints({w, h, 0});
    ints({h, w, 1, 1, 0});
    pixelTransform(height);
    if (putInterpressPixelVector(width, height, 1, pixelBuffer) != 0) return -1;
    putInterpressOp(OP_MAKEPIXELARRAY);
    ints({0, 1, 0, 3});
    putInterpressOp(OP_MAKEVEC);
    colourModel("GrayLinear");
    ints({0, 13086});
    putInterpressOp(OP_MASTER_END);
    return 0;
}
