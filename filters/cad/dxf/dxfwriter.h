// The DXF writer: a 2D graphics intermediate into a text DXF drawing (a
// HEADER with the extents, an empty TABLES section and the ENTITIES), on the
// graphics rendering library's callbacks: lines, rectangles, polylines and
// polygons, circles, arcs, ellipses and texts; everything else reaches them
// through the library's decomposition. Coordinates are inches, y upward.
#pragma once

#include <cstdint>

namespace dxf {

// Colour numbers 1 to 8 of nearestColourNumber, 0xRRGGBB; 8 (black) is
// written as 7.
extern const uint32_t DxfColourTable[8];

struct DxfWriterContext {
    int16_t colour = 7;
    int16_t textColour = 7;
    double penWidth = 0.0;
    int32_t penStyle = 0;      // kept, not written
    uint32_t brushColour = 0;  // 0xRRGGBB
    int32_t brushStyle = 0;    // kept, not written
    double textAngle = 0.0;    // degrees
};

// The run's state besides the context.
struct DxfWriterState {
    double currentX = 0.0, currentY = 0.0;  // z is always 0
    bool entitiesBegun = false;             // the extents and the change to ENTITIES written
    uint64_t entities = 0;
};
extern DxfWriterState dxfWriter;
void resetDxfWriterState();

// The program: module query, files, the converter, the end of the run.
int startDxfWriter(int argc, char** argv);
// The converter: 0, or 18 for a 3D intermediate.
int runDxfWriter();
void initDxfWriterContext(DxfWriterContext& context);
int writeDxfFromGraphics(DxfWriterContext& context);

// ---- output ----------------------------------------------------------------------
void putDxfText(const char* text);
void putDxfLineEnd();
void putDxfGroupCode(int16_t code);
void putDxfGroup(int16_t code, const char* text);
void putDxfShort(int16_t value);
void putDxfReal(double value);
void putDxfPoint(const double point[3], int16_t base);
void putDxfEntityStart(const char* name);
void putDxfColourAndWidth(int16_t colour, double width);
// The value's digits leftwards from lastColumn, '-' before a negative one;
// 0 is the digit 0. Answers the leftmost character written.
char* putRightAlignedDigits(char* lastColumn, int32_t value);
// Needs cadtext::NUMBER_BUFFER_AREA bytes: "0.0" for magnitudes below
// 3.81e-06 and for non-finite values, otherwise formatReal's text.
char* formatDxfReal(char* buffer, double value);
// Into [0, 2 pi).
double wrapAngle(double radians);

// ---- record callbacks --------------------------------------------------------------
uint16_t dxfFrame(void* context);
uint16_t dxfPen(void* context);
uint16_t dxfBrush(void* context);
uint16_t dxfMoveTo(void* context);
uint16_t dxfLineTo(void* context);
uint16_t dxfRectangle(void* context);
uint16_t dxfPolyline(void* context);
uint16_t dxfArcOrEllipse(void* context);
uint16_t dxfTextAngle(void* context);
uint16_t dxfText(void* context);

}  // namespace dxf
