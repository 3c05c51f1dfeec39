#include "gfxlib/realtext.h"

#include <cmath>
#include <cstdint>

void putRealThreeDecimals(double value, void (*putByte)(int)) {
    if (std::isnan(value)) value = 0.0;
    const bool negative = value < 0.0;
    if (negative) value = -value;
    // Below 2^31 the product by 1000 fits 64 bits exactly as far as it matters;
    // the integer part and the thousandths are each truncated from the value.
    constexpr int64_t WHOLE_MAX = 2147483647;
    int64_t whole, thousandths;
    if (value >= 2147483648.0) {
        whole = WHOLE_MAX;
        thousandths = 999;
    } else {
        whole = static_cast<int64_t>(value);
        // The product modulo 1000: it may have rounded up to the next whole.
        thousandths = static_cast<int64_t>(value * 1000.0) - whole * 1000;
        if (thousandths >= 1000) thousandths -= 1000;
    }
    // Formed back to front in a small buffer, then written in one go.
    char text[24];
    int at = sizeof text;
    text[--at] = static_cast<char>('0' + thousandths % 10);
    text[--at] = static_cast<char>('0' + thousandths / 10 % 10);
    text[--at] = static_cast<char>('0' + thousandths / 100);
    text[--at] = '.';
    uint32_t w = static_cast<uint32_t>(whole);
    do {
        text[--at] = static_cast<char>('0' + w % 10);
        w /= 10;
    } while (w != 0);
    if (negative) text[--at] = '-';
    if (putByte == putGraphicsByte) {
        putGraphicsBytes(text + at, static_cast<uint32_t>(sizeof text - at));
        return;
    }
    for (; at < static_cast<int>(sizeof text); ++at) putByte(static_cast<unsigned char>(text[at]));
}
