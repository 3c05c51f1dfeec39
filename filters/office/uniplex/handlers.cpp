// The record handlers: the dispatcher over UniplexTokenTable and what each
// record does to the line, the attributes, the margins and the dot commands;
// running texts and notes.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "docstream/exceptions.h"
#include "docstream/measure.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/uniplex/writer.h"
#include "kernel/codepage.h"
#include "kernel/fontwidth.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace uniplex {

namespace {

// The code of the attribute rows no record selects: no record of the
// vocabulary has it.
constexpr TokenCode UNUSED_CODE = 0x7FFF;
constexpr bool codeIsUnused(TokenCode code) {
    for (const RecordKind& k : recordVocabulary)
        if (k.code == code) return false;
    return true;
}
static_assert(codeIsUnused(UNUSED_CODE));

constexpr size_t SECTION_BUFFER = 1024;
constexpr int REMARK_END = 80;
constexpr int INDEX_ENTRY_MAX = 70;
constexpr size_t INDEX_LOOK_AHEAD_MAX = 4096;
constexpr int32_t RIGHT_MARGIN_MAX = 198 * COLUMN_TWIPS;
constexpr int HANDLED = -1;

struct LanguageRow {
    uint16_t windowsId;
    uint16_t number;
    const char* name;
};
constexpr LanguageRow UniplexLanguageTable[] = {
    {1033, 1, "American"}, {2057, 44, "British"},   {3081, 44, "British"},   {1036, 33, "French"},
    {4108, 33, "French"},  {3084, 2, "Canadian-French"}, {1031, 49, "German"}, {2055, 49, "German"},
    {1040, 39, "Italian"}, {2064, 39, "Italian"},   {1030, 45, "Danish"},    {1043, 31, "Dutch"},
    {1044, 47, "Norwegian"}, {2068, 47, "Norwegian"}, {1034, 34, "Spanish"}, {2058, 34, "Spanish"},
    {1053, 46, "Swedish"},
};
static_assert(std::size(UniplexLanguageTable) == 17);

struct FontAliasRow {
    const char* name;
    const char* substitute;
};
constexpr FontAliasRow UniplexFontAlias[] = {
    {"Helvetica", "Helvetica"},
    {"Pica", "Courier"},
    {"Tms Rmn", "Times"},
    {"TmsRmn", "Times"},
    {"Times Roman", "Times"},
    {"New Century", "NewCenturySchlbk"},
    {"Avant Garde", "AvantGarde"},
    {"AvantGarde", "AvantGarde"},
    {"Zapf Chancery", "ZapfChancery"},
    {"ZapfChancery", "ZapfChancery"},
    {"Zapf Dingbats", "ZapfDingbats"},
    {"Dingbats", "ZapfDingbats"},
    {"Helvetica Narrow", "HelveticaCondonsed"},
    {"Helvetica-Narrow", "HelveticaCondensed"},
    {"Helv N", "HelveticaCondensed"},
};
static_assert(std::size(UniplexFontAlias) == 15);

// Code page 437 line-drawing characters and the letters that stand for them.
struct LineDrawPair {
    uint8_t character;
    char letter;
};
constexpr LineDrawPair UniplexLineDrawMap[] = {
    {196, 'A'}, {205, 'A'}, {179, 'B'}, {186, 'B'}, {197, 'C'}, {206, 'C'}, {215, 'C'}, {216, 'C'},
    {201, 'D'}, {213, 'D'}, {214, 'D'}, {218, 'D'}, {194, 'E'}, {203, 'E'}, {209, 'E'}, {210, 'E'},
    {183, 'F'}, {184, 'F'}, {187, 'F'}, {191, 'F'}, {180, 'G'}, {181, 'G'}, {182, 'G'}, {185, 'G'},
    {188, 'H'}, {189, 'H'}, {190, 'H'}, {217, 'H'}, {193, 'I'}, {202, 'I'}, {207, 'I'}, {208, 'I'},
    {192, 'J'}, {200, 'J'}, {211, 'J'}, {212, 'J'}, {195, 'K'}, {198, 'K'}, {199, 'K'}, {204, 'K'},
};
static_assert(std::size(UniplexLineDrawMap) == 40);

int hookBuffer = -1;
int hookPut(int byte) {
    pushVirtualByte(byte, hookBuffer);
    return 0;
}
int hookUnput() { return popVirtualByte(hookBuffer); }

// Passes over one field: to its US, or to an RS (left in the input) or the end;
// records inside it are passed over whole.
void skipField() {
    uint32_t depth = 0;
    for (;;) {
        const int b = getByte();
        if (b < 0) return;
        if (b == DOC_ESC) {
            ++depth;
        } else if (b == DOC_RS) {
            if (depth == 0) {
                ungetByte(b);
                return;
            }
            --depth;
        } else if (b == DOC_US && depth == 0) {
            return;
        }
    }
}

void skipFields(int n) {
    for (int i = 0; i < n; ++i) skipField();
}

void format(char* out, size_t size, const char* fmt, long value) { std::snprintf(out, size, fmt, value); }

void queueNumber(const char* fmt, long value) {
    char line[48];
    format(line, sizeof line, fmt, value);
    queueDotCommand(line);
}

// Moves a margin and keeps the line's width where its text ends.
void moveStart(UniplexLineState& s, int32_t before) {
    const int32_t after = s.firstLine ? s.indent : s.leftMargin;
    s.width += after - before;
}

int32_t lineStart(const UniplexLineState& s) { return s.firstLine ? s.indent : s.leftMargin; }

void putGraphic(char letter) {
    UniplexLineState& s = state();
    s.attributes |= ATTR_GRAPHIC;
    storeChar(static_cast<uint8_t>(letter), getCharWidth(static_cast<uint8_t>(letter)));
    state().attributes &= static_cast<uint16_t>(~ATTR_GRAPHIC);
}

char lineDrawLetter(int c) {
    for (const LineDrawPair& p : UniplexLineDrawMap)
        if (p.character == c) return p.letter;
    return 0;
}

// A page 437 character: a line-drawing letter, else the character in 8859-1.
bool putPcChar(int c) {
    if (c <= 0 || c > 255) return false;
    if (const char letter = lineDrawLetter(c)) {
        putGraphic(letter);
        return true;
    }
    const int t = convertCodePageChar(CODE_PAGE_PC, 8591, c);
    if (t < 0x20) return false;
    putChar(t);
    return true;
}

// ---- line content ---------------------------------------------------------------------------

int ensureBlank(TokenCode) {
    const UniplexLineState& s = state();
    if (s.length > 0 && s.text[s.length - 1] != ' ' && s.text[s.length - 1] != SOFT_HYPHEN) putChar(' ');
    return 0;
}

int endParagraph(TokenCode) {
    endLine(LineEnd::Paragraph);
    return 0;
}

int endHardLine(TokenCode) {
    endLine(LineEnd::Hard);
    return 0;
}

int handlePageBreak(TokenCode code) {
    if (code == TOKEN_SOFT_PAGE_BREAK) {
        putChar(' ');
    } else {
        endLine(LineEnd::Paragraph);
        queueDotCommand(".PA");
    }
    return 0;
}

int writeHyphen(TokenCode code) {
    putChar(code == TOKEN_HYPHEN ? '-' : SOFT_HYPHEN);
    return 0;
}

int writeDateField(TokenCode) {
    for (const char* p = "$DATE"; *p; ++p) putChar(*p);
    return 0;
}

int handlePageNumber(TokenCode code) {
    if (code == TOKEN_PAGE_NUMBER_FIELD) {
        if (writer.current == 2 && writer.column == nullptr) putChar('#');
        return 0;
    }
    skipFields(2);
    const int high = readHexField();
    const int low = readHexField();
    if (high < 0 && low < 0) return 0;
    queueNumber(".PN %ld", long(std::max(0, high)) * 256 + std::max(0, low));
    return 0;
}

// The character record, the hex character records, the spaces and the soft hyphen.
int writeSpecialChar(TokenCode code) {
    if (code == TOKEN_NO_BREAK_SPACE || code == TOKEN_HARD_SPACE) {
        putChar(NO_BREAK_SPACE);
        return 0;
    }
    if (code == TOKEN_SOFT_HYPHEN) {
        putChar(SOFT_HYPHEN);
        return 0;
    }
    if (code == TOKEN_FALLBACK_CHARACTER) {
        const int c = readHexField();
        if (c > 0 && c < 256) {
            const int t = convertCodePageChar(CODE_PAGE_PC, 8591, c);
            if (t >= 0x20) putChar(t);
        }
        return 0;
    }
    if (code == TOKEN_PC_CHARACTERS) {
        for (int c; (c = readHexField()) >= 0;) putPcChar(c);
        return 0;
    }
    // A character record: its code page and its character.
    const int page = readDecimalField();
    const int c = readHexField();
    skipToRecordEnd();
    bool stored = false;
    if (c > 0 && c < 256) {
        if (page == 8591) {
            if (c >= 0x20) {
                putChar(c);
                stored = true;
            }
        } else {
            const int pc = convertCodePageChar(page, CODE_PAGE_PC, c);
            if (pc >= 179 && pc <= 218) {
                putGraphic(lineDrawLetter(pc));
                stored = true;
            } else {
                const int t = convertCodePageChar(page, writer.pages8592 ? 8592 : 8591, c);
                if (t >= 0x20) {
                    putChar(t);
                    stored = true;
                }
            }
        }
    }
    // The fallback behind it: a plain byte or a fallback record, used only when
    // the character itself could not be given.
    if (takeRecordStart(TOKEN_FALLBACK_CHARACTER)) {
        const int f = readHexField();
        skipToRecordEnd();
        if (!stored) putPcChar(f);
    } else {
        const int b = getByte();
        if (b >= 0x20) {
            if (!stored) putChar(b);
        } else if (b >= 0) {
            ungetByte(b);
        }
    }
    return HANDLED;
}

int handleUniplexTab(TokenCode) {
    skipToRecordEnd();
    UniplexLineState& s = state();
    const int start = startColumn(s);
    const int column = s.length + start;
    const TabStopTable& t = docStream.tabStops;
    int index = 0;
    while (index < t.count && t.positions[index] <= column) ++index;
    if (index == t.count) index = 0;
    const int32_t blank = getCharWidth(' ');
    int32_t width;
    if (s.firstLine) {
        width = index * blank;
    } else {
        width = fillToTabStop(start, s.length, 1, 0, nullptr) * blank;
        s.lastBlank = s.length - 1;
    }
    storeChar(TAB_MARK, width);
    return HANDLED;
}

// ---- attributes --------------------------------------------------------------------------------

int applyAttribute(TokenCode code) {
    UniplexLineState& s = state();
    for (const UniplexAttributeRow& row : UniplexAttributeTable) {
        if (row.code != code) continue;
        if (row.set) s.attributes |= row.bit;
        else s.attributes &= static_cast<uint16_t>(~row.bit);
        break;
    }
    selectFontLetter();
    return 0;
}

uint16_t underlineBitOfMode(int mode) {
    switch (mode) {
    case 0: return ATTR_WORD_UNDERLINE;
    case 1: return ATTR_NOP_UNDERLINE;
    case 3: return ATTR_DOUBLE_UNDERLINE;
    default: return ATTR_UNDERLINE;
    }
}

int applyUnderline(TokenCode code) {
    UniplexLineState& s = state();
    if (code == TOKEN_UNDERLINE_MODE) {
        skipField();
        const int mode = readDecimalField();
        if (mode >= 0 && mode != s.underlineMode) {
            for (const uint16_t bit : {ATTR_WORD_UNDERLINE, ATTR_NOP_UNDERLINE, ATTR_UNDERLINE, ATTR_DOUBLE_UNDERLINE}) {
                if (s.attributes & bit) {
                    s.attributes &= static_cast<uint16_t>(~bit);
                    s.attributes |= underlineBitOfMode(mode);
                    break;
                }
            }
            s.underlineMode = mode;
        }
    } else if (code == TOKEN_UNDERLINE_ON) {
        s.attributes |= underlineBitOfMode(s.underlineMode);
    } else if (code == TOKEN_UNDERLINE_OFF) {
        s.attributes ^= underlineBitOfMode(s.underlineMode);
    } else {
        const uint16_t bit = s.underlineMode < 2 ? ATTR_NOP_UNDERLINE : ATTR_DOUBLE_UNDERLINE;
        if (code == TOKEN_DOUBLE_UNDERLINE_ON) s.attributes |= bit;
        else s.attributes ^= bit;
    }
    selectFontLetter();
    return 0;
}

// ---- paragraph layout ---------------------------------------------------------------------------

int setJustificationMode(TokenCode code) {
    UniplexLineState& s = state();
    if (code == TOKEN_JUSTIFICATION_ON) {
        s.justification = 3;
    } else if (code == TOKEN_JUSTIFICATION_OFF) {
        if (s.firstLine) s.justification = 0;
        else s.justificationOffWaiting = true;
    } else if (code == TOKEN_FLUSH_RIGHT) {
        if (readDecimalField() != 10) return handleUniplexTab(code);
        s.justification = 2;
    } else if (code == TOKEN_CENTRE || code == TOKEN_PARAGRAPH_CENTRED) {
        s.justification = 1;
    } else if (code == TOKEN_PARAGRAPH_RIGHT_ALIGNED) {
        s.justification = 2;
    } else {
        return 0;
    }
    buildRulerLine();
    return 0;
}

int applyMargins() {
    UniplexLineState& s = state();
    skipFields(2);
    int columns = readDecimalField();
    const int rightColumns = readDecimalField();
    const int leftTwips = readDecimalField();
    const int rightTwips = readDecimalField();
    if (columns < 1) columns = 1;
    const int32_t left = leftTwips >= 0 ? leftTwips : columns * COLUMN_TWIPS;
    int32_t right = s.savedRight;
    if (rightTwips >= 0) right = rightTwips;
    else if (rightColumns >= 0) right = rightColumns * COLUMN_TWIPS;
    if (s.firstLine) {
        const int32_t before = lineStart(s);
        s.leftMargin = s.savedLeft = s.indent = s.savedIndent = left;
        s.rightMargin = s.savedRight = right;
        moveStart(s, before);
    } else {
        s.marginsWaiting = true;
        s.waitingLeft = left;
        s.waitingRight = right;
    }
    buildRulerLine();
    return 0;
}

int applyIndentRecord(TokenCode code) {
    if (code == TOKEN_MARGINS) return applyMargins();
    UniplexLineState& s = state();
    if (!s.indentApplied) {
        s.indentApplied = true;
        int16_t line = 0, total = 0, given = 0;
        if (measureLineAheadInContext(s.leftMargin, &line, &total, &given, code, 0) == 0) {
            const int32_t before = lineStart(s);
            if (s.leftMargin + total >= 0) s.leftMargin += total;
            if (s.leftMargin + line >= 0) s.indent = s.leftMargin + line;
            if (given != 0) s.rightMargin = std::min(s.rightMargin - given, RIGHT_MARGIN_MAX);
            moveStart(s, before);
            buildRulerLine();
        }
    }
    skipToRecordEnd();
    acceptToken(TOKEN_MARGINS);
    return HANDLED;
}

// The header or footer margin: when it changes, less the lines of the last
// header (footer).
int writeSectionMargin(TokenCode code) {
    const bool header = code == TOKEN_HEADER_MARGIN;
    int32_t& margin = header ? writer.headerMargin : writer.footerMargin;
    const int v = readDecimalField();
    if (v >= 0 && v != margin) {
        margin = v;
        queueNumber(header ? ".HM %ld" : ".FM %ld", std::max(0, v - (header ? writer.headerLines : writer.footerLines)));
    }
    return 0;
}

int readTabStops(TokenCode code) {
    readTabStopRecords(code);
    buildRulerLine();
    return HANDLED;
}

int writeLineSpacing(TokenCode) {
    skipField();
    const int v = readDecimalField();
    if (v < 0) return 0;
    char line[32];
    std::snprintf(line, sizeof line, ".SP %d%s", v / 2, v % 2 ? ".5" : "");
    queueDotCommand(line);
    return 0;
}

int writePageMargin(TokenCode) {
    const int v = readDecimalField();
    if (v >= 0) queueNumber(".PM %ld", v);
    return 0;
}

int writePageLength(TokenCode) {
    skipFields(2);
    const int v = readDecimalField();
    if (v >= 0 && v != writer.pageLength) {
        writer.pageLength = v;
        queueNumber(".PL %ld", v);
    }
    return 0;
}

int writeNumberingStyle(TokenCode) {
    skipField();
    const int v = readHexField();
    if (v < 0) return 0;
    char line[16] = ".NS ";
    std::strcat(line, "RrAaNnTt" + (v & 7));
    queueDotCommand(line);
    return 0;
}

int selectUniplexFont(TokenCode) {
    UniplexLineState& s = state();
    skipFields(2);
    int pitch = readDecimalField();
    skipField();
    const int size = readDecimalField();
    if (pitch <= 0) pitch = 10;
    char name[FONT_NAME_MAX + 1] = {};
    int points;
    int result = 0;
    if (size <= 0) {
        points = 120 / pitch;
    } else {
        if (readTextField(name, FONT_NAME_MAX) == DOC_RS) result = HANDLED;
        points = size / 20;
    }
    points = std::clamp(points, 1, 999);
    if (name[0]) {
        const size_t n = std::strlen(name);
        for (const FontAliasRow& a : UniplexFontAlias) {
            if (std::strlen(a.name) >= n && findTextNoCase(a.name, name) == a.name) {
                std::snprintf(name, sizeof name, "%s", a.substitute);
                break;
            }
        }
    } else {
        std::strcpy(name, "COURIER");
    }
    std::strcpy(s.fontName, name);
    if (points != s.points) {
        s.points = static_cast<int16_t>(points);
        s.lineHeight = static_cast<int16_t>(points * 20);
        buildRulerLine();
    }
    char command[sizeof s.fontCommand];
    std::snprintf(command, sizeof command, ".FN NORMAL, %s, %d", name, points);
    selectFontWidths(name, static_cast<int16_t>(points), 0);
    if (s.length > 0) {
        std::strcpy(s.deferredFont, command);
    } else {
        std::strcpy(s.fontCommand, command);
        s.lineFlags |= LINE_DOTS_PENDING;
    }
    selectFontLetter();
    return result;
}

int setLanguageCommand(TokenCode) {
    UniplexLineState& s = state();
    const int id = readDecimalField();
    if (id < 0 || id == s.languageId) return 0;
    for (const LanguageRow& row : UniplexLanguageTable) {
        if (row.windowsId != id) continue;
        std::snprintf(s.languageCommand, sizeof s.languageCommand, ".UP 1 %03u %s", row.number, row.name);
        s.languageId = static_cast<uint16_t>(id);
        s.lineFlags |= LINE_DOTS_PENDING;
        break;
    }
    return 0;
}

int writeRemark(TokenCode) {
    if (writer.inRemark) {
        skipRestOfRecord();
        return HANDLED;
    }
    writer.inRemark = true;
    char line[REMARK_END + 1] = ".RE ";
    int n = 4;
    for (;;) {
        const int b = getByte();
        if (b < 0) break;
        if (b == DOC_US || b == DOC_RS) {
            ungetByte(b);
            break;
        }
        if (b < 0x20) {
            if (b == DOC_ESC) dispatchUniplexToken();
            continue;
        }
        if (n < REMARK_END) line[n++] = static_cast<char>(b);
    }
    line[n] = 0;
    writer.inRemark = false;
    queueAndFlush(line);
    return 0;
}

// Takes an index entry from the text ahead: every byte read goes back.
void takeEntryAhead(char* entry) {
    static uint8_t kept[INDEX_LOOK_AHEAD_MAX];
    size_t count = 0;
    int n = 0;
    auto next = [&]() -> int {
        if (count == INDEX_LOOK_AHEAD_MAX) return -1;
        const int b = getByte();
        if (b >= 0) kept[count++] = static_cast<uint8_t>(b);
        return b;
    };
    bool done = false;
    while (!done && n < INDEX_ENTRY_MAX) {
        const int b = next();
        if (b < 0) break;
        if (b >= 0x20) {
            entry[n++] = static_cast<char>(b);
            continue;
        }
        if (b != DOC_ESC) continue;
        const int g = next();
        if (g < 0) break;
        if (g != DOC_GS) {
            ungetByte(kept[--count]);
            continue;
        }
        char letters[3];
        bool cut = false;
        for (char& c : letters) {
            const int l = next();
            cut = cut || l < 0;
            c = static_cast<char>(l);
        }
        if (cut) break;
        const TokenCode code = packTokenCode(letters);
        if (code == TOKEN_END_OF_MARKED_TEXT) break;
        if ((code == TOKEN_HARD_NEW_LINE || code == TOKEN_SOFT_NEW_LINE) && n > 0) break;
        if (code == TOKEN_TAB) entry[n++] = ' ';
        // The rest of the record, nested records included.
        for (uint32_t depth = 1; depth > 0;) {
            const int r = next();
            if (r < 0) {
                done = true;
                break;
            }
            if (r == DOC_ESC) ++depth;
            else if (r == DOC_RS) --depth;
        }
    }
    entry[n] = 0;
    while (count > 0) ungetByte(kept[--count]);
}

int writeIndexEntry(TokenCode) {
    const int kind = readHexField();
    char entry[INDEX_ENTRY_MAX + 1] = {};
    const int end = readTextField(entry, INDEX_ENTRY_MAX);
    char line[INDEX_ENTRY_MAX + 8];
    const char* command = kind > 31 ? ".IC " : ".IX ";
    if (entry[0]) {
        std::snprintf(line, sizeof line, "%s%s", command, entry);
        queueDotCommand(line);
        return end == DOC_RS ? HANDLED : 0;
    }
    if (end == DOC_US) skipToRecordEnd();
    takeEntryAhead(entry);
    if (entry[0]) {
        std::snprintf(line, sizeof line, "%s%s", command, entry);
        queueDotCommand(line);
    }
    return HANDLED;
}

// ---- running texts and notes -------------------------------------------------------------------

void copyBufferOut(int number) {
    uint8_t block[4096];
    for (size_t n; (n = readVirtualBytes(number, block, sizeof block)) > 0;)
        for (size_t i = 0; i < n; ++i) putByte(block[i]);
}

// After a running text or note: the state it returns to states its font again
// when the section wrote another one, and its font widths are made current.
void returnTo(int index, const UniplexLineState& section) {
    writer.current = index;
    UniplexLineState& r = writer.states[index];
    if (section.lastFontCommand[0] && std::strcmp(section.lastFontCommand, r.fontCommand) != 0)
        r.lastFontCommand[0] = 0;
    if (r.fontName[0]) selectFontWidths(r.fontName, r.points, 0);
}

void startSection(UniplexLineState& s, int buffer, int32_t right, const UniplexLineState& from) {
    freeDotQueue(s.queue);
    initLineState(s);
    s.rightMargin = s.savedRight = right;
    s.languageId = from.languageId;
    s.lastLanguageId = from.lastLanguageId;
    std::memcpy(s.languageCommand, from.languageCommand, sizeof s.languageCommand);
    s.buffer = buffer;
}

void finishRunning() {
    UniplexLineState& h = writer.states[2];
    finishOpenLine();
    const int lines = h.lineCount;
    closeOutputTo(writer.runningReturn);
    if (writer.runningIsFooter) {
        writer.footerLines = lines;
        if (writer.footerMargin >= 0) queueNumber(".FM %ld", std::max(0, writer.footerMargin - lines));
        queueNumber(".FO %ld", lines);
    } else {
        writer.headerLines = lines;
        if (writer.headerMargin >= 0) queueNumber(".HM %ld", std::max(0, writer.headerMargin - lines));
        queueNumber(".HE %ld", lines);
    }
    flushDotCommands();
    copyBufferOut(h.buffer);
    deleteVirtualBuffer(h.buffer);
    h.buffer = -1;
    writer.runningOpen = false;
    returnTo(writer.runningReturn, h);
    writeRulerLine(true);
}

void finishNote() {
    UniplexLineState& n = writer.states[1];
    finishOpenLine();
    closeOutputTo(writer.noteReturn);
    queueAndFlush(".FS");
    copyBufferOut(n.buffer);
    deleteVirtualBuffer(n.buffer);
    n.buffer = -1;
    queueDotCommand(".FE");
    flushDotCommands();
    writer.noteOpen = false;
    returnTo(writer.noteReturn, n);
    writeRulerLine(true);
}

int handleRunningText(TokenCode code) {
    if (writer.column) return 0;
    if (code == TOKEN_HEADER_FOOTER_END) {
        if (!writer.runningOpen) return 0;
        if (writer.noteOpen && writer.noteReturn == 2) finishNote();
        skipField();
        const int flag = readHexField();
        writer.runningIsFooter = flag >= 0 && (flag & 0x02);
        finishRunning();
        return 0;
    }
    if (writer.runningOpen || writer.current == 2) return 0;
    skipFields(2);
    flushDotCommands();
    skipField();
    const int right = readDecimalField();
    const int buffer = createVirtualBuffer(SECTION_BUFFER);
    if (buffer < 0) return EXIT_NO_MEMORY;
    writer.runningReturn = writer.current;
    startSection(writer.states[2], buffer, right > 0 ? right * COLUMN_TWIPS : DEFAULT_RIGHT, state());
    writer.current = 2;
    writer.runningOpen = true;
    writer.runningIsFooter = code == TOKEN_FOOTER_START;
    buildRulerLine();
    closeOutputTo(2);
    return 0;
}

int handleUniplexNote(TokenCode code) {
    if (writer.column) return 0;
    if (code == TOKEN_NOTE_END || code == TOKEN_SECOND_NOTE_END) {
        if (!writer.noteOpen) return 0;
        if (writer.runningOpen && writer.runningReturn == 1) finishRunning();
        finishNote();
        return 0;
    }
    if (code != TOKEN_NOTE_START && code != TOKEN_SECOND_NOTE_START) return 0;
    if (writer.noteOpen || writer.current == 1) return 0;
    int number = 0;
    if (code == TOKEN_NOTE_START) {
        skipField();
        const int high = readHexField();
        const int low = readHexField();
        number = std::max(0, high) * 256 + std::max(0, low);
        skipFields(5);
    } else {
        skipFields(3);
    }
    const int width = readDecimalField();
    const int buffer = createVirtualBuffer(SECTION_BUFFER);
    if (buffer < 0) return EXIT_NO_MEMORY;
    putChar(NOTE_MARK);
    if (number != 0) {
        if (writer.noteCount > 0) queueAndFlush(".FTS");
        ++writer.noteCount;
    } else if (writer.noteCount != 0) {
        queueAndFlush(".FTD");
        writer.noteCount = 0;
    }
    const UniplexLineState& from = state();
    UniplexLineState& n = writer.states[1];
    startSection(n, buffer, width > 0 ? width * COLUMN_TWIPS : DEFAULT_RIGHT, from);
    std::memcpy(n.fontCommand, from.fontCommand, sizeof n.fontCommand);
    writer.noteReturn = writer.current;
    writer.current = 1;
    writer.noteOpen = true;
    buildRulerLine();
    closeOutputTo(1);
    putChar(NOTE_MARK);
    return 0;
}

int ignoreRecord(TokenCode) { return 0; }

}  // namespace

const UniplexAttributeRow UniplexAttributeTable[ATTRIBUTE_ROWS] = {
    {"GRAPHIC", UNUSED_CODE, ATTR_GRAPHIC, 1, '['},
    {"NOP", UNUSED_CODE, ATTR_BOLD | ATTR_UNDERLINE, 1, 'E'},
    {"NOP", UNUSED_CODE, ATTR_BOLD | ATTR_WORD_UNDERLINE, 1, 'E'},
    {"WORDUNDERLINE", UNUSED_CODE, ATTR_WORD_UNDERLINE, 1, 'D'},
    {"NOP", UNUSED_CODE, ATTR_NOP_UNDERLINE, 1, 'N'},
    {"UNDERLINE", UNUSED_CODE, ATTR_UNDERLINE, 1, 'C'},
    {"DOUBLEUNDERLINE", UNUSED_CODE, ATTR_DOUBLE_UNDERLINE, 1, 'M'},
    {"BOLD", TOKEN_BOLD_ON, ATTR_BOLD, 1, 'A'},
    {"NOP", TOKEN_BOLD_OFF, ATTR_BOLD, 0, ' '},
    {"ITALIC", TOKEN_ITALIC_ON, ATTR_ITALIC, 1, 'I'},
    {"NOP", TOKEN_ITALIC_OFF, ATTR_ITALIC, 0, ' '},
    {"STRIKEOUT", TOKEN_STRIKE_OUT_ON, ATTR_STRIKEOUT, 1, 'V'},
    {"NOP", TOKEN_STRIKE_OUT_OFF, ATTR_STRIKEOUT, 0, ' '},
    {"SUPERSCRIPT", TOKEN_SUPERSCRIPT_ON, ATTR_SUPERSCRIPT, 1, 'J'},
    {"NOP", TOKEN_SUPERSCRIPT_OFF, ATTR_SUPERSCRIPT, 0, ' '},
    {"SUBSCRIPT", TOKEN_SUBSCRIPT_ON, ATTR_SUBSCRIPT, 1, 'K'},
    {"NOP", TOKEN_SUBSCRIPT_OFF, ATTR_SUBSCRIPT, 0, ' '},
};

const UniplexTokenRow UniplexTokenTable[TOKEN_ROWS + 1] = {
    {TOKEN_SOFT_NEW_LINE, ensureBlank},
    {TOKEN_HARD_NEW_LINE, endParagraph},
    {TOKEN_SECOND_PARAGRAPH_END, endParagraph},
    {TOKEN_LINE_BREAK, endHardLine},
    {TOKEN_SOFT_PAGE_BREAK, handlePageBreak},
    {TOKEN_HARD_PAGE_BREAK, handlePageBreak},
    {TOKEN_BOLD_ON, applyAttribute},
    {TOKEN_BOLD_OFF, applyAttribute},
    {TOKEN_ITALIC_ON, applyAttribute},
    {TOKEN_ITALIC_OFF, applyAttribute},
    {TOKEN_STRIKE_OUT_ON, applyAttribute},
    {TOKEN_STRIKE_OUT_OFF, applyAttribute},
    {TOKEN_SUPERSCRIPT_ON, applyAttribute},
    {TOKEN_SUPERSCRIPT_OFF, applyAttribute},
    {TOKEN_SUBSCRIPT_ON, applyAttribute},
    {TOKEN_SUBSCRIPT_OFF, applyAttribute},
    {TOKEN_REMARK, writeRemark},
    {TOKEN_UNDERLINE_MODE, applyUnderline},
    {TOKEN_UNDERLINE_ON, applyUnderline},
    {TOKEN_UNDERLINE_OFF, applyUnderline},
    {TOKEN_DOUBLE_UNDERLINE_ON, applyUnderline},
    {TOKEN_DOUBLE_UNDERLINE_OFF, applyUnderline},
    {TOKEN_LEADING_BLANK_FLAG, ignoreRecord},
    {TOKEN_JUSTIFICATION_ON, setJustificationMode},
    {TOKEN_JUSTIFICATION_OFF, setJustificationMode},
    {TOKEN_FLUSH_RIGHT, setJustificationMode},
    {TOKEN_END_OF_FLUSH_RIGHT, setJustificationMode},
    {TOKEN_CENTRE, setJustificationMode},
    {TOKEN_END_OF_CENTRE, setJustificationMode},
    {TOKEN_PARAGRAPH_CENTRED, setJustificationMode},
    {TOKEN_PARAGRAPH_RIGHT_ALIGNED, setJustificationMode},
    {TOKEN_MARGINS, applyIndentRecord},
    {TOKEN_MARGIN_RELEASE, applyIndentRecord},
    {TOKEN_INDENT_BOTH_SIDES, applyIndentRecord},
    {TOKEN_INDENT_TO_TAB_STOP, applyIndentRecord},
    {TOKEN_PARAGRAPH_INDENTS, applyIndentRecord},
    {TOKEN_RIGHT_INDENT, applyIndentRecord},
    {TOKEN_INDENT_RESET, applyIndentRecord},
    {TOKEN_HEADER_MARGIN, writeSectionMargin},
    {TOKEN_FOOTER_MARGIN, writeSectionMargin},
    {TOKEN_EXTENDED_TAB_MAP, readTabStops},
    {TOKEN_TAB_MAP, readTabStops},
    {TOKEN_TAB, handleUniplexTab},
    {TOKEN_DECIMAL_TAB, handleUniplexTab},
    {TOKEN_LINE_SPACING, writeLineSpacing},
    {TOKEN_PAGE_OFFSET, writePageMargin},
    {TOKEN_PAGE_LENGTH, writePageLength},
    {TOKEN_NUMBERING_LEVEL_MARK, writeNumberingStyle},
    {TOKEN_FONT, selectUniplexFont},
    {TOKEN_EXTENDED_CHARACTER, writeSpecialChar},
    {TOKEN_FALLBACK_CHARACTER, writeSpecialChar},
    {TOKEN_PC_CHARACTERS, writeSpecialChar},
    {TOKEN_NO_BREAK_SPACE, writeSpecialChar},
    {TOKEN_HARD_SPACE, writeSpecialChar},
    {TOKEN_SOFT_HYPHEN, writeSpecialChar},
    {TOKEN_PAGE_NUMBER_FIELD, handlePageNumber},
    {TOKEN_PAGE_NUMBERING, handlePageNumber},
    {TOKEN_COLUMN_DEFINITION, defineColumns},
    {TOKEN_COLUMNS_ON, collectColumns},
    {TOKEN_COLUMN_BREAK_NEXT_CELL, columnBreak},
    {TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL, columnBreak},
    {TOKEN_FOOTER_START, handleRunningText},
    {TOKEN_HEADER_START, handleRunningText},
    {TOKEN_HEADER_FOOTER_END, handleRunningText},
    {TOKEN_NOTE_START, handleUniplexNote},
    {TOKEN_SECOND_NOTE_START, handleUniplexNote},
    {TOKEN_NOTE_NUMBER_MARK_ON, handleUniplexNote},
    {TOKEN_NOTE_NUMBER_MARK_OFF, handleUniplexNote},
    {TOKEN_NOTE_AUXILIARY_RECORD_3, handleUniplexNote},
    {TOKEN_NOTE_AUXILIARY_RECORD_4, handleUniplexNote},
    {TOKEN_NOTE_END, handleUniplexNote},
    {TOKEN_SECOND_NOTE_END, handleUniplexNote},
    {TOKEN_INDEX_OR_CONTENTS_MARK, writeIndexEntry},
    {TOKEN_HYPHEN, writeHyphen},
    {TOKEN_SOFT_HYPHEN_AT_LINE_END, writeHyphen},
    {TOKEN_PICTURE_FRAME, exportPicture},
    {TOKEN_KEEP_TOGETHER_ON, ignoreRecord},
    {TOKEN_KEEP_TOGETHER_OFF, ignoreRecord},
    {TOKEN_LANGUAGE, setLanguageCommand},
    {TOKEN_DATE_TIME_FIELD, writeDateField},
    {0, nullptr},
};

void closeOutputTo(int stateIndex) {
    const int buffer = writer.states[stateIndex].buffer;
    if (buffer >= 0) {
        hookBuffer = buffer;
        setOutputHook(hookPut, hookUnput);
    } else {
        clearOutputHook();
    }
}

// The header of the given record (ESC GS and its letters, case ignored) comes
// next: it is read and true answered. Otherwise what was read goes back.
bool takeRecordStart(TokenCode code) {
    const char* letters = unpackTokenCode(code);
    int read[5];
    int n = 0;
    bool match = true;
    for (int i = 0; i < 5 && match; ++i) {
        const int b = getByte();
        if (b < 0) break;
        read[n++] = b;
        if (i == 0) match = b == DOC_ESC;
        else if (i == 1) match = b == DOC_GS;
        else match = toUpperAscii(b) == toUpperAscii(static_cast<uint8_t>(letters[i - 2]));
    }
    if (match && n == 5) return true;
    while (n > 0) ungetByte(read[--n]);
    return false;
}

void dispatchUniplexToken() {
    const int b = getByte();
    if (b != DOC_GS) {
        if (b >= 0) ungetByte(b);
        return;
    }
    char letters[4] = {};
    for (int i = 0; i < 3; ++i) {
        const int l = getByte();
        if (l < 0) return;
        letters[i] = static_cast<char>(l);
    }
    const TokenCode code = packTokenCode(letters);
    std::memcpy(docStream.tokenBuffer, letters, sizeof letters);
    docStream.currentToken = code;
    for (const UniplexTokenRow* row = UniplexTokenTable; row->handler; ++row) {
        if (row->code != code) continue;
        if (row->handler(code) != HANDLED) skipToRecordEnd();
        return;
    }
    reportUnknownToken(letters);
}

void endOpenSections() {
    for (;;) {
        if (writer.current == 1 && writer.noteOpen) finishNote();
        else if (writer.current == 2 && writer.runningOpen) finishRunning();
        else return;
    }
}

}  // namespace uniplex
