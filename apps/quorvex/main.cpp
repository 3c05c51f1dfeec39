// quorvex: the host program (convert, list, dll).
#include "platform/host/host.h"

int main(int argc, char** argv) { return hostMain(argc, argv); }
