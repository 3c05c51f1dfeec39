// The Micrografx writer's converter and its record callbacks: each drawn record
// becomes one object record (with its point list, text or raster strips after
// it); groups go through the temporary file of records.cpp.
#include <cstring>

#include "filters/drawing/micrografx/micrografx.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/fontwidth.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace {

// These three opcodes index the callback table in runMicrografxWriter next to the OP_ names taken
// from the headers.
constexpr uint16_t OP_LINE_END_START = 40;
constexpr uint16_t OP_LINE_END_END = 41;
constexpr uint16_t OP_ARC_FIGURE = 28;
constexpr uint16_t RESOLUTION_DEFAULT = 72;
// Target for the raster data of one strip, counted in unpadded row bytes: a row of 100 bytes gives
// 32767 / 100 = 327 rows a strip.
constexpr uint32_t STRIP_BYTES = 32767;
constexpr uint32_t STRIP_POINT_BYTES = 8;
constexpr uint32_t RECORD_BODY_MAX = 0xFFFF;
constexpr uint32_t RASTER_SIDE_MAX = 0xFFFF;
constexpr size_t FONT_NAME_BYTES = 32;
constexpr size_t POINT_BUFFER_BYTES = 1024;
constexpr int16_t LINE_END_MARGIN = 48;

// The callbacks ignore their void* argument and reach the writer through this global context, so
// it must stay valid for as long as the interpreter can call them.
MicrografxWriterContext* C() { return micrografxWriter; }
const AttributeState& attributes() { return interpreterState.attributes; }

// Keeps the low 16 bits, so a value out of range wraps instead of stopping at the limit: 40000
// becomes -25536.
int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// Takes the next point of the current record, so the order of calls must follow the order of the
// fields. The point list loop ends on its false answer.
bool readPointHere(MicrografxPoint& p) { return readDevicePoint(p.x, p.y); }

// Consumes one scaled value from the record. Callers declare rx and ry in a single statement,
// which still reads rx first because declarators are evaluated from left to right.
int16_t readRadius() {
    ScaledValue v;
    readScaledValue(v);
    return v.value;
}

// Half the pen width of each axis, plus the line-end margin when asked and line ends are set.
void widenByPen(MicrografxBox& box, bool lineEnds) {
    const MicrografxWriterContext* c = C();
    int32_t mx = c->penWidthX >> 1, my = c->penWidthY >> 1;
    // With a pen width of 10 the margin is 5 on each side; with line ends set it becomes 5 + 20 +
    // 48 = 73.
    if (lineEnds && c->lineEnds != 0) {
        mx += 2 * c->penWidthX + LINE_END_MARGIN;
        my += 2 * c->penWidthY + LINE_END_MARGIN;
    }
    box.left = wrap16(box.left - mx);
    box.top = wrap16(box.top - my);
    box.right = wrap16(box.right + mx);
    box.bottom = wrap16(box.bottom + my);
}

// The two points may be any pair of opposite corners, because the box is grown over both of them.
MicrografxBox boxOf(MicrografxPoint a, MicrografxPoint b) {
    MicrografxBox box;
    extendMicrografxBounds(a, box);
    extendMicrografxBounds(b, box);
    return box;
}

// The object fields for a box taken before widening: origin its top-left corner.
void setObject(uint8_t type, const MicrografxBox& box) {
    MicrografxWriterContext* c = C();
    c->type = type;
    c->box = box;
    // The origin comes from the box as passed in. Callers widen c->box only after this call, so
    // the pen margin does not shift the relative coordinates written later.
    c->origin = MicrografxPoint{box.left, box.top};
}

// Needs c->origin set for the current object first. With the origin at (100, 50), the point (130,
// 40) is written as (30, -10).
void putRelative(MicrografxPoint p) {
    MicrografxWriterContext* c = C();
    putMicrografxPoint(wrap16(p.x - c->origin.x), wrap16(p.y - c->origin.y), c);
}

void putBrush() {
    MicrografxWriterContext* c = C();
    putMicrografxBodyByte(c->brushCode, c);
    putMicrografxColour(c->brushColour, c);
}

// ---- point lists -----------------------------------------------------------------------------

// The record's points into a buffer while their box is collected; a list longer
// than a record 6 can say is thinned to evenly spaced points (first and last
// kept), a Bezier list to whole segments. Answers the points kept.
struct PointList {
    // The caller of readPointList owns this buffer and must delete it, also when the list came out
    // empty.
    int buffer = -1;
    uint32_t count = 0;
    MicrografxBox box;
    MicrografxPoint first, last;
};

// Gives the source index of kept item j, rounded to the nearest, for j below kept. Keeping 4 of 8
// gives 0, 2, 5, 7, so both ends survive. The product is taken in 64 bits so that a long list
// cannot overflow it, and the early return avoids a division by zero.
uint32_t evenly(uint32_t j, uint32_t of, uint32_t kept) {
    if (kept <= 1) return 0;
    return static_cast<uint32_t>((uint64_t{j} * (of - 1) + (kept - 1) / 2) / (kept - 1));
}

PointList readPointList(bool bezier) {
    PointList list;
    list.buffer = createVirtualBuffer(POINT_BUFFER_BYTES);
    if (list.buffer < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    // The announced count only decides whether and how to thin; how many points are really handled
    // depends on when reading stops.
    const uint32_t n = interpreterState.current.expectedPoints;
    const uint32_t limit = bezier ? DRW_BEZIER_POINTS_MAX : DRW_POINTS_MAX;
    // When nothing is thinned, units and next have no effect. That matters for an empty Bezier
    // list, where n - 1 wraps around.
    const bool thin = n > limit;
    // Plain lists keep points; Bezier lists keep segments of three points after the first.
    const uint32_t units = bezier ? (n - 1) / 3 : n;
    const uint32_t keptUnits = bezier ? (limit - 1) / 3 : limit;
    uint32_t j = 0, next = thin ? evenly(0, units, keptUnits) : 0;
    MicrografxPoint p;
    for (uint32_t i = 0; readPointHere(p); ++i) {
        bool keep = !thin;
        // In a thinned Bezier list point 0 is kept by itself, and a later point i belongs to
        // segment (i - 1) / 3: points 1 to 3 are segment 0, points 4 to 6 segment 1. A kept
        // segment starts at the end of the one kept before it, so dropped segments leave no gap in
        // the curve.
        if (thin && bezier) {
            if (i == 0) {
                keep = true;
            } else if (j < keptUnits && (i - 1) / 3 == next) {
                keep = true;
                // The next segment is chosen only after the third point of this one, so a segment
                // is never split.
                if ((i - 1) % 3 == 2 && ++j < keptUnits) next = evenly(j, units, keptUnits);
            }
        } else if (thin && j < keptUnits && i == next) {
            keep = true;
            if (++j < keptUnits) next = evenly(j, units, keptUnits);
        }
        // Dropped points must not reach the lines below: the count, the box and the end points
        // describe just what is stored, and writePointList relies on that.
        if (!keep) continue;
        if (list.count == 0) list.first = p;
        list.last = p;
        extendMicrografxBounds(p, list.box);
        storeMicrografxPoint(p, list.buffer);
        ++list.count;
    }
    return list;
}

// The object (type, kind part) of a point list, then its record 6.
void writePointList(uint8_t type, PointList& list, bool lineEnds) {
    MicrografxWriterContext* c = C();
    // setObject comes before the widening, so the points are written relative to the corner of the
    // bare point box, while the head is written with the widened box in the context.
    setObject(type, list.box);
    widenByPen(c->box, lineEnds);
    writeMicrografxObjectHead(c);
    putBrush();
    putMicrografxShort(0, c);
    putMicrografxShort(static_cast<uint16_t>(list.count), c);
    putMicrografxZeros(12, c);
    writeMicrografxObjectTail(c);
    startMicrografxRecord(DRW_POINTS, c);
    // Writes exactly list.count points, the same number that went into the object's count field
    // above.
    for (uint32_t i = 0; i < list.count; ++i) putRelative(loadMicrografxPoint(list.buffer));
    endMicrografxRecord(c);
}

void polyObject(uint8_t type) {
    PointList list = readPointList(false);
    // A record without points produces no object, but its buffer still has to be deleted.
    if (list.count > 0) writePointList(type, list, true);
    deleteVirtualBuffer(list.buffer);
}

// ---- arcs ----------------------------------------------------------------------------------------

struct Quadrant {
    // One bit for each quadrant that a direction touches. A direction along an axis touches two,
    // so the positive x axis has 1 + 8 = 9.
    uint8_t mask;
    // The single quadrant the direction counts as; it is always one of the bits in mask, which the
    // ring walk in micrografxArcBox depends on.
    uint8_t main;
};

// The strict quadrants are tested first, so the later lines see only directions on an axis: (5, 0)
// gives mask 9 and main 1. A zero direction falls through to the last case, as (0, -5) does.
Quadrant quadrantOf(int32_t dx, int32_t dy) {
    if (dx > 0 && dy > 0) return {1, 1};
    if (dx < 0 && dy > 0) return {2, 2};
    if (dx < 0 && dy < 0) return {4, 4};
    if (dx > 0 && dy < 0) return {8, 8};
    if (dx > 0) return {9, 1};
    if (dx < 0) return {6, 2};
    if (dy > 0) return {3, 1};
    return {12, 4};
}

// The ring position after which a point of this main quadrant stands.
int ringSlot(uint8_t main) {
    // The slots index the ring in micrografxArcBox. Quadrant 1 answers 3 because one step on from
    // 3 wraps to slot 0, the right extreme, the first one met from there.
    switch (main) {
        case 1: return 3;
        case 2: return 2;
        case 4: return 1;
        default: return 0;
    }
}

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

// The record holds the centre, the two radii, the start and the end, in that order. The arc, the
// pie and the arc figure differ only in the type passed in.
void arcObject(uint8_t type) {
    MicrografxWriterContext* c = C();
    MicrografxPoint centre, s, e;
    readPointHere(centre);
    const int16_t rx = readRadius(), ry = readRadius();
    readPointHere(s);
    readPointHere(e);
    setObject(type, micrografxArcBox(centre, rx, ry, s, e));
    widenByPen(c->box, true);
    writeMicrografxObjectHead(c);
    putBrush();
    // The end point goes out before the start point, the reverse of the order in which they were
    // read.
    putRelative(e);
    putRelative(s);
    // These two corners span the whole ellipse, although the object's box may cover only the part
    // that the arc passes.
    putRelative(MicrografxPoint{wrap16(centre.x - rx), wrap16(centre.y - ry)});
    putRelative(MicrografxPoint{wrap16(centre.x + rx), wrap16(centre.y + ry)});
    writeMicrografxObjectTail(c);
}

// ---- callbacks ---------------------------------------------------------------------------------

uint16_t onFrame(void*) {
    MicrografxWriterContext* c = C();
    const FrameState& f = interpreterState.frame;
    startMicrografxRecord(DRW_FIRST, c);
    putMicrografxBodyByte(2, c);
    endMicrografxRecord(c);
    startMicrografxRecord(3, c);
    putMicrografxShort(2, c);
    putMicrografxBodyByte(2, c);
    putMicrografxBodyByte(2, c);
    endMicrografxRecord(c);
    startMicrografxRecord(33, c);
    putMicrografxShort(5, c);
    endMicrografxRecord(c);
    startMicrografxRecord(10, c);
    putMicrografxShort(0, c);
    endMicrografxRecord(c);
    startMicrografxRecord(14, c);
    putMicrografxPoint(f.left, f.top, c);
    putMicrografxPoint(f.right, f.bottom, c);
    endMicrografxRecord(c);
    startMicrografxRecord(16, c);
    putMicrografxShort(0, c);
    endMicrografxRecord(c);
    // The units record goes out twice, with record 24 between the two.
    for (int i = 0; i < 2; ++i) {
        startMicrografxRecord(25, c);
        putMicrografxShort(DRW_UNITS, c);
        endMicrografxRecord(c);
        if (i == 0) {
            startMicrografxRecord(24, c);
            putMicrografxBodyByte(7, c);
            endMicrografxRecord(c);
        }
    }
    return 0;
}

// The interpreter keeps the palette for the rasters.
uint16_t onPalette(void*) { return 0; }

// Writes nothing itself: the pen is kept in the context, where widenByPen finds the widths for the
// objects that follow.
uint16_t onPen(void*) {
    MicrografxWriterContext* c = C();
    const PenState& pen = attributes().pen;
    c->penStyle = micrografxPenStyle(pen.style);
    c->penColour = pen.colour;
    c->penWidthX = pen.widthX.value;
    c->penWidthY = pen.widthY.value;
    return 0;
}

// The converted brush waits in the context until putBrush writes it into the body of a filled or
// grouped object.
uint16_t onBrush(void*) {
    MicrografxWriterContext* c = C();
    c->brushCode = micrografxBrushCode(attributes().brush.style);
    c->brushColour = attributes().brush.colour;
    return 0;
}

uint16_t onBackgroundColour(void*) {
    C()->backgroundColour = attributes().backgroundColour;
    return 0;
}

uint16_t onPageColour(void*) {
    C()->pageColour = attributes().pageColour;
    return 0;
}

uint16_t onLineEndStart(void*) {
    MicrografxWriterContext* c = C();
    // The start code sits in the high four bits and the end code in the low four, and each
    // callback preserves the other's half. Start code 3 with end code 2 gives 0x32.
    c->lineEnds = static_cast<uint8_t>((c->lineEnds & 0x0F) | micrografxLineEndCode(attributes().word40) << 4);
    return 0;
}

uint16_t onLineEndEnd(void*) {
    MicrografxWriterContext* c = C();
    c->lineEnds = static_cast<uint8_t>((c->lineEnds & 0xF0) | micrografxLineEndCode(attributes().word41));
    return 0;
}

uint16_t onMoveTo(void*) {
    MicrografxPoint p;
    // The position is kept as the starting point for onLineTo; a failed read leaves the old one in
    // place.
    if (readPointHere(p)) C()->current = p;
    return 0;
}

uint16_t onLineTo(void*) {
    MicrografxWriterContext* c = C();
    MicrografxPoint to;
    if (!readPointHere(to)) return 0;
    c->type = DRW_LINE;
    c->box = boxOf(c->current, to);
    widenByPen(c->box, true);
    // The origin is the line's start and not the corner of its box, so the offset can be negative:
    // a line from (10, 10) to (4, 30) is written as (-6, 20).
    c->origin = c->current;
    writeMicrografxObjectHead(c);
    putRelative(to);
    putMicrografxPoint(0, 0, c);
    putMicrografxBodyByte(0, c);
    putMicrografxShort(0, c);
    putMicrografxZeros(10, c);
    writeMicrografxObjectTail(c);
    // Moving the current point lets a run of line records join up, each line starting where the
    // last one ended.
    c->current = to;
    return 0;
}

void rectangleObject(uint8_t type) {
    MicrografxWriterContext* c = C();
    MicrografxPoint a, b;
    readPointHere(a);
    readPointHere(b);
    int16_t radius = 0;
    // The radii follow the corners only in a rounded rectangle's record. The object has room for
    // one radius, so the larger is used: 20 and 12 give 20.
    if (type == DRW_ROUNDED_RECTANGLE) {
        const int16_t rx = readRadius(), ry = readRadius();
        radius = rx > ry ? rx : ry;
    }
    const MicrografxBox box = boxOf(a, b);
    setObject(type, box);
    widenByPen(c->box, false);
    writeMicrografxObjectHead(c);
    putBrush();
    // The origin is the top-left corner, so the first corner is zero and the second is simply the
    // width and height.
    putMicrografxPoint(0, 0, c);
    putMicrografxPoint(wrap16(box.right - box.left), wrap16(box.bottom - box.top), c);
    putMicrografxShort(static_cast<uint16_t>(radius), c);
    putMicrografxZeros(6, c);
    writeMicrografxObjectTail(c);
}

uint16_t onRectangle(void*) {
    rectangleObject(DRW_RECTANGLE);
    return 0;
}

uint16_t onRoundedRectangle(void*) {
    rectangleObject(DRW_ROUNDED_RECTANGLE);
    return 0;
}

uint16_t onEllipse(void*) {
    MicrografxWriterContext* c = C();
    MicrografxPoint centre;
    readPointHere(centre);
    const int16_t rx = readRadius(), ry = readRadius();
    setObject(DRW_ELLIPSE, boxOf(MicrografxPoint{wrap16(centre.x - rx), wrap16(centre.y - ry)},
                                 MicrografxPoint{wrap16(centre.x + rx), wrap16(centre.y + ry)}));
    widenByPen(c->box, false);
    writeMicrografxObjectHead(c);
    putBrush();
    putMicrografxPoint(0, 0, c);
    // Same body layout as a rectangle with no radius: the far corner lies two radii away from the
    // origin in each direction.
    putMicrografxPoint(wrap16(2 * rx), wrap16(2 * ry), c);
    putMicrografxShort(0, c);
    putMicrografxZeros(6, c);
    writeMicrografxObjectTail(c);
    return 0;
}

uint16_t onPolyline(void*) {
    polyObject(DRW_POLYLINE);
    return 0;
}

uint16_t onPolygon(void*) {
    polyObject(DRW_POLYGON);
    return 0;
}

uint16_t onBezier(void*) {
    PointList list = readPointList(true);
    if (list.count > 0) {
        // A curve counts as closed only if its end points match exactly. Thinning whole segments
        // keeps both end points, so it does not change the outcome. A closed curve gets no
        // line-end margin.
        const bool closed = list.first.x == list.last.x && list.first.y == list.last.y;
        writePointList(closed ? DRW_CLOSED_CURVE : DRW_OPEN_CURVE, list, !closed);
    }
    deleteVirtualBuffer(list.buffer);
    return 0;
}

uint16_t onArc(void*) {
    arcObject(DRW_ARC);
    return 0;
}

uint16_t onPie(void*) {
    arcObject(DRW_PIE);
    return 0;
}

uint16_t onArcFigure(void*) {
    arcObject(DRW_ARC_FIGURE);
    return 0;
}

void groupObject(uint8_t type) {
    MicrografxWriterContext* c = C();
    // The group is opened before its own object is written. None of its members has been drawn
    // yet, so the origin and the box start out fresh.
    openMicrografxGroup(type, c);
    c->type = type;
    c->origin = MicrografxPoint{};
    c->box = MicrografxBox{};
    writeMicrografxObjectHead(c);
    // The two kinds have different bodies, and only the plain group carries a brush.
    if (type == DRW_GROUP) {
        putBrush();
        putMicrografxZeros(4, c);
        putMicrografxLong(0, c);
        putMicrografxZeros(8, c);
    } else {
        putMicrografxZeros(4, c);
        putMicrografxLong(0, c);
        putMicrografxBodyByte(0, c);
        putMicrografxPoint(0, 0, c);
        putMicrografxPoint(0, 0, c);
        putMicrografxZeros(4, c);
    }
    writeMicrografxObjectTail(c);
}

uint16_t onCompositeBegin(void*) {
    groupObject(DRW_COMPOSITE);
    return 0;
}

uint16_t onGroupBegin(void*) {
    groupObject(DRW_GROUP);
    return 0;
}

uint16_t onGroupEnd(void*) {
    MicrografxWriterContext* c = C();
    // Composite, path and group ends all arrive here, whichever kind was opened.
    if (closeMicrografxGroup(c) == 1) finishMicrografxGroups(c);
    return 0;
}

uint16_t onFont(void*) {
    MicrografxWriterContext* c = C();
    const FontState& font = attributes().font;
    // A record with an empty face name leaves the current font and its size as they were.
    if (font.faceName[0] == '\0') return 0;
    MicrografxFontNode* node = c->fonts;
    while (node != nullptr && std::strcmp(node->name, font.faceName) != 0) node = node->next;
    // A face is numbered and written once, at its first use. The search compares names only, so a
    // later change of size reuses the same number.
    if (node == nullptr) {
        const size_t length = std::strlen(font.faceName);
        auto* name = static_cast<char*>(allocTracked(length + 1));
        if (name == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
        std::memcpy(name, font.faceName, length + 1);
        node = static_cast<MicrografxFontNode*>(allocTracked(sizeof(MicrografxFontNode)));
        if (node == nullptr) {
            // The name is not yet owned by a node here, so it has to be released separately.
            freeTracked(name);
            graphicsFatalExit(EXIT_NO_MEMORY);
        }
        *node = MicrografxFontNode{static_cast<uint8_t>(c->nextFontNumber++), name, font.size.value, c->fonts};
        c->fonts = node;
        startMicrografxRecord(DRW_FONT, c);
        putMicrografxBodyByte(node->number, c);
        putMicrografxZeros(18, c);
        // The name field has a fixed width: Arial is followed by 27 zeros, and a name of 32 bytes
        // or more is cut and has no closing zero. The node keeps the full name for the comparison
        // above.
        for (size_t i = 0; i < FONT_NAME_BYTES; ++i)
            putMicrografxBodyByte(i < length ? static_cast<uint8_t>(name[i]) : 0, c);
        endMicrografxRecord(c);
    }
    c->font = node;
    // The current size is kept apart from the node, which holds only the size of the face's first
    // use.
    c->fontSize = font.size.value;
    return 0;
}

uint16_t onTextAngle(void*) {
    C()->textAngle = static_cast<int16_t>(attributes().textAngle);
    return 0;
}

uint16_t onText(void*) {
    MicrografxWriterContext* c = C();
    const TextState& t = attributes().text;
    if (t.text == nullptr) return 0;
    const int16_t size = c->font != nullptr ? c->fontSize : 0;
    // A width table that cannot be had would measure the text with another font's widths.
    if (c->font != nullptr && selectFontWidths(c->font->name, static_cast<int16_t>(72 * int32_t{size} / DRW_UNITS), 0) != 0)
        graphicsFatalExit(EXIT_NO_MEMORY);
    uint32_t n = 0;
    // Zero bytes are not counted, so padding at the end of the text is not written: four letters
    // followed by two zeros give 4.
    for (uint32_t i = 0; i < t.length; ++i) n += t.text[i] != '\0';
    // Uses the width table selected above, so the selection has to come first. A measured width of
    // 1440 becomes DRW_UNITS; multiplying before dividing keeps the fraction from being lost
    // early.
    const auto width = static_cast<int16_t>(uint32_t{getStringWidth(t.text)} * DRW_UNITS / 1440);
    const MicrografxPoint at{t.position.x, t.position.y};
    c->type = DRW_TEXT_OBJECT;
    // The text position is the bottom of the box, and the origin lies one font size above it: at
    // (100, 200) with size 50 the origin is (100, 150).
    c->origin = MicrografxPoint{at.x, wrap16(at.y - size)};
    c->box = boxOf(c->origin, MicrografxPoint{wrap16(at.x + width), at.y});
    // Turns the sign and brings the result into 0 to 3599 by whole turns: an angle of 900 gives
    // -90 and then 3510.
    int32_t rotation = -(c->textAngle / 10);
    while (rotation < 0) rotation += 3600;
    c->rotation = static_cast<int16_t>(rotation);
    writeMicrografxObjectHead(c);
    putMicrografxShort(0, c);
    putMicrografxBodyByte(c->font != nullptr ? c->font->number : 0, c);
    putMicrografxShort(static_cast<uint16_t>(n), c);
    putMicrografxShort(static_cast<uint16_t>(size), c);
    putMicrografxShort(static_cast<uint16_t>(width), c);
    putMicrografxShort(0, c);
    putMicrografxPoint(0, 0, c);
    putMicrografxShort(0, c);
    putMicrografxBodyByte(0, c);
    putMicrografxZeros(3, c);
    writeMicrografxObjectTail(c);
    startMicrografxRecord(DRW_TEXT, c);
    for (uint32_t i = 0; i < n; ++i) putMicrografxBodyByte(static_cast<uint8_t>(t.text[i]), c);
    endMicrografxRecord(c);
    return 0;
}

uint16_t onWindow(void*) {
    MicrografxWriterContext* c = C();
    for (int i = 0; i < 4; ++i) {
        RecordPoint p;
        if (readPoint(p) != 0) break;
        // The first two points stay in source coordinates and select part of the raster; the last
        // two are its place in the drawing and so need the transform.
        if (i >= 2) transformPoint(p);
        c->window[i] = MicrografxPoint{p.x, p.y};
    }
    c->windowSeen = true;
    return 0;
}

// The raster sizes are divided by the resolution, so zero must not get through.
uint16_t resolutionOf(uint16_t value) { return value == 0 ? RESOLUTION_DEFAULT : value; }

uint16_t onRaster(void*) {
    MicrografxWriterContext* c = C();
    const RasterInfo r = attributes().raster;
    const bool windowed = c->windowSeen;
    // A window serves one raster only. It is cleared before the size check, so a raster that is
    // left out also uses up its window and the next one does not inherit it.
    c->windowSeen = false;
    // A raster whose sides or one strip of a row cannot be said in the 16-bit
    // fields is left out; the interpreter skips its body.
    if (r.width > RASTER_SIDE_MAX || r.height > RASTER_SIDE_MAX || r.bytesPerRow > DRW_ROW_BYTES_MAX) return 0;
    const int32_t xr = resolutionOf(r.xResolution), yr = resolutionOf(r.yResolution);
    MicrografxPoint w1, w2, p1, p2;
    if (windowed) {
        w1 = c->window[0], w2 = c->window[1], p1 = c->window[2], p2 = c->window[3];
    } else {
        // Without a window the whole raster is shown at its natural size: 144 pixels at a
        // resolution of 72 become 2 * DRW_UNITS.
        w2 = MicrografxPoint{wrap16(static_cast<int32_t>(r.width)), wrap16(static_cast<int32_t>(r.height))};
        p2 = MicrografxPoint{wrap16(static_cast<int32_t>(int64_t{r.width} * DRW_UNITS / xr)),
                             wrap16(static_cast<int32_t>(int64_t{r.height} * DRW_UNITS / yr))};
    }
    c->type = DRW_RASTER;
    // The corners are taken as they came, without sorting, and the first one is the origin.
    c->box = MicrografxBox{p1.x, p1.y, p2.x, p2.y};
    c->origin = p1;
    // The natural extent of the selected part less its extent as placed, so zero means no scaling.
    // A part 72 pixels wide at a resolution of 72, placed at half size, gives DRW_UNITS / 2.
    c->rasterValues[0] = wrap16(magnitude((int32_t{w2.x} - w1.x) * DRW_UNITS / xr) - magnitude(int32_t{p2.x} - p1.x));
    c->rasterValues[1] = wrap16(magnitude((int32_t{w2.y} - w1.y) * DRW_UNITS / yr) - magnitude(int32_t{p2.y} - p1.y));
    const uint32_t rowBytes = r.bytesPerRow;
    // Rows are written with an even number of bytes, so a row of 5 bytes takes 6.
    const uint32_t padded = rowBytes + (rowBytes & 1);
    writeMicrografxObjectHead(c);
    putMicrografxShort(0, c);
    putMicrografxPoint(0, 0, c);
    putMicrografxPoint(wrap16(static_cast<int32_t>(r.width) - 1), wrap16(static_cast<int32_t>(r.height) - 1), c);
    putMicrografxShort(r.bitsPerPixel, c);
    putMicrografxShort(static_cast<uint16_t>(padded), c);
    putMicrografxShort(1, c);
    putMicrografxShort(static_cast<uint16_t>(r.height), c);
    putMicrografxShort(static_cast<uint16_t>(r.width), c);
    putMicrografxBodyByte(0, c);
    writeMicrografxObjectTail(c);

    // At least one row a strip, and never more than the length field counts.
    uint32_t rowsPerStrip = rowBytes > 0 ? STRIP_BYTES / rowBytes : STRIP_BYTES;
    // A row longer than STRIP_BYTES divides to zero, and the strip loop would then never advance.
    if (rowsPerStrip == 0) rowsPerStrip = 1;
    // The division above ignores padding. Rows of 1 byte give 32767 rows, which at 2 padded bytes
    // plus the 8 point bytes make 65542, too many for the length field; the count is cut to 65527
    // / 2 = 32763.
    if (padded > 0 && STRIP_POINT_BYTES + uint64_t{rowsPerStrip} * padded > RECORD_BODY_MAX)
        rowsPerStrip = (RECORD_BODY_MAX - STRIP_POINT_BYTES) / padded;
    // The extra byte is needed because a zero is stored just after each row: with an even row of 4
    // bytes that is index 4, outside the padded length.
    auto* row = static_cast<uint8_t*>(allocTracked(size_t{padded} + 1));
    if (row == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    const bool rgb = r.bitsPerPixel == 24;
    for (uint32_t first = 0; first < r.height; first += rowsPerStrip) {
        // The last strip takes what remains: 1000 rows at 327 a strip are written as 327, 327, 327
        // and 19.
        const uint32_t rows = r.height - first < rowsPerStrip ? r.height - first : rowsPerStrip;
        startMicrografxRecord(DRW_RASTER_STRIP, c);
        putMicrografxPoint(0, wrap16(static_cast<int32_t>(first)), c);
        putMicrografxPoint(wrap16(static_cast<int32_t>(r.width)), wrap16(static_cast<int32_t>(rows)), c);
        for (uint32_t k = 0; k < rows; ++k) {
            readRasterRow(row, rowBytes);
            row[rowBytes] = 0;
            // Swaps the first and third byte of each 24-bit pixel. The loop bound leaves an
            // incomplete pixel at the end of the row and the padding untouched.
            if (rgb)
                for (uint32_t x = 0; x + 2 < rowBytes; x += 3) {
                    const uint8_t t = row[x];
                    row[x] = row[x + 2];
                    row[x + 2] = t;
                }
            for (uint32_t i = 0; i < padded; ++i) putMicrografxBodyByte(row[i], c);
        }
        endMicrografxRecord(c);
    }
    freeTracked(row);
    // A raster with fewer or more than 24 bits a pixel is followed by its palette, each entry
    // being three bytes and a zero.
    if (!rgb) {
        const PaletteTable& palette = attributes().palette;
        const uint32_t entries = palette.count < TABLE_ENTRIES_MAX ? palette.count : TABLE_ENTRIES_MAX;
        startMicrografxRecord(DRW_PALETTE, c);
        for (uint32_t i = 0; i < entries; ++i) {
            for (int k = 0; k < 3; ++k) putMicrografxBodyByte(palette.entries[i][k], c);
            putMicrografxBodyByte(0, c);
        }
        endMicrografxRecord(c);
    }
    return 0;
}

}  // namespace

// Grows a box over the centre, both end points and those extremes of the ellipse that the arc
// passes on its way from start to end, which the code walks backwards from the end.
MicrografxBox micrografxArcBox(MicrografxPoint c, int16_t rx, int16_t ry, MicrografxPoint s, MicrografxPoint e) {
    const int32_t sdx = int32_t{s.x} - c.x, sdy = int32_t{s.y} - c.y;
    const int32_t edx = int32_t{e.x} - c.x, edy = int32_t{e.y} - c.y;
    const Quadrant qs = quadrantOf(sdx, sdy), qe = quadrantOf(edx, edy);
    MicrografxBox box;
    extendMicrografxBounds(e, box);
    const uint8_t shared = qs.mask & qe.mask;
    if (shared != 0) {
        // Both ends lie in one quadrant, so the arc is either a short piece or runs nearly all the
        // way round. With the centre at zero, start (6, 8) and end (8, 6) make it long and the
        // full ellipse is taken; swapped, the end points and the centre suffice.
        const bool longArc = shared == 1 || shared == 4 ? magnitude(sdx) < magnitude(edx) : magnitude(edx) < magnitude(sdx);
        if (longArc) {
            extendMicrografxBounds(MicrografxPoint{wrap16(c.x - rx), wrap16(c.y - ry)}, box);
            extendMicrografxBounds(MicrografxPoint{wrap16(c.x + rx), wrap16(c.y + ry)}, box);
        }
    } else {
        // The extremes stand in walking order: right, the one at c.y - ry, left, the one at c.y +
        // ry.
        const MicrografxPoint ring[4] = {{wrap16(c.x + rx), c.y}, {c.x, wrap16(c.y - ry)},
                                         {wrap16(c.x - rx), c.y}, {c.x, wrap16(c.y + ry)}};
        const int to = ringSlot(qs.main);
        // With no shared quadrant the two slots differ, so at least one extreme is added. Start
        // (8, 6) has slot 3 and end (-6, 8) slot 2: the walk takes one step and adds only the
        // extreme at c.y + ry.
        for (int i = ringSlot(qe.main); i != to;) {
            i = (i + 1) % 4;
            extendMicrografxBounds(ring[i], box);
        }
    }
    extendMicrografxBounds(s, box);
    extendMicrografxBounds(c, box);
    return box;
}

int runMicrografxWriter() {
    MicrografxWriterContext* c = createMicrografxContext();
    initInterpreter(getGraphicsByte, nullptr);

    // The table starts out empty, so only the opcodes assigned below reach this writer.
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = onFrame;
    callbacks[OP_PALETTE] = onPalette;
    callbacks[OP_PEN] = onPen;
    callbacks[OP_BRUSH] = onBrush;
    callbacks[OP_BACKGROUND_COLOUR] = onBackgroundColour;
    callbacks[OP_PAGE_COLOUR] = onPageColour;
    callbacks[OP_LINE_END_START] = onLineEndStart;
    callbacks[OP_LINE_END_END] = onLineEndEnd;
    callbacks[OP_MOVE_TO] = onMoveTo;
    callbacks[OP_LINE_TO] = onLineTo;
    callbacks[OP_RECTANGLE] = onRectangle;
    callbacks[OP_ROUNDED_RECTANGLE] = onRoundedRectangle;
    callbacks[OP_ELLIPSE] = onEllipse;
    callbacks[OP_POLYLINE] = onPolyline;
    callbacks[OP_POLYGON] = onPolygon;
    callbacks[OP_BEZIER] = onBezier;
    // Both Bezier opcodes share one handler, just as path and group do below, and the two raster
    // opcodes.
    callbacks[OP_POLYBEZIER] = onBezier;
    callbacks[OP_ARC] = onArc;
    callbacks[OP_PIE] = onPie;
    callbacks[OP_ARC_FIGURE] = onArcFigure;
    callbacks[OP_COMPOSITE_BEGIN] = onCompositeBegin;
    callbacks[OP_PATH_BEGIN] = onGroupBegin;
    callbacks[OP_GROUP_BEGIN] = onGroupBegin;
    callbacks[OP_COMPOSITE_END] = onGroupEnd;
    callbacks[OP_PATH_END] = onGroupEnd;
    callbacks[OP_GROUP_END] = onGroupEnd;
    callbacks[OP_FONT] = onFont;
    callbacks[OP_TEXT_ANGLE] = onTextAngle;
    callbacks[OP_TEXT] = onText;
    callbacks[OP_WINDOW] = onWindow;
    callbacks[OP_RASTER] = onRaster;
    callbacks[OP_RASTER_RGB] = onRaster;
    installDriverTable3D(callbacks);
    InterpreterSettings& s = interpreterState.settings;
    // The settings must be in place before the loop runs, because the callbacks combine device
    // points with sizes in DRW_UNITS. The extent of 32767 is the largest signed 16-bit coordinate.
    s.deviceUnits = DRW_UNITS;
    s.deviceExtent = 32767.0;
    s.arithmetic = ARITHMETIC_INTEGER;
    s.flip = 1;
    s.shiftToPositive = 1;

    runDecomposingLoop(c);
    // Groups the input left open are closed, so that their records and the end record reach the file.
    closeOpenMicrografxGroups(c);
    startMicrografxRecord(DRW_END, c);
    endMicrografxRecord(c);
    closeInterpreter();
    // The context goes last, since the closing of groups and the end record still write through
    // it.
    freeMicrografxContext(c);
    return 0;
}
