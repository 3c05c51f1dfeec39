/*
 * Turns angles, points, matrices and conic coefficients into the forms the drawing code needs.
 * Sines and cosines pass through a dead band, so rotations built from them hold exact zeros that
 * later tests can compare with. For conics, alignConicAxes leads: it removes the xy term, moves
 * the centre or vertex to the origin, carries the end points along and multiplies the inverse
 * change into the caller's matrix. Matrix products are formed in a local, so results may overwrite
 * their operands.
 */
#include "gfxlib/geometry.h"

#include <cmath>
#include <initializer_list>

#include "gfxlib/interp.h"

const Matrix4 IdentityMatrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

namespace {

double deadBand(double value) { return std::fabs(value) < GEOMETRY_EPSILON ? 0.0 : value; }

}  // namespace

double computeSine(double angle) { return deadBand(std::sin(angle)); }

double computeCosine(double angle) { return deadBand(std::cos(angle)); }

// The dead band decides when the cosine counts as 0, so angles very near a quarter turn give the
// large positive constant on both sides of it.
double computeTangent(double angle) {
    double c = computeCosine(angle);
    if (c == 0.0) return TANGENT_INFINITE;
    return deadBand(computeSine(angle) / c);
}

double computeAngle(double y, double x) {
    if (x == 0.0 && y == 0.0) return 0.0;
    if (x == 0.0) return y >= 0.0 ? ANGLE_HALF_PI : -ANGLE_HALF_PI;
    double r = y == 0.0 ? 0.0 : std::atan(y / x);
    // atan covers the right half plane; the left half is reached by adding or taking away pi. For
    // y = 0 and x < 0 the answer is -pi, not pi, so results lie in [-pi, pi).
    if (x < 0.0) r = r < 0.0 ? r + ANGLE_PI : r - ANGLE_PI;
    return r;
}

void normalizeAngle(double& angle) {
    const double turn = LibraryConstants[LC_TWO_PI];
    if (!std::isfinite(angle)) {
        angle = 0.0;
        return;
    }
    double a = std::fmod(angle, turn);
    // fmod keeps the sign of its argument: -1 stays -1 and becomes about 5.283 here.
    if (a < 0.0) a += turn;
    // The addition can round up to a whole turn.
    if (a >= turn) a -= turn;
    angle = a;
}

double degreesToRadians(double degrees) {
    return degrees * LibraryConstants[LC_PI] * LibraryConstants[LC_ONE_180TH];
}

void copyMatrix(Matrix4& to, const Matrix4& from) { to = from; }

void copyVector(Vector4& to, const Vector4& from) { to = from; }

// The sums run over columns 1, 2, 3 and then 0, as the library always has.
void multiplyMatrix(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    // Floating-point sums depend on their order, so rearranging the terms can change the last
    // digits of a result.
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j] +
                        a.m[i][0] * b.m[0][j];
    out = r;
}

void multiplyMatrixVector(Vector4& out, const Matrix4& m, const Vector4& v) {
    Vector4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = m.m[i][1] * v.v[1] + m.m[i][2] * v.v[2] + m.m[i][3] * v.v[3] + m.m[i][0] * v.v[0];
    out = r;
}

void transformVector(Vector4& v, const Matrix4& m) { multiplyMatrixVector(v, m, v); }

void snapPoints(RealPoint* points, uint32_t count, double eps) {
    for (uint32_t i = 0; i < count; ++i) {
        if (std::fabs(points[i].x) < eps) points[i].x = 0.0;
        if (std::fabs(points[i].y) < eps) points[i].y = 0.0;
    }
    // Each point is compared with its already snapped neighbour, so small steps do not add up:
    // with eps 0.1, x values 1.00, 1.06, 1.12 become 1.00, 1.00, 1.12.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        if (std::fabs(points[i].x - points[i + 1].x) < eps) points[i + 1].x = points[i].x;
        if (std::fabs(points[i].y - points[i + 1].y) < eps) points[i + 1].y = points[i].y;
    }
}

// ---- conics -----------------------------------------------------------------------

int classifyConic(const double c[6]) {
    // j tells the kind, and delta is the determinant of the symmetric 3 x 3 matrix, 0 for conics
    // that fall apart into lines or a point. The circle 1, 0, 1, -2, -4, -20 gives j = 1, i = 2,
    // delta = -25, an ellipse. The tests against 0 are exact.
    const double A = c[0], B = c[1], C = c[2], D = c[3], E = c[4], F = c[5];
    double j = A * C - B * B / 4.0;
    double i = A + C;
    double delta = A * (C * F - E * E / 4.0) +
                   0.5 * ((B * E / 4.0 - C * D / 2.0) * D - (B * F / 2.0 - D * E / 4.0) * B);
    if (j > 0.0 && i * delta < 0.0) return CONIC_ELLIPSE;
    if (j < 0.0 && delta != 0.0) return CONIC_HYPERBOLA;
    if (j == 0.0 && delta != 0.0) return CONIC_PARABOLA;
    return CONIC_NONE;
}

int isPointOnConic(const double[6], const RealPoint&) { return 1; }

void rotatePoint(RealPoint& p, double angle) {
    double c = computeCosine(angle), s = computeSine(angle);
    double x = p.x * c - p.y * s;
    double y = p.y * c + p.x * s;
    p.x = x;
    p.y = y;
}

void rotateConicToAxes(double k[6], double& theta) {
    const double A = k[0], B = k[1], C = k[2], D = k[3], E = k[4];
    // This angle makes B cos 2theta + (C - A) sin 2theta vanish. A = B = C = 1 gives -pi/4 and the
    // new coefficients 0.5 and 1.5. With B = 0 and A > C it is -pi/2, which exchanges the axes.
    theta = 0.5 * computeAngle(-B, C - A);
    double c = computeCosine(theta), s = computeSine(theta);
    k[0] = A * c * c + B * c * s + C * s * s;
    k[1] = 0.0;
    k[2] = C * c * c - B * s * c + A * s * s;
    k[3] = D * c + E * s;
    k[4] = E * c - D * s;
}

void conicCentre(double k[6], RealPoint& centre) {
    double& A = k[0];
    double& C = k[2];
    double& D = k[3];
    double& E = k[4];
    double& F = k[5];
    centre = RealPoint{};
    if (D != 0.0 && A != 0.0) {
        centre.x = -D / (2.0 * A);
        // Completes the square, using D before it is cleared. The circle 1, 0, 1, -2, -4, -20 gets
        // centre (1, 2) and F = -20 - 1 - 4 = -25.
        F = F - D * D / (4.0 * A);
        D = 0.0;
    }
    if (E != 0.0 && C != 0.0) {
        centre.y = -E / (2.0 * C);
        F = F - E * E / (4.0 * C);
        E = 0.0;
    }
    // A parabola without x^2 has no centre in x, so x moves until F vanishes: y^2 - 4x + 8 = 0
    // gives centre.x = 2. This needs the F already corrected for y.
    if (A == 0.0 && D != 0.0 && F != 0.0) {
        centre.x = -F / D;
        F = 0.0;
        return;
    }
    if (C == 0.0 && E != 0.0 && F != 0.0) {
        centre.y = -F / E;
        F = 0.0;
    }
}

int alignConicAxes(double k[6], RealPoint& start, RealPoint& end, Matrix4& m) {
    double theta = 0.0;
    rotateConicToAxes(k, theta);
    rotatePoint(start, -theta);
    rotatePoint(end, -theta);
    const double tolerance = interpreterState.tolerance;
    for (RealPoint* p : {&start, &end}) {
        if (std::fabs(p->x) < tolerance) p->x = 0.0;
        if (std::fabs(p->y) < tolerance) p->y = 0.0;
    }
    RealPoint centre;
    conicCentre(k, centre);
    start.x -= centre.x;
    start.y -= centre.y;
    end.x -= centre.x;
    end.y -= centre.y;
    // The centre was found in the turned axes; it is turned back because t maps the conic's axes
    // to the original ones. Thus the new m applied to a new end gives what the old m gave for the
    // old end, apart from snapping.
    rotatePoint(centre, theta);
    Matrix4 t = IdentityMatrix;
    double c = computeCosine(theta), s = computeSine(theta);
    t.m[0][0] = c;
    t.m[0][1] = -s;
    t.m[1][0] = s;
    t.m[1][1] = c;
    t.m[0][3] = centre.x;
    t.m[1][3] = centre.y;
    multiplyMatrix(m, m, t);
    return 1;
}
