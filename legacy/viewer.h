// The viewer-record writer: runs a document reader as a linked child, takes
// its intermediate block by block and formats it into pages of plain
// monospaced lines, each page closed by a form feed, in "viewer.out" (or, in
// its own link mode, as blocks to its parent).
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/tabs.h"
#include "docstream/token.h"

constexpr size_t VIEWER_BODY_SIZE = 4000;
constexpr size_t VIEWER_LINE_SIZE = 4000;
constexpr size_t VIEWER_COLLECTION_SIZE = 256;
constexpr size_t VIEWER_COLUMN_SIZE = 512;
constexpr uint32_t VIEWER_STREAM_BLOCK = 512;
constexpr int16_t VIEWER_SOFT_LINE_COLUMN = 225;  // a 226th character forces a soft new line
constexpr size_t VIEWER_TEXT_MAX = 32767;         // longest header or footer text
constexpr int VIEWER_COLUMNS_MAX = 50;
constexpr const char* VIEWER_OUTPUT_NAME = "viewer.out";

struct PageLayout {
    int16_t leftMargin = 0;
    int16_t rightMargin = 75;
    int16_t topMargin = 6;
    int16_t bottomMargin = 6;
    int16_t pageLength = 66;
    int16_t textLines = 54;
    int16_t marginsFifth = 0;
    int16_t extraIndent = 0;
    int16_t firstLineIndent = 0;
    int16_t leftIndent = 0;
    int16_t lineSpacing = 2;  // half lines, never below 2
    uint8_t* headerText = nullptr;
    int16_t headerLines = 0;
    size_t headerBytes = 0;
    uint8_t* footerText = nullptr;
    int16_t footerLines = 0;
    size_t footerBytes = 0;
    int16_t linesAboveHeader = 3;
    int16_t linesBelowHeader = 3;
    int16_t linesAboveFooter = 3;
};

struct ViewerState {
    PageLayout layout;
    // Virtual buffers.
    int body = -1, line = -1, headerCollection = -1, footnotes = -1, endnotes = -1;
    // Run state.
    int16_t pageNumber = 1;
    int16_t linesOnPage = 0;
    int16_t column = 0;
    int16_t lineInParagraph = 1;
    int16_t footnoteNumber = 1;
    int16_t endnoteNumber = 1;
    int16_t footnoteLinesOnPage = 0;
    bool textSeen = false;
    bool centrePending = false;
    bool rightPending = false;
    TokenCode previousTrigger = 0;
    bool collectingHeader = false, collectingFootnote = false, collectingEndnote = false;
    int16_t collectionLines = 0;
    TokenCode currentToken = 0;
    char tokenChars[4] = {};
    int readerCode = 0;
    int fatalCode = 0;
    bool hosting = false;
    bool finishing = false;
    // Output.
    bool nulLineEnds = false;
    int outputHandle = 0;       // 0: no file (own link mode)
    int lastWritten = -1;       // the last byte written, -1 before any
    uint16_t parentStop = 0;    // the own parent's stop answer, once given
    // The reader's blocks.
    const uint8_t* readPosition = nullptr;
    const uint8_t* readEnd = nullptr;
    bool blockUnanswered = false;
    // Column mode.
    int16_t columnCount = 0;  // 0: no valid definition
    uint16_t columnStarts[VIEWER_COLUMNS_MAX] = {};
    TabStopTable savedTabs = {};
};

extern ViewerState viewer;

// Thrown out of every loop when the reader's run is over (its channel ended or
// broke) or when the viewer's own fatal exit stops it while hosting.
struct ReaderTerminated {
    bool brokeProtocol = false;  // a message out of the protocol, or an answer that could not go
    bool notStarted = false;     // the reader could not be started
};
struct ViewerStopped {};

// A handler gets the virtual buffer that receives the current text.
using ViewerHandler = int (*)(int buffer);
struct ViewerTokenEntry {
    TokenCode code;
    ViewerHandler handler;
};

int viewerWriterMain(int argc, char** argv);
// For tests: the whole run over bytes given at once, as if a reader had sent
// them in one block and then ended successfully; "viewer.out" in the current
// directory. Ends the program like a run.
[[noreturn]] void formatViewerBytes(const uint8_t* data, size_t size);
int initViewerWriter(int argc, char** argv);
int startReaderLinked(char** argv);
int runReaderProgram(const char* path, const char* const* args, int count);
int receiveReaderBlock();
int readBlockByte();
[[noreturn]] void onReaderTerminated(const ReaderTerminated& end);
[[noreturn]] void finishViewerRun();
[[noreturn]] void endViewerWriter();
int viewerFatalExit(int code);
int runViewerRecordLoop(int buffer, bool (*stop)(TokenCode code));
int dispatchViewerRecord(int buffer);
int addLineSpacing(int buffer);
int moveLines(int source, int target);
int hardNewLine(int buffer);
int softNewLine(int buffer);
int writePage(int buffer);
int writeRemainingPage(int buffer);
int putLineEnd();
int defineHeader(int buffer);
int defineFooter(int buffer);
int startFootnote(int buffer);
int startNoteOfKind(int buffer);
char* formatUnsigned(char* text, uint16_t value);
int defineColumns(int buffer);
int beginColumns(int buffer);
int endColumns(int buffer);

// The handlers' table, sorted by code as unsigned numbers; the handler of a
// code, or null (codes without entry are skipped with their nested records).
const ViewerTokenEntry* viewerTokenTable(size_t* count);
void sortViewerTokenTable();
ViewerHandler findViewerHandler(TokenCode code);

// Pushes a whole record (ESC GS, three characters, RS) back onto the input, so
// that it is the next record read.
void pushBackRecord(TokenCode code);
// Appends a line end (CR LF, or one NUL) to a buffer; a line-end byte is CR,
// LF or NUL.
void appendLineEnd(int buffer);
bool isLineEndByte(int byte);
// The buffer that takes a moved line now: the header collection, a note, or
// the body.
int currentLineTarget();
// Writes one output byte (nothing once the own parent has said stop).
void putViewerByte(int byte);

// Forgets everything (tests start afresh).
void resetViewerState();
