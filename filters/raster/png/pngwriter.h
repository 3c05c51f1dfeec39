// The PNG writer: reads a graphics intermediate through the interpreter and
// writes a PNG file from its first raster record (palette and grey levels
// before it decide the colour type). The intermediate is kept.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "filters/raster/png/png.h"

// The next row of the raster into buffer (byteCount bytes); the packed bytes
// taken, 0 when the record holds no more rows (the buffer is then untouched).
using PngRowSource = uint32_t (*)(uint8_t* buffer, uint32_t byteCount);

// The two depth classes, each with its own compression stream.
constexpr int PNG_CLASS_INDEXED = 0;  // at most 8 bits per pixel
constexpr int PNG_CLASS_RGB = 1;      // 24 bits per pixel

struct PngDepthClass {
    z_stream stream = {};
    bool created = false;
    uint32_t rowsDone = 0;
    bool rowPending = false;     // the current row is not yet wholly given to the stream
    const uint8_t* pendingRow = nullptr;  // its bytes, filter byte first
    uint32_t pendingOffset = 0;  // how much of it was given
};

struct PngWriterState {
    bool rasterSeen = false;
    bool paletteSeen = false;
    bool greyLevelsSeen = false;
    bool rasterWritten = false;  // the first raster record made the picture

    uint8_t greyMap[256] = {};

    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
    uint32_t rowLength = 0;  // bytes of one raster row
    uint16_t xResolution = 72;
    uint16_t yResolution = 72;

    // The palette the interpreter kept (red, green, blue), when one was taken.
    uint32_t paletteCount = 0;
    uint8_t palette[256][3] = {};

    uint32_t crc = 0;
    PngDepthClass classes[2];
    uint8_t output[PNG_BLOCK_SIZE] = {};
    // Row buffers: the filter byte, then the row (rowLength + 1 bytes).
    uint8_t* currentRow = nullptr;
    uint8_t* previousRow = nullptr;
    uint8_t* filteredRow = nullptr;

    PngRowSource readRow = nullptr;
};

extern PngWriterState pngWriter;

void resetPngWriterState();

// ---- the converter ------------------------------------------------------------------
// The program entry: the graphics-filter entry with the writer's row.
int startPngWriter(int argc, char** argv);
// The converter main: 0; no raster record ends the run with 18.
int runPngWriter();
// Driver callbacks (each answers 0): the palette and grey levels the
// interpreter kept; the first raster record of at most 8 or of 24 bits.
uint16_t markPaletteSeen(void* context);
uint16_t buildGreyMap(void* context);
uint16_t writePngRaster(void* context);
uint16_t writePngRgbRaster(void* context);

// ---- chunk output -----------------------------------------------------------------
// Big-endian; into the running CRC when withCrc.
void putPngLong(uint32_t value, bool withCrc);
void putPngByte(uint8_t value);
void putPngBytes(const uint8_t* bytes, uint32_t count);
// Length (outside the CRC), then the CRC restarted and the type added.
void beginPngChunk(int type, uint32_t length);
void endPngChunk();
// The signature, IHDR and, off 72 dpi, pHYs.
void writePngHead();
// tIME, tEXt and IEND.
void writePngTail(bool rgb);

// ---- the picture -------------------------------------------------------------------
// Fills the grey map from n level values (at most 256 are taken): the lowest
// level white, the highest black; equal levels all white.
void buildGreyMapFromLevels(const uint16_t* levels, uint32_t n);
void mapRowThroughGreyMap(uint8_t* row, uint32_t length, uint8_t depth);
// One output block's worth of rows of a raster of at most 8 bits; 1 when the
// stream has ended.
int deflatePngRows();
int deflatePngRgbRows();
// A whole PNG from the raster described by the state's IHDR values, rows from
// readRow. 0; a header no PNG can carry, or a raster deeper than 1 bit
// without palette or grey levels, ends the run with 18.
int writePngRasterFromState();
int writePngRgbRasterFromState();
