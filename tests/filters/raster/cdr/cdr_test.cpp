// Preview reader: run-length decoding of device-independent bitmap rows, its
// escapes at row ends and past the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/raster/cdr/cdr.h"

namespace {

struct Bytes {
    std::vector<uint8_t> data;
    size_t at = 0;
};

int nextByte(void* context) {
    auto* b = static_cast<Bytes*>(context);
    return b->at < b->data.size() ? b->data[b->at++] : -1;
}

std::vector<std::string> rows;
void keepRow(const uint8_t* row, uint32_t size) {
    std::string hex;
    for (uint32_t i = 0; i < size; ++i) hex += "0123456789abcdef"[row[i] >> 4], hex += "0123456789abcdef"[row[i] & 15];
    rows.push_back(hex);
}

struct Case {
    const char* name;
    uint16_t bits;
    uint32_t width, height;
    std::vector<uint8_t> data;
    int code;
    std::vector<std::string> want;  // bottom row first
};

TEST(DibRle, Escapes) {
    const Case cases[] = {
        {"runs and end of line", 8, 4, 2, {2, 7, 2, 8, 0, 0, 1, 9, 0, 0}, 0, {"07070808", "09000000"}},
        {"end of bitmap zeroes the rest", 8, 3, 3, {1, 5, 0, 1}, 0, {"050000", "000000", "000000"}},
        {"delta skips pixels and rows", 8, 3, 3, {1, 4, 0, 2, 1, 1, 1, 6, 0, 1}, 0, {"040000", "000006", "000000"}},
        {"absolute run padded to a word", 8, 4, 2, {0, 3, 1, 2, 3, 0, 1, 5, 0, 0, 0, 1}, 0, {"01020305", "00000000"}},
        {"runs past the row are dropped", 8, 3, 2, {200, 5, 0, 0, 250, 9, 0, 0}, 0, {"050505", "090909"}},
        {"rows past the picture are not read", 8, 1, 1, {1, 3, 0, 0, 99}, 0, {"03"}},
        {"an end of line at the last row ends", 8, 2, 1, {0, 0}, 0, {"0000"}},
        {"delta past the top", 8, 2, 2, {0, 2, 0, 9}, 0, {"0000", "0000"}},
        {"4-bit runs alternate nibbles", 4, 5, 1, {5, 0x12, 0, 1}, 0, {"121210"}},
        {"4-bit absolute run", 4, 5, 1, {0, 5, 0x34, 0x56, 0x70, 0, 0, 1}, 0, {"345670"}},
        {"4-bit row within 5 pixels past", 4, 2, 1, {7, 0x11, 0, 1}, 0, {"11"}},
        {"4-bit runaway row", 4, 2, 1, {8, 0x11, 0, 1}, 9, {}},
        {"cut after a count", 8, 2, 1, {2}, 9, {}},
        {"cut in an escape", 8, 2, 1, {0}, 9, {}},
        {"cut in a delta", 8, 2, 2, {0, 2, 1}, 9, {}},
        {"cut in an absolute run", 8, 4, 1, {0, 4, 1, 2}, 9, {}},
        {"cut in an absolute run's padding", 8, 4, 1, {0, 3, 1, 2, 3}, 9, {}},
    };
    for (const Case& c : cases) {
        rows.clear();
        Bytes b{c.data};
        std::vector<uint8_t> row(2 * ((c.width * c.bits + 7) / 8));
        int code = decodeDibRle({nextByte, &b}, c.width, c.height, c.bits, row.data(), keepRow);
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(rows, c.want) << c.name;
        }
    }
}

}  // namespace
