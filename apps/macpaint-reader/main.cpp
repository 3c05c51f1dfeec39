// macpaint-reader: a MacPaint file into a graphics intermediate.
#include "filters/raster/macpaint/macpaint.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startMacPaintReader(argc, argv)); }
