// Fuzz target: png-reader on arbitrary bytes.
#include "filters/raster/png/pngreader.h"
#include "gfxformat/stateemit.h"
#include "reader_harness.h"

namespace {
void resetPngReader() {
    resetPngReaderState();
    resetReaderEmitState();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startPngReader, resetPngReader);
    return 0;
}
