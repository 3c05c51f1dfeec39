#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "kernel/codepage.h"
#include "platform/dos/dos.h"

namespace {

struct Conversion {
    int from, to, c, want;
};

void expectConversions(const Conversion* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Conversion& k = cases[i];
        EXPECT_EQ(convertCodePageChar(k.from, k.to, k.c), k.want)
            << k.c << " from " << k.from << " to " << k.to;
    }
}

}  // namespace

TEST(CodePage, ColumnsOfTheTenPages) {
    const int pages[] = {437, 9999, 850, 819, 8591, 9998, 8592, 9997, 852, 1250};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(findCodePageColumn(pages[k]), k);
    for (int page : {0, 1, 1252, 65535, -437, 437 + 65536}) EXPECT_EQ(findCodePageColumn(page), -1) << page;
}

TEST(CodePage, ConversionRules) {
    const Conversion cases[] = {
        {437, 8591, 128, 199},   // C cedilla
        {8591, 9999, 199, 130},
        {437, 9998, 97, -1},     // ASCII is searched when the symbol page is involved
        {437, 9998, 224, 97},    // alpha
        {9998, 437, 97, 224},
        {437, 9999, 179, 124},   // box line: the substitute
        {437, 8592, 196, '-'},
        {850, 850, 0, 0},        // within one page everything is unchanged
        {850, 850, 200, 200},
        {850, 850, 255, 255},
        {850, 850, 300, 300},
        {9998, 9998, 65, 65},
        {437, 1250, 65, 65},     // ASCII is common to the other eight pages
        {9999, 852, 127, 127},
        {437, 9997, 65, -1},
        {9997, 437, 1, 71},      // the private page's first character: 'G'
        {9997, 8592, 4, 'i'},
        {9997, 437, 7, 0},
        {437, 9997, 71, -1},
        {437, 850, 7, 7},        // the bullet as a display glyph
        {437, 8591, 7, '*'},
        {437, 8591, 21, 167},    // the section sign
        {437, 1250, 20, 182},    // the pilcrow
        {437, 850, 10, -1},      // control codes have no row
        {437, 850, 0, -1},
        {850, 437, 189, 155},    // cent sign
        {437, 1250, 249, 95},    // substitute of the bullet operator
        {9999, 437, 165, 249},   // the first row wins
        {1250, 852, 188, 76},    // L with caron: page 1250's only
        {1250, 8592, 190, 'l'},
    };
    expectConversions(cases, std::size(cases));
}

TEST(CodePage, UnknownPagesAndWideCharacters) {
    const Conversion cases[] = {
        {437, 1252, 200, -1},  {1252, 437, 200, -1}, {437, 1252, 65, 65}, {1252, 9998, 65, -1},
        {9997, 1252, 1, -1},   {0, 437, 128, -1},    {65535, 850, 255, -1}, {1252, 1252, 200, 200},
        {437, 8591, 128 + 256, 199},  // the search takes the low 8 bits
        {437, 8591, -128, 199},
        {437, 8591, 65 + 256, -1},    // outside 32-127, so searched: no row holds 'A'
    };
    expectConversions(cases, std::size(cases));
}

TEST(CodePage, TellingRows) {
    struct Row {
        size_t index;
        CodePageRow row;
    };
    const Row rows[] = {
        {0, {{128, 130, 128, 199, 199, 0, 199, 0, 128, 199}, 0x035F}},
        {51, {{179, 124, 179, 124, 124, 189, 124, 0, 179, 124}, 0x0125}},
        {96, {{224, 97, 97, 0, 0, 97, 0, 0, 0, 0}, 0x0021}},
        {121, {{249, 165, 250, 149, 183, 215, 255, 0, 0, 95}, 0x007F}},
        {127, {{7, 161, 7, 149, 42, 183, 42, 0, 7, 149}, 0x012F}},
        {268, {{71, 71, 71, 71, 71, 0, 71, 1, 71, 71}, 0x0080}},
        {275, {{76, 76, 76, 76, 76, 0, 76, 0, 76, 188}, 0x0200}},
    };
    for (const Row& r : rows) {
        const CodePageRow& got = CodePageTable[r.index];
        for (int k = 0; k < CODE_PAGE_COLUMNS; ++k) EXPECT_EQ(got.chars[k], r.row.chars[k]) << r.index << "/" << k;
        EXPECT_EQ(got.mask, r.row.mask) << r.index;
    }
}

TEST(CodePage, SystemCodePageFromTheSetting) {
    const char* old = std::getenv("QUORVEX_CODEPAGE");
    std::optional<std::string> saved;
    if (old) saved = old;
    struct Case {
        const char* setting;  // null: not set
        int want;
    };
    const Case cases[] = {
        {nullptr, 437}, {"850", 850}, {"1250", 1250}, {"65535", 65535}, {"abc", 437}, {"", 437},
        {"85x", 437},   {"-850", 437}, {" 850", 437}, {"0", 437},       {"65536", 437},
        {"99999999999999999999", 437},
    };
    for (const Case& c : cases) {
        if (c.setting)
            setenv("QUORVEX_CODEPAGE", c.setting, 1);
        else
            unsetenv("QUORVEX_CODEPAGE");
        EXPECT_EQ(getSystemCodePage(), c.want) << (c.setting ? c.setting : "(unset)");
    }
    // DOS before 3.30 has no global code page: 437 without asking.
    setenv("QUORVEX_CODEPAGE", "850", 1);
    const struct {
        DosVersion version;
        int want;
    } versions[] = {{{5, 0}, 850}, {{4, 1}, 850}, {{3, 30}, 850}, {{3, 20}, 437}, {{2, 11}, 437}};
    for (const auto& v : versions) {
        dosTestSetVersion(&v.version);
        EXPECT_EQ(getSystemCodePage(), v.want) << int(v.version.major) << "." << int(v.version.minor);
    }
    dosTestSetVersion(nullptr);
    if (saved)
        setenv("QUORVEX_CODEPAGE", saved->c_str(), 1);
    else
        unsetenv("QUORVEX_CODEPAGE");
}
