// The MacPaint writer: the first raster record of a graphics intermediate,
// cut or padded to 576 x 720 and dithered to one bit, into a MacPaint file.
#include <cstring>

#include "filters/raster/macpaint/macpaint.h"
#include "filters/raster/paint/paint.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/kernel.h"

namespace {

// A row of 72 white bytes, packed.
constexpr uint8_t WHITE_ROW[2] = {0xB9, 0x00};

}  // namespace

uint16_t writeMacPaintRaster(void* context) {
    BitmapWriterState& s = bitmapWriter;
    if (s.rasterWritten) return 0;
    s.rasterWritten = true;
    auto* c = static_cast<BitmapWriterContext*>(context);
    const RasterInfo& r = interpreterState.attributes.raster;
    uint32_t rowBytes = 0, oneBit = 0;
    takeBitmapRowBuffers(r.width, r.bitsPerPixel, MACPAINT_ROW_BYTES, false, &rowBytes, &oneBit);
    const bool dithered = r.bitsPerPixel != 1;
    const bool invert =
        dithered || macPaintInvertsOneBitRows(c->greyTable, interpreterState.attributes.palette.entries[0][0]);
    static const uint8_t keepTopBits[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    uint8_t* row = s.row;
    uint32_t y = 0;
    for (; y < MACPAINT_HEIGHT; ++y) {
        int32_t got = readOneBitRow(rowBytes, y);
        if (got < 0) break;
        uint32_t n = dithered ? static_cast<uint32_t>(got) : rowBytes;
        if (n > MACPAINT_ROW_BYTES) n = MACPAINT_ROW_BYTES;
        if (invert) invertBytes(row, n);
        // A row narrower than the picture ends inside its last byte: the pad
        // bits stay white, also when that byte is the 72nd.
        if (r.width < MACPAINT_WIDTH && n > 0 && r.width % 8 != 0) row[n - 1] &= keepTopBits[r.width % 8];
        std::memset(row + n, 0, MACPAINT_ROW_BYTES - n);
        uint32_t length = packMacPaintRow(row, MACPAINT_ROW_BYTES);
        for (uint32_t i = 0; i < length; ++i) putGraphicsByte(row[i]);
    }
    for (; y < MACPAINT_HEIGHT; ++y)
        for (uint8_t b : WHITE_ROW) putGraphicsByte(b);
    releaseBitmapWriter();
    return 0;
}

int runMacPaintWriter() {
    if (!takeBitmapWriterContext()) return EXIT_NO_MEMORY;
    initInterpreter(getGraphicsByte, ungetGraphicsByte);
    for (uint32_t i = 0; i < MACPAINT_HEADER_SIZE; ++i) putGraphicsByte(0);
    runBitmapRecordLoop(writeMacPaintRaster);
    if (!dropBitmapWriterContext()) graphicsFatalExit(EXIT_NOTHING_TO_CONVERT);
    return 0;
}

int runMacPaintWriterProgram(int argc, char** argv) {
    return startBitmapWriter(argc, argv, MACPAINT_FORMAT_NAME, runMacPaintWriter);
}
