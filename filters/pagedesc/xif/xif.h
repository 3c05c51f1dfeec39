// XIF writer: a graphics intermediate (or a 3D one, projected) into an XIF
// graphics frame, a fragment of tagged records meant to sit inside a group 6
// of an enclosing XIF document, or into an Interpress master of the picture's
// first raster. The writer is a table of record callbacks over one drawing
// state; every record it leaves alone is decomposed by the interpreter into
// records it handles. Output coordinates are points (72 per inch), y growing
// downward.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfxlib/interp.h"

// ---- options: the /V number modulo 256 ----------------------------------------------------
constexpr uint16_t XIF_OPT_PICTURE = 1;     // groups 160-178, coordinates as reals
constexpr uint16_t XIF_OPT_COLOUR = 2;      // rasters keep their colours
constexpr uint16_t XIF_OPT_INTERPRESS = 4;  // an Interpress master of the first raster
// The options of a /V text: its decimal value modulo 256 (0 when it has none).
uint16_t xifOptionsFromVariant(const char* variant);

constexpr const char* XIF_FORMAT_NAME = "XIF Graphics Converter";
// The group every frame lies in: the enclosing document opens and closes it.
constexpr uint16_t XIF_OUTER_GROUP = 6;

// ---- tables ---------------------------------------------------------------------------------
constexpr size_t XIF_BRUSH_STYLES = 10;
struct XifBrushMapRow {
    uint16_t fillCode[XIF_BRUSH_STYLES];     // object encoding, element 4
    uint16_t fillPattern[XIF_BRUSH_STYLES];  // picture encoding, element 74
};
extern const XifBrushMapRow XifBrushMap;

struct XifFontRow {
    const char* name;  // compared exactly
    uint16_t number;
};
constexpr size_t XIF_FONT_ROWS = 6;
extern const XifFontRow XifFontTable[XIF_FONT_ROWS];
// The font number of a face name; 0 for any name not in the table.
uint16_t xifFontNumber(const char* name);

struct XifCharRow {
    uint8_t character;  // code page 437
    uint8_t set;
    uint8_t code;
};
constexpr size_t XIF_CHAR_ROWS = 225;
extern const XifCharRow XifCharTable[XIF_CHAR_ROWS];
// The row of a character; null for characters without one.
const XifCharRow* findXifChar(uint8_t character);

// ---- colours ----------------------------------------------------------------------------------
struct YesColour {
    int16_t y = 0, e = 0, s = 0;
};
YesColour rgbToYes(int32_t red, int32_t green, int32_t blue);

// ---- the writer's state -------------------------------------------------------------------------
struct XifWriterState {
    uint16_t options = 0;
    int16_t x = 0, y = 0;  // current point
    int16_t fontSize = 12;
    int16_t advance = 10;
    uint16_t fontNumber = 0;
    int16_t lineWidth = 0;
    int16_t lineStyle = 0;
    uint16_t fillValue = 0;  // fill code or fill pattern, by the encoding
    bool filled = false;
    uint32_t brushColour = 0;
    bool pathOpen = false;
    bool windowSet = false;
    int16_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    int pixelBuffer = -1;  // Interpress mode: the first raster's rows
    bool pixelsTooLong = false;  // the first raster does not fit a pixel vector
    uint32_t pixelWidth = 0, pixelHeight = 0;
    uint16_t pixelBits = 0;
    // Element-70 output of the raster being written.
    uint64_t wordsToCome = 0;
    uint32_t recordBytesLeft = 0;
    bool colourTablePending = false;
    uint16_t paletteEntries = 0;
};

extern XifWriterState xifWriter;
void resetXifWriterState();

// ---- the converter ---------------------------------------------------------------------------------
// The filter's entry: options, module query, progress, the two files, the run
// and its end. 0.
int startXifWriter(int argc, char** argv);
// Both files are open and xifWriter.options set. 0, or -1 when the Interpress
// master cannot be written (no raster, or the master writer failed).
int runXifWriter();

// The 14 (record opcode, callback) rows of the writer.
struct XifHandlerRow {
    uint16_t opcode;
    DriverCallback callback;
};
constexpr size_t XIF_HANDLER_ROWS = 14;
extern const XifHandlerRow xifHandlerTable[XIF_HANDLER_ROWS];

uint16_t onXifFrame(void* context);
uint16_t onXifPen(void* context);
uint16_t onXifBrush(void* context);
uint16_t onXifPalette(void* context);
uint16_t onXifFont(void* context);
uint16_t onXifMoveTo(void* context);
uint16_t onXifText(void* context);
uint16_t onXifLineTo(void* context);
uint16_t onXifEllipse(void* context);
uint16_t onXifRectangle(void* context);
uint16_t onXifPolyline(void* context);
uint16_t onXifWindow(void* context);
uint16_t onXifRaster(void* context);
// Conic arcs (picture encoding) as path elements 81 or 83. Not in the handler
// table: conic records reach the writer decomposed into polylines.
uint16_t onXifConicArc(void* context);

// Closes what an enclosing document left open, then writes the frame group 11
// (left open) with its properties group 12.
void writeFrameGroup(uint16_t kind, int16_t x, int16_t y, int16_t width, int16_t height);
// One byte of raster data into the element-70 records.
void putRasterDataByte(uint8_t byte);

// ---- the Interpress master -------------------------------------------------------------------
// The master of the collected raster: width, height, bits per pixel of the
// rows in the pixel buffer (colour or grey by xifWriter.options). 0, or -1
// when it cannot be written (a pixel vector too long for its 24-bit length).
int writeInterpressMaster(uint32_t width, uint32_t height, uint16_t bits, int pixelBuffer);
// The largest length a packed pixel vector's 24-bit field holds.
constexpr uint32_t INTERPRESS_LENGTH_MAX = 0xFFFFFF;
// The bytes of one row of the pixel buffer: d bits a pixel, a multiple of 4.
uint32_t interpressPaddedRow(uint32_t width, uint16_t bits);
// Whether the rows of a raster fit one packed pixel vector.
bool interpressVectorFits(uint32_t width, uint32_t height, uint16_t bits);
void writeInterpressHeader(const char* text);
// Operators 0 to 30 in one byte, the others in two.
void putInterpressOp(uint16_t op);
// A short number, or an integer sequence outside -4000..28767.
void putInterpressInteger(int32_t value);
void putInterpressRational(int32_t numerator, int32_t denominator);
void putInterpressIdentifier(const char* text);
// The packed pixel vector of the buffer's rows, the buffer read to its end.
// -1 when it does not fit its length field.
int putInterpressPixelVector(uint32_t width, uint32_t height, uint16_t bits, int pixelBuffer);
// n bytes of value, most significant first.
void putInterpressBytes(uint32_t value, int n);
void putInterpressByte(uint8_t byte);
