// The database intermediate reader: the run's start, the definitions of a
// database intermediate, the measuring pass of a document one, and the record
// readers that fill one virtual buffer per field.
#include "filters/office/dbinput/dbinput.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace dbinput {

DbInputState dbState;

namespace {

constexpr int HEAD_BYTES = 5;
constexpr int HEADER_BYTES = 16;
constexpr int OFFSET_FIRST = 5;  // the digits of the offset: bytes 5-15
constexpr int ALIGNMENT_IGNORED = 10;

bool isOptionFileArgument(const char* a) {
    return a && (a[0] == '/' || a[0] == '-') && (a[1] == 'C' || a[1] == 'c') && a[2] == '=';
}

void closeHandles() {
    if (dbState.intermediate >= 0) closeFile(dbState.intermediate);
    if (dbState.foreign >= 0) closeFile(dbState.foreign);
    dbState.intermediate = dbState.foreign = -1;
}

// A fatal end takes the target with it from the moment it was created; the
// kernel deletes the intermediate and closes the stream's handles.
bool targetCreated = false;
void fatalCleanUp() {
    if (dbState.streamOpen) {
        dbState.intermediate = dbState.foreign = -1;  // the stream's, closed by the kernel
    } else {
        closeHandles();
    }
    if (targetCreated) deleteFile(kernelState.options.foreignFile.c_str());
    targetCreated = false;
}

// Reads up to count bytes of a file; -1 on a read error.
int32_t readUpTo(int handle, uint8_t* bytes, int32_t count) {
    int32_t got = 0;
    while (got < count) {
        const int32_t r = readFile(handle, bytes + got, static_cast<uint32_t>(count - got));
        if (r < 0) return -1;
        if (r == 0) break;
        got += r;
    }
    return got;
}

uint16_t clamp16(int64_t value) {
    if (value < 0) return 0;
    return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value);
}

// ---- definitions ------------------------------------------------------------------

// One name up to its US into the name block; RS ends it too and stays for the
// record's skip. What does not fit the block is dropped.
const char* readName(int source) {
    char* block = dbState.nameBlock;
    const size_t start = dbState.nameUsed;
    size_t& at = dbState.nameUsed;
    for (;;) {
        const int b = readVirtualByte(source);
        if (b < 0 || b == DOC_US) break;
        if (b == DOC_RS) {
            unreadVirtualByte(b, source);
            break;
        }
        if (block && at + 1 < NAME_BLOCK_SIZE) block[at++] = static_cast<char>(b);
    }
    if (!block || start >= NAME_BLOCK_SIZE) return "";
    block[at++] = '\0';
    return block + start;
}

void readFieldCount(int source) {
    readDecimalFieldFrom(source);
    readDecimalFieldFrom(source);
    const int n = readDecimalFieldFrom(source);
    dbState.recordCount = readLongDecimalFieldFrom(source);
    const uint16_t declared = n > 0 ? static_cast<uint16_t>(n) : 0;
    uint16_t kept = declared;
    if (dbState.variant == Variant::GerbilDb && kept > GERBILDB_MAX_FIELDS) kept = GERBILDB_MAX_FIELDS;
    allocateFieldTables(kept);
    dbState.declared = declared;
    dbState.nameUsed = 0;
}

// ---- document records ---------------------------------------------------------------

// After a blank: true when two more follow (then every further blank is
// skipped too); else what was read is pushed back.
bool blankRunFollows() {
    const int b1 = getByte();
    if (b1 != ' ') {
        if (b1 >= 0) ungetByte(b1);
        return false;
    }
    const int b2 = getByte();
    if (b2 != ' ') {
        if (b2 >= 0) ungetByte(b2);
        ungetByte(b1);
        return false;
    }
    int b = getByte();
    while (b == ' ') b = getByte();
    if (b >= 0) ungetByte(b);
    return true;
}

void skipLeadingBlanks() {
    int b = getByte();
    while (b == ' ') b = getByte();
    if (b >= 0) ungetByte(b);
}

// The three token characters after ESC GS; false when the input ends first.
bool readTokenChars(uint8_t* letters, int (*next)()) {
    for (int i = 0; i < 3; ++i) {
        const int c = next();
        if (c < 0) return false;
        letters[i] = static_cast<uint8_t>(c);
    }
    return true;
}

TokenCode packLetters(const uint8_t* letters) {
    const char c[3] = {static_cast<char>(letters[0]), static_cast<char>(letters[1]), static_cast<char>(letters[2])};
    return packTokenCode(c);
}

constexpr TokenCode COLUMN_SEPARATORS[] = {TOKEN_TAB, TOKEN_DECIMAL_TAB, TOKEN_RIGHT_TAB,
                                           TOKEN_COLUMN_BREAK_NEXT_CELL};
constexpr TokenCode HARD_LINE_ENDS[] = {TOKEN_HARD_NEW_LINE, TOKEN_ROW_END};
constexpr TokenCode KEPT_WHOLE[] = {TOKEN_PC_CHARACTERS, TOKEN_HYPHEN, TOKEN_SOFT_HYPHEN,
                                    TOKEN_EXTENDED_CHARACTER, TOKEN_FALLBACK_CHARACTER};

bool isSeparator(TokenCode code) { return tokenInList(code, COLUMN_SEPARATORS, std::size(COLUMN_SEPARATORS)); }
bool isHardLineEnd(TokenCode code) { return tokenInList(code, HARD_LINE_ENDS, std::size(HARD_LINE_ENDS)); }

// The measuring pass's position.
struct Scan {
    uint16_t column = 0;
    uint32_t count = 0;
    uint16_t largest = 0;
    int cellCount = 0;
    int last = 0;  // the last character counted
};

void noteWidth(Scan& s) {
    uint16_t& w = dbState.widest[s.column];
    if (s.count > w) w = clamp16(s.count);
}

void columnBreak(Scan& s) {
    noteWidth(s);
    if (s.column < MAX_COLUMNS - 1) {
        ++s.column;
        s.count = 0;
    }
    if (s.column > s.largest) s.largest = s.column;
    s.last = 0;
}

void lineEnd(Scan& s) {
    noteWidth(s);
    s.column = 0;
    s.count = 0;
    s.last = 0;
    ++dbState.lineCount;
    skipLeadingBlanks();
}

// The US bytes of the rest of the record: one character each.
uint32_t countHexFields() {
    uint32_t n = 0;
    for (int b = getByte(); b >= 0 && b != DOC_RS; b = getByte())
        if (b == DOC_US) ++n;
    return n;
}

// A document record's fill position.
struct Fill {
    uint16_t field = 0;
    int last = 0;  // the last byte put into the field
};

void putField(Fill& f, int byte) {
    pushVirtualByte(byte, dbState.fields[f.field].buffer);
    f.last = byte;
}

void nextField(Fill& f) {
    if (f.field + 1 < dbState.count) ++f.field;
    f.last = 0;
}

// The record whose ESC GS and letters were read goes whole into the field:
// its head, then its bytes to the RS that closes it.
void copyRecord(Fill& f, const uint8_t* letters) {
    const int buffer = dbState.fields[f.field].buffer;
    pushVirtualByte(DOC_ESC, buffer);
    pushVirtualByte(DOC_GS, buffer);
    for (int i = 0; i < 3; ++i) pushVirtualByte(letters[i], buffer);
    uint32_t depth = 1;
    for (int b = getByte(); b >= 0; b = getByte()) {
        pushVirtualByte(b, buffer);
        if (b == DOC_ESC) {
            ++depth;
        } else if (b == DOC_RS && --depth == 0) {
            break;
        }
    }
    f.last = DOC_RS;
}

}  // namespace

void resetDbInput() {
    dbState.~DbInputState();
    new (&dbState) DbInputState();
    targetCreated = false;
}

int classifyIntermediate(const uint8_t* bytes, int count) {
    if (count < HEAD_BYTES) return 0;
    if (bytes[0] != DOC_ESC || bytes[1] != DOC_GS) return -1;
    return bytes[2] == 'B' && bytes[3] == 'F' && bytes[4] == 'B' ? 0 : 1;
}

uint64_t definitionOffset(const uint8_t* bytes, int count) {
    uint64_t offset = 0;
    for (int i = OFFSET_FIRST; i < count && i < HEADER_BYTES; ++i)
        if (bytes[i] >= '0' && bytes[i] <= '9') offset = offset * 10 + (bytes[i] - '0');
    return offset;
}

// ---- the run's start and end --------------------------------------------------------

int startDatabaseInput(int argc, char** argv, Variant variant) {
    dbState.variant = variant;
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    // An option file in argv[1] leaves no target: its name is never created.
    const bool noTarget = argc < 2 || isOptionFileArgument(argv[1]);

    dbState.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (dbState.intermediate < 0) return INPUT_NOT_OPENED;
    dbState.foreign = noTarget ? -1 : openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (dbState.foreign < 0) {
        closeHandles();
        return EXIT_TEMP_FILE_ERROR;
    }
    targetCreated = true;
    addFatalExitStep(fatalCleanUp);

    uint8_t head[HEAD_BYTES];
    const int32_t got = readUpTo(dbState.intermediate, head, HEAD_BYTES);
    if (got < 0) return fatalExit(EXIT_READ_ERROR);
    const int mode = classifyIntermediate(head, got);
    if (mode < 0) {
        // Not an intermediate: both files stay as they are (the target empty).
        closeHandles();
        targetCreated = false;
        return NOT_AN_INTERMEDIATE;
    }
    if (seekFile(dbState.intermediate, 0, 0) != 0) return fatalExit(DEFINITION_ERROR);
    dbState.documentMode = mode == 1;

    uint64_t total = getFileSize(o.intermediateName.c_str());
    if (dbState.documentMode) total *= 2;  // read twice
    startProgress(total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total), 1, PROGRESS_WRITER);

    if (!dbState.documentMode) {
        const int r = readDatabaseDefinition(dbState.intermediate);
        if (r != 0) return fatalExit(r);
    }
    if (openStream(dbState.intermediate, dbState.foreign, STREAM_BLOCK_SIZE) != 0)
        return fatalExit(EXIT_NO_MEMORY);
    dbState.streamOpen = true;
    if (dbState.documentMode) {
        scanDocumentColumns();
    } else {
        for (int b = getByte(); b >= 0 && b != DOC_RS; b = getByte()) {
        }
    }
    return 0;
}

void closeDatabaseStream() {
    if (dbState.streamOpen) closeStream();
    dbState.streamOpen = false;
}

void finishDatabaseInput() {
    closeDatabaseStream();
    closeHandles();
    targetCreated = false;
    deleteFile(kernelState.options.intermediateName.c_str());
    if (!hasErrorCode()) finishProgress();
}

// ---- database mode -------------------------------------------------------------------

int readDatabaseDefinition(int handle) {
    uint8_t head[HEADER_BYTES];
    const int32_t got = readUpTo(handle, head, HEADER_BYTES);
    if (got < 0) return EXIT_READ_ERROR;
    if (got < HEADER_BYTES) return DEFINITION_ERROR;
    const uint64_t offset = definitionOffset(head, got);
    const uint64_t size = getFileSize(kernelState.options.intermediateName.c_str());
    if (offset == 0 || offset > size || offset > 0x7FFFFFFF) return DEFINITION_ERROR;
    if (seekFile(handle, static_cast<int32_t>(offset), 0) != static_cast<int32_t>(offset)) return DEFINITION_ERROR;

    const int copy = createVirtualBuffer(DEFINITION_BUFFER_SIZE);
    if (copy < 0) return EXIT_NO_MEMORY;
    auto* block = static_cast<uint8_t*>(allocTracked(DEFINITION_READ_SIZE));
    if (block == nullptr) {
        deleteVirtualBuffer(copy);
        return EXIT_NO_MEMORY;
    }
    for (;;) {
        const int32_t n = readFile(handle, block, DEFINITION_READ_SIZE);
        if (n < 0) {
            freeTracked(block);
            deleteVirtualBuffer(copy);
            return EXIT_READ_ERROR;
        }
        if (n == 0) break;
        pushVirtualBytes(copy, block, static_cast<size_t>(n));
    }
    freeTracked(block);
    if (seekFile(handle, 0, 0) != 0) {
        deleteVirtualBuffer(copy);
        return DEFINITION_ERROR;
    }
    dbState.nameBlock = static_cast<char*>(allocTracked(NAME_BLOCK_SIZE));
    if (dbState.nameBlock == nullptr) {
        deleteVirtualBuffer(copy);
        return EXIT_NO_MEMORY;
    }
    parseDefinitions(copy);
    deleteVirtualBuffer(copy);
    createFieldBuffers();
    return 0;
}

void parseDefinitions(int source) {
    for (int b = readVirtualByte(source); b >= 0; b = readVirtualByte(source)) {
        if (b != DOC_ESC) continue;
        const int g = readVirtualByte(source);
        if (g < 0) break;
        if (g != DOC_GS) {
            unreadVirtualByte(g, source);
            continue;
        }
        uint8_t letters[3];
        bool cut = false;
        for (uint8_t& l : letters) {
            const int c = readVirtualByte(source);
            cut = cut || c < 0;
            l = static_cast<uint8_t>(c);
        }
        if (cut) break;
        const TokenCode code = packLetters(letters);
        MergeField* f = dbState.fields;
        const uint16_t kept = dbState.count, declared = dbState.declared;
        if (code == TOKEN_DATABASE_FIELD_COUNT) {
            readFieldCount(source);
        } else if (code == TOKEN_DATABASE_FIELD_NAMES) {
            for (uint16_t i = 0; i < declared; ++i) {
                const char* name = readName(source);
                if (i < kept) f[i].name = name;
            }
        } else if (code == TOKEN_DATABASE_FIELD_WIDTHS) {
            for (uint16_t i = 0; i < declared; ++i) {
                const int w = readDecimalFieldFrom(source);
                if (i < kept) f[i].width = clamp16(w);
            }
            for (uint16_t i = 0; i < declared; ++i) {
                const int w = readDecimalFieldFrom(source);
                if (i < kept) f[i].secondWidth = clamp16(w);
            }
        } else if (code == TOKEN_DATABASE_FIELD_TYPES) {
            for (uint16_t i = 0; i < declared; ++i) {
                const int t = readDecimalFieldFrom(source);
                if (i < kept) f[i].type = clamp16(t);
            }
        }
        skipRestOfRecordFrom(source);
    }
}

int readMergeDatabaseRecord() {
    if (dbState.count == 0) return -1;
    uint16_t field = 0;
    bool anything = false;
    for (;;) {
        const int b = getByte();
        if (b < 0) return anything ? 0 : -1;
        anything = true;
        const int buffer = dbState.fields[field].buffer;
        if (b != DOC_ESC) {
            pushVirtualByte(b, buffer);
            continue;
        }
        const int g = getByte();
        if (g != DOC_GS) {
            pushVirtualByte(DOC_ESC, buffer);
            if (g < 0) return 0;
            ungetByte(g);
            continue;
        }
        uint8_t letters[3];
        if (!readTokenChars(letters, getByte)) return 0;
        const TokenCode code = packLetters(letters);
        if (code == TOKEN_DATABASE_FIELD_END) {
            skipRestOfRecord();
            if (field + 1 < dbState.count) ++field;
        } else if (code == TOKEN_DATABASE_RECORD_END) {
            skipRestOfRecord();
            return 0;
        } else if (code == TOKEN_DATABASE_DATA_END) {
            skipRestOfRecord();
            return -1;
        } else {
            // Kept whole: its fields and RS follow as ordinary bytes.
            pushVirtualByte(DOC_ESC, buffer);
            pushVirtualByte(DOC_GS, buffer);
            for (uint8_t l : letters) pushVirtualByte(l, buffer);
        }
    }
}

// ---- document mode -----------------------------------------------------------------

int scanDocumentColumns() {
    Scan s;
    for (uint16_t& w : dbState.widest) w = 0;
    dbState.lineCount = 0;
    if (dbState.variant == Variant::GerbilDb) skipLeadingBlanks();
    for (;;) {
        const int b = getByte();
        if (b < 0) break;
        if (b == ' ') {
            if (blankRunFollows()) {
                columnBreak(s);
            } else {
                ++s.count;
                s.last = b;
            }
            continue;
        }
        if (b != DOC_ESC) {
            ++s.count;
            s.last = b;
            continue;
        }
        if (getByte() != DOC_GS) continue;
        uint8_t letters[3];
        if (!readTokenChars(letters, getByte)) break;
        const TokenCode code = packLetters(letters);
        if (code == TOKEN_PC_CHARACTERS) {
            s.count += countHexFields();
            s.last = 0;
            continue;
        }
        if (isSeparator(code)) {
            columnBreak(s);
            skipRestOfRecord();
            // A cell's end ends the line inside a table row.
            if (code == TOKEN_COLUMN_BREAK_NEXT_CELL && s.cellCount != 0) lineEnd(s);
            continue;
        }
        if (code == TOKEN_FLUSH_RIGHT) {
            const int alignment = readDecimalField();
            if (alignment != ALIGNMENT_IGNORED) columnBreak(s);
        } else if (code == TOKEN_ROW_START_WITH_CELL_COUNT) {
            readDecimalField();
            const int cells = readDecimalField();
            s.cellCount = cells > 0 ? cells : 0;
            const uint16_t top = s.cellCount > MAX_COLUMNS - 1 ? MAX_COLUMNS - 1 : static_cast<uint16_t>(s.cellCount);
            if (top > s.largest) s.largest = top;
        } else if (code == TOKEN_SOFT_NEW_LINE) {
            if (s.last != ' ') {
                ++s.count;
                s.last = ' ';
            }
        }
        const bool ends = isHardLineEnd(code);
        skipRestOfRecord();
        if (ends) lineEnd(s);
    }
    noteWidth(s);

    const uint16_t count = static_cast<uint16_t>(s.largest + 1);
    allocateFieldTables(count);
    for (uint16_t i = 0; i < count; ++i) {
        MergeField& f = dbState.fields[i];
        f.type = 0;
        f.width = f.secondWidth = dbState.widest[i];
        f.name = defaultFieldName(i);
    }
    createFieldBuffers();
    const int r = rewindInput();
    if (r != 0) fatalExit(r);
    return 0;
}

int readMergeDocumentRecord() {
    if (dbState.count == 0) return -1;
    skipLeadingBlanks();
    Fill f;
    bool anything = false;
    for (;;) {
        const int b = getByte();
        if (b < 0) return anything ? 0 : -1;
        anything = true;
        if (b == ' ') {
            if (blankRunFollows())
                nextField(f);
            else
                putField(f, b);
            continue;
        }
        if (b != DOC_ESC) {
            putField(f, b);
            continue;
        }
        const int g = getByte();
        if (g != DOC_GS) {
            if (g >= 0) ungetByte(g);
            continue;
        }
        uint8_t letters[3];
        if (!readTokenChars(letters, getByte)) return 0;
        const TokenCode code = packLetters(letters);
        if (tokenInList(code, KEPT_WHOLE, std::size(KEPT_WHOLE))) {
            copyRecord(f, letters);
            continue;
        }
        if (isSeparator(code)) {
            nextField(f);
        } else if (code == TOKEN_FLUSH_RIGHT) {
            if (readDecimalField() != ALIGNMENT_IGNORED) nextField(f);
        } else if (code == TOKEN_SOFT_NEW_LINE) {
            if (f.last != ' ') putField(f, ' ');
        } else if (isHardLineEnd(code)) {
            skipRestOfRecord();
            // One hard line end right behind belongs to this record too.
            if (acceptToken(TOKEN_HARD_NEW_LINE) != 0) acceptToken(TOKEN_ROW_END);
            return 0;
        }
        skipRestOfRecord();
    }
}

// ---- tables and buffers ---------------------------------------------------------------

void allocateFieldTables(uint16_t count) {
    if (dbState.fields) {
        for (uint16_t i = 0; i < dbState.count; ++i)
            if (dbState.fields[i].buffer >= 0) deleteVirtualBuffer(dbState.fields[i].buffer);
        freeTracked(dbState.fields);
    }
    dbState.fields = nullptr;
    dbState.count = dbState.declared = 0;
    if (count == 0) return;
    auto* fields = static_cast<MergeField*>(allocTracked(sizeof(MergeField) * count));
    if (fields == nullptr) {
        fatalExit(EXIT_NO_MEMORY);
        return;
    }
    for (uint16_t i = 0; i < count; ++i) new (&fields[i]) MergeField();
    dbState.fields = fields;
    dbState.count = dbState.declared = count;
}

uint32_t fieldBufferSize(uint16_t type, uint16_t width, uint16_t count) {
    if (type == TYPE_LONG_TEXT) return LONG_TEXT_BUFFER_SIZE;
    uint32_t minimum = 50;
    if (count < 20) minimum = 500;
    else if (count < 25) minimum = 400;
    else if (count < 50) minimum = 200;
    else if (count < 100) minimum = 100;
    return width > minimum ? width : minimum;
}

void createFieldBuffers() {
    for (uint16_t i = 0; i < dbState.count; ++i) {
        MergeField& f = dbState.fields[i];
        if (f.buffer >= 0) continue;
        f.buffer = createVirtualBuffer(fieldBufferSize(f.type, f.width, dbState.count));
        if (f.buffer < 0) {
            fatalExit(EXIT_NO_MEMORY);
            return;
        }
    }
}

const char* defaultFieldName(uint16_t index) {
    static char names[MAX_COLUMNS][12];
    if (index >= MAX_COLUMNS) return "";
    if (names[index][0] == '\0') std::snprintf(names[index], sizeof names[index], "Field %u", unsigned(index) + 1);
    return names[index];
}

void clearFieldBuffers() {
    for (uint16_t i = 0; i < dbState.count; ++i) {
        const int buffer = dbState.fields[i].buffer;
        while (readVirtualByte(buffer) >= 0) {
        }
    }
}

// ---- reading a field's value --------------------------------------------------------------

int readFieldItem(int buffer, TokenCode& code) {
    const int b = readVirtualByte(buffer);
    if (b != DOC_ESC) return b;
    const int g = readVirtualByte(buffer);
    if (g != DOC_GS) {
        if (g >= 0) unreadVirtualByte(g, buffer);
        return b;
    }
    uint8_t letters[3];
    for (uint8_t& l : letters) {
        const int c = readVirtualByte(buffer);
        if (c < 0) return -1;
        l = static_cast<uint8_t>(c);
    }
    code = packLetters(letters);
    return FIELD_RECORD;
}

int readHexValues(int buffer, void (*put)(uint16_t value, void* context), void* context) {
    int n = 0;
    for (int v = readHexFieldFrom(buffer); v >= 0; v = readHexFieldFrom(buffer)) {
        put(static_cast<uint16_t>(v), context);
        ++n;
    }
    skipRestOfRecordFrom(buffer);
    return n;
}

}  // namespace dbinput
