#include "filters/drawing/wizidraw/wizidraw.h"
int runWiziDrawReader() { return 0; }
