// Fuzz target: xif-reader on arbitrary bytes.
#include "filters/pagedesc/xif/xifreader.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "reader_harness.h"

namespace {
void resetReader() {
    resetXifReaderState();
    resetTaggedCodec();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, startXifReader, resetReader);
    return 0;
}
