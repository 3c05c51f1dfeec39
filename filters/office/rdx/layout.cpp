// The pending property block, the paragraph, page and section groups, breaks,
// the handlers of the paragraph, page and break records, and the look-ahead
// that finds a paragraph's line spacing.
#include <cstddef>
#include <cstring>

#include "docstream/measure.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/rdx/rdx.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace rdx {

namespace {

RdxWriterState& W = rdxWriter;

constexpr int32_t TWIPS_PER_POINT = 20;
constexpr int SPACE_COUNT_MAX = 66;

// Where each property lies in the block, by its bit.
struct Field {
    uint16_t offset;
    uint16_t size;
};
#define RDX_FIELD(member) Field{offsetof(RdxProperties, member), sizeof(RdxProperties::member)}
constexpr Field FIELDS[32] = {
    RDX_FIELD(attributeA), RDX_FIELD(attributeB), RDX_FIELD(vertical), RDX_FIELD(size),
    RDX_FIELD(font), RDX_FIELD(hyphenation), RDX_FIELD(underline), RDX_FIELD(underlineStyle),
    RDX_FIELD(unused), RDX_FIELD(textColour), RDX_FIELD(backColour), RDX_FIELD(language),
    RDX_FIELD(columns), RDX_FIELD(spaceA), RDX_FIELD(spaceB), RDX_FIELD(columnsOn),
    RDX_FIELD(first), RDX_FIELD(right), RDX_FIELD(left), RDX_FIELD(alignment),
    RDX_FIELD(keep), RDX_FIELD(lineSpacing), RDX_FIELD(tabs), RDX_FIELD(none28),
    RDX_FIELD(pageWidth), RDX_FIELD(pageHeight), RDX_FIELD(top), RDX_FIELD(bottom),
    RDX_FIELD(none28), RDX_FIELD(leftMargin), RDX_FIELD(rightEdge), RDX_FIELD(lineNumbering),
};
#undef RDX_FIELD

// Paragraph group records in the order written.
enum : uint8_t { PR_ALIGNMENT, PR_KEEP, PR_LANGUAGE, PR_LEFT, PR_RIGHT, PR_TABS, PR_SPACE_B, PR_SPACE_A,
                 PR_LINE_SPACING, PR_COUNT };
struct ValueRecord {
    uint16_t id;
    uint16_t kind;
};
constexpr ValueRecord PARAGRAPH_RECORDS[PR_COUNT] = {
    {19, TAGGED_BYTE_B}, {16, TAGGED_BYTE}, {18, TAGGED_BYTE_B}, {64, TAGGED_WORD}, {65, TAGGED_WORD},
    {1, TAGGED_SHORT_WORDS}, {66, TAGGED_WORD}, {67, TAGGED_WORD}, {68, TAGGED_WORD},
};

// Page group records with one value, in the order written (the page size,
// the column widths and the single column's width go between them).
enum : uint8_t { GR_COLUMNS, GR_COLUMN_FLAG, GR_HEADERS, GR_LINE_NUMBERS, GR_LINE_STYLE, GR_LINE_FIVE, GR_TOP,
                 GR_BOTTOM, GR_LEFT, GR_RIGHT, GR_GAP, GR_LANGUAGE, GR_COUNT };
constexpr ValueRecord PAGE_RECORDS[GR_COUNT] = {
    {17, TAGGED_BYTE_B}, {16, TAGGED_BYTE}, {23, TAGGED_BYTE_B}, {24, TAGGED_BYTE_B}, {27, TAGGED_BYTE_B},
    {28, TAGGED_BYTE_B}, {64, TAGGED_WORD}, {65, TAGGED_WORD},   {66, TAGGED_WORD},   {67, TAGGED_WORD},
    {69, TAGGED_WORD},   {31, TAGGED_BYTE_B},
};

struct LayoutState {
    RdxProperties pending, resolved;
    bool characterGroupWritten = false, paragraphGroupWritten = false, pageWritten = false;

    // Paragraph group: values and last-written values.
    int16_t paragraph[PR_COUNT] = {}, paragraphWritten[PR_COUNT] = {};
    int16_t tabWords[TAB_STOP_CAPACITY] = {}, tabWordsWritten[TAB_STOP_CAPACITY] = {};
    uint16_t tabCount = 0, tabCountWritten = 0;
    uint16_t paragraphChanged = 0;

    // Page group.
    int16_t page[GR_COUNT] = {}, pageWritten_[GR_COUNT] = {};
    int16_t pageSize[2] = {}, pageSizeWritten[2] = {595, 842};
    int16_t widths[RDX_MAX_COLUMNS] = {};
    uint16_t columnCount = 1;
    bool singleColumnDue = false;
    uint16_t pageChanged = 0;
    bool sectionChanged = false, sectionDue = true;

    // The paragraph as it is being written.
    bool begun = false;
    bool indentTaken = false;
    bool firstLineTab = false;   // the indent put the first line right of the others
    bool ignoreMargins = false;  // a right-indent record swallows the next margins record
    uint16_t deferredEnds = 0;   // paragraph ends a space record asked to drop later
    bool word = false;

    int32_t lineHeight = 240;
    bool tracking = true;
    uint16_t headerPage[2] = {0xFF, 0xFF};  // page records 19 and 20
};
LayoutState L;

uint8_t* fieldOf(RdxProperties& p, RdxProperty property) {
    return reinterpret_cast<uint8_t*>(&p) + FIELDS[property].offset;
}

bool firstGroupWritten(RdxProperty property) {
    const uint32_t bit = 1u << property;
    if (bit & RDX_CHARACTER_BITS) return L.characterGroupWritten;
    if (bit & RDX_PARAGRAPH_BITS) return L.paragraphGroupWritten;
    return L.pageWritten;
}

int16_t points(int64_t twips) { return static_cast<int16_t>(twips / TWIPS_PER_POINT); }

void setParagraphValue(uint8_t record, int16_t value) {
    L.paragraph[record] = value;
    const uint16_t bit = static_cast<uint16_t>(1u << record);
    if (value != L.paragraphWritten[record])
        L.paragraphChanged |= bit;
    else
        L.paragraphChanged = static_cast<uint16_t>(L.paragraphChanged & ~bit);
}

void setPageValue(uint8_t record, int16_t value) {
    L.page[record] = value;
    const uint16_t bit = static_cast<uint16_t>(1u << record);
    if (value != L.pageWritten_[record]) {
        L.pageChanged |= bit;
        L.sectionChanged = true;
    }
}

// The stops in increasing position, each position once, as words of kind,
// position in points and fill flag.
void buildTabWords(const RdxTabs& tabs) {
    L.tabCount = 0;
    int32_t previous = -32000;
    for (;;) {
        int best = -1;
        for (uint16_t i = 0; i < tabs.count; ++i) {
            const int32_t p = tabs.position[i];
            if (p > previous && p < 32000 && (best < 0 || p < tabs.position[best])) best = i;
        }
        if (best < 0) break;
        previous = tabs.position[best];
        const int32_t pt = previous / TWIPS_PER_POINT;
        if (pt <= 0) continue;
        const uint8_t k = tabs.kind[best];
        const uint16_t kind = k == 'C' ? 1 : k == 'D' ? 3 : k == 'R' ? 2 : 0;
        const uint16_t word = static_cast<uint16_t>(kind | (pt & 0xFFF) << 2 | (tabs.fill[best] ? 0x8000 : 0));
        L.tabWords[L.tabCount++] = static_cast<int16_t>(word);
    }
}

bool tabsDiffer() {
    return L.tabCount != L.tabCountWritten ||
           std::memcmp(L.tabWords, L.tabWordsWritten, L.tabCount * sizeof(int16_t)) != 0;
}

// The paragraph group's values from the resolved properties and the section's margins.
void computeParagraphRecords() {
    const RdxProperties& p = L.resolved;
    setParagraphValue(PR_ALIGNMENT, static_cast<int16_t>(p.alignment));
    setParagraphValue(PR_KEEP, p.keep ? 0xFF : 0);
    setParagraphValue(PR_LANGUAGE, static_cast<int16_t>(languageCodeFor(p.language)));
    const int64_t indent = (p.first < p.left ? p.first : p.left) - int64_t{p.leftMargin};
    setParagraphValue(PR_LEFT, indent < 0 ? 0 : points(indent));
    setParagraphValue(PR_RIGHT, points(int64_t{p.rightEdge} - p.right));
    if (tabsDiffer())
        L.paragraphChanged |= 1u << PR_TABS;
    else
        L.paragraphChanged = static_cast<uint16_t>(L.paragraphChanged & ~(1u << PR_TABS));
    setParagraphValue(PR_SPACE_B, points(p.spaceB));
    setParagraphValue(PR_SPACE_A, points(p.spaceA));
    setParagraphValue(PR_LINE_SPACING, points(p.lineSpacing));
}

// Records the columns give: their count, widths, flag and average gap.
void resolveColumns(bool definitionChanged) {
    const RdxColumns& c = L.resolved.columns;
    if (definitionChanged && !(c.flags & 0x08)) L.sectionChanged = true;
    if (c.flags & 0x08) return;  // a table's columns
    if (L.resolved.columnsOn) {
        const uint16_t n = c.count > 0 ? c.count : 1;
        L.columnCount = n;
        for (uint16_t k = 0; k < c.count; ++k) L.widths[k] = points(int64_t{c.end[k]} - c.start[k]);
        if (n >= 2) {
            int64_t gaps = 0;
            for (uint16_t k = 0; k + 1 < n; ++k) gaps += (int64_t{c.start[k + 1]} - c.end[k]) / TWIPS_PER_POINT;
            setPageValue(GR_GAP, static_cast<int16_t>(gaps / (n - 1)));
        }
        setPageValue(GR_COLUMNS, static_cast<int16_t>(n));
        setPageValue(GR_COLUMN_FLAG, (c.flags & 0x02) ? 0xFF : 0);
    } else {
        L.columnCount = 1;
        setPageValue(GR_COLUMNS, 1);
        setPageValue(GR_COLUMN_FLAG, 0xFF);
    }
    L.singleColumnDue = L.columnCount < 2;
    L.sectionDue = true;
}

void writeValue(const ValueRecord& r, int16_t value) {
    putPropertyRecord(r.id, r.kind, static_cast<uint16_t>(value));
}

void putParagraphEnd() {
    flushTextBuffer();
    putTextChar(rdxCode(0, 29), true);
}

// A break record in the body: words 0, 0 for a column break, else one value.
void putBreakRecord(bool words, uint16_t value) {
    static constexpr RdxGroupId bodies[] = {RDX_GROUP_BODY, RDX_GROUP_FRAME_CONTENT};
    if (W.breaksHeld) return;
    flushTextBuffer();
    if (L.sectionChanged) emitSectionGroup();
    if (W.currentGroup == RDX_GROUP_CHARACTER || W.currentGroup == RDX_GROUP_PARAGRAPH) closeGroup();
    if (W.currentGroup == RDX_GROUP_TEXT) closeGroup();
    if (W.currentGroup == RDX_GROUP_SECTION) closeGroup();
    if (W.currentGroup == RDX_GROUP_DOCUMENT) openGroup(RDX_GROUP_BODY);
    checkCurrentGroup(bodies, std::size(bodies));
    if (words) {
        static constexpr int16_t zeros[2] = {0, 0};
        putWordListRecord(1, zeros, 2);
    } else {
        putPropertyRecord(16, TAGGED_BYTE_B, value);
    }
}

// Paragraph ends right behind the current point: up to `count` of them dropped.
void dropParagraphEnds(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (acceptToken(TOKEN_HARD_NEW_LINE) != 0) break;
}

void resetParagraphValues() {
    setPendingValue(PROP_ALIGNMENT, 0);
    setPendingValue(PROP_SPACE_A, 0);
    setPendingValue(PROP_SPACE_B, 0);
    setPendingValue(PROP_FIRST, 0);
    setPendingValue(PROP_LEFT, 0);
}

// ---- the line-spacing look-ahead ------------------------------------------------------------

struct ScanKeeper {
    int buffer = -1;
    uint64_t kept = 0;
};
ScanKeeper keeper;

void keepScannedByte(int byte) {
    if (pushVirtualByte(byte, keeper.buffer) == 0) ++keeper.kept;
}

void dropScannedByte(int) {
    if (keeper.kept > 0 && popVirtualByte(keeper.buffer) >= 0) --keeper.kept;
}

struct LineSpacingScan {
    int32_t height;
    bool tracking;
    int depth;
};

int lineSpacingRecord(TokenCode code, void* context) {
    auto& s = *static_cast<LineSpacingScan*>(context);
    switch (code) {
        case TOKEN_NOTE_START:
        case TOKEN_SECOND_NOTE_START:
        case TOKEN_HEADER_START:
        case TOKEN_FOOTER_START:
            ++s.depth;
            return RDX_SCAN_NEXT;
        case TOKEN_NOTE_END:
        case TOKEN_SECOND_NOTE_END:
        case TOKEN_HEADER_FOOTER_END:
            if (s.depth > 0) --s.depth;
            return RDX_SCAN_NEXT;
        default:
            break;
    }
    if (s.depth > 0) return RDX_SCAN_NEXT;
    auto take = [&s](int32_t h) {
        if (h > s.height) s.height = h;
    };
    switch (code) {
        case TOKEN_HARD_NEW_LINE:
        case TOKEN_SECTION_BREAK:
        case TOKEN_HARD_PAGE_BREAK:
            return RDX_SCAN_STOP;
        case TOKEN_LINE_HEIGHT_IN_TWIPS: {
            const int v = readDecimalField();
            if (v > 0) {
                take(v);
                s.tracking = false;
            } else {
                s.tracking = true;
            }
            return RDX_SCAN_NEXT;
        }
        case TOKEN_LINE_SPACING: {
            readDecimalField();
            const int lines = readDecimalField();
            const int size = readDecimalField();
            take(size > 0 ? size : (lines > 0 ? lines : 0) * 120);
            s.tracking = false;
            return RDX_SCAN_NEXT;
        }
        case TOKEN_FONT: {
            readDecimalField();
            readDecimalField();
            const int pitch = readDecimalField();
            readDecimalField();
            const int size = readDecimalField();
            if (s.tracking) take(size >= 0 ? size : (pitch > 0 ? pitch : 0) * 20);
            return RDX_SCAN_NEXT;
        }
        case TOKEN_LINE_BREAK:
            // A paragraph end right behind a line break goes with it.
            skipRestOfRecord();
            acceptToken(TOKEN_HARD_NEW_LINE);
            return RDX_SCAN_TAKEN;
        default:
            return RDX_SCAN_NEXT;
    }
}

}  // namespace

// ---- the pending block --------------------------------------------------------------------------

const RdxProperties& pendingProperties() { return L.pending; }
const RdxProperties& resolvedProperties() { return L.resolved; }
uint32_t pendingChangeMask() { return W.changeMask; }

void setPendingProperty(RdxProperty property, const void* value) {
    const Field& f = FIELDS[property];
    const uint32_t bit = 1u << property;
    if (std::memcmp(value, fieldOf(L.resolved, property), f.size) != 0) {
        std::memcpy(fieldOf(L.pending, property), value, f.size);
        W.changeMask |= bit;
    } else if (!firstGroupWritten(property)) {
        std::memcpy(fieldOf(L.pending, property), value, f.size);
    } else {
        std::memcpy(fieldOf(L.pending, property), value, f.size);
        W.changeMask &= ~bit;
    }
}

void setPendingValue(RdxProperty property, int32_t value) {
    if (FIELDS[property].size == sizeof(int32_t)) {
        setPendingProperty(property, &value);
    } else {
        const uint16_t v = static_cast<uint16_t>(value);
        setPendingProperty(property, &v);
    }
}

int setPendingFromSecondField(RdxProperty property) {
    readDecimalField();
    const int v = readDecimalField();
    if (v >= 0) setPendingValue(property, v);
    return skipRestOfRecord();
}

bool atRecordEnd() {
    const int c = getByte();
    if (c >= 0) ungetByte(c);
    return c < 0 || c == DOC_RS;
}

uint32_t resolvePropertyBits(uint32_t mask) {
    const uint32_t bits = W.changeMask & mask;
    for (uint32_t rest = bits; rest != 0; rest &= rest - 1) {
        const auto property = static_cast<RdxProperty>(__builtin_ctz(rest));
        std::memcpy(fieldOf(L.resolved, property), fieldOf(L.pending, property), FIELDS[property].size);
    }
    W.changeMask &= ~bits;
    return bits;
}

void noteGroupWritten(RdxGroupId group) {
    if (group == RDX_GROUP_CHARACTER) L.characterGroupWritten = true;
    if (group == RDX_GROUP_PARAGRAPH) L.paragraphGroupWritten = true;
    if (group == RDX_GROUP_PAGE) L.pageWritten = true;
}

void resolveParagraphProperties() {
    const uint32_t bits = resolvePropertyBits(RDX_PARAGRAPH_BITS);
    if (bits >> PROP_TABS & 1) buildTabWords(L.resolved.tabs);
}

void resolveSectionProperties() {
    const uint32_t bits = resolvePropertyBits(RDX_SECTION_BITS);
    if (bits == 0) return;
    const RdxProperties& p = L.resolved;
    auto has = [bits](RdxProperty property) { return (bits >> property & 1) != 0; };
    if (has(PROP_PAGE_WIDTH) || has(PROP_PAGE_HEIGHT)) {
        L.pageSize[0] = points(p.pageWidth);
        L.pageSize[1] = points(p.pageHeight);
        if (L.pageSize[0] != L.pageSizeWritten[0] || L.pageSize[1] != L.pageSizeWritten[1]) L.sectionChanged = true;
    }
    if (has(PROP_TOP)) setPageValue(GR_TOP, points(p.top));
    if (has(PROP_BOTTOM)) setPageValue(GR_BOTTOM, points(p.bottom));
    if (has(PROP_LEFT_MARGIN)) setPageValue(GR_LEFT, points(p.leftMargin));
    if (has(PROP_PAGE_WIDTH) || has(PROP_RIGHT_EDGE)) setPageValue(GR_RIGHT, points(int64_t{p.pageWidth} - p.rightEdge));
    if (has(PROP_LINE_NUMBERING)) {
        const uint16_t v = p.lineNumbering;
        setPageValue(GR_LINE_NUMBERS, v != 0);
        setPageValue(GR_LINE_STYLE, static_cast<int16_t>(v < 5 ? v : v - 4));
        setPageValue(GR_LINE_FIVE, v >= 5);
    }
    if (has(PROP_COLUMNS) || has(PROP_COLUMNS_ON)) resolveColumns(has(PROP_COLUMNS));
}


bool paragraphChanged() {
    computeParagraphRecords();
    return L.paragraphChanged != 0;
}
bool sectionChanged() { return L.sectionChanged; }
bool sectionDue() { return L.sectionDue; }
bool pageGroupWritten() { return L.pageWritten; }

void writeParagraphGroup(int write) {
    computeParagraphRecords();
    const int16_t margin = static_cast<int16_t>(points(L.resolved.leftMargin) & 0xFFF);
    for (uint8_t i = 0; i < PR_COUNT; ++i) {
        const bool always = i == PR_LANGUAGE;
        if (!always && !(L.paragraphChanged >> i & 1)) continue;
        if (i == PR_TABS) {
            L.tabCountWritten = L.tabCount;
            std::memcpy(L.tabWordsWritten, L.tabWords, L.tabCount * sizeof(int16_t));
            if (!write) continue;
            // Positions relative to the left margin; a stop left of it stands at 0.
            int16_t words[TAB_STOP_CAPACITY];
            for (uint16_t k = 0; k < L.tabCount; ++k) {
                const uint16_t w = static_cast<uint16_t>(L.tabWords[k]);
                const int position = (w >> 2 & 0xFFF) - margin;
                words[k] = static_cast<int16_t>((w & ~0x3FFCu) | (position > 0 ? position : 0) << 2);
            }
            putWordListRecord(1, words, static_cast<uint8_t>(L.tabCount));
            continue;
        }
        L.paragraphWritten[i] = L.paragraph[i];
        if (write) writeValue(PARAGRAPH_RECORDS[i], L.paragraph[i]);
    }
    L.paragraphChanged = 0;
}

void writePageGroup(int write) {
    auto value = [write](uint8_t record, bool always) {
        if (!always && !(L.pageChanged >> record & 1)) return;
        L.pageWritten_[record] = L.page[record];
        if (write) writeValue(PAGE_RECORDS[record], L.page[record]);
    };
    L.pageSizeWritten[0] = L.pageSize[0];
    L.pageSizeWritten[1] = L.pageSize[1];
    if (write) putWordListRecord(1, L.pageSize, 2);
    value(GR_COLUMNS, false);
    if (L.columnCount >= 2 && write) putWordListRecord(2, L.widths, static_cast<uint8_t>(L.columnCount));
    value(GR_COLUMN_FLAG, false);
    if (write && (headerSlotHolds(0) || headerSlotHolds(1))) putPropertyRecord(19, TAGGED_BYTE, L.headerPage[0]);
    if (write && (headerSlotHolds(2) || headerSlotHolds(3))) putPropertyRecord(20, TAGGED_BYTE, L.headerPage[1]);
    value(GR_HEADERS, false);
    value(GR_LINE_NUMBERS, false);
    value(GR_LINE_STYLE, false);
    value(GR_LINE_FIVE, false);
    value(GR_TOP, false);
    value(GR_BOTTOM, false);
    value(GR_LEFT, false);
    value(GR_RIGHT, false);
    if (L.singleColumnDue && write) {
        const int16_t width = static_cast<int16_t>(L.pageSize[0] - L.page[GR_LEFT] - L.page[GR_RIGHT]);
        putWordListRecord(2, &width, 1);
    }
    L.singleColumnDue = false;
    value(GR_GAP, false);
    setPageValue(GR_LANGUAGE, static_cast<int16_t>(languageCodeFor(L.resolved.language)));
    value(GR_LANGUAGE, true);
    L.pageChanged = 0;
    L.sectionChanged = false;
    L.sectionDue = false;
}

void emitSectionGroup() {
    static constexpr RdxGroupId section[] = {RDX_GROUP_SECTION};
    const RdxGroupId g = W.currentGroup;
    if (g == RDX_GROUP_CHARACTER || g == RDX_GROUP_PARAGRAPH) closeGroup();
    if (W.currentGroup == RDX_GROUP_FRAME_CONTENT) closeGroup();
    if (W.currentGroup == RDX_GROUP_FRAME) closeGroup();
    if (W.currentGroup == RDX_GROUP_TEXT) closeGroup();
    if (W.currentGroup == RDX_GROUP_SECTION) closeGroup();
    if (W.currentGroup == RDX_GROUP_DOCUMENT) openGroup(RDX_GROUP_BODY);
    openGroup(RDX_GROUP_SECTION);
    checkCurrentGroup(section, 1);
    openGroup(RDX_GROUP_PAGE);
    writePageGroup(1);
    closeGroup();
    noteGroupWritten(RDX_GROUP_PAGE);
    copyHeaderSlots();
    if (L.resolved.lineNumbering != 0) {
        static constexpr uint8_t mark[] = {135};
        openGroup(RDX_GROUP_PAGE_EXTRA);
        putStringRecord(0, mark, RDX_STRING_ANY, 1);
        closeGroup();
    }
}

void emitParagraphGroup() {
    enterTextGroup();
    openGroup(RDX_GROUP_PARAGRAPH);
    writeParagraphGroup(1);
    closeGroup();
    noteGroupWritten(RDX_GROUP_PARAGRAPH);
}

void putBreak(uint16_t kind, uint16_t variant) {
    if (variant == 0) {
        if (kind == 3) {
            putParagraphEnd();
        } else if (kind == 16) {
            putTextChar(rdxCode(0, 13), true);
        } else if (kind != 1 && kind != 256) {
            putParagraphEnd();
            putBreakRecord(false, kind == 768 ? 1 : 0);
        }
    } else {
        putParagraphEnd();
        putBreakRecord(variant == 1 && kind == 0, 0);
    }
    setWordFlag(false);
    resetParagraphState();
}

void resetParagraphState() {
    L.begun = false;
    L.indentTaken = false;
}
bool paragraphBegun() { return L.begun; }
void markParagraphBegun() {
    L.begun = true;
    L.ignoreMargins = false;
}
void setWordFlag(bool on) { L.word = on; }
bool wordFlag() { return L.word; }

void setLineHeightFromFont(int32_t size) {
    if (L.tracking) L.lineHeight = size;
}

void initLayoutState() {
    L = LayoutState{};
    W.changeMask = 0xFFFFFFFF;
    RdxProperties& p = L.pending;
    std::memset(&p, 0, sizeof p);
    p.size = 240;
    std::strcpy(p.font.name, "Helvetica");
    p.hyphenation[0] = 45;
    p.underlineStyle = 2;
    p.backColour[0] = p.backColour[1] = p.backColour[2] = 255;
    p.language = 1033;
    p.first = 1440;
    p.right = 10800;
    p.lineSpacing = 240;
    p.pageWidth = 12240;
    p.pageHeight = 15840;
    p.top = p.bottom = p.leftMargin = 1440;
    p.rightEdge = 10800;
    std::memcpy(&L.resolved, &p, sizeof p);
    L.paragraphWritten[PR_KEEP] = 0xFF;
    L.paragraphWritten[PR_LANGUAGE] = 12;
    L.paragraphWritten[PR_LINE_SPACING] = 12;
    L.pageWritten_[GR_COLUMNS] = 1;
    L.pageWritten_[GR_LINE_STYLE] = 1;
    for (uint8_t r : {GR_TOP, GR_BOTTOM, GR_LEFT, GR_RIGHT}) L.pageWritten_[r] = 72;
    L.pageWritten_[GR_GAP] = 18;
    std::memcpy(L.page, L.pageWritten_, sizeof L.page);
    std::memcpy(L.paragraph, L.paragraphWritten, sizeof L.paragraph);
}

void scanAheadWithCallback(int (*routine)(TokenCode, void*), void* context) {
    if (W.lookAhead < 0) return;
    keeper.buffer = W.lookAhead;
    keeper.kept = 0;
    const uint16_t endCounter = conversionStream.endCounter;
    setEchoHook(keepScannedByte, dropScannedByte);
    for (;;) {
        int c = getByte();
        if (c < 0) break;
        if (c == DOC_ESC) {
            c = getByte();
            if (c < 0) break;
        }
        if (c != DOC_GS) continue;
        char letters[4] = {};
        int i = 0;
        for (; i < 3; ++i) {
            const int b = getByte();
            if (b < 0) break;
            letters[i] = static_cast<char>(b);
        }
        if (i < 3) break;
        const int r = routine(packTokenCode(letters), context);
        if (r == RDX_SCAN_STOP) break;
        if (r == RDX_SCAN_NEXT) skipRestOfRecord();
    }
    clearEchoHook();
    while (keeper.kept > 0) {
        const int b = popVirtualByte(keeper.buffer);
        if (b < 0) break;
        --keeper.kept;
        ungetByte(b);
    }
    conversionStream.endCounter = endCounter;
}

void lookAheadLineSpacing() {
    LineSpacingScan s{L.lineHeight, L.tracking, 0};
    scanAheadWithCallback(lineSpacingRecord, &s);
    setPendingValue(PROP_LINE_SPACING, s.height);
}

// ---- handlers -----------------------------------------------------------------------------------------

int tabHandler(TokenCode, uint16_t) {
    putTextChar(rdxCode(0, L.firstLineTab ? 137 : 9), true);
    L.firstLineTab = false;
    return skipRestOfRecord();
}

int tabStopHandler(TokenCode code, uint16_t) {
    readTabStopRecords(code);
    const TabStopTable& t = docStream.tabStops;
    RdxTabs tabs = {};
    tabs.count = t.count > TAB_STOP_CAPACITY ? TAB_STOP_CAPACITY : t.count;
    for (uint16_t i = 0; i < tabs.count; ++i) {
        tabs.position[i] = t.positions[i];
        tabs.kind[i] = t.kinds[i];
        tabs.fill[i] = t.fills[i];
    }
    setPendingProperty(PROP_TABS, &tabs);
    return 0;
}

int alignmentHandler(TokenCode code, uint16_t) {
    switch (code) {
        case TOKEN_FLUSH_RIGHT:
        case TOKEN_CENTRE: {
            const int v = readDecimalField();
            const int want = code == TOKEN_FLUSH_RIGHT ? 10 : 0;
            if (v == want)
                setPendingValue(PROP_ALIGNMENT, code == TOKEN_FLUSH_RIGHT ? 2 : 1);
            else
                putTextChar(rdxCode(0, 9), true);
            break;
        }
        case TOKEN_END_OF_FLUSH_RIGHT:
            if (L.pending.alignment == 2) setPendingValue(PROP_ALIGNMENT, 0);
            break;
        default:
            setPendingValue(PROP_ALIGNMENT, 0);
            break;
    }
    return skipRestOfRecord();
}

int keepHandler(TokenCode code, uint16_t) {
    setPendingValue(PROP_KEEP, code == TOKEN_KEEP_TOGETHER_ON ? 1 : 0);
    return skipRestOfRecord();
}

int lineSpacingHandler(TokenCode code, uint16_t) {
    if (code == TOKEN_LINE_SPACING) {
        readDecimalField();
        const int lines = readDecimalField();
        const int size = readDecimalField();
        L.lineHeight = size > 0 ? size : (lines > 0 ? lines : 0) * 120;
        L.tracking = false;
    } else {
        const int v = readDecimalField();
        if (v > 0) {
            L.lineHeight = v;
            L.tracking = false;
        } else {
            L.tracking = true;
            L.lineHeight = L.pending.size;
        }
    }
    return skipRestOfRecord();
}

int columnsHandler(TokenCode code, uint16_t) {
    setPendingValue(PROP_COLUMNS_ON, code == TOKEN_COLUMNS_ON ? 1 : 0);
    flushTextBuffer();
    resetParagraphState();
    skipRestOfRecord();
    if (code == TOKEN_COLUMNS_ON)
        startTable();
    else
        endTable();
    return 0;
}

int spaceHandler(TokenCode code, uint16_t) {
    const int value = readDecimalField();
    int count = readDecimalField();
    if (count < 0 || count > SPACE_COUNT_MAX) count = 0;
    skipRestOfRecord();
    if (code == TOKEN_SPACE_BEFORE) {
        dropParagraphEnds(static_cast<uint32_t>(count));
        if (value > 0) setPendingValue(PROP_SPACE_A, value);
    } else {
        if (value > 0) setPendingValue(PROP_SPACE_B, value);
        L.deferredEnds = static_cast<uint16_t>(count);
    }
    return 0;
}

int marginsHandler(TokenCode, uint16_t) {
    if (L.ignoreMargins) {
        L.ignoreMargins = false;
        return skipRestOfRecord();
    }
    readDecimalField();
    readDecimalField();
    const int f3 = readDecimalField(), f4 = readDecimalField();
    // Columns of 144 twips, in 16 bits as the record's fields.
    int32_t left = static_cast<uint16_t>(static_cast<uint32_t>(f3) * TWIPS_PER_COLUMN);
    int32_t right = static_cast<uint16_t>(static_cast<uint32_t>(f4) * TWIPS_PER_COLUMN);
    if (static_cast<uint16_t>(static_cast<uint32_t>(f4) * 9u) & 0x800) {
        recordRdxError(RDX_ERR_UNTREATED);
        return skipRestOfRecord();
    }
    const int f5 = readDecimalField(), f6 = readDecimalField();
    if (f5 >= 0) left = f5;
    if (f6 >= 0) right = f6;
    const int32_t before = L.pending.rightEdge;
    setPendingValue(PROP_LEFT_MARGIN, left);
    setPendingValue(PROP_RIGHT_EDGE, right);
    setPendingValue(PROP_RIGHT, before);
    return skipRestOfRecord();
}

int indentHandler(TokenCode code, uint16_t) {
    if (code == TOKEN_RIGHT_INDENT) L.ignoreMargins = true;
    if (!L.indentTaken) {
        L.indentTaken = true;
        const int32_t margin = L.pending.leftMargin;
        int16_t line = 0, total = 0, explicitExtent = 0;
        if (measureLineAheadTwips(margin, &line, &total, &explicitExtent, code) < 0) {
            recordRdxError(RDX_ERR_UNTREATED);
        } else {
            int32_t left = margin + total, first = margin + line;
            const int32_t right = L.pending.rightEdge - explicitExtent;
            if (first < margin || left < margin) {
                recordRdxError(RDX_ERR_UNTREATED);
                if (first < margin) first = margin;
                if (left < margin) left = margin;
            }
            if (L.begun) first = left;
            L.firstLineTab = first > left;
            setPendingValue(PROP_LEFT, left);
            setPendingValue(PROP_FIRST, first);
            setPendingValue(PROP_RIGHT, right);
        }
    }
    return skipRestOfRecord();
}

int columnDefinitionHandler(TokenCode, uint16_t) {
    RdxColumns c = {};
    const int flags = readHexField();
    c.flags = static_cast<uint16_t>(flags < 0 ? 0 : flags);
    const int n = readDecimalField();
    const int count = n < 0 ? 0 : n;
    c.count = static_cast<uint16_t>(count > RDX_MAX_COLUMNS ? RDX_MAX_COLUMNS : count);
    for (int k = 0; k < count; ++k) {
        const int start = readDecimalField(), end = readDecimalField();
        readDecimalField();
        if (k < c.count) {
            c.start[k] = static_cast<uint16_t>(static_cast<uint32_t>(start) * TWIPS_PER_COLUMN);
            c.end[k] = static_cast<uint16_t>(static_cast<uint32_t>(end) * TWIPS_PER_COLUMN);
        }
    }
    for (int k = 0; k < count; ++k) {
        const int start = readDecimalField();
        if (start < 0) break;
        const int end = readDecimalField();
        if (end < 0) break;
        readDecimalField();
        if (k < c.count) {
            c.start[k] = start;
            c.end[k] = end;
        }
    }
    setPendingProperty(PROP_COLUMNS, &c);
    return skipRestOfRecord();
}

int pageSizeHandler(TokenCode code, uint16_t) {
    auto product = [](int v, uint32_t unit) {
        return static_cast<int32_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) * unit));
    };
    switch (code) {
        case TOKEN_PAGE_LENGTH: {
            readDecimalField();
            readDecimalField();
            int32_t h = product(readDecimalField(), 240);
            readDecimalField();
            const int twips = readDecimalField();
            if (twips >= 0) h = twips;
            setPendingValue(PROP_PAGE_HEIGHT, h);
            break;
        }
        case TOKEN_TOP_MARGIN:
        case TOKEN_BOTTOM_MARGIN: {
            if (code == TOKEN_TOP_MARGIN) readDecimalField();
            int32_t v = product(readDecimalField(), 240);
            const int twips = readDecimalField();
            if (twips >= 0) v = twips;
            setPendingValue(code == TOKEN_TOP_MARGIN ? PROP_TOP : PROP_BOTTOM, v);
            break;
        }
        default: {
            int32_t v = product(readDecimalField(), TWIPS_PER_COLUMN);
            const int twips = readDecimalField();
            if (twips >= 0) v = twips;
            setPendingValue(PROP_PAGE_WIDTH, v);
            break;
        }
    }
    return skipRestOfRecord();
}

int lineNumberingHandler(TokenCode, uint16_t) { return setPendingFromSecondField(PROP_LINE_NUMBERING); }

int softSpaceHandler(TokenCode, uint16_t) {
    if (atRecordEnd() && L.word) putTextChar(pc437(' '), false);
    return skipRestOfRecord();
}

int breakHandler(TokenCode code, uint16_t) {
    switch (code) {
        case TOKEN_HARD_NEW_LINE:
            skipRestOfRecord();
            resetParagraphValues();
            putBreak(3, 0);
            dropParagraphEnds(L.deferredEnds);
            L.deferredEnds = 0;
            lookAheadLineSpacing();
            return 0;
        case TOKEN_LINE_BREAK:
            skipRestOfRecord();
            resetParagraphValues();
            putBreak(16, 0);
            // The paragraph end that producers put right behind a line break
            // for writers without one.
            dropParagraphEnds(1);
            return 0;
        case TOKEN_HARD_PAGE_BREAK:
        case TOKEN_SECOND_HARD_PAGE_BREAK:
            skipRestOfRecord();
            resetParagraphValues();
            putBreak(768, 0);
            lookAheadLineSpacing();
            return 0;
        case TOKEN_SOFT_PAGE_BREAK:
            resetParagraphState();
            break;
        case TOKEN_COLUMN_BREAK_NEXT_CELL:
        case TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL:
            skipRestOfRecord();
            putBreak(0, 1);
            return 0;
        case TOKEN_SECTION_BREAK:
            skipRestOfRecord();
            putBreak(0, 3);
            lookAheadLineSpacing();
            return 0;
        case TOKEN_HYPHEN_AT_LINE_END:
            putTextChar(rdxCode(0xEF, 34), true);
            break;
        case TOKEN_SOFT_HYPHEN_AT_LINE_END:
            putTextChar(rdxCode(0xEF, 35), true);
            break;
        case TOKEN_SOFT_HYPHEN_AT_PAGE_END:
            skipRestOfRecord();
            putTextChar(rdxCode(0xEF, 35), true);
            putBreak(0, 3);
            return 0;
        default:
            break;
    }
    return skipRestOfRecord();
}

}  // namespace rdx

namespace rdx {

namespace {

struct ParagraphSave {
    int16_t values[PR_COUNT];
    int16_t tabWords[TAB_STOP_CAPACITY];
    uint16_t tabCount;
};

}  // namespace

void saveParagraphState(int stack) {
    writeParagraphGroup(0);
    ParagraphSave s;
    std::memcpy(s.values, L.paragraphWritten, sizeof s.values);
    std::memcpy(s.tabWords, L.tabWordsWritten, sizeof s.tabWords);
    s.tabCount = L.tabCountWritten;
    pushSaveBlock(stack, {'U', &s, sizeof s});
}

void restoreParagraphState(int stack) {
    ParagraphSave s{};
    popSaveBlock(stack, {'U', &s, sizeof s});
    std::memcpy(L.paragraph, s.values, sizeof s.values);
    std::memcpy(L.paragraphWritten, s.values, sizeof s.values);
    std::memcpy(L.tabWords, s.tabWords, sizeof s.tabWords);
    std::memcpy(L.tabWordsWritten, s.tabWords, sizeof s.tabWords);
    L.tabCount = L.tabCountWritten = s.tabCount > TAB_STOP_CAPACITY ? 0 : s.tabCount;
    L.paragraphChanged = 0;
}

void pushPendingBlock(int stack) {
    pushStateBlock(stack, &L.pending, sizeof L.pending);
    pushStateBlock(stack, &L.resolved, sizeof L.resolved);
    pushStateBlock(stack, &W.changeMask, sizeof W.changeMask);
    putStateByte(stack, L.word);
}

void popPendingBlock(int stack) {
    L.word = popStateByte(stack) != 0;
    popStateBlock(stack, &W.changeMask, sizeof W.changeMask);
    popStateBlock(stack, &L.resolved, sizeof L.resolved);
    popStateBlock(stack, &L.pending, sizeof L.pending);
}

int32_t currentLineHeight() { return L.lineHeight; }

void setHeaderPageValue(int which, int16_t value) {
    if (which < 0) {
        setPageValue(GR_HEADERS, value);
        return;
    }
    L.headerPage[which] = static_cast<uint16_t>(value);
    L.sectionChanged = true;
}

}  // namespace rdx
