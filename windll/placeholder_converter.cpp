// A stand-in for the Sun raster converters until they are built: the writer
// copies the intermediate to the foreign file, the reader the foreign file to
// the intermediate, each through the kernel's and the graphics file I/O's
// services as a converter does.
#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "windll/converter.h"

namespace {
int copyThrough(int argc, char** argv, bool writer) {
    parseArguments(argc, argv);
    answerModuleQuery(argc > 1 ? argv[1] : "", "Sun Rasterfile (RAS)");
    const KernelOptions& o = kernelState.options;
    const std::string& input = writer ? o.intermediateName : o.foreignFile;
    const std::string& output = writer ? o.foreignFile : o.intermediateName;
    startProgress(getFileSize(input.c_str()), PROGRESS_READER);
    openGraphicsInput(input.c_str());
    openGraphicsOutput(output.c_str());
    for (int byte; (byte = getGraphicsByte()) >= 0;) {
        putGraphicsByte(byte);
        countProgressUnit();
    }
    closeGraphicsFiles();
    if (writer) deleteFile(o.intermediateName.c_str());
    finishProgress();
    return 0;
}
}  // namespace

int startSunWriter(int argc, char** argv) { return copyThrough(argc, argv, true); }
int startSunReader(int argc, char** argv) { return copyThrough(argc, argv, false); }
