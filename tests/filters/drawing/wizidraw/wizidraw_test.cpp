// The WiziDraw writer's colour codes, fills, symbol keys and text objects, and
// the reader's field readers, colours back and arrowhead geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "filters/drawing/wizidraw/wizidraw.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

class WiziDrawWriter : public gfxtest::GraphicsTest {
protected:
    std::string textObject(const std::string& text) {
        resetWiziDrawWriterState();
        wiziDrawWriter.penColour = 100;
        wiziDrawWriter.textSize = 120;
        openGraphicsOutput(at("t.drw").c_str());
        putWiziDrawTextObject(text.data(), text.size(), 1.0, 2.0);
        closeGraphicsFiles();
        return gfxtest::slurp(at("t.drw"));
    }
};

class WiziDrawReader : public gfxtest::GraphicsTest {
protected:
    void open(const std::string& drw) {
        gfxtest::spit(at("in.drw"), drw);
        resetWiziDrawReaderState();
        openGraphicsInput(at("in.drw").c_str());
    }
    struct Record {
        uint16_t op;
        std::string body;
    };
    // The intermediate's records, opcodes without their flag bit.
    std::vector<Record> read(const std::string& drw) {
        open(drw);
        openGraphicsOutput(at("out.int").c_str());
        EXPECT_EQ(runWiziDrawReader(), 0);
        closeGraphicsFiles();
        std::vector<Record> out;
        for (const auto& r : gfxtest::decodeIntermediate(gfxtest::slurp(at("out.int"))))
            out.push_back({static_cast<uint16_t>(r.op == 0xFFFF ? r.op : r.op & 0x7FFF), r.body});
        return out;
    }
    static double real(const std::string& body, size_t at) {
        double v;
        std::memcpy(&v, body.data() + at, 8);
        return v;
    }
};

struct Rgb {
    uint32_t rgb;
    WiziDrawColourCode code;
};
const Rgb Primaries[] = {
    {0xFF0000, 25600},           {0x00FF00, 120 * 65536 + 25600}, {0x0000FF, 240 * 65536 + 25600},
    {0xFF00FF, 300 * 65536 + 25600}, {0xFFFF00, 60 * 65536 + 25600}, {0x00FFFF, 180 * 65536 + 25600},
    {0x000000, 100},             {0xFFFFFF, 0},
};

TEST_F(WiziDrawWriter, ColourCodes) {
    for (const Rgb& c : Primaries) EXPECT_EQ(rgbToWiziDrawColour(c.rgb), c.code) << std::hex << c.rgb;
    const Rgb others[] = {
        {0x808080, 50},                             // grey: no saturation, half bright
        {0x800000, 25600 + 50},                     // dark red: brightness 50
        {0xFF8080, 49 * 256},                       // saturation (255 - 128) x 100 / 255 = 49
        {0xFF0080, 330 * 65536 + 25600},            // h = -501: hue -30 + 360
        {0x01FF00, 119 * 65536 + 25600},            // h = (0 - 1) x 1000 / 255 + 2000 = 1997
        {0xFF00FE, 301 * 65536 + 25600},            // h = -996: hue -59 (truncated) + 360
    };
    for (const Rgb& c : others) EXPECT_EQ(rgbToWiziDrawColour(c.rgb), c.code) << std::hex << c.rgb;
}

TEST_F(WiziDrawWriter, FillsAndLineStyles) {
    const struct {
        int16_t style;
        WiziDrawColourCode colour;
        int32_t fill;
    } fills[] = {
        {9, 25600, -1}, {9, 100, -1}, {2, 100, -2}, {3, 100, -5}, {4, 100, -3}, {5, 100, -6}, {6, 100, -3},
        {7, 100, -4},   {8, 100, -7}, {0, 100, 100}, {1, 100, 100}, {10, 100, 100}, {4, 25600, 25600},
        {1, 0, 0},      {2, 50, 50},
    };
    for (const auto& f : fills) EXPECT_EQ(wiziDrawFill(f.style, f.colour), f.fill) << f.style << " " << f.colour;
    const int16_t styles[][2] = {{0, 0}, {1, 1}, {2, 4}, {3, 2}, {4, 6}, {5, 7}, {6, 1}, {-1, 1}, {9, 1}};
    for (const auto& s : styles) EXPECT_EQ(wiziDrawLineStyle(s[0]), s[1]) << s[0];
}

TEST_F(WiziDrawWriter, SymbolKeysFirstMatch) {
    std::set<char> keys;
    for (const WiziDrawSymbol& s : WiziDrawSymbolTable) keys.insert(s.key);
    EXPECT_EQ(keys.size(), 94u);  // every printable character but the blank
    EXPECT_EQ(*keys.begin(), '!');
    EXPECT_EQ(*keys.rbegin(), '~');
    const struct {
        uint8_t character;
        char key;
    } firsts[] = {{0xE0, 'a'}, {0xE3, 'p'}, {0xE2, 'Y'}, {0xF8, '9'}, {0xAA, '`'}, {0xFB, 'V'}, {0x80, 0}, {0xFF, 0}};
    for (const auto& f : firsts) EXPECT_EQ(wiziDrawSymbolKey(f.character), f.key) << int(f.character);
    EXPECT_EQ(wiziDrawSymbolCharacter('a'), 0xE0);
    EXPECT_EQ(wiziDrawSymbolCharacter('c'), 0x20);
    EXPECT_EQ(wiziDrawSymbolCharacter(' '), -1);
}

TEST_F(WiziDrawWriter, TextObjects) {
    const std::string head = "1020,1,(66,100,1),\r\n 1.000,2.000,120,1.0,0.0,0.000,\r\n1.0,16.0,1,\r\n ";
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"It's", "(4,'It''s')"},
        {"\xe0" "b", "(2,64,'a',0,'b')"},
        {"x\xe0\xe1y", "(4,'x',64,'ab',0,'y')"},
        {"\xe0\x80", "(2,64,'a\x80')"},
        {"ab\xf8", "(3,'ab',64,'9')"},
        {std::string("ab\0\0", 4), "(2,'ab')"},
        {std::string("a\0b", 3), std::string("(3,'a\0b')", 9)},
        {std::string("ab\0\xe0", 4), std::string("(4,'ab\0',64,'a')", 16)},
        // NULs before the last character are no trailing ones.
        {std::string("ab\0\0\xe0", 5), std::string("(5,'ab\0\0',64,'a')", 17)},
        // A character above 127 after the trailing NULs still selects the run form.
        {std::string("ab\0\xe0\0", 5), std::string("(4,'ab\0',64,'a')", 16)},
    };
    for (const auto& c : cases) EXPECT_EQ(textObject(c.text), head + c.line + ";\r\n") << c.text;
    EXPECT_EQ(textObject(std::string(3, '\0')), "");
    EXPECT_EQ(wiziDrawWriter.objects, 0u);
    for (size_t n : {199, 200, 201, 70000}) {
        const std::string out = textObject(std::string(n, 'x'));
        const size_t kept = n < 200 ? n : 200;
        EXPECT_EQ(out, head + "(" + std::to_string(kept) + ",'" + std::string(kept, 'x') + "');\r\n") << n;
    }
}

// ---- reader ----------------------------------------------------------------------------

TEST_F(WiziDrawReader, ColourCodesBack) {
    for (const Rgb& c : Primaries) EXPECT_EQ(wiziDrawColourToRgb(c.code), c.rgb) << c.code;
    EXPECT_EQ(wiziDrawColourToRgb(50), 0x7F7F7Fu);
    // Hue beyond 359 is no sector: black. Saturation and blackness beyond 100
    // stay within their bytes.
    EXPECT_EQ(wiziDrawColourToRgb(360u * 65536 + 25600), 0u);
    for (WiziDrawColourCode code : {0xFFFFFFFFu, 0x00FFFFu, 0x0000FFu, 0x00FF00u, 0x012CFFFFu})
        EXPECT_LE(wiziDrawColourToRgb(code), 0xFFFFFFu) << std::hex << code;
}

TEST_F(WiziDrawReader, FieldReaders) {
    open("1.23456,-5;12 ,4.0,4.5,abc9x,-7)" + std::string(40, '9') + ",x;");
    EXPECT_DOUBLE_EQ(readWiziDrawReal(), 1.234);
    EXPECT_DOUBLE_EQ(readWiziDrawReal(), -5.0);
    EXPECT_EQ(getGraphicsByte(), ';');  // put back
    EXPECT_EQ(readWiziDrawFixed(), 12);
    EXPECT_EQ(readWiziDrawFixed(), 4000 * 1280 / 1000);
    EXPECT_EQ(readWiziDrawFixed(), 4500 * 1280 / 1000);
    EXPECT_EQ(readWiziDrawFixed(), 9);
    EXPECT_EQ(readWiziDrawFixed(), -7);
    EXPECT_EQ(getGraphicsByte(), ')');
    EXPECT_EQ(readWiziDrawFixed(), 2147483647);  // saturated, read on to the comma
    EXPECT_EQ(skipRecord(), 0);
    EXPECT_EQ(readWiziDrawFixed(), 0);  // the end of the input
    EXPECT_EQ(readWiziDrawRecordNumber(), -1);
    closeGraphicsFiles();

    open("Times New_Roman9,Arial;");
    char name[WIZIDRAW_NAME_MAX + 1];
    readWiziDrawName(name);
    EXPECT_STREQ(name, "TimesNew_Roman");
    readWiziDrawName(name);
    EXPECT_STREQ(name, "Arial");
    closeGraphicsFiles();
    open(std::string(80, 'a') + ",");
    readWiziDrawName(name);
    EXPECT_EQ(std::strlen(name), WIZIDRAW_NAME_MAX);
    closeGraphicsFiles();
}

TEST_F(WiziDrawReader, ArrowheadGeometry) {
    // A line from (1, 1) to (4, 5) in a 10-inch drawing (y mirrored: (1, 9) to
    // (4, 5)), pen 0.02: flags 8, 4 and 12 give one arrowhead at the end, the
    // start, or both (the end first).
    const struct {
        int flags;
        std::vector<int> ends;  // 1: the end, 0: the start
    } cases[] = {{0, {}}, {8, {1}}, {4, {0}}, {12, {1, 0}}};
    for (const auto& c : cases) {
        const auto records = read("0,M11DRAW,V6;1,0,0,10,10;120,1,(" + std::to_string(c.flags) +
                                  ",25600,0.020,1),1,1,4,5,0;9,M11DRAW,V6;");
        std::vector<const Record*> heads;
        for (const Record& r : records)
            if (r.op == 16) heads.push_back(&r);
        ASSERT_EQ(heads.size(), c.ends.size()) << c.flags;
        for (size_t k = 0; k < heads.size(); ++k) {
            const std::string& b = heads[k]->body;
            ASSERT_EQ(b.size(), 2u + 5 * 16);
            const double ox = c.ends[k] ? 1 : 4, oy = c.ends[k] ? 9 : 5;
            const double tx = c.ends[k] ? 4 : 1, ty = c.ends[k] ? 5 : 9;
            const double len = std::hypot(tx - ox, ty - oy), ux = (tx - ox) / len, uy = (ty - oy) / len;
            const double w = 0.02, base = len - 10 * w;
            // Along and across the segment from its origin.
            const double want[5][2] = {{base, 0}, {base - 0.00157, 3 * w}, {len, 0}, {base - 0.00157, -3 * w}, {base, 0}};
            for (int i = 0; i < 5; ++i) {
                const double x = real(b, 2 + 16 * i) - ox, y = real(b, 10 + 16 * i) - oy;
                EXPECT_NEAR(x * ux + y * uy, want[i][0], 1e-9) << c.flags << " " << i;
                EXPECT_NEAR(-x * uy + y * ux, want[i][1], 1e-9) << c.flags << " " << i;
            }
        }
        // Each arrowhead is filled with the pen's colour.
        size_t brushes = 0;
        for (const Record& r : records)
            if (r.op == 4 && r.body.substr(0, 5) == std::string("\x01\x00\x00\x00\xff", 5)) ++brushes;
        EXPECT_EQ(brushes, c.ends.size()) << c.flags;
    }
}

TEST_F(WiziDrawReader, CountsStopAtTheRecordEnd) {
    // Counts far beyond the points or characters present take what the
    // record holds; the next record is still read.
    const auto records = read(
        "0,M11DRAW,V6;1,0,0,10,10;410,1,(0,0,0.1,1,-1),0,1000000000,1,1,2,2,3,1;"
        "1020,1,(66,0,1),1,1,120,1.0,0,0,1.0,16.0,1000000000,(1000000000,'ab'),(3,'cde');"
        "1020,1,(66,0,1),1,1,120,1.0,0,0,1.0,16.0,3,(5),(2,'fg'),(4;"
        "610,1,(0,0,0.1,1,-1),5,5,1;9,M11DRAW,V6;");
    std::vector<std::string> texts;
    int polylines = 0, ellipses = 0;
    for (const Record& r : records) {
        if (r.op == 15) {
            ++polylines;
            EXPECT_EQ(r.body.substr(0, 2), std::string("\x03\x00", 2));
        }
        if (r.op == 24) texts.push_back(r.body.substr(16));
        if (r.op == 19) ++ellipses;
    }
    EXPECT_EQ(polylines, 1);
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "cde", "fg"}));
    EXPECT_EQ(ellipses, 1);
}

TEST_F(WiziDrawReader, FacesAndRuns) {
    // Flags 5 switch to bold and underline (faces 1 + 2), 0 changes nothing,
    // 64 reads keys as symbols; each line starts at the record's x.
    const auto records = read(
        "0,M11DRAW,V7;1,0,0,10,10;1020,1,(66,100,Arial),1,1,720,1.0,0,0,1.0,16.0,2,"
        "(5,'ab',5,'c',0,'de'),(2,64,'ab');9,M11DRAW,V7;");
    std::vector<std::string> texts;
    std::vector<double> xs;
    std::vector<int> faces;
    for (const Record& r : records) {
        if (r.op == 24) texts.push_back(r.body.substr(16)), xs.push_back(real(r.body, 0));
        if (r.op == 52) faces.push_back(static_cast<uint8_t>(r.body[0]));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "cde", "\xe0\xe1"}));
    EXPECT_EQ(faces, (std::vector<int>{0, 3, 0, 0}));
    ASSERT_EQ(xs.size(), 3u);
    EXPECT_EQ(xs[0], 1.0);
    EXPECT_GT(xs[1], 1.0);
    EXPECT_EQ(xs[2], 1.0);
}

}  // namespace
