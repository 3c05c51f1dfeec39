// The DEF writer's run: options, files, the main loop, the definition queue
// at the end.
#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "filters/office/def/def.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace def {

namespace {

DefWriterState& W = defWriter;

// After an ESC: GS and the token, then the token's row (the rows in order) or
// the unknown-token report. A byte other than GS is a warning and the run goes
// on; so does an input that ends inside the token.
int dispatchDefToken() {
    const int gs = getByte();
    if (gs != DOC_GS) {
        fatalExit(EXIT_INPUT_ENDED);
        return 0;
    }
    char* buffer = docStream.tokenBuffer;
    for (int i = 0; i < 3; ++i) {
        const int c = getByte();
        if (c < 0) {
            fatalExit(EXIT_INPUT_ENDED);
            return 0;
        }
        buffer[i] = static_cast<char>(c);
    }
    buffer[3] = '\0';
    const TokenCode code = packTokenCode(buffer);
    docStream.currentToken = code;
    if (code != NO_TOKEN) {
        for (const DefCommandRow& row : defCommandTable) {
            if (row.code == code) return row.handler(29, code);
        }
    }
    return reportUnknownToken(buffer);
}

// A run of plain text bytes in the loaded input, written at once: no pending
// command, no '$', no control byte.
bool writeTextRun() {
    const uint8_t* run;
    const uint32_t n = loadedInput(&run);
    if (n < 2) return false;
    // The run stops short of a progress step, which goes byte by byte.
    const ProgressDisplay& p = progressDisplay;
    if (p.unitCount + 2u >= p.unitsPerPercent) return false;
    const uint32_t most = static_cast<uint32_t>(p.unitsPerPercent - p.unitCount - 1);
    uint32_t k = 0;
    while (k < n && k < most && run[k] >= 0x20 && run[k] != '$') ++k;
    if (k < 2) return false;
    takeLoadedInput(k);
    if (W.routing) {
        pushVirtualBytes(W.queue.buffer, run, k);
        W.queue.bytes += k;
    } else {
        writeBytes(run, static_cast<int32_t>(k));
        addOutputCount(static_cast<int32_t>(k));
    }
    W.lastByte = run[k - 1];
    W.column10 += int64_t(W.columnWidth10) * k;
    W.lineHasText = true;
    return true;
}

bool nothingPending() {
    return !(W.pendingSB || W.pendingSC || W.pendingIndent || W.pendingSkip || W.pendingInsert || W.centreEnded ||
             W.flushEnded || W.justifyEnded);
}

void writeStart() {
    writeDefCommand("WY");
    if (!W.variant1) writeDefCommand("UM240");
    writeDefText("$(PGS2040,2640)$(LN0,40,0)$(PGNN,N,0)");
}

}  // namespace

void processDefIntermediate() {
    for (;;) {
        if (nothingPending() && writeTextRun()) continue;
        const int b = getByte();
        if (b < 0) break;
        if (b >= 0x20) {
            writeDefTextByte(b);
        } else if (b == DOC_ESC) {
            const int r = dispatchDefToken();
            if (r != 0) fatalExit(r);
        } else {
            fatalExit(EXIT_INPUT_ENDED);  // a control byte in the text: left out
        }
    }
}

void finishDefOutput() {
    if (W.routing) W.routing = false;  // a definition never ended is written as far as it went
    if (W.queue.buffer >= 0) {
        const int q = W.queue.buffer;
        uint64_t left = W.queue.bytes;
        for (int i = 0; i < 5 && left > 0; ++i, --left) {
            const int b = readVirtualByte(q);
            if (b < 0) break;
            putCountedByte(b);
        }
        for (int k = 0; k < HEADER_KINDS; ++k) {
            if (!(W.kindsUsed & (1u << k))) continue;
            openDefCommand(HEADER_KIND_WORDS[k]);
            putDefByte('0');
            closeDefCommand();
        }
        uint8_t block[4096];
        while (left > 0) {
            const size_t want = left < sizeof block ? static_cast<size_t>(left) : sizeof block;
            const size_t got = readVirtualBytes(q, block, want);
            if (got == 0) break;
            writeBytes(block, static_cast<int32_t>(got));
            addOutputCount(static_cast<int32_t>(got));
            left -= got;
        }
        deleteVirtualBuffer(q);
        W.queue = DefHeaderQueue{};
    }
    putCountedByte(END_OF_FILE);
}

void startDefWriter(int argc, char** argv) {
    resetDefWriterState();
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    W.variant1 = !o.variantText.empty() && o.variantText[0] == '1';
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) exitFilter(0);

    startProgress(getFileSize(o.intermediateName.c_str()), kernelState.optionFlags & 1, PROGRESS_WRITER);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST)
        openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    W.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (W.foreign < 0) exitFilter(1);
    W.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (W.intermediate < 0) {
        closeFile(W.foreign);
        exitFilter(EXIT_TEMP_FILE_ERROR);
    }
    WriterRoutines routines;
    routines.putDocumentChar = putCountedByte;
    installWriterRoutines(routines);
    const int r = openStream(W.intermediate, W.foreign, STREAM_BUFFER);
    if (r != 0) fatalExit(r);

    readDocumentId();
    writeStart();
    processDefIntermediate();
    finishDefOutput();

    finishProgress();
    closeStream();
    closeFile(W.intermediate);
    closeFile(W.foreign);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    deleteFile(o.intermediateName.c_str());
    exitFilter(firstErrorCode);
}

}  // namespace def
