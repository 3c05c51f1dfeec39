#include "filters/office/wiziword/wiziword.h"
#include "kernel/vbuf.h"

int main(int argc, char** argv) {
    setSmallModelKernel(true);
    wiziword::startWiziWordWriter(argc, argv);
}
