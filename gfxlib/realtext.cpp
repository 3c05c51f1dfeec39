#include "gfxlib/realtext.h"

#include <cmath>
#include <cstdint>

void putRealThreeDecimals(double value, void (*putByte)(int)) {
    if (std::isnan(value)) value = 0.0;
    if (value < 0.0) {
        putByte('-');
        value = -value;
    }
    // Below 2^31 the product by 1000 fits 64 bits exactly as far as it matters;
    // the integer part and the thousandths are each truncated from the value.
    constexpr int64_t WHOLE_MAX = 2147483647;
    int64_t whole, thousandths;
    if (value >= 2147483648.0) {
        whole = WHOLE_MAX;
        thousandths = 999;
    } else {
        whole = static_cast<int64_t>(value);
        thousandths = static_cast<int64_t>(value * 1000.0) % 1000;
    }
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (n > 0) putByte(digits[--n]);
    putByte('.');
    putByte(static_cast<int>('0' + thousandths / 100));
    putByte(static_cast<int>('0' + thousandths / 10 % 10));
    putByte(static_cast<int>('0' + thousandths % 10));
}
