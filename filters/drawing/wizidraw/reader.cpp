// The WiziDraw reader: records read field by field from the text, objects
// written through the state-based emitters with real coordinates in inches.
#include <cmath>
#include <cstring>
#include <string>

#include "filters/drawing/wizidraw/wizidraw.h"
#include "gfxformat/gfxio.h"
#include "gfxformat/stateemit.h"
#include "gfxlib/geometry.h"
#include "kernel/fontwidth.h"
#include "kernel/kernel.h"

WiziDrawReaderState wiziDrawReader;

namespace {

WiziDrawReaderState& S = wiziDrawReader;
ReaderEmitState& E() { return readerEmitState; }

constexpr int DECIMALS_MAX = 3;
constexpr int32_t DIGITS_MAX = 2147483647;
constexpr uint32_t COUNT_MAX = 0xFFFF;  // the intermediate's point and text counts
constexpr double DEGREES = 0.017453292;

// ---- numbers ------------------------------------------------------------------------------

struct ScannedNumber {
    int32_t digits = 0;  // saturated
    int decimals = 0;
    bool point = false;
    bool negative = false;
};

inline void addDigit(int32_t& value, int d) {
    value = value > (DIGITS_MAX - d) / 10 ? DIGITS_MAX : value * 10 + d;
}

// One character of a number; true when it ended the number (a comma taken,
// a semicolon or closing parenthesis left for the next reader).
inline bool scanCharacter(ScannedNumber& n, int c) {
    if (static_cast<unsigned>(c - '0') <= 9u) {
        if (!n.point) addDigit(n.digits, c - '0');
        else if (n.decimals < DECIMALS_MAX) addDigit(n.digits, c - '0'), ++n.decimals;
        return false;
    }
    switch (c) {
    case ',':
    case ';':
    case ')':
        S.terminator = c;
        return true;
    case '-': n.negative = true; return false;
    case '.': n.point = true; return false;
    default: return false;
    }
}

// Skips all but digits, minus, point and the terminators; a comma ends the
// number and is taken, a semicolon or closing parenthesis is put back. The
// loaded input is scanned in place, so nothing needs putting back there.
ScannedNumber scanNumber() {
    ScannedNumber n;
    for (;;) {
        const uint8_t* at = nullptr;
        const uint32_t loaded = loadedGraphicsInput(&at);
        if (loaded == 0) {
            const int c = getGraphicsByte();
            if (c < 0) {
                S.terminator = -1;
                return n;
            }
            if (scanCharacter(n, c)) {
                if (c != ',') ungetGraphicsByte(c);
                return n;
            }
            continue;
        }
        for (uint32_t i = 0; i < loaded; ++i) {
            const int c = at[i];
            if (scanCharacter(n, c)) {
                takeGraphicsInput(c == ',' ? i + 1 : i);
                return n;
            }
        }
        takeGraphicsInput(loaded);
    }
}

bool recordEnded() { return S.terminator == ';' || S.terminator == -1; }

int32_t cutCount(int32_t n, uint32_t most) { return n < 0 ? 0 : static_cast<uint32_t>(n) > most ? int32_t(most) : n; }

// ---- emitting ---------------------------------------------------------------------------

void setCurrent(double x, double y) { setEmitPoint(currentStatePoint(), x, y); }

void writePen(int16_t style, uint32_t colour, double width) {
    E().penStyle = style;
    E().penColour = colour;
    setEmitPoint(E().scratch[SCRATCH_PEN_WIDTH], width, width);
    emitPenFromState();
    S.penStyle = style;
    S.penColour = colour;
    S.penWidth = width;
}

void writeBrush(int16_t style, uint32_t colour) {
    E().brushStyle = style;
    E().brushColour = colour;
    E().brushWord = 0;
    emitBrushFromState();
    S.brushSet = true;
    S.brushStyle = style;
    S.brushColour = colour;
}

void writePoly(const WiziDrawPoint* p, uint32_t n, bool polygon) {
    E().pointCount = static_cast<uint16_t>(n);
    if (polygon) beginPolygonFromState();
    else beginPolylineFromState();
    for (uint32_t i = 0; i < n; ++i) {
        setCurrent(p[i].x, p[i].y);
        addPolyPointFromState();
    }
}

// The listed points through the state's list, for the records that take it.
void listPoints(const WiziDrawPoint* p, uint32_t n) {
    startStatePointList(p[0].x, p[0].y);
    for (uint32_t i = 1; i < n; ++i) appendStatePoint(p[i].x, p[i].y);
}

void writeBeziers(const WiziDrawPoint* p, int records) {
    beginPathFromState();
    for (int i = 0; i < records; ++i) {
        listPoints(p + 4 * i, 4);
        emitBezierFromState();
    }
    endPathFromState();
}

// ---- the point list -----------------------------------------------------------------------

bool ensurePoints(uint32_t n) {
    if (n <= S.pointCapacity) return true;
    uint32_t grown = S.pointCapacity == 0 ? 64 : S.pointCapacity * 2;
    while (grown < n) grown *= 2;
    auto* points = static_cast<WiziDrawPoint*>(allocTracked(grown * sizeof(WiziDrawPoint)));
    if (points == nullptr) return false;
    if (S.points != nullptr) {
        std::memcpy(points, S.points, S.pointCapacity * sizeof(WiziDrawPoint));
        freeTracked(S.points);
    }
    S.points = points;
    S.pointCapacity = grown;
    return true;
}

// Up to n points, stopping at the end of the record; -1 without memory.
int32_t readPoints(int32_t n) {
    int32_t got = 0;
    while (got < n && !recordEnded()) {
        const double x = readWiziDrawReal();
        if (S.terminator != ',') break;  // a point needs both values
        const double y = readWiziDrawReal();
        if (!ensurePoints(static_cast<uint32_t>(got) + 1)) return -1;
        S.points[got++] = wiziDrawToIntermediate(x, y);
    }
    return got;
}

// ---- attributes ---------------------------------------------------------------------------

int16_t penStyleOf(int32_t code) {
    switch (code) {
    case 0: return 0;
    case 2: case 3: case 4: case 5: return 2;
    case 6: return 4;
    case 7: return 5;
    default: return 1;
    }
}

int16_t brushStyleOf(int32_t fill) {
    switch (fill) {
    case -7: return 8;
    case -6: return 5;
    case -5: return 3;
    case -4: return 7;
    case -3: return 4;
    case -2: return 2;
    case -1: return 9;
    default: return 1;
    }
}

void readWiziDrawAttributes(bool penOnly) {
    skipToAttributes();
    int32_t style = 0, fill = 0;
    WiziDrawColourCode colour = 0;
    double width = 0.0;
    if (!S.flat) {
        S.arrowFlags = static_cast<uint16_t>(readWiziDrawFixed());
        colour = static_cast<WiziDrawColourCode>(readWiziDrawFixed());
        width = readWiziDrawReal();
        style = readWiziDrawFixed();
        if (!penOnly) fill = readWiziDrawFixed();
    } else {
        S.arrowFlags = 0;
        style = readWiziDrawFixed();
        width = readWiziDrawReal();
        fill = readWiziDrawFixed();
        colour = static_cast<WiziDrawColourCode>(readWiziDrawFixed());
        readWiziDrawFixed();
    }
    skipAttributeEnd();
    const int16_t penStyle = penStyleOf(style);
    if (width == 0.0) width = 0.001;
    const uint32_t rgb = wiziDrawColourToRgb(colour);
    if (penStyle != S.penStyle || rgb != S.penColour || width != S.penWidth) writePen(penStyle, rgb, width);
    if (penOnly) return;
    const int16_t brushStyle = fill < 0 ? brushStyleOf(fill) : 1;
    const uint32_t brushColour = fill < 0 ? 0 : wiziDrawColourToRgb(static_cast<WiziDrawColourCode>(fill));
    if (!S.brushSet || brushStyle != S.brushStyle || brushColour != S.brushColour) writeBrush(brushStyle, brushColour);
}

// The constant field, then the attribute block.
void startObject(bool penOnly) {
    readWiziDrawFixed();
    readWiziDrawAttributes(penOnly);
}

// ---- arrowheads --------------------------------------------------------------------------

void writeArrowhead(WiziDrawPoint origin, WiziDrawPoint tip) {
    const double dx = tip.x - origin.x, dy = tip.y - origin.y;
    const double theta = (std::fabs(dy) >= 0.0001 || std::fabs(dx) >= 0.0001) ? std::atan2(dy, dx) : 0.0;
    const double sine = computeSine(theta), cosine = computeCosine(theta);
    const double length = (std::fabs(sine) >= 0.0001 && std::fabs(dy) >= 0.0001) ? dy / sine : std::fabs(dx);
    if (S.penWidth < 0.0001) S.penWidth = 0.001;
    const double w = S.penWidth, base = length - 10 * w;
    const WiziDrawPoint local[5] = {{base, 0}, {base - 0.00157, 3 * w}, {length, 0}, {base - 0.00157, -3 * w}, {base, 0}};
    WiziDrawPoint head[5];
    for (int i = 0; i < 5; ++i)
        head[i] = {origin.x + local[i].x * cosine - local[i].y * sine, origin.y + local[i].x * sine + local[i].y * cosine};
    writeBrush(1, S.penColour);
    writePoly(head, 5, true);
}

void writeArrowheads(const WiziDrawPoint* p, uint32_t n) {
    if (n < 2) return;
    if (S.arrowFlags & 8) writeArrowhead(p[n - 2], p[n - 1]);
    if (S.arrowFlags & 4) writeArrowhead(p[1], p[0]);
}

// ---- record handlers -------------------------------------------------------------------

int onExtent() {
    S.x1 = readWiziDrawReal();
    S.y1 = readWiziDrawReal();
    S.x2 = readWiziDrawReal();
    S.y2 = readWiziDrawReal();
    ReaderEmitState& e = E();
    e.sourceCode = WIZIDRAW_MODULE;
    e.mode = EMIT_MODE_REAL;
    e.units = 1.0;
    e.left = S.x1, e.top = S.y1, e.right = S.x2, e.bottom = S.y2;
    emitFrameFromState();
    writePen(1, 0, 0.001);
    return skipRecord() < 0 ? 0 : 0;
}

WiziDrawPoint readConverted() {
    const double x = readWiziDrawReal();
    const double y = readWiziDrawReal();
    return wiziDrawToIntermediate(x, y);
}

int onLine() {
    startObject(true);
    WiziDrawPoint p[2];
    p[0] = readConverted();
    p[1] = readConverted();
    rotateWiziDrawPoints(p, 2, readWiziDrawReal());
    setCurrent(p[0].x, p[0].y);
    emitMoveToFromState();
    setCurrent(p[1].x, p[1].y);
    emitLineToFromState();
    writeArrowheads(p, 2);
    skipRecord();
    return 0;
}

int onRectangle() {
    startObject(false);
    const WiziDrawPoint c = readConverted();
    const double w = readWiziDrawReal(), h = readWiziDrawReal(), angle = readWiziDrawReal();
    const double l = c.x - w / 2, r = c.x + w / 2, t = c.y + h / 2, b = c.y - h / 2;
    if (angle == 0.0) {
        const WiziDrawPoint corners[2] = {{l, t}, {r, b}};
        listPoints(corners, 2);
        emitRectangleFromState();
    } else {
        WiziDrawPoint p[5] = {{l, t}, {r, t}, {r, b}, {l, b}, {l, t}};
        rotateWiziDrawPoints(p, 5, angle);
        writePoly(p, 5, true);
    }
    skipRecord();
    return 0;
}

int onRoundedRectangle() {
    startObject(false);
    const WiziDrawPoint c = readConverted();
    const double w = readWiziDrawReal(), h = readWiziDrawReal(), r = readWiziDrawReal();
    const double angle = readWiziDrawReal();
    const double a = w / 2, b = h / 2;
    if (angle == 0.0) {
        const WiziDrawPoint p[3] = {{c.x - a, c.y - b}, {c.x + a, c.y + b}, {r, r}};
        listPoints(p, 3);
        emitRoundedRectangleFromState();
    } else {
        const double L = c.x - a, R = c.x + a, T = c.y - b, B = c.y + b, h2 = r / 2;
        WiziDrawPoint p[32] = {
            {L + r, T}, {L + r, T}, {R - r, T}, {R - r, T}, {R - r, T}, {R - h2, T}, {R, T + h2}, {R, T + r},
            {R, T + r}, {R, T + r}, {R, B - r}, {R, B - r}, {R, B - r}, {R, B - h2}, {R - h2, B}, {R - r, B},
            {R - r, B}, {R - r, B}, {L + r, B}, {L + r, B}, {L + r, B}, {L + h2, B}, {L, B - h2}, {L, B - r},
            {L, B - r}, {L, B - r}, {L, T + r}, {L, T + r}, {L, T + r}, {L, T + h2}, {L + h2, T}, {L + r, T},
        };
        rotateWiziDrawPoints(p, 32, angle);
        writeBeziers(p, 8);
    }
    skipRecord();
    return 0;
}

int onRegularPolygon() {
    startObject(false);
    // n + 1 points must fit the polygon's count.
    const int32_t n = cutCount(readWiziDrawFixed(), COUNT_MAX - 1);
    const WiziDrawPoint c = readConverted();
    const double r = readWiziDrawReal();
    double a = readWiziDrawReal();
    if (n >= 1) {
        const double step = 360.0 / n;
        E().pointCount = static_cast<uint16_t>(n + 1);
        beginPolygonFromState();
        WiziDrawPoint first{};
        for (int32_t i = 0; i < n; ++i) {
            const WiziDrawPoint p{c.x + r * computeCosine(a * DEGREES), c.y + r * computeSine(a * DEGREES)};
            if (i == 0) first = p;
            setCurrent(p.x, p.y);
            addPolyPointFromState();
            a += step;
            if (a > 360.0) a -= 360.0;
        }
        setCurrent(first.x, first.y);
        addPolyPointFromState();
    }
    skipRecord();
    return 0;
}

// 410 and 710: angle, count, points.
int readPointRecord(int32_t& n) {
    startObject(false);
    const double angle = readWiziDrawReal();
    n = readPoints(cutCount(readWiziDrawFixed(), COUNT_MAX));
    if (n < 0) return EXIT_NO_MEMORY;
    rotateWiziDrawPoints(S.points, static_cast<uint32_t>(n), angle);
    return 0;
}

int onPoly() {
    int32_t n;
    if (readPointRecord(n) != 0) return EXIT_NO_MEMORY;
    if (n > 0) {
        const WiziDrawPoint* p = S.points;
        const bool open = p[n - 1].x != p[0].x || p[n - 1].y != p[0].y;
        writePoly(p, static_cast<uint32_t>(n), !open);
        if (open) writeArrowheads(p, static_cast<uint32_t>(n));
    }
    skipRecord();
    return 0;
}

int onCurve() {
    int32_t n;
    if (readPointRecord(n) != 0) return EXIT_NO_MEMORY;
    if (n > 0) {
        listPoints(S.points, static_cast<uint32_t>(n));
        emitPolyBezierFromState();
        writeArrowheads(S.points, static_cast<uint32_t>(n));
    }
    skipRecord();
    return 0;
}

int onArc() {
    startObject(false);
    const WiziDrawPoint c = readConverted();
    const double r = readWiziDrawReal(), a1 = readWiziDrawReal(), a2 = readWiziDrawReal();
    if (r != 0.0) {
        const WiziDrawPoint p[4] = {c, {r, r},
                                    {c.x + r * computeCosine(a2 * DEGREES), c.y + r * computeSine(a2 * DEGREES)},
                                    {c.x + r * computeCosine(a1 * DEGREES), c.y + r * computeSine(a1 * DEGREES)}};
        listPoints(p, 4);
        emitArcFromState();
    }
    skipRecord();
    return 0;
}

void writeEllipse(WiziDrawPoint c, double rx, double ry) {
    const WiziDrawPoint p[2] = {c, {rx, ry}};
    listPoints(p, 2);
    emitEllipseFromState();
}

int onCircle() {
    startObject(false);
    const WiziDrawPoint c = readConverted();
    const double r = readWiziDrawReal();
    writeEllipse(c, r, r);
    skipRecord();
    return 0;
}

int onEllipse() {
    startObject(false);
    const WiziDrawPoint c = readConverted();
    const double w = readWiziDrawReal(), h = readWiziDrawReal(), angle = readWiziDrawReal();
    const double a = w / 2, b = h / 2;
    if (angle == 0.0) {
        writeEllipse(c, a, b);
    } else {
        const double x = c.x, y = c.y;
        WiziDrawPoint p[16] = {
            {x, y + b},     {x + a / 2, y + b}, {x + a, y + b / 2}, {x + a, y},
            {x + a, y},     {x + a, y - b / 2}, {x + a / 2, y - b}, {x, y - b},
            {x, y - b},     {x - a / 2, y - b}, {x - a, y - b / 2}, {x - a, y},
            {x - a, y},     {x - a, y + b / 2}, {x - a / 2, y + b}, {x, y + b},
        };
        rotateWiziDrawPoints(p, 16, angle);
        writeBeziers(p, 4);
    }
    skipRecord();
    return 0;
}

void writeFace(uint16_t face) {
    E().textFace = face;
    emitTextFaceFromState();
}

uint16_t faceOf(int32_t flags) { return static_cast<uint16_t>((flags & 1 ? 1 : 0) + (flags & 4 ? 2 : 0)); }

void writeText(const std::string& text, double x, double y) {
    E().text = text;
    E().textCount = static_cast<uint16_t>(text.size());
    setCurrent(x, y);
    emitTextFromState();
}

// One text line: its characters, in runs of character sets, written as
// text records at (x, y), a new record at each change of face.
void readTextLine(double x, double y, double size) {
    writeFace(0);
    uint16_t face = 0;
    skipToAttributes();
    if (recordEnded()) return;
    const int32_t n = cutCount(readWiziDrawFixed(), COUNT_MAX);
    // A group or record ending after the count holds no characters; looking
    // for an apostrophe beyond it would read into the records that follow.
    if (S.terminator != ',') return;
    int32_t flags = 0;
    int c = getGraphicsByte();
    if (c >= 0) ungetGraphicsByte(c);
    if (c != '\'') {
        flags = readWiziDrawFixed();
        face = faceOf(flags);
        writeFace(face);
        if (S.terminator != ',') return;
    }
    std::string text;
    if (skipToApostrophe() < 0) {
        S.terminator = -1;
        return;
    }
    for (int32_t taken = 0; taken < n;) {
        c = getGraphicsByte();
        if (c < 0) {
            S.terminator = -1;
            break;
        }
        if (c == '\'') {
            const int next = getGraphicsByte();
            if (next == ',') {
                flags = readWiziDrawFixed();
                if (S.terminator != ',') break;
                if (skipToApostrophe() < 0) {
                    S.terminator = -1;
                    break;
                }
                if (flags & 5) {
                    if (!text.empty()) {
                        writeText(text, x, y);
                        x += measureWiziDrawText(text.c_str(), size, face);
                        text.clear();
                    }
                    face = faceOf(flags);
                    writeFace(face);
                }
                continue;
            }
            // A closed run before the end of the group or record: the line
            // holds fewer characters than its count says.
            if (next < 0 || next == ';' || next == ')') {
                if (next >= 0) ungetGraphicsByte(next);
                else S.terminator = -1;
                break;
            }
            c = next;
        }
        if (flags == 64) {
            const int symbol = wiziDrawSymbolCharacter(c);
            if (symbol >= 0) c = symbol;
        }
        text += static_cast<char>(c);
        ++taken;
    }
    writeText(text, x, y);
}

int onText() {
    readWiziDrawFixed();
    skipToAttributes();
    readWiziDrawFixed();
    const uint32_t rgb = wiziDrawColourToRgb(static_cast<WiziDrawColourCode>(readWiziDrawFixed()));
    if (rgb != S.penColour) writePen(1, rgb, S.penWidth);
    if (S.dialect == 2) {
        readWiziDrawName(S.fontName);
        if (S.fontName[0] == '\0') std::strcpy(S.fontName, "Modern");
    } else {
        readWiziDrawFixed();
    }
    skipAttributeEnd();
    WiziDrawPoint at = readConverted();
    const double s = readWiziDrawReal(), k = readWiziDrawReal();
    const double size = s * k / 720.0;
    at.y -= 0.2 * size;
    readWiziDrawFixed();
    const double angle = readWiziDrawReal();
    if (angle != 0.0) {
        E().angle = static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(std::fmod((360.0 - angle) * 100.0, 65536.0))));
        emitTextAngleFromState();
    }
    E().faceName = S.fontName;
    setEmitPoint(E().scratch[SCRATCH_FONT_SIZE], size, size);
    emitFontFromState();
    readWiziDrawFixed();
    readWiziDrawFixed();
    const int32_t lines = cutCount(readWiziDrawFixed(), COUNT_MAX);
    for (int32_t i = 0; i < lines && !recordEnded(); ++i) {
        readTextLine(at.x, at.y, size);
        at.y -= size;
    }
    if (angle != 0.0) {
        E().angle = 0;
        emitTextAngleFromState();
    }
    skipRecord();
    return 0;
}

int onSecondHeader() { return 1; }

}  // namespace

const WiziDrawRecord WiziDrawRecordTable[WIZIDRAW_RECORDS] = {
    {1, onExtent},       {110, onLine},           {120, onLine},    {210, onRectangle}, {220, onRectangle},
    {230, onRoundedRectangle}, {310, onRegularPolygon}, {510, onArc}, {610, onCircle},   {620, onCircle},
    {630, onEllipse},    {410, onPoly},           {710, onCurve},   {1020, onText},     {0, onSecondHeader},
};

void resetWiziDrawReaderState() { wiziDrawReader = WiziDrawReaderState{}; }

int16_t readWiziDrawRecordNumber() {
    int32_t value = 0;
    for (;;) {
        const int c = getGraphicsByte();
        if (c < 0) return -1;
        if (c == ',') break;
        if (c == ';') {
            ungetGraphicsByte(c);
            break;
        }
        if (c >= '0' && c <= '9') value = value >= 3276 ? 32767 : value * 10 + (c - '0');
    }
    return static_cast<int16_t>(value > 32767 ? 32767 : value);
}

double readWiziDrawReal() {
    const ScannedNumber n = scanNumber();
    double v = n.digits;
    static const double powers[DECIMALS_MAX + 1] = {1.0, 10.0, 100.0, 1000.0};
    v /= powers[n.decimals];
    return n.negative ? -v : v;
}

int32_t readWiziDrawFixed() {
    const ScannedNumber n = scanNumber();
    int64_t v = n.digits;
    if (n.point) {
        for (int i = n.decimals; i < DECIMALS_MAX; ++i) v *= 10;
        v = v * 1280 / 1000;
    }
    if (v > DIGITS_MAX) v = DIGITS_MAX;
    return static_cast<int32_t>(n.negative ? -v : v);
}

void readWiziDrawName(char* buffer) {
    size_t n = 0;
    for (;;) {
        const int c = getGraphicsByte();
        if (c < 0) {
            S.terminator = -1;
            break;
        }
        if (c == ',') {
            S.terminator = ',';
            break;
        }
        if (c == ';' || c == ')') {
            ungetGraphicsByte(c);
            S.terminator = c;
            break;
        }
        if (c >= 'A' && c <= 'z' && c != '`' && n < WIZIDRAW_NAME_MAX) buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
}

void skipToAttributes() {
    for (;;) {
        const int c = getGraphicsByte();
        if (c < 0) {
            S.terminator = -1;
            return;
        }
        if (c == '(') return;
        if (c >= '0' && c <= '9') {
            S.flat = true;
            ungetGraphicsByte(c);
            return;
        }
        // The record ends before any block: the readers that follow find
        // its end at once.
        if (c == ';') {
            ungetGraphicsByte(c);
            S.terminator = ';';
            return;
        }
    }
}

void skipAttributeEnd() {
    if (!S.flat) {
        int c;
        while ((c = getGraphicsByte()) >= 0 && c != ')' && c != ';') {
        }
        while (c == ')' && (c = getGraphicsByte()) >= 0 && c != ',' && c != ';') {
        }
        if (c == ';') ungetGraphicsByte(c);
        S.terminator = c < 0 ? -1 : c == ';' ? ';' : ',';
        return;
    }
    for (;;) {
        const int c = getGraphicsByte();
        if (c < 0) {
            S.terminator = -1;
            return;
        }
        if (c == ')') graphicsFatalExit(9);
        if (c == '\n' || c == '\r') {
            S.terminator = ',';
            return;
        }
    }
}

int skipToApostrophe() {
    int c;
    while ((c = getGraphicsByte()) >= 0 && c != '\'') {
    }
    return c < 0 ? -1 : 0;
}

int skipRecord() {
    int c;
    while ((c = getGraphicsByte()) >= 0 && c != ';') {
    }
    S.terminator = c < 0 ? -1 : ',';
    return c < 0 ? -1 : 0;
}

WiziDrawPoint wiziDrawToIntermediate(double x, double y) { return {x, S.y1 + S.y2 - y}; }

void rotateWiziDrawPoints(WiziDrawPoint* points, uint32_t n, double angle) {
    if (angle == 0.0 || n == 0) return;
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (uint32_t i = 1; i < n; ++i) {
        minX = std::fmin(minX, points[i].x), maxX = std::fmax(maxX, points[i].x);
        minY = std::fmin(minY, points[i].y), maxY = std::fmax(maxY, points[i].y);
    }
    const double cx = minX + (maxX - minX) * 0.5, cy = minY + (maxY - minY) * 0.5;
    const double a = angle * DEGREES, c = computeCosine(a), s = computeSine(a);
    for (uint32_t i = 0; i < n; ++i) {
        const double dx = points[i].x - cx, dy = points[i].y - cy;
        points[i] = {cx + dx * c - dy * s, cy + dx * s + dy * c};
    }
}

double measureWiziDrawText(const char* text, double size, uint16_t face) {
    const double points = 72.0 * size;
    const int16_t whole = !(points > -32768.0) ? int16_t{-32768} : points >= 32767.0 ? int16_t{32767} : static_cast<int16_t>(points);
    selectFontWidths(S.fontName, whole, face);
    const std::string padded = std::string(text) + ' ';
    return getStringWidth(padded.c_str()) / 1440.0;
}

int runWiziDrawReader() {
    resetWiziDrawReaderState();
    resetReaderEmitState();
    // The header: record 0, the signature and a version digit of 6 or more.
    readWiziDrawFixed();
    int c;
    while ((c = getGraphicsByte()) == ' ') {
    }
    char signature[8] = {};
    for (int i = 0; i < 7; ++i, c = getGraphicsByte()) {
        if (c < 0) return 9;
        signature[i] = static_cast<char>(c);
    }
    if (c >= 0) ungetGraphicsByte(c);
    if (std::strcmp(signature, "M11DRAW") != 0 && std::strcmp(signature, "SYSDRAW") != 0) return 9;
    int version = -1;
    for (int i = 0; i < 30; ++i) {
        c = getGraphicsByte();
        if (c < 0) return 9;
        if (c == 'V' || c == 'v') {
            version = getGraphicsByte();
            break;
        }
    }
    if (version < '6' || version > '9') return 9;
    S.dialect = version > '6' ? 2 : 1;
    skipRecord();

    emitHeaderAndInitState();
    int result = 0;
    for (;;) {
        const int16_t number = readWiziDrawRecordNumber();
        if (number == -1 || number == 9) break;
        S.terminator = ',';
        const WiziDrawRecord* record = nullptr;
        for (const WiziDrawRecord& r : WiziDrawRecordTable)
            if (r.number == number) {
                record = &r;
                break;
            }
        if (record == nullptr) {
            skipRecord();
            continue;
        }
        result = record->handler();
        if (result != 0) break;
    }
    if (S.points != nullptr) freeTracked(S.points);
    S.points = nullptr;
    S.pointCapacity = 0;
    if (result > 1) return result;
    emitEndAndFreeState();
    return 0;
}
