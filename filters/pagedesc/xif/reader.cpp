// The XIF reader: program frame, dispatch table, frames and their levels,
// frame properties, clusters, the object encoding and rasters.
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>

#include "filters/pagedesc/xif/xifreader.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/vbuf.h"

XifReaderState xifReader;

namespace {

XifReaderState& S = xifReader;

constexpr uint8_t STATE_MARKER = '3';
constexpr int16_t STATUS_WRONG_KIND = 300;
constexpr int16_t STATUS_TOO_FEW = 350;
constexpr int16_t STATUS_TOO_MANY = 360;
constexpr int16_t STATUS_MARKER = -400;
constexpr int16_t STATUS_PUSH = -410;
constexpr int16_t STATUS_POP = -411;
constexpr uint16_t CODE_RASTER_DATA = 6170;

int16_t clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

XifLevel& level() { return S.levels[S.depth < XIF_MAX_LEVEL ? S.depth : XIF_MAX_LEVEL]; }

void enterLevel() {
    if (S.depth < UINT32_MAX) ++S.depth;
}
void leaveLevel() {
    if (S.depth > 0) --S.depth;
}
void resetCurrentPoint() {
    level().x = -1;
    level().y = -1;
}

bool isWordsKind(uint16_t kind) {
    return kind == TAGGED_SHORT_WORDS || kind == TAGGED_SHORT_WORDS_A || kind == TAGGED_LONG_WORDS;
}

void skipBytes(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (getTaggedByte() < 0) {
            taggedCodec.status = TAGGED_STATUS_ENDED;
            return;
        }
}

// One byte value (byte kinds), or the first word of a word kind.
int16_t readElementByte(uint16_t kind, uint16_t count, int16_t fallback) {
    if (kind == TAGGED_BYTE || kind == TAGGED_BYTE_B) return readTaggedByte();
    int16_t v = fallback;
    if (readElementWords(kind, count, &v, 1) < 1) return fallback;
    return v;
}

void copyProperty(uint16_t id, const XifFrameProperties& from, XifFrameProperties& to) {
    if (id == 1) std::memcpy(to.position, from.position, sizeof to.position);
    else if (id == 4) std::memcpy(to.four, from.four, sizeof to.four);
    else if (id == 5) std::memcpy(to.background, from.background, sizeof to.background);
    else if (id == 6) std::memcpy(to.border, from.border, sizeof to.border);
    else if (id >= 16 && id <= 30) to.byteValue[id] = from.byteValue[id];
    else if (id >= 64 && id <= 67) to.margin[id - 64] = from.margin[id - 64];
}

uint32_t yesOf(const int16_t* c) { return yesToPackedRgb(c[0], c[1], c[2]); }

}  // namespace

int readElementWords(uint16_t kind, uint16_t count, int16_t* out, int n) {
    if (kind == TAGGED_WORD || kind == TAGGED_WORD_B) {
        const int16_t v = readTaggedWord();
        if (n >= 1) out[0] = v;
        return 1;
    }
    if (!isWordsKind(kind)) {
        skipTaggedPayload(kind, count);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const int16_t v = readTaggedWord();
        if (i < n) out[i] = v;
    }
    return count;
}

XifFrameProperties initialFrameProperties() {
    XifFrameProperties p;
    p.background[0] = 10000;
    p.byteValue[16] = p.byteValue[17] = 255;
    p.byteValue[18] = p.byteValue[20] = p.byteValue[21] = p.byteValue[23] = p.byteValue[30] = 1;
    p.byteValue[19] = 3;
    p.byteValue[25] = 4;
    return p;
}

void resetXifReaderState() {
    S.~XifReaderState();
    new (&S) XifReaderState();
    S.current = S.pending = initialFrameProperties();
    resetInterpressState();
}

bool xifDrawing() { return S.headerWritten && !S.endWritten; }

// ---- colours ------------------------------------------------------------------------------------

// In 64 bits: an Interpress colour map's entries are whole 32-bit numbers.
RgbColour yesToRgb(int32_t y, int32_t e, int32_t s) {
    auto one = [](int64_t v) -> int32_t {
        v = (v + 32768) / 65536;
        return static_cast<int32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    const int64_t Y = y, E = e, S = s;
    return {one(1671 * Y + 2391 * E + 211 * S), one(1671 * Y - 951 * E + 211 * S),
            one(1671 * Y + 720 * E - 3132 * S)};
}

uint32_t yesToPackedRgb(int32_t y, int32_t e, int32_t s) {
    const RgbColour c = yesToRgb(y, e, s);
    return static_cast<uint32_t>(c.red) << 16 | static_cast<uint32_t>(c.green) << 8 | static_cast<uint32_t>(c.blue);
}

// ---- frame properties and levels -------------------------------------------------------------------

void commitFrameProperties() {
    for (uint16_t id = 0; id < XIF_PROPERTY_IDS; ++id) {
        if (!S.flags[id]) continue;
        copyProperty(id, S.pending, S.current);
        S.flags[id] = false;
    }
}

void computeFrameGeometry() {
    if (S.depth == 0 || S.depth > XIF_MAX_LEVEL) return;
    const XifFrameProperties& p = S.current;
    XifLevel& v = S.levels[S.depth];
    const XifLevel& up = S.levels[S.depth - 1];
    const XifLevel& one = S.levels[1];
    const int32_t m64 = p.margin[0], m65 = p.margin[1], m66 = p.margin[2], m67 = p.margin[3];
    v.W = p.position[2];
    v.H = p.position[3];
    if (S.depth > 1) {
        v.X0 = clamp16(int32_t{up.X0} + p.position[0]);
        v.Y0 = clamp16(int32_t{up.Y0} + p.position[1]);
    } else {
        v.X0 = v.Y0 = 0;
    }
    v.L = clamp16(v.X0 + m66);
    if (S.depth == 1) {
        v.T = 0;
    } else {
        const int32_t t = m65 - v.H - v.Y0 + one.B;
        v.T = clamp16(t > 0 ? t : 0);
    }
    v.R = clamp16(int32_t{v.W} + v.X0 - m67);
    v.B = clamp16(int32_t{v.T} + v.H - m64 - m65);
}

int16_t mapXifX(int32_t x) {
    const XifLevel& one = S.levels[1];
    int32_t v = x + level().X0;
    if (v > one.R) v = one.R;
    if (v < one.L) v = one.L;
    return clamp16(v);
}

int16_t mapXifY(int32_t y) {
    const XifLevel& one = S.levels[1];
    int32_t v = y + level().Y0;
    if (v > one.B) v = one.B;
    if (v < one.T) v = one.T;
    return clamp16(int32_t{one.H} - v);
}

// ---- the state stack ------------------------------------------------------------------------------

int initXifState() {
    S.stateStack = createVirtualBuffer(XIF_STATE_STACK_SIZE);
    if (S.stateStack < 0) exitFilter(EXIT_NO_MEMORY);
    return 0;
}

void saveXifState() {
    uint8_t bytes[sizeof(XifFrameProperties)];
    std::memcpy(bytes, &S.current, sizeof bytes);
    if (pushVirtualByte(STATE_MARKER, S.stateStack) != 0) {
        taggedCodec.status = STATUS_PUSH;
        return;
    }
    for (uint8_t b : bytes)
        if (pushVirtualByte(b, S.stateStack) != 0) {
            taggedCodec.status = STATUS_PUSH;
            return;
        }
    if (pushVirtualByte(STATE_MARKER, S.stateStack) != 0) taggedCodec.status = STATUS_PUSH;
}

namespace {

// A byte off the state stack; false (the status set) when there is none or,
// for a marker, when it is not one.
bool popStateByte(uint8_t& byte, bool marker) {
    const int b = popVirtualByte(S.stateStack);
    if (b < 0) {
        taggedCodec.status = STATUS_POP;
        return false;
    }
    if (marker && b != STATE_MARKER) {
        taggedCodec.status = STATUS_MARKER;
        return false;
    }
    byte = static_cast<uint8_t>(b);
    return true;
}

}  // namespace

void restoreXifState() {
    uint8_t bytes[sizeof(XifFrameProperties)];
    uint8_t marker;
    if (!popStateByte(marker, true)) return;
    for (size_t i = sizeof bytes; i-- > 0;)
        if (!popStateByte(bytes[i], false)) return;
    if (!popStateByte(marker, true)) return;
    std::memcpy(&S.pending, bytes, sizeof bytes);
    for (bool& f : S.flags) f = true;
    commitFrameProperties();
}

int duplicateVirtualBuffer(int number) {
    const int first = createVirtualBuffer(XIF_STATE_STACK_SIZE);
    const int second = createVirtualBuffer(XIF_STATE_STACK_SIZE);
    if (first < 0 || second < 0) return -1;
    for (;;) {
        const int b = readVirtualByte(number);
        if (b < 0) break;
        pushVirtualByte(b, first);
        pushVirtualByte(b, second);
    }
    deleteVirtualBuffer(number);
    return second;
}

// ---- pen, brush and borders ---------------------------------------------------------------------------

void emitObjectPen() {
    const XifPen pen{S.byteSlot[22 - 16], S.colourRgb[0], S.byteSlot[23 - 16]};
    if (S.penWritten && pen.style == S.lastPen.style && pen.colour == S.lastPen.colour &&
        pen.width == S.lastPen.width)
        return;
    if (xifDrawing()) emitPen(pen.style, pen.colour, pen.width, pen.width);
    S.lastPen = pen;
    S.penWritten = true;
}

void emitObjectBrush() {
    int16_t& shade = S.byteSlot[27 - 16];
    const uint32_t colour = S.colourRgb[2];
    if (S.brushWritten && shade == S.lastBrush.style && colour == S.lastBrush.colour) return;
    int16_t style = 1;
    uint32_t c = colour;
    switch (shade) {
        case 4: break;
        case 3: c = 0xBFBFBF; break;
        case 2: c = 0x7F7F7F; break;
        case 1: c = 0x3F3F3F; break;
        case 0: style = 9; break;
        default: shade = 4; return;
    }
    if (xifDrawing()) emitBrush(style, c);
    S.lastBrush = {shade, colour};
    S.brushWritten = true;
}

void drawFrameBorder() {
    const XifFrameProperties& p = S.current;
    if (S.depth < 1 || p.byteValue[21] == 0) return;
    int16_t saved[12];
    std::memcpy(saved, S.byteSlot, sizeof saved);
    const uint32_t savedPen = S.colourRgb[0], savedFill = S.colourRgb[2];
    S.byteSlot[22 - 16] = p.byteValue[21];
    S.byteSlot[23 - 16] = p.byteValue[20];
    S.colourRgb[0] = yesOf(p.border);
    S.byteSlot[27 - 16] = p.byteValue[24];
    S.colourRgb[2] = yesOf(p.background);
    emitObjectPen();
    emitObjectBrush();
    const XifLevel& v = level();
    if (xifDrawing())
        emitRectangle(v.X0, clamp16(int32_t{v.B} + p.margin[0]), clamp16(int32_t{v.R} + p.margin[3]),
                      clamp16(int32_t{v.T} - p.margin[1]));
    std::memcpy(S.byteSlot, saved, sizeof saved);
    S.colourRgb[0] = savedPen;
    S.colourRgb[2] = savedFill;
    emitObjectPen();
    emitObjectBrush();
}

// A raster's placement frame draws nothing.
void drawRasterFrame() {}

// ---- handlers ---------------------------------------------------------------------------------------

int16_t stopOnUnknownKind(uint16_t, uint16_t, uint16_t, uint16_t, void*, uint16_t) { return XIF_ANSWER_END; }

int16_t onFrameGroup(uint16_t, uint16_t, uint16_t kind, uint16_t count, void*, uint16_t) {
    taggedCodec.status = 0;
    if (kind == TAGGED_GROUP_BEGIN) ++S.frameNesting;
    else if (kind == TAGGED_GROUP_END) {
        if (S.frameNesting > 0) --S.frameNesting;
    } else skipTaggedPayload(kind, count);
    return 0;
}

int16_t onFrameProperties(uint16_t code, uint16_t id, uint16_t kind, uint16_t count, void*, uint16_t) {
    taggedCodec.status = 0;
    if (kind == TAGGED_GROUP_BEGIN) {
        for (bool& f : S.flags) f = false;
        S.propertiesOpen = true;
        return 0;
    }
    if (kind == TAGGED_GROUP_END) {
        if (code == 17300) {
            const XifPictureState& P = S.picture;
            S.pending.position[0] = P.p[0].x;
            S.pending.position[1] = P.p[0].y;
            S.pending.position[2] = clamp16(int32_t{P.p[1].x} - P.p[0].x);
            S.pending.position[3] = clamp16(int32_t{P.p[1].y} - P.p[0].y);
            S.flags[1] = true;
        }
        commitFrameProperties();
        S.propertiesOpen = false;
        if (S.depth > 0) {
            enterLevel();
            computeFrameGeometry();
            resetCurrentPoint();
            if (code == 17300) drawRasterFrame();
            else drawFrameBorder();
            leaveLevel();
            resetCurrentPoint();
        }
        return 0;
    }
    // Elements of group 12 (and 173).
    const uint16_t pid = id;
    auto words = [&](int need, int16_t* out, int keep) {
        if (kind != TAGGED_SHORT_WORDS) {
            skipTaggedPayload(kind, count);
            taggedCodec.status = STATUS_WRONG_KIND;
            return false;
        }
        if (count < need) {
            skipTaggedPayload(kind, count);
            taggedCodec.status = STATUS_TOO_FEW;
            return false;
        }
        int16_t tmp[8] = {};
        for (int i = 0; i < count; ++i) {
            const int16_t v = readTaggedWord();
            if (i < need) tmp[i] = v;
        }
        if (count > need) taggedCodec.status = STATUS_TOO_MANY;
        if (out) std::memcpy(out, tmp, sizeof(int16_t) * keep);
        return true;
    };
    if (pid == 1) {
        int16_t v[4];
        if (words(4, v, 4)) {
            if (v[1] < 0) v[1] = 0;
            std::memcpy(S.pending.position, v, sizeof v);
            S.flags[1] = true;
            if (S.frameNesting < 2) {
                S.pictureOrigin[0] = v[0];
                S.pictureOrigin[1] = v[1];
            }
        }
    } else if (pid == 4) {
        if (words(2, S.pending.four, 2)) S.flags[4] = true;
    } else if (pid == 5) {
        if (words(3, S.pending.background, 3)) S.flags[5] = true;
    } else if (pid == 6) {
        if (words(3, S.pending.border, 3)) S.flags[6] = true;
    } else if (pid == 8) {
        words(4, nullptr, 0);
    } else if (pid == 16 || pid == 17 || pid == 24 || (pid >= 18 && pid <= 30 && pid != 27 && pid != 28 && pid != 29)) {
        const uint16_t want = (pid == 16 || pid == 17 || pid == 24) ? TAGGED_BYTE : TAGGED_BYTE_B;
        if (kind != want) {
            skipTaggedPayload(kind, count);
            taggedCodec.status = STATUS_WRONG_KIND;
        } else {
            S.pending.byteValue[pid] = readTaggedByte();
            S.flags[pid] = true;
        }
    } else if (pid >= 64 && pid <= 67) {
        if (kind != TAGGED_WORD) {
            skipTaggedPayload(kind, count);
            taggedCodec.status = STATUS_WRONG_KIND;
        } else {
            S.pending.margin[pid - 64] = readTaggedWord();
            S.flags[pid] = true;
        }
    } else {
        skipTaggedPayload(kind, count);
    }
    return 0;
}

int16_t onFrameContent(uint16_t, uint16_t, uint16_t kind, uint16_t count, void*, uint16_t) {
    taggedCodec.status = 0;
    if (kind == TAGGED_GROUP_BEGIN) {
        enterLevel();
        computeFrameGeometry();
        resetCurrentPoint();
        if (S.depth == 1) {
            const XifFrameProperties& p = S.current;
            if (!S.headerWritten) {
                emitHeader();
                emitFrame(XIF_READER_SOURCE, 72, p.margin[2], p.margin[1],
                          clamp16(int32_t{p.position[2]} - p.margin[3]),
                          clamp16(int32_t{p.position[3]} - p.margin[0]));
                S.headerWritten = true;
            }
            S.penWritten = false;
            S.pixelSize[0] = S.pixelSize[2] = 254;
            S.pixelSize[1] = S.pixelSize[3] = 720000;
        }
        return 0;
    }
    if (kind == TAGGED_GROUP_END) {
        const bool outer = S.depth == 1;
        leaveLevel();
        resetCurrentPoint();
        if (outer && xifDrawing()) {
            while (S.composites > 0) {
                endComposite();
                --S.composites;
            }
            emitEnd();
            S.endWritten = true;
        }
        return 0;
    }
    skipTaggedPayload(kind, count);
    return 0;
}

int16_t onClusterStart(uint16_t, uint16_t, uint16_t kind, uint16_t count, void*, uint16_t) {
    taggedCodec.status = 0;
    if (kind != TAGGED_GROUP_BEGIN && kind != TAGGED_GROUP_END) skipTaggedPayload(kind, count);
    if (kind != TAGGED_GROUP_END || S.depth == 0) return 0;
    const XifLevel up = level();
    enterLevel();
    if (S.depth <= XIF_MAX_LEVEL) {
        XifLevel& v = S.levels[S.depth];
        v.W = S.box[2];
        v.H = S.box[3];
        v.Y0 = clamp16(int32_t{up.Y0} + S.box[1]);
        v.X0 = clamp16(int32_t{up.X0} + S.box[0]);
        v.L = v.X0;
        if (S.depth == 1) {
            v.T = 0;
        } else {
            const int32_t t = int32_t{S.levels[1].B} - v.H - v.Y0;
            v.T = clamp16(t > 0 ? t : 0);
        }
        v.R = clamp16(int32_t{v.L} + v.W);
        v.B = clamp16(int32_t{v.T} + v.H);
    }
    resetCurrentPoint();
    if (xifDrawing()) {
        beginComposite();
        ++S.composites;
    }
    saveXifState();
    XifFrameProperties& p = S.current;
    p.position[0] = p.position[1] = 0;
    p.position[2] = S.box[2];
    p.position[3] = S.box[3];
    for (int16_t& m : p.margin) m = 0;
    return 0;
}

int16_t onClusterEnd(uint16_t, uint16_t, uint16_t kind, uint16_t count, void*, uint16_t) {
    taggedCodec.status = 0;
    if (kind != TAGGED_GROUP_BEGIN && kind != TAGGED_GROUP_END) skipTaggedPayload(kind, count);
    if (kind != TAGGED_GROUP_END || S.depth == 0) return 0;
    leaveLevel();
    resetCurrentPoint();
    if (xifDrawing() && S.composites > 0) {
        endComposite();
        --S.composites;
    }
    restoreXifState();
    return 0;
}

int16_t onClusterGroup(uint16_t code, uint16_t id, uint16_t kind, uint16_t count, void* data, uint16_t second) {
    taggedCodec.status = 0;
    if (kind == TAGGED_GROUP_END && (code == 5400 || code == 5600 || code == 5800))
        return onClusterStart(code, id, kind, count, data, second);
    if (kind != TAGGED_GROUP_BEGIN && kind != TAGGED_GROUP_END) skipTaggedPayload(kind, count);
    return 0;
}

namespace {

// A move when (x, y) is not the current point, then a line; (x, y) becomes current.
void lineFromTo(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    XifLevel& v = level();
    const int16_t mx1 = mapXifX(x1), my1 = mapXifY(y1), mx2 = mapXifX(x2), my2 = mapXifY(y2);
    if (xifDrawing()) {
        if (v.x != mx1 || v.y != my1) emitMoveTo(mx1, my1);
        emitLineTo(mx2, my2);
    }
    v.x = mx2;
    v.y = my2;
}

void drawObject(uint16_t group) {
    emitObjectPen();
    emitObjectBrush();
    const int32_t x = S.box[0], y = S.box[1], w = S.box[2], h = S.box[3];
    const bool on = xifDrawing();
    switch (group) {
        case 45: {
            const RealPoint a{double(x + S.four[0]), double(y + S.four[1])};
            const RealPoint b{double(x + S.four[6]), double(y + S.four[7])};
            const RealPoint c{double(x + S.four[4]), double(y + S.four[5])};
            emitConicAsBeziers(a, b, c, static_cast<uint16_t>(S.sharpness));
            level().x = mapXifX(static_cast<int32_t>(c.x));
            level().y = mapXifY(static_cast<int32_t>(c.y));
            break;
        }
        case 46:
            if (on) emitEllipse(mapXifX(x + w / 2), mapXifY(y + h / 2), clamp16(w / 2), clamp16(h / 2));
            break;
        case 48: {
            switch (S.byteSlot[17 - 16]) {
                case 0: lineFromTo(x, y, x + w, y); break;
                case 1: lineFromTo(x, y, x, y + h); break;
                case 2: lineFromTo(x, y, x + w, y + h); break;
                case 3: lineFromTo(x + w, y, x, y + h); break;
                default: break;  // no end points defined
            }
            break;
        }
        case 49: lineFromTo(x, y, x, y); break;
        case 50:
            if (on) emitRectangle(mapXifX(x), mapXifY(y), mapXifX(x + w), mapXifY(y + h));
            break;
        case 51: {
            IntPoint p[4];
            for (int i = 0; i < 4; ++i) {
                const int k = i % 3;
                p[i] = {mapXifX(S.three05[2 * k]), mapXifY(S.three05[2 * k + 1])};
            }
            if (on) emitPolygon(4, p);
            break;
        }
        case 52: {
            const int16_t* q = S.three06;
            const double dx = double(q[4]) - q[0], dy = double(q[5]) - q[1];
            const int16_t r = saturate16(std::ceil(std::sqrt(dx * dx + dy * dy)));
            if (on)
                emitPie(mapXifX(q[0]), mapXifY(q[1]), r, r, mapXifX(q[2]), mapXifY(q[3]), mapXifX(q[4]),
                        mapXifY(q[5]));
            break;
        }
        default: break;
    }
}

void storeColour(int slot, uint16_t kind, uint16_t count) {
    int16_t c[3] = {};
    if (readElementWords(kind, count, c, 3) < 3) return;
    std::memcpy(S.colourYes[slot], c, sizeof c);
    S.colourRgb[slot] = yesToPackedRgb(c[0], c[1], c[2]);
}

}  // namespace

int16_t onObjectElement(uint16_t code, uint16_t id, uint16_t kind, uint16_t count, void* data, uint16_t second) {
    taggedCodec.status = 0;
    if (code == 5300 && kind == TAGGED_GROUP_END) return onClusterEnd(code, id, kind, count, data, second);
    if (kind == TAGGED_GROUP_END) {
        const uint16_t group = code / 100;
        if (code % 100 == 0 && group >= 45 && group <= 52) drawObject(group);
        return 0;
    }
    if (kind == TAGGED_GROUP_BEGIN) return 0;
    int16_t w[8] = {};
    switch (code) {
        case 4701:
            if (readElementWords(kind, count, w, 4) >= 4) std::memcpy(S.box, w, sizeof S.box);
            break;
        case 4703:
            if (readElementWords(kind, count, w, 8) >= 8) std::memcpy(S.four, w, sizeof S.four);
            break;
        case 4704: readElementWords(kind, count, &S.one4704, 1); break;
        case 4705:
        case 4706:
            if (readElementWords(kind, count, w, 6) >= 6) {
                int16_t* to = code == 4705 ? S.three05 : S.three06;
                for (int i = 0; i < 6; ++i) to[i] = clamp16(int32_t{w[i]} + S.box[i & 1]);
            }
            break;
        case 4707:
        case 4708:
        case 4709:
        case 4710: storeColour(code - 4707, kind, count); break;
        case 4764: readElementWords(kind, count, &S.sharpness, 1); break;
        case 6101: readElementWords(kind, count, &S.raster6101, 1); break;
        case 6102:
        case 6103:
            if (readElementWords(kind, count, w, 4) >= 4) {
                const int k = (code - 6102) * 2;
                S.pixelSize[k] = uint32_t(uint16_t(w[0])) | uint32_t(uint16_t(w[1])) << 16;
                S.pixelSize[k + 1] = uint32_t(uint16_t(w[2])) | uint32_t(uint16_t(w[3])) << 16;
            }
            break;
        case 6104:
            if (readElementWords(kind, count, w, 3) >= 3) S.raster6104 = yesToPackedRgb(w[0], w[1], w[2]);
            break;
        case 6105:
            if (readElementWords(kind, count, w, 2) >= 2) {
                S.bitsPerPixel = w[0];
                S.colours = w[1];
                S.coloured = true;
            }
            break;
        case 6116: S.keepOff = readElementByte(kind, count, S.keepOff); break;
        case 6117: S.raster6117 = readElementByte(kind, count, S.raster6117); break;
        case 6164: readElementWords(kind, count, &S.rowBits, 1); break;
        case 6165: readElementWords(kind, count, &S.raster6165, 1); break;
        case 6166: readElementWords(kind, count, &S.width, 1); break;
        case 6167: readElementWords(kind, count, &S.height, 1); break;
        case CODE_RASTER_DATA: {
            const XifLevel& v = level();
            if (readXifRaster(v.L, v.T, v.R, v.B, S.width, S.height, S.rowBits, S.bitsPerPixel, kind, count) < 0)
                taggedCodec.status = -1;
            S.bitsPerPixel = 1;
            S.colours = 0;
            S.coloured = false;
            break;
        }
        default:
            if (code >= 4716 && code <= 4727) S.byteSlot[code - 4716] = readElementByte(kind, count, S.byteSlot[code - 4716]);
            else skipTaggedPayload(kind, count);
            break;
    }
    return 0;
}

// ---- rasters ------------------------------------------------------------------------------------------

namespace {

// The pixel data of a raster: the bytes of its element-70 records, one after
// the other; -1 once they are used up.
struct RasterData {
    uint64_t left = 0;
    bool ended = false;
};

int rasterByte(RasterData& d) {
    if (S.interpress) {
        // A pixel vector's buffer: its samples only, no record headers.
        if (d.ended) return -1;
        const int b = getTaggedByte();
        if (b < 0) d.ended = true;
        return b;
    }
    while (d.left == 0) {
        if (d.ended) return -1;
        uint16_t id, kind, count;
        const XifRecordCode code = readTaggedRecord(id, kind, count);
        if (code == CODE_RASTER_DATA && isWordsKind(kind)) {
            d.left = taggedPayloadBytes(kind, count);
            continue;
        }
        d.ended = true;
        if (code != XIF_CODE_END) {
            S.havePending = true;
            S.pendingCode = code;
            S.pendingId = id;
            S.pendingKind = kind;
            S.pendingCount = count;
        }
        return -1;
    }
    const int b = getTaggedByte();
    if (b < 0) {
        d.left = 0;
        d.ended = true;
        taggedCodec.status = TAGGED_STATUS_ENDED;
        return -1;
    }
    --d.left;
    return b;
}

void skipRasterData(RasterData& d) {
    skipBytes(d.left);
    d.left = 0;
}

}  // namespace

int readXifRaster(int16_t L, int16_t T, int16_t R, int16_t B, int32_t w, int32_t h, int32_t rb, int32_t n,
                  uint16_t kind, uint16_t count) {
    RasterData data;
    const bool master = S.interpress;
    if (!master) {
        data.left = isWordsKind(kind) ? taggedPayloadBytes(kind, count) : 0;
        if (!isWordsKind(kind)) {
            skipTaggedPayload(kind, count);
            return 0;
        }
    }
    const int32_t d = (n >= 1 && n <= 8) ? 8 / (8 / n) : 0;
    const int32_t maxColours = n >= 1 && n <= 8 ? (1 << n) : 0;
    const int32_t colours = master ? 0 : S.colours;
    const bool usable = d > 0 && colours >= 0 && colours <= maxColours && w > 0 && h > 0 &&
                        int64_t{rb} >= int64_t{w} * d && xifDrawing();
    if (master && !usable) return -1;
    if (!usable) {
        // The data records are consumed; nothing is written.
        while (rasterByte(data) >= 0) skipRasterData(data);
        return 0;
    }
    const uint32_t rowBytes = static_cast<uint32_t>(rb / 8);
    const uint32_t outBytes = static_cast<uint32_t>((n * w + 7) / 8);
    auto* row = static_cast<uint8_t*>(allocTracked(rowBytes + 1));
    auto* out = static_cast<uint8_t*>(allocTracked(outBytes + 1));
    if (!row || !out) {
        freeTracked(row);
        freeTracked(out);
        skipRasterData(data);
        return -1;
    }

    // Placement.
    int32_t vl = L, vt = T, vr = R, vb = B;
    const int32_t bw = int32_t{R} - L, bh = int32_t{B} - T;
    if (S.keepOff == 0 && bw != 0 && bh != 0) {
        const double a = double(w) / h, b = double(bw) / bh;
        if (b < a) {
            const int32_t m = saturate16((bh - double(bw) / w * h) * 0.5);
            vt = T + m;
            vb = B - m;
        } else {
            const int32_t m = saturate16((bw - double(bh) / h * w) * 0.5);
            vl = L + m;
            vr = R - m;
        }
    }
    emitWindow(L, clamp16(int32_t{T} + h), clamp16(int32_t{L} + w), T, clamp16(vl), clamp16(vb), clamp16(vr),
               clamp16(vt));

    // Palette.
    uint8_t triples[256 * 3];
    uint32_t entries = 0;
    if (master) {
        entries = S.masterColours < maxColours ? S.masterColours : static_cast<uint32_t>(maxColours);
        std::memcpy(triples, S.masterPalette, 3 * entries);
    } else if (S.coloured) {
        for (int i = 0; i < S.colours; ++i) {
            int16_t yes[4];
            for (int16_t& v : yes) {
                const int hi = rasterByte(data), lo = rasterByte(data);
                v = static_cast<int16_t>(((hi < 0 ? 0 : hi) << 8) | (lo < 0 ? 0 : lo));
            }
            const RgbColour c = yesToRgb(yes[0], yes[1], yes[2]);
            triples[3 * entries] = static_cast<uint8_t>(c.red);
            triples[3 * entries + 1] = static_cast<uint8_t>(c.green);
            triples[3 * entries + 2] = static_cast<uint8_t>(c.blue);
            ++entries;
        }
    } else {
        const uint8_t two[6] = {255, 255, 255, 0, 0, 0};
        std::memcpy(triples, two, 6);
        entries = 2;
    }
    while (entries < static_cast<uint32_t>(maxColours)) {
        std::memset(triples + 3 * entries, 255, 3);
        ++entries;
    }
    emitPalette(static_cast<uint16_t>(entries), triples);
    beginRaster();

    for (int32_t y = 0; y < h; ++y) {
        if (data.ended && data.left == 0) {
            std::memset(row, 0, rowBytes);
        } else {
            for (uint32_t i = 0; i < rowBytes; ++i) {
                const int b = rasterByte(data);
                row[i] = static_cast<uint8_t>(b < 0 ? 0 : b);
            }
        }
        if (d == n) {
            std::memcpy(out, row, outBytes);
        } else {
            std::memset(out, 0, outBytes);
            const uint32_t mask = (1u << n) - 1;
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t bit = static_cast<uint32_t>(x * d);
                const uint32_t v = (row[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1) & mask;
                const uint32_t o = static_cast<uint32_t>(x * n);
                // n bits starting at bit o, most significant first, may span two bytes.
                const uint32_t shifted = v << (16 - n - o % 8);
                out[o / 8] = static_cast<uint8_t>(out[o / 8] | (shifted >> 8));
                if (o / 8 + 1 < outBytes) out[o / 8 + 1] = static_cast<uint8_t>(out[o / 8 + 1] | (shifted & 0xFF));
            }
        }
        putRasterRow(out, outBytes);
    }
    endRaster(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 72, 72, static_cast<uint16_t>(n));
    freeTracked(row);
    freeTracked(out);
    if (!master) skipRasterData(data);
    return 0;
}

// ---- dispatch -------------------------------------------------------------------------------------------

namespace {

constexpr std::array<XifTagEntry, XIF_TAG_ENTRIES> buildTagTable() {
    std::array<XifTagEntry, XIF_TAG_ENTRIES> t{};
    size_t k = 0;
    auto one = [&](uint16_t code, XifTagHandler h) { t[k++] = {code, nullptr, h, 0}; };
    auto run = [&](uint16_t from, uint16_t to, uint16_t step, XifTagHandler h) {
        for (uint32_t c = from; c <= to; c += step) one(static_cast<uint16_t>(c), h);
    };
    one(1100, onFrameGroup);
    one(17200, onFrameGroup);
    one(1200, onFrameProperties);
    one(17300, onFrameProperties);
    run(1201, 1208, 1, onFrameProperties);
    run(1216, 1230, 1, onFrameProperties);
    run(1264, 1267, 1, onFrameProperties);
    one(4300, onClusterEnd);
    one(4400, onClusterStart);
    one(4500, onObjectElement);
    one(4600, onObjectElement);
    run(4800, 5300, 100, onObjectElement);
    one(4700, onFrameContent);
    run(5400, 5900, 100, onClusterGroup);
    one(6100, onFrameContent);
    one(6400, onFrameContent);
    one(6200, onFrameContent);
    one(6300, onObjectElement);
    one(4701, onObjectElement);
    run(4703, 4710, 1, onObjectElement);
    run(4716, 4727, 1, onObjectElement);
    one(4764, onObjectElement);
    run(6101, 6104, 1, onObjectElement);
    one(6116, onObjectElement);
    one(6117, onObjectElement);
    run(6164, 6167, 1, onObjectElement);
    one(6170, onObjectElement);
    one(6105, onObjectElement);
    one(16000, onFrameContent);
    run(16100, 17100, 100, onPictureElement);
    run(17400, 17800, 100, onPictureElement);
    one(16001, onPictureElement);
    one(16002, onPictureElement);
    run(16016, 16029, 1, onPictureElement);
    run(16064, 16084, 1, onPictureElement);
    one(17204, onPictureElement);
    one(17264, onPictureElement);
    one(17266, onPictureElement);
    one(17267, onPictureElement);
    one(17270, onPictureElement);
    one(XIF_CODE_NO_KIND, stopOnUnknownKind);
    if (k != XIF_TAG_ENTRIES) throw "table size";
    return t;
}

constexpr std::array<XifTagEntry, XIF_TAG_ENTRIES> tagTable = buildTagTable();

}  // namespace

const XifTagEntry* const xifTagTable = tagTable.data();

int16_t dispatchXifRecord() {
    if (S.interpress) {
        const int step = stepInterpress();
        if (step == 0) return XIF_ANSWER_END;
        if (step < 0) taggedCodec.status = -1;
        return step < 0 ? -1 : 0;
    }
    uint16_t id, kind, count;
    XifRecordCode code;
    if (S.havePending) {
        S.havePending = false;
        code = S.pendingCode;
        id = S.pendingId;
        kind = S.pendingKind;
        count = S.pendingCount;
    } else {
        code = readTaggedRecord(id, kind, count);
    }
    if (code == XIF_CODE_END) return XIF_ANSWER_END;
    for (const XifTagEntry& e : tagTable)
        if (e.code == code) return e.handler(code, id, kind, count, e.data, e.second);
    if (code != XIF_CODE_FILLER) skipTaggedPayload(kind, count);
    return 0;
}

// ---- the program --------------------------------------------------------------------------------------

bool sniffInterpress() {
    static const char WORD[] = "interpress";
    constexpr size_t WORD_LENGTH = sizeof WORD - 1;
    constexpr size_t MOST = 79;
    int bytes[MOST];
    size_t n = 0;
    bool match = false, ended = false;
    while (n < MOST) {
        const int b = getGraphicsByte();
        if (b < 0) {
            ended = true;
            break;
        }
        bytes[n++] = b;
        if (b == ' ') break;
        if (n == WORD_LENGTH) {
            match = true;
            for (size_t i = 0; i < WORD_LENGTH; ++i)
                if (std::tolower(bytes[i]) != WORD[i]) match = false;
        }
    }
    if (match && !ended) return true;
    while (n > 0) ungetGraphicsByte(bytes[--n]);
    return false;
}

int initXifReader() {
    S.interpress = sniffInterpress();
    createGroupStack();
    if (taggedCodec.groupStack.buffer < 0) return 8;
    initXifState();
    return 0;
}

int startXifReader(int argc, char** argv) {
    parseArguments(argc, argv);
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", XIF_READER_FORMAT_NAME)) return 0;

    const KernelOptions& o = kernelState.options;
    startProgress(getFileSize(o.foreignFile.c_str()), PROGRESS_READER);
    openGraphicsInput(o.foreignFile.c_str());
    openGraphicsOutput(o.intermediateName.c_str());

    resetXifReaderState();
    resetTaggedCodec();
    if (initXifReader() != 0) {
        closeGraphicsFiles();
        exitFilter(EXIT_CONVERTER_FAILED);
    }
    firstErrorCode = 0;
    taggedCodec.status = 0;
    while (dispatchXifRecord() != XIF_ANSWER_END && taggedCodec.status >= 0) {
    }
    if (S.interpress) {
        // One picture, written at END; a master that fails before it has
        // written its raster ends with 16, keeping what was written.
        clearInterpressStack();
        closeGraphicsFiles();
        if (!interpressState.rasterWritten) exitFilter(EXIT_CONVERTER_FAILED);
        finishProgress();
        return 0;
    }
    if (taggedCodec.status < 0 || !S.headerWritten) {
        // The partial intermediate stays.
        closeGraphicsFiles();
        exitFilter(EXIT_CONVERTER_FAILED);
    }
    if (!S.endWritten) {
        // The input ended inside the picture: its end record closes it.
        while (S.composites > 0) {
            endComposite();
            --S.composites;
        }
        emitEnd();
        S.endWritten = true;
    }
    closeGraphicsFiles();
    finishProgress();
    return 0;
}
