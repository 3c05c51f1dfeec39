// The Sun raster reader: a Sun raster file of 1, 2, 4, 8 or 24 bits into one
// raster record, behind the file's colour map (or the depth's default
// palette). Type 2 data is decoded, type 3 pixels are turned from red, green,
// blue into the intermediate's blue, green, red.
#include <cstring>

#include "filters/raster/sunraster/sunraster.h"
#include "gfxformat/emit.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"

CONVERSION_LOCAL SunReaderState sunReader;

namespace {

constexpr uint16_t SUN_RESOLUTION = 72;
constexpr uint32_t SMALL_GREY_ENTRIES = 16;
constexpr uint8_t SMALL_GREY_STEP = 17;

bool depthKnown(uint32_t depth) {
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 24;
}

// A big-endian 32-bit value of the input; false when the file ends inside it.
bool readLong(uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        int c = getGraphicsByte();
        if (c < 0) return false;
        value = (value << 8) | static_cast<uint32_t>(c);
    }
    return true;
}

void skipBytes(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (getGraphicsByte() < 0) return;
}

void emitDefaultPalette(uint32_t depth) {
    uint8_t triples[3 * SUN_MAP_ENTRIES_MAX];
    if (depth == 24) return;
    if (depth == 1) {
        static const uint8_t whiteBlack[6] = {255, 255, 255, 0, 0, 0};
        emitPalette(2, whiteBlack);
        return;
    }
    const uint32_t n = depth == 2 || depth == 4 ? SMALL_GREY_ENTRIES : SUN_MAP_ENTRIES_MAX;
    const uint32_t step = n == SMALL_GREY_ENTRIES ? SMALL_GREY_STEP : 1;
    for (uint32_t i = 0; i < n; ++i) std::memset(triples + 3 * i, static_cast<int>(i * step), 3);
    emitPalette(static_cast<uint16_t>(n), triples);
}

// The next byte of the image data, type 2 decoded; -1 at the end of the file.
int nextImageByte() {
    SunReaderState& s = sunReader;
    if (s.header.type != SUN_TYPE_ENCODED) return getGraphicsByte();
    if (s.runLeft > 0) {
        --s.runLeft;
        return s.runValue;
    }
    int c = getGraphicsByte();
    if (c != SUN_ESCAPE) return c;
    int count = getGraphicsByte();
    if (count <= 0) return count < 0 ? -1 : SUN_ESCAPE;
    int value = getGraphicsByte();
    if (value < 0) return -1;
    s.runValue = static_cast<uint8_t>(value);
    s.runLeft = static_cast<uint32_t>(count);
    return value;
}

void emitRow() {
    SunReaderState& s = sunReader;
    if (s.header.type == SUN_TYPE_RGB && s.header.depth == 24)
        for (uint64_t i = 0; i + 2 < s.rowBytes; i += 3) {
            uint8_t red = s.row[i];
            s.row[i] = s.row[i + 2];
            s.row[i + 2] = red;
        }
    putRasterRow(s.row, static_cast<uint32_t>(s.rowBytes));
}

}  // namespace

void resetSunReaderState() { sunReader = SunReaderState{}; }

void releaseSunReader() {
    SunReaderState& s = sunReader;
    if (s.row) freeTracked(s.row);
    s.row = nullptr;
}

int readSunHeader() {
    SunRasterHeader& h = sunReader.header;
    uint32_t v[SUN_HEADER_FIELDS];
    for (uint32_t& value : v)
        if (!readLong(value)) return EXIT_NOT_GRAPHICS;
    h = SunRasterHeader{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    if (h.magic != SUN_MAGIC || !depthKnown(h.depth)) return EXIT_NOT_GRAPHICS;
    if (h.width == 0 || h.height == 0 || h.width > SUN_SIDE_MAX || h.height > SUN_SIDE_MAX)
        return EXIT_NOT_GRAPHICS;
    // The raster record must fit a record length of 31 bits.
    const uint64_t rowBytes = (uint64_t{h.width} * h.depth + 7) / 8;
    const uint64_t packed = rowBytes + (rowBytes + RASTER_FIXED_LITERAL_MAX - 1) / RASTER_FIXED_LITERAL_MAX;
    if (packed * h.height + RASTER_HEADER_SIZE > RECORD_LENGTH_MAX) return EXIT_NOT_GRAPHICS;
    // A map cannot be longer than what follows the header.
    const uint64_t size = getFileSize(kernelState.options.foreignFile.c_str());
    if (uint64_t{h.mapLength} > (size > SUN_HEADER_SIZE ? size - SUN_HEADER_SIZE : 0)) return EXIT_NOT_GRAPHICS;
    return 0;
}

int readSunColourMap() {
    SunReaderState& s = sunReader;
    SunRasterHeader& h = s.header;
    const uint64_t fullMap = h.depth <= 8 ? 3u << h.depth : 0;
    uint32_t mapType = h.mapType;
    if (mapType == SUN_MAP_RAW && fullMap != 0 && h.mapLength == fullMap) mapType = SUN_MAP_PLANES;
    const bool planes = mapType == SUN_MAP_PLANES && h.mapLength != 0;
    if (planes && h.mapLength % 3 != 0) s.errorCode = EXIT_NOT_GRAPHICS;
    // Above 8 bits the pixels are colours; a map says nothing about them.
    if (!planes || s.errorCode != 0 || h.depth > 8) {
        skipBytes(h.mapLength);
        emitDefaultPalette(h.depth);
        return s.errorCode;
    }
    // Each plane holds n entries; at most 2^depth of them can be used.
    const uint32_t n = h.mapLength / 3;
    const uint32_t used = n < (1u << h.depth) ? n : (1u << h.depth);
    for (auto& plane : s.map)
        for (uint32_t i = 0; i < n; ++i) {
            int c = getGraphicsByte();
            if (i < used) plane[i] = static_cast<uint8_t>(c < 0 ? 0 : c);
        }
    s.mapEntries = used;
    uint8_t triples[3 * SUN_MAP_ENTRIES_MAX];
    for (uint32_t i = 0; i < used; ++i)
        for (int k = 0; k < 3; ++k) triples[3 * i + k] = s.map[k][i];
    emitPalette(static_cast<uint16_t>(used), triples);
    return 0;
}

void readSunRows() {
    SunReaderState& s = sunReader;
    uint64_t at = 0;
    uint32_t rows = 0;
    while (rows < s.header.height) {
        int c = nextImageByte();
        if (c < 0) break;
        s.row[at++] = static_cast<uint8_t>(c);
        if (at == s.paddedRowLength) {
            emitRow();
            at = 0;
            ++rows;
        }
    }
    // The file ended inside a row: the rest of it is zeros. The raster's
    // missing rows are zeros too (the fixed raster pads them).
    if (rows < s.header.height && at > 0) {
        std::memset(s.row + at, 0, s.paddedRowLength - at);
        emitRow();
    }
}

int runSunReader() {
    SunReaderState& s = sunReader;
    int code = readSunHeader();
    if (code != 0) return code;
    const SunRasterHeader& h = s.header;
    emitHeader();
    emitFrame(SUN_MODULE, SUN_RESOLUTION, 0, 0, static_cast<int16_t>(uint16_t(h.width)),
              static_cast<int16_t>(uint16_t(h.height)));
    s.recordsWritten = true;
    readSunColourMap();

    s.rowBytes = (uint64_t{h.width} * h.depth + 7) / 8;
    s.paddedRowLength = sunPaddedRowBytes(h.width, h.depth);
    s.row = static_cast<uint8_t*>(allocTracked(static_cast<size_t>(s.paddedRowLength)));
    if (s.row == nullptr) {
        emitEnd();
        return EXIT_NO_MEMORY;
    }
    const auto bits = static_cast<uint16_t>(h.depth);
    beginRaster();
    beginFixedRaster(h.width, h.height, SUN_RESOLUTION, SUN_RESOLUTION, bits);
    readSunRows();
    endRaster(h.width, h.height, SUN_RESOLUTION, SUN_RESOLUTION, bits);
    releaseSunReader();
    emitEnd();
    return s.errorCode;
}

int startSunReader(int argc, char** argv) {
    resetSunReaderState();
    parseArguments(argc, argv);
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", SUN_FORMAT_NAME)) graphicsFatalExit(0);
    const KernelOptions& o = kernelState.options;
    startProgress(getFileSize(o.foreignFile.c_str()), PROGRESS_READER);
    openGraphicsInput(o.foreignFile.c_str());
    openGraphicsOutput(o.intermediateName.c_str());
    int result = runSunReader();
    if (result != 0) {
        releaseSunReader();
        // Nothing written: no intermediate is left behind.
        if (!sunReader.recordsWritten) graphicsFatalExit(result);
        // The picture is written as far as it goes; its files are closed
        // (flushed) before the code is given.
        closeGraphicsFiles();
        exitFilter(result);
    }
    closeGraphicsFiles();
    finishProgress();
    return 0;
}
