// The PNG reader.
#include "filters/raster/png/pngreader.h"

#include <cstring>

#include "gfxformat/emit.h"
#include "gfxformat/filter.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxformat/stateemit.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

PngReaderState pngReader;

namespace {

PngReaderState& rd() { return pngReader; }

// Adam7: first column, column step, first row, row step of passes 1 to 7.
const uint32_t PASS_FIRST_COLUMN[PNG_PASSES] = {0, 4, 0, 2, 0, 1, 0};
const uint32_t PASS_COLUMN_STEP[PNG_PASSES] = {8, 8, 4, 4, 2, 2, 1};
const uint32_t PASS_FIRST_ROW[PNG_PASSES] = {0, 0, 4, 0, 2, 0, 1};
const uint32_t PASS_ROW_STEP[PNG_PASSES] = {8, 8, 8, 4, 4, 2, 2};
// The pass of each pixel of an 8 x 8 tile.
const uint8_t ADAM7_PASS[8][8] = {
    {1, 6, 4, 6, 2, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7}, {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
    {3, 6, 4, 6, 3, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7}, {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
};

// Pictures wider or higher than this are refused (18).
constexpr uint32_t PNG_READER_DIMENSION_LIMIT = 65536;

[[noreturn]] void fail(int code) { graphicsFatalExit(code); }

int nextFileByte() {
    int c = getGraphicsByte();
    if (c < 0) fail(EXIT_NOT_GRAPHICS);  // the file ends inside a chunk
    return c;
}

void restartCrc() { rd().crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0)); }

void addToCrc(const uint8_t* bytes, uint32_t n) {
    rd().crc = static_cast<uint32_t>(crc32(rd().crc, bytes, n));
}

// n bytes of chunk data into the buffer and the CRC.
void readChunkBytes(uint8_t* buffer, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(nextFileByte());
    addToCrc(buffer, n);
}

void skipChunkData(uint32_t n) {
    while (n != 0) {
        uint32_t k = n < PNG_BLOCK_SIZE ? n : PNG_BLOCK_SIZE;
        readChunkBytes(rd().block, k);
        n -= k;
    }
}

void checkChunkCrc() {
    uint32_t computed = rd().crc;
    if (readChunkLong(false) != computed) fail(EXIT_NOT_GRAPHICS);
}

bool interlaced() { return rd().interlaceMethod == 1; }

bool depthAllowed(uint8_t colourType, uint8_t depth) {
    switch (colourType) {
    case PNG_GREY: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PNG_INDEXED: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PNG_RGB:
    case PNG_GREY_ALPHA:
    case PNG_RGB_ALPHA: return depth == 8 || depth == 16;
    default: return false;
    }
}

bool colourTypeKnown(uint8_t colourType) {
    return colourType == PNG_GREY || colourType == PNG_RGB || colourType == PNG_INDEXED ||
           colourType == PNG_GREY_ALPHA || colourType == PNG_RGB_ALPHA;
}

uint32_t channels(uint8_t colourType) {
    switch (colourType) {
    case PNG_RGB: return 3;
    case PNG_GREY_ALPHA: return 2;
    case PNG_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// Bytes of one intermediate pixel at depths of 8 and more.
uint32_t pixelSize() {
    uint8_t t = rd().colourType;
    return t == PNG_RGB || t == PNG_RGB_ALPHA ? 3 : 1;
}

uint64_t passColumns(int pass, uint32_t width) {
    uint32_t first = PASS_FIRST_COLUMN[pass - 1], step = PASS_COLUMN_STEP[pass - 1];
    if (width <= first) return 0;
    return (uint64_t(width) + step - first - 1) / step;
}

// Bytes a row of `columns` pixels takes in the intermediate.
uint32_t convertedBytes(uint32_t columns) {
    uint8_t d = rd().bitDepth;
    if (d < 8) return static_cast<uint32_t>((uint64_t(columns) * d + 7) / 8);
    return columns * pixelSize();
}

// The filtered row of `columns` pixels (after its filter byte) in the
// intermediate's form: high bytes of 16-bit samples, blue-green-red, no alpha.
uint32_t convertRow(const uint8_t* src, uint32_t columns, uint8_t* dst) {
    const uint8_t d = rd().bitDepth;
    const uint32_t k = d == 16 ? 2 : 1;
    switch (rd().colourType) {
    case PNG_GREY:
        if (d == 16) {
            for (uint32_t i = 0; i < columns; ++i) dst[i] = src[2 * i];
            return columns;
        }
        [[fallthrough]];
    case PNG_INDEXED: {
        uint32_t n = convertedBytes(columns);
        std::memcpy(dst, src, n);
        return n;
    }
    case PNG_GREY_ALPHA:
        for (uint32_t i = 0; i < columns; ++i) dst[i] = src[2 * k * i];
        return columns;
    case PNG_RGB:
    case PNG_RGB_ALPHA: {
        const uint32_t step = channels(rd().colourType) * k;
        for (uint32_t i = 0; i < columns; ++i) {
            const uint8_t* p = src + i * step;
            dst[3 * i] = p[2 * k];
            dst[3 * i + 1] = p[k];
            dst[3 * i + 2] = p[0];
        }
        return 3 * columns;
    }
    default:
        return 0;
    }
}

// Undoes the row's filter in place; the row above is `previous` (both with
// their filter byte first).
void unfilterRow(uint8_t* row, const uint8_t* previous, uint32_t length, uint32_t bpp) {
    uint8_t* x = row + 1;
    const uint8_t* b = previous + 1;
    const uint32_t n = length - 1;
    switch (row[0]) {
    case PNG_FILTER_NONE:
        break;
    case PNG_FILTER_SUB:
        for (uint32_t i = bpp; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - bpp]);
        break;
    case PNG_FILTER_UP:
        for (uint32_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + b[i]);
        break;
    case PNG_FILTER_AVERAGE:
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t a = i >= bpp ? x[i - bpp] : 0;
            x[i] = static_cast<uint8_t>(x[i] + (a + b[i]) / 2);
        }
        break;
    case PNG_FILTER_PAETH:
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t a = i >= bpp ? x[i - bpp] : 0, c = i >= bpp ? b[i - bpp] : 0;
            x[i] = static_cast<uint8_t>(x[i] + paethPredictor(a, b[i], c));
        }
        break;
    default:
        fail(EXIT_NOTHING_TO_CONVERT);
    }
}

uint8_t* takeRowBuffer(uint32_t size) {
    auto* p = static_cast<uint8_t*>(allocTracked(size));
    if (p == nullptr) fail(EXIT_NO_MEMORY);
    return p;
}

void freeRowBuffers() {
    PngReaderState& r = rd();
    for (uint8_t** p : {&r.currentRow, &r.previousRow, &r.intermediateRow, &r.evenRow, &r.passRows}) {
        freeTracked(*p);
        *p = nullptr;
    }
}

void deletePassBuffers() {
    for (int& b : rd().passBuffers) {
        if (b >= 0) deleteVirtualBuffer(b);
        b = -1;
    }
}

void emitRow(const uint8_t* row) {
    putRasterRow(row, rd().intermediateRowBytes);
    ++rd().rowsEmitted;
}

// Picture rows up to `limit` that passes 1 to 6 make: even rows assembled,
// odd rows (pass 7 never brought them) as zeros.
void emitRowsBefore(uint32_t limit) {
    PngReaderState& r = rd();
    if (limit > r.height) limit = r.height;
    while (r.rowsEmitted < limit) {
        if (r.rowsEmitted % 2 == 0) {
            assembleEvenRow(r.rowsEmitted);
        } else {
            std::memset(r.evenRow, 0, r.intermediateRowBytes);
            emitRow(r.evenRow);
        }
    }
}

// The raster is complete: rows an interlaced picture still owes, the record
// padded, the buffers gone.
void closeRaster() {
    if (interlaced()) emitRowsBefore(rd().height);
    endRasterFromState();
    freeRowBuffers();
    deletePassBuffers();
}

void endStream() {
    PngReaderState& r = rd();
    if (!r.streamOpen) return;
    r.streamOpen = false;
    if (inflateEnd(&r.stream) != Z_OK) fail(EXIT_INPUT_ENDED);
}

void allRowsOut() {
    closeRaster();
    rd().idatState = IDAT_ROWS_DONE;
}

// The next pass with rows and columns; past pass 7 every row is out.
void nextPass() {
    PngReaderState& r = rd();
    while (++r.pass <= PNG_PASSES) {
        uint32_t bytes = passRowBytes(r.pass, r.width, r.bitDepth, r.colourType);
        if (passRowCount(r.pass, r.height) != 0 && bytes != 0) {
            r.rowLength = bytes;
            r.passRow = 0;
            std::memset(r.previousRow, 0, bytes);
            return;
        }
    }
    allRowsOut();
}

void completeRow() {
    PngReaderState& r = rd();
    unfilterRow(r.currentRow, r.previousRow, r.rowLength, r.bytesPerPixel);
    if (!interlaced()) {
        convertRow(r.currentRow + 1, r.width, r.intermediateRow);
        emitRow(r.intermediateRow);
        std::swap(r.currentRow, r.previousRow);
        if (++r.rowsDecoded == r.height) allRowsOut();
        return;
    }
    uint32_t columns = static_cast<uint32_t>(passColumns(r.pass, r.width));
    uint32_t n = convertRow(r.currentRow + 1, columns, r.intermediateRow);
    if (r.pass < PNG_PASSES) {
        pushVirtualBytes(r.passBuffers[r.pass - 1], r.intermediateRow, n);
    } else {
        emitRowsBefore(2 * r.passRow + 1);
        emitRow(r.intermediateRow);
    }
    std::swap(r.currentRow, r.previousRow);
    if (++r.passRow == passRowCount(r.pass, r.height)) nextPass();
}

// The first IDAT: the raster record, the row buffers, the pass buffers and
// the decompressor.
void startImageData() {
    PngReaderState& r = rd();
    if (r.interlaceMethod > 1) fail(EXIT_NOTHING_TO_CONVERT);
    RasterHeader& h = readerEmitState.raster;
    h.width = r.width;
    h.height = r.height;
    h.xResolution = r.xResolution;
    h.yResolution = r.yResolution;
    bool rgb = r.colourType == PNG_RGB || r.colourType == PNG_RGB_ALPHA;
    h.bitsPerPixel = rgb ? 24 : (r.bitDepth > 8 ? 8 : r.bitDepth);
    beginFixedRasterFromState();

    r.currentRow = takeRowBuffer(r.filteredRowBytes + 1);
    r.previousRow = takeRowBuffer(r.filteredRowBytes + 1);
    r.intermediateRow = takeRowBuffer(r.intermediateRowBytes);
    std::memset(r.previousRow, 0, r.filteredRowBytes + 1);
    r.bytesPerPixel = pngBytesPerPixel(r.colourType, r.bitDepth);
    r.rowFill = 0;
    if (interlaced()) {
        r.evenRow = takeRowBuffer(r.intermediateRowBytes);
        // The pass rows of one picture row cover its columns once; each may
        // end in a part byte.
        r.passRows = takeRowBuffer(r.intermediateRowBytes + PNG_PASSES);
        for (int& b : r.passBuffers) {
            b = createVirtualBuffer(PNG_PASS_BUFFER_SIZE);
            if (b < 0) fail(EXIT_NO_MEMORY);
        }
        r.pass = 0;
        nextPass();
    } else {
        r.rowLength = r.filteredRowBytes + 1;
    }

    std::memset(&r.stream, 0, sizeof r.stream);
    usePngTrackedHeap(r.stream);
    if (inflateInit(&r.stream) != Z_OK) fail(EXIT_INPUT_ENDED);
    r.streamOpen = true;
    r.idatState = IDAT_DECOMPRESSING;
}

// One block of compressed data.
void inflateBlock(uint32_t n) {
    PngReaderState& r = rd();
    z_stream& z = r.stream;
    z.next_in = r.block;
    z.avail_in = n;
    for (;;) {
        if (r.idatState == IDAT_DECOMPRESSING) {
            z.next_out = r.currentRow + r.rowFill;
            z.avail_out = r.rowLength - r.rowFill;
            int ret = inflate(&z, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) fail(EXIT_NOT_GRAPHICS);
            r.rowFill = r.rowLength - z.avail_out;
            bool full = r.rowFill == r.rowLength;
            if (full) {
                r.rowFill = 0;
                completeRow();
            }
            if (ret == Z_STREAM_END) {
                if (r.idatState == IDAT_DECOMPRESSING) closeRaster();
                endStream();
                r.idatState = IDAT_ENDED;
                return;
            }
            if (!full && (z.avail_in == 0 || ret == Z_BUF_ERROR)) return;
        } else if (r.idatState == IDAT_ROWS_DONE) {
            // Only the end of the stream is looked for: data beyond the last
            // row is not inflated (a small file may inflate to gigabytes).
            uint8_t sink[64];
            z.next_out = sink;
            z.avail_out = sizeof sink;
            int ret = inflate(&z, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) fail(EXIT_NOT_GRAPHICS);
            if (ret == Z_STREAM_END) {
                endStream();
                r.idatState = IDAT_ENDED;
                return;
            }
            if (z.avail_out < sizeof sink) {
                endStream();
                r.idatState = IDAT_IGNORED;
                return;
            }
            if (z.avail_in == 0 || ret == Z_BUF_ERROR) return;
        } else {
            return;
        }
    }
}

}  // namespace

void resetPngReaderState() { pngReader = PngReaderState{}; }

// ---- chunks ---------------------------------------------------------------------

uint32_t readChunkLong(bool withCrc) {
    uint8_t b[4];
    for (uint8_t& x : b) x = static_cast<uint8_t>(nextFileByte());
    if (withCrc) addToCrc(b, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint8_t readChunkByte() {
    uint8_t b;
    readChunkBytes(&b, 1);
    return b;
}

int readPngChunkType(uint8_t* firstByte) {
    uint8_t t[4];
    readChunkBytes(t, 4);
    if (firstByte) *firstByte = t[0];
    for (int i = PNG_CHUNK_IHDR; i <= PNG_CHUNK_TEXT; ++i)
        if (std::memcmp(t, pngChunkTypes[i], 4) == 0) return i;
    return PNG_CHUNK_OTHER;
}

int readIhdrChunk() {
    PngReaderState& r = rd();
    uint32_t length = readChunkLong(false);
    restartCrc();
    if (readPngChunkType() != PNG_CHUNK_IHDR || length < 13) fail(EXIT_NOT_GRAPHICS);
    r.width = readChunkLong(true);
    r.height = readChunkLong(true);
    r.bitDepth = readChunkByte();
    r.colourType = readChunkByte();
    r.compressionMethod = readChunkByte();
    r.filterMethod = readChunkByte();
    r.interlaceMethod = readChunkByte();
    skipChunkData(length - 13);
    checkChunkCrc();

    if (r.width >= PNG_READER_DIMENSION_LIMIT || r.height >= PNG_READER_DIMENSION_LIMIT)
        fail(EXIT_NOTHING_TO_CONVERT);
    // Nothing below may run on a header the standard does not allow: a
    // colour type we do not know, a depth not made for it, an empty picture.
    if (!colourTypeKnown(r.colourType)) fail(EXIT_NOTHING_TO_CONVERT);
    if (r.width == 0 || r.height == 0 || !depthAllowed(r.colourType, r.bitDepth)) fail(EXIT_NOT_GRAPHICS);

    const uint8_t d = r.bitDepth;
    const uint64_t w = r.width;
    uint64_t filtered = d < 8 ? (w * d + 7) / 8 : w * (d / 8) * channels(r.colourType);
    uint64_t intermediate = r.colourType == PNG_RGB || r.colourType == PNG_RGB_ALPHA ? 3 * w
                            : d >= 8                                                ? w
                                                                                    : filtered;
    r.filteredRowBytes = static_cast<uint32_t>(filtered);
    r.intermediateRowBytes = static_cast<uint32_t>(intermediate);
    // The raster record announces its length; one that no record length can
    // carry is refused before anything is written.
    uint64_t packed = intermediate + (intermediate + RASTER_FIXED_LITERAL_MAX - 1) / RASTER_FIXED_LITERAL_MAX;
    if (uint64_t(r.height) * packed + RASTER_HEADER_SIZE > RECORD_LENGTH_MAX) fail(EXIT_NOTHING_TO_CONVERT);

    ReaderEmitState& s = readerEmitState;
    emitHeaderAndInitState();
    s.units = 72;
    s.left = s.top = 0;
    s.right = r.width;
    s.bottom = r.height;
    emitFrameFromState();
    r.xResolution = r.yResolution = 72;
    if (r.colourType == PNG_GREY || r.colourType == PNG_GREY_ALPHA) emitPngGreyLevels();
    return 0;
}

int readPlteChunk(uint32_t length) {
    PngReaderState& r = rd();
    const uint8_t t = r.colourType;
    if (length % 3 != 0 || !(t == PNG_RGB || t == PNG_INDEXED || t == PNG_RGB_ALPHA)) fail(EXIT_NOT_GRAPHICS);
    const uint32_t count = length / 3;
    // More entries than a palette holds; and a palette record in the middle
    // of the raster record would break the intermediate.
    if (count > EMIT_TABLE_ENTRIES || r.idatState == IDAT_DECOMPRESSING) fail(EXIT_NOT_GRAPHICS);
    ReaderEmitState& s = readerEmitState;
    const uint32_t size = r.bitDepth >= 8 ? EMIT_TABLE_ENTRIES : 1u << r.bitDepth;
    std::memset(s.palette, 0, sizeof s.palette);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t rgb[3];
        readChunkBytes(rgb, 3);
        if (i < size) std::memcpy(s.palette[i], rgb, 3);
    }
    checkChunkCrc();
    s.paletteCount = static_cast<uint16_t>(size);
    if (t == PNG_INDEXED) emitPaletteFromState();
    return 0;
}

int readPhysChunk(uint32_t length) {
    PngReaderState& r = rd();
    if (length != 9) fail(EXIT_NOT_GRAPHICS);
    uint64_t x = readChunkLong(true), y = readChunkLong(true);
    uint8_t unit = readChunkByte();
    checkChunkCrc();
    auto cut = [](uint64_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); };
    if (unit == 0) {
        // An aspect ratio only; without an x value there is none.
        r.xResolution = 72;
        r.yResolution = x == 0 ? 72 : cut(y * 72 / x);
    } else if (unit == 1) {
        r.xResolution = cut(x * 254 / 10000);
        r.yResolution = cut(y * 254 / 10000);
    } else {
        fail(EXIT_NOT_GRAPHICS);
    }
    return 0;
}

int readIdatChunk(uint32_t length) {
    PngReaderState& r = rd();
    if (r.idatState == IDAT_ENDED) {
        // Past the end of the compressed data only an empty chunk may follow.
        if (length != 0) fail(EXIT_NOT_GRAPHICS);
        checkChunkCrc();
        return 0;
    }
    if (r.idatState == IDAT_NONE) startImageData();
    while (length != 0) {
        uint32_t n = length < PNG_BLOCK_SIZE ? length : PNG_BLOCK_SIZE;
        readChunkBytes(r.block, n);
        length -= n;
        inflateBlock(n);
    }
    checkChunkCrc();
    return 0;
}

int readIendChunk(uint32_t length) {
    PngReaderState& r = rd();
    if (length != 0) fail(EXIT_NOT_GRAPHICS);
    checkChunkCrc();
    // Chunks that end before the compressed data: the rows it did not bring
    // are zeros.
    if (r.idatState == IDAT_DECOMPRESSING) closeRaster();
    endStream();
    emitEndAndFreeState();
    return 0;
}

// ---- helpers ----------------------------------------------------------------------

uint32_t pngBytesPerPixel(uint8_t colourType, uint8_t depth) {
    uint32_t bytes = depth >= 8 ? depth / 8u : 1u;
    switch (colourType) {
    case PNG_GREY: return bytes;
    case PNG_INDEXED: return 1;
    case PNG_RGB: return 3 * bytes;
    case PNG_GREY_ALPHA: return 2 * bytes;
    case PNG_RGB_ALPHA: return 4 * bytes;
    default: return 0;
    }
}

uint32_t passRowCount(int pass, uint32_t height) {
    uint64_t h = height;
    switch (pass) {
    case 1:
    case 2: return static_cast<uint32_t>((h + 7) / 8);
    case 3: return static_cast<uint32_t>((h + 3) / 8);
    case 4: return static_cast<uint32_t>((h + 3) / 4);
    case 5: return static_cast<uint32_t>((h + 1) / 4);
    case 6: return static_cast<uint32_t>((h + 1) / 2);
    case 7: return static_cast<uint32_t>(h / 2);
    default: return 0;
    }
}

uint32_t passRowBytes(int pass, uint32_t width, uint8_t depth, uint8_t colourType) {
    if (pass < 1 || pass > PNG_PASSES) return 0;
    uint64_t c = passColumns(pass, width);
    if (c == 0) return 0;
    uint64_t bytes = depth >= 8 ? c * pngBytesPerPixel(colourType, depth) : (c * depth + 7) / 8;
    return static_cast<uint32_t>(bytes + 1);
}

uint8_t readPassPixel(const uint8_t* passRow, uint32_t index, uint8_t depth) {
    uint32_t bit = index * depth;
    uint32_t shift = 8 - depth - bit % 8;
    return static_cast<uint8_t>((passRow[bit / 8] >> shift) & ((1u << depth) - 1));
}

void packRowPixel(uint8_t* row, uint32_t column, uint8_t depth, uint8_t value) {
    uint32_t bit = column * depth;
    uint32_t shift = 8 - depth - bit % 8;
    uint8_t mask = static_cast<uint8_t>(((1u << depth) - 1) << shift);
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

int assembleEvenRow(uint32_t row) {
    PngReaderState& r = rd();
    const uint8_t d = r.bitDepth;
    // The row of every pass that has pixels in this picture row, read from
    // its buffer in turn (each pass's rows are taken in order).
    uint32_t offset[PNG_PASSES + 1] = {};
    uint32_t at = 0;
    for (int p = 1; p < PNG_PASSES; ++p) {
        if (row % PASS_ROW_STEP[p - 1] != PASS_FIRST_ROW[p - 1]) continue;
        uint32_t columns = static_cast<uint32_t>(passColumns(p, r.width));
        if (columns == 0) continue;
        uint32_t n = convertedBytes(columns);
        size_t got = readVirtualBytes(r.passBuffers[p - 1], r.passRows + at, n);
        if (got < n) std::memset(r.passRows + at + got, 0, n - got);
        offset[p] = at;
        at += n;
    }
    std::memset(r.evenRow, 0, r.intermediateRowBytes);
    const uint8_t* tile = ADAM7_PASS[row % 8];
    const uint32_t size = pixelSize();
    for (uint32_t x = 0; x < r.width; ++x) {
        int p = tile[x % 8];
        uint32_t index = (x - PASS_FIRST_COLUMN[p - 1]) / PASS_COLUMN_STEP[p - 1];
        const uint8_t* source = r.passRows + offset[p];
        if (d < 8) packRowPixel(r.evenRow, x, d, readPassPixel(source, index, d));
        else std::memcpy(r.evenRow + x * size, source + index * size, size);
    }
    emitRow(r.evenRow);
    return 0;
}

int emitPngGreyLevels() {
    ReaderEmitState& s = readerEmitState;
    // Sample 0 is black; 16-bit samples reach the raster as their high byte.
    s.greyCount = fillGreyDensities(s.greyLevels, rd().bitDepth, false);
    s.greyExponent = GREY_DENSITY_EXPONENT;
    return emitGreyLevelsFromState();
}

namespace {
int pngReaderConverter(const GraphicsConverterCall&) { return runPngReader(); }
}  // namespace

int startPngReader(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("png-reader"), pngReaderConverter);
}

int runPngReader() {
    ReaderEmitState& s = readerEmitState;
    s.sourceCode = PNG_MODULE;
    s.mode = EMIT_MODE_INTEGER;
    for (uint8_t expected : PNG_SIGNATURE)
        if (getGraphicsByte() != expected) fail(EXIT_NOT_GRAPHICS);
    readIhdrChunk();

    if (graphicsFilter.pictureRequest > 0) {
        const PngReaderState& r = rd();
        fillPictureRecord(72, static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), r.bitDepth, 1, 2, 8);
        return 0;
    }

    for (;;) {
        uint32_t length = readChunkLong(false);
        restartCrc();
        uint8_t first = 0;
        switch (readPngChunkType(&first)) {
        case PNG_CHUNK_PLTE:
            readPlteChunk(length);
            break;
        case PNG_CHUNK_IDAT:
            readIdatChunk(length);
            break;
        case PNG_CHUNK_IEND:
            readIendChunk(length);
            return 0;
        case PNG_CHUNK_PHYS:
            readPhysChunk(length);
            break;
        default:
            if ((first & PNG_ANCILLARY_BIT) == 0) fail(EXIT_NOTHING_TO_CONVERT);
            skipChunkData(length);
            checkChunkCrc();
            break;
        }
    }
}
