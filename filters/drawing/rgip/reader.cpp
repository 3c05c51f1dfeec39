// The RGIP reader: statements of an RGIP metafile read token by token from the
// conversion stream and written as graphics intermediate records onto it.
#include <cstring>

#include "filters/drawing/rgip/rgip.h"
#include "gfxformat/emit.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"

RgipReaderState rgipReader;

namespace {

RgipReaderState& R = rgipReader;
RgipStatementBuffer& S = rgipReader.statement;

constexpr const char* FORMAT_NAME = "Uniplex RGIP";
constexpr uint16_t PAGE_SIDE = 300;
constexpr uint32_t STREAM_BUFFER = 2048;

const int16_t PenStyles[9] = {1, 1, 3, 2, 4, 3, 2, 5, 5};
const int16_t BrushStyles[9] = {9, 1, 4, 3, 2, 5, 7, 8, 9};
const char* const FontFamilies[4] = {"", "Helvetica", "Times", "Courier"};
const char* const FontSuffixes[5] = {"", "", "Bold", "Italic", "Bold Italic"};

bool isSeparator(int c) { return c == ' ' || c == '\r' || c == '\n'; }

// The bytes a token's fast scan stops at: separators and the bytes with a rule
// of their own (true: stop).
struct SpecialBytes {
    bool stop[256] = {};
    constexpr SpecialBytes() {
        for (uint8_t c : {' ', '\r', '\n', '(', ')', '\\', '.', '[', ']'}) stop[c] = true;
    }
    constexpr bool operator[](uint8_t c) const { return stop[c]; }
};
constexpr SpecialBytes TokenStopBytes;

const char* operandText(int k) {
    return k >= 0 && k < S.operandCount && S.operands[k] != nullptr ? S.operands[k] : "";
}

// Line and fill style codes: modulo 16, 1 above 8.
int16_t styleCode(int16_t v) {
    const int16_t c = static_cast<int16_t>(static_cast<uint16_t>(v) % 16);
    return c > 8 ? 1 : c;
}

int16_t colourCode(int16_t v) {
    const int16_t c = static_cast<int16_t>(static_cast<uint16_t>(v) % 16);
    return c == 0 ? 16 : c;
}

int16_t classCode(int16_t v) { return v >= 1 && v <= 8 ? v : 1; }

bool sameKeyword(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 0x20);
        if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 0x20);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// The line attributes at operands k to k + 2: width, style code, colour code.
void penFromOperands(int k) {
    setRgipPen(parseRgipOperand(k), styleCode(parseRgipOperand(k + 1)), colourCode(parseRgipOperand(k + 2)));
}

void brushFromOperands(int k) {
    setRgipBrush(styleCode(parseRgipOperand(k)), colourCode(parseRgipOperand(k + 1)));
}

}  // namespace

const RgipKeywordRow RgipKeywordTable[7] = {
    {"BOX", readRgipBox},   {"LINE", readRgipLine}, {"POLY", readRgipPoly}, {"ARC", readRgipArc},
    {"TEXT", readRgipText}, {"MARK", readRgipMark}, {"", nullptr},
};

void resetRgipReaderState() { rgipReader = RgipReaderState{}; }

void putIntermediateStreamByte(int byte) { putByte(byte); }

uint32_t rgipColour(int16_t code) {
    const RgipColour& c = RgipColourTable[colourCode(code) - 1];
    return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
}

int16_t parseRgipOperand(int k) {
    uint16_t value = 0;
    for (const char* p = operandText(k); *p; ++p) {
        const uint8_t b = static_cast<uint8_t>(*p);
        if (b == '-') return 0;
        if (b == '[' || b == ']') continue;
        value = static_cast<uint16_t>(value * 10u + static_cast<uint16_t>(b - 48));
    }
    return static_cast<int16_t>(value);
}

int16_t parseRgipSignedOperand(int k) {
    uint16_t value = 0;
    bool negative = false;
    for (const char* p = operandText(k); *p; ++p) {
        const uint8_t b = static_cast<uint8_t>(*p);
        if (b == '-') {
            negative = true;
            continue;
        }
        value = static_cast<uint16_t>(value * 10u + static_cast<uint16_t>(b - 48));
    }
    return static_cast<int16_t>(negative ? static_cast<uint16_t>(0u - value) : value);
}

int16_t scaleRgipX(int16_t v) { return static_cast<int16_t>(100 * int32_t{v} / R.xPercent); }
int16_t scaleRgipY(int16_t v) { return static_cast<int16_t>(100 * int32_t{v} / R.yPercent); }

void setRgipPen(int16_t width, int16_t styleCode, int16_t colourCode) {
    if (width == R.penWidth && styleCode == R.penStyle && colourCode == R.penColour) return;
    const int16_t style = styleCode >= 0 && styleCode <= 8 ? PenStyles[styleCode] : 1;
    emitPen(style, rgipColour(colourCode), width, width);
    R.penWidth = width;
    R.penStyle = styleCode;
    R.penColour = colourCode;
}

void setRgipBrush(int16_t styleCode, int16_t colourCode) {
    if (styleCode == R.brushStyle && colourCode == R.brushColour) return;
    const int16_t style = styleCode >= 0 && styleCode <= 8 ? BrushStyles[styleCode] : 1;
    emitBrush(style, rgipColour(colourCode));
    R.brushStyle = styleCode;
    R.brushColour = colourCode;
}

void skipRgipComment() {
    for (;;) {
        const int c = getByte();
        if (c < 0 || c == '\n') return;
    }
}

// A token keeps its first 511 bytes and is read on to its end. A '\' makes the
// byte after it count for nothing in the depth of parentheses; both are kept.
int readRgipToken() {
    int c;
    for (;;) {
        c = getByte();
        if (c < 0) return -1;
        if (c == '%' && S.operandCount == 0) {
            skipRgipComment();
            continue;
        }
        if (!isSeparator(c)) break;
    }
    size_t n = 0;
    S.token[n++] = static_cast<char>(c);
    int depth = c == '(' ? 1 : c == ')' ? -1 : 0;
    bool escaped = c == '\\';
    bool storing = true;
    for (;;) {
        // Plain bytes outside strings are taken from the loaded input in place.
        const uint8_t* at;
        const uint32_t loaded = depth == 0 && !escaped && storing ? loadedInput(&at) : 0;
        if (loaded > 0) {
            uint32_t i = 0;
            while (i < loaded && !TokenStopBytes[at[i]]) {
                if (n < RGIP_TOKEN_AREA - 1) S.token[n++] = static_cast<char>(at[i]);
                ++i;
            }
            takeLoadedInput(i);
            if (i == loaded) continue;
        }
        c = getByte();
        if (c < 0) break;  // the end of the input ends the token; the next read answers it
        if (c == '\r') getByte();
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && isSeparator(c)) {
            break;
        }
        if (c == '.' && depth == 0) storing = false;
        if (storing && c != '[' && c != ']' && n < RGIP_TOKEN_AREA - 1) S.token[n++] = static_cast<char>(c);
    }
    S.token[n] = 0;
    S.tokenLength = n;
    const uint8_t first = static_cast<uint8_t>(S.token[0]);
    if (first >= 'A' && first <= 'Z') return 1;
    if (++S.operandCount >= RGIP_OPERANDS) exitFilter(EXIT_NO_MEMORY);
    return 0;
}

int readRgipStatement() {
    S.operandCount = 0;
    S.poolUsed = 0;
    S.keyword = nullptr;
    for (;;) {
        const int kind = readRgipToken();
        if (kind < 0) return -1;
        if (S.tokenLength + S.poolUsed + 1 >= RGIP_POOL_AREA) exitFilter(EXIT_NO_MEMORY);
        char* at = S.pool + S.poolUsed;
        std::memcpy(at, S.token, S.tokenLength + 1);
        S.poolUsed += S.tokenLength + 1;
        if (kind == 1) {
            S.keyword = at;
            return 1;
        }
        S.operands[S.operandCount - 1] = at;
    }
}

int readRgipLine() {
    const int16_t x0 = scaleRgipX(parseRgipOperand(0)), y0 = scaleRgipY(parseRgipOperand(1));
    const int16_t x1 = scaleRgipX(parseRgipOperand(2)), y1 = scaleRgipY(parseRgipOperand(3));
    penFromOperands(4);
    emitMoveTo(x0, y0);
    emitLineTo(x1, y1);
    return 0;
}

int readRgipBox() {
    const int16_t x = parseRgipOperand(0), y = parseRgipOperand(1);
    const int16_t dx = parseRgipOperand(2), dy = parseRgipOperand(3);
    penFromOperands(4);
    brushFromOperands(7);
    emitRectangle(scaleRgipX(x), scaleRgipY(y), scaleRgipX(static_cast<int16_t>(x + dx)),
                  scaleRgipY(static_cast<int16_t>(y + dy)));
    return 0;
}

// The points are the operand pairs before the "]" token (an odd one left out)
// and the five attributes follow it; without a "]" every operand but the last
// five is a coordinate.
int readRgipPoly() {
    const int m = S.operandCount;
    int end = -1;
    for (int k = 0; k < m && end < 0; ++k)
        if (operandText(k)[0] == ']') end = k;
    const int attributes = end >= 0 ? end + 1 : m - 5;
    const int coordinates = end >= 0 ? end : m - 5;
    const int k = coordinates > 0 ? coordinates / 2 : 0;
    if (k < 1) return 0;
    IntPoint* points = static_cast<IntPoint*>(allocTracked(sizeof(IntPoint) * static_cast<size_t>(k)));
    if (points == nullptr) return EXIT_NO_MEMORY;
    for (int i = 0; i < k; ++i) {
        points[i].x = scaleRgipX(parseRgipOperand(2 * i));
        points[i].y = scaleRgipY(parseRgipOperand(2 * i + 1));
    }
    penFromOperands(attributes);
    brushFromOperands(attributes + 3);
    emitPolygon(static_cast<uint16_t>(k), points);
    freeTracked(points);
    return 0;
}

// Only a whole circle is drawn, as an ellipse record.
int readRgipArc() {
    const int16_t cx = scaleRgipX(parseRgipOperand(0)), cy = scaleRgipY(parseRgipOperand(1));
    const int16_t r = parseRgipOperand(2);
    int32_t start = parseRgipSignedOperand(3);
    const int32_t extent = parseRgipSignedOperand(4);
    penFromOperands(5);
    brushFromOperands(8);
    if (start < 0) start += 360;
    int32_t a = 450 - start;
    if (a > 360) a -= 360;
    int32_t e = a - extent;
    if (e > 360)
        e = 360 - e;
    else if (e < 0)
        e += 360;
    if (extent > 0) a = e;
    if (a == 0 && (extent == 360 || extent == -360)) emitEllipse(cx, cy, scaleRgipX(r), scaleRgipY(r));
    return 0;
}

int readRgipText() {
    int16_t x = parseRgipOperand(0);
    int16_t y = parseRgipOperand(1);
    const int16_t alignment = parseRgipOperand(2), angle = parseRgipOperand(3);
    // The string without its parentheses, each '\' giving the byte after it.
    char text[RGIP_TEXT_KEPT + 1];
    size_t length = 0;
    for (const char* p = operandText(4); *p && length < RGIP_TEXT_KEPT; ++p) {
        if (*p == '\\') {
            if (*++p == 0) break;
        } else if (*p == '(' || *p == ')') {
            continue;
        }
        text[length++] = *p;
    }
    text[length] = 0;
    int16_t font = static_cast<int16_t>(static_cast<uint16_t>(parseRgipOperand(5)) % 16);
    if (font < 1 || font > 3) font = 1;
    int16_t style = static_cast<int16_t>(static_cast<uint16_t>(parseRgipOperand(6)) % 16);
    if (style > 4) style = 1;
    const int16_t sizeClass = classCode(parseRgipOperand(7));
    setRgipPen(1, 1, colourCode(parseRgipOperand(8)));
    const uint16_t size = static_cast<uint16_t>(300 * sizeClass);
    char face[32];
    std::strcpy(face, FontFamilies[font]);
    std::strcat(face, FontSuffixes[style]);
    emitTextAngle(static_cast<int16_t>(static_cast<uint16_t>(angle) * 100u));
    emitFont(static_cast<int16_t>(size), face);
    const uint16_t width = static_cast<uint16_t>(
        static_cast<uint16_t>(static_cast<uint16_t>(length * size) * 3u) / 7u);
    const uint16_t shift = alignment == 1 ? width / 2 : alignment == 2 ? width : 0;
    if (angle == 0) x = static_cast<int16_t>(x - shift);
    if (angle == 90) y = static_cast<int16_t>(y - shift);
    if (x < 0) x = 0;
    emitText(scaleRgipX(x), scaleRgipY(y), text);
    emitTextAngle(0);
    return 0;
}

int readRgipMark() {
    const int16_t x = scaleRgipX(parseRgipOperand(0)), y = scaleRgipY(parseRgipOperand(1));
    const int16_t sizeClass = classCode(parseRgipOperand(2));
    const int16_t style = styleCode(parseRgipOperand(3));
    const int16_t colour = colourCode(parseRgipOperand(4));
    const int16_t size = RgipMarkerSizes[sizeClass - 1];
    emitMarkerStyle(style, size, size, rgipColour(colour));
    emitMarker(x, y);
    return 0;
}

int runRgipReader(uint16_t width, uint16_t height) {
    if (width == 0 || height == 0) width = height = PAGE_SIDE;
    R.xPercent = R.yPercent = 100;
    if (height < width) R.yPercent = static_cast<int32_t>(uint32_t{width} * 100 / height);
    if (height > width) R.xPercent = static_cast<int32_t>(uint32_t{height} * 100 / width);
    const uint32_t units = 1000000u / (width > height ? width : height);
    emitHeader();
    emitFrame(RGIP_MODULE, static_cast<int16_t>(units), 0, 0, static_cast<int16_t>(uint32_t{width} * units / 100),
              static_cast<int16_t>(uint32_t{height} * units / 100));
    emitBackgroundColour(0);
    while (readRgipStatement() >= 0) {
        for (const RgipKeywordRow* row = RgipKeywordTable; row->keyword[0]; ++row) {
            if (!sameKeyword(S.keyword, row->keyword)) continue;
            const int r = row->handler();
            if (r != 0) return r;
            break;
        }
    }
    emitEnd();
    return 0;
}

int startRgipReader(int argc, char** argv) {
    resetRgipReaderState();
    parseArguments(argc, argv);
    const KernelOptions& o = kernelState.options;
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", FORMAT_NAME)) exitFilter(0);
    startProgress(getFileSize(o.foreignFile.c_str()), PROGRESS_READER);
    const int input = o.foreignFile.empty() ? -1 : openFile(o.foreignFile.c_str(), OPEN_READ);
    if (input < 0) exitFilter(1);
    const int output = openFile(o.intermediateName.c_str(), OPEN_CREATE);
    if (output < 0) exitFilter(EXIT_TEMP_FILE_ERROR);
    if (openStream(input, output, STREAM_BUFFER) != 0) exitFilter(EXIT_NO_MEMORY);
    setEmitterByteSink(putIntermediateStreamByte);
    const int r = runRgipReader(PAGE_SIDE, PAGE_SIDE);
    if (r != 0) exitFilter(r);
    closeStream();
    closeFile(output);
    closeFile(input);
    finishProgress();
    return 0;
}
