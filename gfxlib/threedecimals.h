// A real written as decimal text with exactly three decimals, through a byte
// routine: the graphics output unless another is given.
#pragma once

#include "gfxformat/gfxio.h"

// A minus sign below zero, the integer part truncated toward zero ("0" for
// zero), a point and three digits, nothing rounded (2.9999 gives 2.999). The
// thousandths are taken in 64 bits; beyond the 32-bit integer part the largest
// value of the range is written with its sign; NaN is written as 0.000.
void putRealThreeDecimals(double value, void (*putByte)(int) = putGraphicsByte);
