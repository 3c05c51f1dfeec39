// Fuzz target: the WITA writer's whole run on an arbitrary intermediate; the
// WITA file goes to the scratch directory.
#include "docstream/state.h"
#include "filters/office/wita/wita.h"
#include "kernel/vbuf.h"
#include "reader_harness.h"

namespace {

void resetWriter() {
    resetDocStreamState();
    wita::resetWitaWriterState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = fuzzreader::scratchDirectory();
    std::string out = dir + "/out.wit", in = "/T=" + dir + "/in.bin";
    char* argv[] = {const_cast<char*>("wita-writer"), out.data(), in.data(), const_cast<char*>("/N"), nullptr};
    fuzzreader::runOnFile(data, size, resetWriter, [&](const std::string&, const std::string&) {
        setSmallModelKernel(true);
        wita::startWitaWriter(4, argv);
    });
    return 0;
}
