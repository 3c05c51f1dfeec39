// The TIFF reader: one page of a TIFF file (either byte order, any page of a
// multi-page file) as one fixed raster record of the graphics intermediate.
// The file is read with the kernel's file primitives; the intermediate leaves
// through the reader's own 2000-byte buffer; every error ends the program at
// once through exitFilter, leaving the intermediate as far as it went.
//
// Strips are decoded by compression: none, PackBits, LZW (with the horizontal
// predictor) and the CCITT bilevel codings (modified Huffman, Group 3 one- and
// two-dimensional, Group 4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"

constexpr const char* TIFF_FORMAT_NAME = "Tag Image File Format (TIFF)";
constexpr uint16_t TIFF_MODULE = 502;

// Exit codes of the reader's own ends besides those of the kernel
// (kernel/kernel.h) and the graphics layer (gfxformat/gfxio.h): version not
// 42, a read or seek that fails: EXIT_READ_ERROR; the requested page missing:
constexpr int TIFF_EXIT_NO_PAGE = 14;

constexpr uint32_t TIFF_OUTPUT_BUFFER_SIZE = 2000;
constexpr uint32_t TIFF_STRIP_BUFFER_SIZE = 512;
constexpr size_t TIFF_STRIP_TABLE_AREA_MAX = 5000;
constexpr uint32_t TIFF_IFD_MAX = 65535;
constexpr uint32_t TIFF_SIDE_MAX = 65535;
constexpr size_t TIFF_TAG_HANDLERS = 45;

// Field types.
constexpr uint16_t TIFF_BYTE = 1;
constexpr uint16_t TIFF_ASCII = 2;
constexpr uint16_t TIFF_SHORT = 3;
constexpr uint16_t TIFF_LONG = 4;
constexpr uint16_t TIFF_RATIONAL = 5;

// Compressions.
constexpr uint32_t TIFF_COMPRESSION_NONE = 1;
constexpr uint32_t TIFF_COMPRESSION_MH = 2;
constexpr uint32_t TIFF_COMPRESSION_G3 = 3;
constexpr uint32_t TIFF_COMPRESSION_G4 = 4;
constexpr uint32_t TIFF_COMPRESSION_LZW = 5;
constexpr uint32_t TIFF_COMPRESSION_PACKBITS = 32773;

// Photometric interpretations.
constexpr uint32_t TIFF_WHITE_IS_ZERO = 0;
constexpr uint32_t TIFF_BLACK_IS_ZERO = 1;
constexpr uint32_t TIFF_RGB = 2;
constexpr uint32_t TIFF_PALETTE = 3;
constexpr uint32_t TIFF_MASK = 4;

constexpr uint32_t TIFF_ASSOCIATED_ALPHA = 1;

// One IFD entry as the file holds it; the value field's four bytes are kept as
// they stand, so that values of every type can be read from it in the file's
// byte order.
struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t field[4] = {};
    uint64_t size = 0;  // tiffValueSize
    uint32_t offset() const;
};

using TiffTagHandlerFunction = void (*)(const TiffEntry& entry);
struct TiffTagHandler {
    uint16_t tag;
    TiffTagHandlerFunction handler;
};
// The 45 handlers and the terminating row of tag 0.
extern const TiffTagHandler tiffTagHandlers[TIFF_TAG_HANDLERS + 1];

// What the tags of the requested page leave (resetTiffTags gives the defaults).
struct TiffTags {
    uint32_t width = 0;
    uint32_t height = 0;
    TiffEntry bitsPerSample;  // count 0: not given (1 bit)
    uint32_t bits = 1;        // the first BitsPerSample value
    uint32_t compression = TIFF_COMPRESSION_NONE;
    uint32_t photometric = TIFF_WHITE_IS_ZERO;
    uint32_t fillOrder = 1;
    uint32_t samplesPerPixel = 1;
    uint32_t rowsPerStrip = 0;
    uint32_t xNumerator = 72, xDenominator = 1;
    uint32_t yNumerator = 72, yDenominator = 1;
    uint32_t planar = 1;
    uint32_t greyResponseUnit = 0;
    uint32_t greyCurveOffset = 0;
    uint32_t greyCurveCount = 0;  // 0: none
    bool greyCurveInField = false;
    uint32_t group3Options = 0;
    uint32_t resolutionUnit = 2;
    uint32_t predictor = 1;
    TiffEntry colourMap;  // count 0: none
    uint32_t extraSamples = 0;
    uint32_t extraSampleKind = 0;
    int stripOffsets = -1;  // virtual buffers of 32-bit values
    int stripByteCounts = -1;
    uint32_t stripCount = 0;
    uint32_t byteCountCount = 0;
};

// The whole reader's state of one run.
struct TiffReaderState {
    int input = -1;
    int output = -1;
    bool bigEndian = false;
    uint32_t fileSize = 0;
    uint32_t page = 1;        // the page asked for
    int pictureRequest = -1;  // the /GI= request word; -1 without a record
    TiffTags tags;
    uint32_t pagesWalked = 0;

    uint8_t* outputBuffer = nullptr;  // TIFF_OUTPUT_BUFFER_SIZE bytes, tracked
    uint32_t outputFill = 0;

    // The picture as readTiffImage sets it up.
    uint32_t rowBytes = 0;        // one row as the strips hold it
    uint32_t rasterRowBytes = 0;  // one row of the raster record
    uint32_t bitsPerPixel = 0;    // of the raster record
    uint32_t pixelBits = 0;       // of one pixel in the strips
    uint32_t redBits = 8, greenBits = 8, blueBits = 8;
    uint16_t xResolution = 72, yResolution = 72;
    bool keepExtra = false;       // the single associated-alpha sample is shown
    uint8_t* rasterRow = nullptr; // converted row (tracked)
    uint8_t* extraRow = nullptr;  // extra samples taken out (tracked)
    uint32_t rowsEmitted = 0;
    uint16_t colourMap[3 * 256] = {};
    uint16_t greyCurve[256] = {};
    bool greyCurveRead = false;

    // The strip being decoded.
    uint8_t* row = nullptr;  // twice rowBytes (tracked)
    uint32_t rowFill = 0;
    uint32_t stripRows = 0;
    uint64_t stripLeft = 0;  // bytes not yet read into the buffer
    bool stripEnded = false;
    uint8_t stripBuffer[TIFF_STRIP_BUFFER_SIZE] = {};
    uint32_t stripBufferCount = 0;
    uint32_t stripBufferIndex = 0;
    // Strip bytes read so far: strips may share their bytes, but not without
    // end (a file of many strips that all point at data giving no row).
    uint64_t stripBytesRead = 0;
    uint64_t stripByteBudget = UINT64_MAX;
};

extern TiffReaderState tiffReader;
void resetTiffReaderState();

// ---- the reader (tiffreader.cpp) -------------------------------------------------------
int startTiffReader(int argc, char** argv);
int runTiffReader();
void readTiffImage();
uint64_t tiffValueSize(uint16_t type, uint32_t count);
void resetTiffTags();
void putTiffOutputByte(int byte);
// The same for count bytes.
void putTiffOutputBytes(const uint8_t* bytes, size_t count);
int emitTiffGreyLevels();
int emitTiffColourMap();
void invertBlackIsZero(uint8_t* row);
void convertRgbRow(const uint8_t* row, uint8_t* out);
void keepExtraSamples(const uint8_t* row, uint8_t* out);
void dropExtraSamples(const uint8_t* row, uint8_t* out);
// A decoded row of rowBytes bytes: inverted, converted and emitted.
void emitTiffRow(uint8_t* row);
// Value i of an entry, read by its type (BYTE, SHORT, LONG; a RATIONAL's
// numerator); false when the type is none of these or the file does not hold it.
bool readTiffValue(const TiffEntry& entry, uint32_t index, uint32_t* value);

// Bytes of fill order 2 (least significant bit first) turned around.
extern const uint8_t tiffBitReversal[256];
void reverseTiffBits(uint8_t* bytes, uint32_t count);

// File access with the reader's ends: a failed read or seek ends with 2.
void seekTiff(uint64_t position);
uint32_t readTiff(void* buffer, uint32_t count);

// ---- the decompressors (tiffdecode.cpp, tiffccitt.cpp) ------------------------------------
// The strip reader: the next byte of the current strip, bit-reversed for fill
// order 2; -1 after its last byte (stripEnded set).
int readStripByte();
// Positions the file at the strip and sets its byte count.
void startTiffStrip(uint32_t offset, uint64_t byteCount);
void decodePackBitsStrip();
void decodeLzwStrip();
void decodeModifiedHuffmanStrip();
void decodeGroup3Strip();
void decodeGroup3TwoDStrip();
void decodeGroup4Strip();
[[noreturn]] void failTiffConversion();

// LZW.
constexpr uint32_t LZW_TABLE_SIZE = 5021;
constexpr uint32_t LZW_STACK_SIZE = 4000;
constexpr uint32_t LZW_CLEAR = 256;
constexpr uint32_t LZW_END = 257;
constexpr uint32_t LZW_FIRST_FREE = 258;
struct LzwState {
    uint16_t prefix[LZW_TABLE_SIZE] = {};
    uint8_t suffix[LZW_TABLE_SIZE] = {};
    uint16_t length[LZW_TABLE_SIZE] = {};  // of each code's string
    uint8_t first[LZW_TABLE_SIZE] = {};    // each code's first byte
    uint64_t at[LZW_TABLE_SIZE] = {};      // where the strip's output last held the string
    uint8_t stack[LZW_STACK_SIZE] = {};
    uint32_t width = 9;
    uint32_t nextCode = LZW_FIRST_FREE;
    uint32_t limit = 511;
    uint32_t bitBuffer = 0;
    uint32_t bitCount = 0;
};
extern LzwState tiffLzw;
// The next code of the given width, most significant bit first; -1 at the
// strip's end.
int readLzwCode(uint32_t width);
// The string of a code into the stack, last byte at the stack's end; its
// length. A chain of 4000 steps ends with 16, a string past the stack with 9.
uint32_t expandLzwString(uint32_t code);
void undoHorizontalPredictor(uint8_t* row);

// CCITT code tables: for each colour the run-length codes (terminating 0-63,
// make-up 64-1728, the common make-up codes 1792-2560) and EOL, ordered by code
// length; the index gives the first and last entry of each length.
struct CcittCode {
    int16_t run;      // -1: EOL
    uint8_t length;
    uint16_t code;
    bool makeUp;
};
constexpr size_t CCITT_CODES = 105;  // 104 run lengths and EOL
constexpr uint32_t CCITT_LENGTH_MAX = 13;
struct CcittLengthIndex {
    int16_t first;  // -1: no code of this length
    int16_t last;
};
extern const std::array<CcittCode, CCITT_CODES> ccittWhiteCodes;
extern const std::array<CcittCode, CCITT_CODES> ccittBlackCodes;
extern const std::array<CcittLengthIndex, CCITT_LENGTH_MAX + 1> ccittWhiteIndex;
extern const std::array<CcittLengthIndex, CCITT_LENGTH_MAX + 1> ccittBlackIndex;

enum class CcittMode : uint8_t { Pass, Horizontal, Vertical };
struct CcittModeCode {
    uint8_t length;
    uint8_t code;
    CcittMode mode;
    uint8_t offset;    // vertical: |k|
    int8_t direction;  // vertical: -1 left, 1 right, 0 for V0
};
extern const CcittModeCode ccittModeCodes[9];

// The code of the given bits (length bits, most significant first) for a
// colour (0 white, 1 black) by the tables above; null when none.
const CcittCode* findCcittCode(int colour, uint32_t length, uint32_t bits);
// Adds a run of the colour at a0 of the row being decoded.
void putCcittRun(uint32_t length, int colour);
// Reads at most 500 bits up to and including the next EOL; true when one was found.
bool syncToEol();
// Forgets the CCITT decoder's buffers (they are tracked blocks).
void resetTiffCcitt();
