// The PICT reader's bitmap opcodes: bitmaps and indexed pixel maps (BitsRect,
// PackBitsRect, PackBitsRgn) and direct-colour pixel maps (DirectBitsRect,
// DirectBitsRgn), each a palette (indexed only), a window and one raster of
// fixed length written row by row. Rows are PackBits-packed when their row
// bytes reach 8.
#include <cstring>

#include "filters/pagedesc/pict/pictreader.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"

namespace {

PictReaderState& pr() { return pictReader; }

struct PictRect {
    int16_t top = 0, left = 0, bottom = 0, right = 0;
};

PictRect readRect() {
    PictRect r;
    r.top = readPictSigned();
    r.left = readPictSigned();
    r.bottom = readPictSigned();
    r.right = readPictSigned();
    return r;
}

struct BitmapOperand {
    uint16_t rowBytes = 0;
    bool pixelMap = false;
    PictRect bounds, source, destination;
    uint16_t bits = 1;
    uint16_t xResolution = 72, yResolution = 72;
    uint16_t packType = 0;
    uint16_t componentCount = 1;
};

// The rest of a pixel map after its row bytes and bounds (36 bytes).
void readPixelMapFields(BitmapOperand& b) {
    readPictWord();  // pmVersion
    b.packType = readPictWord();
    readPictLong();  // packSize
    b.xResolution = static_cast<uint16_t>(readPictLong() >> 16);
    b.yResolution = static_cast<uint16_t>(readPictLong() >> 16);
    readPictWord();  // pixelType
    b.bits = readPictWord();
    b.componentCount = readPictWord();
    readPictWord();  // cmpSize
    skipPictBytes(12);  // planeBytes, pmTable, pmReserved
    if (b.xResolution == 0) b.xResolution = 72;
    if (b.yResolution == 0) b.yResolution = 72;
}

// A colour table; its entries into the palette when keep is set. 9 for more
// than 256 entries (then nothing more is read), else 0.
int readColourTable(bool keep) {
    readPictLong();  // ctSeed
    readPictWord();  // ctFlags
    uint16_t size = readPictWord();
    if (keep && size > 255) return EXIT_NOT_GRAPHICS;
    uint8_t* palette = pr().palette;
    for (uint32_t i = 0; i <= size && !pr().endFlag; ++i) {
        readPictWord();  // the entry's value: entries are taken in order
        // Components are 16-bit with the high byte significant.
        for (int c = 0; c < 3; ++c) {
            uint8_t v = static_cast<uint8_t>(readPictWord() >> 8);
            if (keep && i < 256) palette[3 * i + c] = v;
        }
    }
    return 0;
}

void skipRegion() {
    uint16_t size = readPictWord();
    skipPictBytes(size > 2 ? size - 2u : 0u);
}

// ---- rows -------------------------------------------------------------------------------
// Where the unpacked bytes of a row go; bytes beyond the buffer are dropped.
struct RowSink {
    uint8_t* buffer;
    size_t size;
    // Direct pixel maps of pack type 4: one plane after another.
    bool planes = false;
    bool alphaFirst = false;
    uint32_t planeWidth = 0;
    uint32_t pixel = 0;
    int component = 2;
    bool firstPlane = true;
    uint32_t taken = 0;  // bytes stored in order
    bool complete = false;

    void put(uint8_t v) {
        if (!planes) {
            if (taken < size) buffer[taken] = v;
            ++taken;
            return;
        }
        if (complete) return;
        uint64_t at = 3ull * pixel + static_cast<unsigned>(component);
        if (at < size) buffer[at] = v;
        if (++pixel < planeWidth) return;
        pixel = 0;
        if (firstPlane && alphaFirst) {
            firstPlane = false;
            return;
        }
        firstPlane = false;
        if (component == 0) complete = true;
        else --component;
    }
};

// Raw bytes of a row.
void readRawRow(RowSink& sink, uint16_t rowBytes) {
    for (uint16_t i = 0; i < rowBytes && !pr().endFlag; ++i) sink.put(readPictByte());
}

// PackBits packets until done() (whole packets are read); answers the bytes read.
template <typename Done>
uint32_t unpackRow(RowSink& sink, Done done) {
    PictReaderState& s = pr();
    const uint32_t start = s.position;
    while (!done() && !s.endFlag) {
        uint8_t c = readPictByte();
        if (c >= 0x81) {
            uint8_t v = readPictByte();
            for (int n = 257 - c; n > 0; --n) sink.put(v);
        } else if (c <= 0x7F) {
            for (int n = c + 1; n > 0 && !s.endFlag; --n) sink.put(readPictByte());
        }
    }
    return s.position - start;
}

uint16_t readByteCount(uint16_t rowBytes) { return rowBytes > 250 ? readPictWord() : readPictByte(); }

// One row of a bitmap or an indexed pixel map.
void readIndexedRow(RowSink& sink, uint16_t rowBytes, bool raw) {
    sink.taken = 0;
    if (raw || rowBytes < 8) {
        readRawRow(sink, rowBytes);
        return;
    }
    readByteCount(rowBytes);
    unpackRow(sink, [&] { return sink.taken >= rowBytes; });
}

// One row of a direct pixel map; the bytes of its count the packets leave are skipped.
void readDirectRow(RowSink& sink, const BitmapOperand& b) {
    sink.taken = 0;
    sink.pixel = 0;
    sink.component = 2;
    sink.firstPlane = true;
    sink.complete = sink.planeWidth == 0;
    if (b.rowBytes < 8) {
        const bool planes = sink.planes;
        sink.planes = false;
        readRawRow(sink, b.rowBytes);
        sink.planes = planes;
        return;
    }
    uint16_t count = readByteCount(b.rowBytes);
    uint32_t used = sink.planes ? unpackRow(sink, [&] { return sink.complete; })
                                : unpackRow(sink, [&] { return sink.taken >= b.rowBytes; });
    if (count > used) skipPictBytes(count - used);
}

int32_t rowCount(const PictRect& r) { return r.bottom > r.top ? int32_t(r.bottom) - r.top : 0; }

// ---- placing the bitmap ---------------------------------------------------------------------
struct Placement {
    bool drawn = false;  // a window was written
    int32_t width = 0, height = 0;
};

void moveNegative(int32_t& first, int32_t& second) {
    if (first < 0) {
        second -= first;
        first = 0;
    }
}

// The destination clamped into the clip and the window record. 9 for a
// negative width or height, else 0.
int placeBitmap(const BitmapOperand& b, bool direct, Placement& p) {
    const PictReaderState& s = pr();
    PictRect src = b.source, dst = b.destination;
    auto atLeast = [](int16_t& v, int32_t limit) {
        if (v < limit) v = wrapPict16(limit);
    };
    auto atMost = [](int16_t& v, int32_t limit) {
        if (v > limit) v = wrapPict16(limit);
    };
    atLeast(dst.left, int32_t(s.clipLeft) - s.xOffset);
    atLeast(dst.top, int32_t(s.clipTop) - s.yOffset);
    atMost(dst.right, int32_t(s.clipRight) - s.xOffset);
    atMost(dst.bottom, int32_t(s.clipBottom) - s.yOffset);
    if (dst.left < s.frameLeft || dst.left > s.frameRight || dst.top < s.frameTop || dst.top > s.frameBottom)
        return 0;

    int32_t srcTop, srcBottom;
    if (direct) {
        if (src.bottom > s.frameBottom) src.bottom = s.frameBottom;
        srcTop = pictY(src.top);
        srcBottom = pictY(src.bottom);
    } else if (src.bottom > s.frameBottom) {
        srcTop = src.bottom;
        srcBottom = src.top;
    } else {
        srcTop = pictY(src.top);
        srcBottom = pictY(src.bottom);
    }
    int32_t srcLeft = pictX(src.left), srcRight = pictX(src.right);
    int32_t dstLeft = pictX(dst.left), dstRight = pictX(dst.right);
    int32_t dstTop = pictY(dst.top), dstBottom = pictY(dst.bottom);
    moveNegative(srcLeft, srcRight);
    moveNegative(srcTop, srcBottom);
    moveNegative(dstLeft, dstRight);
    moveNegative(dstTop, dstBottom);
    emitWindow(wrapPict16(srcLeft), wrapPict16(srcTop), wrapPict16(srcRight), wrapPict16(srcBottom), wrapPict16(dstLeft),
               wrapPict16(dstTop), wrapPict16(dstRight), wrapPict16(dstBottom));
    p.width = wrapPict16(srcRight - srcLeft);
    p.height = wrapPict16(srcTop - srcBottom);
    if (p.width < 0 || p.height < 0) return EXIT_NOT_GRAPHICS;
    p.drawn = true;
    return 0;
}

// The row buffer: the larger of twice the row bytes and the output row, zeroed.
uint8_t* rowBuffer(size_t size, size_t* got) {
    if (size == 0) size = 1;
    auto* buffer = static_cast<uint8_t*>(allocTracked(size));
    *got = size;
    return buffer;
}

bool indexedDepth(uint16_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// Reads a bitmap operand (opcodes 0x90, 0x91, 0x98, 0x99); draw writes its records.
int bitmapOperand(uint16_t opcode, bool draw) {
    PictReaderState& s = pr();
    BitmapOperand b;
    uint16_t word = readPictWord();
    b.pixelMap = (word & 0x8000) != 0;
    b.rowBytes = word & 0x7FFF;
    b.bounds = readRect();
    if (b.pixelMap) {
        readPixelMapFields(b);
        if (int r = readColourTable(draw)) return r;
    } else if (draw) {
        s.palette[0] = s.palette[1] = s.palette[2] = 0xFF;
        s.palette[3] = s.palette[4] = s.palette[5] = 0;
    }
    b.source = readRect();
    b.destination = readRect();
    readPictWord();  // mode
    if (opcode == 0x91 || opcode == 0x99) skipRegion();
    const bool raw = opcode == 0x90 || opcode == 0x91;
    const int32_t rows = rowCount(b.bounds);

    // Depths an indexed raster cannot have are read and left out.
    if (!draw || s.endFlag || !indexedDepth(b.bits)) {
        uint8_t scratch[1];
        RowSink sink{scratch, 0};
        for (int32_t y = 0; y < rows && !s.endFlag; ++y) readIndexedRow(sink, b.rowBytes, raw);
        return 0;
    }
    emitPalette(static_cast<uint16_t>(1u << b.bits), s.palette);
    Placement p;
    if (int r = placeBitmap(b, false, p)) return r;
    const size_t outLength = (size_t(p.width) * b.bits + 7) / 8;
    if (p.drawn && !fixedRasterFits(p.width, p.height, b.bits)) return EXIT_NOT_GRAPHICS;
    size_t size = 0;
    uint8_t* buffer = nullptr;
    if (p.drawn) {
        buffer = rowBuffer(outLength > 2u * b.rowBytes ? outLength : 2u * b.rowBytes, &size);
        if (!buffer) return EXIT_NO_MEMORY;
        beginRaster();
        beginFixedRaster(p.width, p.height, b.xResolution, b.yResolution, b.bits);
    }
    uint8_t scratch[1];
    RowSink sink{buffer ? buffer : scratch, size};
    for (int32_t y = 0; y < rows && !s.endFlag; ++y) {
        if (buffer) std::memset(buffer, 0, size);
        readIndexedRow(sink, b.rowBytes, raw);
        if (buffer && y < p.height) putRasterRow(buffer, static_cast<uint32_t>(outLength));
    }
    if (buffer) {
        // Rows the input did not hold come out as zeros.
        const uint32_t boundsWidth = b.bounds.right > b.bounds.left ? uint32_t(b.bounds.right - b.bounds.left) : 0;
        endRaster(boundsWidth, static_cast<uint32_t>(rows), b.xResolution, b.yResolution, b.bits);
        freeTracked(buffer);
    }
    return 0;
}

}  // namespace

int pictBitmapHandler(uint16_t opcode) { return bitmapOperand(opcode, true); }

int skipPictBitmap(uint16_t opcode) { return bitmapOperand(opcode, false); }

void skipPictPixelPattern() {
    uint16_t type = readPictWord();
    skipPictBytes(8);  // the old-style pattern
    if (type == 2) {
        skipPictBytes(6);  // a dither colour
        return;
    }
    if (type != 1) return;
    BitmapOperand b;
    b.rowBytes = readPictWord() & 0x7FFF;
    b.bounds = readRect();
    readPixelMapFields(b);
    readColourTable(false);
    uint8_t scratch[1];
    RowSink sink{scratch, 0};
    for (int32_t y = 0, rows = rowCount(b.bounds); y < rows && !pr().endFlag; ++y)
        readIndexedRow(sink, b.rowBytes, false);
}

int pictDirectBitsHandler(uint16_t opcode) {
    PictReaderState& s = pr();
    BitmapOperand b;
    readPictLong();  // base address
    b.rowBytes = readPictWord() & 0x7FFF;
    b.bounds = readRect();
    readPixelMapFields(b);
    if (b.packType == 3) return EXIT_NOT_GRAPHICS;
    b.source = readRect();
    b.destination = readRect();
    readPictWord();  // mode
    if (opcode == 0x9B) skipRegion();
    const int32_t rows = rowCount(b.bounds);

    Placement p;
    if (!s.endFlag)
        if (int r = placeBitmap(b, true, p)) return r;
    const size_t outLength = 3 * size_t(p.width);
    if (p.drawn && !fixedRasterFits(p.width, p.height, 24)) return EXIT_NOT_GRAPHICS;
    const uint32_t planeWidth = b.bounds.right > b.bounds.left ? uint32_t(b.bounds.right - b.bounds.left) : 0;
    size_t want = outLength;
    if (2u * b.rowBytes > want) want = 2u * b.rowBytes;
    if (3u * planeWidth > want) want = 3u * planeWidth;
    size_t size = 0;
    uint8_t* buffer = nullptr;
    if (p.drawn) {
        buffer = rowBuffer(want, &size);
        if (!buffer) return EXIT_NO_MEMORY;
        beginRaster();
        beginFixedRaster(p.width, p.height, b.xResolution, b.yResolution, 24);
    }
    uint8_t scratch[1];
    RowSink sink{buffer ? buffer : scratch, size};
    sink.planes = b.packType == 4;
    sink.alphaFirst = b.componentCount == 4;
    sink.planeWidth = planeWidth;
    for (int32_t y = 0; y < rows && !s.endFlag; ++y) {
        if (buffer) std::memset(buffer, 0, size);
        readDirectRow(sink, b);
        if (buffer && y < p.height) putRasterRow(buffer, static_cast<uint32_t>(outLength));
    }
    if (buffer) {
        endRaster(planeWidth, static_cast<uint32_t>(rows), b.xResolution, b.yResolution, 24);
        freeTracked(buffer);
    }
    return 0;
}
