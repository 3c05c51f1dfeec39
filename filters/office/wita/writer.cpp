// The WITA writer's run: files, the page pre-scan, the file layout, the main
// loop over the intermediate, output routing into the page-element queues, and
// the ends of the run.
#include <cctype>
#include <cstdint>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/measure.h"
#include "docstream/records.h"
#include "docstream/recordbuffer.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "filters/office/wita/handlers.h"
#include "filters/office/wita/wita.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace wita {

WitaState writer;

namespace {

constexpr uint32_t STREAM_BLOCK = 1024;
constexpr int32_t TWIPS_PER_LINE = 240;
constexpr int32_t TWIPS_PER_TWELFTH = 120;
constexpr uint16_t GROUP_DOCUMENT = 1, GROUP_TEXT = 2, GROUP_HEADERS = 3, GROUP_FOOTERS = 4, GROUP_CREATOR = 8,
                   GROUP_SETTINGS = 15;
constexpr uint16_t SINGLE_TEXT_START = 7, SINGLE_PARAGRAPH = 10;
constexpr uint16_t STATE_FONT = 18;

uint16_t clampWord(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }

// The stream's own take-back beneath the routing hook.
int unputDirect() {
    const bool on = conversionStream.outputHookOn;
    conversionStream.outputHookOn = false;
    const int b = unputByte();
    conversionStream.outputHookOn = on;
    return b;
}

void copyQueue(int queue) {
    if (queue < 0) return;
    uint8_t block[4096];
    for (size_t n; (n = readVirtualBytes(queue, block, sizeof block)) > 0;)
        for (size_t i = 0; i < n; ++i) putByteDirect(block[i]);
}

void deleteQueues() {
    for (int& q : writer.queues) {
        if (q >= 0) deleteVirtualBuffer(q);
        q = -1;
    }
}

void writeFileStart(const PageGeometry& g) {
    putMarker(GROUP_START, GROUP_DOCUMENT);
    putMarker(ELEMENT_START, 1);
    emitBytes("02.00", 5);
    putMarker(ELEMENT_END, 1);
    putWordElement(2, 0);
    putMarker(GROUP_START, GROUP_CREATOR);
    emitBytes("Created By Quorvex", 18);
    putMarker(GROUP_END, GROUP_CREATOR);
    putMarker(GROUP_START, GROUP_SETTINGS);
    writer.settingsGroupOpen = true;
    putByteElement(53, 1);
    const int64_t lines = (int64_t(g.length) - g.top - g.bottom) / TWIPS_PER_LINE;
    putWordElement(33, clampWord(lines));
    writer.pageLeft = clampWord(int64_t(g.left) / TWIPS_PER_TWELFTH);
    putWordElement(34, static_cast<uint16_t>(writer.pageLeft));
}

// Whatever the run leaves open, closed in the order it opened.
void closeOpenStructure() {
    if (writer.insideElement) endPageElement();
    flushPageElementGroups();
    closeOpenNotes();
    if (writer.markOpen != 0) putMarker(STATE_END, writer.markOpen);
    if (writer.keepOpen) putMarker(STATE_END, 9);
    writer.markOpen = 0;
    writer.keepOpen = false;
}

}  // namespace

void resetWitaWriterState() {
    writer = WitaState{};
}

// ---- markers -----------------------------------------------------------------------

void putMarker(uint8_t kind, uint16_t number) {
    emitByte(kind);
    emitWord(number, RECORD_BIG_ENDIAN);
}

void putByteElement(uint16_t number, uint8_t value) {
    putMarker(ELEMENT_START, number);
    emitByte(value);
    putMarker(ELEMENT_END, number);
}

void putWordElement(uint16_t number, uint16_t value) {
    putMarker(ELEMENT_START, number);
    emitWord(value, RECORD_BIG_ENDIAN);
    putMarker(ELEMENT_END, number);
}

[[noreturn]] void abortWriter(int code) {
    // The foreign file keeps what was written; the queues and the intermediate go.
    if (conversionStream.open) closeStream();
    deleteQueues();
    freeRecordBuffers();
    closeFile(writer.intermediate);
    closeFile(writer.foreign);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    deleteFile(kernelState.options.intermediateName.c_str());
    exitFilter(code);
}

// ---- text ---------------------------------------------------------------------------

void openTextGroup() {
    if (writer.textGroupOpen) return;
    putMarker(GROUP_START, GROUP_TEXT);
    putMarker(SINGLE, SINGLE_TEXT_START);
    writer.textGroupOpen = true;
}

// What goes before text in the file: the text group, the paragraph format, the
// font and the attribute changes.
void writePendingFormats() {
    openTextGroup();
    if (writer.tableOpen) {
        if (writer.rowPending) {
            writer.par = writer.savedPar;
            writeWitaParagraph();
            putMarker(SINGLE, 9);
            writer.rowPending = false;
        }
    } else if (writer.paragraphChanged) {
        writeWitaParagraph();
    }
    if (writer.fontPending) writeWitaFontBlock();
    if (writer.attributes != writer.writtenAttributes) writeWitaAttributes();
}

void prepareText() {
    flushPageElementGroups();
    writePendingFormats();
}

int putWitaTextChar(int byte) {
    writePendingFormats();
    routeOutputChar(byte & 0xFF);
    writer.textWritten = true;
    writer.lastChar = byte & 0xFF;
    ++writer.lineCount;
    return 0;
}

int putDocumentChar(int ch) {
    flushPageElementGroups();
    return putWitaTextChar(ch);
}

void writeWitaParagraph() {
    const Paragraph& p = writer.par;
    putMarker(SINGLE, SINGLE_PARAGRAPH);
    const int32_t hangingOut = p.leftIndent - p.firstLine;
    const int64_t left = int64_t(p.leftMargin) + (hangingOut > 0 ? hangingOut : 0);
    const int64_t right = int64_t(p.rightMargin) - p.rightIndent;
    putMarker(ELEMENT_START, 2);
    emitWord(clampWord(left), RECORD_BIG_ENDIAN);
    emitWord(clampWord(right), RECORD_BIG_ENDIAN);
    putMarker(ELEMENT_END, 2);
    putByteElement(15, p.alignment);
    putWordElement(22, clampWord(int64_t(p.spacing) * 128 / 10));

    // The stops inside [left, right), with the cells of an open table merged in.
    int inside[WITA_TAB_STOPS];
    int count = 0;
    for (int i = 0; i < p.tabCount; ++i)
        if (p.tabs[i].position >= left && p.tabs[i].position < right) inside[count++] = i;
    const bool cells = writer.tableOpen;
    const int cellCount = cells ? writer.cellCount : 0;
    int next = 0;
    for (int k = 0; k < count; ++k) {
        const TabStop& stop = p.tabs[inside[k]];
        const int32_t at = stop.position;
        while (next < cellCount && at >= writer.cells[next].start) {
            putMarker(ELEMENT_START, 3);
            emitWord(clampWord(writer.cells[next].start), RECORD_BIG_ENDIAN);
            emitWord(clampWord(writer.cells[next].end), RECORD_BIG_ENDIAN);
            putMarker(ELEMENT_END, 3);
            ++next;
        }
        if (cellCount > 0) {
            if (next == cellCount && at >= writer.cells[cellCount - 1].end) continue;
            if (next < cellCount && (next == 0 || at >= writer.cells[next - 1].end)) continue;  // in a gap
        }
        const bool hanging = p.hanging >= 0 && k > 0 && k + 1 < count && p.hanging >= at &&
                             p.hanging < p.tabs[inside[k + 1]].position;
        putWordElement(hanging ? 13 : stop.decimal ? 6 : 5, clampWord(at));
    }
    for (; next < cellCount; ++next) {
        putMarker(ELEMENT_START, 3);
        emitWord(clampWord(writer.cells[next].start), RECORD_BIG_ENDIAN);
        emitWord(clampWord(writer.cells[next].end), RECORD_BIG_ENDIAN);
        putMarker(ELEMENT_END, 3);
    }
    writer.paragraphChanged = false;
}

void writeWitaFontBlock() {
    if (writer.fontStateOpen) putMarker(STATE_END, STATE_FONT);
    putMarker(STATE_START, STATE_FONT);
    putMarker(ELEMENT_START, 2);
    putWordElement(2, writer.fontCode);
    if (writer.fontId != writer.writtenFontId) {
        putByteElement(8, writer.fontId);
        writer.writtenFontId = writer.fontId;
    }
    putMarker(ELEMENT_START, 16);
    emitByte(writer.pitchValue);
    emitByte(0);
    putMarker(ELEMENT_END, 16);
    putByteElement(4, 1);
    putByteElement(14, 1);
    if (writer.further != writer.writtenFurther) {
        putByteElement(19, writer.further ? 1 : 0);
        writer.writtenFurther = writer.further;
    }
    putMarker(ELEMENT_END, 2);
    writer.fontStateOpen = true;
    writer.fontPending = false;
    // Before the first text a font state is closed at once; it still counts as open.
    if (!writer.textWritten) putMarker(STATE_END, STATE_FONT);
}

void writeWitaAttributes() {
    struct Bit {
        uint8_t mask;
        uint16_t state;
        int8_t value;  // the FB 1 value after the start, -1 none
    };
    static constexpr Bit ORDER[] = {{0x80, 6, -1}, {0x01, 3, 5},  {0x40, 16, -1}, {0x08, 14, -1},
                                    {0x04, 2, -1}, {0x02, 1, -1}, {0x10, 12, 1},  {0x20, 13, 1}};
    const uint8_t changed = writer.attributes ^ writer.writtenAttributes;
    for (const Bit& b : ORDER) {
        if (!(changed & b.mask)) continue;
        if (writer.attributes & b.mask) {
            putMarker(STATE_START, b.state);
            if (b.value >= 0) putByteElement(1, static_cast<uint8_t>(b.value));
        } else {
            putMarker(STATE_END, b.state);
        }
    }
    writer.writtenAttributes = writer.attributes;
}

// ---- routing and page elements --------------------------------------------------------

int routeOutputChar(int byte) {
    const int* q = writer.queues;
    switch (writer.elementType) {
    case ELEMENT_ALL_HEADER:
        pushVirtualByte(byte, q[QUEUE_ODD_HEADER]);
        pushVirtualByte(byte, q[QUEUE_EVEN_HEADER]);
        return 0;
    case ELEMENT_ODD_HEADER: return pushVirtualByte(byte, q[QUEUE_ODD_HEADER]);
    case ELEMENT_EVEN_HEADER: return pushVirtualByte(byte, q[QUEUE_EVEN_HEADER]);
    case ELEMENT_ODD_FOOTER: return pushVirtualByte(byte, q[QUEUE_ODD_FOOTER]);
    case ELEMENT_EVEN_FOOTER: return pushVirtualByte(byte, q[QUEUE_EVEN_FOOTER]);
    case ELEMENT_ALL_FOOTER:
        pushVirtualByte(byte, q[QUEUE_ODD_FOOTER]);
        pushVirtualByte(byte, q[QUEUE_EVEN_FOOTER]);
        return 0;
    default: return putByteDirect(byte);
    }
}

int routeUnputChar() {
    const int* q = writer.queues;
    switch (writer.elementType) {
    case ELEMENT_ALL_HEADER:
        popVirtualByte(q[QUEUE_EVEN_HEADER]);
        return popVirtualByte(q[QUEUE_ODD_HEADER]);
    case ELEMENT_ODD_HEADER: return popVirtualByte(q[QUEUE_ODD_HEADER]);
    case ELEMENT_EVEN_HEADER: return popVirtualByte(q[QUEUE_EVEN_HEADER]);
    case ELEMENT_ODD_FOOTER: return popVirtualByte(q[QUEUE_ODD_FOOTER]);
    case ELEMENT_EVEN_FOOTER: return popVirtualByte(q[QUEUE_EVEN_FOOTER]);
    case ELEMENT_ALL_FOOTER:
        popVirtualByte(q[QUEUE_EVEN_FOOTER]);
        return popVirtualByte(q[QUEUE_ODD_FOOTER]);
    default: return unputDirect();
    }
}

void openPageElementQueues(uint8_t type) {
    bool need[WITA_QUEUES] = {};
    switch (type) {
    case ELEMENT_ALL_HEADER: need[QUEUE_ODD_HEADER] = need[QUEUE_EVEN_HEADER] = true; break;
    case ELEMENT_ODD_HEADER: need[QUEUE_ODD_HEADER] = true; break;
    case ELEMENT_EVEN_HEADER: need[QUEUE_EVEN_HEADER] = true; break;
    case ELEMENT_ODD_FOOTER: need[QUEUE_ODD_FOOTER] = true; break;
    case ELEMENT_EVEN_FOOTER: need[QUEUE_EVEN_FOOTER] = true; break;
    default: need[QUEUE_ODD_FOOTER] = need[QUEUE_EVEN_FOOTER] = true; break;
    }
    for (int i = 0; i < WITA_QUEUES; ++i) {
        if (!need[i] || writer.queues[i] >= 0) continue;
        writer.queues[i] = createVirtualBuffer(WITA_QUEUE_SIZE);
        if (writer.queues[i] < 0) abortWriter(EXIT_NO_MEMORY);
    }
}

void flushPageElementGroups() {
    if (!writer.elementsPending || writer.insideElement) return;
    writer.elementsPending = false;
    const int* q = writer.queues;
    if (q[QUEUE_ODD_HEADER] >= 0 || q[QUEUE_EVEN_HEADER] >= 0) {
        putMarker(GROUP_START, GROUP_HEADERS);
        copyQueue(q[QUEUE_ODD_HEADER]);
        copyQueue(q[QUEUE_EVEN_HEADER]);
        putMarker(GROUP_END, GROUP_HEADERS);
    }
    if (q[QUEUE_ODD_FOOTER] >= 0 || q[QUEUE_EVEN_FOOTER] >= 0) {
        putMarker(GROUP_START, GROUP_FOOTERS);
        copyQueue(q[QUEUE_ODD_FOOTER]);
        copyQueue(q[QUEUE_EVEN_FOOTER]);
        putMarker(GROUP_END, GROUP_FOOTERS);
    }
    deleteQueues();
}

int lookAheadPageSelection() {
    ConversionStream& s = conversionStream;
    if (s.inputHandle < 0 || s.inputBuffer == nullptr) return -1;
    const int32_t filePosition = seekFile(s.inputHandle, 0, 1);
    if (filePosition < 0) fatalExit(EXIT_READ_ERROR);
    // The next byte's place in the file: behind the loaded bytes not yet read
    // and the bytes pushed back.
    const int64_t unread = int64_t(s.readEnd - s.readPosition) + s.pushBackCount + int64_t(s.overflowCount);
    const int64_t position = int64_t(filePosition) - unread;
    int selection = -1;
    char letters[4];
    for (TokenCode code; (code = readNextTokenCode(letters)) != NO_TOKEN;) {
        if (code != TOKEN_HEADER_FOOTER_END) continue;
        readDecimalField();
        selection = readHexField();
        break;
    }
    seekInput(static_cast<int32_t>(position < 0 ? 0 : position), 1);
    return selection;
}

// ---- the run ------------------------------------------------------------------------------

void writeWitaDocument() {
    WriterRoutines routines;
    routines.putDocumentChar = putDocumentChar;
    routines.routeOutputChar = routeOutputChar;
    routines.routeUnputChar = routeUnputChar;
    installWriterRoutines(routines);
    useWitaTokenTable();
    sortWitaFontTable();
    PageGeometry geometry;
    prescanPageGeometry(geometry);
    readDocumentId();
    startOutputRouting();
    writeFileStart(geometry);
    writer.par.spacing = SPACING_START;

    for (;;) {
        const int b = getByte();
        if (b < 0) break;
        if (b == DOC_ESC) {
            dispatchNextToken();  // a byte other than GS after ESC is dropped
            continue;
        }
        if (b < 0x20 || b > 0x7F) continue;  // RS and US end a run; other bytes are dropped
        int c = b;
        const CaseConversionFlags& f = docStream.caseConversionFlags;
        if (f.upperCase)
            c = std::toupper(c);
        else if (f.lowerCase)
            c = std::tolower(c);
        flushPageElementGroups();
        putWitaTextChar(c);
    }

    closeOpenStructure();
    stopOutputRouting();
    if (writer.fontStateOpen) putMarker(STATE_END, STATE_FONT);
    if (writer.textGroupOpen) putMarker(GROUP_END, GROUP_TEXT);
    putMarker(GROUP_END, GROUP_SETTINGS);
    putMarker(GROUP_END, GROUP_DOCUMENT);
}

void startWitaWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    const KernelOptions& o = kernelState.options;
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) exitFilter(0);

    const uint64_t total = uint64_t(getFileSize(o.intermediateName.c_str())) * 3u;
    startProgress(total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total), kernelState.optionFlags & 1,
                  PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    writer.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (writer.intermediate < 0) exitFilter(1);
    writer.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (writer.foreign < 0) {
        closeFile(writer.intermediate);
        exitFilter(EXIT_TEMP_FILE_ERROR);
    }
    const int r = openStream(writer.intermediate, writer.foreign, STREAM_BLOCK);
    if (r == EXIT_NO_MEMORY) abortWriter(EXIT_NO_MEMORY);
    if (r != 0) fatalExit(r);

    writeWitaDocument();

    finishProgress();
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    closeStream();
    closeFile(writer.intermediate);
    closeFile(writer.foreign);
    deleteQueues();
    freeRecordBuffers();
    deleteFile(o.intermediateName.c_str());
    exitFilter(firstErrorCode);
}

}  // namespace wita
