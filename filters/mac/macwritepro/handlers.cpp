// The writer's token dispatch table and the handlers that turn records into
// formats, characters and page geometry.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/macfonts.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/mac/macwritepro/writer.h"
#include "kernel/codepage.h"
#include "kernel/stream.h"

namespace macwritepro {

namespace {

// One inch in fixed-point points. The tenths, sixths and lines-per-inch conversions multiply or
// divide by it, so 10 tenths come out as 72 points.
constexpr Fixed FIXED_72 = 72 * FIXED_ONE;
// The font number applyFont falls back to when the record gives neither a usable number nor a name
// that is found.
constexpr uint16_t DEFAULT_FONT = 21;
constexpr uint16_t COURIER = 22;
// Sizes are held in quarter points, so 12 points is 48.
constexpr uint16_t TWELVE_POINTS = 48;
// One point, the floor applyFont puts under a size that comes out as zero or too small.
constexpr uint16_t SMALLEST_SIZE = 4;
constexpr size_t FONT_NAME_MAX = 127;
constexpr uint16_t SPECIAL_SPACE_BIT = 0x0080;
// The union of the three underline styles, 0x0004, 0x1000 and 0x2000. Switching one on clears the
// whole group first, so two of them are not left set together.
constexpr uint16_t UNDERLINE_BITS = 0x3004;
constexpr uint8_t HYPHENATION_FLAG = 0x10;
constexpr uint8_t HEADER_BIT_7 = 0x80;

// The helpers below go through writer.current on each call and test no pointer: the current
// element, its character format and its paragraph format must exist before a handler runs.
PageInfoRecord& element() { return *writer.current; }
CharFmtRecord& charFormat() { return *writer.current->charFmt; }
uint8_t* parFormat() { return writer.current->parFmt->bytes; }
void markChanged() { writer.current->charFmtChanged = 1; }
// Reads the next decimal field and moves past it. A call whose result is ignored is there to step
// over a field, so removing it would shift the meaning of the reads after it.
int field() { return readDecimalField(); }

// A character that a record carries: one below 32, or none, becomes '_'.
void appendRecordChar(int ch) { appendTextChar(ch < 32 || ch > 255 ? '_' : ch); }

// The twips value when the record has it, else the coarse one.
Fixed twipsOrTenths(int twips, int tenths) { return twips >= 0 ? twipsToFixed(twips) : tenthsToFixed(tenths); }
Fixed twipsOrSixths(int twips, int sixths) { return twips >= 0 ? twipsToFixed(twips) : sixthsToFixed(sixths); }

// Pending geometry: a page only grows, a margin only narrows. A coarse value
// that is missing altogether (-1) gives a negative margin, which sets nothing.
void recordLarger(Fixed& pending, Fixed value) {
    if (value <= pending) return;
    pending = value;
    writer.pending.set = true;
}
// The starting value of pending acts as the upper limit: a margin equal to it or wider is dropped
// without setting the flag.
void recordSmaller(Fixed& pending, Fixed value) {
    if (value < 0 || value >= pending) return;
    pending = value;
    writer.pending.set = true;
}

Fixed maxFixed(Fixed a, Fixed b) { return a > b ? a : b; }
// The sum is formed in 64 bits and then clamped, so a large offset saturates where a plain 32-bit
// addition would overflow.
Fixed add(Fixed a, int64_t b) { return clampFixed(int64_t(a) + b); }

// ---- character attributes -----------------------------------------------------------------

enum class StyleOp : uint8_t { Change, Toggle, UnderlineOn, ClearAll, ChooseUnderline };

// One row per attribute code. Change removes the clear bits before adding the set bits, Toggle
// flips the set bits, UnderlineOn clears and then takes the element's chosen style, and the other
// two use neither mask. The clear mask is how exclusive attributes displace each other: small
// capitals on clears 0x4400, which is lower case and all capitals.
struct AttributeOperation {
    TokenCode code;
    StyleOp op;
    uint16_t set;
    uint16_t clear;
};

// Style bits: 0x0001 bold, 0x0002 italic, 0x0004 underline, 0x0008 outline,
// 0x0010 shadow, 0x0020 superscript, 0x0040 subscript, 0x0080 special space,
// 0x0100 note number, 0x0200 strike-out, 0x0400 all capitals, 0x0800 small
// capitals, 0x1000 word underline, 0x2000 double underline, 0x4000 lower case.
constexpr AttributeOperation ATTRIBUTE_OPERATIONS[] = {
    {TOKEN_SUBSCRIPT_ON, StyleOp::Change, 0x0040, 0x0120},
    {TOKEN_SUPERSCRIPT_ON, StyleOp::Change, 0x0020, 0x0140},
    {TOKEN_NOTE_NUMBER_MARK_ON, StyleOp::Change, 0x0100, 0x0060},
    {TOKEN_NOTE_NUMBER_MARK_OFF, StyleOp::Change, 0, 0x0100},
    {TOKEN_BOLD_ON, StyleOp::Change, 0x0001, 0},
    {TOKEN_BOLD_OFF, StyleOp::Change, 0, 0x0001},
    {TOKEN_ITALIC_ON, StyleOp::Change, 0x0002, 0},
    {TOKEN_ITALIC_OFF, StyleOp::Change, 0, 0x0002},
    {TOKEN_OUTLINE_ON, StyleOp::Change, 0x0008, 0},
    {TOKEN_OUTLINE_OFF, StyleOp::Change, 0, 0x0008},
    {TOKEN_OUTLINE_TOGGLE, StyleOp::Toggle, 0x0008, 0},
    {TOKEN_SHADOW_ON, StyleOp::Change, 0x0010, 0},
    {TOKEN_SHADOW_OFF, StyleOp::Change, 0, 0x0010},
    {TOKEN_SUBSCRIPT_OFF, StyleOp::Change, 0, 0x0040},
    {TOKEN_SUPERSCRIPT_OFF, StyleOp::Change, 0, 0x0020},
    {TOKEN_STRIKE_OUT_ON, StyleOp::Change, 0x0200, 0},
    {TOKEN_STRIKE_OUT_OFF, StyleOp::Change, 0, 0x0200},
    {TOKEN_SMALL_CAPITALS_ON, StyleOp::Change, 0x0800, 0x4400},
    {TOKEN_SMALL_CAPITALS_OFF, StyleOp::Change, 0, 0x0800},
    {TOKEN_ALL_CAPITALS_ON, StyleOp::Change, 0x0400, 0x4800},
    {TOKEN_ALL_CAPITALS_OFF, StyleOp::Change, 0, 0x0400},
    {TOKEN_UNDERLINE_ON, StyleOp::UnderlineOn, 0, UNDERLINE_BITS},
    {TOKEN_UNDERLINE_OFF, StyleOp::Change, 0, UNDERLINE_BITS},
    {TOKEN_DOUBLE_UNDERLINE_OFF, StyleOp::Change, 0, UNDERLINE_BITS},
    {TOKEN_DOUBLE_UNDERLINE_ON, StyleOp::Change, 0x2000, UNDERLINE_BITS},
    {TOKEN_ALL_ATTRIBUTES_OFF, StyleOp::ClearAll, 0, 0},
    {TOKEN_UNDERLINE_MODE, StyleOp::ChooseUnderline, 0, 0},
};

// Returns null for a code without a row, NO_TOKEN among them. applyCharAttribute then leaves the
// style alone and at most skips the record.
const AttributeOperation* findAttributeOperation(TokenCode code) {
    for (const AttributeOperation& o : ATTRIBUTE_OPERATIONS)
        if (o.code == code) return &o;
    return nullptr;
}

// ---- paragraph format ---------------------------------------------------------------------------

void setParagraphValue(size_t valueOffset, size_t unitOffset, Fixed value, uint8_t unit) {
    // The value and its unit are compared as a pair, because the same number under another unit is
    // a different setting.
    uint8_t* p = parFormat();
    if (getParFixed(p, valueOffset) == value && p[unitOffset] == unit) return;
    setParFixed(p, valueOffset, value);
    p[unitOffset] = unit;
}

// Gives a new paragraph the margins last stored by setMargins and the default alignment last set
// by a justification record. Clearing explicitIndent and hasText reopens the paragraph to indent
// and margin records. The tab slots are not touched here.
void resetParagraphFormat() {
    PageInfoRecord& e = element();
    uint8_t* p = parFormat();
    setParFixed(p, par::LEFT, e.leftOffset);
    setParFixed(p, par::FIRST_LINE, 0);
    setParFixed(p, par::RIGHT, e.rightOffset);
    setParFixed(p, par::SPACE_BEFORE, 0);
    setParFixed(p, par::SPACE_AFTER, 0);
    setParFixed(p, par::LINE_SPACING, 0);
    p[par::LINE_SPACING_UNIT] = par::UNIT_AUTOMATIC;
    p[par::ALIGNMENT] = static_cast<uint8_t>(e.defaultAlignment);
    e.explicitIndent = 0;
    e.hasText = 0;
}

// True once an indent record has been accepted or the paragraph has text. From then on the step
// records no longer move its indents, since the text already there would move with them.
bool indentsLocked() { return element().explicitIndent || element().hasText; }

// ---- breaks ---------------------------------------------------------------------------------------

enum class BreakKind : uint8_t { LineEnd, Space, Bell, Page };

// Codes not named here, such as the plain line end and the line break, fall through to LineEnd.
BreakKind breakKind(TokenCode code) {
    if (code == TOKEN_SOFT_NEW_LINE || code == TOKEN_COLUMN_BREAK_NEXT_CELL || code == TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL)
        return BreakKind::Space;
    if (code == TOKEN_BELL_BREAK) return BreakKind::Bell;
    if (code == TOKEN_HARD_PAGE_BREAK) return BreakKind::Page;
    return BreakKind::LineEnd;
}

// Shared by breaks with a record, breaks without one and the fast path in dispatchRecord. The
// parameter f is the last field of the record, or -1 when there is none; it matters for the space
// kind alone.
int runBreak(TokenCode code, int f) {
    PageInfoRecord& e = element();
    BreakKind kind = breakKind(code);
    // Outside the main text only the plain line end, the bell and the soft line
    // end keep their own meaning.
    if (e.kind != KIND_MAIN && code != TOKEN_HARD_NEW_LINE && code != TOKEN_BELL_BREAK && code != TOKEN_SOFT_NEW_LINE)
        kind = BreakKind::LineEnd;
    switch (kind) {
    case BreakKind::LineEnd:
        // applySpacing stores how many of the following line ends its record already accounts for.
        // With a count of 2, the next two line ends write nothing and ask for no paragraph end;
        // the third writes a return.
        if (e.lineEndsToSwallow > 0) {
            --e.lineEndsToSwallow;
        } else {
            appendTextChar('\r');
            e.paragraphEndPending = 1;
        }
        break;
    case BreakKind::Space:
        // A field of 1 means that no space is wanted. The lastChar test avoids a double space, and
        // because runTab and the soft hyphen set lastChar to a space, a soft line end after either
        // adds none.
        if (f != 1 && e.lastChar != ' ') appendTextChar(' ');
        break;
    case BreakKind::Bell:
        appendTextChar(7);
        acceptToken(TOKEN_HARD_NEW_LINE);
        break;
    case BreakKind::Page:
        appendTextChar('\f');
        e.paragraphEndPending = 1;
        writer.pageBreakPending = 1;
        break;
    }
    // The order matters: the old paragraph is closed while its format is still in place, then a
    // new run is linked at the tail, and the defaults are written last. Resetting earlier would
    // wipe the format of the paragraph being closed.
    if (e.paragraphEndPending) {
        closeParagraph();
        ParRefRecord* run = newParRefRecordPro();
        e.parTail->next = run;
        e.parTail = run;
        resetParagraphFormat();
    }
    return 0;
}

// A tab after its record: a space that is to drop takes it.
int runTab() {
    PageInfoRecord& e = element();
    if (e.spacesToDrop > 0) {
        // One tab uses up the whole count. After an indent record with 0 and 5 tenths, five spaces
        // are due to be dropped, and a single tab stands for them all.
        e.spacesToDrop = 0;
        return 0;
    }
    appendTextChar('\t');
    // A tab counts as white space for runBreak, so a soft line end right after it adds no space.
    e.lastChar = ' ';
    return 0;
}

// ---- handlers ---------------------------------------------------------------------------------------

int skipRecordOnly(TokenCode, uint16_t) { return skipRestOfRecord(); }

// Turns three on/off fields into a 3-bit number and looks up the colour index: red and green give
// 1 + 2 = 3, and INDEX[3] is 7. The default-colour record reads no fields, so it keeps 0 and gets
// INDEX[0], which is 1.
int applyColour(TokenCode code, uint16_t) {
    static constexpr uint8_t INDEX[8] = {1, 2, 3, 7, 4, 6, 5, 0};  // by red | green << 1 | blue << 2
    int rgb = 0;
    if (code == TOKEN_COLOUR) {
        field();
        for (int bit = 0; bit < 3; ++bit)
            if (field() != 0) rgb |= 1 << bit;
    }
    skipRestOfRecord();
    if (charFormat().colour != INDEX[rgb]) {
        charFormat().colour = INDEX[rgb];
        markChanged();
    }
    return 0;
}

// The size comes from the twips field if positive, else from the pitch. The font comes from the
// record's number when the document uses Macintosh font numbers, else from a lookup of the name.
// Size and font are compared separately, so a record that repeats the current font marks nothing
// as changed.
int applyFont(TokenCode, uint16_t) {
    field();
    field();
    const int pitch = field();
    const int number = field();
    const int twips = field();
    // 240 twips and a pitch of 10 both give 48 quarter points, that is 12 points. A pitch of zero
    // or less gives 0, which the next line raises to one point.
    int size = twips > 0 ? twipsToQuarterPoints(twips) : pitchToQuarterPoints(pitch);
    if (size < SMALLEST_SIZE) size = SMALLEST_SIZE;
    int font = DEFAULT_FONT;
    if (writer.macFontNumbers) {
        // A missing number is negative and leaves the default font in place.
        if (number >= 0) font = number;
    } else if (twips > 0) {
        char name[FONT_NAME_MAX + 1];
        // The name may be the last field, in which case reading it has taken the record's end.
        // Pushing the RS back lets skipRestOfRecord below find it; otherwise the skip would run on
        // into the text that follows.
        if (readTextField(name, FONT_NAME_MAX) == DOC_RS) ungetByte(DOC_RS);
        const int found = name[0] != '\0' ? findMacFontNumber(name) : -1;
        if (found >= 0) font = found;
    }
    skipRestOfRecord();
    CharFmtRecord& f = charFormat();
    if (f.size != size) {
        f.size = static_cast<uint16_t>(size);
        markChanged();
    }
    if (f.font != font) {
        f.font = static_cast<uint16_t>(font);
        markChanged();
    }
    return 0;
}

// Handles four codes in three ways: an extended character is decoded by the shared reader, a
// control character becomes a single '_' whatever its fields say, and the other two are lists of
// hexadecimal codes that are written one by one.
int applyCharRecord(TokenCode code, uint16_t) {
    if (code == TOKEN_EXTENDED_CHARACTER) {
        appendRecordChar(readCharacterRecord(CODE_PAGE_MAC));
        return 0;
    }
    if (code == TOKEN_CONTROL_CHARACTER) {
        skipRestOfRecord();
        appendTextChar('_');
        return 0;
    }
    // Runs until a field is negative, so an empty list writes nothing. PC codes are converted to
    // the Macintosh code page. One above 255 is passed on as -1, which appendRecordChar turns into
    // '_', so the character keeps a place in the text.
    for (int v = readHexField(); v >= 0; v = readHexField())
        appendRecordChar(code == TOKEN_PC_CHARACTERS ? (v > 255 ? -1 : convertCodePageChar(CODE_PAGE_PC, CODE_PAGE_MAC, v)) : v);
    skipRestOfRecord();
    // Has to come after the record's own end has been consumed. The codes just written already
    // supply the text, so a fallback kept as well would show the character twice.
    if (code == TOKEN_MACINTOSH_CHARACTERS) skipFallbackChar();
    return 0;
}

// The special bit must cover exactly one character. It is set before the space and removed after
// it, with a change marked both times, so the space gets a format of its own and the next
// character does not inherit the bit.
int applySpecialSpace(TokenCode, uint16_t) {
    skipRestOfRecord();
    CharFmtRecord& f = charFormat();
    f.style |= SPECIAL_SPACE_BIT;
    markChanged();
    appendTextChar(' ');
    f.style &= ~static_cast<uint32_t>(SPECIAL_SPACE_BIT);
    markChanged();
    return 0;
}

// Serves three cases: the hyphenation record only sets a header flag, the hard hyphens become '-',
// and the remaining codes become a special record. A nonzero argument is a break code to run
// afterwards, without a record of its own to read.
int applyHyphen(TokenCode code, uint16_t argument) {
    skipRestOfRecord();
    if (code == TOKEN_AUTOMATIC_HYPHENATION_ON) {
        writer.headerFlags130 |= HYPHENATION_FLAG;
    } else if (code == TOKEN_HYPHEN || code == TOKEN_HYPHEN_AT_LINE_END || code == TOKEN_HYPHEN_AT_PAGE_END) {
        appendTextChar('-');
    } else {
        addSpecialRecord(SPECIAL_HYPHEN, 0);
        // Makes a soft line end that follows add no space, so a word divided at the hyphen stays
        // in one piece.
        element().lastChar = ' ';
    }
    if (argument != 0) applyBreakWithoutRecord(argument);
    return 0;
}

// Reduces a date format to at most one date and one time field, in the order they first appear.
// The values are character codes: '1' to '6' ask for the date, '0' and '7' to '9' for the time,
// and other characters are ignored. A format of '3', '1', ',', '7' gives a date and then a time.
int applyDateTime(TokenCode, uint16_t) {
    uint8_t asked[2];
    int count = 0;
    for (int v = readHexField(); v >= 0; v = readHexField()) {
        if (v < '0' || v > '9') continue;
        const uint8_t kind = v == '0' || v >= '7' ? SPECIAL_TIME : SPECIAL_DATE;
        // Only two kinds exist and each is stored once, so the two-element array cannot overflow.
        if (std::memchr(asked, kind, static_cast<size_t>(count)) == nullptr) asked[count++] = kind;
    }
    skipRestOfRecord();
    for (int i = 0; i < count; ++i) addSpecialRecord(asked[i], 0);
    return 0;
}

int applyPageNumber(TokenCode, uint16_t) {
    skipRestOfRecord();
    addSpecialRecord(SPECIAL_PAGE_NUMBER, 0);
    return 0;
}

// The stored codes are 0 left, 1 centred, 2 right and 3 justified. Justification records also
// change the default, which resetParagraphFormat gives to later paragraphs, while centre and flush
// right affect the current paragraph alone.
int applyAlignment(TokenCode code, uint16_t) {
    PageInfoRecord& e = element();
    uint8_t& alignment = parFormat()[par::ALIGNMENT];
    if (code == TOKEN_JUSTIFICATION_ON) {
        alignment = 3;
        e.defaultAlignment = 3;
    } else if (code == TOKEN_JUSTIFICATION_OFF) {
        alignment = 0;
        e.defaultAlignment = 0;
    } else if (code == TOKEN_FLUSH_RIGHT) {
        const int v = readHexField();
        // With these two values the record aligns the paragraph. With another value it acts as a
        // tab, and the argument 0 keeps applyTab from skipping the record, which is done once at
        // the end.
        if (v == 0x16 || v == 0x10)
            alignment = 2;
        else
            applyTab(code, 0);
    } else if (code == TOKEN_CENTRE) {
        if (field() == 0)
            alignment = 1;
        else
            applyTab(code, 0);
    } else if (!e.hasText) {
        // Before there is text, an end code takes back only its own alignment: an end of centre
        // resets 1 to the default but leaves 2 alone. Once the paragraph has text this branch is
        // not reached, and the alignment stays for the paragraph.
        const uint8_t ending = code == TOKEN_END_OF_FLUSH_RIGHT ? 2 : 1;
        if (alignment == ending) alignment = static_cast<uint8_t>(e.defaultAlignment);
    }
    skipRestOfRecord();
    return 0;
}

// Sets the space before or after a paragraph and notes how many of the coming line ends the record
// stands for. A missing count is -1, which runBreak treats like zero.
int applySpacing(TokenCode code, uint16_t) {
    const int v = field();
    const int swallow = field();
    skipRestOfRecord();
    element().lineEndsToSwallow = static_cast<int16_t>(swallow);
    Fixed value;
    uint8_t unit;
    if (v >= 0) {
        // The division comes first and truncates, so the value moves in steps of 4096: 240 gives
        // 16 * 4096, and 100 gives 6 * 4096.
        value = (v / 15) * 4096;
        unit = par::UNIT_AUTOMATIC;
    } else {
        // A negative field is raised by 240 before it is converted to whole points: -200 gives 40
        // / 20, which is 2 points.
        value = ((v + 240) / 20) * FIXED_ONE;
        unit = par::UNIT_POINTS;
    }
    if (code == TOKEN_SPACE_AFTER)
        setParagraphValue(par::SPACE_AFTER, par::SPACE_AFTER_UNIT, value, unit);
    else
        setParagraphValue(par::SPACE_BEFORE, par::SPACE_BEFORE_UNIT, value, unit);
    return 0;
}

int applyLineSpacing(TokenCode code, uint16_t) {
    field();
    const int d = field();
    Fixed value;
    uint8_t unit;
    if (code == TOKEN_LINE_DENSITY) {
        // The density is turned into the height of one line: 6 lines per inch give 12 points and 8
        // give 9. A missing or zero density counts as 6, which also avoids a division by zero.
        value = FIXED_72 / (d > 0 ? d : 6);
        unit = par::UNIT_LINES_PER_INCH;
    } else {
        int64_t twips = field();
        // Without a twips field the spacing is counted in steps of 120 twips, or 6 points, so 2
        // gives 240 twips, a 12-point line.
        if (twips < 0) twips = int64_t(d > 0 ? d : 0) * 120;
        // A zero height is raised to one twip, so the stored value differs from the 0 that
        // resetParagraphFormat uses for automatic spacing.
        if (twips == 0) twips = 1;
        value = twipsToFixed(twips);
        unit = par::UNIT_POINTS;
    }
    skipRestOfRecord();
    setParagraphValue(par::LINE_SPACING, par::LINE_SPACING_UNIT, value, unit);
    return 0;
}

// Fills the paragraph's tab slots from the shared table that readTabStopRecords leaves in
// docStream. Stops beyond the number of slots are dropped.
int applyTabStops(TokenCode code, uint16_t) {
    readTabStopRecords(code);
    const TabStopTable& t = docStream.tabStops;
    uint8_t* p = parFormat();
    int stored = 0;
    Fixed previous = 0;
    for (int i = 0; i < t.count && stored < par::TAB_SLOTS; ++i) {
        // Record positions count from the page edge, stored ones from the left margin. With a
        // 72-point margin, 2160 twips (108 points) is stored as 36, while 720 twips would give -36
        // and is dropped. Stops that do not lie beyond the previous one are dropped too, so the
        // slots stay in rising order.
        const Fixed position = clampFixed(int64_t(twipsToFixed(t.positions[i])) - writer.leftMargin);
        if (position < 0 || (stored > 0 && position <= previous)) continue;
        uint8_t* tab = p + par::TABS + stored * par::TAB_SIZE;
        const uint8_t kind = t.kinds[i];
        tab[par::TAB_KIND] = kind == 'C' ? 1 : kind == 'D' ? 3 : kind == 'R' ? 2 : 0;
        tab[par::TAB_LEADER] = t.fills[i] < 32 ? ' ' : t.fills[i];
        // The decimal character is copied into the slot here, so a later decimal-character record
        // does not alter stops already stored.
        tab[par::TAB_DECIMAL] = static_cast<uint8_t>(element().decimalChar);
        setParFixed(tab, par::TAB_POSITION, position);
        previous = position;
        ++stored;
    }
    // A position of -1 ends the list. When the slots are full there is no room for the mark and
    // none is written, so a reader must also stop at TAB_SLOTS.
    if (stored < par::TAB_SLOTS) setParFixed(p + par::TABS + stored * par::TAB_SIZE, par::TAB_POSITION, -1);
    return 0;
}

// Takes the second hexadecimal field as a PC character, using its low byte. A missing field or a
// failed conversion falls back to a full stop.
int applyDecimalChar(TokenCode, uint16_t) {
    readHexField();
    const int v = readHexField();
    skipRestOfRecord();
    const int ch = v >= 0 ? convertCodePageChar(CODE_PAGE_PC, CODE_PAGE_MAC, v & 0xFF) : -1;
    element().decimalChar = static_cast<uint16_t>(ch < 0 ? '.' : ch);
    return 0;
}

// Turns distances from the left page edge into offsets from the page margins, never below zero. On
// a 612-point page with 72-point margins, a right edge of 504 leaves 108 points, so the right
// offset is 36. An accepted indent record takes precedence. If the paragraph already has text,
// only the stored offsets change, and resetParagraphFormat applies them to the next paragraph.
void setMargins(Fixed left, Fixed edge) {
    PageInfoRecord& e = element();
    if (e.explicitIndent) return;
    e.leftOffset = left > writer.leftMargin ? left - writer.leftMargin : 0;
    const int64_t fromEdge = edge < writer.pageWidth ? int64_t(writer.pageWidth) - edge : 0;
    e.rightOffset = fromEdge > writer.rightMargin ? clampFixed(fromEdge - writer.rightMargin) : 0;
    if (!e.hasText) {
        setParFixed(parFormat(), par::LEFT, e.leftOffset);
        setParFixed(parFormat(), par::RIGHT, e.rightOffset);
    }
}

int applyIndents(TokenCode, uint16_t) {
    // The reads must stay separate declarators, which run from left to right. As arguments of one
    // call their order would not be fixed, and the fields could be swapped.
    const int a = field(), b = field(), c = field(), d = field(), ie = field();
    skipRestOfRecord();
    PageInfoRecord& e = element();
    if (e.hasText) return 0;
    // The indent replaces blanks in the text, so their number is kept for dropping. This stands
    // even if the width check below refuses the indents. A hanging indent gives a negative count,
    // which runTab ignores.
    e.spacesToDrop = static_cast<int16_t>(b - a);
    uint8_t* p = parFormat();
    Fixed left = getParFixed(p, par::LEFT), first, right = getParFixed(p, par::RIGHT);
    // Without twips fields the tenths are relative: the left indent grows by a, the first line is
    // b - a, and the right indent stays. With a = 10 and b = 5 the left moves in 72 points and the
    // first line hangs by 36.
    if (c < 0) {
        left = add(left, tenthsToFixed(a));
        first = clampFixed(int64_t(tenthsToFixed(b)) - tenthsToFixed(a));
    } else {
        // The twips fields are absolute, and one inside the margin is moved up to it, so the left
        // and right offsets cannot be negative. With a 72-point margin, c = 2160 and d = 2520 give
        // a left indent of 36 points and a first line of 18.
        const Fixed absoluteLeft = maxFixed(twipsToFixed(c), writer.leftMargin);
        left = clampFixed(int64_t(absoluteLeft) - writer.leftMargin);
        first = clampFixed(int64_t(maxFixed(twipsToFixed(d), writer.leftMargin)) - absoluteLeft);
        right = clampFixed(int64_t(maxFixed(twipsToFixed(ie), writer.rightMargin)) - writer.rightMargin);
    }
    int result = 0;
    // At least one point must remain for text. On a 612-point page with 72-point margins, indents
    // of 300 and 168 need 613 points and are refused. The sum is taken in 64 bits so that large
    // fields cannot wrap and pass the test.
    const int64_t needed = int64_t(left) + right + writer.leftMargin + writer.rightMargin + (first > 0 ? first : 0) + FIXED_ONE;
    if (needed > writer.pageWidth) {
        // Refused indents fall back to the current margins, and the paragraph is left unlocked so
        // that later indent or margin records can still act. The caller sees 1.
        left = e.leftOffset;
        right = e.rightOffset;
        first = 0;
        e.explicitIndent = 0;
        result = 1;
    } else {
        e.explicitIndent = 1;
    }
    setParFixed(p, par::LEFT, left);
    setParFixed(p, par::FIRST_LINE, first);
    setParFixed(p, par::RIGHT, right);
    return result;
}

// The value of an indent step: its twips field, else its tenths field.
Fixed stepValue(int tenths, int twips) { return twipsOrTenths(twips, tenths); }

// Four records that move the indents of a paragraph relative to where they are. The fields are
// read and the record skipped before the lock is tested, so a locked paragraph still leaves the
// input at the right place.
int applyIndentStep(TokenCode code, uint16_t) {
    // The pre-scan has no paragraph to indent, but it goes through the same
    // acceptToken(TOKEN_MARGINS) as the normal pass. Both passes need it so that they step through
    // the input alike.
    if (code == TOKEN_RIGHT_INDENT && writer.prescan) {
        skipRestOfRecord();
        acceptToken(TOKEN_MARGINS);
        return 0;
    }
    // This record has one extra field in front of the pair that the others start with.
    if (code == TOKEN_INDENT_BOTH_SIDES) field();
    const int a = field(), b = field();
    const int c = code == TOKEN_INDENT_TO_TAB_STOP ? field() : -1;
    const int d = code == TOKEN_INDENT_TO_TAB_STOP ? field() : -1;
    skipRestOfRecord();
    uint8_t* p = parFormat();
    const bool locked = indentsLocked();
    if (code == TOKEN_INDENT_TO_TAB_STOP) {
        // In a locked paragraph the step becomes an ordinary tab. The record is already skipped,
        // so the argument must be 0 or applyTab would skip text up to another record end.
        if (locked) return applyTab(code, 0);
        // The step is the distance between two positions, from c = 1440 to d = 2160 for example:
        // 720 twips, or 36 points. If the twips difference is negative, the tenths pair is used.
        const Fixed value = d - c >= 0 ? twipsToFixed(d - c) : tenthsToFixed(b - a);
        if (value >= 0) setParFixed(p, par::LEFT, add(getParFixed(p, par::LEFT), value));
    } else if (code == TOKEN_MARGIN_RELEASE) {
        if (locked) return 0;
        const Fixed value = stepValue(a, b);
        const Fixed left = getParFixed(p, par::LEFT), first = getParFixed(p, par::FIRST_LINE);
        // The first line may move back to the left margin but not past it. With a left indent of
        // 36 points and a first line of 0, a release of 36 gives -36, and a release of 72 is held
        // at -36 as well.
        if (static_cast<uint32_t>(int64_t(value) - first) > static_cast<uint32_t>(left))
            setParFixed(p, par::FIRST_LINE, clampFixed(-int64_t(left)));
        else
            setParFixed(p, par::FIRST_LINE, add(first, -int64_t(value)));
    } else if (code == TOKEN_RIGHT_INDENT) {
        if (!locked) setParFixed(p, par::RIGHT, add(getParFixed(p, par::RIGHT), stepValue(a, b)));
        acceptToken(TOKEN_MARGINS);
    } else if (!locked) {
        const Fixed value = stepValue(a, b);
        setParFixed(p, par::LEFT, add(getParFixed(p, par::LEFT), value));
        setParFixed(p, par::RIGHT, add(getParFixed(p, par::RIGHT), value));
    }
    return 0;
}

// Works in the pre-scan alone, where it collects page size and margins in writer.pending. In the
// normal pass the records are just skipped, since the geometry is settled by then.
int applyPageGeometry(TokenCode code, uint16_t) {
    if (!writer.prescan) return skipRestOfRecord();
    PendingGeometry& g = writer.pending;
    if (code == TOKEN_PAGE_LENGTH) {
        field();
        field();
        // The coarse value is read into a variable first because the twips field comes after it in
        // the record. Reading both inside the call would leave their order open.
        const int sixths = field();
        field();
        recordLarger(g.height, twipsOrSixths(field(), sixths));
    } else if (code == TOKEN_PAGE_WIDTH) {
        const int tenths = field();
        recordLarger(g.width, twipsOrTenths(field(), tenths));
    } else if (code == TOKEN_ORIENTATION) {
        const bool landscape = field() > 0;
        const Fixed portraitWidth = 612 * FIXED_ONE, landscapeWidth = 792 * FIXED_ONE;
        // Acts only when the page width differs from the one wanted, 612 points upright or 792
        // across. A width or height that is already pending is kept, so an explicit page size seen
        // earlier wins over the orientation.
        if (writer.pageWidth != (landscape ? landscapeWidth : portraitWidth)) {
            if (g.width == 0) g.width = landscape ? landscapeWidth : portraitWidth;
            if (g.height == 0) g.height = landscape ? portraitWidth : landscapeWidth;
            g.set = true;
        }
    } else {
        // The top margin record has one more leading field than the bottom margin record.
        if (code == TOKEN_TOP_MARGIN) field();
        const int sixths = field();
        recordSmaller(code == TOKEN_TOP_MARGIN ? g.top : g.bottom, twipsOrSixths(field(), sixths));
    }
    return skipRestOfRecord();
}

// Identification 1 selects Courier at 12 points and clears a header bit. Numbers from 50 to 69
// make applyFont trust the font numbers in the records, which affects only font records that come
// later.
int applyDocumentId(TokenCode, uint16_t) {
    const int n = field();
    skipRestOfRecord();
    if (n == 1) {
        CharFmtRecord& f = charFormat();
        f.font = COURIER;
        f.size = TWELVE_POINTS;
        markChanged();
        writer.headerByte132 &= static_cast<uint8_t>(~HEADER_BIT_7);
    }
    if (n >= 50 && n < 70) writer.macFontNumbers = true;
    return 0;
}

// Acts only when the first field is 1. The second field then sets or clears the same header bit
// that applyDocumentId clears, so the later of the two records decides.
int applyDocumentFlag(TokenCode, uint16_t) {
    const int a = field();
    const int b = field();
    skipRestOfRecord();
    if (a == 1) {
        if (b != 0)
            writer.headerByte132 |= HEADER_BIT_7;
        else
            writer.headerByte132 &= static_cast<uint8_t>(~HEADER_BIT_7);
    }
    return 0;
}

// Slots whose operation no record of the vocabulary asks for: a code that
// never packs, so no record reaches them.
constexpr TokenCode NO_RECORD = NO_TOKEN;

// Scanned in order; the argument is the slot's code except in the hyphen family
// (a break to run afterwards, none here) and the picture family (the inline
// picture record).
constexpr TokenDispatchEntry DISPATCH_TABLE[] = {
    // character attributes (31)
    {TOKEN_SUBSCRIPT_ON, applyCharAttribute, TOKEN_SUBSCRIPT_ON},
    {NO_RECORD, applyCharAttribute, NO_RECORD},  // a second subscript on
    {TOKEN_SUPERSCRIPT_ON, applyCharAttribute, TOKEN_SUPERSCRIPT_ON},
    {NO_RECORD, applyCharAttribute, NO_RECORD},  // a second superscript on
    {TOKEN_NOTE_NUMBER_MARK_ON, applyCharAttribute, TOKEN_NOTE_NUMBER_MARK_ON},
    {TOKEN_NOTE_NUMBER_MARK_OFF, applyCharAttribute, TOKEN_NOTE_NUMBER_MARK_OFF},
    {TOKEN_BOLD_ON, applyCharAttribute, TOKEN_BOLD_ON},
    {TOKEN_BOLD_OFF, applyCharAttribute, TOKEN_BOLD_OFF},
    {TOKEN_ITALIC_ON, applyCharAttribute, TOKEN_ITALIC_ON},
    {TOKEN_ITALIC_OFF, applyCharAttribute, TOKEN_ITALIC_OFF},
    {TOKEN_OUTLINE_ON, applyCharAttribute, TOKEN_OUTLINE_ON},
    {TOKEN_OUTLINE_OFF, applyCharAttribute, TOKEN_OUTLINE_OFF},
    {TOKEN_OUTLINE_TOGGLE, applyCharAttribute, TOKEN_OUTLINE_TOGGLE},
    {TOKEN_SHADOW_ON, applyCharAttribute, TOKEN_SHADOW_ON},
    {TOKEN_SHADOW_OFF, applyCharAttribute, TOKEN_SHADOW_OFF},
    {TOKEN_SUBSCRIPT_OFF, applyCharAttribute, TOKEN_SUBSCRIPT_OFF},
    {TOKEN_SUPERSCRIPT_OFF, applyCharAttribute, TOKEN_SUPERSCRIPT_OFF},
    {TOKEN_STRIKE_OUT_ON, applyCharAttribute, TOKEN_STRIKE_OUT_ON},
    {NO_RECORD, applyCharAttribute, NO_RECORD},  // a second strike-out on
    {TOKEN_STRIKE_OUT_OFF, applyCharAttribute, TOKEN_STRIKE_OUT_OFF},
    {NO_RECORD, applyCharAttribute, NO_RECORD},  // a second strike-out off
    {TOKEN_SMALL_CAPITALS_ON, applyCharAttribute, TOKEN_SMALL_CAPITALS_ON},
    {TOKEN_SMALL_CAPITALS_OFF, applyCharAttribute, TOKEN_SMALL_CAPITALS_OFF},
    {TOKEN_ALL_CAPITALS_ON, applyCharAttribute, TOKEN_ALL_CAPITALS_ON},
    {TOKEN_ALL_CAPITALS_OFF, applyCharAttribute, TOKEN_ALL_CAPITALS_OFF},
    {TOKEN_UNDERLINE_ON, applyCharAttribute, TOKEN_UNDERLINE_ON},
    {TOKEN_UNDERLINE_OFF, applyCharAttribute, TOKEN_UNDERLINE_OFF},
    {TOKEN_DOUBLE_UNDERLINE_OFF, applyCharAttribute, TOKEN_DOUBLE_UNDERLINE_OFF},
    {TOKEN_DOUBLE_UNDERLINE_ON, applyCharAttribute, TOKEN_DOUBLE_UNDERLINE_ON},
    {TOKEN_ALL_ATTRIBUTES_OFF, applyCharAttribute, TOKEN_ALL_ATTRIBUTES_OFF},
    {TOKEN_UNDERLINE_MODE, applyCharAttribute, TOKEN_UNDERLINE_MODE},
    // line and page breaks (9)
    {TOKEN_HARD_NEW_LINE, applyBreak, TOKEN_HARD_NEW_LINE},
    {TOKEN_SECOND_PARAGRAPH_END, applyBreak, TOKEN_SECOND_PARAGRAPH_END},
    {TOKEN_LINE_BREAK, applyBreak, TOKEN_LINE_BREAK},
    {TOKEN_SOFT_NEW_LINE, applyBreak, TOKEN_SOFT_NEW_LINE},
    {TOKEN_COLUMN_BREAK_NEXT_CELL, applyBreak, TOKEN_COLUMN_BREAK_NEXT_CELL},
    {TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL, applyBreak, TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL},
    {NO_RECORD, applyBreak, NO_RECORD},  // a fourth space break
    {TOKEN_BELL_BREAK, applyBreak, TOKEN_BELL_BREAK},
    {TOKEN_HARD_PAGE_BREAK, applyBreak, TOKEN_HARD_PAGE_BREAK},
    // notes, headers and footers (7)
    {TOKEN_HEADER_START, startSavedBody, TOKEN_HEADER_START},
    {TOKEN_FOOTER_START, startSavedBody, TOKEN_FOOTER_START},
    {TOKEN_HEADER_FOOTER_END, startSavedBody, TOKEN_HEADER_FOOTER_END},
    {TOKEN_NOTE_END, startSavedBody, TOKEN_NOTE_END},
    {TOKEN_SECOND_NOTE_END, startSavedBody, TOKEN_SECOND_NOTE_END},
    {TOKEN_NOTE_START, startSavedBody, TOKEN_NOTE_START},
    {TOKEN_SECOND_NOTE_START, startSavedBody, TOKEN_SECOND_NOTE_START},
    // hyphens and the hyphenation flag (7)
    {TOKEN_HYPHEN, applyHyphen, 0},
    {TOKEN_HYPHEN_AT_LINE_END, applyHyphen, 0},
    {TOKEN_HYPHEN_AT_PAGE_END, applyHyphen, 0},
    {TOKEN_SOFT_HYPHEN, applyHyphen, 0},
    {TOKEN_SOFT_HYPHEN_AT_LINE_END, applyHyphen, 0},
    {TOKEN_SOFT_HYPHEN_AT_PAGE_END, applyHyphen, 0},
    {TOKEN_AUTOMATIC_HYPHENATION_ON, applyHyphen, 0},
    // paragraph alignment (6)
    {TOKEN_JUSTIFICATION_ON, applyAlignment, TOKEN_JUSTIFICATION_ON},
    {TOKEN_JUSTIFICATION_OFF, applyAlignment, TOKEN_JUSTIFICATION_OFF},
    {TOKEN_FLUSH_RIGHT, applyAlignment, TOKEN_FLUSH_RIGHT},
    {TOKEN_CENTRE, applyAlignment, TOKEN_CENTRE},
    {TOKEN_END_OF_FLUSH_RIGHT, applyAlignment, TOKEN_END_OF_FLUSH_RIGHT},
    {TOKEN_END_OF_CENTRE, applyAlignment, TOKEN_END_OF_CENTRE},
    // character records (4)
    {TOKEN_MACINTOSH_CHARACTERS, applyCharRecord, TOKEN_MACINTOSH_CHARACTERS},
    {TOKEN_PC_CHARACTERS, applyCharRecord, TOKEN_PC_CHARACTERS},
    {TOKEN_EXTENDED_CHARACTER, applyCharRecord, TOKEN_EXTENDED_CHARACTER},
    {TOKEN_CONTROL_CHARACTER, applyCharRecord, TOKEN_CONTROL_CHARACTER},
    // tab stops (3)
    {TOKEN_TAB_MAP, applyTabStops, TOKEN_TAB_MAP},
    {TOKEN_EXTENDED_TAB_MAP, applyTabStops, TOKEN_EXTENDED_TAB_MAP},
    {TOKEN_TAB_KINDS, applyTabStops, TOKEN_TAB_KINDS},
    // records only skipped (5): the document paginates itself; a stray
    // fallback, remarks, look-ahead marks and font declarations carry no text
    {TOKEN_SOFT_PAGE_BREAK, skipRecordOnly, TOKEN_SOFT_PAGE_BREAK},
    {TOKEN_FALLBACK_CHARACTER, skipRecordOnly, TOKEN_FALLBACK_CHARACTER},
    {TOKEN_REMARK, skipRecordOnly, TOKEN_REMARK},
    {TOKEN_LOOK_AHEAD_FLAG_ON, skipRecordOnly, TOKEN_LOOK_AHEAD_FLAG_ON},
    {TOKEN_FONT_TABLE_ENTRY, skipRecordOnly, TOKEN_FONT_TABLE_ENTRY},
    // colour (2), font (1), tab character (2)
    {TOKEN_COLOUR, applyColour, TOKEN_COLOUR},
    {TOKEN_DEFAULT_COLOUR, applyColour, TOKEN_DEFAULT_COLOUR},
    {TOKEN_FONT, applyFont, TOKEN_FONT},
    {TOKEN_TAB, applyTab, TOKEN_TAB},
    {TOKEN_DECIMAL_TAB, applyTab, TOKEN_DECIMAL_TAB},
    // space after and before (2), line spacing (2)
    {TOKEN_SPACE_AFTER, applySpacing, TOKEN_SPACE_AFTER},
    {TOKEN_SPACE_BEFORE, applySpacing, TOKEN_SPACE_BEFORE},
    {TOKEN_LINE_DENSITY, applyLineSpacing, TOKEN_LINE_DENSITY},
    {TOKEN_LINE_SPACING, applyLineSpacing, TOKEN_LINE_SPACING},
    // page length (1), page width and orientation (2), top and bottom margin (2)
    {TOKEN_PAGE_LENGTH, applyPageGeometry, TOKEN_PAGE_LENGTH},
    {TOKEN_PAGE_WIDTH, applyPageGeometry, TOKEN_PAGE_WIDTH},
    {TOKEN_ORIENTATION, applyPageGeometry, TOKEN_ORIENTATION},
    {TOKEN_TOP_MARGIN, applyPageGeometry, TOKEN_TOP_MARGIN},
    {TOKEN_BOTTOM_MARGIN, applyPageGeometry, TOKEN_BOTTOM_MARGIN},
    // margins, indents and indent steps (6)
    {TOKEN_MARGINS, applyMargins, TOKEN_MARGINS},
    {TOKEN_PARAGRAPH_INDENTS, applyIndents, TOKEN_PARAGRAPH_INDENTS},
    {TOKEN_INDENT_TO_TAB_STOP, applyIndentStep, TOKEN_INDENT_TO_TAB_STOP},
    {TOKEN_MARGIN_RELEASE, applyIndentStep, TOKEN_MARGIN_RELEASE},
    {TOKEN_RIGHT_INDENT, applyIndentStep, TOKEN_RIGHT_INDENT},
    {TOKEN_INDENT_BOTH_SIDES, applyIndentStep, TOKEN_INDENT_BOTH_SIDES},
    // decimal character, date/time, page number, special space (4)
    {TOKEN_DECIMAL_TAB_CHARACTER, applyDecimalChar, TOKEN_DECIMAL_TAB_CHARACTER},
    {TOKEN_DATE_TIME_FIELD, applyDateTime, TOKEN_DATE_TIME_FIELD},
    {TOKEN_PAGE_NUMBER_FIELD, applyPageNumber, TOKEN_PAGE_NUMBER_FIELD},
    {TOKEN_NO_BREAK_SPACE, applySpecialSpace, TOKEN_NO_BREAK_SPACE},
    // document identification and flag (2)
    {TOKEN_DOCUMENT_IDENTIFICATION, applyDocumentId, TOKEN_DOCUMENT_IDENTIFICATION},
    {TOKEN_DOCUMENT_FLAG, applyDocumentFlag, TOKEN_DOCUMENT_FLAG},
    // text frames (2) and pictures (3)
    {TOKEN_TEXT_FRAME_START, mwpAPO, TOKEN_TEXT_FRAME_START},
    {TOKEN_TEXT_FRAME_END, mwpAPO, TOKEN_TEXT_FRAME_END},
    {TOKEN_INLINE_PICT_PICTURE, putInlinePicture, TOKEN_INLINE_PICT_PICTURE},
    {TOKEN_PICTURE_FRAME, announcePicture, TOKEN_INLINE_PICT_PICTURE},
    {TOKEN_PICTURE, convertPicture, TOKEN_INLINE_PICT_PICTURE},
};

// Adding or removing a slot requires DISPATCH_SLOTS to change as well; otherwise the build stops
// here.
static_assert(sizeof DISPATCH_TABLE / sizeof DISPATCH_TABLE[0] == DISPATCH_SLOTS, "the table has 103 slots");

constexpr TokenDispatchTable MWP_TABLE = {DISPATCH_TABLE, DISPATCH_SLOTS};
// Built at compile time from the same array, so an index entry is a position in DISPATCH_TABLE.
// findDispatchSlot relies on this.
constexpr TokenIndex MWP_INDEX = tokenIndexOfEntries(DISPATCH_TABLE);

// The records of the pre-scan: the geometry records go to their handlers.
constexpr TokenCode GEOMETRY_TOKENS[] = {
    TOKEN_PAGE_LENGTH, TOKEN_PAGE_WIDTH, TOKEN_ORIENTATION, TOKEN_TOP_MARGIN,
    TOKEN_BOTTOM_MARGIN, TOKEN_MARGINS, TOKEN_RIGHT_INDENT,
};
// Records that carry content into the text: the geometry seen before them holds.
constexpr TokenCode COMMIT_TOKENS[17] = {
    TOKEN_HYPHEN, TOKEN_SOFT_HYPHEN, TOKEN_HYPHEN_AT_LINE_END, TOKEN_SOFT_HYPHEN_AT_LINE_END,
    TOKEN_HYPHEN_AT_PAGE_END, TOKEN_SOFT_HYPHEN_AT_PAGE_END, TOKEN_PC_CHARACTERS, TOKEN_MACINTOSH_CHARACTERS,
    TOKEN_EXTENDED_CHARACTER, TOKEN_PAGE_NUMBER_FIELD, TOKEN_DATE_TIME_FIELD, TOKEN_TEXT_FRAME_START,
    TOKEN_TAB, TOKEN_DECIMAL_TAB, TOKEN_NO_BREAK_SPACE, TOKEN_CONTROL_CHARACTER, TOKEN_PICTURE,
};
// The role of each code in the pre-scan (the two lists have no code in common).
constexpr TokenIndex PRESCAN_INDEX = [] {
    // The index stores a role number here, not a table position; prescanRole casts it back to the
    // enum.
    TokenIndex index;
    for (TokenCode code : GEOMETRY_TOKENS) index.add(code, static_cast<unsigned>(PrescanRole::Geometry));
    for (TokenCode code : COMMIT_TOKENS) index.add(code, static_cast<unsigned>(PrescanRole::Commits));
    return index;
}();

}  // namespace

// ---- unit conversions -------------------------------------------------------------------------------

Fixed clampFixed(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<Fixed>(value);
}

// Divides by 5 with rounding: 238 twips give 48 and 237 give 47. The result is held within 16
// bits, and negative sizes become 0.
uint16_t twipsToQuarterPoints(int32_t twips) {
    const int64_t q = (int64_t(twips) + 2) / 5;
    return static_cast<uint16_t>(q < 0 ? 0 : q > 0xFFFF ? 0xFFFF : q);
}

// Each conversion adds half its divisor before dividing, which rounds values of zero and above to
// the nearest unit. The product is formed in 64 bits and clamped last. 1440 twips, 10 tenths and 6
// sixths all give 72 points.
Fixed twipsToFixed(int64_t twips) { return clampFixed((twips * FIXED_ONE + 10) / 20); }
Fixed tenthsToFixed(int64_t tenths) { return clampFixed((tenths * FIXED_72 + 5) / 10); }
Fixed sixthsToFixed(int64_t sixths) { return clampFixed((sixths * FIXED_72 + 3) / 6); }

// Divides 480 by the pitch with rounding: 12 gives 40, which is 10 points, and 17 gives 28, which
// is 7. The early return also guards the division against zero.
uint16_t pitchToQuarterPoints(int32_t pitch) {
    if (pitch <= 0) return 0;
    return static_cast<uint16_t>((pitch / 2 + 480) / pitch);
}

// ---- dispatch -------------------------------------------------------------------------------------------

// Mostly a text's records are tabs and plain line ends. One that the loaded
// block holds whole (GS, its three letters, RS) is taken at once and run
// without the table; its reads count as the table's way counts them. The line
// end's RS is read, pushed back and read again by the skip there: counted as
// two reads, as readLastDecimalField counts it, under the same condition.
int dispatchRecord() {
    // A table installed in the writer takes over completely. It must be tested before the shortcut
    // below, which would otherwise run the normal tab and line-end handling in its place.
    if (writer.dispatch != nullptr) return dispatchTableToken(*writer.dispatch);
    const uint8_t* run;
    static_assert(DOC_RS == 0x1E, "the records below end in RS");
    // The length test comes first so that the comparisons below stay within the loaded bytes.
    if (loadedInput(&run) >= 5 && run[0] == DOC_GS) {
        const ConversionStream& s = conversionStream;
        const bool tab = std::memcmp(run + 1, "TAB\x1E", 4) == 0;
        const bool lineEnd =
            std::memcmp(run + 1, "HNL\x1E", 4) == 0 && s.pushBackCapacity > 0 && s.overflowBuffer < 0;
        if (tab || lineEnd) {
            // The pointer leads into the loaded block, so the letters are stored before the five
            // bytes are taken. The current token is then set by hand, because the table lookup
            // that would identify it is bypassed.
            storeTokenLetters(run + 1);
            takeLoadedInput(5);
            if (tab) {
                docStream.currentToken = TOKEN_TAB;
                return runTab();
            }
            ++conversionStream.getCount;
            docStream.currentToken = TOKEN_HARD_NEW_LINE;
            return runBreak(TOKEN_HARD_NEW_LINE, -1);
        }
    }
    return dispatchIndexedTableToken(MWP_TABLE, MWP_INDEX);
}

const TokenDispatchTable& dispatchTable() { return MWP_TABLE; }

// Returns null for a code that has no slot.
const TokenDispatchEntry* findDispatchSlot(TokenCode code) {
    const int i = MWP_INDEX.find(code);
    return i >= 0 ? &DISPATCH_TABLE[i] : nullptr;
}

bool isGeometryToken(TokenCode code) { return prescanRole(code) == PrescanRole::Geometry; }

bool commitsGeometry(TokenCode code) { return prescanRole(code) == PrescanRole::Commits; }

// A code found in neither list gives a negative result and counts as Other, so it neither changes
// the geometry nor commits it.
PrescanRole prescanRole(TokenCode code) {
    const int role = PRESCAN_INDEX.find(code);
    return role < 0 ? PrescanRole::Other : static_cast<PrescanRole>(role);
}

// ---- handlers other routines call -------------------------------------------------------------------------

int applyCharAttribute(TokenCode code, uint16_t argument) {
    const AttributeOperation* o = findAttributeOperation(code);
    if (o != nullptr) {
        CharFmtRecord& f = charFormat();
        const uint16_t s = static_cast<uint16_t>(f.style);
        uint32_t style = f.style;
        switch (o->op) {
        case StyleOp::Change:
            // For example, bold superscript is 0x0021; subscript on clears 0x0120, leaving 0x0001,
            // and adds 0x0040, giving 0x0041.
            style = (f.style & 0xFFFF0000u) | static_cast<uint16_t>((s & ~o->clear) | o->set);
            break;
        case StyleOp::Toggle:
            style = (f.style & 0xFFFF0000u) | static_cast<uint16_t>(s ^ o->set);
            break;
        case StyleOp::UnderlineOn:
            style = (f.style & 0xFFFF0000u) | static_cast<uint16_t>((s & ~o->clear) | element().underlineStyle);
            break;
        case StyleOp::ClearAll:
            // Unlike the other operations, this one clears the upper half of the style too. The
            // element's chosen underline style is kept for the next underline on.
            style = 0;
            break;
        case StyleOp::ChooseUnderline: {
            field();
            const int mode = field();
            // Modes 0 and 1 choose word underline, 2 single and 3 double; another value keeps the
            // previous choice. Text already underlined is not altered, as the choice is used at
            // the next underline on.
            if (mode == 0 || mode == 1) element().underlineStyle = 0x1000;
            else if (mode == 2) element().underlineStyle = 4;
            else if (mode == 3) element().underlineStyle = 0x2000;
            break;
        }
        }
        if (style != f.style) {
            f.style = style;
            markChanged();
        }
    }
    // A nonzero argument says there is a record to finish; a caller without one passes 0. The skip
    // has to follow the switch, because the underline mode still reads its fields there.
    if (argument != 0) skipRestOfRecord();
    return 0;
}

int applyBreak(TokenCode code, uint16_t) {
    // Reads through to the last field, which is the only one runBreak looks at.
    const int f = readLastDecimalField();
    return runBreak(code, f);
}

int applyBreakWithoutRecord(TokenCode code) { return runBreak(code, -1); }

int applyTab(TokenCode, uint16_t argument) {
    if (argument != 0) skipRestOfRecord();
    return runTab();
}


// Both positions are measured from the left page edge, in twips if given and otherwise in tenths:
// 1440 and 10800 twips mean 72 and 540 points. In the pre-scan they widen the pending page
// geometry; in the normal pass they become offsets for the current paragraph and those after it.
int applyMargins(TokenCode, uint16_t) {
    field();
    field();
    const int tenthsLeft = field(), tenthsEdge = field(), twipsLeft = field(), twipsEdge = field();
    skipRestOfRecord();
    const Fixed left = twipsOrTenths(twipsLeft, tenthsLeft);
    const Fixed edge = twipsOrTenths(twipsEdge, tenthsEdge);
    if (writer.prescan) {
        recordSmaller(writer.pending.left, left);
        recordLarger(writer.pending.rightEdge, edge);
    } else {
        setMargins(left, edge);
    }
    return 0;
}

// Applies stand-alone margins at 1 inch and 7.5 inches, that is 72 and 540 points from the left
// edge. It calls setMargins directly, so it has no effect on pending geometry.
int applyMarginsWithoutRecord() {
    setMargins(tenthsToFixed(10), tenthsToFixed(75));
    return 0;
}

}  // namespace macwritepro
