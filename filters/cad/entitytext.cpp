// The CAD filters' 3D-text helpers.
#include "filters/cad/entitytext.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace cadtext {

// Turns bracketed, comma-separated entity text into C values, and C values back into number text.
// The readers take bytes one at a time from a single graphics input, so each call goes on where
// the last one stopped and calls must follow the order of the fields. The field readers answer the
// character that ended the field; after '>' the entity is over, and reading on would eat into the
// next one. dispatchNestedEntity stores an entity's number in this shared state before calling its
// handler, and readEntityHeader copies it from here.
EntityTextState entityTextState;

void resetEntityTextState() { entityTextState = EntityTextState{}; }

namespace {

constexpr size_t SPOOL_SIZE = 4096;
constexpr size_t COPY_CHUNK = 512;

// A real from number text as the readers keep it; anything unconvertible or
// not finite gives 0.0.
double numberTextReal(const char* text) {
    double value = 0.0;
    const char* end = text + std::strlen(text);
    // Conversion stops at the first character that does not fit, so trailing text is ignored. A
    // leading '+' or blank would fail here, but readNumberText has already dropped both.
    auto r = std::from_chars(text, end, value, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return value;
}

// A decimal integer from number text: an optional sign and digits, saturated to 16 bits.
int16_t numberTextShort(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int64_t value = 0;
    // The value stops growing once past 32768, so a long run of digits cannot overflow; 99999 ends
    // as 32767 and -99999 as -32768. A '.' or 'e' ends the number, so 2.5 gives 2.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value <= 32768) value = value * 10 + (*p - '0');
    if (negative) value = -value;
    if (value > INT16_MAX) return INT16_MAX;
    if (value < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(value);
}

int16_t delimiterOf(const WriterContext& context) { return context.delimiter; }

}  // namespace

// ---- reading -------------------------------------------------------------------------

bool inHollerith(TextScan& s, int c) {
    // Must be fed each character once and in order, as the scan is the only memory of the
    // position. In "3HA,B," the 3 sets the count, H moves it to left, and A, comma and B answer
    // true; the last comma answers false and starts a new field.
    if (s.left > 0) {
        --s.left;
        return true;
    }
    if (c == ',' || c == '<' || c == '>') {
        s = TextScan{};
        return false;
    }
    if (s.fieldStart || s.counting) {
        if (c >= '0' && c <= '9') {
            s.counting = true;
            s.fieldStart = false;
            // Growth stops past 32 bits, which keeps the 64-bit count from wrapping.
            if (s.count < UINT32_MAX) s.count = s.count * 10 + static_cast<uint64_t>(c - '0');
            return false;
        }
        if (c == 'H' && s.counting) {
            s.left = s.count;
            s.counting = false;
            s.count = 0;
            return false;
        }
        // Blanks and line breaks before a field's text.
        if (s.fieldStart && (c == ' ' || c == '\r' || c == '\n' || c == '\t')) return false;
    }
    // Any other character makes this an ordinary field until the next ',', '<' or '>'. In "12.5H"
    // the point ends the counting, so the H opens no string.
    s.fieldStart = false;
    s.counting = false;
    s.count = 0;
    return false;
}

int32_t readEntityNumber() {
    char text[NUMBER_TEXT_AREA];
    size_t n = 0;
    for (;;) {
        int c = getGraphicsByte();
        if (c < 0 || c == ',') break;
        if (n + 1 < sizeof text) text[n++] = static_cast<char>(c);
    }
    text[n] = '\0';
    int64_t value = 0;
    // Only leading digits count, so an empty field or one that starts with another character gives
    // 0.
    for (size_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

int findWriterEntityType(const WriterEntityRow* table, int16_t number) {
    int i = 0;
    for (; table[i].number != -1; ++i)
        if (table[i].number == number) return i;
    // An unknown number gives the index of the closing -1 row, which callers may still index; its
    // null handler then selects the default writer.
    return i;
}

int readNumberText(char* buffer, size_t size, const WriterContext& context) {
    size_t n = 0;
    int c;
    TextScan scan;
    for (;;) {
        c = getGraphicsByte();
        if (c < 0) {
            c = '>';  // the end of input ends the field and the entity
            break;
        }
        if (inHollerith(scan, c)) continue;
        if (c == '>' || c == delimiterOf(context)) break;
        char kept;
        // Blanks, '+' and other characters are dropped, and a D exponent becomes e for from_chars:
        // "1.5D+03" is kept as "1.5e03" and converts to 1500.
        if ((c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '.' || c == '-')
            kept = static_cast<char>(c);
        else if (c == 'D' || c == 'd')
            kept = 'e';
        else
            continue;
        if (n + 1 < size) buffer[n++] = kept;
    }
    if (size > 0) buffer[n] = '\0';
    return c;
}

int readEntityHeader(EntityHeader& header, const WriterContext& context) {
    // The number is not in the text read here; it was consumed before the handler was called and
    // is taken from the shared state.
    header.entityNumber = entityTextState.currentEntityNumber;
    int16_t* fields[7] = {&header.formNumber, &header.subordinateSwitch, &header.blankStatus,
                          &header.colourNumber, &header.lineFont, &header.lineWeight, &header.hierarchy};
    char text[NUMBER_TEXT_AREA];
    int end = ',';
    for (int16_t* field : fields) {
        // An entity that ends early has no more fields: the next entity's are not read.
        if (end == '>') {
            *field = 0;
            continue;
        }
        end = readNumberText(text, sizeof text, context);
        *field = numberTextShort(text);
    }
    if (header.lineFont < 0) header.lineFont = 1;
    return end;
}

int readRealFieldsNoSkip(double* values, int n, const WriterContext& context) {
    char text[NUMBER_TEXT_AREA];
    int end = 0;
    for (int i = 0; i < n; ++i) {
        end = readNumberText(text, sizeof text, context);
        values[i] = numberTextReal(text);
        // Values after an early end are left untouched, so the caller must preset them if it reads
        // them all.
        if (end == '>') break;
    }
    return end;
}

int readRealFields(double* values, int n, const WriterContext& context) {
    int end = readRealFieldsNoSkip(values, n, context);
    // Skipping after a '>' would start inside the text that follows and swallow another entity.
    if (end != '>') skipEntityRest(context);
    return end;
}

int readIntFields(int16_t* values, int n, const WriterContext& context) {
    char text[NUMBER_TEXT_AREA];
    int end = 0;
    for (int i = 0; i < n; ++i) {
        end = readNumberText(text, sizeof text, context);
        values[i] = numberTextShort(text);
        if (end == '>') break;
    }
    return end;
}

int readHollerithText(char* buffer, size_t size) {
    uint64_t count = 0;
    int c;
    for (;;) {
        c = getGraphicsByte();
        if (c < 0 || c == 'H' || c == '>') break;
        if (c >= '0' && c <= '9' && count < UINT32_MAX) count = count * 10 + static_cast<uint64_t>(c - '0');
    }
    size_t kept = 0;
    if (c == 'H') {
        // All the counted characters are consumed even when the buffer is full, so that the next
        // read starts right after the string.
        for (uint64_t i = 0; i < count; ++i) {
            c = getGraphicsByte();
            if (c < 0) break;
            if (kept + 1 < size) buffer[kept++] = static_cast<char>(c);
        }
    }
    if (size > 0) buffer[kept] = '\0';
    return static_cast<int>(kept);
}

int readFieldText(char* buffer, size_t size, const WriterContext& context) {
    size_t n = 0;
    int c;
    TextScan scan;
    for (;;) {
        c = getGraphicsByte();
        if (c < 0) {
            c = '>';
            break;
        }
        // Unlike readNumberText, this keeps the field as it stands, count and H included: "3HA,B"
        // is stored whole, its comma being part of the string.
        if (!inHollerith(scan, c) && (c == '>' || c == delimiterOf(context))) break;
        if (n + 1 < size) buffer[n++] = static_cast<char>(c);
    }
    if (size > 0) buffer[n] = '\0';
    return c;
}

void skipToDelimiter(const WriterContext& context) {
    TextScan scan;
    // Only a delimiter outside a string or the end of input stops this; '<' and '>' are passed
    // over.
    for (int c = getGraphicsByte(); c >= 0; c = getGraphicsByte())
        if (!inHollerith(scan, c) && c == delimiterOf(context)) return;
}

void skipEntityRest(const WriterContext&) {
    // The entity's own '<' has already been read, hence the 1. With "5,<110,1>,2>" left, the depth
    // goes to 2, back to 1 and to 0 at the last '>'.
    int depth = 1;
    TextScan scan;
    while (depth > 0) {
        int c = getGraphicsByte();
        if (c < 0) return;
        if (inHollerith(scan, c)) continue;
        if (c == '<') ++depth;
        if (c == '>') --depth;
    }
}

void spoolEntityBody(WriterContext& context) {
    EntityHeader discarded;
    const int end = readEntityHeader(discarded, context);
    // The spool is created on first use and kept in the context, so later bodies are appended to
    // it. This happens before the early return, so the spool exists even for an entity without a
    // body.
    if (context.originSpool < 0) {
        context.originSpool = createVirtualBuffer(SPOOL_SIZE);
        if (context.originSpool < 0) fatalExit(EXIT_NO_MEMORY);
    }
    if (end == '>') return;
    TextScan scan;
    for (int c = getGraphicsByte(); c >= 0; c = getGraphicsByte()) {
        if (!inHollerith(scan, c) && c == '>') break;
        pushVirtualByte(c, context.originSpool);
    }
}

void dispatchNestedEntity(WriterContext& context) {
    // Runs before any nested text is read, while currentEntityNumber still names the enclosing
    // entity.
    if (context.defaultEntityWriter) context.defaultEntityWriter(context);
    for (;;) {
        int c = getGraphicsByte();
        if (c < 0 || c == '>') return;
        if (c == '<') break;
    }
    const int32_t read = readEntityNumber();
    // A number past 16 bits names no entity of the table: the entity is passed over.
    if (read > INT16_MAX) {
        skipEntityRest(context);
        return;
    }
    const auto number = static_cast<int16_t>(read);
    // Must be set before the handler runs, because readEntityHeader takes the entity number from
    // here.
    entityTextState.currentEntityNumber = number;
    WriterEntityHandler handler = nullptr;
    if (context.entityTable) handler = context.entityTable[findWriterEntityType(context.entityTable, number)].handler;
    if (handler == nullptr) handler = context.defaultEntityWriter;
    if (handler) handler(context);
}

int nearestColourNumber(uint32_t colour, const uint32_t table[8]) {
    int best = 1;
    uint32_t bestDistance = UINT32_MAX;
    for (int i = 0; i < 8; ++i) {
        // The distance is the sum of the three channel differences: 0xF01010 against an entry
        // 0xFF0000 gives 15 + 16 + 16 = 47.
        uint32_t distance = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            int a = static_cast<int>((table[i] >> shift) & 0xFF), b = static_cast<int>((colour >> shift) & 0xFF);
            distance += static_cast<uint32_t>(a > b ? a - b : b - a);
        }
        // The strict comparison lets the lowest number win a tie.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i + 1;
        }
    }
    return best;
}

// ---- spools ----------------------------------------------------------------------------

int appendVirtualBuffer(int destination, int source) {
    uint8_t chunk[COPY_CHUNK];
    for (;;) {
        size_t n = readVirtualBytes(source, chunk, sizeof chunk);
        if (n == 0) break;
        pushVirtualBytes(destination, chunk, n);
    }
    return 0;
}

void copyWriterContext(WriterContext& destination, const WriterContext& source) {
    destination = source;
    // The copy must not write into the source's buffers, and a negative originSpool makes
    // spoolEntityBody create a new one. Spool numbers the destination held before are overwritten,
    // not released, and the writer pointer stays shared.
    destination.annotationSpool = -1;
    destination.parameterSpool = -1;
    destination.originSpool = -1;
}

void pushNumberText(int buffer, int16_t value, const char* suffix) {
    char text[NUMBER_BUFFER_AREA];
    formatShort(value, text);
    pushVirtualBytes(buffer, text, std::strlen(text));
    pushVirtualBytes(buffer, suffix, std::strlen(suffix));
}

void pushRealText(int buffer, double value, const char* suffix, int width) {
    char text[NUMBER_BUFFER_AREA];
    // The width has no effect on the text, as formatIgesReal ignores it.
    formatIgesReal(value, text, width);
    pushVirtualBytes(buffer, text, std::strlen(text));
    pushVirtualBytes(buffer, suffix, std::strlen(suffix));
}

// ---- number text -------------------------------------------------------------------------

char* formatLong(int32_t value, char* buffer) {
    if (buffer == nullptr) return nullptr;
    // A minus and the digits, as the C library prints them in any locale.
    *std::to_chars(buffer, buffer + NUMBER_BUFFER_AREA - 1, value).ptr = '\0';
    return buffer;
}

char* formatShort(int16_t value, char* buffer) { return formatLong(value, buffer); }

namespace {

// The text of formatReal at p; returns where its NUL stands.
char* putReal(double value, char* p) {
    if (!std::isfinite(value) || value == 0.0) {
        std::memcpy(p, "0.0", 4);
        return p + 3;
    }
    if (value < 0) {
        *p++ = '-';
        value = -value;
    }
    // Values below this limit, 2^63, fit the integer conversion further down; casting a double too
    // large for uint64_t would be undefined.
    if (value >= 9223372036854775808.0) {
        // Beyond 64-bit integers: the mantissa's text, "E" and the exponent.
        int exponent = static_cast<int>(std::floor(std::log10(value)));
        double mantissa = value / std::pow(10.0, exponent);
        // Rounding in log10 and pow can leave the mantissa just outside 1 to 10. Bringing it back
        // keeps one digit before the point and the recursion one level deep; 1e20 becomes
        // "1.0E20".
        if (mantissa >= 10.0) {
            mantissa /= 10.0;
            ++exponent;
        } else if (mantissa < 1.0) {
            mantissa *= 10.0;
            --exponent;
        }
        p = putReal(mantissa, p);
        *p++ = 'E';
        p = std::to_chars(p, p + 12, exponent).ptr;  // formatLong's text
        *p = '\0';
        return p;
    }
    auto whole = static_cast<uint64_t>(value);
    p = std::to_chars(p, p + 20, whole).ptr;
    *p++ = '.';
    // The fraction, exact in binary, is m / 2^k with m odd; its decimal
    // digits are truncated after 12, never rounded.
    const double fraction = value - static_cast<double>(whole);
    // These defaults write a single 0 after the point when there is no fraction.
    uint64_t digits = 0;
    int count = 1;
    const uint64_t bits = std::bit_cast<uint64_t>(fraction);
    const int biased = static_cast<int>(bits >> 52) & 0x7FF;
    // Subnormal fractions lie far below the 12 digits and give none.
    if (fraction > 0.0 && biased != 0) {
        // Restores the leading 1 bit that the binary format leaves out. For 0.375 the biased
        // exponent is 1021 and 51 zero bits are stripped, so m = 3 and k = 1075 - 1021 - 51 = 3,
        // which is 3/8.
        uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
        const int zeros = __builtin_ctzll(m);
        m >>= zeros;
        const int k = 1075 - biased - zeros;
        if (k <= 12) {
            // m / 2^k = m x 5^k / 10^k: exactly k digits, the last one a 5.
            static constexpr uint64_t FIVES[13] = {1,       5,        25,        125,        625,        3125, 15625,
                                                   78125,   390625,   1953125,   9765625,    48828125,   244140625};
            // For 3/8 this is 3 x 125 = 375 with three digits. As m is below 2^k, the product
            // stays below 10^12.
            digits = m * FIVES[k];
            count = k;
        } else {
            // floor(m x 10^12 / 2^k), of at most 93 bits before the shift; trailing zeros go.
            constexpr uint64_t TWELVE_DIGITS = 1000000000000ull;
            // A shift of 128 or more would be undefined, and the result is already 0 from 93 on.
            // Truncation shows in 0.7, whose double lies just below it: the text is
            // 0.699999999999.
            digits = k < 128 ? static_cast<uint64_t>((static_cast<unsigned __int128>(m) * TWELVE_DIGITS) >> k) : 0;
            count = 12;
            // Fractions below 10^-12 end here and give ".0"; without this test the loop below
            // would never finish, since 0 % 100 is always 0.
            if (digits == 0) {
                count = 1;
            } else {
                while (digits % 100 == 0) digits /= 100, count -= 2;
                if (digits % 10 == 0) digits /= 10, --count;
            }
        }
    }
    // Written from the right two digits at a time, an odd first one alone.
    static constexpr char PAIRS[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // The count, not the size of digits, sets the width, so leading zeros survive: 1/16 has digits
    // 625 and count 4 and is written as 0625.
    int i = count;
    for (; i >= 2; i -= 2) {
        std::memcpy(p + i - 2, PAIRS + 2 * (digits % 100), 2);
        digits /= 100;
    }
    if (i == 1) p[0] = static_cast<char>('0' + digits);
    p += count;
    *p = '\0';
    return p;
}

}  // namespace

char* formatReal(double value, char* buffer) {
    if (buffer == nullptr) return nullptr;
    putReal(value, buffer);
    return buffer;
}

char* formatIgesReal(double value, char* buffer, int) {
    if (buffer == nullptr) return nullptr;
    putIgesReal(value, buffer);
    return buffer;
}

char* putIgesReal(double value, char* buffer) {
    if (!std::isfinite(value) || std::fabs(value) < IGES_REAL_TOLERANCE) {
        // Four bytes include the NUL, and the result points at it so that a caller can go on
        // writing there.
        std::memcpy(buffer, "0.0", 4);
        return buffer + 3;
    }
    return putReal(value, buffer);
}

void putSequenceDigits(char* lastColumn, uint32_t value) {
    // Keeps the last eight digits, so 123456789 is written as 23456789. Exactly eight columns
    // ending at lastColumn are filled, 42 as 00000042, with no NUL added.
    value %= 100000000u;
    for (int i = 0; i < 8; ++i) {
        lastColumn[-i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

void putRightAlignedNumber(char* lastColumn, int32_t value) {
    // Zero writes nothing and leaves the columns as they were.
    if (value == 0) return;
    // Widened so that the smallest 32-bit value can be negated.
    int64_t v = value;
    bool negative = v < 0;
    if (negative) v = -v;
    char* p = lastColumn;
    while (v != 0) {
        *p-- = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    // The pointer now stands left of the first digit: -42 fills three columns. The caller needs
    // room for up to eleven.
    if (negative) *p = '-';
}

}  // namespace cadtext
