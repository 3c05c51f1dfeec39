// The Lotus PIC writer's colour and direction rules, and the reader's text
// alignments, directions and extents, over small pictures.
#include <gtest/gtest.h>

#include <string>

#include "filters/drawing/lotuspic/lotuspic.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

TEST(PicWriter, NearestColoursAndTies) {
    struct Case {
        uint32_t colour;
        int index;
    } cases[] = {
        {0x000000, 0}, {0x0000FF, 1}, {0x00FF00, 2}, {0x00FFFF, 3}, {0xFF0000, 4}, {0xFF00FF, 5},
        {0xFFFF00, 6}, {0xFFFFFF, 7},
        {0xFF8000, 6},  // yellow at 127, red at 128
        {0xFF7F00, 4},  // red at 127, yellow at 128
        {0x808080, 7},  // white at 381, black at 384
        {0x7F7F7F, 0},  // black at 381, white at 384
        {0x000080, 1},  // blue at 127, black at 128
        {0x00007F, 0},  // black at 127, blue at 128
        {0x7F7F00, 0},  // black and yellow both at 254: the lower index
    };
    for (const Case& c : cases) EXPECT_EQ(nearestPicColour(c.colour), c.index) << std::hex << c.colour;
    // Indexes 8 to 15 repeat earlier colours: never chosen.
    for (uint32_t v = 0; v < 0x1000000; v += 0x0F0F0F) EXPECT_LT(nearestPicColour(v), 8) << std::hex << v;
}

TEST(PicWriter, DirectionCodesAndAngles) {
    const int directions[][2] = {{0, 0}, {1, 3}, {90, 3}, {135, 3}, {136, 2}, {180, 2}, {225, 2}, {226, 1},
                                 {270, 1}, {359, 1}};
    for (const auto& d : directions) EXPECT_EQ(picDirectionCode(d[0]), d[1]) << d[0];
    const struct {
        uint16_t hundredths;
        int degrees;
    } angles[] = {{0, 0}, {9000, 90}, {35000, 350}, {35999, 359}, {static_cast<uint16_t>(-9000), 270},
                  {static_cast<uint16_t>(-100), 359}, {32768, 327}, {36000, 65}};
    for (const auto& a : angles) EXPECT_EQ(picTextDegrees(a.hundredths), a.degrees) << a.hundredths;
}

TEST(PicReader, AlignmentMoves) {
    // "Hi" of height 40: the product 2 x 40 x 3 = 240, width 48, half 24; half height 20.
    const int16_t product = 240, h = 40;
    const int32_t moves[16][2] = {{-24, -20}, {0, -20}, {-24, -40}, {-48, -20}, {-24, 0}, {0, -40}, {-48, -40},
                                  {0, 0},     {-48, 0}, {0, 0},     {0, 0},     {0, 0},  {0, 0},   {0, 0},
                                  {0, 0},     {0, 0}};
    for (int a = 0; a < 16; ++a) {
        int32_t x = 500, y = 500;
        alignPicText(a, product, h, x, y);
        EXPECT_EQ(x, 500 + moves[a][0]) << a;
        EXPECT_EQ(y, 500 + moves[a][1]) << a;
    }
    // A product that wraps in 16 bits moves by the wrapped amount, truncating toward zero.
    int32_t x = 0, y = 0;
    alignPicText(8, static_cast<int16_t>(-7), 3, x, y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
}

class PicReaderFile : public gfxtest::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        resetPicReaderState();
    }
    // The frame the reader writes for one text command of the given direction
    // at (1000, 1000), width field 30 and height 100.
    std::string frameOf(int direction) {
        std::string pic(reinterpret_cast<const char*>(PicHeader), PIC_HEADER_SIZE);
        pic += std::string("\xa0\x03\xe8\x03\xe8\xac\x00\x1e\x00\x64\xa8", 11);
        pic += static_cast<char>(direction * 16 + 7);
        pic += std::string("AB\0\x60", 4);
        gfxtest::spit(at("in.pic"), pic);
        resetGraphicsFileState();
        resetPicReaderState();
        openGraphicsInput(at("in.pic").c_str());
        openGraphicsOutput(at("out.int").c_str());
        EXPECT_EQ(runPicReader(), 0);
        closeGraphicsFiles();
        std::string out = gfxtest::slurp(at("out.int"));
        // The frame record follows the header record: opcode 1, length 12.
        size_t f = out.find(std::string("\x01\x00\x0c", 3));
        return f == std::string::npos ? "" : gfxtest::hex(out.substr(f + 3, 12));
    }
};

TEST_F(PicReaderFile, ExtentsByDirection) {
    // Direction 0 and 2: (x + W, y + height) with W = 2 x 100 x 3 / 5 = 120;
    // 1 and 3: (x + the width field, y + W).
    auto frame = [](int right, int bottom) {
        auto le = [](int v) {
            std::string s(2, '\0');
            s[0] = static_cast<char>(v & 0xFF);
            s[1] = static_cast<char>((v >> 8) & 0xFF);
            return s;
        };
        return gfxtest::hex(le(601) + le(640) + le(0) + le(0) + le(right) + le(bottom));
    };
    EXPECT_EQ(frameOf(0), frame(1120, 1100));
    EXPECT_EQ(frameOf(2), frame(1120, 1100));
    EXPECT_EQ(frameOf(1), frame(1030, 1120));
    EXPECT_EQ(frameOf(3), frame(1030, 1120));
    EXPECT_EQ(frameOf(9), frame(1120, 1100));
}

}  // namespace
