// The real-coordinate pass output and its emitters.
#include "kernel/conversion_local.h"
#include "gfxformat/pass.h"

#include <cmath>
#include <cstring>
#include <string>

#include "gfxformat/format.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "platform/dos/dos.h"

CONVERSION_LOCAL PassState passState;

namespace {

PassState& ps() { return passState; }

void putString(const char* text) {
    for (; *text; ++text) putPassByte(static_cast<uint8_t>(*text));
    putPassByte(0);
}

void header32(uint16_t opcode, uint64_t length) {
    if (length > RECORD_LENGTH_MAX) graphicsFatalExit(EXIT_CONVERTER_FAILED);
    const uint32_t l = static_cast<uint32_t>(length);
    writeRealRecordHeader(opcode, static_cast<uint16_t>(l & 0xFFFF), static_cast<uint16_t>(l >> 16));
}

void putPoint(double x, double y) {
    putPassReal(trackRealCoordinate(x, 0));
    putPassReal(trackRealCoordinate(y, 1));
}

// The box of a conic's whole curve when the conic is an ellipse: its centre and
// its half extents along x and y. False for parabolas, hyperbolas and conics with
// no curve, whose drawn arcs the end points bound.
bool ellipseBox(const double k[6], double& cx, double& cy, double& hx, double& hy) {
    const double A = k[0], B = k[1], C = k[2], D = k[3], E = k[4], F = k[5];
    const double det = 4 * A * C - B * B;
    if (!(det > 0.0)) return false;
    cx = (B * E - 2 * C * D) / det;
    cy = (B * D - 2 * A * E) / det;
    // The value at the centre; the curve is A u^2 + B u v + C v^2 = -value.
    const double value = F + (D * cx + E * cy) / 2;
    if (!(A * value < 0.0)) return false;
    hx = std::sqrt(-4 * C * value / det);
    hy = std::sqrt(-4 * A * value / det);
    return std::isfinite(cx) && std::isfinite(cy) && std::isfinite(hx) && std::isfinite(hy);
}

void trackBox(double cx, double cy, double hx, double hy) {
    trackRealCoordinate(cx - hx, 0), trackRealCoordinate(cx + hx, 0);
    trackRealCoordinate(cy - hy, 1), trackRealCoordinate(cy + hy, 1);
}

int pointsRecord(uint16_t opcode, double x1, double y1, double x2, double y2) {
    header32(opcode, 32);
    putPoint(x1, y1);
    putPoint(x2, y2);
    return 0;
}

int arcRecord(uint16_t opcode, double cx, double cy, double rx, double ry, double sx, double sy, double ex,
              double ey) {
    header32(opcode, 64);
    putPassReal(cx), putPassReal(cy), putPassReal(rx), putPassReal(ry);
    trackBox(cx, cy, rx, ry);
    putPoint(sx, sy);
    putPoint(ex, ey);
    return 0;
}

void countedHeader(uint16_t opcode, uint16_t count) {
    header32(opcode, 16u * uint64_t(count) + 2u);
    putPassWord(count);
}

int pointArrayRecord(uint16_t opcode, uint16_t count, const RealPointXY* points) {
    countedHeader(opcode, count);
    for (uint16_t i = 0; i < count; ++i) putPoint(points[i].x, points[i].y);
    return 0;
}

int emptyRecord(uint16_t opcode) {
    writeRealRecordHeader(opcode, 0, 0);
    return 0;
}

int wordRecord(uint16_t opcode, int16_t value) {
    writeRealRecordHeader(opcode, 2, 0);
    putPassWord(static_cast<uint16_t>(value));
    return 0;
}

int colourRecord(uint16_t opcode, uint32_t colour) {
    writeRealRecordHeader(opcode, 3, 0);
    putPassColour(colour);
    return 0;
}

void closePassFile() {
    PassState& p = ps();
    if (p.handle < 0) return;
    closeFile(p.handle);
    p.handle = -1;
}

}  // namespace

void resetPassState() { passState = PassState{}; }

// ---- real values ----------------------------------------------------------------------

double* returnReal(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3) {
    const uint64_t bits = uint64_t{w0} | uint64_t{w1} << 16 | uint64_t{w2} << 32 | uint64_t{w3} << 48;
    std::memcpy(&ps().realResult, &bits, sizeof bits);
    return &ps().realResult;
}

double* loadReal(const double* address) {
    ps().loadedReal = *address;
    return &ps().loadedReal;
}

void copyReal(double* to, const double* from) { *to = *from; }
void storeReal(double* address, double value) { *address = value; }

// ---- pass output ----------------------------------------------------------------------------

int openPassOutput(const char* name) {
    PassState& p = ps();
    p.position = 0;
    p.fill = 0;
    p.headerWritten = p.frameWritten = false;
    p.pointsLeft = 0;
    p.fontSize = 0.0;
    std::string candidate = name;
    int h = -1;
    for (int tries = 0; tries < PASS_NAME_TRIES; ++tries) {
        h = createNewFile(candidate.c_str());
        if (h >= 0 || dosGetExtendedError() != DOSERR_FILE_EXISTS) break;
        // Taken since the name was made: the next one beside it.
        if (makeTempName(candidate.c_str(), candidate) != 0) break;
    }
    if (h < 0) graphicsFatalExit(EXIT_OPEN_FAILED);
    p.handle = h;
    // Deleted from here on whenever the run ends, also when the pass fails.
    registerGraphicsTempName(candidate.c_str());
    size_t n = candidate.size() + 1;
    p.name = static_cast<char*>(allocTracked(n));
    if (p.name == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    std::memcpy(p.name, candidate.c_str(), n);
    return h;
}

void putPassByte(int byte) {
    PassState& p = ps();
    if (p.fill >= GRAPHICS_BUFFER_SIZE) flushPassOutput();
    p.buffer[p.fill++] = static_cast<uint8_t>(byte);
}

namespace {

// count bytes as as many putPassByte calls put them: a run that fits the
// buffer is copied at once, one that reaches past its end goes byte by byte
// through the flush.
inline void putPassRun(const uint8_t* bytes, uint32_t count) {
    PassState& p = ps();
    if (p.fill + count <= GRAPHICS_BUFFER_SIZE) {
        std::memcpy(p.buffer + p.fill, bytes, count);
        p.fill += count;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) putPassByte(bytes[i]);
}

}  // namespace

void putPassWord(uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    putPassRun(bytes, 2);
}

void putPassColour(uint32_t rgb) {
    putPassByte(rgb & 0xFF);
    putPassByte((rgb >> 8) & 0xFF);
    putPassByte((rgb >> 16) & 0xFF);
}

void putPassLong(uint32_t value) {
    putPassWord(static_cast<uint16_t>(value & 0xFFFF));
    putPassWord(static_cast<uint16_t>(value >> 16));
}

void putPassReal(double value) {
    uint8_t bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    putPassRun(bytes, sizeof bytes);
}

void putPassString(const char* text) { putString(text); }

void flushPassOutput() {
    PassState& p = ps();
    if (p.fill == 0) return;
    int32_t w = writeFile(p.handle, p.buffer, p.fill);
    if (w < 0) graphicsFatalExit(EXIT_WRITE_ERROR);
    if (static_cast<uint32_t>(w) != p.fill) graphicsFatalExit(EXIT_DISK_FULL);
    p.position += p.fill;
    p.fill = 0;
}

int32_t seekPassOutput(int handle, uint32_t position) {
    PassState& p = ps();
    if (p.handle < 0 || handle != p.handle || position > 0x7FFFFFFFu) return -1;
    flushPassOutput();
    int32_t r = seekFile(handle, static_cast<int32_t>(position), 0);
    if (r < 0) graphicsFatalExit(EXIT_WRITE_ERROR);
    p.position = static_cast<uint32_t>(r);
    return r;
}

void writeRealRecordHeader(uint16_t opcode, uint16_t lengthLow, uint16_t lengthHigh) {
    PassState& p = ps();
    if (opcode == (OP_FLAG | OP_HEADER)) {
        p.headerWritten = true;
    } else if (opcode == (OP_FLAG | OP_FRAME)) {
        p.frameWritten = true;
    } else if (p.headerWritten && !p.frameWritten) {
        // Every picture has its frame second, whose corners the end patches:
        // a stream that draws before it has one gets the default frame.
        const double s = PASS_DEFAULT_HALF_SIZE;
        emitFrameReal(PASS_DEFAULT_SOURCE, PASS_DEFAULT_UNITS, -s, -s, s, s);
    }
    if (lengthHigh == 0 && lengthLow <= 254) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                                  static_cast<uint8_t>(lengthLow)};
        putPassRun(bytes, 3);
        return;
    }
    putPassWord(opcode);
    putPassByte(RECORD_LENGTH_ESCAPE);
    if (lengthHigh != 0 || (lengthLow & RECORD_LENGTH_LONG) != 0)
        putPassWord(static_cast<uint16_t>(lengthHigh | RECORD_LENGTH_LONG));
    putPassWord(lengthLow);
}

void reopenPassAsInput() {
    PassState& p = ps();
    flushPassOutput();
    closePassFile();
    closeGraphicsInput();
    openGraphicsInput(p.name);
}

double trackRealCoordinate(double value, int axis) {
    PassState& p = ps();
    if (axis == 0) {
        if (value < p.minX) p.minX = value;
        if (value > p.maxX) p.maxX = value;
    } else if (axis == 1) {
        if (value < p.minY) p.minY = value;
        if (value > p.maxY) p.maxY = value;
    }
    p.realResult = value;
    return value;
}

// ---- emitters ------------------------------------------------------------------------------------

int emitHeaderReal() {
    writeRealRecordHeader(OP_FLAG | OP_HEADER, GRAPHICS_HEADER_LENGTH, 0);
    putString(GRAPHICS_HEADER_TEXT);
    return 0;
}

int emitFrameReal(uint16_t source, double units, double c1, double c2, double c3, double c4) {
    PassState& p = ps();
    writeRealRecordHeader(OP_FLAG | OP_FRAME, 44, 0);
    putPassWord(source);
    putPassWord(1);
    putPassReal(units);
    putPassReal(c1), putPassReal(c2), putPassReal(c3), putPassReal(c4);
    p.minX = c3, p.maxX = c1, p.minY = c4, p.maxY = c2;
    return 0;
}

int emitMoveToReal(double x, double y) {
    header32(OP_FLAG | OP_MOVE_TO, 16);
    putPoint(x, y);
    return 0;
}

int emitLineToReal(double x, double y) {
    header32(OP_FLAG | OP_LINE_TO, 16);
    putPoint(x, y);
    return 0;
}

int emitMarkerReal(double x, double y) {
    header32(OP_FLAG | OP_MARKER, 16);
    putPoint(x, y);
    return 0;
}

int emitRectangleReal(double x1, double y1, double x2, double y2) {
    return pointsRecord(OP_FLAG | OP_RECTANGLE, x1, y1, x2, y2);
}

int emitRoundedRectangleReal(double x1, double y1, double x2, double y2, double xRadius, double yRadius) {
    header32(OP_FLAG | OP_ROUNDED_RECTANGLE, 48);
    putPoint(x1, y1);
    putPoint(x2, y2);
    putPassReal(xRadius);
    putPassReal(yRadius);
    return 0;
}

int emitEllipseReal(double cx, double cy, double xRadius, double yRadius) {
    header32(OP_FLAG | OP_ELLIPSE, 32);
    putPassReal(cx), putPassReal(cy), putPassReal(xRadius), putPassReal(yRadius);
    trackBox(cx, cy, xRadius, yRadius);
    return 0;
}

int emitArcReal(double cx, double cy, double xRadius, double yRadius, double startX, double startY, double endX,
                double endY) {
    return arcRecord(OP_FLAG | OP_ARC, cx, cy, xRadius, yRadius, startX, startY, endX, endY);
}

int emitPieReal(double cx, double cy, double xRadius, double yRadius, double startX, double startY, double endX,
                double endY) {
    return arcRecord(OP_FLAG | OP_PIE, cx, cy, xRadius, yRadius, startX, startY, endX, endY);
}

int emitArcVariantReal(double cx, double cy, double xRadius, double yRadius, double startX, double startY,
                       double endX, double endY) {
    return arcRecord(OP_FLAG | 28, cx, cy, xRadius, yRadius, startX, startY, endX, endY);
}

int emitBezierReal(const double values[8]) {
    header32(OP_FLAG | OP_BEZIER, 64);
    for (int i = 0; i < 8; i += 2) putPoint(values[i], values[i + 1]);
    return 0;
}

int beginPolylineReal(uint16_t count) {
    countedHeader(OP_FLAG | OP_POLYLINE, count);
    ps().pointsLeft = count;
    return 0;
}

int beginPolygonReal(uint16_t count) {
    countedHeader(OP_FLAG | OP_POLYGON, count);
    ps().pointsLeft = count;
    return 0;
}

int addPolyPointReal(double x, double y) {
    PassState& p = ps();
    if (p.pointsLeft == 0) return -1;
    putPoint(x, y);
    --p.pointsLeft;
    return 0;
}

int endPolyReal() {
    PassState& p = ps();
    for (; p.pointsLeft != 0; --p.pointsLeft) {
        putPassReal(0.0);
        putPassReal(0.0);
    }
    return 0;
}

int emitPolylineReal(uint16_t count, const RealPointXY* points) {
    return pointArrayRecord(OP_FLAG | OP_POLYLINE, count, points);
}
int emitPolygonReal(uint16_t count, const RealPointXY* points) {
    return pointArrayRecord(OP_FLAG | OP_POLYGON, count, points);
}
int emitPointListReal(uint16_t count, const RealPointXY* points) { return pointArrayRecord(OP_FLAG | 13, count, points); }

int emitPenReal(int16_t style, uint32_t colour, double widthX, double widthY) {
    writeRealRecordHeader(OP_FLAG | OP_PEN, 21, 0);
    putPassWord(static_cast<uint16_t>(style));
    putPassColour(colour);
    putPassReal(widthX);
    putPassReal(widthY);
    return 0;
}

int emitBrushReal(int16_t style, uint32_t colour) {
    writeRealRecordHeader(OP_FLAG | OP_BRUSH, 7, 0);
    putPassWord(static_cast<uint16_t>(style));
    putPassColour(colour);
    putPassWord(0);
    return 0;
}

int emitMarkerStyleReal(int16_t style, double xSize, double ySize, uint32_t colour) {
    writeRealRecordHeader(OP_FLAG | OP_MARKER_STYLE, 21, 0);
    putPassWord(static_cast<uint16_t>(style));
    putPassReal(xSize);
    putPassReal(ySize);
    putPassColour(colour);
    return 0;
}

int emitPaletteReal(uint16_t count, const uint8_t* triples) {
    header32(OP_FLAG | OP_PALETTE, 3u * uint64_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* t = triples + 3 * i;
        putPassByte(t[2]), putPassByte(t[1]), putPassByte(t[0]);
    }
    return 0;
}

int emitColourTableReal(uint16_t count, const uint16_t* triples) {
    header32(OP_FLAG | OP_COLOUR_TABLE, 6u * uint64_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t* t = triples + 3 * i;
        putPassWord(t[2]), putPassWord(t[1]), putPassWord(t[0]);
    }
    return 0;
}

int emitGreyLevelsReal(uint16_t count, int16_t exponent, const uint16_t* values) {
    header32(OP_FLAG | OP_GREY_LEVELS, 2u * (uint64_t(count) + 1));
    putPassWord(static_cast<uint16_t>(exponent));
    for (uint32_t i = 0; i < count; ++i) putPassWord(values[i]);
    return 0;
}

int emitFontReal(double size, const char* face) {
    header32(OP_FLAG | OP_FONT, uint64_t(std::strlen(face)) + 9);
    putPassReal(size);
    putString(face);
    ps().fontSize = std::isfinite(size) ? std::fabs(size) : 0.0;
    return 0;
}

int emitTextReal(double x, double y, const char* text) {
    header32(OP_FLAG | OP_TEXT, uint64_t(std::strlen(text)) + 17);
    putPoint(x, y);
    putString(text);
    // The frame holds the text's height around its position, whichever way it runs.
    const double h = ps().fontSize;
    trackBox(x, y, h, h);
    return 0;
}

int emitStringRecordReal(const char* text) {
    header32(OP_FLAG | 37, uint64_t(std::strlen(text)) + 1);
    putString(text);
    return 0;
}

int emitTextAngleReal(uint16_t hundredthsOfDegree) {
    writeRealRecordHeader(OP_FLAG | OP_TEXT_ANGLE, 2, 0);
    putPassWord(hundredthsOfDegree);
    return 0;
}
int emitFirstEnumerationReal(int16_t value) { return wordRecord(OP_FLAG | 40, value); }
int emitSecondEnumerationReal(int16_t value) { return wordRecord(OP_FLAG | 41, value); }
int emitBackgroundColourReal(uint32_t colour) { return colourRecord(OP_FLAG | OP_BACKGROUND_COLOUR, colour); }
int emitPageColourReal(uint32_t colour) { return colourRecord(OP_FLAG | OP_PAGE_COLOUR, colour); }

int emitCurveSegmentReal(const double coefficients[6], double x1, double y1, double x2, double y2) {
    header32(OP_FLAG | OP_CONIC_ARC, 80);
    for (int i = 0; i < 6; ++i) putPassReal(coefficients[i]);
    // An elliptic arc may bulge past its end points: the frame holds its whole ellipse.
    double cx, cy, hx, hy;
    if (ellipseBox(coefficients, cx, cy, hx, hy)) trackBox(cx, cy, hx, hy);
    putPoint(x1, y1);
    putPoint(x2, y2);
    return 0;
}

int beginPathReal() { return emptyRecord(OP_FLAG | OP_PATH_BEGIN); }
int endPathReal() { return emptyRecord(OP_FLAG | OP_PATH_END); }
int beginCompositeReal() { return emptyRecord(OP_FLAG | OP_COMPOSITE_BEGIN); }
int endCompositeReal() { return emptyRecord(OP_FLAG | OP_COMPOSITE_END); }

int endPictureReal() {
    PassState& p = ps();
    emptyRecord(OP_END);
    seekPassOutput(p.handle, PASS_FRAME_CORNERS_OFFSET);
    putPassReal(p.minX);
    putPassReal(p.minY);
    putPassReal(p.maxX);
    putPassReal(p.maxY);
    reopenPassAsInput();
    return 0;
}
