// Fuzz target: xpm-reader on arbitrary bytes.
#include "filters/raster/xpm/xpm.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startXpmReader, resetXpmReaderState);
    return 0;
}
