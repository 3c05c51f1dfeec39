// cdr-preview-reader: the preview bitmap of a drawing file into a graphics intermediate.
#include "filters/raster/cdr/cdr.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(runCorelPreviewProgram(argc, argv)); }
