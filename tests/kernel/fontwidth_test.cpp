#include <gtest/gtest.h>

#include <string>

#include "kernel/fontwidth.h"
#include "kernel/kernel.h"

namespace {

class FontWidths : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        resetFontWidths();
        resetKernelState();
    }
};

// A tracked allocator that refuses the call numbered `failAt` (from 1) and,
// with `failAfter`, every later one too.
struct FailingAllocator {
    int calls = 0;
    int failAt = 0;
    bool failAfter = false;
};
FailingAllocator failing;

void* failingAlloc(size_t n) {
    ++failing.calls;
    if (failing.calls == failing.failAt || (failing.failAfter && failing.calls > failing.failAt))
        return nullptr;
    return allocTracked(n);
}

void useFailingAllocator(int failAt, bool failAfter) {
    failing = FailingAllocator{0, failAt, failAfter};
    fontWidthCache.allocate = failingAlloc;
}

int slotOf(const uint16_t* table) {
    for (int i = 0; i < FONT_WIDTH_SLOTS; ++i)
        if (fontWidthCache.slots[i].widths == table) return i;
    return -1;
}

}  // namespace

TEST_F(FontWidths, WidthsOfTheThreeKinds) {
    struct Case {
        const char* font;
        int16_t points;
        char c;
        uint16_t want;
    };
    const Case cases[] = {
        {"Courier New", 10, 'W', 120}, {"Courier New", 10, 'i', 120}, {"Courier New", 10, '\x01', 120},
        {"Arial", 12, 'W', 195},       {"Arial", 12, 'i', 45},        {"Arial", 12, ' ', 45},
        {"Arial", 12, 'a', 120},       {"Arial", 12, '@', 210},       {"Arial", 12, '5', 105},
        {"Times", 12, 'a', 90},        {"Times", 12, ' ', 60},        {"Times", 12, '@', 195},
        {"Times", 12, 'm', 165},       {"Times", 12, '\x1f', 190},
        {"helvetica bold", 12, 'a', 120},  // "Helv" found without regard to case
        {"Swiss 721", 12, 'a', 120},   {"Modern", 12, 'a', 144},      {"Pica", 12, 'W', 144},
        {"MS LineDraw", 12, 'i', 144}, {"", 12, 'a', 90},             {"Arial", 11, 'W', 178},  // 132 x 195 / 144
        {"Courier", 11, 'W', 132},     {"Times", 1, 'a', 7},          {"Times", 0, 'W', 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(selectFontWidths(c.font, c.points, 0), 0);
        EXPECT_EQ(getCharWidth(static_cast<unsigned char>(c.c)), c.want) << c.font << " " << c.points << " " << c.c;
    }
}

TEST_F(FontWidths, RelativeTablesStayWithinTheirRange) {
    for (const uint8_t* table : {SansSerifRelativeWidths, SerifRelativeWidths}) {
        int lo = 255, hi = 0;
        for (int c = 0; c < 256; ++c) {
            lo = std::min<int>(lo, table[c]);
            hi = std::max<int>(hi, table[c]);
        }
        EXPECT_EQ(lo, 45);
        EXPECT_EQ(hi, 210);
    }
}

TEST_F(FontWidths, NoFontGivesOneHundredTwenty) {
    EXPECT_EQ(getCharWidth('W'), 120);
    EXPECT_EQ(getStringWidth("abc"), 120);
    EXPECT_EQ(getStringWidth(""), 120);
    ASSERT_EQ(selectFontWidths("Arial", 12, 0), 0);
    EXPECT_EQ(getStringWidth("Wi "), 285);
    EXPECT_EQ(getStringWidth(""), 0);
}

TEST_F(FontWidths, CharactersOutsideAByteTakeTheirLowBits) {
    ASSERT_EQ(selectFontWidths("Arial", 12, 0), 0);
    EXPECT_EQ(getCharWidth('W' + 256), 195);
    EXPECT_EQ(getCharWidth(-1), getCharWidth(255));
    EXPECT_EQ(getCharWidth(0x10000 + 'i'), 45);
}

TEST_F(FontWidths, StringWidthWrapsAtSixteenBits) {
    ASSERT_EQ(selectFontWidths("Arial", 72, 0), 0);  // base 864: 'W' is 1170
    std::string text(60, 'W');
    EXPECT_EQ(getStringWidth(text.c_str()), (60 * 1170) & 0xFFFF);
    std::string high(3, '\xE0');  // bytes above 127 count as 0-255
    EXPECT_EQ(getStringWidth(high.c_str()), 3 * getCharWidth(0xE0));
}

TEST_F(FontWidths, CacheKeysAndSlots) {
    ASSERT_EQ(selectFontWidths("Arial", 12, 0), 0);
    const uint16_t* arial = fontWidthCache.current;
    ASSERT_EQ(selectFontWidths("arial", 12, 0), 0);  // names compare exactly
    EXPECT_NE(fontWidthCache.current, arial);
    EXPECT_EQ(slotOf(fontWidthCache.current), 1);
    ASSERT_EQ(selectFontWidths("Arial", 12, 1), 0);  // another style
    EXPECT_EQ(slotOf(fontWidthCache.current), 2);
    ASSERT_EQ(selectFontWidths("Arial", 10, 0), 0);  // another size
    EXPECT_EQ(slotOf(fontWidthCache.current), 3);
    ASSERT_EQ(selectFontWidths("Arial", 12, 0), 0);
    EXPECT_EQ(fontWidthCache.current, arial);
    EXPECT_STREQ(fontWidthCache.slots[1].name, "arial");
    EXPECT_EQ(fontWidthCache.slots[3].size, 200);
}

TEST_F(FontWidths, SixteenthFontReplacesSlotZero) {
    for (int i = 0; i < FONT_WIDTH_SLOTS; ++i)
        ASSERT_EQ(selectFontWidths(("Times " + std::to_string(i)).c_str(), 12, 0), 0);
    size_t blocks = trackedBlockCount();
    ASSERT_EQ(selectFontWidths("Arial", 12, 0), 0);
    EXPECT_EQ(slotOf(fontWidthCache.current), 0);
    EXPECT_STREQ(fontWidthCache.slots[0].name, "Arial");
    EXPECT_EQ(getCharWidth('a'), 120);
    EXPECT_EQ(trackedBlockCount(), blocks);  // the old name was freed
    ASSERT_EQ(selectFontWidths("Courier", 12, 0), 0);  // and the next one again
    EXPECT_EQ(slotOf(fontWidthCache.current), 0);
    ASSERT_EQ(selectFontWidths("Times 1", 12, 0), 0);  // the others stay cached
    EXPECT_EQ(slotOf(fontWidthCache.current), 1);
    ASSERT_EQ(selectFontWidths("Arial", 12, 0), 0);  // pushed out: computed again
    EXPECT_EQ(slotOf(fontWidthCache.current), 0);
}

TEST_F(FontWidths, FailedTableAllocationIsTriedAgain) {
    size_t blocks = trackedBlockCount();
    useFailingAllocator(5, false);  // the fifth of the fifteen tables fails
    EXPECT_EQ(selectFontWidths("Arial", 12, 0), -1);
    EXPECT_EQ(trackedBlockCount(), blocks);  // the four obtained were given back
    EXPECT_EQ(fontWidthCache.current, nullptr);
    EXPECT_EQ(getCharWidth('W'), 120);
    EXPECT_EQ(getStringWidth("Wi"), 120);
    for (const FontWidthSlot& slot : fontWidthCache.slots) EXPECT_EQ(slot.widths, nullptr);

    useFailingAllocator(1, true);  // nothing at all
    EXPECT_EQ(selectFontWidths("Arial", 12, 0), -1);
    EXPECT_EQ(selectFontWidths("Arial", 12, 0), -1);
    EXPECT_EQ(getCharWidth('W'), 120);

    fontWidthCache.allocate = allocTracked;
    ASSERT_EQ(selectFontWidths("Arial", 12, 0), 0);
    EXPECT_EQ(getCharWidth('W'), 195);
    EXPECT_EQ(trackedBlockCount(), blocks + FONT_WIDTH_SLOTS + 1);
}

TEST_F(FontWidths, NameThatCannotBeCopiedLeavesTheSlotEmpty) {
    useFailingAllocator(FONT_WIDTH_SLOTS + 1, false);  // the first name copy
    ASSERT_EQ(selectFontWidths("Arial", 12, 0), 0);
    EXPECT_EQ(getCharWidth('W'), 195);  // the widths are current all the same
    EXPECT_EQ(fontWidthCache.slots[0].name, nullptr);
    ASSERT_EQ(selectFontWidths("Times", 12, 0), 0);  // slot 0 counts as empty
    EXPECT_EQ(slotOf(fontWidthCache.current), 0);
    EXPECT_STREQ(fontWidthCache.slots[0].name, "Times");
    EXPECT_EQ(getCharWidth('a'), 90);
}

TEST_F(FontWidths, FindTextNoCase) {
    struct Case {
        const char* text;
        const char* fragment;
        int at;  // -1: not found
    };
    const Case cases[] = {
        {"helvetica bold", "Helv", 0}, {"Arial Narrow", "ARIAL", 0}, {"New Courier", "courier", 4},
        {"xxHELVxx", "helv", 2},       {"Hel", "Helv", -1},          {"", "Helv", -1},
        {"abc", "", 0},                {"aab", "ab", 1},              {"Pic", "Pica", -1},
        {"\xE0\xC0", "\xC0", 1},       // only ASCII letters change case
        {"MS LINE", "MS Line", 0},
    };
    for (const Case& c : cases) {
        const char* got = findTextNoCase(c.text, c.fragment);
        if (c.at < 0)
            EXPECT_EQ(got, nullptr) << c.text << " / " << c.fragment;
        else
            EXPECT_EQ(got, c.text + c.at) << c.text << " / " << c.fragment;
    }
    EXPECT_EQ(findTextNoCase(nullptr, "a"), nullptr);
}

TEST_F(FontWidths, ToUpperAscii) {
    const int cases[][2] = {{'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {'`', '`'},
                            {'{', '{'}, {'1', '1'}, {0xE0, 0xE0}, {0, 0},    {-1, -1}};
    for (const auto& c : cases) EXPECT_EQ(toUpperAscii(c[0]), c[1]) << c[0];
}
