// The Interpress master of the XIF writer's Interpress mode. The master's
// encoding is not written yet: the run ends as one that cannot write it.
#include "filters/pagedesc/xif/xif.h"

int writeInterpressMaster(uint32_t, uint32_t, uint16_t, int) { return -1; }
