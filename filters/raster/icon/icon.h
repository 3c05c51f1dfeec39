// Windows icons: an icon file (a directory of 16-byte entries, each pointing
// at one image) or the icon resources of a 16-bit (NE) executable. Each image
// is a 40-byte bitmap info header, 2^bits palette entries (blue, green, red,
// reserved), the colour rows and then the 1-bit transparency mask rows, both
// bottom row first and padded to a multiple of 4 bytes, the header's height
// counting both.
//
// The reader takes the last 16-colour entry of an icon file (else the last
// 2-colour one), or the first 4-bit icon of an executable, and writes it as
// one raster record, transparent pixels replaced by one palette index.
#pragma once

#include <cstdint>

#include "gfxformat/filter.h"
#include "kernel/conversion_local.h"

constexpr const char* ICON_FORMAT_NAME = "Windows Icon Resource";
constexpr uint16_t ICON_MODULE = 517;
constexpr uint16_t ICON_RESOLUTION = 72;

constexpr uint32_t ICON_FIRST_BYTES = 256;
constexpr uint32_t ICON_ENTRY_SIZE = 16;
constexpr uint32_t ICON_INFO_HEADER_SIZE = 40;
constexpr uint16_t ICON_RESOURCE_TYPE = 3;
constexpr uint32_t ICON_RESOURCE_ENTRY_SIZE = 12;
constexpr uint32_t ICON_ROW_BUFFER = 1024;  // the two row stores' areas
// Sides and depths the reader takes on.
constexpr uint32_t ICON_SIDE_MAX = 256;
// An alignment shift beyond this moves every offset out of any file.
constexpr uint16_t ICON_SHIFT_MAX = 31;

struct IconReaderState {
    int colourRows = -1;  // virtual buffers: the colour rows, the widened mask rows
    int maskRows = -1;
    uint8_t* row = nullptr;  // tracked; a colour row and a mask row
    uint64_t fileSize = 0;
};
extern CONVERSION_LOCAL IconReaderState iconReader;
void resetIconReaderState();

// Little-endian values of the input: a 16-bit word, -1 when the file ends
// inside it; a 32-bit value, -1 likewise.
int32_t readIconWord();
int64_t readIconLong();
// Reads n bytes of the input; false when the file ends first.
bool readIconBytes(uint8_t* out, uint32_t n);
// Drops n bytes of the input; false when the file ends first (a long skip
// past the end leaves the end to the next read).
bool skipIconBytes(uint64_t n);
// The size of the open input (the read position goes back to the start).
uint64_t iconInputSize();

// Widens one row of 1-bit mask bytes to the pixel depth: for 4 bits each pair
// of mask bits becomes one byte with the nibbles 1 or 0; 1 bit copies. Writes
// rowBytes bytes (the colour row's length).
void widenIconMask(const uint8_t* mask, uint32_t maskBytes, uint16_t bits, uint8_t* out, uint32_t rowBytes);
// Merges a colour row with its widened mask in place: 2 colours OR the mask in
// (transparent pixels become index 1), 16 colours put the transparent index
// in every nibble whose mask nibble is set, other depths keep the colours.
void applyIconMask(uint8_t* colour, const uint8_t* mask, uint32_t rowBytes, uint16_t bits, uint8_t transparent);
// The palette index of transparent pixels: entry t - 1 for t from 1 to the
// number of entries, else the last pure white entry (white < 0: none, 0).
uint8_t iconTransparentIndex(int t, uint32_t entries, int white);

// The image at the input's read position (just past its info header):
// answers the picture request or writes the records. 0, 8 or 9.
int emitIconImage(uint16_t width, uint16_t height, uint16_t bits, int transparent);
// The converter: 0, 8 or 9. transparent is the /V number.
int runIconReader(int transparent);
int iconReaderConverter(const GraphicsConverterCall& call);
int runIconReaderProgram(int argc, char** argv);
