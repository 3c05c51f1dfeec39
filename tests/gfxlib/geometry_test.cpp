/*
 * Checks the angle, matrix and conic helpers on small inputs whose results can be worked out by
 * hand, comparing exactly where a result must be exact and with a tolerance where rounding enters.
 * Several helpers rewrite their arguments in place, so the tests keep copies of what they need
 * afterwards. The last tests cover the identity shortcut: noteIdentityMatrices marks which
 * matrices of an EntityContext are the identity, and applyContextMatrix is then given the mark
 * that belongs to its matrix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "gfxlib/geometry.h"
#include "gfxlib/interp.h"
#include "gfxlib/interp3d.h"

namespace {

constexpr double PI = 3.14159265358979323846;
const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The double nearest pi is not pi, so a plain sine of PI is about 1.2e-16 and a plain cosine of PI
// / 2 about 6e-17. The exact comparisons with 0.0 hold because such values are flattened to zero.
TEST(Geometry, TrigonometryHasADeadBandAroundZero) {
    EXPECT_EQ(computeSine(PI), 0.0);
    EXPECT_EQ(computeCosine(PI / 2), 0.0);
    EXPECT_EQ(computeTangent(PI / 2), 1e10);  // the cosine falls inside the band
    EXPECT_EQ(computeTangent(PI), 0.0);
    EXPECT_DOUBLE_EQ(computeTangent(PI / 4), 1.0);
    EXPECT_DOUBLE_EQ(computeSine(PI / 6), 0.5);
}

// computeAngle takes y before x. The origin gives 0, and the negative x axis gives minus pi, where
// std::atan2(0, -1) would give plus pi.
TEST(Geometry, AngleOfAPoint) {
    struct Case {
        double y, x, angle;
    } cases[] = {
        {0, 0, 0},          {1, 0, ANGLE_HALF_PI}, {-1, 0, -ANGLE_HALF_PI}, {0, -1, -ANGLE_PI},
        {0, 1, 0},          {1, -1, 0.75 * PI},    {-1, -1, -0.75 * PI},    {1, 1, 0.25 * PI},
    };
    for (const Case& c : cases) EXPECT_NEAR(computeAngle(c.y, c.x), c.angle, 1e-11) << c.y << "," << c.x;
}

TEST(Geometry, NormalizeAngleEndsInOneTurnAndAlwaysEnds) {
    const double turn = LibraryConstants[LC_TWO_PI];
    struct Case {
        double in, out;
    } cases[] = {
        {-PI / 2, turn - PI / 2}, {turn, 0.0}, {0.0, 0.0}, {3 * turn + 1.0, 1.0}, {-5 * turn - 1.0, turn - 1.0},
        {INF, 0.0},               {-INF, 0.0}, {NaN, 0.0},
    };
    // normalizeAngle works in place. A value of 3 turns + 1 comes out as 1, -5 turns - 1 as one
    // turn less 1, exactly one turn as 0, and infinities and NaN as 0.
    for (const Case& c : cases) {
        double a = c.in;
        normalizeAngle(a);
        EXPECT_NEAR(a, c.out, 1e-9) << c.in;
    }
    // At 1e300 neighbouring doubles lie much further apart than a turn, so taking off one turn at
    // a time would never change the value; from 4.5e15 it would take some 7e14 steps. Just the
    // range is checked, since the remainder of such a number carries no useful angle.
    for (double huge : {1e300, -1e300, 4.5e15}) {
        double a = huge;
        normalizeAngle(a);
        EXPECT_GE(a, 0.0);
        EXPECT_LT(a, turn);
    }
}

TEST(Geometry, SnapPointsClearsTinyCoordinatesAndJoinsNearOnes) {
    // Both x values are below the tolerance of 3.81e-06 and become exactly 0. The y values differ
    // by 2e-6, so the second takes the first one's 5.0.
    RealPoint p[2] = {{1e-7, 5}, {0.000001, 5.000002}};
    snapPoints(p, 2, 3.81e-06);
    EXPECT_EQ(p[0].x, 0.0);
    EXPECT_EQ(p[1].x, 0.0);
    EXPECT_EQ(p[1].y, 5.0);
    // Here y differs by 1e-5, which is more than the tolerance, so both coordinates must stay as
    // they are.
    RealPoint far[2] = {{1, 2}, {1.1, 2.00001}};
    snapPoints(far, 2, 3.81e-06);
    EXPECT_EQ(far[1].x, 1.1);
    EXPECT_EQ(far[1].y, 2.00001);
}

TEST(Geometry, MatricesMultiplyRowsByColumns) {
    Matrix4 a = IdentityMatrix, b = IdentityMatrix;
    a.m[0][3] = 5;   // translate x by 5
    b.m[0][0] = 2;   // scale x by 2
    b.m[1][1] = 3;
    Matrix4 ab;
    // Vectors are columns with the translation in the last column, so the right-hand factor acts
    // first: x = 1 * 2 + 5 = 7. With the factors swapped it would be (1 + 5) * 2 = 12.
    multiplyMatrix(ab, a, b);
    Vector4 v{{1, 1, 0, 1}};
    transformVector(v, ab);  // scale first, then translate
    EXPECT_EQ(v.v[0], 7.0);
    EXPECT_EQ(v.v[1], 3.0);
    EXPECT_EQ(v.v[3], 1.0);
    multiplyMatrix(a, a, b);  // the output may be an input
    EXPECT_EQ(a.m[0][0], 2.0);
    EXPECT_EQ(a.m[0][3], 5.0);
    Vector4 direction{{1, 0, 0, 0}}, out;
    multiplyMatrixVector(out, ab, direction);
    EXPECT_EQ(out.v[0], 2.0);  // a direction is not translated
}

// The coefficients stand for x^2, xy, y^2, x, y and the constant. The quadratic terms alone do not
// settle the kind: x^2 - 2xy + y^2 - 1 has the zero discriminant of a parabola but factors into
// the lines x - y = 1 and x - y = -1.
TEST(Geometry, ClassifyConic) {
    struct Case {
        double k[6];
        int kind;
    } cases[] = {
        {{1, 0, 1, 0, 0, -1}, CONIC_ELLIPSE},   {{1, 0, -1, 0, 0, -1}, CONIC_HYPERBOLA},
        {{1, 0, 0, 0, -1, 0}, CONIC_PARABOLA},  {{1, 0, 1, 0, 0, 1}, CONIC_NONE},  // imaginary
        {{1, 0, 1, 0, 0, 0}, CONIC_NONE},       // a point
        {{0, 0, 0, 0, 0, 0}, CONIC_NONE},       {{1, 1, 1, 0, 0, -1}, CONIC_ELLIPSE},
        {{1, -2, 1, 0, 0, -1}, CONIC_NONE},     // two parallel lines
    };
    for (const Case& c : cases) EXPECT_EQ(classifyConic(c.k), c.kind) << c.k[0] << " " << c.k[1] << " " << c.k[2];
}

TEST(Geometry, ConicCentreMovesTheConicToItsCentre) {
    double k[6] = {1, 0, 1, -6, -8, 24};  // circle of radius 1 about (3, 4)
    RealPoint centre;
    conicCentre(k, centre);
    EXPECT_EQ(centre.x, 3.0);
    EXPECT_EQ(centre.y, 4.0);
    EXPECT_EQ(k[3], 0.0);
    EXPECT_EQ(k[4], 0.0);
    // The constant is the conic's value at the old centre: 24 - 9 - 16 = -1.
    EXPECT_EQ(k[5], -1.0);
    // A parabola has no centre, so its vertex is taken: with y = 0, 2x + 4 = 0 gives x = -2.
    double parabola[6] = {0, 0, 1, 2, 0, 4};  // y^2 + 2x + 4 = 0: vertex (-2, 0)
    conicCentre(parabola, centre);
    EXPECT_EQ(centre.x, -2.0);
    EXPECT_EQ(parabola[5], 0.0);
}

TEST(Geometry, AlignConicAxesRemovesTheCrossTermAndKeepsTheEndPoints) {
    // The tolerance belongs to the shared interpreter state. This suite has no fixture to reset
    // it, so the value stays set after the test.
    interpreterState.tolerance = 3.81e-06;
    // x^2 + xy + y^2 - 3 = 0 through (1, 1) and (-1, 2), moved to (10, 20).
    auto at = [](double x, double y) { return RealPoint{x + 10, y + 20}; };
    // Putting x - 10 and y - 20 into the conic gives -20 - 20 = -40 for x, -10 - 40 = -50 for y,
    // and 100 + 200 + 400 - 3 for the constant.
    double k[6] = {1, 1, 1, -40, -50, 700 - 3};
    RealPoint start = at(1, 1), end = at(-1, 2);
    // The call overwrites both end points with their aligned positions, so the originals are
    // needed to check the way back.
    const RealPoint originalStart = start, originalEnd = end;
    Matrix4 m = IdentityMatrix;
    EXPECT_EQ(alignConicAxes(k, start, end, m), 1);
    EXPECT_EQ(k[1], 0.0);
    EXPECT_NEAR(k[3], 0.0, 1e-9);
    EXPECT_NEAR(k[4], 0.0, 1e-9);
    // The aligned points lie on the aligned conic, and the matrix takes them back.
    for (const RealPoint& p : {start, end})
        EXPECT_NEAR(k[0] * p.x * p.x + k[2] * p.y * p.y + k[5], 0.0, 1e-7);
    for (auto [aligned, original] : {std::pair{start, originalStart}, std::pair{end, originalEnd}}) {
        Vector4 v{{aligned.x, aligned.y, 0, 1}};
        transformVector(v, m);
        EXPECT_NEAR(v.v[0], original.x, 1e-7);
        EXPECT_NEAR(v.v[1], original.y, 1e-7);
    }
}

TEST(Geometry, DegreesToRadians) {
    // The result is pi to ten digits, about 4e-10 away from PI, which a tolerance of 1e-12 would
    // tell apart. The next check allows 1e-9 against PI / 40.
    EXPECT_NEAR(degreesToRadians(180), 3.141592654, 1e-12);
    EXPECT_NEAR(degreesToRadians(4.5), PI / 40, 1e-9);
}

}  // namespace

namespace {

// Compares doubles by representation, because == calls 0.0 and -0.0 equal and a NaN unequal to
// itself.
uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

TEST(Geometry, KnownIdentityGivesTheProductsBitForBit) {
    // Every sign of zero beside negative, positive, tiny and huge values and
    // the non-finite ones: the shortcut must answer what the products answer.
    const double values[] = {0.0, -0.0, -1.5, 2.25, 5e-324, -1e308, INF, -INF, NaN};
    EntityContext known;
    noteIdentityMatrices(known);
    // If a fresh context were not noted as all identity, the shortcut would not be taken and the
    // comparisons below would prove nothing.
    ASSERT_EQ(known.identities, IDENTITY_ALL);
    // Copying the vector is not always the same as multiplying by the identity. In a full product,
    // -0.0 plus 0 * 2.25 gives +0.0, and an infinity times a zero entry puts a NaN into the other
    // coordinates.
    for (double a : values)
        for (double b : values)
            for (double c : {0.0, -0.0, -3.0})
                for (double w : {1.0, -0.0, 0.0, -2.0}) {
                    // One matrix, and a chain of four passed by one shortcut.
                    Vector4 shortcut{{a, b, c, w}}, products{{a, b, c, w}};
                    applyContextMatrix(shortcut, known.entityMatrix, known, IDENTITY_ENTITY);
                    transformVector(products, IdentityMatrix);
                    Vector4 chainShortcut{{a, b, c, w}}, chainProducts{{a, b, c, w}};
                    // A false result means the vector was not passed through, and the caller has
                    // to run the four products itself.
                    if (!passIdentity(chainShortcut))
                        for (int k = 0; k < 4; ++k) transformVector(chainShortcut, IdentityMatrix);
                    for (int k = 0; k < 4; ++k) transformVector(chainProducts, IdentityMatrix);
                    for (int i = 0; i < 4; ++i) {
                        EXPECT_EQ(bitsOf(shortcut.v[i]), bitsOf(products.v[i]))
                            << a << ' ' << b << ' ' << c << ' ' << w << " coordinate " << i;
                        EXPECT_EQ(bitsOf(chainShortcut.v[i]), bitsOf(chainProducts.v[i]))
                            << a << ' ' << b << ' ' << c << ' ' << w << " coordinate " << i << " of the chain";
                    }
                }
}

TEST(Geometry, ContextMatricesOtherThanTheIdentityAreNoted) {
    EntityContext context;
    context.translationMatrix.m[0][3] = 4.0;
    // -0.0 compares equal to 0.0, so a test with == would take this matrix for the identity and
    // lose the sign effects checked above.
    context.viewMatrix.m[1][0] = -0.0;  // not the identity bit for bit
    noteIdentityMatrices(context);
    EXPECT_EQ(context.identities, IDENTITY_ENTITY | IDENTITY_INSTANCE | IDENTITY_SCALE);
    Vector4 v{{1, 2, 3, 1}};
    // The translation mark is not set, so the product really runs: 1 + 4 * 1 = 5.
    applyContextMatrix(v, context.translationMatrix, context, IDENTITY_TRANSLATION);
    EXPECT_EQ(v.v[0], 5.0);
}
