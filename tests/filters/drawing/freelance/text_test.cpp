// The Freelance reader's text blocks: markup, attribute codes and styles, the
// layout of runs into lines, alignment and the bullet shapes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/drawing/freelance/freelance.h"
#include "kernel/fontwidth.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

class FreelanceText : public gfxtest::GraphicsTest {
protected:
    FreelanceReaderState& S = freelanceReader;
    TextBlock b;
    void SetUp() override {
        GraphicsTest::SetUp();
        resetFreelanceReaderState();
        resetFontWidths();
    }
    void TearDown() override {
        b = TextBlock{};
        GraphicsTest::TearDown();
    }
    void markup(const std::string& raw) {
        b = TextBlock{};
        parseTextMarkup(b, reinterpret_cast<const uint8_t*>(raw.data()), static_cast<uint32_t>(raw.size()));
    }
    std::string piece(const TextLineNode& n) const { return std::string(b.cleaned + n.start, n.length); }
    // One run of the text laid out from x 0 in a box of the width.
    void layOut(const std::string& text, int32_t boxWidth, int16_t size = 400, int32_t follow = 0) {
        b = TextBlock{};
        b.cleaned = static_cast<char*>(allocTracked(text.size() + 1));
        std::memcpy(b.cleaned, text.data(), text.size());
        b.cleanedLength = static_cast<uint32_t>(text.size());
        TextRun run{};
        run.length = b.cleanedLength;
        run.fontName = "Arial";
        run.size = size;
        run.boxWidth = boxWidth;
        run.xFollow = follow;
        run.line = b.line;
        layOutTextRun(b, run);
        closeTextLine(b);
    }
};

TEST_F(FreelanceText, MarkupToCleanedTextCodesAndMarks) {
    const struct {
        const char* raw;
        const char* cleaned;
        const char* code;
        std::vector<uint32_t> marks;  // position x 2 + kind
        std::vector<uint32_t> nodes;  // positions
    } cases[] = {
        {"A<=B", "AB", "", {2}, {UINT32_MAX}},
        {"A<-B", "AB", "", {3}, {UINT32_MAX}},
        {"A<=<=B", "AB", "", {2, 2}, {UINT32_MAX}},
        {"x<|y", "x     y", "", {}, {UINT32_MAX}},
        {"a<<b", "a<b", "", {}, {UINT32_MAX}},
        {"<fs=300+f2=5>Big", "Big", "<fs=300+f2=5>", {}, {0}},
        {"a<S>b<fe=1>c", "abc", "<S><fe=1>", {}, {1, 2}},
        {"open <fs=3", "open ", "<fs=3", {}, {5}},
        {"end<", "end", "<", {}, {3}},
        {"<=", "", "", {0}, {UINT32_MAX}},
    };
    for (const auto& c : cases) {
        markup(c.raw);
        EXPECT_EQ(std::string(b.cleaned, b.cleanedLength), c.cleaned) << c.raw;
        EXPECT_EQ(std::string(b.code, b.codeLength), c.code) << c.raw;
        std::vector<uint32_t> marks, nodes;
        for (uint32_t i = 0; i < b.markCount; ++i) marks.push_back(2 * b.marks[i].position + b.marks[i].kind);
        for (uint32_t i = 0; i < b.nodeCount; ++i) nodes.push_back(b.nodes[i].position);
        EXPECT_EQ(marks, c.marks) << c.raw;
        EXPECT_EQ(nodes, c.nodes) << c.raw;
    }
}

TEST_F(FreelanceText, AttributeCodesStylesAndPassingOn) {
    TextStyle table[3] = {};
    std::strcpy(table[1].fontName, "Times");
    table[1].values[STYLE_FS] = 250;
    table[1].values[STYLE_BZ] = 60;
    table[2].values[STYLE_BS] = 1;
    table[2].values[STYLE_BZ] = 60;
    S.styles = table;
    S.styleCount = 3;
    markup("<fs=300+bz=40+fe=51+fn=Courier New+f2=7>a<Head>b<bs=1>c<zz=4+fs=x12>d");
    BlockStyleEntry entries[1] = {{"Head", 1}};
    b.entries = entries;
    b.entryCount = 1;
    parseAttributeCode(b, 0);
    const TextAttributes& a = b.nodes[0];
    EXPECT_EQ(a.values[STYLE_FS], 300);
    EXPECT_EQ(a.values[STYLE_BZ], 80);           // doubled
    EXPECT_EQ(a.values[STYLE_FE], 1 | 2 | 4 | 8);  // 0x33: 0x20 0x10 0x02 0x01
    EXPECT_EQ(a.values[STYLE_F2], 7);
    EXPECT_STREQ(a.fontName, "Courier New");
    passAttributesOn(b, 0);
    EXPECT_STREQ(b.nodes[1].fontName, "Courier New");
    parseAttributeCode(b, 1);  // the block style "Head": table entry 1
    EXPECT_STREQ(b.nodes[1].fontName, "Times");
    EXPECT_EQ(b.nodes[1].values[STYLE_FS], 250);
    EXPECT_EQ(b.nodes[1].values[STYLE_BZ], 120);
    passAttributesOn(b, 1);
    parseAttributeCode(b, 2);
    EXPECT_EQ(b.nodes[2].values[STYLE_BS], 1);
    passAttributesOn(b, 2);
    EXPECT_EQ(b.nodes[3].values[STYLE_BZ], 0);  // "bs" passed on: no bullet size
    parseAttributeCode(b, 3);
    EXPECT_EQ(b.nodes[3].values[STYLE_FS], 12);  // digits only
    applyStyle(b.nodes[3], 2);
    EXPECT_EQ(b.nodes[3].values[STYLE_BZ], 0);
    applyStyle(b.nodes[3], 3);  // beyond the table: kept
    EXPECT_EQ(b.nodes[3].values[STYLE_BS], 1);
    S.styles = nullptr;
    b.entries = nullptr;
}

TEST_F(FreelanceText, RunOverflowingAtItsThirdWordWraps) {
    const int32_t two = measureRunWidth("aaa bbb", "Arial", 400);
    const int32_t three = measureRunWidth("aaa bbb ccc", "Arial", 400);
    ASSERT_GT(three, two + 3);
    layOut("aaa bbb ccc", two + (three - two) / 3, 400, 150);
    ASSERT_EQ(b.lineCount, 2u);
    EXPECT_EQ(piece(b.lines[0]), "aaa bbb");
    EXPECT_EQ(b.lines[0].lineWidth, two);
    EXPECT_EQ(piece(b.lines[1]), "ccc");
    EXPECT_EQ(b.lines[1].x, 150);
    EXPECT_TRUE(b.lines[1].noBullet);
    EXPECT_EQ(b.lines[1].y, 400);
    // It fits whole in a box of its width.
    layOut("aaa bbb ccc", three);
    EXPECT_EQ(b.lineCount, 1u);
}

TEST_F(FreelanceText, WordsWiderThanTheRoomAndBoxesWithoutRoom) {
    // A first word wider than the box stays on its line; so does each word
    // when the box has no room at all; the layout always ends.
    layOut("Supercalifragilistic expialidocious", 10);
    ASSERT_EQ(b.lineCount, 2u);
    EXPECT_EQ(piece(b.lines[0]), "Supercalifragilistic");
    EXPECT_EQ(piece(b.lines[1]), "expialidocious");
    layOut("A b c", -990);
    ASSERT_EQ(b.lineCount, 3u);
    EXPECT_EQ(piece(b.lines[2]), "c");
}

TEST_F(FreelanceText, RunAboveSixteenBitsOfTwipsWraps) {
    // 400 words at 32 points: far above 65535 twips in all; every line keeps
    // to the box and no character is lost.
    std::string text;
    for (int i = 0; i < 400; ++i) text += (i ? " " : "") + std::string("word") + std::to_string(i % 10);
    const int32_t box = 5000;
    layOut(text, box);
    ASSERT_GT(b.lineCount, 10u);
    std::string joined;
    for (uint32_t i = 0; i < b.lineCount; ++i) {
        EXPECT_LE(b.lines[i].x + b.lines[i].width, box) << i;
        joined += (i ? " " : "") + piece(b.lines[i]);
    }
    EXPECT_EQ(joined, text);
    // A long run of blanks is laid out in time linear in its length.
    layOut(std::string(100000, ' '), 4000);
    EXPECT_GT(b.lineCount, 100u);
}

TEST_F(FreelanceText, MeasureRunWidthSumsInThirtyTwoBits) {
    // 500 'W' at 74 points: 16-bit sums would wrap; the width keeps growing.
    const std::string w500(500, 'W'), w1000(1000, 'W');
    const int32_t a = measureRunWidth(w500.c_str(), "Arial", 914);
    const int32_t c = measureRunWidth(w1000.c_str(), "Arial", 914);
    EXPECT_GT(a, 65535 * 888 / 1440);
    EXPECT_GT(c, a);
    selectFontWidths("Arial", 74, 0);
    EXPECT_EQ(a, static_cast<int32_t>((uint64_t{getCharWidth('W')} * 500 + getCharWidth(' ')) * 888 / 1440));
}

TEST_F(FreelanceText, BulletShapesAsTheirTable) {
    const int counts[BULLET_SHAPES] = {4, 4, 5, 5, 76, 5, 13, 11, 17, 7, 8, 5, 5, 5, 2, 0};
    const int16_t sizes[BULLET_SHAPES][2] = {{3279, 2414}, {3279, 2414}, {3480, 3480}, {3480, 3480}, {2599, 2148},
                                             {1956, 1953}, {3105, 3162}, {3124, 2602}, {3169, 3109}, {4349, 3436},
                                             {3028, 1762}, {1474, 341},   {2158, 1572}, {2158, 1572}, {512, 512},
                                             {512, 512}};
    for (size_t k = 0; k < BULLET_SHAPES; ++k) {
        EXPECT_EQ(BulletShapes[k].count, counts[k]) << k + 1;
        EXPECT_EQ(BulletShapes[k].width, sizes[k][0]) << k + 1;
        EXPECT_EQ(BulletShapes[k].height, sizes[k][1]) << k + 1;
    }
    const BulletShape& five = BulletShapes[4];
    EXPECT_EQ(five.points[0], 239);
    EXPECT_EQ(five.points[2 * 75], 239);
    EXPECT_EQ(five.points[2 * 75 + 1], 5);
    EXPECT_EQ(five.points[2 * 37], 2381);
    const BulletShape& nine = BulletShapes[8];
    for (int i = 13; i < 17; ++i) EXPECT_EQ(nine.points[2 * i] | nine.points[2 * i + 1], 0) << i;
    EXPECT_EQ(std::vector<int16_t>(BulletShapes[15].points, BulletShapes[15].points + 4),
              (std::vector<int16_t>{256, 256, 256, 256}));

    // Kind 1 at (1200, 2600), size 200, line height 400: l 200, u 6, origin (900, 2800).
    openGraphicsOutput(at("s.int").c_str());
    drawBulletShape(1, 200, 400, 1200, 2600);
    drawBulletShape(16, 200, 400, 1200, 2600);  // u = 200 x 100 / 512 = 39
    closeGraphicsFiles();
    const std::string d = gfxtest::slurp(at("s.int"));
    ASSERT_GE(d.size(), 3u + 18 + 3 + 8);
    EXPECT_EQ(gfxtest::hex(d.substr(0, 21)),
              gfxtest::hex(std::string("\x10\x00\x12\x04\x00", 5) + std::string("\x84\x03\x80\x0b\x48\x04\x3a\x0b\x85\x03\xf0\x0a\x84\x03\x80\x0b", 16)));
    // ellipse: centre (900 + 99, 2800 + 99), radii 99
    EXPECT_EQ(gfxtest::hex(d.substr(21)), gfxtest::hex(std::string("\x13\x00\x08\xe7\x03\x53\x0b\x63\x00\x63\x00", 11)));
}

}  // namespace
