// Fuzz target: the IGES writer's whole run on the 3D header followed by
// arbitrary bytes; the IGES file goes to the scratch directory.
#include <string>
#include <vector>

#include "filters/cad/iges/igeswriter.h"
#include "gfxlib/interp.h"
#include "reader_harness.h"

namespace {

void resetWriter() {
    resetInterpreterState();
    iges::resetIgesWriterState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The inputs are what follows the header, so that the fuzzer spends its time
    // on the entities rather than on finding the identification text.
    static std::vector<uint8_t> input;
    const std::string head = std::string("<0000,") + IDENTIFICATION_TEXT_3D;
    input.assign(head.begin(), head.end());
    input.insert(input.end(), data, data + size);
    const std::string& dir = fuzzreader::scratchDirectory();
    std::string out = dir + "/out.igs", in = "/T=" + dir + "/in.bin";
    char* argv[] = {const_cast<char*>("iges-writer"), out.data(), in.data(), const_cast<char*>("/N"), nullptr};
    fuzzreader::runOnFile(input.data(), input.size(), resetWriter,
                          [&](const std::string&, const std::string&) { iges::startIgesWriter(4, argv); });
    return 0;
}
