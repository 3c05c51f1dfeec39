// Fuzz target: clipboard-reader on arbitrary bytes. Metafiles and
// device-independent bitmaps reach the start of a reader that is not beside
// the fuzz program, which ends the run with 16.
#include "filters/raster/clipboard/clipboard.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzreader::runReader(data, size, runClipboardReaderProgram, resetClipboardReaderState);
    return 0;
}
