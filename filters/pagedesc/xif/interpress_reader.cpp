// The XIF reader's Interpress mode: tokens of the Interpress encoding onto an
// operand stack, the operators that build a pixel array and its colour model,
// and at END the raster picture into the graphics intermediate. Everything
// else a master may draw is ignored or dropped.
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "filters/pagedesc/xif/xifreader.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

InterpressState interpressState;

void resetInterpressState() {
    interpressState.~InterpressState();
    new (&interpressState) InterpressState();
}

namespace {

InterpressState& P = interpressState;

// Sequence types.
constexpr int SEQ_INTEGER = 2;
constexpr int SEQ_RATIONAL = 4;
constexpr int SEQ_IDENTIFIER = 5;
constexpr int SEQ_PIXEL_VECTOR = 9;

constexpr int32_t SHORT_NUMBER_BIAS = 4000;
constexpr int32_t SIDE_MAX = 32767;
constexpr int32_t SAMPLE_MAX = 255;
constexpr uint32_t SAMPLE_BITS_MAX = 8;
constexpr int32_t PALETTE_MAX = 256;
constexpr int TRANSFORM_ELEMENTS = 9;

// Operators.
constexpr int32_t OP_MASTER_END = 103;
constexpr int32_t OP_TRANSLATE = 162;
constexpr int32_t OP_ROTATE = 163;
constexpr int32_t OP_CONCAT = 165;
constexpr int32_t OP_DUP = 181;
constexpr int32_t OP_MAKEVEC = 283;
constexpr int32_t OP_FINDCOLORMODELOPERATOR = 422;
constexpr int32_t OP_MAKEPIXELARRAY = 450;

bool nested(const InterpressItem& item) { return item.type == IP_VECTOR || item.type == IP_TRANSFORM; }

InterpressItem numberItem(double v) {
    InterpressItem item;
    item.type = IP_NUMBER;
    item.real = v;
    item.value = static_cast<int32_t>(v >= 2147483647.0 ? 2147483647.0 : v <= -2147483648.0 ? -2147483648.0
                                      : std::isnan(v) ? 0.0 : v);
    return item;
}

InterpressItem countItem(uint16_t type, int32_t count) {
    InterpressItem item;
    item.type = type;
    item.value = count;
    return item;
}

// The number of stack slots the items from index down take, `need` of them
// with their elements; -1 when they run below the bottom.
long spanBelow(long index, long need) {
    long at = index;
    while (need > 0) {
        if (at < 0) return -1;
        const InterpressItem& item = P.stack[at];
        --need;
        if (item.type == IP_VECTOR) need += item.value;
        else if (item.type == IP_TRANSFORM) need += TRANSFORM_ELEMENTS;
        --at;
    }
    return index - at;
}

// Pops one item with all its elements, releasing them.
bool dropInterpressItem() {
    long need = 1;
    while (need > 0) {
        InterpressItem item;
        if (!popInterpressItem(item)) return false;
        --need;
        if (item.type == IP_VECTOR) need += item.value;
        else if (item.type == IP_TRANSFORM) need += TRANSFORM_ELEMENTS;
        releaseInterpressItem(item);
    }
    return true;
}

// The top item when it is a number (anything else is popped and released).
bool popNumberItem(InterpressItem& item) {
    if (!popInterpressItem(item)) return false;
    if (item.type == IP_NUMBER) return true;
    releaseInterpressItem(item);
    return false;
}

bool popNumber(double& v) {
    InterpressItem item;
    if (!popNumberItem(item)) return false;
    v = item.real;
    return true;
}

bool popInteger(int32_t& v) {
    InterpressItem item;
    if (!popNumberItem(item)) return false;
    v = item.value;
    return true;
}

// Pops count plain items, releasing them; false at a vector, a transform or
// the bottom.
bool popPlain(int count) {
    for (int i = 0; i < count; ++i) {
        InterpressItem item;
        if (!popInterpressItem(item)) return false;
        const bool plain = !nested(item);
        releaseInterpressItem(item);
        if (!plain) return false;
    }
    return true;
}

void releaseAll(InterpressItem* items, int n) {
    for (int i = 0; i < n; ++i) releaseInterpressItem(items[i]);
}

bool sameText(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// ---- tokens -------------------------------------------------------------------------------------

bool skipInput(uint32_t n) {
    uint8_t chunk[1024];
    while (n > 0) {
        const uint32_t want = n < sizeof chunk ? n : static_cast<uint32_t>(sizeof chunk);
        if (getGraphicsBytes(chunk, want) != want) return false;
        n -= want;
    }
    return true;
}

InterpressBlock* newBlock() {
    void* at = allocTracked(sizeof(InterpressBlock));
    if (!at) return nullptr;
    auto* b = new (at) InterpressBlock();
    b->references = 1;
    return b;
}

int readIdentifier(uint32_t length, InterpressItem& item) {
    InterpressBlock* b = newBlock();
    if (!b) return -1;
    const uint32_t kept = length < INTERPRESS_IDENTIFIER_MAX ? length : INTERPRESS_IDENTIFIER_MAX;
    item.type = IP_IDENTIFIER;
    item.block = b;
    if (getGraphicsBytes(b->text, kept) != kept || !skipInput(length - kept)) {
        releaseInterpressItem(item);
        return -1;
    }
    b->text[kept] = 0;
    b->length = kept;
    return 1;
}

int readPixelVector(uint32_t length, InterpressItem& item) {
    int32_t bits = 0, scan = 0;
    if (length < 4 || !readInterpressNumber(2, bits) || !readInterpressNumber(2, scan)) return -1;
    InterpressBlock* b = newBlock();
    if (!b) return -1;
    item.type = IP_PIXELS;
    item.value = bits;
    item.second = scan;
    item.block = b;
    b->buffer = createVirtualBuffer(INTERPRESS_PIXEL_BUFFER_SIZE);
    if (b->buffer < 0) {
        releaseInterpressItem(item);
        return -1;
    }
    uint8_t chunk[4096];
    for (uint32_t left = length - 4; left > 0;) {
        const uint32_t want = left < sizeof chunk ? left : static_cast<uint32_t>(sizeof chunk);
        if (getGraphicsBytes(chunk, want) != want || pushVirtualBytes(b->buffer, chunk, want) != 0) {
            releaseInterpressItem(item);
            return -1;
        }
        left -= want;
    }
    b->length = length - 4;
    return 1;
}

int readSequence(int type, uint32_t length, InterpressItem& item) {
    int32_t v = 0, d = 0;
    switch (type) {
        case SEQ_INTEGER:
            if (length < 1 || length > 4 || !readInterpressNumber(static_cast<int>(length), v)) return -1;
            item = numberItem(v);
            return 1;
        case SEQ_RATIONAL:
            if (length < 2 || length > 8 || length % 2 != 0) return -1;
            if (!readInterpressNumber(static_cast<int>(length / 2), v) ||
                !readInterpressNumber(static_cast<int>(length / 2), d))
                return -1;
            item = InterpressItem{};
            item.type = IP_RATIONAL;
            item.value = v;
            item.second = d;
            return 1;
        case SEQ_IDENTIFIER: return readIdentifier(length, item);
        case SEQ_PIXEL_VECTOR: return readPixelVector(length, item);
        default:
            // Not a literal this reader keeps: its bytes are passed over, and
            // the next token follows.
            if (!skipInput(length)) return -1;
            item = InterpressItem{};
            item.type = IP_OPERATOR;
            item.value = -1;
            return 1;
    }
}

// ---- operators ----------------------------------------------------------------------------------

void multiply(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a[3 * r + k] * b[3 * k + c];
            out[3 * r + c] = s;
        }
}

int translate() {
    double tx = 0, ty = 0;
    if (!popNumber(ty) || !popNumber(tx)) return -1;
    const double m[9] = {1, 0, 0, 0, 1, 0, tx, ty, 1};
    return pushTransform(m) ? 0 : -1;
}

int rotate() {
    double a = 0;
    if (!popNumber(a)) return -1;
    const double r = a * M_PI / 180.0;
    const double m[9] = {std::cos(r), std::sin(r), 0, -std::sin(r), std::cos(r), 0, 0, 0, 1};
    return pushTransform(m) ? 0 : -1;
}

int concat() {
    double a[9], b[9], m[9];
    if (!popTransform(b) || !popTransform(a)) return -1;
    multiply(a, b, m);
    return pushTransform(m) ? 0 : -1;
}

// A copy of the top item and of all its elements; blocks are shared.
int dup() {
    if (P.depth == 0) return -1;
    const long top = static_cast<long>(P.depth) - 1;
    const long span = spanBelow(top, 1);
    if (span < 0 || P.depth + static_cast<size_t>(span) > INTERPRESS_STACK_MAX) return -1;
    for (long i = top - span + 1; i <= top; ++i) {
        InterpressItem copy = P.stack[i];
        if (copy.block) ++copy.block->references;
        P.stack[P.depth++] = copy;
    }
    return 0;
}

int makeVector() {
    int32_t n = 0;
    if (!popInteger(n)) return -1;
    if (n < 0 || spanBelow(static_cast<long>(P.depth) - 1, n) < 0) return -1;
    return pushInterpressItem(countItem(IP_VECTOR, n)) ? 0 : -1;
}

int grayLinear() {
    InterpressItem v[3];
    const int n = popInterpressVector(v, 3);
    if (n < 0) return -1;
    bool ok = n >= 2;
    for (int i = 0; i < n; ++i) ok = ok && v[i].type == IP_NUMBER;
    const int64_t b = ok ? v[0].value : 0, c = ok ? v[1].value : 0;
    releaseAll(v, n);
    if (!ok || b >= c || c - b >= PALETTE_MAX) return -1;
    const uint16_t span = static_cast<uint16_t>(c - b);
    for (uint16_t k = 0; k <= span; ++k) {
        const uint16_t g = static_cast<uint16_t>(uint16_t(k * 255u) / span);
        const uint8_t grey = static_cast<uint8_t>(255 - (g > 255 ? 255 : g));
        std::memset(xifReader.masterPalette + 3 * k, grey, 3);
    }
    xifReader.masterColours = static_cast<uint16_t>(span + 1);
    P.havePalette = true;
    return 0;
}

int colourMap() {
    InterpressItem header;
    if (!popInterpressItem(header)) return -1;
    const int32_t n = header.value;
    if (header.type != IP_VECTOR || n < 0 || n > PALETTE_MAX) {
        releaseInterpressItem(header);
        return -1;
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        InterpressItem yes[3];
        const int got = popInterpressVector(yes, 3);
        if (got < 0) return -1;
        bool ok = got == 3;
        for (int k = 0; k < got; ++k) ok = ok && yes[k].type == IP_NUMBER;
        releaseAll(yes, got);
        if (!ok) return -1;
        const RgbColour c = yesToRgb(yes[0].value, yes[1].value, yes[2].value);
        uint8_t* e = xifReader.masterPalette + 3 * i;
        e[0] = static_cast<uint8_t>(c.red);
        e[1] = static_cast<uint8_t>(c.green);
        e[2] = static_cast<uint8_t>(c.blue);
    }
    xifReader.masterColours = static_cast<uint16_t>(n);
    P.havePalette = true;
    return 0;
}

int findColorModelOperator() {
    InterpressItem names[2];
    const int n = popInterpressVector(names, 2);
    if (n < 0) return -1;
    const bool ok = n == 2 && names[0].type == IP_IDENTIFIER && names[1].type == IP_IDENTIFIER &&
                    sameText(names[0].block->text, "Xerox");
    int kind = 0;
    if (ok) {
        const char* model = names[1].block->text;
        kind = sameText(model, "GrayLinear") ? 1 : sameText(model, "Map") ? 2 : sameText(model, "YESLinear") ? 3 : 0;
    }
    releaseAll(names, n);
    switch (kind) {
        case 1: return grayLinear();
        case 2: return colourMap();
        case 3: {
            InterpressItem header;
            if (!popInterpressItem(header)) return -1;
            const bool vector = header.type == IP_VECTOR;
            const int32_t count = header.value;
            releaseInterpressItem(header);
            for (int32_t i = 0; vector && i < count; ++i)
                if (!dropInterpressItem()) return -1;
            return vector ? 0 : -1;
        }
        default: return -1;
    }
}

int significantBits(int32_t v) {
    int n = 0;
    while (v > 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

int makePixelArray() {
    InterpressItem pixels;
    if (!popInterpressItem(pixels)) return -1;
    if (pixels.type != IP_PIXELS) {
        releaseInterpressItem(pixels);
        return -1;
    }
    double transform[9];
    int32_t interleaved = 0;
    bool ok = popTransform(transform) && popInteger(interleaved);
    if (ok && P.depth > 0 && P.stack[P.depth - 1].type == IP_NUMBER)
        ok = pushInterpressItem(countItem(IP_VECTOR, 1));
    InterpressItem maxima[3];
    const int n = ok ? popInterpressVector(maxima, 3) : -1;
    ok = n >= 1 && maxima[0].type == IP_NUMBER;
    const int32_t maximum = ok ? maxima[0].value : 0;
    releaseAll(maxima, n > 0 ? n : 0);
    int32_t samples = 0, width = 0, height = 0;
    ok = ok && popInteger(samples) && popInteger(width) && popInteger(height);
    // A picture the intermediate's 16-bit records and the raster reader can
    // hold: rows within the scan length, samples of 1 to 8 bits.
    const int32_t bits = pixels.value, scan = pixels.second;
    ok = ok && width >= 1 && width <= scan && width <= SIDE_MAX && height >= 1 && height <= SIDE_MAX &&
         maximum >= 1 && maximum <= SAMPLE_MAX && bits >= 1 && static_cast<uint32_t>(bits) <= SAMPLE_BITS_MAX;
    if (!ok) {
        releaseInterpressItem(pixels);
        return -1;
    }
    P.haveArray = true;
    P.width = width;
    P.height = height;
    P.rowBits = (bits * scan + 31) / 32 * 32;
    P.bitsPerPixel = significantBits(maximum);
    return pushInterpressItem(pixels) ? 0 : -1;
}

int end() {
    InterpressItem pixels;
    for (;;) {
        if (!popInterpressItem(pixels)) return -1;
        if (pixels.type == IP_PIXELS) break;
        releaseInterpressItem(pixels);
    }
    if (!P.havePalette || !P.haveArray) {
        releaseInterpressItem(pixels);
        return -1;
    }
    emitHeader();
    xifReader.headerWritten = true;
    emitFrame(XIF_READER_SOURCE, 72, 0, 0, static_cast<int16_t>(P.width), static_cast<int16_t>(P.height));
    setTaggedByteSource(pixels.block->buffer);
    const int16_t w = static_cast<int16_t>(P.width), h = static_cast<int16_t>(P.height);
    const int read = readXifRaster(0, 0, w, h, w, h, P.rowBits, P.bitsPerPixel, 0, 0);
    setTaggedByteSource(-1);
    emitEnd();
    xifReader.endWritten = true;
    releaseInterpressItem(pixels);
    clearInterpressStack();
    if (read < 0) return -1;
    P.rasterWritten = true;
    return 0;
}

}  // namespace

// ---- the stack ------------------------------------------------------------------------------------

void releaseInterpressItem(InterpressItem& item) {
    InterpressBlock* b = item.block;
    item.block = nullptr;
    if (!b || --b->references > 0) return;
    if (b->buffer >= 0) deleteVirtualBuffer(b->buffer);
    freeTracked(b);
}

void clearInterpressStack() {
    while (P.depth > 0) releaseInterpressItem(P.stack[--P.depth]);
}

bool pushInterpressItem(const InterpressItem& item) {
    if (P.depth >= INTERPRESS_STACK_MAX) {
        InterpressItem lost = item;
        releaseInterpressItem(lost);
        return false;
    }
    P.stack[P.depth++] = item;
    return true;
}

bool popInterpressItem(InterpressItem& item) {
    if (P.depth == 0) return false;
    item = P.stack[--P.depth];
    P.stack[P.depth].block = nullptr;
    return true;
}

int popInterpressVector(InterpressItem* elements, int most) {
    InterpressItem header;
    if (!popInterpressItem(header)) return -1;
    const int32_t n = header.value;
    if (header.type != IP_VECTOR || n < 0 || n > most) {
        releaseInterpressItem(header);
        return -1;
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        if (!popInterpressItem(elements[i]) || nested(elements[i])) {
            releaseAll(elements + i, n - i);
            return -1;
        }
    }
    return n;
}

bool pushTransform(const double m[9]) {
    if (P.depth + TRANSFORM_ELEMENTS + 1 > INTERPRESS_STACK_MAX) return false;
    for (int i = 0; i < TRANSFORM_ELEMENTS; ++i) P.stack[P.depth++] = numberItem(m[i]);
    P.stack[P.depth++] = countItem(IP_TRANSFORM, TRANSFORM_ELEMENTS);
    return true;
}

bool popTransform(double m[9]) {
    InterpressItem marker;
    if (!popInterpressItem(marker)) return false;
    const bool ok = marker.type == IP_TRANSFORM;
    releaseInterpressItem(marker);
    if (!ok) return false;
    for (int i = TRANSFORM_ELEMENTS - 1; i >= 0; --i)
        if (!popNumber(m[i])) return false;
    return true;
}

bool readInterpressNumber(int n, int32_t& value) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int b = getGraphicsByte();
        if (b < 0) return false;
        v = v << 8 | static_cast<uint32_t>(b);
    }
    value = static_cast<int32_t>(v);
    return true;
}

// ---- tokens and their execution ---------------------------------------------------------------------

int getInterpressItem(InterpressItem& item) {
    item = InterpressItem{};
    const int first = getGraphicsByte();
    if (first < 0) return 0;
    if (first < 0x80) {
        const int low = getGraphicsByte();
        if (low < 0) return -1;
        item = numberItem((first << 8 | low) - SHORT_NUMBER_BIAS);
        return 1;
    }
    const int kind = first & 0xE0, low5 = first & 0x1F;
    if (kind == 0x80) {
        item.type = IP_OPERATOR;
        item.value = low5;
        return 1;
    }
    if (kind == 0xA0) {
        const int l = getGraphicsByte();
        if (l < 0) return -1;
        item.type = IP_OPERATOR;
        item.value = low5 << 8 | l;
        return 1;
    }
    int32_t length = 0;
    if (!readInterpressNumber(kind == 0xC0 ? 1 : 3, length)) return -1;
    return readSequence(low5, static_cast<uint32_t>(length), item);
}

int executeInterpressItem(const InterpressItem& item) {
    if (item.type != IP_OPERATOR) return pushInterpressItem(item) ? 0 : -1;
    switch (item.value) {
        case 18: case 19: case 20: case 21: return popPlain(1) ? 0 : -1;
        case 410: return popPlain(4) ? 0 : -1;
        case OP_MASTER_END: return end();
        case OP_TRANSLATE: return translate();
        case OP_ROTATE: return rotate();
        case OP_CONCAT: return concat();
        case OP_DUP: return dup();
        case OP_MAKEVEC: return makeVector();
        case OP_FINDCOLORMODELOPERATOR: return findColorModelOperator();
        case OP_MAKEPIXELARRAY: return makePixelArray();
        default: return 0;  // ignored, or not one of this reader's operators
    }
}

int stepInterpress() {
    InterpressItem item;
    const int got = getInterpressItem(item);
    if (got <= 0) return got;
    const bool isEnd = item.type == IP_OPERATOR && item.value == OP_MASTER_END;
    if (executeInterpressItem(item) != 0) return -1;
    if (!isEnd) return 1;
    // What follows END is read and dropped.
    while (getInterpressItem(item) > 0) releaseInterpressItem(item);
    return 0;
}
