#include "gfxlib/threedecimals.h"

#include <cmath>
#include <cstdint>

void putRealThreeDecimals(double value, void (*putByte)(int)) {
    if (std::isnan(value)) value = 0.0;
    if (value < 0.0) {
        putByte('-');
        value = -value;
    }
    constexpr double LARGEST = 2147483647.999;
    if (value > LARGEST) value = LARGEST;
    const int64_t thousandths = static_cast<int64_t>(value * 1000.0);
    const int64_t whole = static_cast<int64_t>(value);
    char digits[24];
    int n = 0;
    int64_t w = whole;
    do {
        digits[n++] = static_cast<char>('0' + w % 10);
        w /= 10;
    } while (w != 0);
    while (n > 0) putByte(digits[--n]);
    putByte('.');
    const int64_t fraction = thousandths % 1000;
    putByte(static_cast<int>('0' + fraction / 100));
    putByte(static_cast<int>('0' + fraction / 10 % 10));
    putByte(static_cast<int>('0' + fraction % 10));
}
