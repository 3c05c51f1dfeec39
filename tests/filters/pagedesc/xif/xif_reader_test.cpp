// The XIF reader in-process: hand-made tagged records through the dispatcher,
// the intermediate records it writes decoded back; colours, frame geometry,
// the object and picture encodings, rasters and hostile structure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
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

// Bytes the emitter has written so far, filled through the sink that SetUp installs. A test builds
// tagged records with Xif, run() dispatches them, the reader's drawing calls land here and
// records() decodes them back. Nothing empties it between runs except SetUp, so a second run
// without SetUp would see both results.
Bytes out;
void collect(int b) { out.push_back(static_cast<uint8_t>(b)); }

using xiftest::Rec;
// Decodes the whole of `out` again on every call, so it reflects the state at that moment and has
// to be called after run().
std::vector<Rec> records() { return xiftest::decodeRecords(out); }

// Tagged records, as the format lays them out.
struct Xif {
    // The encoded input. Tests also splice raw element bytes into it, which works because the
    // builders leave it at an even length.
    Bytes b;
    // Record headers start at even offsets, so every builder calls this first; the comma operator
    // in the one-line builders guarantees that the pad goes in before the header.
    void pad() {
        if (b.size() % 2) b.push_back(0);
    }
    // Opens group `id`. It has to be closed by a matching e(id), innermost group first.
    Xif& g(uint8_t id) { return pad(), b.insert(b.end(), {0xFF, id}), *this; }
    Xif& e(uint8_t id) { return pad(), b.insert(b.end(), {0xF0, id}), *this; }
    // Kind and id share one byte, so the id must stay below 64 with the default kind: by(22, 4)
    // gives 0x56 0x04.
    Xif& by(uint8_t id, uint8_t v, uint8_t kind = 0x40) { return pad(), b.insert(b.end(), {uint8_t(kind | id), v}), *this; }
    // Word array with a one-byte count and a four-bit id, so ids stop at 15 and arrays at 255
    // words. Words go high byte first: c0(1, {200}) gives C1 01 00 C8.
    Xif& c0(uint8_t id, std::vector<int> ws) {
        pad();
        b.insert(b.end(), {uint8_t(0xC0 | id), uint8_t(ws.size())});
        for (int w : ws) b.insert(b.end(), {uint8_t(w >> 8), uint8_t(w)});
        return *this;
    }
    // The long form of c0: a full byte for the id and a 16-bit count of words, not bytes. The
    // elements with ids such as 70 or 84 need it, as they don't fit four bits.
    Xif& f6(uint8_t id, std::vector<int> ws) {
        pad();
        b.insert(b.end(), {0xF6, id, uint8_t(ws.size() >> 8), uint8_t(ws.size())});
        for (int w : ws) b.insert(b.end(), {uint8_t(w >> 8), uint8_t(w)});
        return *this;
    }
    // The value sits in the header itself, so no payload follows.
    Xif& f2(uint8_t id, int v) { return pad(), b.insert(b.end(), {0xF2, id, uint8_t(v >> 8), uint8_t(v)}), *this; }
    // Reals as word pairs, low word first.
    static std::vector<int> reals(std::vector<float> v, std::vector<int> tail = {}) {
        // 1.0f is 0x3F800000 and becomes the words 0x0000, 0x3F80. The tail is appended as plain
        // integers, for elements that end in a word that isn't a real, such as the arc's.
        std::vector<int> w;
        for (float f : v) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            w.push_back(int(u & 0xFFFF));
            w.push_back(int(u >> 16));
        }
        w.insert(w.end(), tail.begin(), tail.end());
        return w;
    }
    // Opens group 11 and leaves it open, with its position and kind set in a closed group 12.
    // Callers finish with e(11). The object tests pass kind 4 and the picture tests kind 10.
    Xif& frame(uint8_t kind, int width = 200, int height = 100) {
        return g(11).g(12).c0(1, {0, 0, width, height}).by(22, kind).e(12);
    }
    // Three corners fix the box: (x1, y1), (x1, y2) and (x2, y2), in elements 78 to 80. The fourth
    // is implied.
    Xif& box(float x1, float y1, float x2, float y2) {
        return f6(78, reals({x1, y1})).f6(79, reals({x1, y2})).f6(80, reals({x2, y2}));
    }
};

// Shared by the object and picture tests. Tests that loop over cases call SetUp() again per case,
// because reader state, current pen and brush and the collected output would otherwise carry over
// from the case before.
class XifReaderRun : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        resetTaggedCodec();
        resetXifReaderState();
        resetEmitterState();
        out.clear();
        setEmitterByteSink(collect);
        createGroupStack();
        initXifState();
    }
    void TearDown() override {
        resetEmitterState();
        resetTaggedCodec();
        resetXifReaderState();
        resetKernelState();
    }
    // Dispatches the records until the input ends or the status goes negative.
    int16_t run(const Xif& x) {
        // The capacity is smaller than most inputs here, so reading also goes through the buffer's
        // spilling.
        const int buffer = createVirtualBuffer(64);
        pushVirtualBytes(buffer, x.b.data(), x.b.size());
        setTaggedByteSource(buffer);
        // Bounds the loop, so that a dispatcher that never answers the end makes a test finish
        // instead of hanging.
        for (int guard = 0; guard < 1000000; ++guard) {
            if (dispatchXifRecord() == XIF_ANSWER_END || taggedCodec.status < 0) break;
        }
        return taggedCodec.status;
    }
    // The drawing records (header, frame and end left out).
    std::vector<Rec> drawing() {
        std::vector<Rec> r;
        // The loop keeps the returned temporary alive, so the reference stays valid while records
        // are copied out.
        for (Rec& x : records())
            if (x.op != OP_HEADER && x.op != OP_FRAME && x.op != OP_END) r.push_back(x);
        return r;
    }
    // Reduces records to their opcodes in order. Tests assert on this list first, which also makes
    // the later indexing into the records valid.
    static std::vector<int16_t> ops(const std::vector<Rec>& r) {
        std::vector<int16_t> o;
        for (const Rec& x : r) o.push_back(int16_t(x.op));
        return o;
    }
};

using XifReader = XifReaderRun;
using XifPicture = XifReaderRun;

TEST(XifReaderTables, DispatchTableHoldsEachCodeOnceInOrder) {
    std::set<uint16_t> seen;
    for (size_t i = 0; i < XIF_TAG_ENTRIES; ++i) {
        // insert() reports false in `second` when the code is already there, so a duplicate entry
        // fails with its code printed.
        EXPECT_TRUE(seen.insert(xifTagTable[i].code).second) << xifTagTable[i].code;
        EXPECT_EQ(xifTagTable[i].second, 0);
    }
    // Codes are group times 100 plus element, so 1100 is group 11 itself. The entry for unknown
    // kinds is pinned to the last place, right after 17270, element 70 of group 172.
    EXPECT_EQ(xifTagTable[0].code, 1100);
    EXPECT_EQ(xifTagTable[0].handler, &onFrameGroup);
    EXPECT_EQ(xifTagTable[XIF_TAG_ENTRIES - 1].code, XIF_CODE_NO_KIND);
    EXPECT_EQ(xifTagTable[XIF_TAG_ENTRIES - 1].handler, &stopOnUnknownKind);
    EXPECT_EQ(xifTagTable[XIF_TAG_ENTRIES - 2].code, 17270);
}

TEST(XifReaderTables, YesColours) {
    EXPECT_EQ(yesToPackedRgb(10000, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(yesToPackedRgb(0, 0, 0), 0u);
    EXPECT_EQ(yesToPackedRgb(5000, 10000, 0), 0xFF00EDu);
    // Luminance outside 0 to 10000 clamps to black or white instead of wrapping into another
    // colour.
    EXPECT_EQ(yesToPackedRgb(-32768, 0, 0), 0u);
    EXPECT_EQ(yesToPackedRgb(32767, 0, 0), 0xFFFFFFu);
    // Every colour comes back from its YES values.
    uint32_t wrong = 0;
    // All 16,777,216 colours are tried. Mismatches are counted and checked once, since a check per
    // colour could print millions of failures.
    for (uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
        const YesColour c = rgbToYes(rgb >> 16, rgb >> 8 & 255, rgb & 255);
        if (yesToPackedRgb(c.y, c.e, c.s) != rgb) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(XifReader, FrameRecordAndLineDirections) {
    // Direction -> expected move and line (upward y in a 200 x 100 frame).
    const struct {
        // The box {10, 10, 50, 20} spans x 10 to 60, and with y turned upward in a height of 100
        // it spans 90 down to 70. Directions 0 to 3 are its top edge, its left edge and its two
        // diagonals; 4 draws nothing.
        int direction;
        std::vector<int16_t> words;  // move x, y, line x, y; empty: nothing drawn
    } cases[] = {
        {0, {10, 90, 60, 90}}, {1, {10, 90, 10, 70}}, {2, {10, 90, 60, 70}}, {3, {60, 90, 10, 70}}, {4, {}},
    };
    for (const auto& c : cases) {
        SetUp();
        Xif x;
        x.frame(4).g(47).g(48).c0(1, {10, 10, 50, 20}).by(17, uint8_t(c.direction)).e(48).e(47).e(11);
        EXPECT_EQ(run(x), 0);
        const auto all = records();
        // Guards the access to all[1] below.
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[1].op, OP_FRAME);
        std::vector<int16_t> got;
        // The point is in the last two words of a move or line record, so the pairs are taken from
        // the end whatever precedes them.
        for (const Rec& r : drawing())
            if (r.op == OP_MOVE_TO || r.op == OP_LINE_TO)
                for (size_t i = r.words.size() - 2; i < r.words.size(); ++i) got.push_back(r.words[i]);
        EXPECT_EQ(got, c.words) << "direction " << c.direction;
        EXPECT_EQ(all.back().op, OP_END);
    }
}

TEST_F(XifReader, FramePropertyKindsAndCounts) {
    const struct {
        Xif element;
        // Status the element leaves behind: 300 for a kind that doesn't fit, 350 for too few
        // words, 360 for too many, 0 when accepted. None is negative, so reading could go on after
        // each.
        int16_t status;
        // Width after the commit. 200 means that the earlier position survived; 50 means that the
        // element's first four words were used, even when a fifth followed.
        int16_t width;
    } cases[] = {
        {Xif().by(1, 7), 300, 200},                    // a one-byte record for the position
        {Xif().c0(1, {0, 0, 50}), 350, 200},           // too few words
        {Xif().c0(1, {0, 0, 50, 40, 9}), 360, 50},     // one word beyond those used
        {Xif().c0(1, {0, -5, 50, 40}), 0, 50},         // a negative y becomes 0
        {Xif().f2(64, 3), 0, 200},                     // a margin
    };
    for (const auto& c : cases) {
        SetUp();
        Xif x;
        // The first group 12 sets a valid 200 x 100 position, so a refused element in the second
        // one has something to fall back on.
        x.g(11).g(12).c0(1, {0, 0, 200, 100}).e(12).g(12);
        x.b.insert(x.b.end(), c.element.b.begin(), c.element.b.end());
        x.e(12);
        // The status of the element stays until the next record's handler clears it.
        const int buffer = createVirtualBuffer(64);
        pushVirtualBytes(buffer, x.b.data(), x.b.size());
        setTaggedByteSource(buffer);
        // Six records lead up to and include the element under test: 11 opens, 12 opens, position,
        // 12 closes, 12 opens, element. run() would go on past it and lose the status.
        for (int i = 0; i < 6; ++i) dispatchXifRecord();
        EXPECT_EQ(taggedCodec.status, c.status);
        dispatchXifRecord();  // end of group 12: commit
        // position[2] is the width and position[1] the y, which the case with -5 must have raised
        // to 0.
        EXPECT_EQ(xifReader.current.position[2], c.width);
        EXPECT_GE(xifReader.current.position[1], 0);
    }
}

TEST_F(XifReader, ObjectPenAndBrushShades) {
    // Shade 4 is the fill colour itself, 3 to 1 are greys at that many quarters of 255 (191, 127,
    // 63), whatever the fill colour, and 0 is the hollow brush, style 9.
    const struct {
        int shade;
        int16_t style;
        uint32_t colour;
    } cases[] = {{4, 1, 0x00FF00}, {3, 1, 0xBFBFBF}, {2, 1, 0x7F7F7F}, {1, 1, 0x3F3F3F}, {0, 9, 0x00FF00}};
    const YesColour green = rgbToYes(0, 255, 0);
    for (const auto& c : cases) {
        SetUp();
        Xif x;
        // Element 9 is the fill colour in YES values and 27 the shade; 22 sets the pen style
        // checked below.
        x.frame(4).g(47).g(50).c0(9, {green.y, green.e, green.s}).by(27, uint8_t(c.shade)).by(22, 1).by(23, 3);
        x.c0(7, {5000, 10000, 0}).c0(1, {0, 0, 10, 10}).e(50).e(47).e(11);
        ASSERT_EQ(run(x), 0);
        const auto r = drawing();
        ASSERT_EQ(ops(r), (std::vector<int16_t>{OP_PEN, OP_BRUSH, OP_RECTANGLE}));
        EXPECT_EQ(r[0].words[0], 1);
        // The colour follows the two-byte style, lowest byte first, so it is put together from
        // bytes 2 to 4. 0xFF00ED is what the YES values 5000, 10000, 0 convert to.
        EXPECT_EQ(r[0].body[2] | r[0].body[3] << 8 | r[0].body[4] << 16, 0xFF00ED);
        EXPECT_EQ(r[1].words[0], c.style);
        EXPECT_EQ(uint32_t(r[1].body[2] | r[1].body[3] << 8 | r[1].body[4] << 16), c.colour);
    }
}

TEST_F(XifReader, PenAndBrushOnlyWhenTheyChange) {
    Xif x;
    x.frame(4).g(47);
    // Three objects with the same pen and brush but different boxes: only the first may emit
    // OP_PEN and OP_BRUSH.
    for (int i = 0; i < 3; ++i) x.g(50).c0(1, {i, i, 10, 10}).e(50);
    // Changes element 23 alone, so a new pen is expected without a new brush. The object gives no
    // box and is still drawn.
    x.g(50).by(23, 2).e(50).e(47).e(11);
    ASSERT_EQ(run(x), 0);
    EXPECT_EQ(ops(drawing()), (std::vector<int16_t>{OP_PEN, OP_BRUSH, OP_RECTANGLE, OP_RECTANGLE, OP_RECTANGLE,
                                                     OP_PEN, OP_RECTANGLE}));
}

TEST_F(XifReader, ClustersNestAsComposites) {
    Xif x;
    // Group 44 gives the cluster its box at (10, 10). The object inside has its own box at (0, 0),
    // which counts from the cluster's corner.
    x.frame(4).g(47).g(43).g(44).c0(1, {10, 10, 100, 60}).e(44).g(50).c0(1, {0, 0, 20, 10}).e(50).e(43);
    x.g(50).c0(1, {0, 0, 20, 10}).e(50).e(47).e(11);
    ASSERT_EQ(run(x), 0);
    const auto r = drawing();
    // The rectangle after the cluster needs no pen or brush of its own, as both are unchanged.
    ASSERT_EQ(ops(r), (std::vector<int16_t>{OP_COMPOSITE_BEGIN, OP_PEN, OP_BRUSH, OP_RECTANGLE, OP_COMPOSITE_END,
                                             OP_RECTANGLE}));
    // x is 10 + 0 to 30, and y is 100 - 10 = 90 down to 80. The same box outside the cluster gives
    // 0 to 20 and 100 to 90.
    EXPECT_EQ(r[3].words, (std::vector<int16_t>{10, 90, 30, 80}));  // inside the cluster's box
    EXPECT_EQ(r[5].words, (std::vector<int16_t>{0, 100, 20, 90}));  // its properties restored
}

TEST_F(XifReader, ClusterEndWithoutStartFails) {
    Xif x;
    // Group 53 closes without a cluster open. The status turns negative there, so run() stops
    // before the remaining ends.
    x.frame(4).g(47).g(53).e(53).e(47).e(11);
    EXPECT_EQ(run(x), -411);
}

TEST_F(XifReader, NestedFramesDrawTheirBorders) {
    Xif x;
    x.frame(4).g(47).g(11).g(12).c0(1, {20, 10, 50, 30}).e(12).e(11).e(47).e(11);
    ASSERT_EQ(run(x), 0);
    const auto r = drawing();
    // The border's pen and brush, then the object's again.
    ASSERT_EQ(ops(r), (std::vector<int16_t>{OP_PEN, OP_BRUSH, OP_RECTANGLE, OP_PEN, OP_BRUSH}));
    // Position (20, 10) with size 50 x 30 in a height of 100: x 20 to 70, y 90 down to 60.
    EXPECT_EQ(r[2].words, (std::vector<int16_t>{20, 90, 70, 60}));
    EXPECT_EQ(r[0].words[0], 1);  // border style 1, width 1
    EXPECT_EQ(r[1].words[0], 9);  // no border fill shade: hollow
}

TEST_F(XifReader, RasterPlacementAndRows) {
    // A 10 x 10 one-bit raster in a 100 x 50 frame keeps its proportions.
    Xif x;
    x.frame(4).g(47).g(11).g(12).c0(1, {0, 0, 100, 50}).by(21, 0).e(12).g(61).g(63);
    // Elements 64, 66 and 67 are the bits per row, the width and the height. Rows are 16 bits long
    // for 10 pixels, so each takes one whole word.
    x.f2(64, 16).f2(66, 10).f2(67, 10);
    std::vector<int> data;
    // Ten set bits at the top of the word: 0xFFC0 on even rows, and 0x7FE0, shifted right by one,
    // on odd rows.
    for (int y = 0; y < 10; ++y) data.push_back(0xFFC0 >> (y % 2));
    x.f6(70, data).e(63).e(61).e(11).e(47).e(11);
    ASSERT_EQ(run(x), 0);
    const auto r = drawing();
    ASSERT_EQ(ops(r), (std::vector<int16_t>{OP_WINDOW, OP_PALETTE, OP_RASTER}));
    // The last four words are the target. The scale is the smaller of 100/10 and 50/10, so the
    // raster becomes 50 x 50 and the spare 50 in width is split: x 25 to 75, y 100 to 50.
    EXPECT_EQ(r[0].words, (std::vector<int16_t>{0, 60, 10, 50, 25, 100, 75, 50}));
    // Entry 0 is white and entry 1 black, so set bits are ink.
    EXPECT_EQ(r[1].body, (Bytes{255, 255, 255, 0, 0, 0}));
}

TEST_F(XifReader, UnusableRastersAreSkipped) {
    const struct {
        const char* what;
        Xif elements;
    } cases[] = {
        {"16 bits", Xif().c0(5, {16, 2}).f2(64, 256).f2(66, 16).f2(67, 1)},
        {"1000 colours", Xif().c0(5, {8, 1000}).f2(64, 128).f2(66, 16).f2(67, 1)},
        {"rows shorter than the width", Xif().f2(64, 8).f2(66, 100).f2(67, 1)},
        {"width 0", Xif().f2(64, 16).f2(66, 0).f2(67, 1)},
        {"height 0", Xif().f2(64, 16).f2(66, 16).f2(67, 0)},
    };
    for (const auto& c : cases) {
        SetUp();
        Xif x;
        x.frame(4).g(47).g(61).g(63);
        x.b.insert(x.b.end(), c.elements.b.begin(), c.elements.b.end());
        // The data record must be passed over although its raster is refused. The rectangle that
        // follows shows that the reader is still in step and that no window, palette or raster
        // came out.
        x.f6(70, {0x00FF, 0x1234}).e(63).e(61).g(50).c0(1, {10, 10, 50, 20}).e(50).e(47).e(11);
        ASSERT_EQ(run(x), 0) << c.what;
        EXPECT_EQ(ops(drawing()), (std::vector<int16_t>{OP_PEN, OP_BRUSH, OP_RECTANGLE})) << c.what;
    }
}

TEST_F(XifReader, RasterDataAcrossRecordsAndShort) {
    // Rows of 16 pixels over two records, then data that stops a row early: the
    // rest is zero, and the record after it is handled as usual.
    Xif x;
    // Sixteen pixels fill one word per row, so the three words make three of the four rows. Both
    // records feed a single OP_RASTER.
    x.frame(4).g(47).g(61).g(63).f2(64, 16).f2(66, 16).f2(67, 4).f6(70, {0x1111}).f6(70, {0x2222, 0x3333});
    x.e(63).e(61).g(50).c0(1, {1, 1, 2, 2}).e(50).e(47).e(11);
    ASSERT_EQ(run(x), 0);
    const auto r = drawing();
    ASSERT_EQ(ops(r), (std::vector<int16_t>{OP_WINDOW, OP_PALETTE, OP_RASTER, OP_PEN, OP_BRUSH, OP_RECTANGLE}));
}

TEST(XifReaderSniff, InterpressHeaders) {
    // The name matches in any letter case but isn't enough when the input ends right after it. The
    // two long texts are 80 characters ending in a space and 90 without one; both are accepted.
    const struct {
        std::string text;
        bool master;
    } cases[] = {
        {"Interpress ", true}, {"Interpress/Xerox/3.0 rest", true}, {"iNTERPRESS x", true},
        {"Interpress", false}, {"Interpres ", false}, {"\xff\x0b\xff\x0c", false}, {"", false},
        {"Interpress" + std::string(69, 'x') + " ", true}, {"Interpress" + std::string(80, 'x'), true},
    };
    const std::filesystem::path d = std::filesystem::temp_directory_path() / "xif-sniff-test";
    std::filesystem::create_directories(d);
    for (const auto& c : cases) {
        resetKernelState();
        const auto p = d / "in.xif";
        filebytes::spit(p, c.text);
        openGraphicsInput(p.c_str());
        EXPECT_EQ(sniffInterpress(), c.master) << c.text;
        // A refused input has to be handed back whole, so reading it from here must give every
        // byte again, including the empty input and bytes above 0x7F.
        if (!c.master) {
            std::string back;
            for (int b; (b = getGraphicsByte()) >= 0;) back.push_back(char(b));
            EXPECT_EQ(back, c.text);
        }
        // The next case rewrites the same path, so the file is closed first.
        closeGraphicsFiles();
    }
    std::filesystem::remove_all(d);
    resetKernelState();
}

// ---- picture encoding -----------------------------------------------------------------------------

TEST(XifPictureTables, FillAndMarkerStyles) {
    // 0x0800 and 0x1234 are also the fills in the ellipse and rectangle test below, where they
    // arrive as brush styles 5 and 1.
    EXPECT_EQ(pictureFillStyle(0x0800), 5);
    EXPECT_EQ(pictureFillStyle(0x1234), 1);
    EXPECT_EQ(pictureFillStyle(0x0100), 8);
    EXPECT_EQ(pictureFillStyle(0x0010), 6);
    EXPECT_EQ(pictureMarkerStyle(0), 4);
    EXPECT_EQ(pictureMarkerStyle(26), 1);
    EXPECT_EQ(pictureMarkerStyle(21), 2);
    EXPECT_EQ(pictureMarkerStyle(27), 1);
    // Converting NaN or an out-of-range value to an integer is undefined in C++, so both need a
    // fixed answer: 0 for NaN and the nearest limit otherwise. Fractions are cut toward zero on
    // both sides.
    EXPECT_EQ(saturate16(std::nan("")), 0);
    EXPECT_EQ(saturate16(1e9), 32767);
    EXPECT_EQ(saturate16(-1e9), -32768);
    EXPECT_EQ(saturate16(2.9), 2);
    EXPECT_EQ(saturate16(-2.9), -2);
}

TEST_F(XifPicture, EllipseAndRectangleFromBoxPoints) {
    Xif x;
    // Element 74 is the fill and 75 its colour as YES values. The rectangle in group 166 changes
    // the fill, so a second OP_BRUSH is expected but no second OP_PEN.
    x.frame(10).g(160).g(161).g(162).f6(74, {0x0800}).f6(75, {2530, 5000, 2500}).box(0, 0, 100, 50).e(162).e(161);
    x.g(166).g(167).f6(74, {0x1234}).box(0, 0, 100, 50).e(167).e(166).e(160).e(11);
    ASSERT_EQ(run(x), 0);
    const auto r = drawing();
    ASSERT_EQ(ops(r), (std::vector<int16_t>{OP_PEN, OP_BRUSH, OP_ELLIPSE, OP_BRUSH, OP_POLYGON}));
    EXPECT_EQ(r[1].words[0], 5);
    // Centre and radii of the box 0..100 by 0..50: centre x 50, centre y 100 - 25 = 75, radii 50
    // and 25.
    EXPECT_EQ(r[2].words, (std::vector<int16_t>{50, 75, 50, 25}));
    EXPECT_EQ(r[3].words[0], 1);
    // Skips the first word; the rest is five points, the last repeating the first to close the
    // outline.
    EXPECT_EQ(std::vector<int16_t>(r[4].words.begin() + 1, r[4].words.end()),
              (std::vector<int16_t>{0, 100, 100, 100, 100, 50, 0, 50, 0, 100}));
}

TEST_F(XifPicture, BoxPointsInAnyOrderNormalize) {
    // The same box given from each corner.
    const std::vector<std::vector<int16_t>> corners = {
        {0, 10, 0, 60, 100, 60}, {100, 10, 100, 60, 0, 60}, {100, 60, 100, 10, 0, 10}, {0, 60, 0, 10, 100, 10}};
    for (const auto& c : corners) {
        XifPictureState& P = xifReader.picture;
        // Works on the reader's picture state directly, without any records. Each row of `corners`
        // holds the three points as x, y pairs.
        for (int i = 0; i < 3; ++i) P.p[i] = {c[2 * i], c[2 * i + 1]};
        normalizePicturePoints();
        // Whatever corner comes first, p[0] ends up at the smallest x and y, p[1] at the smallest
        // x and largest y, and p[2] at the largest of both, the order that box() writes.
        EXPECT_EQ(P.p[0].x, 0) << c[0] << "," << c[1];
        EXPECT_EQ(P.p[0].y, 10);
        EXPECT_EQ(P.p[1].x, 0);
        EXPECT_EQ(P.p[1].y, 60);
        EXPECT_EQ(P.p[2].x, 100);
        EXPECT_EQ(P.p[2].y, 60);
    }
}

TEST_F(XifPicture, OpenPathDrawsFromTheSecondPoint) {
    Xif x;
    x.frame(10).g(160).g(170);
    // Each vertex has its own group 178. Three vertices give two segments, each with its own move
    // and line, because the first point has nothing to connect to.
    for (float px : {10.f, 50.f, 90.f}) x.g(178).f6(84, Xif::reals({px, 10})).e(178);
    x.e(170).e(160).e(11);
    ASSERT_EQ(run(x), 0);
    const auto r = drawing();
    ASSERT_EQ(ops(r), (std::vector<int16_t>{OP_PEN, OP_MOVE_TO, OP_LINE_TO, OP_MOVE_TO, OP_LINE_TO}));
    EXPECT_EQ(r[1].words.back(), 90);
    EXPECT_EQ(r[4].words[r[4].words.size() - 2], 90);
}

TEST_F(XifPicture, FilledPathWithBezierAndArc) {
    Xif x;
    x.frame(10).g(160).g(168).g(178).f6(84, Xif::reals({10, 10})).e(178);
    // Only three points are given, as the curve starts at the vertex before it, (10, 10).
    x.g(178).f6(82, Xif::reals({20, 0, 40, 0, 50, 10})).e(178);
    x.g(178).f6(81, Xif::reals({50, 10, 30, 30, 10, 10, 10, 10}, {0})).e(178).e(168).e(160).e(11);
    ASSERT_EQ(run(x), 0);
    const auto r = drawing();
    ASSERT_EQ(ops(r), (std::vector<int16_t>{OP_PEN, OP_BRUSH, OP_PATH_BEGIN, OP_MOVE_TO, OP_BEZIER, OP_ARC,
                                             OP_PATH_END}));
    // The arc's box: x 10..50, y (mapped) 70..90; start (50, 90) and end (10, 90)
    // moved onto its ellipse along their rays from the centre.
    const std::vector<int16_t> arc(r[5].words.end() - 8, r[5].words.end());
    // Centre (30, 80), radii 20 and 10. The start lies 20 and 10 off the centre, so its ray meets
    // the ellipse at 1/√2 of that: 14.1 and 7.07, giving 44, 87. The end is 30 - 14.1 = 15.9, cut
    // to 15.
    EXPECT_EQ(arc, (std::vector<int16_t>{30, 80, 20, 10, 44, 87, 15, 87}));
}

TEST_F(XifPicture, DegenerateArcsAndConicsDrawLines) {
    Xif x;
    x.frame(10).g(160).g(168).g(178).f6(84, Xif::reals({10, 10})).e(178);
    // The first three points of the arc coincide, so no ellipse can be derived from them.
    x.g(178).f6(81, Xif::reals({10, 10, 10, 10, 10, 10, 30, 10}, {1})).e(178).e(168);
    // A conic in a box of no size, with all its values zero.
    x.g(45).c0(1, {10, 10, 0, 0}).c0(3, {0, 0, 0, 0, 0, 0, 0, 0}).e(45).e(160).e(11);
    ASSERT_EQ(run(x), 0);
    std::vector<int16_t> o = ops(drawing());
    for (int16_t op : o) EXPECT_NE(op, OP_ARC);
    for (int16_t op : o) EXPECT_NE(op, OP_BEZIER);
    EXPECT_EQ(std::count(o.begin(), o.end(), int16_t(OP_LINE_TO)), 3);
}

TEST_F(XifPicture, ConicSplitsIntoTwoBeziers) {
    // Identity-like mapping: a level-1 frame that limits nothing, y negated.
    XifLevel& one = xifReader.levels[1];
    // Clears the level and then opens its bounds to the full 16-bit range, so that no coordinate
    // is clipped and the expected numbers are the plain geometry.
    one = XifLevel{};
    one.L = one.T = -32768;
    one.R = one.B = 32767;
    xifReader.depth = 1;
    IntPoint a[4], b[4];
    ASSERT_TRUE(conicToBeziers({0, 0}, {50, 50}, {100, 0}, 0, a, b));
    // The curves meet at the shoulder (50, -50). Each control point lies two thirds of the way to
    // the corner of the box: from (0, 0) toward (0, -50) is -33.3, cut to -33, and from x 50
    // toward 0 is 16.7, cut to 16.
    const int16_t want[16] = {0, 0, 0, -33, 16, -50, 50, -50, 50, -50, 83, -50, 100, -33, 100, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i].x, want[2 * i]) << i;
        EXPECT_EQ(a[i].y, want[2 * i + 1]) << i;
        EXPECT_EQ(b[i].x, want[8 + 2 * i]) << i;
        EXPECT_EQ(b[i].y, want[8 + 2 * i + 1]) << i;
    }
    EXPECT_FALSE(conicToBeziers({5, 5}, {9, 9}, {5, 5}, 0, a, b));       // no chord
    EXPECT_FALSE(conicToBeziers({0, 0}, {50, 0}, {100, 0}, 0, a, b));    // shoulder on the chord
    // NaN compares false with everything, so it has to be refused as well and must not reach the
    // integer conversion.
    EXPECT_FALSE(conicToBeziers({0, 0}, {NAN, 0}, {100, 0}, 0, a, b));
}

TEST_F(XifPicture, OneBitRasterOfGroup172) {
    // Width 8 in rows of 32 bits is accepted, while a width beyond the row bits, or a height of 0,
    // gives no raster. Data that runs out early still gives one.
    const struct {
        const char* what;
        int rowBits, width, height;
        std::vector<int> data;
        Bytes rows;  // empty: no raster
    } cases[] = {
        {"two rows", 16, 16, 2, {0xA55A, 0x0FF0}, {0xA5, 0x5A, 0x0F, 0xF0}},
        {"short data: zero rows after", 16, 16, 3, {0xA55A}, {0xA5, 0x5A, 0, 0, 0, 0}},
        {"narrower than its rows", 32, 8, 2, {0x1234, 0x5678, 0x9ABC, 0xDEF0}, {0x12, 0x9A}},
        {"wider than its rows", 8, 100, 1, {0x00FF}, {}},
        {"height 0", 16, 16, 0, {0x00FF}, {}},
    };
    for (const auto& c : cases) {
        SetUp();
        Xif x;
        x.frame(10).g(160).g(172).f2(64, c.rowBits).f2(66, c.width).f2(67, c.height).f6(70, c.data).e(172);
        // An ellipse after the raster group: it has to be the last record in every case, which
        // shows that the raster's data was consumed whether or not it was used.
        x.g(161).box(0, 0, 10, 10).e(161).e(160).e(11);
        ASSERT_EQ(run(x), 0) << c.what;
        const auto r = drawing();
        int rasters = 0;
        for (const Rec& k : r)
            if (k.op == OP_RASTER) ++rasters;
        EXPECT_EQ(rasters, c.rows.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(r.back().op, OP_ELLIPSE) << c.what;
    }
}

}  // namespace
