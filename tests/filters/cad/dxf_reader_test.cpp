// The DXF reader's group reading and mappings.
#include "filters/cad/dxf/dxfreader.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gfxformat/gfx_fixture.h"

namespace {

using namespace dxf;

// Runs the reader over bytes a test makes up: input() writes and opens a file, readDxfGroup()
// takes one group at a time into the global dxfReader, and g() or groups() look at the result.
// That state is global, so it is reset on both sides of a test. A test that opens a second input
// has to call resetGraphicsFileState() itself first.
class DxfGroups : public gfxtest::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        resetDxfReaderState();
    }
    void TearDown() override {
        resetDxfReaderState();
        GraphicsTest::TearDown();
    }
    void input(const std::string& bytes, bool binary = false, bool wide = false) {
        gfxtest::spit(at("in.dxf"), bytes);
        openGraphicsInput(at("in.dxf").c_str());
        dxfReader.binary = binary;
        dxfReader.wideCodes = wide;
    }
    // code=value pairs of every group up to the end of input.
    std::string groups() {
        std::string out;
        for (int i = 0; i < 100; ++i) {
            readDxfGroup();
            if (dxfReader.group.code == DXF_END_OF_INPUT) break;
            out += std::to_string(dxfReader.group.code) + "=" + dxfReader.group.value + ";";
        }
        return out;
    }
    DxfGroup& g() { return dxfReader.group; }
};

TEST_F(DxfGroups, TextLinesInPairs) {
    struct Case {
        const char* text;
        const char* groups;
    } cases[] = {
        // An empty value is a value: the next line is a code again.
        {"  0\nBLOCK\n  1\n\n  0\nENDBLK\n", "0=BLOCK;1=;0=ENDBLK;"},
        {"  0\r\nLINE\r\n  8\r\n\r\n", "0=LINE;8=;"},
        {"  0\rLINE\r 10\r1.5\r", "0=LINE;10=1.5;"},
        // Blank and over-long lines where a code is expected are passed over.
        {"\n\n  0\nA\n99999\n 70\n3\n", "0=A;70=3;"},
        // A value line without its code's partner at the end: the input ends.
        {"  0\nSECTION\n  2", "0=SECTION;"},
    };
    for (const Case& c : cases) {
        resetGraphicsFileState();
        input(c.text);
        EXPECT_EQ(groups(), c.groups) << c.text;
    }
}

TEST_F(DxfGroups, LongValuesAreCut) {
    // The value is cut to 255 characters but its whole line must be consumed, or the remaining Qs
    // would be taken for the next code line. The second read shows it by finding 0 and EOF.
    input("  1\n" + std::string(100000, 'Q') + "\n  0\nEOF\n");
    readDxfGroup();
    EXPECT_EQ(std::strlen(g().strings[1]), 255u);
    readDxfGroup();
    EXPECT_EQ(g().code, 0);
    EXPECT_STREQ(g().value, "EOF");
}

TEST_F(DxfGroups, LineFormsAtEveryBlockOffset) {
    // Each form once wholly inside a loaded block and once cut by its end.
    const std::string body = std::string(" 10\n1.5\n\t20\t\n-2.25\n  8\r\nL1\r\n  1\nA") + '\0' +
                             "B\n1001\nX\n 70\n  12\n\n 62\n5\n1010\n3.5\n100000\n 40\n0.125\n" +
                             "  3\n" + std::string(300, 'Q') + "\n  0\rLINE\r 11\r\n7\n1 2\nABCDEFGH\n" +
                             "\t 5\nABCDEFGHIJKLMNOP\n  2\nABCDEFG\r\n 12\n12345678.5\n";
    // The value text stops at the NUL between A and B, so code 1 gives A and the rest of that line
    // is dropped. 100000 is too long for a code and is passed over, and "1 2" reads as code 1. The
    // blanks in front of 12 stay in the text of group 70.
    const std::string expected = "10=1.5;20=-2.25;8=L1;1=A;1001=X;70=  12;62=5;1010=3.5;40=0.125;3=" +
                                 std::string(255, 'Q') + ";0=LINE;11=7;1=ABCDEFGH;5=ABCDEFGHIJKLMNOP;2=ABCDEFG;12=12345678.5;";
    // start is the body's offset in the file. At the first value the body ends exactly at the
    // buffer size, at the last it begins there, so the boundary moves through the body one byte at
    // a time.
    for (size_t start = GRAPHICS_BUFFER_SIZE - body.size(); start <= GRAPHICS_BUFFER_SIZE; ++start) {
        resetGraphicsFileState();
        resetDxfReaderState();
        // The 999 line takes 4 bytes and the line end after the filler 1, hence start - 5 filler
        // bytes to put the body at offset start.
        input("999\n" + std::string(start - 5, 'x') + "\n" + body);
        std::string got = groups();
        got.erase(0, got.find(';') + 1);
        EXPECT_EQ(got, expected) << start;
        // The slots outlive the groups that filled them. Code 1010 shares slot 10 with code 10, so
        // its 3.5 has replaced the 1.5 read first.
        EXPECT_EQ(g().reals[10], 3.5) << start;
        EXPECT_EQ(g().reals[20], -2.25) << start;
        EXPECT_EQ(g().reals[40], 0.125) << start;
        EXPECT_EQ(g().reals[11], 7.0) << start;
        EXPECT_EQ(g().reals[12], 12345678.5) << start;
        EXPECT_EQ(g().integers[70], 12) << start;
        EXPECT_EQ(g().integers[62], 5) << start;
        EXPECT_STREQ(g().strings[8], "L1") << start;
        EXPECT_STREQ(g().strings[1], "ABCDEFGH") << start;
        EXPECT_STREQ(g().strings[5], "ABCDEFGHIJKLMNOP") << start;
        EXPECT_EQ(std::strlen(g().strings[3]), 255u) << start;
        closeGraphicsInput();
    }
}

TEST_F(DxfGroups, TextNumbersInAnyLocale) {
    // The decimal separator here is a comma, so parsing that follows the locale would stop at the
    // 2 of 2.5. If the locale is not installed, setlocale() changes nothing and the test runs in
    // the current one.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    input(" 10\n  2.5\n 20\n+1e300\n 30\nnan\n 62\n99999\n 70\n-77777\n 71\n12abc\n210\n-inf\n");
    for (int i = 0; i < 7; ++i) readDxfGroup();
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(g().reals[10], 2.5);
    EXPECT_EQ(g().reals[20], 1e300);
    EXPECT_EQ(g().reals[30], 0.0);
    // Numbers beyond 16 bits stop at the nearest limit instead of wrapping: 99999 gives 32767 and
    // -77777 gives -32768.
    EXPECT_EQ(g().integers[62], 32767);
    EXPECT_EQ(g().integers[70], -32768);
    EXPECT_EQ(g().integers[71], 12);
    EXPECT_EQ(g().extrusion[0], 0.0);
    // The flag records that group 210 was present, even though its -inf was stored as 0.0.
    EXPECT_EQ(g().extrusionFlag, 1);
}

// Each real value text read as blanks, a '+' and std::from_chars read it
// (0.0 where that fails or is not finite), whatever way the reader takes.
TEST_F(DxfGroups, RealTextsOfEveryShape) {
    // The literals holding a NUL are split after \0 because the digits behind it would otherwise
    // join the octal escape. They carry an explicit length so that the NUL does not end them.
    std::vector<std::string> texts = {"0", "-0", "7", "-7.5", "12345678", "1234567.8", "-123456.7", ".5", "5.",
                                      "-", "", "1..2", "1.2.3", "-.5", "1-2", "+3.25", " 4", "\t-4.5", "1e5",
                                      "1.5E-3", "0x1F", "--1", "1.5x", "99999999", "999999999", "-9999999",
                                      "0.00000001", "12.345678901234567890", "nan", "inf", "1e999", "3.", "00012.500",
                                      "-0.0", "0.000", "-12.00", "9007199254740992.0", "9007199254740993.0",
                                      "900719925474099.20", "-450359962737049.60",
                                      std::string("1.5\0" "7", 5), std::string("\0" "12", 3)};
    uint64_t x = 0x243F6A8885A308D3ull;
    const char alphabet[] = "0123456789012345678901234567890123456789.-+e ";
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Lengths run from 0 to 10, so the largest shift is 8 + 5 * 9 = 53, within the 64 bits.
        // Forty of the 45 characters are digits, which keeps many texts close to real numbers.
        for (uint64_t k = 0, n = x % 11; k < n; ++k) t += alphabet[(x >> (8 + 5 * k)) % (sizeof alphabet - 1)];
        texts.push_back(t);
    }
    std::string body;
    for (const std::string& t : texts) body += " 10\n" + t + "\n";
    input(body);
    for (const std::string& t : texts) {
        readDxfGroup();
        ASSERT_EQ(g().code, 10) << t;
        const char* p = t.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '+') ++p;
        double expected = 0.0;
        // The end comes from strlen(), not size(), so 1.5 followed by NUL and 7 is read as 1.5.
        const auto r = std::from_chars(p, t.c_str() + std::strlen(t.c_str()), expected);
        // from_chars accepts nan and inf without an error, hence the separate test for a finite
        // result.
        if (r.ec != std::errc() || !std::isfinite(expected)) expected = 0.0;
        // Bytes are compared because == would let -0.0 pass for 0.0.
        EXPECT_EQ(std::memcmp(&g().reals[10], &expected, sizeof expected), 0) << '"' << t << "\" " << g().reals[10];
    }
}

std::string le16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le64(double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}

TEST_F(DxfGroups, BinaryValuesByType) {
    // One-byte codes with the 255 escape; every value read by its type.
    std::string b;
    b += '\0' + std::string("LINE") + '\0';
    b += "\x0a" + le64(1.25);
    b += "\xff" + le16(140) + le64(7.0);            // a DIMSTYLE real
    b += "\x3e" + le16(3);                           // 62
    b += "\xff" + le16(290) + '\x01';                // one byte
    b += "\xff" + le16(310) + '\x03' + "abc";        // a chunk
    b += "\xff" + le16(1071) + std::string("\x01\x00\x01\x00", 4);  // int32 into slot 71, saturated
    b += "\xff" + le16(160) + std::string(8, '\x7f');
    b += '\x08' + std::string("L1") + '\0';
    b += "\x14" + le64(-2.0);
    input(b, true);
    // Numbers and chunks leave the value text empty, so their code and the = stand alone.
    EXPECT_EQ(groups(), "0=LINE;10=;140=;62=;290=;310=;1071=;160=;8=L1;20=;");
    EXPECT_EQ(g().reals[10], 1.25);
    EXPECT_EQ(g().reals[20], -2.0);
    EXPECT_EQ(g().integers[62], 3);
    EXPECT_EQ(g().integers[71], 32767);
    EXPECT_STREQ(g().strings[8], "L1");
}

TEST_F(DxfGroups, BinaryCutAnywhereEndsTheInput) {
    std::string whole = le16(0) + "LINE" + '\0' + le16(10) + le64(1.0) + le16(1) + "text" + '\0';
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        resetGraphicsFileState();
        input(whole.substr(0, cut), true, true);
        std::string got = groups();
        EXPECT_EQ(g().code, DXF_END_OF_INPUT) << cut;
        // At each cut the last string lacks at least its NUL, so code 1 must not be reported and
        // two complete groups are the most that can come out.
        EXPECT_LE(got.size(), std::string("0=LINE;10=;").size()) << cut;
    }
}

TEST(DxfMappings, ColoursFontsAndMatrices) {
    const int16_t aci[][2] = {{0, 0}, {1, 2}, {2, 5}, {3, 3}, {4, 7}, {5, 4}, {6, 6}, {7, 0}, {8, 0}, {256, 0}, {-3, 0}};
    for (const auto& c : aci) EXPECT_EQ(igesColourOfAci(c[0]), c[1]) << c[0];
    struct Font {
        const char* name;
        int16_t font;
    } fonts[] = {{"DASHDOT", 2}, {"HIDDEN2", 2}, {"CONTINUOUS", 1}, {"", 1}, {"PHANTOM", 3}, {"Center", 4}, {"DOT", 5}};
    for (const Font& f : fonts) {
        char name[32];
        std::strcpy(name, f.name);
        EXPECT_EQ(lineFontOfLinetype(name), f.font) << f.name;
    }
    const double a[4][4] = {{1, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const double b[4][4] = {{1, 0, 0, 5}, {3, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double r[4][4];
    multiplyMatrix4(r, a, b);
    // a times b gives 1*1 + 2*3 = 7 here, while b times a would give 1, so this pins the order of
    // the factors.
    EXPECT_EQ(r[0][0], 7.0);
    EXPECT_EQ(r[0][1], 2.0);
    EXPECT_EQ(r[0][3], 5.0);
    EXPECT_EQ(r[1][0], 3.0);
    double v[3] = {0, 0, 0};
    EXPECT_EQ(normalizeVector(v), 0.0);
    // Squaring 1e300 overflows a double, so the length cannot come from plain squares. Both
    // components should become 1/sqrt(2).
    double w[3] = {1e300, 1e300, 0};
    normalizeVector(w);
    EXPECT_NEAR(w[0], 0.70710678118654752, 1e-15);
}

// The VIEW table handler, over a TABLE section of two VIEW entries as ezdxf
// writes them (TOP looks down z from (3.5, -2.25), SIDE along x from (1, 2)).
class DxfViewTable : public DxfGroups {
protected:
    // The handler's output from the table's name group on.
    std::string convert(const std::string& table) {
        input(table);
        openGraphicsOutput(at("out.3d").c_str());
        readDxfGroup();  // "2 VIEW", as the table dispatch leaves it
        DxfReaderContext context;
        readViewTable(context);
        closeGraphicsFiles();
        return gfxtest::slurp(at("out.3d"));
    }
    static std::string fixture() { return gfxtest::slurp(QUORVEX_FIXTURES_DIR "/cad/view_table.dxf"); }
};

// The 4040 line ends with the entry's two coordinates. The 124 line holds three rows of four
// numbers, a rotation row and a zero shift: SIDE's first row 0,1,0 picks y, the second z, the
// third x. A lone > follows each entry and one more ends the table.
TEST_F(DxfViewTable, DrawOriginRotationAndViewPerEntry) {
    // Looking down z is no rotation; looking along x takes the view's x, y, z
    // axes to the drawing's y, z, x.
    EXPECT_EQ(convert(fixture()),
              "<404,0,0,0,0,1,0,0>\n"
              "<4040,0,0,0,0,1,0,0,3.5,-2.25>\n"
              "<124,0,0,0,0,1,0,0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0>\n"
              "<410,0,2,0,0,1,0,1,1,1.0>\n>\n"
              "<4040,0,0,0,0,1,0,0,1.0,2.0>\n"
              "<124,0,0,0,0,1,0,0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,1.0,0.0,0.0,0.0>\n"
              "<410,0,2,0,0,1,0,1,1,1.0>\n>\n"
              ">\n");
}

TEST_F(DxfViewTable, DirectionOfLengthZeroLooksAlongX) {
    std::string table = fixture();
    std::string along = convert(table);
    // SIDE's direction (1, 0, 0) becomes (0, 0, 0).
    size_t at = table.find(" 11\n1.0\n");
    ASSERT_NE(at, std::string::npos);
    table.replace(at, 8, " 11\n0.0\n");
    // convert() opens a new input without resetting anything, so both states are cleared before
    // its second run.
    resetDxfReaderState();
    resetGraphicsFileState();
    EXPECT_EQ(convert(table), along);
}

TEST_F(DxfViewTable, CutTableLeavesTheDrawingOpen) {
    std::string table = fixture();
    table.resize(table.find("SIDE"));
    std::string out = convert(table);
    EXPECT_EQ(out.rfind("<404,", 0), 0u);
    // 1.0,2.0 are SIDE's coordinates: the unfinished entry must not write them, while TOP's 410
    // must be there.
    EXPECT_EQ(out.find("1.0,2.0"), std::string::npos);
    EXPECT_NE(out.find("<410,"), std::string::npos);
}

}  // namespace
