// The WiziWord writer's values: units, numbering styles, style attribute bits,
// tab kinds and the token table.
#include <gtest/gtest.h>

#include <set>

#include "docstream/vocabulary.h"
#include "filters/office/wiziword/wiziword.h"

using namespace wiziword;

TEST(WiziWord, UnitsAreTwipsTimes125Over100In32Bits) {
    const struct {
        int32_t twips, units;
    } cases[] = {{0, 0}, {1, 1}, {4, 5}, {87, 108}, {1440, 1800}, {32767, 40958}, {100000, 125000}, {-87, -108}};
    for (const auto& c : cases) EXPECT_EQ(scaleToWiziWordUnits(c.twips), c.units) << c.twips;
}

TEST(WiziWord, NumberingStyleMappedTwiceGivesTheFieldBack) {
    for (uint16_t field = 0; field < 10; ++field) {
        const uint16_t written = mapNumberingStyle(mapNumberingStyle(field));
        EXPECT_EQ(written, field >= 2 && field <= 5 ? field : 1) << field;
    }
}

TEST(WiziWord, StyleAttributeBits) {
    const struct {
        uint16_t attributes, d;
    } cases[] = {{0x01, 0x02}, {0x02, 0x40}, {0x04, 0x01}, {0x08, 0x10}, {0x10, 0x20}, {0x20, 0x08},
                 {0x3F, 0x7B}, {0x00, 0x00}, {0xC0, 0x00}};
    for (const auto& c : cases) EXPECT_EQ(styleAttributeBits(c.attributes), c.d) << c.attributes;
}

TEST(WiziWord, TabKindLetters) {
    EXPECT_EQ(tabKindLetter('R'), '>');
    EXPECT_EQ(tabKindLetter('B'), 'b');
    EXPECT_EQ(tabKindLetter('C'), 'v');
    EXPECT_EQ(tabKindLetter('D'), 'd');
    for (uint8_t k : {uint8_t('L'), uint8_t('N'), uint8_t('V'), uint8_t(0)}) EXPECT_EQ(tabKindLetter(k), 't');
}

TEST(WiziWord, TokenTableHas83SlotsWithThreeSpares) {
    installTokenTable();
    std::multiset<TokenCode> codes(slotCodes, slotCodes + TOKEN_SLOTS);
    EXPECT_EQ(codes.count(NO_TOKEN), 3u);
    for (int slot : {29, 30, 31}) EXPECT_EQ(slotCodes[slot], NO_TOKEN);
    EXPECT_EQ(slotCodes[12], TOKEN_HARD_NEW_LINE);
    EXPECT_EQ(slotCodes[37], TOKEN_RIGHT_INDENT);
    EXPECT_EQ(slotCodes[75], TOKEN_PICTURE);
    EXPECT_EQ(slotCodes[82], TOKEN_LANGUAGE);
    for (TokenCode c : codes) {
        if (c != NO_TOKEN) {
            EXPECT_EQ(codes.count(c), 1u) << c;
        }
    }
}
