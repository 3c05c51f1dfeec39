// 1-bit raster conversion: one raster row of any depth up to 24 bits into one
// bit per pixel, with a 4 x 4 ordered dither of the pixels' grey levels.
#pragma once

#include <cstdint>

#include "kernel/byteorder.h"

// Thresholds, four rows of four, row-major.
extern const uint16_t DitherMatrix[16];

// The pixel at x of a packed row: `depth` bits each from the most significant
// bit of the first byte for depths 1, 2 and 4; one byte for depth 8; two bytes
// (first byte low) above 8, also for 24. 0 for depths above 24.
uint32_t readPixel(const uint8_t* row, uint16_t depth, uint32_t x);

// 1 when grey exceeds the threshold of position (x, y), else 0.
int ditherThreshold(uint16_t grey, uint32_t x, uint32_t y);

// Replaces the packed row in `row` by its 1-bit form, most significant bit
// first, and returns its length in bytes, (count + 7) / 8. greyTable holds 256
// grey values (0 black to 255 white) indexed by the low 8 bits of a pixel; it is
// not used for depths 0 and 1 (depth 1 passes through unchanged). Only the low
// two bits of y matter; extra is not used. Works in place: nothing is allocated.
uint32_t ditherRow(uint8_t* row, uint16_t depth, uint32_t count, const uint16_t* greyTable,
                   uint32_t y, int32_t extra = 0);
