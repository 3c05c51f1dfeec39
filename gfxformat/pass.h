// The real-coordinate pass: records of the real form (8-byte real points,
// bit 15 of every opcode set) written into a pass file of their own while the
// bounds of every coordinate are collected; endPictureReal writes the end
// record, patches the frame's corners with the bounds and makes the pass file
// the graphics input. The pass file is deleted when the run ends, however it
// ends.
#pragma once

#include "kernel/conversion_local.h"

#include <cstdint>

#include "gfxformat/gfxio.h"

struct RealPointXY {
    double x = 0.0;
    double y = 0.0;
};

// The frame written when a record would come before any frame.
constexpr uint16_t PASS_DEFAULT_SOURCE = 999;
constexpr double PASS_DEFAULT_HALF_SIZE = 12.0;
constexpr double PASS_DEFAULT_UNITS = 1.0;
// Byte offset of the frame's first corner: the header record (21 bytes) and
// the frame's opcode, length, source code, mode word and units (15 bytes).
constexpr uint32_t PASS_FRAME_CORNERS_OFFSET = 36;
// How many names openPassOutput tries when the one given is taken.
constexpr int PASS_NAME_TRIES = 100;

struct PassState {
    int handle = -1;
    char* name = nullptr;  // on the tracked heap; registered for deletion
    uint8_t buffer[GRAPHICS_BUFFER_SIZE] = {};
    uint32_t fill = 0;
    uint32_t position = 0;  // file position of buffer[0]
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    uint16_t pointsLeft = 0;
    double fontSize = 0.0;  // of the last font record: the height of the texts after it
    bool headerWritten = false;
    bool frameWritten = false;
    double realResult = 0.0;
    double loadedReal = 0.0;
};

extern CONVERSION_LOCAL PassState passState;

void resetPassState();

// ---- real values handed back through statics ---------------------------------
double* returnReal(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3);
double* loadReal(const double* address);
void copyReal(double* to, const double* from);
void storeReal(double* address, double value);

// ---- pass output ------------------------------------------------------------------
// Creates the pass file new (never an existing name; 0600), trying the next
// temporary name beside it on a clash, and registers it for deletion at once.
int openPassOutput(const char* name);
void putPassByte(int byte);
void putPassWord(uint16_t value);
void putPassColour(uint32_t rgb);
void putPassLong(uint32_t value);
void putPassReal(double value);
void putPassString(const char* text);
void flushPassOutput();
int32_t seekPassOutput(int handle, uint32_t position);
void writeRealRecordHeader(uint16_t opcode, uint16_t lengthLow, uint16_t lengthHigh);
void reopenPassAsInput();
double trackRealCoordinate(double value, int axis);

// ---- emitters (0 unless said otherwise) ---------------------------------------------
int emitHeaderReal();
int emitFrameReal(uint16_t source, double units, double c1, double c2, double c3, double c4);
int emitMoveToReal(double x, double y);
int emitLineToReal(double x, double y);
int emitMarkerReal(double x, double y);
int emitRectangleReal(double x1, double y1, double x2, double y2);
int emitRoundedRectangleReal(double x1, double y1, double x2, double y2, double xRadius, double yRadius);
int emitEllipseReal(double cx, double cy, double xRadius, double yRadius);
int emitArcReal(double cx, double cy, double xRadius, double yRadius, double startX, double startY, double endX,
                double endY);
int emitPieReal(double cx, double cy, double xRadius, double yRadius, double startX, double startY, double endX,
                double endY);
int emitArcVariantReal(double cx, double cy, double xRadius, double yRadius, double startX, double startY,
                       double endX, double endY);
int emitBezierReal(const double values[8]);
int beginPolylineReal(uint16_t count);
int beginPolygonReal(uint16_t count);
// -1, writing nothing, when the announced points are all given.
int addPolyPointReal(double x, double y);
int endPolyReal();
int emitPolylineReal(uint16_t count, const RealPointXY* points);
int emitPolygonReal(uint16_t count, const RealPointXY* points);
int emitPointListReal(uint16_t count, const RealPointXY* points);
int emitPenReal(int16_t style, uint32_t colour, double widthX, double widthY);
int emitBrushReal(int16_t style, uint32_t colour);
int emitMarkerStyleReal(int16_t style, double xSize, double ySize, uint32_t colour);
int emitPaletteReal(uint16_t count, const uint8_t* triples);
int emitColourTableReal(uint16_t count, const uint16_t* triples);
int emitGreyLevelsReal(uint16_t count, int16_t exponent, const uint16_t* values);
int emitFontReal(double size, const char* face);
int emitTextReal(double x, double y, const char* text);
int emitStringRecordReal(const char* text);
// The angle counter-clockwise in hundredths of a degree, 0 to 35999.
int emitTextAngleReal(uint16_t hundredthsOfDegree);
int emitFirstEnumerationReal(int16_t value);
int emitSecondEnumerationReal(int16_t value);
int emitBackgroundColourReal(uint32_t colour);
int emitPageColourReal(uint32_t colour);
int emitCurveSegmentReal(const double coefficients[6], double x1, double y1, double x2, double y2);
int beginPathReal();
int endPathReal();
int beginCompositeReal();
int endCompositeReal();
int endPictureReal();
