/*
 * Checks the two plain decimal readers against std::from_chars, which serves as the reference. A
 * seeded random run compares bits over many generated texts, and a table then fixes which forms
 * are taken. The range reader may stop before trailing characters, while the whole reader takes a
 * text only if the number fills it. A refused text must leave the random run's output values
 * untouched.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>

#include "kernel/decimal.h"

namespace {

// Text that from_chars cannot parse gives 0.0, because the error code is dropped.
double parsed(const std::string& text) {
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    return value;
}

}  // namespace

// Every text the short way takes gives the bits from_chars gives; the rest is left to it.
TEST(PlainDecimal, MatchesFromCharsBitForBit) {
    std::mt19937_64 random(26);
    int taken = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint64_t digits = random() % 1000000000000000000ull;
        // The shift varies the length, from one digit up to eighteen.
        std::string text = std::to_string(digits >> (random() % 64));
        // The point goes before the last `point` digits: "1234" with 1 becomes "123.4". With 0 the
        // text ends in a point, and with the full length it gets none.
        const size_t point = random() % (text.size() + 1);
        if (point < text.size()) text.insert(text.size() - point, ".");
        if (random() % 2) text.insert(0, "-");
        // 12.5 is a marker that shows whether a refusal wrote to the output.
        double value = 12.5, whole = 12.5;
        const bool wholeTaken = readWholePlainDecimal(text.c_str(), whole);
        if (!readPlainDecimal(text.data(), text.data() + text.size(), value)) {
            EXPECT_EQ(value, 12.5) << text;
            EXPECT_FALSE(wholeTaken) << text;
            EXPECT_EQ(whole, 12.5) << text;
            continue;
        }
        EXPECT_TRUE(wholeTaken) << text;
        // Comparing bytes tells -0.0 from 0.0, which == would not.
        EXPECT_EQ(std::memcmp(&value, &whole, sizeof value), 0) << text;
        ++taken;
        const double expected = parsed(text);
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text;
    }
    // Without this floor, a reader that refused everything would pass.
    EXPECT_GT(taken, 100000);
}

TEST(PlainDecimal, LeavesOtherFormsToTheGeneralParser) {
    struct Case {
        const char* text;
        bool taken;
        double value;
        bool wholeTaken;  // by readWholePlainDecimal
    };
    const Case cases[] = {
        {"0.5", true, 0.5, true},    {"-0.0", true, -0.0, true},  {"1100", true, 1100.0, true},
        {"3.25,", true, 3.25, false}, {"1.5-2", true, 1.5, false}, {"9007199254740992", true, 9007199254740992.0, true},
        {"9007199254740993", false, 0, false}, {"1e5", false, 0, false}, {"1.5E-3", false, 0, false},
        {"5.", false, 0, false},     {".5", false, 0, false},     {"-", false, 0, false},
        {"", false, 0, false},       {"1.2.3", false, 0, false},  {"0x10", false, 0, false},
        {"--1", false, 0, false},    {"1234567890123456789", false, 0, false},
        {"0.00000000000000000000001", false, 0, false}, {" 1.5", false, 0, false}, {"+1.5", false, 0, false},
        {"1.5 ", true, 1.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double whole = 0.0;
        EXPECT_EQ(readWholePlainDecimal(c.text, whole), c.wholeTaken);
        if (c.wholeTaken) {
            EXPECT_EQ(std::memcmp(&whole, &c.value, sizeof whole), 0);
        }
        double value = 0.0;
        const bool taken = readPlainDecimal(c.text, c.text + std::strlen(c.text), value);
        EXPECT_EQ(taken, c.taken);
        if (taken) {
            EXPECT_EQ(std::memcmp(&value, &c.value, sizeof value), 0);
            EXPECT_EQ(value, parsed(c.text));
        }
    }
}
