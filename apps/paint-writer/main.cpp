// paint-writer: a graphics intermediate into a Microsoft Paint file.
#include "filters/raster/paint/paint.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(runPaintWriterProgram(argc, argv)); }
