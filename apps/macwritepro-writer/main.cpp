#include "filters/mac/macwritepro/writer.h"

int main(int argc, char** argv) { macwritepro::startMacWriteProWriter(argc, argv); }
