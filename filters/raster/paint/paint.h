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

// ---- writers ----------------------------------------------------------------------
// Shared by the Paint and MacPaint writers: their entry, their palette
// callback and the reduction of a raster row to one bit per pixel.

constexpr uint32_t GREY_TABLE_ENTRIES = 256;
// The largest raster row a writer takes on; a wider one ends it with 18.
constexpr uint64_t BITMAP_ROW_MAX = 16u << 20;
// The largest width or height a Paint header holds.
constexpr uint32_t PAINT_SIDE_MAX = 0xFFFF;

// What the writers' callbacks get as their context.
struct BitmapWriterContext {
    uint16_t greyTable[GREY_TABLE_ENTRIES] = {};  // 0 black to 255 white, by palette index
    int spool = -1;  // Paint: the packed rows, behind the row-length map
};

struct BitmapWriterState {
    BitmapWriterContext* context = nullptr;  // tracked
    bool rasterWritten = false;
    uint8_t* row = nullptr;     // tracked, while the raster is written
    uint8_t* packed = nullptr;  // tracked, Paint only
};
extern BitmapWriterState bitmapWriter;
void resetBitmapWriterState();

// The grey of a colour, 0 to 255.
uint16_t colourGrey(uint8_t red, uint8_t green, uint8_t blue);

// The writers' program entry: options, the module query with the format name,
// progress over the intermediate, both files, the converter (a non-zero result
// ends the program through graphicsFatalExit), the intermediate deleted.
int startBitmapWriter(int argc, char** argv, const char* formatName, int (*converter)());

// The palette callback: the grey of each palette entry into the grey table.
uint16_t paletteToGreyTable(void* context);

// A fresh context on the tracked heap in bitmapWriter; false without memory.
bool takeBitmapWriterContext();
// After initInterpreter: installs the palette callback and rasterCallback for
// both raster opcodes, sets 72 device units and the shift to positive, runs
// the raster writers' record loop with the context and closes the interpreter.
void runBitmapRecordLoop(uint16_t (*rasterCallback)(void* context));
// Frees the context; whether a raster was written.
bool dropBitmapWriterContext();

// Takes the row buffer for a raster of width x bits (at least minimumBytes
// and 64 more) and, for Paint, the packed row's; ends the program with 18 when
// its rows are too wide. Sets the bytes of a stored row and of its 1-bit form.
void takeBitmapRowBuffers(uint32_t width, uint16_t bits, uint32_t minimumBytes, bool packedToo,
                          uint32_t* rowBytes, uint32_t* oneBitBytes);
void releaseBitmapWriter();

// Reads the next row of the current raster into bitmapWriter.row and reduces
// it to one bit per pixel (1 light, 0 dark for every depth but 1, whose bits
// pass as they are). The 1-bit length, or -1 when the raster's data has ended.
int32_t readOneBitRow(uint32_t rowBytes, uint32_t y);

void invertBytes(uint8_t* bytes, uint32_t n);

// Whether a writer inverts 1-bit rows, by the greys of palette entries 0 and 1.
// Paint (1 white): when entry 0 is the lighter one.
bool paintInvertsOneBitRows(const uint16_t* greyTable);
// MacPaint (1 black): when entry 0 is the darker one; for entries of equal grey
// (no palette at all, say) when entry 0 has no red.
bool macPaintInvertsOneBitRows(const uint16_t* greyTable, uint8_t entryZeroRed);

// The Paint converter: 0, 8 or 18.
int runPaintWriter();
// The raster callback: the first raster record becomes the file.
uint16_t writePaintRaster(void* context);
int runPaintWriterProgram(int argc, char** argv);
