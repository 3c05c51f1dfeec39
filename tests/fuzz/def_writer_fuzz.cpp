// Fuzz target: the DEF writer's whole run on an arbitrary intermediate, once in
// each variant; the DEF file goes to the scratch directory.
#include "docstream/state.h"
#include "filters/office/def/def.h"
#include "kernel/vbuf.h"
#include "reader_harness.h"

namespace {

void resetWriter() {
    resetDocStreamState();
    def::resetDefWriterState();
    setSmallModelKernel(true);
}

void runWriter(const uint8_t* data, size_t size, const char* variant) {
    const std::string& dir = fuzzreader::scratchDirectory();
    std::string out = dir + "/out.def", in = "/T=" + dir + "/in.bin", v = variant;
    char* argv[] = {const_cast<char*>("def-writer"), out.data(), in.data(), const_cast<char*>("/N"), v.data(),
                    nullptr};
    fuzzreader::runOnFile(data, size, resetWriter,
                          [&](const std::string&, const std::string&) { def::startDefWriter(5, argv); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runWriter(data, size, "/V0");
    runWriter(data, size, "/V1");
    return 0;
}
