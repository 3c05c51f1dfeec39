// Shape decomposition: rectangles, ellipses, rounded rectangles, arcs and
// pies into polygons and polylines, Beziers into polylines, poly-Beziers into
// Beziers (closed ones inside path brackets) and conic arcs into move-to and
// line-to records.
#include "kernel/conversion_local.h"
#include "gfxlib/decompose.h"

#include <cmath>

#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"

// Each handler reads a shape's defining points from the current record and puts simpler records on
// the replay queue. A handler first switches the shared settings to real arithmetic, then reads,
// writes its output and leaves through finishHandler, which drops the unread rest and flushes the
// queue. The conic part is separate from the records: it classifies and aligns the curve, then
// sends transformed points to two caller-supplied routines, which the curve segment handler points
// at the replay output. Point reading runs on counters in the shared interpreter state, so they
// must be reset before a shape's first point is read.
const double QuarterEllipseAbscissae[QUARTER_ABSCISSAE] = {0,  0.25, 0.5, 1,  2,  4,    6,     8,
                                                            9.25, 10.5, 12,  13, 14, 14.5, 14.75, 15};

// Offsets along a corner in twentieths of the x radius, packed closer towards both ends. They
// serve corners whose two radii differ.
const double RoundedCornerAbscissae[CORNER_ABSCISSAE] = {0,  0.25, 0.5, 1,  2,  4,  6,     8,    9.25,  10.5, 12,
                                                          13.5, 14,   15,  16, 17, 18, 18.75, 19.5, 19.75, 20};

// Each row holds t cubed, t squared and t, rounded to three decimals, for t from 0 to 1 in steps
// of 0.05. Row 10 is t = 0.5 with 0.125 and 0.25.
const double BezierParameterTable[BEZIER_ROWS][3] = {
    {0.0, 0.0, 0.0},       {0.0, 0.003, 0.05},    {0.001, 0.01, 0.1},    {0.003, 0.023, 0.15},
    {0.008, 0.04, 0.2},    {0.016, 0.063, 0.25},  {0.027, 0.09, 0.3},    {0.043, 0.123, 0.35},
    {0.064, 0.16, 0.4},    {0.091, 0.203, 0.45},  {0.125, 0.25, 0.5},    {0.166, 0.302, 0.55},
    {0.216, 0.36, 0.6},    {0.275, 0.423, 0.65},  {0.343, 0.49, 0.7},    {0.422, 0.563, 0.75},
    {0.512, 0.64, 0.8},    {0.614, 0.723, 0.85},  {0.729, 0.81, 0.9},    {0.857, 0.903, 0.95},
    {1.0, 1.0, 1.0},
};

namespace {

CONVERSION_LOCAL InterpreterState& S = interpreterState;

// Row numbers into the parameter table, one list for each curve density. The seven-point list
// picks t = 0, 0.1, 0.3, 0.5, 0.6, 0.8 and 1.
const int BezierRows7[] = {0, 2, 6, 10, 12, 16, 20};
const int BezierRows14[] = {0, 2, 4, 6, 8, 9, 10, 11, 12, 13, 14, 16, 18, 20};
const int BezierRows20[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// Real arithmetic for the handler's duration.
struct RealArithmetic {
    uint16_t saved;
    // Handlers declare this before reading anything. Its destructor runs after the return
    // expression, so finishHandler still flushes under real arithmetic, and every early return
    // restores the saved mode.
    RealArithmetic() : saved(S.settings.arithmetic) { S.settings.arithmetic = ARITHMETIC_REAL; }
    ~RealArithmetic() { S.settings.arithmetic = saved; }
};

// The record's first count points; missing ones read as (0, 0).
void readHandlerPoints(RealPoint* out, uint16_t count) {
    S.current.expectedPoints = count;
    S.current.pointsRead = 0;
    // The loop goes on after a failed read, so all count entries are set even when the record is
    // short.
    for (uint16_t i = 0; i < count; ++i) {
        RecordPoint p;
        if (readPoint(p) == 0) out[i] = RealPoint{p.xReal, p.yReal};
        else out[i] = RealPoint{};
    }
}

void putRealPoint(double x, double y) {
    RecordPoint p;
    p.xReal = x;
    p.yReal = y;
    putReplayPoint(p);
}

// One polygon or polyline record of the points.
void putPolyRecord(uint16_t opcode, const RealPoint* points, uint32_t count) {
    // The length covers the two-byte count and the points: five points of 8 bytes each make 42.
    putRecordHeader(opcode, 2 + count * S.current.bytesPerPoint);
    putReplayWord(static_cast<uint16_t>(count));
    for (uint32_t i = 0; i < count; ++i) putRealPoint(points[i].x, points[i].y);
}

void putBezierRecord(const RealPoint p[4]) {
    putRecordHeader(OP_BEZIER, 4u * S.current.bytesPerPoint);
    for (int i = 0; i < 4; ++i) putRealPoint(p[i].x, p[i].y);
}

// Ends a handler: nothing of the record is left, the batch is read next.
uint16_t finishHandler(uint16_t result) {
    skipRestOfGraphicsRecord();
    flushReplayQueue();
    return result;
}

// ---- conic tracing ----------------------------------------------------------------------

struct Tracer {
    Matrix4 matrix;
    TracePointRoutine moveTo;
    TracePointRoutine lineTo;
};

// Treats the point as lying in the plane z = 0, applies the matrix, and snaps the result
// afterwards, so the snapping tolerance is in output units.
void tracePoint(const Tracer& t, TracePointRoutine routine, double x, double y) {
    Vector4 v{{x, y, 0.0, 1.0}};
    transformVector(v, t.matrix);
    RealPoint p{v.v[0], v.v[1]};
    snapPoints(&p, 1, GEOMETRY_EPSILON);
    routine(p.x, p.y);
}

// A null matrix means identity. The tracer holds its own copy of the matrix.
Tracer makeTracer(const Matrix4* matrix, TracePointRoutine moveTo, TracePointRoutine lineTo) {
    Tracer t{IdentityMatrix, moveTo, lineTo};
    if (matrix) copyMatrix(t.matrix, *matrix);
    return t;
}

// The step from `from` towards `to`: at least `step`, grown so that at most
// TRACE_POINTS_MAX points span the distance. 0 when the distance is not finite.
double spanningStep(double from, double to, double step) {
    const double span = std::fabs(to - from);
    if (!std::isfinite(span)) return 0.0;
    // If the limit were 1000 points, a span of 500 would raise a step of 0.1 to 0.5.
    const double least = span / TRACE_POINTS_MAX;
    return step < least ? least : step;
}

// The points of one parameter run: parameters strictly between from and to,
// every step, mapped by point(); non-finite points end the run.
template <typename PointOf>
void traceRun(const Tracer& t, double from, double to, double step, PointOf point) {
    step = spanningStep(from, to, step);
    if (step <= 0.0) return;
    const double direction = to > from ? 1.0 : -1.0;
    for (uint32_t k = 1; k <= TRACE_POINTS_MAX; ++k) {
        // Computed afresh from k instead of being summed up, so rounding errors do not build up
        // over a long run.
        const double u = from + direction * step * k;
        if (direction > 0 ? !(u < to) : !(u > to)) break;
        RealPoint p = point(u);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) break;
        tracePoint(t, t.lineTo, p.x, p.y);
    }
}

// A negative quotient, or one that is not finite because the denominator is zero, gives 0 and not
// a NaN.
double rootOfQuotient(double numerator, double denominator) {
    const double q = numerator / denominator;
    return std::isfinite(q) && q >= 0.0 ? std::sqrt(q) : 0.0;
}

// ---- replay output of the curve segment -----------------------------------------------------

void replayTraceMove(double x, double y) { replayMoveTo(x, y); }
void replayTraceLine(double x, double y) { replayLineTo(x, y); }

}  // namespace

// ---- shapes ------------------------------------------------------------------------------------

uint16_t decomposeRectangle(uint16_t, uint32_t) {
    RealArithmetic real;
    RealPoint c[2];
    readHandlerPoints(c, 2);
    // The corners may come in any order, since the path only pairs their coordinates: (1, 2) and
    // (5, 6) give (1, 2), (5, 2), (5, 6), (1, 6) and (1, 2) again to close.
    const RealPoint polygon[5] = {{c[0].x, c[0].y}, {c[1].x, c[0].y}, {c[1].x, c[1].y}, {c[0].x, c[1].y}, {c[0].x, c[0].y}};
    putPolyRecord(OP_POLYGON, polygon, 5);
    return finishHandler(0);
}

// Computes one quarter as offsets from the centre and mirrors it into the other three. With rx =
// 15 and ry = 30 the table entry 12 gives x = 12 and y = sqrt(1 - 144 / 225) * 30 = 18.
void buildEllipsePoints(double cx, double cy, double rx, double ry, RealPoint out[ELLIPSE_POINTS]) {
    double ax[QUARTER_ABSCISSAE], ay[QUARTER_ABSCISSAE];
    const double unit = rx * LibraryConstants[LC_FIFTEENTH];
    for (int k = 0; k < QUARTER_ABSCISSAE; ++k) {
        const double x = QuarterEllipseAbscissae[k] * unit;
        ax[k] = x;
        // A zero rx would divide by zero, so the height becomes 0 and the whole ellipse shrinks to
        // its centre. The fabs keeps the root real when rounding at x = rx takes the difference
        // just below zero.
        ay[k] = rx * rx == 0.0 ? 0.0 : std::sqrt(std::fabs((1.0 - x * x / (rx * rx)) * ry * ry));
    }
    int n = 0;
    // The path starts at (cx, cy + ry), goes through (cx + rx, cy) and comes back to its start.
    // Each later loop begins one entry past the point where the previous one stopped, so the
    // quarters share their joints without doubling them: 16 + 15 + 15 + 15 = 61 points.
    for (int k = 0; k <= 15; ++k) out[n++] = {cx + ax[k], cy + ay[k]};
    for (int k = 14; k >= 0; --k) out[n++] = {cx + ax[k], cy - ay[k]};
    for (int k = 1; k <= 15; ++k) out[n++] = {cx - ax[k], cy - ay[k]};
    for (int k = 14; k >= 0; --k) out[n++] = {cx - ax[k], cy + ay[k]};
}

uint16_t decomposeEllipse(uint16_t, uint32_t) {
    RealArithmetic real;
    RealPoint c[2];
    readHandlerPoints(c, 2);
    RealPoint points[ELLIPSE_POINTS];
    // The second point of the record holds the two radii, not a position.
    buildEllipsePoints(c[0].x, c[0].y, c[1].x, c[1].y, points);
    putPolyRecord(OP_POLYGON, points, ELLIPSE_POINTS);
    return finishHandler(1);
}

uint16_t decomposeRoundedRectangle(uint16_t, uint32_t) {
    RealArithmetic real;
    RealPoint c[3];
    readHandlerPoints(c, 3);
    const double left = std::fmin(c[0].x, c[1].x), right = std::fmax(c[0].x, c[1].x);
    const double top = std::fmin(c[0].y, c[1].y), bottom = std::fmax(c[0].y, c[1].y);
    const double half = LibraryConstants[LC_HALF];
    double rx = c[2].x, ry = c[2].y;
    // Each radius is held to half its side: on a width of 10 an rx of 8 becomes 5, which makes the
    // opposite corners meet instead of overlap.
    if (rx > half * (right - left)) rx = half * (right - left);
    if (ry > half * (bottom - top)) ry = half * (bottom - top);
    double u[CORNER_ABSCISSAE], v[CORNER_ABSCISSAE];
    for (int k = 0; k < CORNER_ABSCISSAE; ++k) {
        // Tested after the clamping. Equal radii give a circular corner, spaced by equal angles;
        // unequal ones take their x offsets from the table and solve the ellipse equation for y.
        if (rx == ry) {
            const double angle = degreesToRadians(k * LibraryConstants[LC_DEGREE_STEP]);
            u[k] = rx * std::sin(angle);
            v[k] = rx * std::cos(angle);
        } else {
            u[k] = RoundedCornerAbscissae[k] * rx * LibraryConstants[LC_TWENTIETH];
            v[k] = rx * rx == 0.0 ? 0.0 : std::sqrt(std::fabs((1.0 - u[k] * u[k] / (rx * rx)) * ry * ry));
        }
    }
    RealPoint p[ROUNDED_RECTANGLE_POINTS];
    int n = 0;
    // The last corner ends with u = 0 and v = ry, which is this same point, so the outline closes
    // by itself. The straight sides come from the jumps between corners.
    p[n++] = {left + rx, bottom};
    for (int k = 0; k <= 20; ++k) p[n++] = {right - rx + u[k], bottom - ry + v[k]};
    for (int k = 20; k >= 0; --k) p[n++] = {right - rx + u[k], top + ry - v[k]};
    for (int k = 0; k <= 20; ++k) p[n++] = {left + rx - u[k], top + ry - v[k]};
    for (int k = 20; k >= 0; --k) p[n++] = {left + rx - u[k], bottom - ry + v[k]};
    putPolyRecord(OP_POLYGON, p, ROUNDED_RECTANGLE_POINTS);
    return finishHandler(0);
}

// Serves both arcs and pies. The arc is cut out of the full ellipse's point list between the
// entries nearest to the given start and end, and the given points themselves are written around
// that stretch.
uint16_t decomposeArc(uint16_t opcode, uint32_t) {
    RealArithmetic real;
    RealPoint c[4];
    readHandlerPoints(c, 4);
    const RealPoint centre = c[0], radii = c[1], s = c[2], e = c[3];
    RealPoint ellipse[ELLIPSE_POINTS];
    buildEllipsePoints(centre.x, centre.y, radii.x, radii.y, ellipse);
    // Measures distance as |dx| + |dy|. The strict comparison keeps the lower index on a tie, so a
    // point at the top joint, which the list holds first and last, gives index 0. A point no
    // nearer than rx + ry to any entry also gives 0.
    auto nearest = [&](const RealPoint& q) {
        double best = radii.x + radii.y;
        int index = 0;
        for (int i = 0; i < ELLIPSE_POINTS; ++i) {
            const double d = std::fabs(q.x - ellipse[i].x) + std::fabs(q.y - ellipse[i].y);
            if (d < best) best = d, index = i;
        }
        return index;
    };
    const int start = nearest(s), end = nearest(e);
    const int n = end >= start ? end - start + 1 : end - start + 63;
    RealPoint out[ELLIPSE_POINTS + 6];
    int k = 0;
    const bool pie = opcode == OP_PIE;
    // The centre goes in at both ends, which closes the pie's polygon.
    if (pie) out[k++] = centre;
    out[k++] = s;
    for (int i = 0; i < n; ++i) out[k++] = ellipse[(start + i) % ELLIPSE_POINTS];
    out[k++] = e;
    if (pie) out[k++] = centre;
    putPolyRecord(pie ? OP_POLYGON : OP_POLYLINE, out, static_cast<uint32_t>(k));
    return finishHandler(1);
}

// Returns the number of points really written, 7, 14 or 20, which may differ from the number asked
// for. Callers must use that result as the count and provide room for it.
int bezierPoints(int requested, const double x[4], const double y[4], double outX[], double outY[]) {
    const int* rows = BezierRows20;
    int m = 20;
    if (requested <= 7) rows = BezierRows7, m = 7;
    else if (requested <= 14) rows = BezierRows14, m = 14;
    const double three = LibraryConstants[LC_THREE], minusTwo = LibraryConstants[LC_MINUS_TWO];
    // The curve is rewritten as x0 + a1 * t + a2 * t^2 + a3 * t^3, so each point needs only one
    // table row. Controls 0, 1, 2, 3 give a1 = 3, a2 = 0 and a3 = 0, hence 1.5 at t = 0.5.
    const double a1x = three * (x[1] - x[0]), a1y = three * (y[1] - y[0]);
    const double a2x = three * (x[0] + minusTwo * x[1] + x[2]), a2y = three * (y[0] + minusTwo * y[1] + y[2]);
    const double a3x = three * (x[1] - x[2]) + x[3] - x[0], a3y = three * (y[1] - y[2]) + y[3] - y[0];
    outX[0] = x[0];
    outY[0] = y[0];
    for (int i = 1; i <= m - 2; ++i) {
        const double* row = BezierParameterTable[rows[i]];
        outX[i] = x[0] + a1x * row[2] + a2x * row[1] + a3x * row[0];
        outY[i] = y[0] + a1y * row[2] + a2y * row[1] + a3y * row[0];
    }
    // The last point is copied, not computed, so rounding cannot open a gap to a curve that starts
    // there.
    outX[m - 1] = x[3];
    outY[m - 1] = y[3];
    return m;
}

uint16_t decomposeBezier(uint16_t, uint32_t) {
    RealArithmetic real;
    RealPoint c[4];
    readHandlerPoints(c, 4);
    const double x[4] = {c[0].x, c[1].x, c[2].x, c[3].x}, y[4] = {c[0].y, c[1].y, c[2].y, c[3].y};
    double px[BEZIER_POINTS_MAX], py[BEZIER_POINTS_MAX];
    // Asking for 21 takes the densest list, which yields 20 points.
    const int m = bezierPoints(21, x, y, px, py);
    RealPoint line[BEZIER_POINTS_MAX];
    for (int i = 0; i < m; ++i) line[i] = {px[i], py[i]};
    putPolyRecord(OP_POLYLINE, line, static_cast<uint32_t>(m));
    return finishHandler(0);
}

// A Bezier is written only when its first point is one the record holds:
// past them every Bezier would be a single repeated point, and a count that
// lies about its body must not make thousands of them.
void decomposePolyBezierStreaming(uint16_t count) {
    S.current.expectedPoints = count;
    S.current.pointsRead = 0;
    if (count < 2) return;
    RecordPoint p;
    if (readPoint(p) != 0) return;
    RealPoint segment[4];
    segment[0] = {p.xReal, p.yReal};
    // Each Bezier after the first adds three points and reuses the previous end, so 7 points make
    // two. The 32-bit index cannot wrap even with a count near 65535.
    for (uint32_t i = 0; i + 1 < count; i += 3) {
        bool held = true;
        for (int k = 1; k <= 3; ++k) {
            if (readPoint(p) != 0) held = false;  // a point the record lacks repeats the last one read
            segment[k] = {p.xReal, p.yReal};
        }
        putBezierRecord(segment);
        // The Bezier that ran short has already been written; stopping here keeps the padding to
        // that one record.
        if (!held) break;
        segment[0] = segment[3];
    }
}

uint16_t decomposePolyBezier(uint16_t, uint32_t) {
    RealArithmetic real;
    const uint16_t n = readBodyWord();
    if (n < 2) return finishHandler(0);
    auto* points = static_cast<RealPoint*>(allocTracked(size_t{n} * sizeof(RealPoint)));
    if (points == nullptr) {
        decomposePolyBezierStreaming(n);
        return finishHandler(0);
    }
    S.current.expectedPoints = n;
    S.current.pointsRead = 0;
    RecordPoint p;
    uint32_t held = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (readPoint(p) == 0) ++held;  // a point the record lacks repeats the last one read
        points[i] = {p.xReal, p.yReal};
    }
    // Closed means the last point equals the first exactly, without tolerance. The held test keeps
    // a record with no readable point from counting as closed.
    const bool closed = held > 0 && points[n - 1].x == points[0].x && points[n - 1].y == points[0].y;
    if (closed) putRecordHeader(OP_PATH_BEGIN, 0);
    for (uint32_t i = 0; i + 1 < n && i < held; i += 3) {  // as in the streaming form
        RealPoint segment[4];
        // An incomplete last group repeats the final point: with n = 6 the second Bezier uses
        // points 3, 4, 5 and 5.
        for (uint32_t k = 0; k < 4; ++k) segment[k] = points[i + k < n ? i + k : n - 1u];
        putBezierRecord(segment);
    }
    if (closed) putRecordHeader(OP_PATH_END, 0);
    freeTracked(points);
    return finishHandler(0);
}

uint16_t decomposeCurveSegment(uint16_t, uint32_t) {
    RealArithmetic real;
    RealPoint c[5];
    readHandlerPoints(c, 5);
    // The first three points are not positions: their x and y carry the six conic coefficients in
    // order. The fourth and fifth are the arc's ends.
    const double coefficients[6] = {c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y};
    decomposeConicArc(coefficients, c[3], c[4], nullptr, replayTraceMove, replayTraceLine);
    return finishHandler(0);
}

// ---- conic arcs -------------------------------------------------------------------------------------

void decomposeConicArc(const double coefficients[6], RealPoint start, RealPoint end, const Matrix4* matrix,
                       TracePointRoutine moveTo, TracePointRoutine lineTo) {
    Matrix4 m = IdentityMatrix;
    if (matrix) copyMatrix(m, *matrix);
    // Works on copies of the coefficients, ends and matrix, so the caller's values stay untouched
    // by the axis alignment below.
    double k[6];
    for (int i = 0; i < 6; ++i) k[i] = coefficients[i];
    const int kind = classifyConic(k);
    if (kind == CONIC_NONE) return;
    // When an end does not lie on the conic, the function returns before any move or line, so the
    // caller's routines are not called at all.
    if (!isPointOnConic(k, start) || !isPointOnConic(k, end)) return;
    alignConicAxes(k, start, end, m);
    if (kind == CONIC_ELLIPSE) traceEllipseArc(k, start, end, &m, moveTo, lineTo);
    else if (kind == CONIC_HYPERBOLA) traceHyperbolaArc(k, start, end, &m, moveTo, lineTo);
    else traceParabolaArc(k, start, end, &m, moveTo, lineTo);
}

// Expects an aligned conic centred on the origin, A x^2 + C y^2 + F = 0. With A = 1, C = 4 and F =
// -4 the half axes are a = 2 and b = 1.
void traceEllipseArc(const double k[6], RealPoint start, RealPoint end, const Matrix4* matrix,
                     TracePointRoutine moveTo, TracePointRoutine lineTo) {
    const Tracer t = makeTracer(matrix, moveTo, lineTo);
    const double a = rootOfQuotient(-k[5], k[0]), b = rootOfQuotient(-k[5], k[2]);
    const double turn = LibraryConstants[LC_TWO_PI], least = LibraryConstants[LC_TRACE_STEP];
    // The larger the ellipse, the smaller the angle step, down to the least step allowed, so big
    // curves stay smooth without an unlimited number of points.
    double step = turn / (LibraryConstants[LC_ELLIPSE_STEPS] * std::fmax(a, b) + LibraryConstants[LC_FRAME_MARGIN]);
    if (step < least) step = least;
    // Dividing by the half axes first gives the parameter angle that the cosine and sine below
    // expect; on a stretched ellipse it differs from the direction of the point.
    double from = computeAngle(start.y / b, start.x / a), to = computeAngle(end.y / b, end.x / a);
    normalizeAngle(from);
    normalizeAngle(to);
    // The arc always runs towards growing angles: from 5.5 to 1.0 the end becomes about 7.28.
    // Equal start and end give the whole ellipse.
    if (to <= from) to += turn;
    tracePoint(t, t.moveTo, start.x, start.y);
    tracePoint(t, t.lineTo, a * computeCosine(from), b * computeSine(from));
    traceRun(t, from, to, step, [&](double theta) { return RealPoint{a * computeCosine(theta), b * computeSine(theta)}; });
    tracePoint(t, t.lineTo, end.x, end.y);
}

// The signs of the coefficients tell whether the branches open along x or along y. When neither
// pattern fits, only the straight line from start to end is drawn.
void traceHyperbolaArc(const double k[6], RealPoint start, RealPoint end, const Matrix4* matrix,
                       TracePointRoutine moveTo, TracePointRoutine lineTo) {
    const Tracer t = makeTracer(matrix, moveTo, lineTo);
    const double A = k[0], C = k[2], F = k[5];
    tracePoint(t, t.moveTo, start.x, start.y);
    if (F * A < 0.0 && F * C > 0.0) {
        const double a = std::sqrt(-F / A), b = std::sqrt(F / C);
        // Points are (a / cos u, b * tan u), so u = atan(y / b). Adding pi on the left branch
        // turns the cosine negative and leaves the tangent as it is, which puts the traced points
        // on that side.
        auto parameter = [&](const RealPoint& p) { return std::atan(p.y / b) + (p.x < 0.0 ? ANGLE_PI : 0.0); };
        traceRun(t, parameter(start), parameter(end), LibraryConstants[LC_TRACE_STEP],
                 [&](double u) { return RealPoint{a / computeCosine(u), computeTangent(u) * b}; });
    } else if (F * A > 0.0 && F * C < 0.0) {
        // The same scheme with x and y exchanged: pi is added for the lower branch.
        const double a = std::sqrt(F / A), b = std::sqrt(-F / C);
        auto parameter = [&](const RealPoint& p) { return std::atan(p.x / a) + (p.y < 0.0 ? ANGLE_PI : 0.0); };
        traceRun(t, parameter(start), parameter(end), LibraryConstants[LC_TRACE_STEP],
                 [&](double u) { return RealPoint{computeTangent(u) * a, b / computeCosine(u)}; });
    }
    tracePoint(t, t.lineTo, end.x, end.y);
}

void traceParabolaArc(const double k[6], RealPoint start, RealPoint end, const Matrix4* matrix,
                      TracePointRoutine moveTo, TracePointRoutine lineTo) {
    const Tracer t = makeTracer(matrix, moveTo, lineTo);
    const double A = k[0], C = k[2], D = k[3], E = k[4];
    const double step = LibraryConstants[LC_TRACE_STEP];
    tracePoint(t, t.moveTo, start.x, start.y);
    if (A != 0.0 && E != 0.0) {
        // Solves A x^2 + E y = 0 for y, so the run goes by x in even steps. With A = 1 and E = -4,
        // x = 2 gives y = 1.
        traceRun(t, start.x, end.x, step, [&](double x) { return RealPoint{x, -x * x * A / E}; });
    } else if (C != 0.0 && D != 0.0) {
        // The parabola that opens along x is stepped by y instead, since one x would belong to two
        // points.
        traceRun(t, start.y, end.y, step, [&](double y) { return RealPoint{-y * y * C / D, y}; });
    }
    tracePoint(t, t.lineTo, end.x, end.y);
}
