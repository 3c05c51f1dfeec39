#include "filters/pagedesc/pict/pictreader.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startPictReader(argc, argv)); }
