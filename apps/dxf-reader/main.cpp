// dxf-reader: a DXF drawing (text or binary) into the 3D intermediate.
#include "filters/cad/dxf/dxfreader.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(dxf::startDxfReader(argc, argv)); }
