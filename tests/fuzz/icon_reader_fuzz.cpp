// Fuzz target: icon-reader on arbitrary bytes.
#include "filters/raster/icon/icon.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, runIconReaderProgram, resetIconReaderState);
    return 0;
}
