// The Micrografx writer's record builder (length fields and the run-length
// code) and the converter's objects: rectangles, arc boxes, rotated texts and
// 24-bit rasters.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filters/drawing/micrografx/micrografx.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

using gfxtest::h;
using gfxtest::hex;

struct Record {
    uint8_t op;
    std::string body;
};

// The records of a file, bodies decoded; every coded body must be the one
// canonical code of its bytes (checked by the caller through encode()).
std::vector<Record> decode(const std::string& d, std::vector<std::string>* coded = nullptr) {
    std::vector<Record> out;
    size_t i = 0;
    while (i < d.size()) {
        uint32_t n = static_cast<uint8_t>(d[i++]);
        if (n == 255) {
            n = static_cast<uint8_t>(d[i]) | static_cast<uint8_t>(d[i + 1]) << 8;
            i += 2;
        }
        Record r{static_cast<uint8_t>(d[i++]), ""};
        const size_t from = i;
        while (r.body.size() < n && i < d.size()) {
            if (static_cast<uint8_t>(d[i]) == 0xFF) {
                r.body.append(static_cast<uint8_t>(d[i + 1]), d[i + 2]);
                i += 3;
            } else {
                r.body += d[i++];
            }
        }
        EXPECT_EQ(r.body.size(), n) << "record " << int(r.op);
        if (coded) coded->push_back(d.substr(from, i - from));
        out.push_back(r);
    }
    return out;
}

// The run-length code written from the format's description.
std::string encode(const std::string& b) {
    std::string out;
    for (size_t i = 0; i < b.size();) {
        size_t j = i;
        while (j < b.size() && b[j] == b[i]) ++j;
        size_t k = j - i;
        if (k >= 3 || static_cast<uint8_t>(b[i]) == 0xFF) {
            for (; k > 255; k -= 255) out += std::string("\xff\xff", 2) + b[i];
            out += '\xff';
            out += static_cast<char>(k);
            out += b[i];
        } else {
            out.append(k, b[i]);
        }
        i = j;
    }
    return out;
}

int16_t s16(const std::string& b, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

class MicrografxRecords : public gfxtest::GraphicsTest {
protected:
    // One record of the body through the builder, the file's bytes back.
    std::string build(uint8_t op, const std::string& body) {
        openGraphicsOutput(at("r.drw").c_str());
        MicrografxWriterContext* c = createMicrografxContext();
        startMicrografxRecord(op, c);
        for (char b : body) putMicrografxBodyByte(static_cast<uint8_t>(b), c);
        endMicrografxRecord(c);
        freeMicrografxContext(c);
        closeGraphicsFiles();
        return gfxtest::slurp(at("r.drw"));
    }
};

TEST_F(MicrografxRecords, LengthFieldAndRunLengthCode) {
    struct Case {
        std::string body;
        const char* file;
    };
    const Case cases[] = {
        {std::string("\x05", 1) + std::string(82, '\0'), "53 07 05 ff5200"},
        {"\x01\x01\x02", "03 07 010102"},
        {"\x01\x01\x01", "03 07 ff0301"},
        {"\xff", "01 07 ff01ff"},
        {"\xff\xff", "02 07 ff02ff"},
        {"", "00 07"},
        {std::string(600, '\0'), "ff5802 07 ffff00 ffff00 ff5a00"},
        {std::string(510, 'a'), "fffe01 07 ffff61 ffff61"},
        {std::string(256, 'a'), "ff0001 07 ffff61 ff0161"},
        {std::string(254, 'a'), "fe 07 fffe61"},
        {std::string(255, 'a'), "ffff00 07 ffff61"},
    };
    for (const Case& k : cases) EXPECT_EQ(hex(build(7, k.body)), h(k.file)) << hex(k.body);
    const std::string f = build(7, gfxtest::pattern(300));
    EXPECT_EQ(hex(f.substr(0, 4)), "ff2c0107");
}

TEST_F(MicrografxRecords, DecodeOfEncode) {
    std::mt19937 random(52);
    for (size_t n : {1u, 2u, 3u, 254u, 255u, 256u, 4095u, 65535u}) {
        for (int heavy = 0; heavy < 3; ++heavy) {
            std::string body(n, '\0');
            for (char& b : body) {
                const uint32_t r = random();
                // Plain random bytes, runs of few values, or mostly 0xFF.
                b = static_cast<char>(heavy == 0 ? r : heavy == 1 ? r % 3 : (r % 5 ? 0xFF : r >> 8));
            }
            std::vector<std::string> coded;
            const auto records = decode(build(35, body), &coded);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].op, 35);
            EXPECT_TRUE(records[0].body == body) << n << " " << heavy;
            EXPECT_TRUE(coded[0] == encode(body)) << n << " " << heavy;
        }
    }
}

class MicrografxWriter : public gfxtest::GraphicsTest {
protected:
    static std::string rec(uint16_t op, const std::string& body = "") {
        std::string r{static_cast<char>(op & 0xFF), static_cast<char>(op >> 8)};
        if (body.size() < 255) {
            r += static_cast<char>(body.size());
        } else {
            r += '\xff';
            r += static_cast<char>(body.size() & 0xFF);
            r += static_cast<char>(body.size() >> 8);
        }
        return r + body;
    }
    static std::string w(std::initializer_list<int> v) {
        std::string s;
        for (int x : v) {
            s += static_cast<char>(x & 0xFF);
            s += static_cast<char>((x >> 8) & 0xFF);
        }
        return s;
    }
    // The records the writer makes of an intermediate of 288 x 288 units at 72 a inch.
    std::vector<Record> convert(const std::string& records) {
        const std::string in = rec(31, std::string("VLG Graphics File\0", 18)) + rec(1, w({999, 72, 0, 0, 288, 288})) +
                               records + rec(0xFFFF);
        gfxtest::spit(at("a.int"), in);
        openGraphicsInput(at("a.int").c_str());
        openGraphicsOutput(at("a.drw").c_str());
        EXPECT_EQ(runMicrografxWriter(), 0);
        closeGraphicsFiles();
        std::vector<std::string> coded;
        auto out = decode(gfxtest::slurp(at("a.drw")), &coded);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(coded[i] == encode(out[i].body)) << i;
        EXPECT_EQ(spillFiles(), 0);
        return out;
    }
    std::vector<Record> objects(const std::string& records) {
        std::vector<Record> out;
        for (Record& r : convert(records))
            if (r.op == DRW_OBJECT) out.push_back(r);
        return out;
    }
};

TEST_F(MicrografxWriter, RectangleCornersInEitherOrder) {
    const std::string pen = rec(3, w({1, 0, 0}).substr(0, 2) + std::string("\0\0\0", 3) + w({3, 3}));
    const auto a = objects(pen + rec(14, w({72, 72, 144, 216})));
    const std::string corners[] = {w({144, 216, 72, 72}), w({72, 216, 144, 72}), w({144, 72, 72, 216})};
    for (const std::string& k : corners) {
        const auto b = objects(pen + rec(14, k));
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(hex(b[0].body), hex(a[0].body));
    }
    // 480 to 960 across, 480 to 1440 down; the pen of 20 units widens the box by 10.
    EXPECT_EQ(s16(a[0].body, 2), 480);
    EXPECT_EQ(s16(a[0].body, 4), 480);
    EXPECT_EQ(hex(a[0].body.substr(6, 8)), hex(w({470, 470, 970, 1450})));
    EXPECT_EQ(hex(a[0].body.substr(39, 8)), hex(w({0, 0, 480, 960})));
}

TEST_F(MicrografxWriter, ArcBoxes) {
    struct Case {
        MicrografxPoint s, e;
        MicrografxBox box;
    };
    // About (100, 100) with radii 50 and 30: the ring is (150, 100), (100, 70), (50, 100), (100, 130).
    const Case cases[] = {
        // Start right and up, end left and down: the end, the fourth and first extremes, the start.
        {{130, 80}, {70, 120}, {70, 80, 150, 130}},
        // A start exactly left of the centre stands after the third extreme.
        {{60, 100}, {130, 80}, {50, 70, 130, 100}},
        // Both in one quadrant: long when the start is nearer the centre's x than the end.
        {{130, 120}, {140, 110}, {50, 70, 150, 130}},
        {{140, 110}, {130, 120}, {100, 100, 140, 120}},
        {{70, 80}, {60, 90}, {50, 70, 150, 130}},
        {{60, 90}, {70, 80}, {60, 80, 100, 100}},
        // Both in the second quadrant: long when the end is nearer.
        {{60, 120}, {70, 110}, {50, 70, 150, 130}},
        {{70, 110}, {60, 120}, {60, 100, 100, 120}},
        // On the axes: straight above the centre and straight right of it share a quadrant.
        {{100, 70}, {150, 100}, {100, 70, 150, 100}},
    };
    for (const Case& k : cases) {
        const MicrografxBox b = micrografxArcBox(MicrografxPoint{100, 100}, 50, 30, k.s, k.e);
        EXPECT_EQ(hex(w({b.left, b.top, b.right, b.bottom})), hex(w({k.box.left, k.box.top, k.box.right, k.box.bottom})))
            << k.s.x << "," << k.s.y << " " << k.e.x << "," << k.e.y;
    }
}

TEST_F(MicrografxWriter, TextTurnedMinusNinetyDegrees) {
    const auto r = convert(rec(23, w({24}) + std::string("Helvetica\0", 10)) + rec(22, w({-9000})) +
                           rec(24, w({72, 144}) + std::string("Hi\0", 3)));
    ASSERT_EQ(r.size(), 13u);
    const std::string& t = r[10].body;
    ASSERT_EQ(t.size(), DRW_OBJECT_BYTES);
    EXPECT_EQ(t[0], DRW_TEXT_OBJECT);
    EXPECT_EQ(s16(t, 14), 900);
    const int16_t width = s16(t, 41), size = s16(t, 39);
    EXPECT_EQ(size, 160);
    EXPECT_GT(width, 0);
    // Turned about the text's position (480, 960): the box stands left of it, the
    // origin at the box's corner, the turned origin width units below it.
    EXPECT_EQ(hex(t.substr(2, 12)), hex(w({480 - size, 960 - width, 480 - size, 960 - width, 480, 960})));
    EXPECT_EQ(hex(t.substr(64, 4)), hex(w({0, width})));
    EXPECT_EQ(r[11].op, DRW_TEXT);
    EXPECT_EQ(r[11].body, "Hi");
}

TEST_F(MicrografxWriter, OddRgbRowsArePadded) {
    for (int width : {1, 2, 3, 5}) {
        std::string body = w({width, 0, 2, 0, 96, 96, 24});
        std::string rows;
        for (int y = 0; y < 2; ++y) {
            std::string row;
            for (int i = 0; i < 3 * width; ++i) row += static_cast<char>(1 + 3 * width * y + i);
            body += static_cast<char>(row.size()) + row;
            for (int x = 0; x < width; ++x) rows += std::string{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
            if (width % 2) rows += '\0';
        }
        const auto r = convert(rec(36, body));
        ASSERT_EQ(r.size(), 12u) << width;
        EXPECT_EQ(r[10].op, DRW_RASTER_STRIP);
        EXPECT_EQ(hex(r[10].body), hex(w({0, 0, width, 2}) + rows));
        EXPECT_EQ(r[11].op, DRW_END);
        // Placed at 96 a inch: 5 device units a pixel.
        EXPECT_EQ(hex(r[9].body.substr(6, 8)), hex(w({0, 0, 5 * width, 10})));
        EXPECT_EQ(s16(r[9].body, 46), 3 * width + width % 2);
    }
}

}  // namespace
