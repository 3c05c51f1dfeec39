// Fuzz target: text-reader on arbitrary bytes.
#include "docstream/state.h"
#include "legacy/textreader.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, textReaderMain, resetDocStreamState);
    return 0;
}
