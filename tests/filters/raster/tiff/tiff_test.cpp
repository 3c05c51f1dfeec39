// TIFF decompressors on strips made here: the CCITT code tables, EOL search,
// row ends of each coding, LZW across every code width, the predictor and the
// grey densities.
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "filters/raster/tiff/tiff.h"
#include "kernel/files.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace gfxtest {
namespace {

std::string captured;
void capture(int byte) { captured += static_cast<char>(byte); }

// Bits written most significant first.
struct BitWriter {
    std::string bytes;
    int used = 8;
    void put(uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            if (used == 8) {
                bytes += '\0';
                used = 0;
            }
            if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> used));
            ++used;
        }
    }
    void put(const std::string& bits) {
        for (char c : bits)
            if (c == '0' || c == '1') put(c == '1' ? 1 : 0, 1);
    }
};

std::string bits(const std::string& text) {
    BitWriter w;
    w.put(text);
    return w.bytes;
}

// TIFF LZW as libtiff writes it: a clear first, widths growing when the next
// code passes 2^width - 1, the end code last; a clear when the table is full
// unless told otherwise (then the table stops growing at 4095).
std::string lzwEncode(const std::string& in, bool clearWhenFull) {
    BitWriter out;
    std::unordered_map<std::string, uint32_t> table;
    uint32_t next = 0, width = 9;
    auto reset = [&] {
        table.clear();
        for (int i = 0; i < 256; ++i) table[std::string(1, static_cast<char>(i))] = static_cast<uint32_t>(i);
        next = LZW_FIRST_FREE;
        width = 9;
    };
    auto grow = [&] {
        if (next <= 4095) ++next;
        if (next > (1u << width) - 1 && width < 12) ++width;
    };
    reset();
    out.put(LZW_CLEAR, 9);
    std::string w;
    for (char c : in) {
        std::string wc = w + c;
        if (table.count(wc)) {
            w = wc;
            continue;
        }
        out.put(table[w], static_cast<int>(width));
        if (next <= 4095) table[wc] = next;
        grow();
        if (clearWhenFull && next == 4094) {
            out.put(LZW_CLEAR, static_cast<int>(width));
            reset();
        }
        w = std::string(1, c);
    }
    out.put(table[w], static_cast<int>(width));
    grow();
    out.put(LZW_END, static_cast<int>(width));
    return out.bytes;
}

class TiffDecodeTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        resetTiffReaderState();
        resetTiffCcitt();
    }
    void TearDown() override {
        setEmitterByteSink(nullptr);
        resetTiffReaderState();
        resetTiffCcitt();
        GraphicsTest::TearDown();
    }
    // The picture's set-up: width and height, bits per sample and samples.
    void picture(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint32_t bits = 1, uint32_t samples = 1) {
        TiffReaderState& s = tiffReader;
        s.tags.width = width;
        s.tags.height = height;
        s.tags.rowsPerStrip = rowsPerStrip;
        s.tags.bits = bits;
        s.tags.samplesPerPixel = samples;
        s.tags.photometric = TIFF_WHITE_IS_ZERO;
        s.bitsPerPixel = bits * samples;
        s.pixelBits = bits * samples;
        s.rowBytes = (width * bits * samples + 7) / 8;
        s.rasterRowBytes = s.rowBytes;
        s.row = static_cast<uint8_t*>(allocTracked(2 * s.rowBytes));
        s.rasterRow = static_cast<uint8_t*>(allocTracked(s.rowBytes + 8));
    }
    // The rows the decoder emits for the strip, as hex.
    std::vector<std::string> decode(void (*decoder)(), const std::string& strip) {
        spit(at("s.bin"), strip);
        TiffReaderState& s = tiffReader;
        s.input = openFile(at("s.bin").c_str(), OPEN_READ);
        EXPECT_GE(s.input, 0);
        s.fileSize = static_cast<uint32_t>(strip.size());
        setEmitterByteSink(capture);
        beginFixedRaster(s.tags.width, s.tags.height, 72, 72, static_cast<uint16_t>(s.bitsPerPixel));
        captured.clear();
        startTiffStrip(0, strip.size());
        decoder();
        closeFile(s.input);
        std::vector<std::string> rows;
        for (size_t p = 0; p < captured.size();) {
            std::string row;
            while (row.size() < s.rasterRowBytes && p < captured.size()) {
                size_t k = static_cast<uint8_t>(captured[p++]);
                row += captured.substr(p, k);
                p += k;
            }
            rows.push_back(hex(row));
        }
        return rows;
    }
};

using Rows = std::vector<std::string>;

TEST(CcittTables, RunCodesArePrefixFreeAndIndexedByLength) {
    for (int colour = 0; colour < 2; ++colour) {
        const auto& table = colour == 0 ? ccittWhiteCodes : ccittBlackCodes;
        const auto& index = colour == 0 ? ccittWhiteIndex : ccittBlackIndex;
        std::set<int> runs;
        for (size_t i = 0; i < table.size(); ++i) {
            const CcittCode& c = table[i];
            if (i > 0) {
                EXPECT_LE(table[i - 1].length, c.length) << "ordered by length";
            }
            EXPECT_LE(index[c.length].first, static_cast<int>(i));
            EXPECT_GE(index[c.length].last, static_cast<int>(i));
            EXPECT_EQ(findCcittCode(colour, c.length, c.code), &c);
            EXPECT_EQ(c.makeUp, c.run >= 64);
            runs.insert(c.run);
            for (const CcittCode& d : table) {
                if (&d != &c && d.length >= c.length) {
                    EXPECT_NE(d.code >> (d.length - c.length), c.code)
                        << "colour " << colour << ": run " << c.run << " is a prefix of run " << d.run;
                }
            }
        }
        std::set<int> want = {-1};
        for (int r = 0; r < 64; ++r) want.insert(r);
        for (int r = 64; r <= 2560; r += 64) want.insert(r);
        EXPECT_EQ(runs, want);
    }
    EXPECT_EQ(findCcittCode(0, 12, 1)->run, -1);
    EXPECT_EQ(findCcittCode(1, 4, 0), nullptr);
}

TEST(CcittTables, ModeCodesArePrefixFree) {
    for (const CcittModeCode& a : ccittModeCodes)
        for (const CcittModeCode& b : ccittModeCodes)
            if (&a != &b && b.length >= a.length) {
                EXPECT_NE(b.code >> (b.length - a.length), a.code);
            }
}

TEST_F(TiffDecodeTest, SyncToEolReadsAtMost500Bits) {
    picture(8, 1, 1);
    for (auto [zeros, found] : {std::pair{499, true}, std::pair{500, false}}) {
        spit(at("s.bin"), bits(std::string(zeros, '0') + "1" + "0000"));
        tiffReader.input = openFile(at("s.bin").c_str(), OPEN_READ);
        tiffReader.fileSize = 1000;
        startTiffStrip(0, 1000);
        EXPECT_EQ(syncToEol(), found) << zeros << " zeros before the 1";
        closeFile(tiffReader.input);
    }
}

TEST_F(TiffDecodeTest, ModifiedHuffmanRowsStartAtTheNextByte) {
    picture(5, 3, 3);
    // white 2, black 3 (6 bits, the byte's rest skipped); white 5; white 1, black 4
    EXPECT_EQ(decode(decodeModifiedHuffmanStrip, bits("0111 10 11" "1100 0000" "000111 011")),
              (Rows{"38", "00", "78"}));
}

TEST_F(TiffDecodeTest, Group3EarlyEolGivesWhiteToTheRowsEnd) {
    picture(16, 3, 3);
    // EOL, white 4 black 2, EOL (the row ends white); EOL with fill, black row; end
    EXPECT_EQ(decode(decodeGroup3Strip,
                     bits("000000000001" "1011 11" "000000000001" "0000" "000000000001" "00110101 0000010111")),
              (Rows{"0c00", "ffff"}));
}

TEST_F(TiffDecodeTest, Group4EndOfBlockGivesWhiteRows) {
    picture(8, 4, 3);
    // horizontal: white 2 black 3, V0 to the end; the end of block; a fourth row is another strip's
    EXPECT_EQ(decode(decodeGroup4Strip, bits("001 0111 10 1" "000000000001000000000001")),
              (Rows{"38", "00", "00"}));
}

TEST_F(TiffDecodeTest, Group4RunsAreClippedAndRowsBounded) {
    picture(8, 2, 2);
    // horizontal: white 3, black 1728 + 0 past the row's end; then VL3 over
    // and over, left of a0 at every other code: the row ends when its list is full
    EXPECT_EQ(decode(decodeGroup4Strip, bits("001 1000 0000001100101 0000110111" +
                                             [] {
                                                 std::string v;
                                                 for (int i = 0; i < 20; ++i) v += "0000010";
                                                 return v;
                                             }())),
              (Rows{"1f", "f8"}));
}

TEST_F(TiffDecodeTest, LzwAcrossEveryCodeWidth) {
    std::mt19937 random(29);
    for (size_t n : {200u, 300u, 600u, 1100u, 2200u, 5000u, 20000u}) {
        for (bool clearWhenFull : {true, false}) {
            resetTiffReaderState();
            picture(static_cast<uint32_t>(n), 1, 1, 8);
            std::string in(n, '\0');
            for (char& c : in) c = static_cast<char>(random() % 256);
            EXPECT_EQ(decode(decodeLzwStrip, lzwEncode(in, clearWhenFull)), Rows{hex(in)})
                << n << " bytes, clear when full " << clearWhenFull;
        }
    }
}

TEST_F(TiffDecodeTest, LzwWithoutEndCodeEndsAtTheStripsEnd) {
    picture(4, 2, 2, 8);
    std::string strip = lzwEncode("abcdefgh", true);
    strip.pop_back();  // the end code's last bits
    strip.pop_back();
    EXPECT_EQ(decode(decodeLzwStrip, strip), Rows{hex("abcd")});
}

TEST_F(TiffDecodeTest, PredictorAddsTheSameSampleOfThePixelBefore) {
    picture(5, 1, 1, 4);
    tiffReader.tags.predictor = 2;
    uint8_t nibbles[] = {0x31, 0xF2, 0x00};
    undoHorizontalPredictor(nibbles);
    EXPECT_EQ(hex(std::string(nibbles, nibbles + 3)), "343550");

    resetTiffReaderState();
    picture(3, 1, 1, 8, 2);
    tiffReader.tags.predictor = 2;
    uint8_t greyAlpha[] = {10, 200, 5, 1, 250, 3};
    undoHorizontalPredictor(greyAlpha);
    EXPECT_EQ(hex(std::string(greyAlpha, greyAlpha + 6)), hex("\x0a\xc8\x0f\xc9\x09\xcc"));

    resetTiffReaderState();
    picture(16, 1, 1, 1);
    tiffReader.tags.predictor = 2;
    uint8_t bilevel[] = {0x5A, 0x0F};
    undoHorizontalPredictor(bilevel);
    EXPECT_EQ(hex(std::string(bilevel, bilevel + 2)), "5a0f") << "1-bit rows stay as they are";
}

TEST(TiffGrey, DensitiesRunFromWhiteToBlackInEitherPhotometric) {
    uint16_t levels[256];
    // Black is zero: sample 0 is 2000 (black); white is zero: the table reversed.
    ASSERT_EQ(fillGreyDensities(levels, 2, false), 4);
    EXPECT_EQ(std::vector<uint16_t>(levels, levels + 4), (std::vector<uint16_t>{2000, 1334, 667, 0}));
    ASSERT_EQ(fillGreyDensities(levels, 2, true), 4);
    EXPECT_EQ(std::vector<uint16_t>(levels, levels + 4), (std::vector<uint16_t>{0, 667, 1334, 2000}));
    ASSERT_EQ(fillGreyDensities(levels, 4, false), 16);
    EXPECT_EQ(levels[1], 1867);
    EXPECT_EQ(levels[14], 134);
    ASSERT_EQ(fillGreyDensities(levels, 8, false), 256);
    EXPECT_EQ(levels[254], 8);
    EXPECT_EQ(levels[0], 2000);
}

}  // namespace
}  // namespace gfxtest
