// XPM pictures: C source text declaring an array of strings. The first string
// gives width, height, number of colours and characters per pixel; then one
// string per colour (the pixel's key, then "c" and the colour as "#" and hex
// digits or as an X colour name) and one string per row of keys.
//
// The writer turns the first raster record of at most 8 bits per pixel of a
// graphics intermediate into such a file; the reader turns such a file into
// one raster record of 1, 4 or 8 bits with a colour table.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* XPM_WRITER_FORMAT_NAME = "XWindows bitmap (XPM)";
constexpr uint16_t XPM_MODULE = 524;
constexpr uint16_t XPM_RESOLUTION = 72;

// The characters of the pixel keys, in the order the writer gives them out.
constexpr size_t XPM_PIXEL_CHARS = 93;
extern const char XpmPixelChars[XPM_PIXEL_CHARS + 1];

constexpr uint32_t XPM_COLOURS_MAX = 256;
constexpr uint32_t XPM_SIDE_MAX = 65535;
constexpr uint32_t XPM_KEY_MAX = 9;
// The values and colour lines are read into a buffer this long; the rest of a
// longer line is skipped.
constexpr size_t XPM_LINE_MAX = 200;

// ---- the X colour names ---------------------------------------------------------
constexpr size_t XCOLOUR_ENTRIES = 881;
constexpr size_t XCOLOUR_NAME_MAX = 24;
struct XColourEntry {
    uint16_t red, green, blue;  // 0 to 255
    char name[XCOLOUR_NAME_MAX + 1];
};
extern const XColourEntry XColourTable[XCOLOUR_ENTRIES];
// The entry of exactly that name (case counts); null when none.
const XColourEntry* findXColour(const char* name, size_t length);

// ---- writer -----------------------------------------------------------------------
struct XpmWriterState {
    uint16_t colours[XPM_COLOURS_MAX][3] = {};  // red, green, blue
    uint32_t colourCount = 0;                  // entries the last colour record set
    bool rasterWritten = false;
    uint8_t* row = nullptr;  // tracked, one raster row
};
extern XpmWriterState xpmWriter;
void resetXpmWriterState();

// The writer's program: graphics intermediate into an XPM file.
int startXpmWriter(int argc, char** argv);
// The converter: 0; no raster it can write ends the run with 18.
int runXpmWriter();
// Driver callbacks (each answers 0).
uint16_t storeXpmPaletteColours(void* context);
uint16_t storeXpmColourTable(void* context);
uint16_t writeXpmRaster(void* context);
// The key of colour index of a picture of n colours: 1 character up to 16
// colours, else 2. Answers the characters written into key.
uint32_t xpmPixelKey(uint32_t index, uint32_t colours, char key[2]);

// ---- reader -----------------------------------------------------------------------
struct XpmReaderState {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colourCount = 0;
    uint32_t keyLength = 0;  // characters per pixel
    uint16_t bits = 0;
    char keys[XPM_COLOURS_MAX][XPM_KEY_MAX] = {};
    uint16_t colours[XPM_COLOURS_MAX][3] = {};  // red, green, blue
    bool ended = false;                         // the file ended
    // Keys of at most 2 characters: the first colour of each key (tracked,
    // 65536 entries). Longer keys go through the hash slots.
    uint16_t* keyIndex = nullptr;
    int16_t hashSlots[2 * XPM_COLOURS_MAX] = {};
    uint8_t* pixels = nullptr;  // tracked, one row's indices, a byte each
    uint8_t* row = nullptr;     // tracked, one packed row
};
extern XpmReaderState xpmReader;
void resetXpmReaderState();

// The reader's program: XPM file into a graphics intermediate.
int startXpmReader(int argc, char** argv);
// The converter: 0, or the exit code of a file it cannot read (9 or 18).
int runXpmReader();
// The values line. 0, 9 or 18.
int readXpmValues();
// The colour lines. 0, or 9 when the file ends before the last.
int readXpmColourLines();
// The colour of one colour line (the line without its end), its key skipped:
// 16-bit red, green and blue.
void parseXpmColour(const char* line, size_t length, uint32_t keyLength, uint16_t colour[3]);
// The rows, each packed and emitted.
void readXpmRows();
