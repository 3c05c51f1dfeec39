// The Freelance reader's entry, record stream, dispatch, pages and master pages.
#include "filters/drawing/freelance/freelance.h"

#include <cstring>

#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"

// Reads a Freelance picture as a stream of typed records and writes the wanted page as drawing
// calls, or in information mode counts the pages and fills the picture record. After the header
// check a loop reads a type and a length word, and a table picks the handler for the body. The
// byte readers share a count of bytes left in the chunk and a flag for a chunk to follow, which
// dispatch sets before a handler reads. A page record seeks back to its linked master pages,
// replays their records, then restores the stream position and chunk state.
FreelanceReaderState freelanceReader;

const uint8_t FreelanceSignature[FREELANCE_SIGNATURE_SIZE] = {0x00, 0x01, 0x40, 0x00, 0x44,
                                                              0x45, 0x42, 0x52, 0x40, 0x00};
const char* const FREELANCE_FORMAT_NAME = "Lotus Freelance graphic files (PRE)";

// Types stand here without the PRE_CONTINUED bit, which dispatch masks off before comparing. A
// handler that returns non-zero ends the record loop that dispatched it, as endPreList does.
const PreRecordRow PreRecordTable[PRE_RECORD_ROWS] = {
    {PRE_RECTANGLE, readRectangleRecord},
    {PRE_ELLIPSE, readEllipseRecord},
    {PRE_CURVE, readCurveRecord},
    {PRE_PALETTE, readPaletteRecord},
    {PRE_COLOUR_MAP, readColourMapRecord},
    {PRE_PAGE, readPageRecord},
    {PRE_MASTER_PAGE, storeMasterPosition},
    {PRE_STYLE_TABLE, readStyleTableRecord},
    {PRE_STYLE, readStyleRecord},
    {PRE_TEXT, readTextRecord},
    {PRE_CHART_BEGIN, readChartHeader},
    {PRE_CHART_DATA, readChartData},
    {PRE_CHART_END, drawChart},
    {PRE_SYMBOL_LIBRARY, markSymbolLibrary},
    {PRE_SYMBOL_BEGIN, beginSymbolRecord},
    {PRE_SYMBOL_END, endSymbolRecord},
    {PRE_SKIPPED, skipPreRecord},
    {PRE_BITMAP, readBitmapHeader},
    {PRE_BITMAP_OLD, readBitmapHeader},
    {PRE_BITMAP_ROWS, readBitmapRows},
    {PRE_BITMAP_END, endBitmap},
    {PRE_LIST_END, endPreList},
};

void resetFreelanceReaderState() { freelanceReader = FreelanceReaderState{}; }

namespace {

FreelanceReaderState& S = freelanceReader;

// A byte of the input; the end flag set at its end.
inline int inputByte() {
    int c = getGraphicsByte();
    if (c < 0) S.ended = true;
    return c;
}

// The page record's body: master link, fill pattern and fill colour.
struct PageBody {
    int16_t link = -1;
    uint8_t fillPattern = 0;
    uint16_t fillColour = 0;
};

// Takes 2 + 2 + 88 + 1 + 7 + 2 = 102 bytes in file order. At the end of the input the values are
// filler, so callers test S.ended before using them.
PageBody readPageBody() {
    PageBody b;
    skipPreBytes(2);
    b.link = static_cast<int16_t>(readPreWord());
    skipPreBytes(88);
    b.fillPattern = static_cast<uint8_t>(readPreByte());
    skipPreBytes(7);
    b.fillColour = readPreWord();
    return b;
}

void takePageAttributes(const PageBody& b) {
    S.fillPatternCode = b.fillPattern;
    S.fillColour = lookUpColour(b.fillColour);
}

void emitBackground() {
    emitRectangle(static_cast<int16_t>(S.pageLeft + 1), static_cast<int16_t>(S.pageBottom - 1),
                  static_cast<int16_t>(S.pageRight - 1), static_cast<int16_t>(S.pageTop + 1));
}

}  // namespace

// ---- record reading -----------------------------------------------------------------------

namespace {

// The next chunk's header; false when the input ended in it (the record then ends).
bool readChunkHeader() {
    inputByte();
    const int t1 = inputByte(), n0 = inputByte(), n1 = inputByte();
    if (n1 < 0) {
        S.continuation = false;
        return false;
    }
    // The header has the form of a record's, type word then length word, low byte first: bytes 00
    // 80 10 01 mean that another chunk follows and that this one holds 0x0110 = 272 bytes.
    S.continuation = (t1 & 0x80) != 0;
    S.chunkRemaining = n0 | n1 << 8;
    return true;
}

}  // namespace

// Reads across chunk headers but does not stop at the record's end: with no bytes left and no
// chunk to follow it goes on into the input. readPreRecordsToPage needs that to read the next
// record's header.
int readPreByte() {
    while (S.chunkRemaining == 0 && S.continuation)
        if (!readChunkHeader()) return -1;
    if (S.chunkRemaining > 0) --S.chunkRemaining;
    return inputByte();
}

// Unlike readPreByte, gives -1 at the record's end, so a loop over it cannot run into the next
// record. The while passes over empty chunks.
int readRecordByte() {
    while (S.chunkRemaining == 0 && S.continuation)
        if (!readChunkHeader()) return -1;
    if (S.chunkRemaining == 0) return -1;
    --S.chunkRemaining;
    return inputByte();
}

int readChunkByte() {
    if (S.chunkRemaining == 0) return -1;
    --S.chunkRemaining;
    return inputByte();
}

uint16_t readPreWord() {
    // The masks below turn a failed read into 0xFF, so the end of the input looks like 0xFFFF;
    // S.ended tells it from a real value.
    int lo = readPreByte();
    int hi = readPreByte();
    return static_cast<uint16_t>((lo & 0xFF) | (hi & 0xFF) << 8);
}

uint32_t readPreLong() {
    uint32_t lo = readPreWord();
    return lo | uint32_t{readPreWord()} << 16;
}

// Counts data bytes, not chunk headers. With 300 to skip and 100 loaded and left in a continued
// chunk, 100 go in one take, readPreByte then crosses the header and uses one byte, and 199 remain
// for the next chunk.
void skipPreBytes(uint16_t count) {
    uint32_t left = count;
    while (left > 0 && !S.ended) {
        if (S.chunkRemaining > 0) {
            // A run inside the chunk: straight from the loaded input.
            const uint8_t* at = nullptr;
            uint32_t n = loadedGraphicsInput(&at);
            uint32_t room = static_cast<uint32_t>(S.chunkRemaining);
            if (n > left) n = left;
            if (n > room) n = room;
            if (n > 0) {
                takeGraphicsInput(n);
                S.chunkRemaining -= static_cast<int32_t>(n);
                left -= n;
                continue;
            }
        } else if (!S.continuation) {
            const uint8_t* at = nullptr;
            uint32_t n = loadedGraphicsInput(&at);
            if (n > left) n = left;
            if (n > 0) {
                takeGraphicsInput(n);
                left -= n;
                continue;
            }
        }
        if (readPreByte() < 0) break;
        --left;
    }
}

// Works outside the chunk count, for the headers between records. A word cut short by the end of
// the input counts as PRE_FILE_END.
uint16_t readHeaderWord() {
    int lo = inputByte();
    int hi = inputByte();
    if (hi < 0) return PRE_FILE_END;
    return static_cast<uint16_t>(lo | hi << 8);
}

uint16_t restOfRecord(uint16_t length, uint32_t used) { return used >= length ? 0 : static_cast<uint16_t>(length - used); }

uint32_t preInputPosition() {
    const GraphicsFileState& g = graphicsFiles;
    uint32_t at = tellGraphicsFile(g.inputHandle);
    // Pushed-back bytes have left the file but are still to be read, so they are taken off: file
    // position 500 with 4 pushed back gives 496.
    uint32_t back = g.pushBackInUse ? static_cast<uint32_t>(g.pushBackCount) : 0;
    return at >= back ? at - back : 0;
}

// Moves the input and clears the end flag; the caller must set chunkRemaining and continuation for
// the new place itself.
void seekPreInput(uint32_t position) {
    if (seekGraphicsFile(graphicsFiles.inputHandle, position) < 0) graphicsFatalExit(EXIT_READ_ERROR);
    S.ended = false;
}

bool onWantedPage() { return !S.informationMode && S.pageCount == S.wantedPage; }

uint16_t parseDecimalText(const char* text) {
    uint16_t value = 0;
    if (text == nullptr) return 0;
    for (int i = 0; i < 20 && text[i] != 0; ++i)
        if (text[i] >= '0' && text[i] <= '9') value = static_cast<uint16_t>(value * 10 + (text[i] - '0'));
    return value;
}

int dispatchPreRecord(uint16_t type, uint16_t length) {
    S.chunkRemaining = length;
    S.continuation = (type & PRE_CONTINUED) != 0;
    const uint16_t t = type & ~PRE_CONTINUED;
    for (const PreRecordRow& row : PreRecordTable)
        if (row.type == t) return row.handler(length);
    skipPreBytes(length);
    return 0;
}

// Stops after taking the type word of the next page or master page, so the stream is then inside a
// header and the caller has to seek before reading on.
void readPreRecordsToPage() {
    for (;;) {
        const uint16_t type = readPreWord();
        if (S.ended || type == PRE_FILE_END) return;
        const uint16_t t = type & ~PRE_CONTINUED;
        if (t == PRE_PAGE || t == PRE_MASTER_PAGE) return;
        const uint16_t n = readPreWord();
        if (S.ended) return;
        if (dispatchPreRecord(type, n) != 0 || S.ended || S.symbolMode == SYMBOL_FINISHED) return;
    }
}

int skipPreRecord(uint16_t length) {
    skipPreBytes(length);
    return 0;
}

int endPreList(uint16_t) { return 1; }

// ---- pages and master pages -------------------------------------------------------------

int readPageRecord(uint16_t length) {
    ++S.pageCount;
    // Raised along with the count from its start value of 2, wantedPage stays two ahead, so no
    // page is drawn in information mode.
    if (S.informationMode) ++S.wantedPage;
    // Down while the masters are drawn, which makes readTextRecord skip the text records found on
    // them.
    S.pageBodyRead = false;
    if (length < PRE_PAGE_BODY && !S.continuation) graphicsFatalExit(EXIT_NOT_GRAPHICS);
    const PageBody b = readPageBody();
    if (S.ended) return 0;
    takePageAttributes(b);
    if (onWantedPage()) {
        finishOpenBitmap();
        S.lineStyleCode = PRE_PAGE_LINE_STYLE;
        emitCurrentPen();
        emitCurrentBrush();
        emitBackground();
    }
    // The body is read by now, so this is the place to come back to; the chain seeks away and
    // overwrites the chunk count and flag.
    const uint32_t at = preInputPosition();
    const int32_t remaining = S.chunkRemaining;
    const bool continuation = S.continuation;
    drawMasterChain(b.link);
    seekPreInput(at);
    S.chunkRemaining = remaining;
    S.continuation = continuation;
    S.pageBodyRead = true;
    skipPreBytes(restOfRecord(length, PRE_PAGE_BODY));
    return 0;
}

// Makes room for one more item: from a first size of 16 the array goes to 32, 64 and so on, new
// slots zeroed. Growth moves the array, so pointers into it go stale.
void* growTrackedArray(void* items, uint32_t count, uint32_t& capacity, size_t itemSize, uint32_t first) {
    if (count < capacity) return items;
    const uint32_t grown = capacity ? 2 * capacity : first;
    auto* bigger = static_cast<uint8_t*>(allocTracked(size_t{grown} * itemSize));
    if (bigger == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    std::memset(bigger, 0, size_t{grown} * itemSize);
    if (items) {
        std::memcpy(bigger, items, size_t{count} * itemSize);
        freeTracked(items);
    }
    capacity = grown;
    return bigger;
}

int storeMasterPosition(uint16_t length) {
    S.masters = static_cast<MasterPageNode*>(
        growTrackedArray(S.masters, S.masterCount, S.masterCapacity, sizeof(MasterPageNode), 16));
    const uint32_t at = preInputPosition();
    // The handler starts at the body, just past the length word, so two bytes back is where
    // drawMasterChain reads the length again: body at 1000, position 998.
    S.masters[S.masterCount] = {static_cast<uint16_t>(S.masterCount + 1), at >= 2 ? at - 2 : 0, 0};
    ++S.masterCount;
    skipPreBytes(length);
    return 0;
}

int drawMasterChain(int16_t link) {
    // A fresh serial for each chain saves clearing old marks. Links 1, 2, 1 stop at the third
    // step, where the first node already bears this serial.
    const uint32_t chain = ++S.chainSerial;
    for (;;) {
        if (link == -1) return 0;
        // Master pages are numbered 1 to the count; any other link is unmet.
        if (link < 1 || static_cast<uint32_t>(link) > S.masterCount) return 1;
        MasterPageNode& node = S.masters[link - 1];
        if (node.chainMark == chain) return 0;  // drawn already in this chain
        node.chainMark = chain;
        seekPreInput(node.position);
        const uint16_t length = readHeaderWord();
        S.chunkRemaining = length;
        S.continuation = false;
        if (S.ended || length < PRE_PAGE_BODY) return 0;
        const PageBody b = readPageBody();
        if (S.ended) return 0;
        takePageAttributes(b);
        if (onWantedPage() && b.fillPattern != PRE_NO_FILL) {
            finishOpenBitmap();
            emitCurrentBrush();
            emitBackground();
        }
        skipPreBytes(restOfRecord(length, PRE_PAGE_BODY));
        // The master page's own records, up to the next page or master page.
        readPreRecordsToPage();
        // The linked master is drawn next, and so over this one.
        link = b.link;
    }
}

// ---- the run ------------------------------------------------------------------------------

int checkFreelanceHeader() {
    uint8_t head[FREELANCE_SIGNATURE_SIZE];
    for (uint8_t& b : head) b = static_cast<uint8_t>(inputByte());
    if (S.ended || std::memcmp(head, FreelanceSignature, sizeof head) != 0) graphicsFatalExit(EXIT_NOT_GRAPHICS);
    for (size_t i = FREELANCE_SIGNATURE_SIZE; i < FREELANCE_HEADER_SIZE; ++i) inputByte();
    return 0;
}

void resetFreelanceState() {
    // startFreelanceReader sets the page and the mode before the run, and a plain reset would lose
    // them.
    const uint16_t wanted = S.wantedPage;
    const bool information = S.informationMode;
    const uint16_t size = S.symbolSize;
    resetFreelanceReaderState();
    S.wantedPage = wanted;
    S.informationMode = information;
    S.symbolSize = size;
}

void freeFreelanceLists() {
    if (S.masters) freeTracked(S.masters);
    S.masters = nullptr;
    // The capacity goes to zero with the pointer, or growTrackedArray would take the missing array
    // for one with room.
    S.masterCount = S.masterCapacity = 0;
    if (S.rowBuffer) freeTracked(S.rowBuffer);
    S.rowBuffer = nullptr;
    releaseChart();
    if (S.chart.record) freeTracked(S.chart.record);
    S.chart.record = nullptr;
    S.chart.recordCapacity = 0;
}

int runFreelanceReader() {
    resetFreelanceState();
    checkFreelanceHeader();
    if (!S.informationMode) {
        emitHeader();
        emitFrame(FREELANCE_MODULE, FREELANCE_UNITS, S.pageLeft, S.pageTop, S.pageRight, S.pageBottom);
    }
    for (;;) {
        const uint16_t type = readHeaderWord();
        if (type == PRE_FILE_END) break;
        const uint16_t length = readHeaderWord();
        if (dispatchPreRecord(type, length) != 0 || S.ended) break;
        if (!S.informationMode && S.wantedPage < S.pageCount) break;
    }
    if (S.informationMode) {
        freeFreelanceLists();
        fillPictureRecordKeepingWord4(static_cast<uint16_t>(FREELANCE_UNITS),
                                      static_cast<uint16_t>(S.pageRight - S.pageLeft),
                                      static_cast<uint16_t>(S.pageBottom - S.pageTop), S.pageCount, 1, 0);
        return 0;
    }
    finishOpenBitmap();
    freeFreelanceLists();
    emitEnd();
    if (S.pageCount < S.wantedPage) graphicsFatalExit(EXIT_NO_SUCH_PAGE);
    return 0;
}

int startFreelanceReader(int argc, char** argv) {
    resetFreelanceReaderState();
    parseArguments(argc, argv);
    if (argc < 2) exitFilter(0);
    const KernelOptions& o = kernelState.options;
    S.wantedPage = parseDecimalText(o.rText.c_str());
    // No text, no digits or a zero all mean the first page.
    if (S.wantedPage == 0) S.wantedPage = 1;
    if (!o.pictureRecord.isNull()) {
        const int request = markPictureRecord();
        if (request > 0) {
            S.informationMode = true;
            S.wantedPage = 2;
        }
    }
    if (answerModuleQuery(argv[1] ? argv[1] : "", FREELANCE_FORMAT_NAME)) exitFilter(0);
    startProgress(getFileSize(o.foreignFile.c_str()), PROGRESS_READER);
    openGraphicsInput(o.foreignFile.c_str());
    openGraphicsOutput(o.intermediateName.c_str());
    const int result = runFreelanceReader();
    if (result != 0) graphicsFatalExit(result);
    closeGraphicsFiles();
    finishProgress();
    return 0;
}
