// RGIP metafiles: 8-bit text of postfix statements, the operands first and an
// upper-case keyword last, in a square of about 10000 units whose y grows
// upward (as the graphics intermediate's), so neither direction mirrors.
//
//   x y dx dy  lw ls lc fs fc  BOX      x0 y0 x1 y1  lw ls lc  LINE
//   [x1 y1 ... xn yn ]  lw ls lc fs fc  POLY
//   cx cy r start extent  lw ls lc fs fc  ARC
//   x y align angle (string) font style size colour  TEXT
//   x y size style colour  MARK
//
// Numbers are decimal, each followed by one blank; keywords end with a LF; a
// '%' at the start of a statement begins a comment line. Colours index a
// 16-entry table; strings escape '(', ')' and '\' with a '\'.
#pragma once

#include <cstddef>
#include <cstdint>

struct RgipColour {
    uint8_t red, green, blue;
};
constexpr int RGIP_COLOURS = 16;
// Index 1 to 16 at [index - 1].
extern const RgipColour RgipColourTable[RGIP_COLOURS];
constexpr int RGIP_SIZE_CLASSES = 8;
extern const int16_t RgipMarkerSizes[RGIP_SIZE_CLASSES];

constexpr int RGIP_FONT_ALIASES = 5;
constexpr int RGIP_FONT_ROWS = 12;
struct RgipFontAlias {
    const char* aliases[RGIP_FONT_ALIASES];  // empty names never match
    int16_t font;                            // 1 Helvetica, 2 Times, 3 Courier
    int16_t style;                           // 1 regular, 2 bold, 3 italic, 4 bold italic
};
extern const RgipFontAlias RgipFontTable[RGIP_FONT_ROWS];

constexpr uint16_t RGIP_MODULE = 101;

// ---- writer ---------------------------------------------------------------------------
enum RgipKeywordCode { RGIP_BOX = 1, RGIP_LINE, RGIP_POLY, RGIP_ARC, RGIP_TEXT, RGIP_MARK };

struct RgipWriterState {
    int16_t lineWidth = 0, lineStyle = 0, lineColour = 0;
    int16_t fillStyle = 0, fillColour = 0;
    int16_t currentX = 0, currentY = 0;
    int16_t font = 0, fontStyle = 0;
    int16_t sizeClass = 1;
    int16_t textAngle = 0;
    int16_t markerStyle = 0, markerColour = 0, markerSizeClass = 0;
    bool drawn = false;
};
extern RgipWriterState rgipWriter;
void resetRgipWriterState();

void putRgipInteger(int16_t value);
// 1 BOX ... 6 MARK, then a LF; any other code writes the LF alone.
void putRgipKeyword(int code);
// The index (1 to 16) of the table colour nearest to 0xRRGGBB: an exact match
// at once, else the least sum of the absolute differences, ties to the lower.
int nearestRgipColour(uint32_t colour);
// Letters 0x61-0x7F upper-cased, blanks and the vowels A E I O U left out on
// both sides; equal and not empty: 1.
int matchRgipFontName(const char* name, const char* alias);
// The font and style of the first matching alias (row 0 without one) into the state.
void findRgipFont(const char* name);
// Marker routines, kept for the MARK statement though no slot calls them.
uint16_t takeRgipMarkerStyle(void* context);
uint16_t writeRgipMarker(void* context);
int runRgipWriter();
int startRgipWriter(int argc, char** argv);

// ---- reader ---------------------------------------------------------------------------
constexpr size_t RGIP_TOKEN_AREA = 512;   // a token keeps its first 511 bytes
constexpr size_t RGIP_POOL_AREA = 4096;   // the tokens of one statement with their NULs
constexpr size_t RGIP_OPERANDS = 512;     // a statement holds fewer operands
constexpr size_t RGIP_TEXT_KEPT = 80;

struct RgipStatementBuffer {
    char token[RGIP_TOKEN_AREA] = {};
    size_t tokenLength = 0;
    char pool[RGIP_POOL_AREA] = {};
    size_t poolUsed = 0;
    const char* operands[RGIP_OPERANDS] = {};
    uint16_t operandCount = 0;
    const char* keyword = nullptr;
};

struct RgipReaderState {
    RgipStatementBuffer statement;
    int32_t xPercent = 100, yPercent = 100;
    int16_t penWidth = 0, penStyle = 0, penColour = 0;
    int16_t brushStyle = 0, brushColour = 0;
};
extern RgipReaderState rgipReader;
void resetRgipReaderState();

using RgipHandler = int (*)();
struct RgipKeywordRow {
    const char* keyword;
    RgipHandler handler;
};
extern const RgipKeywordRow RgipKeywordTable[7];  // ended by an empty keyword

int readRgipBox();
int readRgipLine();
int readRgipPoly();
int readRgipArc();
int readRgipText();
int readRgipMark();

// 0 an operand, 1 a keyword, -1 the end of the input.
int readRgipToken();
void skipRgipComment();
// 1 at a keyword, -1 at the end of the input (operands before it are dropped).
int readRgipStatement();
// Operand k ('-' gives 0, brackets skipped, digits in 16 bits); 0 when missing.
int16_t parseRgipOperand(int k);
// The same with a '-' anywhere making it negative; brackets count as digits.
int16_t parseRgipSignedOperand(int k);
int16_t scaleRgipX(int16_t v);
int16_t scaleRgipY(int16_t v);
void setRgipPen(int16_t width, int16_t styleCode, int16_t colourCode);
void setRgipBrush(int16_t styleCode, int16_t colourCode);
// The colour of a colour code: the code modulo 16, 0 standing for 16.
uint32_t rgipColour(int16_t code);
// The intermediate of the page width x height; 0 or an exit code.
int runRgipReader(uint16_t width, uint16_t height);
void putIntermediateStreamByte(int byte);
int startRgipReader(int argc, char** argv);
