// iges-writer: a graphics intermediate into an IGES file.
#include "filters/cad/iges/igeswriter.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(iges::startIgesWriter(argc, argv)); }
