// pict-writer: a graphics intermediate into a Macintosh PICT file.
#include "filters/pagedesc/pict/pict.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startPictWriter(argc, argv)); }
