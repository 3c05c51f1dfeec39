// The strip reader and the PackBits and LZW decompressors.
#include <cstring>

#include "filters/raster/tiff/tiff.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"

LzwState tiffLzw;

namespace {

TiffReaderState& st() { return tiffReader; }
const TiffTags& tg() { return tiffReader.tags; }

constexpr uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
    return r;
}

struct ReversalTable {
    uint8_t bytes[256];
    constexpr ReversalTable() : bytes() {
        for (int i = 0; i < 256; ++i) bytes[i] = reversed(static_cast<uint8_t>(i));
    }
};
constexpr ReversalTable REVERSAL;

// Bytes into the row being built; true when the strip has all its rows (or
// the picture all of its own).
bool stripDone() {
    const TiffReaderState& s = st();
    return s.stripRows >= tg().rowsPerStrip || s.rowsEmitted >= tg().height;
}

void finishRow(bool predictor) {
    TiffReaderState& s = st();
    if (predictor) undoHorizontalPredictor(s.row);
    emitTiffRow(s.row);
    s.rowFill = 0;
    ++s.stripRows;
}

// count bytes of src (or, without src, count copies of fill) into rows; true
// when the strip is done.
bool putRowBytes(const uint8_t* src, uint8_t fill, uint32_t count, bool predictor) {
    TiffReaderState& s = st();
    while (count > 0) {
        uint32_t k = s.rowBytes - s.rowFill;
        if (k > count) k = count;
        if (src) {
            std::memcpy(s.row + s.rowFill, src, k);
            src += k;
        } else {
            std::memset(s.row + s.rowFill, fill, k);
        }
        s.rowFill += k;
        count -= k;
        if (s.rowFill == s.rowBytes) {
            finishRow(predictor);
            if (stripDone()) return true;
        }
    }
    return false;
}

// The string of a code, written backwards so that it ends just before end.
inline void writeLzwString(uint32_t code, uint8_t* end) {
    const LzwState& z = tiffLzw;
    while (code >= LZW_FIRST_FREE) {
        *--end = z.suffix[code];
        code = z.prefix[code];
    }
    *--end = static_cast<uint8_t>(code);
}

void clearLzwTable() {
    LzwState& z = tiffLzw;
    z.width = 9;
    z.nextCode = LZW_FIRST_FREE;
    z.limit = 511;
}

}  // namespace

const uint8_t tiffBitReversal[256] = {
#define R4(n) REVERSAL.bytes[n], REVERSAL.bytes[n + 1], REVERSAL.bytes[n + 2], REVERSAL.bytes[n + 3]
#define R16(n) R4(n), R4(n + 4), R4(n + 8), R4(n + 12)
#define R64(n) R16(n), R16(n + 16), R16(n + 32), R16(n + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
};

// ---- the strip reader ----------------------------------------------------------------------
void startTiffStrip(uint32_t offset, uint64_t byteCount) {
    TiffReaderState& s = st();
    s.stripLeft = offset >= s.fileSize ? 0 : byteCount;
    s.stripEnded = false;
    s.stripBufferCount = s.stripBufferIndex = 0;
    s.rowFill = 0;
    s.stripRows = 0;
    if (s.stripLeft != 0) seekTiff(offset);
}

int refillTiffStrip() {
    TiffReaderState& s = st();
    s.stripBufferIndex = s.stripBufferCount = 0;
    if (s.stripLeft == 0 || s.stripBytesRead >= s.stripByteBudget) {
        s.stripEnded = true;
        return -1;
    }
    uint32_t want = s.stripLeft < TIFF_STRIP_BUFFER_SIZE ? static_cast<uint32_t>(s.stripLeft) : TIFF_STRIP_BUFFER_SIZE;
    uint32_t got = readTiff(s.stripBuffer, want);
    // the file ends inside the strip: the strip ends there
    s.stripLeft = got < want ? 0 : s.stripLeft - got;
    if (got == 0) {
        s.stripEnded = true;
        return -1;
    }
    s.stripBytesRead += got;
    addProgress(static_cast<int16_t>(got));
    if (tg().fillOrder == 2) reverseTiffBits(s.stripBuffer, got);
    s.stripBufferCount = got;
    s.stripBufferIndex = 1;
    return s.stripBuffer[0];
}

int readStripByte() {
    TiffReaderState& s = st();
    if (s.stripBufferIndex < s.stripBufferCount) return s.stripBuffer[s.stripBufferIndex++];
    return refillTiffStrip();
}

// ---- PackBits ---------------------------------------------------------------------------------
// A run or copy that passes a row's end goes on in the next row of the strip.
void decodePackBitsStrip() {
    uint8_t copy[128];
    while (!stripDone()) {
        int n = readStripByte();
        if (n < 0) return;
        if (n < 128) {
            uint32_t k = static_cast<uint32_t>(n) + 1, got = 0;
            for (; got < k; ++got) {
                int c = readStripByte();
                if (c < 0) break;
                copy[got] = static_cast<uint8_t>(c);
            }
            if (putRowBytes(copy, 0, got, false) || got < k) return;
        } else {
            int c = readStripByte();
            if (c < 0) return;
            if (putRowBytes(nullptr, static_cast<uint8_t>(c), 257u - static_cast<uint32_t>(n), false)) return;
        }
    }
}

// ---- LZW ----------------------------------------------------------------------------------------
int readLzwCode(uint32_t width) {
    LzwState& z = tiffLzw;
    while (z.bitCount < width) {
        int b = readStripByte();
        if (b < 0) return -1;
        z.bitBuffer = (z.bitBuffer << 8) | static_cast<uint32_t>(b);
        z.bitCount += 8;
    }
    z.bitCount -= width;
    return static_cast<int>((z.bitBuffer >> z.bitCount) & ((1u << width) - 1));
}

uint32_t expandLzwString(uint32_t code) {
    LzwState& z = tiffLzw;
    // the string ends before the stack's last byte, which a code not yet in
    // the table needs for its repeated first byte
    const uint32_t n = code < LZW_FIRST_FREE ? 1 : z.length[code];
    if (n >= LZW_STACK_SIZE) exitFilter(EXIT_CONVERTER_FAILED);
    uint8_t* p = z.stack + LZW_STACK_SIZE - 1;
    writeLzwString(code, p);
    return n;
}

void undoHorizontalPredictor(uint8_t* row) {
    const TiffTags& t = tg();
    if (t.predictor != 2) return;
    const uint32_t spp = t.samplesPerPixel;
    const uint64_t samples = uint64_t(t.width) * spp;
    if (t.bits == 8 && spp == 3) {
        uint8_t r = row[0], g = row[1], b = row[2];
        for (uint64_t i = 3; i < samples; i += 3) {
            row[i] = r = static_cast<uint8_t>(row[i] + r);
            row[i + 1] = g = static_cast<uint8_t>(row[i + 1] + g);
            row[i + 2] = b = static_cast<uint8_t>(row[i + 2] + b);
        }
    } else if (t.bits == 8) {
        for (uint64_t i = spp; i < samples; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - spp]);
    } else if (t.bits == 4) {
        for (uint64_t i = spp; i < samples; ++i) {
            const uint64_t j = i - spp;
            const uint32_t before = (row[j >> 1] >> ((j & 1) ? 0 : 4)) & 15;
            uint8_t& b = row[i >> 1];
            const int shift = (i & 1) ? 0 : 4;
            const uint32_t v = (((b >> shift) & 15) + before) & 15;
            b = static_cast<uint8_t>((b & ~(15 << shift)) | (v << shift));
        }
    }
}

void decodeLzwStrip() {
    LzwState& z = tiffLzw;
    TiffReaderState& s = st();
    z.bitBuffer = z.bitCount = 0;
    clearLzwTable();
    const bool predictor = tg().predictor == 2;
    int previous = -1;  // no code since the start or the last clear
    // Bytes out of this strip so far, and where the previous code's string
    // began: a code's string that still lies in the row being built is copied
    // from there instead of following its prefixes.
    uint64_t out = 0, previousAt = 0;
    while (!stripDone()) {
        const int code = readLzwCode(z.width);
        if (code < 0 || code == static_cast<int>(LZW_END)) return;
        if (code == static_cast<int>(LZW_CLEAR)) {
            clearLzwTable();
            previous = -1;
            continue;
        }
        const uint32_t c = static_cast<uint32_t>(code);
        if (c >= LZW_TABLE_SIZE) exitFilter(EXIT_NOT_GRAPHICS);
        uint32_t length;
        uint8_t first;
        bool repeat = false;  // the previous string and its own first byte
        if (previous < 0) {
            if (c > 255) exitFilter(EXIT_NOT_GRAPHICS);
            length = 1;
            first = static_cast<uint8_t>(c);
        } else if (c < z.nextCode) {
            length = c < LZW_FIRST_FREE ? 1 : z.length[c];
            first = c < LZW_FIRST_FREE ? static_cast<uint8_t>(c) : z.first[c];
        } else if (c == z.nextCode) {
            const uint32_t p = static_cast<uint32_t>(previous);
            length = (p < LZW_FIRST_FREE ? 1 : z.length[p]) + 1;
            first = p < LZW_FIRST_FREE ? static_cast<uint8_t>(p) : z.first[p];
            repeat = true;
        } else {
            exitFilter(EXIT_NOT_GRAPHICS);
        }
        if (length >= LZW_STACK_SIZE) exitFilter(EXIT_NOT_GRAPHICS);
        if (previous >= 0 && z.nextCode <= z.limit) {
            const uint32_t p = static_cast<uint32_t>(previous);
            z.prefix[z.nextCode] = static_cast<uint16_t>(p);
            z.suffix[z.nextCode] = first;
            z.length[z.nextCode] = static_cast<uint16_t>((p < LZW_FIRST_FREE ? 1 : z.length[p]) + 1);
            z.first[z.nextCode] = p < LZW_FIRST_FREE ? static_cast<uint8_t>(p) : z.first[p];
            z.at[z.nextCode] = previousAt;
            ++z.nextCode;
            if (z.nextCode == z.limit && z.width < 12) {
                ++z.width;
                z.limit = (1u << z.width) - 1;
            }
        }
        const int before = previous;
        const uint64_t start = out, sourceAt = repeat ? previousAt : z.at[c];
        previous = code;
        previousAt = start;
        out += length;
        // the string straight into the row when it fits there, else through the stack
        auto writeString = [&](uint8_t* end) {
            if (repeat) {
                writeLzwString(static_cast<uint32_t>(before), end - 1);
                end[-1] = first;
            } else {
                writeLzwString(c, end);
            }
        };
        if (s.rowBytes - s.rowFill > length) {
            uint8_t* to = s.row + s.rowFill;
            const uint64_t rowStart = start - s.rowFill;
            if (c < LZW_FIRST_FREE && !repeat) {
                *to = static_cast<uint8_t>(c);
            } else if (sourceAt >= rowStart) {
                // an earlier copy of the string (or of the previous one) in this row
                std::memcpy(to, s.row + (sourceAt - rowStart), repeat ? length - 1 : length);
                if (repeat) to[length - 1] = first;
            } else {
                writeString(to + length);
            }
            if (!repeat && c >= LZW_FIRST_FREE) z.at[c] = start;
            s.rowFill += length;
            continue;
        }
        writeString(z.stack + LZW_STACK_SIZE);
        if (putRowBytes(z.stack + LZW_STACK_SIZE - length, 0, length, predictor)) return;
    }
}
