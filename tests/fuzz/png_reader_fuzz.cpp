// Fuzz target of the PNG reader: the bytes as a PNG file, read into an
// intermediate in a scratch directory. Every end of a run goes through the
// program's exit; an exit hook brings it back here instead of ending the
// process, and the next input starts from fresh state.
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filters/raster/png/pngreader.h"
#include "gfxformat/emit.h"
#include "gfxformat/filter.h"
#include "gfxformat/gfxio.h"
#include "gfxformat/stateemit.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "platform/dos/dos.h"

namespace {

std::jmp_buf landing;
std::string directory;

void backToTheFuzzer() { std::longjmp(landing, 1); }

void resetEverything() {
    resetKernelState();
    resetGraphicsFileState();
    resetEmitterState();
    resetGraphicsFilterState();
    resetReaderEmitState();
    resetPngReaderState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (directory.empty()) {
        char pattern[] = "/tmp/png-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        directory = pattern;
        dosAddExitHook(backToTheFuzzer);
    }
    const std::string input = directory + "/in.png", output = directory + "/out.int";
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    resetEverything();
    kernelState.optionFlags |= OPT_QUIET;
    if (setjmp(landing) == 0) {
        startProgress(static_cast<uint32_t>(size), PROGRESS_READER);
        openGraphicsInput(input.c_str());
        openGraphicsOutput(output.c_str());
        runPngReader();
        closeGraphicsFiles();
    }
    resetEverything();
    std::remove(output.c_str());
    return 0;
}
