// Fuzz target: the merge data writer and the database writer on arbitrary
// intermediates. The first byte picks the writer (bit 0) and, for the merge
// data writer, a selection (bit 1); the rest is the intermediate.
#include "filters/office/dbinput/dbinput.h"
#include "filters/office/gerbildb/gerbildb.h"
#include "filters/office/wpmerge/wpmerge.h"
#include "kernel/vbuf.h"
#include "reader_harness.h"

namespace {

void resetWriters() {
    dbinput::resetDbInput();
    gerbildb::resetWriterState();
    wpmerge::selection = wpmerge::Selection{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool database = data[0] & 1, selecting = data[0] & 2;
    const std::string& dir = fuzzreader::scratchDirectory();
    std::string out = dir + "/out.bin", t = "/T=" + dir + "/in.bin";
    char x[] = "/XName=\"a\"|F2>\"m\"&\"x\"<>F1";
    char* argv[] = {const_cast<char*>("writer"), out.data(), t.data(), const_cast<char*>("/N"),
                    selecting ? x : nullptr, nullptr};
    const int argc = selecting ? 5 : 4;
    fuzzreader::runOnFile(data + 1, size - 1, resetWriters, [&](const std::string&, const std::string&) {
        if (database) {
            setSmallModelKernel(true);
            gerbildb::runDatabaseWriter(argc, argv);
        } else {
            wpmerge::runMergeWriter(argc, argv);
        }
    });
    return 0;
}
