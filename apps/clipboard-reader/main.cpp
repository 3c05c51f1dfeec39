// clipboard-reader: a Windows clipboard file into a graphics intermediate.
#include "filters/raster/clipboard/clipboard.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(runClipboardReaderProgram(argc, argv)); }
