// The xif-writer program's entry: options, the module query, progress, the
// two files, the run and its end.
#include "filters/pagedesc/xif/xif.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"

int startXifWriter(int argc, char** argv) {
    parseArguments(argc, argv);
    // Without a first argument the foreign file is the empty name: no answer,
    // and its open fails.
    if (answerModuleQuery(argc > 1 && argv[1] ? argv[1] : "", XIF_FORMAT_NAME)) return 0;

    const KernelOptions& o = kernelState.options;
    const uint32_t size = getFileSize(o.intermediateName.c_str());
    startProgress(size, PROGRESS_READER);

    openGraphicsOutput(o.foreignFile.c_str());
    openGraphicsInput(o.intermediateName.c_str());

    resetXifWriterState();
    resetTaggedCodec();
    xifWriter.options = xifOptionsFromVariant(o.variantText.c_str());
    if (!(xifWriter.options & XIF_OPT_INTERPRESS)) createGroupStack();
    taggedCodec.currentGroup = XIF_OUTER_GROUP;

    if (runXifWriter() != 0) {
        // The partial output and the intermediate stay.
        closeGraphicsFiles();
        exitFilter(EXIT_CONVERTER_FAILED);
    }
    closeGraphicsFiles();
    if (!(kernelState.graphicsOptionFlags & GOPT_KEEP_TEMP_FILES)) deleteFile(o.intermediateName.c_str());
    finishProgress();
    return 0;
}
