// The Paint reader: a Paint file into one 1-bit raster record with a
// black-and-white palette.
#include <cstring>

#include "filters/raster/paint/paint.h"
#include "gfxformat/emit.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

PaintReaderState paintReader;

namespace {

constexpr size_t ROW_MAP_BUFFER = 4096;
constexpr uint16_t PAINT_RESOLUTION = 72;
constexpr uint8_t WHITE_ROW_BYTE = 0xFF;

// A little-endian word of the input; -1 when the file ends inside it.
int readWord() {
    int low = getGraphicsByte();
    if (low < 0) return -1;
    int high = getGraphicsByte();
    if (high < 0) return -1;
    return low | (high << 8);
}

// Drops n bytes; false when the file ends first.
bool skipBytes(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (getGraphicsByte() < 0) return false;
    return true;
}

// Copies the row-length map into a virtual buffer; false when the file ends
// inside it (the bytes before the end are kept).
bool copyRowMap(uint32_t height) {
    uint8_t block[512];
    uint64_t left = 2 * uint64_t(height);
    while (left > 0) {
        uint32_t n = 0;
        while (n < sizeof block && n < left) {
            int c = getGraphicsByte();
            if (c < 0) break;
            block[n++] = static_cast<uint8_t>(c);
        }
        if (n > 0) pushVirtualBytes(paintReader.rowMap, block, n);
        left -= n;
        if (n < sizeof block && left > 0) return false;
    }
    return true;
}

// Decodes one packed row into row (already white); false when the file ends
// inside it. Runs and literals that pass the row's end are cut there.
bool decodeRow(uint8_t* row, uint32_t rowBytes) {
    uint32_t at = 0;
    while (at < rowBytes) {
        int count = getGraphicsByte();
        if (count < 0) return false;
        if (count != 0) {
            for (int i = 0; i < count; ++i) {
                int c = getGraphicsByte();
                if (c < 0) return false;
                if (at < rowBytes) row[at++] = static_cast<uint8_t>(c);
            }
            continue;
        }
        int runCount = getGraphicsByte();
        if (runCount < 0) return false;
        int value = getGraphicsByte();
        if (value < 0) return false;
        uint32_t n = static_cast<uint32_t>(runCount);
        if (n > rowBytes - at) n = rowBytes - at;
        std::memset(row + at, value, n);
        at += n;
    }
    return true;
}

// Plain rows of the older layout; false when the file ends inside one.
bool readPlainRow(uint8_t* row, uint32_t rowBytes) {
    for (uint32_t i = 0; i < rowBytes; ++i) {
        int c = getGraphicsByte();
        if (c < 0) return false;
        row[i] = static_cast<uint8_t>(c);
    }
    return true;
}

void releaseReader() {
    PaintReaderState& s = paintReader;
    if (s.row) freeTracked(s.row);
    if (s.rowMap >= 0) deleteVirtualBuffer(s.rowMap);
    s = PaintReaderState{};
}

}  // namespace

void resetPaintReaderState() { paintReader = PaintReaderState{}; }

int runMsPaintReader() {
    PaintReaderState& s = paintReader;
    int key1 = readWord();
    int key2 = readWord();
    if (key1 != PAINT_KEY1 && key1 != PAINT_KEY1_OLD) return EXIT_NOT_GRAPHICS;
    if (key2 != PAINT_KEY2 && key2 != PAINT_KEY2_OLD) return EXIT_NOT_GRAPHICS;
    int widthWord = readWord();
    int heightWord = readWord();
    if (widthWord < 0 || heightWord < 0) return EXIT_NOT_GRAPHICS;
    auto width = static_cast<uint16_t>(widthWord);
    auto height = static_cast<uint16_t>(heightWord);
    // The rest of the header says nothing the picture needs. A file that ends
    // from here on gives white rows for everything it lacks.
    bool ended = !skipBytes(PAINT_HEADER_SIZE - 8);

    if (graphicsFilter.pictureRequest > 0) {
        fillPictureRecord(PAINT_RESOLUTION, width, height, 1, 1, 2, 7);
        return 0;
    }

    static const uint8_t blackWhite[6] = {0, 0, 0, 255, 255, 255};
    emitHeader();
    // The frame is one pixel larger than the picture, in 16-bit words.
    emitFrame(PAINT_MODULE, PAINT_RESOLUTION, 0, 0, static_cast<int16_t>(uint16_t(width + 1)),
              static_cast<int16_t>(uint16_t(height + 1)));
    emitPalette(2, blackWhite);

    // Files keyed exactly "DanM" hold plain rows without a map, as the first
    // version of the format stored them; every other key pair has the map.
    bool plainRows = key1 == PAINT_KEY1_OLD && key2 == PAINT_KEY2_OLD;
    if (!plainRows) {
        s.rowMap = createVirtualBuffer(ROW_MAP_BUFFER);
        if (s.rowMap < 0) return EXIT_NO_MEMORY;
        if (!ended) ended = !copyRowMap(height);
    }
    uint32_t rowBytes = (uint32_t(width) + 7) / 8;
    s.row = static_cast<uint8_t*>(allocTracked(rowBytes + 1));
    if (s.row == nullptr) {
        releaseReader();
        return EXIT_NO_MEMORY;
    }
    beginRaster();
    for (uint32_t y = 0; y < height; ++y) {
        std::memset(s.row, WHITE_ROW_BYTE, rowBytes);
        if (!ended) {
            if (plainRows) {
                ended = !readPlainRow(s.row, rowBytes);
            } else {
                uint8_t entry[2];
                // A map cut by the end of the file leaves no rows behind it.
                if (readVirtualBytes(s.rowMap, entry, 2) != 2) ended = true;
                else if ((entry[0] | entry[1]) != 0) ended = !decodeRow(s.row, rowBytes);
            }
        }
        putRasterRow(s.row, rowBytes);
    }
    endRaster(width, height, PAINT_RESOLUTION, PAINT_RESOLUTION, 1);
    releaseReader();
    emitEnd();
    return 0;
}

int paintReaderConverter(const GraphicsConverterCall&) { return runMsPaintReader(); }

int runPaintReaderProgram(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("paint-reader"), paintReaderConverter);
}
