// The handlers of the two tables and the tables themselves.
#include <algorithm>
#include <cstring>

#include "docstream/exceptions.h"
#include "docstream/measure.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/volkswriter/writer.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace volkswriter {

namespace {

constexpr size_t NOTE_QUEUE_SIZE = 2048;
constexpr size_t HEADER_QUEUE_SIZE = 1024;
constexpr int MEASURE_WINDOW = 512;
constexpr int MEASURE_TEXT_LIMIT = 501;
constexpr int CODE_PAGE_PC = 437;
constexpr int FLUSH_RIGHT_KIND = 10;
constexpr int MOVE_TO_COLUMN_KIND = 1;
constexpr int PAGE_VALUE_MAX = 32767;

int skip(int, TokenCode) { return skipRestOfRecord(); }

// A page value in hundredths of an inch, kept in 16 bits.
int32_t pageValue(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, 0, PAGE_VALUE_MAX)); }

void setLayoutWord(uint16_t& field, uint16_t value) {
    if (field != value) {
        field = value;
        writer.layoutChanged = true;
    }
}

// ---- tabs -------------------------------------------------------------------

void tabRoutine(TokenCode code) {
    const int position = writer.leftMargin + writer.column;
    const int distance = advanceToTabStop(writer.leftMargin, writer.column, 1, 0);
    if (writer.variant == VARIANT_1) {
        putVolkswriterBlanks(distance);
    } else {
        putVolkswriterChar(VW_TAB);
        const int kind = code == TOKEN_DECIMAL_TAB ? 'D' : code == TOKEN_RIGHT_TAB ? 'R' : 0;
        VolkswriterLayout& l = writer.layout;
        if (kind != 0) {
            for (int i = 0; i < l.tabCount; ++i) {
                if (l.tabColumns[i] <= position) continue;
                if (l.tabKinds[i] != kind) {
                    l.tabKinds[i] = static_cast<uint8_t>(kind);
                    writer.layoutChanged = true;
                }
                break;
            }
        }
    }
    writer.column += distance;
}

int kindTab(int, TokenCode code) {
    skipRestOfRecord();
    tabRoutine(code);
    return 0;
}

int tabOrFlushRight(int, TokenCode code) {
    const int kind = readDecimalField();
    skipRestOfRecord();
    if (kind == FLUSH_RIGHT_KIND) {
        const int32_t blanks = writer.rightMargin - measureTextToSectionEnd() - writer.leftMargin + 1;
        if (blanks > 0) {
            putVolkswriterBlanks(blanks);
            writer.column += blanks;
        }
    } else {
        tabRoutine(code);
    }
    return 0;
}

int centre(int, TokenCode) {
    const int kind = readDecimalField();
    readDecimalField();
    const int target = readDecimalField();
    skipRestOfRecord();
    int32_t blanks;
    if (kind == MOVE_TO_COLUMN_KIND)
        blanks = target - writer.leftMargin - writer.column;
    else
        blanks = (writer.rightMargin - measureTextToSectionEnd() - writer.leftMargin + 1) / 2;
    if (blanks > 0) {
        putVolkswriterBlanks(blanks);
        writer.column += blanks;
    }
    return 0;
}

// ---- line ends and attributes ---------------------------------------------------

int hardEnd(int, TokenCode code) { return endVolkswriterParagraph(true, code); }

int softEnd(int, TokenCode code) {
    if (writer.columnDefinitionRead && writer.variant != VARIANT_TOTAL_WORD) return skipRestOfRecord();
    return endVolkswriterParagraph(false, code);
}

int softEndAlways(int, TokenCode code) { return endVolkswriterParagraph(false, code); }

struct AttributeRow {
    TokenCode code;
    uint8_t bit;
    bool on;
};
constexpr AttributeRow ATTRIBUTES[] = {
    {TOKEN_BOLD_ON, 0x04, true},          {TOKEN_BOLD_OFF, 0x04, false},
    {TOKEN_UNDERLINE_ON, 0x10, true},     {TOKEN_UNDERLINE_OFF, 0x10, false},
    {TOKEN_SUPERSCRIPT_ON, 0x02, true},   {TOKEN_SUPERSCRIPT_OFF, 0x02, false},
    {TOKEN_SUBSCRIPT_ON, 0x01, true},     {TOKEN_SUBSCRIPT_OFF, 0x01, false},
    {TOKEN_STRIKE_OUT_ON, 0x08, true},    {TOKEN_STRIKE_OUT_OFF, 0x08, false},
    {TOKEN_ITALIC_ON, 0x20, true},        {TOKEN_ITALIC_OFF, 0x20, false},
};

int attribute(int, TokenCode code) {
    for (const AttributeRow& a : ATTRIBUTES) {
        if (a.code != code) continue;
        if (a.on)
            writer.attributes = static_cast<uint8_t>(writer.attributes | a.bit);
        else
            writer.attributes = static_cast<uint8_t>(writer.attributes & ~a.bit);
    }
    return skipRestOfRecord();
}

// Encloses the last written character in 0x1C bytes, joining a span that ends
// right before it.
int markPrevious(int, TokenCode) {
    skipRestOfRecord();
    if (writer.routingToColumn) return 0;
    constexpr int GROUP = 21;
    int first[GROUP], second[GROUP];
    int firstCount = 0, secondCount = 0;
    bool found = false;
    while (firstCount < GROUP) {
        const int b = takeBackVolkswriterChar();
        if (b < 0) break;
        first[firstCount++] = b;
        if (b >= 0x20) {
            found = true;
            break;
        }
    }
    if (!found) {
        while (firstCount > 0) putVolkswriterChar(first[--firstCount]);
        return 0;
    }
    while (secondCount < GROUP) {
        const int b = takeBackVolkswriterChar();
        if (b < 0) break;
        second[secondCount++] = b;
        if (b >= 0x20 || b == VW_MARK || b == VW_PARAGRAPH_END || b == VW_LF || b == VW_CR) break;
    }
    writer.reputting = true;
    const bool joins = secondCount > 0 && second[secondCount - 1] == VW_MARK;
    int i = secondCount;
    if (joins) --i;
    while (i > 0) putVolkswriterChar(second[--i]);
    if (!joins) putVolkswriterChar(VW_MARK);
    while (firstCount > 0) putVolkswriterChar(first[--firstCount]);
    putVolkswriterChar(VW_MARK);
    writer.reputting = false;
    return 0;
}

// ---- characters --------------------------------------------------------------

bool rawByteAllowed(int b) { return b != VW_EOF && !(b == 0x0B && writer.variant == VARIANT_TOTAL_WORD); }

// The fields of a record up to its RS, each through read; -1 results (an empty
// last field) are passed over.
template <typename Read, typename Use>
void eachField(Read read, Use use) {
    for (;;) {
        const int b = getByte();
        if (b < 0 || b == DOC_RS) return;
        ungetByte(b);
        const int v = read();
        if (v >= 0) use(v);
    }
}

int rawHexFields(int, TokenCode) {
    eachField(readHexField, [](int v) {
        const int b = v & 0xFF;
        if (rawByteAllowed(b)) putVolkswriterChar(b);
    });
    return 0;
}

int rawHexField(int, TokenCode) {
    const int v = readHexField();
    skipRestOfRecord();
    if (v >= 0 && rawByteAllowed(v & 0xFF)) putVolkswriterChar(v & 0xFF);
    return 0;
}

int extendedCharacter(int, TokenCode) {
    const int c = readCharacterRecord(CODE_PAGE_PC);
    if (c >= 0x20 && c <= 0xFF) putTextByte(c);
    return 0;
}

// ---- paragraph settings ----------------------------------------------------------

int tabStops(int, TokenCode code) {
    readTabStopRecords(code);
    const TabStopTable& t = docStream.tabStops;
    VolkswriterLayout next = writer.layout;
    next.tabCount = static_cast<uint8_t>(std::min<int>(t.count, TAB_LIMIT));
    for (int i = 0; i < TAB_LIMIT; ++i) {
        if (i < next.tabCount) {
            next.tabColumns[i] = static_cast<uint8_t>(clampColumn(t.positions[i]));
            const int kind = t.kinds[i];
            next.tabKinds[i] = static_cast<uint8_t>(kind == 'D' || kind == 'R' || kind == 'C' ? kind : 'N');
        } else {
            next.tabColumns[i] = 0;
            next.tabKinds[i] = 'N';
        }
    }
    if (!(next == writer.layout)) {
        writer.layout = next;
        writer.layoutChanged = true;
    }
    return 0;
}

int margins(int, TokenCode) {
    readDecimalField();
    readDecimalField();
    const int left = readDecimalField();
    const int right = readDecimalField();
    skipRestOfRecord();
    const bool retake = writer.pendingIndent && !writer.collecting && !writer.dotMode;
    const int oldLeft = writer.leftMargin;
    if (left >= 0) {
        writer.leftMargin = clampColumn(left);
        setLayoutByte(writer.layout.leftMargin, left);
    }
    if (right >= 0) {
        writer.rightMargin = clampColumn(right);
        setLayoutByte(writer.layout.rightMargin, right);
    }
    if (retake && writer.leftMargin != oldLeft) {
        const int newLeft = writer.leftMargin;
        writer.leftMargin = oldLeft;
        takeBackPendingIndent();
        writer.leftMargin = newLeft;
        writeLeftIndent();
    }
    return 0;
}

int lineSpacing(int, TokenCode) {
    readDecimalField();
    const int spacing = readDecimalField();
    skipRestOfRecord();
    setLayoutByte(writer.layout.lineSpacing, spacing);
    return 0;
}

int justify(int, TokenCode code) {
    setLayoutByte(writer.layout.justify, code == TOKEN_JUSTIFICATION_ON ? 1 : 0);
    return skipRestOfRecord();
}

int rpValue(int, TokenCode) {
    readDecimalField();
    const int value = readDecimalField();
    skipRestOfRecord();
    setLayoutWord(writer.layout.rp, value >= 1 && value <= 0x7FFE ? static_cast<uint16_t>((value + 1) / 2 - 1) : 0);
    return 0;
}

int pitch(int, TokenCode) {
    const int f1 = readDecimalField();
    readDecimalField();
    const int f3 = readDecimalField();
    readDecimalField();
    skipRestOfRecord();
    if (f1 != f3) setLayoutByte(writer.layout.pitch, f3);
    return 0;
}

int indentation(int, TokenCode code) {
    VolkswriterLayout& l = writer.layout;
    if (!writer.indentMeasured) {
        writer.indentMeasured = true;
        int16_t first = 0, hanging = 0, third = 0;
        if (measureLineAhead(writer.leftMargin, &first, &hanging, &third, code) == 0) {
            auto column = [](int16_t v) { return std::clamp<int>(v, 0, 255); };
            const int32_t blanks = column(first) - writer.column;
            if (blanks > 0) {
                putVolkswriterBlanks(blanks);
                writer.column += blanks;
            }
            setLayoutByte(l.firstIndent, column(first));
            setLayoutByte(l.hangingIndent, column(hanging));
            setLayoutByte(l.thirdIndent, column(third));
        }
    }
    skipRestOfRecord();
    if (code == TOKEN_INDENT_TO_TAB_STOP && (writer.column == l.firstIndent || writer.hangingCounter == 2))
        tabRoutine(code);
    return 0;
}

// ---- page settings -------------------------------------------------------------

int pageSettings(int, TokenCode code) {
    const int f1 = readDecimalField();
    const int f2 = readDecimalField();
    const int f3 = readDecimalField();
    const int f4 = readDecimalField();
    skipRestOfRecord();
    PageSettings& p = writer.page;
    if (code == TOKEN_PAGE_LENGTH) {
        if (f3 >= 0) p.ol = pageValue(int64_t(f3) * 100 / 6);
        if (f4 >= 0) p.secondVertical = pageValue(int64_t(f4) * 100 / 6);
    } else if (code == TOKEN_PAGE_WIDTH) {
        if (f1 >= 0) p.ow = pageValue(int64_t(f1) * 10);
    } else if (code == TOKEN_BOTTOM_MARGIN) {
        if (f1 >= 0) p.oq = pageValue(int64_t(f1) * 100 / 6);
    } else if (code == TOKEN_TOP_MARGIN) {
        if (f2 >= 0) p.oc = p.oj = pageValue((int64_t(f2) + 1) * 100 / 6);
    } else if (code == TOKEN_PAGE_OFFSET) {
        if (f1 >= 0) p.ll = p.le = pageValue(int64_t(f1) * 10);
    } else if (f1 >= 0) {
        p.le = pageValue(int64_t(f1) * 10);
    }
    return 0;
}

// ---- headers, footers and notes ---------------------------------------------------

int pageNumberField(int, TokenCode) {
    if (writer.inHeader) {
        putVolkswriterText("##");
        writer.column += 2;
    }
    return skipRestOfRecord();
}

int headerEnd(int, TokenCode) {
    skipRestOfRecord();
    writer.inHeader = false;
    writer.prefix[0] = '\0';
    endVolkswriterLine(true);
    return 0;
}

// The page selection of the header-footer end record ahead, or -1; everything
// read is pushed back. The look-ahead ends at the next header or footer start,
// whose end is its own, so that headers left open never read the rest of the
// input more than once.
int lookAheadPageSelection() {
    const int queue = createVirtualBuffer(HEADER_QUEUE_SIZE);
    if (queue < 0) return -1;
    int selection = -1;
    auto next = [&]() {
        const int b = getByte();
        if (b >= 0) pushVirtualByte(b, queue);
        return b;
    };
    for (int b = next(); b >= 0;) {
        if (b != DOC_ESC) {
            b = next();
            continue;
        }
        if ((b = next()) != DOC_GS) continue;
        char letters[3];
        bool cut = false;
        for (char& c : letters) {
            const int l = next();
            cut = cut || l < 0;
            c = static_cast<char>(l);
        }
        if (cut) break;
        const TokenCode code = packTokenCode(letters);
        if (code == TOKEN_HEADER_START || code == TOKEN_FOOTER_START) break;
        if (code != TOKEN_HEADER_FOOTER_END) {
            b = next();
            continue;
        }
        b = next();
        while (b >= 0 && b != DOC_US && b != DOC_RS) b = next();
        if (b == DOC_US) {
            int value = 0;
            for (b = next(); b >= 0 && b != DOC_US && b != DOC_RS; b = next()) {
                const int digit = b >= '0' && b <= '9' ? b - '0' : b >= 'A' && b <= 'F' ? b - 'A' + 10
                                                     : b >= 'a' && b <= 'f' ? b - 'a' + 10 : -1;
                if (digit >= 0) value = (value * 16 + digit) & 0xFFFF;
            }
            selection = value;
        }
        break;
    }
    for (int b; (b = popVirtualByte(queue)) >= 0;) ungetByte(b);
    deleteVirtualBuffer(queue);
    return selection;
}

int headerFooter(TokenCode code) {
    for (int i = 0; i < 4; ++i) readDecimalField();
    const int position = readDecimalField();
    const int first = readDecimalField();
    skipRestOfRecord();
    const int selection = lookAheadPageSelection();
    writer.lineNumber = first < 0 ? 0 : std::min(first, 99);
    size_t n = 0;
    char* p = writer.prefix;
    std::memcpy(p, code == TOKEN_HEADER_START ? "..HEAD" : "..FOOT", 6);
    n = 6;
    p[n++] = static_cast<char>('0' + writer.lineNumber / 10);
    p[n++] = static_cast<char>('0' + writer.lineNumber % 10);
    if (selection >= 0 && (selection & 0x18) != 0) p[n++] = (selection & 0x08) ? 'O' : 'E';
    p[n++] = position == 0 ? 'C' : position == 2 ? 'R' : position == 3 ? 'A' : 'L';
    p[n] = '\0';
    writer.prefixLength = n;
    writer.inHeader = true;
    putVolkswriterText(p + 6);
    return 0;
}

int noteStart(int, TokenCode code) {
    uint32_t number;
    if (code == TOKEN_NOTE_START) {
        readHexField();
        const int f2 = readHexField();
        const int f3 = readHexField();
        number = uint32_t(f2 < 0 ? 0 : f2 & 0x7F) * 256 + uint32_t(f3 < 0 ? 0 : f3);
    } else {
        const int f1 = readDecimalField();
        number = f1 < 0 ? 0 : uint32_t(f1);
    }
    skipRestOfRecord();
    if (writer.noteQueue < 0) {
        writer.noteQueue = createVirtualBuffer(NOTE_QUEUE_SIZE);
        if (writer.noteQueue < 0) return 0;
    }
    putVolkswriterChar(VW_NOTE_OPEN);
    putVolkswriterChar(VW_NOTE_NUMBER_ON);
    putVolkswriterDecimal(number);
    putVolkswriterChar(VW_NOTE_NUMBER_OFF);
    writer.collecting = true;
    putVolkswriterText(writer.variant == VARIANT_TOTAL_WORD ? "..NOTE\r\n" : "..FNOTE  ON\r\n");
    if (writer.variant == VARIANT_3) putVolkswriterChar(VW_NOTE_OPEN);
    putVolkswriterChar(VW_NOTE_NUMBER_ON);
    putVolkswriterDecimal(number);
    putVolkswriterChar(VW_NOTE_NUMBER_OFF);
    putVolkswriterChar(' ');
    return 0;
}

int noteEnd(int, TokenCode) {
    skipRestOfRecord();
    if (writer.collecting) closeFootnote();
    return 0;
}

// ---- columns -----------------------------------------------------------------

int columnRecord(int, TokenCode code) {
    if (writer.variant == VARIANT_TOTAL_WORD) {
        if (code == TOKEN_COLUMN_DEFINITION) {
            readHexField();
            writer.totalWordColumns = readDecimalField();
        } else if (code == TOKEN_COLUMNS_ON) {
            if (writer.totalWordColumns > 1) setLayoutByte(writer.layout.extraColumns, writer.totalWordColumns - 1);
        } else {
            setLayoutByte(writer.layout.extraColumns, 0);
        }
        return skipRestOfRecord();
    }
    if (code == TOKEN_COLUMN_DEFINITION) return readColumnDefinition();
    skipRestOfRecord();
    if (code == TOKEN_COLUMNS_ON && writer.columnsArmed) return runColumnMerge();
    return 0;
}

// ---- dot commands ------------------------------------------------------------------

int dotSkip(TokenCode) { return skipRestOfRecord(); }

// The record's text to its RS; nested records dispatched in a dot line, else skipped.
int copyRecordText(bool dotLine) {
    for (;;) {
        const int b = getByte();
        if (b < 0 || b == DOC_RS) return 0;
        if (b == DOC_US) continue;
        if (b == DOC_ESC) {
            if (!dotLine) {
                skipRestOfRecord();
                continue;
            }
            const int r = dispatchVolkswriterToken();
            if (r == EXIT_INPUT_ENDED)
                fatalExit(EXIT_WARNING);
            else if (r != 0)
                return r;
            continue;
        }
        if (b >= 0x20) putVolkswriterChar(b);
    }
}

int dotText(TokenCode) { return copyRecordText(false); }

int dotLine(TokenCode) {
    const bool was = writer.dotMode;
    writer.dotMode = true;
    const int r = copyRecordText(true);
    writer.dotMode = was;
    return r;
}

int pageNumber(TokenCode) {
    readDecimalField();
    readDecimalField();
    const int f3 = readDecimalField();
    const int f4 = readDecimalField();
    skipRestOfRecord();
    putVolkswriterDecimal(uint32_t(f3 < 0 ? 0 : f3 & 0x7F) * 256 + uint32_t(f4 < 0 ? 0 : f4));
    return 0;
}

// Printer command bytes: CR ends a line in the file's own way (0x14), LF goes,
// and the end-of-file byte that starts the trailer is never written.
int printerCommand(TokenCode) {
    eachField(readDecimalField, [](int v) {
        const int b = v & 0xFF;
        if (b == VW_CR)
            putVolkswriterChar(VW_PARAGRAPH_END);
        else if (b != VW_LF && b != VW_EOF)
            putVolkswriterChar(b);
    });
    return 0;
}

int keep(TokenCode) {
    const int v = readDecimalField();
    skipRestOfRecord();
    if (v >= 0) putVolkswriterDecimal(uint32_t(v));
    return 0;
}

}  // namespace

void setLayoutByte(uint8_t& field, int value) {
    if (value < 0) return;
    const uint8_t v = static_cast<uint8_t>(clampColumn(value));
    if (field != v) {
        field = v;
        writer.layoutChanged = true;
    }
}

void closeFootnote() {
    const int queue = writer.noteQueue;
    const int last = popVirtualByte(queue);
    const int before = last >= 0 ? popVirtualByte(queue) : -1;
    if (before >= 0) pushVirtualByte(before, queue);
    if (last >= 0) pushVirtualByte(last, queue);
    if (!(before == VW_CR && last == VW_LF)) putVolkswriterText("\r\n");
    putVolkswriterText(writer.variant == VARIANT_3 ? "..FNOTE  OFF\r\n" : "..NOTE\r\n");
    writer.collecting = false;
}

int measureTextToSectionEnd() {
    uint8_t window[MEASURE_WINDOW];
    int kept = 0, counted = 0, lastText = 0, depth = 0;
    auto next = [&]() {
        if (kept == MEASURE_WINDOW) return -1;
        const int b = getByte();
        if (b >= 0) window[kept++] = static_cast<uint8_t>(b);
        return b;
    };
    for (int b; counted < MEASURE_TEXT_LIMIT && (b = next()) >= 0;) {
        if (b == DOC_ESC) {
            if (next() != DOC_GS) continue;
            char letters[3];
            bool cut = false;
            for (char& c : letters) {
                const int l = next();
                cut = cut || l < 0;
                c = static_cast<char>(l);
            }
            if (cut) break;
            if (depth == 0 && tokenInList(packTokenCode(letters), sectionEndTokens, std::size(sectionEndTokens))) break;
            ++depth;
        } else if (b == DOC_RS) {
            if (depth > 0) --depth;
        } else if (depth == 0 && b >= 0x20) {
            ++counted;
            if (b != ' ') lastText = counted;
        }
    }
    while (kept > 0) ungetByte(window[--kept]);
    return lastText;
}

// clang-format off
const VolkswriterControlRow controlRows[] = {
    {127, TOKEN_HARD_NEW_LINE, hardEnd, 0},
    {127, TOKEN_SECOND_PARAGRAPH_END, hardEnd, 0},
    {0x20, TOKEN_NO_BREAK_SPACE, skip, 0},
    {0x12, TOKEN_BOLD_ON, attribute, 0},
    {0x12, TOKEN_BOLD_OFF, attribute, 0},
    {0x20, TOKEN_HARD_SPACE, skip, 0},
    {127, TOKEN_MARK_PREVIOUS_CHARACTER, markPrevious, 0},
    {127, TOKEN_DECIMAL_TAB, kindTab, 0},
    {127, TOKEN_RIGHT_TAB, kindTab, 0},
    {127, TOKEN_SOFT_PAGE_BREAK, skip, 0},
    {127, TOKEN_FONT, pitch, 0},
    {0x00, TOKEN_LEADING_BLANK_FLAG, skip, 0},
    {0x1F, TOKEN_UNDERLINE_ON, attribute, 0},
    {0x1F, TOKEN_UNDERLINE_OFF, attribute, 0},
    {0x18, TOKEN_SUPERSCRIPT_ON, attribute, 0},
    {0x19, TOKEN_SUBSCRIPT_ON, attribute, 0},
    {0x19, TOKEN_SUBSCRIPT_OFF, attribute, 0},
    {0x18, TOKEN_SUPERSCRIPT_OFF, attribute, 0},
    {0x1C, TOKEN_STRIKE_OUT_ON, attribute, 0},
    {0x1C, TOKEN_STRIKE_OUT_OFF, attribute, 0},
    {0x1D, TOKEN_ITALIC_ON, attribute, 0},
    {0x1D, TOKEN_ITALIC_OFF, attribute, 0},
    {0x16, TOKEN_SOFT_NEW_LINE, softEnd, 0},
    {0x16, TOKEN_SOFT_HYPHEN_AT_LINE_END, softEnd, 0},
    {0x2D, TOKEN_HYPHEN_AT_LINE_END, softEnd, 0},
    {0x16, TOKEN_SOFT_HYPHEN_AT_PAGE_END, skip, 0},
    {0x2D, TOKEN_HYPHEN, skip, 0},
    {0x9C, TOKEN_SOFT_HYPHEN, skip, 0},
    {127, TOKEN_PC_CHARACTERS, rawHexFields, 0},
    {127, TOKEN_CONTROL_CHARACTER, rawHexField, 0},
    {0x0D, TOKEN_LINE_BREAK, skip, 0},
    {127, TOKEN_EXTENDED_TAB_MAP, tabStops, 0},
    {127, TOKEN_PAGE_LENGTH, pageSettings, 0},
    {127, TOKEN_PAGE_WIDTH, pageSettings, 0},
    {127, TOKEN_BOTTOM_MARGIN, pageSettings, 0},
    {127, TOKEN_TOP_MARGIN, pageSettings, 0},
    {127, TOKEN_TAB_MAP, tabStops, 0},
    {127, TOKEN_TAB_KINDS, tabStops, 0},
    {127, TOKEN_MARGINS, margins, 0},
    {127, TOKEN_LINE_SPACING, lineSpacing, 0},
    {127, TOKEN_JUSTIFICATION_ON, justify, 0},
    {127, TOKEN_JUSTIFICATION_OFF, justify, 0},
    {127, TOKEN_SPACE_AFTER, rpValue, 0},
    {127, TOKEN_PAGE_OFFSET, pageSettings, 0},
    {127, TOKEN_INDENT_TO_TAB_STOP, indentation, 0},
    {127, TOKEN_INDENT_BOTH_SIDES, indentation, 0},
    {127, TOKEN_PARAGRAPH_INDENTS, indentation, 0},
    {127, TOKEN_MARGIN_RELEASE, indentation, 0},
    {127, TOKEN_RIGHT_INDENT, indentation, 0},
    {127, TOKEN_COLUMN_BREAK_NEXT_CELL, softEndAlways, 0},
    {127, TOKEN_CENTRE, centre, 0},
    {127, TOKEN_DOCUMENT_IDENTIFICATION, skip, 0},
    {127, TOKEN_LINE_HEIGHT_IN_TWIPS, skip, 0},
    {127, TOKEN_SPACE_BEFORE, skip, 0},
    {127, TOKEN_PAGE_NUMBER_FIELD, pageNumberField, 0},
    {0x07, TOKEN_BELL_BREAK, skip, 0},
    {127, TOKEN_HEADER_FOOTER_END, headerEnd, 0},
    {127, TOKEN_FLUSH_RIGHT, tabOrFlushRight, 0},
    {127, TOKEN_COLUMN_DEFINITION, columnRecord, 0},
    {127, TOKEN_COLUMNS_ON, columnRecord, 0},
    {127, TOKEN_COLUMNS_OFF, columnRecord, 0},
    {127, TOKEN_KEEP_TOGETHER_OFF, skip, 2},
    {127, TOKEN_NOTE_START, noteStart, 2},
    {127, TOKEN_SECOND_NOTE_START, noteStart, 2},
    {127, TOKEN_NOTE_END, noteEnd, 2},
    {127, TOKEN_SECOND_NOTE_END, noteEnd, 2},
    {127, TOKEN_SECOND_LEFT_EDGE_RECORD, pageSettings, 0},
    {127, TOKEN_EXTENDED_CHARACTER, extendedCharacter, 0},
    // A plain tab: the flush-right row's handler, whose first field is absent.
    {127, TOKEN_TAB, tabOrFlushRight, 0},
};
const size_t CONTROL_ROWS = std::size(controlRows);

const DotCommandRow dotCommandRows[] = {
    {"PAGE", TOKEN_HARD_PAGE_BREAK, dotSkip, 0},
    {"PAGE", TOKEN_SECOND_HARD_PAGE_BREAK, dotSkip, 0},
    {"PAGE", TOKEN_SECTION_BREAK, dotSkip, 0},
    {"PAUSE", TOKEN_PAUSE, dotText, 0},
    {"SHOWMATH", TOKEN_SHOW_MATH, dotSkip, 0},
    {"HIDEMATH", TOKEN_HIDE_MATH, dotSkip, 0},
    {"FOOT", TOKEN_FOOTER_START, headerFooter, 0},
    {"HEAD", TOKEN_HEADER_START, headerFooter, 0},
    {"PGNO", TOKEN_PAGE_NUMBERING, pageNumber, 0},
    {"END", TOKEN_END_COMMAND, dotSkip, 0},
    {"CMD", TOKEN_PRINTER_COMMAND, printerCommand, 0},
    {"CMD", TOKEN_PRINTER_COMMAND_LINE, printerCommand, 0},
    {"FILE", TOKEN_FILE_INCLUSION, dotText, 0},
    {"NORM", TOKEN_ALL_ATTRIBUTES_OFF, dotSkip, 0},
    {"PRINT", TOKEN_PRINT_COMMAND, dotText, 0},
    {"VERB", TOKEN_VERBATIM_COMMAND, dotSkip, 0},
    {"COLUMN", TOKEN_COLUMN_COMMAND, dotSkip, 2},
    {"KEEP", TOKEN_KEEP_TOGETHER_ON, keep, 2},
    {"", TOKEN_DOT_COMMAND_LINE, dotLine, 1},
    {".", TOKEN_DOT_COMMAND_LINE, dotLine, 2},
};
const size_t DOT_COMMAND_ROWS = std::size(dotCommandRows);
// clang-format on

static_assert(std::size(controlRows) == 69 && std::size(dotCommandRows) == 20);

}  // namespace volkswriter
