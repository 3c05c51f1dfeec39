// The lotuspic-writer and lotuspic-reader programs' entries.
#include "filters/drawing/lotuspic/lotuspic.h"
#include "gfxformat/filter.h"

namespace {

int writerConverter(const GraphicsConverterCall&) { return runPicWriter(); }
int readerConverter(const GraphicsConverterCall&) { return runPicReader(); }

}  // namespace

int startPicWriter(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("lotuspic-writer"), writerConverter);
}

int startPicReader(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("lotuspic-reader"), readerConverter);
}
