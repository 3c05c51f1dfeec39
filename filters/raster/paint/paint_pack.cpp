// Run-length packing of one Paint row.
#include "filters/raster/paint/paint.h"

uint32_t packPaintRow(const uint8_t* row, uint32_t n, uint8_t* out) {
    uint32_t length = 0;
    uint32_t literalAt = 0;  // the open literal record's count byte
    uint32_t literalCount = 0;
    auto addLiteral = [&](uint8_t byte) {
        if (literalCount == 0 || literalCount == PAINT_RECORD_MAX) {
            literalAt = length++;
            literalCount = 0;
        }
        out[length++] = byte;
        out[literalAt] = static_cast<uint8_t>(++literalCount);
    };
    // The row as runs of equal bytes, each at most 255 long: runs of 4 or more
    // are run records, shorter ones join the open literal record.
    for (uint32_t i = 0; i < n;) {
        uint32_t run = 1;
        while (i + run < n && run < PAINT_RECORD_MAX && row[i + run] == row[i]) ++run;
        if (run >= PAINT_RUN_MIN) {
            out[length++] = 0;
            out[length++] = static_cast<uint8_t>(run);
            out[length++] = row[i];
            literalCount = 0;
        } else {
            for (uint32_t k = 0; k < run; ++k) addLiteral(row[i]);
        }
        i += run;
    }
    return length;
}
