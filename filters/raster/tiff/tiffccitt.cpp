// The CCITT bilevel decompressors: modified Huffman, Group 3 one- and
// two-dimensional, Group 4. A row is kept as its list of changing elements
// (positions where the colour changes, starting with white at 0) and painted
// from it; the row before is the reference of two-dimensional coding.
#include <algorithm>
#include <array>
#include <cstring>

#include "filters/raster/tiff/tiff.h"
#include "gfxformat/emit.h"
#include "kernel/kernel.h"

namespace {

// ---- the code tables ---------------------------------------------------------------------------
struct RawCode {
    int16_t run;
    const char* bits;
};

constexpr RawCode WHITE_RAW[CCITT_CODES] = {
    {0, "00110101"},    {1, "000111"},      {2, "0111"},        {3, "1000"},        {4, "1011"},
    {5, "1100"},        {6, "1110"},        {7, "1111"},        {8, "10011"},       {9, "10100"},
    {10, "00111"},      {11, "01000"},      {12, "001000"},     {13, "000011"},     {14, "110100"},
    {15, "110101"},     {16, "101010"},     {17, "101011"},     {18, "0100111"},    {19, "0001100"},
    {20, "0001000"},    {21, "0010111"},    {22, "0000011"},    {23, "0000100"},    {24, "0101000"},
    {25, "0101011"},    {26, "0010011"},    {27, "0100100"},    {28, "0011000"},    {29, "00000010"},
    {30, "00000011"},   {31, "00011010"},   {32, "00011011"},   {33, "00010010"},   {34, "00010011"},
    {35, "00010100"},   {36, "00010101"},   {37, "00010110"},   {38, "00010111"},   {39, "00101000"},
    {40, "00101001"},   {41, "00101010"},   {42, "00101011"},   {43, "00101100"},   {44, "00101101"},
    {45, "00000100"},   {46, "00000101"},   {47, "00001010"},   {48, "00001011"},   {49, "01010010"},
    {50, "01010011"},   {51, "01010100"},   {52, "01010101"},   {53, "00100100"},   {54, "00100101"},
    {55, "01011000"},   {56, "01011001"},   {57, "01011010"},   {58, "01011011"},   {59, "01001010"},
    {60, "01001011"},   {61, "00110010"},   {62, "00110011"},   {63, "00110100"},   {64, "11011"},
    {128, "10010"},     {192, "010111"},    {256, "0110111"},   {320, "00110110"},  {384, "00110111"},
    {448, "01100100"},  {512, "01100101"},  {576, "01101000"},  {640, "01100111"},  {704, "011001100"},
    {768, "011001101"}, {832, "011010010"}, {896, "011010011"}, {960, "011010100"}, {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"}, {1664, "011000"},
    {1728, "010011011"}, {1792, "00000001000"}, {1856, "00000001100"}, {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"},
    {2240, "000000010110"}, {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"},
    {2496, "000000011110"}, {2560, "000000011111"}, {-1, "000000000001"},
};

constexpr RawCode BLACK_RAW[CCITT_CODES] = {
    {0, "0000110111"},    {1, "010"},           {2, "11"},            {3, "10"},            {4, "011"},
    {5, "0011"},          {6, "0010"},          {7, "00011"},         {8, "000101"},        {9, "000100"},
    {10, "0000100"},      {11, "0000101"},      {12, "0000111"},      {13, "00000100"},     {14, "00000111"},
    {15, "000011000"},    {16, "0000010111"},   {17, "0000011000"},   {18, "0000001000"},   {19, "00001100111"},
    {20, "00001101000"},  {21, "00001101100"},  {22, "00000110111"},  {23, "00000101000"},  {24, "00000010111"},
    {25, "00000011000"},  {26, "000011001010"}, {27, "000011001011"}, {28, "000011001100"}, {29, "000011001101"},
    {30, "000001101000"}, {31, "000001101001"}, {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"},
    {35, "000011010011"}, {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"}, {39, "000011010111"},
    {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"}, {44, "000001010100"},
    {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"}, {48, "000001100100"}, {49, "000001100101"},
    {50, "000001010010"}, {51, "000001010011"}, {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"},
    {55, "000000100111"}, {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"}, {59, "000000101011"},
    {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"}, {64, "0000001111"},
    {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"}, {320, "000000110011"},
    {384, "000000110100"}, {448, "000000110101"}, {512, "0000001101100"}, {576, "0000001101101"},
    {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"}, {832, "0000001001101"},
    {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"}, {1088, "0000001110101"},
    {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"}, {1344, "0000001010011"},
    {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"}, {1600, "0000001011011"},
    {1664, "0000001100100"}, {1728, "0000001100101"}, {1792, "00000001000"}, {1856, "00000001100"},
    {1920, "00000001101"}, {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"}, {2368, "000000011100"},
    {2432, "000000011101"}, {2496, "000000011110"}, {2560, "000000011111"}, {-1, "000000000001"},
};

constexpr CcittCode toCode(const RawCode& r) {
    CcittCode c{r.run, 0, 0, r.run >= 64};
    for (const char* p = r.bits; *p; ++p) {
        c.code = static_cast<uint16_t>((c.code << 1) | (*p == '1' ? 1 : 0));
        ++c.length;
    }
    return c;
}

// The table ordered by code length (stable: the order above within a length).
constexpr std::array<CcittCode, CCITT_CODES> byLength(const RawCode (&raw)[CCITT_CODES]) {
    std::array<CcittCode, CCITT_CODES> out{};
    size_t n = 0;
    for (uint32_t length = 1; length <= CCITT_LENGTH_MAX; ++length)
        for (const RawCode& r : raw)
            if (toCode(r).length == length) out[n++] = toCode(r);
    return out;
}

constexpr std::array<CcittLengthIndex, CCITT_LENGTH_MAX + 1> indexOf(const std::array<CcittCode, CCITT_CODES>& t) {
    std::array<CcittLengthIndex, CCITT_LENGTH_MAX + 1> index{};
    for (auto& i : index) i = {-1, -1};
    for (size_t k = 0; k < t.size(); ++k) {
        CcittLengthIndex& i = index[t[k].length];
        if (i.first < 0) i.first = static_cast<int16_t>(k);
        i.last = static_cast<int16_t>(k);
    }
    return index;
}

constexpr auto WHITE = byLength(WHITE_RAW);
constexpr auto BLACK = byLength(BLACK_RAW);
constexpr auto WHITE_INDEX = indexOf(WHITE);
constexpr auto BLACK_INDEX = indexOf(BLACK);

// Decoding tables indexed by the next 13 bits: run, code length (0: no run
// code begins there) and whether the run is a make-up.
struct FastCode {
    int16_t run;
    uint8_t length;
    uint8_t makeUp;
};
constexpr uint32_t FAST_BITS = CCITT_LENGTH_MAX;
struct FastTables {
    FastCode colour[2][1u << FAST_BITS];
    // the 2D mode of the next 7 bits: the row of ccittModeCodes, 9 for the
    // extension prefix 0000001, 10 for seven zeros
    uint8_t mode[128];
};

const FastTables& buildFastTables() {
    static const FastTables* tables = [] {
        static FastTables t{};
        for (int c = 0; c < 2; ++c)
            for (const CcittCode& k : c == 0 ? WHITE : BLACK) {
                if (k.run < 0) continue;
                const uint32_t shift = FAST_BITS - k.length;
                for (uint32_t s = 0; s < (1u << shift); ++s)
                    t.colour[c][(uint32_t(k.code) << shift) | s] = {k.run, k.length, k.makeUp ? uint8_t(1) : uint8_t(0)};
            }
        std::memset(t.mode, 10, sizeof t.mode);
        t.mode[1] = 9;
        for (uint8_t m = 0; m < 9; ++m) {
            const CcittModeCode& k = ccittModeCodes[m];
            const uint32_t shift = 7 - k.length;
            for (uint32_t s = 0; s < (1u << shift); ++s) t.mode[(uint32_t(k.code) << shift) | s] = m;
        }
        return &t;
    }();
    return *tables;
}

const FastTables* fast = nullptr;
inline const FastTables& fastTables() { return *fast; }

// ---- the decoder's state -----------------------------------------------------------------------
struct CcittState {
    uint32_t* current = nullptr;  // changing elements of the row being decoded
    uint32_t* reference = nullptr;
    uint32_t capacity = 0;        // width + 2 elements, plus sentinels
    uint32_t currentCount = 0;
    uint32_t referenceCount = 0;
    int32_t a0 = -1;              // -1: before the row
    int runColour = 0;            // colour of the run being built
    bool started = false;         // a code of this row was decoded
    bool full = false;            // the element list is full: the row ends
    uint64_t bits = 0;            // the next bits, most significant first
    uint32_t bitCount = 0;
};
CcittState ccitt;

uint32_t width() { return tiffReader.tags.width; }

// Keeps at least 33 bits ahead while the strip has them.
inline void fillBits() {
    CcittState& c = ccitt;
    if (c.bitCount > 32) return;
    TiffReaderState& s = tiffReader;
    while (c.bitCount <= 56) {
        int b;
        if (s.stripBufferIndex < s.stripBufferCount) b = s.stripBuffer[s.stripBufferIndex++];
        else if ((b = readStripByte()) < 0) return;
        c.bits |= uint64_t(b) << (56 - c.bitCount);
        c.bitCount += 8;
    }
}

uint32_t peekBits(uint32_t n) { return static_cast<uint32_t>(ccitt.bits >> (64 - n)); }

void dropBits(uint32_t n) {
    ccitt.bits <<= n;
    ccitt.bitCount -= n;
}

// The next bit, or -1 at the strip's end.
int nextBit() {
    if (ccitt.bitCount == 0) fillBits();
    if (ccitt.bitCount == 0) return -1;
    int b = static_cast<int>(ccitt.bits >> 63);
    dropBits(1);
    return b;
}

void alignToByte() {
    // bits are loaded a byte at a time: what is left of the current byte
    dropBits(ccitt.bitCount & 7);
}

void allocateLists() {
    CcittState& c = ccitt;
    const uint32_t need = width() + 6;
    if (c.current != nullptr && c.capacity >= need) return;
    freeTracked(c.current);
    freeTracked(c.reference);
    c.current = static_cast<uint32_t*>(allocTracked(need * sizeof(uint32_t)));
    c.reference = static_cast<uint32_t*>(allocTracked(need * sizeof(uint32_t)));
    if (c.current == nullptr || c.reference == nullptr) exitFilter(EXIT_NO_MEMORY);
    c.capacity = need;
}

void setSentinels(uint32_t* list, uint32_t count) {
    for (uint32_t i = 0; i < 4; ++i) list[count + i] = width();
}

// The strip starts: an all-white reference row, an empty bit reader.
void startStrip() {
    CcittState& c = ccitt;
    if (fast == nullptr) fast = &buildFastTables();
    allocateLists();
    c.referenceCount = 0;
    setSentinels(c.reference, 0);
    c.bits = 0;
    c.bitCount = 0;
}

void startRow() {
    CcittState& c = ccitt;
    c.currentCount = 0;
    c.a0 = -1;
    c.runColour = 0;
    c.started = false;
    c.full = false;
}

uint32_t position() { return ccitt.a0 < 0 ? 0 : static_cast<uint32_t>(ccitt.a0); }

// Black from x0 to x1 (not included).
void paint(uint8_t* row, uint32_t x0, uint32_t x1) {
    if (x0 >= x1) return;
    const uint32_t first = x0 >> 3, last = (x1 - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFF >> (x0 & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((x1 - 1) & 7)));
    if (first == last) {
        row[first] |= static_cast<uint8_t>(head & tail);
        return;
    }
    row[first] |= head;
    if (last > first + 1) std::memset(row + first + 1, 0xFF, last - first - 1);
    row[last] |= tail;
}

// The row is complete: painted from its list, emitted, kept as the reference.
void finishCcittRow() {
    CcittState& c = ccitt;
    TiffReaderState& s = tiffReader;
    std::memset(s.row, 0, s.rowBytes);
    const uint32_t w = width();
    for (uint32_t i = 0; i < c.currentCount; i += 2)
        paint(s.row, c.current[i], i + 1 < c.currentCount ? c.current[i + 1] : w);
    emitTiffRow(s.row);
    ++s.stripRows;
    std::swap(c.current, c.reference);
    c.referenceCount = c.currentCount;
    setSentinels(c.reference, c.referenceCount);
    startRow();
}

bool stripDone() {
    const TiffReaderState& s = tiffReader;
    return s.stripRows >= s.tags.rowsPerStrip || s.rowsEmitted >= s.tags.height;
}

// Outcomes of reading one run.
constexpr int64_t RUN_END = -1;      // the strip's bits ran out
constexpr int64_t RUN_ZEROS = -2;    // eight zero bits or more: an EOL or fill (not read)
constexpr int64_t RUN_INVALID = -3;  // no code

constexpr int64_t RUN_SUM_MAX = 1 << 24;

// One run of the colour: make-up codes and the terminating code.
int64_t readRun(int colour) {
    const FastCode* table = fastTables().colour[colour];
    int64_t total = 0;
    for (;;) {
        fillBits();
        if (ccitt.bitCount == 0) return RUN_END;
        const FastCode& k = table[peekBits(FAST_BITS)];
        if (k.length == 0) {
            if (peekBits(8) != 0) return RUN_INVALID;
            return ccitt.bitCount < 12 ? RUN_END : RUN_ZEROS;
        }
        if (k.length > ccitt.bitCount) return RUN_END;
        dropBits(k.length);
        total += k.run;
        if (total > RUN_SUM_MAX) total = RUN_SUM_MAX;
        if (!k.makeUp) return total;
    }
}

// a0 moves to x (clipped to the row), the pixels between take the colour.
void runTo(int64_t x, int colour) {
    const uint32_t from = position();
    if (x < from) x = from;
    if (x > width()) x = width();
    putCcittRun(static_cast<uint32_t>(x - from), colour);
}

enum class RowEnd { Complete, Eol, Eofb, End };

// A one-dimensional row (modified Huffman, Group 3). withEol: zeros are an EOL
// that ends the row (or, at its start, is passed over).
RowEnd decodeOneDRow(bool withEol) {
    int colour = 0;
    while (position() < width() && !ccitt.full) {
        const int64_t run = readRun(colour);
        if (run == RUN_END) return RowEnd::End;
        if (run == RUN_ZEROS && withEol) {
            const bool found = syncToEol();
            if (!ccitt.started) {
                if (!found) return RowEnd::End;
                return RowEnd::Eol;
            }
            return found ? RowEnd::Eol : RowEnd::End;
        }
        if (run < 0) failTiffConversion();
        ccitt.started = true;
        runTo(int64_t(position()) + run, colour);
        colour ^= 1;
    }
    return RowEnd::Complete;
}

// Uncompressed mode, after its extension code; the colour of the run that
// follows it. False when a code is wrong or the bits run out.
bool decodeUncompressed(int* colour) {
    for (;;) {
        fillBits();
        uint32_t zeros = 0;
        while (zeros < 12 && zeros < ccitt.bitCount && !(ccitt.bits & (uint64_t(1) << (63 - zeros)))) ++zeros;
        if (zeros >= ccitt.bitCount) return false;
        if (zeros <= 4) {
            dropBits(zeros + 1);
            runTo(int64_t(position()) + zeros, 0);
            runTo(int64_t(position()) + 1, 1);
        } else if (zeros == 5) {
            dropBits(6);
            runTo(int64_t(position()) + 5, 0);
        } else if (zeros <= 10) {
            dropBits(zeros + 1);
            runTo(int64_t(position()) + (zeros - 6), 0);
            int tag = nextBit();
            if (tag < 0) return false;
            *colour = tag;
            return true;
        } else {
            return false;
        }
    }
}

// A two-dimensional row against the reference row.
RowEnd decodeTwoDRow(bool group4) {
    CcittState& c = ccitt;
    const FastTables& f = fastTables();
    int colour = 0;
    uint32_t i = 0;  // where the search for b1 starts
    const uint32_t w = width();
    while ((c.a0 < 0 || static_cast<uint32_t>(c.a0) < w) && !c.full) {
        fillBits();
        if (c.bitCount == 0) return RowEnd::End;
        const uint8_t m = f.mode[peekBits(7)];
        if (m == 10) {
            // seven zeros: an EOL, in Group 4 the first half of the end of block
            if (group4) {
                if (c.bitCount < 24) return RowEnd::End;
                if (peekBits(24) != 0x001001) failTiffConversion();
                dropBits(24);
                return RowEnd::Eofb;
            }
            return syncToEol() ? RowEnd::Eol : RowEnd::End;
        }
        if (m == 9) {
            if (c.bitCount < 10) return RowEnd::End;
            if (peekBits(10) != 0x00F) failTiffConversion();
            dropBits(10);
            c.started = true;
            if (!decodeUncompressed(&colour)) failTiffConversion();
            continue;
        }
        const CcittModeCode& k = ccittModeCodes[m];
        if (k.length > c.bitCount) return RowEnd::End;
        dropBits(k.length);
        c.started = true;
        if (k.mode == CcittMode::Horizontal) {
            const int64_t r1 = readRun(colour);
            if (r1 == RUN_END) return RowEnd::End;
            if (r1 < 0) failTiffConversion();
            runTo(int64_t(position()) + r1, colour);
            const int64_t r2 = readRun(colour ^ 1);
            if (r2 == RUN_END) return RowEnd::End;
            if (r2 < 0) failTiffConversion();
            runTo(int64_t(position()) + r2, colour ^ 1);
            continue;
        }
        // b1: the first changing element right of a0 of the colour opposite to a0's
        // (elements of even index turn to black, of odd index to white; the
        // list ends in sentinels at the row's end)
        const uint32_t* ref = c.reference;
        if ((i & 1) != static_cast<uint32_t>(colour)) ++i;
        while (i >= 2 && static_cast<int64_t>(ref[i - 2]) > c.a0) i -= 2;
        while (static_cast<int64_t>(ref[i]) <= c.a0) i += 2;
        const uint32_t b1 = ref[i];
        const uint32_t b2 = ref[i + 1];
        if (k.mode == CcittMode::Pass) {
            runTo(b2, colour);
        } else {
            const int64_t a1 = int64_t(b1) + k.direction * int64_t(k.offset);
            // a1 left of a0 (or past the row) is clipped to it
            runTo(a1, colour);
            colour ^= 1;
        }
    }
    return RowEnd::Complete;
}

// The rest of the row white and the row out.
void completeRow() {
    putCcittRun(0, 0);
    finishCcittRow();
}

}  // namespace

const std::array<CcittCode, CCITT_CODES> ccittWhiteCodes = WHITE;
const std::array<CcittCode, CCITT_CODES> ccittBlackCodes = BLACK;
const std::array<CcittLengthIndex, CCITT_LENGTH_MAX + 1> ccittWhiteIndex = WHITE_INDEX;
const std::array<CcittLengthIndex, CCITT_LENGTH_MAX + 1> ccittBlackIndex = BLACK_INDEX;

const CcittModeCode ccittModeCodes[9] = {
    {4, 0b0001, CcittMode::Pass, 0, 0},         {3, 0b001, CcittMode::Horizontal, 0, 0},
    {1, 0b1, CcittMode::Vertical, 0, 0},        {3, 0b011, CcittMode::Vertical, 1, 1},
    {6, 0b000011, CcittMode::Vertical, 2, 1},   {7, 0b0000011, CcittMode::Vertical, 3, 1},
    {3, 0b010, CcittMode::Vertical, 1, -1},     {6, 0b000010, CcittMode::Vertical, 2, -1},
    {7, 0b0000010, CcittMode::Vertical, 3, -1},
};

const CcittCode* findCcittCode(int colour, uint32_t length, uint32_t bits) {
    if (length == 0 || length > CCITT_LENGTH_MAX) return nullptr;
    const auto& table = colour == 0 ? ccittWhiteCodes : ccittBlackCodes;
    const CcittLengthIndex& index = (colour == 0 ? ccittWhiteIndex : ccittBlackIndex)[length];
    if (index.first < 0) return nullptr;
    for (int16_t k = index.first; k <= index.last; ++k)
        if (table[static_cast<size_t>(k)].code == bits) return &table[static_cast<size_t>(k)];
    return nullptr;
}

void putCcittRun(uint32_t length, int colour) {
    CcittState& c = ccitt;
    if (colour != c.runColour) {
        if (c.currentCount >= width() + 2) {
            c.full = true;
            return;
        }
        c.current[c.currentCount++] = position();
        c.runColour = colour;
    }
    uint64_t x = uint64_t(position()) + length;
    c.a0 = static_cast<int32_t>(x > width() ? width() : x);
}

bool syncToEol() {
    uint32_t zeros = 0;
    for (int i = 0; i < 500; ++i) {
        int b = nextBit();
        if (b < 0) return false;
        if (b == 0) {
            ++zeros;
        } else {
            if (zeros >= 11) return true;
            zeros = 0;
        }
    }
    return false;
}

void resetTiffCcitt() { ccitt = CcittState{}; }

void decodeModifiedHuffmanStrip() {
    startStrip();
    startRow();
    while (!stripDone()) {
        RowEnd end = decodeOneDRow(false);
        if (end == RowEnd::End) {
            if (ccitt.started) completeRow();
            return;
        }
        completeRow();
        alignToByte();
    }
}

void decodeGroup3Strip() {
    startStrip();
    startRow();
    while (!stripDone()) {
        RowEnd end = decodeOneDRow(true);
        if (end == RowEnd::End) {
            if (ccitt.started) completeRow();
            return;
        }
        if (end == RowEnd::Eol && !ccitt.started) continue;  // an EOL before the row
        completeRow();
        if (end == RowEnd::Complete && !syncToEol()) return;
    }
}

void decodeGroup3TwoDStrip() {
    startStrip();
    startRow();
    bool oneD = true;
    while (!stripDone()) {
        RowEnd end = oneD ? decodeOneDRow(true) : decodeTwoDRow(false);
        if (end == RowEnd::End) {
            if (ccitt.started) completeRow();
            return;
        }
        const bool rowStarted = ccitt.started;
        if (end == RowEnd::Complete) {
            completeRow();
            if (!syncToEol()) return;
        } else if (rowStarted) {
            completeRow();  // an EOL after a partial row: white to its end
        }
        // every EOL is followed by the tag bit of the next row
        int tag = nextBit();
        if (tag < 0) return;
        oneD = tag == 1;
    }
}

void decodeGroup4Strip() {
    startStrip();
    startRow();
    while (!stripDone()) {
        RowEnd end = decodeTwoDRow(true);
        if (end == RowEnd::End) {
            if (ccitt.started) completeRow();
            return;
        }
        if (end == RowEnd::Eofb) {
            // the rest of the row in the current colour, further rows white
            if (ccitt.started) {
                putCcittRun(width(), ccitt.runColour);
                completeRow();
            }
            while (!stripDone()) completeRow();
            return;
        }
        completeRow();
    }
}

[[noreturn]] void failTiffConversion() {
    const TiffReaderState& s = tiffReader;
    endRaster(s.tags.width, s.tags.height, s.xResolution, s.yResolution, static_cast<uint16_t>(s.bitsPerPixel));
    emitEnd();
    exitFilter(EXIT_CONVERTER_FAILED);
}
