// Columns (a table's cells composed side by side) and pictures written beside
// the document as numbered side files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "filters/office/uniplex/writer.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"
#include "platform/dos/dos.h"

namespace uniplex {

namespace {

constexpr size_t COLUMN_BUFFER = 512;
constexpr int PICTURE_NAMES = 9999;
constexpr size_t PICTURE_BLOCK = 8192;

int columnSource = -1;
int columnGet() { return readVirtualByte(columnSource); }
int columnUnget(int byte) { return unreadVirtualByte(byte, columnSource); }

void deleteBuffers(int* numbers, int count) {
    for (int i = 0; i < count; ++i)
        if (numbers[i] >= 0) deleteVirtualBuffer(numbers[i]);
}

// The input up to the table end that closes this table row, into the columns'
// buffers: a cell advance moves on to the next column (after the last to the
// first), a row end back to the first. Table rows and ends nested inside, and
// the cell and row records within them, are dropped.
void distributeColumns(const int* raw, int count) {
    int column = 0;
    uint32_t level = 1;
    for (;;) {
        const int b = getByte();
        if (b < 0) return;
        if (b != DOC_ESC) {
            pushVirtualByte(b, raw[column]);
            continue;
        }
        const int g = getByte();
        if (g != DOC_GS) {
            pushVirtualByte(b, raw[column]);
            if (g < 0) return;
            ungetByte(g);
            continue;
        }
        uint8_t header[5] = {DOC_ESC, DOC_GS, 0, 0, 0};
        for (int i = 2; i < 5; ++i) {
            const int l = getByte();
            if (l < 0) return;
            header[i] = static_cast<uint8_t>(l);
        }
        const TokenCode code = packTokenCode(reinterpret_cast<const char*>(header + 2));
        const bool cell = code == TOKEN_COLUMN_BREAK_NEXT_CELL || code == TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL ||
                          code == TOKEN_ROW_END;
        const bool table = code == TOKEN_COLUMNS_ON || code == TOKEN_COLUMNS_OFF;
        const bool drop = table || (cell && level > 1);
        if (!drop) pushVirtualBytes(raw[column], header, sizeof header);
        for (uint32_t depth = 1; depth > 0;) {
            const int r = getByte();
            if (r < 0) return;
            if (r == DOC_ESC) ++depth;
            else if (r == DOC_RS) --depth;
            if (!drop) pushVirtualByte(r, raw[column]);
        }
        if (code == TOKEN_COLUMNS_ON) {
            ++level;
        } else if (code == TOKEN_COLUMNS_OFF) {
            if (level == 1) return;
            --level;
        } else if (cell && level == 1) {
            column = code == TOKEN_ROW_END ? 0 : (column + 1) % count;
        }
    }
}

// The next line of a column's store up to its LF: its length, or -1 when the
// store is used up.
int readStoredLine(int store, uint8_t* line) {
    int n = 0;
    for (;;) {
        const int b = readVirtualByte(store);
        if (b < 0) return n > 0 ? n : -1;
        if (b == '\n') return n;
        if (n < LINE_LIMIT) line[n++] = static_cast<uint8_t>(b);
    }
}

// The composed lines of the columns side by side, each column's line from its
// start column on, under the ruler of the columns.
void mergeColumnLines(const int* stores, int count) {
    UniplexLineState& owner = writer.states[writer.current];
    char ruler[LINE_AREA];
    std::memset(ruler, ' ', sizeof ruler);
    int rulerLength = 1;
    for (int j = 0; j < count; ++j) {
        const UniplexLineState& c = writer.columns.columns[j];
        ruler[c.columnStart - 1] = 'L';
        ruler[c.columnEnd - 1] = 'R';
        rulerLength = std::max(rulerLength, c.columnEnd);
    }
    bool done[MAX_COLUMNS] = {};
    bool rulerWritten = false;
    for (;;) {
        uint8_t text[LINE_AREA], letters[LINE_AREA], part[LINE_AREA], partLetters[LINE_AREA];
        std::memset(text, ' ', sizeof text);
        std::memset(letters, ' ', sizeof letters);
        int length = 0;
        bool any = false, attributes = false;
        for (int j = 0; j < count; ++j) {
            if (done[j]) continue;
            const int n = readStoredLine(stores[j], part);
            if (n < 0) {
                done[j] = true;
                continue;
            }
            const int a = std::max(0, readStoredLine(stores[j], partLetters));
            any = true;
            const int at = std::max(length, writer.columns.columns[j].columnStart - 1);
            const int fit = std::max(0, std::min(n, LINE_LIMIT - at));
            std::memcpy(text + at, part, static_cast<size_t>(fit));
            for (int i = 0; i < std::min(a, fit); ++i) {
                letters[at + i] = partLetters[i];
                if (partLetters[i] != ' ') attributes = true;
            }
            length = std::max(length, at + fit);
        }
        if (!any) break;
        if (!rulerWritten && (rulerLength != owner.lastRulerLength ||
                              std::memcmp(ruler, owner.lastRuler, static_cast<size_t>(rulerLength)) != 0)) {
            for (int i = 0; i < rulerLength; ++i) putByte(ruler[i] == ' ' ? '.' : ruler[i]);
            putLineEnd();
            std::memcpy(owner.lastRuler, ruler, static_cast<size_t>(rulerLength));
            owner.lastRulerLength = rulerLength;
        }
        rulerWritten = true;
        flushDotCommands();
        for (int i = 0; i < length; ++i) putByte(text[i]);
        if (attributes) {
            putByte('@');
            putByte('@');
        }
        putLineEnd();
        if (attributes) {
            for (int i = 0; i < length; ++i) putByte(letters[i]);
            putLineEnd();
        }
        ++owner.lineCount;
    }
    flushDotCommands();
}

// The pictures of this run, for the fatal end.
void writePictureBytes(const uint8_t* bytes, uint32_t count) {
    const int32_t written = writeFile(writer.pictureHandle, bytes, count);
    if (written < 0) fatalExit(EXIT_WRITE_ERROR);
    if (static_cast<uint32_t>(written) < count) fatalExit(EXIT_DISK_FULL);
}

}  // namespace

void freeColumnTable() {
    ColumnRun& run = writer.columns;
    if (run.columns) freeTracked(run.columns);
    run = ColumnRun{};
}

int defineColumns(TokenCode) {
    if (writer.column) return 0;
    readHexField();  // the table's flags: not used
    const int count = readDecimalField();
    if (count < 1 || count > MAX_COLUMNS) return 0;
    auto* table = static_cast<UniplexLineState*>(allocTracked(sizeof(UniplexLineState) * size_t(count)));
    if (table == nullptr) return EXIT_NO_MEMORY;
    freeColumnTable();
    const UniplexLineState& owner = state();
    int previousEnd = 0;
    for (int i = 0; i < count; ++i) {
        const int first = readDecimalField();
        const int last = readDecimalField();
        readDecimalField();
        int start = std::clamp(first, 1, LINE_LIMIT);
        if (start <= previousEnd) start = std::min(previousEnd + 1, LINE_LIMIT);
        const int end = std::clamp(last, start, LINE_LIMIT);
        previousEnd = end;
        UniplexLineState& c = table[i];
        initLineState(c);
        c.attributes = owner.attributes;
        c.fontLetter = owner.fontLetter;
        std::memcpy(c.fontName, owner.fontName, sizeof c.fontName);
        c.points = owner.points;
        c.lineHeight = owner.lineHeight;
        c.underlineMode = owner.underlineMode;
        c.columnStart = start;
        c.columnEnd = end;
        c.leftMargin = c.savedLeft = c.indent = c.savedIndent = start * COLUMN_TWIPS;
        c.rightMargin = c.savedRight = (end + 1) * COLUMN_TWIPS;
        c.width = c.leftMargin;
        c.columnMode = true;
    }
    writer.columns.columns = table;
    writer.columns.count = count;
    return 0;
}

int collectColumns(TokenCode) {
    if (writer.column || writer.columns.count == 0) return 0;
    const int count = writer.columns.count;
    int raw[MAX_COLUMNS], stores[MAX_COLUMNS];
    std::fill(raw, raw + MAX_COLUMNS, -1);
    std::fill(stores, stores + MAX_COLUMNS, -1);
    for (int j = 0; j < count; ++j) {
        raw[j] = createVirtualBuffer(COLUMN_BUFFER);
        stores[j] = createVirtualBuffer(COLUMN_BUFFER);
        if (raw[j] < 0 || stores[j] < 0) {
            deleteBuffers(raw, count);
            deleteBuffers(stores, count);
            return EXIT_NO_MEMORY;
        }
    }
    skipToRecordEnd();
    finishOpenLine();
    distributeColumns(raw, count);
    for (int j = 0; j < count; ++j) {
        UniplexLineState& c = writer.columns.columns[j];
        c.firstLine = true;
        c.lineCount = 0;
        c.lineStore = stores[j];
        clearLine(c);
        writer.column = &c;
        columnSource = raw[j];
        setInputCallbacks(columnGet, columnUnget);
        runPass();
        finishOpenLine();
        clearInputHook();
        writer.column = nullptr;
    }
    mergeColumnLines(stores, count);
    deleteBuffers(raw, count);
    deleteBuffers(stores, count);
    return -1;
}

int columnBreak(TokenCode) {
    if (writer.column) endLine(LineEnd::Soft);
    return 0;
}

void pictureFatalCleanUp() {
    if (writer.pictureHandle >= 0) closeFile(writer.pictureHandle);
    writer.pictureHandle = -1;
    deleteExtraFiles();
}

int exportPicture(TokenCode) {
    const int kind = readDecimalField();
    readDecimalField();
    const int left = readDecimalField();
    readDecimalField();
    const int width = readDecimalField();
    const int height = readDecimalField();
    skipToRecordEnd();
    if (kind != 0 && kind != 3) return -1;
    if (!takeRecordStart(TOKEN_PICTURE)) return -1;
    const std::string& foreign = kernelState.options.foreignFile;
    std::string directory, base;
    splitPath(directory, foreign.c_str(), 1);
    splitPath(base, foreign.c_str(), 0);
    base = base.substr(0, 4);
    std::string name;
    int handle = -1;
    for (int n = 0; n < PICTURE_NAMES; ++n) {
        name = directory + base + std::to_string(n) + ".GR";
        handle = openFile(name.c_str(), OPEN_CREATE_NEW_NORMAL);
        // A name taken in any way goes to the next number; any other failure
        // leaves the picture out.
        if (handle >= 0 || dosGetExtendedError() != DOSERR_FILE_EXISTS) break;
    }
    if (handle < 0) {
        skipToRecordEnd();
        return -1;
    }
    addExtraFile(name.c_str());
    writer.pictureHandle = handle;
    static uint8_t block[PICTURE_BLOCK];
    uint32_t filled = 0;
    for (int b; (b = readHexByte()) >= 0;) {
        block[filled++] = static_cast<uint8_t>(b);
        if (filled == PICTURE_BLOCK) {
            writePictureBytes(block, filled);
            filled = 0;
        }
    }
    if (filled) writePictureBytes(block, filled);
    closeFile(handle);
    writer.pictureHandle = -1;
    skipToRecordEnd();
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, " s b %d %d %d", std::max(0, width) / COLUMN_TWIPS,
                  std::max(0, height) / COLUMN_TWIPS, std::max(0, left) / COLUMN_TWIPS);
    queueAndFlush((".GR " + name + numbers).c_str());
    return -1;
}

}  // namespace uniplex
