// Real-number helpers of the drawing library: sine, cosine and tangent with a
// dead band around zero, the angle of a point, angle normalisation, 4 x 4
// matrices, the snapping of nearly equal coordinates, and the conic routines
// that the arc tracer and the 3D pass share.
#pragma once

#include <cstdint>

// The library's block of 8-byte reals. The first four are the interpreter's
// defaults (device units, zero, the frame margin, the device extent); the rest
// are the values the decomposition works with, in the order they are kept.
constexpr double LibraryConstants[] = {
    1.0, 0.0, 10.0, 65535.0,
    0.0, 0.25, 0.5, 1.0, 2.0, 4.0, 4.5, 6.0, 8.0, 9.25, 10.0, 10.5, 12.0, 13.0, 13.5, 14.0,
    14.5, 14.75, 15.0, 16.0, 17.0, 18.0, 18.75, 19.5, 19.75, 20.0,
    1.0 / 15.0, 1.0 / 20.0, 0.3, 3.0, -2.0, 3.141592654, 1.0 / 180.0, 6.28318530718, 3.81e-06,
};

// Indices of the entries the code reads by name.
enum LibraryConstant : int {
    LC_DEVICE_UNITS = 0,
    LC_ZERO = 1,
    LC_FRAME_MARGIN = 2,
    LC_DEVICE_EXTENT = 3,
    LC_HALF = 6,
    LC_DEGREE_STEP = 10,   // 4.5 degrees: the circular corner step
    LC_ELLIPSE_STEPS = 25,  // 18: steps per unit of radius of the ellipse tracer
    LC_FIFTEENTH = 30,
    LC_TWENTIETH = 31,
    LC_TRACE_STEP = 32,
    LC_THREE = 33,
    LC_MINUS_TWO = 34,
    LC_PI = 35,
    LC_ONE_180TH = 36,
    LC_TWO_PI = 37,
    LC_EPSILON = 38,
};
static_assert(sizeof(LibraryConstants) / sizeof(double) == 39, "the constant block's size");

constexpr double GEOMETRY_EPSILON = LibraryConstants[LC_EPSILON];
// The angle routines' pi and half pi, held to more places than the degree one.
constexpr double ANGLE_PI = 3.14159265359;
constexpr double ANGLE_HALF_PI = 1.570796326795;
// computeTangent's answer when the cosine is 0.
constexpr double TANGENT_INFINITE = 1e10;

struct RealPoint {
    double x = 0.0;
    double y = 0.0;
};

// Row-major 4 x 4 matrix; points are column vectors (x, y, z, w).
struct Matrix4 {
    double m[4][4] = {};
};
struct Vector4 {
    double v[4] = {};
};

extern const Matrix4 IdentityMatrix;

// ---- trigonometry and angles --------------------------------------------------
double computeSine(double angle);
double computeCosine(double angle);
double computeTangent(double angle);
double computeAngle(double y, double x);
// Brings the angle into [0, 2 pi); a non-finite angle becomes 0.
void normalizeAngle(double& angle);
double degreesToRadians(double degrees);

// ---- matrices ------------------------------------------------------------------
void copyMatrix(Matrix4& to, const Matrix4& from);
void copyVector(Vector4& to, const Vector4& from);
// out = a . b; out may be a or b.
void multiplyMatrix(Matrix4& out, const Matrix4& a, const Matrix4& b);
// out = m . v; out may be v.
void multiplyMatrixVector(Vector4& out, const Matrix4& m, const Vector4& v);
// v = m . v in place.
void transformVector(Vector4& v, const Matrix4& m);

// Coordinates below eps in magnitude become 0; then each point takes the x or
// y of the point before it when they differ by less than eps.
void snapPoints(RealPoint* points, uint32_t count, double eps);

// ---- conics A x^2 + B xy + C y^2 + D x + E y + F = 0 (coefficients A..F) -----------
constexpr int CONIC_NONE = 0;
constexpr int CONIC_ELLIPSE = 1;
constexpr int CONIC_HYPERBOLA = 2;
constexpr int CONIC_PARABOLA = 3;

int classifyConic(const double coefficients[6]);
int isPointOnConic(const double coefficients[6], const RealPoint& point);
void rotatePoint(RealPoint& point, double angle);
void rotateConicToAxes(double coefficients[6], double& theta);
// For a conic without its xy term.
void conicCentre(double coefficients[6], RealPoint& centre);
// Brings the conic and both end points into the conic's own axes and composes
// the change of axes into m. Answers 1.
int alignConicAxes(double coefficients[6], RealPoint& start, RealPoint& end, Matrix4& m);
