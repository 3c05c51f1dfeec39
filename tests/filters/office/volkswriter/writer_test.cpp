// The Volkswriter writer's tables and layout bytes in process.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "docstream/vocabulary.h"
#include "filters/office/volkswriter/writer.h"

namespace vw = volkswriter;

namespace {

TEST(VolkswriterTables, RowsAndConditions) {
    ASSERT_EQ(vw::CONTROL_ROWS, 69u);
    ASSERT_EQ(vw::DOT_COMMAND_ROWS, 20u);
    // Only the note rows serve some dialects; every other row serves all.
    const std::set<TokenCode> notes = {TOKEN_KEEP_TOGETHER_OFF, TOKEN_NOTE_START, TOKEN_SECOND_NOTE_START,
                                       TOKEN_NOTE_END, TOKEN_SECOND_NOTE_END};
    std::set<TokenCode> codes;
    for (size_t i = 0; i < vw::CONTROL_ROWS; ++i) {
        const auto& row = vw::controlRows[i];
        EXPECT_EQ(row.condition, notes.count(row.code) ? 2 : 0) << i;
        EXPECT_TRUE(codes.insert(row.code).second) << "row " << i << " repeats a token";
        EXPECT_NE(findRecordKind(row.code), nullptr) << i;
    }
    EXPECT_EQ(vw::controlRows[0].code, TOKEN_HARD_NEW_LINE);
    EXPECT_EQ(vw::controlRows[68].code, TOKEN_TAB);
    EXPECT_EQ(vw::controlRows[68].handler, vw::controlRows[57].handler);
    EXPECT_EQ(vw::controlRows[68].outputByte, vw::NO_OUTPUT_BYTE);
    // A dot command row never takes a token of table A; only the dot lines share one.
    int shared = 0;
    for (size_t i = 0; i < vw::DOT_COMMAND_ROWS; ++i) {
        EXPECT_EQ(codes.count(vw::dotCommandRows[i].code), 0u) << i;
        for (size_t j = i + 1; j < vw::DOT_COMMAND_ROWS; ++j)
            if (vw::dotCommandRows[i].code == vw::dotCommandRows[j].code) {
                ++shared;
                EXPECT_NE(vw::dotCommandRows[i].variant, vw::dotCommandRows[j].variant);
            }
    }
    EXPECT_EQ(shared, 1);
}

std::string markers(const vw::VolkswriterLayout& l) {
    char text[1024];
    const size_t n = vw::layoutMarkers(l, text, sizeof text);
    return std::string(text, n);
}

TEST(VolkswriterLayouts, Markers) {
    vw::VolkswriterLayout l;
    EXPECT_EQ(markers(l), "\\01;+05;+0F;+19;+23;+2D;+37;/41;");
    // A first-line indent apart from the hanging one, kinds, a tab under a marker and at 0.
    l.firstIndent = 4;
    l.hangingIndent = 2;
    l.tabCount = 5;
    const uint8_t columns[] = {0, 3, 5, 7, 9};
    const uint8_t kinds[] = {'N', 'N', 'D', 'C', 'R'};
    std::memcpy(l.tabColumns, columns, 5);
    std::memcpy(l.tabKinds, kinds, 5);
    EXPECT_EQ(markers(l), "\\03;#05;!07;<09;/41;");
    // Extra columns move '/' into the first column and mark the right margin with '|'.
    l = vw::VolkswriterLayout{};
    l.tabCount = 0;
    l.extraColumns = 1;
    EXPECT_EQ(markers(l), "\\01;/1F;|41;");  // w = (65 - 1) / 2 = 32
    l.rightMargin = 4;
    EXPECT_EQ(markers(l), "\\01;/03;|04;");  // w = 1: s + 2
    // Columns past 239 are not listed.
    l = vw::VolkswriterLayout{};
    l.tabCount = 0;
    l.leftMargin = 240;
    l.rightMargin = 255;
    EXPECT_EQ(markers(l), "");
}

TEST(VolkswriterLayouts, Bytes) {
    uint8_t b[vw::LAYOUT_BYTES];
    vw::PageSettings page;
    vw::VolkswriterLayout l;
    vw::layoutBytes(l, page, b);
    EXPECT_EQ(b[5], 66);
    EXPECT_EQ(b[23], 6);
    EXPECT_EQ(b[24], 60);  // q = 1000
    EXPECT_EQ(b[290], 6);
    EXPECT_EQ(b[40], '\\');
    EXPECT_EQ(b[40 + 4], '+');
    EXPECT_EQ(b[40 + 64], '/');
    EXPECT_EQ(b[40 + 65], '-');
    // Page settings: OL 1100 -> 66, OJ 50 -> 3, OC 200 -> 12, OQ set: q = OL - OQ.
    page.ol = 1100;
    page.oj = 50;
    page.oc = 200;
    page.oq = 100;
    page.ll = 250;
    page.le = 120;
    l.justify = 1;
    l.rp = 0x1234;
    vw::layoutBytes(l, page, b);
    EXPECT_EQ(b[5], 66);
    EXPECT_EQ(b[7], 0x34);
    EXPECT_EQ(b[11], 25);
    EXPECT_EQ(b[23], 3);
    EXPECT_EQ(b[24], 60);  // 1000 / 10 * 6 / 10
    EXPECT_EQ(b[31], 1);
    EXPECT_EQ(b[290], 12);
    EXPECT_EQ(b[291], 12);
    // OJ below 17 gives 0 sixths: 1. No OQ: the second vertical value + OC.
    page.oj = 10;
    page.oq = vw::PAGE_UNSET;
    page.secondVertical = 800;
    vw::layoutBytes(l, page, b);
    EXPECT_EQ(b[23], 1);
    EXPECT_EQ(b[24], 60);  // 800 + 200
    // A decimal stop is '.', a first-line indent '#', a stop under a marker passed over.
    l.firstIndent = 3;
    l.tabKinds[0] = 'D';
    l.tabColumns[1] = 1;
    vw::layoutBytes(l, page, b);
    EXPECT_EQ(b[40 + 3], '#');
    EXPECT_EQ(b[40 + 4], '.');
    EXPECT_EQ(b[40], '\\');
    // The default layout of an empty document.
    vw::layoutBytes(vw::defaultTrailerLayout(), vw::PageSettings{}, b);
    EXPECT_EQ(b[8], 10);
    EXPECT_EQ(b[40 + 9], '\\');
    EXPECT_EQ(b[40 + 73], '/');
    EXPECT_EQ(b[40 + 4], '+');
    EXPECT_EQ(b[40 + 194], '+');
    EXPECT_EQ(b[40 + 199], '-');
}

}  // namespace
