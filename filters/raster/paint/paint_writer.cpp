// The Paint writer: the first raster record of a graphics intermediate into a
// Paint file, deeper rasters dithered to one bit.
#include <cstring>

#include "filters/raster/paint/paint.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/byteorder.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace {

constexpr size_t ROW_SPOOL_BUFFER = 1024;

void putWord(uint16_t value) {
    putGraphicsByte(value & 0xFF);
    putGraphicsByte(value >> 8);
}

void writePaintHeader(const RasterInfo& r) {
    const uint16_t xRes = r.xResolution, yRes = r.yResolution;
    uint16_t words[PAINT_HEADER_WORDS] = {
        PAINT_KEY1, PAINT_KEY2, static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height),
        xRes,       yRes,       xRes,                           yRes,
        xRes,       yRes,       PAINT_X_ASPECT_CORRECTION,      0,
        0,          0,          0,                              0};
    // Other readers check that the 16 words XOR to 0.
    uint16_t check = 0;
    for (uint16_t w : words) check ^= w;
    words[PAINT_CHECKSUM_WORD] = check;
    uint8_t bytes[PAINT_HEADER_SIZE];
    for (uint32_t i = 0; i < PAINT_HEADER_WORDS; ++i) storeWord(words[i], bytes + 2 * i, 0);
    for (uint8_t b : bytes) putGraphicsByte(b);
}

// One packed row: its length joins the map in the output, its bytes the spool.
void putPackedRow(int spool, const uint8_t* row, uint32_t n) {
    uint32_t length = packPaintRow(row, n, bitmapWriter.packed);
    putWord(static_cast<uint16_t>(length));
    pushVirtualBytes(spool, bitmapWriter.packed, length);
}

void copySpoolToOutput(int spool) {
    uint8_t block[512];
    for (size_t n; (n = readVirtualBytes(spool, block, sizeof block)) > 0;)
        for (size_t i = 0; i < n; ++i) putGraphicsByte(block[i]);
}

}  // namespace

uint16_t writePaintRaster(void* context) {
    BitmapWriterState& s = bitmapWriter;
    if (s.rasterWritten) return 0;
    s.rasterWritten = true;
    auto* c = static_cast<BitmapWriterContext*>(context);
    const RasterInfo& r = interpreterState.attributes.raster;
    if (r.width > PAINT_SIDE_MAX || r.height > PAINT_SIDE_MAX) graphicsFatalExit(EXIT_NOTHING_TO_CONVERT);
    uint32_t rowBytes = 0, oneBit = 0;
    takeBitmapRowBuffers(r.width, r.bitsPerPixel, 0, true, &rowBytes, &oneBit);
    writePaintHeader(r);

    // Dithered rows already have 1 for light.
    const bool invert = r.bitsPerPixel == 1 && paintInvertsOneBitRows(c->greyTable);
    uint32_t y = 0;
    for (; y < r.height; ++y) {
        int32_t n = readOneBitRow(rowBytes, y);
        if (n < 0) break;
        if (invert) invertBytes(s.row, static_cast<uint32_t>(n));
        putPackedRow(c->spool, s.row, static_cast<uint32_t>(n));
    }
    // Rows the raster lacks are white, so that the map matches the height.
    if (y < r.height) std::memset(s.row, 0xFF, oneBit);
    for (; y < r.height; ++y) putPackedRow(c->spool, s.row, oneBit);
    copySpoolToOutput(c->spool);
    releaseBitmapWriter();
    return 0;
}

int runPaintWriter() {
    if (!takeBitmapWriterContext()) return EXIT_NO_MEMORY;
    BitmapWriterContext* c = bitmapWriter.context;
    c->spool = createVirtualBuffer(ROW_SPOOL_BUFFER);
    if (c->spool < 0) return EXIT_NO_MEMORY;
    initInterpreter(getGraphicsByte, ungetGraphicsByte);
    runBitmapRecordLoop(writePaintRaster);
    deleteVirtualBuffer(c->spool);
    return dropBitmapWriterContext() ? 0 : EXIT_NOTHING_TO_CONVERT;
}

int runPaintWriterProgram(int argc, char** argv) {
    return startBitmapWriter(argc, argv, PAINT_FORMAT_NAME, runPaintWriter);
}
