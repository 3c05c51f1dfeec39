#include "legacy/viewer.h"

int main(int argc, char** argv) { return viewerWriterMain(argc, argv); }
