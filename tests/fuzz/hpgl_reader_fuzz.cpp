// Fuzz target: hpgl-reader on arbitrary bytes.
#include "filters/pagedesc/hpgl/hpgl.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startHpglReader, resetHpglReaderState);
    return 0;
}
