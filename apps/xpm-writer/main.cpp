// xpm-writer: the graphics intermediate into an XPM file.
#include "filters/raster/xpm/xpm.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startXpmWriter(argc, argv)); }
