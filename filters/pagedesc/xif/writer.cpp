// The XIF writer's converter and its record callbacks.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "filters/pagedesc/xif/xif.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/dither.h"
#include "gfxlib/interp.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

// Turns interpreted graphics records into tagged XIF groups, or into an Interpress master made
// from a single raster. runXifWriter installs the callbacks and runs the interpreter loop, which
// calls one of them for each record it knows. Pen, brush, font, move and window callbacks only
// store state in xifWriter; line, shape, text, conic and raster callbacks read that state and
// write groups. Groups nest, so a begin needs its end in the right order, and in the picture
// encoding a path may stay open from one record to the next. For this reason callbacks that change
// the pen, brush or position close the path first.
XifWriterState xifWriter;

// Replaces the whole state at once, so options set earlier are lost too and have to be set again
// before a run.
void resetXifWriterState() { xifWriter = XifWriterState{}; }

namespace {

XifWriterState& W = xifWriter;

// Groups.
constexpr uint16_t G_TEXT_BODY = 16;
constexpr uint16_t G_TEXT_FONT = 10;
constexpr uint16_t G_FRAME = 11;
constexpr uint16_t G_FRAME_PROPERTIES = 12;
constexpr uint16_t G_ELLIPSE = 46;
constexpr uint16_t G_OBJECTS = 47;
constexpr uint16_t G_LINE = 48;
constexpr uint16_t G_RECTANGLE = 50;
constexpr uint16_t G_GREY_RASTER = 61;
constexpr uint16_t G_RASTER_PROPERTIES = 62;
constexpr uint16_t G_RASTER_DATA = 63;
constexpr uint16_t G_COLOUR_RASTER = 64;
constexpr uint16_t G_PICTURE = 160;
constexpr uint16_t G_PICTURE_ELLIPSE = 161;
constexpr uint16_t G_PICTURE_ELLIPSE_BODY = 162;
constexpr uint16_t G_PICTURE_RECTANGLE = 166;
constexpr uint16_t G_PICTURE_RECTANGLE_BODY = 167;
constexpr uint16_t G_PATH = 170;
constexpr uint16_t G_PATH_ATTRIBUTES = 171;
constexpr uint16_t G_PLACEMENT = 172;
constexpr uint16_t G_PLACEMENT_BODY = 173;
constexpr uint16_t G_TEXT = 174;
constexpr uint16_t G_TEXT_BOX = 175;
constexpr uint16_t G_PATH_POINT = 178;

// Frame kinds (element 22 of group 12).
constexpr uint16_t FRAME_PICTURE = 10;
constexpr uint16_t FRAME_OBJECTS = 4;
constexpr uint16_t FRAME_RASTER = 1;

constexpr uint32_t COLOUR_WHITE = 0xFFFFFF;
constexpr uint32_t COLOUR_BLACK = 0;
constexpr int16_t FONT_SIZE_DEFAULT = 12;
constexpr uint32_t RASTER_SIDE_MAX = 32767;
constexpr uint16_t ELEMENT70_WORDS_MAX = 32767;
// Works together with PIXEL_VALUE_MAX: 254 entries have the indexes 0 to 253, so a clamped pixel
// still points into the colour table.
constexpr uint32_t PALETTE_ENTRIES_MAX = 254;
constexpr uint8_t PIXEL_VALUE_MAX = 253;
constexpr uint32_t TEXT_BYTES_MAX = 65535;
constexpr size_t TEXT_BUFFER_SIZE = 1024;
constexpr size_t PIXEL_BUFFER_SIZE = 4096;
// The pixel size, a fraction of a metre: 1/72 inch.
constexpr uint32_t PIXEL_SIZE_NUMERATOR = 254;
constexpr uint32_t PIXEL_SIZE_DENOMINATOR = 720000;

// Chooses between the two encodings of the same drawing: picture groups with real coordinates, or
// object groups with 16-bit word boxes.
bool picture() { return (W.options & XIF_OPT_PICTURE) != 0; }
// Affects rasters only. Pen and brush colours are written as colours whatever this says.
bool colour() { return (W.options & XIF_OPT_COLOUR) != 0; }
// When set, the drawing callbacks return at once and only onXifRaster does any work, collecting
// pixels instead of writing groups.
bool interpress() { return (W.options & XIF_OPT_INTERPRESS) != 0; }

AttributeState& attributes() { return interpreterState.attributes; }

// Keeps the low 16 bits, so a sum or difference outside the int16_t range wraps instead of
// saturating: 40000 becomes -25536.
int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// Ends the current group when this run opened it; the groups of an enclosing
// document are not this program's to close.
void endOwnGroup() {
    if (taggedGroupDepth() > 0) endTaggedGroup();
}

void putByteElement(uint16_t id, uint32_t value) { putTaggedHeader(id, TAGGED_BYTE_B, value); }

void putWordsElement(uint16_t id, std::initializer_list<int16_t> values) {
    putTaggedHeader(id, TAGGED_SHORT_WORDS, static_cast<uint32_t>(values.size()));
    for (int16_t v : values) putTaggedWord(static_cast<uint16_t>(v));
}

// A real pair element: two reals in four words.
void putRealPair(uint16_t id, int16_t a, int16_t b) {
    putTaggedHeader(id, TAGGED_LONG_WORDS, 4);
    putTaggedReal(a);
    putTaggedReal(b);
}

// Takes red from bits 16 to 23, green from 8 to 15 and blue from the low byte. The three converted
// words are the same in both encodings; only the header type differs.
void putColourElement(uint16_t id, uint32_t rgb) {
    const YesColour c = rgbToYes((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    putTaggedHeader(id, picture() ? TAGGED_LONG_WORDS : TAGGED_SHORT_WORDS, 3);
    putTaggedWord(static_cast<uint16_t>(c.y));
    putTaggedWord(static_cast<uint16_t>(c.e));
    putTaggedWord(static_cast<uint16_t>(c.s));
}

// The two encodings use different element numbers for width, style and colour, and the picture
// encoding sends the width as a real.
void putLineAttributes() {
    const uint32_t pen = attributes().pen.colour;
    if (picture()) {
        putTaggedHeader(72, TAGGED_REAL, integerToReal(W.lineWidth));
        putByteElement(28, static_cast<uint16_t>(W.lineStyle));
        putColourElement(76, pen);
    } else {
        // The object encoding has no zero width here. The raised value is stored, so it stays 1
        // until the next pen record sets the width again.
        if (W.lineWidth == 0) W.lineWidth = 1;
        putByteElement(23, static_cast<uint16_t>(W.lineWidth));
        putByteElement(22, static_cast<uint16_t>(W.lineStyle));
        putColourElement(7, pen);
    }
}

void putFillAttributes() {
    if (picture()) {
        putTaggedHeader(74, TAGGED_LONG_WORDS, 1);
        putTaggedWord(W.fillValue);
        // An empty fill in the picture encoding is sent as white instead of the brush colour.
        putColourElement(75, W.fillValue != 0 ? W.brushColour : COLOUR_WHITE);
    } else {
        putByteElement(27, W.filled ? 1 : 0);
        putWordsElement(4, {static_cast<int16_t>(W.fillValue)});
        putColourElement(10, W.brushColour);
    }
}

struct Box {
    int16_t left, top, right, bottom;
};

Box boxOf(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    // Sorts the corners so that left <= right and top <= bottom: (30, 5) and (10, 20) give left
    // 10, top 5, right 30, bottom 20.
    return Box{x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0};
}

// The picture encoding gets three corners (top left, bottom left, bottom right); the object
// encoding gets the top left corner with width and height, so the box above becomes 10, 5, 20, 15.
void putBox(const Box& b) {
    if (picture()) {
        putRealPair(78, b.left, b.top);
        putRealPair(79, b.left, b.bottom);
        putRealPair(80, b.right, b.bottom);
    } else {
        putWordsElement(1, {b.left, b.top, wrap16(int32_t{b.right} - b.left), wrap16(int32_t{b.bottom} - b.top)});
    }
}

// Does nothing when no path is open, so callers need not check. Point groups are already ended by
// then, which leaves the path group itself as the one to end.
void closePath() {
    if (!W.pathOpen) return;
    W.pathOpen = false;
    endOwnGroup();
}

void putPathPoint(int16_t x, int16_t y) {
    beginTaggedGroup(G_PATH_POINT);
    putRealPair(84, x, y);
    endOwnGroup();
}

// Picture encoding: a path from the current point, when none is open.
void openPath() {
    if (W.pathOpen) return;
    // The path group stays open on return, while its attributes group is ended here. The pen is
    // therefore fixed for the whole path, and a new pen needs a new path.
    beginTaggedGroup(G_PATH);
    beginTaggedGroup(G_PATH_ATTRIBUTES);
    putLineAttributes();
    endOwnGroup();
    putPathPoint(W.x, W.y);
    W.pathOpen = true;
}

// Tells which way a line runs inside its box, since boxOf sorts the corners and loses that.
// Horizontal is 0, vertical 1, x and y growing together 2, opposite 3: (0, 0) to (5, 5) gives 2
// and (0, 5) to (5, 0) gives 3. Two equal points count as horizontal.
uint16_t direction(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    if (y0 == y1) return 0;
    if (x0 == x1) return 1;
    if ((x1 > x0 && y1 > y0) || (x1 < x0 && y1 < y0)) return 2;
    return 3;
}

// Object encoding: one line segment as a group 48.
void putLineGroup(int16_t x0, int16_t y0, int16_t x1, int16_t y1, bool attributesToo) {
    beginTaggedGroup(G_LINE);
    if (attributesToo) putLineAttributes();
    putBox(boxOf(x0, y0, x1, y1));
    putByteElement(17, direction(x0, y0, x1, y1));
    endOwnGroup();
}

// A closed shape: in the picture encoding a group holding a body group with
// the fill and line attributes and the corners; in the object encoding one
// group with the box and the attributes (fill first for rectangles).
void writeShape(const Box& b, uint16_t pictureGroup, uint16_t pictureBody, uint16_t objectGroup, bool fillFirst) {
    if (picture()) {
        beginTaggedGroup(pictureGroup);
        beginTaggedGroup(pictureBody);
        putFillAttributes();
        putLineAttributes();
        putBox(b);
        endOwnGroup();
        endOwnGroup();
        return;
    }
    beginTaggedGroup(objectGroup);
    putBox(b);
    if (fillFirst) putFillAttributes();
    putLineAttributes();
    if (!fillFirst) putFillAttributes();
    endOwnGroup();
}

// ---- rasters ---------------------------------------------------------------------------------

struct RasterLayout {
    uint32_t width, height;
    uint16_t sourceBits;  // the record's bits per pixel
    uint16_t bits;        // b: source bits taken per pixel (1 in grey mode)
    uint16_t depth;       // d: output bits per pixel
    uint32_t rowBytes;    // r
    uint32_t paddedBytes; // p
    uint32_t entries;     // palette entries used
};

// What can be written: 1 to 8 bits per pixel, sides of 1 to 32767, and a
// padded row whose bit count fits the 16-bit element 64.
bool layoutRaster(const RasterInfo& info, bool xif, RasterLayout& l) {
    // Fills the layout and answers whether the raster can be written. On an early false the layout
    // is left unset, so callers must not use it.
    if (info.bitsPerPixel < 1 || info.bitsPerPixel > 8) return false;
    if (info.width == 0 || info.height == 0 || info.width > RASTER_SIDE_MAX || info.height > RASTER_SIDE_MAX)
        return false;
    l.width = info.width;
    l.height = info.height;
    l.sourceBits = info.bitsPerPixel;
    l.bits = colour() ? info.bitsPerPixel : 1;
    // Rounds the bits per pixel up to 1, 2, 4 or 8, so that whole pixels fill a byte: for 3 bits,
    // 8 / 3 is 2 pixels per byte and 8 / 2 gives a depth of 4; for 5 bits the depth is 8.
    l.depth = static_cast<uint16_t>(8 / (8 / l.bits));
    l.rowBytes = (l.depth * l.width + 7) / 8;
    // Grey XIF rows are padded to 2 bytes, the others to 4. Ten pixels at depth 4 take 5 bytes and
    // are padded to 8; ten grey pixels take 2 bytes, which stay 2 in XIF and become 4 in
    // Interpress.
    l.paddedBytes = xif && !colour() ? (l.rowBytes + 1) & ~1u : (l.rowBytes + 3) & ~3u;
    const uint32_t colours = 1u << l.sourceBits;
    l.entries = colours < PALETTE_ENTRIES_MAX ? colours : PALETTE_ENTRIES_MAX;
    // The padded row may be 8188 bytes at most when padded to 4, which is 65504 bits; the next
    // step, 8192 bytes, would be 65536 and overflow the element.
    return !xif || 8u * l.paddedBytes <= 0xFFFF;
}

void startRasterData(const RasterLayout& l) {
    // Counts all the words of pixel data before the first byte goes out. The padded row is even,
    // so halving loses nothing. The colour table adds four words an entry: 20 rows of 8 bytes with
    // 16 entries give 80 + 64 = 144.
    W.wordsToCome = uint64_t{l.height} * l.paddedBytes / 2;
    if (colour()) W.wordsToCome += 4u * l.entries;
    // Zero makes the first call of putRasterDataByte open an element.
    W.recordBytesLeft = 0;
    W.colourTablePending = colour();
    W.paletteEntries = static_cast<uint16_t>(l.entries);
}

// Writes straight into the element that putRasterDataByte has just opened and takes 8 bytes an
// entry off its room. The table is at most 254 * 8 = 2032 bytes and is included in the announced
// words, so it fits in the first element.
void putColourTable() {
    const PaletteTable& palette = attributes().palette;
    for (uint32_t i = 0; i < W.paletteEntries; ++i) {
        const uint8_t* e = palette.entries[i];
        const YesColour c = rgbToYes(e[0], e[1], e[2]);
        for (int16_t v : {c.y, c.e, c.s, int16_t{0}}) putTaggedWord(static_cast<uint16_t>(v));
        W.recordBytesLeft -= 8;
    }
}

// The grey of each palette entry, 256 for black down to 0 for white.
void fillGreyTable(uint16_t* grey, uint32_t entries) {
    const PaletteTable& palette = attributes().palette;
    for (uint32_t i = 0; i < 256; ++i) {
        if (i >= entries) {
            grey[i] = 0;
            continue;
        }
        const uint8_t* e = palette.entries[i];
        // The weights are 15-bit fractions of red, green and blue, and the result grows with
        // darkness. Pure red gives 256 - 76 = 180, black 256, and full white 256 - 255 = 1.
        const int32_t g = 256 - static_cast<int32_t>((9798u * e[0] + 19235u * e[1] + 3736u * e[2]) >> 15);
        grey[i] = static_cast<uint16_t>(g < 0 ? 0 : g);
    }
}

// Packs one source row (after dithering, if any) at `bits` source bits per
// pixel into `out` at `depth` output bits per pixel; values above 253 are
// written as 253. Answers the bytes made (rowBytes).
uint32_t packRow(const uint8_t* row, uint32_t width, uint16_t bits, uint16_t depth, uint8_t* out) {
    const uint32_t perByte = 8u / depth;
    uint32_t made = 0, filled = 0;
    uint32_t accumulator = 0;
    uint64_t bitPosition = 0;
    for (uint32_t x = 0; x < width; ++x, bitPosition += bits) {
        // The b bits of pixel x, most significant first.
        const uint32_t byte = static_cast<uint32_t>(bitPosition >> 3), shift = bitPosition & 7;
        // Puts two source bytes side by side so that a pixel may cross a byte boundary. With 3
        // bits, pixel 2 starts at bit 6 and needs 9 bits of the window; shifting right by 16 - 6 -
        // 3 = 7 brings it to the bottom. The second byte is read only in such a case.
        const uint32_t window = uint32_t{row[byte]} << 8 | (shift + bits > 8 ? row[byte + 1] : 0);
        uint32_t value = (window >> (16 - shift - bits)) & ((1u << bits) - 1);
        if (value > PIXEL_VALUE_MAX) value = PIXEL_VALUE_MAX;
        accumulator = accumulator << depth | value;
        if (++filled == perByte) {
            out[made++] = static_cast<uint8_t>(accumulator);
            accumulator = filled = 0;
        }
    }
    // Moves the pixels of an unfinished last byte to its high end. With 10 one-bit pixels the last
    // byte holds 2, shifted left by 6.
    if (filled) out[made++] = static_cast<uint8_t>(accumulator << (depth * (perByte - filled)));
    return made;
}

// Interpress needs the whole raster before its master is written, so the bytes are collected; XIF
// sends them on as they come.
void putRasterBytes(const uint8_t* bytes, uint32_t count) {
    if (interpress()) {
        pushVirtualBytes(W.pixelBuffer, bytes, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) putRasterDataByte(bytes[i]);
}

void* allocOrExit(size_t bytes) {
    void* p = allocTracked(bytes);
    if (p == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    return p;
}

// A window applies to one raster: it is used up here, and a raster without its own window fills
// the frame, starting at 0, 0 with the frame's width and height.
void placement(int16_t& x, int16_t& y, int16_t& w, int16_t& h) {
    if (W.windowSet) {
        x = W.windowX, y = W.windowY, w = W.windowWidth, h = W.windowHeight;
        W.windowSet = false;
        return;
    }
    const FrameState& f = interpreterState.frame;
    x = 0, y = 0;
    w = wrap16(int32_t{f.right} - f.left);
    h = wrap16(int32_t{f.bottom} - f.top);
}

// Leaves three groups open for the caller to end after the pixels: the placement or frame group,
// the raster group and the data group.
void openRasterGroups(const RasterLayout& l) {
    int16_t x, y, w, h;
    placement(x, y, w, h);
    if (picture()) {
        beginTaggedGroup(G_PLACEMENT);
        beginTaggedGroup(G_PLACEMENT_BODY);
        putColourElement(76, COLOUR_BLACK);
        putColourElement(75, COLOUR_WHITE);
        putRealPair(78, x, y);
        // The picture encoding wants the opposite corner here, while the frame group takes the
        // width and height as they are.
        putRealPair(79, wrap16(int32_t{x} + w), wrap16(int32_t{y} + h));
        endOwnGroup();
    } else {
        writeFrameGroup(FRAME_RASTER, x, y, w, h);
    }
    beginTaggedGroup(colour() ? G_COLOUR_RASTER : G_GREY_RASTER);
    beginTaggedGroup(G_RASTER_PROPERTIES);
    putByteElement(16, 1);
    putColourElement(4, COLOUR_BLACK);
    endOwnGroup();
    beginTaggedGroup(G_RASTER_DATA);
    for (uint16_t id : {uint16_t{2}, uint16_t{3}}) {
        putTaggedHeader(id, TAGGED_SHORT_WORDS, 4);
        putTaggedLong(PIXEL_SIZE_NUMERATOR);
        putTaggedLong(PIXEL_SIZE_DENOMINATOR);
    }
    if (colour()) putWordsElement(5, {static_cast<int16_t>(l.depth), static_cast<int16_t>(l.entries)});
    // This is the length of the padded row in bits, not the width: ten pixels at depth 4 give 64.
    putTaggedHeader(64, TAGGED_WORD, 8u * l.paddedBytes);
    putTaggedHeader(66, TAGGED_WORD, l.width);
    putTaggedHeader(67, TAGGED_WORD, l.height);
}

}  // namespace

// ---- callbacks ---------------------------------------------------------------------------------

void writeFrameGroup(uint16_t kind, int16_t x, int16_t y, int16_t width, int16_t height) {
    // A reference, not a copy, so each test below looks at the codec's current group after the
    // ends before it. The tests run from inner groups to outer ones, and their order matters. The
    // loop also tests the depth, because endOwnGroup does nothing at depth 0 and the loop would
    // then never finish.
    uint16_t& g = taggedCodec.currentGroup;
    if (g == 23) endOwnGroup();
    if (g == 10 || g == 18) endOwnGroup();
    if (g == 15 || g == 13) endOwnGroup();
    while ((g == 74 || g == 76) && taggedGroupDepth() > 0) endOwnGroup();
    if (g == 16 || g == 61 || g == 77) {
        endOwnGroup();
        endOwnGroup();
    }
    if (g == 1) beginTaggedGroup(XIF_OUTER_GROUP);
    beginTaggedGroup(G_FRAME);
    beginTaggedGroup(G_FRAME_PROPERTIES);
    putWordsElement(1, {x, y, width, height});
    putByteElement(22, kind);
    // Only the properties are ended. The frame group stays open so that the caller can put its
    // content inside.
    endOwnGroup();
}

uint16_t onXifFrame(void*) {
    if (interpress()) return 0;
    FrameState& f = interpreterState.frame;
    // The current point starts at the frame's corner, so a line before any move begins there.
    W.x = f.left;
    W.y = f.top;
    // The integer and real offsets are shifted by the same corner, x by minus left and y by plus
    // top, and have to be changed together.
    f.offsetX = wrap16(int32_t{f.offsetX} - f.left);
    f.offsetY = wrap16(int32_t{f.offsetY} + f.top);
    f.offsetXReal -= f.leftReal;
    f.offsetYReal += f.topReal;
    writeFrameGroup(picture() ? FRAME_PICTURE : FRAME_OBJECTS, f.left, f.top, wrap16(int32_t{f.right} - f.left),
                    wrap16(int32_t{f.bottom} - f.top));
    beginTaggedGroup(picture() ? G_PICTURE : G_OBJECTS);
    W.pathOpen = false;
    W.windowSet = false;
    return 0;
}

// A palette record writes nothing by itself; the grey and colour tables read the palette when a
// raster arrives.
uint16_t onXifPalette(void*) { return 0; }

uint16_t onXifPen(void*) {
    if (interpress()) return 0;
    // An open path has already written its line attributes, so later lines need a new path to show
    // the new pen.
    closePath();
    const PenState& pen = attributes().pen;
    // The picture encoding numbers styles differently: 0 becomes 2, 1 becomes 0 and the rest
    // become 1. The object encoding takes the style unchanged.
    if (picture()) W.lineStyle = pen.style == 0 ? 2 : pen.style == 1 ? 0 : 1;
    else W.lineStyle = pen.style;
    W.lineWidth = pen.widthX.value;
    return 0;
}

uint16_t onXifBrush(void*) {
    if (interpress()) return 0;
    closePath();
    const BrushState& brush = attributes().brush;
    // A style outside the table fills nothing, as style 9 does.
    const size_t style = brush.style >= 0 && brush.style < int16_t{XIF_BRUSH_STYLES} ? size_t(brush.style) : 9;
    W.fillValue = picture() ? XifBrushMap.fillPattern[style] : XifBrushMap.fillCode[style];
    // Styles 1 to 7 count as filled. Only the object encoding writes this flag.
    W.filled = style >= 1 && style <= 7;
    W.brushColour = brush.colour;
    return 0;
}

uint16_t onXifFont(void*) {
    if (interpress()) return 0;
    const FontState& font = attributes().font;
    W.fontSize = font.size.value <= 0 ? FONT_SIZE_DEFAULT : font.size.value;
    // The advance is five sixths of the size, rounded down: size 12 gives 10 and size 10 gives 8.
    W.advance = static_cast<int16_t>(5 * int32_t{W.fontSize} / 6);
    W.fontNumber = xifFontNumber(font.faceName);
    return 0;
}

uint16_t onXifMoveTo(void*) {
    if (interpress()) return 0;
    // The path is closed before the move so that the next line opens one at the new position. If
    // no point can be read, the old position stays.
    closePath();
    int16_t x, y;
    if (readDevicePoint(x, y)) W.x = x, W.y = y;
    return 0;
}

uint16_t onXifLineTo(void*) {
    if (interpress()) return 0;
    int16_t x, y;
    if (!readDevicePoint(x, y)) return 0;
    if (picture()) {
        // Has to run before the current point changes, because a new path takes its start from it.
        // Successive line records extend the same path; in the object encoding each makes a
        // complete group of its own.
        openPath();
        putPathPoint(x, y);
    } else {
        putLineGroup(W.x, W.y, x, y, true);
    }
    W.x = x;
    W.y = y;
    return 0;
}

uint16_t onXifPolyline(void*) {
    if (interpress()) return 0;
    closePath();
    int16_t x, y;
    if (!readDevicePoint(x, y)) return 0;
    W.x = x;
    W.y = y;
    if (picture()) {
        openPath();
        putPathPoint(x, y);
        while (readDevicePoint(x, y)) putPathPoint(x, y);
        closePath();
    } else {
        bool first = true;
        while (readDevicePoint(x, y)) {
            // Only the first segment's group carries the line attributes. Each segment starts
            // where the one before ended, which is why the current point moves inside the loop.
            putLineGroup(W.x, W.y, x, y, first);
            first = false;
            W.x = x;
            W.y = y;
        }
    }
    if (picture()) W.x = x, W.y = y;
    return 0;
}

uint16_t onXifEllipse(void*) {
    if (interpress()) return 0;
    closePath();
    int16_t cx = 0, cy = 0;
    readDevicePoint(cx, cy);
    ScaledValue rx, ry;
    readScaledValue(rx);
    readScaledValue(ry);
    // The radii reach out on both sides of the centre: centre (50, 40) with radii 20 and 10 gives
    // the box 30, 30, 70, 50. The reads above must keep the record's order: centre, then x radius,
    // then y radius.
    const Box b = boxOf(wrap16(int32_t{cx} - rx.value), wrap16(int32_t{cy} - ry.value), wrap16(int32_t{cx} + rx.value),
                        wrap16(int32_t{cy} + ry.value));
    writeShape(b, G_PICTURE_ELLIPSE, G_PICTURE_ELLIPSE_BODY, G_ELLIPSE, false);
    return 0;
}

uint16_t onXifRectangle(void*) {
    if (interpress()) return 0;
    closePath();
    int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    readDevicePoint(x0, y0);
    readDevicePoint(x1, y1);
    // The record may name any two opposite corners, since boxOf puts them in order.
    const Box b = boxOf(x0, y0, x1, y1);
    writeShape(b, G_PICTURE_RECTANGLE, G_PICTURE_RECTANGLE_BODY, G_RECTANGLE, true);
    return 0;
}

uint16_t onXifWindow(void*) {
    if (interpress()) return 0;
    // All four points are read to get through the record, but only the last two are transformed
    // and used, as the corners of the window. If a read fails, the earlier window state is left
    // alone.
    RecordPoint p[4];
    for (int i = 0; i < 4; ++i) {
        if (readPoint(p[i]) != 0) return 0;
        if (i >= 2) transformPoint(p[i]);
    }
    W.windowX = p[2].x;
    W.windowY = p[2].y;
    W.windowWidth = wrap16(int32_t{p[3].x} - p[2].x);
    W.windowHeight = wrap16(int32_t{p[3].y} - p[2].y);
    W.windowSet = true;
    return 0;
}

uint16_t onXifText(void*) {
    if (interpress() || !picture()) return 0;
    const TextState& t = attributes().text;
    const int16_t x = t.position.x, y = t.position.y;
    beginTaggedGroup(G_TEXT);
    beginTaggedGroup(G_TEXT_BOX);
    // The text position is the lower edge of the box; its top lies one font size above.
    putRealPair(78, x, wrap16(int32_t{y} - W.fontSize));
    putRealPair(79, wrap16(int32_t{x} + (int32_t{t.length} - 5) * W.advance), y);
    endOwnGroup();
    beginTaggedGroup(G_TEXT_BODY);
    beginTaggedGroup(G_TEXT_FONT);
    putByteElement(18, W.fontNumber);
    putByteElement(21, static_cast<uint16_t>(attributes().font.size.value));
    endOwnGroup();

    // The characters in their sets; a set switch (0xFF, set) before the first
    // character and wherever the set changes. Only whole characters that fit
    // the element's 16-bit count are kept.
    const int buffer = createVirtualBuffer(TEXT_BUFFER_SIZE);
    if (buffer < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    uint32_t bytes = 0;
    int set = -1;
    for (uint32_t i = 0; t.text && i < t.length; ++i) {
        const XifCharRow* row = findXifChar(static_cast<uint8_t>(t.text[i]));
        if (!row) continue;
        const bool switchSet = row->set != set;
        // A switch costs its two bytes plus the character. The three are checked together, so a
        // switch is not written without its character: characters from sets A, A, B take 3 + 1 + 3
        // = 7 bytes. Characters with no row are dropped.
        const uint32_t size = switchSet ? 3 : 1;
        if (bytes + size > TEXT_BYTES_MAX) break;
        if (switchSet) {
            pushVirtualByte(0xFF, buffer);
            pushVirtualByte(row->set, buffer);
            set = row->set;
        }
        pushVirtualByte(row->code, buffer);
        bytes += size;
    }
    putTaggedHeader(0, bytes < 256 ? TAGGED_SHORT_STRING : TAGGED_LONG_STRING, bytes);
    uint8_t chunk[256];
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t n = bytes - done < sizeof chunk ? bytes - done : sizeof chunk;
        readVirtualBytes(buffer, chunk, n);
        for (uint32_t k = 0; k < n; ++k) putTaggedByte(chunk[k]);
        done += n;
    }
    deleteVirtualBuffer(buffer);
    endOwnGroup();
    endOwnGroup();
    return 0;
}

// Splits the pixel stream into elements 70 of at most 32767 words, opening the next one when the
// last is full: 80000 words go out as 32767, 32767 and 14466. The counts rely on startRasterData
// having run first and on exactly the announced bytes being sent.
void putRasterDataByte(uint8_t byte) {
    if (W.recordBytesLeft == 0) {
        const uint16_t count =
            static_cast<uint16_t>(W.wordsToCome < ELEMENT70_WORDS_MAX ? W.wordsToCome : ELEMENT70_WORDS_MAX);
        putTaggedHeader(70, TAGGED_LONG_WORDS, count);
        W.wordsToCome -= count;
        W.recordBytesLeft = 2u * count;
        if (W.colourTablePending) {
            // Cleared first so the table goes out once, right after the first header and ahead of
            // the pixels.
            W.colourTablePending = false;
            putColourTable();
        }
    }
    putTaggedByte(byte);
    if (W.recordBytesLeft > 0) --W.recordBytesLeft;
}

uint16_t onXifRaster(void*) {
    const RasterInfo info = attributes().raster;
    RasterLayout l;
    const bool xif = !interpress();
    if (!layoutRaster(info, xif, l)) {
        // A raster that cannot be written still uses up its window, or the next raster would land
        // in it.
        W.windowSet = false;
        return 0;  // the interpreter skips what is left of the record
    }
    if (!xif) {
        // An Interpress master holds one raster: the first that can be collected is kept and later
        // ones are ignored.
        if (W.pixelBuffer >= 0 || W.pixelsTooLong) return 0;
        // A raster whose rows overflow the pixel vector's 24-bit length is
        // not collected: the master cannot be written.
        if (!interpressVectorFits(l.width, l.height, l.depth)) {
            // The pixel buffer stays negative, which makes runXifWriter answer -1.
            W.pixelsTooLong = true;
            return 0;
        }
        W.pixelBuffer = createVirtualBuffer(PIXEL_BUFFER_SIZE);
        if (W.pixelBuffer < 0) graphicsFatalExit(EXIT_NO_MEMORY);
        W.pixelWidth = l.width;
        W.pixelHeight = l.height;
        W.pixelBits = l.bits;  // the record's bits (1 in grey mode): the colour count
    } else {
        openRasterGroups(l);
        startRasterData(l);
    }

    // Grey mode writes one bit per pixel, so rasters with more than two entries are dithered down.
    // packRow then reads the row at one bit per pixel.
    const bool dither = !colour() && l.entries > 2;
    uint16_t* grey = nullptr;
    if (dither) {
        grey = static_cast<uint16_t*>(allocOrExit(256 * sizeof(uint16_t)));
        fillGreyTable(grey, l.entries);
    }
    // A one-bit raster goes out with 1 for black: its bits are inverted when
    // entry 0 is the darker one.
    bool invert = false;
    if (!colour() && l.sourceBits == 1) {
        uint16_t two[256];
        fillGreyTable(two, 2);
        // Grey values grow with darkness, so with black in entry 0 and white in entry 1 the test
        // is 256 > 1 and the bits are inverted. Equal entries leave them as they are.
        invert = two[0] > two[1];
    }
    const size_t sourceBytes = info.bytesPerRow;
    auto* row = static_cast<uint8_t*>(allocOrExit(sourceBytes + 2));
    auto* out = static_cast<uint8_t*>(allocOrExit(size_t{l.paddedBytes} + 1));
    for (uint32_t y = 0; y < l.height; ++y) {
        readRasterRow(row, static_cast<uint32_t>(sourceBytes));
        // The two extra bytes are cleared after each read, so a pixel running past the row's end
        // picks up zero bits there.
        row[sourceBytes] = row[sourceBytes + 1] = 0;
        if (dither) ditherRow(row, l.sourceBits, l.width, grey, y);
        // This also flips unused bits at the end of the row, which does no harm because packRow
        // stops at the width.
        if (invert)
            for (size_t k = 0; k < sourceBytes; ++k) row[k] = static_cast<uint8_t>(~row[k]);
        const uint32_t made = packRow(row, l.width, l.bits, l.depth, out);
        // The padding is zeroed and sent with the row, so the bytes written match the total
        // announced in startRasterData.
        std::memset(out + made, 0, l.paddedBytes - made);
        putRasterBytes(out, l.paddedBytes);
    }
    freeTracked(row);
    freeTracked(out);
    freeTracked(grey);
    if (xif) {
        endOwnGroup();  // 63
        endOwnGroup();  // 61 or 64
        endOwnGroup();  // 172 or the raster's frame group 11
    }
    return 0;
}

namespace {

// The conic through five points: the null vector (A, B, C, D, E, F) of
// A x^2 + B xy + C y^2 + D x + E y + F = 0 over the points, by elimination;
// its kind by the sign of B^2 - 4AC: -1 elliptic, 0 parabolic, 1 hyperbolic.
int conicKind(const int16_t* px, const int16_t* py) {
    double m[5][6];
    for (int i = 0; i < 5; ++i) {
        const double x = px[i], y = py[i];
        const double row[6] = {x * x, x * y, y * y, x, y, 1.0};
        for (int j = 0; j < 6; ++j) m[i][j] = row[j];
    }
    int pivotColumn[5] = {-1, -1, -1, -1, -1};
    int rank = 0;
    for (int column = 0; column < 6 && rank < 5; ++column) {
        int best = rank;
        for (int i = rank; i < 5; ++i)
            if (std::fabs(m[i][column]) > std::fabs(m[best][column])) best = i;
        // A column with no usable pivot is skipped and stays free. Points that are repeated or in
        // line can leave more than one such column.
        if (std::fabs(m[best][column]) < 1e-9) continue;
        for (int j = 0; j < 6; ++j) std::swap(m[rank][j], m[best][j]);
        // Clears the column above the pivot as well as below it, so each pivot unknown can later
        // be read from its own row without back substitution.
        for (int i = 0; i < 5; ++i) {
            if (i == rank) continue;
            const double f = m[i][column] / m[rank][column];
            for (int j = 0; j < 6; ++j) m[i][j] -= f * m[rank][j];
        }
        pivotColumn[rank++] = column;
    }
    // The first free column is 1; the pivots follow from it.
    bool pivot[6] = {};
    for (int i = 0; i < rank; ++i) pivot[pivotColumn[i]] = true;
    // At most five pivots for six columns means that a free column exists. Any other free columns
    // stay 0 in the result.
    int free = 0;
    while (free < 6 && pivot[free]) ++free;
    double v[6] = {};
    if (free < 6) v[free] = 1.0;
    for (int i = 0; i < rank; ++i) v[pivotColumn[i]] = -m[i][free] / m[i][pivotColumn[i]];
    const double discriminant = v[1] * v[1] - 4 * v[0] * v[2];
    const double scale = v[1] * v[1] + std::fabs(4 * v[0] * v[2]);
    // The tolerance is relative to the size of the terms, since the coefficients may have any
    // scale. A circle with A = C = 1 and B = 0 gives -4 and so -1; xy = 1 gives 1; y = x^2 gives
    // 0. The test must include equality, because in that last case the scale is 0 too.
    if (std::fabs(discriminant) <= 1e-9 * scale) return 0;
    return discriminant < 0 ? -1 : 1;
}

}  // namespace

// Five points of a conic record: start, three on the curve, end. An elliptic
// conic goes out as element 81 (the four points after the start and the word
// 1), the others as element 83 (the third and fifth points and the word 0 for
// a parabola, 2 for a hyperbola), inside a path from the start point.
uint16_t onXifConicArc(void*) {
    if (interpress() || !picture()) return 0;
    // All five points are read before anything is written, so a short record leaves the output and
    // any open path as they were.
    int16_t px[5] = {}, py[5] = {};
    for (int i = 0; i < 5; ++i)
        if (!readDevicePoint(px[i], py[i])) return 0;
    const int kind = conicKind(px, py);
    closePath();
    W.x = px[0];
    W.y = py[0];
    openPath();
    beginTaggedGroup(G_PATH_POINT);
    if (kind < 0) {
        // Four points of two reals, each real two words, make 16 words, and the closing word makes
        // 17. The other form has two points: 8 + 1 = 9.
        putTaggedHeader(81, TAGGED_LONG_WORDS, 17);
        for (int i = 1; i < 5; ++i) {
            putTaggedReal(px[i]);
            putTaggedReal(py[i]);
        }
        putTaggedWord(1);
    } else {
        putTaggedHeader(83, TAGGED_LONG_WORDS, 9);
        putTaggedReal(px[2]);
        putTaggedReal(py[2]);
        putTaggedReal(px[4]);
        putTaggedReal(py[4]);
        putTaggedWord(kind == 0 ? 0 : 2);
    }
    endOwnGroup();
    // Drawing goes on from the end of the arc, but in a new path, since this one is closed here.
    W.x = px[4];
    W.y = py[4];
    closePath();
    return 0;
}

// ---- the converter ---------------------------------------------------------------------------

const XifHandlerRow xifHandlerTable[XIF_HANDLER_ROWS] = {
    {OP_FRAME, onXifFrame},     {OP_PEN, onXifPen},         {OP_BRUSH, onXifBrush},
    {OP_PALETTE, onXifPalette}, {OP_FONT, onXifFont},       {OP_MOVE_TO, onXifMoveTo},
    {OP_TEXT, onXifText},       {OP_LINE_TO, onXifLineTo},  {OP_ELLIPSE, onXifEllipse},
    {OP_RECTANGLE, onXifRectangle}, {OP_POLYLINE, onXifPolyline}, {OP_POLYGON, onXifPolyline},
    {OP_WINDOW, onXifWindow},   {OP_RASTER, onXifRaster},
};

// The options must already be in xifWriter when this is called. Answers 0 on success, or -1 when
// an Interpress master could not be made.
int runXifWriter() {
    initInterpreter(getGraphicsByte, nullptr);
    DriverCallbacks callbacks = {};
    // Opcodes missing from the table keep a null callback from the empty initialiser.
    for (const XifHandlerRow& row : xifHandlerTable) callbacks[row.opcode] = row.callback;
    installDriverTable3D(callbacks);
    InterpreterSettings& s = interpreterState.settings;
    // The units agree with the 1/72 inch pixel size written for rasters, and the extent is the
    // largest int16_t, the type the callbacks keep coordinates in. Both have to be set before the
    // loop runs.
    s.deviceUnits = 72.0;
    s.deviceExtent = 32767.0;
    s.flip = 1;
    runDecomposingLoop(nullptr);

    if (!interpress()) {
        closePath();
        // Exactly the groups this run opened and left open.
        while (taggedGroupDepth() > 0) endTaggedGroup();
        // Comes last, once all the groups of this run are ended, so that the padding falls outside
        // them.
        padTaggedOutput();
    } else {
        // A negative buffer means that no raster was collected: none came, none could be laid out,
        // or its rows were too long.
        if (W.pixelBuffer < 0 ||
            writeInterpressMaster(W.pixelWidth, W.pixelHeight, W.pixelBits, W.pixelBuffer) != 0) {
            closeInterpreter();
            return -1;
        }
        deleteVirtualBuffer(W.pixelBuffer);
        // onXifRaster collects a raster only while this is negative, so a later run depends on it.
        W.pixelBuffer = -1;
    }
    closeInterpreter();
    return 0;
}
