// The 3D interpreter's drawing entities: points, lines, arcs and conics,
// copious data, splines, surfaces, notes, leaders and dimensions.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gfxformat/gfxio.h"
#include "gfxformat/pass.h"
#include "gfxlib/decompose.h"
#include "gfxlib/interp.h"
#include "gfxlib/interp3d.h"
#include "kernel/kernel.h"

namespace {

Interp3DState& T3() { return interp3DState; }

// A negative c is the end of the input, so a truncated entity stops the reading loops just as '>'
// does.
bool isEnd(int c) { return c == '>' || c < 0; }
bool isFiniteValue(double v) { return std::isfinite(v); }

Vector4 point4(double x, double y, double z) { return Vector4{{x, y, z, 1.0}}; }

// Reads reals one at a time until n have come or the entity has ended.
// Answers how many came; empty fields give 0.0.
size_t readRealsInto(std::vector<double>& out, uint64_t n, const EntityContext& context) {
    // The count comes from the entity itself, so nothing is reserved for it: out grows with the
    // fields that arrive, and a claimed million in an entity of five values costs five entries.
    // Callers that need all n compare the answer with n.
    char text[NUMBER_TEXT_MAX + 1];
    size_t got = 0;
    while (got < n && !T3().entityEnded) {
        int length;
        int c = readNumberField(text, context, length);
        out.push_back(length != 0 ? convertReal(text, length) : 0.0);
        ++got;
        // The field that '>' closes is already stored and counted when this test ends the loop.
        if (isEnd(c)) break;
    }
    return got;
}

// A projected point list per model point, drawn view by view.
struct PointLists {
    // Owns the lists, one head per model point in the order of the add calls. A copy of the struct
    // would free them a second time, so it is used in place.
    std::vector<ProjectedPoint*> lists;
    ~PointLists() {
        for (ProjectedPoint* p : lists) freeProjectedPoints(p);
    }
    void add(double x, double y, double z, const EntityContext& context) {
        Vector4 p = point4(x, y, z);
        lists.push_back(projectPoint(p, context));
    }
    // The next view's element of every point; false when the views are used up.
    bool nextView(std::vector<ProjectedPoint*>& cursor, bool first) {
        // The cursor borrows nodes and leaves the heads alone, so the destructor can still free
        // whole lists. All cursors step together, which keeps the points of one stroke in the same
        // view. An empty set answers false, so callers may use cursor[0] without a test of their
        // own.
        if (first) cursor = lists;
        else
            for (ProjectedPoint*& c : cursor) c = c ? c->next : nullptr;
        for (ProjectedPoint* c : cursor)
            if (c == nullptr) return false;
        return !cursor.empty();
    }
};

void freeMatrices(ProjectionMatrix* m) {
    while (m) {
        // The link lies inside the node, so it is read before the node is freed.
        ProjectionMatrix* next = m->next;
        freeTracked(m);
        m = next;
    }
}

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!isFiniteValue(v[i])) return false;
    return true;
}

// The end takes the start's x or y where they differ by less than the tolerance, so an arc that
// nearly closes gets exactly equal ends. With a tolerance of 0.01, (2, 0) to (2.004, 0.003)
// becomes (2, 0) twice.
void snapArcEnds(RealPoint& start, RealPoint& end) {
    RealPoint p[2] = {start, end};
    snapPoints(p, 2, interpreterState.tolerance);
    start = p[0];
    end = p[1];
}

}  // namespace

// ---- conics --------------------------------------------------------------------------------------

int isConicDrawable(const Matrix4& m) {
    // Answers 1 when the x and y columns are perpendicular in the view, that is m00 * m01 + m10 *
    // m11 = 0. Divided by m01 * m11 this is the sum tested last: a turn of 30 degrees gives 0.866
    // / 0.866 + 0.5 / -0.5 = 0. The two tests before it catch the zeros that would give 0 / 0; a
    // division by zero that remains gives infinity, hence 0.
    const double m00 = m.m[0][0], m01 = m.m[0][1], m10 = m.m[1][0], m11 = m.m[1][1];
    if (m00 == 0.0 && (m10 == 0.0 || m11 == 0.0)) return 1;
    if (m01 == 0.0 && (m11 == 0.0 || m10 == 0.0)) return 1;
    return std::fabs(m00 / m11 + m10 / m01) < interpreterState.tolerance ? 1 : 0;
}

void projectConicArc(const double coefficients[6], RealPoint start, RealPoint end, double zt,
                     const EntityContext& context) {
    // For each view the conic is brought into its own axes, scaled there, turned and moved into
    // the view together with its ends, and emitted as one curve segment. A view that skews the
    // axes, or that yields a value that is not finite, goes to decomposeConicArc with move and
    // line routines instead.
    const int kind = classifyConic(coefficients);
    if (kind == CONIC_NONE) return;
    if (!std::isfinite(zt)) zt = 0.0;
    ProjectionMatrix* list = buildProjectionMatrices(context);
    for (ProjectionMatrix* pm = list; pm; pm = pm->next) {
        // The curve's plane is displaced by zt along the entity's z axis.
        Matrix4 m0 = pm->matrix;
        for (int i = 0; i < 4; ++i) m0.m[i][3] += m0.m[i][2] * zt;
        Matrix4 M = m0;
        double c[6];
        // alignConicAxes rewrites the coefficients, both ends and the matrix, so each view starts
        // from fresh copies. m0 stays unaligned because decomposeConicArc is given the original
        // coefficients and ends.
        std::memcpy(c, coefficients, sizeof c);
        RealPoint p1 = start, p2 = end;
        if (!isConicDrawable(M)) {
            decomposeConicArc(coefficients, start, end, &m0, drawMoveTo, drawLineTo);
            continue;
        }
        // From here on M maps the conic's own axes to the view, so its first two columns hold the
        // direction and scale of those axes.
        alignConicAxes(c, p1, p2, M);
        auto xyLength = [&M](int col) {
            const double x = M.m[0][col] * 1000.0, y = M.m[1][col] * 1000.0;
            return std::sqrt(x * x + y * y) * 0.001;
        };
        const double sx = xyLength(0), sy = xyLength(1);
        // With perpendicular columns either test means a mirrored view. They cover each other's
        // zeros: after a quarter turn M00 and M11 are 0 and the second product decides alone.
        const double sign = (M.m[0][0] * M.m[1][1] < 0.0 || M.m[0][1] * M.m[1][0] > 0.0) ? -1.0 : 1.0;
        double &A = c[0], &B = c[1], &C = c[2], &D = c[3], &E = c[4], &F = c[5];
        if (kind == CONIC_ELLIPSE) {
            // The aligned form is A x^2 + C y^2 + F = 0, so the half axes are sqrt(-F / A) and
            // sqrt(-F / C) before scaling. 4x^2 + 9y^2 - 36 = 0 at scale 2 gives a = 6, b = 4 and
            // the coefficients 1/36, 0, 1/16, 0, 0, -1.
            const double a = std::sqrt(-F / A) * sx, b = std::sqrt(-F / C) * sy;
            const double n[6] = {1 / (a * a), 0, 1 / (b * b), 0, 0, -1};
            std::memcpy(c, n, sizeof c);
        } else if (kind == CONIC_HYPERBOLA) {
            // The signs tell which axis the hyperbola opens along and keep both roots real. -x^2 +
            // y^2 + 1 = 0 opens along x and comes here; -x^2 + y^2 - 1 = 0 opens along y and takes
            // the other branch.
            if (F * A < 0.0 && C * F > 0.0) {
                const double a = std::sqrt(-F / A) * sx, b = std::sqrt(F / C) * sy;
                const double n[6] = {1 / (a * a), 0, -1 / (b * b), 0, 0, -1};
                std::memcpy(c, n, sizeof c);
            } else {
                const double a = std::sqrt(F / A) * sx, b = std::sqrt(-F / C) * sy;
                const double n[6] = {-1 / (a * a), 0, 1 / (b * b), 0, 0, -1};
                std::memcpy(c, n, sizeof c);
            }
        } else if (A != 0.0) {
            A = A * sx * sx;
            E = E * sy;
        } else {
            C = C * sy * sy;
            D = D * sign * sx;
        }
        const double t = sign * sx;
        double co = M.m[0][0] / t, si = M.m[1][0] / t;
        // Negating both is a half turn, which leaves a centred ellipse or hyperbola unchanged.
        if (co < 0.0) co = -co, si = -si;
        const double s = -si;
        // Puts x = co * X - s * Y and y = s * X + co * Y into the conic, which brings back an xy
        // term unless A equals C or the turn is a multiple of a quarter. The results go to new
        // names first because several of them need the old A, C, D and E.
        const double a2 = co * co * A + s * s * C, b2 = 2 * (C - A) * s * co, c2 = s * s * A + co * co * C;
        const double d2 = s * E + co * D, e2 = co * E - s * D;
        A = a2, B = b2, C = c2, D = d2, E = e2;
        const double tx = M.m[0][3], ty = M.m[1][3];
        const double dOld = D, eOld = E;
        // Replaces x by x - tx and y by y - ty; F needs the linear terms from before the move,
        // hence dOld and eOld. A circle of radius 2 is 0.25x^2 + 0.25y^2 - 1; moved by tx = 3 it
        // gets D = -1.5 and F = 0.25 * 9 - 1 = 1.25.
        D = -2 * A * tx - B * ty + dOld;
        E = -2 * C * ty - B * tx + eOld;
        F = (A * tx + B * ty - dOld) * tx + (C * ty - eOld) * ty + F;
        // p1 and p2 are already in the conic's axes, which is what the aligned M expects.
        Vector4 S{{p1.x, p1.y, 0, 1}}, Q{{p2.x, p2.y, 0, 1}};
        transformVector(S, M);
        transformVector(Q, M);
        // An axis seen end on has length 0 in the view, and 1 / (a * a) then becomes infinite.
        if (!allFinite(c, 6) || !isFiniteValue(S.v[0]) || !isFiniteValue(S.v[1]) || !isFiniteValue(Q.v[0]) || !isFiniteValue(Q.v[1])) {
            decomposeConicArc(coefficients, start, end, &m0, drawMoveTo, drawLineTo);
            continue;
        }
        Vector4 u{{M.m[0][0], M.m[1][0], M.m[2][0], 0}}, v{{M.m[0][1], M.m[1][1], M.m[2][1], 0}},
            w{{M.m[0][2], M.m[1][2], M.m[2][2], 0}};
        normalizeVector(u), normalizeVector(v), normalizeVector(w);
        // The cross product of the x and y directions is compared with the z direction to learn
        // whether the view keeps the handedness of the axes.
        const double n[3] = {u.v[1] * v.v[2] - u.v[2] * v.v[1], u.v[2] * v.v[0] - u.v[0] * v.v[2],
                             u.v[0] * v.v[1] - u.v[1] * v.v[0]};
        bool same = true;
        for (int i = 0; i < 3; ++i)
            if (!(std::fabs(n[i] - w.v[i]) < TOLERANCE_3D)) same = false;
        // A change of handedness or a mirrored view reverses the sense of travel round the curve,
        // so the ends are exchanged to keep the same part of it.
        if (same && sign >= 0) emitCurveSegmentReal(c, S.v[0], S.v[1], Q.v[0], Q.v[1]);
        else emitCurveSegmentReal(c, Q.v[0], Q.v[1], S.v[0], S.v[1]);
        // The segment went out without drawMoveTo or drawLineTo, so the pen state is set here by
        // hand.
        T3().penUp = true;
    }
    freeMatrices(list);
}

// ---- B-splines and patches -------------------------------------------------------------------------

double bsplineBasis(double t, const double* knots, int k, int i) {
    // k is the order, degree + 1. The half-open span gives a t on an inner knot to one span alone,
    // and makes every basis value 0 at the last knot. Repeated knots have zero width; their term
    // is left out below instead of dividing by 0.
    if (k <= 1) return knots[i] <= t && t < knots[i + 1] ? 1.0 : 0.0;
    double n = 0.0;
    if (knots[i + k - 1] - knots[i] != 0.0)
        n = (t - knots[i]) * bsplineBasis(t, knots, k - 1, i) / (knots[i + k - 1] - knots[i]);
    if (knots[i + k] - knots[i + 1] != 0.0)
        n += (knots[i + k] - t) * bsplineBasis(t, knots, k - 1, i + 1) / (knots[i + k] - knots[i + 1]);
    return n;
}

// The recursion above computed bottom-up: the values of one order from those of
// the order below, each once (knots holds count + order entries).
void bsplineBasisAll(double t, const double* knots, int order, int count, double* out) {
    const int width = count + order - 1;
    std::vector<double> level(static_cast<size_t>(width));
    // Order 1 marks the span that holds t. For order 2, two controls, knots 0, 0, 1, 1 and t =
    // 0.25 this gives 0, 1, 0, and the pass for k = 2 turns it into 0.75 and 0.25.
    for (int i = 0; i < width; ++i) level[i] = knots[i] <= t && t < knots[i + 1] ? 1.0 : 0.0;
    for (int k = 2; k <= order; ++k) {
        // i must ascend: level[i] is overwritten while level[i + 1] still holds the value of the
        // order below. Each pass has one valid entry fewer, and count of them are left after the
        // last.
        for (int i = 0; i + k <= width; ++i) {
            double n = 0.0;
            if (knots[i + k - 1] - knots[i] != 0.0) n = (t - knots[i]) * level[i] / (knots[i + k - 1] - knots[i]);
            if (knots[i + k] - knots[i + 1] != 0.0)
                n += (knots[i + k] - t) * level[i + 1] / (knots[i + k] - knots[i + 1]);
            level[i] = n;
        }
    }
    for (int i = 0; i < count; ++i) out[i] = level[i];
}

void evaluateRationalBSpline(Vector4& point, double t, int order, int k, const double* knots,
                             const double* weights, const double* controls) {
    // k is the highest control index, so there are k + 1 controls, each with a weight and three
    // coordinates. Where no basis value is set, as at the last knot, den is 0 and the point
    // becomes the origin.
    std::vector<double> basis(static_cast<size_t>(k) + 1);
    bsplineBasisAll(t, knots, order, k + 1, basis.data());
    double den = 0.0, sum[3] = {0, 0, 0};
    for (int i = 0; i <= k; ++i) {
        const double nw = basis[i] * weights[i];
        den += nw;
        for (int a = 0; a < 3; ++a) sum[a] += nw * controls[3 * i + a];
    }
    for (int a = 0; a < 3; ++a) point.v[a] = den != 0.0 ? sum[a] / den : 0.0;
    point.v[3] = 1.0;
}

double evaluateBicubicPatch(double u, double v, const double* coefficients, double originU, double originV) {
    const double du = u - originU, dv = v - originV;
    double sum = 0.0, pv = 1.0;
    // Entry 4 * j + i belongs to du^i * dv^j, so entry 6 is multiplied by du^2 * dv. The powers
    // are built up by one multiplication per step.
    for (int j = 0; j < 4; ++j, pv *= dv) {
        double pu = 1.0;
        for (int i = 0; i < 4; ++i, pu *= du) sum += coefficients[4 * j + i] * pu * pv;
    }
    return sum;
}

// ---- geometry handlers ------------------------------------------------------------------------------

int handlePoint(EntityContext& context) {
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    double f[3] = {};
    readReals(f, 3, context);
    setEntityPen(a, context);
    const double h = POINT_CROSS_HALF;
    // The first two points are the ends of the cross's arm along x, the last two those of its arm
    // along y.
    Vector4 p[4] = {point4(f[0] + h, f[1], f[2]), point4(f[0] - h, f[1], f[2]), point4(f[0], f[1] + h, f[2]),
                    point4(f[0], f[1] - h, f[2])};
    PointChain* chain = newPointChain(p[0], context);
    PointChain* cell = chain;
    // appendPointChain answers the new last cell; the head stays in chain, since drawing and
    // freeing start from it.
    for (int i = 1; i < 4; ++i) cell = appendPointChain(p[i], cell, context);
    drawPointChain(chain, 1);
    freePointChain(chain);
    return 0;
}

int handleLine(EntityContext& context) {
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    double f[6] = {};
    readReals(f, 6, context);
    PointLists pts;
    pts.lists.reserve(2);
    pts.add(f[0], f[1], f[2], context);
    pts.add(f[3], f[4], f[5], context);
    setEntityPen(a, context);
    std::vector<ProjectedPoint*> cur;
    for (bool first = true; pts.nextView(cur, first); first = false) {
        drawMoveTo(cur[0]->x, cur[0]->y);
        drawLineTo(cur[1]->x, cur[1]->y);
    }
    return 0;
}

int handleCircularArc(EntityContext& context) {
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    double f[7] = {};
    readReals(f, 7, context);
    RealPoint start{f[3], f[4]}, end{f[5], f[6]};
    snapArcEnds(start, end);
    setEntityPen(a, context);
    setEntityBrush(a, 9);
    const double cx = f[1], cy = f[2];
    // The radius comes from the start point alone; the end point does not alter it. Centre (1, 2)
    // and start (4, 6) give r = 5 and the coefficients 1, 0, 1, -2, -4, -20.
    const double r = std::sqrt((start.x - cx) * (start.x - cx) + (start.y - cy) * (start.y - cy));
    // Written as a negation so that a NaN radius is turned away as well.
    if (!(r > interpreterState.tolerance)) return 0;
    const double c[6] = {1, 0, 1, -2 * cx, -2 * cy, cx * cx - r * r + cy * cy};
    projectConicArc(c, start, end, f[0], context);
    return 0;
}

int handleConicArc(EntityContext& context) {
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    double f[11] = {};
    readReals(f, 11, context);
    RealPoint start{f[7], f[8]}, end{f[9], f[10]};
    snapArcEnds(start, end);
    setEntityPen(a, context);
    setEntityBrush(a, 9);
    // The form number must agree with the class computed from the coefficients: 1 ellipse, 2
    // hyperbola, 3 parabola. A degenerate conic with form 0 passes this test but is dropped at the
    // start of projectConicArc.
    if (classifyConic(f) == a.field[ATTR_FORM]) projectConicArc(f, start, end, f[6], context);
    return 0;
}

int handleCopiousData(EntityContext& context) {
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    int32_t longs[2] = {0, 0};
    readLongs(longs, 2, context);
    const int32_t ip = longs[0];
    const uint64_t n = longs[1] > 0 ? static_cast<uint64_t>(longs[1]) : 0;
    std::vector<double> v;
    PointLists pts;
    // ip sets the layout: 1 is one shared z followed by x, y pairs, 2 is x, y, z triples, and 3 is
    // groups of six of which the first three are used. With another value no points are collected
    // and nothing is drawn.
    if (ip == 1) {
        double zt = 0.0;
        if (readRealsInto(v, 1, context) == 1) zt = v[0];
        v.clear();
        readRealsInto(v, 2 * n, context);
        for (size_t i = 0; i + 1 < v.size(); i += 2) pts.add(v[i], v[i + 1], zt, context);
    } else if (ip == 2 || ip == 3) {
        const size_t stride = ip == 2 ? 3 : 6;
        readRealsInto(v, stride * n, context);
        // A cut-off last group still counts if its x, y and z arrived: nine values with a stride
        // of 6 give two points.
        for (size_t i = 0; i + 2 < v.size() && i + stride <= v.size() + (stride - 3); i += stride)
            pts.add(v[i], v[i + 1], v[i + 2], context);
    }
    skipEntity();
    if (pts.lists.empty()) return 0;
    const size_t count = pts.lists.size();
    const int16_t form = a.field[ATTR_FORM];
    const bool segments = form == 20 || form == 21 || form == 31 || form == 32 || form == 34 || form == 37;
    if (form != 40 && !segments) setEntityPen(a, context);
    std::vector<ProjectedPoint*> cur;
    for (bool first = true; pts.nextView(cur, first); first = false) {
        if (form == 40) {
            setEntityPen(a, context);
            // Point 0 is passed over, so the strokes run from 1 to 2, from 3 to 4 and so on; the
            // segment forms below pair 0 with 1 and 2 with 3.
            for (size_t i = 1; i < count; ++i)
                if (i % 2 == 1) drawMoveTo(cur[i]->x, cur[i]->y);
                else drawLineTo(cur[i]->x, cur[i]->y);
        } else if (form == 13) {
            for (size_t i = 0; i + 4 <= count; i += 2) {
                // Exchanging the last two makes the curves join: the first uses points 0, 1, 3, 2
                // and the next 2, 3, 5, 4, so even points lie on the curve and odd ones are
                // handles.
                const size_t k[4] = {i, i + 1, i + 3, i + 2};
                double b[8];
                for (int j = 0; j < 4; ++j) b[2 * j] = cur[k[j]]->x, b[2 * j + 1] = cur[k[j]]->y;
                if (allFinite(b, 8)) emitBezierReal(b);
            }
        } else if (segments) {
            setEntityPen(a, context);
            for (size_t i = 0; i < count; ++i)
                if (i % 2 == 0) drawMoveTo(cur[i]->x, cur[i]->y);
                else drawLineTo(cur[i]->x, cur[i]->y);
        } else {
            drawMoveTo(cur[0]->x, cur[0]->y);
            for (size_t i = 1; i < count; ++i) drawLineTo(cur[i]->x, cur[i]->y);
        }
    }
    return 0;
}

// Reads on to the entity nested next in this one and dispatches it; nothing
// when this entity ends first.
static void dispatchFollowingEntity(EntityContext& context) {
    // At most one nested entity is dispatched. Its handler may read its own attributes into the
    // shared T3().attributes, so callers must not rely on theirs afterwards.
    for (;;) {
        int c = readEntityChar();
        if (c == '<') {
            dispatchEntity(context);
            return;
        }
        if (isEnd(c)) return;
    }
}

int handlePlane(EntityContext& context) {
    readEntityAttributes(T3().attributes, context);
    double f[5] = {};
    readReals(f, 5, context);
    // The plane itself leaves no mark; a positive fifth value lets the entity nested in it be
    // drawn.
    if (f[4] > 0.0) {
        dispatchFollowingEntity(context);
    }
    return 0;
}

int handleTabulatedCylinder(EntityContext& context) {
    readEntityAttributes(T3().attributes, context);
    double f[4] = {};
    readReals(f, 4, context);
    // The four reals are read to get past them; what is drawn is the nested entity.
    dispatchFollowingEntity(context);
    return 0;
}

int handleSplineCurve(EntityContext& context) {
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    int32_t longs[4] = {};
    readLongs(longs, 4, context);
    const uint64_t n = longs[3] > 0 ? static_cast<uint64_t>(longs[3]) : 0;
    std::vector<double> v;
    // The n + 1 parameter values are read only to reach the coefficients, and are cleared before
    // use.
    readRealsInto(v, n + 1, context);
    PointLists pts;
    for (uint64_t g = 0; g <= n && !T3().entityEnded; ++g) {
        v.clear();
        // Of each group of twelve, entries 0, 4 and 8 become a point, so nine values are enough.
        // The curve is drawn as straight lines through these points.
        if (readRealsInto(v, 12, context) < 9) break;
        pts.add(v[0], v[4], v[8], context);
    }
    skipEntity();
    std::vector<ProjectedPoint*> cur;
    for (bool first = true; pts.nextView(cur, first); first = false) {
        setEntityPen(a, context);
        drawMoveTo(cur[0]->x, cur[0]->y);
        for (size_t i = 1; i < cur.size(); ++i) drawLineTo(cur[i]->x, cur[i]->y);
    }
    return 0;
}

namespace {

// One line of a patch: the parameter from `from` to `to` in quarter steps.
void drawSurfaceLine(const double* coefficients, bool alongV, double fixed, double from, double to, double originU,
                     double originV, const EntityContext& context) {
    // From 0 to 1 the chain gets the points 0, 0.25, 0.5, 0.75 and 1. The first comes from
    // newPointChain, which is why the loop appends nothing at step 0, and the last is evaluated at
    // `to` itself so that rounding in t cannot move it.
    const double step = (to - from) * 0.25;
    auto at = [&](double t, Vector4& p) {
        const double u = alongV ? fixed : t, v = alongV ? t : fixed;
        p = point4(evaluateBicubicPatch(u, v, coefficients, originU, originV),
                   evaluateBicubicPatch(u, v, coefficients + 16, originU, originV),
                   evaluateBicubicPatch(u, v, coefficients + 32, originU, originV));
    };
    Vector4 p;
    at(from, p);
    PointChain* chain = newPointChain(p, context);
    PointChain* cell = chain;
    double t = from;
    for (int steps = 0; steps < SURFACE_LINE_STEPS_MAX && t < to; ++steps) {
        at(t, p);
        if (steps > 0) cell = appendPointChain(p, cell, context);
        const double next = t + step;
        // Stops when the step is NaN or too small to change t.
        if (!(next > t)) break;
        t = next;
    }
    at(to, p);
    appendPointChain(p, cell, context);
    drawPointChain(chain, 0);
    freePointChain(chain);
}

}  // namespace

int handleSplineSurface(EntityContext& context) {
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    int32_t longs[4] = {};
    readLongs(longs, 4, context);
    const uint64_t m = longs[2] > 0 ? static_cast<uint64_t>(longs[2]) : 0;
    const uint64_t n = longs[3] > 0 ? static_cast<uint64_t>(longs[3]) : 0;
    std::vector<double> tu, tv, patch;
    bool full = readRealsInto(tu, m + 1, context) == m + 1;
    // The test of full comes first, so after a short tu nothing more is taken as tv.
    full = full && readRealsInto(tv, n + 1, context) == n + 1;
    if (full && m > 0 && n > 0) {
        setEntityPen(a, context);
        for (uint64_t i = 0; i < m && !T3().entityEnded; ++i)
            for (uint64_t j = 0; j < n && !T3().entityEnded; ++j) {
                patch.clear();
                if (readRealsInto(patch, 48, context) < 48) break;
                // A patch draws its edges at tu[i] and tv[j]; the opposite edges are those of the
                // next patches. Its 48 values are 16 each for x, y and z, with the lower parameter
                // bounds as origin.
                drawSurfaceLine(patch.data(), true, tu[i], tv[j], tv[j + 1], tu[i], tv[j], context);
                drawSurfaceLine(patch.data(), false, tv[j], tu[i], tu[i + 1], tu[i], tv[j], context);
            }
        patch.clear();
        readRealsInto(patch, 48, context);
    }
    skipEntity();
    return 0;
}

int handleBSplineCurve(EntityContext& context) {
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    int32_t longs[6] = {};
    readLongs(longs, 6, context);
    // 64-bit values keep sums such as k + degree + 2 from overflowing when k is near the 32-bit
    // limit.
    const int64_t k = longs[0], degree = longs[1];
    bool ok = k >= 0 && degree >= 0 && degree <= BSPLINE_DEGREE_MAX;
    std::vector<double> knots, weights, controls, range;
    // k + 1 controls of order degree + 1 need k + degree + 2 knots: k = 3 and degree 3 give 8
    // knots, 4 weights and 12 coordinates. If one of these lists is short, nothing is drawn.
    if (ok) ok = readRealsInto(knots, static_cast<uint64_t>(k + degree + 2), context) == uint64_t(k + degree + 2);
    if (ok) ok = readRealsInto(weights, static_cast<uint64_t>(k + 1), context) == uint64_t(k + 1);
    if (ok) ok = readRealsInto(controls, static_cast<uint64_t>(3 * (k + 1)), context) == uint64_t(3 * (k + 1));
    double v01[2] = {0.0, 0.0};
    if (ok) {
        readRealsInto(range, 2, context);
        for (size_t i = 0; i < range.size(); ++i) v01[i] = range[i];
    }
    skipEntity();
    if (!ok) return 0;
    const double v0 = v01[0], v1 = v01[1];
    const int order = static_cast<int>(degree) + 1;
    const int kk = static_cast<int>(k);
    double step = BSPLINE_STEP;
    // A long range gets a wider step, so the step limit does not cut the curve off before its end.
    if ((v1 - v0) / step > CURVE_STEPS_MAX) step = (v1 - v0) / CURVE_STEPS_MAX;
    Vector4 p;
    evaluateRationalBSpline(p, v0, order, kk, knots.data(), weights.data(), controls.data());
    PointChain* chain = newPointChain(p, context);
    PointChain* cell = chain;
    double t = v0;
    for (uint32_t steps = 0; steps < CURVE_STEPS_MAX; ++steps) {
        const double next = t + step;
        // Leaves the loop before v1, whose point is added afterwards, and also when the step no
        // longer changes t.
        if (!(next > t) || !(next < v1)) break;
        t = next;
        evaluateRationalBSpline(p, t, order, kk, knots.data(), weights.data(), controls.data());
        cell = appendPointChain(p, cell, context);
    }
    // Every basis value is 0 at the last knot, which would send the final point to the origin.
    // With a last knot of 1 and v1 = 1 the curve therefore ends at 0.99.
    const double last = knots.back() > v1 ? v1 : v1 - 0.01;
    evaluateRationalBSpline(p, last, order, kk, knots.data(), weights.data(), controls.data());
    appendPointChain(p, cell, context);
    drawPointChain(chain, 0);
    freePointChain(chain);
    return 0;
}
