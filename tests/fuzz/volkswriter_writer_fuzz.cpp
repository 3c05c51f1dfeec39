// Fuzz target: volkswriter-writer on an arbitrary intermediate, once in each
// of three dialects (none, Total Word, dialect 3).
#include "docstream/state.h"
#include "filters/office/volkswriter/writer.h"
#include "kernel/vbuf.h"
#include "reader_harness.h"

namespace {

void resetAllWriterState() {
    resetDocStreamState();
    volkswriter::resetWriterState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = fuzzreader::scratchDirectory();
    std::string out = dir + "/out.vw", t = "/T=" + dir + "/in.bin";
    std::string n = "/N", v1 = "/V1", v2 = "/V2";
    for (char* variant : {static_cast<char*>(nullptr), v1.data(), v2.data()}) {
        char* argv[] = {const_cast<char*>("volkswriter-writer"), out.data(), t.data(), n.data(), variant, nullptr};
        const int argc = variant ? 5 : 4;
        fuzzreader::runOnFile(data, size, resetAllWriterState, [&](const std::string&, const std::string&) {
            setSmallModelKernel(true);
            volkswriter::startVolkswriterWriter(argc, argv);
        });
    }
    return 0;
}
