// The drw-writer program's entry.
#include "filters/drawing/micrografx/micrografx.h"
#include "gfxformat/filter.h"

namespace {

int convert(const GraphicsConverterCall&) { return runMicrografxWriter(); }

}  // namespace

int startMicrografxWriter(int argc, char** argv) {
    return runGraphicsFilter(argc, argv, *findGraphicsFilterRow("drw-writer"), convert);
}
