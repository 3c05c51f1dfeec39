// The Freelance reader: the chunked record stream, pages and master chains
// (FreelanceStream); objects, attributes, colours, bitmaps and symbols
// (FreelanceObjects). Files are built here record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "filters/drawing/freelance/freelance.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

// Low byte first. The masks let negative and large values through by their low 16 bits: -1 becomes
// FF FF, and 0x8034 becomes 34 80.
std::string le16(int v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v & 0xFF);
    s[1] = static_cast<char>((v >> 8) & 0xFF);
    return s;
}

std::string words(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += le16(v);
    return s;
}

// 68 bytes in all, the size DrawSymbol's positions are counted from. The length 10 is given
// explicitly because the literal begins with a NUL and would otherwise make an empty string.
const std::string Header = std::string("\x00\x01\x40\x00\x44\x45\x42\x52\x40\x00", 10) + std::string(58, '\0');
// A type word alone: no length word follows it, unlike the records made by rec().
const std::string End = "\xff\xff";

// The length word counts the body without the 4 bytes of type and length. It has 16 bits, so a
// body must stay below 65536 bytes.
std::string rec(int type, const std::string& body) { return le16(type) + le16(static_cast<int>(body.size())) + body; }

// 102 bytes: the link is the second word and the fill is byte 92. Link -1 means no master page,
// and fill 15 means no background is drawn. The tests also cut this body to 101 bytes to get a
// page that is too short.
std::string pageBody(int link = -1, int fill = 1) {
    return words({0, link}) + std::string(88, '\0') + std::string(1, static_cast<char>(fill)) + std::string(9, '\0');
}
std::string page(int link = -1, int fill = 1) { return rec(PRE_PAGE, pageBody(link, fill)); }
std::string master(int link = -1, int fill = 1) { return rec(PRE_MASTER_PAGE, pageBody(link, fill)); }

// The 14 bytes that begin rectangles, ellipses and curves here, with the line width at byte 4, the
// line style at 5 and the fill pattern at 13. All other bytes stay zero.
std::string objectHeader(int width = 0, int style = 0, int fill = 1) {
    std::string h(14, '\0');
    h[4] = static_cast<char>(width);
    h[5] = static_cast<char>(style);
    h[13] = static_cast<char>(fill);
    return h;
}
std::string attributes(int line = 0, int fill = 0) { return rec(PRE_ATTRIBUTES, words({line, fill})); }
// A body of 34 bytes: the 14 of the object header, 4 zero bytes and four corners as x, y pairs. No
// attribute record is added, and without one the reader does not draw the shape, so callers append
// attributes() themselves.
std::string quad(int type, std::initializer_list<int> corners, const std::string& head = objectHeader()) {
    return rec(type, head + std::string(4, '\0') + words(corners));
}
std::string square(int x, int y, int side = 10) {
    return quad(PRE_RECTANGLE, {x, y, x + side, y, x + side, y + side, x, y + side}) + attributes();
}

// One run of a curve: kind 0 is made of lines with one point each, kind 1 of Bezier curves with
// three points each. Other kinds carry no points.
struct Segment {
    int count, kind;
};
// Builds a curve record with 33 fixed bytes, then 3 bytes for each segment and 4 for each point. n
// is written as given and is not checked against the lists, so a case can claim more or fewer
// points than the record holds.
std::string curve(int n, std::vector<Segment> segments, std::vector<IntPoint> points, IntPoint first,
                  int fill = 1) {
    std::string b = objectHeader(0, 0, fill) + words({n, static_cast<int>(segments.size())}) + std::string(3, '\0') +
                    words({first.x, first.y}) + std::string(8, '\0');
    for (const Segment& s : segments) b += le16(s.count) + std::string(1, static_cast<char>(s.kind));
    for (const IntPoint& p : points) b += words({p.x, p.y});
    return rec(PRE_CURVE, b);
}


using Record = gfxtest::IntermediateRecord;

class Freelance : public gfxtest::GraphicsTest {
protected:
    // The reader's state is one global object. The tests set its fields directly to start in the
    // middle of a record or page, which is why SetUp resets it before each test.
    FreelanceReaderState& S = freelanceReader;
    void SetUp() override {
        GraphicsTest::SetUp();
        resetFreelanceReaderState();
    }
    // Writes the bytes to a file first and then opens input and output, so every call starts at
    // position 0 with a new input. Fields a test sets for its reading are set after this call.
    void openFiles(const std::string& pre) {
        gfxtest::spit(at("in.pre"), pre);
        openGraphicsInput(at("in.pre").c_str());
        openGraphicsOutput(at("out.int").c_str());
    }
    // The files have to be closed before the output is read back, or buffered records could still
    // be missing from it.
    std::vector<Record> records() {
        closeGraphicsFiles();
        return gfxtest::decodeIntermediate(gfxtest::slurp(at("out.int")));
    }
    // The whole run on one file, the records after the frame.
    std::vector<Record> run(const std::string& body, uint16_t wanted = 1) {
        // The header goes in front of the body, and the wanted page is chosen before the reader
        // starts.
        openFiles(Header + body);
        S.wantedPage = wanted;
        EXPECT_EQ(runFreelanceReader(), 0);
        std::vector<Record> r = records();
        EXPECT_GE(r.size(), 2u);
        // Drops the two records of the frame. The check for size keeps the iterator inside the
        // vector when a failed run gave fewer; the expectation above has then reported it already.
        return std::vector<Record>(r.begin() + (r.size() >= 2 ? 2 : 0), r.end());
    }
    static std::vector<Record> only(const std::vector<Record>& r, uint16_t op) {
        std::vector<Record> out;
        for (const Record& x : r)
            if (x.op == op) out.push_back(x);
        return out;
    }
    // Turns each record into its op followed by its words, so that whole drawings compare in one
    // step. Pens, brushes and the end record are left out; tests that care for those pick them
    // with only().
    static std::vector<std::vector<int16_t>> shapes(const std::vector<Record>& r) {
        std::vector<std::vector<int16_t>> out;
        for (const Record& x : r)
            if (x.op != OP_PEN && x.op != OP_BRUSH && x.op != OP_END) {
                std::vector<int16_t> v{static_cast<int16_t>(x.op)};
                v.insert(v.end(), x.w.begin(), x.w.end());
                out.push_back(v);
            }
        return out;
    }
};

// A pen record: style word, colour (3 bytes), x and y widths.
int16_t penWidth(const Record& r) {
    // Two style bytes and three colour bytes come first, which puts the width at the odd offset 5.
    // It is therefore put together from single bytes, low byte first.
    return static_cast<int16_t>(static_cast<uint8_t>(r.body[5]) | static_cast<uint8_t>(r.body[6]) << 8);
}

using V = std::vector<std::vector<int16_t>>;
// The page's own background, one unit inside the 11000 x 8360 that mapCoordinate clamps to. It
// comes first in the shapes of a page whose fill is not 15.
const std::vector<int16_t> Background = {OP_RECTANGLE, 1, 8359, 10999, 1};
// What square(x, x, side) must come out as: left, top, right, bottom, with y growing upwards. It
// fits only squares whose two start coordinates are equal.
std::vector<int16_t> rect(int x, int side = 10) {
    return {OP_RECTANGLE, static_cast<int16_t>(x), static_cast<int16_t>(x + side), static_cast<int16_t>(x + side),
            static_cast<int16_t>(x)};
}

using FreelanceStream = Freelance;
using FreelanceObjects = Freelance;

// ---- the record stream ---------------------------------------------------------------------

TEST_F(FreelanceStream, ChunkedBodyReadsAcrossChunkHeaders) {
    // A body of 8 bytes in chunks of 3, 0 and 5, then a plain byte.
    openFiles(std::string("abc") + words({0x8034, 0}) + words({0x0034, 5}) + "defgh" + "Z");
    // Sets the state a record header would have left: 3 bytes of the first chunk to go and another
    // chunk after it. The high bit in 0x8034 announces a further chunk, and 0x0034 is the last.
    // The empty chunk between them must be passed over without giving a byte, so the reader has to
    // loop over headers.
    S.chunkRemaining = 3;
    S.continuation = true;
    std::string got;
    for (int i = 0; i < 8; ++i) got += static_cast<char>(readPreByte());
    EXPECT_EQ(got, "abcdefgh");
    EXPECT_FALSE(S.continuation);
    EXPECT_EQ(readPreByte(), 'Z');  // no continuation: plain file bytes
    EXPECT_EQ(readPreByte(), -1);
    closeGraphicsFiles();
    resetFreelanceReaderState();

    // A chunk header cut by the end of the input ends the record.
    openFiles(std::string("ab") + "\x34\x80");
    // After "ab" the file holds a type word but no length word. The skip of 60000 bytes must stop
    // there and set ended, and not count through bytes that do not exist.
    S.chunkRemaining = 2;
    S.continuation = true;
    skipPreBytes(60000);
    EXPECT_TRUE(S.ended);
    EXPECT_FALSE(S.continuation);
    EXPECT_EQ(readPreByte(), -1);
}

// Characters that are not digits are passed over, so "a1b2" gives 12, and the result keeps 16
// bits, so 65536 gives 0. Only the first 20 characters count: the 7 behind twenty x is not seen,
// and the long number is read as 12345678901234567890, whose low 16 bits are 2770.
TEST_F(FreelanceStream, ParseDecimalText) {
    const struct {
        const char* text;
        uint16_t value;
    } cases[] = {{"2", 2}, {"x", 0}, {"", 0}, {"a1b2", 12}, {"0", 0}, {"0042", 42},
                 {"1234567890123456789012", 2770}, {"65536", 0}, {"xxxxxxxxxxxxxxxxxxxx7", 0}};
    for (const auto& c : cases) EXPECT_EQ(parseDecimalText(c.text), c.value) << c.text;
}

TEST_F(FreelanceStream, PagesAndTheLoopsEnd) {
    // The same two pages are read twice with a different wanted page. Each run must draw the
    // square of its own page and nothing of the other.
    const std::string two = page() + square(100, 100) + page() + square(300, 300);
    EXPECT_EQ(shapes(run(two, 1)), (V{Background, rect(100)}));
    EXPECT_EQ(shapes(run(two, 2)), (V{Background, rect(300)}));
    // The loop ends right after the page record that begins the next page:
    // what follows it is never read.
    EXPECT_EQ(shapes(run(page() + square(100, 100) + page() + le16(PRE_RECTANGLE) + le16(0xFFF0) + "junk", 1)),
              (V{Background, rect(100)}));
    // Records before the first page belong to none; types not in the table
    // (89 alone, 200) are skipped by their length.
    EXPECT_EQ(shapes(run(square(5, 5) + page() + attributes() + rec(200, "12345") + square(50, 50) + End)),
              (V{Background, rect(50)}));
}

TEST_F(FreelanceStream, UnknownRecordLeavesItsContinuationChunksAsRecords) {
    // Type 200 continued: skipped by its first chunk; the next chunk header
    // (a rectangle of 34 bytes) is then read as a record of its own.
    const std::string r = quad(PRE_RECTANGLE, {10, 10, 20, 10, 20, 20, 10, 20});
    // Removes the type and length words, leaving the 34 bytes of the rectangle. They are then
    // given a header that looks like the next chunk of the type 200 record.
    const std::string body = r.substr(4);
    EXPECT_EQ(shapes(run(page() + words({0x8000 | 200, 2}) + "xx" + words({PRE_RECTANGLE, 34}) + body + attributes() + End)),
              (V{Background, rect(10)}));
}

TEST_F(FreelanceStream, PageRecordInChunksAndShortPages) {
    // A page body of 102 bytes in chunks of 50 and 52 is a page.
    const std::string b = pageBody();
    // The high bit is set in the first chunk's type word and clear in the last one's. The length
    // that decides whether this is a whole page is the sum of both chunks, 102, and not the 50 of
    // the first.
    const std::string chunked = words({0x8000 | PRE_PAGE, 50}) + b.substr(0, 50) + words({PRE_PAGE, 52}) + b.substr(50);
    EXPECT_EQ(shapes(run(chunked + square(7, 7) + End)), (V{Background, rect(7)}));
    // A short master page draws nothing of itself and ends the chain.
    EXPECT_EQ(shapes(run(rec(PRE_MASTER_PAGE, pageBody().substr(0, 101)) + square(1, 1) + page(1) + square(9, 9) + End)),
              (V{Background, rect(9)}));
}

TEST_F(FreelanceStream, MasterChains) {
    // Master pages are numbered from 1 in the order they are met, and a page's link names one of
    // them. The page's background comes first, then each master page of the chain with its own
    // background and objects, then the page's objects. A master page already drawn is not drawn
    // again, so "itself" gives one pass and "cycle" one pass for each of the two pages. Link 0 and
    // a number too high add nothing.
    const struct {
        const char* name;
        std::string file;
        V shapes;
    } cases[] = {
        // 2 -> 1 -> -1: master page 2, then 1, then the page's own records;
        // master page 1 has no fill (15): no background of its own.
        {"chain", master(-1, 15) + square(10, 10) + master(1) + square(30, 30) + page(2) + square(50, 50) + End,
         {Background, Background, rect(30), rect(10), rect(50)}},
        {"itself", master(1) + square(10, 10) + page(1) + square(50, 50) + End,
         {Background, Background, rect(10), rect(50)}},
        {"cycle", master(2) + square(10, 10) + master(1) + square(30, 30) + page(1) + square(50, 50) + End,
         {Background, Background, rect(10), Background, rect(30), rect(50)}},
        {"link0", master() + square(10, 10) + page(0) + square(50, 50) + End, {Background, rect(50)}},
        {"beyond", master() + square(10, 10) + page(2) + square(50, 50) + End, {Background, rect(50)}},
        // a master page met after the page is not met for it; the records
        // behind the master-page record are read as the page's own
        {"later", page(1) + square(50, 50) + master() + square(10, 10) + End, {Background, rect(50), rect(10)}},
    };
    for (const auto& c : cases) EXPECT_EQ(shapes(run(c.file)), c.shapes) << c.name;
    // drawMasterChain answers 1 for a link to a master page not met.
    resetFreelanceReaderState();
    // Link 0 counts as a master page that was not met, as does 1 when none has been read. Only -1
    // is the regular end of a chain and answers 0.
    EXPECT_EQ(drawMasterChain(0), 1);
    EXPECT_EQ(drawMasterChain(1), 1);
    EXPECT_EQ(drawMasterChain(-1), 0);
}

// ---- objects -------------------------------------------------------------------------------

TEST_F(FreelanceObjects, MapCoordinateClampsToThePage) {
    // Axis 0 is limited to 11000 and axis 1 to 8360, and negative values become 0 on both. The
    // last case is above the limit of axis 1 but valid on axis 0, so it fails if the two limits
    // are swapped.
    const struct {
        int16_t value;
        int axis;
        int16_t mapped;
    } cases[] = {{-5, 0, 0}, {-32768, 1, 0}, {0, 0, 0}, {5000, 0, 5000}, {11000, 0, 11000}, {11001, 0, 11000},
                 {32767, 0, 11000}, {8360, 1, 8360}, {8361, 1, 8360}, {9000, 0, 9000}};
    for (const auto& c : cases) EXPECT_EQ(mapCoordinate(c.value, c.axis), c.mapped) << c.value << " " << c.axis;
}

TEST_F(FreelanceObjects, ColoursThroughPaletteAndMap) {
    // Each palette entry carries its own index in the low bits, so a result tells which entry was
    // used. Below 256 a colour is a direct palette index. From 256 on it goes through the map
    // first: 300 reads map entry 44, which holds 7 and gives 0x10007.
    for (int i = 0; i < 256; ++i) S.palette[i] = 0x10000u + i;
    S.colourMap[44] = 7;
    S.colourMap[45] = 300;  // beyond the palette: black
    S.colourMap[255] = 9;
    EXPECT_EQ(lookUpColour(5), 0x10005u);
    EXPECT_EQ(lookUpColour(300), 0x10007u);
    EXPECT_EQ(lookUpColour(301), 0u);
    EXPECT_EQ(lookUpColour(65535), 0x10009u);  // map entries beyond the 256th: the last
    EXPECT_EQ(lookUpColour(511), 0x10009u);
}

// Codes without a style of their own fall back to pen style 1 here. Every pen call writes a
// record, even when the style repeats.
TEST_F(FreelanceObjects, PenAndBrushStyles) {
    // Line style code -> pen style of emitCurrentPen; fill pattern -> brush style.
    const int pens[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 1}, {5, 2}, {6, 5}, {7, 1}, {8, 0}, {9, 1}};
    const int brushes[][2] = {{0, 1}, {5, 1}, {6, 8}, {7, 8}, {8, 6}, {9, 2}, {10, 4}, {11, 5},
                              {12, 7}, {13, 3}, {14, 8}, {15, 9}, {16, 1}};
    openFiles("");
    for (const auto& p : pens) {
        S.lineStyleCode = static_cast<uint8_t>(p[0]);
        emitCurrentPen();
    }
    for (const auto& b : brushes) {
        S.fillPatternCode = static_cast<uint8_t>(b[0]);
        emitCurrentBrush();
    }
    // A brush is written only when its state has changed. That is judged by the pattern code and
    // not by the resulting style: codes 0 and 5 both give style 1, yet each has a record in the
    // count below.
    emitCurrentBrush();  // unchanged: nothing
    const std::vector<Record> r = records();
    ASSERT_EQ(r.size(), std::size(pens) + std::size(brushes));
    for (size_t i = 0; i < std::size(pens); ++i) EXPECT_EQ(r[i].w[0], pens[i][1]) << pens[i][0];
    for (size_t i = 0; i < std::size(brushes); ++i) EXPECT_EQ(r[std::size(pens) + i].w[0], brushes[i][1]) << brushes[i][0];
    EXPECT_EQ(penWidth(r[0]), 6);  // width (0 + 1) x 888 / 144
}

// Through an attribute record, codes without a style leave the previous pen style alone, whereas
// emitCurrentPen called directly, as in the test above, turns them into 1.
TEST_F(FreelanceObjects, AttributeRecordKeepsThePenStyleOfCodesWithoutOne) {
    // Style codes 3 (-> 4), then 0, 1, 4, 9 keep 4; 7 gives 1; width (w x 888 + 888) / 144.
    std::string body = page();
    const int codes[] = {3, 0, 1, 4, 9, 7};
    // The loop index is also the line width, so each rectangle changes the width even when its
    // style code changes nothing.
    for (int i = 0; i < 6; ++i)
        body += quad(PRE_RECTANGLE, {1, 1, 2, 1, 2, 2, 1, 2}, objectHeader(i, codes[i])) + attributes();
    const std::vector<Record> pens = only(run(body + End), OP_PEN);
    // One pen for the page's background and six for the rectangles. The widths are cut to whole
    // numbers: w = 1 gives 1776 / 144 = 12.33, hence 12, and w = 5 gives 5328 / 144 = 37.
    ASSERT_EQ(pens.size(), 7u);
    const int16_t styles[] = {0, 4, 4, 4, 4, 4, 1};
    const int16_t widths[] = {6, 6, 12, 18, 24, 30, 37};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(pens[i].w[0], styles[i]) << i;
        EXPECT_EQ(penWidth(pens[i]), widths[i]) << i;
    }
}

TEST_F(FreelanceObjects, RectanglesEllipsesAndShortRecords) {
    const std::string body =
        page() + quad(PRE_RECTANGLE, {100, 100, 200, 100, 200, 200, 100, 200}) + attributes() +
        quad(PRE_RECTANGLE, {150, 0, 300, 150, 150, 300, 0, 150}) + attributes() +
        quad(PRE_ELLIPSE, {6000, 3000, 4000, 3000, 4000, 2001, 6000, 2001}) + attributes() +
        quad(PRE_ELLIPSE, {4000, 1000, 6001, 1000, 6001, 2000, 4000, 2000}) + attributes() +
        // without an attribute record: not drawn, the next record read normally
        quad(PRE_RECTANGLE, {1, 1, 2, 1, 2, 2, 1, 2}) +
        // shorter than its 34 bytes: skipped whole, the next record read normally
        rec(PRE_RECTANGLE, objectHeader() + std::string(16, '\0')) + square(700, 700) + End;
    // Corners that form an upright box become a rectangle, others a polygon of four points. An
    // ellipse comes out as centre and radii, halved with the fraction dropped: heights 2001 to
    // 3000 give centre 5001 / 2 = 2500 and radius 999 / 2 = 499.
    EXPECT_EQ(shapes(run(body)), (V{Background,
                                    {OP_RECTANGLE, 100, 200, 200, 100},
                                    {OP_POLYGON, 4, 150, 0, 300, 150, 150, 300, 0, 150},
                                    {OP_ELLIPSE, 5000, 2500, 1000, 499},
                                    {OP_ELLIPSE, 5000, 1500, 1000, 500},
                                    rect(700)}));
}

TEST_F(FreelanceObjects, CurvesPathsAndTheirLimits) {
    // Each case gives a curve record and the drawing commands expected after the background. The
    // store holds 3 x n + 3 points, the first point included, so n = 0 keeps the first and two
    // more of five. In "counts" n leaves plenty of room, but the record has just one point after
    // the first, and the walk must end with the points read and not with the 30000 the segment
    // claims.
    const struct {
        const char* name;
        std::string file;
        V shapes;
    } cases[] = {
        // closed (last point = first, fill not 15): a path, no move-to between lines
        {"closed", curve(4, {{2, 0}, {1, 0}}, {{10, 0}, {10, 10}, {0, 0}}, {0, 0}),
         {{OP_PATH_BEGIN}, {OP_MOVE_TO, 0, 0}, {OP_LINE_TO, 10, 0}, {OP_LINE_TO, 10, 10}, {OP_LINE_TO, 0, 0},
          {OP_PATH_END}}},
        {"outline", curve(4, {{2, 0}, {1, 0}}, {{10, 0}, {10, 10}, {0, 0}}, {0, 0}, 15),
         {{OP_MOVE_TO, 0, 0}, {OP_LINE_TO, 10, 0}, {OP_LINE_TO, 10, 10}, {OP_MOVE_TO, 10, 10}, {OP_LINE_TO, 0, 0}}},
        // two Bezier curves of one segment share the fourth point
        {"bezier", curve(2, {{2, 1}}, {{1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 1}, {6, 0}}, {0, 0}, 15),
         {{OP_BEZIER, 0, 0, 1, 1, 2, 1, 3, 0}, {OP_BEZIER, 3, 0, 4, 1, 5, 1, 6, 0}}},
        // a line after a Bezier segment starts at its end point
        {"bezier-line", curve(2, {{1, 1}, {1, 0}}, {{1, 1}, {2, 1}, {3, 0}, {9, 9}}, {0, 0}, 15),
         {{OP_BEZIER, 0, 0, 1, 1, 2, 1, 3, 0}, {OP_MOVE_TO, 3, 0}, {OP_LINE_TO, 9, 9}}},
        // more points than the store holds (3 x 0 + 3): read and dropped; the walk stops
        {"store", curve(0, {{5, 0}}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, {0, 0}, 15),
         {{OP_MOVE_TO, 0, 0}, {OP_LINE_TO, 1, 0}, {OP_LINE_TO, 2, 0}}},
        // segment counts beyond the record's points: the walk stops at the last stored one
        {"counts", curve(9, {{30000, 0}, {20000, 1}}, {{1, 1}}, {0, 0}, 15), {{OP_MOVE_TO, 0, 0}, {OP_LINE_TO, 1, 1}}},
        // a segment of another kind carries no points and draws nothing
        {"kind", curve(2, {{3, 7}, {1, 0}}, {{5, 5}}, {0, 0}, 15), {{OP_MOVE_TO, 0, 0}, {OP_LINE_TO, 5, 5}}},
        // S = 65535 in a short record: cut to the segments it holds
        {"segments", rec(PRE_CURVE, objectHeader() + words({-1, -1}) + std::string(15, '\0') +
                                        words({30000}) + "\x01" + words({30000}) + "\x01"),
         {}},
    };
    for (const auto& c : cases) {
        // The page's background precedes every curve, and the attribute record after the curve is
        // what makes the reader draw it.
        V want{Background};
        want.insert(want.end(), c.shapes.begin(), c.shapes.end());
        EXPECT_EQ(shapes(run(page() + c.file + attributes() + End)), want) << c.name;
    }
}

TEST_F(FreelanceObjects, BitmapRowsPaletteAndWindow) {
    // Builds a bitmap header of 363 bytes with the palette behind it. The eight window values take
    // 32 bits each, and the 7 in their high words must not reach the output. Width, height and
    // bits for each pixel are the last words before the palette.
    auto header = [](int width, int height, int bits, const std::string& palette) {
        std::string b = words({0, PRE_BITMAP_MARK}) + std::string(273, '\0');
        for (int i = 1; i <= 8; ++i) b += words({i * 100, 7});  // high words dropped
        b += std::string(46, '\0') + words({width, height, 0, bits}) + palette;
        return rec(PRE_BITMAP, b);
    };
    const std::string pal1("\x10\x20\x30\xf0\xe0\xd0", 6);
    // 24 pixels of 1 bit: 3 bytes a row and 1 byte of padding, rows across records.
    std::vector<Record> r = run(page(15) + header(24, 2, 1, pal1) + rec(PRE_BITMAP_ROWS, std::string("\xff\x00\xff\x00\x0f", 5)) +
                                rec(PRE_BITMAP_ROWS, std::string("\xf0\x0f\x00", 3)) + rec(PRE_BITMAP_END, "") + End);
    ASSERT_EQ(only(r, OP_PALETTE).size(), 1u);
    // Each palette entry comes out with its three bytes in reverse order, 10 20 30 as 30 20 10.
    EXPECT_EQ(gfxtest::hex(only(r, OP_PALETTE)[0].body), "302010d0e0f0");
    EXPECT_EQ(only(r, OP_WINDOW)[0].w, (std::vector<int16_t>{100, 200, 300, 400, 500, 600, 700, 800}));
    ASSERT_EQ(only(r, OP_RASTER).size(), 1u);
    // Behind 14 bytes of raster header every row is preceded by its byte count 03, and the padding
    // byte that fills up the input row to 4 is gone.
    EXPECT_EQ(gfxtest::hex(only(r, OP_RASTER)[0].body.substr(14)), "03ff00ff030ff00f");

    // A header with a byte beyond the palette: palette and window, no raster, rows skipped.
    r = run(page(15) + header(8, 1, 1, pal1 + std::string(1, '\0')) + rec(PRE_BITMAP_ROWS, "abcd") + rec(PRE_BITMAP_END, "") + square(5, 5) + End);
    EXPECT_EQ(only(r, OP_PALETTE).size(), 1u);
    EXPECT_EQ(only(r, OP_WINDOW).size(), 1u);
    EXPECT_EQ(only(r, OP_RASTER).size(), 0u);
    EXPECT_EQ(shapes(r).back(), rect(5));

    // Depths other than 1, 2, 4, 8 and empty pictures: nothing of the bitmap.
    const int bad[][2] = {{8, 0}, {8, 3}, {8, 24}, {8, 32}, {0, 1}};
    for (const auto& b : bad) {
        // The palette gets the size its depth calls for, so for depth 3 the depth itself is the
        // reason to refuse and not a missing palette. Depths outside 1 to 8 use two entries, which
        // also keeps the shift from reaching the width of the integer.
        const uint32_t entries = (b[1] >= 1 && b[1] <= 8) ? 1u << b[1] : 2;
        r = run(page(15) + header(b[0], 2, b[1], std::string(3 * entries, '\0')) + rec(PRE_BITMAP_ROWS, std::string(64, 'x')) +
                rec(PRE_BITMAP_END, "") + End);
        EXPECT_EQ(only(r, OP_PALETTE).size() + only(r, OP_WINDOW).size() + only(r, OP_RASTER).size(), 0u) << b[1];
    }
    // A raster without its end record is completed at the end of the page.
    r = run(page(15) + header(8, 3, 8, std::string(768, '\0')) + rec(PRE_BITMAP_ROWS, "12345678") + square(5, 5) + End);
    ASSERT_EQ(only(r, OP_RASTER).size(), 1u);
    // One row of three was supplied. The raster still has to hold all three, each with a count
    // byte and 8 pixels: 14 + 3 x 9 = 41 bytes. The square that follows is drawn as usual.
    EXPECT_EQ(only(r, OP_RASTER)[0].body.size(), 14u + 3 * 9);
    EXPECT_EQ(shapes(r).back(), rect(5));
}

TEST_F(FreelanceObjects, SymbolScale) {
    // The scale is in thousandths, size x 1000 / extent, and the smaller result of the two axes
    // wins: 50 over 200 x 100 gives 250 and 500, so 250. An axis with no extent is left out of the
    // choice, which avoids a division by zero, and with no extent at all the scale is 1000.
    const struct {
        uint16_t size, minX, minY, maxX, maxY;
        uint32_t scale;
    } cases[] = {{50, 0, 0, 200, 100, 250}, {50, 0, 0, 100, 200, 250}, {100, 10, 10, 110, 10, 1000},
                 {100, 10, 10, 10, 60, 2000}, {100, 7, 7, 7, 7, 1000}, {0, 0, 0, 10, 10, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(symbolScaleFor(c.size, c.minX, c.minY, c.maxX, c.maxY), c.scale) << c.maxX << " " << c.maxY;
}

TEST_F(FreelanceObjects, DrawSymbolMeasuresDrawsScaledAndRestoresTheReading) {
    // Two symbols, which codes 23 and 24 select in this order. The two page records behind them
    // end the search for a code that is not there; they would also raise the page count if it were
    // not restored afterwards.
    const std::string library = rec(PRE_SYMBOL_LIBRARY, "") + rec(PRE_SYMBOL_BEGIN, "") + square(0, 0, 100) +
                                rec(PRE_SYMBOL_END, "") + rec(PRE_SYMBOL_BEGIN, "") +
                                quad(PRE_RECTANGLE, {20, 40, 220, 40, 220, 140, 20, 140}) + attributes() +
                                quad(PRE_ELLIPSE, {20, 40, 120, 40, 120, 90, 20, 90}) + attributes() +
                                rec(PRE_SYMBOL_END, "") + page() + page();
    const std::string file = Header + library + square(1, 1) + End;
    // The first symbol begins behind the 68 bytes of file header and the 4 of the empty library
    // record.
    const uint32_t libraryAt = 68 + 4;
    // Ten bytes before the end, where the attribute record of the last square begins. Any position
    // away from the library would do, since the test only asks whether reading returns to it.
    const uint32_t here = static_cast<uint32_t>(file.size() - 10);
    const struct {
        uint16_t code;
        V shapes;
    } cases[] = {
        // box 20..220 x 40..140, size 50: scale min(250, 500) = 250, offsets 1000, 2000
        {24, {{OP_RECTANGLE, 1005, 2035, 1055, 2010}, {OP_ELLIPSE, 1017, 2016, 12, 6}}},
        {23, {{OP_RECTANGLE, 1000, 2050, 1050, 2000}}},
        // no such symbol: the loop ends at the first page record, nothing drawn
        {30, {}},
        {22, {}},
    };
    for (const auto& c : cases) {
        gfxtest::resetAll();
        resetFreelanceReaderState();
        openFiles(file);
        // Page count and wanted page must agree, or the reader would treat the symbol's objects as
        // part of a page that is not wanted and draw nothing.
        S.pageCount = S.wantedPage = 1;
        S.libraryPosition = libraryAt;
        S.symbolSize = 50;
        S.symbolXOffset = 1000;
        S.symbolYOffset = 2000;
        seekPreInput(here);
        // Pretends that the caller is in the middle of a continued record. drawSymbol reads
        // records of its own, so it has to put back position, chunk remainder and continuation,
        // and the checks below compare each of them.
        S.chunkRemaining = 3;
        S.continuation = true;
        drawSymbol(c.code);
        EXPECT_EQ(preInputPosition(), here);
        EXPECT_EQ(S.chunkRemaining, 3);
        EXPECT_TRUE(S.continuation);
        EXPECT_EQ(S.pageCount, 1);
        EXPECT_EQ(S.wantedSymbol, 0);
        EXPECT_FALSE(measuringSymbol() || scalingSymbol());
        // A coordinate becomes offset + value x scale / 1000 without taking off the box's minimum.
        // With scale 250, x = 20 and 220 give 1005 and 1055. The ellipse's box becomes 1005 to
        // 1030 by 2010 to 2022, hence centre 1017, 2016 and radii 12 and 6.
        EXPECT_EQ(shapes(records()), c.shapes) << c.code;
    }
}

}  // namespace

// ---- charts ------------------------------------------------------------------------------------

namespace {

// A chart begin record with the kind as byte 2 and the plot's corners after it. Callers pass a top
// greater than the bottom, as y grows upwards.
std::string chartBegin(int kind, int left, int top, int right, int bottom) {
    return rec(PRE_CHART_BEGIN, le16(0) + std::string(1, static_cast<char>(kind)) + words({left, top, right, bottom}) +
                                    std::string(1, '\0'));
}
// Announces a tag: the data record that follows belongs to it. A data record without such a header
// before it is skipped, so the two are always built as a pair where the data should count.
std::string tagHeader(int tag, std::initializer_list<int> w = {}, char tail = '\0') {
    return rec(PRE_CHART_DATA, std::string(1, '\x14') + words({tag, 0}) + words(w) + std::string(1, tail));
}
std::string tagData(const std::string& raw) { return rec(PRE_CHART_DATA, std::string(1, '\x1e') + raw); }
const double Missing = -1.0e-99;  // written as E1 FF
// Writes doubles of 8 bytes. Missing is only a marker in the test's lists: it is compared exactly,
// which works because the same constant is used, and it is replaced by the byte pair that stands
// for no value in the file.
std::string values(std::initializer_list<double> v) {
    std::string s;
    for (double x : v) {
        std::string b(8, '\0');
        if (x == Missing) b[6] = '\xe1', b[7] = '\xff';
        else std::memcpy(b.data(), &x, 8);
        s += b;
    }
    return s;
}
// The first value slot of a series is a filler that the reader does not keep. The count in the
// header includes it, so two values are announced as 3.
std::string series(int number, std::initializer_list<double> v) {
    std::string d = values({0.0});
    d += values(v);
    return tagHeader(number, {static_cast<int>(v.size()) + 1}) + tagData(d);
}
std::string scale(double min, double max, double major, double minor) {
    return tagHeader(258) + tagData(values({min, max, major, minor}));
}
// Like a series, a text list begins with an unused entry, here an empty text, and the count in the
// header includes it. Every text ends with a NUL.
std::string texts(int tag, std::initializer_list<const char*> t) {
    std::string d(1, '\0');
    for (const char* x : t) d += std::string(x) + '\0';
    return tagHeader(tag, {static_cast<int>(t.size()) + 1}) + tagData(d);
}
const std::string ChartEnd = rec(PRE_CHART_END, "");
const std::string ChartFont = tagHeader(355, {1});

class FreelanceCharts : public Freelance {
protected:
    // The records read as a run does, without the run's end (the chart state
    // stays as the records left it).
    void readOnly(const std::string& body) {
        openFiles(Header + body);
        checkFreelanceHeader();
        for (;;) {
            const uint16_t type = readHeaderWord();
            // The end mark has no length word, so the type has to be checked before the next word
            // is read. Otherwise the reading would go past the end of the file.
            if (type == PRE_FILE_END) break;
            if (dispatchPreRecord(type, readHeaderWord()) != 0 || S.ended) break;
        }
    }
};

TEST_F(FreelanceCharts, ChartValuesMissingAndNotFinite) {
    // The last two bytes alone decide that a value is missing, whatever the other six hold. NaN
    // and both infinities are refused as well, so no later arithmetic of the chart meets them,
    // while zero and very large finite values count as present.
    const struct {
        std::string bytes;
        bool present;
    } cases[] = {
        {values({2.5}), true},
        {values({0.0}), true},
        {values({Missing}), false},
        {std::string("\x01\x02\x03\x04\x05\x06\xe1\xff", 8), false},
        {values({std::numeric_limits<double>::quiet_NaN()}), false},
        {values({std::numeric_limits<double>::infinity()}), false},
        {values({-std::numeric_limits<double>::infinity()}), false},
        {values({1e300}), true},
    };
    for (const auto& c : cases) {
        double v = 0;
        EXPECT_EQ(readChartValue(reinterpret_cast<const uint8_t*>(c.bytes.data()), v), c.present) << gfxtest::hex(c.bytes);
    }
}

TEST_F(FreelanceCharts, TagEightyEightChangesTheKind) {
    const struct {
        // Kind 7 changes to the code given for 2 and 3. Kinds 2, 5, 6 and 13 keep their own
        // whatever the tag says, and 135, which is 128 + 7, ends as 7. The code is the fourth byte
        // of the data.
        int kind, k, want;
    } cases[] = {{7, 3, 3}, {2, 7, 2}, {5, 7, 5}, {7, 2, 2}, {13, 7, 13}, {6, 3, 6}, {135, 7, 7}};
    for (const auto& c : cases) {
        resetFreelanceReaderState();
        run(page() + chartBegin(c.kind, 1000, 3000, 4000, 1000) + tagHeader(88) + tagData(std::string(3, '\0') +
                                                                                           std::string(1, static_cast<char>(c.k))) +
            ChartEnd + End);
        EXPECT_EQ(S.chart.kind, c.want) << c.kind << " " << c.k;
    }
}

TEST_F(FreelanceCharts, DataRecordsFillTheChartState) {
    // Each list here disagrees with its header or exceeds a limit. The series header announces 4
    // slots, so three values after the filler, but the data ends after the second; the category
    // header announces two texts and only one comes.
    readOnly(page() + chartBegin(7, 1000, 3000, 4000, 1000) + scale(-2, 8, Missing, Missing) +
        tagHeader(1, {4}) + tagData(values({0.0, 1.5, Missing})) +  // the third value lacks its record
        tagHeader(80, {1, 0, 0}) + tagData(words({9})) +
        texts(1026, {"A name longer than the thirty-two characters of a label"}) +
        tagHeader(1537, {3}) + tagData(std::string(1, '\0') + std::string(300, 'L')) +  // no NUL
        tagHeader(512) + tagData(std::string(1, '\0') + std::string(200, 'T')) +
        tagData(words({1, 2, 3})) +  // not pending: skipped
        tagHeader(89) + tagData(words({60, 0, 0, 0, 0, 0, 0, 30, 90})) + End);
    const ChartState& c = S.chart;
    EXPECT_EQ(c.minimum, -2);
    EXPECT_EQ(c.maximum, 8);
    EXPECT_EQ(c.major, 8);  // missing steps become the maximum
    EXPECT_EQ(c.minor, 8);
    ASSERT_NE(c.first, nullptr);
    EXPECT_EQ(c.first->number, 1);
    ASSERT_EQ(c.first->count, 3);
    EXPECT_EQ(c.first->values[0], 1.5);
    ASSERT_EQ(c.first->stored, 2);  // the third is missing without memory of its own
    // Only two values have storage, so only two flags may be read, although count is 3. The second
    // flag is 0 because of the marker, not because the data ended.
    EXPECT_EQ(std::vector<uint16_t>(c.first->present, c.first->present + 2), (std::vector<uint16_t>{1, 0}));
    EXPECT_EQ(c.seriesNumber, 1);
    EXPECT_EQ(c.valueCount, 3);
    ASSERT_EQ(c.colours.count, 1u);
    EXPECT_EQ(c.colours.entries[0], 9);
    // Names and categories are cut to 32 characters and titles to 79. The text without a NUL must
    // end with its record.
    EXPECT_EQ(std::string(c.names.first->text), std::string("A name longer than the thirty-two characters").substr(0, 32));
    EXPECT_EQ(std::string(c.categories.first->text), std::string(32, 'L'));
    EXPECT_EQ(c.categories.first->next, nullptr);
    EXPECT_EQ(std::string(c.titles[0]), std::string(79, 'T'));
    EXPECT_EQ(c.titles[1][0], 0);
    EXPECT_EQ(c.barPercent, 60);
    EXPECT_EQ(c.depthPercent, 30);
    EXPECT_EQ(c.depthAngle, 90);
    EXPECT_EQ(c.fontName[0], 0);  // no tag-355 header
    // The reading stopped without the run's end, so the lists are still allocated and are freed
    // here. The reference c must not be followed into them after this.
    freeFreelanceLists();
    // Called only to close the files; its result is not needed.
    records();
}

TEST_F(FreelanceCharts, DepthBarsAtNinetyDegreesAreFlat) {
    // The bar takes 75 percent of the plot's 3000, with 375 free on each side, so 1375 to 3625.
    // Value 5 of 0 to 10 reaches half of the 2000 in height, which is y = 2000. At 90 degrees the
    // depth offset is 0 both ways, so the back corners of the top and side faces coincide with the
    // front ones.
    const V want = {{OP_RECTANGLE, 1375, 2000, 3625, 1000},
                    {OP_POLYGON, 5, 1375, 2000, 1375, 2000, 3625, 2000, 3625, 2000, 1375, 2000},
                    {OP_POLYGON, 5, 3625, 2000, 3625, 1000, 3625, 1000, 3625, 2000, 3625, 2000}};
    const V r = shapes(run(page() + chartBegin(135, 1000, 3000, 4000, 1000) + tagHeader(89) +
                           tagData(words({75, 0, 0, 0, 0, 0, 0, 50, 90})) + scale(0, 10, Missing, Missing) +
                           series(1, {5}) + ChartEnd + End));
    std::vector<std::vector<int16_t>> faces;
    for (const auto& x : r)
        if (x[0] == OP_POLYGON || (x[0] == OP_RECTANGLE && x[1] == 1375)) faces.push_back(x);
    // Rectangles that do not begin at x = 1375, such as the background, were left out above, so
    // only the bar's front and its two depth faces are compared.
    EXPECT_EQ(faces, want);
}

TEST_F(FreelanceCharts, TicksStopForUselessSteps) {
    // Steps of 5 and 1 over 0 to 10 give one major tick at 5 and nine minor ticks from 1 to 9; the
    // ends have none. A step too small to move the value would loop without end, so major and
    // minor ticks each stop at CHART_TICK_LIMIT. Steps that are zero, negative or NaN draw none.
    const struct {
        double min, max, major, minor;
        size_t lines;  // tick lines (move and line pairs) besides the category tick
    } cases[] = {
        {0, 10, 5, 1, 1 + 9},
        {0, 10, 1e-300, 1e-300, 2 * CHART_TICK_LIMIT},
        {0, 10, std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {0, 10, -1, -5, 0},
        {-10, 0, Missing, Missing, 0},  // steps of the maximum 0
        {5, 5, 1, 1, 0},                // no range
    };
    for (const auto& c : cases) {
        resetFreelanceReaderState();
        const std::vector<Record> r =
            run(page() + chartBegin(7, 1000, 3000, 4000, 1000) + scale(c.min, c.max, c.major, c.minor) +
                series(1, {1}) + ChartEnd + End);
        size_t lines = only(r, OP_MOVE_TO).size();
        // A scale that starts below zero has one more line, the zero line, even when its maximum
        // is 0 as in the fifth case.
        const bool zero = c.min < 0 && c.max > c.min;
        EXPECT_EQ(lines, c.lines + 1 + (zero ? 1 : 0)) << c.major;
    }
}

TEST_F(FreelanceCharts, TwoColumnLegendBelowThePlot) {
    // Legend mode 2 and four series: names alternate between two columns.
    const char* names[] = {"North", "South", "East", "West"};
    const V r = shapes(run(page() + chartBegin(7, 1000, 6000, 9000, 1000) + ChartFont + tagHeader(1113, {0, 0, 0}, 2) +
                           texts(1026, {names[0], names[1], names[2], names[3]}) + scale(0, 10, 5, 1) +
                           series(1, {1}) + series(2, {2}) + series(3, {3}) + series(4, {4}) + ChartEnd + End));
    const int32_t base = 247;
    int32_t w[4];
    // The widths are measured with the same function and font and not written as numbers, so the
    // expected positions follow the font metrics in use.
    for (int i = 0; i < 4; ++i) w[i] = measureRunWidth(names[i], "Arial MT", 247);
    // Names fill the rows from left to right, so the first and third stand in the left column and
    // the second and fourth in the right. Each column is as wide as its widest name.
    const int32_t D = std::max(w[0], w[2]), E = std::max(w[1], w[3]);
    // The plot's bottom rises to 1000 + 2 x 247 + 376 = 1870, which makes G 1623. From here on V
    // is the legend's width and hides the type of that name, so the list below spells its type
    // out.
    const int32_t newB = 1000 + 0 + base * 2 + 376, V = E + 2 * base + D + 825, X = 5000, G = newB - base;
    std::vector<std::vector<int16_t>> got;
    for (const auto& x : r)
        if (x[0] == OP_RECTANGLE) got.push_back(x);
    auto R = [](int32_t a, int32_t b, int32_t c, int32_t d) {
        return std::vector<int16_t>{OP_RECTANGLE, static_cast<int16_t>(a), static_cast<int16_t>(b),
                                    static_cast<int16_t>(c), static_cast<int16_t>(d)};
    };
    // The first row of colour squares runs from G - 225 = 1398 down to 1151, the second from 1076
    // to 829, inside a legend box from 1473 to 603.
    const int32_t x0 = X - V / 2 + 150, y = G - 225, x1 = x0 + base + D + 300, y2 = y - base - 75;
    // The first rectangle is the page background, then come the legend box, four colour squares
    // and the plot. The assertion has to stop the test before an index past the end is used.
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(got[1], R(X - V / 2, G - 150, X + V / 2, 1000 - base - 150));
    EXPECT_EQ(got[2], R(x0, y, x0 + base, y - base));
    EXPECT_EQ(got[3], R(x1, y, x1 + base, y - base));
    EXPECT_EQ(got[4], R(x0, y2, x0 + base, y2 - base));
    EXPECT_EQ(got[5], R(x1, y2, x1 + base, y2 - base));
    EXPECT_EQ(got[6], R(1000, 6000, 9000, newB));  // the plot above the legend
}

TEST_F(FreelanceCharts, HorizontalBarsLabelsAndBars) {
    // Value labels are no wider than the widest category label; the plot moves right by it + 200.
    const std::vector<Record> r =
        run(page() + chartBegin(2, 1000, 3000, 7000, 1000) + ChartFont + texts(1537, {"Q1"}) +
            texts(355, {"0", "A long value label", "10"}) + scale(-10, 10, 10, Missing) + series(1, {5}) + ChartEnd +
            End);
    const int32_t wc = measureRunWidth("Q1", "Arial MT", 247), L = 1000 + wc + 200, W = 7000 - L;
    // The middle label would be wider than "Q1", so its width is cut to that of the category
    // label, and the centring below uses the cut width.
    const int32_t wl = std::min(measureRunWidth("A long value label", "Arial MT", 247), wc);
    std::vector<std::string> labels;
    bool found = false;
    for (const Record& x : only(r, OP_TEXT)) {
        // The text follows two coordinate words, so it starts at byte 4 and ends before the NUL.
        const std::string t = x.body.substr(4, x.body.find('\0', 4) - 4);
        if (t == "A long value label") {
            found = true;
            // The label belongs to value 0, halfway between -10 and 10, so it is centred at 50
            // percent of the plot's width. The found flag makes the test fail if no such label is
            // written at all.
            EXPECT_EQ(x.w[0], L + 50 * W / 100 - wl / 2);
            EXPECT_EQ(x.w[1], 1000 - 247 - 150);
        }
        if (t == "Q1") {
            EXPECT_EQ(x.w[0], L - wc - 150);
        }
    }
    EXPECT_TRUE(found);
    // One bar: from the vertical zero line at L + W / 2 to the value 5.
    const int32_t H = 2000, w = H * 75 / 1 / 100, g = (H - H * 75 / 100) / 1, top = 3000 - g / 2;
    const std::vector<int16_t> bar = {OP_RECTANGLE, static_cast<int16_t>(L + W / 2), static_cast<int16_t>(top),
                                      static_cast<int16_t>(L + W / 2 + W * 5 / 20), static_cast<int16_t>(top - w)};
    EXPECT_EQ(shapes(only(r, OP_RECTANGLE)).back(), bar);
}

TEST_F(FreelanceCharts, PieTotalsOfZeroAndNegativeValues) {
    // Only present values above zero get a slice, so the third case has two. When nothing positive
    // is left there is no total to divide by, and no slice is drawn. The circle itself appears
    // once in every case.
    const struct {
        std::initializer_list<double> v;
        size_t slices;
    } cases[] = {{{1, 1, 2}, 3}, {{0, 0}, 0}, {{-1, 2, Missing, 0, 2}, 2}, {{-3}, 0}};
    for (const auto& c : cases) {
        resetFreelanceReaderState();
        const std::vector<Record> r =
            run(page() + chartBegin(13, 1000, 6000, 9000, 1000) + series(1, c.v) + ChartEnd + End);
        EXPECT_EQ(only(r, OP_ELLIPSE).size(), 1u);
        EXPECT_EQ(only(r, OP_PIE).size(), c.slices);
    }
}

}  // namespace
