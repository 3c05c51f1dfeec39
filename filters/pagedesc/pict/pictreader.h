// Macintosh PICT reader: QuickDraw pictures of versions 1 and 2 into the
// graphics intermediate (source 602, 72 units per inch), opcode by opcode in
// one pass. PICT's y grows downward; every y is mirrored in the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfxformat/emit.h"

constexpr const char* PICT_READER_FORMAT_NAME = "Macintosh PICT I, II (QuickDraw)";
constexpr uint16_t PICT_SOURCE_FORMAT = 602;
constexpr int16_t PICT_UNITS = 72;

// detectPictHeader's answers.
constexpr int PICT_NO_HEADER = 1;
constexpr int PICT_WITH_HEADER = 0;
constexpr int PICT_NOT_A_PICTURE = 3;

// The most points one polygon operand can carry: its size word is 10 + 4 n.
constexpr uint32_t PICT_POLYGON_POINTS = 16382;
// The first font row: "Helvetica".
constexpr uint16_t PICT_DEFAULT_FONT_ROW = 4;

struct PictReaderState {
    int16_t frameTop = 0, frameLeft = 0, frameBottom = 0, frameRight = 0;
    int16_t xOffset = 0, yOffset = 0;
    int16_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
    bool clipAllZero = false;  // the clip's four edges were 0 before the offsets
    uint16_t version = 0;
    bool endFlag = false;
    uint32_t position = 0;  // bytes read since the picture (after the header) began

    uint32_t foreground = 0x000000;
    uint32_t background = 0xFFFFFF;
    int16_t penWidth1 = 1, penWidth2 = 1;
    bool penSolid = true;
    int16_t fillStyle = 1;
    int16_t backPatternStyle = 0;
    int16_t drawMode = 0;
    int16_t ovalWidth = 0, ovalHeight = 0;
    int16_t fontNumber = 21;
    uint16_t fontRow = PICT_DEFAULT_FONT_ROW;
    uint8_t textFace = 0;
    int16_t textSize = 12;
    int16_t textX = 0, textY = 0;
    int16_t penX = 0, penY = 0;
    bool movePending = true;
    int16_t lastRect[4] = {};   // left', top', right', bottom'
    int16_t lastRRect[4] = {};
    int16_t lastOval[4] = {};   // centre x, centre y, radius x, radius y

    uint8_t palette[256 * 3] = {};
    int pictureRequest = -1;  // /GI= request word; -1 without a record
    IntPoint points[PICT_POLYGON_POINTS + 1];
};

extern PictReaderState pictReader;
void resetPictReaderState();

// The operand layouts of the opcode table.
constexpr uint16_t PICT_RULE_FIXED = 0;      // the fixed length only
constexpr uint16_t PICT_RULE_COUNT = 1;      // then a count byte and as many bytes
constexpr uint16_t PICT_RULE_LENGTH = 2;     // then a 16-bit length and as many bytes
constexpr uint16_t PICT_RULE_SIZED = 3;      // a region or polygon: its own 16-bit size first
constexpr uint16_t PICT_RULE_STRUCTURE = 9;  // a pattern or bitmap structure

using PictHandler = int (*)(uint16_t opcode);
struct PictOpcodeEntry {
    uint16_t opcode;
    uint16_t fixedLength;
    uint16_t rule;
    PictHandler handler;  // null: skipped by the rule
};
constexpr size_t PICT_OPCODE_ENTRIES = 163;
// One entry for each opcode 0x00 to 0xA1, one for 0xFF, then a terminating entry.
extern const PictOpcodeEntry pictOpcodeTable[PICT_OPCODE_ENTRIES + 1];
// The entry of an opcode, or null for one the table does not hold.
const PictOpcodeEntry* findPictOpcode(uint16_t opcode);

// 100 x cosine, sine and tangent of each whole degree, rounded to nearest
// (the tangent's poles held at the 32-bit limits).
struct PictAngleTables {
    int16_t cosine[360];
    int16_t sine[360];
    int32_t tangent[360];
};
const PictAngleTables& pictAngleTables();
// The degree 0-179 whose tangent lies nearest.
int16_t pictArcTangentDegree(int32_t hundredTimesTangent);

// The VGA's 256 default colours as 6-bit DAC values (the 16 EGA colours, a
// grey ramp, nine blocks of 24 hues, 8 blacks) and the 8-bit widening 4v + v/16.
struct VgaPalette {
    uint8_t dac[256][3];
};
const VgaPalette& vgaDefaultPalette();
uint8_t widenDacValue(uint8_t v);

// ---- byte readers: at the end of the input the end flag is set and 0 comes back ----
uint8_t readPictByte();
uint16_t readPictWord();
uint32_t readPictLong();
inline int16_t readPictSigned() { return static_cast<int16_t>(readPictWord()); }
// 16-bit arithmetic wraps as the format's coordinates do.
inline int16_t wrapPict16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Skips count bytes; stops at the end of the input.
void skipPictBytes(uint64_t count);

// ---- drawing ------------------------------------------------------------------------
void setPictDrawMode(uint16_t verb);
int16_t pictX(int16_t x);
int16_t pictY(int16_t y);

// Handlers of the bitmap opcodes (BitsRect, PackBitsRect, PackBitsRgn; the
// direct-colour DirectBitsRect and DirectBitsRgn). 0, 8 without memory, 9 for a
// picture that cannot be converted.
int pictBitmapHandler(uint16_t opcode);
int pictDirectBitsHandler(uint16_t opcode);
// Reads a bitmap operand without writing a record (BitsRgn, the pixel patterns).
int skipPictBitmap(uint16_t opcode);
void skipPictPixelPattern();

// ---- the program ---------------------------------------------------------------------
// 1 without the 512-byte header, 0 with it, 3 for no picture; the input ends at 0.
int detectPictHeader();
// Reads the whole picture (headerFlag 1: no 512-byte header). 0, or the exit code.
int runPictReader(int headerFlag);
int startPictReader(int argc, char** argv);
