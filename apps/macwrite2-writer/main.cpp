#include "filters/mac/macwrite2/writer.h"

int main(int argc, char** argv) { macwrite2::startMacWriteIIWriter(argc, argv); }
