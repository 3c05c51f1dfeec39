// Fuzz target: pict-reader on arbitrary bytes.
#include "filters/pagedesc/pict/pictreader.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startPictReader, resetPictReaderState);
    return 0;
}
