// The GERBILDB database file writer.
#include "filters/office/gerbildb/gerbildb.h"

#include <cstring>
#include <string>

#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "filters/office/dbinput/dbinput.h"
#include "kernel/byteorder.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace gerbildb {

using namespace dbinput;

WriterState writer;

namespace {

constexpr uint8_t RECORD_START[2] = {2, 0};
constexpr uint8_t UNMAPPED_CHARACTER = '_';
constexpr uint32_t LENGTH_EXTRA = 3;  // the blank, the CR and the length's own one

// A growing byte area: the tracked heap's record buffer, or a caller's fixed one.
struct ByteSink {
    uint8_t* bytes;
    size_t size;
    size_t used;
    bool grows;
};

// Room for count more bytes; a fixed sink that is full, or a buffer that
// cannot grow, answers false (the latter after the fatal end).
bool reserve(ByteSink& s, size_t count) {
    if (s.used + count <= s.size) return true;
    if (!s.grows) return false;
    size_t size = s.size * 2;
    while (size < s.used + count) size *= 2;
    auto* bigger = static_cast<uint8_t*>(allocTracked(size));
    if (bigger == nullptr) {
        fatalExit(EXIT_NO_MEMORY);
        return false;
    }
    std::memcpy(bigger, s.bytes, s.used);
    freeTracked(s.bytes);
    s.bytes = bigger;
    s.size = size;
    return true;
}

void append(ByteSink& s, uint8_t b) {
    if (reserve(s, 1)) s.bytes[s.used++] = b;
}

struct ValueWriter {
    ByteSink* sink;
    ValueBuilder value;
    bool logical = false;
    uint8_t decided = 0;  // a logical value's character
    size_t characters = 0;
    size_t lastBlankCharacter = 0;
};

size_t cost(uint8_t ch) { return ch > 0x80 ? 2 : 1; }

// One character of a value: wrapped, escaped and counted; nothing once the
// value was cut.
void addCharacter(ValueWriter& w, uint8_t ch) {
    ValueBuilder& v = w.value;
    if (w.logical) {
        if (w.decided == 0) w.decided = logicalValue(ch);
        return;
    }
    if (v.cut) return;
    bool wrap = false;
    if (v.lineLength >= v.capacity && v.lastBlank >= 0) {
        const uint32_t window = v.lineLength < LINE_WIDTH ? v.lineLength : LINE_WIDTH;
        wrap = w.lastBlankCharacter + window >= w.characters;
    }
    const uint32_t need = static_cast<uint32_t>(cost(ch)) + (wrap ? 1 : 0);
    if (v.counted + need + LENGTH_EXTRA > VALUE_LENGTH_MAX || !reserve(*w.sink, 2)) {
        v.cut = true;
        return;
    }
    if (wrap) {
        w.sink->bytes[v.lastBlank] = LINE_BREAK;
        ++v.counted;
        ++v.breaks;
        v.lineLength = static_cast<uint32_t>(w.characters - w.lastBlankCharacter - 1);
        v.capacity = LINE_WIDTH;
        v.lastBlank = -1;
    }
    if (ch == ' ') {
        v.lastBlank = static_cast<long>(w.sink->used);
        w.lastBlankCharacter = w.characters;
    }
    w.sink->bytes[w.sink->used++] = ch;
    if (ch > 0x80) w.sink->bytes[w.sink->used++] = ESCAPE_BYTE;
    v.counted += static_cast<uint32_t>(cost(ch));
    ++w.characters;
    ++v.lineLength;
}

void addHexCharacter(uint16_t value, void* context) {
    addCharacter(*static_cast<ValueWriter*>(context), value > 0xFF ? UNMAPPED_CHARACTER : static_cast<uint8_t>(value));
}

// Starts a value: its length word's place and the blank.
ValueWriter beginValue(ByteSink& sink, uint16_t type, size_t nameLength) {
    ValueWriter w;
    w.sink = &sink;
    w.logical = type == TYPE_LOGICAL;
    w.value.capacity = firstLineCapacity(nameLength);
    if (reserve(sink, 3)) {
        sink.used += 2;
        sink.bytes[sink.used++] = ' ';
    }
    return w;
}

// Ends a value: its CR and its length word; false when it was cut.
bool endValue(ValueWriter& w, size_t lengthAt, uint16_t& length) {
    ByteSink& s = *w.sink;
    if (w.logical && w.decided) {
        append(s, w.decided);
        w.value.counted = 1;
    }
    append(s, LINE_BREAK);
    length = static_cast<uint16_t>(w.value.counted + LENGTH_EXTRA);
    if (lengthAt + 2 <= s.used) storeWord(length, s.bytes + lengthAt, 1);
    return !w.value.cut;
}

// A field's value from its buffer: plain bytes, the characters of hex and
// fallback records, '-' for a hyphen; other records are left out.
void addFieldValue(ValueWriter& w, int buffer) {
    TokenCode code = 0;
    for (int item = readFieldItem(buffer, code); item >= 0; item = readFieldItem(buffer, code)) {
        if (item != FIELD_RECORD) {
            addCharacter(w, static_cast<uint8_t>(item));
        } else if (code == TOKEN_PC_CHARACTERS || code == TOKEN_FALLBACK_CHARACTER) {
            readHexValues(buffer, addHexCharacter, &w);
        } else {
            if (code == TOKEN_HYPHEN) addCharacter(w, '-');
            skipRestOfRecordFrom(buffer);
        }
    }
}

// The group in blocks of 128 bytes: the kind bytes, the content, the last
// block padded with zeros.
void putBlocks(const uint8_t* content, size_t size, uint8_t first, uint8_t more) {
    for (size_t at = 0; at < size || at == 0; at += BLOCK_CONTENT) {
        putByte(at == 0 ? first : more);
        putByte(0);
        for (size_t i = 0; i < BLOCK_CONTENT; ++i) putByte(at + i < size ? content[at + i] : 0);
        if (size == 0) break;
    }
}

size_t blocksOf(size_t size) { return size == 0 ? 1 : (size + BLOCK_CONTENT - 1) / BLOCK_CONTENT; }

void writeForeign(const void* bytes, uint32_t count) {
    const int32_t n = writeFile(dbState.foreign, bytes, count);
    if (n < 0) fatalExit(EXIT_WRITE_ERROR);
    if (n == 0 || static_cast<uint32_t>(n) < count) fatalExit(EXIT_DISK_FULL);
}

ByteSink recordSink() { return ByteSink{writer.record, writer.recordSize, 0, true}; }

void keepRecordSink(const ByteSink& s) {
    writer.record = s.bytes;
    writer.recordSize = s.size;
    writer.recordUsed = s.used;
}

}  // namespace

uint8_t typeByte(uint16_t type) {
    switch (type) {
    case 2: return 0x82;
    case 4: return 0x83;
    case 5: return 0x85;
    default: return 0x81;
    }
}

uint32_t firstLineCapacity(size_t nameLength) {
    return nameLength < FIRST_LINE_BASE ? static_cast<uint32_t>(FIRST_LINE_BASE - nameLength) : 1;
}

uint8_t logicalValue(int c) {
    if (c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1') return 'Y';
    if (c == 'F' || c == 'f' || c == 'N' || c == 'n' || c == '0') return 'N';
    return 0;
}

void resetWriterState() { writer = WriterState{}; }

size_t buildValue(const uint8_t* characters, size_t count, uint16_t type, size_t nameLength, uint8_t* out,
                  size_t outSize, uint16_t& length, bool& cut) {
    ByteSink sink{out, outSize, 0, false};
    ValueWriter w = beginValue(sink, type, nameLength);
    for (size_t i = 0; i < count; ++i) addCharacter(w, characters[i]);
    cut = !endValue(w, 0, length);
    return sink.used;
}

void writeFieldDefinitions() {
    const std::string& variant = kernelState.options.variantText;
    writer.signature = !variant.empty() && variant[0] == '1' ? SIGNATURE_V1 : SIGNATURE;
    writer.record = static_cast<uint8_t*>(allocTracked(RECORD_BUFFER_SIZE));
    if (writer.record == nullptr) {
        fatalExit(EXIT_NO_MEMORY);
        return;
    }
    writer.recordSize = RECORD_BUFFER_SIZE;
    for (uint32_t i = 0; i < HEADER_SIZE; ++i) putByte(0);

    uint32_t d = 0;
    for (uint16_t i = 0; i < dbState.count; ++i) d += 2 * (static_cast<uint32_t>(std::strlen(dbState.fields[i].name)) + 2);
    writer.definitionLength = static_cast<uint16_t>(d);
    ByteSink s = recordSink();
    uint8_t word[2];
    append(s, static_cast<uint8_t>(d / BLOCK_CONTENT + 1));
    append(s, 0);
    storeWord(static_cast<uint16_t>(d), word, 1);
    append(s, word[0]);
    append(s, word[1]);
    storeWord(dbState.count, word, 1);
    append(s, word[0]);
    append(s, word[1]);
    for (uint16_t i = 0; i < dbState.count; ++i) {
        const MergeField& f = dbState.fields[i];
        const size_t n = std::strlen(f.name);
        storeWord(static_cast<uint16_t>(2 * n + 4), word, 1);
        append(s, word[0]);
        append(s, word[1]);
        for (size_t k = 0; k < n; ++k) {
            const uint8_t c = static_cast<uint8_t>(f.name[k]);
            append(s, c | 0x80);
            append(s, c <= 0x80 ? NAME_LOW : NAME_HIGH);
        }
        append(s, typeByte(f.type));
        append(s, NAME_LOW);
        append(s, LINE_BREAK);
    }
    keepRecordSink(s);
    putBlocks(s.bytes, s.used, KIND_DEFINITIONS, KIND_DEFINITIONS_MORE);
    writer.blockCount += static_cast<uint32_t>(blocksOf(s.used));
}

int writeRecord() {
    ByteSink s = recordSink();
    append(s, RECORD_START[0]);
    append(s, RECORD_START[1]);
    bool cut = false;
    for (uint16_t i = 0; i < dbState.count; ++i) {
        const MergeField& f = dbState.fields[i];
        const size_t lengthAt = s.used;
        ValueWriter w = beginValue(s, f.type, std::strlen(f.name));
        addFieldValue(w, f.buffer);
        uint16_t length;
        if (!endValue(w, lengthAt, length)) cut = true;
    }
    keepRecordSink(s);
    // A value longer than its length word can say was cut where it fitted.
    if (cut) fatalExit(EXIT_WARNING);
    const size_t blocks = blocksOf(s.used);
    if (writer.blockCount + blocks > MAX_BLOCKS || writer.recordCount + 1 > MAX_RECORDS) {
        fatalExit(EXIT_WARNING);
        return -1;
    }
    putBlocks(s.bytes, s.used, KIND_RECORD, KIND_RECORD_MORE);
    writer.blockCount += static_cast<uint32_t>(blocks);
    ++writer.recordCount;
    return 0;
}

void buildHeader(uint8_t* h) {
    std::memset(h, 0, HEADER_SIZE);
    const uint16_t blocks = static_cast<uint16_t>(writer.blockCount + 7);
    storeWord(8, h + 0, 0);
    storeWord(blocks, h + 2, 0);
    storeWord(blocks, h + 4, 0);
    storeWord(static_cast<uint16_t>(writer.recordCount), h + 6, 0);
    h[8] = 12;
    std::memcpy(h + 9, writer.signature, 12);
    storeWord(dbState.count, h + 22, 0);
    storeWord(writer.definitionLength, h + 24, 0);
    storeWord(1, h + 26, 0);
    storeWord(0xFFFF, h + 32, 0);
    storeWord(0xFFFF, h + 34, 0);
    h[38] = 2;
    h[40] = 8;
}

int runDatabaseWriter(int argc, char** argv) {
    const int start = startDatabaseInput(argc, argv, Variant::GerbilDb);
    if (start != 0) return start;
    writeFieldDefinitions();
    while (!hasErrorCode()) {
        const int got = dbState.documentMode ? readDocumentRecord() : readDatabaseRecord();
        if (got < 0 || writeRecord() < 0) break;
    }
    freeTracked(writer.record);
    writer.record = nullptr;
    closeDatabaseStream();

    uint8_t header[HEADER_SIZE];
    buildHeader(header);
    if (seekFile(dbState.foreign, 0, 0) != 0) fatalExit(EXIT_WRITE_ERROR);
    writeForeign(header, HEADER_SIZE);
    if (seekFile(dbState.foreign, 0, 2) < 0) fatalExit(EXIT_WRITE_ERROR);
    finishDatabaseInput();
    return firstErrorCode;
}

void startDatabaseWriter(int argc, char** argv) { exitFilter(runDatabaseWriter(argc, argv)); }

}  // namespace gerbildb
