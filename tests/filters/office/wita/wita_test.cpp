// The WITA writer's tables: fonts by code, aliases, and characters by code page.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/office/wita/wita.h"

using namespace wita;

TEST(Wita, FontTableSortsAndFinds) {
    sortWitaFontTable();
    for (size_t i = 1; i < WITA_FONTS; ++i) EXPECT_LE(WitaFontTable[i - 1].code, WitaFontTable[i].code);
    // Script and Zapf Chancery share 5142 and keep their order.
    size_t script = 0;
    while (script < WITA_FONTS && std::strcmp(WitaFontTable[script].name, "Script") != 0) ++script;
    ASSERT_LT(script + 1, WITA_FONTS);
    EXPECT_STREQ(WitaFontTable[script + 1].name, "Zapf Chancery");
    EXPECT_EQ(WitaFontTable[script].code, 5142);
    for (const WitaFont& f : WitaFontTable) EXPECT_EQ(checkWitaFontCode(f.code), f.code) << f.name;
    for (uint16_t missing : {1, 22, 24, 40, 11566, 65535}) EXPECT_EQ(checkWitaFontCode(missing), 0) << missing;
    EXPECT_EQ(WitaFontTable[0].code, 0);
    EXPECT_EQ(WitaFontTable[WITA_FONTS - 1].code, 11565);
}

TEST(Wita, FontAliases) {
    struct Case {
        const char* name;
        uint16_t code;
    };
    const Case cases[] = {
        {"Courier", 0},           {"helv", 2305},                 {"ARIAL", 2305},
        {"Helvetica Narrow", 2328}, {"HelveticaNarrow-Bold", 2328}, {"Tms Rmn", 5646},
        {"Zapf Chancery", 5142},  {"Script", 5142},               {"Chancery", 5142},
        {"Modern", 40},           {"Detail", 40},                 {"Arial Black", 2305},   // contained
        {"My Palatino Font", 5638}, {"Unknown", 0},               {"", 0},
        {"LotusLineDraw", 10752}, {"Bookman", 537},
    };
    for (const Case& c : cases) EXPECT_EQ(findWitaFont(c.name), c.code) << c.name;
    EXPECT_EQ(checkWitaFontCode(findWitaFont("Modern")), 0) << "40 is not a font code";
    for (const WitaFontAlias& row : WitaFontAliasTable) {
        for (const char* alias : row.names) {
            if (*alias != '\0') {
                EXPECT_EQ(findWitaFont(alias), row.code) << alias;
            }
        }
    }
}

TEST(Wita, CharactersByPage) {
    struct Case {
        uint32_t character;
        int page;
        uint8_t want;
    };
    const Case cases[] = {
        {'A', 437, 'A'},  {'A', 1250, 'A'}, {127, 850, 127},  {128, 437, 153}, {128, 9999, 147},
        {128, 819, 95},   {134, 8859, 167}, {155, 437, 127},  {155, 850, 207}, {175, 437, 253},
        {175, 850, 253},  {218, 9999, 47},  {255, 437, 95},   {250, 850, 239}, {249, 437, 128},
        {200, 1, 200},    {0xF8, 1, 0xF8},  {255, 1, 95},     {200, 1250, 95}, {256, 437, 95},
        {0xFFFF, 1, 95},  {0x141, 850, 95},
    };
    for (const Case& c : cases) EXPECT_EQ(convertWitaChar(c.character, c.page), c.want) << c.character << " " << c.page;
}
