// The writer's run: options, files, the pre-scan, the main pass, the global
// chain and the document header, and the ends of the run.
#include <cstring>
#include <string>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "filters/mac/macwritepro/writer.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"

namespace macwritepro {

WriterState writer;

namespace {

constexpr const char* CTX_VERSION = "Version Display";
constexpr const char* CTX_OPEN_TARGET = "Open Target";
constexpr const char* CTX_OPEN_INTERMEDIATE = "Open Intermediate";
constexpr const char* CTX_NAME_BUFFER = "Virtual-Memory-file's name-buffer tfnb";
constexpr const char* CTX_PAGE_BUFFER = "paragraph-format-records buffer pfb";
constexpr const char* CTX_PRESCAN_BUFFERS = "Open Buffers Prescan";
constexpr const char* CTX_MAIN_BUFFERS = "Open Main Buffers";

constexpr uint32_t PRESCAN_BUFFER = 8192;
constexpr uint32_t MAIN_BUFFER = 4096;
constexpr int RESERVED_BLOCKS = 3;  // the header (2) and the global chain's first block
constexpr int REPLAY_END = 0x02;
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

// A kernel fatal exit takes the scratch file with it.
void fatalCleanUp() { removeVirtualMemoryFile(); }

void seekOrFail(int handle, int32_t position, int origin, int code) {
    if (seekFile(handle, position, origin) < 0) fatalExit(code);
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
        // A run of text in the loaded block goes in at once.
        const uint8_t* run;
        if (const uint32_t k = takeTextRun(&run); k > 0) {
            appendTextRun(run, k);
            continue;
        }
        const int b = getByte();
        if (b < 0) return b;
        if (b >= 0x20) {
            appendTextChar(b);
        } else if (b == END_OF_FILE_MARK) {
            continue;
        } else if (b == REPLAY_END && writer.replay) {
            return b;
        } else if (b == DOC_ESC) {
            dispatchRecord();
        } else {
            // A stray control byte: everything up to the next record end goes.
            for (int c = getByte(); c >= 0 && c != DOC_RS; c = getByte()) {
                if (c == DOC_ESC) {
                    ungetByte(c);
                    break;
                }
            }
        }
    }
}

int prescanPageGeometryPro() {
    writer.pageHeight = writer.pageWidth = writer.rightEdge = 0;
    writer.topMargin = writer.bottomMargin = writer.leftMargin = writer.rightMargin = FIXED_UNSET;
    writer.pending = PendingGeometry{};
    for (;;) {
        // Text in the loaded block: the first byte commits, the rest finds
        // nothing left to commit.
        const uint8_t* run;
        if (const uint32_t n = loadedInput(&run); n > 0 && run[0] != DOC_ESC) {
            const auto* esc = static_cast<const uint8_t*>(std::memchr(run, DOC_ESC, n));
            takeLoadedInput(esc != nullptr ? static_cast<uint32_t>(esc - run) : n);
            commitPendingGeometry();
            continue;
        }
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

void writeMacWriteProFile() {
    const KernelOptions& o = kernelState.options;
    WriterRoutines routines;
    routines.putDocumentChar = putDocumentChar;
    installWriterRoutines(routines);
    docStream.twipsTabMode = 1;
    addFatalExitStep(fatalCleanUp);
    ParFmtStore& store = writer.store;
    store.name = static_cast<char*>(allocTracked(NAME_BUFFER_SIZE));
    if (store.name == nullptr) abortWriter(EXIT_NO_MEMORY, CTX_NAME_BUFFER);
    std::string name;
    makeTempName(o.intermediateName.c_str(), name);
    setVirtualMemoryName(name);
    store.page = static_cast<uint8_t*>(allocTracked(PAGE_BYTES));
    if (store.page == nullptr) abortWriter(EXIT_NO_MEMORY, CTX_PAGE_BUFFER);

    int r = openStream(writer.intermediate, -1, PRESCAN_BUFFER);
    if (r != 0) abortWriter(r, CTX_PRESCAN_BUFFERS);
    writer.prescan = 1;
    prescanPageGeometryPro();
    closeStream();
    writer.prescan = 0;
    seekOrFail(writer.intermediate, 0, 0, EXIT_READ_ERROR);

    r = openStream(writer.intermediate, writer.foreign, MAIN_BUFFER);
    if (r != 0) abortWriter(r, CTX_MAIN_BUFFERS);
    for (int i = 0; i < RESERVED_BLOCKS; ++i) putFillerBlock(BLOCK_SIZE);
    writer.blockCounter += RESERVED_BLOCKS;

    runMainPass();
    if (writer.hffHead != nullptr) buildHeaderFooterElements();
    outputGlobalChain();
    removeVirtualMemoryFile();
    closeStream();

    seekOrFail(writer.foreign, 0, 0, EXIT_WRITE_ERROR);
    writeDocHeader();
    writeForeignBytes(writer.firstGlobalBlock, BLOCK_SIZE);
    seekOrFail(writer.foreign, 0, 2, EXIT_WRITE_ERROR);

}

void startMacWriteProWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) abortWriter(-1, CTX_VERSION);

    const uint32_t size = getFileSize(o.intermediateName.c_str());
    writer.progressTotal = size * 5u / 2u;
    startProgress(writer.progressTotal, kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    writer.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (writer.foreign < 0) abortWriter(1, CTX_OPEN_TARGET);
    writer.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (writer.intermediate < 0) {
        closeFile(writer.foreign);
        abortWriter(EXIT_TEMP_FILE_ERROR, CTX_OPEN_INTERMEDIATE);
    }
    o.macFileType = "MWPd";
    o.macCreator = "MWPR";

    writeMacWriteProFile();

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
