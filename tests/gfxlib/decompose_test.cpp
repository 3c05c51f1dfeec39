#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "gfxlib/decompose.h"
#include "interp_fixture.h"

namespace {

using Decompose = InterpreterFixture;

// Runs of blanks give no empty fields, so in a polygon line field 0 is the opcode and field i is
// point i, counted from 1.
std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// Handed to run as its last argument. With real arithmetic the recorded coordinates carry three
// decimals, "10.000,0.000" instead of "10,0".
void realArithmetic() { interpreterState.settings.arithmetic = ARITHMETIC_REAL; }

TEST_F(Decompose, ShapesBecomePolygonsAndPolylines) {
    // The ellipse has 61 points because the last repeats the first; a quarter takes 15 steps, from
    // field 1 to field 16. The pie puts the centre and the given start before the ellipse points
    // in fields 3 to 18, then adds the given end and the centre again. In the arc, fields 17 and
    // 18 are both "0,75": the walk reaches the ellipse's last point and goes on from its first.
    struct Case {
        const char* name;
        Bytes record;
        size_t points;
        std::vector<std::pair<size_t, const char*>> expected;  // field index, "x,y"
    } cases[] = {
        {"rectangle", rec(OP_RECTANGLE, words({10, 20, 30, 5})), 5,
         {{1, "10,20"}, {2, "30,20"}, {3, "30,5"}, {4, "10,5"}, {5, "10,20"}}},
        {"ellipse", rec(OP_ELLIPSE, words({0, 0, 150, 75})), 61,
         {{1, "0,75"}, {16, "150,0"}, {31, "0,-75"}, {46, "-150,0"}, {61, "0,75"}}},
        {"pie", rec(OP_PIE, words({0, 0, 150, 75, 0, 75, 150, 0})), 20,  // 16 ellipse points and 4
         {{1, "0,0"}, {2, "0,75"}, {3, "0,75"}, {18, "150,0"}, {19, "150,0"}, {20, "0,0"}}},
        {"arc through the wrap", rec(OP_ARC, words({0, 0, 150, 75, -150, 0, 150, 0})), 35,
         {{1, "-150,0"}, {2, "-150,0"}, {17, "0,75"}, {18, "0,75"}, {34, "147,-13"}, {35, "150,0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest has already called SetUp once and will call TearDown again after the body, so
        // the fixture must bear both being repeated. A failing ASSERT leaves the loop before the
        // TearDown below, and then only the framework's call cleans up.
        SetUp();
        auto lines = run(intFrame() + c.record + rec(OP_MOVE_TO, words({1, 2})), {1, OP_POLYLINE, OP_POLYGON, OP_MOVE_TO});
        ASSERT_EQ(lines.size(), 3u);
        auto fields = split(lines[1]);
        EXPECT_EQ(fields.size(), c.points + 1);
        // at() throws when the line has too few points, where plain indexing would read past the
        // vector.
        for (auto [i, xy] : c.expected) EXPECT_EQ(fields.at(i), xy);
        EXPECT_EQ(lines[2], "8 1,2");  // the next input record comes after the generated one
        TearDown();
    }
}

TEST_F(Decompose, RoundedRectangleCornersAreElliptic) {
    // Radius 30 exceeds half the height, 40 / 2 = 20, but not half the width, 50, so only ry
    // shrinks and the corner becomes an ellipse. Radius 10 fits both ways.
    struct Case {
        int radius;
        bool circular;
    } cases[] = {{30, false}, {10, true}};
    for (const Case& c : cases) {
        SetUp();
        auto lines = run(realFrame() + rec(OP_ROUNDED_RECTANGLE | OP_FLAG, reals({0, 0, 100, 40, double(c.radius), double(c.radius)})),
                         {1, OP_POLYGON}, true, realArithmetic);
        ASSERT_EQ(lines.size(), 2u);
        auto f = split(lines[1]);
        // After the opcode come a start point and four corners of 21 points: 1 + 4 * 21 = 85
        // points, 86 fields. The first corner fills fields 2 to 22 and the second 23 to 43, hence
        // the indices checked below.
        ASSERT_EQ(f.size(), 86u);
        const double rx = c.circular ? 10 : 30, ry = c.circular ? 10 : 20;  // ry is cut to half the height
        EXPECT_EQ(f[1], f[85]);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.3f,40.000", rx);
        EXPECT_EQ(f[1], expected);
        // The top of the right corners: (right, top + ry) and (right - rx, top).
        std::snprintf(expected, sizeof expected, "100.000,%.3f", 40 - ry);
        EXPECT_EQ(f[22], expected);
        std::snprintf(expected, sizeof expected, "100.000,%.3f", ry);
        EXPECT_EQ(f[23], expected);
        std::snprintf(expected, sizeof expected, "%.3f,0.000", 100 - rx);
        EXPECT_EQ(f[43], expected);
        if (c.circular) {
            EXPECT_EQ(f[2], "90.000,40.000");  // sin 0, cos 0 at the first step
        }
        TearDown();
    }
}

TEST_F(Decompose, BezierPointsFollowTheRoundedTable) {
    const double x[4] = {0, 0, 100, 100}, y[4] = {0, 100, 100, 0};
    double px[20], py[20];
    // Requests are rounded up to a multiple of 7 and then held to 20, which is also the size of px
    // and py: 8 gives 14, while 21 gives 20.
    struct Case {
        int request, count;
    } cases[] = {{1, 7}, {7, 7}, {8, 14}, {14, 14}, {15, 20}, {21, 20}};
    for (const Case& c : cases) EXPECT_EQ(bezierPoints(c.request, x, y, px, py), c.count) << c.request;
    ASSERT_EQ(bezierPoints(21, x, y, px, py), 20);
    // With these control points x is 100 * (3u^2 - 2u^3), so the rounded powers give 100 * (0.609
    // - 0.182) = 42.7, where exact ones would give 42.525. Likewise y is 300 * (u - u^2) = 300 *
    // 0.247 = 74.1.
    EXPECT_DOUBLE_EQ(px[9], 42.7);  // u = 0.45 with u^2 = 0.203 and u^3 = 0.091
    EXPECT_DOUBLE_EQ(py[9], 74.1);
    EXPECT_EQ(px[19], 100.0);
    EXPECT_EQ(py[19], 0.0);
    ASSERT_EQ(bezierPoints(7, x, y, px, py), 7);
    EXPECT_DOUBLE_EQ(px[3], 50.0);  // row 10, u = 0.5
    EXPECT_DOUBLE_EQ(py[3], 75.0);
}

TEST_F(Decompose, PolyBezierIntoBeziersInsidePathBracketsWhenClosed) {
    // Seven points make two curves, 1 + 2 * 3, which share the point 50,0. The first and last
    // points are equal, and that closed form is what brings the "33" and "34" lines around the
    // curves.
    const Bytes closed = rec(OP_POLYBEZIER | OP_FLAG, words({7}) + reals({0, 0, 0, 50, 50, 50, 50, 0, 50, -50, 0, -50, 0, 0}));
    auto lines = run(realFrame() + closed, {1, OP_PATH_BEGIN, OP_PATH_END, OP_BEZIER}, true, realArithmetic);
    std::vector<std::string> expected = {
        "1", "33", "35 0.000,0.000 0.000,50.000 50.000,50.000 50.000,0.000",
        "35 50.000,0.000 50.000,-50.000 0.000,-50.000 0.000,0.000", "34"};
    EXPECT_EQ(lines, expected);
}

TEST_F(Decompose, PolyBezierEdgeCounts) {
    // A curve needs four points and the next one starts on its last. With a count of 10 and five
    // points held, the second curve starts at 4,4 and repeats 5,5; the third would be 5,5 four
    // times and is left out. The closing move shows that no case disturbs the record after it.
    struct Case {
        const char* name;
        Bytes body;
        std::vector<std::string> beziers;
    } cases[] = {
        // Indices past the last point take the last point.
        {"two points", words({2, 0, 0, 9, 9}), {"35 0,0 9,9 9,9 9,9"}},
        // Points the record lacks repeat the last one read.
        {"count past the body", words({4, 1, 1, 2, 2}), {"35 1,1 2,2 2,2 2,2"}},
        // Beziers past the points the record holds would each be one point.
        {"a count far past the body", words({-1, 1, 1, 2, 2}), {"35 1,1 2,2 2,2 2,2"}},
        {"count past the body by whole curves", words({10, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}),
         {"35 1,1 2,2 3,3 4,4", "35 4,4 5,5 5,5 5,5"}},
        {"one point", words({1, 5, 5}), {}},
        {"no points", words({0}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto lines = run(intFrame() + rec(OP_POLYBEZIER, c.body) + rec(OP_MOVE_TO, words({3, 4})), {1, OP_BEZIER, OP_MOVE_TO});
        std::vector<std::string> expected = {"1"};
        expected.insert(expected.end(), c.beziers.begin(), c.beziers.end());
        expected.push_back("8 3,4");
        EXPECT_EQ(lines, expected);
        TearDown();
    }
}

TEST_F(Decompose, PolyBezierStreamingFormSharesEndPointsAndHasNoBrackets) {
    // Does by hand what the loop would do, so that the streaming function can be called with the
    // count, 7, just read from the body. The OP_BEZIER slot is filled only after the queue is
    // flushed, so both curves are recorded by the loop at the end, in integer arithmetic again.
    start(intFrame() + rec(OP_POLYBEZIER, words({7, 0, 0, 0, 5, 5, 5, 5, 0, 5, -5, 0, -5, 0, 0})));
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = recordCallback;
    installDriverTable(callbacks);
    ASSERT_EQ(readRecordOpcode(), OP_FRAME);
    handleFrameRecord(OP_FRAME, readRecordLength(), nullptr);
    ASSERT_EQ(readRecordOpcode(), OP_POLYBEZIER);
    beginGraphicsRecord(OP_POLYBEZIER, readRecordLength());
    interpreterState.settings.arithmetic = ARITHMETIC_REAL;
    decomposePolyBezierStreaming(readBodyWord());
    skipRestOfGraphicsRecord();
    flushReplayQueue();
    interpreterState.settings.arithmetic = ARITHMETIC_INTEGER;
    callbacks[OP_BEZIER] = recordCallback;
    installDriverTable(callbacks);
    runDecomposingLoop(nullptr);
    std::vector<std::string> expected = {"1", "35 0,0 0,5 5,5 5,0", "35 5,0 5,-5 0,-5 0,0"};
    EXPECT_EQ(recorded, expected);
}

TEST_F(Decompose, ConicArcsBecomeMoveAndLineRecords) {
    // Each body holds six coefficients, of x^2, xy, y^2, x, y and 1, then the start and end
    // points. The degenerate case, x^2 + y^2 + 1 = 0, has no real points and yields no records.
    // The far parabola checks that tracing stops at a bound tied to TRACE_POINTS_MAX instead of
    // stepping all the way to 1e15.
    struct Case {
        const char* name;
        std::initializer_list<double> body;
        size_t minimum, maximum;  // records produced
    } cases[] = {
        {"quarter circle", {1, 0, 1, 0, 0, -100, 10, 0, 0, 10}, 8, 8},
        {"degenerate", {1, 0, 1, 0, 0, 1, 1, 0, 0, 1}, 0, 0},
        {"parabola to a far end", {1, 0, 0, 0, -1, 0, 0, 0, 1e15, 1e30}, 3, TRACE_POINTS_MAX + 2},
        {"hyperbola", {1, 0, -1, 0, 0, -1, 1, 0, 2, std::sqrt(3.0)}, 3, 40},
        {"end at infinity", {1, 0, 0, 0, -1, 0, 0, 0, std::numeric_limits<double>::infinity(), 0}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto lines = run(realFrame() + rec(OP_CONIC_ARC | OP_FLAG, reals(c.body)), {1, OP_MOVE_TO, OP_LINE_TO}, true,
                         realArithmetic);
        // The frame's own line is not counted.
        const size_t produced = lines.size() - 1;
        EXPECT_GE(produced, c.minimum);
        EXPECT_LE(produced, c.maximum);
        if (produced > 0) {
            EXPECT_EQ(lines[1].substr(0, 2), "8 ");
        }
        for (size_t i = 2; i < lines.size(); ++i) ASSERT_EQ(lines[i].substr(0, 2), "9 ") << i;
        TearDown();
    }
}

TEST_F(Decompose, QuarterCircleIsTracedInStepsOfPointThree) {
    auto lines = run(realFrame() + rec(OP_CONIC_ARC | OP_FLAG, reals({1, 0, 1, 0, 0, -100, 10, 0, 0, 10})),
                     {1, OP_MOVE_TO, OP_LINE_TO}, true, realArithmetic);
    // The first line record repeats the start. Then the angle grows by 0.3: 10 * cos 0.3 = 9.553
    // and 10 * sin 0.3 = 2.955. After 1.5 the next step would pass the quarter's 1.571, so the
    // given end point closes the arc.
    std::vector<std::string> expected = {"1",
                                         "8 10.000,0.000",
                                         "9 10.000,0.000",
                                         "9 9.553,2.955",
                                         "9 8.253,5.646",
                                         "9 6.216,7.833",
                                         "9 3.624,9.320",
                                         "9 0.707,9.975",
                                         "9 0.000,10.000"};
    EXPECT_EQ(lines, expected);
}

TEST_F(Decompose, TracerThroughAMatrix) {
    // The unit circle's quarter through a matrix that doubles x and moves it by 5.
    Matrix4 m = IdentityMatrix;
    m.m[0][0] = 2;
    m.m[0][3] = 5;
    // Static, so that the lambdas can reach them without a capture; cleared because they would
    // keep their points if the test were repeated in one process.
    static std::vector<RealPoint> moves, lines;
    moves.clear(), lines.clear();
    const double k[6] = {1, 0, 1, 0, 0, -1};
    decomposeConicArc(
        k, RealPoint{1, 0}, RealPoint{0, 1}, &m, [](double x, double y) { moves.push_back({x, y}); },
        [](double x, double y) { lines.push_back({x, y}); });
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].x, 7.0);
    EXPECT_EQ(moves[0].y, 0.0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NEAR(lines.back().x, 5.0, 1e-9);
    EXPECT_NEAR(lines.back().y, 1.0, 1e-9);
    // Undoing the matrix, (x - 5) / 2, must put each point back on the unit circle.
    for (const RealPoint& p : lines) EXPECT_NEAR((p.x - 5) * (p.x - 5) / 4 + p.y * p.y, 1.0, 1e-9);
}

}  // namespace
