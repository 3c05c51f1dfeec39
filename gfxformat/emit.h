// Integer record emitters: whole records of the graphics intermediate in the
// integer form (16-bit coordinates, the plain 12-byte frame, bit 15 of the
// opcode clear), written byte by byte through a replaceable sink. Polylines
// and polygons can be written point by point and rasters row by row.
#pragma once

#include "kernel/conversion_local.h"

#include <cstddef>
#include <cstdint>

#include "gfxformat/format.h"

using GraphicsByteSink = void (*)(int byte);
// Takes count bytes at once where a sink of single bytes would take them one by one.
using GraphicsBlockSink = void (*)(const uint8_t* bytes, size_t count);

struct IntPoint {
    int16_t x = 0;
    int16_t y = 0;
};

constexpr uint32_t RASTER_PACKET_BUFFER = 512;
constexpr size_t RASTER_SPOOL_SIZE = 1000;

struct EmitterState {
    GraphicsByteSink sink = nullptr;  // null: putGraphicsByte
    GraphicsBlockSink blockSink = nullptr;  // with a byte sink: fixed raster rows through it

    uint16_t pointsLeft = 0;  // owed to the open polyline or polygon

    int rasterSpool = -1;          // virtual buffer of packed rows
    // Collected mode: packed bytes so far. Fixed mode: bytes still owed to the
    // announced length. Kept in 64 bits so that no size can wrap.
    uint64_t rasterByteCount = 0;
    uint64_t packedRowLength = 0;  // fixed mode: one packed row
    bool fixedMode = false;
    bool reverseMode = false;
    uint8_t* reverseBuffer = nullptr;  // tracked; one packed row
    size_t reverseBufferSize = 0;
    uint8_t packetBuffer[RASTER_PACKET_BUFFER] = {};
};

extern CONVERSION_LOCAL EmitterState emitterState;

void resetEmitterState();
// The RGIP reader puts its raster and text records on the conversion stream.
// Null gives the graphics output back.
void setEmitterByteSink(GraphicsByteSink sink);
// With a byte sink, the rows of a fixed raster go through this (null: byte by byte).
void setEmitterBlockSink(GraphicsBlockSink sink);

// ---- field writers ------------------------------------------------------------
void putFieldByte(int value);
void putFieldWord(uint16_t value);
void putFieldColour(uint32_t rgb);  // 0xRRGGBB as blue, green, red
void putFieldLong(uint32_t value);
void putFieldReal(double value);
// The opcode and the body length (low and high word) in its shortest form.
void writeRecordHeader(uint16_t opcode, uint16_t lengthLow, uint16_t lengthHigh);

// ---- record emitters (0 unless said otherwise) ---------------------------------------
int emitHeader();
int emitFrame(uint16_t source, int16_t units, int16_t left, int16_t top, int16_t right, int16_t bottom);
// The frame's height and width in twips; false when units is 0 (nothing to store).
bool frameTwips(int16_t units, int16_t left, int16_t top, int16_t right, int16_t bottom,
                uint32_t* height, uint32_t* width);
int emitMoveTo(int16_t x, int16_t y);
int emitLineTo(int16_t x, int16_t y);
int emitMarker(int16_t x, int16_t y);
int emitRectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
int emitRoundedRectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t xRadius, int16_t yRadius);
int emitEllipse(int16_t cx, int16_t cy, int16_t xRadius, int16_t yRadius);
int emitArc(int16_t cx, int16_t cy, int16_t xRadius, int16_t yRadius, int16_t startX, int16_t startY,
            int16_t endX, int16_t endY);
int emitPie(int16_t cx, int16_t cy, int16_t xRadius, int16_t yRadius, int16_t startX, int16_t startY,
            int16_t endX, int16_t endY);
int emitArcVariant(int16_t cx, int16_t cy, int16_t xRadius, int16_t yRadius, int16_t startX, int16_t startY,
                   int16_t endX, int16_t endY);
int emitWindow(int16_t window1X, int16_t window1Y, int16_t window2X, int16_t window2Y, int16_t viewport1X,
               int16_t viewport1Y, int16_t viewport2X, int16_t viewport2Y);
int emitBezier(const IntPoint points[4]);
int beginPolyline(uint16_t count);
int beginPolygon(uint16_t count);
// -1, writing nothing, when the announced points are all given.
int addPolyPoint(int16_t x, int16_t y);
int endPoly();
int emitPolyline(uint16_t count, const IntPoint* points);
int emitPolygon(uint16_t count, const IntPoint* points);
int emitPointList(uint16_t count, const IntPoint* points);
int emitPen(int16_t style, uint32_t colour, int16_t widthX, int16_t widthY);
int emitBrush(int16_t style, uint32_t colour);
int emitMarkerStyle(int16_t style, int16_t xSize, int16_t ySize, uint32_t colour);
// count triples of bytes (red, green, blue), each written last byte first.
int emitPalette(uint16_t count, const uint8_t* triples);
// count triples of words, each written last word first.
int emitColourTable(uint16_t count, const uint16_t* triples);
int emitGreyLevels(uint16_t count, int16_t exponent, const uint16_t* values);

// Grey densities for the grey-levels record of a grey picture, in thousandths
// of optical density (exponent 3): 0 is white and 2000 black at every depth,
// and the levels between are evenly spaced, rounded up, so that a writer that
// maps the record's spread back to 8 bits meets every sample again.
constexpr int16_t GREY_DENSITY_EXPONENT = 3;
constexpr uint16_t GREY_DENSITY_BLACK = 2000;
// The density of a sample of a picture of `depth` bits whose largest sample is
// white: ceil(2000 x (max - sample) / max), max = 2^min(depth, 8) - 1 (samples
// of more than 8 bits are given by their high byte). A sample above max is white.
uint16_t greyDensity(uint32_t sample, uint8_t depth);
// The 2^min(depth, 8) densities of the samples 0, 1, ... in order into levels;
// with zeroIsWhite, sample 0 is white and the largest black. Answers the count.
uint16_t fillGreyDensities(uint16_t* levels, uint8_t depth, bool zeroIsWhite);
int emitFont(int16_t size, const char* face);
int emitText(int16_t x, int16_t y, const char* text);
int emitTextAngle(int16_t hundredthsOfDegree);
int emitTextFace(uint16_t flags);
int emitCodePage(uint16_t codePage);
int emitStringRecord(const char* text);
int emitFirstEnumeration(int16_t value);
int emitSecondEnumeration(int16_t value);
int emitBackgroundColour(uint32_t colour);
int emitPageColour(uint32_t colour);
int beginPath();
int endPath();
int beginComposite();
int endComposite();
int beginGroup();
int endGroup();
int emitEnd();

// ---- raster emitters ------------------------------------------------------------------
// Rows then come out last row first; -1 when there is no memory (the raster is
// then written in source order).
int allocRasterReverseBuffer(uint32_t rowSize);
int beginRaster();
int putRasterRow(const uint8_t* row, uint32_t size);
// opcodeFlags is OR-ed into the raster opcode (OP_FLAG for the state-based
// emitters, which flag every opcode but the header's).
int endRaster(uint32_t width, uint32_t height, uint16_t xResolution, uint16_t yResolution, uint16_t bitsPerPixel,
              uint16_t opcodeFlags = 0);
// Whether beginFixedRaster can announce a raster of this size in one record.
bool fixedRasterFits(uint32_t width, uint32_t height, uint16_t bitsPerPixel);
int beginFixedRaster(uint32_t width, uint32_t height, uint16_t xResolution, uint16_t yResolution,
                     uint16_t bitsPerPixel, uint16_t opcodeFlags = 0);
// Reverse mode off and its buffer freed (as the frame record does).
void clearRasterReverseMode();
