// Lines of the output: margins, wrapping with take-back, centring, line and
// paragraph ends, command lines and what waits for a paragraph end.
#include <algorithm>
#include <string>

#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "filters/office/ceowrite/writer.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace ceowrite {

namespace {

int currentBuffer() { return writer.targets[writer.targetDepth].buffer; }

void emitByte(int byte) {
    const int n = currentBuffer();
    if (n < 0)
        putByte(byte);
    else
        pushVirtualByte(byte, n);
}

int takeByteBack() {
    const int n = currentBuffer();
    return n < 0 ? unputByte() : popVirtualByte(n);
}

void emitBytes(const std::string& bytes) {
    for (unsigned char c : bytes) emitByte(c);
}

// Columns the bytes of a line take: text bytes, the tab mark and the indent
// mark one each; an SI sequence one for its three bytes; attribute and other
// control bytes none.
struct ColumnCounter {
    int pending = 0;
    int step(int b) {
        if (pending > 0) {
            --pending;
            return 0;
        }
        if (b == BYTE_SI) {
            pending = 2;
            return 1;
        }
        return b >= 0x20 || b == BYTE_TAB || b == BYTE_INDENT ? 1 : 0;
    }
};

// The last count bytes of the line onto the take-back stack.
void takeBackBytes(uint64_t count) {
    LineState& L = writer.line;
    for (uint64_t i = 0; i < count; ++i) {
        const int b = takeByteBack();
        if (b < 0) break;
        pushVirtualByte(b, writer.takeBack);
        --L.lineBytes;
    }
}

// The taken-back bytes written again, oldest first, their columns counted.
void replayTakenBack() {
    LineState& L = writer.line;
    ColumnCounter counter;
    for (int b; (b = popVirtualByte(writer.takeBack)) >= 0;) {
        putRaw(b);
        const int w = counter.step(b);
        L.column += w;
        if (w > 0 && b != BYTE_SI) ++L.textCount;
    }
}

void writeAttributeBytes(uint8_t bits) {
    if (bits & BIT_SECOND_UNDERLINE) {
        putRaw(BYTE_SECOND_UNDERLINE);
        putRaw(BYTE_UNDERLINE);
    }
    if (bits & BIT_STRIKE) putRaw(BYTE_STRIKE);
    if (bits & BIT_ITALIC) putRaw(BYTE_ITALIC);
    if (bits & BIT_SUPERSCRIPT) putRaw(BYTE_SUPERSCRIPT);
    if (bits & BIT_SUBSCRIPT) putRaw(BYTE_SUBSCRIPT);
    if (bits & BIT_BOLD) putRaw(BYTE_BOLD);
    if (bits & BIT_UNDERLINE) putRaw(BYTE_UNDERLINE);
}

void closeAttributes() {
    if (writer.line.opened) writeAttributeBytes(writer.line.attributes);
}

}  // namespace

void writeClosingAttributes() {
    closeAttributes();
    writer.line.opened = false;
}

namespace {

bool inColumnTarget() { return writer.targets[writer.targetDepth].kind == TargetKind::Column; }

void lineEndBytes() {
    if (inColumnTarget()) {
        putRaw(0);
    } else {
        putRaw('\r');
        putRaw('\n');
    }
}

// The state of a fresh line.
void newLine() {
    LineState& L = writer.line;
    L.column = 1;
    L.lastBlank = 0;
    L.lineBytes = 0;
    L.blankBytes = 0;
    L.opened = false;
    L.textCount = 0;
}

// Closing attribute bytes and the line end, where a command line needs a line of its own.
void breakLine() {
    closeAttributes();
    lineEndBytes();
    newLine();
}

std::string commandLineBytes(const char* name, const std::string& text, int number) {
    std::string s = ".";
    s += name;
    s += ' ';
    s += text;
    if (number != 0) {
        s += ' ';
        s += static_cast<char>(BYTE_RS);
        s += static_cast<char>(BYTE_US);
        s += std::to_string(number);
    }
    s += "\r\n";
    return s;
}

std::string yesNoText(bool yes) {
    std::string s = yes ? "Y" : "N";
    s += ' ';
    s += static_cast<char>(BYTE_RS);
    s += static_cast<char>(BYTE_DC1);
    s += yes ? '1' : '0';
    return s;
}

// Centring given up on a line wider than the margins: GS, then the line again from column 2.
void cancelCentring() {
    LineState& L = writer.line;
    takeBackBytes(L.lineBytes);
    putRaw(BYTE_CENTRED);
    L.column = 2;
    L.lastBlank = 0;
    replayTakenBack();
    L.centring = false;
}

// The text after the line's last blank goes on to the next line; without a
// blank the character just written does, unless it is the line's only one.
void wrapLine(int unitBytes) {
    LineState& L = writer.line;
    uint64_t count;
    uint8_t attributes;
    if (L.lastBlank > 0) {
        count = L.lineBytes - L.blankBytes;
        attributes = L.blankAttributes;
    } else {
        if (L.textCount <= 1) return;
        count = static_cast<uint64_t>(unitBytes);
        attributes = L.attributes;
    }
    const uint8_t now = L.attributes;
    takeBackBytes(count);
    L.attributes = attributes;
    softLineEnd();
    openLine();
    replayTakenBack();
    L.attributes = now;
}

void putTextUnit(const uint8_t* bytes, int count) {
    LineState& L = writer.line;
    openLine();
    const int32_t at = L.column;
    for (int i = 0; i < count; ++i) putRaw(bytes[i]);
    ++L.textCount;
    if (count == 1 && bytes[0] == ' ') {
        L.lastBlank = at;
        L.blankBytes = L.lineBytes;
        L.blankAttributes = L.attributes;
    }
    ++L.column;
    if (at <= L.right) return;
    if (L.centring) {
        cancelCentring();
        paragraphEnd();
        return;
    }
    if (peekNextToken(TOKEN_HARD_NEW_LINE) == 0) return;
    if (count == 1 && bytes[0] == ' ') {
        softLineEnd();
        return;
    }
    wrapLine(count);
}

}  // namespace

bool inSideBySideColumn() {
    for (int i = 1; i <= writer.targetDepth; ++i)
        if (writer.targets[i].kind == TargetKind::Column) return true;
    return false;
}

int32_t lineStart() {
    const LineState& L = writer.line;
    return std::min(L.left + L.indent, LAST_COLUMN);
}

void putRaw(int byte) {
    emitByte(byte);
    ++writer.line.lineBytes;
}

void openLine() {
    LineState& L = writer.line;
    if (writer.rulerPending && !inSideBySideColumn()) writeRuler();
    const int32_t start = lineStart();
    while (L.column < start) {
        putRaw(' ');
        ++L.column;
    }
    if (!L.opened) {
        L.opened = true;
        writeAttributeBytes(L.attributes);
    }
}

void putTextChar(int ch) {
    const uint8_t b = static_cast<uint8_t>(ch);
    putTextUnit(&b, 1);
}

void putExtendedChar(int set, int row) {
    const uint8_t bytes[3] = {static_cast<uint8_t>(BYTE_SI), static_cast<uint8_t>('0' + set),
                              static_cast<uint8_t>(row + 33)};
    putTextUnit(bytes, 3);
}

void centreLine() {
    LineState& L = writer.line;
    if (L.column <= 1) return;
    const int32_t c = L.column;
    const int32_t room = L.right - c;
    const int32_t blanks = std::max<int32_t>(0, room / 2 + room % 2);
    const int32_t blank = L.lastBlank;
    const uint64_t blankBytes = L.blankBytes;
    takeBackBytes(L.lineBytes);
    putRaw(BYTE_CENTRED);
    L.column = 1;
    for (int32_t i = 0; i < blanks; ++i) {
        putRaw(' ');
        ++L.column;
    }
    replayTakenBack();
    if (blank > 0) {
        L.lastBlank = blank + blanks;
        L.blankBytes = blankBytes + 1 + static_cast<uint64_t>(blanks);
    }
}

void softLineEnd() {
    LineState& L = writer.line;
    if (L.centring) centreLine();
    closeAttributes();
    lineEndBytes();
    newLine();
    L.indent = L.followIndent;
}

void paragraphEnd() {
    LineState& L = writer.line;
    if (L.centring) centreLine();
    closeAttributes();
    while (L.column < lineStart()) {
        putRaw(' ');
        ++L.column;
    }
    putRaw(L.indentActive ? BYTE_INDENTED_PARAGRAPH : BYTE_PARAGRAPH);
    lineEndBytes();
    newLine();
    L.indent = L.followIndent = L.measuredTotal = 0;
    L.indentActive = L.measured = false;
    if (!inSideBySideColumn()) writeDeferredCommands();
    if (writer.targetDepth == 0) writeListedFootnotes();
}

void writeCommandLine(const char* name, const std::string& text, int number) {
    if (writer.line.lineBytes > 0) breakLine();
    emitBytes(commandLineBytes(name, text, number));
}

void writeYesNoLine(const char* name, bool yes, int number) { writeCommandLine(name, yesNoText(yes), number); }

void issueCommand(const char* name, const std::string& text, int number) {
    if (writer.line.lineBytes == 0 && !inSideBySideColumn()) {
        writeCommandLine(name, text, number);
        return;
    }
    if (writer.deferredCount >= DEFERRED_LIMIT) return;
    const int n = createVirtualBuffer(DEFERRED_SIZE);
    if (n < 0) return;
    for (unsigned char c : commandLineBytes(name, text, number)) pushVirtualByte(c, n);
    writer.deferred[writer.deferredCount++] = n;
}

void issueYesNo(const char* name, bool yes, int number) { issueCommand(name, yesNoText(yes), number); }

std::string rulerText() {
    const LineState& L = writer.line;
    const int32_t last = std::clamp<int32_t>(L.right, 0, RULER_COLUMNS - 1);
    std::string r(static_cast<size_t>(last) + 1, ' ');
    const TabStopTable& t = docStream.tabStops;
    for (uint16_t i = 0; i < t.count && i < TAB_STOP_CAPACITY; ++i) {
        if (t.kinds[i] == 'V' || t.positions[i] > last) continue;
        r[t.positions[i]] = static_cast<char>(r[t.positions[i]] | (t.kinds[i] == 'D' ? RULER_DECIMAL_STOP : RULER_STOP));
    }
    if (L.left >= 0 && L.left <= last) r[L.left] = static_cast<char>(r[L.left] | RULER_LEFT);
    if (L.right >= 0 && L.right <= last) r[L.right] = static_cast<char>(r[L.right] | RULER_RIGHT);
    return r;
}

void writeRuler() {
    writer.rulerPending = false;
    issueCommand("#", rulerText(), 0);
}

// A buffer's bytes to the current target; the buffer is deleted. Answers the last byte (-1: none).
int copyBuffer(int buffer) {
    int last = -1;
    for (int b; (b = readVirtualByte(buffer)) >= 0;) {
        emitByte(b);
        last = b;
    }
    deleteVirtualBuffer(buffer);
    return last;
}

void writeDeferredCommands() {
    if (writer.deferredCount == 0) return;
    if (writer.line.lineBytes > 0) breakLine();
    for (int i = 0; i < writer.deferredCount; ++i) copyBuffer(writer.deferred[i]);
    writer.deferredCount = 0;
}

void writeListedFootnotes() {
    for (int i = 0; i < writer.noteCount; ++i) {
        const LineState& L = writer.line;
        const bool atEnd = writer.placement == 2;
        if (atEnd != writer.atEndWritten) {
            writeYesNoLine("fn-at-end", atEnd, 554);
            writer.atEndWritten = atEnd;
        }
        if (L.left != writer.noteLeftWritten) {
            writeCommandLine("fn-left", std::to_string(L.left), 550);
            writer.noteLeftWritten = L.left;
        }
        if (L.right != writer.noteRightWritten) {
            writeCommandLine("fn-right", std::to_string(L.right), 551);
            writer.noteRightWritten = L.right;
        }
        writeCommandLine("*FOOTNOTE-START*", "", 547);
        if (copyBuffer(writer.notes[i].buffer) != '\n') emitBytes("\r\n");
    }
    writer.noteCount = 0;
}

void writeListedRunningTexts() {
    for (int i = 0; i < writer.runningCount; ++i) {
        const ListedText& t = writer.runningTexts[i];
        if (t.kind == TargetKind::Header)
            writeCommandLine("*HEADER-START*", "", 234);
        else
            writeCommandLine("*FOOTER-START*", "", 235);
        if (t.selection >= 16)
            writeCommandLine("even", "", 244);
        else if (t.selection >= 8)
            writeCommandLine("odd", "", 245);
        if (copyBuffer(t.buffer) != '\n') emitBytes("\r\n");
    }
    writer.runningCount = 0;
}

// ---- side-by-side columns -----------------------------------------------------------

void mergeColumnBuffers() {
    std::string ruler(static_cast<size_t>(std::clamp<int32_t>(writer.columns[writer.columnCount - 1].right, 0,
                                                               RULER_COLUMNS - 1)) + 1,
                      ' ');
    for (int i = 0; i < writer.columnCount; ++i) {
        const ColumnEntry& c = writer.columns[i];
        if (c.left >= 0 && static_cast<size_t>(c.left) < ruler.size())
            ruler[c.left] = static_cast<char>(ruler[c.left] | RULER_LEFT);
        if (c.right >= 0 && static_cast<size_t>(c.right) < ruler.size())
            ruler[c.right] = static_cast<char>(ruler[c.right] | RULER_RIGHT);
    }
    writeCommandLine("#", ruler, 0);
    for (;;) {
        bool more = false;
        for (int i = 0; i < writer.columnCount; ++i)
            if (getVirtualBufferSize(writer.columns[i].buffer) > 0) more = true;
        if (!more) break;
        int32_t column = 1;
        int end = 0;
        for (int i = 0; i < writer.columnCount; ++i) {
            const ColumnEntry& c = writer.columns[i];
            while (column < c.left) {
                emitByte(' ');
                ++column;
            }
            ColumnCounter counter;
            for (int b; (b = readVirtualByte(c.buffer)) > 0;) {
                if (b == BYTE_PARAGRAPH || b == BYTE_INDENTED_PARAGRAPH) {
                    if (end != BYTE_INDENTED_PARAGRAPH) end = b;
                    continue;
                }
                emitByte(b);
                column += counter.step(b);
            }
            while (column <= c.right) {
                emitByte(' ');
                ++column;
            }
        }
        if (end != 0) emitByte(end);
        emitBytes("\r\n");
    }
}

}  // namespace ceowrite
