// macpaint-writer: a graphics intermediate into a MacPaint file.
#include "filters/raster/macpaint/macpaint.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(runMacPaintWriterProgram(argc, argv)); }
