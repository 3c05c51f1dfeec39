// Fuzz target: the RDX writer's whole run on an arbitrary intermediate, once
// as a document and once in picture-only mode, with /G1 so that no child runs;
// the RDX file goes to the scratch directory.
#include "docstream/state.h"
#include "filters/office/rdx/rdx.h"
#include "reader_harness.h"

namespace {

void resetWriter() {
    resetDocStreamState();
    rdx::resetRdxWriterState();
}

void runWriter(const uint8_t* data, size_t size, const char* variant) {
    const std::string& dir = fuzzreader::scratchDirectory();
    std::string out = dir + "/out.rdx", in = "/T=" + dir + "/in.bin", v = variant;
    char* argv[] = {const_cast<char*>("rdx-writer"), out.data(), in.data(), const_cast<char*>("/N"),
                    const_cast<char*>("/G1"), v.data(), nullptr};
    fuzzreader::runOnFile(data, size, resetWriter,
                          [&](const std::string&, const std::string&) { rdx::startRdxWriter(6, argv); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runWriter(data, size, "/V0");
    runWriter(data, size, "/V8");
    return 0;
}
