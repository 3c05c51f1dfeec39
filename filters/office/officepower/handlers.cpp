// The token pass: text bytes, the dispatcher over the writer's 75 slots and the
// record handlers that write the body, running texts, notes and tables and set
// the values of the settings and layout blocks.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/officepower/officepower.h"
#include "kernel/codepage.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace officepower {

namespace {

constexpr int SLOT_COUNT = 75;
// The record of slot 10: one that no reader writes.
constexpr TokenCode TOKEN_DOUBLE_PAGE_NUMBER_MARK = packTokenCode("OPX");
constexpr int CODE_PAGE_ISO_8859_1 = 8591;
constexpr size_t TEXT_FIELD_MAX = 40;
// Far beyond every ruler: the column counter stops there on a very long line.
constexpr int COLUMN_LIMIT = 1 << 20;

void putSetting(int type, int lo, int hi) {
    putByte(OP_CAN);
    putByte(type);
    putByte(lo & 0xFF);
    putByte(hi & 0xFF);
}

void putAttributes() {
    putByte(OP_SO);
    putByte(op.text.attributes >> 8);
    putByte(op.text.attributes & 0xFF);
}

void skipFields(int n) {
    for (int i = 0; i < n; ++i) readCharField();
}

// A text field's printable characters, at most `max`; nested records skipped.
std::string readPrintableField(size_t max) {
    std::string s;
    for (;;) {
        const int b = getByte();
        if (b < 0 || b == DOC_US) return s;
        if (b == DOC_RS) {
            ungetByte(b);
            return s;
        }
        if (b == DOC_ESC) {
            skipRestOfRecord();
            continue;
        }
        if (b >= 0x20 && b <= 0x7E && s.size() < max) s.push_back(static_cast<char>(b));
    }
}

bool isCellCode(TokenCode code) {
    return code == TOKEN_COLUMN_BREAK_NEXT_CELL || code == TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL ||
           code == TOKEN_ROW_END;
}

int cellByte() {
    if (!op.text.tableOn) return ' ';
    return (op.text.tableFlags & 0x02) ? OP_EM : OP_BEL;
}

void setDecimalSetting(const char* name, long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    setSetting(name, text);
}

// ---- page breaks ----------------------------------------------------------------

// Takes back the body after the last page break's FF (all of it without one),
// writes the later-pages layout there and puts the bytes back behind it. At a
// page break the FF just written is taken back first and written again after.
int insertLaterLayout(bool atBreak) {
    if (atBreak) unputByte();
    const uint64_t after = op.lastPageFF >= 0 && static_cast<uint64_t>(op.lastPageFF) < op.bodyCount
                               ? static_cast<uint64_t>(op.lastPageFF) + 1
                               : 0;
    const int saved = createVirtualBuffer(BODY_BUFFER_SIZE);
    if (saved < 0) return EXIT_NO_MEMORY;
    while (op.bodyCount > after) {
        const int b = unputByte();
        if (b < 0) break;
        pushVirtualByte(b, saved);
    }
    writeLayoutRecord(SET_LATER);
    for (int b = popVirtualByte(saved); b >= 0; b = popVirtualByte(saved)) putByte(b);
    deleteVirtualBuffer(saved);
    if (!atBreak) return 0;
    putByte(OP_FF);
    ++op.pageCount;
    op.noteOnPage = false;
    op.pageStart = true;
    return 0;
}

// ---- slot handlers ------------------------------------------------------------------

int endOfficePowerLine(TokenCode, uint16_t argument) {
    const int value = readDecimalField();
    skipRestOfRecord();
    if (value == 1) return 0;
    if (op.tableEnded) {
        writePendingRuler();
        op.tableEnded = false;
    }
    if (op.runningState == 2) ++op.headerLines;
    if (op.runningState == 1) ++op.footerLines;
    putByte(op.lineEndsWithRS ? OP_RS : argument);
    for (int i = op.text.spaceBefore + op.text.spaceAfter; i > 0; --i) putByte(argument);
    op.text.spaceBefore = op.text.spaceAfter = 0;
    if (!op.inNote) op.lineEndsWithRS = false;
    op.text.column = 0;
    op.indentMarks = 0;
    op.tabToMargin = false;
    op.lookAheadResult = -1;
    if (op.temporaryIndent) {
        op.temporaryIndent = false;
        op.text.leftMargin = op.savedLeft;
        op.text.rightMargin = op.savedRight;
        if (buildRuler(currentRuler()) == 0) op.text.pending = true;
    }
    return 0;
}

int writeBreakOrSpecial(TokenCode code, uint16_t argument) {
    writePendingRuler();
    int byte = argument;
    if (isCellCode(code)) byte = cellByte();
    if (code == TOKEN_HARD_PAGE_BREAK) {
        const int last = unputByte();
        if (last >= 0) {
            putByte(last);
            if (last != ' ') putByte(' ');
        }
    }
    putByte(byte);
    if (code == TOKEN_COLUMN_BREAK_NEXT_CELL || code == TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL) {
        ++op.text.cellCounter;
    } else if (code == TOKEN_ROW_END) {
        ++op.text.cellCounter;
        if (op.text.tableColumns > 0) {
            while (op.text.cellCounter % op.text.tableColumns != 0) {
                putByte(byte);
                ++op.text.cellCounter;
            }
        }
    } else if (code == TOKEN_DOUBLE_PAGE_NUMBER_MARK) {
        putByte(byte);
    } else if (code == TOKEN_SOFT_PAGE_BREAK) {
        if (op.runningState != 0) {
            unputByte();
        } else {
            ++op.pageCount;
            op.noteOnPage = false;
            op.pageStart = true;
        }
    } else if (code == TOKEN_HARD_PAGE_BREAK) {
        if (op.runningState != 0) {
            unputByte();
        } else {
            if (op.pageNumber > 1 && op.layoutChange) {
                const int r = insertLaterLayout(true);
                if (r != 0) return r;
            }
            if (op.pageNumber == 1) op.firstPage = {true, op.headerLines, op.footerLines, op.layoutPageNumber};
            op.lastPageFF = static_cast<int64_t>(op.bodyCount) - 1;
            op.layoutChange = false;
            ++op.pageNumber;
            ++op.laterPageStart;
            if (!op.layoutPageNumberSet) op.layoutPageNumber = op.pageNumber;
            op.pageStart = true;
            op.lookAheadResult = -1;
        }
    }
    skipRestOfRecord();
    return 0;
}

int writeArgumentByte(TokenCode, uint16_t argument) {
    writePendingRuler();
    putByte(argument);
    skipRestOfRecord();
    return 0;
}

int setCentring(TokenCode, uint16_t argument) {
    if (argument != 0) {
        writePendingRuler();
        putByte(readDecimalField() == 1 ? OP_HT : OP_CENTRE);
        op.text.alignment = 1;
    } else {
        op.text.alignment = 0;
    }
    skipRestOfRecord();
    return 0;
}

int handleTab(TokenCode code, uint16_t argument) {
    writePendingRuler();
    const OfficePowerRuler& r = currentRuler();
    const int length = op.text.currentLength;
    for (int64_t i = int64_t(op.text.leftMargin) + op.text.column + 2; i >= 0 && i < length && r.bytes[i] == 0; ++i)
        ++op.text.column;
    if (code == TOKEN_FLUSH_RIGHT) {
        const int field = readDecimalField();
        if (field != 10 || op.text.tableOn || op.tabToMargin) {
            putByte(argument);
        } else {
            op.tabToMargin = true;
            const int right = op.text.rightMargin + 1;
            const int left = op.text.leftMargin + 1;
            OfficePowerRuler& cur = currentRuler();
            if (right >= 2 && right < RULER_BYTES) cur.bytes[right] |= 0x02;
            for (int i = 2; i < right && i < length; ++i)
                if (cur.bytes[i] != 0 && i != left) putByte(argument);
            putByte(argument);
        }
    } else if (op.indentMarks > 0 && !op.text.tableOn) {
        --op.indentMarks;
        putByte(OP_GS);
        op.lineEndsWithRS = true;
    } else {
        putByte(argument);
    }
    skipRestOfRecord();
    return 0;
}

int handleIndentMark(TokenCode code, uint16_t) {
    if (op.text.tableOn) {
        skipRestOfRecord();
        return 0;
    }
    const bool start = code == TOKEN_INDENT_TO_TAB_STOP;
    const int a = readDecimalField();
    const int b = readDecimalField();
    skipRestOfRecord();
    if (start && a == b && a != -1) return 0;
    const int t = textBeforeRecord(TOKEN_EXTENDED_TAB_MAP);
    if (op.lookAheadFlag && op.lookAheadResult < 0)
        op.lookAheadResult = recordPairAhead(TOKEN_LOOK_AHEAD_FLAG_OFF, TOKEN_INDENT_TO_TAB_STOP) > 0 ? 1 : 0;
    if (op.text.pending && t == 1 && !(start && op.lookAheadResult == 1)) {
        if (!start && op.indentMarks == 0 && a >= 0) setMargins(op.text.leftMargin - a, op.text.rightMargin);
        writePendingRuler();
    }
    if (start) {
        if (op.lookAheadResult != 1 && t == 1) {
            putByte(OP_GS);
            op.lineEndsWithRS = true;
        }
    } else {
        const int last = unputByte();
        if (last == OP_GS) {
            ++op.indentMarks;
        } else if (last >= 0) {
            putByte(last);
        }
    }
    return 0;
}

int applyTabStops(TokenCode code, uint16_t) {
    if (op.text.tableOn) {
        skipRestOfRecord();
        return 0;
    }
    readTabStopRecords(code);
    const TabStopTable& s = docStream.tabStops;
    TabArrays& t = op.text.tabs;
    t.count = s.count > 255 ? 255 : s.count;
    for (int i = 0; i < t.count; ++i) {
        t.positions[i] = s.positions[i];
        t.kinds[i] = s.kinds[i];
        t.fills[i] = s.fills[i];
    }
    OfficePowerRuler scratch;
    buildRuler(scratch);
    OfficePowerRuler& cur = currentRuler();
    if (std::memcmp(scratch.bytes, cur.bytes, RULER_BYTES) != 0 || op.runningState != 0 || op.restoreFlag) {
        cur = scratch;
        op.text.currentLength = RULER_LENGTH;
        op.text.pending = true;
    }
    if (op.runningState == 0) op.restoreFlag = false;
    return 0;
}

int setLanguage(TokenCode, uint16_t) {
    const int64_t id = readLongDecimalField();
    if (id < 0) return -1;
    skipRestOfRecord();
    const int number = officePowerLanguage(id);
    if (number != op.language && !op.pageStart) putSetting(OP_VT, number % 256, number / 256);
    op.language = number;
    return 0;
}

int setLookAheadFlag(TokenCode code, uint16_t) {
    if (code == TOKEN_LOOK_AHEAD_FLAG_ON) {
        op.lookAheadFlag = true;
        readPrintableField(0);
    } else {
        op.lookAheadFlag = false;
    }
    skipRestOfRecord();
    return 0;
}

int attributeBitsOf(TokenCode code, uint16_t argument) {
    if (code == TOKEN_UNDERLINE_ON || code == TOKEN_UNDERLINE_OFF)
        return op.underlineMode == 1 || op.underlineMode == 3 ? 0x0002 : 0x0001;
    return argument;
}

int attributeOn(TokenCode code, uint16_t argument) {
    op.text.attributes |= static_cast<uint16_t>(attributeBitsOf(code, argument));
    putAttributes();
    skipRestOfRecord();
    return 0;
}

int attributeOff(TokenCode code, uint16_t argument) {
    const uint16_t bits = static_cast<uint16_t>(attributeBitsOf(code, argument));
    if ((op.text.attributes & bits) == bits) op.text.attributes ^= bits;
    putAttributes();
    skipRestOfRecord();
    return 0;
}

int setUnderlineMode(TokenCode, uint16_t) {
    skipFields(1);
    const int mode = readDecimalField();
    op.underlineMode = mode;
    if (mode < 2) {
        op.text.attributes |= 0x0010;
    } else {
        op.text.attributes &= static_cast<uint16_t>(~0x0010);
    }
    putAttributes();
    skipRestOfRecord();
    return 0;
}

int setJustification(TokenCode code, uint16_t) {
    const bool on = code == TOKEN_JUSTIFICATION_ON;
    if (op.runningState != 0) {
        op.runningJustified = on;
    } else if (!op.text.tableOn) {
        if (on && !op.mainJustified) {
            op.mainJustified = true;
            op.text.alignment = 3;
        } else if (!on) {
            op.mainJustified = false;
            op.text.alignment = 0;
        }
    }
    if (buildRuler(currentRuler()) == 0) op.text.pending = true;
    skipRestOfRecord();
    return 0;
}

int setLineSpacing(TokenCode, uint16_t) {
    if (!op.text.tableOn) {
        skipFields(1);
        int spacing = readDecimalField();
        if (spacing < 2) spacing = 2;
        if (spacing > MAX_LINE_SPACING) spacing = MAX_LINE_SPACING;
        if (spacing != op.text.lineSpacing) {
            op.text.lineSpacing = spacing;
            currentRuler().bytes[1] = static_cast<uint8_t>(spacing);
            op.text.pending = true;
        }
    }
    skipRestOfRecord();
    return 0;
}

int applyMarginRecord(TokenCode, uint16_t) {
    if (op.text.tableOn) {
        skipRestOfRecord();
        return 0;
    }
    skipFields(2);
    const int left = readDecimalField();
    const int right = readDecimalField();
    skipRestOfRecord();
    if (setMargins(left, right)) op.text.pending = true;
    return 0;
}

int collectDocumentNotes(TokenCode, uint16_t) {
    std::string text;
    for (int i = 0; i < 9; ++i) {
        const std::string f = readPrintableField(TEXT_FIELD_MAX);
        if (f.empty()) continue;
        text += f;
        text.push_back(static_cast<char>(OP_FS));
        if (text.size() >= NOTES_TEXT_MAX) {
            text.resize(NOTES_TEXT_MAX - 1);
            text.push_back(static_cast<char>(OP_FS));
        }
    }
    skipRestOfRecord();
    op.notesText = text;
    return 0;
}

// ---- tables -----------------------------------------------------------------------------

void startTable() {
    const int flags = readHexField();
    int columns = readDecimalField();
    if (columns < 0) columns = 0;
    // No ruler holds more cells than it has columns; a larger count would only
    // make every row end pad out thousands of cells.
    if (columns > RULER_COLUMNS) columns = RULER_COLUMNS;
    op.text.tableOn = true;
    op.text.tableFlags = flags < 0 ? 0 : flags;
    op.text.tableColumns = op.text.savedTableColumns = columns;
    op.text.cellCounter = 0;
    uint8_t* r = ruler(RULER_TABLE).bytes;
    std::memset(r, 0, RULER_BYTES);
    r[0] = OP_FS;
    r[1] = TABLE_SPACING;
    r[2] = (op.text.tableFlags & 0x0A) ? 1 : 0;
    const TabArrays& t = op.text.tabs;
    for (int i = 0; i < t.count; ++i) {
        int p = t.positions[i];
        if (p == 0) p = 1;
        if (p > RULER_COLUMNS) break;
        if (p + 5 < RULER_BYTES) r[p + 5] = rulerTabKind(t.kinds[i], t.fills[i]);
    }
    const uint8_t endMark = op.mainJustified ? 0x30 : 0x10;
    int64_t previousEnd = -2;
    for (int c = 0; c < columns; ++c) {
        int64_t start = readDecimalField();
        int64_t end = readDecimalField();
        readDecimalField();
        int64_t width = end - start;
        if (width < 2) width = 2;
        if (start < previousEnd + 2) start = previousEnd + 2;
        end = start + width;
        // Edges beyond the ruler are left out.
        if (start + 5 < RULER_BYTES) r[start + 5] = static_cast<uint8_t>(op.text.lineSpacing | 0x08);
        if (end + 5 < RULER_BYTES) r[end + 5] |= endMark;
        previousEnd = end;
    }
    bool outside = false;
    for (int i = 5; i <= 255; ++i) {
        if (r[i] & 0x10) {
            outside = true;
            continue;
        }
        if (r[i] & 0x08) {
            outside = false;
            continue;
        }
        if (outside) r[i] = 0;
    }
}

}  // namespace

void endOpenTable() {
    if (!op.text.tableOn) return;
    if (op.text.tableColumns > 0) {
        while (op.text.cellCounter % op.text.tableColumns != 0) {
            putByte(OP_BEL);
            ++op.text.cellCounter;
        }
    }
    op.text.current = RULER_MAIN;
    op.text.currentLength = RULER_LENGTH;
    op.text.pending = true;
    op.text.tableOn = false;
    op.text.tableColumns = 0;
    op.tableEnded = true;
}

namespace {

int handleTable(TokenCode code, uint16_t) {
    if (code == TOKEN_COLUMN_DEFINITION) {
        if (op.text.tableOn) {
            endOpenTable();
        } else {
            startTable();
        }
    } else if (code == TOKEN_COLUMNS_ON) {
        if (op.text.tableOn) {
            op.text.cellCounter = 0;
            op.text.current = RULER_TABLE;
            op.text.currentLength = TABLE_RULER_LENGTH;
            op.text.pending = true;
            op.text.tableColumns = op.text.savedTableColumns;
        }
    } else {
        endOpenTable();
    }
    skipRestOfRecord();
    return 0;
}

// ---- running texts ------------------------------------------------------------------------

// Over the rest of a header or footer to its end record, nested ones counted.
void skipRunningText() {
    skipRestOfRecord();
    uint32_t depth = 1;
    for (;;) {
        int b = getByte();
        if (b < 0) return;
        if (b != DOC_ESC) continue;
        TokenCode code;
        if (getByte() != DOC_GS) continue;
        if (!readTokenLetters(code)) return;
        skipRestOfRecord();
        if (code == TOKEN_HEADER_START || code == TOKEN_FOOTER_START) {
            ++depth;
        } else if (code == TOKEN_HEADER_FOOTER_END && --depth == 0) {
            return;
        }
    }
}

void saveMainContext() { op.mainSaved = op.text; }

void restoreMainContext() {
    op.text = op.mainSaved;
    op.restoreFlag = true;
}

int duplicateBit(bool header, int selection, int second) {
    if (second == 1) return 1;
    const int s = selection & ~1;
    if (header) {
        if (s == 16) return 4;
        if (s == 8) return 2;
        if (s == 4) return 8;
    } else {
        if (s == 18) return 4;
        if (s == 10) return 2;
        if (s == 6) return 8;
    }
    return 0;
}

void endRunningText() {
    restoreMainContext();
    putByte(op.runningMarker);
    op.runningState = 0;
    op.currentRunning = -1;
    hookBody();
}

int handleRunningText(TokenCode, uint16_t argument) {
    if (argument == 0) {
        if (op.runningState != 0) endRunningText();
        skipRestOfRecord();
        return 0;
    }
    if (op.runningState != 0) {
        // A running text cannot hold another one.
        skipRunningText();
        return 0;
    }
    const bool header = argument == OP_HEADER_MARK;
    saveMainContext();
    int selection, second;
    readRunningTextSelection(selection, second);
    if (header) op.headerLines = 6;
    const int bit = duplicateBit(header, selection, second);
    int& bits = header ? op.headerBits : op.footerBits;
    if (bit != 0 && (bits & bit)) {
        skipRunningText();
        restoreMainContext();
        return 0;
    }
    bits |= bit;
    const int buffer = (op.pageNumber == 1 ? 0 : 2) + (header ? 0 : 1);
    op.currentRunning = op.running[buffer];
    hookRunning(op.currentRunning);
    op.runningMarker = argument;
    putByte(argument);
    op.runningState = header ? 2 : 1;
    int kind = 0;
    if (selection >= 16 && selection <= 19) kind = 1;
    else if (selection == 0 && second == 1) kind = 2;
    putByte(kind);
    op.layoutChange = true;
    op.text.lineSpacing = 2;
    op.text.attributes = 0;
    op.text.alignment = 0;
    op.text.tableOn = false;
    op.text.tableColumns = 0;
    op.text.pending = false;
    op.text.current = header ? RULER_HEADER : RULER_FOOTER;
    op.text.currentLength = RULER_LENGTH;
    skipRestOfRecord();
    return 0;
}

// ---- notes ------------------------------------------------------------------------------------

void endNote() {
    op.text = op.noteSaved;
    op.mainJustified = op.text.alignment == 3;
    putByte(OP_DC2);
    putAttributes();
    op.inNote = false;
}

int handleNote(TokenCode code, uint16_t argument) {
    if (code == TOKEN_NOTE_END) {
        if (op.inNote) endNote();
        skipRestOfRecord();
        return 0;
    }
    if (op.inNote) {
        skipRestOfRecord();
        return 0;
    }
    op.noteSaved = op.text;  // the text state a note puts back
    readHexField();
    const int hi = readHexField();
    const int lo = readHexField();
    const int number = ((hi < 0 ? 0 : hi) & 0xFF) << 8 | ((lo < 0 ? 0 : lo) & 0xFF);
    if (!op.noteOnPage) {
        op.firstNoteNumber[op.pageNumber == 1 ? SET_FIRST : SET_LATER] = number;
        op.noteOnPage = true;
    }
    putByte(argument);
    putByte(OP_DLE);
    putByte(argument);
    op.text.current = RULER_NOTES;
    op.text.currentLength = RULER_LENGTH;
    op.text.pending = true;
    op.text.attributes = 0;
    op.text.lineSpacing = 2;
    op.mainJustified = false;
    op.text.alignment = 0;
    op.text.cellCounter = op.text.column = 0;
    op.text.tableOn = false;
    op.text.tableColumns = 0;
    op.inNote = true;
    skipRestOfRecord();
    return 0;
}

// ---- numbering ---------------------------------------------------------------------------------

int handleNumberingLevels(TokenCode code, uint16_t) {
    if (code == TOKEN_NUMBERING_LEVEL_DEFINITIONS) {
        op.layoutChange = true;
        int n = readDecimalField();
        if (n > NUMBERING_LEVELS) n = NUMBERING_LEVELS;
        for (int i = 0; i < n; ++i) {
            NumberingLevel& l = op.levels[i];
            l.start = static_cast<int16_t>(readDecimalField());
            std::snprintf(l.prefix, sizeof l.prefix, "%s", readPrintableField(AFFIX_MAX).c_str());
            l.style = static_cast<int16_t>(readDecimalField());
            skipFields(1);
            std::snprintf(l.suffix, sizeof l.suffix, "%s", readPrintableField(AFFIX_MAX).c_str());
            const int flag = readDecimalField();
            l.flag = static_cast<int16_t>(i == 0 ? 0 : flag);
        }
        if (op.pageStart)
            std::memcpy(op.pageLevels[op.pageNumber == 1 ? SET_FIRST : SET_LATER], op.levels, sizeof op.levels);
        skipRestOfRecord();
    } else if (code == TOKEN_NUMBERING_LEVEL_MARK) {
        int n = readDecimalField();
        if (n < 1) n = 1;
        if (n > NUMBERING_LEVELS) n = NUMBERING_LEVELS;
        skipRestOfRecord();
        writePendingRuler();
        if (op.levels[n - 1].style <= 5) {
            for (int i = 0; i < n; ++i) putByte(OP_DLE);
            skipPastToken(TOKEN_NUMBERING_LEVEL_END);
        }
    }
    // The level end passes on to the text path, which drops its control bytes.
    return 0;
}

// ---- characters ---------------------------------------------------------------------------------

// The byte of a character of a code page in ISO 8859-1, -1 when none.
int isoCharacter(int codePage, int character) {
    if (character < 0) return -1;
    const int column = op.lineDraw ? CHAR_COLUMN_437 : charTableColumn(codePage);
    const int row = findCharRow(column, character);
    if (row >= 0 && OfficePowerCharTable[row][CHAR_COLUMN_8591] != -1) return OfficePowerCharTable[row][CHAR_COLUMN_8591];
    const int converted = convertCodePageChar(codePage, CODE_PAGE_ISO_8859_1, character);
    // Control bytes would be taken for the file's own structures.
    return converted >= 0x20 && converted <= 0xFF && converted != 0x7F ? converted : -1;
}

void writeHexCharacters() {
    for (;;) {
        const int c = readHexField();
        if (c < 0) break;
        const int row = findCharRow(CHAR_COLUMN_437, c);
        int v = row >= 0 ? OfficePowerCharTable[row][CHAR_COLUMN_8591] : -1;
        // Printable ASCII is the same in page 437 and ISO 8859-1.
        if (row < 0 && c >= 0x20 && c <= 0x7E) v = c;
        putByte(v >= 0 ? v : '_');
    }
    skipRestOfRecord();
}

// After ESC: the next record's code when ESC GS and three letters follow,
// else NO_TOKEN with every byte read given back.
TokenCode peekRecord() {
    uint8_t bytes[5];
    int n = 0;
    TokenCode code = NO_TOKEN;
    for (; n < 5; ++n) {
        const int b = getByte();
        if (b < 0) break;
        bytes[n] = static_cast<uint8_t>(b);
    }
    if (n == 5 && bytes[0] == DOC_ESC && bytes[1] == DOC_GS) {
        const char letters[3] = {static_cast<char>(bytes[2]), static_cast<char>(bytes[3]), static_cast<char>(bytes[4])};
        code = packTokenCode(letters);
    }
    for (int i = n - 1; i >= 0; --i) ungetByte(bytes[i]);
    return code;
}

void skipRecordAhead() {
    for (int i = 0; i < 5; ++i) getByte();
    skipRestOfRecord();
}

bool isFallbackRecord(TokenCode code) {
    return code == TOKEN_FALLBACK_CHARACTER || code == TOKEN_PC_CHARACTERS;
}

int writeCharacterRecord(TokenCode code, uint16_t) {
    if (code != TOKEN_EXTENDED_CHARACTER) {
        writeHexCharacters();
        return 0;
    }
    for (bool again = true;; again = false) {
        writePendingRuler();
        const int page = readDecimalField();
        const int character = readHexField();
        skipRestOfRecord();
        const int v = isoCharacter(page, character);
        if (v >= 0) putByte(v);
        const int next = getByte();
        if (next < 0) return 0;
        if (next != DOC_ESC) {
            // Behind a written character the plain byte is its fallback.
            if (v < 0) ungetByte(next);
            return 0;
        }
        ungetByte(next);
        const TokenCode following = peekRecord();
        if (v >= 0) {
            if (isFallbackRecord(following)) skipRecordAhead();
            return 0;
        }
        if (following == TOKEN_EXTENDED_CHARACTER && again) {
            for (int i = 0; i < 5; ++i) getByte();
            continue;
        }
        if (isFallbackRecord(following)) {
            for (int i = 0; i < 5; ++i) getByte();
            writeHexCharacters();
        }
        return 0;
    }
}

// ---- settings and layout values -----------------------------------------------------------------

int pageSet() { return op.pageNumber == 1 ? SET_FIRST : SET_LATER; }

int setPageLength(TokenCode, uint16_t) {
    skipFields(2);
    const int v = readDecimalField();
    if (v >= 0) op.pageLength[pageSet()] = v;
    skipRestOfRecord();
    return 0;
}

int setPageNumbering(TokenCode, uint16_t) {
    skipFields(2);
    const int first = readHexField();
    const int second = readHexField();
    const int style = readDecimalField();
    skipRestOfRecord();
    const int start = ((first < 0 ? 0 : first) & 0x7F) << 8 | ((second < 0 ? 0 : second) & 0xFF);
    if (op.pageNumber == 1) {
        op.pageNumberStyle[SET_FIRST] = style;
    } else {
        op.laterPageStart = start;
        op.pageNumberStyle[SET_LATER] = style;
    }
    return 0;
}

int setNoteNumbering(TokenCode, uint16_t) {
    readHexField();
    readDecimalField();
    const int style = readDecimalField();
    skipRestOfRecord();
    op.noteNumberStyle[pageSet()] = style;
    return 0;
}

int setLayoutPageNumber(TokenCode, uint16_t) {
    const int v = readDecimalField();
    skipRestOfRecord();
    if (v >= 0) {
        op.layoutPageNumber = v;
        op.layoutPageNumberSet = true;
    }
    return 0;
}

int setOrientation(TokenCode, uint16_t) {
    const int v = readDecimalField();
    skipRestOfRecord();
    op.landscape[pageSet()] = v > 0 ? v : 0;
    if (v == 1) setSetting("orientation", "1");
    op.layoutChange = true;
    return 0;
}

int setAddLeft(TokenCode, uint16_t) {
    const int v = readDecimalField();
    skipRestOfRecord();
    if (v != -1) setDecimalSetting("add_left", v);
    return 0;
}

int setHzLines(TokenCode code, uint16_t) {
    int v = 0;
    if (code == TOKEN_WIDOW_CONTROL_WITH_LINE_COUNT) {
        v = readDecimalField();
        if (v < 0) v = 2;
    }
    skipRestOfRecord();
    if (v != op.hzLines) {
        op.hzLines = v;
        setDecimalSetting("hzlines", v);
    }
    return 0;
}

int setUpperCase(TokenCode code, uint16_t) {
    op.upperCase = code == TOKEN_UPPER_CASE_ON;
    skipRestOfRecord();
    return 0;
}

int ignoreRecord(TokenCode, uint16_t) { return skipRestOfRecord(); }

int setParagraphSpacing(TokenCode code, uint16_t) {
    const int twips = readDecimalField();
    skipRestOfRecord();
    const int lines = twips < 0 ? 0 : (twips + 120) / 240;
    if (code == TOKEN_SPACE_BEFORE) {
        op.text.spaceBefore = lines;
    } else {
        op.text.spaceAfter = lines;
    }
    return 0;
}

int setTemporaryIndent(TokenCode, uint16_t) {
    skipFields(1);
    const int n = readDecimalField();
    skipRestOfRecord();
    if (n <= 0 || op.text.tableOn) return 0;
    if (!op.temporaryIndent) {
        op.temporaryIndent = true;
        op.savedLeft = op.text.leftMargin;
        op.savedRight = op.text.rightMargin;
    }
    // Kept within the range a margin record can give, so repeats cannot overflow.
    op.text.leftMargin = op.text.leftMargin + n > 65535 ? 65535 : op.text.leftMargin + n;
    op.text.rightMargin = op.text.rightMargin - n < -65535 ? -65535 : op.text.rightMargin - n;
    if (buildRuler(currentRuler()) == 0) op.text.pending = true;
    return 0;
}

int ensureSeparatorByte(TokenCode, uint16_t) {
    const int v = readDecimalField();
    skipRestOfRecord();
    if (v == 1) return 0;
    const int last = unputByte();
    if (last < 0) return 0;
    putByte(last);
    if (last != OP_HARD_HYPHEN && last != ' ' && last != '-' && last != '_' && last != 0xAD) putByte(' ');
    return 0;
}

int selectFont(TokenCode, uint16_t) {
    if (!op.version7 && op.fontSeen) {
        skipRestOfRecord();
        return 0;
    }
    op.fontSeen = true;
    skipFields(2);
    int pitch = readDecimalField();
    if (pitch <= 0) pitch = 10;
    skipFields(1);
    int size = readDecimalField();
    std::string name;
    int ps = -1, serif = -1;
    if (size <= 0) {
        name = "Courier";
        size = 120 / pitch;
    } else {
        name = readPrintableField(FONT_NAME_MAX);
        ps = readDecimalField();
        if (ps >= 0) serif = readDecimalField();
        size /= 20;
    }
    skipRestOfRecord();
    op.pitch = pitch;
    if (op.courierOnly) {
        op.fontName = "Courier";
        setFontSettings(size);
        return 0;
    }
    int index = -1;
    for (int i = 0; i < op.fontCount; ++i) {
        if (op.fonts[i].name != nullptr && name == op.fonts[i].name && op.fonts[i].pointSize == size) {
            index = i;
            break;
        }
    }
    if (index < 0 && op.fontCount < FONT_SLOTS) {
        char* copy = static_cast<char*>(allocTracked(name.size() + 1));
        if (copy == nullptr) return EXIT_NO_MEMORY;
        std::memcpy(copy, name.c_str(), name.size() + 1);
        FontSlot& s = op.fonts[op.fontCount];
        s.name = copy;
        s.pointSize = static_cast<int16_t>(size);
        if (ps < 0) {
            ps = 1;
            for (const char* fixed : {"cour", "pica", "elite", "line"})
                if (strncasecmp(name.c_str(), fixed, std::strlen(fixed)) == 0) ps = 0;
        }
        s.psFlag = static_cast<int16_t>(ps);
        s.serifFlag = static_cast<int16_t>(serif < 0 ? 0 : serif);
        s.index = static_cast<int16_t>(op.fontCount);
        index = op.fontCount++;
    }
    if (index < 0) index = 0;  // every slot taken: the first one
    putSetting(OP_SO, index % 255, index / 255);
    op.lineDraw = strcasecmp(name.c_str(), "ms linedraw") == 0;
    op.fontName = name;
    return 0;
}

}  // namespace

// ---- the table ------------------------------------------------------------------------------------

const TokenDispatchEntry OfficePowerTokenTable[SLOT_COUNT] = {
    {TOKEN_HARD_NEW_LINE, endOfficePowerLine, 0x0A},
    {TOKEN_COLUMN_BREAK_NEXT_CELL, writeBreakOrSpecial, 0x07},
    {TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL, writeBreakOrSpecial, 0x07},
    {TOKEN_ROW_END, writeBreakOrSpecial, 0x07},
    {TOKEN_HARD_PAGE_BREAK, writeBreakOrSpecial, 0x0C},
    {TOKEN_SOFT_PAGE_BREAK, writeBreakOrSpecial, 0x0B},
    {TOKEN_HYPHEN, writeArgumentByte, 0x11},
    {TOKEN_SOFT_HYPHEN, writeBreakOrSpecial, 0xAD},
    {TOKEN_PAGE_NUMBER_FIELD, writeBreakOrSpecial, 0x10},
    {TOKEN_DOUBLE_PAGE_NUMBER_MARK, writeBreakOrSpecial, 0x10},
    {TOKEN_NO_BREAK_SPACE, writeBreakOrSpecial, 0xA0},
    {TOKEN_CENTRE, setCentring, 0x1A},
    {TOKEN_END_OF_CENTRE, setCentring, 0},
    {TOKEN_TAB, handleTab, 0x09},
    {TOKEN_FLUSH_RIGHT, handleTab, 0x09},
    {TOKEN_DECIMAL_TAB, handleTab, 0x09},
    {TOKEN_INDENT_TO_TAB_STOP, handleIndentMark, 0},
    {TOKEN_MARGIN_RELEASE, handleIndentMark, 0},
    {TOKEN_EXTENDED_TAB_MAP, applyTabStops, 0x1C},
    {TOKEN_LANGUAGE, setLanguage, 0},
    {TOKEN_LOOK_AHEAD_FLAG_ON, setLookAheadFlag, 0},
    {TOKEN_LOOK_AHEAD_FLAG_OFF, setLookAheadFlag, 0},
    {TOKEN_FURTHER_ATTRIBUTE_ON, attributeOn, 0x0800},
    {TOKEN_STRIKE_OUT_ON, attributeOn, 0x1000},
    {TOKEN_BOLD_ON, attributeOn, 0x0080},
    {TOKEN_ITALIC_ON, attributeOn, 0x0040},
    {TOKEN_SUPERSCRIPT_ON, attributeOn, 0x0008},
    {TOKEN_SUBSCRIPT_ON, attributeOn, 0x0004},
    {TOKEN_FURTHER_ATTRIBUTE_OFF, attributeOff, 0x0800},
    {TOKEN_STRIKE_OUT_OFF, attributeOff, 0x1000},
    {TOKEN_BOLD_OFF, attributeOff, 0x0080},
    {TOKEN_ITALIC_OFF, attributeOff, 0x0040},
    {TOKEN_SUPERSCRIPT_OFF, attributeOff, 0x0008},
    {TOKEN_SUBSCRIPT_OFF, attributeOff, 0x0004},
    {TOKEN_DOUBLE_UNDERLINE_ON, attributeOn, 0x0002},
    {TOKEN_DOUBLE_UNDERLINE_OFF, attributeOff, 0x0002},
    {TOKEN_NO_BREAK_SPACE, writeBreakOrSpecial, 0xA0},
    {TOKEN_JUSTIFICATION_ON, setJustification, 0},
    {TOKEN_JUSTIFICATION_OFF, setJustification, 0},
    {TOKEN_UNDERLINE_ON, attributeOn, 0},
    {TOKEN_UNDERLINE_OFF, attributeOff, 0},
    {TOKEN_HEADER_START, handleRunningText, 2},
    {TOKEN_FOOTER_START, handleRunningText, 3},
    {TOKEN_UNDERLINE_MODE, setUnderlineMode, 0},
    {TOKEN_HEADER_FOOTER_END, handleRunningText, 0},
    {TOKEN_MARGINS, applyMarginRecord, 0},
    {TOKEN_DOCUMENT_SUMMARY, collectDocumentNotes, 0},
    {TOKEN_COLUMN_DEFINITION, handleTable, 0},
    {TOKEN_COLUMNS_ON, handleTable, 0},
    {TOKEN_COLUMNS_OFF, handleTable, 0},
    {TOKEN_LINE_SPACING, setLineSpacing, 0},
    {TOKEN_SOFT_NEW_LINE, ensureSeparatorByte, 0},
    {TOKEN_EXTENDED_CHARACTER, writeCharacterRecord, 0},
    {TOKEN_PC_CHARACTERS, writeCharacterRecord, 0},
    {TOKEN_FALLBACK_CHARACTER, writeCharacterRecord, 0},
    {TOKEN_PAGE_LENGTH, setPageLength, 0},
    {TOKEN_NUMBERING_LEVEL_DEFINITIONS, handleNumberingLevels, 0},
    {TOKEN_NUMBERING_LEVEL_MARK, handleNumberingLevels, 0},
    {TOKEN_NUMBERING_LEVEL_END, handleNumberingLevels, 0},
    {TOKEN_PAGE_OFFSET, setAddLeft, 0},
    {TOKEN_FONT, selectFont, 0},
    {TOKEN_ORIENTATION, setOrientation, 0},
    {TOKEN_UPPER_CASE_ON, setUpperCase, 0},
    {TOKEN_UPPER_CASE_OFF, setUpperCase, 0},
    {TOKEN_SET_PAGE_NUMBER, setLayoutPageNumber, 0},
    {TOKEN_NOTE_NUMBERING_STYLE, setNoteNumbering, 0},
    {TOKEN_PAGE_NUMBERING, setPageNumbering, 0},
    {TOKEN_INDENT_BOTH_SIDES, setTemporaryIndent, 0},
    {TOKEN_NOTE_START, handleNote, 0x12},
    {TOKEN_NOTE_END, handleNote, 0x12},
    {TOKEN_REMARK, ignoreRecord, 0},
    {TOKEN_SPACE_BEFORE, setParagraphSpacing, 0x0A},
    {TOKEN_SPACE_AFTER, setParagraphSpacing, 0x0A},
    {TOKEN_WIDOW_CONTROL_WITH_LINE_COUNT, setHzLines, 0},
    {TOKEN_SECOND_WIDOW_CONTROL_RECORD, setHzLines, 0},
};

// The slot-10 code must be free of every record kind.
static_assert([] {
    for (const RecordKind& k : recordVocabulary)
        if (k.code == TOKEN_DOUBLE_PAGE_NUMBER_MARK) return false;
    return true;
}());

// ---- the pass ------------------------------------------------------------------------------------

bool readTokenLetters(TokenCode& code) {
    char letters[3];
    for (char& c : letters) {
        const int b = getByte();
        if (b < 0) return false;
        c = static_cast<char>(b);
    }
    code = packTokenCode(letters);
    return true;
}

int dispatchOfficePowerToken() {
    TokenCode code;
    if (getByte() != DOC_GS || !readTokenLetters(code)) {
        forgetLookAhead();  // the byte read in place of GS may have decided one
        return EXIT_INPUT_ENDED;
    }
    docStream.currentToken = code;
    if (readsBeyondRecord(code)) forgetLookAhead();
    for (const TokenDispatchEntry& e : OfficePowerTokenTable)
        if (e.code == code) return e.handler(code, e.argument);
    return skipRestOfRecord();
}

int processIntermediateByte() {
    int b = getByte();
    if (b < 0) return -1;
    if (b == DOC_ESC) {
        const int r = dispatchOfficePowerToken();
        if (r != 0) fatalExit(r);
        return 0;
    }
    if (b < 0x20 || b > 0x7E) return 0;
    op.textAhead.valid = false;
    if (op.pageStart) {
        setDecimalSetting("language", op.language);
        op.pageStart = false;
    }
    writePendingRuler();
    if (op.text.column < COLUMN_LIMIT) ++op.text.column;
    if (op.upperCase && b >= 'a' && b <= 'z') b = b - 'a' + 'A';
    putByte(b);
    return 0;
}

int finishLaterLayout() {
    if (op.pageNumber <= 1 || !op.layoutChange) return 0;
    op.layoutChange = false;
    return insertLaterLayout(false);
}

void closeOpenTexts() {
    if (op.inNote) {
        endNote();
        fatalExit(EXIT_INPUT_ENDED);
    }
    if (op.runningState != 0) {
        endRunningText();
        fatalExit(EXIT_INPUT_ENDED);
    }
}

}  // namespace officepower
