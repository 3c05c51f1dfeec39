#include "legacy/textreader.h"

#include <bit>
#include <cstring>

#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "legacy/legacy.h"

TextReaderState textReader;

namespace {

constexpr uint8_t CR = 0x0D, LF = 0x0A, TAB = 0x09, FF = 0x0C;

// Only the bytes below length are ever read, so the rest is not cleared.
void clearLine(TextLineBuffer& b) { b.length = 0; }

uint8_t alignmentNibble(uint8_t kind) {
    switch (kind) {
    case 'D': return 3;
    case 'R': return 2;
    case 'C': return 1;
    case 'V': return 8;
    default: return 0;
    }
}

void writeOpeningRecords() {
    beginRecord(TOKEN_DOCUMENT_IDENTIFICATION);
    putDecimalField(41);
    endRecord();
    beginRecord(TOKEN_MARGINS);
    putDecimalField(0);
    putDecimalField(0);
    putDecimalField(1);
    putDecimalField(132);
    endRecord();
    TabStopTable& t = textReader.tabs;
    std::memset(&t, 0, sizeof t);
    t.count = 13;
    for (int i = 0; i < 13; ++i) t.positions[i] = static_cast<uint16_t>(5 * i);
    std::memset(t.kinds, 'N', sizeof t.kinds);
    writeTabStopRecord(0);
}

}  // namespace

void takeLineEnd(TextLineBuffer& buffer, int index) {
    if (buffer.text[index] != CR) return;
    int next = getByte();
    if (next != LF && next != -1) ungetByte(next);
}

int readTextLine(TextLineBuffer& buffer) {
    if (buffer.lineComplete) return 0;
    while (buffer.length < TEXT_LINE_MAX) {
        // The loaded bytes are scanned in place while the progress count is
        // below a step: each byte counts twice (its read and this line's
        // count), and the steps fall where the single calls would make them.
        const uint8_t* run;
        uint32_t n = loadedInput(&run);
        if (n > 0 && progressDisplay.unitCount < progressDisplay.unitsPerPercent) {
            const uint32_t room = static_cast<uint32_t>(TEXT_LINE_MAX - buffer.length);
            if (n > room) n = room;
            uint8_t* to = buffer.text + buffer.length;
            // Up to and with the first CR or LF, NULs turned to spaces.
            uint32_t k = n;
            if (const void* cr = std::memchr(run, CR, n)) k = static_cast<uint32_t>(static_cast<const uint8_t*>(cr) - run);
            if (const void* lf = std::memchr(run, LF, k)) k = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - run);
            const bool lineEnd = k < n;
            if (lineEnd) ++k;
            std::memcpy(to, run, k);
            for (uint8_t* nul = to; (nul = static_cast<uint8_t*>(std::memchr(nul, 0, k - static_cast<uint32_t>(nul - to))));)
                *nul++ = ' ';
            takeLoadedInput(k);
            countProgressUnits(k);
            buffer.length = static_cast<int16_t>(buffer.length + k);
            if (lineEnd) {
                buffer.lineComplete = 1;
                takeLineEnd(buffer, buffer.length - 1);
                break;
            }
            continue;
        }
        int c = getByte();
        addProgress(1);
        if (c < 0) return -1;
        int at = buffer.length;
        buffer.text[at] = c == 0 ? ' ' : static_cast<uint8_t>(c);
        ++buffer.length;
        if (c == LF || c == CR) {
            buffer.lineComplete = 1;
            takeLineEnd(buffer, at);
            break;
        }
    }
    return 0;
}

int cutOutputLine(TextLineBuffer& buffer, uint8_t* line) {
    if (buffer.lineComplete && !buffer.wrapping) {
        std::memcpy(line, buffer.text, static_cast<size_t>(buffer.length));
        buffer.lineComplete = buffer.wrapping = 0;
        buffer.length = 0;
        return 0;
    }
    if (buffer.length > TEXT_PIECE_MAX) {
        buffer.wrapping = 1;
        std::memcpy(line, buffer.text, TEXT_PIECE_MAX);
        int cut = TEXT_PIECE_MAX;
        for (int i = TEXT_PIECE_MAX - 1; i >= TEXT_CUT_FROM; --i)
            if (buffer.text[i] == ' ') {
                cut = i + 1;
                break;
            }
        line[cut] = CR;
        line[cut + 1] = 0;
        int rest = buffer.length - cut;
        std::memmove(buffer.text, buffer.text + cut, static_cast<size_t>(rest));
        buffer.length = static_cast<int16_t>(rest);
        return 0;
    }
    std::memcpy(line, buffer.text, static_cast<size_t>(buffer.length));
    if (buffer.lineComplete) {
        buffer.lineComplete = buffer.wrapping = 0;
    } else {
        line[buffer.length] = CR;
        line[buffer.length + 1] = 0;
    }
    buffer.length = 0;
    return 0;
}

int writeCharRecord(uint8_t byte) {
    beginRecord(byte >= 0x20 ? TOKEN_PC_CHARACTERS : TOKEN_CONTROL_CHARACTER);
    putHexByteField(byte);
    endRecord();
    return 0;
}

namespace {

// An empty record's bytes, those putEmptyRecord writes.
struct EmptyRecordBytes {
    uint8_t bytes[6];
};

EmptyRecordBytes emptyRecordBytes(TokenCode code) {
    const char* c = unpackTokenCode(code);
    return {{DOC_ESC, DOC_GS, static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
             DOC_RS}};
}

bool plainCharacter(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// Eight line bytes as one word: the high bit of every byte outside 0x20..0x7E is
// set. A borrow or carry only runs upwards from such a byte, so the bytes below
// the lowest one marked are plain and that one is the first that is not.
constexpr uint64_t EVERY_BYTE = 0x0101010101010101;
constexpr uint64_t HIGH_BITS = 0x8080808080808080;

uint64_t unplainBytes(uint64_t word) {
    return ((word - 0x20 * EVERY_BYTE) | (word + EVERY_BYTE) | word) & HIGH_BITS;
}

// The plain bytes at the start of the eight of a word whose unplainBytes are
// `marks` (not 0); the word was loaded in the machine's order.
int leadingPlainBytes(uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(marks) / 8;
    else return std::countl_zero(marks) / 8;
}

// Copies the plain characters from `from` on, but not from `end` on, to `to` and
// answers the end of their run. Eight bytes are checked at a time and copied
// before the check, so up to 7 bytes more may be written at `to`.
const uint8_t* copyPlainRun(const uint8_t* from, const uint8_t* end, uint8_t* to) {
    while (end - from >= 8) {
        uint64_t word;
        std::memcpy(&word, from, 8);
        std::memcpy(to, &word, 8);
        if (const uint64_t marks = unplainBytes(word)) return from + leadingPlainBytes(marks);
        from += 8;
        to += 8;
    }
    while (from < end && plainCharacter(*from)) *to++ = *from++;
    return from;
}

}  // namespace

int writeOutputLine(const TextLineBuffer& buffer, const uint8_t* line) {
    static const EmptyRecordBytes tab = emptyRecordBytes(TOKEN_TAB);
    static const EmptyRecordBytes newLine = emptyRecordBytes(TOKEN_HARD_NEW_LINE);
    // Plain characters and tab records gather here and go to the stream at once;
    // before any other record what has gathered goes out. Room for a tab record
    // per byte, what copyPlainRun writes past its run and the line end.
    uint8_t out[TEXT_LINE_MAX * sizeof tab.bytes + 8 + sizeof newLine.bytes];
    size_t n = 0;
    int i = 0;
    while (i < TEXT_LINE_MAX) {
        const int run = static_cast<int>(copyPlainRun(line + i, line + TEXT_LINE_MAX, out + n) - (line + i));
        i += run;
        n += static_cast<size_t>(run);
        if (i == TEXT_LINE_MAX) break;
        const uint8_t c = line[i];
        if (c == CR || c == LF) break;
        if (c == TAB) {
            std::memcpy(out + n, tab.bytes, sizeof tab.bytes);
            n += sizeof tab.bytes;
        } else {
            writeBytes(out, static_cast<int32_t>(n));
            n = 0;
            if (c == FF && !buffer.wrapping) {
                putEmptyRecord(TOKEN_HARD_PAGE_BREAK);
                textReader.lineCounter = 0;
            } else {
                writeCharRecord(c);
            }
        }
        ++i;
    }
    std::memcpy(out + n, newLine.bytes, sizeof newLine.bytes);
    n += sizeof newLine.bytes;
    writeBytes(out, static_cast<int32_t>(n));
    return 0;
}

int writeTabStopRecord(int16_t offset) {
    const TabStopTable& t = textReader.tabs;
    uint8_t map[32] = {};
    for (int i = 0; i < t.count && i < TAB_STOP_CAPACITY; ++i) {
        uint8_t column = static_cast<uint8_t>(offset + t.positions[i]);
        map[column / 8] = static_cast<uint8_t>(map[column / 8] | (0x80 >> (column % 8)));
    }
    beginRecord(TOKEN_EXTENDED_TAB_MAP);
    for (uint8_t b : map) putHexByteField(b);
    int stops = t.count < 40 ? t.count : 40;
    int written = 0;
    for (int i = 0; i + 1 < stops; i += 2) {
        putHexByteField(static_cast<uint8_t>(alignmentNibble(t.kinds[i]) << 4 | alignmentNibble(t.kinds[i + 1])));
        ++written;
    }
    uint8_t pending = stops % 2 ? static_cast<uint8_t>(alignmentNibble(t.kinds[stops - 1]) << 4) : 0;
    for (; written < 20; ++written) {
        putHexByteField(pending);
        pending = 0;
    }
    endRecord();
    return 0;
}

int textReaderMain(int argc, char** argv) {
    startLegacyKernel();
    parseArgumentsLegacy(argc, argv);
    const KernelOptions& o = kernelState.options;
    startProgress(getFileSize(o.foreignFile.c_str()), 0, PROGRESS_READER);
    int in = openFile(o.foreignFile.c_str(), 1);
    if (in < 0) terminateFilter(1);
    int out = openFile(o.intermediateName.c_str(), 2);
    if (out < 0) terminateFilter(3);
    if (openStream(in, out, TEXT_STREAM_BLOCK) != 0) {
        // Nothing is left behind: the intermediate was only just created.
        closeFile(out);
        closeFile(in);
        if (!o.linkMode) deleteFile(o.intermediateName.c_str());
        terminateFilter(EXIT_NO_MEMORY);
    }

    writeOpeningRecords();
    TextLineBuffer& b = textReader.line;
    clearLine(b);
    b.lineComplete = b.wrapping = 0;
    textReader.lineCounter = 0;
    bool ended = false;
    while (!ended) {
        if (b.length == 0) clearLine(b);
        if (readTextLine(b) < 0) ended = true;
        do {
            // cutOutputLine ends every piece with a line end, up to which it is read.
            cutOutputLine(b, textReader.output);
            writeOutputLine(b, textReader.output);
            if (textReader.lineCounter++ >= TEXT_LINES_PER_PAGE - 1) {
                putEmptyRecord(TOKEN_SOFT_PAGE_BREAK);
                textReader.lineCounter = 0;
            }
        } while (ended && b.length > 0);
    }

    finishProgress();
    closeStream();
    closeFile(out);
    closeFile(in);
    terminateFilter(firstErrorCode);
}
