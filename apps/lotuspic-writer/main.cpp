#include "filters/drawing/lotuspic/lotuspic.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startPicWriter(argc, argv)); }
