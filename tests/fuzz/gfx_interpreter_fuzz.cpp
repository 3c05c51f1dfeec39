// Fuzz target: the graphics interpreter on arbitrary bytes, once as a raster
// writer and once as a vector writer would run it.
#include "gfx_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzgfx::runInterpreter(data, size, true);
    fuzzgfx::runInterpreter(data, size, false);
    return 0;
}
