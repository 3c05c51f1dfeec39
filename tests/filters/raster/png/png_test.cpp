// PNG filters: the Paeth predictor, Adam7 geometry, the grey tables of the
// reader and the grey map of the writer, chunk output, and the ends of a run
// when memory fails.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/raster/png/png.h"
#include "filters/raster/png/pngreader.h"
#include "filters/raster/png/pngwriter.h"
#include "gfxformat/stateemit.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace gfxtest {
namespace {

void discard(int) {}

class PngTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        resetPngReaderState();
        resetPngWriterState();
        resetReaderEmitState();
    }
    void TearDown() override {
        resetPngReaderState();
        resetPngWriterState();
        resetReaderEmitState();
        GraphicsTest::TearDown();
    }
};

TEST(PngPaeth, TiesGoToTheLeftThenAbove) {
    struct Case {
        uint8_t a, b, c, want;
    } cases[] = {
        {1, 1, 0, 1},        // pa = pb < pc: a
        {3, 9, 5, 9},        // pb = pc < pa: b
        {1, 3, 2, 2},        // pc smallest: c
        {3, 1, 1, 3},        // pa = 0
        {1, 2, 1, 2},        // pb = 0
        {255, 255, 0, 255},  // no wrap in the estimate
        {0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paethPredictor(c.a, c.b, c.c), c.want) << int(c.a) << "," << int(c.b) << "," << int(c.c);
}

// Every pixel belongs to exactly one pass: the passes' rows times columns add
// up to the picture, and a pass without columns has no row bytes.
TEST(PngAdam7, PassesCoverThePictureOnce) {
    for (uint32_t w = 1; w <= 19; ++w)
        for (uint32_t h = 1; h <= 19; ++h) {
            uint64_t pixels = 0;
            for (int p = 1; p <= PNG_PASSES; ++p) {
                uint32_t bytes = passRowBytes(p, w, 8, PNG_GREY);
                pixels += uint64_t(passRowCount(p, h)) * (bytes == 0 ? 0 : bytes - 1);
            }
            EXPECT_EQ(pixels, uint64_t(w) * h) << w << " x " << h;
        }
}

TEST(PngAdam7, RowCountsAndBytes) {
    // 3 x 3: passes 2 and 3 carry nothing.
    EXPECT_EQ(passRowBytes(2, 3, 8, PNG_GREY), 0u);
    EXPECT_EQ(passRowCount(3, 3), 0u);
    const uint32_t rows10[PNG_PASSES] = {2, 2, 1, 3, 2, 5, 5};
    for (int p = 1; p <= PNG_PASSES; ++p) EXPECT_EQ(passRowCount(p, 10), rows10[p - 1]) << p;
    struct Case {
        int pass;
        uint32_t width;
        uint8_t depth, colourType;
        uint32_t bytes;
    } cases[] = {
        {7, 10, 1, PNG_GREY, 3},       {1, 10, 16, PNG_RGB, 13},     {6, 10, 2, PNG_INDEXED, 3},
        {2, 4, 8, PNG_GREY, 0},        {2, 5, 16, PNG_GREY_ALPHA, 5}, {1, 1, 8, PNG_RGB_ALPHA, 5},
        {7, 65535, 16, PNG_RGB_ALPHA, 524281},
    };
    for (const Case& c : cases)
        EXPECT_EQ(passRowBytes(c.pass, c.width, c.depth, c.colourType), c.bytes) << c.pass << " " << c.width;
}

TEST(PngAdam7, PixelsBelowEightBitsPackMostSignificantFirst) {
    for (uint8_t depth : {1, 2, 4}) {
        uint8_t row[3] = {};
        const uint32_t n = 24 / depth, mask = (1u << depth) - 1;
        for (uint32_t i = 0; i < n; ++i) packRowPixel(row, i, depth, static_cast<uint8_t>((i * 5 + 1) & mask));
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(readPassPixel(row, i, depth), (i * 5 + 1) & mask) << int(depth);
        EXPECT_EQ(readPassPixel(row, 0, depth), 1u);
        EXPECT_EQ(row[0] >> (8 - depth), 1);
    }
}

TEST_F(PngTest, GreyLevelsOfEveryDepth) {
    setEmitterByteSink(discard);
    struct Case {
        uint8_t depth;
        uint16_t count;
        std::vector<uint16_t> first;
    } cases[] = {
        {1, 2, {2000, 0}},
        {2, 4, {2000, 1334, 667, 0}},
        {4, 16, {2000, 1867, 1734, 1600}},
        {8, 256, {2000, 1993, 1985}},
        {16, 256, {2000, 1993, 1985}},
    };
    for (const Case& c : cases) {
        pngReader.bitDepth = c.depth;
        emitPngGreyLevels();
        const ReaderEmitState& s = readerEmitState;
        EXPECT_EQ(s.greyCount, c.count) << int(c.depth);
        EXPECT_EQ(s.greyExponent, 3);
        for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(s.greyLevels[i], c.first[i]) << int(c.depth) << " " << i;
        EXPECT_EQ(s.greyLevels[c.count - 1], 0) << int(c.depth);  // the largest sample is white
    }
}

TEST_F(PngTest, GreyMapRunsFromWhiteToBlack) {
    struct Case {
        std::vector<uint16_t> levels;
        std::vector<uint8_t> map;
    } cases[] = {
        {{0, 10}, {255, 0}},
        {{2000, 1778, 0}, {0, 29, 255}},
        {{1000, 0}, {0, 255}},
        {{7, 7, 7}, {255, 255, 255}},  // no spread
        {{65535, 0}, {0, 255}},
    };
    for (const Case& c : cases) {
        buildGreyMapFromLevels(c.levels.data(), static_cast<uint32_t>(c.levels.size()));
        for (size_t i = 0; i < c.map.size(); ++i) EXPECT_EQ(pngWriter.greyMap[i], c.map[i]) << i;
    }
    // At most 256 levels reach the map.
    std::vector<uint16_t> many(300, 5);
    many[299] = 0;
    buildGreyMapFromLevels(many.data(), 300);
    EXPECT_EQ(pngWriter.greyMap[255], 255);
}

TEST_F(PngTest, RowsBelowEightBitsMapEachPixel) {
    const uint16_t levels[] = {0, 1, 2, 3};  // inverts: 3 - p
    buildGreyMapFromLevels(levels, 4);
    uint8_t row[] = {0x1B, 0x00};
    mapRowThroughGreyMap(row, 2, 2);
    EXPECT_EQ(row[0], 0xE4);
    EXPECT_EQ(row[1], 0xFF);
    const uint16_t two[] = {0, 10};
    buildGreyMapFromLevels(two, 2);
    uint8_t bits[] = {0x0F};
    mapRowThroughGreyMap(bits, 1, 1);
    EXPECT_EQ(bits[0], 0xF0);
}

// ---- the writer's output --------------------------------------------------------

struct Chunk {
    std::string type;
    std::string data;
    bool crcGood;
};

uint32_t be32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return uint32_t(static_cast<uint8_t>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::vector<Chunk> chunks(const std::string& file) {
    std::vector<Chunk> out;
    if (file.compare(0, 8, std::string(reinterpret_cast<const char*>(PNG_SIGNATURE), 8)) != 0) return out;
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t n = be32(file, at);
        if (at + 12 + n > file.size()) break;
        std::string typeAndData = file.substr(at + 4, 4 + n);
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()), static_cast<uInt>(typeAndData.size())));
        out.push_back({typeAndData.substr(0, 4), typeAndData.substr(4), crc == be32(file, at + 8 + n)});
        at += 12 + n;
    }
    return out;
}

// Rows of pseudo-random bytes that do not compress: many IDAT chunks.
uint32_t noiseRows(uint8_t* buffer, uint32_t count) {
    static uint32_t seed = 1;
    for (uint32_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        buffer[i] = static_cast<uint8_t>(seed >> 16);
    }
    return count;
}

uint32_t noRows(uint8_t*, uint32_t) { return 0; }

class PngWriterOutput : public PngTest {
protected:
    void open() { openGraphicsOutput(at("out.png").c_str()); }
    std::string written() {
        closeGraphicsFiles();
        return slurp(at("out.png"));
    }
    void raster(uint32_t w, uint32_t h, uint8_t bits, PngRowSource rows) {
        pngWriter.width = w;
        pngWriter.height = h;
        pngWriter.bitDepth = bits;
        pngWriter.rowLength = static_cast<uint32_t>((uint64_t(w) * bits + 7) / 8);
        pngWriter.readRow = rows;
    }
};

TEST_F(PngWriterOutput, IdatChunksAreFullBlocksButTheLast) {
    open();
    raster(200, 100, 24, noiseRows);
    writePngRgbRasterFromState();
    std::vector<Chunk> c = chunks(written());
    ASSERT_GE(c.size(), 6u);
    EXPECT_EQ(c.front().type, "IHDR");
    std::string z;
    size_t idats = 0;
    for (size_t i = 1; i < c.size() - 3; ++i) {
        EXPECT_EQ(c[i].type, "IDAT");
        if (i + 1 < c.size() - 3) {
            EXPECT_EQ(c[i].data.size(), PNG_BLOCK_SIZE);
        }
        z += c[i].data;
        ++idats;
    }
    EXPECT_GT(idats, 6u);
    EXPECT_EQ(c[c.size() - 3].type, "tIME");
    EXPECT_EQ(c[c.size() - 2].data, std::string("Software\0This 24-bit PNG generated by Halvane's PNG converter", 61));
    EXPECT_EQ(c.back().type, "IEND");
    for (const Chunk& k : c) EXPECT_TRUE(k.crcGood) << k.type;
    // Row by row: filter 0 first, Paeth after.
    std::vector<uint8_t> raw(100 * 601);
    uLongf size = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size())),
              Z_OK);
    EXPECT_EQ(size, raw.size());
    EXPECT_EQ(raw[0], PNG_FILTER_NONE);
    for (size_t r = 1; r < 100; ++r) EXPECT_EQ(raw[r * 601], PNG_FILTER_PAETH) << r;
}

// A raster that ends before its height still gives every row, as zeros.
TEST_F(PngWriterOutput, MissingRowsAreZeros) {
    open();
    raster(8, 10, 1, noRows);
    writePngRasterFromState();
    std::vector<Chunk> c = chunks(written());
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[1].type, "PLTE");
    EXPECT_EQ(c[1].data, std::string("\xff\xff\xff\0\0\0", 6));
    EXPECT_EQ(c[0].data.substr(8, 2), std::string("\x01\x03", 2));
    std::vector<uint8_t> raw(64);
    uLongf size = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(c[2].data.data()),
                         static_cast<uLong>(c[2].data.size())),
              Z_OK);
    EXPECT_EQ(size, 20u);
    for (uLongf i = 0; i < size; ++i) EXPECT_EQ(raw[i], 0) << i;
}

// The compression stream's memory comes from the tracked heap: when it
// cannot be had the run ends with 5 and no output; row buffers with 8.
TEST_F(PngWriterOutput, MemoryFailuresEndTheRun) {
    struct Case {
        long allocationsBefore;
        int code;
    } cases[] = {{1, 5}, {0, 8}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                open();
                raster(8, 2, 1, noiseRows);
                failTrackedAllocationsAfter(c.allocationsBefore);
                writePngRasterFromState();
                exitFilter(0);
            },
            ::testing::ExitedWithCode(c.code), "");
        EXPECT_FALSE(exists("out.png"));
    }
}

}  // namespace
}  // namespace gfxtest
