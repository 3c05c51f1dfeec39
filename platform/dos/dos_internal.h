// What the DOS layer's own files share among themselves; not for callers above it.
#pragma once

#include <string>

#include "platform/dos/dos.h"

// True when the descriptor belongs to a file the layer opened for a handle.
bool dosDescriptorIsFile(int fd);
// Counts a call of the kind and answers whether a failure rule takes it (as an error).
bool dosTestCallFails(DosCall call, int handle);
