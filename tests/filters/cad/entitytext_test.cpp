// The CAD filters' 3D-text helpers: number text and the reading routines.
#include "filters/cad/entitytext.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/vbuf.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

using namespace cadtext;

// formatReal() returns a pointer to text that may lie in b, so making a string of it here keeps
// the result valid after b is gone.
std::string real(double v) {
    char b[NUMBER_BUFFER_AREA];
    return formatReal(v, b);
}
std::string iges(double v) {
    char b[NUMBER_BUFFER_AREA];
    return formatIgesReal(v, b, 0);
}

// 0.3 shows that digits are cut: the nearest double is just below it, so twelve digits give
// 0.299999999999.
TEST(NumberText, Reals) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {2, "2.0"}, {0.5, "0.5"}, {-1.25, "-1.25"}, {0.3, "0.299999999999"}, {123, "123.0"}, {-0.5, "-0.5"},
        {0, "0.0"}, {3e9, "3000000000.0"}, {-4294967296.5, "-4294967296.5"},
        {NAN, "0.0"}, {INFINITY, "0.0"}, {-INFINITY, "0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(real(c.value), c.text) << c.value;
    // From 2^63 on: the mantissa, "E" and the exponent, still read back closely.
    for (double v : {9.3e18, 1e300, -2.5e100, 1.7976931348623157e308}) {
        std::string t = real(v);
        ASSERT_NE(t.find('E'), std::string::npos) << t;
        EXPECT_NEAR(std::strtod(t.c_str(), nullptr) / v, 1.0, 1e-11) << t;
    }
    EXPECT_EQ(formatReal(1.0, nullptr), nullptr);
}

// The C library's exact expansion of |v| (below 2^63), cut after 12
// fraction digits, with the trailing zeros but one dropped.
std::string truncatedText(double v) {
    std::vector<char> exact(1200);
    // The smallest doubles need 1074 fraction digits, so 1100 lose nothing where the C library
    // prints exactly. With at most 19 digits before the point, the text fits into 1200.
    std::snprintf(exact.data(), exact.size(), "%.1100f", std::fabs(v));
    std::string t = exact.data();
    t.resize(t.find('.') + 13);
    while (t.back() == '0' && t[t.size() - 2] != '.') t.pop_back();
    // A negative value too small for twelve digits is expected as -0.0, sign included, whereas
    // formatDxfReal() and formatIgesReal() give 0.0 for small negative values.
    return (v < 0 ? "-" : "") + t;
}

TEST(NumberText, RealsAreTheirExpansionsCut) {
    // 1 - 2^-53 is the largest double below 1: rounding would make 1.0 of it, cutting gives
    // 0.999999999999. 9223372036854774784 is the largest double below 2^63, the last one before
    // the exponent form.
    std::vector<double> values = {1e-12, 9.99999999999e-13, 0.999999999999, 0.9999999999999999, 1.0 - 0x1p-53,
                                  0x1p-40, 0x1p-75, 0x1p-76, 3.0e-300, 4503599627370495.5, 9223372036854774784.0,
                                  76.3, 0.1, -0.7, 123456.000000000001, 1.000000000001, 2.0000000000009,
                                  // Fractions of few bits: 2^-12 has 12 digits, 2^-13 more.
                                  0.5, -0.25, 0.375, 12345.0625, 0x1p-12, 4095 * 0x1p-12, 3 * 0x1p-13, 0x1p-13,
                                  0x1.8p-10, 4503599627370495.75};
    // A sweep of magnitudes and bit patterns.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const double unit = static_cast<double>(x >> 11) * 0x1p-53;
        // unit lies in [0, 1) and the power runs from 2^-60 to 2^59, so the values stay in the
        // range truncatedText() can handle.
        values.push_back((i % 2 ? -1 : 1) * unit * std::ldexp(1.0, i % 120 - 60));
    }
    for (double v : values) EXPECT_EQ(real(v), truncatedText(v)) << std::hexfloat << v;
}

TEST(NumberText, IgesRealsIntegersAndColumns) {
    EXPECT_EQ(iges(0.000001), "0.0");
    EXPECT_EQ(iges(0.00001), "0.00001");
    EXPECT_EQ(iges(-3.8e-06), "0.0");
    EXPECT_EQ(iges(NAN), "0.0");
    char b[NUMBER_BUFFER_AREA];
    // The lowest value of a signed type has no positive counterpart in it, so negating it within
    // that type would overflow. INT32_MIN below is the same case.
    EXPECT_STREQ(formatShort(-32768, b), "-32768");
    EXPECT_STREQ(formatShort(32767, b), "32767");
    EXPECT_STREQ(formatLong(0, b), "0");
    EXPECT_STREQ(formatLong(INT32_MIN, b), "-2147483648");
    EXPECT_EQ(formatShort(1, nullptr), nullptr);

    char field[12];
    std::memset(field, ' ', sizeof field);
    // field + 9 is the column of the last digit. A zero leaves the field blank, and the two
    // columns to the right must stay untouched in all four calls.
    putRightAlignedNumber(field + 9, 0);
    EXPECT_EQ(std::string(field, 12), std::string(12, ' '));
    putRightAlignedNumber(field + 9, -3);
    EXPECT_EQ(std::string(field, 12), "        -3  ");
    putSequenceDigits(field + 9, 12);
    EXPECT_EQ(std::string(field, 12), "  00000012  ");
    // The field holds eight digits, so the leading 12 of the ten falls away.
    putSequenceDigits(field + 9, 1234567890u);
    EXPECT_EQ(std::string(field, 12), "  34567890  ");
}

TEST(NumberText, NearestColour) {
    const uint32_t table[8] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    EXPECT_EQ(nearestColourNumber(0xFF0000, table), 2);
    EXPECT_EQ(nearestColourNumber(0xC80A0A, table), 2);
    EXPECT_EQ(nearestColourNumber(0x000000, table), 1);
    // 0x80 is 128 from 0 and 127 from 0xFF, so this grey is one step a channel nearer to white
    // than to black.
    EXPECT_EQ(nearestColourNumber(0x808080, table), 8);
    // Equally near colours: the first in table order wins.
    const uint32_t twice[8] = {0x0000FF, 0x00FF00, 0x00FF00, 0, 0, 0, 0, 0};
    EXPECT_EQ(nearestColourNumber(0x00F000, twice), 2);
}

class EntityTextRead : public gfxtest::GraphicsTest {
protected:
    void input(const std::string& text) {
        gfxtest::spit(at("in.3d"), text);
        openGraphicsInput(at("in.3d").c_str());
    }
    WriterContext context;
};

TEST_F(EntityTextRead, NumberFieldsAndHeader) {
    input("1.5D+03, -2.0,x7>");
    char b[NUMBER_TEXT_AREA];
    // The text is made ready for C parsing: D becomes e and the + is dropped. In the fields after
    // it the blank and the stray x go too.
    EXPECT_EQ(readNumberText(b, sizeof b, context), ',');
    EXPECT_STREQ(b, "1.5e03");
    EXPECT_EQ(readNumberText(b, sizeof b, context), ',');
    EXPECT_STREQ(b, "-2.0");
    EXPECT_EQ(readNumberText(b, sizeof b, context), '>');
    EXPECT_STREQ(b, "7");
    // The end of input ends the field and the entity.
    EXPECT_EQ(readNumberText(b, sizeof b, context), '>');
    EXPECT_STREQ(b, "");
}

TEST_F(EntityTextRead, IntegerAndRealFieldsStopAtTheEntityEnd) {
    input("3,4>5,6>");
    // The nines mark fields not written: the entity ends after 4, so v[2] must keep its 9.
    int16_t v[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(readIntFields(v, 5, context), '>');
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 4);
    EXPECT_EQ(v[2], 9);
    double r[1];
    // One field asked for, the entity goes on: the rest of it is skipped.
    EXPECT_EQ(readRealFields(r, 1, context), ',');
    EXPECT_EQ(r[0], 5.0);
    // The 6 and its > were consumed with the skipped rest, though the call returned the comma
    // after 5.
    EXPECT_EQ(getGraphicsByte(), -1);
}

TEST_F(EntityTextRead, HeaderOutOfRangeAndNegativeFont) {
    input("1,0,99999,5,-2,0,1>");
    // The entity number is not in the text; readEntityHeader() takes it from this global state.
    entityTextState.currentEntityNumber = 110;
    EntityHeader h;
    readEntityHeader(h, context);
    EXPECT_EQ(h.entityNumber, 110);
    EXPECT_EQ(h.formNumber, 1);
    // 99999 is held at the 16-bit limit, and the negative font below becomes 1.
    EXPECT_EQ(h.blankStatus, 32767);
    EXPECT_EQ(h.colourNumber, 5);
    EXPECT_EQ(h.lineFont, 1);
    EXPECT_EQ(h.hierarchy, 1);
}

TEST_F(EntityTextRead, SkipNestedAndHollerith) {
    input("a<b<c>d>e>f3Ha,>Z5Habc");
    // The call starts inside one open entity, so nested pairs are counted and the > after e is the
    // one that ends it.
    skipEntityRest(context);
    EXPECT_EQ(getGraphicsByte(), 'f');
    char b[3];
    // A count longer than the buffer: what fits is kept, the rest consumed.
    EXPECT_EQ(readHollerithText(b, sizeof b), 2);
    EXPECT_STREQ(b, "a,");
    EXPECT_EQ(getGraphicsByte(), 'Z');
    // A count beyond the end of input stops there.
    char c[16];
    EXPECT_EQ(readHollerithText(c, sizeof c), 3);
    EXPECT_STREQ(c, "abc");
}

TEST_F(EntityTextRead, HollerithStringsAreTextNotStructure) {
    // A note "A>B<C," inside an entity, then the rest of the group.
    input("5HA>B<C,0.0>x>1,2,3,4,5,6,7>y0,0,0,0,0,0,0,3Ha>,>z");
    skipEntityRest(context);
    EXPECT_EQ(getGraphicsByte(), 'x');
    EXPECT_EQ(getGraphicsByte(), '>');
    EntityHeader h;
    EXPECT_EQ(readEntityHeader(h, context), '>');  // ended after its seventh attribute
    EXPECT_EQ(h.hierarchy, 7);
    EXPECT_EQ(getGraphicsByte(), 'y');
    EXPECT_EQ(readEntityHeader(h, context), ',');
    char f[16];
    EXPECT_EQ(readFieldText(f, sizeof f, context), '>');
    // The field keeps its 3H in front, which readHollerithText() strips.
    EXPECT_STREQ(f, "3Ha>,");
    EXPECT_EQ(getGraphicsByte(), 'z');
}

TEST_F(EntityTextRead, AHeaderCutShortReadsNoFurther) {
    input("1,2>3,4,5,6,7>");
    EntityHeader h;
    EXPECT_EQ(readEntityHeader(h, context), '>');
    EXPECT_EQ(h.formNumber, 1);
    EXPECT_EQ(h.subordinateSwitch, 2);
    EXPECT_EQ(h.hierarchy, 0);
    // This is the first byte of the following text: reading on for the five missing attributes
    // would have eaten it.
    EXPECT_EQ(getGraphicsByte(), '3');
}

TEST_F(EntityTextRead, NumbersAndFieldsCutToTheirBuffers) {
    input(std::string(500, '7') + ",abcdefgh>" + std::string(300, '1'));
    // Past 16 bits the number is no entity's: it comes back whole for the caller to skip.
    EXPECT_EQ(readEntityNumber(), INT32_MAX);
    char f[4];
    EXPECT_EQ(readFieldText(f, sizeof f, context), '>');
    EXPECT_STREQ(f, "abc");
    char n[8];
    EXPECT_EQ(readNumberText(n, sizeof n, context), '>');
    EXPECT_STREQ(n, "1111111");
}

TEST_F(EntityTextRead, SpoolsAndContextCopies) {
    input("0,0,0,0,1,0,0,1.0,2.0>rest");
    // The seven header attributes are read off first, so the spool holds 1.0,2.0 without the
    // closing >.
    spoolEntityBody(context);
    ASSERT_GE(context.originSpool, 0);
    int target = createVirtualBuffer(64);
    pushNumberText(target, -7, ";");
    pushRealText(target, 2.5, "|", 0);
    appendVirtualBuffer(target, context.originSpool);
    std::string got;
    for (int c = readVirtualByte(target); c >= 0; c = readVirtualByte(target)) got += static_cast<char>(c);
    EXPECT_EQ(got, "-7;2.5|1.0,2.0");
    WriterContext copy;
    copyWriterContext(copy, context);
    // The copy does not take over the spool: it gets -1 for none, and the handle stays with
    // context.
    EXPECT_EQ(copy.originSpool, -1);
    EXPECT_EQ(copy.delimiter, ',');
    EXPECT_EQ(getGraphicsByte(), 'r');
}

}  // namespace
