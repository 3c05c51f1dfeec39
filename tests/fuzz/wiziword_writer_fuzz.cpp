// Fuzz target: the WiziWord writer on arbitrary document intermediates, in
// process, with /G1 so that no picture runs a sibling.
#include "docstream/state.h"
#include "filters/office/wiziword/wiziword.h"
#include "kernel/vbuf.h"
#include "reader_harness.h"

namespace {

void resetWriter() {
    resetDocStreamState();
    wiziword::resetWiziWordWriter();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = fuzzreader::scratchDirectory();
    std::string out = dir + "/out.ww", t = "/T=" + dir + "/in.bin";
    char* argv[] = {const_cast<char*>("wiziword-writer"), out.data(), t.data(), const_cast<char*>("/N"),
                    const_cast<char*>("/G1"), nullptr};
    fuzzreader::runOnFile(data, size, resetWriter, [&](const std::string&, const std::string&) {
        setSmallModelKernel(true);
        wiziword::startWiziWordWriter(5, argv);
    });
    return 0;
}
