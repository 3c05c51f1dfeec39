// Text columns outside Total Word: each column's text is gathered in a queue
// and the columns are then written side by side, line by line.
#include <algorithm>

#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "filters/office/volkswriter/writer.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace volkswriter {

namespace {

constexpr size_t COLUMN_QUEUE_SIZE = 512;
constexpr int32_t EVEN_COLUMN_WIDTH = 51;
constexpr size_t BREAK_ZONE = 5;
constexpr int KIND_EVEN = 0x01;
constexpr int KIND_EVEN_ALT = 0x41;

int32_t widthOf(const ColumnSet& s, size_t i) {
    const int64_t w = int64_t(s.right[i]) - s.left[i] + 1;
    return w < 1 ? 1 : static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
}

int32_t boundOf(int v, int32_t fallback) { return v >= 0 ? v : fallback; }

bool isIndentation(TokenCode code) {
    return code == TOKEN_INDENT_TO_TAB_STOP || code == TOKEN_INDENT_BOTH_SIDES || code == TOKEN_PARAGRAPH_INDENTS ||
           code == TOKEN_MARGIN_RELEASE || code == TOKEN_RIGHT_INDENT;
}

// A byte of the text into the current column, by the column line rules.
void addColumnByte(int b) {
    ColumnSet& s = *writer.columns;
    const int queue = s.queues[s.current];
    if (b == VW_COLUMN_BREAK) {
        pushVirtualByte(b, queue);
        s.lineCount = 0;
        return;
    }
    const size_t width = size_t(widthOf(s, s.current));
    if (b == ' ') {
        if (s.lineCount == 0) return;
        if (s.lineCount + BREAK_ZONE >= width) {
            pushVirtualByte(VW_COLUMN_BREAK, queue);
            s.lineCount = 0;
            return;
        }
    }
    pushVirtualByte(b, queue);
    ++s.lineCount;
}

// Writes the gathered columns side by side until every queue is empty.
void mergeColumns() {
    ColumnSet& s = *writer.columns;
    if (!s.firstMerge) {
        putVolkswriterText("..PAGE\r\n");
        writeLeftIndent();
    }
    s.firstMerge = false;
    for (;;) {
        bool any = false;
        for (size_t i = 0; i < s.count; ++i) any = any || getVirtualBufferSize(s.queues[i]) > 0;
        if (!any) break;
        for (size_t i = 0; i < s.count; ++i) {
            int64_t written = 0;
            for (int b; (b = readVirtualByte(s.queues[i])) >= 0 && b != VW_COLUMN_BREAK;) {
                putVolkswriterChar(b);
                ++written;
            }
            int64_t room = widthOf(s, i);
            if (i + 1 < s.count) room += std::max<int64_t>(0, int64_t(s.left[i + 1]) - s.right[i] - 1);
            if (s.padding)
                for (int64_t k = written; k < room; ++k) putVolkswriterChar(s.fill);
        }
        putVolkswriterText(s.lineEnd);
        writeLeftIndent();
    }
    s.current = 0;
    s.lineCount = 0;
}

}  // namespace

void freeColumnSet() {
    ColumnSet* s = writer.columns;
    if (s == nullptr) return;
    if (s->queues != nullptr) {
        for (size_t i = 0; i < s->count; ++i)
            if (s->queues[i] >= 0) deleteVirtualBuffer(s->queues[i]);
        freeTracked(s->queues);
    }
    if (s->left != nullptr) freeTracked(s->left);
    if (s->right != nullptr) freeTracked(s->right);
    freeTracked(s);
    writer.columns = nullptr;
    writer.columnsArmed = false;
    writer.routingToColumn = false;
}

int readColumnDefinition() {
    writer.columnDefinitionRead = true;
    freeColumnSet();
    const int kind = readHexField();
    const int count = readDecimalField();
    if (count < 1) return skipRestOfRecord();
    const size_t n = size_t(count);
    auto* s = static_cast<ColumnSet*>(allocTracked(sizeof(ColumnSet)));
    if (s == nullptr) fatalExit(EXIT_NO_MEMORY);
    *s = ColumnSet{};
    writer.columns = s;
    s->left = static_cast<int32_t*>(allocTracked(n * sizeof(int32_t)));
    s->right = static_cast<int32_t*>(allocTracked(n * sizeof(int32_t)));
    if (s->left == nullptr || s->right == nullptr) fatalExit(EXIT_NO_MEMORY);
    s->count = n;
    s->left[0] = boundOf(readDecimalField(), 1);
    s->right[0] = boundOf(readDecimalField(), s->left[0] + EVEN_COLUMN_WIDTH);
    const bool even = kind == KIND_EVEN || kind == KIND_EVEN_ALT;
    if (!even) readDecimalField();
    for (size_t i = 1; i < n; ++i) {
        const int32_t left = static_cast<int32_t>(std::min<int64_t>(int64_t(s->right[i - 1]) + 1, INT32_MAX / 2));
        if (even) {
            s->left[i] = left;
            s->right[i] = left + EVEN_COLUMN_WIDTH;
        } else {
            s->left[i] = boundOf(readDecimalField(), left);
            s->right[i] = boundOf(readDecimalField(), s->left[i] + EVEN_COLUMN_WIDTH);
            readDecimalField();
        }
    }
    writer.columnsArmed = true;
    return skipRestOfRecord();
}

int runColumnMerge() {
    ColumnSet& s = *writer.columns;
    writer.columnsArmed = false;
    s.queues = static_cast<int*>(allocTracked(s.count * sizeof(int)));
    if (s.queues == nullptr) fatalExit(EXIT_NO_MEMORY);
    std::fill(s.queues, s.queues + s.count, -1);
    for (size_t i = 0; i < s.count; ++i) {
        s.queues[i] = createVirtualBuffer(COLUMN_QUEUE_SIZE);
        if (s.queues[i] < 0) fatalExit(EXIT_NO_MEMORY);
    }
    s.current = 0;
    s.lineCount = 0;
    writer.columnDepth = 0;
    for (;;) {
        const int b = getByte();
        if (b < 0) break;
        if (b != DOC_ESC) {
            if (b >= 0x20 && b <= 0x7F) addColumnByte(b);
            continue;
        }
        char letters[4] = {};
        if (readVolkswriterToken(letters) != 0) {
            fatalExit(EXIT_WARNING);
            continue;
        }
        const TokenCode code = packTokenCode(letters);
        if (code == TOKEN_SOFT_NEW_LINE) {
            skipRestOfRecord();
            addColumnByte(' ');
        } else if (code == TOKEN_HARD_NEW_LINE) {
            skipRestOfRecord();
            addColumnByte(VW_COLUMN_BREAK);
        } else if (code == TOKEN_HYPHEN_AT_LINE_END) {
            skipRestOfRecord();
            addColumnByte('-');
            addColumnByte(VW_COLUMN_BREAK);
        } else if (code == TOKEN_COLUMN_BREAK_NEXT_CELL) {
            skipRestOfRecord();
            if (++s.current == s.count) mergeColumns();
            s.lineCount = 0;
        } else if (code == TOKEN_COLUMN_DEFINITION) {
            skipRestOfRecord();
            ++writer.columnDepth;
        } else if (code == TOKEN_COLUMNS_OFF) {
            if (writer.columnDepth > 0) {
                skipRestOfRecord();
                --writer.columnDepth;
                addColumnByte(VW_COLUMN_BREAK);
                continue;
            }
            // The main loop sees the record again.
            for (int i = 2; i >= 0; --i) ungetByte(static_cast<uint8_t>(letters[i]));
            ungetByte(DOC_GS);
            ungetByte(DOC_ESC);
            break;
        } else if (isIndentation(code)) {
            skipRestOfRecord();
            writer.routingToColumn = true;
            writeLeftIndent();
            writer.routingToColumn = false;
        } else {
            writer.routingToColumn = true;
            const int r = dispatchVolkswriterCode(code, letters);
            writer.routingToColumn = false;
            if (r != 0) fatalExit(r);
        }
    }
    mergeColumns();
    freeColumnSet();
    return 0;
}

}  // namespace volkswriter
