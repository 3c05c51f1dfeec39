#include "filters/pagedesc/hpgl/hpgl.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(startHpglReader(argc, argv)); }
