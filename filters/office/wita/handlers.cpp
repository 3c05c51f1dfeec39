// The WITA writer's handlers of the intermediate's records.
#include "filters/office/wita/handlers.h"

#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/records.h"
#include "docstream/recordbuffer.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/wita/wita.h"
#include "kernel/codepage.h"
#include "kernel/stream.h"

namespace wita {

namespace {

WitaState& W = writer;

constexpr size_t NAME_FIELD = 63;
constexpr size_t SUMMARY_TEXT = 30;
constexpr int SUMMARY_FIELDS = 15;
constexpr uint8_t MAX_LEVEL = 7;
constexpr uint16_t SINGLE_TAB = 1, SINGLE_INDENT = 2, SINGLE_PARAGRAPH_END = 5, SINGLE_SKIP = 7, SINGLE_CELL = 9,
                   SINGLE_SOFT_HYPHEN = 15, SINGLE_ALL_PAGES = 26, SINGLE_ODD_PAGES = 27, SINGLE_EVEN_PAGES = 28;
constexpr uint16_t STATE_REMARK = 4, STATE_CONTENTS = 7, STATE_INDEX = 8, STATE_KEEP = 9, STATE_PRINT = 21,
                   STATE_FONT = 18;
constexpr uint16_t GROUP_NOTE = 6;

// A column of the intermediate in twelfths.
int32_t twelfths(int value) { return value <= 0 ? 0 : static_cast<int32_t>(int64_t(value) * 100 / 83); }
int32_t fieldOrZero(int value) { return value < 0 ? 0 : value; }

// A handler that read its record's RS itself.
int ownEnd() {
    docStream.autoSkip = false;
    return 0;
}

// A text field read whole into the buffer (size bytes kept); true when it
// ended with US, so that more fields follow.
bool textField(char* buffer, size_t size) {
    const int end = readTextField(buffer, size);
    if (end != DOC_US) docStream.autoSkip = false;  // RS taken, or the input ended
    return end == DOC_US;
}

// A byte a text copy keeps: none that would read as a marker or a control.
bool copyable(int c) { return c >= 0x20 && (c < 0xF8 || c == 0xFF); }

// The rest of the current field as text, through putter; nested records are skipped.
void copyField(void (*putter)(int)) {
    for (;;) {
        const int c = getByte();
        if (c < 0 || c == DOC_US) return;
        if (c == DOC_RS) {
            ungetByte(c);
            return;
        }
        if (c == DOC_ESC) {
            skipToRecordEnd();
            continue;
        }
        if (copyable(c)) putter(c);
    }
}

void putRaw(int c) { emitByte(c); }
void putText(int c) {
    if (c <= 0x7F) putDocumentChar(c);
}

void markChanged() { W.paragraphChanged = true; }

// ---- the state stack ----------------------------------------------------------------

void pushState() {
    if (W.depth >= WITA_STATES) {
        ++W.ignoredPushes;
        return;
    }
    W.stack[W.depth++] = WitaSavedState{W.par.spacing, W.par.alignment,       W.fontCode, W.fontStateOpen,
                                        W.pitchValue, W.attributes,          W.writtenAttributes, W.further};
}

void popState() {
    if (W.ignoredPushes > 0) {
        --W.ignoredPushes;
        return;
    }
    if (W.depth == 0) return;
    const WitaSavedState& s = W.stack[--W.depth];
    W.par.spacing = s.spacing;
    W.par.alignment = s.alignment;
    W.fontCode = s.fontCode;
    W.fontStateOpen = s.fontOpen;
    W.pitchValue = s.pitchValue;
    W.attributes = s.attributes;
    W.writtenAttributes = s.writtenAttributes;
    W.further = W.writtenFurther = s.further;
    W.fontPending = false;
}

// A footnote's or page element's fresh start.
void resetCharacterState() {
    W.fontPending = false;
    W.fontStateOpen = false;
    W.par.spacing = SPACING_START;
    W.par.alignment = ALIGN_LEFT;
    W.par.oneShot = false;
    W.pitchValue = PITCH_VALUE_START;
    W.attributes = W.writtenAttributes = 0;
    markChanged();
}

void putSingle(uint16_t n) { putMarker(SINGLE, n); }

// ---- attributes ---------------------------------------------------------------------

struct AttributeToken {
    TokenCode on, off;
    uint8_t mask;
};
constexpr AttributeToken ATTRIBUTES[] = {
    {TOKEN_BOLD_ON, TOKEN_BOLD_OFF, 0x80},
    {TOKEN_ITALIC_ON, TOKEN_ITALIC_OFF, 0x40},
    {TOKEN_STRIKE_OUT_ON, TOKEN_STRIKE_OUT_OFF, 0x08},
    {TOKEN_SUPERSCRIPT_ON, TOKEN_SUPERSCRIPT_OFF, 0x04},
    {TOKEN_SUBSCRIPT_ON, TOKEN_SUBSCRIPT_OFF, 0x02},
    {TOKEN_UNDERLINE_ON, TOKEN_UNDERLINE_OFF, 0x01},
    {TOKEN_DOUBLE_UNDERLINE_ON, TOKEN_DOUBLE_UNDERLINE_OFF, 0x10},
    {TOKEN_SECOND_UNDERLINE_PAIR_ON, TOKEN_SECOND_UNDERLINE_PAIR_OFF, 0x20},
};

int attribute(TokenCode code) {
    for (const AttributeToken& a : ATTRIBUTES) {
        if (code == a.on) W.attributes |= a.mask;
        if (code == a.off) W.attributes &= static_cast<uint8_t>(~a.mask);
    }
    return 0;
}

int furtherAttribute(TokenCode code) {
    const bool on = code == TOKEN_FURTHER_ATTRIBUTE_ON;
    if (on != W.further) W.fontPending = true;
    W.further = on;
    return 0;
}

// ---- characters ---------------------------------------------------------------------

int characterRecord(TokenCode) {
    const int page = readDecimalField();
    const int character = readHexField();
    skipRestOfRecord();
    skipFallbackChar();
    if (character >= 0) putDocumentChar(convertWitaChar(static_cast<uint32_t>(character), page));
    return ownEnd();
}

int hexCharacters(TokenCode) {
    const int page = getSystemCodePage();
    for (;;) {
        const int c = getByte();
        if (c < 0 || c == DOC_RS) return ownEnd();
        ungetByte(c);
        const int v = readHexField();
        if (v >= 0) putDocumentChar(convertWitaChar(static_cast<uint32_t>(v), page));
    }
}

int unrepresentable(TokenCode) { return putDocumentChar('_'); }
int blank(TokenCode) { return putDocumentChar(' '); }
int hyphen(TokenCode) { return putDocumentChar('-'); }

int softNewLine(TokenCode) {
    if (W.lastChar != ' ') putDocumentChar(' ');
    return 0;
}

void tab() {
    prepareText();
    putSingle(SINGLE_TAB);
    ++W.lineCount;
}

int tabToken(TokenCode) {
    tab();
    return 0;
}

int softHyphen(TokenCode) {
    prepareText();
    putSingle(SINGLE_SOFT_HYPHEN);
    return 0;
}

int paragraphEnd(TokenCode) {
    prepareText();
    putSingle(SINGLE_PARAGRAPH_END);
    Paragraph& p = W.par;
    if (p.oneShot) {
        p.alignment = p.oneShotFallback;
        p.oneShot = false;
        markChanged();
    }
    if (p.leftIndent != 0 || p.firstLine != 0 || p.rightIndent != 0 || p.hanging >= 0) markChanged();
    p.leftIndent = p.firstLine = p.rightIndent = 0;
    p.hanging = -1;
    W.lastChar = '\r';
    W.lineCount = 0;
    return 0;
}

int caseToken(TokenCode code) {
    applyCaseToken(code);
    return 0;
}

// ---- text blocks and states ---------------------------------------------------------

int textBlock(TokenCode code) {
    const uint16_t state = code == TOKEN_REMARK ? STATE_REMARK : STATE_PRINT;
    prepareText();
    putMarker(STATE_START, state);
    copyField(putRaw);
    putMarker(STATE_END, state);
    return 0;
}

int keepTogether(TokenCode code) {
    const bool on = code == TOKEN_KEEP_TOGETHER_ON;
    if (on == W.keepOpen) return 0;
    prepareText();
    putMarker(on ? STATE_START : STATE_END, STATE_KEEP);
    W.keepOpen = on;
    return 0;
}

// ---- paragraph values -----------------------------------------------------------------

int marginRelease(TokenCode) {
    const int f1 = readDecimalField();
    if (W.lineCount == 0) {
        W.par.firstLine += twelfths(f1);
        markChanged();
    }
    return 0;
}

int indentBothSides(TokenCode) {
    readDecimalField();
    const int32_t v = twelfths(readDecimalField());
    W.par.leftIndent += v;
    W.par.rightIndent += v;
    markChanged();
    return 0;
}

int indentToTabStop(TokenCode) {
    const int f1 = fieldOrZero(readDecimalField());
    const int f2 = fieldOrZero(readDecimalField());
    if (W.lineCount != 0) {
        prepareText();
        putSingle(SINGLE_INDENT);
        return 0;
    }
    W.par.leftIndent += static_cast<int32_t>(int64_t(f2 - f1) * 100 / 83);
    W.par.hanging = W.par.leftMargin + W.par.leftIndent;
    if (W.par.hanging < 0) W.par.hanging = 0;
    markChanged();
    return 0;
}

void setAlignment(uint8_t a) {
    W.par.alignment = a;
    W.par.oneShot = false;
    markChanged();
}

void oneShotAlignment(uint8_t a) {
    if (!W.par.oneShot) W.par.oneShotFallback = W.par.alignment;
    W.par.oneShot = true;
    W.par.alignment = a;
    markChanged();
}

int alignment(TokenCode code) {
    if (code == TOKEN_PARAGRAPH_CENTRED) setAlignment(ALIGN_CENTRE);
    if (code == TOKEN_PARAGRAPH_RIGHT_ALIGNED) setAlignment(ALIGN_RIGHT);
    if (code == TOKEN_JUSTIFICATION_ON) setAlignment(ALIGN_JUSTIFIED);
    if (code == TOKEN_JUSTIFICATION_OFF) setAlignment(ALIGN_LEFT);
    return 0;
}

int centre(TokenCode) {
    if (readDecimalField() == 1)
        tab();
    else
        oneShotAlignment(ALIGN_CENTRE);
    return 0;
}

int flushRight(TokenCode) {
    if (readDecimalField() != 10)
        tab();
    else
        oneShotAlignment(ALIGN_RIGHT);
    return 0;
}

int tabStops(TokenCode code) {
    readTabStopRecords(code);
    const TabStopTable& t = docStream.tabStops;
    Paragraph& p = W.par;
    p.tabCount = 0;
    for (uint16_t i = 0; i < t.count && p.tabCount < WITA_TAB_STOPS; ++i) {
        int32_t at = twelfths(t.positions[i]) - static_cast<int32_t>(W.pageLeft);
        p.tabs[p.tabCount++] = TabStop{at < 0 ? 0 : at, t.kinds[i] == 'D'};
    }
    markChanged();
    return ownEnd();
}

int lineSpacing(TokenCode) {
    readDecimalField();
    const int v = readDecimalField();
    if (v >= 0) {
        W.par.spacing = v * 10;
        markChanged();
    }
    return 0;
}

int fontId(TokenCode) {
    const int v = readDecimalField();
    if (v >= 0) W.fontId = static_cast<uint8_t>(v);
    return 0;
}

int fontChange(TokenCode) {
    readDecimalField();
    readDecimalField();
    const int pitch = readDecimalField();
    readDecimalField();
    readDecimalField();
    char name[NAME_FIELD + 1] = {};
    textField(name, NAME_FIELD);
    // A pitch of 0 (or none) keeps the pitch value in force.
    if (pitch > 0) W.pitchValue = static_cast<uint8_t>(120 / pitch);
    W.fontCode = checkWitaFontCode(findWitaFont(name));
    W.fontPending = true;
    return 0;
}

int margins(TokenCode) {
    readDecimalField();
    readDecimalField();
    const int32_t left = twelfths(readDecimalField()) - static_cast<int32_t>(W.pageLeft);
    W.par.leftMargin = left < 0 ? 0 : left;
    W.par.rightMargin = twelfths(readDecimalField());
    markChanged();
    return 0;
}

// ---- marks --------------------------------------------------------------------------

int mark(TokenCode) {
    if (W.markOpen != 0) return 0;
    const int kind = readHexField();
    if (kind < 0 || kind > 63) return 0;
    prepareText();
    if (kind < 32) {
        putMarker(STATE_START, STATE_CONTENTS);
        putByteElement(1, static_cast<uint8_t>(kind > MAX_LEVEL ? MAX_LEVEL : kind));
        W.markOpen = STATE_CONTENTS;
    } else {
        putMarker(STATE_START, STATE_INDEX);
        W.markOpen = STATE_INDEX;
    }
    copyField(putText);
    return 0;
}

int markEnd(TokenCode) {
    if (W.markOpen == 0) return 0;
    prepareText();
    putMarker(STATE_END, W.markOpen);
    W.markOpen = 0;
    return 0;
}

// ---- tables -------------------------------------------------------------------------

int tableDefinition(TokenCode) {
    readHexField();
    const int count = readDecimalField();
    W.savedPar = W.par;
    W.cellCount = 0;
    for (int k = 0; k < count; ++k) {
        const int start = readDecimalField();
        const int end = readDecimalField();
        readDecimalField();
        if (start < 0 && end < 0) break;
        if (W.cellCount == WITA_CELLS) continue;
        int32_t s = twelfths(start) - static_cast<int32_t>(W.pageLeft);
        int32_t e = twelfths(end) - static_cast<int32_t>(W.pageLeft);
        if (s < 0) s = 0;
        if (e < s) e = s;
        W.cells[W.cellCount++] = TableCell{s, e};
    }
    if (W.cellCount > 0 && W.cells[W.cellCount - 1].end > W.par.rightMargin) {
        TableCell& last = W.cells[W.cellCount - 1];
        last.end = W.par.rightMargin;
        if (last.start > last.end) last.start = last.end;
    }
    return 0;
}

int tableStart(TokenCode) {
    flushPageElementGroups();
    openTextGroup();
    W.tableOpen = true;
    W.cellIndex = 0;
    W.rowPending = false;
    writeWitaParagraph();
    putSingle(SINGLE_CELL);
    return 0;
}

int tableEnd(TokenCode) {
    if (!W.tableOpen) return 0;
    W.tableOpen = false;
    W.rowPending = false;
    markChanged();
    return 0;
}

int nextCell(TokenCode) {
    if (!W.tableOpen) return tabToken(0);
    prepareText();
    putSingle(SINGLE_CELL);
    if (++W.cellIndex >= W.cellCount) {
        W.cellIndex = 0;
        W.rowPending = true;
    }
    return 0;
}

int rowEnd(TokenCode) {
    if (!W.tableOpen) return 0;
    prepareText();
    for (int k = W.cellIndex; k < W.cellCount; ++k) putSingle(SINGLE_CELL);
    W.cellIndex = 0;
    W.rowPending = true;
    return 0;
}

// ---- page and document settings -----------------------------------------------------

int skipToken(TokenCode) {
    prepareText();
    putSingle(SINGLE_SKIP);
    return 0;
}

int pageNumbering(TokenCode) {
    if (W.textGroupOpen) return 0;
    readDecimalField();
    readDecimalField();
    const int f3 = readDecimalField();
    const int f4 = readDecimalField();
    const int f5 = readDecimalField();
    if (f3 < 0 || f4 < 0) return 0;
    uint8_t style = 0;
    switch (f5) {
    case 2: style = 3; break;
    case 3: style = 4; break;
    case 4: style = 1; break;
    case 5: style = 2; break;
    default: break;
    }
    putWordElement(29, static_cast<uint16_t>(f4));
    putByteElement(126, style);
    return 0;
}

int summary(TokenCode) {
    static constexpr struct {
        int field;
        uint16_t element;
    } TEXTS[] = {{9, 1}, {2, 2}, {3, 3}, {5, 6}};
    char fields[SUMMARY_FIELDS + 1][SUMMARY_TEXT + 1] = {};
    char scratch[SUMMARY_TEXT + 1];
    for (int i = 1; i <= SUMMARY_FIELDS; ++i) {
        const bool kept = i == 2 || i == 3 || i == 5 || i == 9;
        if (!textField(kept ? fields[i] : scratch, SUMMARY_TEXT)) break;
    }
    for (const auto& t : TEXTS) {
        const char* text = fields[t.field];
        if (*text == '\0') continue;
        putMarker(ELEMENT_START, t.element);
        for (; *text != '\0'; ++text)
            if (copyable(static_cast<uint8_t>(*text))) emitByte(static_cast<uint8_t>(*text));
        putMarker(ELEMENT_END, t.element);
    }
    return 0;
}

int unusedDecimal(TokenCode) {
    readDecimalField();
    return 0;
}

// ---- footnotes, headers and footers ---------------------------------------------------

int noteStart(TokenCode) {
    pushState();
    resetCharacterState();
    flushPageElementGroups();
    openTextGroup();
    putMarker(GROUP_START, GROUP_NOTE);
    ++W.footnoteDepth;
    return 0;
}

void endNote() {
    if (W.fontStateOpen) putMarker(STATE_END, STATE_FONT);
    putMarker(GROUP_END, GROUP_NOTE);
    --W.footnoteDepth;
    popState();
    markChanged();
}

int noteEnd(TokenCode) {
    if (W.footnoteDepth > 0) endNote();
    return 0;
}

int pageElementStart(TokenCode) {
    if (W.insideElement) return 0;
    skipRestOfRecord();
    ownEnd();
    flushPageElementGroups();
    pushState();
    resetCharacterState();
    openTextGroup();
    const int selection = lookAheadPageSelection();
    uint8_t type;
    uint16_t single;
    switch (selection) {
    case 4:
    case 5: type = ELEMENT_ALL_HEADER, single = SINGLE_ALL_PAGES; break;
    case 8:
    case 9: type = ELEMENT_ODD_HEADER, single = SINGLE_ODD_PAGES; break;
    case 16:
    case 17: type = ELEMENT_EVEN_HEADER, single = SINGLE_EVEN_PAGES; break;
    case 10:
    case 11: type = ELEMENT_ODD_FOOTER, single = SINGLE_ODD_PAGES; break;
    case 18:
    case 19: type = ELEMENT_EVEN_FOOTER, single = SINGLE_EVEN_PAGES; break;
    default: type = ELEMENT_ALL_FOOTER, single = SINGLE_ALL_PAGES; break;
    }
    openPageElementQueues(type);
    W.savedFootnoteDepth = W.footnoteDepth;
    W.footnoteDepth = 0;
    W.insideElement = true;
    W.elementType = type;
    putSingle(single);
    return 0;
}

int pageElementEnd(TokenCode) {
    if (W.insideElement) endPageElement();
    return 0;
}

// The slots: the handlers of the intermediate's records.
SortedTokenEntry tokenEntries[] = {
    {TOKEN_BOLD_ON, attribute},
    {TOKEN_BOLD_OFF, attribute},
    {TOKEN_ITALIC_ON, attribute},
    {TOKEN_ITALIC_OFF, attribute},
    {TOKEN_STRIKE_OUT_ON, attribute},
    {TOKEN_STRIKE_OUT_OFF, attribute},
    {TOKEN_SUPERSCRIPT_ON, attribute},
    {TOKEN_SUPERSCRIPT_OFF, attribute},
    {TOKEN_SUBSCRIPT_ON, attribute},
    {TOKEN_SUBSCRIPT_OFF, attribute},
    {TOKEN_UNDERLINE_ON, attribute},
    {TOKEN_UNDERLINE_OFF, attribute},
    {TOKEN_DOUBLE_UNDERLINE_ON, attribute},
    {TOKEN_DOUBLE_UNDERLINE_OFF, attribute},
    {TOKEN_SECOND_UNDERLINE_PAIR_ON, attribute},
    {TOKEN_SECOND_UNDERLINE_PAIR_OFF, attribute},
    {TOKEN_FURTHER_ATTRIBUTE_ON, furtherAttribute},
    {TOKEN_FURTHER_ATTRIBUTE_OFF, furtherAttribute},
    {TOKEN_EXTENDED_CHARACTER, characterRecord},
    {TOKEN_PC_CHARACTERS, hexCharacters},
    {TOKEN_UNREPRESENTABLE_CHARACTER, unrepresentable},
    {TOKEN_TAB, tabToken},
    {TOKEN_DECIMAL_TAB, tabToken},
    {TOKEN_HYPHEN, hyphen},
    {TOKEN_HYPHEN_AT_LINE_END, hyphen},
    {TOKEN_HYPHEN_AT_PAGE_END, hyphen},
    {TOKEN_SOFT_HYPHEN, softHyphen},
    {TOKEN_SOFT_HYPHEN_AT_LINE_END, softHyphen},
    {TOKEN_SOFT_HYPHEN_AT_PAGE_END, softHyphen},
    {TOKEN_FONT, fontChange},
    {TOKEN_HARD_NEW_LINE, paragraphEnd},
    {TOKEN_SOFT_NEW_LINE, softNewLine},
    {TOKEN_LOWER_CASE_ON, caseToken},
    {TOKEN_LOWER_CASE_OFF, caseToken},
    {TOKEN_UPPER_CASE_ON, caseToken},
    {TOKEN_UPPER_CASE_OFF, caseToken},
    {TOKEN_REMARK, textBlock},
    {TOKEN_KEEP_TOGETHER_ON, keepTogether},
    {TOKEN_KEEP_TOGETHER_OFF, keepTogether},
    {TOKEN_NO_BREAK_SPACE, blank},
    {TOKEN_MARGIN_RELEASE, marginRelease},
    {TOKEN_INDENT_BOTH_SIDES, indentBothSides},
    {TOKEN_INDENT_TO_TAB_STOP, indentToTabStop},
    {TOKEN_PARAGRAPH_CENTRED, alignment},
    {TOKEN_PARAGRAPH_RIGHT_ALIGNED, alignment},
    {TOKEN_JUSTIFICATION_ON, alignment},
    {TOKEN_JUSTIFICATION_OFF, alignment},
    {TOKEN_CENTRE, centre},
    {TOKEN_FLUSH_RIGHT, flushRight},
    {TOKEN_EXTENDED_TAB_MAP, tabStops},
    {TOKEN_LINE_SPACING, lineSpacing},
    {TOKEN_FONT_ID, fontId},
    {TOKEN_INDEX_OR_CONTENTS_MARK, mark},
    {TOKEN_END_OF_MARKED_TEXT, markEnd},
    {TOKEN_COLUMN_DEFINITION, tableDefinition},
    {TOKEN_COLUMNS_ON, tableStart},
    {TOKEN_COLUMNS_OFF, tableEnd},
    {TOKEN_COLUMN_BREAK_NEXT_CELL, nextCell},
    {TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL, nextCell},
    {TOKEN_ROW_END, rowEnd},
    {TOKEN_SECTION_BREAK, skipToken},
    {TOKEN_PAGE_NUMBERING, pageNumbering},
    {TOKEN_MARGINS, margins},
    {TOKEN_DOCUMENT_SUMMARY, summary},
    {TOKEN_NOTE_START, noteStart},
    {TOKEN_NOTE_END, noteEnd},
    {TOKEN_HEADER_START, pageElementStart},
    {TOKEN_FOOTER_START, pageElementStart},
    {TOKEN_HEADER_FOOTER_END, pageElementEnd},
    {TOKEN_PRINT_COMMAND, textBlock},
    {TOKEN_LINE_DENSITY, unusedDecimal},
};
static_assert(sizeof tokenEntries / sizeof tokenEntries[0] == 71);
SortedTokenTable tokenTable{tokenEntries, 71};

}  // namespace

void useWitaTokenTable() { useSortedTokenTable(&tokenTable); }

void closeOpenNotes() {
    while (W.footnoteDepth > 0) endNote();
}

void endPageElement() {
    closeOpenNotes();
    if (W.fontStateOpen) putMarker(STATE_END, STATE_FONT);
    popState();
    W.footnoteDepth = W.savedFootnoteDepth;
    W.elementType = ELEMENT_NONE;
    W.insideElement = false;
    W.elementsPending = true;
    markChanged();
}

}  // namespace wita
