// Integer record emitters and the raster packer.
#include "kernel/conversion_local.h"
#include "gfxformat/emit.h"

#include <cstring>
#include <initializer_list>

#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

// Turns drawing calls into length-prefixed records, sent byte by byte to the installed sink or,
// with none, to putGraphicsByte. An emitter announces its body length before the body, so the
// fields that follow must add up to exactly that number. Rasters take one of two paths: collected
// rows are packed onto a virtual buffer until endRaster knows the size and writes header and data,
// while a fixed raster has its size announced first, its rows sent straight out and any shortfall
// padded by endRaster. The paths share this one state, so an open polyline, polygon or fixed
// raster must be finished before another record starts.
CONVERSION_LOCAL EmitterState emitterState;

namespace {

EmitterState& es() { return emitterState; }

// The sink is looked up for each byte, so replacing it takes effect at the very next byte, even in
// the middle of a record.
inline void put(int byte) {
    GraphicsByteSink sink = es().sink;
    if (sink) sink(byte);
    else putGraphicsByte(byte);
}

// The closing zero is part of the body, so callers count it in the length. The cast keeps
// characters above 127 from reaching the sink as negative numbers where char is signed.
void putString(const char* text) {
    for (; *text; ++text) put(static_cast<uint8_t>(*text));
    put(0);
}

// Body lengths beyond what the length forms carry end the run.
uint32_t checkedLength(uint64_t length) {
    if (length > RECORD_LENGTH_MAX) graphicsFatalExit(EXIT_CONVERTER_FAILED);
    return static_cast<uint32_t>(length);
}

// Splits a length into the two words the header takes: 70000 is 0x11170, so the low word is 0x1170
// and the high word 1.
void writeHeader32(uint16_t opcode, uint64_t length) {
    uint32_t l = checkedLength(length);
    writeRecordHeader(opcode, static_cast<uint16_t>(l & 0xFFFF), static_cast<uint16_t>(l >> 16));
}

void putWords(std::initializer_list<int16_t> words) {
    for (int16_t w : words) putFieldWord(static_cast<uint16_t>(w));
}

// The length comes from the list itself, two bytes a word, so header and body cannot disagree.
int wordsRecord(uint16_t opcode, std::initializer_list<int16_t> words) {
    writeHeader32(opcode, 2 * words.size());
    putWords(words);
    return 0;
}

int emptyRecord(uint16_t opcode) {
    writeRecordHeader(opcode, 0, 0);
    return 0;
}

int colourRecord(uint16_t opcode, uint32_t colour) {
    writeRecordHeader(opcode, 3, 0);
    putFieldColour(colour);
    return 0;
}

// 4n + 2, the bits of n above bit 13 carried into the high word.
void countedHeader(uint16_t opcode, uint16_t count) {
    // Computed in 32 bits because the result can outgrow a word: 20000 points give 80002, a low
    // word of 0x3882 and a high word of 1.
    writeHeader32(opcode, 4u * uint32_t(count) + 2u);
    putFieldWord(count);
}

// Writes the whole record in one call and leaves pointsLeft alone, so endPoly has nothing to do
// afterwards. With a count of 0 the points are not read.
int pointsRecord(uint16_t opcode, uint16_t count, const IntPoint* points) {
    countedHeader(opcode, count);
    for (uint16_t i = 0; i < count; ++i) {
        putFieldWord(static_cast<uint16_t>(points[i].x));
        putFieldWord(static_cast<uint16_t>(points[i].y));
    }
    return 0;
}

// These fields take 4 + 4 + 2 + 2 + 2 = 14 bytes. The callers add RASTER_HEADER_SIZE to the
// announced length for them, so a change here must be matched there.
void putRasterHeader(const RasterHeader& header) {
    putFieldLong(header.width);
    putFieldLong(header.height);
    putFieldWord(header.xResolution);
    putFieldWord(header.yResolution);
    putFieldWord(header.bitsPerPixel);
}

uint16_t rasterOpcode(uint16_t bitsPerPixel) { return bitsPerPixel == 24 ? OP_RASTER_RGB : OP_RASTER; }

// The mode goes off together with the buffer, because spoolRow writes through the pointer whenever
// reverse mode is on.
void freeReverseBuffer() {
    EmitterState& e = es();
    if (e.reverseBuffer) freeTracked(e.reverseBuffer);
    e.reverseBuffer = nullptr;
    e.reverseBufferSize = 0;
    e.reverseMode = false;
}

// Putting the handle back to -1 makes a second call harmless and lets spoolRow see that it needs a
// new spool.
void deleteSpool() {
    EmitterState& e = es();
    if (e.rasterSpool >= 0) deleteVirtualBuffer(e.rasterSpool);
    e.rasterSpool = -1;
}

void createSpool() {
    int spool = createVirtualBuffer(RASTER_SPOOL_SIZE);
    if (spool < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    es().rasterSpool = spool;
}

// Bytes a row takes as literal packets of at most max bytes.
uint64_t packedSize(uint64_t rowBytes, uint32_t max) { return rowBytes + (rowBytes + max - 1) / max; }

// Collected mode: the row's packets onto the spool, or, in reverse mode,
// built in the reverse buffer and pushed last byte first so that popping the
// spool gives the rows last first, each in its own order.
void spoolRow(const uint8_t* row, uint32_t size) {
    EmitterState& e = es();
    // One count byte is added for each packet begun: if packets held at most 100 bytes, a row of
    // 250 would need three and take 253 bytes.
    uint64_t packed = packedSize(size, RASTER_LITERAL_MAX);
    // Checked before anything is stored. The limit leaves room for the raster header, so the
    // length endRaster announces later still fits.
    if (e.rasterByteCount + packed > RECORD_LENGTH_MAX - RASTER_HEADER_SIZE)
        graphicsFatalExit(EXIT_CONVERTER_FAILED);
    if (e.rasterSpool < 0) createSpool();
    if (!e.reverseMode) {
        for (uint32_t done = 0; done < size;) {
            uint32_t k = size - done < RASTER_LITERAL_MAX ? size - done : RASTER_LITERAL_MAX;
            pushVirtualByte(static_cast<int>(k), e.rasterSpool);
            pushVirtualBytes(e.rasterSpool, row + done, k);
            done += k;
        }
    } else {
        // The buffer was sized for the row announced; a longer row gets a
        // larger one rather than running past its end.
        if (packed > e.reverseBufferSize) {
            // Twice the row is enough at any packet size, since a packet holds at least one data
            // byte for its count byte.
            uint64_t want = 2 * uint64_t(size);
            void* bigger = allocTracked(static_cast<size_t>(want));
            if (bigger == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
            // The old contents need no copying, because each row is built from the start of the
            // buffer. The old block is released only once the new one is known to exist.
            freeTracked(e.reverseBuffer);
            e.reverseBuffer = static_cast<uint8_t*>(bigger);
            e.reverseBufferSize = static_cast<size_t>(want);
        }
        // If packets held two bytes, the row A B C would be built as 2 A B 1 C and pushed as C 1 B
        // A 2, so that popping gives 2 A B 1 C again.
        size_t n = 0;
        for (uint32_t done = 0; done < size;) {
            uint32_t k = size - done < RASTER_LITERAL_MAX ? size - done : RASTER_LITERAL_MAX;
            e.reverseBuffer[n++] = static_cast<uint8_t>(k);
            std::memcpy(e.reverseBuffer + n, row + done, k);
            n += k;
            done += k;
        }
        while (n > 0) pushVirtualByte(e.reverseBuffer[--n], e.rasterSpool);
    }
    // Counts packed bytes, count bytes included, since this total becomes the record length and
    // tells moveSpool how much to move.
    e.rasterByteCount += packed;
}

// Fixed mode: the row straight to the output, never past the announced length.
void writeFixedRow(const uint8_t* row, uint32_t size) {
    EmitterState& e = es();
    // A packet needs a count byte and at least one data byte, so a single byte still owed is left
    // to padFixedRaster. Bytes of the row that no longer fit are dropped.
    for (uint32_t done = 0; done < size && e.rasterByteCount > 1;) {
        uint64_t k = size - done;
        if (k > RASTER_FIXED_LITERAL_MAX) k = RASTER_FIXED_LITERAL_MAX;
        // One owed byte is kept for the count: with 5 owed and 10 in the row, the packet is the
        // count 4 and four bytes, and nothing is owed afterwards.
        if (k > e.rasterByteCount - 1) k = e.rasterByteCount - 1;
        put(static_cast<int>(k));
        // The count byte has just gone through the byte sink, so both sinks must feed the same
        // destination in order. Without a byte sink the block sink is ignored.
        if (e.sink && e.blockSink) e.blockSink(row + done, static_cast<size_t>(k));
        else
            for (uint64_t i = 0; i < k; ++i) put(row[done + i]);
        done += static_cast<uint32_t>(k);
        e.rasterByteCount -= k + 1;
    }
}

// Fixed mode: whatever the rows left of the announced length, as rows of
// zero packets.
void padFixedRaster() {
    EmitterState& e = es();
    while (e.rasterByteCount != 0) {
        uint64_t m = e.packedRowLength;
        // The last round takes what is left: 10 bytes owed with packed rows of 4 are filled as 4,
        // 4 and 2. An unset row length makes the remainder a single round and keeps the loop from
        // standing still.
        if (m == 0 || m > e.rasterByteCount) m = e.rasterByteCount;
        while (m != 0) {
            // One byte of m pays for the count itself. When m is 1 the packet is a lone zero
            // count, which still uses up a byte and so ends the loop.
            uint64_t n = m - 1 < RASTER_FIXED_LITERAL_MAX ? m - 1 : RASTER_FIXED_LITERAL_MAX;
            put(static_cast<int>(n));
            for (uint64_t i = 0; i < n; ++i) put(0);
            m -= n + 1;
            e.rasterByteCount -= n + 1;
        }
    }
}

// Collected mode: the spool to the output through the packet buffer, from
// its front, or popped from its end in reverse mode.
void moveSpool() {
    EmitterState& e = es();
    uint64_t left = e.rasterByteCount;
    while (left != 0) {
        // Moves at most one packet buffer at a time: 1200 bytes go as 512, 512 and 176.
        uint32_t n = left < RASTER_PACKET_BUFFER ? static_cast<uint32_t>(left) : RASTER_PACKET_BUFFER;
        // Stays at n after a pop. Only a missing spool or a short read from the front lowers it
        // and leaves a tail to fill with zeros.
        size_t got = n;
        if (e.rasterSpool < 0) {
            got = 0;
        } else if (e.reverseMode) {
            popVirtualBytes(e.rasterSpool, e.packetBuffer, n);
        } else {
            got = readVirtualBytes(e.rasterSpool, e.packetBuffer, n);
        }
        // The record keeps its announced length whatever the spool held.
        if (got < n) std::memset(e.packetBuffer + got, 0, n - got);
        for (uint32_t i = 0; i < n; ++i) put(e.packetBuffer[i]);
        left -= n;
    }
}

}  // namespace

// Only assigns the defaults: a reverse buffer or spool still held is forgotten, not released, and
// both sinks are dropped too.
void resetEmitterState() { emitterState = EmitterState{}; }

void setEmitterByteSink(GraphicsByteSink sink) { es().sink = sink; }
void setEmitterBlockSink(GraphicsBlockSink sink) { es().blockSink = sink; }

// ---- field writers ------------------------------------------------------------

void putFieldByte(int value) { put(value & 0xFF); }

// Low byte first, whatever the byte order of the machine.
void putFieldWord(uint16_t value) {
    put(value & 0xFF);
    put(value >> 8);
}

// The top byte of the value is ignored: 0x112233 goes out as 33 22 11.
void putFieldColour(uint32_t rgb) {
    put(rgb & 0xFF);
    put((rgb >> 8) & 0xFF);
    put((rgb >> 16) & 0xFF);
}

// Low word first, so 0x12345678 goes out as 78 56 34 12.
void putFieldLong(uint32_t value) {
    putFieldWord(static_cast<uint16_t>(value & 0xFFFF));
    putFieldWord(static_cast<uint16_t>(value >> 16));
}

void putFieldReal(double value) {
    uint8_t bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);  // the little-endian image of the double
    for (uint8_t b : bytes) put(b);
}

void writeRecordHeader(uint16_t opcode, uint16_t lengthLow, uint16_t lengthHigh) {
    putFieldWord(opcode);
    // Bodies of up to 254 bytes need a single length byte. From 255 on the escape byte comes first
    // and one or two words follow.
    if (lengthHigh == 0 && lengthLow <= 254) {
        put(lengthLow);
        return;
    }
    put(RECORD_LENGTH_ESCAPE);
    // The RECORD_LENGTH_LONG bit in the first word after the escape announces that a second word
    // follows. A low word that has this bit itself must therefore take the long form even when the
    // high word is 0, or it would be read as a high word.
    if (lengthHigh != 0 || (lengthLow & RECORD_LENGTH_LONG) != 0)
        putFieldWord(static_cast<uint16_t>(lengthHigh | RECORD_LENGTH_LONG));
    putFieldWord(lengthLow);
}

// ---- record emitters ------------------------------------------------------------

int emitHeader() {
    // The announced constant has to equal the length of the text plus its closing zero.
    writeRecordHeader(OP_HEADER, GRAPHICS_HEADER_LENGTH, 0);
    putString(GRAPHICS_HEADER_TEXT);
    return 0;
}

// An inch is 1440 twips: at 100 units per inch, a top of 0 and a bottom of 250 give 250 x 1440 /
// 100 = 3600. The difference is widened first, so even 65535 x 1440 = 94371840 fits in 32 bits.
// When units is 0 the two results are left unset and must not be read.
bool frameTwips(int16_t units, int16_t left, int16_t top, int16_t right, int16_t bottom, uint32_t* height,
                uint32_t* width) {
    // A hostile picture may give 0 units per inch: there is no size to report.
    if (units == 0) return false;
    *height = static_cast<uint32_t>((int32_t(bottom) - top) * 1440 / units);
    *width = static_cast<uint32_t>((int32_t(right) - left) * 1440 / units);
    return true;
}

int emitFrame(uint16_t source, int16_t units, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    writeRecordHeader(OP_FRAME, 12, 0);
    putFieldWord(source);
    putWords({units, left, top, right, bottom});
    uint32_t height, width;
    // With 0 units per inch the record is still written as given; only the size for the parent is
    // withheld.
    if (frameTwips(units, left, top, right, bottom, &height, &width)) storeParentResult(height, width);
    // Reverse mode does not survive a frame, so allocRasterReverseBuffer has to be called after
    // this, not before.
    freeReverseBuffer();
    return 0;
}

int emitMoveTo(int16_t x, int16_t y) { return wordsRecord(OP_MOVE_TO, {x, y}); }
int emitLineTo(int16_t x, int16_t y) { return wordsRecord(OP_LINE_TO, {x, y}); }
int emitMarker(int16_t x, int16_t y) { return wordsRecord(OP_MARKER, {x, y}); }

int emitRectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    return wordsRecord(OP_RECTANGLE, {x1, y1, x2, y2});
}

int emitRoundedRectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t xRadius, int16_t yRadius) {
    return wordsRecord(OP_ROUNDED_RECTANGLE, {x1, y1, x2, y2, xRadius, yRadius});
}

int emitEllipse(int16_t cx, int16_t cy, int16_t xRadius, int16_t yRadius) {
    return wordsRecord(OP_ELLIPSE, {cx, cy, xRadius, yRadius});
}

int emitArc(int16_t cx, int16_t cy, int16_t xRadius, int16_t yRadius, int16_t startX, int16_t startY,
            int16_t endX, int16_t endY) {
    return wordsRecord(OP_ARC, {cx, cy, xRadius, yRadius, startX, startY, endX, endY});
}

int emitPie(int16_t cx, int16_t cy, int16_t xRadius, int16_t yRadius, int16_t startX, int16_t startY,
            int16_t endX, int16_t endY) {
    return wordsRecord(OP_PIE, {cx, cy, xRadius, yRadius, startX, startY, endX, endY});
}

int emitArcVariant(int16_t cx, int16_t cy, int16_t xRadius, int16_t yRadius, int16_t startX, int16_t startY,
                   int16_t endX, int16_t endY) {
    return wordsRecord(28, {cx, cy, xRadius, yRadius, startX, startY, endX, endY});
}

int emitWindow(int16_t window1X, int16_t window1Y, int16_t window2X, int16_t window2Y, int16_t viewport1X,
               int16_t viewport1Y, int16_t viewport2X, int16_t viewport2Y) {
    return wordsRecord(OP_WINDOW,
                       {window1X, window1Y, window2X, window2Y, viewport1X, viewport1Y, viewport2X, viewport2Y});
}

// Four points of two words make the fixed 16 bytes, so no count is written.
int emitBezier(const IntPoint points[4]) {
    writeRecordHeader(OP_BEZIER, 16, 0);
    for (int i = 0; i < 4; ++i) {
        putFieldWord(static_cast<uint16_t>(points[i].x));
        putFieldWord(static_cast<uint16_t>(points[i].y));
    }
    return 0;
}

int beginPolyline(uint16_t count) {
    countedHeader(OP_POLYLINE, count);
    // Assigned, not added: points still owed to an earlier polyline or polygon are forgotten, so
    // endPoly must have completed that record first.
    es().pointsLeft = count;
    return 0;
}

int beginPolygon(uint16_t count) {
    countedHeader(OP_POLYGON, count);
    es().pointsLeft = count;
    return 0;
}

int addPolyPoint(int16_t x, int16_t y) {
    EmitterState& e = es();
    // A point beyond the announced count would lie outside the body and be read as the start of
    // the next record.
    if (e.pointsLeft == 0) return -1;
    putFieldWord(static_cast<uint16_t>(x));
    putFieldWord(static_cast<uint16_t>(y));
    --e.pointsLeft;
    return 0;
}

// Fills up with points at the origin: with 5 announced and 3 given, two are added. Once the count
// is met it does nothing, so a second call is harmless.
int endPoly() {
    while (es().pointsLeft != 0) addPolyPoint(0, 0);
    return 0;
}

int emitPolyline(uint16_t count, const IntPoint* points) { return pointsRecord(OP_POLYLINE, count, points); }
int emitPolygon(uint16_t count, const IntPoint* points) { return pointsRecord(OP_POLYGON, count, points); }
int emitPointList(uint16_t count, const IntPoint* points) { return pointsRecord(13, count, points); }

int emitPen(int16_t style, uint32_t colour, int16_t widthX, int16_t widthY) {
    // Two bytes of style, three of colour and two words of width.
    writeRecordHeader(OP_PEN, 9, 0);
    putFieldWord(static_cast<uint16_t>(style));
    putFieldColour(colour);
    putFieldWord(static_cast<uint16_t>(widthX));
    putFieldWord(static_cast<uint16_t>(widthY));
    return 0;
}

int emitBrush(int16_t style, uint32_t colour) {
    writeRecordHeader(OP_BRUSH, 7, 0);
    putFieldWord(static_cast<uint16_t>(style));
    putFieldColour(colour);
    // This word is always 0 but belongs to the 7 announced bytes: 2 + 3 + 2.
    putFieldWord(0);
    return 0;
}

int emitMarkerStyle(int16_t style, int16_t xSize, int16_t ySize, uint32_t colour) {
    writeRecordHeader(OP_MARKER_STYLE, 9, 0);
    putWords({style, xSize, ySize});
    putFieldColour(colour);
    return 0;
}

int emitPalette(uint16_t count, const uint8_t* triples) {
    // The body can outgrow a word: 65535 entries take 196605 bytes.
    writeHeader32(OP_PALETTE, 3u * uint32_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* t = triples + 3 * i;
        put(t[2]);
        put(t[1]);
        put(t[0]);
    }
    return 0;
}

int emitColourTable(uint16_t count, const uint16_t* triples) {
    writeHeader32(OP_COLOUR_TABLE, 6u * uint32_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t* t = triples + 3 * i;
        putFieldWord(t[2]);
        putFieldWord(t[1]);
        putFieldWord(t[0]);
    }
    return 0;
}

int emitGreyLevels(uint16_t count, int16_t exponent, const uint16_t* values) {
    // The extra word is the exponent, which stands in front of the values.
    writeHeader32(OP_GREY_LEVELS, 2u * (uint32_t(count) + 1));
    putFieldWord(static_cast<uint16_t>(exponent));
    for (uint32_t i = 0; i < count; ++i) putFieldWord(values[i]);
    return 0;
}

uint16_t greyDensity(uint32_t sample, uint8_t depth) {
    const uint32_t max = (1u << (depth < 8 ? depth : 8)) - 1;
    // A depth of 0 makes max 0, and leaving here avoids dividing by it.
    if (max == 0 || sample >= max) return 0;
    // Adding max - 1 rounds up. At depth 2, where max is 3, the samples 0 to 3 give 2000, 1334,
    // 667 and 0.
    return static_cast<uint16_t>((GREY_DENSITY_BLACK * (max - sample) + max - 1) / max);
}

// The array must have room for 2^min(depth, 8) entries, 256 at most. At depth 1 it gets 2000, 0,
// or 0, 2000 with zeroIsWhite.
uint16_t fillGreyDensities(uint16_t* levels, uint8_t depth, bool zeroIsWhite) {
    const uint32_t n = 1u << (depth < 8 ? depth : 8);
    for (uint32_t s = 0; s < n; ++s) levels[s] = greyDensity(zeroIsWhite ? n - 1 - s : s, depth);
    return static_cast<uint16_t>(n);
}

int emitFont(int16_t size, const char* face) {
    // The 3 covers the size word and the closing zero of the name.
    writeHeader32(OP_FONT, uint64_t(std::strlen(face)) + 3);
    putFieldWord(static_cast<uint16_t>(size));
    putString(face);
    return 0;
}

int emitText(int16_t x, int16_t y, const char* text) {
    // The 5 covers the two coordinates and the closing zero.
    writeHeader32(OP_TEXT, uint64_t(std::strlen(text)) + 5);
    putFieldWord(static_cast<uint16_t>(x));
    putFieldWord(static_cast<uint16_t>(y));
    putString(text);
    return 0;
}

int emitTextAngle(int16_t hundredthsOfDegree) { return wordsRecord(OP_TEXT_ANGLE, {hundredthsOfDegree}); }
int emitTextFace(uint16_t flags) { return wordsRecord(OP_TEXT_FACE, {static_cast<int16_t>(flags)}); }
// The detour through a signed word keeps the bits: 65001 becomes -535 and is written as 65001
// again.
int emitCodePage(uint16_t codePage) { return wordsRecord(OP_CODE_PAGE, {static_cast<int16_t>(codePage)}); }

int emitStringRecord(const char* text) {
    writeHeader32(37, uint64_t(std::strlen(text)) + 1);
    putString(text);
    return 0;
}

int emitFirstEnumeration(int16_t value) { return wordsRecord(40, {value}); }
int emitSecondEnumeration(int16_t value) { return wordsRecord(41, {value}); }
int emitBackgroundColour(uint32_t colour) { return colourRecord(OP_BACKGROUND_COLOUR, colour); }
int emitPageColour(uint32_t colour) { return colourRecord(OP_PAGE_COLOUR, colour); }
// Nothing here or in the other begin and end pairs tracks nesting, so the caller must match them.
int beginPath() { return emptyRecord(OP_PATH_BEGIN); }
int endPath() { return emptyRecord(OP_PATH_END); }
int beginComposite() { return emptyRecord(OP_COMPOSITE_BEGIN); }
int endComposite() { return emptyRecord(OP_COMPOSITE_END); }
int beginGroup() { return emptyRecord(OP_GROUP_BEGIN); }
int endGroup() { return emptyRecord(OP_GROUP_END); }
int emitEnd() { return emptyRecord(OP_END); }

// ---- raster emitters ------------------------------------------------------------------

void clearRasterReverseMode() { freeReverseBuffer(); }

int allocRasterReverseBuffer(uint32_t rowSize) {
    EmitterState& e = es();
    // The old buffer goes first, so a failed allocation leaves reverse mode off and the rows in
    // source order.
    freeReverseBuffer();
    uint64_t size = 2 * uint64_t(rowSize);
    void* buffer = allocTracked(static_cast<size_t>(size));
    if (buffer == nullptr) return -1;
    e.reverseBuffer = static_cast<uint8_t*>(buffer);
    e.reverseBufferSize = static_cast<size_t>(size);
    // Must be set before the first row is spooled, because moveSpool reads the whole spool in one
    // direction.
    e.reverseMode = true;
    return 0;
}

int beginRaster() {
    EmitterState& e = es();
    e.rasterByteCount = 0;
    // A raster left unfinished may still have a spool, which would otherwise be lost when the
    // handle is overwritten. Reverse mode is kept as it was set.
    deleteSpool();
    createSpool();
    e.fixedMode = false;
    return 0;
}

int putRasterRow(const uint8_t* row, uint32_t size) {
    if (es().fixedMode) writeFixedRow(row, size);
    else spoolRow(row, size);
    return 0;
}

int endRaster(uint32_t width, uint32_t height, uint16_t xResolution, uint16_t yResolution, uint16_t bitsPerPixel,
              uint16_t opcodeFlags) {
    EmitterState& e = es();
    // For a fixed raster the header is already out, so the size, resolution and opcode arguments
    // are not used here.
    if (e.fixedMode) {
        padFixedRaster();
    } else {
        // The header has to wait for the last row, because only then is the packed size known.
        writeHeader32(static_cast<uint16_t>(rasterOpcode(bitsPerPixel) | opcodeFlags),
                      e.rasterByteCount + RASTER_HEADER_SIZE);
        putRasterHeader({width, height, xResolution, yResolution, bitsPerPixel});
        moveSpool();
        // Reverse mode lasts for one collected raster; the next one needs its own
        // allocRasterReverseBuffer.
        if (e.reverseMode) freeReverseBuffer();
    }
    deleteSpool();
    e.rasterByteCount = 0;
    e.fixedMode = false;
    return 0;
}

bool fixedRasterFits(uint32_t width, uint32_t height, uint16_t bitsPerPixel) {
    // Rows are rounded up to whole bytes: 10 pixels of 1 bit take 17 / 8 = 2 bytes, or 3 with the
    // count byte.
    uint64_t packed = packedSize((uint64_t(width) * bitsPerPixel + 7) / 8, RASTER_FIXED_LITERAL_MAX);
    // Dividing the limit instead of multiplying the height avoids overflow, and an empty row is
    // answered first because it would be the divisor.
    return packed == 0 || height <= (RECORD_LENGTH_MAX - RASTER_HEADER_SIZE) / packed;
}

int beginFixedRaster(uint32_t width, uint32_t height, uint16_t xResolution, uint16_t yResolution,
                     uint16_t bitsPerPixel, uint16_t opcodeFlags) {
    EmitterState& e = es();
    uint64_t rowBytes = (uint64_t(width) * bitsPerPixel + 7) / 8;
    uint64_t packed = packedSize(rowBytes, RASTER_FIXED_LITERAL_MAX);
    // Comes before the product below, which is therefore known to fit in one record.
    if (!fixedRasterFits(width, height, bitsPerPixel)) graphicsFatalExit(EXIT_CONVERTER_FAILED);
    e.fixedMode = true;
    e.packedRowLength = packed;
    // From here on this counts down: each packet written or padded lowers it until it reaches 0 in
    // endRaster.
    e.rasterByteCount = height * packed;
    writeHeader32(static_cast<uint16_t>(rasterOpcode(bitsPerPixel) | opcodeFlags),
                  e.rasterByteCount + RASTER_HEADER_SIZE);
    putRasterHeader({width, height, xResolution, yResolution, bitsPerPixel});
    return 0;
}
