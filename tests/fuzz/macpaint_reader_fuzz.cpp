// Fuzz target: macpaint-reader on arbitrary bytes.
#include "filters/raster/macpaint/macpaint.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startMacPaintReader, nullptr);
    return 0;
}
