// The records: the token table, its dispatcher and the handlers. A handler
// answers 1 when it has read its record to the end; anything else leaves the
// rest of the record to the dispatcher's skip.
#include <algorithm>
#include <cctype>
#include <string>

#include "docstream/exceptions.h"
#include "docstream/measure.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/ceowrite/writer.h"
#include "kernel/codepage.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace ceowrite {

namespace {

constexpr int CONSUMED = 1;
constexpr int SKIP = 0;

void recordCode(int code) {
    uint16_t& first = firstErrorCode;
    if (first == 0 || first == EXIT_INPUT_ENDED || first == EXIT_WARNING) first = static_cast<uint16_t>(code);
}

// A field value, with 0 for a field that is not there.
int fieldOrZero(int value) { return value < 0 ? 0 : value; }

std::string lowerCase(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Text fields lose their control bytes: in a command line they would read as
// attribute bytes or end the line.
std::string printable(const char* text) {
    std::string s;
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20) s += *p;
    return s;
}

// To the RS that closes the current record, nested records included; false
// when the input ends first.
bool skipRecord() {
    for (int depth = 1;;) {
        const int b = getByte();
        if (b < 0) return false;
        if (b == DOC_ESC) ++depth;
        if (b == DOC_RS && --depth == 0) return true;
    }
}

// ---- lines and paragraphs -------------------------------------------------------

int onParagraphEnd(TokenCode) {
    paragraphEnd();
    return SKIP;
}

int onSoftLineEnd(TokenCode) {
    softLineEnd();
    return SKIP;
}

int onDocumentNotes(TokenCode) {
    char field[DOCUMENT_TEXT_LIMIT + 1];
    std::string second, fifth;
    bool ended = false;
    for (int i = 1; i <= 5 && !ended; ++i) {
        const int r = readTextField(field, DOCUMENT_TEXT_LIMIT);
        if (i == 2) second = printable(field);
        if (i == 5) fifth = printable(field);
        ended = r != DOC_US;
    }
    std::string text = second;
    if (!second.empty() && !fifth.empty()) text += ' ';
    text += fifth;
    if (text.size() > DOCUMENT_TEXT_LIMIT) text.resize(DOCUMENT_TEXT_LIMIT);
    issueCommand("D", text, 439);
    return ended ? CONSUMED : SKIP;
}

int onJustification(TokenCode code) {
    const bool on = code == TOKEN_JUSTIFICATION_ON;
    if (writer.justified != on) {
        writer.justified = on;
        issueYesNo("right-justify", on, 119);
    }
    return SKIP;
}

int onTabStops(TokenCode code) {
    readTabStopRecords(code);
    writeRuler();
    return CONSUMED;
}

// Blanks up to the column before the first stop the text can still reach,
// then the tab byte: the text goes on at the stop.
void tabToStop() {
    openLine();
    LineState& L = writer.line;
    const TabStopTable& t = docStream.tabStops;
    int32_t stop = -1;
    for (uint16_t i = 0; i < t.count && i < TAB_STOP_CAPACITY; ++i) {
        const int32_t p = t.positions[i];
        if (t.kinds[i] == 'V' || p == L.left || p <= L.column || p > LAST_COLUMN) continue;
        if (stop < 0 || p < stop) stop = p;
    }
    if (stop < 0) return;
    while (L.column < stop - 1) {
        putRaw(' ');
        ++L.column;
    }
    putRaw(BYTE_TAB);
    ++L.column;
}

int onTab(TokenCode code) {
    if (code == TOKEN_FLUSH_RIGHT && readDecimalField() == 10) return SKIP;
    tabToStop();
    return SKIP;
}

int onMargins(TokenCode) {
    readDecimalField();
    readDecimalField();
    const int left = readDecimalField();
    const int right = readDecimalField();
    if (inSideBySideColumn()) return SKIP;  // a column keeps its own width
    LineState& L = writer.line;
    if (left >= 0) L.left = std::min(left, LAST_COLUMN);
    if (right >= 0) L.right = std::min(right, LAST_COLUMN);
    writer.rulerPending = true;
    return SKIP;
}

// ---- attributes ------------------------------------------------------------------

struct AttributeRow {
    TokenCode on, off;
    uint8_t bit;
};
constexpr AttributeRow ATTRIBUTES[] = {
    {TOKEN_DOUBLE_UNDERLINE_ON, TOKEN_DOUBLE_UNDERLINE_OFF, BIT_SECOND_UNDERLINE},
    {TOKEN_STRIKE_OUT_ON, TOKEN_STRIKE_OUT_OFF, BIT_STRIKE},
    {TOKEN_ITALIC_ON, TOKEN_ITALIC_OFF, BIT_ITALIC},
    {TOKEN_SUPERSCRIPT_ON, TOKEN_SUPERSCRIPT_OFF, BIT_SUPERSCRIPT},
    {TOKEN_SUBSCRIPT_ON, TOKEN_SUBSCRIPT_OFF, BIT_SUBSCRIPT},
    {TOKEN_BOLD_ON, TOKEN_BOLD_OFF, BIT_BOLD},
    {TOKEN_UNDERLINE_ON, TOKEN_UNDERLINE_OFF, BIT_UNDERLINE},
};

void putAttributeBytes(uint8_t bit) {
    switch (bit) {
    case BIT_SECOND_UNDERLINE:
        putRaw(BYTE_SECOND_UNDERLINE);
        putRaw(BYTE_UNDERLINE);
        break;
    case BIT_STRIKE: putRaw(BYTE_STRIKE); break;
    case BIT_ITALIC: putRaw(BYTE_ITALIC); break;
    case BIT_SUPERSCRIPT: putRaw(BYTE_SUPERSCRIPT); break;
    case BIT_SUBSCRIPT: putRaw(BYTE_SUBSCRIPT); break;
    case BIT_BOLD: putRaw(BYTE_BOLD); break;
    default: putRaw(BYTE_UNDERLINE); break;
    }
}

int onAttribute(TokenCode code) {
    LineState& L = writer.line;
    for (const AttributeRow& a : ATTRIBUTES) {
        if (code != a.on && code != a.off) continue;
        const bool on = code == a.on;
        if (on == ((L.attributes & a.bit) != 0)) break;
        openLine();
        putAttributeBytes(a.bit);
        L.attributes = static_cast<uint8_t>(on ? L.attributes | a.bit : L.attributes & ~a.bit);
        break;
    }
    return SKIP;
}

// ---- centring, breaks ---------------------------------------------------------------

int onCentre(TokenCode) {
    const int field = readDecimalField();
    if (field > 0)
        tabToStop();
    else
        writer.line.centring = true;
    return SKIP;
}

int onCentreEnd(TokenCode) {
    centreLine();
    writer.line.centring = false;
    return SKIP;
}

int onPageBreak(TokenCode) {
    issueCommand("*--", "", 230);
    return SKIP;
}

// ---- footnotes and running texts -------------------------------------------------------

// The output goes to a new buffer with the margins of the text around it and
// no attributes; the state around it comes back when the buffer is done.
void pushTarget(TargetKind kind, int buffer) {
    Target& t = writer.targets[++writer.targetDepth];
    t.kind = kind;
    t.buffer = buffer;
    t.saved = writer.line;
    LineState fresh;
    fresh.left = t.saved.left;
    fresh.right = t.saved.right;
    writer.line = fresh;
}

int popTarget() {
    Target& t = writer.targets[writer.targetDepth--];
    writer.line = t.saved;
    const int buffer = t.buffer;
    t = Target{};
    return buffer;
}

int newTextBuffer() {
    const int n = createVirtualBuffer(NOTE_BUFFER_SIZE);
    if (n < 0) fatalExit(EXIT_NO_MEMORY);
    return n;
}

int onFootnoteStart(TokenCode) {
    if (writer.targetDepth >= TARGET_DEPTH || writer.noteCount >= NOTE_LIMIT) return SKIP;
    const int buffer = newTextBuffer();
    writer.placement = fieldOrZero(readHexField());
    const std::string number = std::to_string(++writer.noteNumber);
    openLine();
    LineState& L = writer.line;
    putRaw(BYTE_NOTE);
    for (char c : number) {
        putRaw(c);
        ++L.column;
    }
    pushTarget(TargetKind::Footnote, buffer);
    LineState& N = writer.line;
    putRaw(' ');
    putRaw(BYTE_NOTE);
    for (char c : number) putRaw(c);
    putRaw(' ');
    N.column = 1 + 2 + static_cast<int32_t>(number.size());
    N.opened = true;
    return SKIP;
}

bool topIs(TargetKind kind) { return writer.targetDepth > 0 && writer.targets[writer.targetDepth].kind == kind; }

int onFootnoteEnd(TokenCode) {
    if (topIs(TargetKind::Footnote)) endFootnote();
    return SKIP;
}

int onRunningTextStart(TokenCode code) {
    if (writer.targetDepth >= TARGET_DEPTH || writer.runningCount >= NOTE_LIMIT) return SKIP;
    pushTarget(code == TOKEN_HEADER_START ? TargetKind::Header : TargetKind::Footer, newTextBuffer());
    return SKIP;
}

int onRunningTextEnd(TokenCode) {
    if (!topIs(TargetKind::Header) && !topIs(TargetKind::Footer)) return SKIP;
    readDecimalField();
    endRunningText(fieldOrZero(readHexField()));
    return SKIP;
}

// ---- indents --------------------------------------------------------------------

// Blanks up to the column before the indent, for its mark.
void blanksBeforeIndent(int32_t a) {
    LineState& L = writer.line;
    const int32_t indent = L.indent;
    L.indent = 0;
    openLine();
    L.indent = indent;
    while (L.column < std::min(L.left + a - 1, LAST_COLUMN)) {
        putRaw(' ');
        ++L.column;
    }
}

int onIndent(TokenCode code) {
    LineState& L = writer.line;
    if (L.measured) {
        if (code == TOKEN_MARGIN_RELEASE) L.followIndent = L.measuredTotal;
        return SKIP;
    }
    int16_t lineExtent = 0, totalExtent = 0, explicitExtent = 0;
    if (measureLineAhead(L.left, &lineExtent, &totalExtent, &explicitExtent, code) != 0) return SKIP;
    L.measured = true;
    const int32_t a = std::max<int32_t>(0, lineExtent);
    const int32_t b = std::max<int32_t>(0, totalExtent);
    L.measuredTotal = b;
    if (a == b && a != 0) {
        blanksBeforeIndent(a);
        putRaw(BYTE_INDENT);
        ++L.column;
        L.indent = L.column - L.left;
        L.followIndent = a;
        L.indentActive = true;
    } else if (a < b) {
        blanksBeforeIndent(a);
        putRaw(BYTE_SI);
        putRaw(BYTE_INDENT_SI);
        putRaw(std::min(b - a, 127) + 128);
        ++L.column;
        L.indent = L.column - L.left;
        L.followIndent = b;
        L.indentActive = true;
    } else if (a > b) {
        L.indent = a;
        L.followIndent = b;
        L.indentActive = true;
    }
    return SKIP;
}

// ---- page settings ------------------------------------------------------------------

int onPageSize(TokenCode) {
    readDecimalField();
    readDecimalField();
    const int paper = readDecimalField();
    const int body = readDecimalField();
    if (paper >= 0 && paper != writer.paperSize) {
        writer.paperSize = paper;
        issueCommand("paper-size", std::to_string(paper), 266);
    }
    if (body >= 0 && body != writer.bodySize) {
        writer.bodySize = body;
        issueCommand("body-size", std::to_string(body), 265);
    }
    return SKIP;
}

int onTopMargin(TokenCode) {
    readDecimalField();
    const int v = readDecimalField();
    if (v >= 0) issueCommand("top-margin", std::to_string(v), 1834);
    return SKIP;
}

int onLineSpacing(TokenCode) {
    readDecimalField();
    const int v = readDecimalField();
    if (v >= 0) issueCommand("space", spacingText(v), 473);
    return SKIP;
}

int onWidowControl(TokenCode code) {
    // The record with a line count switches the protection on.
    issueYesNo("widow-orphan-protection", code == TOKEN_WIDOW_CONTROL_WITH_LINE_COUNT, 437);
    return SKIP;
}

int onOrientation(TokenCode) {
    issueYesNo("landscape", readDecimalField() > 0, 380);
    return SKIP;
}

int onDensity(TokenCode) {
    readDecimalField();
    issueCommand("density", readDecimalField() < 8 ? "6" : "8", 1828);
    return SKIP;
}

int onFont(TokenCode) {
    const int first = readDecimalField();
    readDecimalField();
    int pitch = readDecimalField();
    readDecimalField();
    readDecimalField();
    char field[FONT_NAME_LIMIT + 1];
    const int stop = readTextField(field, FONT_NAME_LIMIT);
    const int result = stop == DOC_US ? SKIP : CONSUMED;
    if (writer.columnMode != 0) return result;
    const std::string name = printable(field);
    if (pitch < 0) pitch = writer.pitch;
    if (name == writer.recordFont && pitch == writer.recordPitch) return result;
    writer.recordFont = name;
    writer.recordPitch = pitch;
    const std::string lower = lowerCase(name);
    if (lower == "courier" || lower == "elite") {
        writer.savedFirstField = fieldOrZero(first);
        writer.pitchSaved = true;
    } else if (writer.pitchSaved) {
        pitch = writer.savedFirstField;
        writer.pitchSaved = false;
    }
    issueCommand("font", fontNameFor(name, pitch), 1823);
    pitch = std::clamp(pitch, 6, 20);
    if (pitch != writer.pitch) {
        writer.pitch = pitch;
        issueCommand("horizontal-pitch", std::to_string(pitch), 267);
    }
    writer.fontName = name;
    return result;
}

// ---- characters --------------------------------------------------------------------

int onHexCharacters(TokenCode) {
    const int page = getSystemCodePage();
    for (int v; (v = readHexField()) >= 0;) {
        if (v > 0xFF) continue;
        const int c = convertCodePageChar(437, page, v);
        if (c >= 0x20 && c <= 0xFF) putTextChar(c);
    }
    return SKIP;
}

int onCharacter(TokenCode) {
    const int page = readDecimalField();
    const int character = readHexField();
    skipRestOfRecord();
    int set = 0, row = 0;
    if (page >= 0 && character >= 0 && findExtendedCharacter(page, character, set, row))
        putExtendedChar(set, row);
    else
        putTextChar('_');
    skipFallbackChar();
    return CONSUMED;
}

// ---- columns -----------------------------------------------------------------------

void deleteColumnBuffers() {
    for (int i = 0; i < writer.columnCount; ++i) {
        if (writer.columns[i].buffer >= 0) deleteVirtualBuffer(writer.columns[i].buffer);
        writer.columns[i].buffer = -1;
    }
}

// A buffer for every column; when one cannot be had, no columns.
bool makeColumnBuffers() {
    for (int i = 0; i < writer.columnCount; ++i) {
        writer.columns[i].done = false;
        writer.columns[i].buffer = createVirtualBuffer(NOTE_BUFFER_SIZE);
        if (writer.columns[i].buffer < 0) {
            deleteColumnBuffers();
            writer.columnsDefined = false;
            writer.columnCount = 0;
            return false;
        }
    }
    return true;
}

void enterColumn(int index) {
    const ColumnEntry& c = writer.columns[index];
    writer.currentColumn = index;
    Target& t = writer.targets[writer.targetDepth];
    t.buffer = c.buffer;
    LineState fresh;
    fresh.attributes = writer.line.attributes;
    fresh.left = 1;
    fresh.right = c.right - c.left + 1;
    writer.line = fresh;
}

void beginColumns() {
    if (!writer.columnsDefined || writer.columnCount == 0 || writer.columnMode != 0) return;
    if (writer.columns[0].buffer < 0 && !makeColumnBuffers()) return;
    writer.currentColumn = 0;
    if (writer.sideBySide) {
        if (writer.targetDepth >= TARGET_DEPTH) return;
        writer.columnMode = 2;
        pushTarget(TargetKind::Column, writer.columns[0].buffer);
        enterColumn(0);
    } else {
        writer.columnMode = 1;
        LineState& L = writer.line;
        writer.columnSaved = L;
        issueCommand("snake", std::to_string(writer.columnCount), 1812);
        L.left = writer.columns[0].left;
        L.right = writer.columns[0].right;
        writer.rulerPending = true;
    }
}

void endColumnLine() {
    if (writer.line.lineBytes > 0) softLineEnd();
}

void restartColumns() {
    endColumns();
    writer.columnsDefined = writer.columnCount > 0;
    if (writer.columnsDefined && makeColumnBuffers()) beginColumns();
}

int onColumnDefinition(TokenCode) {
    if (writer.columnMode != 0) endColumns();
    deleteColumnBuffers();
    writer.columnCount = 0;
    writer.columnsDefined = false;
    writer.rowEndSeen = false;
    const int flags = fieldOrZero(readHexField());
    const int count = fieldOrZero(readDecimalField());
    writer.sideBySide = (flags & 0x02) != 0;
    const int used = std::min(count, COLUMN_LIMIT);
    int32_t previousRight = -1;
    for (int i = 0; i < used; ++i) {
        ColumnEntry& c = writer.columns[i];
        c = ColumnEntry{};
        c.left = std::min(fieldOrZero(readDecimalField()), LAST_COLUMN);
        c.right = std::min(fieldOrZero(readDecimalField()), LAST_COLUMN);
        readDecimalField();
        if (c.left == previousRight + 1) ++c.left;
        previousRight = c.right;
    }
    writer.columnCount = used;
    if (used > 0) {
        writer.columnsDefined = true;
        makeColumnBuffers();
    }
    return SKIP;
}

int onColumnsOn(TokenCode) {
    beginColumns();
    return SKIP;
}

int onColumnsOff(TokenCode) {
    endColumns();
    deleteColumnBuffers();
    writer.columnsDefined = false;
    return SKIP;
}

int onRowEnd(TokenCode) {
    if (writer.columnMode != 0) {
        writer.rowEndSeen = true;
        restartColumns();
    }
    return SKIP;
}

int onRowStart(TokenCode) {
    if (writer.columnMode != 0 && !writer.rowEndSeen && writer.currentColumn > 0) restartColumns();
    return SKIP;
}

int onCellAdvance(TokenCode) {
    if (writer.columnMode == 1) {
        paragraphEnd();
    } else if (writer.columnMode == 2 && topIs(TargetKind::Column) &&
               writer.currentColumn + 1 < writer.columnCount) {
        endColumnLine();
        enterColumn(writer.currentColumn + 1);
    }
    return SKIP;
}

// ---- the table of contents ------------------------------------------------------------

int onContentsMark(TokenCode) {
    const int kind = readHexField();
    if (kind < 0 || kind >= 32) return SKIP;
    std::string entry;
    bool recordEnded = false;
    for (;;) {
        const int b = getByte();
        if (b < 0) return CONSUMED;
        if (b == DOC_US) break;
        if (b == DOC_RS) {
            recordEnded = true;
            break;
        }
        if (b == DOC_ESC) {
            if (!skipRecord()) return CONSUMED;
            continue;
        }
        if (b >= 0x20 && entry.size() < ENTRY_CHARACTERS) entry += static_cast<char>(b);
    }
    if (!recordEnded && !skipRecord()) return CONSUMED;
    // The text ahead, up to the next record, stays in the input.
    uint8_t ahead[ENTRY_CHARACTERS];
    size_t n = 0;
    bool ended = false;
    while (n < ENTRY_CHARACTERS - std::min(entry.size(), ENTRY_CHARACTERS)) {
        const int b = getByte();
        if (b < 0) {
            ended = true;
            break;
        }
        ahead[n++] = static_cast<uint8_t>(b);
        if (b == DOC_ESC) break;
    }
    for (size_t i = n; i > 0; --i) ungetByte(ahead[i - 1]);
    if (ended) return CONSUMED;
    for (size_t i = 0; i < n; ++i)
        if (ahead[i] >= 0x20 && entry.size() < ENTRY_CHARACTERS) entry += static_cast<char>(ahead[i]);
    if (entry.size() < ENTRY_CHARACTERS - 1) entry += "  =page";
    if (entry.size() > ENTRY_CHARACTERS) entry.resize(ENTRY_CHARACTERS);
    issueCommand("TC", entry, 521);
    return CONSUMED;
}

}  // namespace

// ---- shared with the run ------------------------------------------------------------------

void endFootnote() {
    writeCommandLine("*FOOTNOTE-END*", "", 548);
    const int buffer = popTarget();
    ListedText& t = writer.notes[writer.noteCount++];
    t.buffer = buffer;
    t.kind = TargetKind::Footnote;
}

void endRunningText(int selection) {
    const TargetKind kind = writer.targets[writer.targetDepth].kind;
    writeCommandLine(kind == TargetKind::Header ? "*HEADER-END*" : "*FOOTER-END*", "", kind == TargetKind::Header ? 237 : 238);
    const int buffer = popTarget();
    ListedText& t = writer.runningTexts[writer.runningCount++];
    t.buffer = buffer;
    t.kind = kind;
    t.selection = selection;
    if (!inSideBySideColumn()) writeListedRunningTexts();
}

void endColumns() {
    if (writer.columnMode == 1) {
        LineState& L = writer.line;
        L.left = writer.columnSaved.left;
        L.right = writer.columnSaved.right;
        writer.rulerPending = true;
    } else if (writer.columnMode == 2) {
        // Notes and running texts still open in a column end with it.
        while (writer.targetDepth > 0 && !topIs(TargetKind::Column)) {
            if (topIs(TargetKind::Footnote))
                endFootnote();
            else
                endRunningText(0);
        }
        endColumnLine();
        if (topIs(TargetKind::Column)) popTarget();
        mergeColumnBuffers();
        if (writer.targetDepth == 0) {
            writeDeferredCommands();
            writeListedFootnotes();
            writeListedRunningTexts();
        }
    }
    writer.columnMode = 0;
    deleteColumnBuffers();
}

void closeOpenTexts() {
    while (writer.targetDepth > 0) {
        if (topIs(TargetKind::Column)) {
            endColumns();
            continue;
        }
        fatalExit(EXIT_INPUT_ENDED);
        if (topIs(TargetKind::Footnote))
            endFootnote();
        else
            endRunningText(0);
    }
    if (writer.columnMode != 0) endColumns();
    writeDeferredCommands();
    writeListedFootnotes();
    writeListedRunningTexts();
}

std::string fontNameFor(const std::string& name, int& pitch) {
    const std::string lower = lowerCase(name);
    if (lower == "courier") {
        if (pitch <= 11) {
            pitch = 10;
            return "courier10";
        }
        if (pitch <= 13) {
            pitch = 12;
            return "courier12";
        }
        pitch = 15;
        return "courier15";
    }
    if (lower == "elite" && pitch != 12) return "elite12";
    return name;
}

std::string spacingText(int value) {
    const uint32_t hundredths = static_cast<uint32_t>(value) * 50u;
    std::string s = hundredths >= 100 ? std::to_string(hundredths / 100) : "";
    const uint32_t fraction = hundredths % 100;
    s += '.';
    s += static_cast<char>('0' + fraction / 10);
    s += static_cast<char>('0' + fraction % 10);
    return s;
}

const CeoWriteTokenRow CeoWriteTokenTable[CEOWRITE_TOKEN_ROWS] = {
    {TOKEN_HARD_NEW_LINE, onParagraphEnd},
    {TOKEN_SOFT_NEW_LINE, onSoftLineEnd},
    {TOKEN_SOFT_PAGE_BREAK, onSoftLineEnd},
    {TOKEN_DOCUMENT_SUMMARY, onDocumentNotes},
    {TOKEN_JUSTIFICATION_ON, onJustification},
    {TOKEN_JUSTIFICATION_OFF, onJustification},
    {TOKEN_EXTENDED_TAB_MAP, onTabStops},
    {TOKEN_TAB, onTab},
    {TOKEN_FLUSH_RIGHT, onTab},
    {TOKEN_DECIMAL_TAB, onTab},
    {TOKEN_MARGINS, onMargins},
    {TOKEN_DOUBLE_UNDERLINE_ON, onAttribute},
    {TOKEN_DOUBLE_UNDERLINE_OFF, onAttribute},
    {TOKEN_STRIKE_OUT_ON, onAttribute},
    {TOKEN_STRIKE_OUT_OFF, onAttribute},
    {TOKEN_ITALIC_ON, onAttribute},
    {TOKEN_ITALIC_OFF, onAttribute},
    {TOKEN_SUPERSCRIPT_ON, onAttribute},
    {TOKEN_SUPERSCRIPT_OFF, onAttribute},
    {TOKEN_SUBSCRIPT_ON, onAttribute},
    {TOKEN_SUBSCRIPT_OFF, onAttribute},
    {TOKEN_BOLD_ON, onAttribute},
    {TOKEN_BOLD_OFF, onAttribute},
    {TOKEN_UNDERLINE_ON, onAttribute},
    {TOKEN_UNDERLINE_OFF, onAttribute},
    {TOKEN_CENTRE, onCentre},
    {TOKEN_END_OF_CENTRE, onCentreEnd},
    {TOKEN_HARD_PAGE_BREAK, onPageBreak},
    {TOKEN_NOTE_START, onFootnoteStart},
    {TOKEN_NOTE_END, onFootnoteEnd},
    {TOKEN_FOOTER_START, onRunningTextStart},
    {TOKEN_HEADER_START, onRunningTextStart},
    {TOKEN_HEADER_FOOTER_END, onRunningTextEnd},
    {TOKEN_INDENT_TO_TAB_STOP, onIndent},
    {TOKEN_MARGIN_RELEASE, onIndent},
    {TOKEN_INDENT_BOTH_SIDES, onIndent},
    {TOKEN_PARAGRAPH_INDENTS, onIndent},
    {TOKEN_RIGHT_INDENT, onIndent},
    {TOKEN_PAGE_LENGTH, onPageSize},
    {TOKEN_PC_CHARACTERS, onHexCharacters},
    {TOKEN_EXTENDED_CHARACTER, onCharacter},
    {TOKEN_LINE_SPACING, onLineSpacing},
    {TOKEN_WIDOW_CONTROL_WITH_LINE_COUNT, onWidowControl},
    {TOKEN_SECOND_WIDOW_CONTROL_RECORD, onWidowControl},
    {TOKEN_ORIENTATION, onOrientation},
    {TOKEN_LINE_DENSITY, onDensity},
    {TOKEN_FONT, onFont},
    {TOKEN_COLUMN_DEFINITION, onColumnDefinition},
    {TOKEN_COLUMNS_ON, onColumnsOn},
    {TOKEN_ROW_END, onRowEnd},
    {TOKEN_COLUMNS_OFF, onColumnsOff},
    {TOKEN_ROW_START_WITH_CELL_COUNT, onRowStart},
    // Rows 53, 54 and 56 repeat earlier codes: the scan never reaches them.
    {TOKEN_COLUMN_DEFINITION, onColumnDefinition},
    {TOKEN_COLUMNS_ON, onColumnsOn},
    {TOKEN_COLUMN_BREAK_NEXT_CELL, onCellAdvance},
    {TOKEN_COLUMNS_OFF, onColumnsOff},
    {TOKEN_TOP_MARGIN, onTopMargin},
    {TOKEN_INDEX_OR_CONTENTS_MARK, onContentsMark},
};

// An ESC that GS does not follow is dropped with a warning and the byte after
// it is read again as text or a record.
void dispatchCeoWriteToken() {
    const int b = getByte();
    if (b != DOC_GS) {
        fatalExit(EXIT_INPUT_ENDED);
        if (b >= 0) ungetByte(b);
        return;
    }
    char* buffer = docStream.tokenBuffer;
    for (int i = 0; i < 3; ++i) {
        const int c = getByte();
        if (c < 0) {
            buffer[0] = '\0';
            fatalExit(EXIT_INPUT_ENDED);
            return;
        }
        buffer[i] = static_cast<char>(c);
    }
    buffer[3] = '\0';
    const TokenCode code = packTokenCode(buffer);
    docStream.currentToken = code;
    for (const CeoWriteTokenRow& row : CeoWriteTokenTable) {
        if (row.code != code) continue;
        if (row.handler(code) != CONSUMED) skipToRecordEnd();
        return;
    }
    const int r = reportUnknownToken(buffer);
    if (r != 0) recordCode(r);
}

}  // namespace ceowrite
