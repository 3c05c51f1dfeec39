// The viewer-record writer's record handlers: page layout, indents,
// alignment, tab stops, characters, and the column mode that splits column
// text into one buffer per column and merges it back row by row.
#include <algorithm>
#include <cstring>

#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"
#include "legacy/viewer.h"

namespace {

ViewerState& V = viewer;
PageLayout& P = viewer.layout;

int16_t field16(int value) { return static_cast<int16_t>(value); }

// Reads n decimal fields; the last one read.
int decimalField(int n) {
    int v = -1;
    for (int i = 0; i < n; ++i) v = readDecimalField();
    return v;
}

int done() {
    skipToRecordEnd();
    return 0;
}

void appendBlanks(int buffer, int n) {
    for (int i = 0; i < n; ++i) pushVirtualByte(' ', buffer);
}

// A tab of the given kind: blanks to the next stop, the column with them.
void tabOfKind(int buffer, int kind) {
    int n = advanceToTabStop(P.leftMargin, V.column, 1, kind);
    if (n < 0) n = 0;
    appendBlanks(buffer, n);
    V.column = field16(V.column + n);
}

int headerFooterEnd(int) {
    readHexField();
    readHexField();
    return done();
}

int topMargin(int) {
    int v = decimalField(2);
    P.topMargin = field16(v);
    return done();
}

int bottomMargin(int) {
    P.bottomMargin = field16(readDecimalField());
    return done();
}

int pageLength(int) {
    decimalField(2);
    P.pageLength = field16(readDecimalField());
    P.textLines = field16(readDecimalField());
    return done();
}

int margins(int) {
    decimalField(2);
    P.leftMargin = field16(readDecimalField());
    P.rightMargin = field16(readDecimalField());
    int fifth = readDecimalField();
    P.marginsFifth = field16(fifth);
    if (fifth != -1 && fifth % 140 != 0) P.leftMargin = field16(P.leftMargin + 1);
    return done();
}

int extraIndent(int) {
    P.extraIndent = field16(readDecimalField());
    return done();
}

int lineSpacing(int) {
    int16_t v = field16(decimalField(2));
    P.lineSpacing = v < 2 ? int16_t{2} : v;
    return done();
}

int tabStops(int) {
    readTabStopRecords(V.currentToken);
    return 0;
}

int tab(int buffer) {
    tabOfKind(buffer, 'N');
    return done();
}

int decimalTab(int buffer) {
    tabOfKind(buffer, 'D');
    return done();
}

int flushRight(int buffer) {
    int kind = readDecimalField();
    readDecimalField();
    int position = readDecimalField();
    if (kind != 10) {
        tabOfKind(buffer, 'R');
    } else if (V.column != 0) {
        appendBlanks(buffer, std::max(0, position - P.leftMargin - V.column));
    } else {
        V.rightPending = true;
    }
    return done();
}

int endOfFlushRight(int) {
    if (V.column == 0) V.rightPending = false;
    return done();
}

int centre(int buffer) {
    if (readDecimalField() != 0)
        tabOfKind(buffer, 'C');
    else
        V.centrePending = true;
    return done();
}

int endOfCentre(int) {
    if (V.column == 0) V.centrePending = false;
    return done();
}

int indentToTabStop(int buffer) {
    readDecimalField();
    readDecimalField();
    if (V.lineInParagraph <= 2) {
        const TabStopTable& t = docStream.tabStops;
        int p = P.leftMargin + V.column;
        for (int i = 0; i < t.count; ++i) {
            if (t.positions[i] <= p) continue;
            int d = t.positions[i] - P.leftMargin - V.column;
            if (!V.textSeen) {
                P.firstLineIndent = field16(P.firstLineIndent + d);
                P.leftIndent = field16(P.leftIndent + d);
                V.column = field16(V.column + d);
            } else {
                if (d > 0) appendBlanks(buffer, d);
                P.leftIndent = field16(P.leftIndent + d + V.column);
            }
            break;
        }
    }
    return done();
}

int marginRelease(int) {
    readDecimalField();
    if (V.lineInParagraph == 1) {
        const TabStopTable& t = docStream.tabStops;
        int p = P.leftMargin + V.column;
        for (int i = t.count - 1; i >= 0; --i) {
            if (t.positions[i] >= p) continue;
            int e = t.positions[i] - P.leftMargin - V.column;
            P.firstLineIndent = field16(P.firstLineIndent + e);
            V.column = field16(V.column + e);
            break;
        }
    }
    return done();
}

int controlCharacter(int buffer) {
    int c = readHexField();
    if (c >= 0) pushVirtualByte(c & 0xFF, buffer);
    return done();
}

int pcCharacters(int buffer) {
    for (;;) {
        int c = readHexField();
        if (c <= 0) break;
        pushVirtualByte(c & 0xFF, buffer);
    }
    return done();
}

int hyphen(int buffer) {
    pushVirtualByte('-', buffer);
    return done();
}

int hyphenAtLineEnd(int buffer) {
    pushVirtualByte('-', buffer);
    addLineSpacing(buffer);
    return done();
}

int pageNumber(int buffer) {
    if (V.collectingHeader) {
        pushVirtualByte(DOC_ESC, buffer);
    } else {
        char digits[12];
        formatUnsigned(digits, static_cast<uint16_t>(V.pageNumber));
        for (const char* d = digits; *d; ++d) pushVirtualByte(static_cast<uint8_t>(*d), buffer);
    }
    return done();
}

int hardSpace(int buffer) {
    pushVirtualByte(' ', buffer);
    return done();
}

int skipNested(int) { return skipRestOfRecord(); }

int noEffect(int) { return done(); }

int pageBreak(int buffer) { return writePage(buffer); }

// The 54 codes that have a handler; every other code, the table's no-entry
// slots among them, is skipped with its nested records.
ViewerTokenEntry table[] = {
    {TOKEN_HARD_NEW_LINE, hardNewLine},
    {TOKEN_SOFT_NEW_LINE, softNewLine},
    {TOKEN_HARD_PAGE_BREAK, pageBreak},
    {TOKEN_SOFT_PAGE_BREAK, pageBreak},
    {TOKEN_HEADER_START, defineHeader},
    {TOKEN_FOOTER_START, defineFooter},
    {TOKEN_NOTE_START, startNoteOfKind},
    {TOKEN_SECOND_NOTE_START, startFootnote},
    {TOKEN_HEADER_FOOTER_END, headerFooterEnd},
    {TOKEN_TOP_MARGIN, topMargin},
    {TOKEN_BOTTOM_MARGIN, bottomMargin},
    {TOKEN_PAGE_LENGTH, pageLength},
    {TOKEN_MARGINS, margins},
    {TOKEN_PAGE_OFFSET, extraIndent},
    {TOKEN_LINE_SPACING, lineSpacing},
    {TOKEN_EXTENDED_TAB_MAP, tabStops},
    {TOKEN_TAB_MAP, tabStops},
    {TOKEN_TAB_KINDS, tabStops},
    {TOKEN_TAB, tab},
    {TOKEN_DECIMAL_TAB, decimalTab},
    {TOKEN_FLUSH_RIGHT, flushRight},
    {TOKEN_END_OF_FLUSH_RIGHT, endOfFlushRight},
    {TOKEN_CENTRE, centre},
    {TOKEN_END_OF_CENTRE, endOfCentre},
    {TOKEN_INDENT_TO_TAB_STOP, indentToTabStop},
    {TOKEN_MARGIN_RELEASE, marginRelease},
    {TOKEN_CONTROL_CHARACTER, controlCharacter},
    {TOKEN_PC_CHARACTERS, pcCharacters},
    {TOKEN_HYPHEN, hyphen},
    {TOKEN_SOFT_HYPHEN, hyphen},
    {TOKEN_HYPHEN_AT_LINE_END, hyphenAtLineEnd},
    {TOKEN_SOFT_HYPHEN_AT_LINE_END, hyphenAtLineEnd},
    {TOKEN_PAGE_NUMBER_FIELD, pageNumber},
    {TOKEN_HARD_SPACE, hardSpace},
    {TOKEN_COLUMN_DEFINITION, defineColumns},
    {TOKEN_COLUMNS_ON, beginColumns},
    {TOKEN_COLUMNS_OFF, endColumns},
    {TOKEN_REMARK, skipNested},
    {TOKEN_FONT, noEffect},
    {TOKEN_LINE_HEIGHT_IN_TWIPS, noEffect},
    {TOKEN_SPACE_BEFORE, noEffect},
    {TOKEN_SPACE_AFTER, noEffect},
    {TOKEN_JUSTIFICATION_ON, noEffect},
    {TOKEN_JUSTIFICATION_OFF, noEffect},
    {TOKEN_PARAGRAPH_CENTRED, noEffect},
    {TOKEN_PARAGRAPH_RIGHT_ALIGNED, noEffect},
    {TOKEN_INDENT_BOTH_SIDES, noEffect},
    {TOKEN_PARAGRAPH_INDENTS, noEffect},
    {TOKEN_RIGHT_INDENT, noEffect},
    {TOKEN_INDENT_RESET, noEffect},
    {TOKEN_LEADING_BLANK_FLAG, noEffect},
    {TOKEN_PAGE_WIDTH, noEffect},
    {TOKEN_ORIENTATION, noEffect},
    {TOKEN_NO_BREAK_SPACE, noEffect},
};
constexpr size_t TABLE_SIZE = sizeof table / sizeof table[0];
static_assert(TABLE_SIZE == 54, "the viewer handles 54 records");

// ---- column mode -------------------------------------------------------------------------

bool isColumnBreak(TokenCode c) {
    return c == TOKEN_COLUMN_BREAK_NEXT_CELL || c == TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL;
}
bool returnsToFirstColumn(TokenCode c) {
    return c == TOKEN_HARD_PAGE_BREAK || c == TOKEN_SOFT_PAGE_BREAK || c == TOKEN_ROW_END;
}
bool endsColumnLine(TokenCode c) {
    return c == TOKEN_HARD_NEW_LINE || c == TOKEN_SOFT_NEW_LINE || c == TOKEN_HYPHEN_AT_LINE_END ||
           c == TOKEN_SOFT_HYPHEN_AT_LINE_END || c == TOKEN_LINE_BREAK;
}

void pushRecord(int buffer, TokenCode code) {
    const char* letters = unpackTokenCode(code);
    pushVirtualByte(DOC_ESC, buffer);
    pushVirtualByte(DOC_GS, buffer);
    for (int i = 0; i < 3; ++i) pushVirtualByte(static_cast<uint8_t>(letters[i]), buffer);
    pushVirtualByte(DOC_RS, buffer);
}

// The TAB that closes a cell, or the HNL that closes the last column's.
TokenCode cellEnd(int column, int count) { return column == count ? TOKEN_HARD_NEW_LINE : TOKEN_TAB; }

int nextColumn(int column, int count) { return column == count ? 1 : column + 1; }

// Splits the column text up to ECM into the column buffers.
void splitColumns(const int* buffers, int count) {
    int current = 1;
    for (;;) {
        int b = getByte();
        if (b < 0) return;
        if (b >= 0x20 && b <= 0x7F) {
            pushVirtualByte(b, buffers[current - 1]);
            continue;
        }
        if (b != DOC_ESC) continue;
        if (getByte() != DOC_GS) continue;  // an ESC without GS is dropped with its byte
        char letters[3];
        for (char& c : letters) {
            int l = getByte();
            if (l < 0) return;
            c = static_cast<char>(l);
        }
        TokenCode code = packTokenCode(letters);
        skipToRecordEnd();
        if (isColumnBreak(code))
            current = nextColumn(current, count);
        else if (returnsToFirstColumn(code))
            current = 1;
        else if (endsColumnLine(code))
            pushRecord(buffers[current - 1], cellEnd(current, count));
        else if (code == TOKEN_COLUMNS_OFF)
            return;
    }
}

// Merges the columns row by row into output: one cell of each column, closed
// by TAB (HNL for the last); an exhausted column gives an empty cell.
void mergeColumns(const int* buffers, int count, int output) {
    bool exhausted[VIEWER_COLUMNS_MAX] = {};
    int left = count;
    int current = 1;
    for (;;) {
        int source = buffers[current - 1];
        int b = readVirtualByte(source);
        if (b < 0) {
            pushRecord(output, cellEnd(current, count));
            if (!exhausted[current - 1]) {
                exhausted[current - 1] = true;
                --left;
            }
            if (left == 0) return;
            current = nextColumn(current, count);
            continue;
        }
        if (b >= 0x20 && b <= 0x7F) {
            pushVirtualByte(b, output);
            continue;
        }
        if (b != DOC_ESC) continue;
        if (readVirtualByte(source) != DOC_GS) continue;
        char letters[4] = {};
        for (int i = 0; i < 3; ++i) letters[i] = static_cast<char>(readVirtualByte(source));
        TokenCode code = packTokenCode(letters);
        pushVirtualByte(DOC_ESC, output);
        pushVirtualByte(DOC_GS, output);
        for (int i = 0; i < 3; ++i) pushVirtualByte(static_cast<uint8_t>(letters[i]), output);
        for (int c; (c = readVirtualByte(source)) > 0 && c != DOC_RS;) pushVirtualByte(c, output);
        pushVirtualByte(DOC_RS, output);
        if (code == TOKEN_TAB || code == TOKEN_HARD_NEW_LINE) current = nextColumn(current, count);
    }
}

}  // namespace

const ViewerTokenEntry* viewerTokenTable(size_t* count) {
    *count = TABLE_SIZE;
    return table;
}

void sortViewerTokenTable() {
    std::sort(table, table + TABLE_SIZE,
              [](const ViewerTokenEntry& a, const ViewerTokenEntry& b) { return a.code < b.code; });
}

ViewerHandler findViewerHandler(TokenCode code) {
    const ViewerTokenEntry* begin = table;
    const ViewerTokenEntry* end = table + TABLE_SIZE;
    const ViewerTokenEntry* e = std::lower_bound(
        begin, end, code, [](const ViewerTokenEntry& entry, TokenCode c) { return entry.code < c; });
    return e != end && e->code == code ? e->handler : nullptr;
}

int defineColumns(int) {
    readHexField();
    int count = readDecimalField();
    uint16_t starts[VIEWER_COLUMNS_MAX] = {};
    bool valid = count >= 1 && count <= VIEWER_COLUMNS_MAX;
    for (int k = 0; valid && k < count; ++k) {
        int start = readDecimalField();
        readDecimalField();
        readDecimalField();
        starts[k] = static_cast<uint16_t>(start < 0 ? 0 : start);
    }
    skipToRecordEnd();
    // A definition of no column, or of more than the mode handles, is ignored.
    if (!valid) return 0;
    V.columnCount = static_cast<int16_t>(count);
    std::memcpy(V.columnStarts, starts, sizeof starts);
    return 0;
}

int beginColumns(int) {
    skipToRecordEnd();
    const int count = V.columnCount;
    if (count < 1) return 0;
    V.savedTabs = docStream.tabStops;
    V.column = 0;
    TabStopTable& t = docStream.tabStops;
    clearTabStopTable(t);
    t.count = static_cast<uint16_t>(count - 1);
    for (int k = 0; k + 1 < count; ++k) {
        t.positions[k] = V.columnStarts[k + 1];
        t.kinds[k] = 'N';
    }
    int buffers[VIEWER_COLUMNS_MAX];
    for (int k = 0; k < count; ++k) {
        buffers[k] = createVirtualBuffer(VIEWER_COLUMN_SIZE);
        if (buffers[k] < 0) viewerFatalExit(EXIT_NO_MEMORY);
    }
    splitColumns(buffers, count);
    int output = createVirtualBuffer(VIEWER_COLUMN_SIZE);
    if (output < 0) viewerFatalExit(EXIT_NO_MEMORY);
    mergeColumns(buffers, count, output);
    pushBackRecord(TOKEN_COLUMNS_OFF);
    for (int b; (b = popVirtualByte(output)) >= 0;) ungetByte(b);
    for (int k = 0; k < count; ++k) deleteVirtualBuffer(buffers[k]);
    deleteVirtualBuffer(output);
    return 0;
}

int endColumns(int) {
    skipToRecordEnd();
    docStream.tabStops = V.savedTabs;
    return 0;
}
