// XPM filters: the colour forms of a colour line, the X colour names and the
// pixel keys.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "filters/raster/xpm/xpm.h"

namespace {

struct Rgb {
    uint16_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

Rgb colourOf(const std::string& line, uint32_t keyLength) {
    uint16_t c[3] = {1, 1, 1};
    parseXpmColour(line.data(), line.size(), keyLength, c);
    return {c[0], c[1], c[2]};
}

Rgb times257(uint16_t r, uint16_t g, uint16_t b) {
    return {uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257)};
}

TEST(XpmColour, FormsOfTheColourWord) {
    const Rgb black{0, 0, 0};
    struct Case {
        const char* line;
        uint32_t keyLength;
        Rgb want;
    } cases[] = {
        {"\"a c #FFFF00000000\",", 1, {65535, 0, 0}},
        {"\"a c #ffff00000000\",", 1, {65535, 0, 0}},
        {"\"a\tc #123456789ABC\",", 1, {0x1234, 0x5678, 0x9ABC}},
        {"\"a c #123456\",", 1, {0x1212, 0x3434, 0x5656}},          // 6 digits: v x 257
        {"\"a c #F00\",", 1, {65535, 0, 0}},                       // 3 digits: v x 65535 / 15
        {"\"a c #123456789\",", 1, {0x1231, 0x4564, 0x7897}},       // 9 digits: v x 65535 / 4095
        {"\"a c #12345\",", 1, black},                             // no whole number of digits each
        {"\"a c #1234567890ABC\",", 1, black},                     // 13 digits
        {"\"a c #\",", 1, black},
        {"\"a c #12G456\",", 1, black},                            // a word that is no number
        {"\"a c gold\",", 1, times257(255, 215, 0)},
        {"\"a c Gold\",", 1, black},                               // names are case-sensitive
        {"\"a c DarkGray\",", 1, black},                           // not in the table
        {"\"a c ghost white \",", 1, times257(248, 248, 255)},     // one trailing blank dropped
        {"\"a c light goldenrod\tm white\",", 1, times257(238, 221, 130)},  // a tab ends the name
        {"\"m m black c red\",", 1, times257(255, 0, 0)},          // the colour key is the word c
        {"\"a s cyan c blue\",", 1, times257(0, 0, 255)},
        {"\"cc c red\",", 2, times257(255, 0, 0)},                 // the key is not a word
        {"\"c  c red\",", 2, times257(255, 0, 0)},
        {"\"a m white\",", 1, black},                              // no colour key
        {"\"a c\",", 1, black},
        {"\"a", 1, black},
        {"\"", 3, black},                                          // a key longer than the line
        {"\"a c sgi gray 48\",", 1, times257(122, 122, 122)},
        {"\"a c Indigo\"", 1, times257(75, 0, 130)},
        {"\"a c None\",", 1, black},
    };
    for (const Case& c : cases) EXPECT_EQ(colourOf(c.line, c.keyLength), c.want) << c.line;
}

TEST(XpmColour, TableHoldsEachNameOnce) {
    std::set<std::string> names;
    for (const XColourEntry& e : XColourTable) {
        ASSERT_LE(std::strlen(e.name), XCOLOUR_NAME_MAX);
        EXPECT_LE(e.red, 255);
        EXPECT_LE(e.green, 255);
        EXPECT_LE(e.blue, 255);
        names.insert(e.name);
    }
    EXPECT_EQ(names.size(), XCOLOUR_ENTRIES);
    EXPECT_STREQ(XColourTable[0].name, "snow");
    EXPECT_STREQ(XColourTable[262].name, "Indigo");
    EXPECT_STREQ(XColourTable[263].name, "AntiqueWhite1");
    EXPECT_STREQ(XColourTable[XCOLOUR_ENTRIES - 1].name, "SGIGrey100");
    struct Case {
        const char* name;
        Rgb want;
    } cases[] = {
        {"gold", {255, 215, 0}}, {"DarkSlateGray4", {82, 139, 139}}, {"gray57", {145, 145, 145}},
        {"grey100", {255, 255, 255}}, {"SGIGray96", {245, 245, 245}}, {"sgi grey 0", {0, 0, 0}},
        {"SGIBrightGrey", {197, 193, 170}}, {"sgi very dark gray", {40, 40, 40}}, {"yellow4", {139, 139, 0}},
    };
    for (const Case& c : cases) {
        const XColourEntry* e = findXColour(c.name, std::strlen(c.name));
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ((Rgb{e->red, e->green, e->blue}), c.want) << c.name;
    }
    for (const char* missing : {"DarkGray", "GOLD", "gray101", "SGIGray1", ""})
        EXPECT_EQ(findXColour(missing, std::strlen(missing)), nullptr) << missing;
    // A prefix of a name is no name.
    EXPECT_EQ(findXColour("goldenrod", 3), nullptr);
}

TEST(XpmKeys, OneCharacterUpTo16ColoursElseTwo) {
    ASSERT_EQ(std::strlen(XpmPixelChars), XPM_PIXEL_CHARS);
    EXPECT_EQ(std::set<char>(XpmPixelChars, XpmPixelChars + XPM_PIXEL_CHARS).size(), XPM_PIXEL_CHARS);
    struct Case {
        uint32_t index, colours;
        const char* want;
    } cases[] = {
        {0, 2, " "}, {1, 2, "."}, {15, 16, ":"}, {0, 256, "  "}, {16, 256, "? "},
        {92, 256, "| "}, {93, 256, " ."}, {185, 256, "|."}, {186, 256, " X"}, {255, 256, "LX"},
    };
    for (const Case& c : cases) {
        char key[2] = {};
        const uint32_t n = xpmPixelKey(c.index, c.colours, key);
        EXPECT_EQ(std::string(key, n), c.want) << c.index << " of " << c.colours;
    }
}

}  // namespace
