#include "filters/office/uniplex/writer.h"

int main(int argc, char** argv) { uniplex::startUniplexWriter(argc, argv); }
