// What the Sun raster writer and reader share.
#include "filters/raster/sunraster/sunraster.h"

uint64_t sunPaddedRowBytes(uint64_t width, uint64_t depth) { return (width * depth + 15) / 16 * 2; }
