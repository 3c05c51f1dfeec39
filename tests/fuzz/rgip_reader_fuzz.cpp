// Fuzz target: rgip-reader on arbitrary bytes.
#include "filters/drawing/rgip/rgip.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startRgipReader, resetRgipReaderState);
    return 0;
}
