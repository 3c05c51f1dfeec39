// xif-writer: a graphics intermediate into an XIF graphics frame or an
// Interpress master.
#include "filters/pagedesc/xif/xif.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startXifWriter(argc, argv)); }
