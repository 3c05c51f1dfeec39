// The writer's run: options, files, the pass and the ends of the run.
#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "filters/mac/wpmac/writer.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"

namespace wpmac {

WriterState writer;

namespace {

constexpr uint32_t STREAM_BUFFER = 8192;

int putReportChar(int ch) { return putWpText(ch); }

}  // namespace

void resetWpWriterState() { writer = WriterState{}; }

void runWpPass() {
    for (;;) {
        // A run of plain text in the loaded block goes out at once. It stops
        // short of a progress step, so that every output block carries the
        // percentage it would byte by byte.
        const uint8_t* run;
        const ProgressDisplay& p = progressDisplay;
        if (uint32_t n = loadedInput(&run); n > 0 && run[0] >= 0x20 && run[0] < 0x7F && !writer.alignmentPending &&
                                            p.unitCount + 1u < p.unitsPerPercent) {
            const uint32_t most = static_cast<uint32_t>(p.unitsPerPercent - p.unitCount - 1);
            if (n > most) n = most;
            uint32_t k = 1;
            while (k < n && run[k] >= 0x20 && run[k] < 0x7F) ++k;
            takeLoadedInput(k);
            writeBytes(run, static_cast<int32_t>(k));
            continue;
        }
        const int b = getByte();
        if (b < 0) break;
        if (b == 0) {
            // What follows a NUL is not converted: the file is complete up to it.
            if (getByte() >= 0) writer.warning = true;
            break;
        }
        if (b == DOC_ESC) {
            if (dispatchWpToken() != 0) writer.warning = true;
        } else {
            putWpText(b);
        }
    }
}

void startWordPerfectMacWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
    if (answerModuleQuery(argc > 1 ? argv[1] : nullptr, FORMAT_NAME)) exitFilter(0);

    startProgress(getFileSize(o.intermediateName.c_str()), kernelState.optionFlags & 1, PROGRESS_WRITER);
    const bool listing = (kernelState.optionFlags & OPT_EXCEPTION_LIST) != 0;
    if (listing) openExceptionList(o.foreignFile.c_str(), o.exceptionListName.c_str());

    writer.intermediate = openFile(o.intermediateName.c_str(), OPEN_READ);
    if (writer.intermediate < 0) exitFilter(EXIT_TEMP_FILE_ERROR);
    writer.foreign = openFile(o.foreignFile.c_str(), OPEN_CREATE);
    if (writer.foreign < 0) {
        closeFile(writer.intermediate);
        exitFilter(1);
    }
    if (openStream(writer.intermediate, writer.foreign, STREAM_BUFFER) != 0) exitFilter(EXIT_NO_MEMORY);

    WriterRoutines routines;
    routines.putDocumentChar = putReportChar;
    installWriterRoutines(routines);
    docStream.twipsTabMode = 1;

    runWpPass();

    finishProgress();
    if (closeStream() < 0) exitFilter(EXIT_WRITE_ERROR);
    closeFile(writer.intermediate);
    closeFile(writer.foreign);
    if (listing) closeExceptionList();
    deleteFile(o.intermediateName.c_str());
    exitFilter(writer.warning ? EXIT_WARNING : firstErrorCode);
}

}  // namespace wpmac
