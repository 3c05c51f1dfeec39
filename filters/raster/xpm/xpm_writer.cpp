// The XPM writer: the colours the intermediate gives (palette bytes scaled to
// 16 bits, colour-table words as they are) and its raster records of 1, 2, 4
// or 8 bits per pixel as XPM text. Grey levels reach it as a palette through
// the raster writers' default handling.
#include <cstdio>
#include <cstring>

#include "filters/raster/xpm/xpm.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"

XpmWriterState xpmWriter;

namespace {

constexpr double XPM_DEVICE_UNITS = 72.0;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

void putText(const char* text) {
    for (; *text; ++text) putGraphicsByte(static_cast<unsigned char>(*text));
}

void putHexWord(uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) putGraphicsByte(HEX_DIGITS[(value >> shift) & 0xF]);
}

bool bitsWritable(uint16_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

void writeHead(uint32_t width, uint32_t height, uint32_t colours, uint32_t keyLength) {
    char values[48];
    std::snprintf(values, sizeof values, "\"%u %u %u %u\",\n", unsigned(width), unsigned(height), unsigned(colours),
                  unsigned(keyLength));
    putText("/* XPM */\nstatic char * bitmap[] = {\n");
    putText(values);
    for (uint32_t i = 0; i < colours; ++i) {
        char key[2];
        const uint32_t n = xpmPixelKey(i, colours, key);
        putGraphicsByte('"');
        for (uint32_t k = 0; k < n; ++k) putGraphicsByte(key[k]);
        putText("\tc #");
        for (uint16_t component : xpmWriter.colours[i]) putHexWord(component);
        putText("\",\n");
    }
}

// One row string: exactly width pixels, each byte's pixels from its top bits down.
void writeRow(const uint8_t* row, uint32_t width, uint16_t bits, const char (*keys)[2], uint32_t keyLength) {
    putGraphicsByte('"');
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t x = 0; x < width; ++x) {
        const uint64_t bit = uint64_t{x} * bits;
        const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
        putGraphicsByte(keys[index][0]);
        if (keyLength == 2) putGraphicsByte(keys[index][1]);
    }
    putText("\",\n");
}

}  // namespace

void resetXpmWriterState() { xpmWriter = XpmWriterState{}; }

uint16_t storeXpmPaletteColours(void*) {
    XpmWriterState& s = xpmWriter;
    const PaletteTable& p = interpreterState.attributes.palette;
    // A record of more entries than a table holds carries none the interpreter kept.
    if (p.count > TABLE_ENTRIES_MAX) return 0;
    for (uint32_t i = 0; i < p.count; ++i)
        for (int k = 0; k < 3; ++k) s.colours[i][k] = static_cast<uint16_t>(p.entries[i][k] * 257);
    s.colourCount = p.count;
    return 0;
}

uint16_t storeXpmColourTable(void*) {
    XpmWriterState& s = xpmWriter;
    const ColourTableState& t = interpreterState.attributes.colourTable;
    if (t.count > TABLE_ENTRIES_MAX) return 0;
    std::memcpy(s.colours, t.entries, sizeof t.entries[0] * t.count);
    s.colourCount = t.count;
    return 0;
}

// Each raster record the writer can take writes a whole XPM text.
uint16_t writeXpmRaster(void*) {
    XpmWriterState& s = xpmWriter;
    const RasterInfo& r = interpreterState.attributes.raster;
    const uint16_t bits = r.bitsPerPixel;
    // Sides beyond what the reader takes back would let a lying header make a
    // file of gigabytes from a few bytes.
    if (!bitsWritable(bits) || r.width == 0 || r.height == 0 || r.width > XPM_SIDE_MAX || r.height > XPM_SIDE_MAX)
        return 0;
    s.rasterWritten = true;
    const uint32_t colours = 1u << bits;
    const uint32_t keyLength = colours <= 16 ? 1 : 2;
    char keys[XPM_COLOURS_MAX][2];
    for (uint32_t i = 0; i < colours; ++i) xpmPixelKey(i, colours, keys[i]);

    const uint32_t rowBytes = r.bytesPerRow;
    s.row = static_cast<uint8_t*>(allocTracked(rowBytes));
    if (s.row == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    writeHead(r.width, r.height, colours, keyLength);
    const CurrentRecord& c = interpreterState.current;
    for (uint32_t y = 0; y < r.height; ++y) {
        // Rows the record lacks are colour 0.
        if (c.bytesConsumed < c.length) readRasterRow(s.row, rowBytes);
        else std::memset(s.row, 0, rowBytes);
        writeRow(s.row, r.width, bits, keys, keyLength);
    }
    putText("};\n");
    freeTracked(s.row);
    s.row = nullptr;
    return 0;
}

int runXpmWriter() {
    XpmWriterState& s = xpmWriter;
    initInterpreter(getGraphicsByte, nullptr);
    s.colourCount = 0;
    DriverCallbacks callbacks = {};
    callbacks[OP_PALETTE] = storeXpmPaletteColours;
    callbacks[OP_COLOUR_TABLE] = storeXpmColourTable;
    callbacks[OP_RASTER] = writeXpmRaster;
    installDriverTable(callbacks);
    interpreterState.settings.deviceUnits = XPM_DEVICE_UNITS;
    interpreterState.settings.shiftToPositive = 1;
    runRecordLoop(nullptr);
    closeInterpreter();
    if (!s.rasterWritten) graphicsFatalExit(EXIT_NOTHING_TO_CONVERT);
    return 0;
}

int startXpmWriter(int argc, char** argv) {
    resetXpmWriterState();
    parseArguments(argc, argv);
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", XPM_WRITER_FORMAT_NAME)) graphicsFatalExit(0);
    const KernelOptions& o = kernelState.options;
    startProgress(getFileSize(o.intermediateName.c_str()), PROGRESS_READER);
    openGraphicsInput(o.intermediateName.c_str());
    openGraphicsOutput(o.foreignFile.c_str());
    int result = runXpmWriter();
    if (result != 0) graphicsFatalExit(result);
    closeGraphicsFiles();
    deleteFile(o.intermediateName.c_str());
    finishProgress();
    return 0;
}
