// dxf-writer: a 2D graphics intermediate into a text DXF drawing.
#include "filters/cad/dxf/dxfwriter.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(dxf::startDxfWriter(argc, argv)); }
