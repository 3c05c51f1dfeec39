// The record loop shared by the Macintosh document writers: the run's state,
// the pre-scan of the page geometry, the main pass, and the ends of a run.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "filters/mac/macwritepro/writer.h"
#include "kernel/byteorder.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"

namespace macwritepro {

WriterState writer;

namespace {

constexpr int END_OF_FILE_MARK = 0x1A;
constexpr Fixed DEFAULT_HEIGHT = 792 * FIXED_ONE;
constexpr Fixed DEFAULT_WIDTH = 612 * FIXED_ONE;
constexpr Fixed DEFAULT_MARGIN = 72 * FIXED_ONE;

void commitPendingGeometry() {
    PendingGeometry& g = writer.pending;
    if (!g.set) return;
    writer.pageHeight = g.height;
    writer.pageWidth = g.width;
    writer.topMargin = g.top;
    writer.bottomMargin = g.bottom;
    writer.leftMargin = g.left;
    writer.rightEdge = g.rightEdge;
    g.set = false;
}

// The loaded block as far as the pre-scan can take it in place: text commits
// (its first byte would, and the rest finds nothing left), a record that is
// not about geometry is passed over to its end, nested records included. It
// stops at a geometry record, whose handler reads it, and at a record the
// block cuts. The number of bytes passed over.
uint32_t prescanLoadedInput(const uint8_t* run, uint32_t n) {
    uint32_t k = 0;
    while (k < n) {
        if (run[k] != DOC_ESC) {
            commitPendingGeometry();
            const auto* esc = static_cast<const uint8_t*>(std::memchr(run + k, DOC_ESC, n - k));
            if (esc == nullptr) return n;
            k = static_cast<uint32_t>(esc - run);
            continue;
        }
        if (n - k < 5 || run[k + 1] != DOC_GS) break;
        // The tab and the plain line end, without fields, are most of the
        // records: the tab carries content, the line end does not.
        static_assert(DOC_RS == 0x1E, "the records below end in RS");
        if (n - k >= 6) {
            const bool tab = std::memcmp(run + k + 2, "TAB\x1E", 4) == 0;
            if (tab || std::memcmp(run + k + 2, "HNL\x1E", 4) == 0) {
                if (tab) commitPendingGeometry();
                k += 6;
                continue;
            }
        }
        const TokenCode code = packTokenCode(reinterpret_cast<const char*>(run + k + 2));
        const PrescanRole role = prescanRole(code);
        if (role == PrescanRole::Geometry) break;
        uint32_t end = k + 5, depth = 1;
        for (; end < n; ++end) {
            if (run[end] == DOC_ESC) {
                ++depth;
            } else if (run[end] == DOC_RS && --depth == 0) {
                break;
            }
        }
        if (end == n) break;
        // Mostly nothing is pending: that is asked first.
        if (writer.pending.set && role == PrescanRole::Commits) commitPendingGeometry();
        k = end + 1;
    }
    return k;
}

}  // namespace

void writeForeignBytes(const void* bytes, uint32_t count) {
    const int32_t written = writeFile(writer.foreign, bytes, count);
    if (written < 0) fatalExit(EXIT_WRITE_ERROR);
    if (static_cast<uint32_t>(written) < count) fatalExit(EXIT_DISK_FULL);
}

void resetWriterState() {
    writer = WriterState{};
    resetRedirection();
}

int putDocumentChar(int ch) {
    appendTextChar(ch);
    return 0;
}

void abortWriter(int code, const char* context) {
    (void)context;  // names the failing step for a reader of the program; never shown
    removeVirtualMemoryFile();
    freeWriterRecords();
    exitFilter(code);
}

int processIntermediate() {
    for (;;) {
        // A run of text in the loaded block goes in at once. It stops at a
        // byte below 0x20, at the block's end or short of a progress step:
        // the byte after it is read on its own.
        const uint8_t* run;
        if (const uint32_t k = takeTextRun(&run); k > 0) appendTextRun(run, k);
        const int b = getByte();
        if (b < 0) return b;
        if (b >= 0x20) {
            appendTextChar(b);
        } else if (b == END_OF_FILE_MARK) {
            continue;
        } else if (b == writer.replayEnd && writer.replay) {
            return b;
        } else if (b == DOC_ESC) {
            dispatchRecord();
            if (writer.closeAfterRecords) closeParagraph();
        } else {
            // A stray control byte: everything up to the next record end goes.
            for (int c = getByte(); c >= 0 && c != DOC_RS; c = getByte()) {
                if (c == DOC_ESC) {
                    ungetByte(c);
                    break;
                }
            }
            if (writer.closeAfterRecords) closeParagraph();
        }
    }
}

int prescanPageGeometryPro() {
    writer.pageHeight = writer.pageWidth = writer.rightEdge = 0;
    writer.topMargin = writer.bottomMargin = writer.leftMargin = writer.rightMargin = FIXED_UNSET;
    writer.pending = PendingGeometry{};
    for (;;) {
        const uint8_t* run;
        if (const uint32_t n = loadedInput(&run); n > 0) {
            if (const uint32_t used = prescanLoadedInput(run, n); used > 0) {
                takeLoadedInput(used);
                continue;
            }
        }
        // A geometry record, or one the loaded block cuts: byte by byte.
        const int b = getByte();
        if (b < 0) break;
        if (b != DOC_ESC) {
            commitPendingGeometry();
            continue;
        }
        if (getByte() != DOC_GS) break;
        char letters[3];
        bool cut = false;
        for (char& c : letters) {
            const int l = getByte();
            cut = cut || l < 0;
            c = static_cast<char>(l);
        }
        if (cut) break;
        const TokenCode code = packTokenCode(letters);
        if (isGeometryToken(code)) {
            const TokenDispatchEntry* slot = findDispatchSlot(code);
            slot->handler(code, slot->argument);
        } else {
            if (commitsGeometry(code)) commitPendingGeometry();
            skipRestOfRecord();
        }
    }
    if (writer.pageHeight == 0) writer.pageHeight = DEFAULT_HEIGHT;
    if (writer.pageWidth == 0) writer.pageWidth = DEFAULT_WIDTH;
    if (writer.topMargin == FIXED_UNSET) writer.topMargin = DEFAULT_MARGIN;
    if (writer.bottomMargin == FIXED_UNSET) writer.bottomMargin = DEFAULT_MARGIN;
    if (writer.leftMargin == FIXED_UNSET) writer.leftMargin = DEFAULT_MARGIN;
    if (writer.rightEdge != 0) {
        if (writer.pageWidth >= writer.rightEdge) {
            writer.rightMargin = clampFixed(int64_t(writer.pageWidth) - writer.rightEdge);
        } else {
            writer.rightMargin = 0;
            writer.pageWidth = writer.rightEdge;
        }
    } else {
        writer.rightMargin = DEFAULT_MARGIN;
    }
    return 0;
}

void runMainPass() {
    PageInfoRecord* main = newPageInfoRecordPro(KIND_MAIN);
    writer.firstElement = writer.lastElement = writer.current = writer.pageHead = main;
    writer.mainTextCharacters = 0;
    processIntermediate();
    closeOpenFrames();
    replayNotes();
    finishElement(main);
}

// The Printing Manager's print record, as it goes into the header.
const uint8_t PORTRAIT_PRINT_RECORD[PRINT_RECORD_SIZE] = {
    0x00, 0x03, 0x00, 0x00, 0x00, 0x48, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x02, 0xF0, 0x02, 0x80, 0xFF, 0xDC,
    0xFF, 0xEC, 0x02, 0xF4, 0x02, 0x94, 0x01, 0x02, 0x05, 0x28, 0x03, 0xFC, 0x00, 0x01, 0x00, 0x00, 0x00, 0x48,
    0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x02, 0xF0, 0x02, 0x80, 0x00, 0x50, 0x00, 0x20, 0x02, 0x80, 0x0C, 0x80,
    0x00, 0x18, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x27, 0x0F, 0x00, 0x01, 0x01, 0x01,
    // 17 bytes 00, 01, 32 bytes 00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

void addProgressUnits(uint32_t units) {
    while (units > 0) {
        const uint32_t step = units > 0x7FFF ? 0x7FFF : units;
        addProgress(static_cast<int16_t>(step));
        units -= step;
    }
}


void putWordBigEndian(uint16_t value) {
    putByte(value >> 8);
    putByte(value & 0xFF);
}

void putLongBigEndian(uint32_t value) {
    putWordBigEndian(static_cast<uint16_t>(value >> 16));
    putWordBigEndian(static_cast<uint16_t>(value));
}

void storeWordBigEndian(uint16_t value, uint8_t* at) { storeWord(value, at, 1); }
void storeLongBigEndian(uint32_t value, uint8_t* at) { storeLong(value, at, 1); }

void chainPutWord(ChainWriter& chain, uint16_t value) {
    chainPutByte(chain, static_cast<uint8_t>(value >> 8));
    chainPutByte(chain, static_cast<uint8_t>(value));
}

void chainPutLong(ChainWriter& chain, uint32_t value) {
    chainPutWord(chain, static_cast<uint16_t>(value >> 16));
    chainPutWord(chain, static_cast<uint16_t>(value));
}

void runMacWriter(int argc, char** argv, const WriterForm& form) {
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, form.formatName)) abortWriter(-1, "Version Display");

    const uint32_t size = getFileSize(o.intermediateName.c_str());
    writer.progressTotal = size * 5u / 2u;
    startProgress(writer.progressTotal, kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    writer.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (writer.foreign < 0) abortWriter(1, "Open Target");
    writer.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (writer.intermediate < 0) {
        closeFile(writer.foreign);
        abortWriter(EXIT_TEMP_FILE_ERROR, "Open Intermediate");
    }
    o.macFileType = form.fileType;
    o.macCreator = form.creator;

    form.writeFile();

    finishProgress();
    freeTracked(writer.store.page);
    freeTracked(writer.store.name);
    freeTracked(writer.store.hashes);
    freeTracked(writer.store.numbers);
    writer.store.page = nullptr;
    writer.store.name = nullptr;
    writer.store.hashes = nullptr;
    writer.store.numbers = nullptr;
    closeFile(writer.intermediate);
    closeFile(writer.foreign);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    deleteFile(o.intermediateName.c_str());
    freeWriterRecords();
    exitFilter(firstErrorCode);
}

}  // namespace macwritepro
