// The pict-writer program's entry.
#include "filters/pagedesc/pict/pict.h"
#include "gfxformat/filter.h"

namespace {

int convert(const GraphicsConverterCall& call) { return runPictWriter(call.argument); }

}  // namespace

int startPictWriter(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("pict-writer"), convert);
}
