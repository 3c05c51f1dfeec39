// Reals written with three decimals: truncation, sign, and the ends of the
// range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gfxlib/realtext.h"

namespace {

std::string written;
void capture(int b) { written += static_cast<char>(b); }

std::string text(double v) {
    written.clear();
    putRealThreeDecimals(v, capture);
    return written;
}

TEST(RealThreeDecimals, TruncatesAndSigns) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.000"},       {12.5, "12.500"},       {-3.25, "-3.250"},    {2.9999, "2.999"},
        {-0.0004, "-0.000"},  {1000.0, "1000.000"},   {0.001, "0.001"},     {0.05, "0.050"},
        {-0.0, "0.000"},      {1.9999999999999998, "1.999"},      {7.0, "7.000"},         {123456.789, "123456.789"},
        // Around the old 32-bit product's end: the same digits on both sides.
        {2147483.647, "2147483.647"}, {2147483.648, "2147483.648"}, {2147483.649, "2147483.649"},
        {1e9 + 0.5, "1000000000.500"}, {2147483647.0, "2147483647.000"},
        // Beyond the integer part's 31 bits: the largest value in range.
        {2147483648.0, "2147483647.999"}, {-2147483648.0, "-2147483647.999"}, {1e300, "2147483647.999"},
        {-1e300, "-2147483647.999"},
        {std::numeric_limits<double>::infinity(), "2147483647.999"},
        {-std::numeric_limits<double>::infinity(), "-2147483647.999"},
        {std::nan(""), "0.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.value), c.text) << c.value;
}

}  // namespace
