// Fuzz target: cdr-preview-reader on arbitrary bytes.
#include "filters/raster/cdr/cdr.h"
#include "reader_harness.h"

namespace {
uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A few bytes of run-length data may end a bitmap of up to 65535 x 65535
    // pixels, all zero rows made the same way: the fuzzer spends its time on
    // the decoding instead. Any info header that asks for more is left out.
    for (size_t i = 0; i + 12 <= size; ++i) {
        uint32_t header = le32(data + i);
        uint64_t pixels = 0;
        if (header == 12) pixels = uint64_t(data[i + 4] | data[i + 5] << 8) * (data[i + 6] | data[i + 7] << 8);
        else if (header >= 40 && header <= 124) pixels = uint64_t(le32(data + i + 4)) * (le32(data + i + 8) & 0xFFFF);
        if (pixels > (1u << 22)) return 0;
    }
    fuzzreader::runReader(data, size, runCorelPreviewProgram, resetCorelPreviewState);
    return 0;
}
