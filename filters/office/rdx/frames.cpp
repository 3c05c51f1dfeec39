// Frames, notes, tables and pictures. Nothing of them is written yet: their
// records are skipped, and picture-only mode has no picture routine.
#include "filters/office/rdx/rdx.h"

namespace rdx {

void initFrameState() {}

}  // namespace rdx
