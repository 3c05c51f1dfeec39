// Microsoft Paint bitmaps ("Windows BMP" to the module query): 1-bit pictures
// with a 32-byte header of little-endian words, a map of the packed length of
// every row, and run-length packed rows (1 white, 0 black).
//
// The reader turns such a file into one 1-bit raster record; the writer turns
// the first raster record of a graphics intermediate into such a file,
// dithering deeper rasters to one bit. The writer's entry and its palette
// callback serve the MacPaint writer too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfxformat/filter.h"

constexpr const char* PAINT_FORMAT_NAME = "Windows BMP";
constexpr uint16_t PAINT_MODULE = 506;

// The keys: the writer writes "LinS"; the reader takes either value of each
// word, so LinS, LinM, DanS and DanM all pass.
constexpr uint16_t PAINT_KEY1 = 0x694C;      // "Li"
constexpr uint16_t PAINT_KEY1_OLD = 0x6144;  // "Da"
constexpr uint16_t PAINT_KEY2 = 0x536E;      // "nS"
constexpr uint16_t PAINT_KEY2_OLD = 0x4D6E;  // "nM"
constexpr uint16_t PAINT_X_ASPECT_CORRECTION = 0x3AB2;
constexpr uint32_t PAINT_HEADER_SIZE = 32;
constexpr uint32_t PAINT_HEADER_WORDS = 16;
// Word 12 of the header: all 16 words XOR to 0.
constexpr uint32_t PAINT_CHECKSUM_WORD = 12;

// Records of a packed row: a run is 0, count, value; a literal is its count
// (1 to 255) and that many bytes.
constexpr uint32_t PAINT_RECORD_MAX = 255;
constexpr uint32_t PAINT_RUN_MIN = 4;

// The most bytes packPaintRow writes for a row of n bytes.
constexpr uint64_t paintPackedBound(uint64_t n) { return n + n / PAINT_RECORD_MAX + 2; }

// Packs the n bytes of row into out (room for paintPackedBound(n) bytes) and
// returns the packed length. Runs of 4 or more equal bytes (at most 255) become
// run records; everything else goes into literal records of at most 255 bytes.
uint32_t packPaintRow(const uint8_t* row, uint32_t n, uint8_t* out);

// ---- reader -------------------------------------------------------------------
struct PaintReaderState {
    int rowMap = -1;          // virtual buffer of the row-length map
    uint8_t* row = nullptr;   // one unpacked row, on the tracked heap
};
extern PaintReaderState paintReader;
void resetPaintReaderState();

// The converter: 0, 8 or 9. Reads the foreign file through getGraphicsByte and
// writes the intermediate through the emitters.
int runMsPaintReader();
// runMsPaintReader in the form the graphics filter entry calls.
int paintReaderConverter(const GraphicsConverterCall& call);
// The program: the graphics filter entry with the paint-reader row.
int runPaintReaderProgram(int argc, char** argv);
