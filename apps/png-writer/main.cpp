// png-writer: the graphics intermediate into a PNG file.
#include "filters/raster/png/pngwriter.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startPngWriter(argc, argv)); }
