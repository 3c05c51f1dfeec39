// The writer's run: options and files, the main loop, token dispatch over the
// two tables, line and paragraph ends, and the end of the file.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/office/volkswriter/writer.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace volkswriter {

WriterState writer;

namespace {

constexpr uint32_t STREAM_SIZE = 8192;
constexpr int DEFAULT_TAB_STOPS = 10;
constexpr uint32_t TRAILER_BLOCK = 128;

// The queue of the column being collected.
int columnQueue() { return writer.columns->queues[writer.columns->current]; }

}  // namespace

void resetWriterState() {
    writer = WriterState{};
}

int putVolkswriterChar(int byte) {
    if (writer.collecting && writer.noteQueue >= 0) return pushVirtualByte(byte, writer.noteQueue);
    if (writer.routingToColumn && writer.columns != nullptr) return pushVirtualByte(byte, columnQueue());
    if (byte == VW_PARAGRAPH_END && writer.pendingLayoutLine != 0 && !writer.reputting) flushLayoutLine();
    return putCountedByte(byte);
}

int takeBackVolkswriterChar() {
    if (writer.collecting && writer.noteQueue >= 0) return popVirtualByte(writer.noteQueue);
    if (writer.routingToColumn && writer.columns != nullptr) return popVirtualByte(columnQueue());
    const int b = unputByte();
    if (b >= 0) addOutputCount(-1);
    return b;
}

uint64_t volkswriterWrittenCount() {
    if (writer.collecting && writer.noteQueue >= 0) return getVirtualBufferSize(writer.noteQueue);
    if (writer.routingToColumn && writer.columns != nullptr) return getVirtualBufferSize(columnQueue());
    return getOutputCount();
}

void putVolkswriterText(const char* text) {
    for (; *text; ++text) putVolkswriterChar(static_cast<uint8_t>(*text));
}

void putVolkswriterBlanks(int32_t count) {
    for (int32_t i = 0; i < count; ++i) putVolkswriterChar(' ');
}

void putVolkswriterDecimal(uint32_t value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) putVolkswriterChar(digits[--n]);
}

void writeLeftIndent() {
    putVolkswriterBlanks(writer.leftMargin - 1);
    writer.pendingIndent = true;
}

void putTextByte(int byte) {
    if (writer.layoutChanged) selectLayout();
    putVolkswriterChar(byte);
    ++writer.column;
    writer.pendingIndent = false;
    writer.lineHasText = true;
}

void takeBackPendingIndent() {
    if (!writer.pendingIndent) return;
    for (int i = 0; i < writer.leftMargin - 1; ++i) {
        const int b = takeBackVolkswriterChar();
        if (b < 0) break;
        if (b != ' ') {
            putVolkswriterChar(b);
            break;
        }
    }
}

// ---- line ends --------------------------------------------------------------

void endVolkswriterLine(bool paragraphMark) {
    if (paragraphMark) putVolkswriterChar(VW_PARAGRAPH_END);
    putVolkswriterChar(VW_CR);
    putVolkswriterChar(VW_LF);
    writeLeftIndent();
    writer.column = 0;
    writer.lineHasText = false;
}

int endVolkswriterParagraph(bool hard, TokenCode code) {
    if (hard) {
        putVolkswriterChar(VW_PARAGRAPH_END);
        writer.indentMeasured = false;
    }
    putVolkswriterChar(VW_CR);
    putVolkswriterChar(VW_LF);
    if (writer.dotMode) putVolkswriterText(writer.variant == VARIANT_TOTAL_WORD ? "..." : "..");
    if (!writer.collecting && writer.noteQueue >= 0) {
        const int queue = writer.noteQueue;
        writer.noteQueue = -1;
        for (int b; (b = readVirtualByte(queue)) >= 0;) putVolkswriterChar(b);
        deleteVirtualBuffer(queue);
    }
    if (writer.inHeader) {
        if (writer.lineNumber < 99) ++writer.lineNumber;
        writer.prefix[6] = static_cast<char>('0' + writer.lineNumber / 10);
        writer.prefix[7] = static_cast<char>('0' + writer.lineNumber % 10);
        putVolkswriterText(writer.prefix);
    }
    writer.column = 0;
    writer.lineHasText = false;
    if (hard) {
        static const uint8_t order[][2] = {{0x04, 0x12}, {0x20, 0x1D}, {0x10, 0x1F},
                                           {0x08, 0x1C}, {0x01, 0x19}, {0x02, 0x18}};
        for (const auto& a : order)
            if (writer.attributes & a[0]) putVolkswriterChar(a[1]);
    }
    if (code == TOKEN_HARD_NEW_LINE) {
        writer.hangingCounter = 0;
        VolkswriterLayout& l = writer.layout;
        if (l.firstIndent != 0 || l.hangingIndent != 0 || l.thirdIndent != 0) writer.layoutChanged = true;
        l.firstIndent = l.hangingIndent = l.thirdIndent = 0;
    } else if (writer.hangingCounter < 2) {
        ++writer.hangingCounter;
    }
    if (!writer.collecting && !writer.dotMode) {
        writeLeftIndent();
        if (writer.hangingCounter != 0) {
            putVolkswriterBlanks(writer.layout.hangingIndent);
            writer.column += writer.layout.hangingIndent;
        }
    }
    return skipRestOfRecord();
}

// ---- dispatch ---------------------------------------------------------------

namespace {

bool conditionAdmits(uint16_t condition) {
    if (condition == 0) return true;
    if (condition == 1) return writer.variant == VARIANT_1;
    if (condition == 2) return writer.variant == VARIANT_TOTAL_WORD || writer.variant == VARIANT_3;
    return false;
}

bool variantAdmits(uint16_t variant) { return variant == 0 || variant == writer.variant; }

// The last byte put, or -1 when none: taken back and put again.
int lastWrittenByte() {
    const int b = takeBackVolkswriterChar();
    if (b >= 0) putVolkswriterChar(b);
    return b;
}

int runDotCommand(const DotCommandRow& row, TokenCode code) {
    takeBackPendingIndent();
    if (volkswriterWrittenCount() > 1 && lastWrittenByte() != VW_LF) {
        putVolkswriterChar(VW_CR);
        putVolkswriterChar(VW_LF);
    }
    putVolkswriterText("..");
    putVolkswriterText(row.name);
    const int result = row.handler(code);
    if (result == 0 && code != TOKEN_HEADER_START && code != TOKEN_FOOTER_START)
        endVolkswriterLine(code != TOKEN_PRINTER_COMMAND);
    return result;
}

}  // namespace

int dispatchVolkswriterCode(TokenCode code, char* letters) {
    for (size_t i = 0; i < CONTROL_ROWS; ++i) {
        const VolkswriterControlRow& row = controlRows[i];
        if (row.code != code || !conditionAdmits(row.condition)) continue;
        if (row.outputByte != NO_OUTPUT_BYTE) putVolkswriterChar(row.outputByte);
        return row.handler(row.outputByte, code);
    }
    for (size_t i = 0; i < DOT_COMMAND_ROWS; ++i) {
        const DotCommandRow& row = dotCommandRows[i];
        if (row.code == code && variantAdmits(row.variant)) return runDotCommand(row, code);
    }
    return reportUnknownToken(letters);
}

int readVolkswriterToken(char* letters) {
    if (getByte() != DOC_GS) return EXIT_INPUT_ENDED;
    for (int i = 0; i < 3; ++i) {
        const int c = getByte();
        if (c < 0) return EXIT_INPUT_ENDED;
        letters[i] = static_cast<char>(c);
    }
    letters[3] = '\0';
    return 0;
}

int dispatchVolkswriterToken() {
    char letters[4] = {};
    if (const int r = readVolkswriterToken(letters)) return r;
    return dispatchVolkswriterCode(packTokenCode(letters), letters);
}

// ---- the run ----------------------------------------------------------------

namespace {

int putDocumentCharCounted(int ch) { return putVolkswriterChar(ch); }

void setDefaultTabStops() {
    TabStopTable& t = docStream.tabStops;
    clearTabStopTable(t);
    t.count = DEFAULT_TAB_STOPS;
    for (int i = 0; i < DEFAULT_TAB_STOPS; ++i) t.positions[i] = static_cast<uint16_t>(5 * (i + 1));
}

uint16_t variantOf(const std::string& text) {
    if (text.empty()) return VARIANT_NONE;
    switch (text[0]) {
    case '0': return VARIANT_1;
    case '1': return VARIANT_TOTAL_WORD;
    case '2': return VARIANT_3;
    default: return VARIANT_NONE;
    }
}

void mainLoop() {
    for (int b; (b = getByte()) >= 0;) {
        if (b >= 0x20) {
            putTextByte(b);
        } else if (b == DOC_ESC) {
            const int r = dispatchVolkswriterToken();
            if (r == EXIT_INPUT_ENDED) fatalExit(EXIT_WARNING);
            else if (r != 0) fatalExit(r);
        } else {
            fatalExit(EXIT_WARNING);
        }
    }
}

// A footnote still collected when the input ends is closed as its end record
// would close it, and written out with the text.
void flushOpenFootnote() {
    if (writer.collecting) closeFootnote();
    if (writer.noteQueue < 0) return;
    if (getOutputCount() > 0 && lastWrittenByte() != VW_LF) {
        putVolkswriterChar(VW_CR);
        putVolkswriterChar(VW_LF);
    }
    const int queue = writer.noteQueue;
    writer.noteQueue = -1;
    for (int b; (b = readVirtualByte(queue)) >= 0;) putVolkswriterChar(b);
    deleteVirtualBuffer(queue);
}

void writeTextTrailer() {
    putVolkswriterChar(VW_EOF);
    putVolkswriterChar(VW_EOF);
    putVolkswriterText("LAYOUT 000\r\n");
    const uint32_t count = getOutputCount();
    for (uint32_t i = count % TRAILER_BLOCK; i < TRAILER_BLOCK; ++i) putVolkswriterChar(VW_EOF);
}

}  // namespace

void startVolkswriterWriter(int argc, char** argv) {
    setDefaultTabStops();
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    writer.variant = variantOf(o.variantText);
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) exitFilter(-1);

    startProgress(getFileSize(o.intermediateName.c_str()), kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    writer.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (writer.foreign < 0) exitFilter(1);
    writer.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (writer.intermediate < 0) {
        closeFile(writer.foreign);
        exitFilter(EXIT_TEMP_FILE_ERROR);
    }
    // Out of memory before the first byte: the run ends as a fatal one, taking
    // both files with it.
    if (const int r = openStream(writer.intermediate, writer.foreign, STREAM_SIZE)) fatalExit(r);
    WriterRoutines routines;
    routines.putDocumentChar = putDocumentCharCounted;
    installWriterRoutines(routines);
    readDocumentId();
    if (allocateLayoutTable() != 0) fatalExit(EXIT_NO_MEMORY);

    mainLoop();

    flushLayoutLine();
    // Indentation blanks after the last line end start no line of text.
    takeBackPendingIndent();
    writer.pendingIndent = false;
    flushOpenFootnote();
    if (getOutputCount() > 0 && lastWrittenByte() != VW_LF) {
        putVolkswriterChar(VW_CR);
        putVolkswriterChar(VW_LF);
    }
    if (writer.variant == VARIANT_TOTAL_WORD) writeLytBlock();
    writeTextTrailer();
    writeLayoutTrailer();

    finishProgress();
    closeStream();
    freeColumnSet();
    freeLayoutTable();
    closeFile(writer.intermediate);
    closeFile(writer.foreign);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    deleteFile(o.intermediateName.c_str());
    if (firstErrorCode == EXIT_INPUT_ENDED) firstErrorCode = EXIT_WARNING;
    exitFilter(firstErrorCode);
}

}  // namespace volkswriter
