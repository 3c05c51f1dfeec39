// The DXF writer's number and group texts, and its entities over small
// intermediates, as (code, value) groups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filters/cad/dxf/dxfwriter.h"
#include "filters/cad/entitytext.h"
#include "gfxlib/interp.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

using Groups = std::vector<std::pair<std::string, std::string>>;

using gfxtest::brush;
using gfxtest::le16;
using gfxtest::pen;
using gfxtest::rec;
using gfxtest::words;
// 1000 units an inch: points come out in thousandths.
std::string intermediate(const std::string& body) {
    // Puts the body between a signature of 18 bytes, counting its NUL, a frame of 4000 by 3000
    // units, and the end record.
    return rec(31, std::string("VLG Graphics File\0", 18)) + rec(1, words({999, 1000, 0, 0, 4000, 3000})) + body +
           rec(0xFFFF);
}

// Lines are CR LF pairs; every group is a code line and a value line.
Groups groupsOf(const std::string& s) {
    // A line without CR LF fails the test and ends the splitting, but the lines before it are
    // still paired. An odd last line has no partner and is left out.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF";
            break;
        }
        lines.push_back(s.substr(at, end - at));
        at = end + 2;
    }
    Groups g;
    for (size_t i = 0; i + 1 < lines.size(); i += 2) g.push_back({lines[i], lines[i + 1]});
    return g;
}

// The entities: each a list of its groups, from its 0 group on.
std::vector<Groups> entitiesOf(const Groups& g) {
    // Cuts the section at its 0 groups, so a polyline's VERTEX and SEQEND come out as entries of
    // their own. ENDSEC counts only once ENTITIES was seen, so the ends of earlier sections do not
    // stop the search.
    std::vector<Groups> out;
    bool inEntities = false;
    for (const auto& p : g) {
        if (p.first == "  2" && p.second == "ENTITIES") {
            inEntities = true;
            continue;
        }
        if (!inEntities) continue;
        if (p.first == "  0") {
            if (p.second == "ENDSEC") break;
            out.push_back({});
        }
        if (!out.empty()) out.back().push_back(p);
    }
    return out;
}

// Gives the first group with that code. The code is compared with its padding, so callers pass "
// 62", not "62". The text "(none)" keeps a missing group apart from an empty value.
std::string value(const Groups& entity, const char* code) {
    for (const auto& p : entity)
        if (p.first == code) return p.second;
    return "(none)";
}

// write() takes a body through the whole path: intermediate file, runDxfWriter(), closed output,
// groups, entities. The writer's state is global, so SetUp() resets it to keep tests apart.
class DxfWriter : public gfxtest::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        dxf::resetDxfWriterState();
    }
    std::vector<Groups> write(const std::string& body) {
        gfxtest::spit(at("in.int"), intermediate(body));
        openGraphicsInput(at("in.int").c_str());
        openGraphicsOutput(at("out.dxf").c_str());
        EXPECT_EQ(dxf::runDxfWriter(), 0);
        closeGraphicsFiles();
        return entitiesOf(groupsOf(gfxtest::slurp(at("out.dxf"))));
    }
};

TEST(DxfNumbers, RealTexts) {
    const struct {
        // Digits are cut after the twelfth, not rounded: 3.82e-06 is stored a little below that
        // value and ends in 3819999. 3.80e-06 is small enough to count as zero, and 1e300 takes an
        // exponent.
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},   {-0.0, "0.0"},    {3.80e-06, "0.0"},   {-3.80e-06, "0.0"}, {3.82e-06, "0.000003819999"},
        {1.0, "1.0"},   {0.0009765625, "0.0009765625"}, {0.01, "0.01"},   {-2.5, "-2.5"},      {360.0, "360.0"},   {2e15, "2000000000000000.0"},
        {-3e15, "-3000000000000000.0"},   {1e300, "1.0E300"},  {NAN, "0.0"},       {INFINITY, "0.0"},
        {-INFINITY, "0.0"},
    };
    for (const auto& c : cases) {
        char buffer[cadtext::NUMBER_BUFFER_AREA];
        EXPECT_STREQ(dxf::formatDxfReal(buffer, c.value), c.text) << c.value;
    }
}

TEST(DxfNumbers, WrappedAngles) {
    // This is 2 pi rounded to eleven decimals, and the 1e6 case depends on it. That input is about
    // 159154 turns, so the difference of 4e-13 from a full-precision 2 pi would add up to about
    // 6.6e-8, well over the tolerance of 1e-9.
    const double turn = 6.28318530718;
    const struct {
        double in, out;
    } cases[] = {{0.0, 0.0}, {1.0, 1.0}, {-1.0, turn - 1.0}, {turn, 0.0}, {turn + 1.0, 1.0}, {-3 * turn + 0.5, 0.5},
                 {1e6, std::fmod(1e6, turn)}};
    for (const auto& c : cases) EXPECT_NEAR(dxf::wrapAngle(c.in), c.out, 1e-9) << c.in;
    EXPECT_TRUE(std::isnan(dxf::wrapAngle(NAN)));
}

TEST(DxfNumbers, RightAlignedDigits) {
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {{0, "      0"}, {7, "      7"}, {-1, "     -1"}, {1000, "   1000"}, {-32768, "-32768"}};
    for (const auto& c : cases) {
        char field[8];
        std::memset(field, ' ', 7);
        field[7] = '\0';
        // The pointer names the column of the last digit and the number grows to the left. Unlike
        // cadtext::putRightAlignedNumber(), a zero writes its digit.
        dxf::putRightAlignedDigits(field + 6, c.value);
        EXPECT_STREQ(field + (std::strlen(c.text) == 6 ? 1 : 0), c.text) << c.value;
    }
}

TEST_F(DxfWriter, GroupCodesAreRightAligned) {
    openGraphicsOutput(at("codes.dxf").c_str());
    // The width steps from three columns to four at 999: 998 has no blank in front, 999 has one.
    const int16_t codes[] = {0, 1, 10, 62, 998, 999, 1000, 1071, -1};
    for (int16_t c : codes) dxf::putDxfGroup(c, "v");
    closeGraphicsFiles();
    EXPECT_EQ(gfxtest::slurp(at("codes.dxf")),
              "  0\r\nv\r\n  1\r\nv\r\n 10\r\nv\r\n 62\r\nv\r\n998\r\nv\r\n 999\r\nv\r\n1000\r\nv\r\n1071\r\nv\r\n"
              " -1\r\nv\r\n");
}

TEST_F(DxfWriter, ColoursOfPensAndBrushes) {
    const struct {
        std::string records;
        const char* colour;
    } cases[] = {
        {brush(1, 0xFF0000) + pen(1, 0x000000, 0), "1"},  // black pen, red brush: the brush's
        {pen(1, 0x000000, 0), "7"},                       // black pen, no brush colour
        {pen(1, 0x0000FF, 0), "5"},
        {pen(1, 0xF0F000, 0), "2"},
        {pen(1, 0x00FF00, 0) + brush(1, 0xFF00FF), "6"},  // a brush sets the colour too
        {brush(1, 0x000000) + pen(1, 0x101010, 0), "7"},  // black becomes white
    };
    for (const auto& c : cases) {
        // The pen and brush of one case must not reach the next, so the fixture is rebuilt by
        // hand. If the ASSERT leaves the test early, the framework's own TearDown() still runs.
        SetUp();
        auto e = write(c.records + rec(9, words({1000, 1000})));
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(value(e[0], " 62"), c.colour);
        TearDown();
    }
}

TEST_F(DxfWriter, EntitiesAndTheirGroups) {
    // Record 14 becomes four LINEs, record 15 a POLYLINE with three VERTEX entries and a SEQEND.
    // Record 19 gives a CIRCLE for equal radii and a POLYLINE for unequal ones. The indices below
    // follow from this: 5 polyline, 9 its SEQEND, 10 circle, 11 arc, 13 the first vertex of the
    // ellipse.
    auto e = write(pen(1, 0x00FF00, 10) + rec(8, words({500, 500})) + rec(9, words({1000, 2000})) +
                   rec(14, words({0, 0, 1000, 500})) + rec(15, words({3, 0, 0, 1000, 0, 1000, 1000})) +
                   rec(19, words({2000, 1000, 1000, 1000})) +
                   // an arc whose start and end points are equal: the whole turn
                   rec(17, words({2000, 1000, 1000, 1000, 3000, 1000, 3000, 1000})) +
                   rec(19, words({0, 0, 2000, 1000})) +
                   rec(23, le16(10000) + std::string("Helvetica\0", 10)) +
                   rec(24, words({0, 0}) + std::string("Hi\0", 3)));
    std::vector<std::string> names;
    for (const auto& x : e) names.push_back(x[0].second);
    const std::vector<std::string> want = {"LINE", "LINE", "LINE", "LINE", "LINE", "POLYLINE", "VERTEX",
                                           "VERTEX", "VERTEX", "SEQEND", "CIRCLE", "ARC", "POLYLINE"};
    ASSERT_GE(names.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + want.size()), want);
    // Layer, colour and width first, in this order.
    EXPECT_EQ(e[0], (Groups{{"  0", "LINE"}, {"  8", "0main"}, {" 62", "3"}, {" 39", "0.01"}, {" 10", "0.5"},
                            {" 20", "0.5"}, {" 30", "0.0"}, {" 11", "1.0"}, {" 21", "2.0"}, {" 31", "0.0"}}));
    EXPECT_EQ(value(e[5], " 66"), "1");
    EXPECT_EQ(e[9], (Groups{{"  0", "SEQEND"}}));
    EXPECT_EQ(value(e[10], " 40"), "1.0");
    EXPECT_EQ(value(e[11], " 50"), "0.0");
    EXPECT_EQ(value(e[11], " 51"), "360.0");
    // Radii 2 and 1: 21 vertices 0.3 apart from angle 0, then the one at 2 pi.
    size_t i = 13, vertices = 0;
    for (; i < e.size() && e[i][0].second == "VERTEX"; ++i, ++vertices) {
        // 20 * 0.3 = 6.0 is still inside the turn and 21 * 0.3 = 6.3 is past it, so the 22nd
        // vertex sits on the turn itself and closes the curve.
        const double t = vertices < 21 ? vertices * 0.3 : 6.28318530718;
        EXPECT_NEAR(std::stod(value(e[i], " 10")), 2 * std::cos(t), 1e-9) << vertices;
        // The wider tolerance leaves room for small values that the writer turns into 0.0.
        EXPECT_NEAR(std::stod(value(e[i], " 20")), std::sin(t), 1e-5) << vertices;
    }
    EXPECT_EQ(vertices, 22u);
    ASSERT_LT(i + 1, e.size());
    EXPECT_EQ(e[i][0].second, "SEQEND");
    // Size 10, angle 0: height 6, moved 4 along 2 degrees, the negated angle.
    const Groups& text = e[i + 1];
    EXPECT_EQ(text[0].second, "TEXT");
    // 10000 units are 10 inches; the height is 0.6 of that and the shift 0.4 of it.
    EXPECT_EQ(value(text, " 40"), "6.0");
    EXPECT_EQ(value(text, " 50"), "0.0");
    EXPECT_NEAR(std::stod(value(text, " 10")), 4 * std::cos(2 * 0.017453292519944444), 1e-9);
    EXPECT_NEAR(std::stod(value(text, " 20")), 4 * std::sin(2 * 0.017453292519944444), 1e-9);
    EXPECT_EQ(value(text, "  1"), "Hi");
}

TEST_F(DxfWriter, TextAnglesAndControlBytes) {
    // The literal is split before c because \x01c would be one hex escape. Its 11 bytes reach
    // beyond the NUL, where the text must end. Angles are hundredths of a degree: 9000 gives
    // -90.0, and 0xFFFF is 65535 and gives -655.35, where a signed reading would give 0.01.
    auto e = write(rec(23, le16(1000) + std::string("Times\0", 6)) + rec(22, le16(9000)) +
                   rec(24, words({0, 0}) + std::string("a\r\nb\x7f\x01" "c\0tail", 11)) + rec(22, le16(0xFFFF)) +
                   rec(24, words({0, 0}) + std::string("x\0", 2)));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(value(e[0], " 50"), "-90.0");
    EXPECT_EQ(value(e[0], "  1"), "a  b  c");
    // Moved 0.4 along (2 - 90) degrees.
    EXPECT_NEAR(std::stod(value(e[0], " 10")), 0.4 * std::cos(-88 * 0.017453292519944444), 1e-9);
    EXPECT_NEAR(std::stod(value(e[0], " 20")), 0.4 * std::sin(-88 * 0.017453292519944444), 1e-9);
    // The angle word is unsigned.
    EXPECT_EQ(value(e[1], " 50"), "-655.35");
}

TEST_F(DxfWriter, HeaderOfTheFirstFrameAndOneSectionChange) {
    // The second frame is twice the size of the first. The writer is run by hand because write()
    // gives back the entities alone, and the header is wanted too.
    gfxtest::spit(at("in.int"), intermediate(rec(9, words({1000, 0})) + rec(1, words({999, 1000, 0, 0, 8000, 6000})) +
                                             rec(9, words({2000, 0}))));
    openGraphicsInput(at("in.int").c_str());
    openGraphicsOutput(at("out.dxf").c_str());
    EXPECT_EQ(dxf::runDxfWriter(), 0);
    closeGraphicsFiles();
    const Groups g = groupsOf(gfxtest::slurp(at("out.dxf")));
    const Groups head(g.begin(), g.begin() + 18);
    // The extents are those of the first frame, 4000 and 3000 thousandths; the second frame's 8.0
    // and 6.0 must not show.
    EXPECT_EQ(head, (Groups{{"  0", "SECTION"}, {"  2", "HEADER"}, {"  9", "$EXTMIN"}, {" 10", "0.0"},
                            {" 20", "0.0"}, {" 30", "0"}, {"  9", "$EXTMAX"}, {" 10", "4.0"}, {" 20", "3.0"},
                            {" 30", "0"}, {"  0", "ENDSEC"}, {"  0", "SECTION"}, {"  2", "TABLES"},
                            {"  0", "ENDSEC"}, {"  0", "SECTION"}, {"  2", "ENTITIES"}, {"  0", "LINE"},
                            {"  8", "0main"}}));
    int sections = 0;
    for (const auto& p : g) sections += p.second == "SECTION";
    // HEADER, TABLES and ENTITIES make three: the second frame opens no section, and its line
    // joins the first one in ENTITIES.
    EXPECT_EQ(sections, 3);
    EXPECT_EQ(entitiesOf(g).size(), 2u);
    EXPECT_EQ(g.back(), (std::pair<std::string, std::string>{"  0", "EOF"}));
}

}  // namespace
