#include "gfxlib/dither.h"

const uint16_t DitherMatrix[16] = {
    15,  105, 150, 240,
    180, 210, 45,  75,
    120, 30,  225, 135,
    195, 165, 90,  60,
};

uint32_t readPixel(const uint8_t* row, uint16_t depth, uint32_t x) {
    if (depth > 24) return 0;
    // The bit offset in 64 bits: a wide row of deep pixels passes 2^32 bits.
    uint64_t bit = uint64_t{x} * depth;
    uint64_t i = bit / 8;
    uint32_t v = row[i];
    if (depth > 8) v |= uint32_t{row[i + 1]} << 8;
    if (depth == 1 || depth == 2 || depth == 4) v >>= 8 - depth - static_cast<uint32_t>(bit % 8);
    return v & ((uint32_t{1} << depth) - 1);
}

int ditherThreshold(uint16_t grey, uint32_t x, uint32_t y) {
    return grey > DitherMatrix[(y & 3) * 4 + (3 - (x & 3))] ? 1 : 0;
}

uint32_t ditherRow(uint8_t* row, uint16_t depth, uint32_t count, const uint16_t* greyTable,
                   uint32_t y, int32_t extra) {
    (void)extra;
    // Output byte j is stored once pixel 8j + 7 has been read, and every later
    // pixel lies beyond byte j of the source, so the row is rewritten in place.
    uint32_t out = 0;
    uint32_t accumulator = 0;
    for (uint32_t x = 0; x < count; ++x) {
        uint32_t v = readPixel(row, depth, x);
        if (depth > 1) v = static_cast<uint32_t>(ditherThreshold(greyTable[v & 0xFF], x, y));
        accumulator = (accumulator << 1) | (v & 1);
        if ((x & 7) == 7) row[out++] = static_cast<uint8_t>(accumulator);
    }
    uint32_t rest = count & 7;
    if (rest != 0) row[out++] = static_cast<uint8_t>(accumulator << (8 - rest));
    return out;
}
