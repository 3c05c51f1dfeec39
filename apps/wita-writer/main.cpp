#include "filters/office/wita/wita.h"
#include "kernel/vbuf.h"

int main(int argc, char** argv) {
    setSmallModelKernel(true);
    wita::startWitaWriter(argc, argv);
}
