/*
 * Checks how the decomposing loop gathers the records between a path's begin and end into one
 * polygon. Points from moves, lines, polylines and curves are collected in order, while text, pens
 * and brushes go to their callbacks at once and so come before the polygon. The polygon reaches
 * its callback when the path ends, or when the data does. The limits are covered too: false
 * counts, the most points a polygon takes, and the spill files that must be gone after closing.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "gfxlib/decompose.h"
#include "interp_fixture.h"

namespace {

using Outline = InterpreterFixture;

Bytes moveTo(int x, int y) { return rec(OP_MOVE_TO, words({x, y})); }
Bytes lineTo(int x, int y) { return rec(OP_LINE_TO, words({x, y})); }

// A closing point is added when the last x differs from the first. Equal x is enough to count as
// closed, so (0, 0), (10, 0), (0, 10) stays at three points. A polyline that promises three points
// but holds two repeats the second one.
TEST_F(Outline, PathsBecomeOnePolygon) {
    struct Case {
        const char* name;
        Bytes path;
        std::vector<std::string> expected;
    } cases[] = {
        {"triangle ending at its start", moveTo(0, 0) + lineTo(10, 0) + lineTo(0, 10) + lineTo(0, 0),
         {"16 0,0 10,0 0,10 0,0"}},
        {"last point shares the first x", moveTo(0, 0) + lineTo(10, 0) + lineTo(0, 10), {"16 0,0 10,0 0,10"}},
        {"a closing point is added", moveTo(0, 0) + lineTo(10, 0) + lineTo(5, 5), {"16 0,0 10,0 5,5 0,0"}},
        {"no points", Bytes{}, {}},
        {"a move-to starts no new figure", moveTo(0, 0) + lineTo(4, 0) + moveTo(9, 9) + lineTo(9, 1),
         {"16 0,0 4,0 9,9 9,1 0,0"}},
        {"polyline, a point missing repeats", rec(OP_POLYLINE, words({3, 1, 2, 3, 4})), {"16 1,2 3,4 3,4 1,2"}},
        {"text and brush reach the writer first",
         moveTo(0, 0) + rec(OP_TEXT, words({1, 1}) + text("T", 2)) + rec(OP_BRUSH, words({2}) + colour24(5) + words({0})) +
             lineTo(7, 7),
         {"24 at=1,1 len=2 text=T", "4 style=2 colour=000005 third=0", "16 0,0 7,7 0,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The move-to after the path shows that the loop is back to passing records straight on.
        auto lines = run(intFrame() + rec(OP_PATH_BEGIN) + c.path + rec(OP_PATH_END) + moveTo(50, 50),
                         {1, OP_POLYGON, OP_TEXT, OP_BRUSH, OP_MOVE_TO});
        std::vector<std::string> expected = {"1"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.push_back("8 50,50");
        EXPECT_EQ(lines, expected);
        TearDown();
    }
}

// The move-to and two curves of 20 points make 41. Each curve includes its own start, so the point
// at each join appears twice. The last point shares the first x, so no closing point is added.
TEST_F(Outline, CurvesAddTwentyPointsEach) {
    const Bytes path = rec(OP_PATH_BEGIN) + moveTo(0, 0) + rec(OP_BEZIER, words({0, 0, 0, 60, 60, 60, 60, 0})) +
                       rec(OP_POLYBEZIER, words({4, 60, 0, 60, -60, 0, -60, 0, 0})) + rec(OP_PATH_END);
    auto lines = run(intFrame() + path, {1, OP_POLYGON});
    // Stops here if the polygon is missing, before its line is indexed.
    ASSERT_EQ(lines.size(), 2u);
    std::istringstream in(lines[1]);
    std::vector<std::string> f;
    for (std::string s; in >> s;) f.push_back(s);
    ASSERT_EQ(f.size(), 1u + 41u);  // the move-to and two curves of 20, the joins twice
    EXPECT_EQ(f[1], "0,0");
    EXPECT_EQ(f[2], "0,0");
    EXPECT_EQ(f[21], "60,0");
    EXPECT_EQ(f[22], "60,0");
    EXPECT_EQ(f[41], "0,0");
}

// With 1440 units per inch and 72 device units, the width of 20 becomes 20 * 72 / 1440 = 1 and 40
// becomes 2. Scaled a second time, the 1 would shrink to 0.05.
TEST_F(Outline, PenInsideAnOutlineIsScaledOnce) {
    const Bytes path = rec(OP_PATH_BEGIN) + rec(OP_PEN, words({1}) + colour24(0x102030) + words({20, 40})) + moveTo(0, 0) +
                       lineTo(1440, 0) + lineTo(1440, 1440) + rec(OP_PATH_END);
    auto lines = run(intFrame(1440, 0, 0, 1440, 1440) + path, {1, OP_PEN, OP_POLYGON},
                     true, [] { interpreterState.settings.deviceUnits = 72; });
    std::vector<std::string> expected = {"1", "3 style=1 w=1,2 colour=102030", "16 0,0 72,0 72,72 0,0"};
    EXPECT_EQ(lines, expected);
}

TEST_F(Outline, AtMost65535PointsReachThePolygon) {
    Bytes body = words({65535});
    body.reserve(2 + 65535 * 4);
    // Each round adds the four bytes of the point (1, 1).
    for (int i = 0; i < 65535; ++i) body.push_back(1), body.push_back(0), body.push_back(1), body.push_back(0);
    const Bytes path = rec(OP_PATH_BEGIN) + rec(OP_POLYLINE, body) + rec(OP_POLYLINE, words({2, 1, 1, 2, 2})) + rec(OP_PATH_END);
    auto lines = run(intFrame() + path + moveTo(3, 3), {1, OP_POLYGON, OP_MOVE_TO});
    ASSERT_EQ(lines.size(), 3u);
    // Every point in the line is preceded by one space, so counting spaces counts points. The two
    // points of the second polyline no longer fit.
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ' '), 65535);
    EXPECT_EQ(lines[2], "8 3,3");
    // Closed here rather than in TearDown, because the spill files must be counted while the
    // directory still exists.
    closeInterpreter();
    EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(Outline, CountsPastTheirBodiesRepeatThePreviousPoint) {
    // Many records whose counts lie: the repeats fill the polygon up to its most.
    Bytes path = rec(OP_PATH_BEGIN) + moveTo(4, 4);
    // The polyline promises three points and holds none. The -1 is stored as 65535, a count that
    // the single point (9, 9) has to fill.
    for (int i = 0; i < 2000; ++i) path = path + rec(OP_POLYLINE, words({3})) + rec(OP_POLYBEZIER, words({-1, 9, 9}));
    auto lines = run(intFrame() + path + rec(OP_PATH_END), {1, OP_POLYGON});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 23), "16 4,4 4,4 4,4 4,4 9,9 ");  // the move-to, then three repeats
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ' '), 65535);
    // The last x differs from the first, yet no closing point follows, since the polygon is
    // already full.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 8), " 9,9 9,9");
}

// None of these streams has a path end, so the polygon must be drawn when the loop stops. The
// move-to behind the end record is never run.
TEST_F(Outline, AnOutlineTheDataEndsInsideIsStillDrawn) {
    struct Case {
        const char* name;
        Bytes tail;
        std::vector<std::string> expected;
    } cases[] = {
        {"end of data", Bytes{}, {"1", "16 0,0 6,0 6,6 0,0"}},
        {"end record", endRecord() + moveTo(1, 1), {"1", "16 0,0 6,0 6,6 0,0"}},
        {"record cut short", rec(OP_TEXT, words({1, 1}) + text("long text", 10)), {"1", "16 0,0 6,0 6,6 0,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Bytes tail = c.tail;
        // Cuts the body after its length was written: the record states 14 bytes and has 10. It
        // must give no text line.
        if (std::string(c.name) == "record cut short") tail.resize(tail.size() - 4);
        auto lines = run(intFrame() + rec(OP_PATH_BEGIN) + moveTo(0, 0) + lineTo(6, 0) + lineTo(6, 6) + tail,
                         {1, OP_POLYGON, OP_TEXT, OP_MOVE_TO});
        EXPECT_EQ(lines, c.expected);
        TearDown();
    }
}

TEST_F(Outline, PointStoreKeepsTheFramesPointForm) {
    start(realFrame());
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = recordCallback;
    installDriverTable(callbacks);
    // Does by hand what the loop does for a frame: the opcode and then the length have to be read
    // before the handler can take the body.
    ASSERT_EQ(readRecordOpcode(), OP_FRAME | OP_FLAG);
    handleFrameRecord(OP_FRAME, readRecordLength(), nullptr);
    interpreterState.settings.arithmetic = ARITHMETIC_REAL;
    openPointStore();
    RecordPoint in;
    in.xReal = 1.25, in.yReal = -3.5;
    putPointStorePoint(in);
    RecordPoint out;
    readStoredPoint(out);
    EXPECT_EQ(out.xReal, 1.25);
    EXPECT_EQ(out.yReal, -3.5);
    // The integer fields of the input were never set, so these come from the stored reals, cut
    // towards zero: -3.5 gives -3.
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.y, -3);
}

}  // namespace
