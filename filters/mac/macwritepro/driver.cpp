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

namespace {

constexpr const char* CTX_NAME_BUFFER = "Virtual-Memory-file's name-buffer tfnb";
constexpr const char* CTX_PAGE_BUFFER = "paragraph-format-records buffer pfb";
constexpr const char* CTX_PRESCAN_BUFFERS = "Open Buffers Prescan";
constexpr const char* CTX_MAIN_BUFFERS = "Open Main Buffers";

constexpr uint32_t PRESCAN_BUFFER = 8192;
constexpr uint32_t MAIN_BUFFER = 4096;
constexpr int RESERVED_BLOCKS = 3;  // the header (2) and the global chain's first block

// A kernel fatal exit takes the scratch file with it.
void fatalCleanUp() { removeVirtualMemoryFile(); }

void seekOrFail(int handle, int32_t position, int origin, int code) {
    if (seekFile(handle, position, origin) < 0) fatalExit(code);
}

}  // namespace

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
    runMacWriter(argc, argv, WriterForm{FORMAT_NAME, "MWPd", "MWPR", writeMacWriteProFile});
}

}  // namespace macwritepro
