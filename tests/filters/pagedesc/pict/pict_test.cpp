// The PICT writer's pieces: PackBits against a decoder, the font match, the
// old-style colours, the /V forms and the LongText pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "filters/pagedesc/pict/pict.h"
#include "gfxformat/gfxio.h"
#include "kernel/codepage.h"
#include "kernel/kernel.h"
#include "tests/file_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// PackBits as a QuickDraw reader unpacks it; fails the test on a packet that
// runs past the packed data.
Bytes unpackBits(const Bytes& packed) {
    Bytes out;
    size_t i = 0;
    while (i < packed.size()) {
        // The control byte is read as signed. 0 to 127 announces control + 1 literal bytes, and -1
        // to -127 repeats the next byte 1 - control times, so 0x82 (-126) means 127 copies. -128
        // produces nothing.
        auto control = static_cast<int8_t>(packed[i++]);
        if (control >= 0) {
            EXPECT_LE(i + control + 1, packed.size()) << "literal packet past the end";
            // EXPECT_LE does not stop the function, so the loop checks i again to avoid reading
            // past a truncated packet.
            for (int k = 0; k <= control && i < packed.size(); ++k) out.push_back(packed[i++]);
        } else if (control != -128) {
            EXPECT_LT(i, packed.size()) << "repeat packet without its byte";
            if (i < packed.size()) out.insert(out.end(), size_t(1 - control), packed[i++]);
        }
    }
    return out;
}

Bytes pack(const Bytes& row, size_t stride = 1) {
    // The scratch buffer is larger than the bound of twice the row that the round-trip test
    // checks. It is cut to the returned length afterwards.
    Bytes out(2 * row.size() + 2);
    size_t n = packBitsRow(row.data(), row.size() / stride, stride, out.data());
    out.resize(n);
    return out;
}

Bytes repeat(size_t n, uint8_t b) { return Bytes(n, b); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Neighbouring bytes differ by 7 modulo 256, so the row holds no runs and must be packed as
// literals.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}
// Runs of two between single bytes: the form that packs worst.
Bytes pairsAndSingles(size_t n) {
    Bytes b;
    // Groups of v, v, v + 1 give 0, 0, 1, 2, 2, 3 and so on. The inner test cuts the last group so
    // that exactly n bytes come back.
    for (size_t g = 0; b.size() < n; ++g) {
        auto v = static_cast<uint8_t>(2 * g);
        for (uint8_t x : {v, v, static_cast<uint8_t>(v + 1)})
            if (b.size() < n) b.push_back(x);
    }
    return b;
}

TEST(PackBits, RoundTripsAndUsesThePacketsOfTheScheme) {
    struct Case {
        const char* name;
        Bytes row;
        Bytes packed;  // empty: only the round trip is checked
    };
    // A repeat packet here covers at most 127 bytes. A run of 300 splits into 127 + 127 + 46, and
    // 46 copies are written as 1 - 46 = -45, which is 0xD3.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one byte", {9}, {0x00, 9}},
        {"run of two", {5, 5}, {0xFF, 5}},
        {"run of 127", repeat(127, 3), {0x82, 3}},
        {"run of 128 ends in a one-byte literal", repeat(128, 3), {0x82, 3, 0x00, 3}},
        {"run of 129", repeat(129, 3), {0x82, 3, 0xFF, 3}},
        {"run of 300", repeat(300, 4), {0x82, 4, 0x82, 4, 0xD3, 4}},
        {"literal then run", {1, 2, 3, 3, 3}, {0x01, 1, 2, 0xFE, 3}},
        {"literal of 128", counting(128), {}},
        {"literal of 129 in two packets", counting(129), {}},
        {"pairs and singles", pairsAndSingles(250), {}},
        {"mixed", counting(40) + repeat(200, 0) + counting(3) + repeat(2, 9) + Bytes{9}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = pack(c.row);
        EXPECT_EQ(unpackBits(packed), c.row);
        // An empty expectation means "not pinned" unless the row is empty too, in which case no
        // output is the real expectation.
        if (!c.packed.empty() || c.row.empty()) {
            EXPECT_EQ(packed, c.packed);
        }
        EXPECT_LE(packed.size(), 2 * c.row.size());
    }
    // 129 literal bytes need a control byte, 128 bytes, a second control byte and one last byte,
    // 131 in total. The second control byte is therefore at index 129.
    Bytes literal = pack(counting(129));
    ASSERT_GE(literal.size(), 131u);
    EXPECT_EQ(literal[0], 0x7F);
    EXPECT_EQ(literal[129], 0x00);
}

TEST(PackBits, PacksOnePlaneOfPixelsWithAStride) {
    // Three pixels of blue, green, red: the red plane is the third byte of each.
    Bytes row = {1, 2, 7, 1, 2, 7, 9, 9, 8};
    Bytes red(2 * 3 + 2);
    red.resize(packBitsRow(row.data() + 2, 3, 3, red.data()));
    EXPECT_EQ(unpackBits(red), (Bytes{7, 7, 8}));
}

TEST(FontAlias, MatchIgnoresCaseBlanksAndVowels) {
    struct Case {
        const char* name;
        int16_t number;
    } cases[] = {
        {"Arial", 21}, {"Times New Roman", 20}, {"No Such Face", 22}, {"", 22}, {"courier", 22},
        {"HELVETICA", 21}, {"Hlvtc", 21}, {"Palatino Italic", 16}, {"Symbol", 23}, {"Zapf Dingbats", 13},
        {"ITC Bookman Demi", 14}, {"Century", 34}, {"ZapfChancery", 18}, {"AvantGarde-Book", 33},
    };
    for (const Case& c : cases) EXPECT_EQ(findFontAlias(c.name).fontNumber, c.number) << c.name;
    EXPECT_FALSE(fontNamesMatch("", ""));
    // Dropping the vowels leaves two empty strings, which must not count as equal. In the next
    // check "Times Roman" reduces to TMSRMN.
    EXPECT_FALSE(fontNamesMatch("AEIOU", "aeiou")) << "nothing left to compare";
    EXPECT_TRUE(fontNamesMatch("Times Roman", "TMSRMN"));
    // Unmatched names also give font number 22, so the address is compared to show which table
    // entry was chosen.
    EXPECT_EQ(&findFontAlias("Courier Bold"), &PictFontAliasTable[1]);
}

TEST(OldStyleColour, NearestOfTheEightColours) {
    struct Case {
        uint32_t rgb, colour;
    } cases[] = {
        {0x000000, 33}, {0xFFFFFF, 30}, {0xFF0000, 205}, {0x00FF00, 341}, {0x0000FF, 409}, {0xFFFF00, 69},
        {0xFF00FF, 137}, {0x00FFFF, 273}, {0x7F7F7F, 33}, {0x808080, 30}, {0x80007F, 205}, {0x123456, 33},
    };
    // The cases put the border in each channel between 0x7F and 0x80. 0x80007F therefore counts as
    // pure red, and 0x123456, with its three channels below the border, as black.
    for (const Case& c : cases) EXPECT_EQ(oldStyleColour(c.rgb), c.colour) << std::hex << c.rgb;
}

TEST(Variant, DecimalValueTwoOrThreeSelectsVersionOne) {
    struct Case {
        const char* text;
        uint16_t version1;
    } cases[] = {
        {"", 0}, {"1", 0}, {"2", 1}, {"3", 1}, {"13", 0}, {" 3", 1}, {"+2", 1}, {"-3", 0},
        {"3x", 1}, {"x3", 0}, {"0003", 1}, {"99999999999999999999999", 0},
    };
    // Leading blanks, a sign and trailing text are tolerated as in a decimal scan, but the whole
    // value counts: "13" is not 3, and a number too large for an integer must not turn into 2 or
    // 3.
    for (const Case& c : cases) EXPECT_EQ(pictVersion1FromVariant(c.text), c.version1) << '"' << c.text << '"';
}

// LongText pieces written to a real graphics output.
class PictText : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        resetKernelState();
        resetGraphicsFileState();
        resetPictWriterState();
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("pict-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        openGraphicsOutput((dir / "t.pict").string().c_str());
    }
    void TearDown() override {
        closeGraphicsFiles();
        resetKernelState();
        std::filesystem::remove_all(dir);
    }
    Bytes written() {
        // The output is closed before it is read back, so a test calls this after its last write.
        closeGraphicsFiles();
        std::string s = filebytes::slurp(dir / "t.pict");
        return Bytes(s.begin(), s.end());
    }
};

TEST_F(PictText, ThreeHundredCharactersAreTwoPiecesOneLineApart) {
    pictWriter.textSize = 14;
    std::string text(300, 'x');
    writePictText(PictPoint{5, 100}, text.c_str(), text.size());
    Bytes b = written();
    // opcode, y, x, count, 255 characters (odd: no pad)
    ASSERT_EQ(b.size(), 2u + 4 + 1 + 255 + 2 + 4 + 1 + 45 + 0);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 7), (Bytes{0x00, 0x28, 0, 100, 0, 5, 255}));
    const size_t second = 7 + 255;
    // The second piece keeps x = 5 and moves down by the text size, from 100 to 114. The
    // coordinates are stored y first, the reverse of PictPoint.
    EXPECT_EQ(Bytes(b.begin() + second, b.begin() + second + 7), (Bytes{0x00, 0x28, 0, 114, 0, 5, 45}));
    EXPECT_EQ(pictWriter.byteCount, b.size());
}

TEST_F(PictText, EvenPiecesArePaddedAndBytesAboveAsciiBecomeMacintosh) {
    pictWriter.version1 = 1;
    // 0x82 is e acute in code page 437; 0xB0, a shade block, has no Macintosh counterpart.
    const char text[] = "caf\x82\xb0";
    writePictText(PictPoint{1, 2}, text, 4);
    writePictText(PictPoint{1, 2}, text + 4, 1);
    writePictText(PictPoint{1, 2}, "", 0);
    EXPECT_EQ(convertCodePageChar(CODE_PAGE_PC, CODE_PAGE_MAC, 0x82), 0x8E);
    // Version 1 uses a one-byte opcode. The count byte and the text together must have an even
    // length, so 4 characters and 0 characters get a zero pad byte and 1 character gets none.
    Bytes expected = {0x28, 0, 2, 0, 1, 4, 'c', 'a', 'f', 0x8E, 0x00,
                      0x28, 0, 2, 0, 1, 1, '_',
                      0x28, 0, 2, 0, 1, 0, 0x00};
    EXPECT_EQ(written(), expected);
}

}  // namespace
