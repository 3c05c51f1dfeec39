// png-reader: a PNG file into the graphics intermediate.
#include "filters/raster/png/pngreader.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startPngReader(argc, argv)); }
