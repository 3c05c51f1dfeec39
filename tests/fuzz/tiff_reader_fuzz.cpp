// Fuzz target: tiff-reader on arbitrary bytes.
#include "filters/raster/tiff/tiff.h"
#include "reader_harness.h"

namespace {
void resetTiffReader() {
    resetTiffReaderState();
    resetTiffCcitt();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startTiffReader, resetTiffReader);
    return 0;
}
