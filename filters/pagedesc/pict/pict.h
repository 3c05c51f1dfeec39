// Macintosh PICT writer: QuickDraw pictures, versions 1 and 2, from the graphics
// intermediate. The writer is a set of record callbacks over one drawing state;
// every record it leaves alone is decomposed by the interpreter into records it
// handles. Numbers are written high byte first; every byte goes through
// putCountedGraphicsByte so that the picture size can be patched at the end.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- byte output ---------------------------------------------------------------------
// Puts the low 8 bits through the graphics output and counts the byte. 0.
int putCountedGraphicsByte(uint16_t value);
void putPictByte(uint8_t value);
// count bytes at once, counted as putPictByte counts them.
void putPictBytes(const uint8_t* bytes, size_t count);
void putPictWord(uint16_t value);
void putPictLong(uint32_t value);
// One byte in version 1, a word in version 2.
void putPictOpcode(uint16_t opcode);

// ---- PackBits -----------------------------------------------------------------------
// The packed form of count bytes taken every `stride` bytes from row (stride 1:
// the row as it stands; 3: one plane of a 24-bit row). output holds at least
// 2 x count bytes. Answers the packed length.
size_t packBitsRow(const uint8_t* row, size_t count, size_t stride, uint8_t* output);

// ---- fonts ---------------------------------------------------------------------------
constexpr size_t PICT_FONT_ALIASES = 5;
constexpr size_t PICT_FONT_ALIAS_ROWS = 35;
struct FontAliasEntry {
    const char* aliases[PICT_FONT_ALIASES];  // empty names never match
    int16_t fontNumber;                 // Macintosh font number
    uint8_t style;                      // 0 plain, 1 bold, 2 italic, 3 bold italic
};
extern const FontAliasEntry PictFontAliasTable[PICT_FONT_ALIAS_ROWS];
// Names compared with letters upper-cased, blanks and the vowels A E I O U left
// out; equal only when something is left to compare.
bool fontNamesMatch(const char* a, const char* b);
// The row of the first matching alias; row 0 when none matches.
const FontAliasEntry& findFontAlias(const char* name);

// ---- colours and patterns ---------------------------------------------------------------
// The old-style QuickDraw colour of a 24-bit colour: each of red, green and blue
// counts as on at 128 or more.
uint32_t oldStyleColour(uint32_t rgb);

struct PatternRow {
    uint8_t bytes[8];
    uint8_t brushState;
};
// Brush styles 1 to 9.
extern const PatternRow BrushPatternTable[9];

// ---- the writer's state -----------------------------------------------------------------
constexpr uint16_t PEN_DRAWS = 0;
constexpr uint16_t PEN_OFF = 5;
constexpr uint16_t BRUSH_UNSET = 0;
constexpr uint16_t BRUSH_PATTERN = 1;
constexpr uint16_t BRUSH_HOLLOW = 6;
// The most points one polygon opcode carries: its size word is 10 + 4 n.
constexpr uint32_t POLYGON_POINTS_MAX = 16381;

struct PictPoint {
    int16_t x = 0;
    int16_t y = 0;
};

struct PictWriterState {
    uint16_t version1 = 0;   // 1: one-byte opcodes
    uint32_t byteCount = 0;  // bytes since the picture started
    uint32_t pictureSizePosition = 0;
    uint16_t penState = PEN_DRAWS;
    uint8_t penPattern[8] = {};
    int16_t penSize[2] = {1, 1};
    uint32_t penColour = 0;
    uint16_t brushState = BRUSH_UNSET;
    uint8_t brushPattern[8] = {};
    uint32_t brushColour = 0;
    uint32_t foregroundColour = 0;
    uint32_t backgroundColour = 0x00FFFFFF;
    uint8_t lastPattern[8] = {};
    bool movePending = false;
    PictPoint move;
    int16_t textSize = 0;
    int16_t fontNumber = 0;
    uint8_t faceByte = 0;
    PictPoint window[4];  // source corners 1-2, destination corners 3-4
};

extern PictWriterState pictWriter;
void resetPictWriterState();

// The version from the /V text: 1 when its decimal value is 2 or 3.
uint16_t pictVersion1FromVariant(const char* variant);

// ---- the converter --------------------------------------------------------------------------
// headerFlag 1 leaves out the 512-byte file header. Both files are open. 0.
int runPictWriter(int headerFlag);

// The record callbacks (slots by record opcode).
uint16_t pictFrame(void* context);
uint16_t pictPalette(void* context);
uint16_t pictPen(void* context);
uint16_t pictBrush(void* context);
uint16_t pictMoveTo(void* context);
uint16_t pictLineTo(void* context);
uint16_t pictRectangle(void* context);
uint16_t pictPolyline(void* context);
uint16_t pictPolygon(void* context);
uint16_t pictEllipse(void* context);
uint16_t pictRaster(void* context);
uint16_t pictFont(void* context);
uint16_t pictText(void* context);
uint16_t pictBackgroundColour(void* context);
uint16_t pictRasterRgb(void* context);
uint16_t pictWindow(void* context);
uint16_t pictTextFace(void* context);

// The text of a TEXT record as LongText pieces of at most 255 characters,
// bytes above 0x7F converted from code page 437 to the Macintosh page.
void writePictText(PictPoint at, const char* text, size_t count);

// The filter's entry: the graphics-filter frame around runPictWriter. 0.
int startPictWriter(int argc, char** argv);
