// Output diversions: up to ten nested levels, each sending the stream's
// output into a virtual buffer. The stream's output hook is on while any
// level is; a take-back pops the innermost buffer's newest byte.
#include "filters/office/rdx/rdx.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace rdx {

namespace {

RdxWriterState& W = rdxWriter;

int innermost() { return W.diversionDepth > 0 ? W.diversions[W.diversionDepth - 1] : -1; }

}  // namespace

int routeOutputToBuffer(int byte) { return pushVirtualByte(byte, innermost()); }

int takeBackFromBuffer() { return popVirtualByte(innermost()); }

void pushOutputHook(int buffer) {
    if (W.diversionDepth >= RDX_DIVERSION_LEVELS) exitFilter(EXIT_NO_MEMORY);
    W.diversions[W.diversionDepth++] = buffer;
    if (W.diversionDepth == 1) setOutputHook(routeOutputToBuffer, takeBackFromBuffer);
}

void popOutputHook() {
    if (W.diversionDepth == 0) return;
    if (--W.diversionDepth == 0) clearOutputHook();
}

}  // namespace rdx
