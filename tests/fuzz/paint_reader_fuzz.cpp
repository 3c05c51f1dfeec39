// Fuzz target: paint-reader on arbitrary bytes.
#include "filters/raster/paint/paint.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A header may ask for up to 512 MiB of white rows, all made the same way:
    // the fuzzer spends its time on the decoding instead.
    if (size >= 8) {
        uint32_t width = data[4] | data[5] << 8, height = data[6] | data[7] << 8;
        if ((width + 7) / 8 * uint64_t{height} > (1u << 20)) return 0;
    }
    fuzzreader::runReader(data, size, runPaintReaderProgram, resetPaintReaderState);
    return 0;
}
