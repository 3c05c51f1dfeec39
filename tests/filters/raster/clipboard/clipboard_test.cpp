// Clipboard reader: the 256-colour default and the merge of a clipboard
// palette into its free entries.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "filters/raster/clipboard/clipboard.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

std::vector<Rgb> merged(const std::vector<Rgb>& colours) {
    uint8_t palette[768];
    clipboardDefault256(palette);
    mergeClipboardPalette(palette, colours.empty() ? nullptr : colours[0].data(), static_cast<uint32_t>(colours.size()));
    std::vector<Rgb> out(256);
    for (int i = 0; i < 256; ++i) out[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    return out;
}

TEST(ClipboardPalette, DefaultHasItsFixedEntriesAndAZeroRun) {
    std::vector<Rgb> p = merged({});
    EXPECT_EQ(p[1], (Rgb{128, 0, 0}));
    EXPECT_EQ(p[7], (Rgb{192, 192, 192}));
    EXPECT_EQ(p[9], (Rgb{164, 200, 240}));
    for (int i = 10; i <= 245; ++i) EXPECT_EQ(p[i], (Rgb{0, 0, 0})) << i;
    EXPECT_EQ(p[246], (Rgb{255, 251, 240}));
    EXPECT_EQ(p[248], (Rgb{128, 128, 128}));
    EXPECT_EQ(p[255], (Rgb{255, 255, 255}));
}

TEST(ClipboardPalette, NewColoursTakeEntriesFromTenInOrder) {
    // Black matches the zero entries, 128,0,0 the default's entry 1, and a
    // colour given twice is placed once.
    std::vector<Rgb> p = merged({{1, 2, 3}, {128, 0, 0}, {0, 0, 0}, {4, 5, 6}, {1, 2, 3}, {255, 251, 240}, {7, 8, 9}});
    EXPECT_EQ(p[10], (Rgb{1, 2, 3}));
    EXPECT_EQ(p[11], (Rgb{4, 5, 6}));
    EXPECT_EQ(p[12], (Rgb{7, 8, 9}));
    EXPECT_EQ(p[13], (Rgb{0, 0, 0}));
}

TEST(ClipboardPalette, ColoursBeyondTheFreeEntriesAreDropped) {
    std::vector<Rgb> colours;
    for (int i = 0; i < 256; ++i) colours.push_back({uint8_t(i), 1, 77});
    std::vector<Rgb> p = merged(colours);
    EXPECT_EQ(p[10], (Rgb{0, 1, 77}));
    EXPECT_EQ(p[245], (Rgb{235, 1, 77}));
    EXPECT_EQ(p[246], (Rgb{255, 251, 240}));
}

}  // namespace
