// The record handlers of the WiziWord writer and its token table.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/measure.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/wiziword/wiziword.h"
#include "kernel/codepage.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace wiziword {

namespace {

constexpr int ESC = 0x1B;
constexpr int QUOTE = 0x22;
constexpr int CELL_SEPARATOR = 0x19;
constexpr int STYLE_DEPTH_LIMIT = 8;

// Header and footer frames.
constexpr int32_t HEADER_X = 1584, HEADER_Y = 87, FOOTER_X = 1670, FOOTER_Y = 13968;
constexpr int32_t HEADER_WIDTH = 9360, HEADER_HEIGHT = 1440, HEADER_MARGIN = 96;
constexpr int32_t FRAME_DEFAULT = 1440;
constexpr int32_t LINE_TWIPS = 240;

// The records a style definition carries and a style use passes over.
constexpr TokenCode STYLE_PROPERTY_TOKENS[26] = {
    TOKEN_UNDERLINE_ON, TOKEN_UNDERLINE_OFF, TOKEN_ITALIC_ON, TOKEN_ITALIC_OFF,
    TOKEN_SUBSCRIPT_ON, TOKEN_SUBSCRIPT_OFF, TOKEN_SUPERSCRIPT_ON, TOKEN_SUPERSCRIPT_OFF,
    TOKEN_BOLD_ON, TOKEN_BOLD_OFF, TOKEN_DOUBLE_UNDERLINE_ON, TOKEN_DOUBLE_UNDERLINE_OFF,
    TOKEN_FONT, TOKEN_INDENT_TO_TAB_STOP, TOKEN_INDENT_BOTH_SIDES, TOKEN_PARAGRAPH_INDENTS,
    TOKEN_MARGIN_RELEASE, TOKEN_INDENT_RESET, TOKEN_RIGHT_INDENT, TOKEN_EXTENDED_TAB_MAP,
    TOKEN_PARAGRAPH_CENTRED, TOKEN_PARAGRAPH_RIGHT_ALIGNED, TOKEN_JUSTIFICATION_OFF, TOKEN_JUSTIFICATION_ON,
    TOKEN_LINE_SPACING, TOKEN_MARGINS,
};

bool isStyleProperty(TokenCode code) {
    return tokenInList(code, STYLE_PROPERTY_TOKENS, sizeof STYLE_PROPERTY_TOKENS / sizeof STYLE_PROPERTY_TOKENS[0]);
}

// Inside a style definition no text is written.
bool definingStyle = false;
bool markOpen = false;
// The left indent and right edge the last margins record gave.
int32_t marginLeft = 0;
int32_t marginEdge = 0;
bool marginEdgeSet = false;

void doneWithRecord() { docStream.autoSkip = false; }

// The next count decimal fields (-1 where a field is missing).
void readDecimals(int* values, int count) {
    for (int i = 0; i < count; ++i) values[i] = readDecimalField();
}

uint16_t attributeBit(TokenCode code) {
    if (code == TOKEN_UNDERLINE_ON || code == TOKEN_UNDERLINE_OFF) return 0x01;
    if (code == TOKEN_ITALIC_ON || code == TOKEN_ITALIC_OFF) return 0x10;
    if (code == TOKEN_SUBSCRIPT_ON || code == TOKEN_SUBSCRIPT_OFF) return 0x08;
    if (code == TOKEN_SUPERSCRIPT_ON || code == TOKEN_SUPERSCRIPT_OFF) return 0x20;
    if (code == TOKEN_BOLD_ON || code == TOKEN_BOLD_OFF) return 0x04;
    return 0x02;
}

void text(int ch) {
    if (!definingStyle) putWiziWordTextChar(ch);
}

void control(int ch) {
    if (!definingStyle) putControlText(ch);
}

// A converted character: '_' where the page has nothing for it, nothing for a
// control character (it would open a command or break the text).
void putConverted(int from, int value) {
    int r;
    if (value < 0)
        r = -1;
    else if (value > 0xFF)
        r = 0x100;
    else
        r = convertCodePageChar(from, 819, value);
    if (r == 0 || r < 0 || r > 0xFF)
        r = '_';
    else if (r < 0x20)
        return;
    text(r);
}

// A text field, cut to TEXT_LIMIT; the byte that ended it (US, RS or -1).
int readText(char* buffer) { return readTextField(buffer, TEXT_LIMIT); }

void setAlignment(uint8_t alignment, bool oneShot) {
    if (writer.paragraph.alignment != alignment) writer.changed = true;
    writer.paragraph.alignment = alignment;
    writer.oneShotAlignment = oneShot;
}

void startSection() {
    ++writer.sectionNumber;
    writer.section = newFrame(1);
}

void save(SavedContext& s) {
    s.destination = writer.destination;
    s.frame = writer.frame;
    s.paragraph = writer.paragraph;
    s.column = writer.column;
    s.measured = writer.measured;
    s.changed = writer.changed;
}

void restore(const SavedContext& s) {
    writer.destination = s.destination;
    writer.frame = s.frame;
    writer.paragraph = s.paragraph;
    writer.column = s.column;
    writer.measured = s.measured;
    writer.changed = s.changed;
}

void enterFrame(WiziWordFrame* f, OutputDestination destination) {
    writer.destination = destination;
    writer.frame = f;
    writer.column = 0;
    writer.measured = false;
    writer.changed = true;
}

void tabText() { text(0x09); }

// ---- handlers ------------------------------------------------------------------------

int attributeOn(TokenCode code) {
    writer.paragraph.attributes = static_cast<uint16_t>(writer.paragraph.attributes | attributeBit(code));
    return 0;
}

int attributeOff(TokenCode code) {
    writer.paragraph.attributes = static_cast<uint16_t>(writer.paragraph.attributes & ~attributeBit(code));
    return 0;
}

int paragraphEnd(TokenCode) {
    if (definingStyle) return 0;
    if (!writer.baseStyleWritten && !writer.inHeader) writeBaseStyle();
    putControlText(0x0D);
    writer.column = 0;
    writer.measured = false;
    // Inside a header, footer or text frame the frame's width stays the edge.
    if (!writer.inHeader && writer.textFrame == nullptr) {
        const int32_t edge = marginEdgeSet ? marginEdge : writer.textWidth;
        if (writer.paragraph.rightEdge != edge) writer.changed = true;
        writer.paragraph.rightEdge = edge;
    }
    if (writer.oneShotAlignment) setAlignment(writer.justify ? 'j' : 'l', false);
    if (writer.reapplyBase && writer.baseStyle != nullptr) {
        writer.reapplyBase = false;
        applyStyle(*writer.baseStyle);
    }
    ++writer.lines;
    return 0;
}

int fontChange(TokenCode) {
    int f[5];
    readDecimals(f, 5);
    const int pitch = f[2], font = f[3], size = f[4];
    ParagraphState& p = writer.paragraph;
    if (font >= 0) p.font = static_cast<uint16_t>(font + 1);
    if (size > 0 && size < 0x8000)
        p.size = static_cast<uint16_t>(size);
    else if (pitch > 0)
        p.size = static_cast<uint16_t>(120 / pitch * 20);
    p.fontPending = true;
    return 0;
}

int caseToken(TokenCode code) { return applyCaseToken(code); }

int tab(TokenCode code) {
    skipToRecordEnd();
    doneWithRecord();
    tabText();
    // A decimal tab takes the record of its decimal character along.
    if (code == TOKEN_DECIMAL_TAB) acceptToken(TOKEN_DECIMAL_TAB_CHARACTER);
    return 0;
}

void nextCell(bool separator) {
    TableState& t = writer.table;
    if (!t.cellMode) return;
    if (separator) control(CELL_SEPARATOR);
    ++t.cell;
}

int special(TokenCode code) {
    if (code == TOKEN_HYPHEN || code == TOKEN_HYPHEN_AT_LINE_END || code == TOKEN_HYPHEN_AT_PAGE_END) {
        text('-');
    } else if (code == TOKEN_SOFT_HYPHEN) {
        control(0x17);
    } else if (code == TOKEN_NO_BREAK_SPACE) {
        text(' ');
    } else if (code == TOKEN_HARD_PAGE_BREAK) {
        if (definingStyle) return 0;
        control(0x0C);
        writer.section->h3 = 1;
        startSection();
    } else if (code == TOKEN_SECTION_BREAK) {
        if (!definingStyle) startSection();
    } else if (code == TOKEN_COLUMN_BREAK_NEXT_CELL) {
        nextCell(true);
    } else if (code == TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL) {
        nextCell(false);
    } else if (code == TOKEN_ROW_END) {
        TableState& t = writer.table;
        if (t.cellMode) {
            for (uint16_t c = t.cell; c + 1u < t.rowCells; ++c) control(CELL_SEPARATOR);
            t.cell = 0;
        }
    }
    return 0;
}

int blank(TokenCode) {
    const int field = readDecimalField();
    const int last = writer.lastChar;
    if (field <= 0 && last != ' ' && last != 0x09 && last != 0x0D) text(' ');
    return 0;
}

int characterRecord(TokenCode) {
    const int page = readDecimalField();
    const int character = readHexField();
    skipToRecordEnd();
    doneWithRecord();
    skipFallbackChar();
    putConverted(page, character);
    return 0;
}

int hexCharacters(TokenCode) {
    const int page = getSystemCodePage();
    for (int v; (v = readHexField()) >= 0;) putConverted(page, v);
    return 0;
}

int fallbackCharacter(TokenCode) {
    const int v = readHexField();
    if (v >= 0) putConverted(CODE_PAGE_PC, v);
    return 0;
}

void measureWith(TokenCode code) {
    int16_t line = 0, total = 0, given = 0;
    writer.measured = true;
    if (measureLineAheadTwipsNoIndent(writer.pageLeft, &line, &total, &given, code) != 0) return;
    const int32_t first = marginLeft + line, other = marginLeft + total;
    if (first != writer.paragraph.firstIndent || other != writer.paragraph.otherIndent) writer.changed = true;
    writer.paragraph.firstIndent = first;
    writer.paragraph.otherIndent = other;
}

int indentation(TokenCode code) {
    if (code == TOKEN_INDENT_TO_TAB_STOP && writer.column > 0) {
        tabText();
        return 0;
    }
    measureWith(code);
    return 0;
}

int indentationThenMargins(TokenCode code) {
    measureWith(code);
    skipToRecordEnd();
    doneWithRecord();
    acceptToken(TOKEN_MARGINS);
    return 0;
}

int tabStops(TokenCode code) {
    readTabStopRecords(code);
    doneWithRecord();
    const TabStopTable& t = docStream.tabStops;
    ParagraphState& p = writer.paragraph;
    p.tabCount = 0;
    const int32_t origin = writer.inHeader ? 0 : writer.pageLeft;
    for (int i = 0; i < t.count && p.tabCount < TAB_LIMIT; ++i) {
        TabEntry& e = p.tabs[p.tabCount++];
        e.position = static_cast<int32_t>(t.positions[i]) - origin;
        e.kind = t.kinds[i];
        e.fill = t.fills[i];
    }
    writer.changed = true;
    return 0;
}

int centre(TokenCode) {
    const int field = readDecimalField();
    if (field > 0)
        tabText();
    else
        setAlignment('c', true);
    return 0;
}

int flushRight(TokenCode) {
    if (readDecimalField() == 10)
        setAlignment('r', true);
    else
        tabText();
    return 0;
}

int alignment(TokenCode code) {
    if (code == TOKEN_PARAGRAPH_CENTRED) {
        setAlignment('c', true);
    } else if (code == TOKEN_PARAGRAPH_RIGHT_ALIGNED) {
        setAlignment('r', true);
    } else if (code == TOKEN_JUSTIFICATION_OFF) {
        writer.justify = false;
        setAlignment('l', false);
    } else {
        writer.justify = true;
        setAlignment('j', false);
    }
    return 0;
}

int lineSpacing(TokenCode) {
    int f[3];
    readDecimals(f, 3);
    const int lines = f[1], twips = f[2];
    const int32_t spacing = twips > 0 ? twips : lines > 0 ? lines * 160 : 320;
    if (spacing != writer.paragraph.lineSpacing) writer.changed = true;
    writer.paragraph.lineSpacing = spacing;
    return 0;
}

int tableDefinitionRecord(TokenCode) {
    TableState& t = writer.table;
    const int flags = readHexField();
    t.flags = static_cast<uint16_t>(flags < 0 ? 0 : flags);
    const int count = readDecimalField();
    t.columns = 0;
    int32_t values[COLUMN_LIMIT][3] = {};
    int kept = 0;
    bool ended = count < 0;
    for (int i = 0; !ended && i < count; ++i) {
        int v[3];
        for (int& x : v) {
            x = readDecimalField();
            if (x < 0) ended = true;
        }
        if (ended) break;
        if (kept < COLUMN_LIMIT) {
            for (int k = 0; k < 3; ++k) values[kept][k] = v[k] * 144;
            ++kept;
        }
    }
    // Twips triples, when they follow, replace the character values.
    for (int i = 0; !ended && i < count; ++i) {
        int v[3];
        for (int& x : v) {
            x = readDecimalField();
            if (x < 0) ended = true;
        }
        if (ended) break;
        if (i < kept)
            for (int k = 0; k < 3; ++k) values[i][k] = v[k];
    }
    int32_t at = 0;
    for (int i = 0; i < kept; ++i) {
        if (t.flags & 0x08) {
            t.left[i] = at;
            t.right[i] = at + values[i][0];
            at = t.right[i];
        } else {
            t.left[i] = values[i][0];
            t.right[i] = values[i][1];
        }
    }
    t.columns = static_cast<uint16_t>(kept);
    t.defined = true;
    return 0;
}

int tableStart(TokenCode) {
    TableState& t = writer.table;
    if (definingStyle || t.open || t.cellMode) return 0;
    if (!writer.baseStyleWritten && !writer.inHeader) writeBaseStyle();
    if (t.defined) {
        t.defined = false;
        t.queue = createQueue(FRAME_QUEUE_SIZE);
        t.open = true;
        t.rows = t.cells = 0;
        t.running = 1;
        t.previous = writer.destination;
        writer.destination = DEST_TABLE;
        writer.changed = true;
    } else {
        t.cellMode = true;
        t.cell = t.rowCells = 0;
    }
    return 0;
}

void closeCell() {
    routeOutputChar(CELL_SEPARATOR);
    putCommand("t3");
}

int tableEnd(TokenCode) {
    TableState& t = writer.table;
    if (t.cellMode) {
        t.cellMode = false;
        return 0;
    }
    if (!t.open) return 0;
    closeCell();
    putCommand("t4");
    t.open = false;
    writer.destination = t.previous;
    routeOutputChar(ESC);
    putText("t1 n\"");
    putNumber(t.rows);
    routeOutputChar(' ');
    putNumber(t.columns);
    putText(" 0 450\",w\"");
    for (int i = 0; i < t.columns; ++i) {
        if (i) routeOutputChar(' ');
        putNumber(scaleToWiziWordUnits(t.right[i] - t.left[i]));
    }
    routeOutputChar(QUOTE);
    routeOutputChar(ESC);
    routeOutputChar(' ');
    for (int b; (b = readVirtualByte(t.queue)) >= 0;) routeOutputChar(b);
    deleteVirtualBuffer(t.queue);
    t.queue = -1;
    writer.changed = true;
    return 0;
}

int tableRow(TokenCode) {
    TableState& t = writer.table;
    if (t.open) ++t.rows;
    if (t.cellMode) {
        const int cells = readDecimalField();
        t.rowCells = static_cast<uint16_t>(cells < 0 ? 0 : cells > COLUMN_LIMIT ? COLUMN_LIMIT : cells);
        t.cell = 0;
    }
    return 0;
}

int tableCell(TokenCode) {
    TableState& t = writer.table;
    if (!t.open) return 0;
    int f[5];
    readDecimals(f, 5);
    const int number = f[0], ignore = f[3], kind = f[4];
    int rowSpan = f[1], columnSpan = f[2];
    if (rowSpan < 0 || rowSpan >= 0x8000) rowSpan = 1;
    if (columnSpan < 0 || columnSpan >= 0x8000) columnSpan = 1;
    if (t.cells > 0) closeCell();
    routeOutputChar(ESC);
    putText("t2 n\"");
    putNumber(t.rows > 0 ? t.rows - 1 : 0);
    routeOutputChar(' ');
    putNumber(number < 0 ? 0 : number);
    routeOutputChar(' ');
    putNumber(columnSpan);
    routeOutputChar(' ');
    putNumber(rowSpan);
    putText(" 1 0 ");
    if (ignore > 0) {
        putText("0 0 0");
    } else {
        putNumber(t.running++);
        putText(" 0 0");
    }
    putText("\",b\"1 18 0 16\",a\"");
    putText(kind == 1 ? "j " : kind == 2 ? "c " : kind == 3 ? "r " : "l ");
    putText(" 0\"");
    routeOutputChar(ESC);
    ++t.cells;
    return 0;
}

int fontTable(TokenCode) {
    const int number = readDecimalField();
    char name[TEXT_LIMIT + 1];
    const int end = readText(name);
    if (end != DOC_US) doneWithRecord();
    const uint16_t n = static_cast<uint16_t>(number < 0 ? 1 : number + 1);
    addFont(n, name);
    routeOutputChar(ESC);
    putText("xg s\"");
    putNumber(n);
    putText("\", n\"");
    putText(name);
    routeOutputChar(QUOTE);
    routeOutputChar(ESC);
    return 0;
}

void keepText(char*& slot, const char* value) {
    freeTracked(slot);
    slot = nullptr;
    slot = copyText(value);
}

int documentInfo(TokenCode) {
    char field[TEXT_LIMIT + 1];
    int end = DOC_US;
    for (int i = 1; i <= 15 && end == DOC_US; ++i) {
        end = readText(field);
        if (i == 2) keepText(writer.author, field);
        if (i == 7) keepText(writer.cText, field);
        if (i == 8) keepText(writer.mText, field);
        if (i == 15) keepText(writer.pText, field);
        if (i == 9 && field[0] != '\0') {
            const char* name = field;
            for (const char* c = field; *c; ++c)
                if (*c == '/' || *c == ':' || *c == '\\' || *c == ']') name = c + 1;
            char lower[TEXT_LIMIT + 1];
            size_t n = 0;
            for (; name[n]; ++n) lower[n] = name[n] >= 'A' && name[n] <= 'Z' ? static_cast<char>(name[n] + 32) : name[n];
            lower[n] = '\0';
            keepText(writer.fileName, lower);
        }
    }
    if (end != DOC_US) doneWithRecord();
    if (!writer.infoWritten && !writer.baseStyleWritten && writer.destination == DEST_FOREIGN) writeDocumentInfo();
    return 0;
}

// Reads the name and number of a style record and skips what follows them.
int readStyleHeader(char* name) {
    const int end = readText(name);
    int number = -1;
    if (end == DOC_US) {
        number = readDecimalField();
        skipToRecordEnd();
    }
    return number;
}

// Record by record up to the end record (bytes between records skipped): the
// style-property records dispatched and all others skipped, or the reverse.
void readStyleBody(TokenCode end, bool properties) {
    char buffer[4];
    for (;;) {
        const TokenCode code = readNextTokenCode(buffer);
        if (code == NO_TOKEN) return;
        if (code == end) {
            skipRestOfRecord();
            return;
        }
        if (isStyleProperty(code) == properties)
            dispatchToken(code, buffer);
        else
            skipRestOfRecord();
    }
}

int styleDefinition(TokenCode) {
    char name[TEXT_LIMIT + 1];
    int number = readStyleHeader(name);
    doneWithRecord();
    const ParagraphState saved = writer.paragraph;
    const bool wasDefining = definingStyle;
    definingStyle = true;
    readStyleBody(TOKEN_END_OF_STYLE_DEFINITION, true);
    definingStyle = wasDefining;
    doneWithRecord();  // the dispatches above set it again
    if (number <= 0) number = writer.nextStyleNumber;
    defineWiziWordStyle(name, static_cast<uint16_t>(number));
    writer.paragraph = saved;
    return 0;
}

int styleUse(TokenCode) {
    char name[TEXT_LIMIT + 1];
    const int number = readStyleHeader(name);
    doneWithRecord();
    // The base style comes first, so that it does not replace the style used.
    if (!definingStyle && !writer.baseStyleWritten && !writer.inHeader) writeBaseStyle();
    for (WiziWordStyle* s = writer.styles; s != nullptr; s = s->next)
        if (s->number == number) {
            applyStyle(*s);
            break;
        }
    if (writer.styleDepth >= STYLE_DEPTH_LIMIT) return 0;
    ++writer.styleDepth;
    readStyleBody(TOKEN_END_OF_STYLE_USE, false);
    --writer.styleDepth;
    doneWithRecord();  // the dispatches above set it again
    return 0;
}

int styleReference(TokenCode) {
    char name[TEXT_LIMIT + 1];
    const int number = readStyleHeader(name);
    doneWithRecord();
    if (writer.currentStyle != nullptr && writer.currentStyle->number == number) writer.reapplyBase = true;
    return 0;
}

int skipRecord(TokenCode) { return 0; }

int textFrameStart(TokenCode) {
    if (definingStyle || writer.textFrame != nullptr) return 0;
    if (!writer.baseStyleWritten && !writer.inHeader) writeBaseStyle();
    int f[15] = {};
    f[1] = readHexField();
    readDecimals(f + 2, 13);
    WiziWordFrame* frame = newFrame(0);
    frame->w = f[6] > 0 ? 5 : 2;
    frame->width = f[7] > 0 ? f[7] : FRAME_DEFAULT;
    frame->height = f[8] > 0 ? f[8] : FRAME_DEFAULT;
    frame->x = f[9] > 0 ? f[9] : 0;
    frame->y = f[10] > 0 ? f[10] : 0;
    const int order[4] = {12, 14, 11, 13};
    for (int i = 0; i < 4; ++i) frame->margins[i] = f[order[i]] > 0 ? f[order[i]] : 0;
    frame->r1 = 1;
    frame->queue = createQueue(FRAME_QUEUE_SIZE);
    save(writer.textFrameSaved);
    writer.textFrame = frame;
    writer.paragraph.rightEdge = frame->width;
    enterFrame(frame, DEST_FRAME);
    return 0;
}

int textFrameEnd(TokenCode) {
    if (writer.textFrame == nullptr || writer.inPicture) return 0;
    writer.textFrame = nullptr;
    restore(writer.textFrameSaved);
    writer.changed = true;
    return 0;
}

int headerStart(TokenCode code) {
    if (definingStyle) return 0;
    const bool footer = code == TOKEN_FOOTER_START;
    if (writer.inHeader) {
        writer.inHeader = false;
        restore(writer.headerSaved);
    }
    WiziWordFrame*& last = footer ? writer.lastFooter : writer.lastHeader;
    if (last != nullptr && last->r2 == 0)
        last->r2 = static_cast<uint16_t>(writer.sectionNumber > last->owner ? writer.sectionNumber - last->owner : 1);
    WiziWordFrame* frame = newFrame(0);
    last = frame;
    frame->x = footer ? FOOTER_X : HEADER_X;
    frame->y = footer ? FOOTER_Y : HEADER_Y;
    frame->width = HEADER_WIDTH;
    frame->height = HEADER_HEIGHT;
    for (int32_t& m : frame->margins) m = HEADER_MARGIN;
    frame->w = 2;
    frame->r1 = 2;
    frame->queue = createQueue(FRAME_QUEUE_SIZE);
    save(writer.headerSaved);
    ParagraphState fresh;
    fresh.font = writer.paragraph.font;
    fresh.size = writer.paragraph.size;
    fresh.attributes = writer.paragraph.attributes;
    fresh.rightEdge = HEADER_WIDTH;
    writer.paragraph = fresh;
    writer.inHeader = true;
    enterFrame(frame, DEST_HEADER);
    return 0;
}

int headerEnd(TokenCode) {
    readDecimalField();
    const int selection = readHexField();
    if (!writer.inHeader) return 0;
    WiziWordFrame* frame = writer.frame;
    if (frame != nullptr)
        frame->r1 = selection >= 8 && selection <= 11 ? 3 : selection >= 16 && selection <= 19 ? 4 : 2;
    writer.inHeader = false;
    restore(writer.headerSaved);
    writer.changed = true;
    return 0;
}

int pageNumbering(TokenCode) {
    int f[5];
    readDecimals(f, 5);
    const int high = f[2], low = f[3], style = f[4];
    if (high >= 0 && low >= 0) writer.section->section = static_cast<uint16_t>(high * 256 + low);
    writer.section->numberingStyle = mapNumberingStyle(static_cast<uint16_t>(style < 0 ? 0 : style));
    return 0;
}

int mark(TokenCode) {
    if (definingStyle) return 0;
    const int kind = readHexField();
    if (kind < 0 || kind >= 64) {
        skipPastToken(TOKEN_END_OF_MARKED_TEXT);
        doneWithRecord();
        return 0;
    }
    control(0x0F);
    if (kind < 32) {
        putText("toc ");
        routeOutputChar('0' + (kind + 1 > 9 ? 9 : kind + 1));
        routeOutputChar(' ');
    } else {
        putText("idx ");
    }
    routeOutputChar(QUOTE);
    markOpen = true;
    char field[TEXT_LIMIT + 1];
    bool first = true;
    for (int end = DOC_US; end == DOC_US;) {
        end = readText(field);
        if (end != DOC_US && field[0] == '\0') break;  // nothing after the last US
        if (!first) routeOutputChar(' ');
        first = false;
        for (const char* c = field; *c; ++c)
            if (static_cast<uint8_t>(*c) >= 0x20 && *c != QUOTE) routeOutputChar(static_cast<uint8_t>(*c));
        if (end != DOC_US) break;
    }
    doneWithRecord();
    return 0;
}

int markEnd(TokenCode) {
    if (!markOpen) return 0;
    markOpen = false;
    routeOutputChar(QUOTE);
    routeOutputChar(0x0A);
    routeOutputChar(0x10);
    return 0;
}

int pictureFrameEnd(TokenCode) {
    if (!writer.inPicture) return 0;
    writer.inPicture = false;
    writer.pictureArmed = false;
    restore(writer.pictureSaved);
    // A text frame that holds nothing yet gets a paragraph for the picture.
    if (writer.textFrame != nullptr && writer.frame == writer.textFrame && writer.textFrame->byteCount == 0)
        paragraphEnd(TOKEN_HARD_NEW_LINE);
    return 0;
}

int pictureFrameStart(TokenCode) {
    if (definingStyle || writer.inPicture) return 0;
    if (!writer.baseStyleWritten && !writer.inHeader) writeBaseStyle();
    int f[6];
    readDecimals(f, 6);
    const int arm = f[0], x = f[2], y = f[3], w = f[4], h = f[5];
    const WiziWordFrame* enclosing = writer.textFrame;
    WiziWordFrame* frame = newFrame(0);
    frame->x = x >= 0 ? x : enclosing != nullptr ? enclosing->x : writer.pageLeft;
    frame->y = y >= 0 ? y : enclosing != nullptr ? enclosing->y
                                                 : static_cast<int32_t>(writer.lines * LINE_TWIPS) + writer.pageTop;
    frame->width = w > 0 ? w : FRAME_DEFAULT;
    frame->height = h > 0 ? h : FRAME_DEFAULT;
    frame->kind = writer.pictureKind;
    frame->w = 5;
    frame->pictureValue = ++writer.pictureCount;
    frame->queue = createQueue(FRAME_QUEUE_SIZE);
    save(writer.pictureSaved);
    writer.destination = DEST_FRAME;
    writer.frame = frame;
    writer.inPicture = true;
    writer.pictureArmed = arm == 0;
    return 0;
}

int picture(TokenCode) {
    if (!writer.inPicture || !writer.pictureArmed) return 0;
    writer.pictureArmed = false;
    convertWiziWordPicture();
    return 0;
}

int margins(TokenCode) {
    int f[6];
    readDecimals(f, 6);
    const int leftColumns = f[2], rightColumns = f[3], leftTwips = f[4], rightTwips = f[5];
    const int32_t left = leftTwips >= 0 ? leftTwips : leftColumns >= 0 ? leftColumns * 144 : writer.pageLeft;
    const int32_t right = rightTwips >= 0 ? rightTwips : rightColumns >= 0 ? rightColumns * 144 : writer.pageLeft + writer.textWidth;
    if (writer.inHeader) return 0;
    marginLeft = left - writer.pageLeft;
    marginEdge = right - writer.pageLeft;
    marginEdgeSet = true;
    ParagraphState& p = writer.paragraph;
    if (p.firstIndent != marginLeft || p.otherIndent != marginLeft || p.rightEdge != marginEdge) writer.changed = true;
    p.firstIndent = p.otherIndent = marginLeft;
    p.rightEdge = marginEdge;
    return 0;
}

}  // namespace

TokenCode slotCodes[TOKEN_SLOTS];

namespace {

SortedTokenEntry entries[TOKEN_SLOTS];
SortedTokenTable table = {entries, TOKEN_SLOTS};

constexpr struct {
    TokenCode code;
    SortedTokenHandler handler;
} SLOTS[TOKEN_SLOTS] = {
    {TOKEN_UNDERLINE_ON, attributeOn}, {TOKEN_UNDERLINE_OFF, attributeOff},
    {TOKEN_ITALIC_ON, attributeOn}, {TOKEN_ITALIC_OFF, attributeOff},
    {TOKEN_SUBSCRIPT_ON, attributeOn}, {TOKEN_SUBSCRIPT_OFF, attributeOff},
    {TOKEN_SUPERSCRIPT_ON, attributeOn}, {TOKEN_SUPERSCRIPT_OFF, attributeOff},
    {TOKEN_BOLD_ON, attributeOn}, {TOKEN_BOLD_OFF, attributeOff},
    {TOKEN_DOUBLE_UNDERLINE_ON, attributeOn}, {TOKEN_DOUBLE_UNDERLINE_OFF, attributeOff},
    {TOKEN_HARD_NEW_LINE, paragraphEnd},                    // 12
    {TOKEN_FONT, fontChange},                               // 13
    {TOKEN_LOWER_CASE_ON, caseToken}, {TOKEN_LOWER_CASE_OFF, caseToken},
    {TOKEN_UPPER_CASE_ON, caseToken}, {TOKEN_UPPER_CASE_OFF, caseToken},
    {TOKEN_TAB, tab}, {TOKEN_DECIMAL_TAB, tab}, {TOKEN_RIGHT_TAB, tab},  // 18-20
    {TOKEN_HYPHEN, special}, {TOKEN_HYPHEN_AT_LINE_END, special}, {TOKEN_HYPHEN_AT_PAGE_END, special},
    {TOKEN_SOFT_HYPHEN, special},                           // 24
    {TOKEN_SOFT_NEW_LINE, blank},                           // 25
    {TOKEN_EXTENDED_CHARACTER, characterRecord},            // 26
    {TOKEN_PC_CHARACTERS, hexCharacters},                   // 27
    {TOKEN_FALLBACK_CHARACTER, fallbackCharacter},          // 28
    {NO_TOKEN, tab}, {NO_TOKEN, tab}, {NO_TOKEN, tab},      // 29-31: spare
    {TOKEN_INDENT_TO_TAB_STOP, indentation}, {TOKEN_INDENT_BOTH_SIDES, indentation},
    {TOKEN_PARAGRAPH_INDENTS, indentation}, {TOKEN_MARGIN_RELEASE, indentation},
    {TOKEN_INDENT_RESET, indentation},                      // 36
    {TOKEN_RIGHT_INDENT, indentationThenMargins},           // 37
    {TOKEN_EXTENDED_TAB_MAP, tabStops},                     // 38
    {TOKEN_CENTRE, centre}, {TOKEN_FLUSH_RIGHT, flushRight},
    {TOKEN_PARAGRAPH_CENTRED, alignment}, {TOKEN_PARAGRAPH_RIGHT_ALIGNED, alignment},
    {TOKEN_JUSTIFICATION_OFF, alignment}, {TOKEN_JUSTIFICATION_ON, alignment},
    {TOKEN_LINE_SPACING, lineSpacing},                      // 45
    {TOKEN_COLUMN_DEFINITION, tableDefinitionRecord},       // 46
    {TOKEN_NO_BREAK_SPACE, special}, {TOKEN_HARD_PAGE_BREAK, special}, {TOKEN_SECTION_BREAK, special},
    {TOKEN_COLUMNS_ON, tableStart}, {TOKEN_COLUMNS_OFF, tableEnd},
    {TOKEN_ROW_START_WITH_CELL_COUNT, tableRow}, {TOKEN_CELL_PROPERTIES, tableCell},
    {TOKEN_FONT_TABLE_ENTRY, fontTable},                    // 54
    {TOKEN_DOCUMENT_SUMMARY, documentInfo},                 // 55
    {TOKEN_COLUMN_BREAK_NEXT_CELL, special}, {TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL, special},
    {TOKEN_MARGINS, margins},                               // 58
    {TOKEN_STYLE_DEFINITION, styleDefinition}, {TOKEN_STYLE_USE, styleUse}, {TOKEN_STYLE_OFF, styleReference},
    {TOKEN_SOFT_PAGE_BREAK, skipRecord},                    // 62
    {TOKEN_TEXT_FRAME_START, textFrameStart}, {TOKEN_TEXT_FRAME_END, textFrameEnd},
    {TOKEN_HEADER_START, headerStart}, {TOKEN_FOOTER_START, headerStart},
    {TOKEN_HEADER_FOOTER_END, headerEnd},                   // 67
    {TOKEN_PAGE_NUMBERING, pageNumbering},                  // 68
    {TOKEN_INDEX_OR_CONTENTS_MARK, mark}, {TOKEN_END_OF_MARKED_TEXT, markEnd},
    {TOKEN_ROW_END, special},                               // 71
    {TOKEN_SECOND_PARAGRAPH_END, skipRecord},               // 72
    {TOKEN_PICTURE_FRAME_END, pictureFrameEnd}, {TOKEN_PICTURE_FRAME, pictureFrameStart},
    {TOKEN_PICTURE, picture},                               // 75
    {TOKEN_LINE_BREAK, skipRecord}, {TOKEN_SOFT_HYPHEN_AT_LINE_END, skipRecord},
    {TOKEN_SOFT_HYPHEN_AT_PAGE_END, skipRecord}, {TOKEN_END_OF_STYLE_DEFINITION, skipRecord},
    {TOKEN_END_OF_STYLE_USE, skipRecord}, {TOKEN_DOCUMENT_IDENTIFICATION, skipRecord},
    {TOKEN_LANGUAGE, skipRecord},
};

}  // namespace

void resetHandlerState() {
    definingStyle = false;
    markOpen = false;
    marginLeft = 0;
    marginEdge = 0;
    marginEdgeSet = false;
}

void installTokenTable() {
    for (int i = 0; i < TOKEN_SLOTS; ++i) {
        entries[i] = {SLOTS[i].code, SLOTS[i].handler};
        slotCodes[i] = SLOTS[i].code;
    }
    resetHandlerState();
    useSortedTokenTable(&table);
}

}  // namespace wiziword
