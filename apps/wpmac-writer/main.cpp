#include "filters/mac/wpmac/writer.h"

int main(int argc, char** argv) { wpmac::startWordPerfectMacWriter(argc, argv); }
