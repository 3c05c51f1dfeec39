// The three text streams: paragraph text, format runs, rulers and the
// information entries, and the write-out of every paragraph at its end.
#include <cstring>

#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "filters/mac/macwrite/writer.h"
#include "kernel/byteorder.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace macwrite {

namespace {

constexpr uint32_t COPY_CHUNK = 4096;
constexpr uint8_t CR = 13;
constexpr uint8_t BLANK = ' ';
constexpr uint8_t RUN_SIZE = 6;

// The bytes a text paragraph's data takes: length word, text, pad, run length
// word and runs.
uint32_t textDataLength(uint32_t text, uint32_t runs) { return 2 + text + (text & 1) + 2 + RUN_SIZE * runs; }

uint8_t sizeByte(uint16_t size) { return static_cast<uint8_t>(size == 0 ? 1 : size > 255 ? 255 : size); }

void stageRun(StreamContext& s, uint16_t start, const CharFormat& f) {
    uint8_t run[RUN_SIZE];
    storeWord(start, run, 1);
    run[2] = sizeByte(f.size);
    run[3] = static_cast<uint8_t>(f.style);
    storeWord(f.font, run + 4, 1);
    pushVirtualBytes(s.runs, run, RUN_SIZE);
    ++s.runCount;
}

// A pending format change: the run so far is staged when it holds text.
void applyPendingFormat(StreamContext& s) {
    writer.formatPending = false;
    if (writer.format == s.runFormat) return;
    if (s.length > s.runStart) {
        stageRun(s, static_cast<uint16_t>(s.runStart), s.runFormat);
        s.runStart = static_cast<uint16_t>(s.length);
    }
    s.runFormat = writer.format;
}

// Whether n more characters fit the paragraph with its CR, pad and two more runs.
bool roomFor(const StreamContext& s, uint32_t n) {
    const uint32_t text = s.length + n + 1;
    return text <= TEXT_LENGTH_LIMIT && textDataLength(text, s.runCount + 2u) <= DATA_LENGTH_LIMIT;
}

// A text paragraph that cannot take another character ends here, with a warning.
void splitFullParagraph() {
    fatalExit(EXIT_INPUT_ENDED);
    endMacWriteParagraph(0, 0);
}

void putTextByte(StreamContext& s, uint8_t c) {
    if (!roomFor(s, 1)) splitFullParagraph();
    if (writer.formatPending) applyPendingFormat(s);
    ++s.column;
    ++s.length;
    s.lastChar = c;
    pushVirtualByte(c, s.text);
}

void dropBuffer(int buffer) {
    uint8_t chunk[COPY_CHUNK];
    while (readVirtualBytes(buffer, chunk, COPY_CHUNK) > 0) {
    }
    readVirtualByte(buffer);
}

// Whether a block may start at the current file position; past the limit the
// conversion stops as at the paragraph limit.
bool blockFits(bool closing) {
    const uint32_t limit = closing ? FILE_POSITION_LIMIT : FILE_POSITION_LIMIT - CLOSING_RESERVE;
    if (writer.filePosition <= limit) return true;
    writer.stopped = true;
    writer.exitCode = EXIT_PARAGRAPH_LIMIT;
    return false;
}

void pushEntry(StreamContext& s, const uint8_t* entry) {
    pushVirtualBytes(s.info, entry, ENTRY_SIZE);
    ++s.entries;
}

void storeEntryPosition(uint8_t* entry, uint32_t position) {
    entry[9] = static_cast<uint8_t>(position >> 16);
    entry[10] = static_cast<uint8_t>(position >> 8);
    entry[11] = static_cast<uint8_t>(position);
}

void resetParagraph(StreamContext& s) {
    s.length = 0;
    s.lineValue = LINE_TEXT;
    ++s.paragraphs;
    s.alignment = 0;
    s.runCount = 0;
    s.runStart = 0;
    s.runFormat = writer.format;
    s.column = 0;
    s.lastChar = 0;
    s.hanging = false;
    s.ruler.left = s.savedLeft;
    s.ruler.firstLine = s.savedLeft;
    s.ruler.right = s.savedRight;
    writer.formatPending = false;
}

}  // namespace

uint32_t writeBufferToFile(int buffer) {
    uint8_t chunk[COPY_CHUNK];
    uint32_t total = 0;
    for (size_t n; (n = readVirtualBytes(buffer, chunk, COPY_CHUNK)) > 0;) {
        writeBytes(chunk, static_cast<int32_t>(n));
        total += static_cast<uint32_t>(n);
    }
    readVirtualByte(buffer);  // past the end: the buffer starts afresh
    writer.filePosition += total;
    return total;
}

StreamContext& currentStream() { return writer.streams[writer.current]; }

bool createStreamBuffers() {
    for (int n = 0; n < TEXT_STREAMS; ++n) {
        StreamContext& s = writer.streams[n];
        s.text = createVirtualBuffer(TEXT_BUFFER_SIZES[n]);
        s.info = createVirtualBuffer(INFO_BUFFER_SIZES[n]);
        s.lines = createVirtualBuffer(LINE_BUFFER_SIZES[n]);
        s.runs = createVirtualBuffer(RUN_BUFFER_SIZE);
        if (s.text < 0 || s.info < 0 || s.lines < 0 || s.runs < 0) return false;
    }
    writer.freeBuffer = createVirtualBuffer(FREE_BUFFER_SIZE);
    return writer.freeBuffer >= 0;
}

void initialiseStreams() {
    for (StreamContext& s : writer.streams) {
        s.length = 0;
        s.lineValue = LINE_TEXT;
        s.vertical = 0;
        s.ruler = RulerValues{};
        s.savedLeft = s.ruler.left;
        s.savedRight = s.ruler.right;
        s.runFormat = writer.format;
        s.points[0] = 3u << 16 | 32;
        s.points[1] = 3u << 16 | 64;
        s.points[2] = 3u << 16 | 96;
    }
    writer.current = STREAM_MAIN;
}

int putStreamByte(int byte) {
    if (writer.current == STREAM_FILE) {
        ++writer.filePosition;
        return putByte(byte);
    }
    StreamContext& s = currentStream();
    ++s.length;
    return pushVirtualByte(byte, s.text);
}

int putStreamWord(uint16_t value) {
    putStreamByte(value >> 8);
    return putStreamByte(value & 0xFF);
}

int putStreamLong(uint32_t value) {
    putStreamWord(static_cast<uint16_t>(value >> 16));
    return putStreamWord(static_cast<uint16_t>(value));
}

// Every stream keeps its own context in writer.streams; the file has none. The
// character format is the run's, so a stream taken up again compares its run
// with it at the next character.
int switchStream(int n) {
    writer.current = n;
    if (n != STREAM_FILE) writer.formatPending = true;
    return 0;
}

bool paragraphOpen(const StreamContext& s) { return s.length > 0 || s.lineValue > LINE_TEXT; }

int putMacWriteChar(int flag, int c) {
    StreamContext& s = currentStream();
    if (c == BLANK && writer.pendingBlanks > 0) {
        --writer.pendingBlanks;
    } else {
        writer.pendingBlanks = 0;
        putTextByte(s, static_cast<uint8_t>(c));
    }
    if (flag != 0) skipRestOfRecord();
    return 0;
}

void putMacWriteText(const uint8_t* text, uint32_t n) {
    while (n > 0) {
        StreamContext& s = currentStream();
        // As many as fit the paragraph before it has to be split (a pad byte
        // more at the most); the others one by one.
        uint32_t fit = 0;
        if (writer.pendingBlanks == 0 && roomFor(s, 1)) {
            fit = TEXT_LENGTH_LIMIT - 1 - s.length;
            const uint32_t dataRoom = DATA_LENGTH_LIMIT - textDataLength(s.length + 1, s.runCount + 2u);
            if (fit + 1 > dataRoom) fit = dataRoom > 0 ? dataRoom - 1 : 0;
            if (fit > n) fit = n;
        }
        if (fit == 0) {
            putMacWriteChar(0, *text++);
            --n;
            continue;
        }
        if (writer.formatPending) applyPendingFormat(s);
        pushVirtualBytes(s.text, text, fit);
        s.length += fit;
        s.column = static_cast<uint16_t>(s.column + fit);
        s.lastChar = text[fit - 1];
        text += fit;
        n -= fit;
    }
}

int putDocumentChar(int c) { return putMacWriteChar(0, c & 0xFF); }

void emptyParagraph(StreamContext& s) {
    dropBuffer(s.text);
    dropBuffer(s.runs);
    s.length = 0;
    s.runCount = 0;
    s.runStart = 0;
}

void endOpenParagraph() {
    if (paragraphOpen(currentStream())) endMacWriteParagraph(0, 0);
}

void buildRulerData(const StreamContext& s, uint8_t* data) {
    const RulerValues& r = s.ruler;
    int32_t base = r.left < r.firstLine ? r.left : r.firstLine;
    if (base > RULER_LEFT_LIMIT) base = RULER_LEFT_LIMIT;
    if (base < 0) base = 0;
    auto units = [base](int32_t twips) {
        int32_t v = (twips - base) / TWIPS_PER_80TH;
        return static_cast<uint16_t>(v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v);
    };
    std::memset(data, 0, RULER_SIZE);
    int32_t right = r.right - base;
    if (right > RULER_RIGHT_LIMIT) right = RULER_RIGHT_LIMIT;
    storeWord(units(r.left), data, 1);
    storeWord(units(base + right), data + 2, 1);
    data[4] = r.alignment;
    const uint16_t spacing = r.spacing == SPACING_ONE_AND_HALF ? 1 : r.spacing == SPACING_DOUBLE ? 2 : 0;
    storeWord(spacing, data + 6, 1);
    storeWord(units(r.firstLine), data + 8, 1);
    int count = 0;
    for (int i = 0; i < r.tabCount && count < RULER_TABS; ++i) {
        if (r.tabs[i] <= base) continue;
        const uint16_t at = units(r.tabs[i]);
        storeWord(r.decimal[i] ? static_cast<uint16_t>(-static_cast<int16_t>(at)) : at, data + 10 + 2 * count, 1);
        ++count;
    }
    data[5] = static_cast<uint8_t>(count);
}

int writeMacWriteRuler() {
    StreamContext& s = currentStream();
    uint8_t data[RULER_SIZE];
    buildRulerData(s, data);
    if (!blockFits(writer.closing)) return 0;
    uint8_t entry[ENTRY_SIZE] = {};
    storeWord(static_cast<uint16_t>(s.vertical), entry + 2, 1);
    storeWord(static_cast<uint16_t>(writer.markers * 16u), entry + 4, 1);
    storeEntryPosition(entry, writer.filePosition);
    storeWord(RULER_SIZE, entry + 12, 1);
    pushEntry(s, entry);
    const uint8_t none[2] = {0, 0};
    pushVirtualBytes(s.lines, none, 2);
    writeBytes(data, RULER_SIZE);
    writer.filePosition += RULER_SIZE;
    std::memcpy(s.lastRuler, data, RULER_SIZE);
    s.rulerWritten = true;
    s.readAlignment = s.ruler.alignment;
    return 0;
}

int endMacWriteParagraph(TokenCode code, int flag) {
    if (flag != 0) skipRestOfRecord();
    StreamContext& s = currentStream();
    if (code == TOKEN_SOFT_NEW_LINE || code == TOKEN_SOFT_HYPHEN_AT_LINE_END) {
        // A soft line break: the paragraph goes on, its lines joined by a blank
        // unless a hyphen broke the word. A height past 16 bits ends the
        // paragraph instead.
        if (s.lineValue >= LINE_LIMIT) {
            fatalExit(EXIT_INPUT_ENDED);
            return endMacWriteParagraph(0, 0);
        }
        s.column = 0;
        ++s.lineValue;
        s.vertical = static_cast<int16_t>(s.vertical + LINE_HEIGHT);
        if (code == TOKEN_SOFT_NEW_LINE && s.lastChar != 0 && s.lastChar != BLANK)
            putTextByte(s, BLANK);
        return 0;
    }
    const bool text = s.lineValue > 0;
    if (text) {
        // The CR belongs to the run it ends; a change after the last character
        // waits for the next paragraph.
        ++s.length;
        pushVirtualByte(CR, s.text);
        if (s.length & 1) pushVirtualByte(0, s.text);
        stageRun(s, static_cast<uint16_t>(s.runStart), s.runFormat);
    }
    s.column = 0;
    ++s.lineValue;
    s.vertical = static_cast<int16_t>(s.vertical + LINE_HEIGHT);

    if (s.entries + 2u > ENTRY_LIMIT) {
        // The stream's information array would pass its 16-bit length.
        emptyParagraph(s);
        resetParagraph(s);
        fatalExit(EXIT_INPUT_ENDED);
        return 0;
    }
    uint8_t ruler[RULER_SIZE];
    buildRulerData(s, ruler);
    if (!s.rulerWritten || std::memcmp(ruler, s.lastRuler, RULER_SIZE) != 0) writeMacWriteRuler();

    if (writer.stopped || !blockFits(writer.closing)) {
        emptyParagraph(s);
        resetParagraph(s);
        return 0;
    }
    uint8_t entry[ENTRY_SIZE] = {};
    storeWord(static_cast<uint16_t>(s.lineValue * LINE_HEIGHT), entry, 1);
    storeWord(static_cast<uint16_t>(s.vertical - s.lineValue * LINE_HEIGHT), entry + 2, 1);
    // A reader keeps a flagged alignment until the next ruler: a paragraph that
    // returns to the ruler's alignment is flagged too.
    uint8_t status = s.alignment;
    if (s.alignment != s.ruler.alignment || s.readAlignment != s.alignment) status |= ALIGNMENT_FLAG;
    entry[8] = status;
    s.readAlignment = s.alignment;
    storeEntryPosition(entry, writer.filePosition);
    if (text) {
        const uint32_t textLength = s.length;
        storeWord(static_cast<uint16_t>(textDataLength(textLength, s.runCount)), entry + 12, 1);
        if (s.runCount == 1) {
            const uint16_t style = s.runFormat.style & 0xFF;
            storeWord(static_cast<uint16_t>((style != 0 ? style * 2 : 1) + s.runFormat.font * 2048u), entry + 14, 1);
        }
        pushEntry(s, entry);
        const uint8_t line[4] = {0, 2, 0x14, static_cast<uint8_t>(s.lineValue | 0x80)};
        pushVirtualBytes(s.lines, line, 4);
        switchStream(STREAM_FILE);
        putStreamWord(static_cast<uint16_t>(textLength));
        switchStream(static_cast<int>(&s - writer.streams));
        writeBufferToFile(s.text);
        uint8_t runLength[2];
        storeWord(static_cast<uint16_t>(RUN_SIZE * s.runCount), runLength, 1);
        writeBytes(runLength, 2);
        writer.filePosition += 2;
        writeBufferToFile(s.runs);
    } else {
        storeWord(static_cast<uint16_t>(s.length), entry + 12, 1);
        pushEntry(s, entry);
        const uint8_t line[2] = {0, 0};
        pushVirtualBytes(s.lines, line, 2);
        writeBufferToFile(s.text);
        dropBuffer(s.runs);
    }
    if (writer.current == STREAM_MAIN) ++writer.mainParagraphs;
    resetParagraph(s);
    return 0;
}

void endPictureParagraph() {
    StreamContext& s = currentStream();
    s.lineValue = LINE_PICTURE;
    endMacWriteParagraph(0, 0);
}

}  // namespace macwrite
