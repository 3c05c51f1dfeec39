// The rgip-writer program's entry (the reader has its own, beside its code).
#include "filters/drawing/rgip/rgip.h"
#include "gfxformat/filter.h"

namespace {

int writerConverter(const GraphicsConverterCall&) { return runRgipWriter(); }

}  // namespace

int startRgipWriter(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("rgip-writer"), writerConverter);
}
