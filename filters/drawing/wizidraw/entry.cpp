// The wizidraw-writer and wizidraw-reader programs' entries.
#include "filters/drawing/wizidraw/wizidraw.h"
#include "gfxformat/filter.h"

namespace {

int writerConverter(const GraphicsConverterCall&) { return runWiziDrawFileWriter(); }
int readerConverter(const GraphicsConverterCall&) { return runWiziDrawReader(); }

}  // namespace

int startWiziDrawWriter(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("wizidraw-writer"), writerConverter);
}

int startWiziDrawReader(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("wizidraw-reader"), readerConverter);
}
