// The PNG reader: reads a PNG file chunk by chunk through the graphics input,
// checks every chunk's CRC, inflates the image data, undoes the row filters
// and Adam7 interlacing, and writes the picture as one raster record of the
// graphics intermediate through the state-based emitters (integer mode).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "filters/raster/png/png.h"

constexpr uint16_t PNG_MODULE = 504;
constexpr int PNG_PASSES = 7;
constexpr size_t PNG_PASS_BUFFER_SIZE = 2000;

// The image data's state.
constexpr uint8_t IDAT_NONE = 0;           // no image data yet
constexpr uint8_t IDAT_DECOMPRESSING = 1;  // rows are being inflated
constexpr uint8_t IDAT_ENDED = 2;          // the compressed stream has ended
// Every row of the picture is out; the stream is inflated on (into nothing)
// only to find its end.
constexpr uint8_t IDAT_ROWS_DONE = 3;
// Every row is out and the stream went on with data of no row: it is no longer
// inflated; later IDAT chunks are only checked.
constexpr uint8_t IDAT_IGNORED = 4;


struct PngReaderState {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
    uint8_t compressionMethod = 0;
    uint8_t filterMethod = 0;
    uint8_t interlaceMethod = 0;
    uint16_t xResolution = 72;  // dots per inch
    uint16_t yResolution = 72;
    uint32_t crc = 0;
    uint8_t idatState = IDAT_NONE;

    uint32_t filteredRowBytes = 0;      // without the filter byte
    uint32_t intermediateRowBytes = 0;
    uint32_t bytesPerPixel = 1;          // of the filters
    uint8_t* currentRow = nullptr;       // filter byte, then the row (tracked)
    uint8_t* previousRow = nullptr;
    uint8_t* intermediateRow = nullptr;
    uint8_t* evenRow = nullptr;          // interlaced: an assembled row
    uint8_t* passRows = nullptr;         // interlaced: the pass rows one assembled row takes

    z_stream stream = {};
    bool streamOpen = false;

    uint32_t rowLength = 0;  // bytes of the row being inflated, filter byte included
    uint32_t rowFill = 0;
    uint32_t rowsDecoded = 0;  // not interlaced
    uint32_t rowsEmitted = 0;
    int pass = 0;              // interlaced: 1 to 7
    uint32_t passRow = 0;
    int passBuffers[PNG_PASSES - 1] = {-1, -1, -1, -1, -1, -1};

    uint8_t block[PNG_BLOCK_SIZE] = {};
};

extern PngReaderState pngReader;

void resetPngReaderState();

// The program entry: the graphics-filter entry with the reader's row.
int startPngReader(int argc, char** argv);
// The converter: 0, every failure ends the run through graphicsFatalExit.
int runPngReader();

// ---- chunks ---------------------------------------------------------------------
// End of the file inside a chunk ends the run with 9.
uint32_t readChunkLong(bool withCrc);
uint8_t readChunkByte();
// The index of the type in pngChunkTypes, 0 for any other; the four bytes go
// into the CRC, and the first is kept in firstByte when asked.
int readPngChunkType(uint8_t* firstByte = nullptr);
int readIhdrChunk();
int readPlteChunk(uint32_t length);
int readIdatChunk(uint32_t length);
int readIendChunk(uint32_t length);
int readPhysChunk(uint32_t length);

// ---- helpers ----------------------------------------------------------------------
// The filters' pixel size for a valid colour type and depth.
uint32_t pngBytesPerPixel(uint8_t colourType, uint8_t depth);
// Rows of an Adam7 pass (1 to 7) of a picture of that height.
uint32_t passRowCount(int pass, uint32_t height);
// Bytes of one row of the pass, its filter byte included; 0 for a pass
// without columns.
uint32_t passRowBytes(int pass, uint32_t width, uint8_t depth, uint8_t colourType);
// Emits picture row `row` (even) from the rows passes 1 to 6 left; rows the
// data did not bring read as 0.
int assembleEvenRow(uint32_t row);
// Pixels of depths below 8, most significant bits first.
uint8_t readPassPixel(const uint8_t* passRow, uint32_t index, uint8_t depth);
void packRowPixel(uint8_t* row, uint32_t column, uint8_t depth, uint8_t value);
// The grey-levels record of colour types 0 and 4.
int emitPngGreyLevels();
