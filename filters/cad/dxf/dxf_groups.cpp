// The DXF reader's entry, its two passes, the section loops, the reading of
// groups in text and binary DXF, and the text output every handler writes with.
#include <charconv>
#include <cmath>
#include <cstring>

#include "filters/cad/diskrecords.h"
#include "filters/cad/dxf/dxfreader.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "kernel/decimal.h"
#include "kernel/files.h"
#include "kernel/fontwidth.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/vbuf.h"

namespace dxf {

DxfReaderState dxfReader;

void resetDxfReaderState() {
    dxfReader = DxfReaderState{};
    cad::resetDiskRecordArray();  // its window lived on the tracked heap, which the kernel's reset frees
}

namespace {

DxfGroup& grp() { return dxfReader.group; }

using Handler = void (*)(DxfReaderContext& context);

struct EntityTypeEntry {
    int16_t id;
    const char* name;
    Handler handler;
};

void convertExtentMax(DxfReaderContext& context) { readExtentVariable(context, false); }
void convertExtentMin(DxfReaderContext& context) { readExtentVariable(context, true); }

const EntityTypeEntry sectionTable[] = {
    {KW_SECTION, "SECTION", nullptr}, {KW_HEADER, "HEADER", nullptr},   {KW_TABLES, "TABLES", nullptr},
    {KW_TABLE, "TABLE", nullptr},     {KW_BLOCKS, "BLOCKS", nullptr},   {KW_ENTITIES, "ENTITIES", nullptr},
    {KW_ENDSEC, "ENDSEC", nullptr},   {KW_ENDTAB, "ENDTAB", nullptr},   {KW_EOF, "EOF", nullptr},
    {KW_BLOCK, "BLOCK", nullptr},     {KW_ENDBLK, "ENDBLK", nullptr},   {-1, nullptr, nullptr},
};

const EntityTypeEntry headerVariableTable[] = {
    {100, "$EXTMAX", convertExtentMax},        {101, "$EXTMIN", convertExtentMin},
    {102, "$LIMMAX", nullptr},                 {103, "$LIMMIN", nullptr},
    {104, "$SPLFRAME", readSplineFrameVariable}, {105, "$TILEMODE", readTileModeVariable},
    {106, "$DWGCODEPAGE", readCodePageVariable}, {107, "$ACADVER", readVersionVariable},
    {-1, nullptr, nullptr},
};

const EntityTypeEntry tableTypeTable[] = {
    {30, "APPID", nullptr}, {31, "DIMSTYLE", nullptr},   {32, "LTYPE", nullptr}, {KW_LAYER, "LAYER", readLayerTable},
    {34, "STYLE", nullptr}, {35, "UCS", nullptr},        {36, "VIEW", nullptr},  {37, "VPORT", nullptr},
    {-1, nullptr, nullptr},
};

const EntityTypeEntry entityTable[] = {
    {50, "LINE", convertLine},     {51, "POINT", convertPoint},   {52, "CIRCLE", convertCircle},
    {53, "ARC", convertArc},       {54, "TRACE", convertTrace},   {55, "SOLID", convertSolid},
    {56, "TEXT", convertText},     {57, "SHAPE", nullptr},        {60, "INSERT", convertInsert},
    {61, "ATTDEF", nullptr},       {62, "ATTRIB", nullptr},       {63, "POLYLINE", convertPolyline},
    {64, "VERTEX", nullptr},       {65, "SEQEND", nullptr},       {66, "3DFACE", convert3dFace},
    {67, "VIEWPORT", convertViewport},     {68, "DIMENSION", nullptr},    {-1, nullptr, nullptr},
};

const EntityTypeEntry* findRow(const EntityTypeEntry* table, const char* name) {
    for (; table->id != -1; ++table)
        if (sameText(table->name, name)) return table;
    return nullptr;
}

bool valueIs(const char* name) { return sameText(grp().value, name); }

// ---- binary values -----------------------------------------------------------------

enum class BinaryType : uint8_t { String, Double, Int16, Int32, Int64, Byte, Chunk };

BinaryType binaryTypeOf(int32_t code) {
    auto in = [code](int lo, int hi) { return code >= lo && code <= hi; };
    if (in(10, 59) || in(110, 149) || in(210, 239) || in(460, 469) || in(1010, 1059)) return BinaryType::Double;
    if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070))
        return BinaryType::Int16;
    if (in(90, 99) || in(420, 429) || in(440, 459) || code == 1071) return BinaryType::Int32;
    if (in(160, 169)) return BinaryType::Int64;
    if (in(290, 299)) return BinaryType::Byte;
    if (in(310, 319) || code == 1004) return BinaryType::Chunk;
    return BinaryType::String;
}

// n little-endian bytes; false at the end of input.
bool readLittleEndian(int n, uint64_t& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
        int c = getGraphicsByte();
        if (c < 0) return false;
        value |= static_cast<uint64_t>(c) << (8 * i);
    }
    return true;
}

void endOfInput() { grp().code = DXF_END_OF_INPUT; }

// A NUL-ended string of any length, of which 255 characters are kept.
bool readBinaryString(char* buffer) {
    size_t n = 0;
    for (;;) {
        int c = getGraphicsByte();
        if (c < 0) {
            buffer[n] = '\0';
            return false;
        }
        if (c == 0) break;
        if (n + 1 < DXF_VALUE_AREA) buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
    return true;
}

int16_t saturate16(int64_t v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(v);
}

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// The value of a number group: reals and integers alike.
struct NumberValue {
    double real = 0.0;
    int64_t integer = 0;
};

void keepCoordinate(int32_t code, double value) {
    if (!dxfReader.trackCoordinates) return;
    if ((code >= 10 && code <= 18) || (code >= 20 && code <= 28)) {
        double a = std::fabs(value);
        if (a > dxfReader.entityMaximum) dxfReader.entityMaximum = a;
    }
}

}  // namespace

void keepCircleExtent(double x, double y, double r) {
    if (!dxfReader.trackCoordinates) return;
    const double reach = std::fabs(r);
    for (double v : {std::fabs(x) + reach, std::fabs(y) + reach})
        if (std::isfinite(v) && v > dxfReader.entityMaximum) dxfReader.entityMaximum = v;
}

namespace {

void storeValue(int32_t code, const NumberValue& number) {
    DxfGroup& g = grp();
    int32_t c = code > 999 ? code - 1000 : code;
    if (c >= 0 && c < DXF_STRING_SLOTS) {
        // The slots are read as C strings: the value up to its NUL is enough.
        const size_t n = strnlen(g.value, DXF_VALUE_AREA - 1);
        std::memcpy(g.strings[c], g.value, n);
        g.strings[c][n] = '\0';
        if (c == 8) lookUpLayer();
    } else if (c >= DXF_REAL_FIRST && c <= DXF_REAL_LAST) {
        g.reals[c] = number.real;
        keepCoordinate(code, number.real);
    } else if (c == 210 || c == 220 || c == 230) {
        g.extrusion[(c - 210) / 10] = number.real;
        g.extrusionFlag = 1;
    } else if (c >= DXF_INT_FIRST && c <= DXF_INT_LAST) {
        g.integers[c] = saturate16(number.integer);
        if (c == 68) g.viewportStatus = g.integers[c];
        if (c == 69) g.viewportId = g.integers[c];
    }
}

void readBinaryValue() {
    DxfGroup& g = grp();
    int32_t code = g.code;
    NumberValue number;
    uint64_t raw = 0;
    g.value[0] = '\0';
    bool ok = true;
    switch (binaryTypeOf(code)) {
    case BinaryType::String:
        ok = readBinaryString(g.value);
        break;
    case BinaryType::Double: {
        ok = readLittleEndian(8, raw);
        double d;
        std::memcpy(&d, &raw, sizeof d);
        number.real = finiteOrZero(d);
        break;
    }
    case BinaryType::Int16:
    case BinaryType::Int32:
    case BinaryType::Int64:
    case BinaryType::Byte: {
        BinaryType type = binaryTypeOf(code);
        int width = type == BinaryType::Int16 ? 2 : type == BinaryType::Int32 ? 4 : type == BinaryType::Int64 ? 8 : 1;
        ok = readLittleEndian(width, raw);
        // Sign-extended from its width; the one-byte flags are unsigned.
        if (type != BinaryType::Byte && width < 8 && (raw >> (8 * width - 1)) != 0) raw |= ~0ull << (8 * width);
        number.integer = static_cast<int64_t>(raw);
        break;
    }
    case BinaryType::Chunk:
        ok = readLittleEndian(1, raw);
        for (uint64_t i = 0; ok && i < raw; ++i) ok = getGraphicsByte() >= 0;
        break;
    }
    if (!ok) {
        endOfInput();
        return;
    }
    if (binaryTypeOf(code) != BinaryType::Double) number.real = static_cast<double>(number.integer);
    storeValue(code, number);
}

// The value text just read into g.value (length characters kept) converted
// as its code says and stored.
void storeTextValue(int32_t code, size_t length) {
    DxfGroup& g = grp();
    NumberValue number;
    int32_t c = code > 999 ? code - 1000 : code;
    if ((c >= DXF_REAL_FIRST && c <= DXF_REAL_LAST) || c == 210 || c == 220 || c == 230)
        number.real = dxfTextReal(g.value, length);
    else if (c >= DXF_INT_FIRST && c <= DXF_INT_LAST)
        number.integer = dxfTextInteger(g.value);
    storeValue(code, number);
}

void readTextValue() {
    DxfGroup& g = grp();
    const int length = readDxfLine(g.value, DXF_VALUE_AREA);
    if (length < 0) return;
    storeTextValue(g.code, length < static_cast<int>(DXF_VALUE_AREA) ? length : DXF_VALUE_AREA - 1);
}

// The value of a group just read into g.value (length characters kept, the
// NUL after them), stored as storeValue stores what readTextValue converts.
// head, when not null, holds g.value's first 8 bytes of a value shorter than
// 8, to be stored from the register rather than read back from the bytes.
void storeTextValueInPlace(int32_t code, size_t length, const uint64_t* head) {
    DxfGroup& g = grp();
    const int32_t c = code > 999 ? code - 1000 : code;
    if (c >= 0 && c < DXF_STRING_SLOTS) {
        char* to = g.strings[c];
        if (length < 8) {
            // The slots are read as C strings: 8 bytes hold the value and its NUL.
            std::memcpy(to, head ? static_cast<const void*>(head) : g.value, 8);
        } else {
            size_t n = 0;
            for (; n < length && g.value[n] != '\0'; ++n) to[n] = g.value[n];
            to[n] = '\0';
        }
        if (c == 8) lookUpLayer();
    } else if (c >= DXF_REAL_FIRST && c <= DXF_REAL_LAST) {
        if (!readWholePlainDecimal(g.value, g.reals[c])) g.reals[c] = dxfTextReal(g.value, length);
        keepCoordinate(code, g.reals[c]);
    } else {
        storeTextValue(code, length);
    }
}

bool isDigit(uint8_t c) { return static_cast<uint8_t>(c - '0') < 10; }
bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// Where a LF or CR stands among 8 bytes: its byte index times 8 as the
// lowest set bit of the answer (0: none). Bits above the lowest may be
// wrong; the lowest is exact.
uint64_t lineEndBits(uint64_t w) {
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    const uint64_t lf = w ^ (ONES * '\n'), cr = w ^ (ONES * '\r');
    return (((lf - ONES) & ~lf) | ((cr - ONES) & ~cr)) & HIGHS;
}

// A real group's value line that is a plain decimal as readWholePlainDecimal
// reads it, ended by LF or CR within limit bytes: copied, converted and
// stored in one pass, the line taken with the code's taken bytes. false, with
// nothing taken or stored, for any other line.
__attribute__((always_inline)) inline bool readLoadedPlainReal(int32_t slot, const uint8_t* value, uint32_t limit, uint32_t taken) {
    DxfGroup& g = grp();
    const uint8_t* q = value;
    const uint8_t* const stop = value + limit;
    char* out = g.value;
    const bool negative = q < stop && *q == '-';
    if (negative) *out++ = static_cast<char>(*q++);
    uint64_t m = 0;
    const uint8_t* const digits = q;
    for (; q < stop && isDigit(*q); ++q) {
        m = m * 10 + (*q - '0');
        *out++ = static_cast<char>(*q);
    }
    ptrdiff_t count = q - digits, fraction = 0;
    if (count == 0) return false;
    // A fraction of zeros only (most coordinates have one) leaves the whole
    // part's integer as the value, exact and without a division.
    const uint64_t whole = m;
    uint32_t fractionDigits = 0;
    if (q < stop && *q == '.') {
        *out++ = static_cast<char>(*q++);
        const uint8_t* const first = q;
        for (; q < stop && isDigit(*q); ++q) {
            m = m * 10 + (*q - '0');
            fractionDigits |= *q - '0';
            *out++ = static_cast<char>(*q);
        }
        fraction = q - first;
        if (fraction == 0) return false;
        count += fraction;
    }
    if (q == stop || (*q != '\n' && *q != '\r') || count > 18 || m > (uint64_t{1} << 53)) return false;
    *out = '\0';
    if (*q == '\r') dxfReader.pendingCr = true;
    takeGraphicsInput(taken + static_cast<uint32_t>(q - value) + 1);
    const double v = fractionDigits == 0 ? static_cast<double>(whole)
                                         : static_cast<double>(m) / PLAIN_DECIMAL_POWERS[fraction];
    g.reals[slot] = negative ? -v : v;
    keepCoordinate(g.code, g.reals[slot]);
    return true;
}

// The common group of a text drawing read in place: a code line of spaces or
// tabs and up to 4 digits ended by LF within its first 15 bytes, and a value
// line whose end lies in the loaded block within the value area. Each line
// is read as readDxfGroupCode and readTextValue read it; false, with nothing
// taken, when the code line is of another form or not loaded whole.
__attribute__((always_inline)) inline bool readLoadedTextGroup() {
    if (dxfReader.pendingCr) return false;
    const uint8_t* run;
    const uint32_t loaded = loadedGraphicsInput(&run);
    const uint8_t* p = run;
    uint32_t code = 0;
    if (loaded > 3 && run[3] == '\n' && isDigit(run[2]) &&
        (isDigit(run[1]) ? isDigit(run[0]) || isBlank(run[0]) : isBlank(run[1]) && isBlank(run[0]))) {
        // The code right-aligned in three columns, as most writers put it.
        code = run[2] - '0';
        if (isDigit(run[1])) code += 10u * (run[1] - '0');
        if (isDigit(run[0])) code += 100u * (run[0] - '0');
        p = run + 3;
    } else {
        const uint8_t* const codeEnd = run + (loaded < 15 ? loaded : 15);
        while (p < codeEnd && isBlank(*p)) ++p;
        const uint8_t* const digits = p;
        // Of at most 15 digits, of which more than 4 are refused.
        for (; p < codeEnd && isDigit(*p); ++p) code = code * 10 + (*p - '0');
        if (p == digits || p - digits > 4 || p == codeEnd || *p != '\n') return false;
    }
    DxfGroup& g = grp();
    g.code = static_cast<int32_t>(code);
    const uint8_t* const value = p + 1;
    const uint32_t taken = static_cast<uint32_t>(value - run);
    const uint32_t left = loaded - taken;
    const uint32_t limit = left < DXF_VALUE_AREA - 1 ? left : static_cast<uint32_t>(DXF_VALUE_AREA - 1);
    const int32_t c = g.code > 999 ? g.code - 1000 : g.code;
    if (c >= DXF_REAL_FIRST && c <= DXF_REAL_LAST && readLoadedPlainReal(c, value, limit, taken)) return true;
    // Copied 8 bytes at a time while they lie within the loaded bytes and the
    // value's area; the bytes copied past the line's end lie behind its NUL.
    uint32_t n = 0;
    uint64_t head = 0;
    bool headKept = false;
    for (;;) {
        if (n + 8 > limit) {
            for (; n < limit; ++n) {
                const uint8_t c = value[n];
                if (c == '\n' || c == '\r') break;
                g.value[n] = static_cast<char>(c);
            }
            break;
        }
        uint64_t w;
        std::memcpy(&w, value + n, 8);
        std::memcpy(g.value + n, &w, 8);
        if (const uint64_t ends = lineEndBits(w)) {
            headKept = n == 0;
            head = w;
            n += static_cast<uint32_t>(__builtin_ctzll(ends)) / 8;
            break;
        }
        n += 8;
    }
    if (n == limit) {
        // The value goes the general way.
        takeGraphicsInput(taken);
        readTextValue();
        return true;
    }
    if (headKept) {
        // A value within its first word (names, handles, layers): its NUL is
        // put into the word, stored whole, so that no 8-byte read of g.value
        // waits on a byte just written there.
        head &= ~(uint64_t{0xFF} << (8 * n));
        std::memcpy(g.value, &head, 8);
    } else {
        g.value[n] = '\0';
    }
    if (value[n] == '\r') dxfReader.pendingCr = true;
    takeGraphicsInput(taken + n + 1);
    storeTextValueInPlace(g.code, n, headKept ? &head : nullptr);
    return true;
}

void resetSlots() {
    DxfGroup& g = grp();
    // Cleared 16 bytes a store: as one block the compiler makes it a string
    // instruction, whose start costs more than these few stores (once a record).
    static_assert((DXF_REAL_LAST - DXF_REAL_FIRST + 1) % 2 == 0);
#pragma GCC unroll 25
    for (int i = DXF_REAL_FIRST; i <= DXF_REAL_LAST; i += 2) std::memset(&g.reals[i], 0, 2 * sizeof(double));
    for (int i = DXF_INT_FIRST; i <= DXF_INT_LAST; ++i) g.integers[i] = 0;
    g.extrusion[0] = g.extrusion[1] = 0.0;
    g.extrusion[2] = 1.0;
    g.extrusionFlag = 0;
    g.layerBlankFlag = 0;
}

// An extrusion of length 0 says nothing: it counts as absent.
void dropZeroExtrusion() {
    DxfGroup& g = grp();
    if (g.extrusionFlag && std::hypot(g.extrusion[0], g.extrusion[1], g.extrusion[2]) == 0.0) {
        g.extrusion[0] = g.extrusion[1] = 0.0;
        g.extrusion[2] = 1.0;
        g.extrusionFlag = 0;
    }
}

// Copies a spool, oldest byte first, to the output.
void copySpoolToOutput(int spool) {
    char chunk[512];
    for (;;) {
        size_t n = readVirtualBytes(spool, chunk, sizeof chunk);
        if (n == 0) break;
        putEntityBytes(chunk, n);
    }
}

bool extentsKnown() {
    const DxfReaderState& r = dxfReader;
    return r.extMinSeen && r.extMaxSeen && r.extMin[0] <= r.extMax[0] && r.extMin[1] <= r.extMax[1];
}

void writePendingGlobalSettings(DxfReaderContext& context) {
    if (dxfReader.globalSettingsWritten) return;
    context.maximumCoordinate = dxfReader.entityMaximum;
    writeGlobalSettings(context);
}

// After the HEADER section: the Global Settings, the Annotation group and the
// Drawing. When the header's extents say nothing, the Global Settings wait
// for the entities' coordinates and the rest of pass 1 is held in a spool.
void finishHeaderSection(DxfReaderContext& context) {
    if (dxfReader.passMode != PASS_BEFORE_HEADER) return;
    if (extentsKnown()) {
        const DxfReaderState& r = dxfReader;
        double m = 0.0;
        for (double v : {r.extMin[0], r.extMin[1], r.extMax[0], r.extMax[1]}) m = std::fmax(m, std::fabs(v));
        context.maximumCoordinate = m;
        writeGlobalSettings(context);
    } else {
        dxfReader.outputSpool = createVirtualBuffer(DXF_SPOOL_SIZE);
        if (dxfReader.outputSpool < 0) writePendingGlobalSettings(context);
    }
    putEntityText("<2000,", "\n");
    writeDrawingEntity(context);
    dxfReader.passMode = PASS_ANNOTATION;
}

void finishPassOne(DxfReaderContext& context) {
    int held = dxfReader.outputSpool;
    if (held >= 0) {
        dxfReader.outputSpool = -1;
        writePendingGlobalSettings(context);
        copySpoolToOutput(held);
        deleteVirtualBuffer(held);
    }
    if (dxfReader.passMode == PASS_ANNOTATION) {
        putEntityText(">", "\n");
        putEntityText(">", "\n");
    }
    uint64_t budget = DXF_BLOCK_BUDGET_FACTOR * dxfReader.pass1Entities;
    dxfReader.blockBudget = budget > DXF_BLOCK_BUDGET_MIN ? budget : DXF_BLOCK_BUDGET_MIN;
}

// Reads on to the name group of the next section: 1 when it stands, 0 for a
// group that is none, -1 at "EOF" or the end of input.
int readSectionName() {
    DxfGroup& g = grp();
    readDxfGroup();
    if (g.code == DXF_END_OF_INPUT) return -1;
    if (g.code != 0) return 0;
    if (valueIs("EOF")) return -1;
    if (!valueIs("SECTION")) return 0;
    readDxfGroup();
    return g.code == DXF_END_OF_INPUT ? -1 : 1;
}

}  // namespace

void writeDrawingEntity(DxfReaderContext& context) {
    EntityHeader header;
    initEntityHeader(header, context);
    header.entityNumber = 404;
    int saved = context.parameterSpool;
    context.parameterSpool = -1;
    finishEntity(context, header);
    context.parameterSpool = saved;
}

// ---- conversions -----------------------------------------------------------------------

double dxfTextReal(const char* text) { return dxfTextReal(text, std::strlen(text)); }

// A NUL inside the text ends the number as the end of the text would.
double dxfTextReal(const char* text, size_t length) {
    const char* p = text;
    const char* end = text + length;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && *p == '+') ++p;
    double value = 0.0;
    if (readPlainDecimal(p, end, value)) return value;
    auto r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec != std::errc()) return 0.0;
    return finiteOrZero(value);
}

int16_t dxfTextInteger(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value <= 100000) value = value * 10 + (*p - '0');
    return saturate16(negative ? -value : value);
}

// ---- lines and groups ------------------------------------------------------------------------

int readDxfLine(char* buffer, size_t n) {
    // The common line: its end in the loaded block and its text within the buffer.
    const uint8_t* whole;
    uint32_t loaded = dxfReader.pendingCr || n == 0 ? 0 : loadedGraphicsInput(&whole);
    if (loaded > 0) {
        const uint32_t limit = loaded < n - 1 ? loaded : static_cast<uint32_t>(n - 1);
        uint32_t k = 0;
        for (; k < limit; ++k) {
            const uint8_t c = whole[k];
            if (c == '\n' || c == '\r') break;
            buffer[k] = static_cast<char>(c);
        }
        if (k < limit) {
            if (whole[k] == '\r') dxfReader.pendingCr = true;
            buffer[k] = '\0';
            takeGraphicsInput(k + 1);
            return static_cast<int>(k);
        }
    }
    size_t length = 0;
    bool any = false;
    for (;;) {
        // The loaded bytes are scanned in place up to the line's end; a CR
        // just passed (its LF may follow) goes the byte-by-byte way.
        const uint8_t* run;
        uint32_t available = dxfReader.pendingCr ? 0 : loadedGraphicsInput(&run);
        if (available > 0) {
            // Copied while scanned, as far as the buffer has room.
            const size_t room = length + 1 < n ? n - 1 - length : 0;
            const uint32_t copied = available < room ? available : static_cast<uint32_t>(room);
            char* to = buffer + (room > 0 ? length : 0);
            uint32_t k = 0;
            for (; k < copied; ++k) {
                const uint8_t c = run[k];
                if (c == '\n' || c == '\r') break;
                to[k] = static_cast<char>(c);
            }
            if (k == copied)
                while (k < available && run[k] != '\n' && run[k] != '\r') ++k;
            if (k > 0) {
                any = true;
                length = length + k < INT32_MAX ? length + k : INT32_MAX;
            }
            if (k == available) {
                takeGraphicsInput(k);
                continue;
            }
            any = true;
            if (run[k] == '\r') dxfReader.pendingCr = true;
            takeGraphicsInput(k + 1);
            break;
        }
        int c = getGraphicsByte();
        if (dxfReader.pendingCr) {
            dxfReader.pendingCr = false;
            if (c == '\n') continue;
        }
        if (c < 0) {
            if (!any) {
                endOfInput();
                if (n > 0) buffer[0] = '\0';
                return -1;
            }
            break;
        }
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            dxfReader.pendingCr = true;
            break;
        }
        if (length + 1 < n) buffer[length] = static_cast<char>(c);
        if (length < INT32_MAX) ++length;
    }
    if (n > 0) buffer[length + 1 < n ? length : n - 1] = '\0';
    return static_cast<int>(length);
}

void readDxfGroupCode() {
    DxfGroup& g = grp();
    if (dxfReader.binary) {
        uint64_t raw = 0;
        if (dxfReader.wideCodes) {
            if (!readLittleEndian(2, raw)) return endOfInput();
        } else {
            if (!readLittleEndian(1, raw)) return endOfInput();
            if (raw == 255 && !readLittleEndian(2, raw)) return endOfInput();
        }
        g.code = static_cast<int32_t>(raw);
        return;
    }
    // The common line: a code of up to 4 digits, its line's end in the loaded
    // block and no NUL in it, read in place.
    const uint8_t* run;
    const uint32_t loaded = dxfReader.pendingCr ? 0 : loadedGraphicsInput(&run);
    if (loaded > 0) {
        const uint32_t limit = loaded < 15 ? loaded : 15;
        uint32_t k = 0;
        while (k < limit && run[k] != '\n' && run[k] != '\r' && run[k] != 0) ++k;
        if (k < limit && run[k] != 0) {
            uint32_t first = 0, last = k;
            while (first < last && (run[first] == ' ' || run[first] == '\t')) ++first;
            while (last > first && (run[last - 1] == ' ' || run[last - 1] == '\t')) --last;
            if (last > first && last - first <= 4) {
                int32_t code = 0;
                for (uint32_t i = first; i < last && run[i] >= '0' && run[i] <= '9'; ++i)
                    code = code * 10 + (run[i] - '0');
                if (run[k] == '\r') dxfReader.pendingCr = true;
                takeGraphicsInput(k + 1);
                g.code = code;
                return;
            }
        }
    }
    // Blank lines and lines too long for a code are passed over.
    char line[16];
    for (;;) {
        int length = readDxfLine(line, sizeof line);
        if (length < 0) return;
        if (static_cast<size_t>(length) >= sizeof line) continue;
        const char* first = line;
        while (*first == ' ' || *first == '\t') ++first;
        size_t n = 0;
        while (first + n < line + sizeof line && first[n] != '\0') ++n;
        while (n > 0 && (first[n - 1] == ' ' || first[n - 1] == '\t')) --n;
        if (n == 0 || n > 4) continue;
        int32_t code = 0;
        for (size_t i = 0; i < n && first[i] >= '0' && first[i] <= '9'; ++i) code = code * 10 + (first[i] - '0');
        g.code = code;
        return;
    }
}

void readDxfGroupValue() {
    if (grp().code == DXF_END_OF_INPUT) return;
    if (dxfReader.binary)
        readBinaryValue();
    else
        readTextValue();
}

void readDxfGroup() {
    if (!dxfReader.binary && readLoadedTextGroup()) return;
    readDxfGroupCode();
    readDxfGroupValue();
}

// The groups of a record read by a loop of its own, the common group in
// place within it: a record's groups are most of what a drawing holds.
void skipDxfEntity(DxfReaderContext&) {
    do {
        if (dxfReader.binary || !readLoadedTextGroup()) {
            readDxfGroupCode();
            readDxfGroupValue();
        }
    } while (grp().code > 0);
}

void readEntityGroups(DxfReaderContext& context) {
    resetSlots();
    skipDxfEntity(context);
    dropZeroExtrusion();
}

void readHeaderVariableGroups(DxfReaderContext&) {
    resetSlots();
    do readDxfGroup();
    while (grp().code > 0 && grp().code != 9);
}

void readGroupsBeforeExtendedData(DxfReaderContext&) {
    resetSlots();
    do readDxfGroup();
    while (grp().code > 0 && grp().code <= 1000);
    dropZeroExtrusion();
}

// Mend: the search stops at the next code-0 group (or the end of input), which
// stays current; a value not found is 0.0.
double findGroupValue(int code) {
    DxfGroup& g = grp();
    if (g.code == 0 || g.code == DXF_END_OF_INPUT) return 0.0;
    do {
        readDxfGroup();
        if (g.code == 0 || g.code == DXF_END_OF_INPUT) return 0.0;
    } while (g.code != code);
    int c = code > 999 ? code - 1000 : code;
    if (c >= DXF_REAL_FIRST && c <= DXF_REAL_LAST) return g.reals[c];
    if (c >= DXF_INT_FIRST && c <= DXF_INT_LAST) return g.integers[c];
    return 0.0;
}

int16_t lookupDxfKeyword() {
    for (const EntityTypeEntry* table : {entityTable, sectionTable, tableTypeTable})
        if (const EntityTypeEntry* row = findRow(table, grp().value)) return row->id;
    return KW_NONE;
}

DxfPosition tellDxfPosition() {
    return DxfPosition{tellGraphicsFile(graphicsFiles.inputHandle), dxfReader.pendingCr};
}

void seekDxfPosition(const DxfPosition& position) {
    if (seekGraphicsFile(graphicsFiles.inputHandle, position.offset) < 0) graphicsFatalExit(EXIT_READ_ERROR);
    dxfReader.pendingCr = position.pendingCr;
}

// ---- sections -----------------------------------------------------------------------------------

void dispatchHeaderVariable(DxfReaderContext& context) {
    const EntityTypeEntry* row = findRow(headerVariableTable, grp().value);
    if (row && row->handler)
        row->handler(context);
    else
        readDxfGroup();
}

void readHeaderSection(DxfReaderContext& context) {
    readDxfGroup();
    while (grp().code != 0 && grp().code != DXF_END_OF_INPUT) {
        if (grp().code == 9)
            dispatchHeaderVariable(context);
        else
            readDxfGroup();
    }
}

void dispatchTable(DxfReaderContext& context) {
    readDxfGroup();
    if (grp().code == DXF_END_OF_INPUT) return;
    const EntityTypeEntry* row = findRow(tableTypeTable, grp().value);
    if (row && row->handler)
        row->handler(context);
    else
        skipDxfEntity(context);
}

void readTablesSection(DxfReaderContext& context) {
    readDxfGroup();
    while (grp().code != DXF_END_OF_INPUT) {
        if (grp().code == 0 && valueIs("TABLE"))
            dispatchTable(context);
        else if (grp().code == 0 && valueIs("ENDSEC"))
            break;
        else
            readDxfGroup();
    }
}

void readBlocksSection(DxfReaderContext& context) {
    readDxfGroup();
    while (grp().code != DXF_END_OF_INPUT) {
        if (grp().code == 0 && valueIs("ENDSEC")) break;
        if (grp().code == 0 && valueIs("BLOCK")) {
            recordBlockDefinition(context);
            if (grp().code == 0) continue;  // examined as it stands
        } else if (grp().code == 0 && !valueIs("ENDBLK")) {
            ++dxfReader.pass1Entities;
        }
        readDxfGroup();
    }
}

void dispatchEntity(DxfReaderContext& context) {
    grp().strings[6][0] = '\0';
    const EntityTypeEntry* row = findRow(entityTable, grp().value);
    if (row && row->handler)
        row->handler(context);
    else
        skipDxfEntity(context);
}

void readEntitiesSection(DxfReaderContext& context) {
    readDxfGroup();
    while (grp().code != DXF_END_OF_INPUT) {
        if (grp().code == 0) {
            if (valueIs("ENDSEC")) break;
            if (dxfReader.passMode != PASS_GEOMETRY) ++dxfReader.pass1Entities;
            dispatchEntity(context);
        } else {
            readDxfGroup();
        }
    }
}

// ---- passes --------------------------------------------------------------------------------------

void runDxfPasses(DxfReaderContext& context) {
    DxfGroup& g = grp();
    for (;;) {
        int section = readSectionName();
        if (section < 0) break;
        if (section == 0) continue;
        if (g.code != 2) continue;
        if (valueIs("HEADER")) {
            readHeaderSection(context);
            finishHeaderSection(context);
        } else if (valueIs("TABLES")) {
            readTablesSection(context);
        } else if (valueIs("BLOCKS") || valueIs("ENTITIES")) {
            bool blocks = valueIs("BLOCKS");
            dxfReader.trackCoordinates = true;
            if (blocks)
                readBlocksSection(context);
            else
                readEntitiesSection(context);
            dxfReader.trackCoordinates = false;
        }
    }
    finishPassOne(context);

    seekDxfPosition(DxfPosition{dxfReader.passStart, false});
    g.code = 0;
    for (;;) {
        int section = readSectionName();
        if (section < 0) break;
        if (section == 0) continue;
        if (g.code != 2 || !valueIs("ENTITIES")) continue;
        writePendingGlobalSettings(context);
        putEntityText("<3000,", "\n");
        dxfReader.passMode = PASS_GEOMETRY;
        readEntitiesSection(context);
        putEntityText(">", "\n");
    }
}

int runDxfReader() {
    DxfGroup& g = grp();
    g.extrusion[0] = g.extrusion[1] = 0.0;
    g.extrusion[2] = 1.0;
    g.extrusionFlag = 0;
    g.layerBlankFlag = 0;
    DxfReaderContext context;

    // A binary DXF opens with a sentinel holding "binary", ended by a zero byte.
    int input = graphicsFiles.inputHandle;
    uint32_t start = tellGraphicsFile(input);
    char probe[DXF_BINARY_PROBE + 1];
    int n = 0;
    while (n < DXF_BINARY_PROBE) {
        int c = getGraphicsByte();
        if (c < 0) break;
        probe[n++] = static_cast<char>(c);
        if (c == 0) break;
    }
    probe[n] = '\0';
    dxfReader.binary = findTextNoCase(probe, "binary") != nullptr;
    if (dxfReader.binary) {
        dxfReader.passStart = tellGraphicsFile(input);
        // Codes of R13 and later binary files are 2 bytes: the first group, code 0, opens with two zeros.
        uint64_t first = 0;
        dxfReader.wideCodes = readLittleEndian(2, first) && first == 0;
    } else {
        dxfReader.passStart = start;
    }
    seekDxfPosition(DxfPosition{dxfReader.passStart, false});

    putEntityText("<0000,", IDENTIFICATION_TEXT_3D);
    putEntityText(",Source type:DXF\n", "");
    runDxfPasses(context);
    putEntityText(">", "\n");
    return dxfReader.budgetSpent ? EXIT_WARNING : 0;
}

int startDxfReader(int argc, char** argv) {
    parseArguments(argc, argv);
    if (argc < 2) graphicsFatalExit(0);
    if (answerModuleQuery(argv[1], "DXF")) graphicsFatalExit(0);
    const KernelOptions& o = kernelState.options;
    uint64_t total = 3ull * getFileSize(o.foreignFile.c_str());
    startProgress(total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total), PROGRESS_READER);
    if (!o.pictureRecord.isNull() && markPictureRecord() > 0) return 0;
    openGraphicsInput(o.foreignFile.c_str());
    openGraphicsOutput(o.intermediateName.c_str());
    // A spent block budget is a warning: the intermediate is complete and stays.
    int result = runDxfReader();
    if (result != 0 && result != EXIT_WARNING) graphicsFatalExit(result);
    closeGraphicsFiles();
    finishProgress();
    return result;
}

// ---- output --------------------------------------------------------------------------------------

void putEntityBytes(const char* text, size_t n) {
    if (n == 0) return;
    if (dxfReader.outputSpool >= 0) {
        pushVirtualBytes(dxfReader.outputSpool, text, n);
        return;
    }
    putGraphicsBytes(text, static_cast<uint32_t>(n));
}

namespace {

// The pushed spool's held text goes into the spool, which holds no more than
// its area takes unspilled.
void releaseHeldParameters() {
    DxfReaderState& r = dxfReader;
    if (r.heldSpool >= 0 && !r.heldInSpool && r.heldLength > 0) pushVirtualBytes(r.heldSpool, r.held, r.heldLength);
    r.heldSpool = -1;
}

// The rest of heldRoom: a hold begun for another spool, or one outgrown.
char* heldRoomSlow(int spool, size_t n) {
    DxfReaderState& r = dxfReader;
    if (r.heldSpool != spool) {
        releaseHeldParameters();
        r.heldSpool = spool;
        r.heldInSpool = false;
        r.heldLength = 0;
        const size_t area = getVirtualBufferArea(spool);
        r.heldLimit = area == 0 ? 0 : area - 1 < sizeof r.held ? area - 1 : sizeof r.held;
        if (n <= r.heldLimit) return r.held;
    }
    if (!r.heldInSpool) {
        if (r.heldLength > 0) pushVirtualBytes(spool, r.held, r.heldLength);
        r.heldInSpool = true;
    }
    return nullptr;
}

// Where n more bytes of spool's parameter text go in the hold; null when they
// go to the spool itself.
char* heldRoom(int spool, size_t n) {
    DxfReaderState& r = dxfReader;
    if (r.heldSpool == spool && !r.heldInSpool && r.heldLength + n <= r.heldLimit) return r.held + r.heldLength;
    return heldRoomSlow(spool, n);
}

}  // namespace

// The record's parameter text, from the hold or the spool; the hold ends here.
void flushParameterSpool(int spool) {
    if (spool < 0) return;
    DxfReaderState& r = dxfReader;
    if (r.heldSpool == spool) {
        r.heldSpool = -1;
        if (!r.heldInSpool) {
            putEntityBytes(r.held, r.heldLength);
            return;
        }
    }
    copySpoolToOutput(spool);
}

void moveSpoolBytes(int destination, int source) {
    if (destination < 0 || source < 0) return;
    releaseHeldParameters();
    cadtext::appendVirtualBuffer(destination, source);
}

void pushParameterBytes(DxfReaderContext& context, const char* text, size_t n) {
    const int spool = context.parameterSpool;
    if (spool < 0) return;
    if (char* to = heldRoom(spool, n)) {
        std::memcpy(to, text, n);
        dxfReader.heldLength += n;
        return;
    }
    pushVirtualBytes(spool, text, n);
}

void pushParameterReal(DxfReaderContext& context, double value) { pushParameterReals(context, &value, 1); }

// The comma and the number of each value, written in the hold while it has
// room for the longest numbers.
void pushParameterReals(DxfReaderContext& context, const double* values, size_t n) {
    constexpr size_t LONGEST = 1 + cadtext::NUMBER_BUFFER_AREA;
    const int spool = context.parameterSpool;
    if (spool < 0) return;
    if (n <= DXF_HELD_PARAMETERS / LONGEST)
        if (char* to = heldRoom(spool, n * LONGEST)) {
            char* p = to;
            for (size_t i = 0; i < n; ++i) {
                *p++ = ',';
                p = cadtext::putIgesReal(values[i], p);
            }
            dxfReader.heldLength += static_cast<size_t>(p - to);
            return;
        }
    for (size_t i = 0; i < n; ++i) {
        char text[LONGEST];
        text[0] = ',';
        const char* end = cadtext::putIgesReal(values[i], text + 1);
        pushParameterBytes(context, text, static_cast<size_t>(end - text));
    }
}

void pushParameterInteger(DxfReaderContext& context, int32_t value) {
    if (context.parameterSpool < 0) return;
    char text[cadtext::NUMBER_BUFFER_AREA + 1];
    text[0] = ',';
    char* end = std::to_chars(text + 1, text + sizeof text, value).ptr;  // formatLong's text
    pushParameterBytes(context, text, static_cast<size_t>(end - text));
}

}  // namespace dxf
