#include <gtest/gtest.h>

#include "kernel/byteorder.h"

TEST(ByteOrder, SwapsOnlyForFlagOne) {
    struct Case {
        int flag;
        uint16_t word;
        uint32_t longValue;
    };
    const Case cases[] = {
        {1, 0x3412, 0x04030201},
        {0, 0x1234, 0x01020304},
        {2, 0x1234, 0x01020304},
        {-1, 0x1234, 0x01020304},
        {257, 0x1234, 0x01020304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(swapWordIf(0x1234, c.flag), c.word);
        EXPECT_EQ(swapLongIf(0x01020304, c.flag), c.longValue);
    }
    EXPECT_EQ(swapLongIf(0xFF0000AAu, 1), 0xAA0000FFu);
}

TEST(ByteOrder, LoadsAndStoresInEitherOrder) {
    const uint8_t word[2] = {0x12, 0x34};
    EXPECT_EQ(loadWord(word, 0), 0x3412);
    EXPECT_EQ(loadWord(word, 1), 0x1234);
    EXPECT_EQ(loadWord(word, 2), 0x3412);
    const uint8_t longBytes[4] = {0x01, 0x02, 0x03, 0x84};
    EXPECT_EQ(loadLong(longBytes, 0), 0x84030201u);
    EXPECT_EQ(loadLong(longBytes, 1), 0x01020384u);

    struct Case {
        int flag;
        uint8_t word[2];
        uint8_t longBytes[4];
    };
    const Case cases[] = {
        {1, {0x12, 0x34}, {0x01, 0x02, 0x03, 0x04}},  // most significant byte first
        {0, {0x34, 0x12}, {0x04, 0x03, 0x02, 0x01}},
        {3, {0x34, 0x12}, {0x04, 0x03, 0x02, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        uint8_t w[3] = {0, 0, 0xEE};
        storeWord(0x1234, w, c.flag);
        EXPECT_EQ(w[0], c.word[0]);
        EXPECT_EQ(w[1], c.word[1]);
        EXPECT_EQ(w[2], 0xEE);  // nothing beyond the word
        uint8_t l[5] = {0, 0, 0, 0, 0xEE};
        storeLong(0x01020304, l, c.flag);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(l[i], c.longBytes[i]);
        EXPECT_EQ(l[4], 0xEE);
        EXPECT_EQ(loadWord(w, c.flag), 0x1234);
        EXPECT_EQ(loadLong(l, c.flag), 0x01020304u);
    }
}
