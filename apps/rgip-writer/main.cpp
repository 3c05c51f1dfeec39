#include "filters/drawing/rgip/rgip.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startRgipWriter(argc, argv)); }
