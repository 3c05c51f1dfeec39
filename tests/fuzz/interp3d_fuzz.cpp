// Fuzz target: the 3D interpreter on arbitrary bytes after the 3D header, run
// as a vector writer runs it.
#include <vector>

#include "gfx_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The inputs are what follows the header, so that the fuzzer spends its time
    // on the entities rather than on finding the identification text.
    static std::vector<uint8_t> input;
    const std::string head = std::string("<0000,") + IDENTIFICATION_TEXT_3D + ",";
    input.assign(head.begin(), head.end());
    input.insert(input.end(), data, data + size);
    fuzzgfx::runInterpreter(input.data(), input.size(), false);
    return 0;
}
