// The PICT writer's converter and its record callbacks.
#include <cstring>

#include "filters/pagedesc/pict/pict.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/dither.h"
#include "gfxlib/interp.h"
#include "kernel/codepage.h"
#include "kernel/kernel.h"

namespace {

PictWriterState& W = pictWriter;

// PICT opcodes (one byte in version 1, a word in version 2).
constexpr uint16_t PICT_CLIP = 0x01;
constexpr uint16_t PICT_TX_FONT = 0x03;
constexpr uint16_t PICT_TX_FACE = 0x04;
constexpr uint16_t PICT_PN_SIZE = 0x07;
constexpr uint16_t PICT_PN_MODE = 0x08;
constexpr uint16_t PICT_PN_PAT = 0x09;
constexpr uint16_t PICT_TX_SIZE = 0x0D;
constexpr uint16_t PICT_FG_COLOR = 0x0E;
constexpr uint16_t PICT_BK_COLOR = 0x0F;
constexpr uint16_t PICT_RGB_FG_COL = 0x1A;
constexpr uint16_t PICT_RGB_BK_COL = 0x1B;
constexpr uint16_t PICT_DEF_HILITE = 0x1E;
constexpr uint16_t PICT_LINE = 0x20;
constexpr uint16_t PICT_LINE_FROM = 0x21;
constexpr uint16_t PICT_LONG_TEXT = 0x28;
constexpr uint16_t PICT_FRAME_RECT = 0x30;
constexpr uint16_t PICT_PAINT_RECT = 0x31;
constexpr uint16_t PICT_FRAME_OVAL = 0x50;
constexpr uint16_t PICT_PAINT_OVAL = 0x51;
constexpr uint16_t PICT_FRAME_POLY = 0x70;
constexpr uint16_t PICT_PAINT_POLY = 0x71;
constexpr uint16_t PICT_BITS_RECT = 0x90;
constexpr uint16_t PICT_PACK_BITS_RECT = 0x98;
constexpr uint16_t PICT_DIRECT_BITS_RECT = 0x9A;
constexpr uint16_t PICT_END = 0xFF;

constexpr uint32_t FILE_HEADER_BYTES = 512;
constexpr uint8_t TEXT_PIECE_MAX = 255;
constexpr uint16_t ROW_BYTES_PIXMAP = 0x8000;
constexpr uint32_t ROW_BYTES_MAX = 0x7FFF;
constexpr uint32_t ROW_BYTES_PLAIN_MAX = 0x3FFF;  // below QuickDraw's flag bits
constexpr uint32_t RASTER_SIDE_MAX = 32767;
constexpr uint16_t RESOLUTION_DEFAULT = 72;
constexpr size_t ROW_UNPACKED_BELOW = 8;
constexpr size_t ROW_COUNT_BYTE_MAX = 250;  // longer rows carry a word count
constexpr size_t ROW_COUNT_WORD_ABOVE_ELSEWHERE = 200;
constexpr size_t LITERAL_PACKET_MAX = 128;

AttributeState& attributes() { return interpreterState.attributes; }

int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

void putPoint(PictPoint p) {
    const uint16_t y = static_cast<uint16_t>(p.y), x = static_cast<uint16_t>(p.x);
    const uint8_t bytes[4] = {static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y), static_cast<uint8_t>(x >> 8),
                              static_cast<uint8_t>(x)};
    putPictBytes(bytes, sizeof bytes);
}

void putRect(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    putPictWord(static_cast<uint16_t>(top));
    putPictWord(static_cast<uint16_t>(left));
    putPictWord(static_cast<uint16_t>(bottom));
    putPictWord(static_cast<uint16_t>(right));
}

// The rectangle with these two corners as they stand (first corner top left).
void putCornerRect(PictPoint first, PictPoint second) { putRect(first.y, first.x, second.y, second.x); }

void putRgb(uint32_t colour) {
    putPictWord(static_cast<uint16_t>(((colour >> 16) & 0xFF) * 0x0101));
    putPictWord(static_cast<uint16_t>(((colour >> 8) & 0xFF) * 0x0101));
    putPictWord(static_cast<uint16_t>((colour & 0xFF) * 0x0101));
}

void putColourOpcode(uint16_t version1Opcode, uint16_t version2Opcode, uint32_t colour) {
    if (W.version1) {
        putPictOpcode(version1Opcode);
        putPictLong(oldStyleColour(colour));
    } else {
        putPictOpcode(version2Opcode);
        putRgb(colour);
    }
}

void setForegroundColour(uint32_t colour) {
    putColourOpcode(PICT_FG_COLOR, PICT_RGB_FG_COL, colour);
    W.foregroundColour = colour;
}

void writePattern(const uint8_t* pattern) {
    putPictOpcode(PICT_PN_PAT);
    for (int i = 0; i < 8; ++i) putPictByte(pattern[i]);
    std::memcpy(W.lastPattern, pattern, sizeof W.lastPattern);
}

// The next point of the record in device coordinates; false when the record has none left.
bool readDevicePoint(PictPoint& out) {
    RecordPoint p;
    if (readPoint(p) != 0) return false;
    transformPoint(p);
    out.x = p.x;
    out.y = p.y;
    return true;
}

// Fill with the brush, then frame with the pen: one shape's two opcodes.
template <typename Geometry>
void fillAndFrame(uint16_t paintOpcode, uint16_t frameOpcode, Geometry geometry) {
    if (W.brushState != BRUSH_HOLLOW) {
        writePattern(W.brushPattern);
        setForegroundColour(W.brushColour);
        putPictOpcode(paintOpcode);
        geometry();
    }
    if (W.penState != PEN_OFF) {
        writePattern(W.penPattern);
        setForegroundColour(W.penColour);
        putPictOpcode(frameOpcode);
        geometry();
    }
}

void putPenSize() {
    putPictOpcode(PICT_PN_SIZE);
    putPictWord(static_cast<uint16_t>(W.penSize[1]));
    putPictWord(static_cast<uint16_t>(W.penSize[0]));
}

bool windowSet() { return W.window[3].x != 0 || W.window[3].y != 0; }

void clearWindowCorner4() { W.window[3] = PictPoint{}; }

void* allocOrExit(size_t bytes) {
    void* p = allocTracked(bytes);
    if (p == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    return p;
}

// A version-2 opcode ends on an even offset from its start.
void padOpcode(uint32_t start) {
    if (!W.version1 && ((W.byteCount - start) & 1) != 0) putPictByte(0);
}

// ---- raster rows ---------------------------------------------------------------------------

// One raster row: n bytes, or for 24-bit rows n bytes of `width` pixels of
// three bytes each (blue, green, red), written as the red, green and blue planes.
struct RasterRow {
    const uint8_t* bytes;
    size_t n;
    size_t width;  // 0: not planar
    uint8_t at(size_t k) const { return width ? bytes[3 * (k % width) + 2 - k / width] : bytes[k]; }
};

size_t packRow(const RasterRow& row, uint8_t* packed) {
    if (!row.width) return packBitsRow(row.bytes, row.n, 1, packed);
    size_t made = 0;
    for (int plane = 2; plane >= 0; --plane) made += packBitsRow(row.bytes + plane, row.width, 3, packed + made);
    return made;
}

// The row as PICT stores it. Readers tell how from the rowBytes of the bitmap
// or pixel map header, so that is what decides here too: below 8 the row stands
// unpacked, else it is packed behind a byte count (a word count above 250
// row bytes); a row counted by a byte whose packed form would not fit the byte
// goes out as plain literal packets.
void writeRasterRow(const RasterRow& row, size_t rowBytes, uint8_t* packed) {
    if (rowBytes < ROW_UNPACKED_BELOW) {
        for (size_t k = 0; k < row.n; ++k) putPictByte(row.at(k));
        return;
    }
    const size_t made = packRow(row, packed);
    if (rowBytes > ROW_COUNT_BYTE_MAX) {
        putPictWord(static_cast<uint16_t>(made));
    } else if (made > 0xFF) {
        putPictByte(static_cast<uint8_t>(row.n + (row.n + LITERAL_PACKET_MAX - 1) / LITERAL_PACKET_MAX));
        for (size_t k = 0; k < row.n; k += LITERAL_PACKET_MAX) {
            const size_t piece = row.n - k < LITERAL_PACKET_MAX ? row.n - k : LITERAL_PACKET_MAX;
            putPictByte(static_cast<uint8_t>(piece - 1));
            for (size_t j = 0; j < piece; ++j) putPictByte(row.at(k + j));
        }
        return;
    } else {
        putPictByte(static_cast<uint8_t>(made));
    }
    putPictBytes(packed, made);
}

// Widely used decoders take the count as a word already above 200 row bytes,
// and take a direct pixel map's row as 3 bytes a pixel whatever its rowBytes
// says. How such a decoder takes a row of these row bytes: 0 unpacked, 1 behind
// a byte count, 2 behind a word count.
int rowLayout(size_t rowBytes, size_t wordAbove) {
    if (rowBytes < ROW_UNPACKED_BELOW) return 0;
    return rowBytes > wordAbove ? 2 : 1;
}

// Indexed rows whose byte count those decoders would take in another width
// than QuickDraw: such a raster goes out as a direct pixel map.
bool indexedRowsAmbiguous(size_t rowBytes) {
    return rowLayout(rowBytes, ROW_COUNT_BYTE_MAX) != rowLayout(rowBytes, ROW_COUNT_WORD_ABOVE_ELSEWHERE);
}

// The rowBytes of a direct pixel map of 32-bit pixels: 4 bytes a pixel, as
// QuickDraw lays such a map out (some readers take nothing else), unless a
// reader counting 3 bytes a pixel would then take the rows differently, or the
// value would reach the flag bits above 0x3FFF: then the 3 bytes a pixel the
// packed planes hold.
uint32_t directRowBytes(uint32_t width) {
    const uint32_t three = 3 * width, four = 4 * width;
    if (three < ROW_UNPACKED_BELOW || four > ROW_BYTES_PLAIN_MAX) return three;
    return rowLayout(four, ROW_COUNT_BYTE_MAX) == rowLayout(three, ROW_COUNT_WORD_ABOVE_ELSEWHERE) ? four : three;
}

uint16_t resolutionOf(uint16_t value) { return value == 0 ? RESOLUTION_DEFAULT : value; }

// A raster PICT can carry: sides and rows within its 15-bit fields. An empty
// raster draws nothing, and PICT readers refuse the whole picture for one.
bool rasterFits(const RasterInfo& r) {
    return r.width > 0 && r.height > 0 && r.width <= RASTER_SIDE_MAX && r.height <= RASTER_SIDE_MAX &&
           r.bytesPerRow <= ROW_BYTES_MAX;
}

void putWholeRect(const RasterInfo& r) {
    putRect(0, 0, static_cast<int16_t>(r.height), static_cast<int16_t>(r.width));
}

void putBounds(const RasterInfo& r) {
    if (windowSet()) putCornerRect(W.window[0], W.window[1]);
    else putWholeRect(r);
}

// The raster drawn at 72 dots per inch.
void putScaledDestination(const RasterInfo& r) {
    const uint32_t h = 72u * r.height / resolutionOf(r.yResolution);
    const uint32_t w = 72u * r.width / resolutionOf(r.xResolution);
    putRect(0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w));
}

// Two rectangles: the window's corners 1-2 and 3-4 when it is set, else the
// whole raster and then the whole raster again or its 72-dpi size.
void putWindowRects(const RasterInfo& r, bool scaledSecond) {
    if (windowSet()) {
        putCornerRect(W.window[0], W.window[1]);
        putCornerRect(W.window[2], W.window[3]);
        return;
    }
    putWholeRect(r);
    if (scaledSecond) putScaledDestination(r);
    else putWholeRect(r);
}

void putPixMapResolutions(const RasterInfo& r) {
    putPictLong(uint32_t{resolutionOf(r.xResolution)} << 16);
    putPictLong(uint32_t{resolutionOf(r.yResolution)} << 16);
}

uint16_t greyLevel(const uint8_t* rgb) {
    return static_cast<uint16_t>((9798u * rgb[0] + 19235u * rgb[1] + 3736u * rgb[2]) >> 15);
}

// Buffers of one raster: its row (with room for a pad byte) and the row's packed form.
struct RasterBuffers {
    uint8_t* row = nullptr;
    uint8_t* packed = nullptr;
    uint16_t* grey = nullptr;
    void allocate(size_t rowBytes) {
        row = static_cast<uint8_t*>(allocOrExit(rowBytes + 2));
        packed = static_cast<uint8_t*>(allocOrExit(2 * rowBytes + 4));
    }
    void release() {
        freeTracked(row);
        freeTracked(packed);
        freeTracked(grey);
    }
};

// A direct pixel map packed plane by plane (version 2 only): the rows of a
// 24-bit raster, or of an indexed one given with its palette, whose pixels
// then go out in their palette colours.
void writeDirectPixMap(const RasterInfo& r, const PaletteTable* palette) {
    setForegroundColour(0);
    const uint32_t start = W.byteCount;
    const uint32_t rowBytes = directRowBytes(r.width);
    putPictOpcode(PICT_DIRECT_BITS_RECT);
    putPictLong(0x000000FF);  // baseAddr
    putPictWord(static_cast<uint16_t>(rowBytes | ROW_BYTES_PIXMAP));
    putBounds(r);
    putPictWord(0);  // pmVersion
    putPictWord(4);  // packType: planes packed apart
    putPictLong(0);  // packSize
    putPixMapResolutions(r);
    putPictWord(16);  // pixelType: direct
    putPictWord(32);  // pixelSize
    putPictWord(3);   // cmpCount
    putPictWord(8);   // cmpSize
    putPictLong(0);   // planeBytes
    putPictLong(0);   // pmTable
    putPictLong(0);   // pmReserved
    putWindowRects(r, false);
    putPictWord(0);  // srcCopy

    const size_t pixelBytes = size_t{3} * r.width;
    RasterBuffers buffers;
    buffers.allocate(pixelBytes > r.bytesPerRow ? pixelBytes : r.bytesPerRow);
    uint8_t* pixels = buffers.row;
    if (palette) pixels = static_cast<uint8_t*>(allocOrExit(pixelBytes));
    const uint16_t bits = r.bitsPerPixel;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t y = 0; y < r.height; ++y) {
        readRasterRow(buffers.row, r.bytesPerRow);
        if (palette) {
            for (uint32_t x = 0; x < r.width; ++x) {
                const size_t bit = size_t{x} * bits;
                const uint32_t index = (buffers.row[bit / 8] >> (8 - bits - bit % 8)) & mask;
                const uint8_t* rgb = palette->entries[index];
                pixels[3 * x] = rgb[2];
                pixels[3 * x + 1] = rgb[1];
                pixels[3 * x + 2] = rgb[0];
            }
        }
        writeRasterRow(RasterRow{pixels, pixelBytes, r.width}, rowBytes, buffers.packed);
    }
    if (palette) freeTracked(pixels);
    padOpcode(start);
    buffers.release();
}

}  // namespace

// ---- callbacks ---------------------------------------------------------------------------------

uint16_t pictFrame(void*) {
    const FrameState& f = interpreterState.frame;
    for (PictPoint& p : W.window) p = PictPoint{};
    W.pictureSizePosition = tellGraphicsFile(graphicsFiles.outputHandle);
    putPictWord(0);
    putRect(f.top, f.left, f.bottom, f.right);
    if (W.version1) {
        putPictByte(0x11);
        putPictByte(0x01);
    } else {
        putPictWord(0x0011);
        putPictWord(0x02FF);
        putPictWord(0x0C00);
        for (int i = 0; i < 24; ++i) putPictByte(0xFF);
        putPictOpcode(PICT_DEF_HILITE);
        putPictOpcode(PICT_RGB_BK_COL);
        putRgb(0xFFFFFF);
        putPictOpcode(PICT_RGB_FG_COL);
        putRgb(0);
        putPictOpcode(PICT_PN_SIZE);
        putPictWord(2);
        putPictWord(2);
        putPictOpcode(PICT_PN_MODE);
        putPictWord(8);
    }
    putPictOpcode(PICT_CLIP);
    putPictWord(10);
    putRect(f.top, f.left, f.bottom, f.right);
    return 0;
}

// The interpreter keeps the palette for the raster callbacks.
uint16_t pictPalette(void*) { return 0; }

uint16_t pictPen(void*) {
    const PenState& pen = attributes().pen;
    W.penColour = pen.colour;
    W.penSize[0] = pen.widthX.value < 1 ? int16_t{1} : pen.widthX.value;
    W.penSize[1] = pen.widthY.value < 1 ? int16_t{1} : pen.widthY.value;
    switch (pen.style) {
        case 0:
            std::memset(W.penPattern, 0x00, sizeof W.penPattern);
            W.penState = PEN_OFF;
            break;
        case 1:
        case 2:
            std::memset(W.penPattern, pen.style == 1 ? 0xFF : 0xF0, sizeof W.penPattern);
            W.penState = PEN_DRAWS;
            putPenSize();
            break;
        default:
            break;
    }
    return 0;
}

uint16_t pictBrush(void*) {
    const BrushState& brush = attributes().brush;
    W.brushColour = brush.colour;
    if (brush.style >= 1 && brush.style <= 9) {
        const PatternRow& row = BrushPatternTable[brush.style - 1];
        std::memcpy(W.brushPattern, row.bytes, sizeof W.brushPattern);
        W.brushState = row.brushState;
    }
    return 0;
}

uint16_t pictMoveTo(void*) {
    if (readDevicePoint(W.move)) W.movePending = true;
    return 0;
}

uint16_t pictLineTo(void*) {
    PictPoint to;
    if (!readDevicePoint(to)) return 0;
    if (W.penColour != W.foregroundColour) setForegroundColour(W.penColour);
    if (std::memcmp(W.penPattern, W.lastPattern, sizeof W.penPattern) != 0) writePattern(W.penPattern);
    if (W.movePending) {
        W.movePending = false;
        putPictOpcode(PICT_LINE);
        putPoint(W.move);
    } else {
        putPictOpcode(PICT_LINE_FROM);
    }
    putPoint(to);
    return 0;
}

uint16_t pictRectangle(void*) {
    PictPoint a, b;
    readDevicePoint(a);
    readDevicePoint(b);
    const int16_t top = a.y < b.y ? a.y : b.y, bottom = a.y < b.y ? b.y : a.y;
    const int16_t left = a.x < b.x ? a.x : b.x, right = a.x < b.x ? b.x : a.x;
    fillAndFrame(PICT_PAINT_RECT, PICT_FRAME_RECT, [&] { putRect(top, left, bottom, right); });
    return 0;
}

uint16_t pictEllipse(void*) {
    PictPoint c;
    ScaledValue rx, ry;
    readDevicePoint(c);
    readScaledValue(rx);
    readScaledValue(ry);
    const int16_t top = wrap16(c.y - ry.value), left = wrap16(c.x - rx.value);
    const int16_t bottom = wrap16(c.y + ry.value), right = wrap16(c.x + rx.value);
    fillAndFrame(PICT_PAINT_OVAL, PICT_FRAME_OVAL, [&] { putRect(top, left, bottom, right); });
    return 0;
}

uint16_t pictPolyline(void*) {
    writePattern(W.penPattern);
    setForegroundColour(W.penColour);
    PictPoint previous, p;
    if (!readDevicePoint(previous)) return 0;
    while (readDevicePoint(p)) {
        putPictOpcode(PICT_LINE);
        putPoint(previous);
        putPoint(p);
        previous = p;
    }
    return 0;
}

// A polygon of more points than one opcode's size word can count is thinned
// to evenly spaced points, the first and the last kept.
uint16_t pictPolygon(void*) {
    const uint32_t n = interpreterState.current.expectedPoints;
    if (n == 0) return 0;
    const uint32_t kept = n < POLYGON_POINTS_MAX ? n : POLYGON_POINTS_MAX;
    auto* block = static_cast<uint8_t*>(allocOrExit(size_t{4} * kept));
    auto wanted = [&](uint32_t j) -> uint32_t {
        if (kept == n) return j;
        return static_cast<uint32_t>((uint64_t{j} * (n - 1) + (kept - 1) / 2) / (kept - 1));
    };
    uint32_t count = 0, next = wanted(0);
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    PictPoint p;
    for (uint32_t i = 0; i < n && count < kept; ++i) {
        if (!readDevicePoint(p)) break;
        if (i != next) continue;
        if (count == 0 || p.y < top) top = p.y;
        if (count == 0 || p.x < left) left = p.x;
        if (count == 0 || p.y > bottom) bottom = p.y;
        if (count == 0 || p.x > right) right = p.x;
        uint8_t* q = block + size_t{4} * count;
        q[0] = static_cast<uint8_t>(static_cast<uint16_t>(p.y) >> 8);
        q[1] = static_cast<uint8_t>(p.y);
        q[2] = static_cast<uint8_t>(static_cast<uint16_t>(p.x) >> 8);
        q[3] = static_cast<uint8_t>(p.x);
        ++count;
        if (count < kept) next = wanted(count);
    }
    if (count > 0) {
        fillAndFrame(PICT_PAINT_POLY, PICT_FRAME_POLY, [&] {
            putPictWord(static_cast<uint16_t>(10 + 4 * count));
            putRect(top, left, bottom, right);
            for (size_t k = 0; k < size_t{4} * count; ++k) putPictByte(block[k]);
        });
    }
    freeTracked(block);
    return 0;
}

uint16_t pictFont(void*) {
    const FontState& font = attributes().font;
    W.textSize = font.size.value < 1 ? int16_t{1} : font.size.value;
    W.fontNumber = findFontAlias(font.faceName).fontNumber;
    W.faceByte = static_cast<uint8_t>(font.textFace);
    putPictOpcode(PICT_TX_FONT);
    putPictWord(static_cast<uint16_t>(W.fontNumber));
    putPictOpcode(PICT_TX_FACE);
    putPictByte(W.faceByte);
    putPictByte(0);
    putPictOpcode(PICT_TX_SIZE);
    putPictWord(static_cast<uint16_t>(W.textSize));
    return 0;
}

uint16_t pictTextFace(void*) {
    W.faceByte = static_cast<uint8_t>(attributes().font.textFace);
    putPictOpcode(PICT_TX_FACE);
    putPictByte(W.faceByte);
    putPictByte(0);
    return 0;
}

void writePictText(PictPoint at, const char* text, size_t count) {
    size_t done = 0;
    do {
        const size_t piece = count - done < TEXT_PIECE_MAX ? count - done : TEXT_PIECE_MAX;
        putPictOpcode(PICT_LONG_TEXT);
        putPoint(at);
        putPictByte(static_cast<uint8_t>(piece));
        for (size_t k = 0; k < piece; ++k) {
            int c = static_cast<uint8_t>(text[done + k]);
            if (c > 0x7F) {
                c = convertCodePageChar(CODE_PAGE_PC, CODE_PAGE_MAC, c);
                if (c <= 0) c = '_';
            }
            putPictByte(static_cast<uint8_t>(c));
        }
        if (piece % 2 == 0) putPictByte(0);
        done += piece;
        at.y = wrap16(at.y + W.textSize);
    } while (done < count);
}

uint16_t pictText(void*) {
    const TextState& t = attributes().text;
    writePattern(W.penPattern);
    setForegroundColour(W.penColour);
    // The length counts the closing NUL: only the characters are written.
    const size_t count = t.text ? strnlen(t.text, t.length) : 0;
    writePictText(PictPoint{t.position.x, t.position.y}, t.text, count);
    return 0;
}

uint16_t pictBackgroundColour(void*) {
    W.backgroundColour = attributes().backgroundColour;
    putColourOpcode(PICT_BK_COLOR, PICT_RGB_BK_COL, W.backgroundColour);
    return 0;
}

// Source corners kept as given with y mirrored about the frame; the
// destination corners in device coordinates.
uint16_t pictWindow(void*) {
    const FrameState& f = interpreterState.frame;
    for (int i = 0; i < 4; ++i) {
        RecordPoint p;
        if (readPoint(p) != 0) break;
        if (i < 2) p.y = wrap16(int32_t{f.top} + f.bottom - p.y);
        else transformPoint(p);
        W.window[i] = PictPoint{p.x, p.y};
    }
    return 0;
}

// Indexed rasters of up to 8 bits per pixel; deeper ones cannot index the
// 256-entry palette and are skipped.
uint16_t pictRaster(void*) {
    const RasterInfo r = attributes().raster;
    if (r.bitsPerPixel > 8 || !rasterFits(r)) {
        clearWindowCorner4();
        return 0;
    }
    const PaletteTable& palette = attributes().palette;
    if (!W.version1 && r.bitsPerPixel > 0 && indexedRowsAmbiguous(r.bytesPerRow)) {
        writeDirectPixMap(r, &palette);
        clearWindowCorner4();
        return 0;
    }
    const uint16_t bits = r.bitsPerPixel;
    const uint16_t colours = static_cast<uint16_t>(1u << bits);
    const bool dither = W.version1 && colours > 2;
    size_t headerRow = dither ? (r.width + 7) / 8 : r.bytesPerRow;
    const bool pad = W.version1 && (headerRow & 1) != 0;
    if (pad) ++headerRow;

    setForegroundColour(0);
    const uint32_t start = W.byteCount;
    putPictOpcode(headerRow >= ROW_UNPACKED_BELOW ? PICT_PACK_BITS_RECT : PICT_BITS_RECT);

    RasterBuffers buffers;
    bool invert = false;
    if (bits == 0) {
        putPictWord(static_cast<uint16_t>(r.bytesPerRow));
        putWindowRects(r, false);
        putScaledDestination(r);
    } else {
        putPictWord(W.version1 ? static_cast<uint16_t>(headerRow)
                               : static_cast<uint16_t>(r.bytesPerRow | ROW_BYTES_PIXMAP));
        putBounds(r);
        if (!W.version1) {
            putPictWord(0);  // pmVersion
            putPictWord(0);  // packType
            putPictLong(0);  // packSize
            putPixMapResolutions(r);
            putPictWord(0);  // pixelType
            putPictWord(bits);
            putPictWord(1);  // cmpCount
            putPictWord(bits);
            putPictLong(0);  // planeBytes
            putPictLong(0);  // pmTable
            putPictLong(0);  // pmReserved
            putPictLong(0);  // ctSeed
            putPictWord(0);  // ctFlags
            putPictWord(static_cast<uint16_t>(colours - 1));
            for (uint16_t i = 0; i < colours; ++i) {
                putPictWord(i);
                for (int c = 0; c < 3; ++c) putPictWord(static_cast<uint16_t>(palette.entries[i][c] * 0x0101));
            }
        } else if (dither) {
            buffers.grey = static_cast<uint16_t*>(allocOrExit(TABLE_ENTRIES_MAX * sizeof(uint16_t)));
            for (uint32_t i = 0; i < TABLE_ENTRIES_MAX; ++i)
                buffers.grey[i] = i < colours ? greyLevel(palette.entries[i]) : 0;
        } else if (colours == 2) {
            invert = greyLevel(palette.entries[0]) < greyLevel(palette.entries[1]);
        }
        putWindowRects(r, true);
    }
    putPictWord(0);  // srcCopy

    buffers.allocate(r.bytesPerRow > headerRow ? r.bytesPerRow : headerRow);
    for (uint32_t y = 0; y < r.height; ++y) {
        readRasterRow(buffers.row, r.bytesPerRow);
        size_t n = r.bytesPerRow;
        if (dither) n = ditherRow(buffers.row, bits, r.width, buffers.grey, y);
        if (pad) buffers.row[n++] = 0;
        if (dither || invert)
            for (size_t k = 0; k < n; ++k) buffers.row[k] = static_cast<uint8_t>(~buffers.row[k]);
        writeRasterRow(RasterRow{buffers.row, n, 0}, headerRow, buffers.packed);
    }
    padOpcode(start);
    buffers.release();
    clearWindowCorner4();
    return 0;
}

// 24-bit rasters, version 2 only.
uint16_t pictRasterRgb(void*) {
    const RasterInfo r = attributes().raster;
    if (!W.version1 && r.bitsPerPixel == 24 && rasterFits(r)) writeDirectPixMap(r, nullptr);
    clearWindowCorner4();
    return 0;
}

// ---- the converter ---------------------------------------------------------------------------

int runPictWriter(int headerFlag) {
    resetPictWriterState();
    W.version1 = pictVersion1FromVariant(kernelState.options.variantText.c_str());
    initInterpreter(getGraphicsByte, nullptr);
    if (!headerFlag)
        for (uint32_t i = 0; i < FILE_HEADER_BYTES; ++i) putPictByte(0);
    W.byteCount = 0;

    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = pictFrame;
    callbacks[OP_PALETTE] = pictPalette;
    callbacks[OP_PEN] = pictPen;
    callbacks[OP_BRUSH] = pictBrush;
    callbacks[OP_MOVE_TO] = pictMoveTo;
    callbacks[OP_LINE_TO] = pictLineTo;
    callbacks[OP_RECTANGLE] = pictRectangle;
    callbacks[OP_POLYLINE] = pictPolyline;
    callbacks[OP_POLYGON] = pictPolygon;
    callbacks[OP_ELLIPSE] = pictEllipse;
    callbacks[OP_RASTER] = pictRaster;
    callbacks[OP_FONT] = pictFont;
    callbacks[OP_TEXT] = pictText;
    callbacks[OP_BACKGROUND_COLOUR] = pictBackgroundColour;
    callbacks[OP_RASTER_RGB] = pictRasterRgb;
    callbacks[OP_WINDOW] = pictWindow;
    callbacks[OP_TEXT_FACE] = pictTextFace;
    installDriverTable3D(callbacks);
    InterpreterSettings& s = interpreterState.settings;
    s.deviceUnits = 72.0;
    s.deviceExtent = 32767.0;
    s.flip = 1;
    s.fitOption = 1;

    runDecomposingLoop(nullptr);
    putPictOpcode(PICT_END);

    // The picture size: the low 16 bits of the length from the size word on.
    // An output that cannot seek (a link-mode parent) keeps the size word 0.
    const uint16_t size = static_cast<uint16_t>(W.byteCount);
    const int out = graphicsFiles.outputHandle;
    if (seekGraphicsFile(out, W.pictureSizePosition) >= 0) {
        putPictWord(size);
        seekGraphicsFileFromEnd(out, 0);
    }
    closeInterpreter();
    return 0;
}
