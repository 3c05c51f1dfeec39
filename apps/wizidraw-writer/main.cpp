#include "filters/drawing/wizidraw/wizidraw.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startWiziDrawWriter(argc, argv)); }
