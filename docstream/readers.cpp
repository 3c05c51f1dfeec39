// Record readers, skips, look-ahead and the token search.
#include "docstream/records.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace {

constexpr int STREAM_SOURCE = -1;

// A reader's bytes: the conversion stream, or a virtual buffer read as a queue.
inline int nextByte(int source) { return source == STREAM_SOURCE ? getByte() : readVirtualByte(source); }

inline void putBack(int byte, int source) {
    if (source == STREAM_SOURCE)
        ungetByte(byte);
    else
        unreadVirtualByte(byte, source);
}

inline int hexDigitValue(int b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    return -1;
}

inline int decimalDigitValue(int b) { return b >= '0' && b <= '9' ? b - '0' : -1; }

// One number field: its value (kept in 16 or 32 bits), whether a digit came, and
// what ended it (US, RS, which is pushed back, or -1).
struct NumberField {
    uint32_t value = 0;
    bool digits = false;
    int end = -1;
};

// The digits of run[0..n) into the value, up to the first US or RS: its place, or n.
template <int Radix, typename Value>
uint32_t scanLoadedDigits(const uint8_t* run, uint32_t n, Value& value, bool& digits) {
    uint32_t k = 0;
    for (; k < n && run[k] != DOC_US && run[k] != DOC_RS; ++k) {
        const int d = Radix == 16 ? hexDigitValue(run[k]) : decimalDigitValue(run[k]);
        if (d >= 0) {
            value = static_cast<Value>(value * Radix + static_cast<Value>(d));
            digits = true;
        }
    }
    return k;
}

template <int Radix, typename Value>
NumberField scanNumberField(int source) {
    NumberField f;
    Value value = 0;
    for (;;) {
        // The stream's loaded block is scanned in place and taken as the reads
        // byte by byte take it: an RS is read and pushed back.
        const uint8_t* run;
        if (const uint32_t n = source == STREAM_SOURCE ? loadedInput(&run) : 0; n > 0) {
            const uint32_t k = scanLoadedDigits<Radix>(run, n, value, f.digits);
            if (k == n) {
                takeLoadedInput(n);
                continue;
            }
            f.end = run[k];
            takeLoadedInput(k + 1);
            if (f.end == DOC_RS) ungetByte(DOC_RS);
            break;
        }
        const int b = nextByte(source);
        if (b == DOC_US || b == DOC_RS || b < 0) {
            if (b == DOC_RS) putBack(b, source);
            f.end = b;
            break;
        }
        const int d = Radix == 16 ? hexDigitValue(b) : decimalDigitValue(b);
        if (d >= 0) {
            value = static_cast<Value>(value * Radix + static_cast<Value>(d));
            f.digits = true;
        }
    }
    f.value = value;
    return f;
}

inline bool positive16(uint32_t value) { return static_cast<int16_t>(value) > 0; }

// Pushes back the bytes of the scratch, last first.
void pushBackScratch(const uint8_t* bytes, int count) {
    for (int i = count - 1; i >= 0; --i) ungetByte(bytes[i]);
}

// Reads up to `count` bytes into `bytes`; how many came before the end.
int readBytesUpTo(uint8_t* bytes, int count) {
    int n = 0;
    for (; n < count; ++n) {
        const int b = getByte();
        if (b < 0) break;
        bytes[n] = static_cast<uint8_t>(b);
    }
    return n;
}

// The number of bytes of 0x20 and above that text[0..n) starts with: sixteen
// at a time where SSE2 is there (max(b, 0x20) is b exactly for those bytes),
// then eight at a time: in w - 0x20...20, a byte below 0x20 (below 0x80, so its
// own high bit is clear) borrows into its high bit, and the lowest such byte
// is exact because no borrow reaches it from below.
uint32_t textRunLength(const uint8_t* text, uint32_t n) {
    uint32_t k = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
        const auto above = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), v)));
        if (above != 0xFFFF) return k + static_cast<uint32_t>(std::countr_one(above));
    }
#endif
    constexpr uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 8 <= n; k += 8) {
            uint64_t w;
            std::memcpy(&w, text + k, sizeof w);
            if (const uint64_t below = (w - 0x20 * ONES) & ~w & HIGH; below != 0)
                return k + static_cast<uint32_t>(std::countr_zero(below) / 8);
        }
    }
    while (k < n && text[k] >= 0x20) ++k;
    return k;
}

TokenCode packBytes(const uint8_t* bytes) {
    const char characters[3] = {static_cast<char>(bytes[0]), static_cast<char>(bytes[1]),
                                static_cast<char>(bytes[2])};
    return packTokenCode(characters);
}

}  // namespace

// ---- field readers ----------------------------------------------------------------

int readHexField() {
    const NumberField f = scanNumberField<16, uint16_t>(STREAM_SOURCE);
    if (f.end == DOC_US) return static_cast<int>(f.value);
    return positive16(f.value) ? static_cast<int>(f.value) : -1;
}

int readHexByte() {
    int result = -1;
    for (int i = 0; i < 2; ++i) {
        const int b = getByte();
        if (b < 0) return -1;
        if (b == DOC_US) return result;
        if (b == DOC_RS) {
            ungetByte(b);
            return result;
        }
        if (result < 0) result = 0;
        const int d = hexDigitValue(b);
        if (d >= 0) result = result * 16 + d;
    }
    return result;
}

int readDecimalField() {
    const NumberField f = scanNumberField<10, uint16_t>(STREAM_SOURCE);
    if (f.end == DOC_US) return static_cast<int>(f.value);
    if (f.end == DOC_RS) return f.digits ? static_cast<int>(f.value) : -1;
    return positive16(f.value) ? static_cast<int>(f.value) : -1;
}

int readLastDecimalField() {
    // A field that the RS ends in the loaded block: byte by byte the RS would
    // be read, pushed back and read again by the skip, so it is taken once and
    // counted as two reads. That needs the push-back to take it without
    // touching its overflow, which an empty overflow buffer would.
    const ConversionStream& s = conversionStream;
    const uint8_t* run;
    if (const uint32_t n = loadedInput(&run); n > 0 && s.pushBackCapacity > 0 && s.overflowBuffer < 0) {
        uint16_t value = 0;
        bool digits = false;
        const uint32_t k = scanLoadedDigits<10>(run, n, value, digits);
        if (k < n && run[k] == DOC_RS) {
            takeLoadedInput(k + 1);
            ++conversionStream.getCount;
            return digits ? value : -1;
        }
    }
    const int f = readDecimalField();
    skipRestOfRecord();
    return f;
}

int64_t readLongDecimalField() {
    const NumberField f = scanNumberField<10, uint32_t>(STREAM_SOURCE);
    if (f.end == DOC_US || f.value != 0) return f.value;
    return -1;
}

int readCharField() {
    int last = 0;
    for (;;) {
        const int b = getByte();
        if (b == DOC_US) return last;
        if (b < 0) return -1;
        if (b == DOC_RS) {
            ungetByte(b);
            return -1;
        }
        if (b == DOC_ESC) {
            skipToRecordEnd();
            last = '.';
        } else {
            last = b;
        }
    }
}

int readTextField(char* buffer, size_t size) {
    size_t n = 0;
    for (;;) {
        const int b = getByte();
        if (b == DOC_US || b == DOC_RS || b < 0) {
            buffer[n] = '\0';
            return b;
        }
        if (b != DOC_ESC && n < size) buffer[n++] = static_cast<char>(b);
    }
}

// ---- skipping ---------------------------------------------------------------------

// Both skips scan the stream's loaded block in place; what it cannot answer
// (push-back, hooks, a block's end) goes byte by byte.
int skipRestOfRecord() {
    uint32_t depth = 1;
    for (;;) {
        const uint8_t* run;
        if (const uint32_t n = loadedInput(&run)) {
            for (uint32_t k = 0; k < n; ++k) {
                if (run[k] == DOC_ESC) {
                    ++depth;
                } else if (run[k] == DOC_RS && --depth == 0) {
                    takeLoadedInput(k + 1);
                    return 0;
                }
            }
            takeLoadedInput(n);
            continue;
        }
        const int b = getByte();
        if (b < 0) return 0;
        if (b == DOC_ESC) {
            ++depth;
        } else if (b == DOC_RS && --depth == 0) {
            return 0;
        }
    }
}

int skipToRecordEnd() {
    for (;;) {
        const uint8_t* run;
        if (const uint32_t n = loadedInput(&run)) {
            const auto* end = static_cast<const uint8_t*>(std::memchr(run, DOC_RS, n));
            if (end != nullptr) {
                takeLoadedInput(static_cast<uint32_t>(end - run) + 1);
                return 0;
            }
            takeLoadedInput(n);
            continue;
        }
        const int b = getByte();
        if (b < 0 || b == DOC_RS) return 0;
    }
}

int skipPastToken(TokenCode code) {
    const char* characters = unpackTokenCode(code);
    for (;;) {
        int b = getByte();
        if (b < 0) return 0;
        if (b != DOC_GS) continue;
        int matched = 0;
        while (matched < 3) {
            b = getByte();
            if (b < 0) return 0;
            if (b != static_cast<uint8_t>(characters[matched])) break;
            ++matched;
        }
        if (matched == 3) return skipRestOfRecord();
    }
}

// ---- look-ahead --------------------------------------------------------------------

uint32_t takeTextRun(const uint8_t** at) {
    const ProgressDisplay& p = progressDisplay;
    uint32_t n = loadedInput(at);
    if (n == 0 || (*at)[0] < 0x20 || p.unitCount + 1u >= p.unitsPerPercent) return 0;
    const uint32_t most = static_cast<uint32_t>(p.unitsPerPercent - p.unitCount - 1);
    if (n > most) n = most;
    const uint32_t k = textRunLength(*at, n);
    takeLoadedInput(k);
    return k;
}

int peekNextToken(TokenCode code) {
    uint8_t* bytes = docStream.lookAhead;
    const int n = readBytesUpTo(bytes, 5);
    pushBackScratch(bytes, n);
    return n == 5 && bytes[1] == DOC_GS && packBytes(bytes + 2) == code ? 0 : -1;
}

int peekTokenAhead(TokenCode code) {
    uint8_t* bytes = docStream.lookAhead;
    int n = 0, esc = -1;
    while (n < LOOK_AHEAD_WINDOW) {
        const int b = getByte();
        if (b < 0) break;
        bytes[n] = static_cast<uint8_t>(b);
        if (esc < 0 && b == DOC_ESC) esc = n;
        ++n;
        if (esc >= 0 && n - esc == 5) break;
    }
    bytes[n] = '\0';
    pushBackScratch(bytes, n);
    if (esc < 0 || n - esc < 5) return -1;
    return bytes[esc + 1] == DOC_GS && packBytes(bytes + esc + 2) == code ? 0 : -1;
}

int acceptToken(TokenCode code) {
    uint8_t bytes[5];
    const int esc = getByte();
    if (esc != DOC_ESC) {
        if (esc >= 0) ungetByte(esc);
        return -1;
    }
    bytes[0] = DOC_ESC;
    const int gs = getByte();
    if (gs != DOC_GS) {
        if (gs >= 0) ungetByte(gs);
        ungetByte(DOC_ESC);
        return -1;
    }
    bytes[1] = DOC_GS;
    if (readBytesUpTo(bytes + 2, 3) < 3) return -1;
    if (packBytes(bytes + 2) == code) return skipRestOfRecord();
    pushBackScratch(bytes, 5);
    return -1;
}

// ---- stream start and token search ------------------------------------------------

int readDocumentId() {
    docStream.documentId = 0;
    uint8_t bytes[5];
    const int first = readBytesUpTo(bytes, 1);
    if (first == 0) return 0;
    if (bytes[0] != DOC_ESC) {
        ungetByte(bytes[0]);
        return 0;
    }
    const int n = 1 + readBytesUpTo(bytes + 1, 4);
    if (n == 5 && packBytes(bytes + 2) == TOKEN_DOCUMENT_IDENTIFICATION) {
        const int id = readDecimalField();
        if (id > 0 && positive16(static_cast<uint32_t>(id))) docStream.documentId = static_cast<uint16_t>(id);
        return skipRestOfRecord();
    }
    pushBackScratch(bytes, n);
    return 0;
}

TokenCode readNextTokenCode(char* buffer) {
    buffer[0] = '\0';
    for (int b = getByte(); b != DOC_ESC; b = getByte())
        if (b < 0) return NO_TOKEN;
    uint8_t bytes[4];
    if (readBytesUpTo(bytes, 4) < 4) return NO_TOKEN;
    for (int i = 0; i < 3; ++i) buffer[i] = static_cast<char>(bytes[i + 1]);
    buffer[3] = '\0';
    return packBytes(bytes + 1);
}

// ---- from a source ------------------------------------------------------------------

int readDecimalFieldFrom(int source) {
    const NumberField f = scanNumberField<10, uint16_t>(source);
    return f.digits ? static_cast<int>(f.value) : -1;
}

int64_t readLongDecimalFieldFrom(int source) {
    const NumberField f = scanNumberField<10, uint32_t>(source);
    return f.digits ? static_cast<int64_t>(f.value) : -1;
}

int readHexFieldFrom(int source) {
    const NumberField f = scanNumberField<16, uint16_t>(source);
    if (f.end == DOC_US || f.digits) return static_cast<int>(f.value);
    return -1;
}

int skipRestOfRecordFrom(int source) {
    uint32_t depth = 1;
    for (;;) {
        const int b = nextByte(source);
        if (b < 0) return 0;
        if (b == DOC_ESC) {
            ++depth;
        } else if (b == DOC_RS && --depth == 0) {
            return 0;
        }
    }
}
