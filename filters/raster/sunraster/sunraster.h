// Sun raster files: a header of eight big-endian 32-bit values, an optional
// colour map (all red values, then all green, then all blue) and rows of
// width x depth bits, each padded to a multiple of 16 bits. Type 2 files hold
// the rows byte-encoded: 0x80 n v stands for n + 1 copies of v, 0x80 0 for one
// 0x80. Type 3 files hold 24-bit pixels red, green, blue; the other types
// blue, green, red.
//
// The writer turns the first raster record of a graphics (or 3D) intermediate
// into such a file; the reader turns such a file into one raster record.
#pragma once

#include <cstdint>

#include "kernel/conversion_local.h"

constexpr const char* SUN_FORMAT_NAME = "Sun Rasterfile (RAS)";
constexpr uint16_t SUN_MODULE = 522;
constexpr const char* SUN_DEFAULT_EXTENSION = ".SUN";

constexpr uint32_t SUN_MAGIC = 0x59A66A95;
constexpr uint32_t SUN_HEADER_FIELDS = 8;
constexpr uint32_t SUN_HEADER_SIZE = 4 * SUN_HEADER_FIELDS;
constexpr uint32_t SUN_LENGTH_OFFSET = 16;  // field 4, the image data's length

constexpr uint32_t SUN_TYPE_STANDARD = 1;
constexpr uint32_t SUN_TYPE_ENCODED = 2;
constexpr uint32_t SUN_TYPE_RGB = 3;
constexpr uint32_t SUN_MAP_NONE = 0;
constexpr uint32_t SUN_MAP_PLANES = 1;
constexpr uint32_t SUN_MAP_RAW = 2;

constexpr uint8_t SUN_ESCAPE = 0x80;
// A pending run holds at most this many repeats beyond its first byte.
constexpr uint32_t SUN_RUN_REPEATS_MAX = 254;
// Widths and heights the converters take on.
constexpr uint32_t SUN_SIDE_MAX = 65535;
constexpr uint32_t SUN_MAP_ENTRIES_MAX = 256;

struct SunRasterHeader {
    uint32_t magic = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t length = 0;
    uint32_t type = 0;
    uint32_t mapType = 0;
    uint32_t mapLength = 0;
};

// Row bytes of width pixels of depth bits, padded to a multiple of 16 bits.
uint64_t sunPaddedRowBytes(uint64_t width, uint64_t depth);

// ---- writer -------------------------------------------------------------------
struct SunWriterState {
    SunRasterHeader header;
    int planes[3] = {-1, -1, -1};  // virtual buffers: red, green, blue palette entries
    uint32_t paletteEntries = 0;   // entries in the planes
    uint32_t mapPadding = 0;       // zero entries added to each plane
    uint16_t sourceBits = 0;
    // Run-length state of type 2.
    uint8_t pendingValue = 0;
    uint32_t repeatCount = 0;
    bool pending = false;
    bool rasterWritten = false;
    uint64_t paddedRowLength = 0;
    uint8_t* row = nullptr;    // tracked, one source row
    uint64_t dataLength = 0;   // image bytes written, encoded
    int failure = 0;           // the raster callback's code (its answer does not pass the record loop)
    bool running = false;      // a run is under way: an early end releases what it holds
};
extern CONVERSION_LOCAL SunWriterState sunWriter;
void resetSunWriterState();
// Frees what the writer holds on the tracked heap and in virtual buffers.
void releaseSunWriter();

// The writer's program: graphics (or 3D) intermediate into a Sun raster file.
int startSunWriter(int argc, char** argv);
// The converter: 0, 8 or 18 (ending the program through the fatal exit).
int runSunWriter();
// The raster callback: the first raster record becomes the file. 0, or 8.
uint16_t writeSunRaster(void* context);
void setupSunColourMap();
void writeSunHeader();
void writeSunColourMap();
void putSunByte(uint8_t byte);
// Writes the pending run of type 2.
void flushSunRun();

// ---- reader -------------------------------------------------------------------
struct SunReaderState {
    SunRasterHeader header;
    uint8_t map[3][SUN_MAP_ENTRIES_MAX] = {};  // red, green, blue of the entries used
    uint32_t mapEntries = 0;
    uint8_t* row = nullptr;  // tracked, one padded row
    uint64_t rowBytes = 0;
    uint64_t paddedRowLength = 0;
    bool recordsWritten = false;
    int errorCode = 0;  // answered after the picture
    // Type 2 decoding: copies of runValue still owed.
    uint32_t runLeft = 0;
    uint8_t runValue = 0;
};
extern CONVERSION_LOCAL SunReaderState sunReader;
void resetSunReaderState();
void releaseSunReader();

// The reader's program: Sun raster file into a graphics intermediate.
int startSunReader(int argc, char** argv);
// The converter: 0, 8 or 9.
int runSunReader();
// 0, or 9 when the header is short, has another magic or describes no
// raster this reader can hold.
int readSunHeader();
// Emits the palette (the file's or the depth's default). 0, or 9 recorded for later.
int readSunColourMap();
void readSunRows();
