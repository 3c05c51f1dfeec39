#include "filters/office/def/def.h"
#include "kernel/vbuf.h"

int main(int argc, char** argv) {
    setSmallModelKernel(true);
    def::startDefWriter(argc, argv);
}
