// Fuzz target: wizidraw-reader on arbitrary bytes.
#include "filters/drawing/wizidraw/wizidraw.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startWiziDrawReader, resetWiziDrawReaderState);
    return 0;
}
