// The Sun raster writer: the first raster record of a graphics intermediate
// (a 3D intermediate is projected first) into a Sun raster file of type 1, or
// of type 2 when the variant text holds a '1'. Rasters of 2 to 7 bits become
// depth 8, one byte a pixel.
#include <cstring>
#include <string>

#include "filters/raster/sunraster/sunraster.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/vbuf.h"

CONVERSION_LOCAL SunWriterState sunWriter;

namespace {

constexpr size_t PLANE_BUFFER_SIZE = 48;
constexpr uint32_t GREY_RAMP_ENTRIES = 256;
// Room behind a source row for the row reader.
constexpr size_t ROW_SLACK = 64;

void dropPlanes() {
    SunWriterState& s = sunWriter;
    for (int& plane : s.planes) {
        if (plane >= 0) deleteVirtualBuffer(plane);
        plane = -1;
    }
    s.paletteEntries = 0;
}

bool havePlanes() { return sunWriter.planes[0] >= 0; }

void putLong(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) putGraphicsByte((value >> shift) & 0xFF);
}

// The foreign file's name; one without an extension gets ".SUN".
void applyDefaultExtension(std::string& name) {
    size_t base = name.find_last_of("/\\");
    base = base == std::string::npos ? 0 : base + 1;
    if (base < name.size() && name.find('.', base) == std::string::npos) name += SUN_DEFAULT_EXTENSION;
}

// Every end of the program passes here. A run that did not finish gives back
// its memory and leaves no partial raster behind: a truncated file would look
// like a finished one.
void sunWriterExitStep() {
    if (!sunWriter.running) return;
    sunWriter.running = false;
    releaseSunWriter();
    GraphicsFileState& g = graphicsFiles;
    if (g.outputHandle >= 0 && g.outputCreated) {
        g.outputFill = 0;
        closeGraphicsFiles();
        deleteFile(kernelState.options.foreignFile.c_str());
    }
}

uint16_t sunFrame(void*) {
    const FrameState& f = interpreterState.frame;
    SunRasterHeader& h = sunWriter.header;
    h = SunRasterHeader{};
    h.magic = SUN_MAGIC;
    h.width = static_cast<uint32_t>(int32_t{f.right} - f.left);
    h.height = static_cast<uint32_t>(int32_t{f.bottom} - f.top);
    h.type = SUN_TYPE_STANDARD;
    return 0;
}

// A palette replaces the one before it.
uint16_t sunPalette(void*) {
    SunWriterState& s = sunWriter;
    const PaletteTable& p = interpreterState.attributes.palette;
    // A record of more entries than a table holds carries none the interpreter kept.
    if (p.count > TABLE_ENTRIES_MAX) return 0;
    dropPlanes();
    s.header.mapType = SUN_MAP_NONE;
    s.header.mapLength = 0;
    for (int& plane : s.planes) {
        plane = createVirtualBuffer(PLANE_BUFFER_SIZE);
        if (plane < 0) {
            dropPlanes();
            return 0;
        }
    }
    for (uint32_t i = 0; i < p.count; ++i)
        for (int k = 0; k < 3; ++k) pushVirtualByte(p.entries[i][k], s.planes[k]);
    s.paletteEntries = p.count;
    s.header.mapType = SUN_MAP_PLANES;
    s.header.mapLength = 3 * p.count;
    return 0;
}

bool bitsWritable(uint16_t bits) { return (bits >= 1 && bits <= 8) || bits == 24; }

// Rewrites the image data's length in the header; an output that cannot seek
// keeps the 0 written first.
void rewriteDataLength() {
    const int out = graphicsFiles.outputHandle;
    if (seekGraphicsFile(out, SUN_LENGTH_OFFSET) < 0) return;
    putLong(static_cast<uint32_t>(sunWriter.dataLength));
    seekGraphicsFileFromEnd(out, 0);
}

// One source row as Sun raster bytes, padded.
void writeRow(uint32_t width, uint32_t sourceBytes) {
    SunWriterState& s = sunWriter;
    const uint16_t b = s.sourceBits;
    readRasterRow(s.row, sourceBytes);
    uint64_t written = 0;
    if (b == s.header.depth || b > 7) {
        for (uint32_t i = 0; i < sourceBytes; ++i) putSunByte(s.row[i]);
        written = sourceBytes;
    } else {
        // One byte a pixel, the pixel's bits taken most significant first.
        const uint32_t mask = (1u << b) - 1;
        uint64_t bit = 0;
        for (uint32_t x = 0; x < width; ++x, bit += b) {
            const uint64_t at = bit / 8;
            const uint32_t pair = (uint32_t{s.row[at]} << 8) | s.row[at + 1];
            putSunByte(static_cast<uint8_t>((pair >> (16 - b - bit % 8)) & mask));
        }
        written = width;
    }
    for (; written < s.paddedRowLength; ++written) putSunByte(0);
}

}  // namespace

void resetSunWriterState() { sunWriter = SunWriterState{}; }

void releaseSunWriter() {
    SunWriterState& s = sunWriter;
    dropPlanes();
    if (s.row) freeTracked(s.row);
    s.row = nullptr;
}

void putSunByte(uint8_t byte) {
    SunWriterState& s = sunWriter;
    if (s.header.type != SUN_TYPE_ENCODED) {
        putGraphicsByte(byte);
        ++s.dataLength;
        return;
    }
    if (s.pending && byte == s.pendingValue && s.repeatCount < SUN_RUN_REPEATS_MAX) {
        ++s.repeatCount;
        return;
    }
    flushSunRun();
    s.pendingValue = byte;
    s.repeatCount = 0;
    s.pending = true;
}

void flushSunRun() {
    SunWriterState& s = sunWriter;
    if (!s.pending) return;
    s.pending = false;
    auto out = [&](uint32_t b) {
        putGraphicsByte(static_cast<int>(b));
        ++s.dataLength;
    };
    if (s.repeatCount >= 2) {
        out(SUN_ESCAPE);
        out(s.repeatCount);
        out(s.pendingValue);
    } else if (s.pendingValue == SUN_ESCAPE) {
        out(SUN_ESCAPE);
        if (s.repeatCount == 1) {
            out(1);
            out(SUN_ESCAPE);
        } else {
            out(0);
        }
    } else {
        out(s.pendingValue);
        if (s.repeatCount == 1) out(s.pendingValue);
    }
}

void setupSunColourMap() {
    SunWriterState& s = sunWriter;
    SunRasterHeader& h = s.header;
    s.mapPadding = 0;
    // Above 8 bits the pixels are colours: a map would only grow the file.
    if (h.depth > 8) {
        dropPlanes();
        h.mapType = SUN_MAP_NONE;
        h.mapLength = 0;
        return;
    }
    const uint32_t full = 3u << h.depth;
    if (h.mapLength != 0 && h.mapLength < full) {
        s.mapPadding = (full - h.mapLength) / 3;
        h.mapLength = full;
    }
    if (h.depth <= 1) return;
    if (havePlanes() && h.mapLength != 0) return;
    dropPlanes();
    h.mapType = SUN_MAP_PLANES;
    h.mapLength = 3 * GREY_RAMP_ENTRIES;
}

void writeSunHeader() {
    const SunRasterHeader& h = sunWriter.header;
    for (uint32_t v : {h.magic, h.width, h.height, h.depth, h.length, h.type, h.mapType, h.mapLength}) putLong(v);
}

void writeSunColourMap() {
    SunWriterState& s = sunWriter;
    const uint32_t perPlane = s.header.mapLength / 3;
    if (s.header.mapLength == 0) return;
    if (havePlanes()) {
        for (int plane : s.planes) {
            uint32_t i = 0;
            for (int c; i < perPlane && (c = readVirtualByte(plane)) >= 0; ++i) putGraphicsByte(c);
            for (; i < perPlane; ++i) putGraphicsByte(0);
        }
        dropPlanes();
        return;
    }
    for (uint32_t i = 0; i < s.header.mapLength; ++i) putGraphicsByte(static_cast<int>(i % GREY_RAMP_ENTRIES));
}

uint16_t writeSunRaster(void*) {
    SunWriterState& s = sunWriter;
    const RasterInfo& r = interpreterState.attributes.raster;
    // The first raster makes the file; a second header in it would spoil it.
    if (s.rasterWritten || !bitsWritable(r.bitsPerPixel)) return 0;
    const uint16_t b = r.bitsPerPixel;
    const uint32_t depth = b >= 2 && b <= 7 ? 8 : b;
    const uint64_t padded = sunPaddedRowBytes(r.width, depth);
    // What the reader takes back: sides of 1 to 65535 pixels, data below 2^31 bytes.
    if (r.width == 0 || r.height == 0 || r.width > SUN_SIDE_MAX || r.height > SUN_SIDE_MAX ||
        padded * r.height > RECORD_LENGTH_MAX)
        graphicsFatalExit(EXIT_NOTHING_TO_CONVERT);
    s.rasterWritten = true;
    const uint32_t sourceBytes = r.bytesPerRow;
    s.row = static_cast<uint8_t*>(allocTracked(sourceBytes + ROW_SLACK));
    if (s.row == nullptr) return static_cast<uint16_t>(s.failure = EXIT_NO_MEMORY);
    std::memset(s.row, 0, sourceBytes + ROW_SLACK);

    SunRasterHeader& h = s.header;
    h.magic = SUN_MAGIC;
    h.width = r.width;
    h.height = r.height;
    h.depth = depth;
    s.sourceBits = b;
    h.type = kernelState.options.variantText.find('1') != std::string::npos ? SUN_TYPE_ENCODED : SUN_TYPE_STANDARD;
    // Type 2: the encoded length is written once the rows are out.
    h.length = h.type == SUN_TYPE_STANDARD ? static_cast<uint32_t>(padded * r.height) : 0;
    setupSunColourMap();
    writeSunHeader();
    writeSunColourMap();

    s.paddedRowLength = padded;
    s.dataLength = 0;
    s.pending = false;
    for (uint32_t y = 0; y < r.height; ++y) writeRow(r.width, sourceBytes);
    flushSunRun();
    if (h.type == SUN_TYPE_ENCODED) rewriteDataLength();
    freeTracked(s.row);
    s.row = nullptr;
    return 0;
}

int runSunWriter() {
    SunWriterState& s = sunWriter;
    initInterpreter(getGraphicsByte, ungetGraphicsByte);
    // Every slot starts empty; only the four below are the writer's.
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = sunFrame;
    callbacks[OP_PALETTE] = sunPalette;
    callbacks[OP_RASTER] = writeSunRaster;
    callbacks[OP_RASTER_RGB] = writeSunRaster;
    installDriverTable3D(callbacks);
    runDecomposingLoop(nullptr);
    closeInterpreter();
    dropPlanes();
    if (s.failure != 0) return s.failure;
    if (!s.rasterWritten) graphicsFatalExit(EXIT_NOTHING_TO_CONVERT);
    return 0;
}

int startSunWriter(int argc, char** argv) {
    resetSunWriterState();
    parseArguments(argc, argv);
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", SUN_FORMAT_NAME)) graphicsFatalExit(0);
    KernelOptions& o = kernelState.options;
    applyDefaultExtension(o.foreignFile);
    sunWriter.running = true;
    addExitStep(sunWriterExitStep);
    // The output is only being made: the progress runs over the input.
    startProgress(getFileSize(o.intermediateName.c_str()), PROGRESS_READER);
    openGraphicsInput(o.intermediateName.c_str());
    openGraphicsOutput(o.foreignFile.c_str());
    int result = runSunWriter();
    if (result != 0) graphicsFatalExit(result);
    closeGraphicsFiles();
    sunWriter.running = false;
    // /DT keeps the intermediate.
    if (o.dtSetting != 0) deleteFile(o.intermediateName.c_str());
    finishProgress();
    return 0;
}
