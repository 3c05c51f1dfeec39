// icon-reader: a Windows icon (or an NE executable's icon) into a graphics intermediate.
#include "filters/raster/icon/icon.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(runIconReaderProgram(argc, argv)); }
