// The DXF writer. Every line ends with CR LF; a group is its code, right-
// aligned in three columns (four from 999 on), and its value. Entities are on
// layer "0main" with a colour number and the pen width as thickness.
#include "filters/cad/dxf/dxfwriter.h"

#include <cmath>
#include <cstring>

#include "filters/cad/cadmath.h"
#include "filters/cad/entitytext.h"
#include "gfxformat/filter.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/kernel.h"

namespace dxf {

const uint32_t DxfColourTable[8] = {0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                    0x0000FF, 0xFF00FF, 0xFFFFFF, 0x000000};

DxfWriterState dxfWriter;

void resetDxfWriterState() { dxfWriter = DxfWriterState{}; }

namespace {

constexpr double FULL_TURN = 6.28318530718;
constexpr double RADIANS_TO_DEGREES = 57.29577951307855;
constexpr double DEGREES_TO_RADIANS_TEXT = 0.017453292519944444;
constexpr int16_t BLACK = 8, WHITE = 7;

DxfWriterContext& C(void* context) { return *static_cast<DxfWriterContext*>(context); }

int16_t dxfColourNumber(uint32_t colour) {
    int16_t n = static_cast<int16_t>(cadtext::nearestColourNumber(colour & 0xFFFFFF, DxfColourTable));
    return n == BLACK ? WHITE : n;
}

void putRealGroup(int16_t code, double value) {
    putDxfGroupCode(code);
    putDxfReal(value);
    putDxfLineEnd();
}

// A header variable of a corner: x and y as reals, z the text "0".
void putExtent(const char* name, double x, double y) {
    putDxfGroup(9, name);
    putRealGroup(10, x);
    putRealGroup(20, y);
    putDxfGroup(30, "0");
}

// The extents and the section change are written once, before the first
// entity: at the first frame record, or at the first entity of a picture
// without one (the extents then of the empty frame, for readers that look
// for them).
void beginEntities() {
    if (dxfWriter.entitiesBegun) return;
    dxfWriter.entitiesBegun = true;
    const FrameState& f = interpreterState.frame;
    putExtent("$EXTMIN", f.leftReal, f.topReal);
    putExtent("$EXTMAX", f.rightReal, f.bottomReal);
    putDxfGroup(0, "ENDSEC");
    putDxfGroup(0, "SECTION");
    putDxfGroup(2, "TABLES");
    putDxfGroup(0, "ENDSEC");
    putDxfGroup(0, "SECTION");
    putDxfGroup(2, "ENTITIES");
}

// The start of an entity with its colour and the pen width.
void beginEntity(const char* name, const DxfWriterContext& c, int16_t colour) {
    beginEntities();
    ++dxfWriter.entities;
    putDxfEntityStart(name);
    putDxfColourAndWidth(colour, c.penWidth);
}

void putDxfXY(double x, double y, int16_t base) {
    const double point[3] = {x, y, 0.0};
    putDxfPoint(point, base);
}

void putLine(const DxfWriterContext& c, double x1, double y1, double x2, double y2) {
    beginEntity("LINE", c, c.colour);
    putDxfXY(x1, y1, 0);
    putDxfXY(x2, y2, 1);
}

// A POLYLINE header; its VERTEX entities follow, then SEQEND.
void beginPolyline(const DxfWriterContext& c) {
    beginEntity("POLYLINE", c, c.colour);
    putDxfGroup(66, "1");
    putDxfGroup(10, "0.0");
    putDxfGroup(20, "0.0");
    putDxfGroup(30, "0.0");
}

void putVertex(const DxfWriterContext& c, double x, double y) {
    putDxfEntityStart("VERTEX");
    putDxfColourAndWidth(c.colour, c.penWidth);
    putDxfXY(x, y, 0);
}

void endPolyline() { putDxfGroup(0, "SEQEND"); }

// DXF values are lines: control bytes (a CR or LF would end the value and
// start a group of its own) are written as blanks.
void putDxfValueText(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        putGraphicsByte(b < 0x20 || b == 0x7F ? ' ' : b);
    }
    putDxfLineEnd();
}

uint16_t doNothing(void*) { return 0; }


}  // namespace

// ---- output ----------------------------------------------------------------------

void putDxfText(const char* text) {
    while (*text != '\0') putGraphicsByte(static_cast<uint8_t>(*text++));
}

void putDxfLineEnd() {
    putGraphicsByte(13);
    putGraphicsByte(10);
}

char* putRightAlignedDigits(char* lastColumn, int32_t value) {
    if (value == 0) {
        *lastColumn = '0';
        return lastColumn;
    }
    cadtext::putRightAlignedNumber(lastColumn, value);
    int64_t v = value;
    int width = v < 0 ? 1 : 0;
    for (v = v < 0 ? -v : v; v != 0; v /= 10) ++width;
    return lastColumn - width + 1;
}

void putDxfGroupCode(int16_t code) {
    // Six digits and a sign fit left of the field's last column.
    char field[16];
    std::memset(field, ' ', sizeof field);
    char* const start = field + 8;
    const int magnitude = code < 0 ? -code : code;
    char* const last = start + (magnitude < 999 ? 2 : 3);
    char* first = putRightAlignedDigits(last, code);
    if (first > start) first = start;
    last[1] = '\0';
    putDxfText(first);
    putDxfLineEnd();
}

void putDxfGroup(int16_t code, const char* text) {
    putDxfGroupCode(code);
    putDxfText(text);
    putDxfLineEnd();
}

void putDxfShort(int16_t value) {
    char text[cadtext::NUMBER_BUFFER_AREA];
    putDxfText(cadtext::formatShort(value, text));
}

char* formatDxfReal(char* buffer, double value) {
    // Every finite real as its digits: a readable file holds no overflow mark.
    return cadtext::formatIgesReal(value, buffer, 0);
}

void putDxfReal(double value) {
    char text[cadtext::NUMBER_BUFFER_AREA];
    putDxfText(formatDxfReal(text, value));
}

void putDxfPoint(const double point[3], int16_t base) {
    for (int i = 0; i < 3; ++i) {
        putRealGroup(static_cast<int16_t>(base + 10 * (i + 1)), point[i]);
    }
}

void putDxfEntityStart(const char* name) {
    putDxfGroup(0, name);
    putDxfGroup(8, "0main");
}

void putDxfColourAndWidth(int16_t colour, double width) {
    putDxfGroupCode(62);
    putDxfShort(colour);
    putDxfLineEnd();
    putRealGroup(39, width);
}

double wrapAngle(double radians) {
    if (!std::isfinite(radians)) return radians;
    // Angles far outside one turn come down in one step; the loops then
    // settle the edges exactly as repeated turns would.
    if (std::fabs(radians) > 64 * FULL_TURN) radians = std::fmod(radians, FULL_TURN);
    while (radians < 0.0) radians += FULL_TURN;
    while (radians >= FULL_TURN) radians -= FULL_TURN;
    return radians;
}

// ---- record callbacks ----------------------------------------------------------------

uint16_t dxfFrame(void*) {
    // A later frame writes nothing: the HEADER is closed.
    beginEntities();
    return 0;
}

uint16_t dxfPen(void* context) {
    DxfWriterContext& c = C(context);
    const PenState& p = interpreterState.attributes.pen;
    c.penStyle = p.style;
    c.penWidth = p.widthX.real;
    int n = cadtext::nearestColourNumber(p.colour & 0xFFFFFF, DxfColourTable);
    if (n == BLACK && c.brushColour != 0) n = cadtext::nearestColourNumber(c.brushColour, DxfColourTable);
    c.colour = static_cast<int16_t>(n == BLACK ? WHITE : n);
    c.textColour = c.colour;
    return 0;
}

uint16_t dxfBrush(void* context) {
    DxfWriterContext& c = C(context);
    const BrushState& b = interpreterState.attributes.brush;
    c.brushStyle = b.style;
    c.brushColour = b.colour & 0xFFFFFF;
    c.colour = dxfColourNumber(c.brushColour);
    return 0;
}

uint16_t dxfMoveTo(void*) {
    double x, y;
    if (readDevicePoint(x, y)) {
        dxfWriter.currentX = x;
        dxfWriter.currentY = y;
    }
    return 0;
}

uint16_t dxfLineTo(void* context) {
    double x, y;
    if (!readDevicePoint(x, y)) return 0;
    putLine(C(context), dxfWriter.currentX, dxfWriter.currentY, x, y);
    dxfWriter.currentX = x;
    dxfWriter.currentY = y;
    return 0;
}

uint16_t dxfRectangle(void* context) {
    double ax, ay, bx, by;
    if (!readDevicePoint(ax, ay) || !readDevicePoint(bx, by)) return 0;
    const DxfWriterContext& c = C(context);
    putLine(c, ax, ay, bx, ay);
    putLine(c, bx, ay, bx, by);
    putLine(c, bx, by, ax, by);
    putLine(c, ax, by, ax, ay);
    return 0;
}

// Polygons as polylines: the closing point is the record's own.
uint16_t dxfPolyline(void* context) {
    const DxfWriterContext& c = C(context);
    beginPolyline(c);
    double x, y;
    while (readDevicePoint(x, y)) putVertex(c, x, y);
    endPolyline();
    return 0;
}

uint16_t dxfArcOrEllipse(void* context) {
    const DxfWriterContext& c = C(context);
    const bool arc = interpreterState.current.opcode == OP_ARC;
    double cx = 0.0, cy = 0.0;
    readDevicePoint(cx, cy);
    ScaledValue radiusX, radiusY;
    readScaledValue(radiusX);
    readScaledValue(radiusY);
    const double rx = radiusX.real, ry = radiusY.real;
    double a1 = 0.0, a2 = FULL_TURN;
    if (arc) {
        double sx = cx, sy = cy, ex = cx, ey = cy;
        readDevicePoint(sx, sy);
        readDevicePoint(ex, ey);
        a1 = a2 = 0.0;
        if (rx != 0.0 && ry != 0.0) {
            a1 = cad::angleOfVector((ey - cy) / ry, (ex - cx) / rx);
            a2 = cad::angleOfVector((sy - cy) / ry, (sx - cx) / rx);
        }
        a1 = wrapAngle(a1);
        a2 = wrapAngle(a2);
        if (!(a2 > a1)) a2 += FULL_TURN;
    }
    if (rx == ry) {
        beginEntity(arc ? "ARC" : "CIRCLE", c, c.colour);
        putDxfXY(cx, cy, 0);
        putRealGroup(40, rx);
        if (arc) {
            putRealGroup(50, a1 * RADIANS_TO_DEGREES);
            putRealGroup(51, a2 * RADIANS_TO_DEGREES);
        }
        return 0;
    }
    beginPolyline(c);
    const double r = rx > ry ? rx : ry;
    double step = FULL_TURN / (18.0 * r + 10.0);
    // At least 0.3: the loop below makes at most a few dozen vertices, and a
    // step that is no number makes none.
    if (step < 0.3) step = 0.3;
    for (double t = a1; t < a2; t += step) putVertex(c, cx + rx * std::cos(t), cy + ry * std::sin(t));
    putVertex(c, cx + rx * std::cos(a2), cy + ry * std::sin(a2));
    endPolyline();
    return 0;
}

uint16_t dxfTextAngle(void* context) {
    C(context).textAngle = interpreterState.attributes.textAngle * 0.01;
    return 0;
}

uint16_t dxfText(void* context) {
    const DxfWriterContext& c = C(context);
    const TextState& t = interpreterState.attributes.text;
    const double h = interpreterState.attributes.font.size.real;
    const double direction = (2.0 - c.textAngle) * DEGREES_TO_RADIANS_TEXT;
    const double x = t.position.xReal + 0.4 * h * std::cos(direction);
    const double y = t.position.yReal + 0.4 * h * std::sin(direction);
    beginEntity("TEXT", c, c.textColour);
    putDxfXY(x, y, 0);
    putRealGroup(40, 0.6 * h);
    putRealGroup(50, -c.textAngle);
    putDxfGroupCode(1);
    // The text ends at its first NUL.
    putDxfValueText(t.text == nullptr ? "" : t.text, t.text == nullptr ? 0 : strnlen(t.text, t.length));
    return 0;
}

// ---- the run -------------------------------------------------------------------------

void initDxfWriterContext(DxfWriterContext& context) { context = DxfWriterContext{}; }

int writeDxfFromGraphics(DxfWriterContext& context) {
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = dxfFrame;
    callbacks[OP_PEN] = dxfPen;
    callbacks[OP_BRUSH] = dxfBrush;
    callbacks[OP_MOVE_TO] = dxfMoveTo;
    callbacks[OP_LINE_TO] = dxfLineTo;
    callbacks[OP_RECTANGLE] = dxfRectangle;
    callbacks[OP_POLYLINE] = dxfPolyline;
    callbacks[OP_POLYGON] = dxfPolyline;
    callbacks[OP_ARC] = dxfArcOrEllipse;
    callbacks[OP_ELLIPSE] = dxfArcOrEllipse;
    callbacks[OP_TEXT_ANGLE] = dxfTextAngle;
    // The font record is still read (its size serves the texts); paths reach
    // the callbacks part by part instead of as one collected polygon.
    callbacks[OP_FONT] = doNothing;
    callbacks[OP_PATH_BEGIN] = doNothing;
    callbacks[OP_PATH_END] = doNothing;
    callbacks[OP_TEXT] = dxfText;
    putDxfGroup(0, "SECTION");
    putDxfGroup(2, "HEADER");
    installDriverTable(callbacks);
    // Inches, as reals; DXF's y grows upward as the intermediate's does.
    InterpreterSettings& s = interpreterState.settings;
    s.deviceUnits = 1.0;
    s.arithmetic = ARITHMETIC_REAL;
    s.flip = 0;
    runDecomposingLoop(&context);
    if (dxfWriter.entities == 0) graphicsFatalExit(EXIT_NOTHING_TO_CONVERT);
    putDxfGroup(0, "ENDSEC");
    return 0;
}

int runDxfWriter() {
    resetDxfWriterState();
    auto* context = static_cast<DxfWriterContext*>(allocTracked(sizeof(DxfWriterContext)));
    if (context == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    initDxfWriterContext(*context);
    initInterpreter(getGraphicsByte, nullptr);
    if (interpreterState.inputKind == INPUT_KIND_3D) {
        // Only 2D pictures: the run ends here and the DXF file goes.
        closeInterpreter();
        freeTracked(context);
        return EXIT_NOTHING_TO_CONVERT;
    }
    writeDxfFromGraphics(*context);
    putDxfGroup(0, "EOF");
    closeInterpreter();
    freeTracked(context);
    return 0;
}

namespace {

int dxfConverter(const GraphicsConverterCall&) { return runDxfWriter(); }

}  // namespace

int startDxfWriter(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("dxf-writer"), dxfConverter);
}

}  // namespace dxf
