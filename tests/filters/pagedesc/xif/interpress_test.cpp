// Interpress masters: the writer's token bytes, the reader's stack machine on
// hand-made masters (and the hostile ones), and rasters through both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "filters/pagedesc/xif/xif.h"
#include "filters/pagedesc/xif/xifreader.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/emit.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"
#include "tests/file_bytes.h"
#include "tests/filters/pagedesc/xif/gfx_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes times(const Bytes& b, int n) {
    Bytes r;
    for (int i = 0; i < n; ++i) r = r + b;
    return r;
}

// ---- master tokens, written from the encoding --------------------------------------------------
Bytes be(uint32_t v, int n) {
    // The most significant of the n low bytes comes first. Higher bytes are dropped, so be(v, 3)
    // suits lengths below 2^24.
    Bytes b;
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
Bytes num(int32_t v) {
    // The short form stores v + 4000 in two bytes with the top bit clear: -90 becomes 3910, or
    // 0x0F46, and 28767 becomes 0x7FFF. Anything outside the range takes a 0xC2 sequence, here
    // with a fixed four bytes even where fewer would do.
    if (v >= -4000 && v <= 28767) return be(uint32_t(v + 4000), 2);
    return Bytes{0xC2, 4} + be(uint32_t(v), 4);
}
Bytes nums(std::initializer_list<int32_t> v) {
    Bytes b;
    for (int32_t x : v) b = b + num(x);
    return b;
}
// Operators up to 30 fit in one byte. Larger ones put their high bits in the first byte, so 450
// (0x1C2) becomes A1 C2.
Bytes op(int o) { return o <= 30 ? Bytes{uint8_t(0x80 | o)} : Bytes{uint8_t(0xA0 | o >> 8), uint8_t(o)}; }
Bytes rat(int32_t a, int32_t b) { return Bytes{0xC4, 8} + be(uint32_t(a), 4) + be(uint32_t(b), 4); }
Bytes ident(const std::string& s) {
    // The length field is one byte after 0xC5 and three bytes after 0xE5, so the long form starts
    // at 256 characters.
    Bytes h = s.size() < 256 ? Bytes{0xC5, uint8_t(s.size())} : Bytes{0xE5} + be(uint32_t(s.size()), 3);
    return h + Bytes(s.begin(), s.end());
}
// The sequence length also counts the two 16-bit words for sample size and scan length in front of
// the samples, hence the + 4.
Bytes pv(int bits, int scan, const Bytes& d) { return Bytes{0xE9} + be(uint32_t(d.size() + 4), 3) + be(bits, 2) + be(scan, 2) + d; }

// A one-bit master of 16 by 2 pixels that a test varies one field at a time. Each row of data
// takes 4 bytes because 16 bits are padded to 32. pre is inserted right after the opening
// operator, mid after the pixel array is made, and tail just before END.
struct Grey {
    int w = 16, h = 2;
    Bytes data = {0xA5, 0x5A, 0, 0, 0x0F, 0xF0, 0, 0};
    std::vector<int32_t> gray = {0, 1, 0};
    // mw replaces the width only among the numbers before op(163), while the pixel vector keeps w
    // as its scan length. Zero means no replacement.
    int maxs = 1, mw = 0;
    Bytes pre, mid, tail, vec;
    bool withVec = false;
    Bytes build() const {
        Bytes t = op(102) + pre + rat(254, 720000) + op(181) + num(2) + op(283) + nums({w, h, 0});
        // The numbers ahead of op(163) repeat the size and give the maximum sample value, so h, mw
        // and maxs let a case contradict the pixel vector that follows.
        t = t + nums({h, mw ? mw : w, 1, maxs, 0, -90}) + op(163) + nums({0, h}) + op(162) + op(165);
        t = t + (withVec ? vec : pv(1, w, data)) + op(450) + mid;
        for (int32_t g : gray) t = t + num(g);
        // The count comes from the list itself, so a shortened gray list still makes a well-formed
        // vector, just one of the wrong length.
        t = t + num(int32_t(gray.size())) + op(283) + ident("Xerox") + ident("GrayLinear") + num(2) + op(283) + op(422);
        return t + op(231) + nums({0, 13086}) + tail + op(103);
    }
};

// A colour master over a map of (Y, E, S) entries and 4-bit samples.
Bytes colourMaster(const std::vector<std::array<int32_t, 3>>& map, int w, int h, const Bytes& data, int bits = 4) {
    Bytes t = op(102);
    // Three numbers and their count go to op(283), which makes one vector per entry. The entries
    // are then gathered into the map in the same way.
    for (const auto& e : map) t = t + nums({e[0], e[1], e[2], 3}) + op(283) + num(0) + op(20) + op(231);
    t = t + num(int32_t(map.size())) + op(283) + ident("Xerox") + ident("Map") + num(2) + op(283) + op(422) + op(231);
    // The largest sample value is one less than the number of entries, so 16 entries give 15, the
    // top of a 4-bit sample.
    t = t + nums({1}) + op(21) + nums({h, w, 1, int32_t(map.size()) - 1, 0, -90}) + op(163) + nums({0, h}) + op(162);
    return t + op(165) + pv(bits, w, data) + op(450) + op(103);
}

// collect() receives a byte and no destination, so the reader's output gathers here. read()
// empties it before each master.
Bytes emitted;
void collect(int b) { emitted.push_back(uint8_t(b)); }

using xiftest::Rec;
std::vector<Rec> records(const Bytes& out) { return xiftest::decodeRecords(out); }
int16_t word(const Bytes& b, size_t at) { return int16_t(b[at] | b[at + 1] << 8); }

// A picture as the reader wrote it: palette (0xRRGGBB) and the pixel values.
struct Picture {
    // The last value returned by stepInterpress(). It is 0 both after a complete master and when
    // the tokens simply run out, so success is judged by written.
    int step = 0;
    bool written = false;
    std::vector<uint16_t> ops;
    std::vector<int16_t> frame;
    std::vector<uint32_t> palette;
    uint32_t width = 0, height = 0, bits = 0;
    // One element per pixel, row by row, holding an index into palette.
    std::vector<uint32_t> pixels;
};

class Interpress : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("interpress-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        resetEmitterState();
        resetXifReaderState();
        resetKernelState();
        std::filesystem::remove_all(dir);
    }

    // The tokens after the header through the reader's stack machine.
    Picture read(const Bytes& tokens) {
        // One test may read many masters in a row, so kernel, file, codec, reader and emitter
        // state is reset before each of them.
        resetKernelState();
        resetGraphicsFileState();
        resetTaggedCodec();
        resetXifReaderState();
        resetEmitterState();
        emitted.clear();
        setEmitterByteSink(collect);
        const std::string in = (dir / "in.ip").string();
        filebytes::spit(in, std::string(tokens.begin(), tokens.end()));
        openGraphicsInput(in.c_str());
        // Set by hand because the tokens start after the header that would identify the format.
        xifReader.interpress = true;
        Picture p;
        // The limit ends the loop for a master that keeps stepping without finishing. In that case
        // step stays positive.
        int guard = 0;
        do p.step = stepInterpress();
        while (p.step > 0 && ++guard < 1000000);
        p.written = interpressState.rasterWritten;
        clearInterpressStack();
        // With the stack cleared, no tracked block may remain. Since this runs on each read, it
        // also covers masters that fail halfway.
        EXPECT_EQ(trackedBlockCount(), 0u);
        closeGraphicsFiles();
        setEmitterByteSink(nullptr);
        for (const Rec& r : records(emitted)) {
            p.ops.push_back(r.op);
            if (r.op == OP_FRAME)
                for (size_t i = 0; i + 1 < r.body.size(); i += 2) p.frame.push_back(word(r.body, i));
            if (r.op == OP_PALETTE)
                for (size_t i = 0; i + 2 < r.body.size(); i += 3)
                    p.palette.push_back(uint32_t(r.body[i + 2]) << 16 | r.body[i + 1] << 8 | r.body[i]);
            // The top bit of the opcode is masked off before the range test. The body needs 14
            // bytes because width, height, the sample size at byte 12 and their neighbours precede
            // the packets.
            if ((r.op & 0x7FFF) >= OP_RASTER && (r.op & 0x7FFF) <= OP_RASTER + 3 && r.body.size() >= 14) {
                const Bytes& b = r.body;
                p.width = uint32_t(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
                p.height = uint32_t(b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24);
                p.bits = b[12];
                Bytes flat;
                for (size_t at = 14; at < b.size();) {
                    // A packet is a length byte followed by that many bytes. The copy stops at the
                    // end of the body if the length runs past it.
                    const size_t n = b[at++];
                    flat.insert(flat.end(), b.begin() + at, b.begin() + std::min(b.size(), at + n));
                    at += n;
                }
                const size_t rowBytes = (p.width * p.bits + 7) / 8;
                for (uint32_t y = 0; y < p.height; ++y)
                    for (uint32_t x = 0; x < p.width; ++x) {
                        const size_t bit = x * p.bits, at = y * rowBytes + bit / 8;
                        // Two bytes are joined so that a sample crossing a byte boundary comes out
                        // whole. With 3 bits and x = 2 the sample starts at bit 6, and the shift
                        // is 16 - 3 - 6 = 7. Bytes that are absent count as zero.
                        const uint32_t v = at < flat.size() ? (uint32_t(flat[at]) << 8 | (at + 1 < flat.size() ? flat[at + 1] : 0)) : 0;
                        p.pixels.push_back(v >> (16 - p.bits - bit % 8) & ((1u << p.bits) - 1));
                    }
            }
        }
        return p;
    }

    // A graphics intermediate through the writer's Interpress mode.
    Bytes write(const Bytes& intermediate, uint16_t options, int* result = nullptr) {
        resetKernelState();
        resetGraphicsFileState();
        resetXifWriterState();
        resetTaggedCodec();
        const std::string in = (dir / "in.int").string(), out = (dir / "out.ip").string();
        filebytes::spit(in, std::string(intermediate.begin(), intermediate.end()));
        openGraphicsOutput(out.c_str());
        openGraphicsInput(in.c_str());
        // These settings follow the resets above so that they are the ones in force when
        // runXifWriter() starts.
        xifWriter.options = options;
        taggedCodec.currentGroup = XIF_OUTER_GROUP;
        const int r = runXifWriter();
        if (result) *result = r;
        closeGraphicsFiles();
        resetKernelState();
        std::string s = filebytes::slurp(out);
        return Bytes(s.begin(), s.end());
    }

    // Tokens written by one of the writer's routines.
    Bytes tokens(void (*put)()) {
        // put is a plain function pointer, so the test cases can pass lambdas that capture
        // nothing. It writes to whatever graphics output is open, hence the temporary file around
        // the call.
        resetKernelState();
        resetGraphicsFileState();
        const std::string out = (dir / "tokens").string();
        openGraphicsOutput(out.c_str());
        put();
        closeGraphicsFiles();
        resetKernelState();
        std::string s = filebytes::slurp(out);
        return Bytes(s.begin(), s.end());
    }
};

// ---- graphics intermediates --------------------------------------------------------------------
Bytes rec(uint16_t op, const Bytes& body) {
    Bytes r = {uint8_t(op), uint8_t(op >> 8)};
    // The inverse of decodeRecords(). A length byte of 255 announces a 16-bit length, and the top
    // bit of that word announces a second, lower word. A body of 70000 bytes (0x11170) has the
    // length bytes FF 01 80 70 11.
    if (body.size() < 255) {
        r.push_back(uint8_t(body.size()));
    } else if (body.size() < 0x8000) {
        r = r + Bytes{0xFF, uint8_t(body.size()), uint8_t(body.size() >> 8)};
    } else {
        const uint32_t n = uint32_t(body.size());
        r = r + Bytes{0xFF, uint8_t(n >> 16), uint8_t(n >> 24 | 0x80), uint8_t(n), uint8_t(n >> 8)};
    }
    return r + body;
}
Bytes words(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
    return b;
}
Bytes picture(uint32_t w, uint32_t h, int bits, const std::vector<uint32_t>& colours,
              const std::vector<uint32_t>& pixels) {
    const char* t = "VLG Graphics File";
    Bytes pal;
    for (uint32_t c : colours) pal = pal + Bytes{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
    // Only the low 16 bits of width and height are stored, which limits test pictures to 65535
    // either way.
    Bytes body = {uint8_t(w), uint8_t(w >> 8), 0, 0, uint8_t(h), uint8_t(h >> 8), 0, 0, 72, 0, 72, 0, uint8_t(bits), 0};
    const uint32_t rowBytes = (w * bits + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) {
        Bytes row(rowBytes, 0);
        for (uint32_t x = 0; x < w; ++x) {
            // The sample is placed in a 16-bit window that begins at its first byte, the mirror of
            // the extraction in read(). The second half is merged only if the row has another
            // byte; otherwise the sample ended in the first.
            const uint32_t bit = x * bits, v = pixels[y * w + x] << (16 - bits - bit % 8);
            row[bit / 8] |= uint8_t(v >> 8);
            if (bit / 8 + 1 < rowBytes) row[bit / 8 + 1] |= uint8_t(v);
        }
        // Each row in its own packets of at most 127 bytes.
        for (size_t i = 0; i < row.size(); i += 127) {
            const size_t n = std::min<size_t>(127, row.size() - i);
            body.push_back(uint8_t(n));
            body.insert(body.end(), row.begin() + long(i), row.begin() + long(i + n));
        }
    }
    // The title is copied with its terminating zero: 17 characters make 18 bytes. The frame and
    // palette records precede the raster, and opcode 0xFFFF with an empty body closes the file.
    return rec(31, Bytes(t, t + 18)) + rec(1, words({999, 72, 0, 0, int(w), int(h)})) + rec(2, pal) + rec(20, body) +
           Bytes{0xFF, 0xFF, 0};
}

// The writer's header, skipped as the reader's sniffing does.
Bytes afterHeader(const Bytes& master) {
    const auto blank = std::find(master.begin(), master.end(), uint8_t(' '));
    // A file without a blank, such as the empty one left by a failed write, gives no tokens.
    return blank == master.end() ? Bytes{} : Bytes(blank + 1, master.end());
}

bool contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST_F(Interpress, TokenBytes) {
    // The long integers are read back as signed, so 32768 needs a third byte: 80 00 alone would be
    // negative. 8388608 needs a fourth for the same reason. Operators 30 and 31 sit on either side
    // of the switch to two bytes.
    const struct {
        const char* name;
        void (*put)();
        Bytes bytes;
    } cases[] = {
        {"-90", [] { putInterpressInteger(-90); }, {0x0F, 0x46}},
        {"10000", [] { putInterpressInteger(10000); }, {0x36, 0xB0}},
        {"the short range's ends", [] { putInterpressInteger(-4000), putInterpressInteger(28767); }, {0, 0, 0x7F, 0xFF}},
        {"past them, in the fewest bytes with the top bit clear",
         [] { putInterpressInteger(28768), putInterpressInteger(32768), putInterpressInteger(8388608); },
         {0xC2, 2, 0x70, 0x60, 0xC2, 3, 0x00, 0x80, 0x00, 0xC2, 4, 0x00, 0x80, 0x00, 0x00}},
        {"below -4000: four bytes", [] { putInterpressInteger(-4999); }, {0xC2, 4, 0xFF, 0xFF, 0xEC, 0x79}},
        {"operators 21, 30, 31, 103, 450", [] {
             for (uint16_t o : {21, 30, 31, 103, 450}) putInterpressOp(o);
         }, {0x95, 0x9E, 0xA0, 0x1F, 0xA0, 0x67, 0xA1, 0xC2}},
        {"rational and identifier", [] { putInterpressRational(254, 720000), putInterpressIdentifier("Map"); },
         {0xC4, 8, 0, 0, 0, 254, 0, 0x0A, 0xFC, 0x80, 0xC5, 3, 'M', 'a', 'p'}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.put), c.bytes) << c.name;
}

TEST_F(Interpress, GreyMasterOfATenByTwoRaster) {
    std::vector<uint32_t> px(20, 1);
    // Pixel 13 is column 3 of the second row, which gives the single 0x10 in the expected vector.
    px[13] = 0;
    const Bytes m = write(picture(10, 2, 1, {0, 0xFFFFFF}, px), XIF_OPT_INTERPRESS);
    const std::string h = "Interpress/Xerox/2.1/RasterEncoding/1.0 ";
    ASSERT_GE(m.size(), h.size());
    EXPECT_EQ(std::string(m.begin(), m.begin() + long(h.size())), h);
    // L = 12: rows of 4 bytes; 1 is black, so entry 0 (black) is a set bit.
    EXPECT_TRUE(contains(m, Bytes{0xE9, 0, 0, 12, 0, 1, 0, 10, 0, 0, 0, 0, 0x10, 0, 0, 0, 0xA1, 0xC2}));
    const Picture p = read(afterHeader(m));
    EXPECT_TRUE(p.written);
    EXPECT_EQ(p.step, 0);
    EXPECT_EQ(p.ops, (std::vector<uint16_t>{OP_HEADER, OP_FRAME, OP_WINDOW, OP_PALETTE, p.ops[4], OP_END}));
    EXPECT_EQ(p.frame, (std::vector<int16_t>{616, 72, 0, 0, 10, 2}));
    EXPECT_EQ(p.palette, (std::vector<uint32_t>{0xFFFFFF, 0}));
    ASSERT_EQ(p.pixels.size(), 20u);
    // The reader puts white first in the palette, the opposite of the input, so colours are
    // compared instead of index values.
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(p.palette[p.pixels[i]], i == 13 ? 0u : 0xFFFFFFu) << i;
}

TEST_F(Interpress, ColourRastersComeBackExactly) {
    // Saturated colours take numbers below -4000; widths cross the rows' padding.
    const std::vector<uint32_t> sixteen = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0, 0xFFFFFF,
                                           0x102030, 0x204060, 0x306090, 0x4080C0, 0x50A0F0, 0x60C020, 0x70E050, 0x123456};
    std::vector<uint32_t> grey256;
    for (uint32_t i = 0; i < 256; ++i) grey256.push_back(i * 0x010101);
    const struct {
        int bits;
        // A reference to one of the lists above, which must outlive the cases.
        const std::vector<uint32_t>& colours;
        std::vector<uint32_t> widths;
        // The map holds at most 254 entries here, although 8-bit samples can name 256 colours.
        uint32_t mapped;  // entries in the map
        uint32_t readBits;
    } cases[] = {
        {4, sixteen, {1, 7, 8, 9, 40}, 16, 4},
        {8, grey256, {1, 3, 4, 5, 16}, 254, 8},
        {3, sixteen, {1, 2, 9}, 8, 3},
        {1, sixteen, {1, 31, 32, 33}, 2, 1},
    };
    for (const auto& c : cases)
        for (uint32_t w : c.widths) {
            SCOPED_TRACE("bits " + std::to_string(c.bits) + " width " + std::to_string(w));
            const uint32_t h = 3, all = 1u << c.bits;
            std::vector<uint32_t> px;
            // Stepping by 7 spreads the values over the range, and adding the row number shifts
            // the pattern from one row to the next.
            for (uint32_t i = 0; i < w * h; ++i) px.push_back((i * 7 + i / w) % all);
            std::vector<uint32_t> colours(c.colours.begin(), c.colours.begin() + std::min<size_t>(all, c.colours.size()));
            // The start value is neither 0 nor -1, the two results these tests expect, so a result
            // that was never stored shows up.
            int result = -2;
            const Bytes m = write(picture(w, h, c.bits, colours, px), XIF_OPT_INTERPRESS | XIF_OPT_COLOUR, &result);
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(contains(m, num(int32_t(c.mapped)) + op(283) + ident("Xerox") + ident("Map")));
            const Picture p = read(afterHeader(m));
            ASSERT_TRUE(p.written);
            EXPECT_EQ(p.bits, c.readBits);
            ASSERT_EQ(p.pixels.size(), px.size());
            ASSERT_GE(p.palette.size(), c.mapped);
            for (size_t i = 0; i < px.size(); ++i) {
                // Values above 253 come back as the last map entry. At width 16, pixel 36 has the
                // value 36 * 7 + 2 = 254 and is expected as colour 253, 0xFDFDFD.
                const uint32_t want = colours[std::min<uint32_t>(px[i], 253)];
                ASSERT_EQ(p.palette[p.pixels[i]], want) << "pixel " << i;
            }
        }
}

TEST_F(Interpress, WriterFailures) {
    int result = 0;
    // No raster: nothing written.
    const char* t = "VLG Graphics File";
    Bytes none = rec(31, Bytes(t, t + 18)) + rec(1, words({999, 72, 0, 0, 10, 10})) + Bytes{0xFF, 0xFF, 0};
    EXPECT_TRUE(write(none, XIF_OPT_INTERPRESS, &result).empty());
    EXPECT_EQ(result, -1);
    // Rows that overflow the vector's 24-bit length: not collected (4 + 4096 x 4096 > 2^24 - 1).
    EXPECT_TRUE(interpressVectorFits(4092, 4096, 8));
    // 4097 x 4095 in the next check is exactly 2^24 - 1 before any padding, so the vector's four
    // leading bytes are enough to push it over the limit. 4092 x 4096 + 4 = 16760836 still fits.
    EXPECT_FALSE(interpressVectorFits(4096, 4096, 8));
    EXPECT_FALSE(interpressVectorFits(4097, 4095, 8));
}

TEST_F(Interpress, ReaderOperators) {
    // -90 from 0F 46; an operator outside the table leaves the stack alone.
    Picture p = read(Bytes{0x0F, 0x46} + op(168) + op(1));
    EXPECT_EQ(p.step, 0);
    EXPECT_FALSE(p.written);
    // (the stack is cleared after a read; run by hand to look at it)
    resetKernelState();
    resetXifReaderState();
    const std::string in = (dir / "ops.ip").string();
    // Nine tokens. The first two are checked one by one and the other seven run in the loop below.
    // op(181) duplicates the item on top, first the translation and later the identifier, and
    // op(165) multiplies the two translations.
    const Bytes b = Bytes{0x0F, 0x46} + op(168) + nums({3, 4}) + op(162) + op(181) + op(165) + ident("x") + op(181);
    filebytes::spit(in, std::string(b.begin(), b.end()));
    openGraphicsInput(in.c_str());
    ASSERT_EQ(stepInterpress(), 1);
    ASSERT_EQ(interpressState.depth, 1u);
    EXPECT_EQ(interpressState.stack[0].value, -90);
    ASSERT_EQ(stepInterpress(), 1);
    EXPECT_EQ(interpressState.depth, 1u);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(stepInterpress(), 1);
    // -90, the product of two translations (by 3, 4 each), identifier x twice.
    ASSERT_EQ(interpressState.depth, 1u + 10u + 2u);
    double m[9];
    InterpressItem x[2];
    // The top item comes off first, so x[1] is the later copy. Duplicating shares the block and
    // raises its reference count instead of copying the text.
    ASSERT_TRUE(popInterpressItem(x[1]) && popInterpressItem(x[0]));
    EXPECT_EQ(x[0].block, x[1].block);
    EXPECT_EQ(x[0].block->references, 2u);
    // A popped item still holds its reference, so both must be released by hand or the block count
    // at the end would not be zero.
    releaseInterpressItem(x[0]);
    releaseInterpressItem(x[1]);
    ASSERT_TRUE(popTransform(m));
    EXPECT_EQ(std::vector<double>(m, m + 9), (std::vector<double>{1, 0, 0, 0, 1, 0, 6, 8, 1}));
    EXPECT_EQ(stepInterpress(), 0);
    // The -90 pushed first is still on the stack and is cleared here.
    clearInterpressStack();
    closeGraphicsFiles();
    EXPECT_EQ(trackedBlockCount(), 0u);
}

TEST_F(Interpress, MastersAndWhatFails) {
    std::vector<std::array<int32_t, 3>> map;
    // The first number differs from entry to entry, so a palette in the wrong order is noticed.
    // -10000 and -4999 lie below -4000 and exercise the long integer form.
    for (int i = 0; i < 16; ++i) map.push_back({i * 600, i % 2 ? 10000 : -10000, -4999});
    Bytes data;
    // Sixteen 4-bit samples, 0 to 15, fill exactly 8 bytes, so these rows need no padding.
    for (int r = 0; r < 2; ++r) data = data + Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    Grey g;
    auto with = [&](auto change) {
        // The change is made on a copy, so each case departs from the same valid master.
        Grey v = g;
        change(v);
        return v.build();
    };
    const Bytes big = num(2000000000);
    // Accepted masters come first. The short final row keeps 5 of 8 bytes, leaving the second row
    // one byte. Sequences of other types are skipped by their length. Among the failures, a
    // rational must split into two equal halves, a 3-byte pixel vector cannot hold its two leading
    // words, and E7 FF FF FF claims 16777215 bytes that the file does not have.
    const struct {
        const char* name;
        Bytes master;
        bool written;
    } cases[] = {
        {"the grey master", g.build(), true},
        {"a colour master", colourMaster(map, 16, 2, data), true},
        {"DUP of the pixel vector", with([](Grey& v) { v.mid = op(181); }), true},
        {"a 70000-byte identifier", with([](Grey& v) { v.tail = ident(std::string(70000, 'x')); }), true},
        {"transforms of 2e9", with([&](Grey& v) { v.pre = big + big + op(162) + big + op(163) + op(165); }), true},
        {"a short final row", with([](Grey& v) { v.data.resize(5); }), true},
        {"sequences of other types are passed over", with([](Grey& v) { v.pre = Bytes{0xC7, 2, 1, 2, 0xE3, 0, 0, 0}; }), true},
        {"1100 pushes", with([](Grey& v) { v.pre = times(num(7), 1100); }), false},
        {"pushes that leave the master too little room", with([](Grey& v) { v.pre = times(num(7), 1050); }), false},
        {"GrayLinear 0, 0", with([](Grey& v) { v.gray = {0, 0, 0}; }), false},
        {"GrayLinear 5, 2", with([](Grey& v) { v.gray = {5, 2, 0}; }), false},
        {"GrayLinear 0, 256", with([](Grey& v) { v.gray = {0, 256, 0}; }), false},
        {"GrayLinear of one number", with([](Grey& v) { v.gray = {1}; }), false},
        {"a pixel vector of 3 bytes", with([](Grey& v) { v.withVec = true, v.vec = Bytes{0xE9, 0, 0, 3, 'a', 'b', 'c'}; }), false},
        {"wider than the scan length", with([](Grey& v) { v.mw = 17; }), false},
        {"a maximum sample of 1000", with([](Grey& v) { v.maxs = 1000; }), false},
        {"a maximum sample of 0", with([](Grey& v) { v.maxs = 0; }), false},
        {"height 0", with([](Grey& v) { v.h = 0; }), false},
        {"an integer of 0 bytes", with([](Grey& v) { v.pre = Bytes{0xC2, 0}; }), false},
        {"an integer of 5 bytes", with([](Grey& v) { v.pre = Bytes{0xC2, 5, 0, 0, 0, 0, 1}; }), false},
        {"a rational of odd length", with([](Grey& v) { v.pre = Bytes{0xC4, 3, 0, 1, 2}; }), false},
        {"a rational of 10 bytes", with([](Grey& v) { v.pre = Bytes{0xC4, 10} + Bytes(10, 1); }), false},
        {"a sequence longer than the file", with([](Grey& v) { v.tail = Bytes{0xE7, 0xFF, 0xFF, 0xFF}; }), false},
        {"a Map of 260 entries", times(nums({0, 0, 0, 3}) + op(283), 260) + num(260) + op(283) + ident("Xerox") +
                                      ident("Map") + num(2) + op(283) + op(422) + op(103), false},
        {"a Map entry of two numbers", nums({0, 0, 0, 3}) + op(283) + nums({1, 2, 2}) + op(283) + num(2) + op(283) +
                                         ident("Xerox") + ident("Map") + num(2) + op(283) + op(422) + op(103), false},
        {"END without a pixel vector", nums({1, 2}) + op(103), false},
        {"GrayLinear of no numbers", with([](Grey& v) { v.gray = {}; }), false},
        {"END without a palette", op(102) + nums({2, 16, 1, 1, 0, -90}) + op(163) + nums({0, 2}) + op(162) + op(165) +
                                      pv(1, 16, g.data) + op(450) + op(103), false},
        {"MAKEPIXELARRAY without a transform", nums({1, 4, 1, 1, 0}) + pv(1, 4, Bytes{0, 0, 0, 0}) + op(450), false},
        {"no END", [&] { Bytes b = g.build(); b.resize(b.size() - 2); return b; }(), false},
    };
    for (const auto& c : cases) {
        const Picture p = read(c.master);
        EXPECT_EQ(p.written, c.written) << c.name;
        if (c.written) {
            EXPECT_FALSE(p.pixels.empty()) << c.name;
        } else if (std::find(p.ops.begin(), p.ops.end(), OP_HEADER) != p.ops.end()) {
            // A master that fails in its raster still ends its picture.
            EXPECT_EQ(p.ops.back(), OP_END) << c.name;
        }
    }
    // The colour master's palette in entry order and its 4-bit samples.
    const Picture p = read(colourMaster(map, 16, 2, data));
    ASSERT_EQ(p.palette.size(), 16u);
    // The expected colours come from the conversion function itself, so this checks the order and
    // pairing of the entries. The conversion is tested by the round trip in
    // ColourRastersComeBackExactly.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p.palette[size_t(i)], yesToPackedRgb(map[size_t(i)][0], map[size_t(i)][1], -4999));
    EXPECT_EQ(p.bits, 4u);
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(p.pixels[i], i % 16) << i;
    // Every strict prefix of the grey master fails.
    const Bytes whole = g.build();
    // The cuts also fall inside tokens and sequences. read() checks for leftover blocks at each
    // length, so a truncated master must clean up as well as fail.
    for (size_t n = 0; n < whole.size(); ++n) {
        const Picture cut = read(Bytes(whole.begin(), whole.begin() + long(n)));
        ASSERT_FALSE(cut.written) << n;
    }
}

}  // namespace
