// The bits of the two 1-bit formats: greys of colours, and which palettes
// make a writer invert its 1-bit rows.
#include "filters/raster/paint/paint.h"

uint16_t colourGrey(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint16_t>((9798u * red + 19235u * green + 3736u * blue) >> 15);
}

void invertBytes(uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

bool paintInvertsOneBitRows(const uint16_t* greyTable) { return greyTable[0] > greyTable[1]; }

bool macPaintInvertsOneBitRows(const uint16_t* greyTable, uint8_t entryZeroRed) {
    if (greyTable[0] != greyTable[1]) return greyTable[0] < greyTable[1];
    return entryZeroRed == 0;
}
