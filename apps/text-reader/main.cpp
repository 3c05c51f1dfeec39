#include "legacy/textreader.h"

int main(int argc, char** argv) { return textReaderMain(argc, argv); }
