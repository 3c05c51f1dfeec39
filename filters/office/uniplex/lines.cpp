// Line composition: widths, wrapping, attribute letters, the ruler line and
// the queue of dot commands.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filters/office/uniplex/writer.h"
#include "docstream/state.h"
#include "kernel/fontwidth.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace uniplex {

namespace {

constexpr const char PRINTER_FONT_ORDER[] = "ABGHIOPQRSZ";
constexpr char JUSTIFICATION_LETTERS[4] = {'R', 'M', 'A', 'J'};
constexpr size_t DOT_QUEUE_GROWTH = 512;

// The number of leading blanks of the line written last (the attribute line
// under it starts the same way).
int lastLead = 0;

char tabLetter(uint8_t kind) {
    switch (kind) {
    case 'C': return 'c';
    case 'R': return 'a';
    case 'D': return '#';
    default: return 'T';
    }
}

int clampColumn(int64_t column) {
    if (column < 1) return 1;
    if (column > LINE_LIMIT) return LINE_LIMIT;
    return static_cast<int>(column);
}

bool equalNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (toUpperAscii(static_cast<uint8_t>(a[i])) != toUpperAscii(static_cast<uint8_t>(b[i]))) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

bool sameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (toUpperAscii(static_cast<uint8_t>(*a)) != toUpperAscii(static_cast<uint8_t>(*b))) return false;
        if (*a == 0) return true;
    }
}

// How many characters the line may hold before it wraps.
int lineRoom(const UniplexLineState& s) {
    if (writer.column == &s) return s.columnEnd - s.columnStart + 2;
    return std::max(1, LINE_LIMIT - (startColumn(s) - 1));
}

// The state whose queue takes a dot command: in a column run, the state the
// columns are merged into.
UniplexLineState& queueOwner() { return writer.states[writer.current]; }

void appendToQueue(DotQueue& q, const char* line, size_t n) {
    if (q.length + n > q.capacity) {
        const size_t capacity = q.length + n + DOT_QUEUE_GROWTH;
        auto* bytes = static_cast<char*>(allocTracked(capacity));
        if (bytes == nullptr) fatalExit(EXIT_NO_MEMORY);  // a command would be lost
        if (q.length) std::memcpy(bytes, q.bytes, q.length);
        if (q.bytes) freeTracked(q.bytes);
        q.bytes = bytes;
        q.capacity = capacity;
    }
    std::memcpy(q.bytes + q.length, line, n);
    q.length += n;
}

// Writes a line of a column into its line store: the text, LF, the attribute
// letters, LF.
void storeColumnLine(UniplexLineState& s) {
    pushVirtualBytes(s.lineStore, s.text, static_cast<size_t>(s.length));
    pushVirtualByte('\n', s.lineStore);
    if (s.lineFlags & LINE_HAS_ATTRIBUTES) pushVirtualBytes(s.lineStore, s.attributeLine, static_cast<size_t>(s.length));
    pushVirtualByte('\n', s.lineStore);
}

}  // namespace

UniplexLineState& state() { return writer.column ? *writer.column : writer.states[writer.current]; }

int columnOf(int32_t twips) { return clampColumn(twips / COLUMN_TWIPS); }

int startColumn(const UniplexLineState& s) { return columnOf(s.firstLine ? s.indent : s.leftMargin); }

void initLineState(UniplexLineState& s) {
    s = UniplexLineState{};
    s.firstLine = true;
    s.leftMargin = s.savedLeft = DEFAULT_LEFT;
    s.rightMargin = s.savedRight = DEFAULT_RIGHT;
    s.indent = s.savedIndent = DEFAULT_LEFT;
    s.lastBlank = -1;
    s.width = DEFAULT_LEFT;
    s.points = 12;
    s.lineHeight = 240;
    s.languageId = s.lastLanguageId = 1033;
    s.underlineMode = 2;
    std::memset(s.attributeLine, ' ', sizeof s.attributeLine);
    std::memset(s.ruler, ' ', sizeof s.ruler);
    s.ruler[0] = 'L';
    s.ruler[74] = 'R';
    s.rulerLength = INITIAL_RULER;
    s.lastRulerLength = -1;
    s.buffer = -1;
    s.lineStore = -1;
}

void clearLine(UniplexLineState& s) {
    s.length = 0;
    s.lastBlank = -1;
    std::memset(s.text, 0, sizeof s.text);
    std::memset(s.attributeLine, ' ', sizeof s.attributeLine);
    s.lineFlags &= static_cast<uint8_t>(~(LINE_HAS_ATTRIBUTES | LINE_RULER_CHANGED));
    s.width = s.firstLine ? s.indent : s.leftMargin;
}

void putLineEnd() {
    if (writer.variant) putByte('\r');
    putByte('\n');
}

void putText(const char* text) {
    while (*text) putByte(static_cast<uint8_t>(*text++));
}

void putChar(int c) { storeChar(c, getCharWidth(c)); }

void storeChar(int c, int32_t width) {
    UniplexLineState& s = state();
    if (s.length >= LINE_LIMIT) return;
    s.width += width;
    s.text[s.length] = static_cast<uint8_t>(c);
    s.text[s.length + 1] = 0;
    if (c == ' ') s.lastBlank = s.length;
    if (s.attributes == 0) {
        s.attributeLine[s.length] = ' ';
    } else if (s.attributes == ATTR_FONT_LETTER) {
        s.attributeLine[s.length] = static_cast<uint8_t>(s.fontLetter);
        s.lineFlags |= LINE_HAS_ATTRIBUTES;
    } else {
        setAttributeLetter();
    }
    // Most characters neither pass the margin nor reach the line's room.
    if (!s.columnMode && s.width <= s.rightMargin && s.length + 1 < LINE_LIMIT + 1 - startColumn(s)) {
        ++s.length;
        return;
    }
    wrapLine();
}

void setAttributeLetter() {
    UniplexLineState& s = state();
    const uint16_t bits = s.attributes;
    char letter = 0;
    if (bits == 0) {
        letter = ' ';
    } else if ((bits & ATTR_FONT_LETTER) && !(bits & ATTR_GRAPHIC)) {
        letter = s.fontLetter;
    } else {
        for (const UniplexAttributeRow& row : UniplexAttributeTable) {
            if (row.set && (bits & row.bit) == row.bit) {
                letter = row.letter;
                break;
            }
        }
    }
    if (letter == 0) return;
    s.attributeLine[s.length] = static_cast<uint8_t>(letter);
    if (letter != ' ') s.lineFlags |= LINE_HAS_ATTRIBUTES;
}

void selectFontLetter() {
    UniplexLineState& s = state();
    s.attributes &= static_cast<uint16_t>(~ATTR_FONT_LETTER);
    s.fontLetter = 0;
    const char* name = s.fontName[0] ? s.fontName : "Courier";
    for (const char* letter = PRINTER_FONT_ORDER; *letter; ++letter) {
        for (const UniplexPrinterFont& f : writer.printer.fonts) {
            if (f.letter != *letter) continue;
            if (f.bits == s.attributes && f.points == s.points && sameName(f.name, name)) {
                s.fontLetter = f.letter;
                s.attributes |= ATTR_FONT_LETTER;
                return;
            }
            break;
        }
    }
}

void wrapLine() {
    UniplexLineState& s = state();
    ++s.length;
    if (s.width <= s.rightMargin && s.length < lineRoom(s)) return;
    if (s.length < 2) return;  // a single character stays where it is
    // The line ends after its last blank, or before its last character.
    const int cut = s.lastBlank >= 0 ? s.lastBlank + 1 : s.length - 1;
    uint8_t keptText[LINE_AREA];
    uint8_t keptLetters[LINE_AREA];
    const int kept = s.length - cut;
    std::memcpy(keptText, s.text + cut, static_cast<size_t>(kept));
    std::memcpy(keptLetters, s.attributeLine + cut, static_cast<size_t>(kept));
    s.length = cut;
    s.text[cut] = 0;
    endLine(LineEnd::Soft);
    UniplexLineState& n = state();
    std::memcpy(n.text, keptText, static_cast<size_t>(kept));
    std::memcpy(n.attributeLine, keptLetters, static_cast<size_t>(kept));
    n.length = kept;
    n.text[kept] = 0;
    for (int i = 0; i < kept; ++i) {
        n.width += getCharWidth(keptText[i]);
        if (keptLetters[i] != ' ') n.lineFlags |= LINE_HAS_ATTRIBUTES;
    }
}

void endLine(LineEnd kind) {
    UniplexLineState& s = state();
    if (kind != LineEnd::Soft && s.length < LINE_LIMIT) {
        s.text[s.length] = '~';
        s.attributeLine[s.length] = ' ';
        ++s.length;
        s.text[s.length] = 0;
    }
    writeRulerLine(false);
    flushDotCommands();
    writeTextLine();
    writeAttributeLine();
    if (kind == LineEnd::Paragraph) {
        if (s.marginsWaiting) {
            s.savedLeft = s.savedIndent = s.waitingLeft;
            s.savedRight = s.waitingRight;
            s.marginsWaiting = false;
        }
        bool changed = s.leftMargin != s.savedLeft || s.rightMargin != s.savedRight || s.indent != s.savedIndent;
        if (s.justificationOffWaiting) {
            changed = changed || s.justification != 0;
            s.justification = 0;
            s.justificationOffWaiting = false;
        }
        s.leftMargin = s.savedLeft;
        s.rightMargin = s.savedRight;
        s.indent = s.savedIndent;
        s.indentApplied = false;
        s.firstLine = true;
        if (changed) buildRulerLine();
    } else {
        s.firstLine = false;
    }
    clearLine(s);
}

void writeTextLine() {
    UniplexLineState& s = state();
    if (s.length == 0) return;
    if (writer.column == &s) {
        storeColumnLine(s);
        ++s.lineCount;
        return;
    }
    int lead = startColumn(s) - 1;
    const int rightColumn = s.rulerLength;
    const char letter = rightColumn > 0 ? s.ruler[rightColumn - 1] : 'R';
    int pad = 0;
    if (letter == 'A' || letter == 'M') {
        pad = rightColumn - lead - s.length;
        if (pad < 0) pad = 0;
        if (letter == 'M') pad /= 2;
    }
    // Nothing passes the line area.
    if (lead + pad + s.length > LINE_LIMIT) pad = std::max(0, LINE_LIMIT - lead - s.length);
    if (lead + pad + s.length > LINE_LIMIT) lead = std::max(0, LINE_LIMIT - s.length);
    lastLead = lead + pad;
    for (int i = 0; i < lastLead; ++i) putByte(' ');
    for (int i = 0; i < s.length; ++i) putByte(s.text[i]);
    if (s.lineFlags & LINE_HAS_ATTRIBUTES) {
        putByte('@');
        putByte('@');
    }
    putLineEnd();
    ++s.lineCount;
}

void writeAttributeLine() {
    UniplexLineState& s = state();
    if (writer.column == &s || s.length == 0 || !(s.lineFlags & LINE_HAS_ATTRIBUTES)) return;
    for (int i = 0; i < lastLead; ++i) putByte(' ');
    for (int i = 0; i < s.length; ++i) putByte(s.attributeLine[i]);
    putLineEnd();
}

void buildRulerLine() {
    UniplexLineState& s = state();
    std::memset(s.ruler, ' ', sizeof s.ruler);
    const int64_t span = int64_t(s.rightMargin) - s.leftMargin;
    const int64_t points = std::max<int64_t>(1, s.points);
    int64_t c = span / (12 * points);
    c = std::clamp<int64_t>(c, 0, LINE_LIMIT);
    const int64_t w = std::max<int64_t>(1, span / COLUMN_TWIPS);
    const int left = columnOf(s.leftMargin);
    const int64_t ratio = c * 100 / w;
    const TabStopTable& t = docStream.tabStops;
    for (int i = 0; i < t.count; ++i) {
        const int64_t offset = int64_t(t.positions[i]) * ratio / 100;
        if (offset >= c) break;
        s.ruler[clampColumn(left + offset) - 1] = tabLetter(t.kinds[i]);
    }
    const int indent = columnOf(s.indent);
    if (indent != left) s.ruler[indent - 1] = s.indent < s.leftMargin ? 'H' : 'I';
    s.ruler[left - 1] = 'L';
    const int right = clampColumn(left + c);
    s.ruler[right - 1] = JUSTIFICATION_LETTERS[s.justification & 3];
    s.rulerLength = right;
    s.lineFlags |= LINE_RULER_CHANGED;
}

void writeRulerLine(bool force) {
    UniplexLineState& s = state();
    if (writer.column == &s) return;
    if (s.length == 0) {
        // Whatever was written in between, the next line states its ruler again.
        if (force) s.lastRulerLength = -1;
        return;
    }
    if (!force && s.rulerLength == s.lastRulerLength &&
        std::memcmp(s.ruler, s.lastRuler, static_cast<size_t>(s.rulerLength)) == 0)
        return;
    for (int i = 0; i < s.rulerLength; ++i) putByte(s.ruler[i] == ' ' ? '.' : s.ruler[i]);
    putLineEnd();
    std::memcpy(s.lastRuler, s.ruler, static_cast<size_t>(s.rulerLength));
    s.lastRulerLength = s.rulerLength;
}

void queueDotCommand(const char* text) {
    if (text == nullptr || text[0] == 0) return;
    UniplexLineState& s = queueOwner();
    DotQueue& q = s.queue;
    char line[LINE_AREA + 8];
    size_t n = std::strlen(text);
    if (n > LINE_AREA) n = LINE_AREA;
    std::memcpy(line, text, n);
    if (writer.variant) line[n++] = '\r';
    line[n++] = '\n';
    // One line per four-character prefix: the later one wins.
    const size_t prefix = std::min<size_t>(4, n);
    for (size_t at = 0; at < q.length;) {
        const char* end = static_cast<const char*>(std::memchr(q.bytes + at, '\n', q.length - at));
        const size_t next = end ? static_cast<size_t>(end - q.bytes) + 1 : q.length;
        if (next - at >= prefix && equalNoCase(q.bytes + at, line, prefix)) {
            std::memmove(q.bytes + at, q.bytes + next, q.length - next);
            q.length -= next - at;
            break;
        }
        at = next;
    }
    appendToQueue(q, line, n);
    s.lineFlags |= LINE_DOTS_PENDING;
}

void flushDotCommands() {
    if (writer.column) return;  // the merged lines flush the owner's queue
    UniplexLineState& s = state();
    DotQueue& q = s.queue;
    for (size_t i = 0; i < q.length; ++i) putByte(static_cast<uint8_t>(q.bytes[i]));
    q.length = 0;
    s.lineFlags &= static_cast<uint8_t>(~LINE_DOTS_PENDING);
    if (s.fontCommand[0] && std::strcmp(s.fontCommand, s.lastFontCommand) != 0 && s.length > 0) {
        putText(s.fontCommand);
        putByte('\n');
        std::strcpy(s.lastFontCommand, s.fontCommand);
    }
    if (s.languageId != s.lastLanguageId) {
        if (s.languageCommand[0]) {
            putText(s.languageCommand);
            putByte('\n');
        }
        s.lastLanguageId = s.languageId;
    }
    if (s.deferredFont[0]) {
        std::strcpy(s.fontCommand, s.deferredFont);
        s.deferredFont[0] = 0;
        s.lineFlags |= LINE_DOTS_PENDING;
    }
}

void queueAndFlush(const char* text) {
    queueDotCommand(text);
    flushDotCommands();
}

void freeDotQueue(DotQueue& q) {
    if (q.bytes) freeTracked(q.bytes);
    q = DotQueue{};
}

void finishOpenLine() {
    writeRulerLine(false);
    flushDotCommands();
    writeTextLine();
    writeAttributeLine();
    clearLine(state());
}

}  // namespace uniplex
