// Freelance presentation files (PRE): a 68-byte header, then records of a
// 16-bit type and a 16-bit length, little-endian. A type with bit 15 set
// continues its body in further chunks, each behind a 4-byte chunk header
// (type word, length word) whose bit 15 says whether yet another follows;
// the body reader hides the chunk headers. Type 0xFFFF ends the file.
//
// Pages (3) are numbered from 1 in file order; master pages (4) are drawn
// behind a page through its master link, a chain of master pages each naming
// the next (-1 ends it). Page units are 888 to the inch on a page of
// 11000 x 8360 whose y grows upward, as the intermediate's: every coordinate
// goes over as it stands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfxformat/emit.h"

constexpr uint16_t FREELANCE_MODULE = 618;
constexpr int16_t FREELANCE_UNITS = 888;
constexpr int16_t FREELANCE_PAGE_RIGHT = 11000;
constexpr int16_t FREELANCE_PAGE_BOTTOM = 8360;
constexpr size_t FREELANCE_HEADER_SIZE = 68;
constexpr int EXIT_NO_SUCH_PAGE = 14;  // the wanted page lies beyond the last
constexpr size_t FREELANCE_SIGNATURE_SIZE = 10;
extern const uint8_t FreelanceSignature[FREELANCE_SIGNATURE_SIZE];
extern const char* const FREELANCE_FORMAT_NAME;

// Record types.
constexpr uint16_t PRE_RECTANGLE = 52;
constexpr uint16_t PRE_ELLIPSE = 65;
constexpr uint16_t PRE_CURVE = 63;
constexpr uint16_t PRE_PALETTE = 6;
constexpr uint16_t PRE_COLOUR_MAP = 87;
constexpr uint16_t PRE_PAGE = 3;
constexpr uint16_t PRE_MASTER_PAGE = 4;
constexpr uint16_t PRE_STYLE_TABLE = 29;
constexpr uint16_t PRE_STYLE = 30;
constexpr uint16_t PRE_TEXT = 64;
constexpr uint16_t PRE_CHART_BEGIN = 501;
constexpr uint16_t PRE_CHART_DATA = 502;
constexpr uint16_t PRE_CHART_END = 503;
constexpr uint16_t PRE_SYMBOL_LIBRARY = 83;
constexpr uint16_t PRE_SYMBOL_BEGIN = 59;
constexpr uint16_t PRE_SYMBOL_END = 12;
constexpr uint16_t PRE_SKIPPED = 7;
constexpr uint16_t PRE_BITMAP = 91;
constexpr uint16_t PRE_BITMAP_OLD = 67;  // the same header
constexpr uint16_t PRE_BITMAP_ROWS = 26;
constexpr uint16_t PRE_BITMAP_END = 27;
constexpr uint16_t PRE_LIST_END = 16385;
constexpr uint16_t PRE_ATTRIBUTES = 89;  // read by the object handlers
constexpr uint16_t PRE_FILE_END = 0xFFFF;
constexpr uint16_t PRE_CONTINUED = 0x8000;

// Fixed body sizes.
constexpr uint16_t PRE_PAGE_BODY = 102;
constexpr uint16_t PRE_OBJECT_HEADER = 14;
constexpr uint16_t PRE_QUAD_BODY = 34;
constexpr uint16_t PRE_CURVE_BODY = 33;
constexpr uint16_t PRE_PALETTE_MINIMUM = 1316;
constexpr uint16_t PRE_PALETTE_BODY = 1349;
constexpr uint16_t PRE_COLOUR_MAP_BODY = 22;
constexpr uint16_t PRE_BITMAP_BODY = 363;
constexpr uint16_t PRE_BITMAP_MARK = 512;
constexpr uint16_t PRE_ATTRIBUTE_BODY = 4;

constexpr uint8_t PRE_NO_FILL = 15;         // the fill pattern of an outline
constexpr uint8_t PRE_PAGE_LINE_STYLE = 8;  // pen style 0: the background's
constexpr uint32_t PRE_SYMBOL_UNSCALED = 1000;
constexpr uint16_t PRE_SYMBOL_FIRST_CODE = 22;  // drawSymbol(n + 22) draws symbol n

// Symbol modes.
constexpr uint8_t SYMBOL_MEASURING = 0;
constexpr uint8_t SYMBOL_SCALING = 1;
constexpr uint8_t SYMBOL_FINISHED = 99;

using PreRecordHandler = int (*)(uint16_t length);
struct PreRecordRow {
    uint16_t type;
    PreRecordHandler handler;
};
constexpr size_t PRE_RECORD_ROWS = 22;
extern const PreRecordRow PreRecordTable[PRE_RECORD_ROWS];

struct MasterPageNode {
    uint16_t number;    // 1 for the first master-page record
    uint32_t position;  // of the record's length word
    uint32_t chainMark; // the chain that last drew it
};

struct FreelanceReaderState {
    // record reading
    int32_t chunkRemaining = 0;  // never below 0
    bool continuation = false;
    bool ended = false;  // the input ended at the current position

    // pages
    uint16_t pageCount = 0;
    uint16_t wantedPage = 1;
    bool informationMode = false;
    bool pageBodyRead = false;  // a page's own records are being read
    int16_t pageLeft = 0, pageTop = 0, pageRight = FREELANCE_PAGE_RIGHT, pageBottom = FREELANCE_PAGE_BOTTOM;

    // master pages
    MasterPageNode* masters = nullptr;  // tracked heap
    uint32_t masterCount = 0;
    uint32_t masterCapacity = 0;
    uint32_t chainSerial = 0;

    // attributes
    uint8_t lineWidthCode = 0, lineStyleCode = 0, fillPatternCode = 0;
    uint32_t penColour = 0, fillColour = 0;
    int16_t penStyle = 1;  // of the last pen written
    bool penWritten = false, brushWritten = false;
    uint32_t lastPenColour = 0, lastBrushColour = 0;
    uint8_t lastPenStyleCode = 0, lastPenWidthCode = 0, lastFillPatternCode = 0;

    // colours
    uint32_t palette[256] = {};
    uint16_t colourMap[256] = {};

    // bitmap
    bool bitmapOn = false;
    uint16_t bitmapWidth = 0, bitmapHeight = 0, bitmapBits = 0;
    uint32_t rowSize = 0, rowFill = 0, rowPadding = 0, paddingLeft = 0, rowsWritten = 0;
    uint8_t* rowBuffer = nullptr;  // tracked heap

    // symbols
    uint32_t libraryPosition = 0;  // 0: none
    uint16_t wantedSymbol = 0;     // 0: none
    uint16_t symbolCount = 0;
    uint8_t symbolMode = SYMBOL_MEASURING;
    uint16_t boxMinX = 0, boxMinY = 0, boxMaxX = 0, boxMaxY = 0;
    uint32_t symbolStart = 0;
    uint16_t symbolSize = 0;  // set by the caller of drawSymbol
    uint32_t symbolScale = PRE_SYMBOL_UNSCALED;
    int32_t symbolXOffset = 0;
    int16_t symbolYOffset = 0;
};

extern FreelanceReaderState freelanceReader;
// Everything back to the start of a run (memory on the tracked heap is
// forgotten, not freed: the kernel's reset frees it).
void resetFreelanceReaderState();

// ---- entry, record stream and pages (stream.cpp) ----------------------------------------
int startFreelanceReader(int argc, char** argv);
int runFreelanceReader();
int checkFreelanceHeader();
void resetFreelanceState();
void freeFreelanceLists();
// The next body byte, across chunk headers; -1 at the end of the input.
int readPreByte();
uint16_t readPreWord();
uint32_t readPreLong();
void skipPreBytes(uint16_t count);
// A word straight from the input (record headers); 0xFFFF at its end.
uint16_t readHeaderWord();
uint16_t parseDecimalText(const char* text);
int drawMasterChain(int16_t link);
// Runs the handler of a record whose header was just read: sets the chunk
// state and dispatches (a type not in the table is skipped). The handler's answer.
int dispatchPreRecord(uint16_t type, uint16_t length);
// Records with their headers read through the body reader, up to the end of
// the input or the end mark, the type of a page or master-page record, a
// handler that ends the list, or the end of the symbol being drawn.
void readPreRecordsToPage();
// The input position of the next byte, pushed-back bytes counted.
uint32_t preInputPosition();
// Moves the input (the end flag cleared); a failed seek ends the run with 2.
void seekPreInput(uint32_t position);
// The page count is the wanted page's and information mode is off.
bool onWantedPage();
// The bytes of a record without continuation left after `used` of its
// length; with continuation what is left of the first chunk (never below 0).
uint16_t restOfRecord(uint16_t length, uint32_t used);

int readPageRecord(uint16_t length);
int storeMasterPosition(uint16_t length);
int skipPreRecord(uint16_t length);
int endPreList(uint16_t length);

// ---- drawing objects, colours, bitmaps and symbols (objects.cpp) -------------------------
int readRectangleRecord(uint16_t length);
int readEllipseRecord(uint16_t length);
int readCurveRecord(uint16_t length);
int readPaletteRecord(uint16_t length);
int readColourMapRecord(uint16_t length);
int readBitmapHeader(uint16_t length);
int readBitmapRows(uint16_t length);
int endBitmap(uint16_t length);
int markSymbolLibrary(uint16_t length);
int beginSymbolRecord(uint16_t length);
int endSymbolRecord(uint16_t length);
// Text blocks and charts: their handlers skip the record for now.
int readStyleTableRecord(uint16_t length);
int readStyleRecord(uint16_t length);
int readTextRecord(uint16_t length);
int readChartHeader(uint16_t length);
int readChartData(uint16_t length);
int drawChart(uint16_t length);

// 0 when an attribute record was read and the pen and brush written; 1 when
// the next record is another (given back to the input): the object is not drawn.
int readAttributeRecord();
// The 14-byte object header: the line width, line style and fill pattern codes.
void readObjectHeader();
uint32_t lookUpColour(uint16_t number);
int16_t mapCoordinate(int16_t value, int axis);
int emitCurrentPen();
int emitCurrentBrush();
// An open bitmap's raster completed before any other record is written.
void finishOpenBitmap();
// Symbol `code - 22` of the library, scaled to symbolSize at the offsets.
void drawSymbol(uint16_t code);
// The scale of a symbol of the measured box for the size (thousandths).
uint32_t symbolScaleFor(uint16_t size, uint16_t minX, uint16_t minY, uint16_t maxX, uint16_t maxY);
// A symbol is being measured or drawn: its records go to the box or scaled.
bool measuringSymbol();
bool scalingSymbol();
// A drawing record of the wanted page that is not part of another symbol than
// the one being drawn.
bool drawingObjects();
