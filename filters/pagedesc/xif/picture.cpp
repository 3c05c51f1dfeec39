// The picture encoding of the XIF reader: attributes, box points and paths of
// groups 160 to 178 drawn at each group's end; conic arcs as Bézier pairs.
#include <cmath>
#include <cstring>
#include <utility>

#include "filters/pagedesc/xif/xifreader.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "kernel/kernel.h"

const XifFillStyleRow xifFillStyleTable[XIF_FILL_STYLES] = {
    {0x0000, 1}, {0xFFFF, 1}, {0x8000, 2}, {0x4000, 4}, {0x2000, 5}, {0x1000, 3}, {0x0800, 5},
    {0x0400, 3}, {0x0200, 4}, {0x0100, 8}, {0x0080, 3}, {0x0040, 6}, {0x0020, 4}, {0x0010, 6},
};
const int16_t xifMarkerStyleTable[XIF_MARKER_STYLES] = {4, 1, 6, 9, 9, 9,  9,  4, 10, 6, 9, 9, 9, 9,
                                                        4, 10, 6, 10, 10, 3, 5, 2, 10, 10, 3, 3, 1};

int16_t pictureFillStyle(uint16_t pattern) {
    for (const XifFillStyleRow& r : xifFillStyleTable)
        if (r.pattern == pattern) return r.style;
    return 1;
}

int16_t pictureMarkerStyle(uint8_t value) { return value < XIF_MARKER_STYLES ? xifMarkerStyleTable[value] : 1; }

int16_t saturate16(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

namespace {

XifPictureState& P = xifReader.picture;

constexpr int16_t YES_WHITE[3] = {10000, 0, 0};

// r reals (two words each) then w words from a word-list record (a single
// real from a 0xF7 record when r is 1 and w 0); the words after them are
// skipped. false, with the payload skipped, when the record holds fewer.
bool readRealsAndWords(uint16_t kind, uint16_t count, int16_t* reals, int r, int16_t* words, int w) {
    if (kind == TAGGED_REAL && r == 1 && w == 0) {
        reals[0] = readTaggedReal();
        return true;
    }
    const bool list = kind == TAGGED_SHORT_WORDS || kind == TAGGED_SHORT_WORDS_A || kind == TAGGED_LONG_WORDS;
    if (!list || count < 2 * r + w) {
        skipTaggedPayload(kind, count);
        return false;
    }
    for (int i = 0; i < r; ++i) reals[i] = readTaggedReal();
    for (int i = 0; i < w; ++i) words[i] = readTaggedWord();
    for (int i = 2 * r + w; i < count; ++i) readTaggedWord();
    return true;
}

int16_t readPictureWord(uint16_t kind, uint16_t count, int16_t fallback) {
    int16_t v = fallback;
    if (readElementWords(kind, count, &v, 1) < 1) return fallback;
    return v;
}

int16_t readPictureByte(uint16_t kind, uint16_t count) {
    if (kind == TAGGED_BYTE || kind == TAGGED_BYTE_B) return readTaggedByte();
    return readPictureWord(kind, count, 0);
}

bool readYes(uint16_t kind, uint16_t count, int16_t* yes) {
    int16_t c[3] = {};
    if (readElementWords(kind, count, c, 3) < 3) return false;
    std::memcpy(yes, c, sizeof c);
    return true;
}

void clearPoints() {
    for (XifPicturePoint& p : P.p) p = {};
}

IntPoint mapped(XifPicturePoint p) { return {mapXifX(p.x), mapXifY(p.y)}; }

void moveLine(IntPoint a, IntPoint b) {
    if (!xifDrawing()) return;
    emitMoveTo(a.x, a.y);
    emitLineTo(b.x, b.y);
}

// An arc segment from the current point; its ellipse is the box of the three points.
void drawArc(const int16_t* pts, XifPicturePoint endRaw, bool reversed) {
    int32_t xs[3], ys[3];
    for (int i = 0; i < 3; ++i) {
        xs[i] = mapXifX(pts[2 * i]);
        ys[i] = mapXifY(pts[2 * i + 1]);
    }
    int32_t xmin = xs[0], xmax = xs[0], ymin = ys[0], ymax = ys[0];
    for (int i = 1; i < 3; ++i) {
        xmin = std::min(xmin, xs[i]);
        xmax = std::max(xmax, xs[i]);
        ymin = std::min(ymin, ys[i]);
        ymax = std::max(ymax, ys[i]);
    }
    const int32_t cx = (xmax + xmin) >> 1, cy = (ymax + ymin) >> 1;
    const int32_t rx = (xmax - xmin) >> 1, ry = (ymax - ymin) >> 1;
    IntPoint start = mapped(P.current), end = mapped(endRaw);
    if (reversed) std::swap(start, end);
    bool degenerate = rx == 0 || ry == 0;
    auto onEllipse = [&](IntPoint& q) {
        const double dx = double(q.x) - cx, dy = double(q.y) - cy;
        const double f = std::sqrt((dy / ry) * (dy / ry) + (dx / rx) * (dx / rx));
        if (!(f > 0) || !std::isfinite(f)) {
            degenerate = true;
            return;
        }
        q = {saturate16(cx + dx / f), saturate16(cy + dy / f)};
    };
    if (!degenerate) onEllipse(start);
    if (!degenerate) onEllipse(end);
    if (degenerate) {
        moveLine(mapped(P.current), mapped(endRaw));
        return;
    }
    if (xifDrawing())
        emitArc(static_cast<int16_t>(cx), static_cast<int16_t>(cy), static_cast<int16_t>(rx),
                static_cast<int16_t>(ry), start.x, start.y, end.x, end.y);
}

// A segment of a path ending at endRaw; what it draws by its code.
void pathSegment(uint16_t code, const int16_t* reals, const int16_t* words, XifPicturePoint endRaw) {
    if (P.pathMode == 0) {
        P.current = endRaw;
        return;
    }
    if (!P.pathStarted) {
        emitPicturePen();
        if (P.pathMode == 1) emitPictureBrush();
        P.pathStarted = true;
        P.current = endRaw;
        return;
    }
    if (P.pathMode == 1 && !P.pathBegun) {
        if (xifDrawing()) beginPath();
        P.pathBegun = true;
    }
    switch (code) {
        case 16084:
        case 16083: moveLine(mapped(P.current), mapped(endRaw)); break;
        case 16082: {
            const IntPoint pts[4] = {mapped(P.current), mapped({reals[0], reals[1]}), mapped({reals[2], reals[3]}),
                                     mapped(endRaw)};
            if (xifDrawing()) {
                emitMoveTo(pts[0].x, pts[0].y);
                emitBezier(pts);
            }
            break;
        }
        case 16081: drawArc(reals, endRaw, words[0] == 1); break;
        default: break;
    }
    P.current = endRaw;
}

void onPictureGroupEnd(uint16_t group) {
    switch (group) {
        case 161: {
            normalizePicturePoints();
            const int32_t rx = (int32_t{P.p[2].x} - P.p[0].x) / 2, ry = (int32_t{P.p[1].y} - P.p[0].y) / 2;
            emitPicturePen();
            emitPictureBrush();
            if (xifDrawing())
                emitEllipse(mapXifX(P.p[0].x + rx), mapXifY(P.p[0].y + ry), saturate16(rx), saturate16(ry));
            clearPoints();
            break;
        }
        case 163:
            emitPicturePen();
            moveLine(mapped(P.p[0]), mapped(P.p[1]));
            clearPoints();
            break;
        case 165:
            if (xifDrawing()) {
                emitMarkerStyle(P.markerStyle, P.markerSize, P.markerSize, P.markerColour);
                emitMarker(mapXifX(P.p[0].x), mapXifY(P.p[0].y));
            }
            clearPoints();
            break;
        case 166: {
            normalizePicturePoints();
            emitPicturePen();
            emitPictureBrush();
            const XifPicturePoint corner{saturate16(double(P.p[0].x) + P.p[2].x - P.p[1].x), P.p[0].y};
            const XifPicturePoint ring[5] = {P.p[0], corner, P.p[2], P.p[1], P.p[0]};
            if (xifDrawing()) {
                beginPolygon(5);
                for (const XifPicturePoint& q : ring) addPolyPoint(mapXifX(q.x), mapXifY(q.y));
                endPoly();
            }
            clearPoints();
            break;
        }
        case 168:
            if (P.pathBegun && xifDrawing()) endPath();
            P.pathMode = 0;
            break;
        case 170: P.pathMode = 0; break;
        case 175: P.current = P.p[0]; break;
        case 176:
            if (P.composites > 0) {
                if (xifDrawing()) endComposite();
                --P.composites;
            }
            break;
        default: break;
    }
}

// The one-bit raster of groups 172 and 173.
void readPictureRaster(uint16_t kind, uint16_t count) {
    const bool list = kind == TAGGED_SHORT_WORDS || kind == TAGGED_SHORT_WORDS_A || kind == TAGGED_LONG_WORDS ||
                      kind == TAGGED_LONG_STRING || kind == TAGGED_SHORT_STRING;
    if (!list || !xifDrawing() || P.width <= 0 || P.width > P.rowBits || P.height <= 0) {
        skipTaggedPayload(kind, count);
        return;
    }
    uint64_t left = (kind == TAGGED_LONG_STRING || kind == TAGGED_SHORT_STRING) ? count : 2u * uint64_t{count};
    const uint32_t rowBytes = static_cast<uint32_t>(P.rowBits / 8);
    const uint32_t outBytes = static_cast<uint32_t>((int32_t{P.width} + 7) / 8);
    const uint32_t size = rowBytes > outBytes ? rowBytes : outBytes;
    auto* row = static_cast<uint8_t*>(allocTracked(size));
    if (!row) {
        skipTaggedPayload(kind, count);
        return;
    }
    emitMoveTo(mapXifX(P.p[0].x), mapXifY(P.p[0].y));
    const uint8_t two[6] = {255, 255, 255, 0, 0, 0};
    emitPalette(2, two);
    beginRaster();
    for (int32_t y = 0; y < P.height; ++y) {
        std::memset(row, 0, size);
        for (uint32_t i = 0; i < rowBytes && left > 0; ++i, --left) row[i] = readTaggedByte();
        putRasterRow(row, outBytes);
    }
    endRaster(static_cast<uint32_t>(P.width), static_cast<uint32_t>(P.height), 72, 72, 1);
    freeTracked(row);
    for (; left > 0 && taggedCodec.status != TAGGED_STATUS_ENDED; --left) readTaggedByte();
}

}  // namespace

void initPictureState() {
    P = XifPictureState{};
    P.ready = true;
}

void normalizePicturePoints() {
    XifPicturePoint* p = P.p;
    if (p[2].x < p[1].x && p[1].y == p[2].y) {
        const XifPicturePoint o1 = p[0], o2 = p[1], o3 = p[2];
        std::swap(p[1], p[2]);
        if (p[1].y < p[0].y) {
            p[0] = o3;
            p[2] = o1;
            p[1] = {saturate16(double(o1.x) + o3.x - o2.x), saturate16(double(o1.y) + o3.y - o2.y)};
        } else {
            p[0].x = saturate16(double(p[0].x) + o3.x - o2.x);
        }
    }
    if (p[1].y < p[0].y && p[1].y != 0) {
        std::swap(p[0], p[1]);
        if (p[2].x != 0) p[2] = {saturate16(double(p[2].x) + p[1].x - p[0].x), p[1].y};
    }
}

void emitPicturePen() {
    const XifPen pen{P.lineStyle, P.penColour, P.lineWidth};
    if (P.penWritten && pen.style == P.lastPen.style && pen.colour == P.lastPen.colour &&
        pen.width == P.lastPen.width)
        return;
    if (xifDrawing()) emitPen(pen.style, pen.colour, pen.width, pen.width);
    P.lastPen = pen;
    P.penWritten = true;
}

void emitPictureBrush() {
    if (P.brushWritten && P.fillStyle == P.lastBrush.style && P.brushColour == P.lastBrush.colour) return;
    const bool white = std::memcmp(P.brushYes, YES_WHITE, sizeof YES_WHITE) == 0;
    const uint32_t colour = white && P.fillStyle != 1 && P.fillStyle != 9 ? 0 : P.brushColour;
    if (xifDrawing()) emitBrush(P.fillStyle, colour);
    P.lastBrush = {P.fillStyle, P.brushColour};
    P.brushWritten = true;
}

bool conicToBeziers(RealPoint a, RealPoint b, RealPoint c, double s, IntPoint first[4], IntPoint second[4]) {
    const double k = 1.0 - s / 65535.0;
    const double vx = c.x - a.x, vy = c.y - a.y;
    const double g = std::hypot(vx, vy);
    if (!(g > 0) || !std::isfinite(g)) return false;
    const double tx = vx / g, ty = vy / g;
    const double l = g * k, m = l / 3.0, o = l / 2.0;
    const double a1x = b.x - a.x - o * tx, a1y = b.y - a.y - o * ty;
    const double a2x = b.x - c.x + o * tx, a2y = b.y - c.y + o * ty;
    const double n1 = std::hypot(a1x, a1y), n2 = std::hypot(a2x, a2y);
    if (!(n1 > 0) || !(n2 > 0) || !std::isfinite(n1) || !std::isfinite(n2)) return false;
    const double i1 = 2.0 * n1 / 3.0, i2 = 2.0 * n2 / 3.0;
    const double u1x = a1x / n1, u1y = a1y / n1, u2x = a2x / n2, u2y = a2y / n2;
    const RealPoint one[4] = {a, {a.x + i1 * u1x, a.y + i1 * u1y}, {b.x - m * tx, b.y - m * ty}, b};
    const RealPoint two[4] = {b, {b.x + m * tx, b.y + m * ty}, {c.x + i2 * u2x, c.y + i2 * u2y}, c};
    for (int i = 0; i < 4; ++i) {
        first[i] = {mapXifX(saturate16(one[i].x)), mapXifY(saturate16(one[i].y))};
        second[i] = {mapXifX(saturate16(two[i].x)), mapXifY(saturate16(two[i].y))};
    }
    return true;
}

void emitConicAsBeziers(RealPoint a, RealPoint b, RealPoint c, double s) {
    IntPoint first[4], second[4];
    const bool curve = conicToBeziers(a, b, c, s, first, second);
    if (!xifDrawing()) return;
    if (curve) {
        emitBezier(first);
        emitBezier(second);
        return;
    }
    // No curve through these points: the lines A-B-C.
    emitMoveTo(mapXifX(saturate16(a.x)), mapXifY(saturate16(a.y)));
    emitLineTo(mapXifX(saturate16(b.x)), mapXifY(saturate16(b.y)));
    emitLineTo(mapXifX(saturate16(c.x)), mapXifY(saturate16(c.y)));
}

int16_t onPictureElement(uint16_t code, uint16_t, uint16_t kind, uint16_t count, void*, uint16_t) {
    taggedCodec.status = 0;
    if (!P.ready) initPictureState();
    if (kind == TAGGED_GROUP_BEGIN) {
        if (code == 16800 || code == 17000) {
            P.pathMode = code == 16800 ? 1 : 2;
            P.pathStarted = P.pathBegun = false;
        } else if (code == 17600) {
            if (xifDrawing()) beginComposite();
            ++P.composites;
        }
        return 0;
    }
    if (kind == TAGGED_GROUP_END) {
        if (code % 100 == 0) onPictureGroupEnd(code / 100);
        return 0;
    }
    int16_t r[8] = {}, w[1] = {};
    switch (code) {
        case 16028: {
            const int16_t v = readPictureByte(kind, count);
            P.lineStyle = v == 1 ? 2 : v == 2 ? 0 : 1;
            break;
        }
        case 16029: P.markerStyle = pictureMarkerStyle(static_cast<uint8_t>(readPictureByte(kind, count))); break;
        case 16072:
            if (readRealsAndWords(kind, count, r, 1, w, 0)) P.lineWidth = r[0] < 1 ? 1 : r[0];
            break;
        case 16073:
            if (readRealsAndWords(kind, count, r, 1, w, 0)) P.markerSize = r[0];
            break;
        case 16074: P.fillStyle = pictureFillStyle(static_cast<uint16_t>(readPictureWord(kind, count, 0))); break;
        case 16075:
            if (readYes(kind, count, P.brushYes))
                P.brushColour = yesToPackedRgb(P.brushYes[0], P.brushYes[1], P.brushYes[2]);
            break;
        case 16076:
        case 16077: {
            int16_t yes[3];
            if (readYes(kind, count, yes)) (code == 16076 ? P.penColour : P.markerColour) = yesToPackedRgb(yes[0], yes[1], yes[2]);
            break;
        }
        case 16078:
        case 16079:
        case 16080:
            if (readRealsAndWords(kind, count, r, 2, w, 0)) P.p[code - 16078] = {r[0], r[1]};
            break;
        case 16081:
            if (readRealsAndWords(kind, count, r, 8, w, 1)) pathSegment(code, r, w, {r[6], r[7]});
            break;
        case 16082:
            if (readRealsAndWords(kind, count, r, 6, w, 0)) pathSegment(code, r, w, {r[4], r[5]});
            break;
        case 16083:
            if (readRealsAndWords(kind, count, r, 4, w, 1)) pathSegment(code, r, w, {r[2], r[3]});
            break;
        case 16084:
            if (readRealsAndWords(kind, count, r, 2, w, 0)) pathSegment(code, r, w, {r[0], r[1]});
            break;
        case 17264: P.rowBits = readPictureWord(kind, count, P.rowBits); break;
        case 17266: P.width = readPictureWord(kind, count, P.width); break;
        case 17267: P.height = readPictureWord(kind, count, P.height); break;
        case 17270: readPictureRaster(kind, count); break;
        default: skipTaggedPayload(kind, count); break;
    }
    return 0;
}
