// The DEF writer: output routines, the pending commands, the record handlers,
// the main loop and the run.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/def/def.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace def {

DefWriterState defWriter;

namespace {

DefWriterState& W = defWriter;

// A decimal field, 0 when it is missing.
int32_t decimalOrZero() {
    const int v = readDecimalField();
    return v < 0 ? 0 : v;
}

// Skips to the record's end unless the previous reader stopped at its RS.
void endOfRecord() { skipRestOfRecord(); }

int32_t indentColumn() { return W.leftMargin + (W.shiftLeft + W.indentLeft) / 24; }

// The first stop right of a column, tabCount when none.
int stopRightOf(int64_t column10) {
    int i = 0;
    while (i < W.tabCount && int64_t(W.tabs[i].position) * 10 <= column10) ++i;
    return i;
}

void moveTabIndexToIndent() { W.tabIndex = stopRightOf(int64_t(indentColumn()) * 10); }

void writeMarginsCommand() {
    const int32_t v[4] = {W.leftMargin * 24, (W.pageWidth - W.rightMargin) * 24, W.topMargin * 240, 240};
    writeDefCommandNumbers("PGM", v, 4);
}

void writePageSize() {
    const int32_t v[2] = {W.pageWidth * 24, W.pageLength * 24};
    writeDefCommandNumbers("PGS", v, 2);
}

void writeOne(const char* word, int32_t value) { writeDefCommandNumbers(word, &value, 1); }

// $(IL l)$(IR r) and $(IF f) when a first-line indent is set.
void writeIndentCommands() {
    writeOne("IL", W.shiftLeft + W.indentLeft);
    writeOne("IR", W.shiftRight + W.indentRight);
    if (W.shiftFirst + W.indentFirst != 0) writeOne("IF", W.shiftFirst + W.indentFirst);
}

// Moves the output on to the next stop: one tab character.
void writeTabToNextStop() {
    const int next = stopRightOf(W.column10);
    putDefByte(0x09);
    if (next < W.tabCount) {
        W.column10 = int64_t(W.tabs[next].position) * 10;
        W.tabIndex = next + 1;
    } else {
        W.column10 += W.columnWidth10;
    }
    W.lineHasText = true;
}

// Inserts the indent commands before the last $(SB) written: the output is
// taken back to it (at most TAKE_BACK_MAX bytes, and never into an earlier
// definition) and put back behind them. Without a $(SB) in reach the bytes go
// back unchanged and the commands are written where the output stands.
void insertIndentCommands() {
    uint8_t back[TAKE_BACK_MAX];
    int n = 0;
    bool found = false;
    while (n < TAKE_BACK_MAX) {
        if (W.routing && W.queue.bytes <= W.definitionStart) break;
        const int b = takeBackDefByte();
        if (b < 0) break;
        back[n++] = static_cast<uint8_t>(b);
        if (n >= 5 && std::memcmp(back + n - 5, ")BS($", 5) == 0) {
            found = true;
            break;
        }
    }
    const int keep = W.lastByte;
    if (!found) {
        while (n > 0) putDefByte(back[--n]);
    }
    writeDefCommand("IL0");
    writeDefCommand("IF0");
    writeOne("IL", W.shiftLeft + W.indentLeft);
    writeOne("IF", W.shiftFirst + W.indentFirst);
    while (n > 0) putDefByte(back[--n]);
    if (!found) return;
    W.lastByte = keep;
}

bool anyPending() {
    return W.pendingSB || W.pendingSC || W.pendingIndent || W.pendingSkip || W.pendingInsert || W.centreEnded ||
           W.flushEnded || W.justifyEnded;
}

// A special character: its DEF number, '_' in variant 1.
void writeSpecial(uint32_t code);

void readCodePageFile() {
    if (checkFileExists(CODE_PAGE_FILE) != 0) return;  // missing, or not a regular file
    const int h = openFile(CODE_PAGE_FILE, OPEN_READ);
    if (h < 0) return;
    auto* text = static_cast<uint8_t*>(allocTracked(CODE_PAGE_FILE_MAX));
    if (text == nullptr) {
        closeFile(h);
        return;
    }
    uint32_t got = 0;
    while (got < CODE_PAGE_FILE_MAX) {
        const int32_t r = readFile(h, text + got, CODE_PAGE_FILE_MAX - got);
        if (r <= 0) break;
        got += static_cast<uint32_t>(r);
    }
    closeFile(h);
    parseCodePage(text, got, W.charTable);
    freeTracked(text);
    W.charTableRead = true;
}

void writeSpecial(uint32_t code) {
    if (!W.charTableRead) readCodePageFile();
    if (anyPending()) flushDefPending();
    if (W.variant1) {
        putDefByte('_');
    } else {
        writeOne("SO", defCharNumber(code < 256 ? W.charTable[code] : UNMAPPED_CHARACTER));
    }
    W.column10 += W.columnWidth10;
    W.lineHasText = true;
}

void beginDefinition() {
    if (W.queue.buffer < 0) {
        W.queue.buffer = createVirtualBuffer(QUEUE_BUFFER);
        if (W.queue.buffer < 0) fatalExit(EXIT_NO_MEMORY);
    }
    W.saved = DefContext{W.leftMargin,  W.rightMargin,   W.pendingSB,   W.pendingSC, W.pendingIndent,
                         W.pendingSkip, W.pendingInsert, W.lineHasText, W.lastByte, W.column10};
    W.pendingSB = W.pendingSC = W.pendingIndent = W.pendingSkip = W.pendingInsert = false;
    W.lineHasText = false;
    W.lastByte = -1;
    W.routing = true;
    ++W.definitionCounter;
    writeDefCommand("DH");
    W.definitionStart = W.queue.bytes;
}

void endDefinition() {
    const DefContext& s = W.saved;
    W.routing = false;
    W.leftMargin = s.leftMargin;
    W.rightMargin = s.rightMargin;
    W.pendingSB = s.pendingSB;
    W.pendingSC = s.pendingSC;
    W.pendingIndent = s.pendingIndent;
    W.pendingSkip = s.pendingSkip;
    W.pendingInsert = s.pendingInsert;
    W.lineHasText = s.lineHasText;
    W.lastByte = s.lastByte;
    W.column10 = s.column10;
}

// A code-page number: digits to the first other byte; false when none came.
// Values above 65535 are kept as 65536 (never taken).
bool codePageNumber(const uint8_t*& p, const uint8_t* end, uint32_t& value) {
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
        if (p < end && *p == ';') {
            while (p < end && *p != '\n') ++p;
            continue;
        }
        break;
    }
    if (p >= end || *p < '0' || *p > '9') return false;
    value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > 65535) value = 65536;
        ++p;
    }
    return true;
}

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void resetDefWriterState() {
    W = DefWriterState{};
    std::memcpy(W.charTable, DefCharTable, sizeof W.charTable);
}

int putDefByte(int byte) {
    W.lastByte = byte;
    if (W.routing) {
        pushVirtualByte(byte, W.queue.buffer);
        ++W.queue.bytes;
        return 0;
    }
    return putCountedByte(byte);
}

int takeBackDefByte() {
    if (W.routing) {
        if (W.queue.bytes == 0) return -1;
        const int b = popVirtualByte(W.queue.buffer);
        if (b >= 0) --W.queue.bytes;
        return b;
    }
    const int b = unputByte();
    if (b >= 0) addOutputCount(-1);
    return b;
}

void writeDefText(const char* text) {
    for (; *text; ++text) putDefByte(static_cast<uint8_t>(*text));
}

void openDefCommand(const char* word) {
    putDefByte('$');
    putDefByte('(');
    writeDefText(word);
}

void closeDefCommand() { putDefByte(')'); }

void writeDefCommand(const char* word) {
    openDefCommand(word);
    closeDefCommand();
}

void writeDefNumber(int32_t value) {
    uint16_t v = static_cast<uint16_t>(value);
    char digits[6];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v = static_cast<uint16_t>(v / 10);
    } while (v != 0);
    while (n > 0) putDefByte(digits[--n]);
}

void writeDefCommandNumbers(const char* word, const int32_t* values, int count) {
    openDefCommand(word);
    for (int i = 0; i < count; ++i) {
        if (i > 0) putDefByte(',');
        writeDefNumber(values[i]);
    }
    closeDefCommand();
}

void flushDefPending() {
    if (W.pendingInsert) {
        W.pendingInsert = false;
        W.pendingIndent = false;
        insertIndentCommands();
        return;
    }
    if (W.centreEnded) {
        W.centreEnded = false;
        W.modes &= static_cast<uint16_t>(~MODE_CENTRE);
        writeDefCommand(W.modes & MODE_FLUSH_RIGHT ? "RF" : W.modes & MODE_JUSTIFY ? "JS" : "LF");
    }
    if (W.flushEnded) {
        W.flushEnded = false;
        W.modes &= static_cast<uint16_t>(~MODE_FLUSH_RIGHT);
        writeDefCommand(W.modes & MODE_CENTRE ? "CN" : W.modes & MODE_JUSTIFY ? "JS" : "LF");
    }
    if (W.justifyEnded) {
        W.justifyEnded = false;
        W.modes &= static_cast<uint16_t>(~MODE_JUSTIFY);
        writeDefCommand(W.modes & MODE_CENTRE ? "CN" : W.modes & MODE_FLUSH_RIGHT ? "RF" : "LF");
    }
    if (W.pendingIndent) {
        W.pendingIndent = false;
        writeIndentCommands();
    }
    if (W.pendingSkip) {
        W.pendingSkip = false;
        writeDefCommand("SK");
        if (!W.pendingSB) writeDefCommand("SB");
    }
    if (W.pendingSC) {
        W.pendingSC = false;
        writeDefCommand("SC");
        if (!W.pendingSB) writeDefCommand("SB");
    }
    if (W.pendingSB) {
        W.pendingSB = false;
        writeDefCommand("SB");
    }
}

void writeDefTextByte(int byte) {
    if (anyPending()) flushDefPending();
    if (byte == '$') {
        writeDefCommand("SA");
    } else {
        putDefByte(byte);
    }
    W.column10 += W.columnWidth10;
    W.lineHasText = true;
}

const char* underlineWord(int32_t style, bool variant1, bool on) {
    if (style == 1 || style == 3) return on ? "DY" : "DN";
    if (style != 0 || variant1) return on ? "UY" : "UN";
    return on ? "VY" : "VN";
}

const char* matchDefFont(const char* name) {
    char wanted[FONT_NAME_MAX + 1];
    size_t n = 0;
    for (const char* p = name; *p && n < FONT_NAME_MAX; ++p) {
        const char c = *p;
        if (c == ' ') continue;
        wanted[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    wanted[n] = '\0';
    for (const DefFontRow& row : DefFontTable) {
        for (const char* candidate : row.names) {
            if (candidate == nullptr) break;
            size_t i = 0;
            const char* p = candidate;
            for (; *p; ++p) {
                if (*p == ' ') continue;
                const char c = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p + 32) : *p;
                if (i >= n || wanted[i] != c) break;
                ++i;
            }
            if (*p == '\0' && i == n) return row.names[0];
        }
    }
    return nullptr;
}

void parseCodePage(const uint8_t* text, size_t size, uint16_t* table) {
    const uint8_t* p = text;
    const uint8_t* end = text + size;
    // A leading word of letters (the first 51 bytes, comments aside, hold a letter).
    bool letters = false;
    for (size_t i = 0; i < size && i < 51; ++i) {
        if (text[i] == ';') {
            while (i < size && i < 51 && text[i] != '\n') ++i;
        } else if (isLetter(text[i])) {
            letters = true;
            break;
        }
    }
    uint32_t c = 0, d = 0;
    if (letters) {
        for (;;) {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
            if (p < end && *p == ';') {
                while (p < end && *p != '\n') ++p;
                continue;
            }
            break;
        }
        for (int k = 0; k < 10 && p < end && isLetter(*p); ++k) ++p;
        if (!codePageNumber(p, end, c)) return;  // the word's number, not used
    }
    while (codePageNumber(p, end, c) && codePageNumber(p, end, d)) {
        if (d <= 255 && c <= 65535) table[d] = static_cast<uint16_t>(c);
    }
}

uint16_t defCharNumber(uint32_t number) { return static_cast<uint16_t>(number); }

// ---- handlers ------------------------------------------------------------------------

int paragraphEnd(int, TokenCode) {
    endOfRecord();
    for (int32_t i = 0; i < W.extraStarts; ++i) writeDefCommand("SB");
    if (W.pendingSB) writeDefCommand("SB");
    if (W.modes & MODE_INDENT) {
        W.modes &= static_cast<uint16_t>(~MODE_INDENT);
        W.indentFirst = W.indentLeft = W.indentRight = 0;
        W.pendingIndent = true;
    }
    moveTabIndexToIndent();
    W.pendingSB = true;
    W.column10 = int64_t(W.leftMargin) * 10;
    W.lineHasText = false;
    return 0;
}

int lineEnd(int, TokenCode) {
    endOfRecord();
    moveTabIndexToIndent();
    if (W.lastByte != ' ' && W.lastByte != '~') putDefByte(' ');
    W.column10 = int64_t(indentColumn()) * 10;
    W.lineHasText = false;
    return 0;
}

int pageBreak(int, TokenCode code) {
    endOfRecord();
    writeDefText(code == TOKEN_SECOND_HARD_PAGE_BREAK ? "$(PGNN,Y,0)" : "$(PGNN,N,0)");
    W.pendingSC = true;
    if (W.shiftLeft != 0 || W.shiftRight != 0 || W.shiftFirst != 0) {
        W.leftMargin += W.shiftLeft / 24;
        W.rightMargin -= W.shiftRight / 24;
        W.shiftLeft = W.shiftRight = W.shiftFirst = 0;
        writeMarginsCommand();
        writeOne("IL", W.indentLeft);
        writeOne("IR", W.indentRight);
        writeOne("IF", W.indentFirst);
    }
    return 0;
}

namespace {

struct AttributeWord {
    TokenCode code;
    uint16_t bit;
    const char* word;
};

constexpr AttributeWord ATTRIBUTE_WORDS[] = {
    {TOKEN_BOLD_ON, ATTR_BOLD, "BY"},
    {TOKEN_BOLD_OFF, ATTR_BOLD, "BN"},
    {TOKEN_DOUBLE_UNDERLINE_ON, ATTR_DOUBLE, "DY"},
    {TOKEN_DOUBLE_UNDERLINE_OFF, ATTR_DOUBLE, "DN"},
    {TOKEN_SUPERSCRIPT_ON, ATTR_X, "XY"},
    {TOKEN_SUPERSCRIPT_OFF, ATTR_X, "XN"},
    {TOKEN_SUBSCRIPT_ON, ATTR_Y, "YY"},
    {TOKEN_SUBSCRIPT_OFF, ATTR_Y, "YN"},
    {TOKEN_STRIKE_OUT_ON, ATTR_S, "SY"},
    {TOKEN_STRIKE_OUT_OFF, ATTR_S, "SN"},
    {TOKEN_FURTHER_ATTRIBUTE_ON, ATTR_F, "FY"},
    {TOKEN_FURTHER_ATTRIBUTE_OFF, ATTR_F, "FN"},
};

int setAttribute(TokenCode code, bool on) {
    endOfRecord();
    for (const AttributeWord& a : ATTRIBUTE_WORDS) {
        if (a.code != code) continue;
        if (on) W.attributes |= a.bit;
        else W.attributes &= static_cast<uint16_t>(~a.bit);
        writeDefCommand(a.word);
    }
    return 0;
}

// The bit an underline word keeps.
uint16_t underlineBit(const char* word) { return word[0] == 'D' ? ATTR_DOUBLE : word[0] == 'V' ? ATTR_V : ATTR_UNDERLINE; }

// Starts a mode: its command, unless it is on already (then its pending end goes).
void startMode(uint16_t bit, bool& ended, const char* word) {
    if (W.modes & bit) {
        ended = false;
        return;
    }
    W.modes |= bit;
    writeDefCommand(word);
}

void endMode(uint16_t bit, bool& ended) {
    if (W.modes & bit) ended = true;
}

}  // namespace

// An alignment record that stands for a tab.
static int tabInstead() {
    if (anyPending()) flushDefPending();
    writeTabToNextStop();
    return 0;
}

int attributeOn(int, TokenCode code) { return setAttribute(code, true); }
int attributeOff(int, TokenCode code) { return setAttribute(code, false); }

int italicOn(int, TokenCode) {
    endOfRecord();
    if (W.variant1) return 0;
    W.attributes |= ATTR_ITALIC;
    writeDefCommand("IY");
    return 0;
}

int italicOff(int, TokenCode) {
    endOfRecord();
    if (W.variant1) return 0;
    W.attributes &= static_cast<uint16_t>(~ATTR_ITALIC);
    writeDefCommand("IN");
    return 0;
}

int underlineOn(int, TokenCode) {
    endOfRecord();
    const char* word = underlineWord(W.underlineStyle, W.variant1, true);
    W.attributes |= underlineBit(word);
    writeDefCommand(word);
    return 0;
}

int underlineOff(int, TokenCode) {
    endOfRecord();
    const char* word = underlineWord(W.underlineStyle, W.variant1, false);
    W.attributes &= static_cast<uint16_t>(~underlineBit(word));
    writeDefCommand(word);
    return 0;
}

int underlineStyle(int, TokenCode) {
    readDecimalField();
    W.underlineStyle = decimalOrZero();
    endOfRecord();
    return 0;
}

namespace {

// The alignment modes: the start record's command, its bit and its end flag;
// the centre and flush-right records stand for a tab unless their first field
// says otherwise.
struct AlignmentMode {
    TokenCode start, end;
    uint16_t bit;
    bool DefWriterState::*ended;
    const char* word;
};

constexpr AlignmentMode ALIGNMENT_MODES[] = {
    {TOKEN_CENTRE, TOKEN_END_OF_CENTRE, MODE_CENTRE, &DefWriterState::centreEnded, "CN"},
    {TOKEN_FLUSH_RIGHT, TOKEN_END_OF_FLUSH_RIGHT, MODE_FLUSH_RIGHT, &DefWriterState::flushEnded, "RF"},
    {TOKEN_JUSTIFICATION_ON, TOKEN_JUSTIFICATION_OFF, MODE_JUSTIFY, &DefWriterState::justifyEnded, "JS"},
};

bool alignmentIsTab(TokenCode code, int32_t field) {
    if (code == TOKEN_CENTRE) return field != 0;
    if (code == TOKEN_FLUSH_RIGHT) return field != 10;
    return false;
}

}  // namespace

int alignmentStart(int, TokenCode code) {
    const int32_t field = code == TOKEN_JUSTIFICATION_ON ? 0 : decimalOrZero();
    endOfRecord();
    if (alignmentIsTab(code, field)) return tabInstead();
    for (const AlignmentMode& m : ALIGNMENT_MODES)
        if (m.start == code) startMode(m.bit, W.*m.ended, m.word);
    return 0;
}

int alignmentEnd(int, TokenCode code) {
    endOfRecord();
    for (const AlignmentMode& m : ALIGNMENT_MODES)
        if (m.end == code) endMode(m.bit, W.*m.ended);
    return 0;
}

int indentBothSides(int, TokenCode) {
    readDecimalField();
    const int32_t amount = decimalOrZero() * 24;
    endOfRecord();
    if (W.modes & MODE_COLUMNS) return 0;
    W.indentRight += amount;
    W.indentLeft = W.indentRight;
    W.modes |= MODE_INDENT;
    W.pendingIndent = true;
    moveTabIndexToIndent();
    return 0;
}

int indentToTabStop(int, TokenCode) {
    int32_t from = decimalOrZero();
    const int32_t to = decimalOrZero();
    endOfRecord();
    if (W.modes & MODE_COLUMNS) return 0;
    if (from < W.leftMargin) from = W.leftMargin;
    const int32_t amount = (to - from) * 24;
    W.indentLeft += amount;
    W.modes |= MODE_INDENT;
    if (W.lineHasText) {
        W.indentFirst -= amount;
        writeTabToNextStop();
        W.pendingInsert = true;
    } else {
        W.pendingIndent = true;
    }
    moveTabIndexToIndent();
    return 0;
}

int marginRelease(int, TokenCode) {
    const int32_t amount = decimalOrZero() * 24;
    endOfRecord();
    if (W.modes & MODE_COLUMNS) return 0;
    W.indentFirst -= amount;
    if (W.shiftLeft + W.indentLeft + W.indentFirst < 0) W.indentFirst = 0;
    W.modes |= MODE_INDENT;
    W.pendingIndent = true;
    moveTabIndexToIndent();
    return 0;
}

// Records that write the same commands each time.
int fixedCommands(int, TokenCode code) {
    endOfRecord();
    writeDefText(code == TOKEN_SOFT_HYPHEN ? "$(SI)" : "$(SK)$(SB)");
    return 0;
}

int characterRecord(int, TokenCode) {
    readDecimalField();  // the code page, not used
    const int character = readHexField();
    endOfRecord();
    skipFallbackChar();
    if (character >= 0) writeSpecial(static_cast<uint32_t>(character));
    return 0;
}

int pcCharacters(int, TokenCode) {
    for (;;) {
        const int b = getByte();
        if (b < 0 || b == DOC_RS) break;
        ungetByte(b);
        const int v = readHexField();
        if (v >= 0) writeSpecial(static_cast<uint32_t>(v));
    }
    return 0;
}

int margins(int, TokenCode) {
    readDecimalField();
    readDecimalField();
    const int left = readDecimalField();
    const int right = readDecimalField();
    endOfRecord();
    if (left < 0) return 0;
    const int32_t newRight = right < 0 ? W.rightMargin : right;
    if (left == W.leftMargin && newRight == W.rightMargin) return 0;
    if (W.pendingSC) {
        W.leftMargin = left;
        W.rightMargin = newRight;
        writeMarginsCommand();
        return 0;
    }
    W.shiftLeft = (left - W.leftMargin) * 24;
    W.shiftRight = (W.rightMargin - newRight) * 24;
    writeOne("IL", W.shiftLeft + W.indentLeft);
    writeOne("IR", W.shiftRight + W.indentRight);
    writeOne("IF", W.shiftFirst + W.indentFirst);
    moveTabIndexToIndent();
    return 0;
}

int lineSpacing(int, TokenCode) {
    readDecimalField();
    const int32_t second = readDecimalField();
    const int32_t third = decimalOrZero();
    endOfRecord();
    int32_t c = (second < 0 || second % 2 != 0) ? 20 : second / 2 * W.pitch;
    if (third > 0) c = third / 6;
    c = static_cast<uint16_t>(c);
    const int32_t v[3] = {0, c, 0};
    writeDefCommandNumbers("LN", v, 3);
    // A pitch value of 0 gives no extra paragraph starts.
    W.extraStarts = W.pitch > 0 && c / W.pitch > 1 ? c / W.pitch - 1 : 0;
    return 0;
}

int tab(int, TokenCode) {
    endOfRecord();
    if (anyPending()) flushDefPending();
    writeTabToNextStop();
    return 0;
}

int singleToken(int, TokenCode) {
    endOfRecord();
    return 0;
}

int columnDefinition(int, TokenCode) {
    const int flags = readHexField();
    int32_t count = decimalOrZero();
    int32_t starts[COLUMNS_MAX] = {}, ends[COLUMNS_MAX] = {};
    const int32_t most = flags >= 0 && (flags & 0x02) ? COLUMNS_MAX : COLUMNS_MAX_PLAIN;
    if (count > most) count = most;
    for (int32_t i = 0; i < count; ++i) {
        starts[i] = decimalOrZero();
        ends[i] = decimalOrZero();
        readDecimalField();
    }
    endOfRecord();
    if (count < 1) return 0;
    openDefCommand("PGC");
    putDefByte('Y');
    writeDefNumber(count);
    putDefByte(',');
    writeDefNumber((ends[0] - W.leftMargin) * 24);
    for (int32_t i = 1; i < count; ++i) {
        putDefByte(',');
        writeDefNumber((starts[i] - W.leftMargin) * 24);
        if (i + 1 < count) {
            putDefByte(',');
            writeDefNumber((ends[i] - W.leftMargin) * 24);
        }
    }
    closeDefCommand();
    W.modes |= MODE_COLUMNS;
    W.columnCount = count;
    W.columnNumber = 1;
    return 0;
}

int columnBreak(int, TokenCode) {
    endOfRecord();
    writeDefText("$(PGNN,C,0)");
    W.columnNumber = W.columnNumber >= W.columnCount ? 1 : W.columnNumber + 1;
    writeOne("PGI", W.columnNumber);
    W.pendingSkip = true;
    return 0;
}

int columnsOff(int, TokenCode) {
    endOfRecord();
    writeDefText("$(PGCN,1)$(SK)$(SB)$(PGI1)");
    W.modes &= static_cast<uint16_t>(~MODE_COLUMNS);
    W.columnCount = W.columnNumber = 1;
    return 0;
}


int headerStart(int, TokenCode) {
    endOfRecord();
    if (W.routing) {
        ++W.nesting;  // its content stays in the definition being collected
        return 0;
    }
    beginDefinition();
    return 0;
}

int headerEnd(int, TokenCode) {
    readDecimalField();
    const int kind = readHexField();
    endOfRecord();
    if (!W.routing) return 0;
    if (W.nesting > 0) {
        --W.nesting;
        return 0;
    }
    const int number = W.definitionCounter;
    endDefinition();
    int which = -1;
    switch (kind) {
    case 4: case 5: which = 0; break;
    case 8: case 9: which = 1; break;
    case 16: case 17: which = 2; break;
    case 6: case 7: which = 3; break;
    case 10: case 11: which = 4; break;
    case 18: case 19: which = 5; break;
    default: break;
    }
    if (which >= 0) {
        writeOne(HEADER_KIND_WORDS[which], number);
        W.kindsUsed |= static_cast<uint8_t>(1u << which);
    }
    return 0;
}

int noteStart(int, TokenCode code) {
    int32_t number;
    if (code == TOKEN_SECOND_NOTE_START) {
        number = decimalOrZero();
    } else {
        readHexField();
        const int high = readHexField();
        const int low = readHexField();
        number = (high < 0 ? 0 : high) * 256 + (low < 0 ? 0 : low);
    }
    endOfRecord();
    if (W.routing) {
        ++W.nesting;
        return 0;
    }
    if (anyPending()) flushDefPending();
    beginDefinition();
    W.noteNumber = number;
    writeDefText("$(SB)$(XY)$(FTY)");
    writeDefNumber(number);
    writeDefText("$(XN)$(FTN)");
    return 0;
}

int noteEnd(int, TokenCode) {
    endOfRecord();
    if (!W.routing) return 0;
    if (W.nesting > 0) {
        --W.nesting;
        return 0;
    }
    const int32_t number = W.noteNumber;
    const int definition = W.definitionCounter;
    endDefinition();
    writeDefText("$(XY)");
    writeOne("FR", definition);
    writeDefNumber(number);
    writeDefText("$(XN)$(FR0)");
    return 0;
}

int tabStops(int, TokenCode code) {
    readTabStopRecords(code);
    const TabStopTable& t = docStream.tabStops;
    const int32_t from = W.leftMargin + W.shiftLeft / 24;
    W.tabCount = 0;
    for (uint16_t i = 0; i < t.count && W.tabCount < TAB_STOPS_MAX; ++i) {
        if (t.positions[i] <= from) continue;
        const uint8_t k = t.kinds[i];
        W.tabs[W.tabCount++] = DefTabStop{t.positions[i], static_cast<uint8_t>(k == 'C' || k == 'R' || k == 'D' ? k : 'L')};
    }
    moveTabIndexToIndent();
    if (W.tabCount == 0) return 0;
    openDefCommand("TB");
    for (int i = 0; i < W.tabCount; ++i) {
        if (i > 0) putDefByte(',');
        putDefByte(W.tabs[i].kind);
        writeDefNumber((W.tabs[i].position - from) * 24);
    }
    closeDefCommand();
    return 0;
}

int fontChange(int, TokenCode) {
    readDecimalField();
    readDecimalField();
    const int size = readDecimalField();
    readDecimalField();
    const int fifth = readDecimalField();
    char name[FONT_NAME_MAX + 1];
    const int stop = readTextField(name, FONT_NAME_MAX);
    if (stop != DOC_RS) endOfRecord();
    if (fifth > 0) W.pitch = fifth / 6;
    else W.pitch = 400 / (size <= 0 ? 12 : size);
    W.columnWidth10 = W.pitch * 24 / 100;
    writeOne("PS", W.pitch);
    // A byte that would end the command or open another stays out of the name.
    size_t n = 0;
    for (size_t i = 0; name[i] != '\0'; ++i) {
        const auto c = static_cast<uint8_t>(name[i]);
        if (c < 0x20 || c == ')' || c == '$') continue;
        name[n++] = static_cast<char>(c);
    }
    name[n] = '\0';
    const char* written = matchDefFont(name);
    openDefCommand("FF");
    writeDefText(written != nullptr ? written : name);
    closeDefCommand();
    return 0;
}

int pageWidth(int, TokenCode) {
    const int width = readDecimalField();
    endOfRecord();
    if (width < 0) return 0;
    W.pageWidth = width;
    writePageSize();
    writeMarginsCommand();
    return 0;
}

int pageLength(int, TokenCode) {
    readDecimalField();
    readDecimalField();
    const int32_t lines = decimalOrZero();
    readDecimalField();
    const int twips = readDecimalField();
    endOfRecord();
    W.pageLength = twips > 0 ? twips / 144 : lines * 10 / 6;
    writePageSize();
    return 0;
}

int skipRecord(int, TokenCode) {
    endOfRecord();
    return 0;
}

}  // namespace def
