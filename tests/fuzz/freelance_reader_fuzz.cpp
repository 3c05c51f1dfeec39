// Fuzz target: freelance-reader on arbitrary bytes.
#include "filters/drawing/freelance/freelance.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startFreelanceReader, resetFreelanceReaderState);
    return 0;
}
