// Line measurement and the page-geometry pre-scan.
#include "docstream/measure.h"

#include <algorithm>
#include <iterator>

#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace {

constexpr size_t LOOK_AHEAD_SIZE = 1024;
constexpr int32_t TWIPS_PER_LINE = 240;
constexpr int32_t DEFAULT_MARGIN = 1440;
constexpr int32_t DEFAULT_PAGE_WIDTH = 12240;
constexpr int32_t DEFAULT_PAGE_LENGTH = 15840;

inline bool positive16(uint32_t value) { return static_cast<int16_t>(value) > 0; }

inline int16_t saturate16(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

// What a measured record does, by its place in measuredTokens.
enum class Role : uint8_t {
    None,
    End,
    LineEnd,
    Span,
    Width,
    Indent,
    Outdent,
    Extent,
    Reset,
    Conditional,
    Suspend,
    Resume,
};

// measuredTokens: nine end tokens, four line ends, then one record of each
// other role in the order of ROLES_AFTER_LINE_ENDS.
constexpr int END_TOKENS = 9;
constexpr int LINE_END_TOKENS = 4;
constexpr int MEASURED_TOKENS = static_cast<int>(std::size(measuredTokens));
constexpr Role ROLES_AFTER_LINE_ENDS[] = {Role::Span,  Role::Width,       Role::Indent,  Role::Outdent,
                                          Role::Extent, Role::Reset, Role::Conditional, Role::Suspend,
                                          Role::Suspend, Role::Resume};
static_assert(END_TOKENS + LINE_END_TOKENS + std::size(ROLES_AFTER_LINE_ENDS) == std::size(measuredTokens));
static_assert(measuredTokens[END_TOKENS] == TOKEN_HARD_NEW_LINE &&
              measuredTokens[END_TOKENS + LINE_END_TOKENS] == TOKEN_INDENT_TO_TAB_STOP &&
              measuredTokens[END_TOKENS + LINE_END_TOKENS + 6] == TOKEN_LEADING_BLANK_FLAG &&
              measuredTokens[MEASURED_TOKENS - 1] == TOKEN_HEADER_FOOTER_END);

Role roleOf(TokenCode code) {
    int i = 0;
    while (i < MEASURED_TOKENS && measuredTokens[i] != code) ++i;
    if (i == MEASURED_TOKENS) return Role::None;
    if (i < END_TOKENS) return Role::End;
    if (i < END_TOKENS + LINE_END_TOKENS) return Role::LineEnd;
    return ROLES_AFTER_LINE_ENDS[i - END_TOKENS - LINE_END_TOKENS];
}

// Adds a byte to the buffer; false when it cannot be kept.
inline bool keepByte(LookAheadBuffer& buffer, int byte) {
    if (buffer.tailCount == LOOK_AHEAD_TAIL) {
        if (pushVirtualBytes(buffer.number, buffer.tail, LOOK_AHEAD_TAIL) != 0) return false;
        buffer.tailCount = 0;
    }
    buffer.tail[buffer.tailCount++] = static_cast<uint8_t>(byte);
    ++buffer.kept;
    return true;
}

// The newest byte taken off the buffer, -1 when it is empty.
inline int takeByte(LookAheadBuffer& buffer) {
    if (buffer.tailCount > 0) {
        --buffer.kept;
        return buffer.tail[--buffer.tailCount];
    }
    const int b = buffer.kept > 0 ? popVirtualByte(buffer.number) : -1;
    if (b >= 0) --buffer.kept;
    return b;
}

struct Measurement {
    LookAheadBuffer buffer;
    // The entry's mode.
    int64_t unit = 1;
    bool twips = false;
    bool allowance = true;
    int context = 0;
    int64_t left = 0;
    // Results, kept wide and saturated when stored.
    int64_t lineExtent = 0, totalExtent = 0, explicitExtent = 0;
    bool reset = false;
    // The walk.
    int64_t lastSpanEnd = -1;
    int lineEnds = 0;
    bool indentSeen = false;
    int64_t blanksOwed = 0;
    int64_t blanksAbsorbed = 0;
    bool suspended = false;
    bool leading = true;
    bool done = false;
    uint64_t depth = 0;
    bool escPending = false;
    uint64_t recordAt = 0;   // where the newest record's ESC sits in the buffer
    int headerLeft = 0;      // token characters still to come after ESC GS
    char token[3] = {};

    bool stopped() const { return done || buffer.ended || buffer.failed; }

    // The next byte of the stream, kept in the buffer; -1 at the end or when it
    // cannot be kept.
    int next() {
        if (buffer.ended || buffer.failed) return -1;
        const int b = getByte();
        if (b < 0) {
            buffer.ended = true;
            return -1;
        }
        if (!keepByte(buffer, b)) {
            // Back to the stream at once: the kept bytes go back in front of it.
            ungetByte(b);
            buffer.failed = true;
            return -1;
        }
        return b;
    }

    int64_t field() { return readAheadDecimalField(buffer); }

    // The newest byte kept, taken out of the input for good.
    void drop() { takeByte(buffer); }

    void addSpanOrWidth(int64_t width) {
        totalExtent += width;
        if (leading && lineEnds == 0) lineExtent += width;
    }

    void measureRecord(TokenCode code);
    void text(int b);
    void inRecordOrText(int b);
    void step(int b);
    void run(TokenCode given);
};

void Measurement::measureRecord(TokenCode code) {
    const Role role = roleOf(code);
    if (role == Role::None) return;
    if (role == Role::End) {
        done = true;
        return;
    }
    if (suspended) {
        if (role == Role::Resume) suspended = false;
        return;
    }
    if (context == 1) return;
    if (role == Role::Suspend) {
        if (context == 2) suspended = true;
        return;
    }
    switch (role) {
    case Role::LineEnd:
        leading = true;
        if (++lineEnds == 2) done = true;
        break;
    case Role::Span: {
        int64_t start = field() * unit, end = field() * unit;
        if (twips) {
            const int64_t s = field(), e = field();
            if (s != -1 && e != -1) start = s, end = e;
        }
        start = std::max(start, lastSpanEnd);
        lastSpanEnd = end;
        if (end < start || start < 0 || end < 0 || indentSeen) break;
        if (start < left && left < end) start = left;
        addSpanOrWidth(end - start);
        break;
    }
    case Role::Width: {
        field();
        int64_t w = field() * unit;
        if (twips) {
            if (const int64_t t = field(); t != -1) w = t;
        }
        if (w < 0) break;
        explicitExtent += w;
        addSpanOrWidth(w);
        break;
    }
    case Role::Indent: {
        int64_t r = field() * unit, o = field() * unit;
        if (twips) {
            const int64_t tr = field(), to = field();
            if (tr != -1 && to != -1) r = tr - left, o = to - left;
        }
        if (r < 0 || o < 0) break;
        totalExtent = r;
        lineExtent = o;
        indentSeen = true;
        if (o > r && allowance) blanksOwed = (o - r) / unit;
        break;
    }
    case Role::Outdent: {
        int64_t w = field() * unit;
        if (twips) {
            if (const int64_t t = field(); t != -1) w = t;
        }
        if (w >= 0 && !indentSeen) lineExtent -= w;
        break;
    }
    case Role::Extent: {
        const int64_t x = field() * unit, y = field();
        if (y > 0) explicitExtent = y;
        else if (x > 0) explicitExtent = x;
        break;
    }
    case Role::Reset:
        reset = true;
        totalExtent = lineExtent = 0;
        indentSeen = false;
        lastSpanEnd = -1;
        break;
    case Role::Conditional:
        if (!allowance || blanksOwed <= blanksAbsorbed) break;
        if (field() != 1 || buffer.failed) break;
        // The record leaves the input: what the buffer holds of it, and the rest
        // up to its RS straight from the stream.
        blanksOwed = 0;
        skipToRecordEnd();
        while (buffer.kept > recordAt) drop();
        if (depth > 0) --depth;
        break;
    default:
        break;
    }
}

// A byte outside every record.
void Measurement::text(int b) {
    if (lineEnds > 0) {
        done = true;
        return;
    }
    if (!leading) return;
    if (b == ' ' && blanksAbsorbed < blanksOwed) {
        drop();
        ++blanksAbsorbed;
        return;
    }
    leading = false;
}

void Measurement::inRecordOrText(int b) {
    if (depth == 0) {
        if (b != DOC_RS) text(b);  // a stray RS leaves the depth at 0
        return;
    }
    if (headerLeft > 0) {
        token[3 - headerLeft] = static_cast<char>(b);
        if (--headerLeft == 0) measureRecord(packTokenCode(token));
        return;
    }
    if (b == DOC_RS) --depth;
}

// An ESC opens a record only when GS follows it; otherwise it is an ordinary
// byte and the byte after it is looked at in its own right.
void Measurement::step(int b) {
    if (escPending) {
        escPending = false;
        if (b == DOC_GS) {
            ++depth;
            headerLeft = 3;
            return;
        }
        inRecordOrText(DOC_ESC);
        if (done) return;
    }
    if (b == DOC_ESC && headerLeft == 0) {
        escPending = true;
        recordAt = buffer.kept - 1;
        return;
    }
    inRecordOrText(b);
}

void Measurement::run(TokenCode given) {
    if (given != 0) {
        depth = 1;
        recordAt = 0;
        measureRecord(given);
    }
    while (!stopped()) {
        const int b = next();
        if (b < 0) break;
        // Most bytes are a record's content or text within the line: only kept.
        if (b != DOC_ESC && b != DOC_RS && !escPending && headerLeft == 0 &&
            (depth > 0 || (!leading && lineEnds == 0)))
            continue;
        step(b);
    }
}

int measure(int32_t left, int16_t* lineExtent, int16_t* totalExtent, int16_t* explicitExtent, TokenCode given,
            bool twips, bool allowance, int context) {
    *lineExtent = *totalExtent = *explicitExtent = 0;
    docStream.lineMeasureReset = false;
    Measurement m;
    m.buffer.number = createVirtualBuffer(LOOK_AHEAD_SIZE);
    if (m.buffer.number < 0) return -1;
    m.twips = twips;
    m.unit = twips ? TWIPS_PER_COLUMN : 1;
    m.allowance = allowance;
    m.context = context;
    m.left = left;
    // Reading up to the end of the input here is not the caller's reading past
    // it: the stream's count of calls past the end is given back with the bytes.
    const uint16_t endCounter = conversionStream.endCounter;
    m.run(given);

    for (int b; (b = takeByte(m.buffer)) >= 0;) ungetByte(b);
    deleteVirtualBuffer(m.buffer.number);
    conversionStream.endCounter = endCounter;
    if (m.buffer.failed) return 0;
    *lineExtent = saturate16(m.lineExtent);
    *totalExtent = saturate16(m.totalExtent);
    *explicitExtent = saturate16(m.explicitExtent);
    docStream.lineMeasureReset = m.reset;
    return 0;
}

}  // namespace

int readAheadDecimalField(LookAheadBuffer& buffer) {
    uint16_t value = 0;
    if (buffer.ended || buffer.failed) return -1;
    for (;;) {
        const int b = getByte();
        if (b < 0) {
            buffer.ended = true;
            return positive16(value) ? value : -1;
        }
        if (!keepByte(buffer, b)) {
            ungetByte(b);
            buffer.failed = true;
            return -1;
        }
        if (b == DOC_US) return value;
        if (b == DOC_RS) {
            takeByte(buffer);
            ungetByte(b);
            return positive16(value) ? value : -1;
        }
        if (b >= '0' && b <= '9') value = static_cast<uint16_t>(value * 10 + (b - '0'));
    }
}

int measureLineAhead(int32_t left, int16_t* lineExtent, int16_t* totalExtent, int16_t* explicitExtent,
                     TokenCode given) {
    return measure(left, lineExtent, totalExtent, explicitExtent, given, false, true, 0);
}

int measureLineAheadTwips(int32_t left, int16_t* lineExtent, int16_t* totalExtent, int16_t* explicitExtent,
                          TokenCode given) {
    return measure(left, lineExtent, totalExtent, explicitExtent, given, true, true, 0);
}

int measureLineAheadTwipsNoIndent(int32_t left, int16_t* lineExtent, int16_t* totalExtent,
                                  int16_t* explicitExtent, TokenCode given) {
    return measure(left, lineExtent, totalExtent, explicitExtent, given, true, false, 0);
}

int measureLineAheadInContext(int32_t left, int16_t* lineExtent, int16_t* totalExtent, int16_t* explicitExtent,
                              TokenCode given, int context) {
    return measure(left, lineExtent, totalExtent, explicitExtent, given, true, true, context);
}

// ---- page geometry --------------------------------------------------------------

namespace {

// The largest or smallest of the values a record kind gives; a negative value
// (what an absent field gives) is no value.
struct Extreme {
    int32_t value = 0;
    bool set = false;

    void keepLargest(int32_t v) {
        if (v >= 0 && (!set || v > value)) value = v, set = true;
    }
    void keepSmallest(int32_t v) {
        if (v >= 0 && (!set || v < value)) value = v, set = true;
    }
    int32_t orDefault(int32_t fallback) const { return set ? value : fallback; }
};

// The fields of one record, read with readDecimalField. Once the input has
// ended no more is read: every further field is absent.
struct FieldReader {
    bool ended = false;

    int32_t next() {
        if (ended) return -1;
        const int b = getByte();
        if (b < 0) {
            ended = true;
            return -1;
        }
        ungetByte(b);
        return readDecimalField();
    }
    // A value in twips, or the count of the other field times the unit when the
    // twips field is absent.
    static int32_t twipsOr(int32_t twips, int32_t count, int32_t unit) { return twips != -1 ? twips : count * unit; }
};

bool isIn(TokenCode code, const TokenCode* codes, int count) {
    for (int i = 0; i < count; ++i)
        if (codes[i] == code) return true;
    return false;
}

// prescanTokens: six section openings, five closings, then the page length,
// margins, bottom margin, top margin and page width.
constexpr int SECTION_OPENINGS = 6;
constexpr int SECTION_CLOSINGS = 5;
constexpr const TokenCode* SECTION_CLOSING_CODES = prescanTokens + SECTION_OPENINGS;
constexpr int GEOMETRY_AT = SECTION_OPENINGS + SECTION_CLOSINGS;

}  // namespace

int32_t prescanPageGeometry(PageGeometry& geometry) {
    Extreme length, left, right, top, bottom, width;
    const bool sections = docStream.sectionSkipSetting != 0;
    bool skipping = false;
    FieldReader f;
    while (!f.ended) {
        const int b = getByte();
        if (b < 0) break;
        if (b != DOC_ESC) continue;
        const int gs = getByte();
        if (gs < 0) break;
        if (gs != DOC_GS) {
            // A stray ESC: the byte after it may open a record of its own.
            ungetByte(gs);
            continue;
        }
        char characters[3];
        int n = 0;
        for (int c; n < 3 && (c = getByte()) >= 0; ++n) characters[n] = static_cast<char>(c);
        if (n < 3) break;
        const TokenCode code = packTokenCode(characters);
        if (isIn(code, prescanTokens, SECTION_OPENINGS)) {
            if (sections) skipping = true;
        } else if (isIn(code, SECTION_CLOSING_CODES, SECTION_CLOSINGS)) {
            if (sections) skipping = false;
        } else if (!skipping) {
            int32_t v[6];
            if (code == prescanTokens[GEOMETRY_AT]) {  // page length
                for (int i = 0; i < 5; ++i) v[i] = f.next();
                length.keepLargest(FieldReader::twipsOr(v[4], v[2], TWIPS_PER_LINE));
            } else if (code == prescanTokens[GEOMETRY_AT + 1]) {  // margins
                for (int i = 0; i < 6; ++i) v[i] = f.next();
                const bool twips = v[4] != -1;
                left.keepSmallest(twips ? v[4] : v[2] * TWIPS_PER_COLUMN);
                right.keepLargest(twips ? v[5] : v[3] * TWIPS_PER_COLUMN);
            } else if (code == prescanTokens[GEOMETRY_AT + 2]) {  // bottom margin
                for (int i = 0; i < 2; ++i) v[i] = f.next();
                bottom.keepLargest(FieldReader::twipsOr(v[1], v[0], TWIPS_PER_LINE));
            } else if (code == prescanTokens[GEOMETRY_AT + 3]) {  // top margin
                for (int i = 0; i < 3; ++i) v[i] = f.next();
                top.keepLargest(FieldReader::twipsOr(v[2], v[1], TWIPS_PER_LINE));
            } else if (code == prescanTokens[GEOMETRY_AT + 4]) {  // page width
                for (int i = 0; i < 2; ++i) v[i] = f.next();
                width.keepLargest(FieldReader::twipsOr(v[1], v[0], TWIPS_PER_COLUMN));
            }
        }
        if (!f.ended) skipRestOfRecord();
    }
    if (const int r = rewindInput()) fatalExit(r);
    geometry.left = left.orDefault(DEFAULT_MARGIN);
    geometry.right = right.orDefault(DEFAULT_MARGIN);
    geometry.top = top.orDefault(DEFAULT_MARGIN);
    geometry.bottom = bottom.orDefault(DEFAULT_MARGIN);
    geometry.length = length.orDefault(DEFAULT_PAGE_LENGTH);
    geometry.width = width.orDefault(DEFAULT_PAGE_WIDTH);
    return geometry.bottom;
}
