// Program frame: the exit routine, the kernel's fatal exit and the recorded code.
#include "kernel/conversion_local.h"
#include "kernel/fontwidth.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/link.h"
#include "kernel/sibling.h"
#include "kernel/progress.h"
#include "kernel/vbuf.h"
#include "kernel/stream.h"
#include "platform/dos/dos.h"
#include "platform/dos/share.h"
#ifdef QUORVEX_LIBRARY_BUILD
#include "kernel/library_services.h"
#endif

CONVERSION_LOCAL KernelState kernelState;

namespace {

constexpr int MAX_STEPS = 8;

struct FrameSteps {
    void (*fatal[MAX_STEPS])() = {};
    int fatalCount = 0;
    void (*exit[MAX_STEPS])() = {};
    int exitCount = 0;
};
CONVERSION_LOCAL FrameSteps steps;

}  // namespace

void resetKernelState() {
    deleteAllVirtualBuffers();
    virtualBuffers = VirtualBufferState{};
    resetFontWidths();
    freeAllTracked();
    failTrackedAllocationsAfter(-1);
    kernelState = KernelState{};
    resetProgress();
    resetFileState();
    resetStreamState();
    resetLinkState();
    resetSiblingState();
    dosResetShared();
}

void addFatalExitStep(void (*step)()) {
    for (int i = 0; i < steps.fatalCount; ++i)
        if (steps.fatal[i] == step) return;
    if (steps.fatalCount < MAX_STEPS) steps.fatal[steps.fatalCount++] = step;
}

void addExitStep(void (*step)()) {
    for (int i = 0; i < steps.exitCount; ++i)
        if (steps.exit[i] == step) return;
    if (steps.exitCount < MAX_STEPS) steps.exit[steps.exitCount++] = step;
}

// The kernel's own part of the fatal exit, in the order of the Overview: the
// stream's files are closed, then the intermediate file and, in a writer, the
// partial foreign file are deleted.
static void kernelFatalCleanUp() {
    deleteAllVirtualBuffers();
    closeStreamFiles();
    // A step of a layer above (the graphics files) has dealt with the files.
    if (kernelState.fatalFilesHandled) return;
    const KernelOptions& o = kernelState.options;
    // In link mode the intermediate name is the parent's sink, never a file of ours.
    if (!o.linkMode) deleteFile(o.intermediateName.c_str());
    if (kernelState.progressType == PROGRESS_WRITER) deleteFile(o.foreignFile.c_str());
}

void terminateProcess(int code) {
#ifdef QUORVEX_LIBRARY_BUILD
    // A library never ends its host: the conversion ends at the shell's landing.
    dllExit(code);
#else
    if (kernelState.release.endProgram) kernelState.release.endProgram(code);
    dosTerminate(code);
#endif
}

void exitFilter(int code) {
    for (int i = 0; i < steps.exitCount; ++i) steps.exit[i]();
    deleteAllVirtualBuffers();
    freeAllTracked();
    terminateProcess(code);
}

int hasErrorCode() { return kernelState.errorRecorded ? 1 : 0; }

int fatalExit(int code) {
    uint16_t c = static_cast<uint16_t>(code);
    uint16_t& first = kernelState.firstErrorCode;
    if (first == 0 || first == EXIT_INPUT_ENDED || first == EXIT_WARNING) first = c;
    kernelState.errorRecorded = true;
    if (c == EXIT_INPUT_ENDED || c == EXIT_WARNING) return 0;

    // A failure inside the clean-up below ends the run at once.
    if (kernelState.inFatalExit) terminateProcess(first);
    kernelState.inFatalExit = true;

    for (int i = 0; i < steps.fatalCount; ++i) steps.fatal[i]();
    kernelFatalCleanUp();
    exitFilter(code);
}
