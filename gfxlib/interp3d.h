// The 3D interpreter: reads the 3D intermediate (CAD entities as text,
// numbered after IGES entity types, nested where one entity groups others)
// and projects it into records of the real form through the pass output, so
// that a vector writer's record loop then reads a plain 2D picture.
//
// installDriverTable3D opens the pass file beside the intermediate and runs
// run3DInterpreter; endPictureReal makes the pass file the graphics input.
// All state is in interp3DState; every allocation ends the run with the
// no-memory code when it fails.
#pragma once

#include "kernel/conversion_local.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "gfxlib/geometry.h"

// Nesting deeper than this is skipped whole.
constexpr int ENTITY_NESTING_MAX = 200;
// The most characters of a number text that are kept; the rest is read and dropped.
constexpr int NUMBER_TEXT_MAX = 99;
// The most characters of one Hollerith string that are kept.
constexpr uint32_t HOLLERITH_KEPT_MAX = 65535;
// The most points of one curve.
constexpr uint32_t CURVE_STEPS_MAX = 10000;
// Surface lines: a quarter of each interval, at most this many steps.
constexpr int SURFACE_LINE_STEPS_MAX = 8;
// Rational B-splines of a higher degree draw nothing.
constexpr int32_t BSPLINE_DEGREE_MAX = 100;

constexpr double TOLERANCE_3D = 3.81e-06;
constexpr double POINT_CROSS_HALF = 0.0625;
constexpr double BSPLINE_STEP = 0.3;

// The seven integers that open an entity.
struct EntityAttributes {
    int16_t field[7] = {0, 0, 0, 0, 0, 0, 0};  // field[k] is attribute k + 1
};
constexpr int ATTR_FORM = 0, ATTR_DEPENDENCY = 1, ATTR_HIDDEN = 2, ATTR_COLOUR = 3, ATTR_LINE_FONT = 4,
              ATTR_WEIGHT = 5, ATTR_OWN = 6;

// Bits of EntityContext::identities.
constexpr uint8_t IDENTITY_ENTITY = 1, IDENTITY_INSTANCE = 2, IDENTITY_TRANSLATION = 4, IDENTITY_VIEW = 8,
                  IDENTITY_SCALE = 16, IDENTITY_ALL = 31;

struct EntityContext {
    int16_t separator = ',';
    double scale = 1.0;
    double halfSize = 12.0;
    double originX = 0.0, originY = 0.0, originZ = 0.0;
    // Before any Global Settings: one gradation, a heaviest width of 1.0.
    double weightGradations = 1.0;
    double heaviestWidth = 1.0;
    Matrix4 entityMatrix = IdentityMatrix;
    Matrix4 instanceMatrix = IdentityMatrix;
    Matrix4 translationMatrix = IdentityMatrix;
    Matrix4 viewMatrix = IdentityMatrix;
    Matrix4 scaleMatrix = IdentityMatrix;
    // The matrices above that are IdentityMatrix bit for bit (IDENTITY_ bits),
    // which a point passes without the products: noteIdentityMatrices after
    // any change of them.
    uint8_t identities = IDENTITY_ALL;
    EntityAttributes inherited = {{0, 0, 0, 0, 0, 0, 1}};
    int16_t drawingFlag = 0;
    int16_t viewContentFlag = 0;
};

struct ViewRecord {
    Matrix4 matrix;
    double scale = 1.0;
    double originX = 0.0, originY = 0.0, originZ = 0.0;
    ViewRecord* next = nullptr;
};

struct ProjectedPoint {
    double x = 0.0, y = 0.0, z = 0.0;
    ProjectedPoint* next = nullptr;  // the same point in the next view
};

struct PointChain {
    ProjectedPoint* points = nullptr;
    PointChain* next = nullptr;
};

struct ProjectionMatrix {
    Matrix4 matrix;
    ProjectionMatrix* next = nullptr;
};

struct AngularDimensionRecord {
    double centreX = 0.0, centreY = 0.0, radius = 0.0;
    int16_t flag = 0;
};

using EntityHandler = int (*)(EntityContext& context);
struct EntityTypeEntry {
    int16_t number;
    const char* name;
    EntityHandler handler;  // null: unsupported
};
extern const EntityTypeEntry EntityTypeTable[];
extern const int ENTITY_TYPE_ROWS;  // the rows before the end row

struct Interp3DState {
    ViewRecord* views = nullptr;
    uint32_t defaultColour = 0x000000;
    EntityAttributes attributes;  // of the entity being read
    AngularDimensionRecord* angular = nullptr;
    int depth = 0;             // entities being dispatched
    bool entityEnded = false;  // the current entity's '>' (or the end of input) was read
    bool penUp = true;         // the next drawn point starts a new line
};
extern CONVERSION_LOCAL Interp3DState interp3DState;

void resetInterp3DState();

// ---- core ------------------------------------------------------------------------------
int run3DInterpreter();
void copyEntityContext(EntityContext& to, const EntityContext& from);
int findEntityType(int16_t number);
void dispatchEntity(EntityContext& context);
void skipEntity();
int readEntityChar();
int16_t readEntityNumber();
// Up to NUMBER_TEXT_MAX counted characters and a NUL into buffer; the second
// form also tells how many.
int readNumberField(char buffer[NUMBER_TEXT_MAX + 1], const EntityContext& context);
int readNumberField(char buffer[NUMBER_TEXT_MAX + 1], const EntityContext& context, int& length);
void readEntityAttributes(EntityAttributes& attributes, const EntityContext& context);
int readReals(double* out, int n, const EntityContext& context);
int readLongs(int32_t* out, int n, const EntityContext& context);
int readRealsExact(double* out, int n, const EntityContext& context);
int readHollerith(std::string& text, const EntityContext& context);
void setEntityPen(const EntityAttributes& attributes, const EntityContext& context);
void setEntityBrush(const EntityAttributes& attributes, int16_t style);
uint32_t colourFromNumber(int16_t number);
int16_t penStyleFromAttributes(const EntityAttributes& attributes);
// The group loop: entities up to the next '>' or the end of input.
void runGroupLoop(EntityContext& context);

// Integer and real conversions of a number text.
int32_t convertInteger(const char* text);
double convertReal(const char* text);
double convertReal(const char* text, size_t length);
// Truncation toward zero, saturated; NaN gives 0.
int32_t saturateToInt32(double value);

// ---- matrices and projection -------------------------------------------------------------
void noteIdentityMatrices(EntityContext& context);
// What the identity's products give of a point: for finite coordinates each
// row sums three zero products and the coordinate itself, so the coordinates
// stay, but a zero comes out -0 only when all four products are -0, that is
// when every coordinate is negative or -0. Applied twice it gives what it gives
// once. False, v untouched, when a coordinate is not finite.
inline bool passIdentity(Vector4& v) {
    constexpr uint64_t EXPONENT = 0x7FF0000000000000u, MAGNITUDE = 0x7FFFFFFFFFFFFFFFu;
    uint64_t b0, b1, b2, b3;
    std::memcpy(&b0, &v.v[0], 8), std::memcpy(&b1, &v.v[1], 8);
    std::memcpy(&b2, &v.v[2], 8), std::memcpy(&b3, &v.v[3], 8);
    if ((b0 & EXPONENT) == EXPONENT || (b1 & EXPONENT) == EXPONENT || (b2 & EXPONENT) == EXPONENT ||
        (b3 & EXPONENT) == EXPONENT)
        return false;
    if ((b0 & MAGNITUDE) != 0 && (b1 & MAGNITUDE) != 0 && (b2 & MAGNITUDE) != 0 && (b3 & MAGNITUDE) != 0) return true;
    const double zero = (b0 & b1 & b2 & b3 & ~MAGNITUDE) != 0 ? -0.0 : 0.0;
    for (double& x : v.v)
        if (x == 0.0) x = zero;
    return true;
}

// transformVector(v, m) for the matrix of an IDENTITY_ bit, without the
// products when the context knows it to be the identity.
inline void applyContextMatrix(Vector4& v, const Matrix4& m, const EntityContext& context, uint8_t bit) {
    if ((context.identities & bit) == 0 || !passIdentity(v)) transformVector(v, m);
}
void normalizeVector(Vector4& v);
void applyEntityMatrix(Vector4& p, const EntityContext& context);
void applyInstanceMatrix(Vector4& p, const EntityContext& context);
void applyScaleMatrix(Vector4& p, const EntityContext& context);
void applyTranslationMatrix(Vector4& p, const EntityContext& context);
ProjectedPoint* projectPoint(Vector4& p, const EntityContext& context);
ProjectedPoint* projectToViews(Vector4& p, const EntityContext& context, int flag);
PointChain* newPointChain(Vector4& p, const EntityContext& context);
PointChain* appendPointChain(Vector4& p, PointChain* cell, const EntityContext& context);
void drawPointChain(PointChain* chain, int mode);
void freePointChain(PointChain* chain);
void freeProjectedPoints(ProjectedPoint* list);
ProjectionMatrix* buildProjectionMatrices(const EntityContext& context);
void freeViewList(ViewRecord* list);
// Move-to and line-to that never write a non-finite point: a dropped point
// makes the next one start a new line.
void drawMoveTo(double x, double y);
void drawLineTo(double x, double y);

// ---- geometry -------------------------------------------------------------------------------
int isConicDrawable(const Matrix4& m);
// The arc lies in the plane z = zt of the entity's coordinates.
void projectConicArc(const double coefficients[6], RealPoint start, RealPoint end, double zt,
                     const EntityContext& context);
double bsplineBasis(double t, const double* knots, int k, int i);
// The basis values N(i, order) for i = 0 .. count - 1 at t, each computed once.
void bsplineBasisAll(double t, const double* knots, int order, int count, double* out);
void evaluateRationalBSpline(Vector4& point, double t, int order, int k, const double* knots,
                             const double* weights, const double* controls);
double evaluateBicubicPatch(double u, double v, const double* coefficients, double originU, double originV);
void selectNoteFont(int32_t fontCode, double size);

// Handlers (the containing level's context).
int handleNop(EntityContext&);
int handleGlobalSettings(EntityContext&);
int handleGroup(EntityContext&);
int handleDrawOrigin(EntityContext&);
int handleCompositeCurve(EntityContext&);
int handleColorDefinition(EntityContext&);
int handleAssociativityInstance(EntityContext&);
int handleDrawing(EntityContext&);
int handleTransformationMatrix(EntityContext&);
int handleSubfigureInstance(EntityContext&);
int handleView(EntityContext&);
int handlePoint(EntityContext&);
int handleLine(EntityContext&);
int handleCircularArc(EntityContext&);
int handleConicArc(EntityContext&);
int handleCopiousData(EntityContext&);
int handlePlane(EntityContext&);
int handleSplineCurve(EntityContext&);
int handleSplineSurface(EntityContext&);
int handleTabulatedCylinder(EntityContext&);
int handleBSplineCurve(EntityContext&);
int handleGeneralNote(EntityContext&);
int handleLeader(EntityContext&);
int handleAngularDimension(EntityContext&);
int handleDimensionGroup(EntityContext&);
