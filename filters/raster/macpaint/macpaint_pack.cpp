// PackBits packing of one MacPaint row.
#include <cstring>

#include "filters/raster/macpaint/macpaint.h"

uint32_t packMacPaintRow(uint8_t* row, uint32_t n) {
    if (n > MACPAINT_ROW_BYTES) n = MACPAINT_ROW_BYTES;
    uint8_t in[MACPAINT_ROW_BYTES];
    std::memcpy(in, row, n);
    uint32_t length = 0;
    uint32_t literalAt = 0;
    uint32_t literalCount = 0;
    for (uint32_t i = 0; i < n;) {
        uint32_t run = 1;
        while (i + run < n && in[i + run] == in[i]) ++run;
        if (run >= 2) {
            // 257 - control bytes: the two's complement of run - 1.
            row[length++] = static_cast<uint8_t>(256 - (run - 1));
            row[length++] = in[i];
            literalCount = 0;
            i += run;
            continue;
        }
        if (literalCount == 0 || literalCount == PACKBITS_LITERAL_MAX) {
            literalAt = length++;
            literalCount = 0;
        }
        row[length++] = in[i++];
        row[literalAt] = static_cast<uint8_t>(literalCount++);
    }
    return length;
}
