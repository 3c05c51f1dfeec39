// The RGIP writer's colour, font and statement rules over small intermediates,
// and the reader's tokens, operands and records over small metafiles.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "filters/drawing/rgip/rgip.h"
#include "kernel/files.h"
#include "kernel/stream.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

TEST(RgipWriter, NearestColours) {
    const struct {
        uint32_t colour;
        int index;
    } cases[] = {
        {0xBF0000, 1},   // rows 1 and 9 both at 64: the lower index
        {0xC00000, 9},   // 63 from row 9
        {0x5F5F5F, 15},  // rows 15 and 16 both at 96
        {0x202020, 16},  // 93 from row 16, 96 from row 7
        {0xFF8000, 10},  // yellow at 127, red at 128
        {0xC81E1E, 9},
        {0x000000, 7},
        {0xFFFFFF, 8},
        {0x1FF0000, 9},  // not the table's value, but at distance 0 from row 9
    };
    for (const auto& c : cases) EXPECT_EQ(nearestRgipColour(c.colour), c.index) << std::hex << c.colour;
    for (int i = 0; i < RGIP_COLOURS; ++i) {
        const RgipColour& t = RgipColourTable[i];
        EXPECT_EQ(nearestRgipColour(uint32_t{t.red} << 16 | uint32_t{t.green} << 8 | t.blue), i + 1);
    }
}

TEST(RgipWriter, FontNames) {
    const struct {
        const char* name;
        int16_t font, style;
    } cases[] = {
        {"HELVETICA", 1, 1},       {"Helvetica Oblique", 1, 3},   {"TmsRmn", 2, 1},
        {"Courier", 3, 1},         {"Times-Roman", 1, 1},         {"", 1, 1},
        {"courier bold oblique", 3, 4}, {"Times Roman Bold Italic", 2, 4}, {"Helv-Bold", 1, 2},
        {"TIMES-ITALIC", 2, 3},    {"Times Italic", 2, 3},        {"Dutch", 2, 1},
        {"CourierItalic", 3, 3},   {"Futura", 1, 1},
    };
    for (const auto& c : cases) {
        resetRgipWriterState();
        findRgipFont(c.name);
        EXPECT_EQ(rgipWriter.font, c.font) << c.name;
        EXPECT_EQ(rgipWriter.fontStyle, c.style) << c.name;
    }
    // Only 0x61-0x7F are folded; blanks and vowels leave nothing to compare.
    EXPECT_EQ(matchRgipFontName("h{", "H["), 1);
    EXPECT_EQ(matchRgipFontName("\xE9", "\xC9"), 0);
    EXPECT_EQ(matchRgipFontName("aeiou", "  AE"), 0);
    EXPECT_EQ(matchRgipFontName("", ""), 0);
    EXPECT_EQ(matchRgipFontName("Helv", "Helvetica"), 0);
}

// Writes an intermediate of the given records at 1000 units per inch, runs the
// writer on it and answers the metafile without its first line.
class RgipWriterFile : public gfxtest::GraphicsTest {
protected:
    template <typename Records>
    std::string write(Records records) {
        resetGraphicsFileState();
        openGraphicsOutput(at("in.int").c_str());
        emitHeader();
        emitFrame(999, 1000, 0, 0, 5000, 5000);
        records();
        emitEnd();
        closeGraphicsFiles();
        resetGraphicsFileState();
        resetEmitterState();
        openGraphicsInput(at("in.int").c_str());
        openGraphicsOutput(at("out.rgip").c_str());
        EXPECT_EQ(runRgipWriter(), 0);
        closeGraphicsFiles();
        const std::string out = gfxtest::slurp(at("out.rgip"));
        const std::string first = "%RGIP_METAFILE :1.0a\n";
        EXPECT_EQ(out.substr(0, first.size()), first);
        return out.substr(first.size());
    }
};

TEST_F(RgipWriterFile, SizeClassesAndText) {
    const std::string out = write([] {
        emitPen(1, 0xFF0000, 1, 1);
        for (int16_t size : {299, 599, 600, 2399, 2400, 5000}) {
            emitFont(size, "Courier");
            emitText(1, 2, "(\\");
        }
    });
    EXPECT_EQ(out,
              "1 2 0 0 (\\(\\\\) 3 1 1 9 TEXT\n1 2 0 0 (\\(\\\\) 3 1 1 9 TEXT\n1 2 0 0 (\\(\\\\) 3 1 2 9 TEXT\n"
              "1 2 0 0 (\\(\\\\) 3 1 7 9 TEXT\n1 2 0 0 (\\(\\\\) 3 1 8 9 TEXT\n1 2 0 0 (\\(\\\\) 3 1 8 9 TEXT\n");
}

TEST_F(RgipWriterFile, PolygonStatements) {
    // n points: the statements' point counts and the line breaks inside them.
    for (uint16_t n : {1, 4, 5, 200, 201, 202, 401, 402}) {
        std::vector<IntPoint> points(n);
        for (uint16_t i = 0; i < n; ++i) points[i] = {static_cast<int16_t>(i), static_cast<int16_t>(-i)};
        const std::string out = write([&] { emitPolygon(n, points.data()); });
        std::string want = "[";
        for (uint16_t i = 0; i < n; ++i) {
            if (i % 200 == 1 && i > 1) want += "] 0 0 0 0 0 POLY\n[";
            if (i % 4 == 0 && i > 0) want += "\n";
            want += std::to_string(i) + " " + std::to_string(-i) + " ";
        }
        want += "] 0 0 0 0 0 POLY\n";
        EXPECT_EQ(out, want) << n;
    }
}

TEST_F(RgipWriterFile, LinesAndBoxes) {
    const std::string out = write([] {
        emitPen(0, 0xC81E1E, 1, 1);
        emitBrush(7, 0x0000FF);
        const IntPoint three[3] = {{0, 0}, {10, 0}, {10, 10}};
        emitPolyline(3, three);
        emitPolyline(1, three);
        emitLineTo(-20, 30);  // from the last point of the polyline
        emitRectangle(100, 200, 300, 50);
        emitRectangle(100, 50, 300, 200);
    });
    EXPECT_EQ(out,
              "0 0 10 0 0 1 9 LINE\n10 0 10 10 0 1 9 LINE\n0 0 -20 30 0 1 9 LINE\n"
              "100 200 200 150 0 1 9 6 13 BOX\n100 50 200 -150 0 1 9 6 13 BOX\n");
}

// Runs the reader's loop on a metafile and answers the intermediate's records.
class RgipReaderFile : public gfxtest::GraphicsTest {
protected:
    std::vector<std::pair<uint16_t, std::string>> read(const std::string& rgip) {
        gfxtest::spit(at("in.rgip"), rgip);
        resetRgipReaderState();
        const int in = openFile(at("in.rgip").c_str(), OPEN_READ);
        const int out = openFile(at("out.int").c_str(), OPEN_CREATE);
        EXPECT_EQ(openStream(in, out, 2048), 0);
        setEmitterByteSink(putIntermediateStreamByte);
        EXPECT_EQ(runRgipReader(300, 300), 0);
        closeStream();
        closeFile(out);
        closeFile(in);
        setEmitterByteSink(nullptr);
        const std::string d = gfxtest::slurp(at("out.int"));
        std::vector<std::pair<uint16_t, std::string>> records;
        size_t i = 0;
        while (i + 3 <= d.size()) {
            const uint16_t op = static_cast<uint8_t>(d[i]) | static_cast<uint8_t>(d[i + 1]) << 8;
            size_t n = static_cast<uint8_t>(d[i + 2]);
            i += 3;
            if (n == 255) {
                n = static_cast<uint8_t>(d[i]) | static_cast<uint8_t>(d[i + 1]) << 8;
                i += 2;
            }
            records.emplace_back(op, d.substr(i, n));
            i += n;
        }
        return records;
    }
    // The records after the header, frame and background, as opcode and hex body.
    std::vector<std::string> drawing(const std::string& rgip) {
        const auto records = read(rgip);
        std::vector<std::string> out;
        for (size_t i = 3; i < records.size(); ++i)
            out.push_back(std::to_string(records[i].first) + ":" + gfxtest::hex(records[i].second));
        return out;
    }
};

TEST_F(RgipReaderFile, FrameOfTheSquarePage) {
    const auto r = read("%RGIP_METAFILE :1.0a\n");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].first, 1);
    EXPECT_EQ(gfxtest::hex(r[1].second), "6500050d000000000f270f27");
    EXPECT_EQ(r[2].first, 25);
    EXPECT_EQ(r[3].first, 0xFFFF);
}

TEST_F(RgipReaderFile, NumbersCommentsAndColours) {
    // A '.' ends a number; a '%' after an operand is an operand; code 0 is colour 16.
    const auto r = drawing("%c 1 2\n12.75 7.9 100 100 1 1 0 LINE\n1 2 3 4 1 1 16 % LINE\n5 6 7 8 1 1 0 LINE");
    const std::vector<std::string> want = {
        "3:01003f3f3f01000100", "8:0c000700", "9:64006400", "8:01000200", "9:03000400", "8:05000600", "9:07000800",
        "65535:"};
    EXPECT_EQ(r, want);
    EXPECT_EQ(rgipColour(0), 0x3F3F3Fu);
    EXPECT_EQ(rgipColour(25), 0xFF0000u);
}

TEST_F(RgipReaderFile, TextPlacement) {
    // Ten bytes at size class 2: w = 10 x 600 x 3 / 7 = 2571.
    const auto r = drawing(
        "5000 100 1 0 (0123456789) 1 1 2 9 TEXT\n5000 100 2 0 (0123456789) 1 1 2 9 TEXT\n"
        "100 5000 2 90 (0123456789) 1 1 2 9 TEXT\n1000 100 2 0 (0123456789) 1 1 2 9 TEXT\n");
    std::vector<std::string> texts;
    for (const std::string& s : r)
        if (s.rfind("24:", 0) == 0) texts.push_back(s.substr(3, 8));
    const std::vector<std::string> want = {"830e6400", "7d096400", "64007d09", "00006400"};
    EXPECT_EQ(texts, want);
}

TEST_F(RgipReaderFile, PolygonPoints) {
    // The writer's form: the points before "]"; without it all but five operands.
    const auto r = drawing(
        "[0 0 100 0 100 100 0 100 \n0 0 ] 1 1 9 1 9 POLY\n1 2 3 4 5 6 7 1 1 9 1 9 POLY\n1 2 3 POLY\n"
        "[5 5 ] 1 1 9 1 9 POLY\n");
    std::vector<std::string> polygons;
    for (const std::string& s : r)
        if (s.rfind("16:", 0) == 0) polygons.push_back(s.substr(3));
    const std::vector<std::string> want = {"05000000000064000000640064000000640000000000",
                                           "0300010002000300040005000600", "010005000500"};
    EXPECT_EQ(polygons, want);
}

TEST(RgipReader, Operands) {
    RgipStatementBuffer& s = rgipReader.statement;
    const char* texts[] = {"[100", "-5", "5-", "70000", "]", "[5", "12"};
    resetRgipReaderState();
    for (const char* t : texts) s.operands[s.operandCount++] = t;
    const int16_t plain[] = {100, 0, 0, 4464, 0, 5, 12, 0};
    const int16_t signedValues[] = {static_cast<int16_t>(43 * 1000 + 100), -5, -5, 4464, 45, 435, 12, 0};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(parseRgipOperand(k), plain[k]) << k;
        EXPECT_EQ(parseRgipSignedOperand(k), signedValues[k]) << k;
    }
    resetRgipReaderState();
}

}  // namespace
