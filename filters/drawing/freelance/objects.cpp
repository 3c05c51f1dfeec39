// The Freelance reader's drawing records: rectangles, ellipses, curves, their
// attribute records, the palette and colour map, bitmaps and the symbol library.
#include <cstring>

#include "filters/drawing/freelance/freelance.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"

namespace {

// The handlers below share this one state. An object handler reads its geometry, then the
// attribute record behind it, which writes pen and brush, and only then emits the shape.
// drawSymbol uses the same handlers twice on one symbol: the first pass only widens the box in
// mapCoordinate, the second emits scaled coordinates. An open raster has to be closed before a pen
// or brush goes out, so writePen and emitCurrentBrush call finishOpenBitmap first.
FreelanceReaderState& S = freelanceReader;

// Start values of the box minima. mapCoordinate lowers them while measuring, and the maxima grow
// from 0.
constexpr uint16_t SYMBOL_BOX_MIN_X = 10120;
constexpr uint16_t SYMBOL_BOX_MIN_Y = 7920;
constexpr uint16_t BITMAP_RESOLUTION = 72;

// The pen style of a line style code (other codes: solid).
int16_t penStyleOf(uint8_t code) {
    switch (code) {
    case 2:
    case 5: return 2;
    case 3: return 4;
    case 6: return 5;
    case 8: return 0;
    default: return 1;
    }
}

// The attribute record's pen style: codes without a style of their own keep
// the one in force.
int16_t attributePenStyle(uint8_t code, int16_t current) {
    switch (code) {
    case 2:
    case 5: return 2;
    case 3: return 4;
    case 6: return 5;
    // Code 7 sets solid explicitly here, whereas in penStyleOf it merely falls to the default. An
    // unlisted code such as 4 leaves a dashed pen dashed here but gives solid there.
    case 7: return 1;
    case 8: return 0;
    default: return current;
    }
}

int16_t brushStyleOf(uint8_t code) {
    switch (code) {
    case 6:
    case 7:
    case 14: return 8;
    case 8: return 6;
    case 9: return 2;
    case 10: return 4;
    case 11: return 5;
    case 12: return 7;
    case 13: return 3;
    case 15: return 9;
    default: return 1;
    }
}

// Width code 0 is 1/144 inch, and each step adds another. In page units code 0 gives 888 / 144 =
// 6, code 1 gives 12 and code 5 gives 37. Even code 255 gives 1578, which fits the 16-bit result.
int16_t penWidthOf(uint8_t code) { return static_cast<int16_t>((uint32_t{code} + 1) * FREELANCE_UNITS / 144); }

// Compares the raw codes, not the style they lead to. A new code therefore writes a pen even if
// the style comes out the same.
bool penChanged() {
    return !S.penWritten || S.penColour != S.lastPenColour || S.lineStyleCode != S.lastPenStyleCode ||
           S.lineWidthCode != S.lastPenWidthCode;
}

// Uses the width and colour already in the state. The caller passes the style because the two code
// tables differ in what they do with unlisted codes.
void writePen(int16_t style) {
    finishOpenBitmap();
    const int16_t width = penWidthOf(S.lineWidthCode);
    emitPen(style, S.penColour, width, width);
    // attributePenStyle falls back on this value for the next pen, so it must hold the style
    // really written.
    S.penStyle = style;
    S.penWritten = true;
    S.lastPenColour = S.penColour;
    S.lastPenStyleCode = S.lineStyleCode;
    S.lastPenWidthCode = S.lineWidthCode;
}

// The eight words of a rectangle or ellipse record, mapped: x1, y1 ... x4, y4.
// False when the record is skipped (not drawn here, short or cut off).
bool readCorners(uint16_t length, int16_t corners[8]) {
    // A first chunk shorter than the body is accepted when the record continues, since the body
    // reader carries on into the next chunk.
    if (!drawingObjects() || (length < PRE_QUAD_BODY && !S.continuation)) {
        skipPreBytes(length);
        return false;
    }
    readObjectHeader();
    skipPreBytes(4);
    // The words alternate x and y, so the low bit of the index picks the axis. Header 14, skipped
    // 4 and corners 16 make up the 34 bytes of PRE_QUAD_BODY.
    for (int i = 0; i < 8; ++i) corners[i] = mapCoordinate(static_cast<int16_t>(readPreWord()), i & 1);
    if (S.ended) return false;
    skipPreBytes(restOfRecord(length, PRE_QUAD_BODY));
    // The corners have already widened the symbol's box in mapCoordinate. Stopping here leaves the
    // attribute record unread, so no pen or brush is written during the measuring pass.
    if (measuringSymbol()) return false;
    return readAttributeRecord() == 0;
}

struct CurveSegment {
    uint16_t count;
    uint8_t kind;  // 0 lines, 1 Bezier curves
};

// Draws the stored points by the segments; stops at the last stored point.
void walkCurve(const IntPoint* points, size_t stored, const CurveSegment* segments, size_t segmentCount,
               bool closed) {
    // k is the index of the next point not yet used. With 2 lines and then 1 Bezier, the lines
    // draw to points 1 and 2 and leave k at 3; the curve steps back to 2, uses points 2 to 5 and
    // leaves k at 6.
    size_t k = 0;
    for (size_t s = 0; s < segmentCount; ++s) {
        const CurveSegment& g = segments[s];
        if (g.kind == 1) {
            // A Bezier needs its start point among its four, and that is the end point of the
            // previous segment. At k = 0 the curve starts at point 0 itself.
            if (k > 0) --k;
            for (uint32_t c = 0; c < g.count; ++c) {
                if (k + 3 >= stored) return;
                emitBezier(points + k);
                k += 3;
            }
            // After the last curve k stands on its end point; this moves it past, to the next
            // unused point.
            ++k;
        } else if (g.kind == 0) {
            if (k == 0) {
                emitMoveTo(points[0].x, points[0].y);
                k = 1;
            } else if (!closed) {
                if (k - 1 >= stored) return;
                emitMoveTo(points[k - 1].x, points[k - 1].y);
            }
            for (uint32_t c = 0; c < g.count; ++c) {
                if (k >= stored) return;
                emitLineTo(points[k].x, points[k].y);
                ++k;
            }
        }
    }
}

}  // namespace

// ---- attributes, colours, mapping -------------------------------------------------------

bool measuringSymbol() {
    // symbolCount equals wantedSymbol from the symbol's begin record until the next symbol begins,
    // so the mode is needed to tell the two passes apart.
    return S.wantedSymbol != 0 && S.symbolCount == S.wantedSymbol && S.symbolMode == SYMBOL_MEASURING;
}

bool scalingSymbol() {
    return S.wantedSymbol != 0 && S.symbolCount == S.wantedSymbol && S.symbolMode == SYMBOL_SCALING;
}

bool drawingObjects() {
    if (!onWantedPage()) return false;
    // With no symbol wanted, ordinary page objects pass. With one wanted, the library's other
    // symbols are held back by the count, and records after the wanted symbol's end by
    // SYMBOL_FINISHED.
    return S.wantedSymbol == 0 || (S.symbolCount == S.wantedSymbol && S.symbolMode != SYMBOL_FINISHED);
}

// Consumes exactly the 14 bytes of PRE_OBJECT_HEADER. At the end of the input the codes become
// 255, so callers check S.ended before they draw.
void readObjectHeader() {
    skipPreBytes(4);
    S.lineWidthCode = static_cast<uint8_t>(readPreByte());
    S.lineStyleCode = static_cast<uint8_t>(readPreByte());
    skipPreBytes(7);
    S.fillPatternCode = static_cast<uint8_t>(readPreByte());
}

uint32_t lookUpColour(uint16_t number) {
    if (number < 256) return S.palette[number];
    // Numbers from 256 up go through the colour map: 260 uses slot 4. Numbers past 511 all share
    // the last slot, 255.
    const uint32_t slot = number - 256u < 255u ? number - 256u : 255u;
    const uint16_t index = S.colourMap[slot];
    // A map entry beyond the palette has no colour of its own: black.
    return index < 256 ? S.palette[index] : 0;
}

int16_t mapCoordinate(int16_t value, int axis) {
    if (scalingSymbol()) {
        // The scale is in thousandths: 2000 at scale 250 is 500, and an offset of 100 makes it
        // 600. The value is taken as unsigned and is not held to the page limits, unlike the
        // coordinates handled below.
        uint32_t r = uint32_t{static_cast<uint16_t>(value)} * S.symbolScale / PRE_SYMBOL_UNSCALED;
        // A negative offset works through unsigned wrap-around: 500 with an offset of -100 gives
        // 400 once cut back to 16 bits.
        r += axis ? static_cast<uint32_t>(int32_t{S.symbolYOffset}) : static_cast<uint32_t>(S.symbolXOffset);
        return static_cast<int16_t>(static_cast<uint16_t>(r));
    }
    const int16_t lower = axis ? S.pageTop : S.pageLeft;
    const int16_t upper = axis ? S.pageBottom : S.pageRight;
    int16_t v = value;
    if (v < 0 || v < lower) v = lower;
    else if (v > upper) v = upper;
    // The box grows from the clamped value, so a point outside the page counts as lying on its
    // edge.
    if (measuringSymbol()) {
        const auto u = static_cast<uint16_t>(v);
        uint16_t& lo = axis ? S.boxMinY : S.boxMinX;
        uint16_t& hi = axis ? S.boxMaxY : S.boxMaxX;
        if (u < lo) lo = u;
        if (u > hi) hi = u;
    }
    return v;
}

int emitCurrentPen() {
    if (penChanged()) writePen(penStyleOf(S.lineStyleCode));
    return 0;
}

int emitCurrentBrush() {
    // brushWritten covers the first brush of a run, when the remembered colour and pattern do not
    // yet describe anything written.
    if (S.brushWritten && S.fillColour == S.lastBrushColour && S.fillPatternCode == S.lastFillPatternCode) return 0;
    finishOpenBitmap();
    emitBrush(brushStyleOf(S.fillPatternCode), S.fillColour);
    S.brushWritten = true;
    S.lastBrushColour = S.fillColour;
    S.lastFillPatternCode = S.fillPatternCode;
    return 0;
}

int readAttributeRecord() {
    const int lo = readPreByte();
    const int hi = readPreByte();
    if (S.ended) return 1;
    // The attribute record has to follow its object directly. Its header is read here by hand, not
    // through the dispatcher, so the object handler can wait for its pen and brush.
    if ((lo | hi << 8) != PRE_ATTRIBUTES) {
        // The high byte goes back first so that the low byte is the next one read, and the record
        // loop sees the type word intact.
        ungetGraphicsByte(hi);
        ungetGraphicsByte(lo);
        return 1;
    }
    const uint16_t length = readPreWord();
    if (length < PRE_ATTRIBUTE_BODY) {
        skipPreBytes(length);
        return 1;
    }
    const uint16_t line = readPreWord();
    const uint16_t fill = readPreWord();
    // The colours are set only after both words have arrived. A record cut off here leaves the
    // previous pen and brush in force.
    if (S.ended) return 1;
    skipPreBytes(static_cast<uint16_t>(length - PRE_ATTRIBUTE_BODY));
    S.penColour = lookUpColour(line);
    S.fillColour = lookUpColour(fill);
    if (penChanged()) writePen(attributePenStyle(S.lineStyleCode, S.penStyle));
    emitCurrentBrush();
    return 0;
}

// ---- objects ----------------------------------------------------------------------------

int readRectangleRecord(uint16_t length) {
    int16_t v[8];
    if (!readCorners(length, v)) return 0;
    // When the fourth corner lies straight above or below the first, the sides are taken as
    // parallel to the axes and two opposite corners suffice. Corners (100,500), (300,500),
    // (300,200), (100,200) give a rectangle from (100,200) to (300,500). Otherwise the shape is
    // turned and goes out as a polygon.
    if (v[6] == v[0]) {
        emitRectangle(v[6], v[7], v[2], v[3]);
    } else {
        const IntPoint p[4] = {{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]}};
        emitPolygon(4, p);
    }
    return 0;
}

int readEllipseRecord(uint16_t length) {
    int16_t v[8];
    if (!readCorners(length, v)) return 0;
    // The radii are half the corners' distances, the centre lies between them,
    // whichever way round the corners are given.
    const int32_t x1 = v[0], y1 = v[1], x2 = v[2], y4 = v[7];
    // For x 100 and 300 the radius is 100 and the centre 200. The arithmetic is 32-bit because the
    // difference of two 16-bit coordinates may not fit in 16 bits.
    const int32_t rx = (x2 > x1 ? x2 - x1 : x1 - x2) / 2;
    const int32_t ry = (y4 > y1 ? y4 - y1 : y1 - y4) / 2;
    const int32_t cx = (x1 < x2 ? x1 : x2) + rx;
    const int32_t cy = (y1 < y4 ? y1 : y4) + ry;
    emitEllipse(static_cast<int16_t>(cx), static_cast<int16_t>(cy), static_cast<int16_t>(rx),
                static_cast<int16_t>(ry));
    return 0;
}

int readCurveRecord(uint16_t length) {
    if (!drawingObjects() || (length < PRE_CURVE_BODY && !S.continuation)) {
        skipPreBytes(length);
        return 0;
    }
    readObjectHeader();
    const uint16_t n = readPreWord();
    uint16_t segmentCount = readPreWord();
    skipPreBytes(3);
    const int16_t firstX = static_cast<int16_t>(readPreWord());
    const int16_t firstY = static_cast<int16_t>(readPreWord());
    if (S.ended) return 0;
    // Measuring takes the first point and the two points held in the next 8 bytes, which the
    // drawing pass skips. The curve's own point list does not enter the box.
    if (measuringSymbol()) {
        mapCoordinate(firstX, 0);
        mapCoordinate(firstY, 1);
        for (int i = 0; i < 4; ++i) mapCoordinate(static_cast<int16_t>(readPreWord()), i & 1);
        skipPreBytes(restOfRecord(length, PRE_CURVE_BODY));
        return 0;
    }
    skipPreBytes(8);
    // Counts that ask for more than the record holds are cut to what it holds.
    size_t pointRoom = SIZE_MAX;
    if (!S.continuation) {
        const size_t body = length - PRE_CURVE_BODY;
        // Each segment entry takes 3 bytes and each point 4. A 60-byte record without continuation
        // has 27 bytes beyond the fixed 33; with 2 segments 21 remain, room for 5 points.
        if (segmentCount > body / 3) segmentCount = static_cast<uint16_t>(body / 3);
        pointRoom = (body - 3 * size_t{segmentCount}) / 4;
    }
    // Room for three points per counted item and a few over, but no more than the record can
    // supply plus the first point, which comes from the fixed part.
    size_t capacity = 3 * size_t{n} + 3;
    if (pointRoom != SIZE_MAX && capacity > pointRoom + 1) capacity = pointRoom + 1;
    auto* points = static_cast<IntPoint*>(allocTracked(capacity * sizeof(IntPoint)));
    auto* segments = static_cast<CurveSegment*>(allocTracked((segmentCount ? segmentCount : 1) * sizeof(CurveSegment)));
    if (points == nullptr || segments == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);

    for (uint16_t s = 0; s < segmentCount; ++s) {
        segments[s].count = readPreWord();
        segments[s].kind = static_cast<uint8_t>(readPreByte());
    }
    // The first point is the store's point 0.
    points[0] = {mapCoordinate(firstX, 0), mapCoordinate(firstY, 1)};
    size_t stored = 1, read = 0;
    IntPoint last = points[0];
    for (uint16_t s = 0; s < segmentCount && !S.ended && read < pointRoom; ++s) {
        // A line takes one point and a Bezier three, its start being shared with the previous
        // segment. An unknown kind takes none, and walkCurve passes over it in the same way.
        const uint32_t count = segments[s].kind == 0 ? segments[s].count
                             : segments[s].kind == 1 ? 3u * segments[s].count : 0u;
        for (uint32_t i = 0; i < count && read < pointRoom; ++i) {
            const int16_t x = static_cast<int16_t>(readPreWord());
            const int16_t y = static_cast<int16_t>(readPreWord());
            if (S.ended) break;
            last = {mapCoordinate(x, 0), mapCoordinate(y, 1)};
            ++read;
            // Points beyond the store are still read, so the position in the record and the last
            // point stay right; walkCurve stops at the stored ones.
            if (stored < capacity) points[stored++] = last;
        }
    }
    if (!S.ended) {
        // In a continued record length covers only the first chunk, so the bytes used can exceed
        // it; nothing is skipped then.
        const uint64_t used = PRE_CURVE_BODY + 3 * uint64_t{segmentCount} + 4 * uint64_t{read};
        skipPreBytes(used >= length ? 0 : static_cast<uint16_t>(length - used));
    }
    if (!S.ended && readAttributeRecord() == 0) {
        // Only a curve with a fill whose last point falls on its first becomes a path. The
        // comparison uses mapped coordinates, so end points that clamping or scaling brings
        // together count as closed.
        const bool closed = S.fillPatternCode != PRE_NO_FILL && read > 0 && last.x == points[0].x &&
                            last.y == points[0].y;
        if (closed) beginPath();
        walkCurve(points, stored, segments, segmentCount, closed);
        if (closed) endPath();
    }
    freeTracked(segments);
    freeTracked(points);
    return 0;
}

// ---- colours ----------------------------------------------------------------------------

int readPaletteRecord(uint16_t length) {
    if (length < PRE_PALETTE_MINIMUM || (length < PRE_PALETTE_BODY && !S.continuation)) {
        skipPreBytes(length);
        return 0;
    }
    skipPreBytes(325);
    // Collected locally and copied only when complete, so a palette cut off by the end of the
    // input leaves the old one whole.
    uint32_t entries[256];
    for (uint32_t& e : entries) {
        const uint32_t b0 = static_cast<uint32_t>(readPreByte()) & 0xFF;
        const uint32_t b1 = static_cast<uint32_t>(readPreByte()) & 0xFF;
        const uint32_t b2 = static_cast<uint32_t>(readPreByte()) & 0xFF;
        readPreByte();
        // The first byte goes lowest: bytes 10, 20, 30 hex give 302010 hex. The fourth byte of
        // each entry is dropped.
        e = b0 | b1 << 8 | b2 << 16;
    }
    if (S.ended) return 0;
    std::memcpy(S.palette, entries, sizeof entries);
    skipPreBytes(restOfRecord(length, PRE_PALETTE_BODY));
    return 0;
}

int readColourMapRecord(uint16_t length) {
    if (length < PRE_COLOUR_MAP_BODY && !S.continuation) {
        skipPreBytes(length);
        return 0;
    }
    skipPreBytes(2);
    uint16_t n = readPreWord();
    skipPreBytes(18);
    if (length == PRE_COLOUR_MAP_BODY || S.ended) return 0;
    // The count is cut to what the record holds: a 30-byte record has (30 - 22) / 2 = 4 entries.
    if (!S.continuation && n > (length - PRE_COLOUR_MAP_BODY) / 2) n = static_cast<uint16_t>((length - PRE_COLOUR_MAP_BODY) / 2);
    uint32_t i = 0;
    for (; i < n; ++i) {
        const uint16_t v = readPreWord();
        if (S.ended) return 0;
        // Entries past 256 are read to keep the position but not kept. Unlike the palette, each
        // entry takes effect at once, so a record cut off midway leaves the map partly replaced.
        if (i < 256) S.colourMap[i] = v;
    }
    skipPreBytes(restOfRecord(length, PRE_COLOUR_MAP_BODY + 2 * i));
    return 0;
}

// ---- bitmaps ----------------------------------------------------------------------------

void finishOpenBitmap() {
    // Does nothing when no bitmap is open, so any writer may call it. A row still incomplete in
    // the buffer is dropped with it.
    if (!S.bitmapOn) return;
    S.bitmapOn = false;
    endRaster(S.bitmapWidth, S.bitmapHeight, BITMAP_RESOLUTION, BITMAP_RESOLUTION, S.bitmapBits);
    if (S.rowBuffer) freeTracked(S.rowBuffer);
    S.rowBuffer = nullptr;
}

int readBitmapHeader(uint16_t length) {
    // A new header ends the previous bitmap even if the new one is then passed over; the row
    // records that follow cannot run on into the old raster.
    finishOpenBitmap();
    if (!onWantedPage() || S.wantedSymbol != 0 || length < PRE_BITMAP_BODY) {
        skipPreBytes(length);
        return 0;
    }
    skipPreBytes(2);
    if (readPreWord() != PRE_BITMAP_MARK) {
        skipPreBytes(restOfRecord(length, 4));
        return 0;
    }
    skipPreBytes(273);
    int16_t window[8];
    for (int16_t& w : window) w = static_cast<int16_t>(readPreLong() & 0xFFFF);
    skipPreBytes(46);
    const uint16_t width = readPreWord();
    const uint16_t height = readPreWord();
    skipPreBytes(2);
    const uint16_t bits = readPreWord();
    if (S.ended) return 0;
    const uint32_t left = length - PRE_BITMAP_BODY;
    // Only 1, 2, 4 and 8 bits a pixel with a palette make a picture; any
    // other header is passed over like one whose palette does not fit.
    const bool depth = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    const uint32_t entries = depth ? 1u << bits : 0;
    // The palette takes 3 bytes a colour: 4 bits a pixel means 16 entries and 48 bytes after the
    // fixed body.
    if (!depth || width == 0 || height == 0 || 3 * entries > left) {
        skipPreBytes(static_cast<uint16_t>(left));
        return 0;
    }
    uint8_t palette[3 * 256];
    for (uint32_t i = 0; i < 3 * entries; ++i) palette[i] = static_cast<uint8_t>(readPreByte());
    if (S.ended) return 0;
    finishOpenBitmap();
    emitPalette(static_cast<uint16_t>(entries), palette);
    emitWindow(window[0], window[1], window[2], window[3], window[4], window[5], window[6], window[7]);
    // Bytes left over after the palette mean that no raster is begun, though palette and window
    // are already written. bitmapOn stays false, so readBitmapRows skips the rows.
    if (left != 3 * entries) {
        skipPreBytes(static_cast<uint16_t>(left - 3 * entries));
        return 0;
    }
    // Bits are rounded up to whole bytes: 10 pixels of 4 bits take 5 bytes, and 3 bytes of padding
    // follow in the file.
    const uint32_t rowSize = (uint32_t{bits} * width + 7) / 8;
    // A raster the intermediate's record cannot hold is not begun.
    const uint64_t packed = rowSize + (rowSize + RASTER_FIXED_LITERAL_MAX - 1) / RASTER_FIXED_LITERAL_MAX;
    if (uint64_t{height} * packed > RECORD_LENGTH_MAX - RASTER_HEADER_SIZE) return 0;
    S.rowBuffer = static_cast<uint8_t*>(allocTracked(rowSize));
    if (S.rowBuffer == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    S.bitmapWidth = width;
    S.bitmapHeight = height;
    S.bitmapBits = bits;
    S.rowSize = rowSize;
    S.rowFill = 0;
    S.rowPadding = rowSize % 4 ? 4 - rowSize % 4 : 0;
    S.paddingLeft = 0;
    S.rowsWritten = 0;
    S.bitmapOn = true;
    beginRaster();
    beginFixedRaster(width, height, BITMAP_RESOLUTION, BITMAP_RESOLUTION, bits);
    return 0;
}

int readBitmapRows(uint16_t length) {
    if (!onWantedPage() || !S.bitmapOn) {
        skipPreBytes(length);
        return 0;
    }
    // rowFill and paddingLeft live in the shared state, so a row may begin in one record and end
    // in the next.
    for (uint32_t i = 0; i < length; ++i) {
        const int c = readPreByte();
        if (c < 0) break;
        // Rows are padded to 4 bytes, also across records.
        if (S.paddingLeft > 0) {
            --S.paddingLeft;
            continue;
        }
        S.rowBuffer[S.rowFill++] = static_cast<uint8_t>(c);
        if (S.rowFill == S.rowSize) {
            // Rows beyond the header's height are counted but not written, which keeps the raster
            // at its declared size.
            if (S.rowsWritten < S.bitmapHeight) putRasterRow(S.rowBuffer, S.rowSize);
            ++S.rowsWritten;
            S.rowFill = 0;
            S.paddingLeft = S.rowPadding;
        }
    }
    return 0;
}

int endBitmap(uint16_t length) {
    skipPreBytes(length);
    if (onWantedPage()) finishOpenBitmap();
    return 0;
}

// ---- symbols ----------------------------------------------------------------------------

int markSymbolLibrary(uint16_t length) {
    skipPreBytes(length);
    // Taken after the body, so a later seek lands on the header of the library's first record.
    S.libraryPosition = preInputPosition();
    return 0;
}

int beginSymbolRecord(uint16_t length) {
    skipPreBytes(length);
    if (S.wantedSymbol == 0) return 0;
    ++S.symbolCount;
    if (S.symbolCount == S.wantedSymbol) {
        S.boxMinX = SYMBOL_BOX_MIN_X;
        S.boxMinY = SYMBOL_BOX_MIN_Y;
        S.boxMaxX = S.boxMaxY = 0;
        // Lies behind the begin record, so the second pass does not meet that record again and
        // symbolCount stays on the wanted symbol.
        S.symbolStart = preInputPosition();
    }
    return 0;
}

uint32_t symbolScaleFor(uint16_t size, uint16_t minX, uint16_t minY, uint16_t maxX, uint16_t maxY) {
    const auto dx = static_cast<uint16_t>(maxX - minX);
    const auto dy = static_cast<uint16_t>(maxY - minY);
    const uint32_t s = uint32_t{size} * PRE_SYMBOL_UNSCALED;
    // A box flat in one direction takes the other's scale; flat in both, none.
    if (dx == 0 && dy == 0) return PRE_SYMBOL_UNSCALED;
    if (dx == 0) return s / dy;
    if (dy == 0) return s / dx;
    // The smaller scale makes the whole box fit the size: size 500 with a box of 2000 by 1000
    // gives 250 and 500, so 250 is used and the symbol becomes 500 by 250.
    const uint32_t sx = s / dx, sy = s / dy;
    return sx < sy ? sx : sy;
}

int endSymbolRecord(uint16_t length) {
    skipPreBytes(length);
    if (S.wantedSymbol == 0 || S.symbolCount != S.wantedSymbol) return 0;
    if (S.symbolMode == SYMBOL_SCALING) {
        S.symbolMode = SYMBOL_FINISHED;
        return 0;
    }
    if (S.symbolMode != SYMBOL_MEASURING) return 0;
    // The first end record closes the measuring pass and sends the input back to the symbol's
    // start; the second one, met while scaling, finishes the symbol.
    S.symbolMode = SYMBOL_SCALING;
    seekPreInput(S.symbolStart);
    // The seek lands on a record header, so what remained of the end record's chunk state must not
    // be applied there.
    S.chunkRemaining = 0;
    S.continuation = false;
    S.symbolScale = symbolScaleFor(S.symbolSize, S.boxMinX, S.boxMinY, S.boxMaxX, S.boxMaxY);
    return 0;
}

void drawSymbol(uint16_t code) {
    // One symbol at a time: a symbol's own records never draw another.
    if (S.wantedSymbol != 0 || code <= PRE_SYMBOL_FIRST_CODE) return;
    // The caller must have set symbolSize and the offsets. Code 25 wants symbol 3; codes up to 22
    // draw nothing.
    S.wantedSymbol = static_cast<uint16_t>(code - PRE_SYMBOL_FIRST_CODE);
    S.symbolCount = 0;
    S.symbolMode = SYMBOL_MEASURING;
    if (S.libraryPosition != 0) {
        // The call may come in the middle of a record, so the position, chunk state and end flag
        // are saved and put back. Pen, brush and object codes are not: those the symbol set stay
        // in the state.
        const uint32_t at = preInputPosition();
        const int32_t remaining = S.chunkRemaining;
        const bool continuation = S.continuation;
        const bool ended = S.ended;
        seekPreInput(S.libraryPosition);
        S.chunkRemaining = 0;
        S.continuation = false;
        // The library ends where the pages begin.
        readPreRecordsToPage();
        seekPreInput(at);
        S.chunkRemaining = remaining;
        S.continuation = continuation;
        // Restored after the seek, because seekPreInput clears the flag.
        S.ended = ended;
    }
    // Must return to 0 even if the symbol was not found; otherwise drawingObjects would hold back
    // the page's own objects and later calls would return at once.
    S.wantedSymbol = 0;
    S.symbolCount = 0;
    S.symbolMode = SYMBOL_MEASURING;
}

