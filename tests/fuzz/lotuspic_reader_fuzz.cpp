// Fuzz target: lotuspic-reader on arbitrary bytes.
#include "filters/drawing/lotuspic/lotuspic.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startPicReader, resetPicReaderState);
    return 0;
}
