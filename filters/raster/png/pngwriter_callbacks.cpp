// The PNG writer's converter: the interpreter reads the intermediate and
// hands the writer its palette, grey-levels and raster records.
#include "filters/raster/png/pngwriter.h"

#include <cstring>

#include "gfxformat/filter.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"

namespace {

PngWriterState& wr() { return pngWriter; }

uint16_t returnZero(void*) { return 0; }

uint32_t readInterpreterRow(uint8_t* buffer, uint32_t byteCount) { return readRasterRow(buffer, byteCount); }

// The raster header the interpreter read.
void takeRasterInfo() {
    PngWriterState& w = wr();
    const RasterInfo& r = interpreterState.attributes.raster;
    w.width = r.width;
    w.height = r.height;
    w.bitDepth = r.bitsPerPixel <= 24 ? static_cast<uint8_t>(r.bitsPerPixel) : 0;  // 0: refused
    w.rowLength = r.bytesPerRow;
    w.xResolution = r.xResolution;
    w.yResolution = r.yResolution;
    w.readRow = readInterpreterRow;
}

int pngWriterConverter(const GraphicsConverterCall&) { return runPngWriter(); }

}  // namespace

// A palette the interpreter could not take (more than 256 entries), or one
// without entries, is no palette.
uint16_t markPaletteSeen(void*) {
    PngWriterState& w = wr();
    const PaletteTable& p = interpreterState.attributes.palette;
    if (p.count == 0 || p.count > TABLE_ENTRIES_MAX) return 0;
    std::memcpy(w.palette, p.entries, 3 * size_t(p.count));
    w.paletteCount = p.count;
    w.paletteSeen = true;
    return 0;
}

// Levels the interpreter could not take (more than 256) are no grey levels.
uint16_t buildGreyMap(void*) {
    PngWriterState& w = wr();
    const GreyLevelTable& g = interpreterState.attributes.greyLevels;
    if (g.count == 0 || g.count > TABLE_ENTRIES_MAX) return 0;
    buildGreyMapFromLevels(g.levels, g.count);
    w.greyLevelsSeen = true;
    return 0;
}

// The first raster record makes the picture; later ones are read past.
uint16_t writePngRaster(void*) {
    if (wr().rasterWritten) return 0;
    takeRasterInfo();
    writePngRasterFromState();
    return 0;
}

uint16_t writePngRgbRaster(void*) {
    if (wr().rasterWritten) return 0;
    takeRasterInfo();
    writePngRgbRasterFromState();
    return 0;
}

int runPngWriter() {
    PngWriterState& w = wr();
    initInterpreter(getGraphicsByte, nullptr);
    w.rasterSeen = w.paletteSeen = w.greyLevelsSeen = false;
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = returnZero;
    callbacks[OP_PALETTE] = markPaletteSeen;
    callbacks[OP_GREY_LEVELS] = buildGreyMap;
    callbacks[OP_RASTER] = writePngRaster;
    callbacks[OP_RASTER_RGB] = writePngRgbRaster;
    installDriverTable(callbacks);
    interpreterState.settings.deviceUnits = 72.0;
    interpreterState.settings.shiftToPositive = 1;
    runRecordLoop(nullptr);
    closeInterpreter();
    if (!w.rasterSeen) graphicsFatalExit(EXIT_NOTHING_TO_CONVERT);
    return 0;
}

int startPngWriter(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("png-writer"), pngWriterConverter);
}
