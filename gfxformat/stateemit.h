// State-based record emitters: readers that keep the picture's drawing state
// in one structure fill a ReaderEmitState and call an emitter per record; each
// takes its values from the state. The mode, chosen once at the frame, picks
// 16-bit points and scalars (0) or 8-byte reals (1). Every opcode but the
// header's is written with bit 15 set, in both modes; the frame's mode word
// tells a reader of the stream which point size follows.
#pragma once

#include "kernel/conversion_local.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "gfxformat/format.h"

constexpr uint16_t EMIT_MODE_INTEGER = 0;
constexpr uint16_t EMIT_MODE_REAL = 1;

// One point (or a pair of scalars). Mode 0 writes x and y as words: the value
// truncated, its low 16 bits (so 0..65535 and -32768..-1 both fit), NaN as 0
// and anything beyond those ranges saturated; mode 1 writes them as reals.
struct EmitPointNode {
    double x = 0.0;
    double y = 0.0;
    EmitPointNode* next = nullptr;  // each node is its own tracked block
};

constexpr int EMIT_SCRATCH_NODES = 11;
// What the scratch nodes hold.
constexpr int SCRATCH_CURRENT = 0;      // the pen position
constexpr int SCRATCH_PEN_WIDTH = 1;    // x and y width
constexpr int SCRATCH_MARKER_SIZE = 2;  // x and y size
constexpr int SCRATCH_FONT_SIZE = 3;    // the size in x
constexpr int SCRATCH_SCALARS = 4;      // 4, 5, 6: the scalars of the descriptors, two a node
constexpr int SCRATCH_POINTS = 7;       // 7 to 10: the four points of descriptor 32

constexpr uint32_t EMIT_TABLE_ENTRIES = 256;
// A point list holds at most this many points (its count is a word).
constexpr uint32_t EMIT_LIST_POINTS_MAX = 0xFFFF;

// A counted string of the descriptors: the count word is its size.
struct EmitCountedString {
    std::string bytes;
};

// The descriptor of opcode 32 (the five scalars are scratch 4 x, 4 y, 5 x,
// 5 y, 6 x; the four points scratch 7 to 10; the point list follows).
struct EmitDescriptor32 {
    uint16_t wordA = 0;
    EmitCountedString string1;
    uint16_t wordB = 0;
    EmitCountedString string2;
    uint32_t colour = 0;
    uint16_t wordC = 0;
    uint8_t bytes[2] = {};
    EmitCountedString string3;
    uint16_t wordD = 0;
};

// The descriptor of opcode 48 (the four scalars are scratch 4 x, 4 y, 5 x, 5 y).
struct EmitDescriptor48 {
    EmitCountedString string1;
    uint16_t word1 = 0;
    uint8_t byte1 = 0;
    uint16_t word2 = 0;
    EmitCountedString string2;
    uint8_t bytes[2] = {};
    uint16_t kind = 0;
    uint16_t kindWords[3] = {};  // kinds 1 to 4: one word; 8: three; 9: two
    uint8_t kindBytes[3] = {};   // kinds 1 to 4: two bytes; 7: three; 8, 9: one
};

struct ReaderEmitState {
    uint16_t sourceCode = 0;  // the reader's module number
    uint16_t mode = EMIT_MODE_INTEGER;
    double units = 72.0;      // units per inch (a word in mode 0)
    double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
    uint16_t pointSize = 4;   // set by emitFrameFromState: 4 or 16

    // The point list: a chain from head to tail. pointCount is also what
    // beginPolyline/beginPolygon announce and addPolyPointFromState counts down.
    EmitPointNode* listHead = nullptr;
    EmitPointNode* listTail = nullptr;
    uint16_t pointCount = 0;

    EmitPointNode* scratch[EMIT_SCRATCH_NODES] = {};

    int16_t penStyle = 0;
    uint32_t penColour = 0;  // 0xRRGGBB
    int16_t brushStyle = 0;
    uint32_t brushColour = 0;
    uint16_t brushWord = 0;
    int16_t markerStyle = 0;
    uint32_t markerColour = 0;

    std::string faceName;
    uint16_t textFace = 0;
    uint16_t textCount = 0;  // bytes the text record is to carry
    std::string text;        // the text bytes; a record never carries more than these
    int16_t angle = 0;       // 1/100 degree
    uint32_t backgroundColour = 0;
    uint32_t pageColour = 0;

    uint16_t paletteCount = 0;
    uint8_t palette[EMIT_TABLE_ENTRIES][3] = {};  // red, green, blue
    uint16_t colourTableCount = 0;
    uint16_t colourTable[EMIT_TABLE_ENTRIES][3] = {};
    uint16_t greyCount = 0;
    int16_t greyExponent = 0;
    uint16_t greyLevels[EMIT_TABLE_ENTRIES] = {};

    RasterHeader raster;
    uint16_t codePage = 437;

    EmitDescriptor32 descriptor32;
    EmitDescriptor48 descriptor48;
    uint16_t words49[5] = {};
    uint16_t word51 = 0;
    uint16_t enumeration40 = 0;
    uint16_t enumeration41 = 0;
    std::string stringRecord;  // opcode 37's text (its NUL is added)
};

extern CONVERSION_LOCAL ReaderEmitState readerEmitState;

// Everything back to its start values; nodes live on the tracked heap, which
// the kernel's reset frees.
void resetReaderEmitState();

// A point's two values (both forms come from them).
void setEmitPoint(EmitPointNode* node, double x, double y);
EmitPointNode* currentStatePoint();

// ---- state and list routines ----------------------------------------------------
int emitHeaderAndInitState();
int emitFrameFromState();
int startStatePointList(double x, double y);
int appendStatePoint(double x, double y);
int emitEndAndFreeState();

// ---- record emitters (0 unless said otherwise) ----------------------------------
int emitMoveToFromState();
int emitLineToFromState();
int emitMarkerFromState();
int emitRectangleFromState();
int emitRoundedRectangleFromState();
int emitPolylineFromState();
int emitPolygonFromState();
int emitPolyBezierFromState();
int emitPointListFromState();
int emitArcFromState();
int emitPieFromState();
int emitArcVariantFromState();
int emitEllipseFromState();
int emitBezierFromState();
int emitWindowFromState();
int beginPolylineFromState();
int beginPolygonFromState();
// -1 when the announced points are all given.
int addPolyPointFromState();
int endPolyFromState();
int emitPenFromState();
int emitBrushFromState();
int emitMarkerStyleFromState();
int emitPaletteFromState();
int emitColourTableFromState();
int emitGreyLevelsFromState();
int emitFontFromState();
int emitTextFromState();
int emitTextFaceFromState();
int emitTextAngleFromState();
int emitBackgroundColourFromState();
int emitPageColourFromState();
int beginPathFromState();
int endPathFromState();
int beginCompositeFromState();
int endCompositeFromState();
int beginGroupFromState();
int endGroupFromState();
int emitDescriptor32FromState();
int emitDescriptor48FromState();
int emitOpcode49FromState();
int emitOpcode51FromState();
int emitStringFromState();
int emitFirstEnumerationFromState();
int emitSecondEnumerationFromState();
int emitCodePageFromState();

// ---- raster routines (rows go through putRasterRow) ------------------------------
int beginFixedRasterFromState();
int endRasterFromState();
