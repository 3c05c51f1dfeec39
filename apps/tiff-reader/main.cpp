// tiff-reader: one page of a TIFF file into the graphics intermediate.
#include "filters/raster/tiff/tiff.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startTiffReader(argc, argv)); }
