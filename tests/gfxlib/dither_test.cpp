/*
 * Checks the reduction of a packed row of pixels to one bit per pixel, done in place by ditherRow,
 * and the two steps under it, readPixel and ditherThreshold. Small rows with results worked out by
 * hand come first; then random rows are compared with a slow model that shares only DitherMatrix
 * with the tested code. The last tests go to the edges: depths that are not in normal use, rows
 * sized to the byte, and bit offsets that no longer fit in 32 bits.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <random>
#include <vector>

#include "gfxlib/dither.h"

namespace {

// Takes the row by value because ditherRow overwrites its input, so callers keep their original.
// The row must have room for (count + 7) / 8 bytes; the resize drops what is left of the wider
// input.
std::vector<uint8_t> dither(std::vector<uint8_t> row, uint16_t depth, uint32_t count,
                            const uint16_t* grey, uint32_t y) {
    uint32_t n = ditherRow(row.data(), depth, count, grey, y);
    EXPECT_EQ(n, (count + 7) / 8);
    row.resize(n);
    return row;
}

struct GreyTable {
    uint16_t grey[256];
    // One grey for all 256 indices, so that the pixel values stop mattering and the thresholds
    // alone decide the bits.
    explicit GreyTable(uint16_t g) {
        for (uint16_t& v : grey) v = g;
    }
};

// The pixel's grey index, worked out bit by bit from the packed row.
uint32_t modelPixel(const std::vector<uint8_t>& row, int depth, uint32_t x) {
    // A wide pixel is looked up by its first byte alone, so the model needs no more than that.
    if (depth >= 16) return row[static_cast<size_t>(x) * (depth / 8)];
    uint32_t v = 0;
    for (int b = 0; b < depth; ++b) {
        size_t bit = static_cast<size_t>(x) * depth + b;
        // Bit 0 of the row is the top bit of byte 0. At depth 2, pixel 1 takes bits 2 and 3, so
        // 0x30 gives 3.
        v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
}

}  // namespace

TEST(Dither, CasesOfTheMatrix) {
    GreyTable g128(128), g255(255), g15(15), g16(16);
    struct Case {
        std::vector<uint8_t> row;
        uint16_t depth;
        uint32_t count;
        const uint16_t* grey;
        uint32_t y;
        std::vector<uint8_t> want;
    };
    // In the first depth 4 case grey 128 exceeds only 105 and 15, so the bits are 0011 and the
    // byte is 0x30; row 1 turns that round to 0xC0. The 17-pixel case shows that bits after the
    // last pixel are cleared, 0xFF becoming 0x80. With y = 0xFFFFFFFC the low two bits are 0, so
    // row 0 of the matrix applies.
    const Case cases[] = {
        {{0xFF, 0xC0}, 1, 10, nullptr, 0, {0xFF, 0xC0}},            // depth 1 passes through
        {{0xA5, 0x3C, 0xFF}, 1, 17, nullptr, 2, {0xA5, 0x3C, 0x80}},
        {{0x11, 0x11}, 4, 4, g128.grey, 0, {0x30}},                 // thresholds 240, 150, 105, 15
        {{0x11, 0x11}, 4, 4, g128.grey, 1, {0xC0}},                 // 75, 45, 210, 180
        {{0x11, 0x11}, 4, 4, g255.grey, 0, {0xF0}},
        {{0x11, 0x11}, 4, 4, g15.grey, 3, {0x00}},
        {std::vector<uint8_t>(8), 8, 8, g16.grey, 0, {0x11}},       // only threshold 15
        {std::vector<uint8_t>(8), 8, 8, g16.grey, 4, {0x11}},       // y counts by its low bits
        {std::vector<uint8_t>(8), 8, 8, g16.grey, 1, {0x00}},
        {std::vector<uint8_t>(8), 8, 8, g16.grey, 0xFFFFFFFC, {0x11}},
        {std::vector<uint8_t>(16, 0), 8, 16, g255.grey, 0, {0xFF, 0xFF}},
        {{}, 8, 0, g255.grey, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " count " << c.count << " y " << c.y);
        std::vector<uint8_t> row = c.row;
        // data() of an empty vector may be null, so the case with count 0 still gets one byte to
        // point at.
        row.resize(std::max<size_t>(row.size(), 1));
        std::vector<uint8_t> got = dither(row, c.depth, c.count, c.grey, c.y);
        EXPECT_EQ(got, c.want);
    }
}

TEST(Dither, PixelsOfEachDepth) {
    // 2-bit pixel at x = 1: bits 5 and 4.
    const uint8_t two[] = {0x30};
    EXPECT_EQ(readPixel(two, 2, 1), 3u);
    EXPECT_EQ(readPixel(two, 2, 0), 0u);
    const uint8_t nibbles[] = {0x12, 0xAB};
    // The high nibble is the left pixel, so x = 3 is the low half of the second byte.
    EXPECT_EQ(readPixel(nibbles, 4, 0), 0x1u);
    EXPECT_EQ(readPixel(nibbles, 4, 3), 0xBu);
    const uint8_t bits[] = {0x40};
    EXPECT_EQ(readPixel(bits, 1, 1), 1u);
    EXPECT_EQ(readPixel(bits, 1, 2), 0u);
    // Above 8 bits two bytes are read, first byte low, also for 24 bits.
    const uint8_t wide[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    EXPECT_EQ(readPixel(wide, 16, 1), 0x0403u);
    EXPECT_EQ(readPixel(wide, 24, 1), 0x0504u);
    EXPECT_EQ(readPixel(wide, 12, 1), 0x0302u);  // bit offset 12: bytes 1 and 2, masked to 12 bits
    // Depths 0, 3 and above 24.
    EXPECT_EQ(readPixel(wide, 0, 5), 0u);
    // Pixel 1 starts at bit 3, still in byte 0, and the low three bits of 0x01 are taken without a
    // shift. Reading bits 3 to 5 would give 0.
    EXPECT_EQ(readPixel(wide, 3, 1), 1u);
    EXPECT_EQ(readPixel(wide, 25, 0), 0u);
    EXPECT_EQ(readPixel(wide, 65535, 1000000), 0u);

    // The grey of a 16- or 24-bit pixel is that of its first byte.
    uint16_t grey[256] = {};
    grey[0xFF] = 255;
    std::vector<uint8_t> row24 = {0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    // The first pixel starts with 0xFF and the second with 0x00. Only the first gets grey 255,
    // although the second has 0xFF in its other two bytes.
    EXPECT_EQ(dither(row24, 24, 2, grey, 0), std::vector<uint8_t>{0x80});
    std::vector<uint8_t> row16 = {0x00, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(dither(row16, 16, 2, grey, 0), std::vector<uint8_t>{0x40});
}

TEST(Dither, ThresholdIsAStrictUnsignedCompare) {
    struct Case {
        uint16_t grey;
        uint32_t x, y;
        int want;
    };
    // The pairs sit on both sides of a threshold: at (3, 0) it is 15, so 15 gives 0 and 16 gives
    // 1. Coordinates repeat every four, so (4, 7) uses the 60 of (0, 3). 0xFFFF would fail as a
    // signed -1, and 300 would fail if cut to 8 bits, where it is 44.
    const Case cases[] = {
        {15, 3, 0, 0},   {16, 3, 0, 1},  {240, 0, 0, 0},  {241, 0, 0, 1}, {225, 1, 2, 0},
        {226, 1, 2, 1},  {60, 0, 3, 0},  {61, 4, 7, 1},   {195, 3, 3, 0}, {196, 7, 3, 1},
        {0xFFFF, 0, 0, 1}, {0, 3, 0, 0}, {300, 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ditherThreshold(c.grey, c.x, c.y), c.want) << c.grey << " at " << c.x << "," << c.y;
}

TEST(Dither, InPlaceRowsMatchAModelOfEveryDepth) {
    // A fixed seed makes a failing row come back on the next run.
    std::mt19937 random(8);
    uint16_t grey[256];
    for (uint16_t& g : grey) g = static_cast<uint16_t>(random() % 256);
    for (int depth : {1, 2, 4, 8, 16, 24}) {
        // Counts just below, at and above a multiple of 8 exercise the partly filled last byte.
        for (uint32_t count : {1u, 7u, 8u, 9u, 37u, 64u, 250u}) {
            for (uint32_t y = 0; y < 4; ++y) {
                std::vector<uint8_t> row((count * depth + 7) / 8);
                for (uint8_t& b : row) b = static_cast<uint8_t>(random());
                std::vector<uint8_t> want((count + 7) / 8, 0);
                for (uint32_t x = 0; x < count; ++x) {
                    uint32_t v = modelPixel(row, depth, x);
                    // A 1-bit pixel is already the answer and meets neither the grey table nor the
                    // matrix. Matrix rows are stored right to left: x = 0 uses entry 3 of its row,
                    // x = 3 entry 0.
                    int bit = depth == 1 ? static_cast<int>(v)
                                         : grey[v & 0xFF] > DitherMatrix[(y & 3) * 4 + 3 - (x & 3)];
                    if (bit) want[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
                EXPECT_EQ(dither(row, static_cast<uint16_t>(depth), count, grey, y), want)
                    << "depth " << depth << " count " << count << " y " << y;
            }
        }
    }
}

TEST(Dither, OddDepthsStayInsideTheRow) {
    GreyTable g255(255);
    // Depth 0 reads no bits; depths above 24 give pixel 0 (grey 255 here).
    EXPECT_EQ(dither(std::vector<uint8_t>(2, 0xFF), 0, 9, g255.grey, 0), (std::vector<uint8_t>{0x00, 0x00}));
    // Pixel 0 goes through the grey table here and comes out as 1, while at depth 0 the same table
    // leaves the bits 0. Nine pixels fill one byte and the top bit of the next.
    EXPECT_EQ(dither(std::vector<uint8_t>(2, 0x00), 25, 9, g255.grey, 0), (std::vector<uint8_t>{0xFF, 0x80}));
    EXPECT_EQ(dither(std::vector<uint8_t>(2, 0x00), 40000, 12, g255.grey, 0), (std::vector<uint8_t>{0xFF, 0xF0}));
    // Depth 3: the byte of the pixel's first bit, low three bits.
    uint16_t grey[256] = {};
    grey[5] = 255;
    std::vector<uint8_t> row3 = {0x05, 0x00, 0x05};  // pixels 0-2 in byte 0, 3-5 in byte 1, 6-7 in byte 2
    // Pixels 0 to 2 and 6 to 7 read 5 and are set, 3 to 5 read 0: 11100011 is 0xE3.
    EXPECT_EQ(dither(row3, 3, 8, grey, 0), std::vector<uint8_t>{0xE3});
    for (uint16_t depth : {5, 6, 7, 9, 12, 15, 17, 23}) {
        // The row has no spare byte, so a read beyond the last pixel's bytes would leave the
        // allocation.
        std::vector<uint8_t> row((100 * depth + 7) / 8, 0xA5);
        dither(row, depth, 100, g255.grey, 1);  // no read outside the row (sanitizers)
    }
}

TEST(Dither, BitOffsetsBeyondThirtyTwoBits) {
    // A 24-bit row this wide puts pixel x at bit 24x > 2^32; the pixel must come
    // from byte 3x, not from a wrapped offset near the start.
    const uint32_t x = 178956971;  // 24 * x = 2^32 + 8
    const size_t bytes = size_t{x} * 3 + 4096;
    // About 512 MB of zeroed address space. Without a reservation only the few pages touched take
    // memory.
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* row = static_cast<uint8_t*>(area);
    // A 32-bit offset would wrap to bit 8, which is byte 1, and return 0x6677 from these two
    // bytes.
    row[1] = 0x77;
    row[2] = 0x66;
    row[size_t{x} * 3] = 0x12;
    row[size_t{x} * 3 + 1] = 0x34;
    EXPECT_EQ(readPixel(row, 24, x), 0x3412u);
    const uint32_t x8 = (1u << 29) + 3;  // 8 * x8 = 2^32 + 24
    // This is byte 3x + 2, next to the two written above, so it overwrites neither. A wrapped
    // offset would be 24 and read byte 3, which is 0.
    row[x8] = 0x9A;
    EXPECT_EQ(readPixel(row, 8, x8), 0x9Au);
    munmap(area, bytes);
}
