// The HP-GL writer's texts over small intermediates and the reader's records
// over small plotter programs; the three-decimal real writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filters/pagedesc/hpgl/hpgl.h"
#include "gfxlib/realtext.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

// putRealThreeDecimals hands its text to a plain function one character at a time, so the
// characters collect here. capture only appends, which is why the string must be cleared before
// each value.
std::string captured;
void capture(int b) { captured += static_cast<char>(b); }

TEST(HpglNumbers, ThreeDecimalsDigitsSignsAndRange) {
    // The cases fix truncation instead of rounding: 2.9999 gives 2.999 and 0.36576 gives 0.365. A
    // value cut to nothing keeps its sign, so -0.0004 becomes -0.000. Values beyond the range are
    // held at 2147483647.999 with their sign, and not-a-number gives 0.000.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.000"},         {12.5, "12.500"},       {-3.25, "-3.250"},
        {2.9999, "2.999"},      {-0.0004, "-0.000"},    {1000.0, "1000.000"},
        {0.36576, "0.365"},     {0.00254, "0.002"},     {2147483.648, "2147483.648"},
        {3e9, "2147483647.999"}, {-3e9, "-2147483647.999"}, {0.0 / 0.0, "0.000"},
    };
    for (const auto& c : cases) {
        captured.clear();
        putRealThreeDecimals(c.value, capture);
        EXPECT_EQ(captured, c.text) << c.value;
    }
}

// ---- intermediates ------------------------------------------------------------------
using gfxtest::brush;
using gfxtest::c24;
using gfxtest::le16;
using gfxtest::pen;
using gfxtest::rec;
using gfxtest::words;
// Wraps body records into a complete intermediate: signature record 31, frame record 1, the body,
// then the end record 0xFFFF. The length 18 is given so that the zero closing the signature text
// is kept. The frame 0, 0, 8500, 11000 comes back in the IP and SC commands the writer test
// expects.
std::string intermediate(const std::string& body) {
    return rec(31, std::string("VLG Graphics File\0", 18)) + rec(1, words({999, 1000, 0, 0, 8500, 11000})) + body +
           rec(0xFFFF);
}

class HpglFile : public gfxtest::GraphicsTest {
protected:
    // The reader keeps its state outside the fixture, so it is reset here for each test; again()
    // does the same between programs within a test.
    void SetUp() override {
        GraphicsTest::SetUp();
        resetHpglReaderState();
    }
    // The files are closed before the output is read back, so that it is complete on disk. A
    // non-zero result is only an EXPECT, so the text still returns for the caller to compare.
    std::string write(const std::string& body) {
        gfxtest::spit(at("in.int"), intermediate(body));
        openGraphicsInput(at("in.int").c_str());
        openGraphicsOutput(at("out.hpgl").c_str());
        EXPECT_EQ(runHpglWriter(), 0);
        closeGraphicsFiles();
        return gfxtest::slurp(at("out.hpgl"));
    }
    // The records (opcode, body) of the reader's intermediate of a program.
    std::vector<std::pair<int, std::string>> read(const std::string& program) {
        gfxtest::spit(at("in.hpgl"), program);
        openGraphicsInput(at("in.hpgl").c_str());
        openGraphicsOutput(at("out.int").c_str());
        EXPECT_EQ(runHpglReader(), 0);
        closeGraphicsFiles();
        const std::string s = gfxtest::slurp(at("out.int"));
        std::vector<std::pair<int, std::string>> records;
        size_t i = 0;
        // A record needs at least three bytes: a little-endian opcode and a length byte. A length
        // byte of 255 announces a 16-bit length after it, so a 517-byte body is stored as 255 and
        // then 517.
        while (i + 3 <= s.size()) {
            const int op = static_cast<uint8_t>(s[i]) | static_cast<uint8_t>(s[i + 1]) << 8;
            size_t n = static_cast<uint8_t>(s[i + 2]), at = i + 3;
            if (n == 255) {
                n = static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
                at += 2;
            }
            records.push_back({op, s.substr(at, n)});
            i = at + n;
        }
        return records;
    }
    // A test that reads several programs calls this between them. SetUp runs once per test, so
    // otherwise a terminator, scale or pen set by one program could reach the next.
    void again() {
        gfxtest::resetAll();
        resetHpglReaderState();
    }
    // The bodies of the records of one opcode.
    std::vector<std::string> bodies(const std::string& program, int op) {
        std::vector<std::string> out;
        for (const auto& r : read(program))
            if (r.first == op) out.push_back(r.second);
        return out;
    }
};

class HpglWriter : public HpglFile {};
class HpglReader : public HpglFile {};

TEST_F(HpglWriter, NearestPens) {
    // 0xFE0000 equals no listed pen colour yet gives pen 3, so the choice goes by distance and not
    // by equality. Pen 2 stands for 0x0000FF here, the same colour the reader test expects for pen
    // 2.
    const struct {
        uint32_t colour;
        int pen;
    } cases[] = {{0x000000, 1}, {0x0000FF, 2}, {0xFF0000, 3}, {0xFE0000, 3}, {0x800000, 8}, {0xFFFFFF, 6},
                 {0x777700, 8}, {0x00FF00, 4}, {0x7F7F80, 8},
                 // half way between 0x000000 and 0x0000FF: the lower pen
                 {0x00007F, 1}, {0x000080, 2}};
    for (const auto& c : cases) EXPECT_EQ(nearestHpglPen(c.colour), c.pen) << std::hex << c.colour;
}

TEST_F(HpglWriter, ProloguePensShapesAndLabels) {
    const std::string out =
        write(pen(0, 0xFE0000, 20) + rec(8, words({100, 100})) + rec(9, words({200, 100})) + pen(1, 0x800000, 5) +
              rec(9, words({300, 100})) + brush(1, 0xFF0000) + rec(19, words({500, 600, 100, 100})) + brush(9, 0) +
              rec(14, words({1000, 1000, 2000, 1500})) + rec(23, le16(240) + std::string("Helvetica\0", 10)) +
              rec(24, words({100, 5000}) + std::string("A*B\0", 4)) + rec(24, words({100, 6000}) + std::string("Hi\0", 3)) +
              rec(23, le16(0) + std::string("Times\0", 6)));
    // Pen width 20 becomes PW0.20, and 0xFE0000 selects SP3. Equal radii give the short CI100.
    // Brush 9 leaves the rectangle unfilled, so it ends in EP without FP. A label holding the
    // usual terminator * switches to character 3 and back, while "Hi" needs no switch. Font size
    // 240 gives a height of 240 * 0.00254 = 0.6096, written as 0.609; size 0 still gives a small
    // non-zero SI.
    const char* expected =
        "IN;\nSS;\nDT*,1;\nIP0,0,8500,11000;\nSC0,8500,0,11000,1;\nWU1SP1;\nPA;\n"
        "LT0PW0.20SP3PU100,100;\nLT0PW0.20SP3PD200,100;\nLTPW0.05SP8PD300,100;\n"
        "PU500,600;PM0CI100;PM2FT1;\nSP3FPLTPW0.05SP8EP\n"
        "LTPW0.05SP8PU2000,1000;\nPMPD2000,1500;\nPD1000,1500;\nPD1000,1000;\nPD2000,1000;\nPM2LTPW0.05SP8EP\n"
        "SI0.365,0.609;\n"
        "LTPW0.05SP8PU100,5000;\nDT\x03,1;LBA*B\x03;DT*,1;\n"
        "LTPW0.05SP8PU100,6000;\nLBHi*;\n"
        "SI0.002,0.005;\n";
    EXPECT_EQ(out, expected);
}

TEST_F(HpglWriter, WideEllipseStaysOnItsCurve) {
    const std::string out = write(brush(1, 0) + rec(19, words({4000, 8000, 3000, 2000})));
    // Radii 3000 and 2000 differ, so the curve is written as points and not as CI. It starts at
    // the leftmost one, x = 4000 - 3000 = 1000.
    const std::string head = "PM;SP1;PU1000,8000PD";
    const size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::string line = out.substr(at + head.size(), out.find('\n', at) - at - head.size());
    std::vector<long> v;
    // stol reports how many characters it used; the extra 1 steps over the comma, and after the
    // last number it ends the loop.
    for (size_t i = 0; i < line.size();) {
        size_t used = 0;
        v.push_back(std::stol(line.substr(i), &used));
        i += used + 1;
    }
    ASSERT_EQ(v.size() % 2, 0u);
    ASSERT_GT(v.size(), 4000u);
    for (size_t i = 0; i < v.size(); i += 2) {
        // Taking off the centre and dividing by the radii maps the ellipse to the unit circle,
        // where x² + y² is 1. Whole-number coordinates are at most slightly off: one unit in y
        // changes the sum by about 0.001, well inside 0.01.
        const double x = (v[i] - 4000) / 3000.0, y = (v[i + 1] - 8000) / 2000.0;
        EXPECT_NEAR(x * x + y * y, 1.0, 0.01) << v[i] << "," << v[i + 1];
    }
    // The last point repeats the first, which closes the curve. The input has no pen record, so
    // the edge is drawn with the writer's initial pen, LT0PW0.20SP1.
    const std::string tail = ",1000,8000;\nPM2FT1;\nSP1FPLT0PW0.20SP1EP\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(HpglWriter, NothingDrawnEndsWith18) {
    // Pen, brush and font records set state but draw nothing. The writer then ends the process
    // itself, so the run sits in a child process; the exit(0) after it would show a normal return
    // as 0 instead of 18.
    gfxtest::spit(at("in.int"), intermediate(pen(1, 0, 1) + brush(1, 0) + rec(23, le16(100) + std::string("X\0", 2))));
    EXPECT_EXIT(
        {
            openGraphicsInput(at("in.int").c_str());
            openGraphicsOutput(at("out.hpgl").c_str());
            runHpglWriter();
            exit(0);
        },
        ::testing::ExitedWithCode(18), "");
}

// ---- reader ----------------------------------------------------------------------------
TEST_F(HpglReader, RecordsOfASimplePlot) {
    const auto r = read("IN;SP1;PU100,100;PD200,100,200,200;");
    std::vector<int> ops;
    for (const auto& x : r) ops.push_back(x.first);
    EXPECT_EQ(ops, (std::vector<int>{31, 1, 8, 3, 8, 9, 9, 0xFFFF}));
    // The frame ends in 200, 200, the largest coordinates of the plot, although its record stands
    // before the points that decide them.
    EXPECT_EQ(r[1].second, words({604, 1016, 0, 0, 200, 200}));
    EXPECT_EQ(r[2].second, words({0, 0}));
    EXPECT_EQ(r[3].second, le16(1) + c24(0) + words({1, 1}));
    EXPECT_EQ(r[5].second, words({200, 100}));
}

TEST_F(HpglReader, ScalingAndNumbers) {
    // Each row checks the end of the last line record. PR adds up, so two steps of 10,10 end at
    // 20,20. In "PD+5,-3" the lowest y is -3, so the whole plot moves up by 3 and the end point
    // lands on 0.
    const struct {
        const char* program;
        int x, y;  // the last line's end point
    } cases[] = {
        {"PU0,0;PD62000,0;", 31000, 0},                 // shrunk to 31000 units
        {"SC0,100,0,100;PU0,0;PD100,100;", 10160, 10160},  // 101.6 units per user unit
        {"PA10.5,20.7;PD100.25,20.75;", 100, 20},          // decimals dropped
        {"PD 7 , 8 ;", 7, 8},
        {"PD5\r\n6,9;", 56, 9},                            // line ends inside a number
        {"PD+5,-3;", 5, 0},                                // shifted up by 3
        {"PR;PD10,10,10,10;", 20, 20},
        {"PD1,1PU;PD4", 1, 1},                             // a missing y draws nothing
    };
    for (const auto& c : cases) {
        again();
        const auto lines = bodies(c.program, 9);
        // ASSERT stops the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty()) << c.program;
        EXPECT_EQ(lines.back(), words({c.x, c.y})) << c.program;
    }
}

TEST_F(HpglReader, TextsPensAndPolygons) {
    // A text body starts with x and y, two bytes each, so the letters begin at offset 4. With
    // DT*,1 the terminator is left out of the label; with DT*,0 it is kept as its last character.
    EXPECT_EQ(bodies("DT*,1;LBABC*", 24).at(0).substr(4, 4), std::string("ABC\0", 4));
    again();
    EXPECT_EQ(bodies("DT*,0;LBABC*", 24).at(0).substr(4, 5), std::string("ABC*\0", 5));
    again();
    // The negative width in SI still gives a positive font size.
    EXPECT_EQ(bodies("SI-0.2,0.3;LBX\003", 23).at(0).substr(0, 2), le16(80));
    again();
    EXPECT_EQ(bodies("SD1,277,2,1,3,8.000,4,18.000,7,4148;LBHi\003", 23).at(0),
              le16(253) + std::string("Courier\0", 8));
    again();
    EXPECT_EQ(bodies("PW0.35,2;PU0,0;", 3).at(0), le16(1) + c24(0x0000FF) + words({12, 12}));
    again();
    // The points between PM0 and PM2 are held until FP, then written as one record: the count 3,
    // followed by three x, y pairs.
    EXPECT_EQ(bodies("PM0;PD0,0,100,0,100,100;PM2;FP;PU0,0;", 16).at(0), words({3, 0, 0, 100, 0, 100, 100}));
    again();
    // 600 characters: 512 kept, the rest read as commands.
    EXPECT_EQ(bodies("LB" + std::string(600, 'A') + "\003", 24).at(0).size(), 4u + 513u);
}

TEST_F(HpglReader, PolygonNodesPastTheBufferLimit) {
    // Each PM1 starts a new part, giving 2000 small parts. The loose bounds demand that the
    // polygon comes out in several records, yet not one per part, without fixing where the buffer
    // splits it. No spill file may remain afterwards.
    std::string program = "PM0;";
    for (int i = 0; i < 2000; ++i) program += "PM1;PD" + std::to_string(i) + ",1;";
    program += "PM2;FP;PU;";
    const auto polygons = bodies(program, 16);
    EXPECT_GT(polygons.size(), 100u);
    EXPECT_LT(polygons.size(), 2000u);
    EXPECT_EQ(spillFiles(), 0);
}

TEST_F(HpglReader, BadLetterLimit) {
    // Ten copies of "12;" put twenty digits where commands are expected, and the run still reaches
    // its end record. An eleventh copy makes the reader end the process with 9, hence the child
    // process below.
    std::string twenty;
    for (int i = 0; i < 10; ++i) twenty += "12;";
    EXPECT_EQ(read(twenty).back().first, 0xFFFF);
    again();
    gfxtest::spit(at("in.hpgl"), twenty + "12;");
    EXPECT_EXIT(
        {
            openGraphicsInput(at("in.hpgl").c_str());
            openGraphicsOutput(at("out.int").c_str());
            runHpglReader();
            exit(0);
        },
        ::testing::ExitedWithCode(9), "");
}

}  // namespace
