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

// ---- text blocks -----------------------------------------------------------------------
constexpr size_t TEXT_NAME_AREA = 80;   // font and style names: 79 characters and a NUL
constexpr size_t TEXT_ITEM_AREA = 40;   // an item of an attribute code
constexpr int TEXT_STYLE_VALUES = 20;
constexpr uint16_t PRE_TEXT_BODY = 51;  // the text record before its text
constexpr uint16_t PRE_STYLE_TABLE_BODY = 2;
constexpr uint16_t PRE_STYLE_BODY = 2;

// The twenty values of a style, by their keyword ("fs" ... "b2").
enum TextStyleValue : uint8_t {
    STYLE_FS = 0,  // font size, page units
    STYLE_FE = 1,  // face flags
    STYLE_FC = 2,
    STYLE_HC = 4,
    STYLE_QM = 5,  // alignment: 1 right, 2 centre, else left
    STYLE_SH = 6,
    STYLE_ST = 7,
    STYLE_IF = 8,  // first-line indent
    STYLE_IP = 9,  // indent of the following lines
    STYLE_PL = 10,
    STYLE_BU = 11,  // bullet kind
    STYLE_BS = 12,  // non-zero: no bullet, no bullet space
    STYLE_PR = 13,
    STYLE_LL = 14,
    STYLE_BC = 16,
    STYLE_BZ = 17,  // bullet size (doubled in TextAttributes)
    STYLE_F2 = 18,  // text colour number
    STYLE_B2 = 19,  // bullet colour number
};
struct TextStyleKeyword {
    char name[3];
    uint8_t value;
};
constexpr size_t TEXT_STYLE_KEYWORDS = 18;
extern const TextStyleKeyword TextStyleKeywords[TEXT_STYLE_KEYWORDS];

struct TextStyle {
    char fontName[TEXT_NAME_AREA];
    int16_t values[TEXT_STYLE_VALUES];
};

// One attribute code of a text block, in text order.
struct TextAttributes {
    uint32_t position;  // in the cleaned text
    uint32_t codeStart, codeEnd;  // in the code text
    char fontName[TEXT_NAME_AREA];
    int16_t values[TEXT_STYLE_VALUES];  // the bullet size doubled, 0 with "bs"
};

struct TextBreakMark {
    uint32_t position;
    uint8_t kind;  // 1 for "<-" (no bullet), 0 for "<="
};

struct BlockStyleEntry {
    char name[TEXT_NAME_AREA];
    uint16_t style;
};

struct TextRun {
    uint32_t start, length;  // in the cleaned text
    const char* fontName;
    int16_t size;
    uint16_t face;
    int16_t alignment;
    uint32_t colour;
    int32_t xStart, xFollow, boxWidth;
    uint16_t line;
    uint16_t bulletKind, bulletColour;
    bool noBullet;
    int16_t bulletSize;  // doubled
};

struct TextLineNode {
    uint32_t start, length;  // in the cleaned text
    const char* fontName;
    int16_t size;
    uint16_t face;
    int16_t alignment;
    uint32_t colour;
    int32_t x, y, width, lineHeight;
    int32_t lineWidth;  // on the first node of a line
    uint16_t line;
    uint16_t bulletKind, bulletColour;
    int16_t bulletSize;
    bool noBullet;
    bool firstOfLine;
};

// One text block while it is read, laid out and drawn (tracked heap).
struct TextBlock {
    char* cleaned = nullptr;
    uint32_t cleanedLength = 0;
    char* code = nullptr;
    uint32_t codeLength = 0;
    TextAttributes* nodes = nullptr;
    uint32_t nodeCount = 0;
    TextBreakMark* marks = nullptr;
    uint32_t markCount = 0;
    BlockStyleEntry* entries = nullptr;
    uint32_t entryCount = 0, entryCapacity = 0;
    TextLineNode* lines = nullptr;
    uint32_t lineCount = 0, lineCapacity = 0;
    uint32_t lineFirst = 0;  // the first node of the last line
    uint16_t line = 1;       // the line the next run goes on
    int32_t xStart = 0;      // of the next run's line
};

// ---- charts ------------------------------------------------------------------------------
constexpr size_t CHART_LABEL_AREA = 33;   // 32 characters and a NUL
constexpr size_t CHART_TEXT_AREA = 80;    // 79 characters and a NUL
constexpr uint32_t CHART_RECORD_LIMIT = 1u << 20;  // bytes of a data record kept; the rest is skipped
constexpr uint32_t CHART_TICK_LIMIT = 1000;        // ticks of one loop

struct ChartSeries {
    uint16_t number;
    uint16_t count;
    uint16_t stored;    // values the data record supplied; the rest are missing
    double* values;     // tracked heap, `stored` of them
    uint16_t* present;  // 1 present, 0 missing
    ChartSeries* previous;
    ChartSeries* next;
};

struct ChartLabel {
    char text[CHART_LABEL_AREA];
    int16_t width;  // measured by the legends
    ChartLabel* next;
};

struct ChartLabelList {
    ChartLabel* first = nullptr;
    ChartLabel* last = nullptr;
};

// A per-series array of 16-bit entries (tracked heap).
struct ChartArray {
    uint16_t* entries = nullptr;
    uint32_t count = 0;
};

struct ChartState {
    // per chart
    bool open = false;  // a header was read and its end record not yet
    uint8_t kind = 0;
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    double minimum = 0.0, maximum = 0.0, major = 0.0, minor = 0.0;
    ChartSeries* first = nullptr;
    ChartSeries* last = nullptr;
    uint16_t seriesNumber = 0;  // the largest of the chart
    uint16_t valueCount = 0;    // the largest of the chart
    ChartLabelList names, categories, valueLabels;
    ChartArray colours, widths, styles;
    char titles[3][CHART_TEXT_AREA] = {};
    char others[3][CHART_TEXT_AREA] = {};
    char categoryText[CHART_TEXT_AREA] = {};
    char valueText[CHART_TEXT_AREA] = {};
    int16_t categoryTextSize = 0;
    // the tag whose data the next data record carries
    bool pending = false;
    uint16_t pendingTag = 0;
    uint16_t pendingCount = 0;
    ChartSeries* pendingSeries = nullptr;
    uint8_t* record = nullptr;  // the data record's bytes (tracked heap)
    uint32_t recordCapacity = 0;

    // for the run
    uint16_t legendMode = 1;
    uint16_t barPercent = 75, depthPercent = 50, depthAngle = 45;
    uint16_t legendTextColour = 0, legendFillColour = 0, legendLineColour = 0;
    uint8_t legendPattern = 0, legendWidth = 0, legendStyle = 0;
    uint16_t plotFillColour = 0, plotLineColour = 0;
    uint8_t plotPattern = 0, plotWidth = 0, plotStyle = 0;
    uint16_t categoryColour = 0, valueColour = 0;
    char fontName[16] = {};
    int16_t base = 0;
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

    // text
    TextStyle* styles = nullptr;  // tracked heap; lives to the end of the run
    uint16_t styleCount = 0;

    // charts
    ChartState chart;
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
// A byte of the current record, its continuation chunks included; -1 after its
// last byte or at the end of the input.
int readRecordByte();
// A byte of the current chunk; -1 after its last byte.
int readChunkByte();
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
// Room for one more item in an array on the tracked heap that grows by doubling
// from `first` items (the new items zeroed; no memory: exit 8). The array.
void* growTrackedArray(void* items, uint32_t count, uint32_t& capacity, size_t itemSize, uint32_t first);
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

// ---- text blocks, styles and bullets (text.cpp) -------------------------------------------
int readStyleTableRecord(uint16_t length);
int readStyleRecord(uint16_t length);
int readTextRecord(uint16_t length);
// The width in page units of the text and one blank in the font at the size.
int32_t measureRunWidth(const char* text, const char* fontName, int16_t size);
int32_t measureRunWidth(const char* text, uint32_t length, const char* fontName, int16_t size);
// The value index of a two-character keyword; -1 when it is none.
int findStyleKeyword(const char* keyword, size_t length);
// Raw text -> cleaned text, code text, attribute nodes and break marks.
void parseTextMarkup(TextBlock& block, const uint8_t* raw, uint32_t length);
// One "{name=...,r=...}" group of the record's current chunk; false at its end.
bool readBlockStyleEntry(TextBlock& block);
void parseAttributeCode(TextBlock& block, uint32_t node);
void passAttributesOn(TextBlock& block, uint32_t node);
void applyStyle(TextAttributes& node, uint16_t style);
void layOutTextRun(TextBlock& block, TextRun run);
// The last line closed: its first node gets the line's width.
void closeTextLine(TextBlock& block);
void drawTextLines(TextBlock& block, int16_t left, int16_t bottom, int16_t right, int16_t top, uint8_t vertical);
void drawBullet(const TextBlock& block, const TextLineNode& node, int16_t x, int16_t y, uint32_t penColour,
                int16_t penWidth);
void drawBulletShape(uint16_t kind, int16_t size, int16_t lineHeight, int16_t x, int16_t y);
void freeTextBlock(TextBlock& block);

// ---- charts (charts.cpp) --------------------------------------------------------------------
int readChartHeader(uint16_t length);
int readChartData(uint16_t length);
int drawChart(uint16_t length);
// An 8-byte value: false when it is missing (bytes 6 and 7 E1 FF) or not finite.
bool readChartValue(const uint8_t* bytes, double& value);
void drawChartTitles();
void drawChartLegend();
void drawBarChart();
void drawDepthBarChart();
void drawHorizontalBarChart();
void drawLineChart();
void drawPieLegend();
void drawPieChart();
void drawMultiPieChart();
// Series, labels, arrays and texts of the chart released.
void releaseChart();

struct BulletShape {
    int16_t width, height;
    uint8_t count;  // points; 0 for the ellipse
    const int16_t* points;  // x, y pairs
};
constexpr size_t BULLET_SHAPES = 16;
extern const BulletShape BulletShapes[BULLET_SHAPES];  // kinds 1 to 16
