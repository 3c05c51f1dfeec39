// What the Paint and MacPaint writers share: the program entry, the palette
// callback, the row buffers and the reduction of a row to one bit per pixel.
#include <cstring>

#include "filters/raster/paint/paint.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/dither.h"
#include "gfxlib/interp.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"

BitmapWriterState bitmapWriter;

namespace {

// Both formats are 72 dots per inch.
constexpr double BITMAP_DEVICE_UNITS = 72.0;
// Room behind a row for the pixel reader's look-ahead.
constexpr uint64_t ROW_SLACK = 64;

// Grey levels as pixel values: a row of greys dithers through this table.
struct IdentityGreys {
    uint16_t table[GREY_TABLE_ENTRIES];
    IdentityGreys() {
        for (uint32_t i = 0; i < GREY_TABLE_ENTRIES; ++i) table[i] = static_cast<uint16_t>(i);
    }
};
const IdentityGreys identityGreys;

}  // namespace

void resetBitmapWriterState() { bitmapWriter = BitmapWriterState{}; }

int startBitmapWriter(int argc, char** argv, const char* formatName, int (*converter)()) {
    parseArguments(argc, argv);
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", formatName)) graphicsFatalExit(0);
    const KernelOptions& o = kernelState.options;
    startProgress(getFileSize(o.intermediateName.c_str()), PROGRESS_READER);
    openGraphicsInput(o.intermediateName.c_str());
    openGraphicsOutput(o.foreignFile.c_str());
    int result = converter();
    if (result != 0) graphicsFatalExit(result);
    closeGraphicsFiles();
    deleteFile(o.intermediateName.c_str());
    finishProgress();
    return 0;
}

uint16_t paletteToGreyTable(void* context) {
    auto* c = static_cast<BitmapWriterContext*>(context);
    const PaletteTable& p = interpreterState.attributes.palette;
    // A record of more entries than a table holds carries none the interpreter kept.
    if (p.count > GREY_TABLE_ENTRIES) return 0;
    for (uint32_t i = 0; i < p.count; ++i)
        c->greyTable[i] = colourGrey(p.entries[i][0], p.entries[i][1], p.entries[i][2]);
    return 0;
}

bool takeBitmapWriterContext() {
    BitmapWriterState& s = bitmapWriter;
    s.context = static_cast<BitmapWriterContext*>(allocTracked(sizeof(BitmapWriterContext)));
    if (s.context == nullptr) return false;
    *s.context = BitmapWriterContext{};
    s.rasterWritten = false;
    return true;
}

void runBitmapRecordLoop(uint16_t (*rasterCallback)(void* context)) {
    DriverCallbacks callbacks = {};
    callbacks[OP_PALETTE] = paletteToGreyTable;
    callbacks[OP_RASTER] = rasterCallback;
    callbacks[OP_RASTER_RGB] = rasterCallback;
    installDriverTable(callbacks);
    interpreterState.settings.deviceUnits = BITMAP_DEVICE_UNITS;
    interpreterState.settings.shiftToPositive = 1;
    runRecordLoop(bitmapWriter.context);
    closeInterpreter();
}

bool dropBitmapWriterContext() {
    BitmapWriterState& s = bitmapWriter;
    if (s.context) freeTracked(s.context);
    s.context = nullptr;
    return s.rasterWritten;
}

void takeBitmapRowBuffers(uint32_t width, uint16_t bits, uint32_t minimumBytes, bool packedToo,
                          uint32_t* rowBytes, uint32_t* oneBitBytes) {
    uint64_t stored = (uint64_t{width} * bits + 7) / 8;
    uint64_t oneBit = (uint64_t{width} + 7) / 8;
    uint64_t largest = stored > oneBit ? stored : oneBit;
    if (largest > BITMAP_ROW_MAX) graphicsFatalExit(EXIT_NOTHING_TO_CONVERT);
    if (largest < minimumBytes) largest = minimumBytes;
    bitmapWriter.row = static_cast<uint8_t*>(allocTracked(static_cast<size_t>(largest + ROW_SLACK)));
    if (bitmapWriter.row == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    if (packedToo) {
        bitmapWriter.packed = static_cast<uint8_t*>(allocTracked(static_cast<size_t>(paintPackedBound(oneBit))));
        if (bitmapWriter.packed == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    }
    *rowBytes = static_cast<uint32_t>(stored);
    *oneBitBytes = static_cast<uint32_t>(oneBit);
}

void releaseBitmapWriter() {
    BitmapWriterState& s = bitmapWriter;
    if (s.row) freeTracked(s.row);
    if (s.packed) freeTracked(s.packed);
    s.row = s.packed = nullptr;
}

int32_t readOneBitRow(uint32_t rowBytes, uint32_t y) {
    const CurrentRecord& c = interpreterState.current;
    const RasterInfo& r = interpreterState.attributes.raster;
    uint8_t* row = bitmapWriter.row;
    if (c.bytesConsumed >= c.length) return -1;
    // Nothing taken: the data ended (or the rows hold no bytes at all).
    if (readRasterRow(row, rowBytes) == 0) return -1;
    if (r.bitsPerPixel == 24) {
        // Each pixel dithers through its own grey (blue, green, red on file).
        for (uint32_t x = 0; x < r.width; ++x)
            row[x] = static_cast<uint8_t>(colourGrey(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
        return static_cast<int32_t>(ditherRow(row, 8, r.width, identityGreys.table, y));
    }
    return static_cast<int32_t>(
        ditherRow(row, r.bitsPerPixel, r.width, bitmapWriter.context->greyTable, y));
}
