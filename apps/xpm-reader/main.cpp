// xpm-reader: an XPM file into the graphics intermediate.
#include "filters/raster/xpm/xpm.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startXpmReader(argc, argv)); }
