// iges-reader: an IGES file (ASCII form) into the 3D intermediate.
#include "filters/cad/iges/igesreader.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(iges::startIgesReader(argc, argv)); }
