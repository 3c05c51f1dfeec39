// The writer's run: files, the one pass with its replay of queued bodies, the
// text parts, and the end of the run.
#include <cstring>
#include <string>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/measure.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "filters/mac/writenow/writer.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace writenow {

WriterState writer;

namespace {

constexpr uint32_t STREAM_BUFFER = 1024;

// The style file goes with every end of the run, the kernel's fatal ones too.
void removeStyleFile() {
    if (writer.styleFile >= 0) closeFile(writer.styleFile);
    writer.styleFile = -1;
    if (writer.styleName[0] != 0) deleteFile(writer.styleName);
    writer.styleName[0] = 0;
}

void createStyleFile() {
    const KernelOptions& o = kernelState.options;
    for (int tries = 0; tries < 100; ++tries) {
        std::string name;
        if (makeTempName(o.intermediateName.c_str(), name) != 0 || name.empty() ||
            name.size() >= sizeof writer.styleName)
            break;
        const int h = createNewFile(name.c_str());
        if (h >= 0) {
            std::memcpy(writer.styleName, name.c_str(), name.size() + 1);
            writer.styleFile = h;
            return;
        }
        // Taken since the name was made (a file, a link): the next name.
    }
    endWriteNowRun(EXIT_NO_MEMORY);
}

// The current list takes the body's part: the first anchor waiting with
// `pending` in the main text gets its offset and length.
void attachBody(int32_t pending, uint32_t bits) {
    const TextPartNode* closed = writer.lastClosed;
    if (closed == nullptr) return;
    for (TextPartNode* n = writer.mainText.head; n != nullptr; n = n->next) {
        if (n->offset != pending) continue;
        n->offset = closed->offset;
        n->length = closed->length;
        setPartTag(n, partTag(n) | bits);
        return;
    }
}

// Moves a queue's bytes back into the input, in their first order.
void replayQueue(int& queue) {
    for (int b = popVirtualByte(queue); b >= 0; b = popVirtualByte(queue)) ungetByte(b);
    deleteVirtualBuffer(queue);
    queue = -1;
}

// The one pass over the input, and again over each queue.
void runPass() {
    for (;;) {
        const int b = getByte();
        if (b < 0) break;
        if (b == DOC_ESC) {
            dispatchNextToken();
        } else {
            ungetByte(b);
            copyTextRun();
        }
    }
}

// The bytes of `letters` and a queue for them, created when absent.
int queueFor(int& queue, const char* letters) {
    if (queue < 0) {
        queue = createVirtualBuffer(QUEUE_SIZE);
        if (queue < 0) endWriteNowRun(EXIT_NO_MEMORY);
    }
    pushVirtualByte(DOC_ESC, queue);
    pushVirtualByte(DOC_GS, queue);
    for (int i = 0; i < 3; ++i) pushVirtualByte(static_cast<uint8_t>(letters[i]), queue);
    return queue;
}

}  // namespace

void* allocOrEnd(size_t size) {
    void* p = allocTracked(size);
    if (p == nullptr) endWriteNowRun(EXIT_NO_MEMORY);
    std::memset(p, 0, size);
    return p;
}

void writeForeign(const void* bytes, uint32_t count) {
    if (count == 0) return;
    const int32_t written = writeFile(writer.foreign, bytes, count);
    if (written < 0) fatalExit(EXIT_WRITE_ERROR);
    if (static_cast<uint32_t>(written) < count) fatalExit(EXIT_DISK_FULL);
    writer.filePos += count;
}

void seekForeign(uint32_t position) {
    if (seekFile(writer.foreign, static_cast<int32_t>(position), 0) < 0) fatalExit(EXIT_WRITE_ERROR);
}

uint32_t partTag(const TextPartNode* node) { return uint32_t(node->tagHigh) << 16 | node->tagLow; }

void setPartTag(TextPartNode* node, uint32_t tag) {
    node->tagHigh = static_cast<uint16_t>(tag >> 16);
    node->tagLow = static_cast<uint16_t>(tag);
}

void appendPartNode(PartList& list, uint32_t tag, int32_t offset, int32_t length) {
    auto* n = static_cast<TextPartNode*>(allocOrEnd(sizeof(TextPartNode)));
    setPartTag(n, tag);
    n->offset = offset;
    n->length = length;
    if (list.tail != nullptr)
        list.tail->next = n;
    else
        list.head = n;
    list.tail = n;
}

void openTextPart() {
    if (writer.open) return;
    appendPartNode(*writer.current, TAG_TEXT, static_cast<int32_t>(writer.filePos), 0);
    writer.part = writer.current->tail;
    writePartHeader(PART_TEXT, 0);
    writer.open = true;
    writer.textPos = 0;
}

void flushTextPart() {
    writeForeign(writer.text, writer.textPos);
    writer.textPos = 0;
}

void closeTextPart() {
    if (!writer.open) return;
    if (writer.lastChar != 13) endParagraph();
    flushTextPart();
    TextPartNode* n = writer.part;
    n->length = static_cast<int32_t>(writer.filePos - static_cast<uint32_t>(n->offset));
    patchPartLength(static_cast<uint32_t>(n->offset));
    writer.open = false;
    writer.lastClosed = n;
    writer.lastChar = 32;
}

int routeOutputChar(int byte) {
    if (writer.textPos == TEXT_LOAD) flushTextPart();
    writer.text[writer.textPos++] = static_cast<uint8_t>(byte);
    return 0;
}

int routeUnputChar() {
    if (writer.textPos > 0) return writer.text[--writer.textPos];
    return -1;
}

int putDocumentChar(int ch) {
    startTextOutput();
    putByte(ch);
    addOutputCount(1);
    writer.lastChar = ch;
    return 0;
}

void noteFirstTextPosition() {
    if (writer.firstText >= 0 || !writer.open) return;
    flushTextPart();
    writer.firstText = static_cast<int32_t>(writer.filePos - static_cast<uint32_t>(writer.part->offset));
}

void copyTextRun() {
    const CaseConversionFlags& cases = docStream.caseConversionFlags;
    for (;;) {
        const int b = getByte();
        if (b < 0 || b == DOC_RS || b == DOC_US) return;
        if (b == DOC_ESC) {
            ungetByte(b);
            return;
        }
        if (b < 32 || b > 127) continue;
        int c = b;
        if (cases.lowerCase && c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (cases.upperCase && c >= 'a' && c <= 'z') c -= 'a' - 'A';
        putTextChar(c, false);
    }
}

int copyUntilToken(TokenCode code, int queue) {
    const char* letters = unpackTokenCode(code);
    char want[3] = {letters[0], letters[1], letters[2]};
    int matched = -1;  // letters matched since the last GS
    for (;;) {
        const int b = getByte();
        if (b < 0) return 1;
        pushVirtualByte(b, queue);
        if (matched >= 0 && b == static_cast<uint8_t>(want[matched])) {
            if (++matched == 3) break;
            continue;
        }
        matched = b == DOC_GS ? 0 : -1;
    }
    for (int depth = 1;;) {
        const int b = getByte();
        if (b < 0) return 1;
        pushVirtualByte(b, queue);
        if (b == DOC_ESC) ++depth;
        if (b == DOC_RS && --depth == 0) return 0;
    }
}

// ---- bodies ----------------------------------------------------------------------------

int handleNoteStart(TokenCode) {
    if (writer.collecting) {
        const int q = queueFor(writer.noteQueue, "FNT");
        if (copyUntilToken(TOKEN_NOTE_END, q) != 0) fatalExit(EXIT_INPUT_ENDED);  // recorded; the body replays
        docStream.autoSkip = false;
        putTextChar(CODE_NOTE_ANCHOR, false);
        appendPartNode(*writer.current, TAG_NOTE_ANCHOR, PENDING_NOTE, -1);
        return 0;
    }
    startTextOutput();
    routeOutputChar(CODE_FIELD);
    routeOutputChar(3);
    routeOutputChar(CODE_END);
    writer.lastChar = CODE_END;
    if (writer.replay == Replay::Notes) setPartTag(writer.part, TAG_FOOTNOTE);
    return 0;
}

int handleNoteEnd(TokenCode) {
    // Only a replayed note body ends here; elsewhere the record is stray.
    if (writer.replay != Replay::Notes || !writer.open) return 0;
    closeTextPart();
    attachBody(PENDING_NOTE, 0);
    return 0;
}

int handleHeaderFooterStart(TokenCode code) {
    const bool header = code == TOKEN_HEADER_START;
    if (writer.collecting) {
        const int q = queueFor(writer.headerFooterQueue, header ? "HF1" : "HF2");
        if (copyUntilToken(TOKEN_HEADER_FOOTER_END, q) != 0) fatalExit(EXIT_INPUT_ENDED);
        docStream.autoSkip = false;
        putTextChar(header ? CODE_HEADER_ANCHOR : CODE_FOOTER_ANCHOR, false);
        appendPartNode(*writer.current, header ? TAG_HEADER_ANCHOR : TAG_FOOTER_ANCHOR, PENDING_HEADER_FOOTER, -1);
        return 0;
    }
    openTextPart();
    if (writer.replay == Replay::HeadersFooters) setPartTag(writer.part, TAG_HEADER_FOOTER);
    return 0;
}

namespace {
uint32_t pageBits(int value) {
    if (value >= 8 && value <= 11) return 0x04000000;
    if (value >= 16 && value <= 19) return 0;
    return 0x20000000;
}
}  // namespace

int handleHeaderFooterEnd(TokenCode) {
    if (writer.replay != Replay::HeadersFooters || !writer.open) return 0;
    readDecimalField();
    const uint32_t bits = pageBits(readHexField());
    closeTextPart();
    attachBody(PENDING_HEADER_FOOTER, bits);
    return 0;
}

int handlePageBreak(TokenCode) {
    endParagraph();
    closeTextPart();
    openTextPart();
    setPartTag(writer.part, TAG_TEXT | TAG_PAGE_BREAK);
    return 0;
}

int handlePartBreak(TokenCode) {
    endParagraph();
    closeTextPart();
    openTextPart();
    return 0;
}

// ---- the run ---------------------------------------------------------------------------

void endWriteNowRun(int code) {
    closeStream();
    if (writer.intermediate >= 0) closeFile(writer.intermediate);
    if (writer.foreign >= 0) closeFile(writer.foreign);
    writer.intermediate = writer.foreign = -1;
    if (writer.noteQueue >= 0) deleteVirtualBuffer(writer.noteQueue);
    if (writer.headerFooterQueue >= 0) deleteVirtualBuffer(writer.headerFooterQueue);
    writer.noteQueue = writer.headerFooterQueue = -1;
    removeStyleFile();
    deleteFile(kernelState.options.intermediateName.c_str());
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    exitFilter(code);
}

void startWriteNowFileWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    const KernelOptions& o = kernelState.options;
    initWriteNowState();
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) exitFilter(0);

    startProgress(getFileSize(o.intermediateName.c_str()) * 2u, kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    writer.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (writer.intermediate < 0) exitFilter(1);
    writer.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (writer.foreign < 0) {
        closeFile(writer.intermediate);
        exitFilter(EXIT_TEMP_FILE_ERROR);
    }
    if (openStream(writer.intermediate, -1, STREAM_BUFFER) != 0) endWriteNowRun(EXIT_NO_MEMORY);

    addFatalExitStep(removeStyleFile);
    createStyleFile();
    for (uint16_t k = 0; k < BUILT_IN_STYLES; ++k) writeDefaultStyle(k);

    PageGeometry g;
    docStream.sectionSkipSetting = 1;
    prescanPageGeometry(g);
    writer.pageWidth = g.width < 0 ? 12240 : g.width;
    writer.pageHeight = g.length < 0 ? 15840 : g.length;
    readDocumentId();

    writer.info = static_cast<WriteNowPartInfo*>(allocOrEnd(sizeof(WriteNowPartInfo)));
    writeWriteNowHeader();
    for (int footer = 0; footer < 2; ++footer) {
        appendPartNode(writer.headerFooter, TAG_TEXT, static_cast<int32_t>(writer.filePos),
                       static_cast<int32_t>(FIXED_PART_LENGTH));
        writeFixedHeaderFooterPart(footer);
    }
    writer.info->settings[0] = writeSettingsPart();
    writer.info->settings[1] = SETTINGS_LENGTH;

    startOutputRouting();
    for (;;) {
        runPass();
        // The end of the input, or of a replayed queue.
        if (writer.open && writer.replay == Replay::Notes)
            handleNoteEnd(TOKEN_NOTE_END);
        else if (writer.open && writer.replay == Replay::HeadersFooters) {
            closeTextPart();
            attachBody(PENDING_HEADER_FOOTER, pageBits(-1));
        }
        closeTextPart();
        if (writer.current != &writer.headerFooter) {
            if (writer.mainText.head == nullptr) {
                writer.mainText = writer.scratch;
                writer.scratch = PartList{};
            }
            if (writer.notes.head == nullptr) {
                writer.notes = writer.scratch;
                writer.scratch = PartList{};
            }
        }
        writer.collecting = false;
        if (writer.noteQueue >= 0) {
            replayQueue(writer.noteQueue);
            writer.replay = Replay::Notes;
        } else if (writer.headerFooterQueue >= 0) {
            replayQueue(writer.headerFooterQueue);
            writer.current = &writer.headerFooter;
            writer.replay = Replay::HeadersFooters;
        } else {
            break;
        }
    }
    stopOutputRouting();
    writeIndexParts();
    finishProgress();
    // A warning the kernel recorded (the input ended early) is the run's end.
    endWriteNowRun(firstErrorCode);
}

}  // namespace writenow
