// The PNG filters' shared pieces.
#include "filters/raster/png/png.h"

#include <cstdlib>

#include "kernel/kernel.h"

const char pngChunkTypes[8][5] = {"", "IHDR", "PLTE", "IDAT", "IEND", "pHYs", "tIME", "tEXt"};

uint8_t paethPredictor(uint8_t a, uint8_t b, uint8_t c) {
    int p = int(a) + int(b) - int(c);
    int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

namespace {

voidpf trackedAlloc(voidpf, uInt items, uInt size) {
    if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
    return allocTracked(size_t(items) * size);
}

void trackedFree(voidpf, voidpf address) { freeTracked(address); }

}  // namespace

void usePngTrackedHeap(z_stream& stream) {
    stream.zalloc = trackedAlloc;
    stream.zfree = trackedFree;
    stream.opaque = Z_NULL;
}
