// xif-reader: an XIF graphics file (or an Interpress master) into a graphics
// intermediate.
#include "filters/pagedesc/xif/xifreader.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startXifReader(argc, argv)); }
