// Fuzz target: dxf-reader on arbitrary bytes.
#include "filters/cad/dxf/dxfreader.h"
#include "reader_harness.h"

namespace {
int runDxfProgram(int argc, char** argv) { exitFilter(dxf::startDxfReader(argc, argv)); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, runDxfProgram, dxf::resetDxfReaderState);
    return 0;
}
