// XIF reader: an XIF graphics file (tagged records: frames, clusters, the
// object and the picture encoding, rasters) into a graphics intermediate, or
// an Interpress master (recognised by its header). XIF's y grows downward;
// the intermediate's grows upward, and the level geometry is kept in upward y.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfxformat/emit.h"
#include "gfxlib/geometry.h"

constexpr const char* XIF_READER_FORMAT_NAME = "XIF Graphics";
constexpr uint16_t XIF_READER_SOURCE = 616;
constexpr int16_t XIF_ANSWER_END = 57;
constexpr uint32_t XIF_STATE_STACK_SIZE = 630;
constexpr uint32_t XIF_MAX_LEVEL = 19;

// ---- dispatch ------------------------------------------------------------------------------
using XifTagHandler = int16_t (*)(uint16_t code, uint16_t id, uint16_t kind, uint16_t count, void* data,
                                  uint16_t second);
struct XifTagEntry {
    uint16_t code;
    void* data;
    XifTagHandler handler;
    uint16_t second;
};
constexpr size_t XIF_TAG_ENTRIES = 146;
extern const XifTagEntry* const xifTagTable;  // XIF_TAG_ENTRIES entries, in dispatch order

// ---- frame properties -------------------------------------------------------------------------
constexpr size_t XIF_PROPERTY_IDS = 68;
struct XifFrameProperties {
    int16_t position[4] = {};    // 1: x, y, width, height
    int16_t four[2] = {};        // 4
    int16_t background[3] = {};  // 5: Y, E, S
    int16_t border[3] = {};      // 6: Y, E, S
    int16_t byteValue[31] = {};  // 16 to 30, by id
    int16_t margin[4] = {};      // 64 bottom, 65 top, 66 left, 67 right
};
XifFrameProperties initialFrameProperties();

struct XifLevel {
    int16_t x = -1, y = -1;  // current point; -1, -1 unset
    int16_t X0 = 0, Y0 = 0, W = 0, H = 0;
    int16_t L = 0, T = 0, R = 0, B = 0;
};

struct XifPen {
    int16_t style = 0;
    uint32_t colour = 0;
    int16_t width = 0;
};
struct XifBrush {
    int16_t style = 0;
    uint32_t colour = 0;
};

struct XifPicturePoint {
    int16_t x = 0, y = 0;
};

struct XifPictureState {
    bool ready = false;
    int16_t lineStyle = 0, lineWidth = 1;
    uint32_t penColour = 0;
    int16_t fillStyle = 0;
    uint32_t brushColour = 0;
    int16_t brushYes[3] = {};
    int16_t markerStyle = 1, markerSize = 0;
    uint32_t markerColour = 0;
    XifPicturePoint p[3];
    XifPicturePoint current;
    int pathMode = 0;  // 0 none, 1 filled, 2 open
    bool pathStarted = false, pathBegun = false;
    bool penWritten = false, brushWritten = false;
    XifPen lastPen;
    XifBrush lastBrush;
    // 172/173 rasters
    int16_t rowBits = 0, width = 0, height = 0;
    uint32_t composites = 0;
};

struct XifReaderState {
    bool interpress = false;
    int stateStack = -1;
    XifFrameProperties pending, current;
    bool flags[XIF_PROPERTY_IDS] = {};
    bool propertiesOpen = false;
    int16_t pictureOrigin[2] = {};
    uint32_t depth = 0;
    XifLevel levels[XIF_MAX_LEVEL + 1];
    uint32_t frameNesting = 0;
    // object element slots
    int16_t box[4] = {};
    int16_t four[8] = {};
    int16_t one4704 = 0;
    int16_t three05[6] = {}, three06[6] = {};
    int16_t colourYes[4][3] = {};
    uint32_t colourRgb[4] = {};  // 4707 to 4710
    int16_t byteSlot[12] = {};   // 4716 to 4727
    int16_t sharpness = 0;       // 4764
    // raster element slots
    int16_t raster6101 = 0;
    uint32_t pixelSize[4] = {254, 720000, 254, 720000};
    uint32_t raster6104 = 0;
    int16_t bitsPerPixel = 1, colours = 0;
    bool coloured = false;
    int16_t keepOff = 0, raster6117 = 0;
    int16_t rowBits = 0, raster6165 = 0, width = 0, height = 0;
    // cached output
    bool penWritten = false, brushWritten = false;
    XifPen lastPen;
    XifBrush lastBrush;
    uint32_t composites = 0;
    bool headerWritten = false, endWritten = false;
    // a record read ahead by a raster, dispatched next
    bool havePending = false;
    uint16_t pendingCode = 0, pendingId = 0, pendingKind = 0, pendingCount = 0;
    XifPictureState picture;
    // Interpress: the palette of the master's colour model, for its raster
    uint8_t masterPalette[256 * 3] = {};
    uint16_t masterColours = 0;
};
extern XifReaderState xifReader;
void resetXifReaderState();

// ---- the reader ---------------------------------------------------------------------------------
int startXifReader(int argc, char** argv);
int initXifReader();
int initXifState();
bool sniffInterpress();
// One record (tagged mode) or one token of a master (Interpress mode): 57 to
// end, -1 when a master fails, else the handler's answer.
int16_t dispatchXifRecord();

void commitFrameProperties();
void computeFrameGeometry();
int16_t mapXifX(int32_t x);
int16_t mapXifY(int32_t y);
void saveXifState();
void restoreXifState();
int readXifRaster(int16_t L, int16_t T, int16_t R, int16_t B, int32_t w, int32_t h, int32_t rb, int32_t n,
                  uint16_t kind, uint16_t count);
struct RgbColour {
    int32_t red, green, blue;
};
RgbColour yesToRgb(int32_t y, int32_t e, int32_t s);
uint32_t yesToPackedRgb(int32_t y, int32_t e, int32_t s);
int duplicateVirtualBuffer(int number);

int16_t onFrameGroup(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t);
int16_t onFrameProperties(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t);
int16_t onFrameContent(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t);
int16_t onClusterStart(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t);
int16_t onClusterEnd(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t);
int16_t onClusterGroup(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t);
int16_t onObjectElement(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t);
int16_t onPictureElement(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t);
int16_t stopOnUnknownKind(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t);
void emitObjectPen();
void emitObjectBrush();
void drawFrameBorder();
void drawRasterFrame();
// True while drawing records may be written (between the header and its end).
bool xifDrawing();

// ---- picture encoding -----------------------------------------------------------------------------
constexpr size_t XIF_FILL_STYLES = 14;
struct XifFillStyleRow {
    uint16_t pattern;
    int16_t style;
};
extern const XifFillStyleRow xifFillStyleTable[XIF_FILL_STYLES];
constexpr size_t XIF_MARKER_STYLES = 27;
extern const int16_t xifMarkerStyleTable[XIF_MARKER_STYLES];
int16_t pictureFillStyle(uint16_t pattern);
int16_t pictureMarkerStyle(uint8_t value);

void initPictureState();
void normalizePicturePoints();
void emitPicturePen();
void emitPictureBrush();
// false when the conic has no defined curve (zero chord or shoulder on it).
bool conicToBeziers(RealPoint a, RealPoint b, RealPoint c, double s, IntPoint first[4], IntPoint second[4]);
void emitConicAsBeziers(RealPoint a, RealPoint b, RealPoint c, double s);
// A real into 16 bits, saturating; NaN gives 0.
int16_t saturate16(double v);

// ---- element value readers (the payload of the record just read) -----------------------------------
// Up to n words into out (kinds 0xC0, 0xA0, 0xF6; one word of 0xF2, 0xF3); the
// words past n are skipped. Answers the words the record holds, or -1 for a
// kind that holds no words (its payload skipped).
int readElementWords(uint16_t kind, uint16_t count, int16_t* out, int n);

// ---- Interpress masters -----------------------------------------------------------------------------
// A master in the Interpress encoding, read after its header: an operand stack
// machine over the operators raster masters use; at END one raster picture.
constexpr size_t INTERPRESS_STACK_MAX = 1074;
constexpr uint32_t INTERPRESS_IDENTIFIER_MAX = 255;
constexpr size_t INTERPRESS_PIXEL_BUFFER_SIZE = 4096;

// Item types.
constexpr uint16_t IP_OPERATOR = 0;    // a token only, never on the stack
constexpr uint16_t IP_TRANSFORM = 1;   // marker over its nine numbers
constexpr uint16_t IP_VECTOR = 2;      // header over its elements
constexpr uint16_t IP_RATIONAL = 3;
constexpr uint16_t IP_NUMBER = 4;
constexpr uint16_t IP_IDENTIFIER = 6;
constexpr uint16_t IP_PIXELS = 7;

// What identifiers and pixel vectors hold, shared by the copies DUP makes and
// released when the last of them goes.
struct InterpressBlock {
    uint32_t references = 0;
    int buffer = -1;  // pixel vector samples
    uint32_t length = 0;
    char text[INTERPRESS_IDENTIFIER_MAX + 1] = {};
};

struct InterpressItem {
    uint16_t type = IP_NUMBER;
    // number; rational numerator; element count of a vector (9 for a
    // transform); operator number; pixel vector: bits per sample
    int32_t value = 0;
    int32_t second = 0;  // rational denominator; pixel vector: scan length
    double real = 0;     // numbers: the value, transform elements unrounded
    InterpressBlock* block = nullptr;
};

struct InterpressState {
    InterpressItem stack[INTERPRESS_STACK_MAX];
    size_t depth = 0;
    // MAKEPIXELARRAY's picture
    bool haveArray = false;
    int32_t width = 0, height = 0, rowBits = 0, bitsPerPixel = 0;
    bool havePalette = false;
    bool rasterWritten = false;  // END wrote its picture
};
extern InterpressState interpressState;
void resetInterpressState();

// 1 to go on, 0 after END or at the end of the input, -1 when the master fails.
int stepInterpress();
// The next token: 1, 0 at the end of the input (between tokens), -1 for a
// token that ends inside its bytes or a sequence that cannot hold its value.
int getInterpressItem(InterpressItem& item);
// An operator runs, a literal is pushed. 0, or -1 when the operator fails.
int executeInterpressItem(const InterpressItem& item);
// Takes the item's reference; false (the item released) when the stack is full.
bool pushInterpressItem(const InterpressItem& item);
// The top item, its reference passing to the caller; false when empty.
bool popInterpressItem(InterpressItem& item);
// A vector of at most most elements, each a plain item (no vector, no
// transform), into elements in their order. The count, or -1 (everything
// popped released).
int popInterpressVector(InterpressItem* elements, int most);
bool pushTransform(const double m[9]);
bool popTransform(double m[9]);
// n bytes (1 to 4), big-endian, unextended; false when the input ends.
bool readInterpressNumber(int n, int32_t& value);
void releaseInterpressItem(InterpressItem& item);
// Releases everything left on the stack.
void clearInterpressStack();
