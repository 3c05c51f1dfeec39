// Sun raster writer: the byte encoding of type 2, case by case and as a round
// trip through a decoder written from the format's rule.
#include <random>
#include <string>

#include "filters/raster/sunraster/sunraster.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace gfxtest {
namespace {

class SunEncodingTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        resetSunWriterState();
    }
    void TearDown() override {
        resetSunWriterState();
        GraphicsTest::TearDown();
    }
    // The bytes through putSunByte into a type 2 file, its run flushed.
    std::string encode(const std::string& bytes) {
        resetSunWriterState();
        sunWriter.header.type = SUN_TYPE_ENCODED;
        EXPECT_GE(openGraphicsOutput(at("e.ras").c_str()), 0);
        for (unsigned char c : bytes) putSunByte(c);
        flushSunRun();
        closeGraphicsFiles();
        std::string out = slurp(at("e.ras"));
        EXPECT_EQ(sunWriter.dataLength, out.size());
        fs::remove(dir / "e.ras");
        return out;
    }
};

// 0x80 n v: n + 1 copies of v; 0x80 0: one 0x80; any other byte itself.
std::string decode(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (static_cast<unsigned char>(in[i]) != SUN_ESCAPE) {
            out += in[i];
        } else if (i + 1 < in.size() && in[i + 1] == 0) {
            out += static_cast<char>(SUN_ESCAPE);
            ++i;
        } else if (i + 2 < in.size()) {
            out.append(static_cast<unsigned char>(in[i + 1]) + 1u, in[i + 2]);
            i += 2;
        } else {
            ADD_FAILURE() << "an escape cut at the end";
            break;
        }
    }
    return out;
}

TEST_F(SunEncodingTest, RunsAndEscapes) {
    struct Case {
        std::string in;
        const char* want;
    } cases[] = {
        {std::string(300, '\x07'), "80fe07 802c07"},  // at most 255 bytes a run
        {std::string(255, '\x09'), "80fe09"},
        {std::string(256, '\x09'), "80fe09 09"},
        {"\x05\x05", "0505"},                          // two stay literal
        {"\x05\x05\x05", "800205"},
        {"\x80", "8000"},                              // a lone 0x80
        {"\x80\x80", "800180"},
        {"\x80\x80\x80", "800280"},
        {"\x01\x02\x80\x02", "01028000 02"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(encode(c.in)), h(c.want)) << hex(c.in);
}

TEST_F(SunEncodingTest, DecodesToWhatWentIn) {
    std::mt19937 rnd(5);
    for (int round = 0; round < 40; ++round) {
        std::string in;
        while (in.size() < 2000) {
            // runs of every length around the 255-byte limit, of 0x80 and others
            const char value = "\x80\x00\x07\xff"[rnd() % 4];
            in.append(rnd() % 3 == 0 ? rnd() % 600 : rnd() % 4, value);
            in += static_cast<char>(rnd());
        }
        EXPECT_EQ(decode(encode(in)), in) << "round " << round;
    }
}

}  // namespace
}  // namespace gfxtest
