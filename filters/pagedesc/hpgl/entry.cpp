// The hpgl-writer and hpgl-reader programs' entries.
#include "filters/pagedesc/hpgl/hpgl.h"
#include "gfxformat/filter.h"

namespace {

int writerConverter(const GraphicsConverterCall&) { return runHpglWriter(); }
int readerConverter(const GraphicsConverterCall&) { return runHpglReader(); }

}  // namespace

int startHpglWriter(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("hpgl-writer"), writerConverter);
}

int startHpglReader(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("hpgl-reader"), readerConverter);
}
