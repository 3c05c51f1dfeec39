// Page layouts: the table of distinct layouts, the layout lines in the text,
// the "..LYT" block of Total Word and the binary layout block.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filters/office/volkswriter/writer.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace volkswriter {

const char* const LYT_HEADER = "..LYT +++LIFETREE TOTAL WORD FILE INFORMATION: DO NOT ALTER LINES BELOW\r\n";
const char* const LYT_SETTINGS_999 = "..LYT 999;NW1;NC2;NT1;NJ0;NL15;RF1.0;NF0;RB1.0;NM0;NR1;ND1;SC-;\r\n";
const char* const LYT_LAST = "..LYT ***;03;#0636\r\n";

namespace {

constexpr int TABLE_SIZES[] = {150, 125, 100, 75};
constexpr size_t TAKE_BACK_QUEUE = 1024;
constexpr int RULER_COLUMNS = 249;
constexpr int LYT_COLUMNS = 240;
constexpr uint32_t BLOCK = 128;
constexpr int DEFAULT_OL = 1100;
constexpr int DEFAULT_OC = 100;
constexpr int DEFAULT_OJ = 100;

uint8_t byteOf(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

int storedLimit() { return writer.variant == VARIANT_TOTAL_WORD ? writer.layoutCapacity : STORED_LAYOUT_LIMIT; }

// The first-line indent marker's column, or -1 when the layout has none.
int firstLineColumn(const VolkswriterLayout& l) {
    if (l.firstIndent == 0 || l.firstIndent == l.hangingIndent) return -1;
    return l.leftMargin + l.firstIndent;
}

}  // namespace

VolkswriterLayout defaultTrailerLayout() {
    VolkswriterLayout l;
    l.tabCount = TAB_LIMIT;
    for (int i = 0; i < TAB_LIMIT; ++i) {
        l.tabColumns[i] = static_cast<uint8_t>(5 * i);
        l.tabKinds[i] = 'N';
    }
    l.leftMargin = 10;
    l.rightMargin = 74;
    l.extraColumns = 1;
    return l;
}

int allocateLayoutTable() {
    for (int size : TABLE_SIZES) {
        void* p = allocTracked(sizeof(VolkswriterLayout) * size_t(size));
        if (p != nullptr) {
            writer.layouts = static_cast<VolkswriterLayout*>(p);
            writer.layoutCapacity = size;
            writer.layoutCount = 0;
            return 0;
        }
    }
    return -1;
}

void freeLayoutTable() {
    if (writer.layouts != nullptr) freeTracked(writer.layouts);
    writer.layouts = nullptr;
    writer.layoutCapacity = writer.layoutCount = 0;
}

void selectLayout() {
    writer.layoutChanged = false;
    int n = 0;
    while (n < writer.layoutCount && !(writer.layouts[n] == writer.layout)) ++n;
    if (n == writer.layoutCount) {
        if (writer.layoutCount < storedLimit()) {
            writer.layouts[writer.layoutCount++] = writer.layout;
        } else {
            n = -1;  // not stored: no line for it
        }
    }
    if (n >= 0 && n != writer.layoutInForce && (n < STORED_LAYOUT_LIMIT || writer.variant == VARIANT_TOTAL_WORD)) {
        // In the file the line waits for the paragraph's end, so that a
        // paragraph whose layout changes again and again is taken back once.
        if (writer.collecting || writer.routingToColumn)
            writeLayoutLine(n + 1);
        else
            writer.pendingLayoutLine = n + 1;
        writer.layoutInForce = n;
    }
    if (!writer.lineHasText && !writer.pendingIndent) writeLeftIndent();
}

// Takes the current paragraph back (to the 0x14 that ends the one before, or
// to the start), drops a layout line at its start, and writes it again behind
// the layout line.
void flushLayoutLine() {
    const int number = writer.pendingLayoutLine;
    writer.pendingLayoutLine = 0;
    if (number != 0) writeLayoutLine(number);
}

void writeLayoutLine(int number) {
    const int queue = createVirtualBuffer(TAKE_BACK_QUEUE);
    if (queue < 0) fatalExit(EXIT_NO_MEMORY);
    const bool was = writer.reputting;
    writer.reputting = true;
    for (;;) {
        const int b = takeBackVolkswriterChar();
        if (b < 0) break;
        if (b == VW_PARAGRAPH_END) {
            putVolkswriterChar(b);
            break;
        }
        pushVirtualByte(b, queue);
    }
    // The text, oldest byte first, is popped off the stack.
    char head[10];
    int headCount = 0;
    auto pop = [&]() { return popVirtualByte(queue); };
    int b = pop();
    if (b == VW_CR) {
        const int c = pop();
        if (c == VW_LF) {
            putVolkswriterChar(VW_CR);
            putVolkswriterChar(VW_LF);
            b = pop();
        } else {
            if (c >= 0) pushVirtualByte(c, queue);
        }
    }
    // A layout line at the start of the paragraph is replaced.
    while (b >= 0 && headCount < 9) {
        head[headCount++] = static_cast<char>(b);
        if (headCount == 8 && std::memcmp(head, "..TWFMT ", 8) == 0) break;
        if (headCount == 9 && std::memcmp(head, "..LAYOUT ", 9) == 0) break;
        if (std::memcmp(head, "..LAYOUT ", size_t(headCount)) != 0 && std::memcmp(head, "..TWFMT ", size_t(headCount)) != 0)
            break;
        b = pop();
    }
    const bool layoutLine = (headCount == 8 && std::memcmp(head, "..TWFMT ", 8) == 0) ||
                            (headCount == 9 && std::memcmp(head, "..LAYOUT ", 9) == 0);
    if (layoutLine) {
        headCount = 0;
        for (b = pop(); b >= 0 && b != VW_LF; b = pop()) {
        }
    }
    putVolkswriterText(number > STORED_LAYOUT_LIMIT ? "..TWFMT " : "..LAYOUT ");
    putVolkswriterDecimal(uint32_t(number));
    putVolkswriterText(" \r\n");
    for (int i = 0; i < headCount; ++i) putVolkswriterChar(static_cast<uint8_t>(head[i]));
    for (b = pop(); b >= 0; b = pop()) putVolkswriterChar(b);
    deleteVirtualBuffer(queue);
    writer.reputting = was;
}

size_t layoutMarkers(const VolkswriterLayout& l, char* text, size_t size) {
    char marks[LYT_COLUMNS] = {};
    auto mark = [&](int column, char c) {
        if (column >= 0 && column < LYT_COLUMNS && marks[column] == 0) marks[column] = c;
    };
    const int start = l.leftMargin + l.hangingIndent;
    mark(start, '\\');
    if (l.extraColumns > 0) {
        const int w = (l.rightMargin - start) / (l.extraColumns + 1);
        mark(w <= 2 ? start + 2 : start + w - 2, '/');
    } else {
        mark(l.rightMargin, '/');
    }
    mark(firstLineColumn(l), '#');
    if (l.extraColumns > 0) mark(l.rightMargin, '|');
    for (int i = 0; i < l.tabCount; ++i) {
        const int c = l.tabColumns[i];
        if (c == 0) continue;
        const int k = l.tabKinds[i];
        mark(c, k == 'N' ? '+' : k == 'D' ? '.' : k == 'C' ? '!' : '<');
    }
    size_t n = 0;
    for (int c = 0; c < LYT_COLUMNS; ++c) {
        if (marks[c] == 0 || n + 4 >= size) continue;
        n += size_t(std::snprintf(text + n, size - n, "%c%02X;", marks[c], c));
    }
    return n;
}

namespace {

void putLytPrefix(const char* number) {
    putVolkswriterText("..LYT ");
    putVolkswriterText(number);
    putVolkswriterChar(';');
}

void putLytMarkers(const char* number, const VolkswriterLayout& l) {
    char text[LYT_COLUMNS * 4 + 1];
    layoutMarkers(l, text, sizeof text);
    putLytPrefix(number);
    putVolkswriterText("MR");
    putVolkswriterText(text);
    putVolkswriterText("\r\n");
}

void putSetting(const char* label, int64_t value) {
    putVolkswriterText(label);
    if (value < 0) {
        putVolkswriterChar('-');
        value = -value;
    }
    putVolkswriterDecimal(uint32_t(value));
    putVolkswriterChar(';');
}

}  // namespace

void writeLytBlock() {
    const PageSettings& p = writer.page;
    putVolkswriterText(LYT_HEADER);
    for (int i = 0; i < writer.layoutCount; ++i) {
        const VolkswriterLayout& l = writer.layouts[i];
        char number[8];
        std::snprintf(number, sizeof number, "%03d", (i + 1) % 1000);
        putLytMarkers(number, l);
        if (i == 0) {
            const int ol = p.ol != PAGE_UNSET ? p.ol : DEFAULT_OL;
            const int oc = p.oc != PAGE_UNSET ? p.oc : DEFAULT_OC;
            putLytPrefix(number);
            putSetting("OL", ol);
            putSetting("OC", oc);
            putSetting("OJ", p.oj != PAGE_UNSET ? p.oj : DEFAULT_OJ);
            int64_t oq = p.oq;
            if (oq == PAGE_UNSET) oq = p.secondVertical == PAGE_UNSET ? 100 : int64_t(ol) - p.secondVertical - oc;
            putSetting("OQ", oq);
            if (p.ow != PAGE_UNSET) putSetting("OW", p.ow);
            putSetting("LL", p.ll != PAGE_UNSET ? p.ll : 0);
            putSetting("LE", p.le != PAGE_UNSET ? p.le : 0);
            putVolkswriterText("\r\n");
        }
        putLytPrefix(number);
        putSetting("LD", l.lineSpacing);
        putSetting("CI", l.pitch);
        putSetting("RP", l.rp);
        putVolkswriterText(l.justify ? "FJt;" : "FJf;");
        putSetting("CO", l.extraColumns);
        putVolkswriterText("LAt;\r\n");
    }
    const VolkswriterLayout last = writer.layoutCount > 0 ? writer.layouts[writer.layoutCount - 1] : defaultTrailerLayout();
    for (const char* number : {"998", "997"}) {
        putLytMarkers(number, last);
        putLytPrefix(number);
        putVolkswriterText("\r\n");
    }
    putVolkswriterText(LYT_SETTINGS_999);
    putVolkswriterText(LYT_LAST);
}

void layoutBytes(const VolkswriterLayout& l, const PageSettings& p, uint8_t* out) {
    std::memset(out, 0, LAYOUT_BYTES);
    out[0] = 1;
    out[5] = p.ol == PAGE_UNSET ? 66 : byteOf(p.ol / 10 * 6 / 10);
    out[6] = l.lineSpacing;
    out[7] = static_cast<uint8_t>(l.rp & 0xFF);
    out[8] = l.pitch;
    out[11] = p.ll == PAGE_UNSET ? 0 : byteOf(p.ll / 10);
    out[18] = 1;
    out[20] = 1;
    out[22] = 1;
    int a = p.oj == PAGE_UNSET ? 6 : p.oj * 6 / 100;
    if (a == 0) a = 1;
    out[23] = byteOf(a);
    int64_t q;
    if (p.oq != PAGE_UNSET)
        q = int64_t(p.ol != PAGE_UNSET ? p.ol : DEFAULT_OL) - p.oq;
    else if (p.secondVertical != PAGE_UNSET && p.oc != PAGE_UNSET)
        q = int64_t(p.secondVertical) + p.oc;
    else
        q = 1000;
    out[24] = byteOf(q / 10 * 6 / 10);
    out[27] = 3;
    out[30] = 63;
    out[31] = l.justify;
    out[34] = 65;
    out[38] = 250;
    const int back = l.leftMargin + l.hangingIndent;
    const int first = firstLineColumn(l);
    uint8_t* ruler = out + 40;
    for (int c = 1; c <= RULER_COLUMNS; ++c) {
        uint8_t m = '-';
        if (c == back)
            m = '\\';
        else if (c == l.rightMargin)
            m = '/';
        else if (c == first)
            m = '#';
        else
            for (int i = 0; i < l.tabCount; ++i)
                if (l.tabColumns[i] == c) {
                    m = l.tabKinds[i] == 'D' ? '.' : '+';
                    break;
                }
        ruler[c - 1] = m;
    }
    out[289] = 2;
    const int oc = p.oc == PAGE_UNSET ? 6 : p.oc * 6 / 100;
    out[290] = byteOf(std::max(a, oc));
    out[291] = p.le == PAGE_UNSET ? 0 : byteOf(p.le / 10);
}

void writeLayoutTrailer() {
    const int n = std::min(writer.layoutCount, STORED_LAYOUT_LIMIT);
    const int written = n > 0 ? n : 1;
    const uint32_t size = uint32_t(LAYOUT_BYTES) * uint32_t(written) + 2;
    putVolkswriterChar(size & 0xFF);
    putVolkswriterChar((size >> 8) & 0xFF);
    putVolkswriterChar(2);
    putVolkswriterChar(written);
    uint8_t bytes[LAYOUT_BYTES];
    const VolkswriterLayout fallback = defaultTrailerLayout();
    for (int i = 0; i < written; ++i) {
        layoutBytes(n > 0 ? writer.layouts[i] : fallback, writer.page, bytes);
        for (uint8_t b : bytes) putVolkswriterChar(b);
    }
    for (uint32_t i = getOutputCount() % BLOCK; i < BLOCK; ++i) putVolkswriterChar(0);
    for (uint32_t i = 0; i < BLOCK; ++i) putVolkswriterChar(VW_EOF);
}

}  // namespace volkswriter
