// The two row packers and the writers' choice to invert 1-bit rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "filters/raster/macpaint/macpaint.h"
#include "filters/raster/paint/paint.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes distinct(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

Bytes paintPack(const Bytes& row) {
    Bytes out(paintPackedBound(row.size()));
    uint32_t n = packPaintRow(row.data(), static_cast<uint32_t>(row.size()), out.data());
    EXPECT_LE(n, out.size());
    out.resize(n);
    return out;
}

// Unpacks a Paint row as a reader of the format does.
Bytes paintUnpack(const Bytes& packed) {
    Bytes row;
    for (size_t i = 0; i < packed.size();) {
        if (packed[i] == 0) {
            row.insert(row.end(), packed[i + 1], packed[i + 2]);
            i += 3;
        } else {
            row.insert(row.end(), packed.begin() + i + 1, packed.begin() + i + 1 + packed[i]);
            i += 1 + packed[i];
        }
    }
    return row;
}

Bytes macPack(const Bytes& row) {
    Bytes buffer = row;
    buffer.resize(2 * row.size() + 1);
    uint32_t n = packMacPaintRow(buffer.data(), static_cast<uint32_t>(row.size()));
    buffer.resize(n);
    return buffer;
}

Bytes macUnpack(const Bytes& packed) {
    Bytes row;
    for (size_t i = 0; i < packed.size();) {
        uint8_t c = packed[i];
        if (c < 128) {
            row.insert(row.end(), packed.begin() + i + 1, packed.begin() + i + 2 + c);
            i += 2 + c;
        } else {
            row.insert(row.end(), 257 - c, packed[i + 1]);
            i += 2;
        }
    }
    return row;
}

TEST(PaintPacking, RunsAndLiterals) {
    const Bytes L = distinct(300);
    struct Case {
        const char* what;
        Bytes row;
        Bytes packed;
    } cases[] = {
        {"72 equal bytes: one run", repeat(72, 0x55), {0, 72, 0x55}},
        {"300 equal bytes: runs of 255 and 45", repeat(300, 0x77), {0, 255, 0x77, 0, 45, 0x77}},
        {"a run of 3 joins the literal with the byte after it", text("AAAB"), cat({{4}, text("AAAB")})},
        {"a run of 4 is a run record", text("AAAAB"), cat({{0, 4, 'A', 1}, text("B")})},
        {"one byte", text("Z"), {1, 'Z'}},
        {"pairs inside a literal", text("ABBC"), cat({{4}, text("ABBC")})},
        {"literal, run, literal", text("xyQQQQQQz"), cat({{2}, text("xy"), {0, 6, 'Q', 1}, text("z")})},
        {"257 equal bytes: a run of 255 and a literal pair", repeat(257, 9), {0, 255, 9, 2, 9, 9}},
        {"a literal longer than 255 bytes is closed at 255", L,
         cat({{255}, Bytes(L.begin(), L.begin() + 255), {45}, Bytes(L.begin() + 255, L.end())})},
        {"an empty row", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paintPack(c.row), c.packed) << c.what;
        EXPECT_EQ(paintUnpack(c.packed), c.row) << c.what;
    }
}

TEST(PaintPacking, RandomRowsComeBackAndStayInTheBound) {
    std::mt19937 random(11);
    for (int k = 0; k < 500; ++k) {
        Bytes row(random() % 3000);
        // Few values, so that runs of every length occur.
        for (uint8_t& b : row) b = static_cast<uint8_t>(random() % (k % 3 == 0 ? 2 : 256));
        Bytes packed = paintPack(row);
        EXPECT_EQ(paintUnpack(packed), row);
    }
}

TEST(MacPaintPacking, RunsAndLiterals) {
    Bytes row100 = cat({repeat(12, 0xFF), {0xF0}, repeat(59, 0)});
    struct Case {
        const char* what;
        Bytes row;
        Bytes packed;
    } cases[] = {
        {"72 white bytes", repeat(72, 0), {0xB9, 0x00}},
        {"a 100-pixel row, masked and padded", row100, {0xF5, 0xFF, 0x00, 0xF0, 0xC6, 0x00}},
        {"a pair is a run", text("AAB"), {0xFF, 'A', 0x00, 'B'}},
        {"singles make one literal", text("ABCD"), {0x03, 'A', 'B', 'C', 'D'}},
        {"single, pair, single", text("ABBC"), {0x00, 'A', 0xFF, 'B', 0x00, 'C'}},
        {"an empty row packs to nothing", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(macPack(c.row), c.packed) << c.what;
}

TEST(MacPaintPacking, RandomRowsComeBackAndFitTwiceTheRow) {
    std::mt19937 random(508);
    for (int k = 0; k < 2000; ++k) {
        Bytes row(random() % 73);
        for (uint8_t& b : row) b = static_cast<uint8_t>(random() % (k % 2 ? 3 : 256));
        Bytes packed = macPack(row);
        EXPECT_LE(packed.size(), 2 * row.size());
        EXPECT_EQ(macUnpack(packed), row);
    }
    // The worst case: a single byte before every pair.
    Bytes worst;
    for (int i = 0; i < 24; ++i) worst.insert(worst.end(), {1, 2, 2});
    EXPECT_EQ(macPack(worst).size(), 96u);
    EXPECT_EQ(macUnpack(macPack(worst)), worst);
}

TEST(OneBitRows, WhichPalettesInvert) {
    struct Case {
        const char* what;
        uint16_t greys[2];
        uint8_t red;
        bool paint, macPaint;
    } cases[] = {
        {"black, white", {0, 255}, 0, false, true},
        {"white, black", {255, 0}, 255, true, false},
        {"grey levels 1000, 0: grey 128 first", {128, 255}, 128, false, true},
        {"grey levels 0, 1000: white first", {255, 128}, 255, true, false},
        {"no palette", {0, 0}, 0, false, true},
        {"two equal colours with red", {76, 76}, 255, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paintInvertsOneBitRows(c.greys), c.paint) << c.what;
        EXPECT_EQ(macPaintInvertsOneBitRows(c.greys, c.red), c.macPaint) << c.what;
    }
}

TEST(OneBitRows, GreyOfAColour) {
    EXPECT_EQ(colourGrey(0, 0, 0), 0);
    EXPECT_EQ(colourGrey(255, 255, 255), 255);
    EXPECT_EQ(colourGrey(255, 0, 0), 76);
    EXPECT_EQ(colourGrey(0, 255, 0), 149);
    EXPECT_EQ(colourGrey(0, 0, 255), 29);
}

}  // namespace
