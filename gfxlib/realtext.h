// Reals written as text with exactly three decimals, for the text-based vector
// writers.
#pragma once

#include "gfxformat/gfxio.h"

// Writes the value through putByte: a minus sign below zero, the integer part
// truncated toward zero without leading zeros ("0" when it is zero), a point
// and the thousandths truncated toward zero, three digits. Nothing is rounded.
// Values whose integer part needs more than 31 bits are written as the
// largest value in range with their sign ("2147483647.999"); NaN as "0.000".
void putRealThreeDecimals(double value, void (*putByte)(int) = putGraphicsByte);
