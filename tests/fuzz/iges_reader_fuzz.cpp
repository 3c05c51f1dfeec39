// Fuzz target: iges-reader on arbitrary bytes.
#include "filters/cad/iges/igesreader.h"
#include "reader_harness.h"

namespace {
int runIgesProgram(int argc, char** argv) { exitFilter(iges::startIgesReader(argc, argv)); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, runIgesProgram, iges::resetIgesReaderState);
    return 0;
}
