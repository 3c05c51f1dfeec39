// The viewer-record writer's run: start-up, the linked reader and its blocks,
// the record loop, line moves and page output.
#include "legacy/viewer.h"

#include <cstring>

#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/vocabulary.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/link.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"
#include "legacy/legacy.h"
#include "platform/dos/dos.h"

ViewerState viewer;

namespace {

constexpr int CR = 0x0D, LF = 0x0A, FF = 0x0C;

ViewerState& V = viewer;
PageLayout& P = viewer.layout;

int16_t nonNegative(int value) { return static_cast<int16_t>(value < 0 ? 0 : value); }

// The kernel's own fatal end (a write or spill failure) deletes nothing of ours:
// "viewer.out" keeps what was written.
void viewerFatalStep() { kernelState.fatalFilesHandled = true; }

void freeRunningTexts() {
    freeRaw(P.headerText);
    freeRaw(P.footerText);
    P.headerText = P.footerText = nullptr;
    P.headerBytes = P.footerBytes = 0;
}

// Reads a whole block's worth of pushed-back bytes: takes one byte of a buffer
// and puts it back; -1 when the buffer is empty.
int peekLastByte(int buffer) {
    int b = popVirtualByte(buffer);
    if (b >= 0) pushVirtualByte(b, buffer);
    return b;
}

}  // namespace

void resetViewerState() { viewer = ViewerState{}; }

bool isLineEndByte(int byte) { return byte == CR || byte == LF || byte == 0; }

void appendLineEnd(int buffer) {
    if (V.nulLineEnds) {
        pushVirtualByte(0, buffer);
    } else {
        pushVirtualByte(CR, buffer);
        pushVirtualByte(LF, buffer);
    }
}

void putViewerByte(int byte) {
    // After the own parent answered a block with a stop code nothing more goes
    // to it; the answer reaches the reader at the end of its current block.
    if (V.parentStop == 0) V.parentStop = takeHandedBackAnswer();
    if (V.parentStop != 0) return;
    putByte(byte);
    V.lastWritten = byte;
}

int putLineEnd() {
    if (V.nulLineEnds) {
        putViewerByte(0);
    } else {
        putViewerByte(CR);
        putViewerByte(LF);
    }
    return 0;
}

void pushBackRecord(TokenCode code) {
    const char* letters = unpackTokenCode(code);
    ungetByte(DOC_RS);
    for (int i = 2; i >= 0; --i) ungetByte(static_cast<uint8_t>(letters[i]));
    ungetByte(DOC_GS);
    ungetByte(DOC_ESC);
}

char* formatUnsigned(char* text, uint16_t value) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0 && n < 8);
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    return text;
}

int viewerFatalExit(int code) {
    deleteAllVirtualBuffers();
    V.body = V.line = V.headerCollection = V.footnotes = V.endnotes = -1;
    freeRunningTexts();
    V.fatalCode = code;
    // While the reader runs the code goes to it as the answer of its block; its
    // end then ends the viewer.
    if (V.hosting) throw ViewerStopped{};
    terminateFilter(code);
}

// ---- start-up --------------------------------------------------------------------------

int initViewerWriter(int argc, char** argv) {
    sortViewerTokenTable();
    KernelOptions& o = kernelState.options;
    const char* link = argc > 4 ? argv[4] : nullptr;
    if (link != nullptr && std::strncmp(link, "/L=", 3) == 0) {
        parseLinkPointers(link + 3);
        o.linkMode = true;
        V.outputHandle = 0;
    } else {
        V.outputHandle = openFile(VIEWER_OUTPUT_NAME, OPEN_CREATE);
        if (V.outputHandle < 0) terminateFilter(1);  // "viewer.out" cannot be created
    }
    setSmallBufferSetting(true);
    int rc = openStream(-1, V.outputHandle, VIEWER_STREAM_BLOCK);
    setSmallBufferSetting(false);
    if (rc != 0) terminateFilter(EXIT_NO_MEMORY);
    return 0;
}

int runReaderProgram(const char* path, const char* const* args, int count) {
    return startLinkedChild(path, args, count);
}

int startReaderLinked(char** argv) {
    setInputHook(readBlockByte);
    setSmallBufferSetting(true);
    V.hosting = true;
    const char* args[2] = {argv[1], argv[3]};
    if (runReaderProgram(argv[2], args, 2) != 0) throw ReaderTerminated{false, true};
    return 0;
}

// ---- the reader's blocks ---------------------------------------------------------------

// Answers the block being read: the recorded fatal code, else the own parent's
// stop answer, else 0 to go on.
static void answerCurrentBlock() {
    if (!V.blockUnanswered) return;
    if (V.parentStop == 0) V.parentStop = takeHandedBackAnswer();
    uint16_t answer = static_cast<uint16_t>(V.fatalCode != 0 ? V.fatalCode : V.parentStop);
    V.blockUnanswered = false;
    if (answerLinkBlock(answer) != 0) throw ReaderTerminated{true};
}

int receiveReaderBlock() {
    answerCurrentBlock();
    LinkBlock block;
    int r = nextLinkBlock(&block);
    if (r == 0) throw ReaderTerminated{false};
    if (r < 0) throw ReaderTerminated{true};
    V.readPosition = block.data;
    V.readEnd = block.data + block.length;
    V.blockUnanswered = true;
    return 0;
}

int readBlockByte() {
    for (;;) {
        // The end of the block is tested before any byte is taken.
        if (V.readPosition < V.readEnd) return *V.readPosition++;
        if (!V.hosting) return -1;
        receiveReaderBlock();
    }
}

// ---- the record loop -------------------------------------------------------------------

int runViewerRecordLoop(int buffer, bool (*stop)(TokenCode code)) {
    for (;;) {
        int b = getByte();
        if (b < 0) return 0;
        if (b >= 0x20 && b <= 0x7F) {
            pushVirtualByte(b, buffer);
            ++V.column;
            if (V.column > VIEWER_SOFT_LINE_COLUMN) pushBackRecord(TOKEN_SOFT_NEW_LINE);
            V.textSeen = true;
        } else if (b == DOC_ESC) {
            dispatchViewerRecord(buffer);
        }
        // Other bytes, NUL among them, are passed over.
        bool done = stop != nullptr && stop(V.currentToken);
        V.currentToken = 0;
        std::memset(V.tokenChars, 0, sizeof V.tokenChars);
        if (done) return 0;
    }
}

int dispatchViewerRecord(int buffer) {
    if (getByte() != DOC_GS) return 5;
    for (int i = 0; i < 3; ++i) {
        int c = getByte();
        if (c < 0) return 0;
        V.tokenChars[i] = static_cast<char>(c);
    }
    V.currentToken = packTokenCode(V.tokenChars);
    ViewerHandler handler = findViewerHandler(V.currentToken);
    if (handler != nullptr) {
        handler(buffer);
    } else {
        char letters[4];
        std::memcpy(letters, V.tokenChars, sizeof letters);
        reportUnknownToken(letters);
    }
    return 0;
}

// ---- lines -----------------------------------------------------------------------------

int currentLineTarget() {
    if (V.collectingHeader) return V.headerCollection;
    if (V.collectingFootnote) return V.footnotes;
    if (V.collectingEndnote) return V.endnotes;
    return V.body;
}

int addLineSpacing(int buffer) {
    bool collecting = V.collectingHeader || V.collectingFootnote || V.collectingEndnote;
    int n = collecting ? 1 : P.lineSpacing / 2;
    for (int i = 0; i < n; ++i) {
        ++V.collectionLines;
        appendLineEnd(buffer);
    }
    return 0;
}

int moveLines(int source, int target) {
    int kind = V.previousTrigger == TOKEN_HARD_NEW_LINE ? 1 : 2;
    V.previousTrigger = V.currentToken;
    bool lineStart = true;
    for (;;) {
        int b = readVirtualByte(source);
        if (b < 0) break;
        if (lineStart) {
            int indent = P.extraIndent + P.leftMargin + (kind == 1 ? P.firstLineIndent : P.leftIndent) - 1;
            if (V.centrePending) {
                indent += ((P.rightMargin - P.leftMargin - V.column) >> 1) + (V.column & 1);
                V.centrePending = false;
            } else if (V.rightPending) {
                indent += P.rightMargin - P.leftMargin - V.column + 1;
                V.rightPending = false;
            }
            for (int i = 0; i < indent; ++i) pushVirtualByte(' ', target);
            lineStart = false;
        }
        pushVirtualByte(b, target);
        if (!isLineEndByte(b)) continue;
        ++kind;
        int next = readVirtualByte(source);
        if (isLineEndByte(next))
            pushVirtualByte(next, target);
        else if (next >= 0)
            unreadVirtualByte(next, source);
        lineStart = true;
    }
    return 0;
}

// Moves the line buffer to where lines go now; a body that holds more than two
// pages of lines gets a soft page break next.
static void moveToTarget(int buffer) {
    int target = currentLineTarget();
    moveLines(buffer, target);
    if (target == V.body) {
        ++V.linesOnPage;
        if (V.linesOnPage > 2 * P.textLines) pushBackRecord(TOKEN_SOFT_PAGE_BREAK);
    }
}

int hardNewLine(int buffer) {
    skipToRecordEnd();
    addLineSpacing(buffer);
    moveToTarget(buffer);
    V.lineInParagraph = 1;
    P.leftIndent = 0;
    P.firstLineIndent = 0;
    V.column = 0;
    return 0;
}

int softNewLine(int buffer) {
    skipToRecordEnd();
    addLineSpacing(buffer);
    if (V.centrePending || V.rightPending) moveToTarget(buffer);
    V.column = P.leftIndent;
    ++V.lineInParagraph;
    return 0;
}

// ---- pages -----------------------------------------------------------------------------

// A header or footer text, every ESC in it as the page number.
static void writeRunningText(const uint8_t* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == DOC_ESC) {
            char digits[12];
            formatUnsigned(digits, static_cast<uint16_t>(V.pageNumber));
            for (const char* d = digits; *d; ++d) putViewerByte(static_cast<uint8_t>(*d));
        } else {
            putViewerByte(text[i]);
        }
    }
}

static void putLineEnds(int n) {
    for (int i = 0; i < n; ++i) putLineEnd();
}

// One page and, while the body still fills pages, the pages after it.
static void writePageFrom(int buffer, bool fromRecord) {
    for (;;) {
        V.linesOnPage = 0;
        if (fromRecord) skipToRecordEnd();
        fromRecord = false;
        moveLines(buffer, V.body);
        P.textLines = static_cast<int16_t>(P.pageLength - P.topMargin - P.bottomMargin);
        P.linesAboveHeader = P.linesBelowHeader = static_cast<int16_t>(nonNegative(P.topMargin - P.headerLines - 3) >> 1);
        P.linesAboveFooter = static_cast<int16_t>(nonNegative(P.bottomMargin - P.footerLines - 1) >> 1);

        putLineEnds(P.linesAboveHeader);
        writeRunningText(P.headerText, P.headerBytes);
        putLineEnds(P.linesBelowHeader);

        int counted = 0;
        bool full = false;
        bool afterLineEnd = false;  // the body byte before was a line end
        for (;;) {
            int b = readVirtualByte(V.body);
            if (b < 0) break;
            if (isLineEndByte(b)) {
                if (!afterLineEnd) {
                    if (counted == P.textLines) {
                        full = true;
                        break;
                    }
                    ++counted;
                }
                afterLineEnd = true;
            } else {
                afterLineEnd = false;
            }
            putViewerByte(b);
        }
        if (!isLineEndByte(V.lastWritten)) {
            putLineEnd();
            ++counted;
        }
        putLineEnds(P.textLines - counted - V.footnoteLinesOnPage);

        V.footnoteLinesOnPage = 0;
        for (int b; (b = readVirtualByte(V.footnotes)) >= 0;) putViewerByte(b);

        putLineEnds(P.linesAboveFooter);
        writeRunningText(P.footerText, P.footerBytes);
        putViewerByte(FF);
        putLineEnd();
        ++V.pageNumber;
        if (!full) return;
    }
}

int writePage(int buffer) {
    writePageFrom(buffer, true);
    return 0;
}

int writeRemainingPage(int buffer) {
    writePageFrom(buffer, false);
    return 0;
}

// ---- running texts and notes -----------------------------------------------------------

static bool isHeaderFooterEnd(TokenCode code) { return code == TOKEN_HEADER_FOOTER_END; }
static bool isNoteEnd(TokenCode code) { return code == TOKEN_NOTE_END || code == TOKEN_SECOND_NOTE_END; }

static int createCollectionBuffer() {
    int b = createVirtualBuffer(VIEWER_COLLECTION_SIZE);
    if (b < 0) viewerFatalExit(EXIT_NO_MEMORY);
    return b;
}

static int defineHeaderFooter(bool header) {
    int16_t savedLines = V.collectionLines;
    int temporary = createCollectionBuffer();
    readHexField();
    for (int i = 0; i < 5; ++i) readDecimalField();
    skipToRecordEnd();
    V.collectionLines = 1;
    V.collectingHeader = true;
    runViewerRecordLoop(temporary, isHeaderFooterEnd);
    moveLines(temporary, V.headerCollection);
    int last = peekLastByte(V.headerCollection);
    if (!isLineEndByte(last)) addLineSpacing(V.headerCollection);

    size_t count = 0;
    for (int b; (b = readVirtualByte(V.headerCollection)) >= 0; ++count) {
        if (count >= VIEWER_TEXT_MAX) viewerFatalExit(EXIT_NO_MEMORY);
        pushVirtualByte(b, temporary);
    }
    uint8_t* text = static_cast<uint8_t*>(allocRaw(count > 0 ? count : 1));
    if (text == nullptr) viewerFatalExit(EXIT_NO_MEMORY);
    for (size_t i = 0; i < count; ++i) text[i] = static_cast<uint8_t>(readVirtualByte(temporary));
    deleteVirtualBuffer(temporary);

    uint8_t*& slot = header ? P.headerText : P.footerText;
    freeRaw(slot);
    slot = text;
    (header ? P.headerLines : P.footerLines) = V.collectionLines;
    (header ? P.headerBytes : P.footerBytes) = count;
    V.collectionLines = savedLines;
    V.collectingHeader = false;
    return 0;
}

int defineHeader(int) { return defineHeaderFooter(true); }
int defineFooter(int) { return defineHeaderFooter(false); }

static void appendNumberMark(int buffer, int16_t number) {
    char digits[12];
    formatUnsigned(digits, static_cast<uint16_t>(number));
    pushVirtualByte('(', buffer);
    for (const char* d = digits; *d; ++d) pushVirtualByte(static_cast<uint8_t>(*d), buffer);
    pushVirtualByte(')', buffer);
}

static int startNote(int buffer, bool hasKind) {
    int16_t savedLines = V.collectionLines;
    int temporary = createCollectionBuffer();
    bool endnote = hasKind && readHexField() == 2;
    skipToRecordEnd();
    (endnote ? V.collectingEndnote : V.collectingFootnote) = true;
    int target = endnote ? V.endnotes : V.footnotes;
    int16_t& number = endnote ? V.endnoteNumber : V.footnoteNumber;
    if (number > 1) {
        int last = peekLastByte(target);
        if (!isLineEndByte(last)) addLineSpacing(target);
    }
    appendNumberMark(buffer, number);
    appendNumberMark(temporary, number);
    ++number;
    V.collectionLines = 1;
    runViewerRecordLoop(temporary, isNoteEnd);
    moveLines(temporary, target);
    if (!endnote) V.footnoteLinesOnPage = static_cast<int16_t>(V.footnoteLinesOnPage + V.collectionLines);
    V.collectingFootnote = V.collectingEndnote = false;
    deleteVirtualBuffer(temporary);
    V.collectionLines = savedLines;
    return 0;
}

int startFootnote(int buffer) { return startNote(buffer, false); }
int startNoteOfKind(int buffer) { return startNote(buffer, true); }

// ---- the end ---------------------------------------------------------------------------

void finishViewerRun() {
    for (int b; (b = readVirtualByte(V.endnotes)) >= 0;) pushVirtualByte(b, V.body);
    V.finishing = true;
    writeRemainingPage(V.line);
    for (int* b : {&V.body, &V.line, &V.headerCollection, &V.footnotes, &V.endnotes}) {
        deleteVirtualBuffer(*b);
        *b = -1;
    }
    endViewerWriter();
}

void endViewerWriter() {
    freeRunningTexts();
    if (closeStream() < 0) viewerFatalExit(EXIT_WRITE_ERROR);
    if (V.outputHandle > 0) closeFile(V.outputHandle);
    terminateFilter(V.readerCode);
}

// The reader's code from its end: its result word when it stored a code there,
// else its exit status; a reader that could not start, died by a signal or
// broke the link protocol counts as -1.
static int readerCodeOf(const ReaderTerminated& end) {
    if (end.notStarted) return -1;
    if (end.brokeProtocol) closeLinkChannel();
    int status = waitLinkedChild();
    if (end.brokeProtocol || status < 0) return -1;
    int32_t word = linkResultWord();
    if (word > 0) return word;
    return status;
}

void onReaderTerminated(const ReaderTerminated& end) {
    int code = readerCodeOf(end);
    V.hosting = false;
    setSmallBufferSetting(false);
    clearInputHook();
    V.readPosition = V.readEnd = nullptr;
    if (code != 0 && code != LEGACY_LINK_SUCCESS) {
        // A failure, a warning, or the code the viewer answered itself: nothing
        // more is written. Outside link mode the code is the exit code.
        deleteAllVirtualBuffers();
        terminateFilter(code);
    }
    V.readerCode = code;
    finishViewerRun();
}

static void startViewer(int argc, char** argv) {
    startLegacyKernel();
    addFatalExitStep(viewerFatalStep);
    addExitStep(freeRunningTexts);
    kernelState.options.programPath = argc > 0 && argv[0] ? argv[0] : "";
    V.nulLineEnds = argc >= 6;
    initViewerWriter(argc < 5 ? argc : 5, argv);
    int* buffers[] = {&V.body, &V.line, &V.headerCollection, &V.footnotes, &V.endnotes};
    const size_t sizes[] = {VIEWER_BODY_SIZE, VIEWER_LINE_SIZE, VIEWER_COLLECTION_SIZE, VIEWER_COLLECTION_SIZE,
                            VIEWER_COLLECTION_SIZE};
    for (size_t i = 0; i < 5; ++i) {
        *buffers[i] = createVirtualBuffer(sizes[i]);
        if (*buffers[i] < 0) viewerFatalExit(EXIT_NO_MEMORY);
    }
}

int viewerWriterMain(int argc, char** argv) {
    // The reader's path and its options must be there; an absent option text is empty.
    static char empty[] = "";
    char* args[6] = {argc > 0 ? argv[0] : empty, argc > 1 ? argv[1] : empty, argc > 2 ? argv[2] : empty,
                     argc > 3 ? argv[3] : empty, argc > 4 ? argv[4] : nullptr, nullptr};
    startViewer(argc, args);
    V.nulLineEnds = argc >= 6;

    ReaderTerminated end;
    try {
        try {
            startReaderLinked(args);
            runViewerRecordLoop(V.line, nullptr);
        } catch (const ViewerStopped&) {
            // Our own fatal end while the reader runs: each block it still sends
            // is answered with the code, until it has ended.
            for (;;) receiveReaderBlock();
        }
    } catch (const ReaderTerminated& e) {
        end = e;
    }
    onReaderTerminated(end);
}

void formatViewerBytes(const uint8_t* data, size_t size) {
    static char name[] = "viewer-writer";
    char* args[] = {name, nullptr};
    startViewer(1, args);
    setInputHook(readBlockByte);
    V.readPosition = data;
    V.readEnd = data + size;
    runViewerRecordLoop(V.line, nullptr);
    clearInputHook();
    V.readerCode = LEGACY_LINK_SUCCESS;
    finishViewerRun();
}
