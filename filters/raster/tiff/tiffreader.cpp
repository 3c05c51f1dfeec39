// The TIFF reader: the IFD walk, the tag handlers, the colours and the
// uncompressed strips.
#include <cstring>

#include "filters/raster/tiff/tiff.h"
#include "gfxformat/emit.h"
#include "gfxformat/format.h"
#include "kernel/byteorder.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/vbuf.h"

TiffReaderState tiffReader;

namespace {

TiffReaderState& st() { return tiffReader; }
TiffTags& tg() { return tiffReader.tags; }

[[noreturn]] void fail(int code) { exitFilter(code); }

int order() { return st().bigEndian ? 1 : 0; }
uint16_t fileWord(const uint8_t* b) { return loadWord(b, order()); }
uint32_t fileLong(const uint8_t* b) { return loadLong(b, order()); }

// Offsets of the IFDs walked: an open-addressed set, so that a chain that
// comes back to an IFD ends there.
constexpr uint32_t IFD_SET_BITS = 17;
constexpr uint32_t IFD_SET_SIZE = 1u << IFD_SET_BITS;

// Strip-table values kept at most: no picture has more strips to read.
constexpr uint32_t STRIP_VALUES_MAX = 65536;
// Rows longer than this are refused.
constexpr uint64_t ROW_BYTES_MAX = 16u << 20;

uint32_t typeSize(uint16_t type) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII: return 1;
    case TIFF_SHORT: return 2;
    case TIFF_LONG: return 4;
    case TIFF_RATIONAL: return 8;
    default: return 0;
    }
}

// count bytes from position into buffer, as far as the file holds them.
uint32_t readAt(uint64_t position, void* buffer, uint32_t count) {
    if (position >= st().fileSize) return 0;
    seekTiff(position);
    return readTiff(buffer, count);
}

bool insertIfd(uint32_t* set, uint32_t offset) {
    uint32_t h = (offset * 2654435761u) >> (32 - IFD_SET_BITS);
    while (set[h] != 0) {
        if (set[h] == offset) return false;
        h = (h + 1) & (IFD_SET_SIZE - 1);
    }
    set[h] = offset;
    return true;
}

// ---- tag handlers ------------------------------------------------------------------------
void ignoreTag(const TiffEntry&) {}

void keepFirst(const TiffEntry& e, uint32_t& slot) {
    uint32_t v;
    if (readTiffValue(e, 0, &v)) slot = v;
}

void takeWidth(const TiffEntry& e) { keepFirst(e, tg().width); }
void takeHeight(const TiffEntry& e) { keepFirst(e, tg().height); }
void takeBitsPerSample(const TiffEntry& e) {
    uint32_t v;
    if (!readTiffValue(e, 0, &v)) return;
    tg().bitsPerSample = e;
    tg().bits = v;
}
void takeCompression(const TiffEntry& e) { keepFirst(e, tg().compression); }
void takePhotometric(const TiffEntry& e) {
    keepFirst(e, tg().photometric);
    if (tg().photometric > TIFF_MASK) fail(EXIT_NOTHING_TO_CONVERT);
}
void takeFillOrder(const TiffEntry& e) { keepFirst(e, tg().fillOrder); }
void takeSamplesPerPixel(const TiffEntry& e) { keepFirst(e, tg().samplesPerPixel); }
void takeRowsPerStrip(const TiffEntry& e) { keepFirst(e, tg().rowsPerStrip); }
void takePlanar(const TiffEntry& e) { keepFirst(e, tg().planar); }
void takeGreyResponseUnit(const TiffEntry& e) { keepFirst(e, tg().greyResponseUnit); }
void takeGroup3Options(const TiffEntry& e) { keepFirst(e, tg().group3Options); }
void takeResolutionUnit(const TiffEntry& e) { keepFirst(e, tg().resolutionUnit); }
void takePredictor(const TiffEntry& e) { keepFirst(e, tg().predictor); }

void takeGreyResponseCurve(const TiffEntry& e) {
    if (e.type != TIFF_SHORT) return;
    tg().greyCurveCount = e.count;
    tg().greyCurveOffset = e.offset();
    tg().greyCurveInField = e.size <= 4;
}

void takeColourMap(const TiffEntry& e) { tg().colourMap = e; }

void takeExtraSamples(const TiffEntry& e) {
    if (e.type != TIFF_SHORT && e.type != TIFF_BYTE) return;
    tg().extraSamples = e.count;
    uint32_t v = 0;
    tg().extraSampleKind = e.count == 1 && readTiffValue(e, 0, &v) ? v : 0;
}

// A numerator and denominator: a RATIONAL's two LONGs, or an integer over 1.
void takeRational(const TiffEntry& e, uint32_t& numerator, uint32_t& denominator) {
    if (e.count == 0) return;
    if (e.type != TIFF_RATIONAL) {
        uint32_t v;
        if (readTiffValue(e, 0, &v)) numerator = v, denominator = 1;
        return;
    }
    uint8_t b[8];
    if (readAt(e.offset(), b, 8) != 8) return;
    numerator = fileLong(b);
    denominator = fileLong(b + 4);
}
void takeXResolution(const TiffEntry& e) { takeRational(e, tg().xNumerator, tg().xDenominator); }
void takeYResolution(const TiffEntry& e) { takeRational(e, tg().yNumerator, tg().yDenominator); }

// The values of a strip table, as far as the file holds them, into a virtual
// buffer as 32-bit little-endian values.
void collectStripTable(const TiffEntry& e, int& buffer, uint32_t& number) {
    if (buffer >= 0) deleteVirtualBuffer(buffer);
    buffer = -1;
    number = 0;
    if (e.type != TIFF_SHORT && e.type != TIFF_LONG) return;
    uint64_t area = e.size < TIFF_STRIP_TABLE_AREA_MAX ? e.size : TIFF_STRIP_TABLE_AREA_MAX;
    buffer = createVirtualBuffer(static_cast<size_t>(area < 64 ? 64 : area));
    if (buffer < 0) fail(EXIT_NO_MEMORY);
    uint32_t count = e.count < STRIP_VALUES_MAX ? e.count : STRIP_VALUES_MAX;
    const uint32_t size = typeSize(e.type);
    uint8_t block[TIFF_STRIP_BUFFER_SIZE];
    uint8_t value[4];
    if (e.size <= 4) {
        for (uint32_t i = 0; i < count; ++i) {
            storeLong(size == 2 ? fileWord(e.field + 2 * i) : fileLong(e.field), value, 0);
            pushVirtualBytes(buffer, value, 4);
        }
        number = count;
        return;
    }
    uint64_t position = e.offset();
    while (number < count) {
        uint32_t want = (count - number) * size;
        if (want > sizeof block) want = sizeof block;
        uint32_t got = readAt(position, block, want) / size;
        for (uint32_t i = 0; i < got; ++i) {
            storeLong(size == 2 ? fileWord(block + 2 * i) : fileLong(block + 4 * i), value, 0);
            pushVirtualBytes(buffer, value, 4);
        }
        number += got;
        position += uint64_t(got) * size;
        if (got * size < want) break;
    }
}
void takeStripOffsets(const TiffEntry& e) { collectStripTable(e, tg().stripOffsets, tg().stripCount); }
void takeStripByteCounts(const TiffEntry& e) { collectStripTable(e, tg().stripByteCounts, tg().byteCountCount); }

uint32_t nextStripValue(int buffer) {
    uint8_t b[4] = {};
    readVirtualBytes(buffer, b, 4);
    return loadLong(b, 0);
}

void dispatchTag(const TiffEntry& e) {
    for (const TiffTagHandler* h = tiffTagHandlers; h->tag != 0; ++h)
        if (h->tag == e.tag) {
            h->handler(e);
            return;
        }
}

// ---- row helpers -----------------------------------------------------------------------------
// n bits from src at bit s to dst at bit d, most significant bit first.
void copyBits(const uint8_t* src, uint64_t s, uint8_t* dst, uint64_t d, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++s, ++d) {
        uint8_t mask = static_cast<uint8_t>(0x80 >> (d & 7));
        if (src[s >> 3] & (0x80 >> (s & 7))) dst[d >> 3] |= mask;
        else dst[d >> 3] &= static_cast<uint8_t>(~mask);
    }
}

uint32_t readBits(const uint8_t* src, uint64_t at, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++at) v = (v << 1) | ((src[at >> 3] >> (7 - (at & 7))) & 1);
    return v;
}

// One colour component of the given width as 8 bits.
uint8_t componentByte(uint32_t v, uint32_t width) {
    if (width == 16) {
        // a 16-bit sample is a word in the file's byte order: its high byte
        uint16_t w = static_cast<uint16_t>(v);
        if (!st().bigEndian) w = static_cast<uint16_t>((w >> 8) | (w << 8));
        return static_cast<uint8_t>(w >> 8);
    }
    if (width > 8) return static_cast<uint8_t>(v >> (width - 8));
    return static_cast<uint8_t>(v << (8 - width));
}

void countProgress(uint32_t bytes) {
    while (bytes > 0) {
        uint32_t k = bytes < 30000 ? bytes : 30000;
        addProgress(static_cast<int16_t>(k));
        bytes -= k;
    }
}

void writeOutputBuffer() {
    TiffReaderState& s = st();
    if (s.outputFill == 0) return;
    if (writeFile(s.output, s.outputBuffer, s.outputFill) != static_cast<int32_t>(s.outputFill))
        fail(EXIT_WRITE_ERROR);
    s.outputFill = 0;
}

uint16_t saturate(uint64_t v) { return v > 65535 ? 65535 : static_cast<uint16_t>(v); }

// Resolution in dots per inch from a numerator and denominator.
uint64_t resolutionValue(uint32_t numerator, uint32_t denominator) {
    return denominator == 0 ? 0 : numerator / denominator;
}

void setResolution() {
    TiffTags& t = tg();
    uint64_t x = resolutionValue(t.xNumerator, t.xDenominator);
    uint64_t y = resolutionValue(t.yNumerator, t.yDenominator);
    if (x == 0 || y == 0) x = y = 72;
    if (t.resolutionUnit == 3) {
        x = x * 254 / 100;
        y = y * 254 / 100;
    }
    st().xResolution = saturate(x);
    st().yResolution = saturate(y);
}

bool isPowerWidth(uint32_t bpp) { return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8; }

void readColourMap() {
    TiffTags& t = tg();
    const TiffEntry& e = t.colourMap;
    const uint32_t n = 1u << t.bits;
    if (e.type != TIFF_SHORT || e.count != 3 * n) fail(EXIT_NOT_GRAPHICS);
    uint8_t b[3 * 256 * 2];
    if (readAt(e.offset(), b, 6 * n) != 6 * n) fail(EXIT_NOT_GRAPHICS);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < 3; ++c) st().colourMap[3 * i + c] = fileWord(b + 2 * (c * n + i));
}

void readGreyCurve() {
    TiffTags& t = tg();
    const uint32_t n = 1u << st().bitsPerPixel;
    if (t.greyCurveCount != n) return;
    uint8_t b[2 * 256];
    // two values or more never fit the entry's own field
    if (t.greyCurveInField || readAt(t.greyCurveOffset, b, 2 * n) != 2 * n) return;
    for (uint32_t i = 0; i < n; ++i) st().greyCurve[i] = fileWord(b + 2 * i);
    st().greyCurveRead = true;
}

uint8_t* takeBuffer(uint64_t size) {
    auto* p = static_cast<uint8_t*>(allocTracked(static_cast<size_t>(size == 0 ? 1 : size)));
    if (p == nullptr) fail(EXIT_NO_MEMORY);
    std::memset(p, 0, static_cast<size_t>(size == 0 ? 1 : size));
    return p;
}

// Checks the page and sets up the rows; every refusal comes before any record.
void setUpPicture() {
    TiffReaderState& s = st();
    TiffTags& t = tg();
    if (t.stripOffsets < 0 || t.stripCount == 0) fail(EXIT_NOT_GRAPHICS);
    if (t.rowsPerStrip == 0) t.rowsPerStrip = t.height;
    if (t.rowsPerStrip == 0 || t.width == 0) fail(EXIT_NOT_GRAPHICS);
    if (t.width > TIFF_SIDE_MAX || t.height > TIFF_SIDE_MAX) fail(EXIT_NOTHING_TO_CONVERT);
    switch (t.compression) {
    case TIFF_COMPRESSION_NONE:
    case TIFF_COMPRESSION_MH:
    case TIFF_COMPRESSION_G3:
    case TIFF_COMPRESSION_G4:
    case TIFF_COMPRESSION_LZW:
    case TIFF_COMPRESSION_PACKBITS: break;
    default: fail(EXIT_NOTHING_TO_CONVERT);
    }
    if (t.samplesPerPixel == 0) fail(EXIT_NOTHING_TO_CONVERT);
    if (t.samplesPerPixel == 1) t.planar = 1;
    if (t.planar != 1 && t.planar != 2) fail(EXIT_NOTHING_TO_CONVERT);
    const uint64_t w = t.width, spp = t.samplesPerPixel;
    if (t.photometric == TIFF_MASK) fail(EXIT_NOTHING_TO_CONVERT);
    uint64_t rowBytes = 0;
    uint32_t predictorBits = t.bits;
    if (t.photometric == TIFF_RGB) {
        if (t.planar != 1 || spp < 3) fail(EXIT_NOTHING_TO_CONVERT);
        uint64_t extra = 0;
        if (t.bitsPerSample.count >= 3) {
            // a missing value repeats the one before
            uint32_t b = t.bits;
            for (uint32_t i = 0; i < spp; ++i) {
                uint32_t v;
                if (i < t.bitsPerSample.count && readTiffValue(t.bitsPerSample, i, &v)) b = v;
                if (b == 0 || b > 16) fail(EXIT_NOTHING_TO_CONVERT);
                if (i == 0) s.redBits = b;
                else if (i == 1) s.greenBits = b;
                else if (i == 2) s.blueBits = b;
                else extra += b;
            }
        } else {
            // one value given for every sample
            s.redBits = s.greenBits = s.blueBits = t.bits;
            extra = (spp - 3) * t.bits;
        }
        for (uint32_t b : {s.redBits, s.greenBits, s.blueBits})
            if (b == 0 || b > 16) fail(EXIT_NOTHING_TO_CONVERT);
        predictorBits = s.greenBits;
        t.bits = s.greenBits;
        uint64_t pixel = uint64_t(s.redBits) + s.greenBits + s.blueBits + extra;
        if (pixel > 0xFFFFFFFFu) fail(EXIT_NOTHING_TO_CONVERT);
        s.pixelBits = static_cast<uint32_t>(pixel);
        rowBytes = (pixel * w + 7) / 8;
        s.bitsPerPixel = 24;
        s.rasterRowBytes = static_cast<uint32_t>(3 * w);
    } else {
        if (t.bits == 0 || t.bits > 8 || t.extraSamples >= spp) fail(EXIT_NOTHING_TO_CONVERT);
        const uint64_t bpp = (spp - t.extraSamples) * t.bits;
        if (!isPowerWidth(static_cast<uint32_t>(bpp))) fail(EXIT_NOTHING_TO_CONVERT);
        s.bitsPerPixel = static_cast<uint32_t>(bpp);
        s.pixelBits = static_cast<uint32_t>(spp * t.bits);
        rowBytes = t.planar == 2 ? (bpp * w + 7) / 8 : (spp * t.bits * w + 7) / 8;
        s.rasterRowBytes = static_cast<uint32_t>((bpp * w + 7) / 8);
        s.keepExtra = t.extraSamples == 1 && t.extraSampleKind == TIFF_ASSOCIATED_ALPHA && spp < 3;
    }
    const bool ccitt = t.compression == TIFF_COMPRESSION_MH || t.compression == TIFF_COMPRESSION_G3 ||
                       t.compression == TIFF_COMPRESSION_G4;
    if (ccitt && (s.pixelBits != 1 || t.planar != 1)) fail(EXIT_NOTHING_TO_CONVERT);  // the codings are bilevel
    if (rowBytes > ROW_BYTES_MAX) fail(EXIT_NOTHING_TO_CONVERT);
    s.rowBytes = static_cast<uint32_t>(rowBytes);
    if (t.compression == TIFF_COMPRESSION_LZW && t.predictor == 2 && predictorBits == 16)
        fail(EXIT_NOTHING_TO_CONVERT);
    const uint64_t r = s.rasterRowBytes;
    const uint64_t packed = r + (r + RASTER_FIXED_LITERAL_MAX - 1) / RASTER_FIXED_LITERAL_MAX;
    if (packed * t.height + RASTER_HEADER_SIZE > RECORD_LENGTH_MAX) fail(EXIT_NOTHING_TO_CONVERT);
    if (t.photometric == TIFF_PALETTE) readColourMap();
    if (t.photometric != TIFF_RGB && t.photometric != TIFF_PALETTE && s.bitsPerPixel > 1) readGreyCurve();
    setResolution();
    s.row = takeBuffer(2 * rowBytes);
    s.rasterRow = takeBuffer(uint64_t(s.rasterRowBytes) + 8);
}

void emitColours() {
    const TiffReaderState& s = st();
    switch (tg().photometric) {
    case TIFF_RGB: break;
    case TIFF_PALETTE: emitTiffColourMap(); break;
    default:
        if (s.bitsPerPixel <= 1) {
            const uint8_t bw[6] = {255, 255, 255, 0, 0, 0};
            emitPalette(2, bw);
        } else {
            emitTiffGreyLevels();
        }
    }
}

void decodeUncompressedStrip(uint32_t offset, uint64_t byteCount) {
    TiffReaderState& s = st();
    const TiffTags& t = tg();
    uint64_t position = offset;
    if (t.planar == 2 && t.photometric == TIFF_BLACK_IS_ZERO && s.keepExtra)
        position += ((uint64_t(t.bits) * t.width + 7) / 8) * t.height;
    uint64_t rows = byteCount / s.rowBytes;
    if (rows > t.rowsPerStrip) rows = t.rowsPerStrip;
    if (rows == 0 || position >= s.fileSize) return;
    seekTiff(position);
    for (uint64_t i = 0; i < rows && s.rowsEmitted < t.height; ++i) {
        uint32_t got = readTiff(s.row, s.rowBytes);
        countProgress(got);
        if (got < s.rowBytes) return;
        if (t.fillOrder == 2) reverseTiffBits(s.row, s.rowBytes);
        emitTiffRow(s.row);
    }
}

}  // namespace

// ---- the tag table ------------------------------------------------------------------------------
const TiffTagHandler tiffTagHandlers[TIFF_TAG_HANDLERS + 1] = {
    {254, ignoreTag},          {255, ignoreTag},          {256, takeWidth},
    {257, takeHeight},         {258, takeBitsPerSample},  {259, takeCompression},
    {262, takePhotometric},    {263, ignoreTag},          {264, ignoreTag},
    {265, ignoreTag},          {266, takeFillOrder},      {269, ignoreTag},
    {270, ignoreTag},          {271, ignoreTag},          {272, ignoreTag},
    {273, takeStripOffsets},   {274, ignoreTag},          {277, takeSamplesPerPixel},
    {278, takeRowsPerStrip},   {279, takeStripByteCounts}, {280, ignoreTag},
    {281, ignoreTag},          {282, takeXResolution},    {283, takeYResolution},
    {284, takePlanar},         {285, ignoreTag},          {286, ignoreTag},
    {287, ignoreTag},          {288, ignoreTag},          {289, ignoreTag},
    {290, takeGreyResponseUnit}, {291, takeGreyResponseCurve}, {292, takeGroup3Options},
    {293, ignoreTag},          {296, takeResolutionUnit}, {297, ignoreTag},
    {300, ignoreTag},          {301, ignoreTag},          {305, ignoreTag},
    {306, ignoreTag},          {315, ignoreTag},          {316, ignoreTag},
    {317, takePredictor},      {320, takeColourMap},      {338, takeExtraSamples},
    {0, nullptr},
};

uint32_t TiffEntry::offset() const { return loadLong(field, tiffReader.bigEndian ? 1 : 0); }

void resetTiffReaderState() { tiffReader = TiffReaderState{}; }

uint64_t tiffValueSize(uint16_t type, uint32_t count) { return uint64_t(count) * typeSize(type); }

void resetTiffTags() {
    TiffTags& t = tg();
    if (t.stripOffsets >= 0) deleteVirtualBuffer(t.stripOffsets);
    if (t.stripByteCounts >= 0) deleteVirtualBuffer(t.stripByteCounts);
    t = TiffTags{};
}

bool readTiffValue(const TiffEntry& e, uint32_t index, uint32_t* value) {
    uint32_t size = typeSize(e.type);
    if (size == 0 || e.type == TIFF_ASCII || index >= e.count) return false;
    if (size == 8) size = 4;  // a RATIONAL's numerator
    const uint64_t step = typeSize(e.type);
    uint8_t b[4];
    if (e.size <= 4) {
        std::memcpy(b, e.field + index * size, size);
    } else if (readAt(uint64_t(e.offset()) + index * step, b, size) != size) {
        return false;
    }
    *value = size == 1 ? b[0] : size == 2 ? fileWord(b) : fileLong(b);
    return true;
}

void seekTiff(uint64_t position) {
    const int h = st().input;
    constexpr uint64_t STEP = 0x7FFFFFFF;
    if (position <= STEP) {
        if (seekFile(h, static_cast<int32_t>(position), 0) < 0) fail(EXIT_READ_ERROR);
        return;
    }
    if (seekFile(h, static_cast<int32_t>(STEP), 0) < 0) fail(EXIT_READ_ERROR);
    for (position -= STEP; position > 0;) {
        uint64_t k = position < STEP ? position : STEP;
        if (seekFile(h, static_cast<int32_t>(k), 1) < 0) fail(EXIT_READ_ERROR);
        position -= k;
    }
}

uint32_t readTiff(void* buffer, uint32_t count) {
    int32_t r = readFile(st().input, buffer, count);
    if (r < 0) fail(EXIT_READ_ERROR);
    return static_cast<uint32_t>(r);
}

void putTiffOutputByte(int byte) {
    TiffReaderState& s = st();
    s.outputBuffer[s.outputFill++] = static_cast<uint8_t>(byte);
    if (s.outputFill == TIFF_OUTPUT_BUFFER_SIZE) writeOutputBuffer();
}

void putTiffOutputBytes(const uint8_t* bytes, size_t count) {
    TiffReaderState& s = st();
    while (count > 0) {
        size_t k = TIFF_OUTPUT_BUFFER_SIZE - s.outputFill;
        if (k > count) k = count;
        std::memcpy(s.outputBuffer + s.outputFill, bytes, k);
        s.outputFill += static_cast<uint32_t>(k);
        bytes += k;
        count -= k;
        if (s.outputFill == TIFF_OUTPUT_BUFFER_SIZE) writeOutputBuffer();
    }
}

int emitTiffGreyLevels() {
    const TiffReaderState& s = st();
    const uint32_t n = 1u << s.bitsPerPixel;
    if (s.greyCurveRead) return emitGreyLevels(static_cast<uint16_t>(n), static_cast<int16_t>(tg().greyResponseUnit),
                                               s.greyCurve);
    uint16_t values[256];
    const bool whiteIsZero = tg().photometric != TIFF_BLACK_IS_ZERO;
    const uint16_t count = fillGreyDensities(values, static_cast<uint8_t>(s.bitsPerPixel), whiteIsZero);
    return emitGreyLevels(count, GREY_DENSITY_EXPONENT, values);
}

int emitTiffColourMap() {
    return emitColourTable(static_cast<uint16_t>(1u << tg().bits), st().colourMap);
}

void invertBlackIsZero(uint8_t* row) {
    if (tg().photometric != TIFF_BLACK_IS_ZERO || st().bitsPerPixel != 1) return;
    for (uint32_t i = 0; i < st().rowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
}

void convertRgbRow(const uint8_t* row, uint8_t* out) {
    const TiffReaderState& s = st();
    const uint32_t w = tg().width;
    const uint32_t r = s.redBits, g = s.greenBits, b = s.blueBits;
    if (r == 8 && g == 8 && b == 8 && s.pixelBits % 8 == 0) {
        const uint32_t step = s.pixelBits / 8;
        for (uint32_t i = 0; i < w; ++i, row += step, out += 3) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
        }
        return;
    }
    if (r == 16 && g == 16 && b == 16 && s.pixelBits % 16 == 0) {
        const uint32_t step = s.pixelBits / 8;
        const uint32_t high = s.bigEndian ? 0 : 1;
        for (uint32_t i = 0; i < w; ++i, row += step, out += 3) {
            out[0] = row[4 + high];
            out[1] = row[2 + high];
            out[2] = row[high];
        }
        return;
    }
    uint64_t at = 0;
    for (uint32_t i = 0; i < w; ++i, out += 3) {
        uint8_t red = componentByte(readBits(row, at, r), r);
        uint8_t green = componentByte(readBits(row, at + r, g), g);
        uint8_t blue = componentByte(readBits(row, at + r + g, b), b);
        out[0] = blue;
        out[1] = green;
        out[2] = red;
        at += s.pixelBits;
    }
}

// The samples first..first+count-1 of every pixel, packed.
static void takeSamples(const uint8_t* row, uint8_t* out, uint32_t first, uint32_t count) {
    const TiffReaderState& s = st();
    const uint32_t w = tg().width, b = tg().bits, spp = tg().samplesPerPixel;
    if (b == 8) {
        for (uint32_t i = 0; i < w; ++i, row += spp, out += count) std::memcpy(out, row + first, count);
        return;
    }
    std::memset(out, 0, s.rasterRowBytes);
    for (uint32_t i = 0; i < w; ++i)
        copyBits(row, uint64_t(i) * s.pixelBits + uint64_t(first) * b, out, uint64_t(i) * count * b, count * b);
}

void keepExtraSamples(const uint8_t* row, uint8_t* out) {
    const TiffTags& t = tg();
    takeSamples(row, out, t.samplesPerPixel - t.extraSamples, t.extraSamples);
}

void dropExtraSamples(const uint8_t* row, uint8_t* out) {
    const TiffTags& t = tg();
    takeSamples(row, out, 0, t.samplesPerPixel - t.extraSamples);
}

void emitTiffRow(uint8_t* row) {
    TiffReaderState& s = st();
    const TiffTags& t = tg();
    if (s.rowsEmitted >= t.height) return;
    invertBlackIsZero(row);
    const uint8_t* out = row;
    if (t.photometric == TIFF_RGB) {
        convertRgbRow(row, s.rasterRow);
        out = s.rasterRow;
    } else if (t.extraSamples != 0 && t.planar == 1) {
        if (s.keepExtra) keepExtraSamples(row, s.rasterRow);
        else dropExtraSamples(row, s.rasterRow);
        out = s.rasterRow;
    }
    putRasterRow(out, s.rasterRowBytes);
    ++s.rowsEmitted;
}

void reverseTiffBits(uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) bytes[i] = tiffBitReversal[bytes[i]];
}

void readTiffImage() {
    TiffReaderState& s = st();
    TiffTags& t = tg();
    setUpPicture();
    emitHeader();
    emitFrame(TIFF_MODULE, static_cast<int16_t>(s.xResolution), 0, 0, static_cast<int16_t>(t.width),
              static_cast<int16_t>(t.height));
    emitColours();
    beginRaster();
    beginFixedRaster(t.width, t.height, s.xResolution, s.yResolution, static_cast<uint16_t>(s.bitsPerPixel));
    s.stripByteBudget = 16 * uint64_t(s.fileSize) + (16u << 20);
    for (uint32_t i = 0; i < t.stripCount && s.rowsEmitted < t.height && s.stripBytesRead < s.stripByteBudget; ++i) {
        const uint32_t offset = nextStripValue(t.stripOffsets);
        const uint64_t count = i < t.byteCountCount ? nextStripValue(t.stripByteCounts)
                                                    : uint64_t(s.rowBytes) * t.rowsPerStrip;
        if (t.compression == TIFF_COMPRESSION_NONE) {
            decodeUncompressedStrip(offset, count);
            continue;
        }
        startTiffStrip(offset, count);
        switch (t.compression) {
        case TIFF_COMPRESSION_PACKBITS: decodePackBitsStrip(); break;
        case TIFF_COMPRESSION_LZW: decodeLzwStrip(); break;
        case TIFF_COMPRESSION_MH: decodeModifiedHuffmanStrip(); break;
        case TIFF_COMPRESSION_G3:
            if (t.group3Options & 1) decodeGroup3TwoDStrip();
            else decodeGroup3Strip();
            break;
        case TIFF_COMPRESSION_G4: decodeGroup4Strip(); break;
        default: break;
        }
    }
    endRaster(t.width, t.height, s.xResolution, s.yResolution, static_cast<uint16_t>(s.bitsPerPixel));
    emitEnd();
}

int runTiffReader() {
    TiffReaderState& s = st();
    uint8_t h[8];
    const uint32_t n = readAt(0, h, 8);
    if (n < 2 || !((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) fail(EXIT_NOT_GRAPHICS);
    s.bigEndian = h[0] == 'M';
    if (n < 4) fail(EXIT_NOT_GRAPHICS);
    if (fileWord(h + 2) != 42) fail(EXIT_READ_ERROR);
    if (n < 8) fail(EXIT_NOT_GRAPHICS);
    resetTiffTags();
    const bool factsOnly = s.pictureRequest > 0;

    auto* walked = static_cast<uint32_t*>(allocTracked(IFD_SET_SIZE * sizeof(uint32_t)));
    if (walked == nullptr) fail(EXIT_NO_MEMORY);
    std::memset(walked, 0, IFD_SET_SIZE * sizeof(uint32_t));

    bool found = false;
    uint32_t offset = fileLong(h + 4);
    while (offset != 0 && offset < s.fileSize && s.pagesWalked < TIFF_IFD_MAX && insertIfd(walked, offset)) {
        ++s.pagesWalked;
        const bool requested = s.pagesWalked == s.page;
        uint8_t c[2];
        if (readAt(offset, c, 2) < 2) {
            found = found || requested;
            break;
        }
        const uint32_t count = fileWord(c);
        const uint64_t end = uint64_t(offset) + 2 + 12 * uint64_t(count);
        bool cut = end > s.fileSize;
        if (requested) {
            found = true;
            // a tag given twice counts once, as it first stands: no entry is
            // worked through again
            uint8_t seen[65536 / 8] = {};
            for (uint32_t i = 0; i < count; ++i) {
                uint8_t b[12];
                if (readAt(uint64_t(offset) + 2 + 12 * uint64_t(i), b, 12) < 12) {
                    cut = true;
                    break;
                }
                TiffEntry e;
                e.tag = fileWord(b);
                e.type = fileWord(b + 2);
                e.count = fileLong(b + 4);
                std::memcpy(e.field, b + 8, 4);
                e.size = tiffValueSize(e.type, e.count);
                uint8_t& bit = seen[e.tag >> 3];
                const uint8_t mask = static_cast<uint8_t>(1u << (e.tag & 7));
                if (bit & mask) continue;
                bit = static_cast<uint8_t>(bit | mask);
                dispatchTag(e);
            }
            if (!factsOnly) break;
        }
        if (cut) break;
        uint8_t next[4];
        if (readAt(end, next, 4) < 4) break;
        offset = fileLong(next);
    }
    freeTracked(walked);

    if (factsOnly) {
        const TiffTags& t = tg();
        uint64_t x = resolutionValue(t.xNumerator, t.xDenominator);
        if (x == 0 || t.xNumerator == 0) x = 72;
        if (t.resolutionUnit == 3) x = x * 254 / 100;
        uint16_t bits = 0, kind = 0;
        switch (t.compression) {
        case TIFF_COMPRESSION_MH: kind = 1; bits = 1; break;
        case TIFF_COMPRESSION_G3: kind = 2; bits = 1; break;
        case TIFF_COMPRESSION_G4: kind = 3; bits = 1; break;
        case TIFF_COMPRESSION_LZW: kind = 4; break;
        case TIFF_COMPRESSION_PACKBITS: kind = 5; break;
        default: break;
        }
        if (bits == 0) {
            uint64_t spp = t.samplesPerPixel, e = t.extraSamples;
            bits = saturate(spp > e ? (spp - e) * t.bits : 0);
        }
        fillPictureRecord(saturate(x), saturate(t.width), saturate(t.height), bits, saturate(s.pagesWalked), 2,
                          kind);
    } else if (!found) {
        fail(TIFF_EXIT_NO_PAGE);
    } else {
        readTiffImage();
    }

    if (s.pictureRequest >= 0) {
        uint8_t status[4] = {'0', 'C', '0', 0};
        switch (tg().compression) {
        case TIFF_COMPRESSION_MH: status[2] = '2'; break;
        case TIFF_COMPRESSION_G3: status[2] = '3'; break;
        case TIFF_COMPRESSION_G4: status[2] = '4'; break;
        case TIFF_COMPRESSION_PACKBITS: status[2] = '1'; break;
        default: break;
        }
        storePictureStatus(status);
    }
    return 0;
}

int startTiffReader(int argc, char** argv) {
    TiffReaderState& s = st();
    parseArguments(argc, argv);
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", TIFF_FORMAT_NAME)) exitFilter(0);
    const KernelOptions& o = kernelState.options;
    s.fileSize = getFileSize(o.foreignFile.c_str());
    startProgress(s.fileSize, PROGRESS_READER);

    uint64_t page = 0;
    for (char c : o.rText) {
        if (c < '0' || c > '9') break;
        page = page * 10 + static_cast<uint32_t>(c - '0');
        if (page > 0xFFFFFFFFu) page = 0xFFFFFFFFu;
    }
    s.page = page == 0 ? 1 : static_cast<uint32_t>(page);
    if (!o.pictureRecord.isNull()) s.pictureRequest = markPictureRecord();

    s.input = openFile(o.foreignFile.c_str(), OPEN_READ);
    if (s.input < 0) fail(EXIT_OPEN_FAILED);
    s.output = openFile(o.intermediateName.c_str(), OPEN_CREATE);
    if (s.output < 0) fail(EXIT_TEMP_FILE_ERROR);
    s.outputBuffer = static_cast<uint8_t*>(allocTracked(TIFF_OUTPUT_BUFFER_SIZE));
    if (s.outputBuffer == nullptr) fail(EXIT_NO_MEMORY);
    setEmitterByteSink(putTiffOutputByte);
    setEmitterBlockSink(putTiffOutputBytes);

    int result = runTiffReader();
    if (result != 0) fail(result);
    writeOutputBuffer();
    freeTracked(s.outputBuffer);
    s.outputBuffer = nullptr;
    closeFile(s.input);
    closeFile(s.output);
    s.input = s.output = -1;
    finishProgress();
    return 0;
}
