// Plain decimal number text read without the general parser.
#pragma once

#include <cstddef>
#include <cstdint>

// The form "[-]digits[.digits]" of at most 18 digits whose value, the digits
// as an integer, stays within 2^53, with at most 22 after the point: the
// integer and the power of ten are exact doubles, so their one rounded
// division gives the nearest double, as std::from_chars and strtod do. false
// (value untouched) for any other form, also for one followed by an exponent
// letter, a second point or an x, which the general parser must judge.
inline constexpr double PLAIN_DECIMAL_POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool readPlainDecimal(const char* p, const char* end, double& value) {
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    // The digits are counted once both runs are read: a longer text gives
    // false, so an m past 64 bits is never used.
    uint64_t m = 0;
    const char* start = p;
    for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p) m = m * 10 + static_cast<uint64_t>(*p - '0');
    if (p == start) return false;
    ptrdiff_t digits = p - start, fraction = 0;
    if (p < end && *p == '.') {
        const char* first = ++p;
        for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p)
            m = m * 10 + static_cast<uint64_t>(*p - '0');
        fraction = p - first;
        if (fraction == 0) return false;
        digits += fraction;
    }
    if (digits > 18) return false;
    if (p < end && (*p == 'e' || *p == 'E' || *p == '.' || *p == 'x' || *p == 'X')) return false;
    if (m > (uint64_t{1} << 53) || fraction > 22) return false;
    const double v = static_cast<double>(m) / PLAIN_DECIMAL_POWERS[fraction];
    value = negative ? -v : v;
    return true;
}

// The same form as the whole of a NUL-ended text (or the text up to a NUL
// inside it, which ends it as the end would): the same value where both take
// the text. false (value untouched) for anything else, a number followed by
// other characters too, which readPlainDecimal or the general parser judge.
inline bool readWholePlainDecimal(const char* p, double& value) {
    const bool negative = *p == '-';
    p += negative;
    uint64_t m = 0;
    const char* start = p;
    for (; static_cast<unsigned char>(*p - '0') < 10; ++p) m = m * 10 + static_cast<uint64_t>(*p - '0');
    if (p == start) return false;
    ptrdiff_t digits = p - start, fraction = 0;
    if (*p == '.') {
        const char* first = ++p;
        for (; static_cast<unsigned char>(*p - '0') < 10; ++p) m = m * 10 + static_cast<uint64_t>(*p - '0');
        fraction = p - first;
        if (fraction == 0) return false;
        digits += fraction;
    }
    if (*p != '\0' || digits > 18 || m > (uint64_t{1} << 53)) return false;
    const double v = static_cast<double>(m) / PLAIN_DECIMAL_POWERS[fraction];
    value = negative ? -v : v;
    return true;
}
