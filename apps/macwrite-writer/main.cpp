#include "filters/mac/macwrite/writer.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) { exitFilter(macwrite::startMacWriteWriter(argc, argv)); }
