// Shape decomposition and the outline collector: the vector writers' default
// handlers for shapes they leave without a callback. Each reads its record in
// picture units, computes simpler records (polygons, polylines, move-to and
// line-to, Beziers, path brackets) and writes them into the replay queue; the
// loop scales them when it reads them back.
#pragma once

#include <cstdint>

#include "gfxlib/geometry.h"
#include "gfxlib/interp.h"
#include "gfxlib/replay.h"

// Quarter-ellipse abscissae in units of rx / 15, and rounded-corner abscissae
// in units of rx / 20.
constexpr int QUARTER_ABSCISSAE = 16;
extern const double QuarterEllipseAbscissae[QUARTER_ABSCISSAE];
constexpr int CORNER_ABSCISSAE = 21;
extern const double RoundedCornerAbscissae[CORNER_ABSCISSAE];

// Rows {u^3, u^2, u} for u = 0, 0.05, ... 1, squares and cubes to three decimals.
constexpr int BEZIER_ROWS = 21;
extern const double BezierParameterTable[BEZIER_ROWS][3];
constexpr int BEZIER_POINTS_MAX = 20;

constexpr int ELLIPSE_POINTS = 61;
constexpr int ROUNDED_RECTANGLE_POINTS = 85;
// The most intermediate points one conic arc is traced with.
constexpr uint32_t TRACE_POINTS_MAX = 10000;

// ---- table-B handlers (results are added to the replay flag) ------------------------------------
uint16_t decomposeRectangle(uint16_t opcode, uint32_t length);
uint16_t decomposeEllipse(uint16_t opcode, uint32_t length);
uint16_t decomposeRoundedRectangle(uint16_t opcode, uint32_t length);
uint16_t decomposeArc(uint16_t opcode, uint32_t length);
uint16_t decomposeBezier(uint16_t opcode, uint32_t length);
uint16_t decomposePolyBezier(uint16_t opcode, uint32_t length);
// The poly-Bezier without a block for its points: one Bezier per three points
// as they are read, no path brackets. The count word has been read.
void decomposePolyBezierStreaming(uint16_t count);
uint16_t decomposeCurveSegment(uint16_t opcode, uint32_t length);

// Points of one cubic Bezier: P0, the curve at the parameter rows that the
// request selects, P3. Answers how many were written (7, 14 or 20).
int bezierPoints(int requested, const double x[4], const double y[4], double outX[], double outY[]);

// The 61 points of the ellipse decomposition; the last equals the first.
void buildEllipsePoints(double cx, double cy, double rx, double ry, RealPoint out[ELLIPSE_POINTS]);

using TracePointRoutine = void (*)(double x, double y);
// Traces a conic arc through matrix (null: the identity): the start point goes
// to moveTo, the points of the arc and the end point to lineTo.
void decomposeConicArc(const double coefficients[6], RealPoint start, RealPoint end, const Matrix4* matrix,
                       TracePointRoutine moveTo, TracePointRoutine lineTo);
// The generators, on a conic in its own axes.
void traceEllipseArc(const double coefficients[6], RealPoint start, RealPoint end, const Matrix4* matrix,
                     TracePointRoutine moveTo, TracePointRoutine lineTo);
void traceHyperbolaArc(const double coefficients[6], RealPoint start, RealPoint end, const Matrix4* matrix,
                       TracePointRoutine moveTo, TracePointRoutine lineTo);
void traceParabolaArc(const double coefficients[6], RealPoint start, RealPoint end, const Matrix4* matrix,
                      TracePointRoutine moveTo, TracePointRoutine lineTo);

// ---- outline collector ------------------------------------------------------------------------------
extern const DefaultHandlerTable OutlineTable;

uint16_t collectOutline(uint16_t opcode, uint32_t length);
uint16_t collectOutlinePolyline(uint16_t opcode, uint32_t length);
uint16_t collectOutlineLineTo(uint16_t opcode, uint32_t length);
uint16_t collectOutlineMoveTo(uint16_t opcode, uint32_t length);
uint16_t collectOutlineBezier(uint16_t opcode, uint32_t length);
uint16_t collectOutlinePolyBezier(uint16_t opcode, uint32_t length);
uint16_t collectOutlinePen(uint16_t opcode, uint32_t length);
uint16_t emitCollectedOutline(uint16_t opcode, uint32_t length);

// The point store: a queue of points in the frame's point form.
void openPointStore();
void putPointStoreByte(int byte);
void putPointStoreWord(uint16_t value);
void putPointStoreReal(double value);
void putPointStorePoint(RecordPoint& point);
int readPointStoreByte();
uint16_t readPointStoreWord();
double readPointStoreReal();
void readStoredPoint(RecordPoint& point);
