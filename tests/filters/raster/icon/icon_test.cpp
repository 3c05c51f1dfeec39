// Icon reader: the mask widening, the merge of colour and mask rows, and the
// choice of the transparent index.
#include <gtest/gtest.h>

#include <vector>

#include "filters/raster/icon/icon.h"

namespace {

std::vector<uint8_t> widen(std::vector<uint8_t> mask, uint16_t bits, uint32_t rowBytes) {
    std::vector<uint8_t> out(rowBytes, 0xEE);
    widenIconMask(mask.data(), static_cast<uint32_t>(mask.size()), bits, out.data(), rowBytes);
    return out;
}

TEST(IconMask, FourBitsTurnEachBitPairIntoTwoNibbleFlags) {
    // 16 pixels: mask bits 1000 0001 0110 1111 ...
    EXPECT_EQ(widen({0x81, 0x6F}, 4, 8), (std::vector<uint8_t>{0x10, 0x00, 0x00, 0x01, 0x01, 0x10, 0x11, 0x11}));
    // 5 pixels: three colour bytes; the mask byte's later pairs are padding.
    EXPECT_EQ(widen({0xFF}, 4, 3), (std::vector<uint8_t>{0x11, 0x11, 0x11}));
    // 9 pixels: the second mask byte's first pair reaches the fifth byte.
    EXPECT_EQ(widen({0x00, 0x80}, 4, 5), (std::vector<uint8_t>{0, 0, 0, 0, 0x10}));
}

TEST(IconMask, OneBitCopiesAndOtherDepthsGiveNoMask) {
    EXPECT_EQ(widen({0xA5, 0x0F}, 1, 2), (std::vector<uint8_t>{0xA5, 0x0F}));
    EXPECT_EQ(widen({0xFF}, 8, 4), (std::vector<uint8_t>(4, 0)));
}

TEST(IconMask, MergeByDepth) {
    struct Case {
        uint16_t bits;
        std::vector<uint8_t> colour, mask, want;
    } cases[] = {
        {1, {0x0F, 0x00}, {0xF0, 0x81}, {0xFF, 0x81}},                   // transparent pixels become index 1
        {4, {0x12, 0x34, 0x56}, {0x10, 0x01, 0x11}, {0x72, 0x37, 0x77}},  // nibble by nibble
        {4, {0xAB}, {0x00}, {0xAB}},
        {8, {9, 8}, {1, 1}, {9, 8}},  // no transparency above 4 bits
    };
    for (Case& c : cases) {
        applyIconMask(c.colour.data(), c.mask.data(), static_cast<uint32_t>(c.colour.size()), c.bits, 7);
        EXPECT_EQ(c.colour, c.want) << "bits " << c.bits;
    }
}

TEST(IconMask, TransparentIndex) {
    struct Case {
        int t;
        uint32_t entries;
        int white;
        uint8_t want;
    } cases[] = {
        {3, 16, 15, 2}, {1, 16, 15, 0}, {16, 16, 15, 15}, {17, 16, 9, 9}, {0, 16, 9, 9},
        {99, 16, 4, 4}, {-1, 16, 4, 4}, {0, 16, -1, 0}, {2, 2, 1, 1}, {3, 2, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iconTransparentIndex(c.t, c.entries, c.white), c.want) << "t " << c.t << " white " << c.white;
}

}  // namespace
