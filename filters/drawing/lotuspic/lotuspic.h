// Lotus 1-2-3 PIC chart pictures: a 17-byte header, then one-byte opcodes with
// big-endian 16-bit operands, in 16 colours. y grows upward, as in the
// graphics intermediate, so neither direction mirrors the picture.
//
//   A0 x y          move to             A2 x y     line to
//   30 n points     filled polygon      D0 n pts   filled and outlined polygon
//                   of n + 1 points
//   A7 f            font                AC w h     size of the coming text
//   A8 d text NUL   text; d: direction (high nibble: 0 = 0, 3 = 90, 2 = 180,
//                   1 = 270 degrees) and alignment (low nibble, 0 to 8)
//   B0-BF           colour index        60-6F      end of the picture
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t PIC_HEADER_SIZE = 17;
extern const uint8_t PicHeader[PIC_HEADER_SIZE];

struct PicColour {
    uint8_t red, green, blue;
};
constexpr int PIC_COLOURS = 16;
extern const PicColour PicColourTable[PIC_COLOURS];

constexpr uint8_t PIC_MOVE = 0xA0;
constexpr uint8_t PIC_LINE = 0xA2;
constexpr uint8_t PIC_POLYGON = 0x30;
constexpr uint8_t PIC_OUTLINED_POLYGON = 0xD0;
constexpr uint8_t PIC_FONT = 0xA7;
constexpr uint8_t PIC_TEXT_SIZE = 0xAC;
constexpr uint8_t PIC_TEXT = 0xA8;
constexpr uint8_t PIC_COLOUR = 0xB0;  // B0 to BF
constexpr uint8_t PIC_END = 0x60;     // 60 to 6F
constexpr uint16_t PIC_MODULE = 601;
constexpr int16_t PIC_READER_UNITS = 640;
constexpr size_t PIC_TEXT_AREA = 64;  // characters kept of a text: one less

// The index of the table colour nearest to 0xRRGGBB: the least sum of the three
// absolute differences, an exact match at once, ties to the lower index.
int nearestPicColour(uint32_t colour);

// ---- writer ---------------------------------------------------------------------------
struct PicWriterState {
    uint32_t coordinateBytes = 0;  // 2 for every coordinate or size written
    int lastColour = -1;           // the last colour command's index; -1 none yet
    int16_t penStyle = 0;
    int penColour = 0;
    int16_t brushStyle = 0;
    int brushColour = 0;
    int textAngle = 0;  // whole degrees, 0 to 359
    int16_t fontSize = 0;
    uint16_t advance = 0;  // 3/5 of the font size
    int16_t currentX = 0, currentY = 0;
};
extern PicWriterState picWriter;
void resetPicWriterState();

void putPicCoordinate(int16_t value);
void putPenColour();
void putBrushColour();
// The direction code of a text angle in whole degrees (0 to 359).
int picDirectionCode(int degrees);
// The intermediate's text angle (hundredths of a degree) as whole degrees 0 to
// 359: values up to 35999 as they stand, larger ones as negative numbers.
int picTextDegrees(uint16_t hundredths);
int runPicWriter();
int startPicWriter(int argc, char** argv);

// ---- reader ---------------------------------------------------------------------------
struct PicReaderState {
    int pass = 0;  // 0 measures, 1 writes
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    int32_t dx = 0, dy = 0;
    int colour = 0;
    int16_t x = 0, y = 0;  // the current point, converted
    uint8_t fontByte = 0;
    int16_t textWidth = 0, textHeight = 0;
    char text[PIC_TEXT_AREA] = {};
    bool ended = false;  // an end command, or a command cut by the end of the file
};
extern PicReaderState picReader;
void resetPicReaderState();

// Pass 0: the value widens the extent on its axis (0: x, 1: y) and comes back
// as it is; pass 1: the axis's offset is added (16-bit result).
int16_t convertPicCoordinate(int32_t value, int axis);
// Two bytes, high first, as a signed value; false when the file ends inside.
bool readPicCoordinate(int16_t& value);
void setPicPen(int16_t style);
void setPicBrush();
// Where an alignment (0 to 15) moves a text's position: product is the 16-bit
// L x h x 3 of a text of L characters and height h (its width is product / 5).
void alignPicText(int alignment, int16_t product, int16_t h, int32_t& x, int32_t& y);

using PicHandler = void (*)(uint8_t opcode);
struct PicCommand {
    uint8_t opcode;
    PicHandler handler;
};
constexpr int PIC_COMMANDS = 39;
extern const PicCommand PicCommandTable[PIC_COMMANDS + 1];  // ended by opcode 0
int runPicReader();
int startPicReader(int argc, char** argv);
