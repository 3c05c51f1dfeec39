// paint-reader: a Microsoft Paint file into a graphics intermediate.
#include "filters/raster/paint/paint.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(runPaintReaderProgram(argc, argv)); }
