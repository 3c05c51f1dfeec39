#include "filters/office/gerbildb/gerbildb.h"
#include "kernel/vbuf.h"

int main(int argc, char** argv) {
    setSmallModelKernel(true);
    gerbildb::startDatabaseWriter(argc, argv);
}
