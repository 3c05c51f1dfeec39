#include "filters/office/volkswriter/writer.h"
#include "kernel/vbuf.h"

int main(int argc, char** argv) {
    setSmallModelKernel(true);
    volkswriter::startVolkswriterWriter(argc, argv);
}
