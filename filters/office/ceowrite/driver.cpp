// The writer's run: options, files, the pass and the ends of the run.
#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "filters/office/ceowrite/writer.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace ceowrite {

WriterState writer;

namespace {

constexpr uint32_t STREAM_BUFFER = 4096;

// The document text of an inline report of unknown records.
int putReportChar(int ch) {
    if (ch >= 0x20) putTextChar(ch);
    return 0;
}

// A failure before the pass: what exists so far stays.
[[noreturn]] void endStartUp(int code) {
    if (conversionStream.open) closeStream();
    closeFile(writer.intermediate);
    closeFile(writer.foreign);
    exitFilter(code);
}

}  // namespace

void resetCeoWriteState() { writer = WriterState{}; }

bool beginCeoWriteOutput() {
    WriterRoutines routines;
    routines.putDocumentChar = putReportChar;
    installWriterRoutines(routines);
    writer.takeBack = createVirtualBuffer(TAKE_BACK_SIZE);
    if (writer.takeBack < 0) return false;
    writeCommandLine("**", "2", 2006);
    return true;
}

void runCeoWritePass() {
    for (;;) {
        const int b = getByte();
        if (b < 0) break;
        if (b >= 0x20)
            putTextChar(b);
        else if (b == DOC_ESC)
            dispatchCeoWriteToken();
    }
}

void finishCeoWritePass() {
    closeOpenTexts();
    // An unfinished last line keeps its attribute bytes in pairs.
    if (writer.line.opened) writeClosingAttributes();
    if (writer.takeBack >= 0) deleteVirtualBuffer(writer.takeBack);
    writer.takeBack = -1;
}

void startCeoWriteWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    KernelOptions& o = kernelState.options;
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
    if (openStream(writer.intermediate, writer.foreign, STREAM_BUFFER) != 0) endStartUp(EXIT_NO_MEMORY);
    readDocumentId();
    if (!beginCeoWriteOutput()) endStartUp(EXIT_NO_MEMORY);

    runCeoWritePass();
    finishCeoWritePass();

    closeStream();
    closeFile(writer.intermediate);
    closeFile(writer.foreign);
    if (kernelState.optionFlags & OPT_EXCEPTION_LIST) closeExceptionList();
    deleteFile(o.intermediateName.c_str());
    finishProgress();
    exitFilter(firstErrorCode);
}

}  // namespace ceowrite
