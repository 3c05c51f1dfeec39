// The drawing preview reader: the preview bitmap of an older "WL" file or of
// a RIFF file into one raster record with its palette.
#include <cstring>

#include "filters/raster/cdr/cdr.h"
#include "filters/raster/icon/icon.h"
#include "gfxformat/emit.h"
#include "gfxformat/gfxio.h"
#include "kernel/byteorder.h"
#include "kernel/kernel.h"

CONVERSION_LOCAL CorelPreviewState corelPreview;

namespace {

constexpr uint32_t PALETTE_MAX = 256;

int inputHandle() { return graphicsFiles.inputHandle; }

bool sameId(const uint8_t* id, const char* text) { return std::memcmp(id, text, 4) == 0; }

uint64_t position() { return tellGraphicsFile(inputHandle()); }

// Skips n bytes forward; false when that passes the end of the file.
bool skipForward(uint64_t n) {
    if (position() + n > corelPreview.fileSize) return false;
    return skipIconBytes(n);
}

void releasePreview() {
    CorelPreviewState& s = corelPreview;
    if (s.row) freeTracked(s.row);
    s.row = nullptr;
}

int failPreview(int code) {
    releasePreview();
    return code;
}

int nextInputByte(void*) { return getGraphicsByte(); }

void emitRow(const uint8_t* row, uint32_t size) { putRasterRow(row, size); }

uint16_t frameSide(uint32_t side) { return static_cast<uint16_t>(side); }

// The older form's device-dependent bitmap: rows top row first.
int readOlderForm() {
    CorelPreviewState& s = corelPreview;
    if (seekGraphicsFile(inputHandle(), CDR_WL_POINTER_AT) < 0) return EXIT_NOT_GRAPHICS;
    int64_t pointer = readIconLong();
    if (pointer < 0 || seekGraphicsFile(inputHandle(), uint32_t(pointer) + 2u) < 0) return EXIT_NOT_GRAPHICS;
    uint8_t h[14];
    if (!readIconBytes(h, sizeof h)) return EXIT_NOT_GRAPHICS;
    uint16_t width = loadWord(h + 2, 0), height = loadWord(h + 4, 0), stored = loadWord(h + 6, 0);
    uint8_t bits = h[9];
    uint32_t rows = loadLong(h + 10, 0);
    uint32_t rowBytes = (uint32_t(width) * bits + 7) / 8;
    // A stored row shorter than the pixels would be read past.
    if ((bits != 1 && bits != 2 && bits != 4 && bits != 8) || stored < rowBytes) return EXIT_NOT_GRAPHICS;
    if (seekGraphicsFile(inputHandle(), rows) < 0) return EXIT_NOT_GRAPHICS;
    s.row = static_cast<uint8_t*>(allocTracked(stored ? stored : 1));
    if (s.row == nullptr) return EXIT_NO_MEMORY;

    emitHeader();
    emitFrame(CDR_MODULE, CDR_RESOLUTION, 0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height));
    // Only 1-bit bitmaps have colours (black, white); deeper ones get black entries.
    uint8_t palette[3 * PALETTE_MAX] = {};
    if (bits == 1) std::memset(palette + 3, 255, 3);
    emitPalette(static_cast<uint16_t>(1u << bits), palette);
    beginRaster();
    for (uint32_t y = 0; y < height; ++y) {
        if (!readIconBytes(s.row, stored)) return failPreview(EXIT_NOT_GRAPHICS);
        putRasterRow(s.row, rowBytes);
    }
    endRaster(width, height, CDR_RESOLUTION, CDR_RESOLUTION, bits);
    releasePreview();
    emitEnd();
    return 0;
}

// A device-independent bitmap at the read position, with its 14-byte file
// header or without one. 0, 8 or 9.
int decodeBitmap(bool fileHeader) {
    CorelPreviewState& s = corelPreview;
    if (fileHeader && !skipForward(DIB_FILE_HEADER_SIZE)) return EXIT_NOT_GRAPHICS;
    int64_t size = readIconLong();
    if (size < 0) return EXIT_NOT_GRAPHICS;
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0, entryBytes = 4;
    if (size == DIB_CORE_HEADER_SIZE) {
        uint8_t h[8];
        if (!readIconBytes(h, sizeof h)) return EXIT_NOT_GRAPHICS;
        width = loadWord(h, 0);
        height = loadWord(h + 2, 0);
        bits = loadWord(h + 6, 0);
        entryBytes = 3;
    } else if (size >= DIB_INFO_HEADER_SIZE && size <= DIB_INFO_HEADER_MAX) {
        uint8_t h[DIB_INFO_HEADER_SIZE - 4];
        if (!readIconBytes(h, sizeof h)) return EXIT_NOT_GRAPHICS;
        width = int32_t(loadLong(h, 0));
        height = int32_t(loadLong(h + 4, 0));
        bits = loadWord(h + 10, 0);
        compression = loadLong(h + 12, 0);
        // A longer header's further fields say nothing this reader uses.
        if (!skipForward(uint64_t(size) - DIB_INFO_HEADER_SIZE)) return EXIT_NOT_GRAPHICS;
    } else {
        return EXIT_NOT_GRAPHICS;
    }
    if (width < 1 || width > DIB_SIDE_MAX || height < 1 || height > DIB_SIDE_MAX) return EXIT_NOT_GRAPHICS;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return EXIT_NOT_GRAPHICS;
    if (compression != 0 && !(compression == DIB_RLE8 && bits == 8) && !(compression == DIB_RLE4 && bits == 4))
        return EXIT_NOT_GRAPHICS;
    auto w = uint32_t(width), h = uint32_t(height);

    uint32_t entries = bits == 24 ? 0 : 1u << bits;
    uint8_t palette[3 * PALETTE_MAX];
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t e[4];
        if (!readIconBytes(e, entryBytes)) return EXIT_NOT_GRAPHICS;
        palette[3 * i] = e[2];
        palette[3 * i + 1] = e[1];
        palette[3 * i + 2] = e[0];
    }
    uint32_t rowBytes = (bits * w + 7) / 8;
    s.row = static_cast<uint8_t*>(allocTracked(2 * size_t(rowBytes)));
    if (s.row == nullptr) return EXIT_NO_MEMORY;

    emitHeader();
    // The frame is one pixel larger than the picture.
    emitFrame(CDR_MODULE, CDR_RESOLUTION, 0, 0, static_cast<int16_t>(frameSide(w + 1)),
              static_cast<int16_t>(frameSide(h + 1)));
    if (entries) emitPalette(static_cast<uint16_t>(entries), palette);
    if (allocRasterReverseBuffer(rowBytes) < 0) return failPreview(EXIT_NO_MEMORY);
    beginRaster();
    if (compression == 0) {
        uint32_t padding = (4 - rowBytes % 4) % 4;
        for (uint32_t y = 0; y < h; ++y) {
            if (!readIconBytes(s.row, rowBytes) || !skipIconBytes(padding)) return failPreview(EXIT_NOT_GRAPHICS);
            putRasterRow(s.row, rowBytes);
        }
    } else {
        int code = decodeDibRle({nextInputByte, nullptr}, w, h, static_cast<uint16_t>(bits), s.row, emitRow);
        if (code != 0) return failPreview(code);
    }
    endRaster(w, h, CDR_RESOLUTION, CDR_RESOLUTION, static_cast<uint16_t>(bits));
    releasePreview();
    emitEnd();
    return 0;
}

// The RIFF form: the walk over its ids to the DISP chunk or a page's imhd chunk.
int readRiffForm() {
    if (!skipForward(4)) return EXIT_NOT_GRAPHICS;  // the RIFF size
    for (;;) {
        uint8_t id[4];
        if (!readIconBytes(id, 4)) return EXIT_NOT_GRAPHICS;
        if (sameId(id, "CDR ")) {
            if (!skipForward(4)) return EXIT_NOT_GRAPHICS;
            int64_t length = readIconLong();
            if (length < 0 || !skipForward(uint64_t(length) + (length & 1))) return EXIT_NOT_GRAPHICS;
        } else if (std::memcmp(id, "CDR", 3) == 0) {
            if (!skipForward(10) || !readIconBytes(id, 4)) return EXIT_NOT_GRAPHICS;
            if (sameId(id, "DISP")) {
                if (!skipForward(8)) return EXIT_NOT_GRAPHICS;
                return decodeBitmap(false);
            }
        } else if (sameId(id, "LIST")) {
            int64_t size = readIconLong();
            uint8_t type[4];
            // A list holds at least its type; the walk only goes forward.
            if (size < 4 || !readIconBytes(type, 4)) return EXIT_NOT_GRAPHICS;
            if (!sameId(type, "page")) {
                uint64_t rest = uint64_t(size) - 4;
                if (!skipForward(rest + (rest & 1))) return EXIT_NOT_GRAPHICS;
                continue;
            }
            for (;;) {
                int64_t chunkSize = -1;
                if (!readIconBytes(id, 4) || (chunkSize = readIconLong()) < 0) return EXIT_NOT_GRAPHICS;
                if (sameId(id, "imhd")) return decodeBitmap(true);
                if (!skipForward(uint64_t(chunkSize) + (chunkSize & 1))) return EXIT_NOT_GRAPHICS;
            }
        }
    }
}

}  // namespace

void resetCorelPreviewState() { corelPreview = CorelPreviewState{}; }

int decodeDibRle(RleSource source, uint32_t width, uint32_t height, uint16_t bits, uint8_t* row,
                 void (*emit)(const uint8_t* row, uint32_t size)) {
    const uint32_t rowBytes = (uint32_t(bits) * width + 7) / 8;
    uint32_t y = 0;
    uint64_t x = 0;
    auto set = [&](uint8_t pixel) {
        if (x < width) {
            if (bits == 8) {
                row[x] = pixel;
            } else {
                uint8_t& b = row[x / 2];
                b = (x % 2) ? uint8_t((b & 0xF0) | (pixel & 0x0F)) : uint8_t((b & 0x0F) | (pixel << 4));
            }
        }
        ++x;
    };
    auto nextRow = [&]() {
        emit(row, rowBytes);
        std::memset(row, 0, rowBytes);
        ++y;
    };
    std::memset(row, 0, rowBytes);
    while (y < height) {
        int count = source.next(source.context);
        int value = count < 0 ? -1 : source.next(source.context);
        if (value < 0) return EXIT_NOT_GRAPHICS;
        if (count > 0) {
            for (int i = 0; i < count; ++i) set(bits == 8 ? uint8_t(value) : (i % 2 ? value & 0x0F : value >> 4));
        } else if (value == 0) {
            nextRow();
            x = 0;
        } else if (value == 1) {
            while (y < height) nextRow();
        } else if (value == 2) {
            int dx = source.next(source.context);
            int dy = dx < 0 ? -1 : source.next(source.context);
            if (dy < 0) return EXIT_NOT_GRAPHICS;
            for (int i = 0; i < dy && y < height; ++i) nextRow();
            x += uint32_t(dx);
        } else {
            uint32_t n = uint32_t(value);
            uint32_t bytes = bits == 8 ? n : (n + 1) / 2;
            for (uint32_t i = 0; i < bytes; ++i) {
                int c = source.next(source.context);
                if (c < 0) return EXIT_NOT_GRAPHICS;
                if (bits == 8) {
                    set(uint8_t(c));
                } else {
                    set(uint8_t(c >> 4));
                    if (2 * i + 1 < n) set(uint8_t(c & 0x0F));
                }
            }
            // Absolute runs fill whole 16-bit words.
            if (bytes % 2 && source.next(source.context) < 0) return EXIT_NOT_GRAPHICS;
        }
        if (bits == 4 && x > uint64_t(width) + DIB_RLE4_SLACK) return EXIT_NOT_GRAPHICS;
    }
    return 0;
}

int runCorelPreviewReader() {
    CorelPreviewState& s = corelPreview;
    s.fileSize = iconInputSize();
    uint8_t magic[4] = {};
    bool four = readIconBytes(magic, 4);
    if (four && magic[0] == 'W' && magic[1] == 'L')
        return loadWord(magic + 2, 0) >= CDR_WL_VERSION_MIN ? readOlderForm() : CDR_EXIT_UNKNOWN_FILE;
    if (four && sameId(magic, "RIFF")) return readRiffForm();
    return CDR_EXIT_UNKNOWN_FILE;
}

int corelPreviewConverter(const GraphicsConverterCall&) { return runCorelPreviewReader(); }

int runCorelPreviewProgram(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("cdr-preview-reader"), corelPreviewConverter);
}
