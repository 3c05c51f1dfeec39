// Fuzz target: the Sun raster reader on arbitrary bytes.
#include "filters/raster/sunraster/sunraster.h"
#include "reader_harness.h"

namespace {
uint32_t bigEndian(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A short file may announce up to 2 GiB of zero rows, all made the same
    // way: the fuzzer spends its time on the decoding instead.
    if (size >= 16) {
        uint64_t width = bigEndian(data + 4), height = bigEndian(data + 8), depth = bigEndian(data + 12);
        if ((width * (depth & 0xFF) + 7) / 8 * height > (1u << 20)) return 0;
    }
    fuzzreader::runReader(data, size, startSunReader, resetSunReaderState);
    return 0;
}
