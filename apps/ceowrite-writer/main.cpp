#include "filters/office/ceowrite/writer.h"
#include "kernel/vbuf.h"

int main(int argc, char** argv) {
    setSmallModelKernel(true);
    ceowrite::startCeoWriteWriter(argc, argv);
}
