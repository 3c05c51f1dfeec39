// Fuzz target: the viewer-record writer's record loop, pages and column mode
// on arbitrary bytes, fed to it as one block of a reader (no child runs);
// "viewer.out" goes to the scratch directory.
#include <unistd.h>

#include <cstdlib>

#include "docstream/state.h"
#include "legacy/viewer.h"
#include "reader_harness.h"

namespace {

void resetViewer() {
    resetDocStreamState();
    resetViewerState();
}

const uint8_t* input;
size_t inputSize;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool inScratch = ::chdir(fuzzreader::scratchDirectory().c_str()) == 0;
    if (!inScratch) std::abort();
    input = data;
    inputSize = size;
    fuzzreader::runOnFile(data, size, resetViewer,
                          [](const std::string&, const std::string&) { formatViewerBytes(input, inputSize); });
    return 0;
}
