// Integer record emitters: length forms, record layouts, point lists, rasters.
#include <cstring>
#include <functional>
#include <vector>

#include "gfx_fixture.h"
#include "kernel/vbuf.h"

namespace gfxtest {
namespace {

std::string captured;
void capture(int byte) { captured += static_cast<char>(byte); }

std::string le16(uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A raster record as the format describes it: literal packets of at most max bytes.
std::string rasterRecord(uint16_t op, uint32_t w, uint32_t ht, uint16_t res, uint16_t bpp,
                         const std::vector<std::string>& rows, size_t max) {
    std::string body = le32(w) + le32(ht) + le16(res) + le16(res) + le16(bpp);
    for (const std::string& r : rows)
        for (size_t i = 0; i < r.size(); i += max) {
            std::string part = r.substr(i, max);
            body += static_cast<char>(part.size()) + part;
        }
    std::string length = body.size() < 255 ? std::string(1, static_cast<char>(body.size()))
                                            : "\xff" + le16(static_cast<uint32_t>(body.size()));
    return le16(op) + length + body;
}

class IntegerEmitters : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        captured.clear();
        setEmitterByteSink(capture);
    }
};

TEST_F(IntegerEmitters, LengthsTakeTheirShortestForm) {
    struct Case {
        uint32_t length;
        const char* bytes;
    } cases[] = {
        {0, "00"},           {254, "fe"},           {255, "ff ff00"},
        {0x7FFF, "ff ff7f"}, {0x8000, "ff 0080 0080"}, {0x12345, "ff 0180 4523"},
    };
    for (const Case& c : cases) {
        captured.clear();
        writeRecordHeader(OP_PALETTE, static_cast<uint16_t>(c.length & 0xFFFF), static_cast<uint16_t>(c.length >> 16));
        EXPECT_EQ(hex(captured), "0200" + h(c.bytes)) << c.length;
    }
}

TEST_F(IntegerEmitters, RecordsHaveTheirLayouts) {
    static const uint8_t palette[] = {0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC};
    static const uint16_t colours[] = {1, 2, 3};
    static const uint16_t greys[] = {0, 2000};
    static const IntPoint one[] = {{1, 2}};
    static const IntPoint four[] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    struct Case {
        const char* name;
        std::function<int()> emit;
        const char* bytes;
    } cases[] = {
        {"header", [] { return emitHeader(); }, "1f00 12 564c47204772617068696373204669 6c6500"},
        {"frame", [] { return emitFrame(504, 72, 0, 0, 100, -50); }, "0100 0c f801 4800 0000 0000 6400 ceff"},
        {"move", [] { return emitMoveTo(-1, 2); }, "0800 04 ffff 0200"},
        {"line", [] { return emitLineTo(3, 4); }, "0900 04 0300 0400"},
        {"marker", [] { return emitMarker(5, 6); }, "0c00 04 0500 0600"},
        {"rectangle", [] { return emitRectangle(10, 20, 30, 5); }, "0e00 08 0a00 1400 1e00 0500"},
        {"rounded", [] { return emitRoundedRectangle(1, 2, 3, 4, 5, 6); }, "2c00 0c 0100 0200 0300 0400 0500 0600"},
        {"ellipse", [] { return emitEllipse(1, 2, 3, 4); }, "1300 08 0100 0200 0300 0400"},
        {"arc", [] { return emitArc(1, 2, 3, 4, 5, 6, 7, 8); }, "1100 10 0100 0200 0300 0400 0500 0600 0700 0800"},
        {"pie", [] { return emitPie(1, 2, 3, 4, 5, 6, 7, 8); }, "1200 10 0100 0200 0300 0400 0500 0600 0700 0800"},
        {"arc 28", [] { return emitArcVariant(1, 2, 3, 4, 5, 6, 7, 8); }, "1c00 10 0100 0200 0300 0400 0500 0600 0700 0800"},
        {"window", [] { return emitWindow(1, 2, 3, 4, 5, 6, 7, 8); }, "2b00 10 0100 0200 0300 0400 0500 0600 0700 0800"},
        {"bezier", [] { return emitBezier(four); }, "2300 10 0100 0200 0300 0400 0500 0600 0700 0800"},
        {"polyline", [] { return emitPolyline(1, one); }, "0f00 06 0100 0100 0200"},
        {"polygon", [] { return emitPolygon(1, one); }, "1000 06 0100 0100 0200"},
        {"point list", [] { return emitPointList(0, one); }, "0d00 02 0000"},
        {"pen", [] { return emitPen(1, 0x123456, 1, 1); }, "0300 09 0100 563412 0100 0100"},
        {"brush", [] { return emitBrush(2, 0xABCDEF); }, "0400 07 0200 efcdab 0000"},
        {"marker style", [] { return emitMarkerStyle(3, 4, 5, 0x010203); }, "0500 09 0300 0400 0500 030201"},
        {"palette", [] { return emitPalette(2, palette); }, "0200 06 332211 ccbbaa"},
        {"colour table", [] { return emitColourTable(1, colours); }, "1d00 06 0300 0200 0100"},
        {"grey levels", [] { return emitGreyLevels(2, 3, greys); }, "1e00 06 0300 0000 d007"},
        {"font", [] { return emitFont(12, ""); }, "1700 03 0c00 00"},
        {"text", [] { return emitText(5, 6, "Hi"); }, "1800 07 0500 0600 486900"},
        {"text angle", [] { return emitTextAngle(-100); }, "1600 02 9cff"},
        {"text face", [] { return emitTextFace(0x8001); }, "3400 02 0180"},
        {"code page", [] { return emitCodePage(850); }, "3b00 02 5203"},
        {"string", [] { return emitStringRecord("ab"); }, "2500 03 616200"},
        {"enumeration 40", [] { return emitFirstEnumeration(7); }, "2800 02 0700"},
        {"enumeration 41", [] { return emitSecondEnumeration(17); }, "2900 02 1100"},
        {"background", [] { return emitBackgroundColour(0x112233); }, "1900 03 332211"},
        {"page colour", [] { return emitPageColour(0x445566); }, "2a00 03 665544"},
        {"path", [] { return beginPath() | endPath(); }, "2100 00 2200 00"},
        {"composite", [] { return beginComposite() | endComposite(); }, "1a00 00 1b00 00"},
        {"group", [] { return beginGroup() | endGroup(); }, "2e00 00 2f00 00"},
        {"end", [] { return emitEnd(); }, "ffff 00"},
    };
    for (const Case& c : cases) {
        captured.clear();
        EXPECT_EQ(c.emit(), 0) << c.name;
        EXPECT_EQ(hex(captured), h(c.bytes)) << c.name;
    }
}

TEST_F(IntegerEmitters, PointByPointPolylinesGetExactlyTheirAnnouncedPoints) {
    beginPolyline(5);
    EXPECT_EQ(addPolyPoint(1, 2), 0);
    EXPECT_EQ(addPolyPoint(-3, 4), 0);
    endPoly();
    EXPECT_EQ(addPolyPoint(9, 9), -1);
    EXPECT_EQ(hex(captured), h("0f00 16 0500 0100 0200 fdff 0400 00000000 00000000 00000000"));

    captured.clear();
    beginPolygon(16384);  // 65538 bytes: the long length form
    EXPECT_EQ(hex(captured), h("1000 ff 0180 0200 0040"));
    EXPECT_EQ(emitterState.pointsLeft, 16384);
}

TEST_F(IntegerEmitters, CollectedAndFixedRowsArePackedInLiterals) {
    std::string a = "\xff\xc0", b = std::string("\x0f\x00", 2), c = "\xaa\x80", z(2, '\0');
    std::string fives(300, '\x55');
    struct Case {
        const char* name;
        std::function<void()> emit;
        std::string expected;
    } cases[] = {
        {"collected 300",
         [&] {
             beginRaster();
             putRasterRow(reinterpret_cast<const uint8_t*>(fives.data()), 300);
             endRaster(2400, 1, 300, 300, 1);
         },
         rasterRecord(OP_RASTER, 2400, 1, 300, 1, {fives}, 127)},
        {"fixed 300",
         [&] {
             beginFixedRaster(2400, 1, 300, 300, 1);
             putRasterRow(reinterpret_cast<const uint8_t*>(fives.data()), 300);
             endRaster(2400, 1, 300, 300, 1);
         },
         rasterRecord(OP_RASTER, 2400, 1, 300, 1, {fives}, 126)},
        {"fixed 10 given 7",
         [&] {
             beginFixedRaster(10, 10, 72, 72, 1);
             for (const std::string* r : {&a, &b, &c, &a, &b, &c, &a})
                 putRasterRow(reinterpret_cast<const uint8_t*>(r->data()), 2);
             endRaster(10, 10, 72, 72, 1);
         },
         rasterRecord(OP_RASTER, 10, 10, 72, 1, {a, b, c, a, b, c, a, z, z, z}, 126)},
        {"fixed row cut to the announced length",
         [&] {
             beginFixedRaster(10, 1, 72, 72, 1);
             putRasterRow(reinterpret_cast<const uint8_t*>(fives.data()), 300);
             endRaster(10, 1, 72, 72, 1);
         },
         rasterRecord(OP_RASTER, 10, 1, 72, 1, {fives.substr(0, 2)}, 126)},
        {"collected 0 rows", [&] {
             beginRaster();
             endRaster(5, 0, 72, 72, 8);
         },
         rasterRecord(OP_RASTER, 5, 0, 72, 8, {}, 127)},
        {"24 bits", [&] {
             beginRaster();
             putRasterRow(reinterpret_cast<const uint8_t*>("\1\2\3\4\5\6"), 6);
             endRaster(2, 1, 72, 72, 24);
         },
         rasterRecord(OP_RASTER_RGB, 2, 1, 72, 24, {"\1\2\3\4\5\6"}, 127)},
        {"reverse", [&] {
             EXPECT_EQ(allocRasterReverseBuffer(2), 0);
             beginRaster();
             for (const std::string* r : {&a, &b, &c}) putRasterRow(reinterpret_cast<const uint8_t*>(r->data()), 2);
             endRaster(10, 3, 72, 72, 1);
             EXPECT_FALSE(emitterState.reverseMode);
         },
         rasterRecord(OP_RASTER, 10, 3, 72, 1, {c, b, a}, 127)},
        // The buffer was sized for 2-byte rows; the longer rows must not run past it.
        {"reverse rows longer than announced", [&] {
             allocRasterReverseBuffer(2);
             beginRaster();
             putRasterRow(reinterpret_cast<const uint8_t*>(fives.data()), 300);
             putRasterRow(reinterpret_cast<const uint8_t*>(a.data()), 2);
             putRasterRow(reinterpret_cast<const uint8_t*>(fives.data()), 299);
             endRaster(2400, 3, 300, 300, 1);
         },
         rasterRecord(OP_RASTER, 2400, 3, 300, 1, {fives.substr(0, 299), a, fives}, 127)},
    };
    for (const Case& k : cases) {
        captured.clear();
        k.emit();
        EXPECT_EQ(hex(captured), hex(k.expected)) << k.name;
    }
    EXPECT_EQ(virtualBuffers.liveCount, 0);
}

// Sizes the length forms cannot carry end the run instead of wrapping.
TEST_F(IntegerEmitters, RasterSizesBeyondTheLengthFormsEndWith16) {
    struct Case {
        uint32_t width, height;
        uint16_t bpp;
    } cases[] = {
        {0xFFFFFFFFu, 1, 24},  // a row of 12 GB
        {0x55555556u, 1, 24},  // its row size wraps to 2 in 32 bits
        {1000, 0xFFFFFFFFu, 1},
        {0x20000000u, 8, 8},   // the record length wraps in 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(beginFixedRaster(c.width, c.height, 72, 72, c.bpp), ::testing::ExitedWithCode(16), "")
            << c.width << " x " << c.height;
    }
    EXPECT_EQ(captured, "");
}

TEST_F(IntegerEmitters, TheFrameReportsTwipsUnlessUnitsAreZero) {
    uint32_t height = 0, width = 0;
    EXPECT_TRUE(frameTwips(72, 0, 0, 100, 50, &height, &width));
    EXPECT_EQ(height, 1000u);
    EXPECT_EQ(width, 2000u);
    EXPECT_TRUE(frameTwips(-1440, 0, 0, -32768, 32767, &height, &width));
    EXPECT_EQ(static_cast<int32_t>(height), -32767);
    EXPECT_EQ(width, 32768u);
    EXPECT_FALSE(frameTwips(0, 0, 0, 100, 50, &height, &width));
    // A hostile frame of 0 units per inch still gives its record.
    allocRasterReverseBuffer(4);
    EXPECT_EQ(emitFrame(1, 0, 0, 0, 100, 50), 0);
    EXPECT_EQ(hex(captured), h("0100 0c 0100 0000 0000 0000 6400 3200"));
    EXPECT_FALSE(emitterState.reverseMode);
}

TEST_F(IntegerEmitters, NoMemoryForTheRowSpoolEndsWith8) {
    EXPECT_EXIT(
        {
            while (createVirtualBuffer(16) >= 0) {
            }
            beginRaster();
        },
        ::testing::ExitedWithCode(8), "");
}

TEST_F(IntegerEmitters, TheDefaultSinkIsTheGraphicsOutput) {
    setEmitterByteSink(nullptr);
    openGraphicsOutput(at("out.bin").c_str());
    emitHeader();
    setEmitterByteSink(capture);
    emitBackgroundColour(0x010203);
    setEmitterByteSink(nullptr);
    emitEnd();
    closeGraphicsFiles();
    EXPECT_EQ(hex(slurp(at("out.bin"))), h("1f00 12 564c47204772617068696373204669 6c6500 ffff00"));
    EXPECT_EQ(hex(captured), h("1900 03 030201"));
}

}  // namespace
}  // namespace gfxtest

// Grey densities: white 0 and black 2000 at every depth, evenly spaced between,
// so that mapping the record's spread back to 8 bits (255 - level x 255 / 2000)
// gives every sample its own value again.
TEST(GreyDensities, EveryDepthRunsFromBlackToWhiteAndMapsBackExactly) {
    for (uint8_t depth : {1, 2, 4, 8, 16}) {
        uint16_t levels[256] = {};
        const uint32_t n = fillGreyDensities(levels, depth, false);
        ASSERT_EQ(n, 1u << (depth < 8 ? depth : 8)) << int(depth);
        EXPECT_EQ(levels[0], GREY_DENSITY_BLACK) << int(depth);
        EXPECT_EQ(levels[n - 1], 0) << int(depth);
        const uint32_t step = 255 / (n - 1);
        for (uint32_t s = 0; s < n; ++s) {
            EXPECT_EQ(255 - levels[s] * 255u / GREY_DENSITY_BLACK, s * step) << int(depth) << " " << s;
            if (s > 0) {
                EXPECT_LT(levels[s], levels[s - 1]) << int(depth) << " " << s;
            }
        }
        uint16_t reversed[256] = {};
        fillGreyDensities(reversed, depth, true);
        for (uint32_t s = 0; s < n; ++s) EXPECT_EQ(reversed[s], levels[n - 1 - s]) << int(depth);
    }
    EXPECT_EQ(greyDensity(1, 2), 1334);  // 2000 x 2 / 3 rounded up
    EXPECT_EQ(greyDensity(127, 8), 1004);
    EXPECT_EQ(greyDensity(300, 8), 0);
}
