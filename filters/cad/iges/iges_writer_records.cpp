// The IGES writer's 2D front end: the interpreter's record callbacks turn
// lines, polylines, rectangles, arcs, ellipses and texts into IGES entities,
// with points in inches as reals.
#include <cmath>
#include <cstring>

#include "filters/cad/iges/igeswriter.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/fontwidth.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace iges {

namespace {

// Turns the interpreter's records into IGES entities, one callback to a record. State callbacks
// copy position, pen, brush and text angle into the shared WriterContext. Drawing callbacks push
// their parameter text into that context's spool and then call writeEntity, which builds the
// Directory header from the pen state, so the parameters must be complete before the entry is
// written. The frame callback writes the Global section, which has to come before any entry.
// runIgesRecordCallbacks installs the table and runs the loop with the context as the argument
// that contextOf casts back.
constexpr int16_t ENTITY_CIRCULAR_ARC = 100;
constexpr int16_t ENTITY_CONIC_ARC = 104;
constexpr int16_t ENTITY_COPIOUS_DATA = 106;
constexpr int16_t ENTITY_LINE = 110;
constexpr int16_t ENTITY_GENERAL_NOTE = 212;
constexpr double RESOLUTION = 3.81e-06;
constexpr double TWIPS_PER_INCH = 1440.0;
constexpr uint32_t TEXT_CHUNK = 512;

WriterContext& contextOf(void* p) { return *static_cast<WriterContext*>(p); }
const AttributeState& attributes() { return interpreterState.attributes; }

int spoolOf(WriterContext& c) { return parameterSpoolOf(c); }

void pushReal(int buffer, double v, const char* suffix) { cadtext::pushRealText(buffer, v, suffix, 0); }

void pushText(int buffer, const char* text) { pushVirtualBytes(buffer, text, std::strlen(text)); }

void pushCount(int buffer, uint32_t n, const char* suffix) {
    char text[cadtext::NUMBER_BUFFER_AREA];
    pushText(buffer, cadtext::formatLong(static_cast<int32_t>(n), text));
    pushText(buffer, suffix);
}

// The next point of the record in inches; false when the record holds no more.
bool readInches(double& x, double& y) { return readDevicePoint(x, y); }

// Colour, line font and weight are those of the pen at this moment. The number and form go in
// after the fill, because filling resets the whole header.
void writeEntity(WriterContext& c, int16_t number, int16_t form) {
    cadtext::EntityHeader header;
    fillHeaderFromPen(header, c);
    header.entityNumber = number;
    header.formNumber = form;
    writeEntityEntry(header, c);
}

}  // namespace

void fillHeaderFromPen(cadtext::EntityHeader& header, const WriterContext& c) {
    header = cadtext::EntityHeader{};
    header.formNumber = 0;
    header.subordinateSwitch = 0;
    header.blankStatus = 0;
    header.hierarchy = 0;
    header.colourNumber = static_cast<int16_t>(cadtext::nearestColourNumber(c.penColour, IgesColourTable));
    // Styles beyond the table draw solid.
    header.lineFont = c.penStyle >= 0 && c.penStyle <= 5 ? IgesLineFontTable[c.penStyle] : 1;
    // The division is in reals since maximumLineWidth is a double: 8 gradations over a maximum of
    // 0.08 with a pen of 0.02 give weight 2.
    header.lineWeight = saturateToInt16(c.weightGradations / c.maximumLineWidth * c.penWidth);
}

uint16_t takeIgesFrame(void* p) {
    WriterContext& c = contextOf(p);
    const FrameState& f = interpreterState.frame;
    // Starting from zero means a frame with no positive edge gives 0; edges -1, 0, 8.5 and 11 give
    // 11.
    double largest = 0.0;
    for (double v : {f.leftReal, f.topReal, f.rightReal, f.bottomReal})
        if (v > largest) largest = v;
    cadtext::formatIgesReal(largest, c.maximumCoordinateText, 0);
    cadtext::formatIgesReal(RESOLUTION, c.resolutionText, 0);
    writeGlobalSection(c);
    return 0;
}

uint16_t takeIgesPen(void* p) {
    WriterContext& c = contextOf(p);
    const PenState& pen = attributes().pen;
    c.penStyle = pen.style;
    // Colour 0 counts as no colour of its own and takes the brush's. The stored value is then no
    // longer 0, so a later brush record leaves it alone until the next pen record.
    c.penColour = pen.colour != 0 ? pen.colour : c.brushColour;
    c.penWidth = pen.widthX.real;
    return 0;
}

uint16_t takeIgesBrush(void* p) {
    WriterContext& c = contextOf(p);
    const BrushState& brush = attributes().brush;
    c.brushStyle = brush.style;
    c.brushColour = brush.colour;
    if (c.penColour == 0) c.penColour = brush.colour;
    return 0;
}

uint16_t takeIgesMoveTo(void* p) {
    WriterContext& c = contextOf(p);
    double x, y;
    // A record without a whole point leaves the current position as it was.
    if (readInches(x, y)) {
        c.currentX = x;
        c.currentY = y;
    }
    return 0;
}

uint16_t writeIgesLine(void* p) {
    WriterContext& c = contextOf(p);
    double x, y;
    if (!readInches(x, y)) return 0;
    int s = spoolOf(c);
    pushReal(s, c.currentX, ",");
    pushReal(s, c.currentY, ",0.0,");
    pushReal(s, x, ",");
    pushReal(s, y, ",0.0");
    writeEntity(c, ENTITY_LINE, 0);
    // The end point becomes the start of the next line record, so a run of them stays joined.
    c.currentX = x;
    c.currentY = y;
    return 0;
}

uint16_t writeIgesRectangle(void* p) {
    WriterContext& c = contextOf(p);
    double x1, y1, x2, y2;
    if (!readInches(x1, y1) || !readInches(x2, y2)) return 0;
    int s = spoolOf(c);
    // Interpretation flag 1 means x,y pairs with a common z, here 0.0. The count is 5 because the
    // first corner is repeated to close the outline.
    pushText(s, "1,5,0.0,");
    const double corners[10] = {x1, y1, x2, y1, x2, y2, x1, y2, x1, y1};
    for (double v : corners) pushReal(s, v, ",");
    writeEntity(c, ENTITY_COPIOUS_DATA, 1);
    return 0;
}

// Serves polygons as well and writes the points as the record gives them. Each waiting point
// begins with a comma, so that it can follow the common z directly: three points give
// "1,3,0.0,x1,y1,x2,y2,x3,y3".
uint16_t writeIgesPolyline(void* p) {
    WriterContext& c = contextOf(p);
    // The count comes first but is known only once the record's points are
    // read (a cut record holds fewer than it says): the points wait aside.
    int points = createVirtualBuffer(PARAMETER_SPOOL_SIZE);
    if (points < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    uint32_t n = 0;
    double x, y;
    while (readInches(x, y)) {
        pushVirtualByte(',', points);
        pushReal(points, x, ",");
        pushReal(points, y, "");
        ++n;
    }
    // An empty record writes neither parameters nor an entry, but the waiting buffer is still
    // deleted below.
    if (n > 0) {
        int s = spoolOf(c);
        pushText(s, "1,");
        pushCount(s, n, ",0.0");
        cadtext::appendVirtualBuffer(s, points);
    }
    deleteVirtualBuffer(points);
    if (n > 0) writeEntity(c, ENTITY_COPIOUS_DATA, 1);
    return 0;
}

uint16_t writeIgesArc(void* p) {
    WriterContext& c = contextOf(p);
    double cx, cy;
    if (!readInches(cx, cy)) return 0;
    ScaledValue rx, ry;
    readScaledValue(rx);
    readScaledValue(ry);
    // An ellipse record has no end points, so start and end both stay at (cx + rx, cy), which IGES
    // reads as a closed curve. An arc record replaces both.
    double sx = cx + rx.real, sy = cy, ex = sx, ey = sy;
    if (interpreterState.current.opcode == OP_ARC && (!readInches(sx, sy) || !readInches(ex, ey))) return 0;
    int s = spoolOf(c);
    // The record runs clockwise from its start; IGES runs counterclockwise, so
    // its start point is the record's end point.
    if (rx.real == ry.real) {
        pushReal(s, 0.0, ",");
        for (double v : {cx, cy, ex, ey}) pushReal(s, v, ",");
        pushReal(s, sx, ",");
        pushReal(s, sy, "");
        writeEntity(c, ENTITY_CIRCULAR_ARC, 0);
        return 0;
    }
    // Expands ((x-cx)/rx)² + ((y-cy)/ry)² = 1 into general conic coefficients. Centre (1,0) with
    // radii 2 and 1 gives a 0.25, cc 1, d -0.5, e 0 and f -0.75; the point (3,0) then yields 2.25
    // - 1.5 - 0.75 = 0.
    const double a = 1.0 / (rx.real * rx.real), cc = 1.0 / (ry.real * ry.real);
    const double d = -2.0 * a * cx, e = -2.0 * cc * cy, f = cc * cy * cy + a * cx * cx - 1.0;
    // The second value is the xy coefficient, zero because the axes lie parallel to x and y; the
    // seventh is the z of the plane.
    for (double v : {a, 0.0, cc, d, e, f, 0.0, ex, ey, sx}) pushReal(s, v, ",");
    pushReal(s, sy, "");
    writeEntity(c, ENTITY_CONIC_ARC, 1);
    return 0;
}

uint16_t takeIgesTextAngle(void* p) {
    // The angle comes in hundredths of a degree and changes sign: 9000 becomes -π/2.
    contextOf(p).textAngle = attributes().textAngle * 0.01 * -M_PI / 180.0;
    return 0;
}

uint16_t writeIgesText(void* p) {
    WriterContext& c = contextOf(p);
    const TextState& t = attributes().text;
    if (t.text == nullptr) return 0;
    // This one count serves as the character count, the string's Hollerith count and the number of
    // bytes pushed. The three must agree, so the blanking below replaces one byte by one byte.
    const uint32_t n = static_cast<uint32_t>(strnlen(t.text, t.length));
    const double h = attributes().font.size.real;
    // Inches times 72 gives points: a height of 0.25 selects size 18. Widths are those of
    // Helvetica whatever font the record asked for.
    if (selectFontWidths("Helvetica", saturateToInt16(h * 72.0), 0) != 0) graphicsFatalExit(EXIT_NO_MEMORY);
    // Control characters would break the record for line readers: blanks.
    auto shown = [](unsigned char b) { return b < 0x20 || b == 0x7F ? ' ' : static_cast<char>(b); };
    uint64_t twips = 0;
    for (uint32_t i = 0; i < n; ++i) twips += getCharWidth(shown(static_cast<unsigned char>(t.text[i])));
    int s = spoolOf(c);
    pushText(s, "1,");
    pushCount(s, n, ",");
    // The widths are summed in twips, so 2880 becomes 2 inches.
    pushReal(s, static_cast<double>(twips) / TWIPS_PER_INCH, ",");
    // Font code 1 is followed by an empty slant field, which leaves the slant at its default.
    pushReal(s, h, ",1,,");
    pushReal(s, c.textAngle, ",0,,");
    pushReal(s, t.position.xReal, ",");
    pushReal(s, t.position.yReal, ",0.0,");
    pushCount(s, n, "H");
    char chunk[TEXT_CHUNK];
    // Long texts go out in pieces: 1200 bytes are pushed as 512, 512 and 176.
    for (uint32_t at = 0; at < n; at += TEXT_CHUNK) {
        const uint32_t take = n - at < TEXT_CHUNK ? n - at : TEXT_CHUNK;
        for (uint32_t i = 0; i < take; ++i) chunk[i] = shown(static_cast<unsigned char>(t.text[at + i]));
        pushVirtualBytes(s, chunk, take);
    }
    writeEntity(c, ENTITY_GENERAL_NOTE, 0);
    return 0;
}

uint16_t skipIgesPathMark(void* p) {
    cadtext::EntityHeader header;
    fillHeaderFromPen(header, contextOf(p));
    return 0;
}

namespace {
// Nothing needs keeping here, as writeIgesText reads the size from the interpreter's attributes
// when it runs.
uint16_t takeIgesFont(void*) { return 0; }
}  // namespace

int runIgesRecordCallbacks(WriterContext& context) {
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = takeIgesFrame;
    callbacks[OP_PEN] = takeIgesPen;
    callbacks[OP_BRUSH] = takeIgesBrush;
    callbacks[OP_MOVE_TO] = takeIgesMoveTo;
    callbacks[OP_LINE_TO] = writeIgesLine;
    callbacks[OP_RECTANGLE] = writeIgesRectangle;
    callbacks[OP_POLYLINE] = writeIgesPolyline;
    callbacks[OP_POLYGON] = writeIgesPolyline;
    callbacks[OP_ARC] = writeIgesArc;
    callbacks[OP_ELLIPSE] = writeIgesArc;
    callbacks[OP_TEXT_ANGLE] = takeIgesTextAngle;
    callbacks[OP_FONT] = takeIgesFont;
    callbacks[OP_TEXT] = writeIgesText;
    callbacks[OP_PATH_BEGIN] = skipIgesPathMark;
    callbacks[OP_PATH_END] = skipIgesPathMark;
    installDriverTable(callbacks);
    InterpreterSettings& s = interpreterState.settings;
    // Both settings precede the loop because the callbacks use the real members of the
    // interpreter's values as inches.
    s.deviceUnits = 1.0;
    s.arithmetic = ARITHMETIC_REAL;
    runDecomposingLoop(&context);
    return 0;
}

}  // namespace iges
