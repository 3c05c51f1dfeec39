// quorvex: the host program (convert, list).
#include "platform/host/host.h"

int main(int argc, char** argv) { return hostMain(argc, argv); }
