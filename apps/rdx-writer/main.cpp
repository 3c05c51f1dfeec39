// rdx-writer: a document intermediate (or a picture) into an RDX document.
#include "filters/office/rdx/rdx.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(rdx::startRdxWriter(argc, argv)); }
