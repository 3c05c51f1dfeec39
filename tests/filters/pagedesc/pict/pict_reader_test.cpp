// The PICT reader over small pictures built here from the format's layout:
// header decision, coordinates, skips, drawing and text opcodes, bitmaps and
// direct pixel maps, refusals; its tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filters/pagedesc/pict/pictreader.h"
#include "gfxformat/format.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

using Bytes = std::string;

// ---- PICT bytes (big-endian) ------------------------------------------------------------
Bytes be(std::initializer_list<int> words) {
    // Each int gives its two low bytes, high byte first. Negative numbers come out in two's
    // complement, so -2 is FF FE, and anything above 16 bits is cut off; be32 exists for longer
    // values.
    Bytes s;
    for (int w : words) {
        s += static_cast<char>((w >> 8) & 0xFF);
        s += static_cast<char>(w & 0xFF);
    }
    return s;
}
// Split into two words, high word first. 72 << 16 becomes the words 72 and 0, which is 72.0 in
// 16.16 fixed point, the form PICT uses for resolutions.
Bytes be32(uint32_t v) { return be({int(v >> 16), int(v & 0xFFFF)}); }
// Taking ints lets the tests write values such as 0xFE directly, without a narrowing error for
// char.
Bytes bytes(std::initializer_list<int> v) {
    Bytes s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

// The fields stand in the file's order, vertical before horizontal. The default height of 200 is
// behind many expected values below: the intermediate's y grows upwards, so v 50 becomes y = 200 -
// 50 = 150.
struct Frame {
    int top = 0, left = 0, bottom = 200, right = 300;
};

// A version-2 picture: header opcode, clip of the frame, the opcodes, the end.
Bytes picture2(const Bytes& ops, Frame f = {}, bool header = true) {
    // The layout puts 0x0011 at byte 10, 0x02FF at 12 and the header opcode 0x0C00 at 14, the
    // places HeaderDecision depends on. The header opcode has 24 bytes of data. The clip region's
    // size of 10 counts its own two bytes and the eight of the rectangle.
    Bytes body = be({0, f.top, f.left, f.bottom, f.right, 0x11, 0x2FF, 0xC00, -2, 0}) + be32(72u << 16) +
                 be32(72u << 16) + be({f.top, f.left, f.bottom, f.right}) + be32(0) + be({0x1E, 1, 10}) +
                 be({f.top, f.left, f.bottom, f.right}) + ops + be({0xFF});
    return (header ? Bytes(512, '\0') : Bytes()) + body;
}
Bytes picture1(const Bytes& ops, Frame f = {}, bool header = false) {
    // Version 1 has one-byte opcodes with no padding between them, so the version, clip and end
    // opcodes are single bytes while their operands stay 16-bit words. The version opcode again
    // stands at byte 10.
    Bytes body = be({0, f.top, f.left, f.bottom, f.right}) + bytes({0x11, 1, 1}) + be({10}) +
                 be({f.top, f.left, f.bottom, f.right}) + ops + bytes({0xFF});
    return (header ? Bytes(512, 'x') : Bytes()) + body;
}

// A pixel map's fields after its row bytes and bounds.
Bytes pixelMapFields(int pack, int bits, int components, int resolution = 72) {
    // The order is version, pack type, pack size, the two resolutions, pixel type, bits per pixel,
    // component count and component size, then three 32-bit fields left zero. The component size
    // stops at 8, so 32-bit pixels have components of 8 bits.
    return be({0, pack}) + be32(0) + be32(uint32_t(resolution) << 16) + be32(uint32_t(resolution) << 16) +
           be({0, bits, components, bits > 8 ? 8 : bits}) + be32(0) + be32(0) + be32(0);
}
Bytes rect(int top, int left, int bottom, int right) { return be({top, left, bottom, right}); }

// ---- records of the intermediate -----------------------------------------------------------
struct Record {
    int op;
    Bytes body;
};

std::vector<Record> parse(const Bytes& s) {
    std::vector<Record> out;
    size_t i = 0;
    // The cast to unsigned keeps bytes from 0x80 up from turning negative and spoiling the words
    // put together below.
    auto byte = [&](size_t at) { return static_cast<uint8_t>(s[at]); };
    auto word = [&](size_t at) { return byte(at) | byte(at + 1) << 8; };
    while (i + 3 <= s.size()) {
        int op = word(i);
        size_t n = byte(i + 2), at = i + 3;
        // Lengths have three forms. A byte below 255 is the length itself; 255 is followed by a
        // 16-bit word. If that word has its top bit set, its other 15 bits are the high part and
        // the next word is the low part: 0x8001 and 0x0002 give 0x10002, or 65538.
        if (n == 255) {
            size_t w = word(at);
            at += 2;
            if (w & 0x8000) {
                n = (w & 0x7FFF) << 16 | word(at);
                at += 2;
            } else {
                n = w;
            }
        }
        out.push_back({op, s.substr(at, n)});
        i = at + n;
    }
    return out;
}

// The intermediate stores words low byte first, the opposite of the picture, so expected bodies
// are built with this and input with be().
Bytes le(std::initializer_list<int> words) {
    Bytes s;
    for (int w : words) {
        s += static_cast<char>(w & 0xFF);
        s += static_cast<char>((w >> 8) & 0xFF);
    }
    return s;
}

// A raster record's pixel bytes (its literal packets after the 14-byte header).
Bytes rasterBytes(const Bytes& body) {
    // Each packet is a count byte and that many pixel bytes. Joining them makes the comparison
    // independent of where the writer split the data.
    Bytes out;
    for (size_t i = 14; i < body.size();) {
        size_t k = static_cast<uint8_t>(body[i++]);
        out += body.substr(i, k);
        i += k;
    }
    return out;
}

class PictReader : public gfxtest::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        resetPictReaderState();
    }
    // Runs the reader on a file; the exit code and the records written.
    std::pair<int, std::vector<Record>> run(const Bytes& file) {
        // Several tests call run() more than once, so the reset belongs here as well as in SetUp.
        gfxtest::resetAll();
        resetPictReaderState();
        gfxtest::spit(at("in.pict"), file);
        openGraphicsInput(at("in.pict").c_str());
        openGraphicsOutput(at("out.int").c_str());
        // The decision must come first, because runPictReader takes its result; it leaves the
        // input at the start, so both work on the same open file. A file that is no picture gives
        // 9 here without the reader being run, the same code the reader returns for pictures it
        // refuses.
        int header = detectPictHeader();
        int code = header == PICT_NOT_A_PICTURE ? 9 : runPictReader(header);
        closeGraphicsFiles();
        return {code, parse(gfxtest::slurp(at("out.int")))};
    }
    std::vector<Record> records(const Bytes& file, int op) {
        // Only for pictures that must succeed: a non-zero code fails the test, though the records
        // found are still returned. Tests of refusals call run() directly.
        auto [code, all] = run(file);
        EXPECT_EQ(code, 0);
        std::vector<Record> out;
        for (const auto& r : all)
            if (r.op == op) out.push_back(r);
        return out;
    }
    int detect(const Bytes& file) {
        gfxtest::spit(at("in.pict"), file);
        openGraphicsInput(at("in.pict").c_str());
        int h = detectPictHeader();
        closeGraphicsFiles();
        return h;
    }
};

TEST_F(PictReader, HeaderDecision) {
    const Bytes v1 = picture1("");
    const Bytes v2 = picture2("", {}, false);
    // Byte 14 is the high byte of the header opcode in a picture without the 512-byte prefix.
    Bytes v2NoHeaderOp = v2;
    v2NoHeaderOp[14] = 0x0D;  // 0x0D00 in place of 0x0C00
    // A picture may start at byte 0 or at byte 512, and both places are tried. In the 0x02FE case
    // the 14 bytes of false start and 498 of filler make exactly 512, so the failed first place
    // must not stop the search at the second.
    const struct {
        const char* name;
        Bytes file;
        int want;
    } cases[] = {
        {"version 1 at offset 10", v1, PICT_NO_HEADER},
        {"version 1 after 512 bytes", Bytes(512, 'x') + v1, PICT_WITH_HEADER},
        {"version 2 at offset 10", v2, PICT_NO_HEADER},
        {"version 2 after 512 bytes", Bytes(512, '\0') + v2, PICT_WITH_HEADER},
        {"version 2 without its header opcode", v2NoHeaderOp, PICT_NOT_A_PICTURE},
        {"the same after 512 bytes", Bytes(512, '\0') + v2NoHeaderOp, PICT_NOT_A_PICTURE},
        {"0x0011 without 0x02FF, a picture after 512", be({0, 0, 0, 0, 0, 0x11, 0x2FE}) + Bytes(498, 'x') + v1,
         PICT_WITH_HEADER},
        {"empty", "", PICT_NOT_A_PICTURE},
        {"text", Bytes(600, 'a'), PICT_NOT_A_PICTURE},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.file), c.want) << c.name;
    // The decision leaves the input at its start.
    gfxtest::spit(at("in.pict"), Bytes(512, 'x') + v1);
    openGraphicsInput(at("in.pict").c_str());
    detectPictHeader();
    EXPECT_EQ(getGraphicsByte(), 'x');
    closeGraphicsFiles();
}

TEST_F(PictReader, FrameOffsetsAndMirroredPoints) {
    // A negative frame corner moves the picture; the frame record is left, top, right, bottom.
    auto frame = records(picture2("", {-10, -20, 90, 180}), OP_FRAME);
    ASSERT_EQ(frame.size(), 1u);
    // The frame from -20 to 180 across and -10 to 90 down becomes 0, 0, 200, 100. The 12 bytes
    // compared are the first six words.
    EXPECT_EQ(frame[0].body.substr(0, 12), le({602, 72, 0, 0, 200, 100}));
    // In a frame (0, 0, 100, 200) the point (v 10, h 30) is (30, 90).
    auto moves = records(picture2(be({0x20, 10, 30, 20, 40}), {0, 0, 100, 200}), OP_MOVE_TO);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].body, le({30, 90}));
    // Version 1 reads the same operands with byte opcodes.
    auto v1 = records(picture1(bytes({0x20}) + be({10, 30, 20, 40}), {0, 0, 100, 200}), OP_LINE_TO);
    ASSERT_EQ(v1.size(), 1u);
    // The line runs to v 20, h 40, so y = 100 - 20 = 80.
    EXPECT_EQ(v1[0].body, le({40, 80}));
}

TEST_F(PictReader, SkipsByTheFormatsRanges) {
    // This text follows each skipped opcode as a probe. If a skip takes a byte too many or too
    // few, the reader loses its place and the text is missing or different. Its point v 50, h 10
    // becomes 10, 150 in the default frame.
    const Bytes text = be({0x28, 50, 10}) + bytes({1, 'T'});
    // Lengths differ in what they count. The region's 14 includes its own two bytes, so six words
    // follow; the length of 0xA2 counts only the data. Data of odd length is followed by one pad
    // byte, because version-2 opcodes start on even offsets.
    const struct {
        const char* name;
        Bytes ops;
    } cases[] = {
        {"0x0C00 skips 24 bytes", be({0x0C00}) + Bytes(24, '\x28')},
        {"0x80FF skips nothing", be({0x80FF})},
        {"0x8100 has a 32-bit length", be({0x8100}) + be32(3) + "abc" + Bytes(1, '\0')},
        {"0xA2 has a 16-bit length, odd: one pad", be({0xA2, 5}) + "abcde" + Bytes(1, '\0')},
        {"0xD0 has a 32-bit length", be({0xD0}) + be32(4) + "abcd"},
        {"0xB0 has nothing", be({0xB0})},
        {"LongComment of odd length", be({0xA1, 7, 1}) + "x" + Bytes(1, '\0')},
        {"region skipped by its size", be({0x81, 14, 0, 0, 9, 9, 7, 7})},
        {"pixel pattern of a dither colour", be({0x12, 2}) + Bytes(8, '\xff') + be({1, 2, 3})},
        {"reserved opcode with a length word", be({0x24, 3}) + "abc" + Bytes(1, '\0')},
        {"same-arc opcodes skip 4 bytes", be({0x68, 1, 2})},
    };
    for (const auto& c : cases) {
        auto texts = records(picture2(c.ops + text), OP_TEXT);
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_EQ(texts[0].body, le({10, 150}) + Bytes("T\0", 2)) << c.name;
    }
}

TEST_F(PictReader, LengthsPastTheEndEndTheRun) {
    // Each length here promises more data than the file holds, some of them close to the limits of
    // 16 and 32 bits. The reader must stop at the end of the input, return 0 and still write its
    // end record.
    const Bytes cases[] = {
        be({0x8100}) + be32(0xFFFFFFF0u) + "xx",
        be({0xA1, 100, 0xFFFF}) + "xx",
        be({0xD0}) + be32(0x7FFFFFFF),
        be({0x71, 0xFFFF}) + Bytes(20, '\0'),
        be({0x01, 0xFFFF}) + Bytes(8, '\0'),
        be({0x98, 0xFFFF}),
    };
    for (const auto& ops : cases) {
        Bytes file = picture2(ops);
        // Drops the word 0x00FF that picture2 adds, so the input runs out inside or right after
        // the oversized data.
        file.resize(file.size() - 2);  // no end opcode
        auto [code, all] = run(file);
        EXPECT_EQ(code, 0);
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().op, OP_END);
    }
}

TEST_F(PictReader, ShapesPensAndBrushes) {
    // Paint, frame and fill are tried in turn. The rectangle 20, 20, 60, 100 becomes left 20, top
    // 200 - 20 = 180, right 100, bottom 140. The oval size 6, 8 is vertical first, so the record
    // has 8, 6. The oval in 0, 0, 10, 20 has its centre at 10, 195 and radii 10 and 5. Opcode 0x5C
    // has no rectangle of its own and uses that of the fill before it.
    const Bytes ops = be({0x1A, 0xFF00, 0, 0}) + be({0x31}) + rect(20, 20, 60, 100) + be({0x0B, 6, 8}) +
                      be({0x40}) + rect(10, 10, 30, 30) + be({0x0A, -1, -1, -1, -1, 0x54}) + rect(0, 0, 10, 20) +
                      be({0x0A, 0, 0, 0, 0, 0x5C});
    auto [code, all] = run(picture2(ops));
    ASSERT_EQ(code, 0);
    // Header, frame and end records are left out; comparing the rest as one list checks their
    // order and that nothing extra is written.
    std::vector<std::pair<int, Bytes>> got;
    for (const auto& r : all)
        if (r.op != OP_HEADER && r.op != OP_FRAME && r.op != OP_END) got.push_back({r.op, r.body});
    // Colours are stored blue, green, red.
    const Bytes red = bytes({0, 0, 0xFF}), white = bytes({0xFF, 0xFF, 0xFF});
    const std::vector<std::pair<int, Bytes>> want = {
        {OP_PEN, le({1}) + red + le({1, 1})},
        // paint: no pen, a solid brush, then the pen back
        {OP_PEN, le({0}) + red + le({1, 1})},
        {OP_BRUSH, le({1}) + red + le({0})},
        {OP_RECTANGLE, le({20, 180, 100, 140})},
        {OP_PEN, le({1}) + red + le({1, 1})},
        // frame: the pen and a hollow brush
        {OP_PEN, le({1}) + red + le({1, 1})},
        {OP_BRUSH, le({9}) + white + le({0})},
        {OP_ROUNDED_RECTANGLE, le({10, 190, 30, 170, 8, 6})},
        // fill with a solid pattern: the foreground
        {OP_PEN, le({0}) + red + le({1, 1})},
        {OP_BRUSH, le({1}) + red + le({0})},
        {OP_ELLIPSE, le({10, 195, 10, 5})},
        // the same oval filled with a pattern: the background
        {OP_PEN, le({0}) + red + le({1, 1})},
        {OP_BRUSH, le({1}) + white + le({0})},
        {OP_ELLIPSE, le({10, 195, 10, 5})},
    };
    EXPECT_EQ(got, want);
}

TEST_F(PictReader, ArcsAndPolygons) {
    // Start 10, arc angle -30: first point at 10 degrees, second at 340.
    auto arcs = records(picture2(be({0x60}) + rect(0, 0, 200, 200) + be({10, -30})), OP_ARC);
    ASSERT_EQ(arcs.size(), 1u);
    const PictAngleTables& t = pictAngleTables();
    // The record has the centre, the two radii and the two end points. The tables hold values
    // times 100, so with a radius of 100 they can be added to the centre as they are. The second
    // angle is 10 - 30 = -20, which wraps to 340.
    EXPECT_EQ(arcs[0].body, le({100, 100, 100, 100, 100 + t.cosine[10], 100 + t.sine[10], 100 + t.cosine[340],
                                100 + t.sine[340]}));
    // A paint polygon is closed; a frame polygon is a polyline as given.
    const Bytes points = be({22, 0, 0, 50, 50, 10, 10, 10, 40, 40, 40});
    // The size 22 is 2 for itself, 8 for the bounding box and 12 for three points. Painting
    // repeats the first point at the end, so the count becomes 4; the framed polygon below keeps
    // its 3.
    auto closed = records(picture2(be({0x71}) + points), OP_POLYGON);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].body, le({4, 10, 190, 40, 190, 40, 160, 10, 190}));
    auto open = records(picture2(be({0x70}) + points), OP_POLYLINE);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].body, le({3, 10, 190, 40, 190, 40, 160}));
    // Sizes too small for a point draw nothing and take only their own bytes.
    for (int size : {0, 2, 9, 10, 13}) {
        // One point needs 2 + 8 + 4 = 14 bytes, so 13 is the largest size without one. The size
        // counts its own two bytes, hence size - 2 bytes of data, and none for 0 or 2. Odd data
        // gets a pad byte, and the text after it shows that the opcode took just its own bytes.
        Bytes ops = be({0x71, size}) + Bytes(size > 2 ? size - 2 : 0, '\0');
        if (ops.size() % 2) ops += '\0';
        auto [code, all] = run(picture2(ops + be({0x28, 5, 5}) + bytes({1, 'A'})));
        EXPECT_EQ(code, 0);
        int texts = 0, polygons = 0;
        for (const auto& r : all) {
            texts += r.op == OP_TEXT;
            polygons += r.op == OP_POLYGON;
        }
        EXPECT_EQ(texts, 1) << size;
        EXPECT_EQ(polygons, 0) << size;
    }
}

TEST_F(PictReader, TextFontsFacesAndLocations) {
    // The text size 0 gives font size 120, and the face selects the font name. The short text
    // opcodes move from the last text position: dh 5 takes x from 30 to 35, dv 4 takes y from 180
    // to 176, and dh 2 with dv 3 ends at 37, 173. The zeros after odd data are pads, and the zeros
    // before 0x29 and 0x2A are the high bytes of those opcodes.
    const Bytes ops = be({0x0D, 0}) + be({0x03, 22}) + be({0x28, 20, 30}) + bytes({3, 'a', 0x07, 0xE9}) +
                      be({0x04}) + bytes({1, 0}) + bytes({0, 0x29, 5, 1, 'b', 0}) + bytes({0, 0x2A, 4, 1, 'c', 0}) +
                      be({0x04}) + bytes({2, 0}) + be({0x2B}) + bytes({2, 3, 1, 'd'});
    auto [code, all] = run(picture2(ops));
    ASSERT_EQ(code, 0);
    // The font and face records are kept along with the texts, which shows that they are written
    // again before each text, even where the font has not changed.
    std::vector<std::pair<int, Bytes>> got;
    for (const auto& r : all)
        if (r.op == OP_FONT || r.op == OP_TEXT || r.op == OP_TEXT_FACE) got.push_back({r.op, r.body});
    const std::vector<std::pair<int, Bytes>> want = {
        {OP_FONT, le({120}) + Bytes("Courier\0", 8)},  {OP_TEXT_FACE, le({0})},
        {OP_TEXT, le({30, 180}) + Bytes("a  \0", 4)},  // control and high bytes are blanks
        {OP_FONT, le({120}) + Bytes("Courier Bold\0", 13)},  {OP_TEXT_FACE, le({1})},
        {OP_TEXT, le({35, 180}) + Bytes("b\0", 2)},
        {OP_FONT, le({120}) + Bytes("Courier Bold\0", 13)},  {OP_TEXT_FACE, le({1})},
        {OP_TEXT, le({35, 176}) + Bytes("c\0", 2)},
        {OP_FONT, le({120}) + Bytes("Courier Oblique\0", 16)}, {OP_TEXT_FACE, le({2})},
        {OP_TEXT, le({37, 173}) + Bytes("d\0", 2)},
    };
    EXPECT_EQ(got, want);
    // DHDVText at (0, 0) starts from dh and the mirrored dv.
    auto first = records(picture2(be({0x2B}) + bytes({7, 9, 1, 'e'})), OP_TEXT);
    ASSERT_EQ(first.size(), 1u);
    // The mirrored dv is 200 - 9 = 191.
    EXPECT_EQ(first[0].body, le({7, 191}) + Bytes("e\0", 2));
    // A zero clip keeps the font and face but drops the text.
    auto [c2, clipped] = run(picture2(be({0x01, 10, 0, 0, 0, 0, 0x28, 5, 5}) + bytes({1, 'A'})));
    EXPECT_EQ(c2, 0);
    int fonts = 0, texts = 0;
    for (const auto& r : clipped) {
        fonts += r.op == OP_FONT;
        texts += r.op == OP_TEXT;
    }
    EXPECT_EQ(fonts, 1);
    EXPECT_EQ(texts, 0);
}

// ---- bitmaps ----------------------------------------------------------------------------------
// A PackBitsRect of 8-bit pixels: the colour table's components, the rows' data.
Bytes packBitsRect(int rowBytes, int width, int rows, const std::vector<std::array<int, 3>>& colours,
                   const Bytes& data, int bits = 8) {
    // The top bit of the row bytes marks a pixel map; without it the data is a plain bitmap with
    // no colour table. The table stores its number of colours minus one, and each entry is an
    // index followed by red, green and blue words.
    Bytes s = be({0x98, 0x8000 | rowBytes}) + rect(0, 0, rows, width) + pixelMapFields(0, bits, 1) + be32(0) +
              be({0, int(colours.size()) - 1});
    for (size_t i = 0; i < colours.size(); ++i)
        s += be({int(i), colours[i][0], colours[i][1], colours[i][2]});
    s += rect(0, 0, rows, width) + rect(0, 0, rows, width) + be({0}) + data;
    // The padding counts from the opcode, which picture2 puts at an even offset, so the next
    // opcode is even as well.
    if (s.size() % 2) s += '\0';
    return s;
}

TEST_F(PictReader, PackBitsRowsAndTheirCounts) {
    // A control byte n above 0x80 repeats the next byte 257 - n times, 0x80 does nothing, and
    // lower values copy n + 1 bytes. The first row is thus three 0xAA, the literals 1, 2, 3, and
    // two of three nines, since only 8 bytes fit. Its count says 6 while its packets take 9 bytes,
    // so the full row ends the decoding. For 250 row bytes, 0x83 and 0x85 give 126 + 124; for 251,
    // 0x83 and 0x84 give 126 + 125.
    const struct {
        const char* name;
        int rowBytes, width;
        Bytes data;
        Bytes pixels;
    } cases[] = {
        {"repeat, skip, literal", 8, 8, bytes({6, 0xFE, 0xAA, 0x80, 0x02, 1, 2, 3, 0xFE, 9}), ""},
        {"7 row bytes are raw", 7, 7, bytes({1, 2, 3, 4, 5, 6, 7}), bytes({1, 2, 3, 4, 5, 6, 7})},
        {"250 row bytes: a byte count", 250, 250, bytes({4, 0x83, 1, 0x85, 2}), ""},
        {"251 row bytes: a word count", 251, 251, bytes({0, 4, 0x83, 1, 0x84, 2}), ""},
    };
    for (const auto& c : cases) {
        // The text after the bitmap shows that its data (and pad byte) were read whole.
        auto [code, all] = run(picture2(packBitsRect(c.rowBytes, c.width, 1, {{0, 0, 0}}, c.data) +
                                        be({0x28, 5, 5}) + bytes({1, 'A'})));
        EXPECT_EQ(code, 0) << c.name;
        std::vector<Record> r, texts;
        for (const auto& rec : all) {
            if (rec.op == OP_RASTER) r.push_back(rec);
            if (rec.op == OP_TEXT) texts.push_back(rec);
        }
        EXPECT_EQ(texts.size(), 1u) << c.name;
        ASSERT_EQ(r.size(), 1u) << c.name;
        // Only the raw row has its pixels in the table; the packed rows are filled in here, chosen
        // by their row bytes.
        Bytes want = c.pixels;
        if (c.rowBytes == 8) want = bytes({0xAA, 0xAA, 0xAA, 1, 2, 3, 9, 9});
        if (c.rowBytes == 250) want = Bytes(126, '\1') + Bytes(124, '\2');
        if (c.rowBytes == 251) want = Bytes(126, '\1') + Bytes(125, '\2');
        EXPECT_EQ(rasterBytes(r[0].body), want) << c.name;
    }
}

TEST_F(PictReader, ColourTablesAndPalettes) {
    // The high byte of each component counts.
    auto p = records(picture2(packBitsRect(2, 2, 1, {{0x1200, 0x3400, 0x5600}, {0xFFFF, 0x80FF, 0x0011}},
                                           bytes({0, 1}))),
                     OP_PALETTE);
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].body.size(), 256u * 3);
    // The file has red, green, blue words and the palette blue, green, red bytes, so 0x1200,
    // 0x3400, 0x5600 comes out as 56 34 12.
    EXPECT_EQ(p[0].body.substr(0, 6), bytes({0x56, 0x34, 0x12, 0x00, 0x80, 0xFF}));
    // Entries the table does not reach keep the VGA's colours: entry 7 is light grey.
    EXPECT_EQ(p[0].body.substr(7 * 3, 3), bytes({0xAA, 0xAA, 0xAA}));
    // 256 entries are taken, 257 refused.
    std::vector<std::array<int, 3>> many(256, {0x4000, 0x4000, 0x4000});
    EXPECT_EQ(records(picture2(packBitsRect(2, 2, 1, many, bytes({0, 1}))), OP_PALETTE).size(), 1u);
    many.push_back({0, 0, 0});
    auto [code, all] = run(picture2(packBitsRect(2, 2, 1, many, bytes({0, 1}))));
    // The refusal comes after output has begun, so some records are there in spite of the code 9.
    EXPECT_EQ(code, 9);
    EXPECT_FALSE(all.empty());
    // A plain bitmap: white, then black.
    const Bytes bits = be({0x90, 2}) + rect(0, 0, 1, 16) + rect(0, 0, 1, 16) + rect(0, 0, 1, 16) + be({0}) +
                       bytes({0xF0, 0x0F});
    // Row bytes of 2 without the top bit make this a one-bit bitmap, so its palette has just two
    // entries, 6 bytes in all.
    auto plain = records(picture2(bits), OP_PALETTE);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].body, bytes({0xFF, 0xFF, 0xFF, 0, 0, 0}));
}

TEST_F(PictReader, BitmapsLargerThanTheirData) {
    // A source 1000 pixels wide over 2-byte rows: the rows are padded with zeros.
    const Bytes wide = be({0x90, 2}) + rect(0, 0, 2, 16) + rect(0, 0, 2, 1000) + rect(0, 0, 2, 1000) + be({0}) +
                       bytes({0xA5, 0x5A, 0x0F, 0xF0});
    auto r = records(picture2(wide), OP_RASTER);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body.substr(0, 8), Bytes("\xe8\x03\0\0\x02\0\0\0", 8));
    // 1000 one-bit pixels take 125 bytes per row, so two rows make 250 and the second starts at
    // 125. Only the first two bytes of each row come from the file.
    const Bytes px = rasterBytes(r[0].body);
    ASSERT_EQ(px.size(), 250u);
    EXPECT_EQ(px.substr(0, 3), bytes({0xA5, 0x5A, 0}));
    EXPECT_EQ(px.substr(125, 3), bytes({0x0F, 0xF0, 0}));
    // Row bytes 0: rows of zeros.
    auto zero = records(picture2(packBitsRect(0, 8, 2, {{0, 0, 0}}, "")), OP_RASTER);
    // The size comes from the 8 by 2 bounds and not from the row bytes: 16 pixels of one byte
    // each.
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(rasterBytes(zero[0].body), Bytes(16, '\0'));
    // A 16-bit indexed pixel map is read and left out; what follows stays.
    auto [code, all] = run(picture2(packBitsRect(16, 8, 1, {{0, 0, 0}}, bytes({2, 0xF1, 0}), 16) +
                                    be({0x28, 5, 5}) + bytes({1, 'A'})));
    // The row is packed as one repeat, 257 - 0xF1 = 16 zeros, which fills its 16 row bytes. The
    // data must still be consumed for the following text to be found.
    EXPECT_EQ(code, 0);
    int rasters = 0, texts = 0;
    for (const auto& rec : all) {
        rasters += rec.op == OP_RASTER;
        texts += rec.op == OP_TEXT;
    }
    EXPECT_EQ(rasters, 0);
    EXPECT_EQ(texts, 1);
}

Bytes directBits(int pack, int components, int width, const Bytes& data, int rowBytes = -1) {
    // By default a row has four bytes per pixel. 0x9A carries a 32-bit base address before the row
    // bytes, and unlike packBitsRect no colour table follows the pixel map.
    if (rowBytes < 0) rowBytes = 4 * width;
    Bytes s = be({0x9A}) + be32(0xFF) + be({0x8000 | rowBytes}) + rect(0, 0, 1, width) +
              pixelMapFields(pack, 32, components) + rect(0, 0, 1, width) + rect(0, 0, 1, width) + be({0}) + data;
    if (s.size() % 2) s += '\0';
    return s;
}

TEST_F(PictReader, DirectPixelMapsArePlanesOfRedGreenBlue) {
    // Four pixels, pack type 4: planes red, green, blue (after alpha with 4 components).
    const Bytes planes = bytes({0x03, 1, 2, 3, 4}) + bytes({0xFD, 0x77}) + bytes({0x03, 9, 8, 7, 6});
    auto three = records(picture2(directBits(4, 3, 4, Bytes(1, char(planes.size())) + planes)), OP_RASTER_RGB);
    ASSERT_EQ(three.size(), 1u);
    // The planes are woven into pixels in blue, green, red order, so the first pixel is 9, 0x77,
    // 1.
    const Bytes bgr = bytes({9, 0x77, 1, 8, 0x77, 2, 7, 0x77, 3, 6, 0x77, 4});
    EXPECT_EQ(rasterBytes(three[0].body), bgr);
    // With four components a plane of alpha comes first; it is read and dropped, so the pixels
    // match those of the three-component picture.
    const Bytes alpha = bytes({0xFD, 0xFF}) + planes;
    auto four = records(picture2(directBits(4, 4, 4, Bytes(1, char(alpha.size())) + alpha)), OP_RASTER_RGB);
    ASSERT_EQ(four.size(), 1u);
    EXPECT_EQ(rasterBytes(four[0].body), bgr);
    // Bytes of the count the packets leave are skipped.
    auto longer = records(picture2(directBits(4, 3, 4, Bytes(1, char(planes.size() + 3)) + planes + "xyz") +
                                   be({0x28, 5, 5}) + bytes({1, 'A'})),
                          OP_TEXT);
    EXPECT_EQ(longer.size(), 1u);
    // Pack type 3 is refused.
    EXPECT_EQ(run(picture2(directBits(3, 3, 4, ""))).first, 9);
}

TEST_F(PictReader, NoMemoryForARowEndsWith8) {
    // The same picture first has to succeed, so that the 8 below can only come from the failed
    // allocation.
    auto [ok, all] = run(picture2(packBitsRect(2, 2, 1, {{0, 0, 0}}, bytes({0, 1}))));
    ASSERT_EQ(ok, 0);
    // The steps of run() are written out because the failure must be set after the files are open
    // and the header is decided, right before the reader starts.
    gfxtest::resetAll();
    resetPictReaderState();
    gfxtest::spit(at("in.pict"), picture2(packBitsRect(2, 2, 1, {{0, 0, 0}}, bytes({0, 1}))));
    openGraphicsInput(at("in.pict").c_str());
    openGraphicsOutput(at("out.int").c_str());
    const int header = detectPictHeader();
    failTrackedAllocationsAfter(0);
    EXPECT_EQ(runPictReader(header), 8);
    // The setting outlasts the reader call, so it is turned off for the tests that follow. The
    // check before it is an EXPECT, so this line is reached even when that check fails.
    failTrackedAllocationsAfter(-1);
    closeGraphicsFiles();
}

TEST_F(PictReader, TablesOfAnglesAndColours) {
    const PictAngleTables& t = pictAngleTables();
    // Values are hundredths rounded to the nearest integer: the cosine of 30 degrees, 0.866, gives
    // 87, and the sine of 359 degrees, -0.0175, gives -2.
    const struct {
        int degree, cosine, sine;
    } angles[] = {{0, 100, 0}, {30, 87, 50}, {45, 71, 71}, {60, 50, 87}, {90, 0, 100},
                  {135, -71, 71}, {180, -100, 0}, {270, 0, -100}, {359, 100, -2}};
    for (const auto& a : angles) {
        EXPECT_EQ(t.cosine[a.degree], a.cosine) << a.degree;
        EXPECT_EQ(t.sine[a.degree], a.sine) << a.degree;
    }
    EXPECT_EQ(t.tangent[45], 100);
    // A negative tangent gives an angle in the second quadrant, 135, and not -45.
    EXPECT_EQ(pictArcTangentDegree(100), 45);
    EXPECT_EQ(pictArcTangentDegree(-100), 135);

    const VgaPalette& vga = vgaDefaultPalette();
    // The DAC components run from 0 to 63, not to 255; widenDacValue, checked below, turns them
    // into bytes.
    const struct {
        int index;
        uint8_t r, g, b;
    } entries[] = {{0, 0, 0, 0},      {7, 42, 42, 42},  {15, 63, 63, 63}, {16, 0, 0, 0},
                   {31, 63, 63, 63},  {32, 0, 0, 63},   {40, 63, 0, 0},   {247, 11, 12, 16}};
    for (const auto& e : entries) {
        EXPECT_EQ(vga.dac[e.index][0], e.r) << e.index;
        EXPECT_EQ(vga.dac[e.index][1], e.g) << e.index;
        EXPECT_EQ(vga.dac[e.index][2], e.b) << e.index;
    }
    for (int i = 248; i < 256; ++i) EXPECT_EQ(vga.dac[i][0] | vga.dac[i][1] | vga.dac[i][2], 0) << i;
    // The three results match v * 255 / 63. The 42 of entry 7 becomes 170, the 0xAA that
    // ColourTablesAndPalettes expects.
    EXPECT_EQ(widenDacValue(42), 170);
    EXPECT_EQ(widenDacValue(63), 255);
    EXPECT_EQ(widenDacValue(21), 85);
    // The 163 table entries stand in opcode order and end with the terminator.
    for (uint16_t op = 0; op <= 0xA1; ++op) EXPECT_EQ(findPictOpcode(op)->opcode, op);
    // Opcodes 0 to 0xA1 are 162 entries and 0xFF is the last one. 0xA2 has no entry and gives
    // null, so a caller must test the result before using it. The terminator stands one place
    // after the counted entries.
    EXPECT_EQ(findPictOpcode(0xFF)->opcode, 0xFF);
    EXPECT_EQ(findPictOpcode(0xA2), nullptr);
    EXPECT_EQ(pictOpcodeTable[PICT_OPCODE_ENTRIES].opcode, 0xFFFF);
}

}  // namespace
