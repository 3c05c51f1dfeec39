// The DXF reader's POLYLINE handler: plain polylines become
// Composite Curves of Lines and Circular Arcs, polygon and polyface meshes
// become Copious Data point runs, their vertices kept in the disk-backed
// record array.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "filters/cad/cadmath.h"
#include "filters/cad/diskrecords.h"
#include "filters/cad/dxf/dxfreader.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/geometry.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace dxf {

namespace {

// Everything in this handler shares this one set of slots: reading an entity fills them and
// getVertexRecord writes into them, so a value needed after the next read or fetch has to be
// copied out first.
DxfGroup& grp() { return dxfReader.group; }

// Three coordinates of 8 bytes each, matching the offsets used in putVertexRecord and
// getVertexRecord.
constexpr int32_t MESH_RECORD_SIZE = 24;  // X, Y, Z
constexpr int32_t MESH_RECORDS_PER_WINDOW = 50;
constexpr int32_t MESH_VERTICES_MAX = 32767;  // the counter is 16 bits
constexpr double PI_TEXT = 3.14159265359;
// Bits of a VERTEX's group 70; the constants after these are bits of the POLYLINE's own group 70.
constexpr int16_t VERTEX_SPLINE_FRAME = 16, VERTEX_MESH = 64, VERTEX_FACE = 128;
constexpr int16_t POLYLINE_CLOSED = 1, POLYLINE_CLOSED_N = 32, POLYLINE_POLYGON_MESH = 16,
                  POLYLINE_POLYFACE_MESH = 64, POLYLINE_3D = 8;

void startParameters(DxfReaderContext& context) { context.parameterSpool = createVirtualBuffer(DXF_SPOOL_SIZE); }

bool valueIs(const char* name) { return sameText(grp().value, name); }

// The POLYLINE's own values, taken before its vertices overwrite the slots.
struct PolylineValues {
    double width = 0.0;
    double elevation = 0.0;
    int16_t flags = 0;
    int16_t m = 0, n = 0;
};

// Scales and truncates: a width of 0.5 gives 1638.35 and so 1638, while widths of 10 and more stop
// at 32767. The range tests come before the casts because converting an out-of-range double to an
// integer is undefined.
int16_t lineWeightOfWidth(double width) {
    double lw = 3276.7 * width;
    if (!(lw > 0.0)) return 0;  // negative, zero or NaN
    if (lw >= 32767.0) return 32767;
    return static_cast<int16_t>(static_cast<int32_t>(lw));
}

// Vertex loop: true with a VERTEX's groups read; false at any other code-0
// group (which stays current) or at the end of input.
bool nextVertex(DxfReaderContext& context) {
    DxfGroup& g = grp();
    for (;;) {
        if (g.code == DXF_END_OF_INPUT) return false;
        // Groups left over from the previous entity are skipped until a code-0 group shows what
        // comes next.
        if (g.code != 0) {
            readDxfGroup();
            continue;
        }
        if (!valueIs("VERTEX")) return false;
        readEntityGroups(context);
        return true;
    }
}

void pushReals(DxfReaderContext& context, const double* v, int n) {
    pushParameterReals(context, v, static_cast<size_t>(n));
}

// ---- plain polylines ------------------------------------------------------------------

// A 2D polyline lies in the plane of its elevation, whatever its vertices' z;
// a 3D polyline's vertices carry their own.
void writeSegment(DxfReaderContext& context, const PolylineVertexNode& s, const PolylineVertexNode& e,
                  double elevation, bool flat) {
    EntityHeader header;
    initEntityHeader(header, context);
    header.subordinateSwitch = 1;
    header.lineFont = lineFontOfLinetype(grp().strings[6]);
    header.lineWeight = 0;
    double centre[2];
    // A bulge whose centre cannot be computed falls back to a straight line, so centre is read
    // only when arc is true.
    bool arc = s.bulge != 0.0 && bulgeCentre(s, e, centre);
    startParameters(context);
    if (!arc) {
        header.entityNumber = 110;
        double p[6] = {s.x, s.y, flat ? elevation : s.z, e.x, e.y, flat ? elevation : e.z};
        pushReals(context, p, 6);
    } else {
        header.entityNumber = 100;
        // A Circular Arc runs counterclockwise from its first point to its second. A positive
        // bulge already turns that way from s to e; a negative one turns clockwise, so its ends
        // are swapped.
        const PolylineVertexNode& a = s.bulge > 0.0 ? s : e;
        const PolylineVertexNode& b = s.bulge > 0.0 ? e : s;
        double p[7] = {elevation, centre[0], centre[1], a.x, a.y, b.x, b.y};
        pushReals(context, p, 7);
    }
    pushParameterInteger(context, 0);
    pushParameterInteger(context, 0);
    finishEntity(context, header);
}

void convertPlainPolyline(DxfReaderContext& context, const PolylineValues& values) {
    DxfGroup& g = grp();
    PolylineVertexNode* first = nullptr;
    PolylineVertexNode* tail = nullptr;
    while (nextVertex(context)) {
        PolylineVertexNode v;
        v.x = g.reals[10], v.y = g.reals[20], v.z = g.reals[30], v.bulge = g.reals[42];
        v.flags = g.integers[70];
        // The first vertex becomes both head and tail; later ones are linked behind the tail,
        // which keeps file order.
        tail = first ? appendVertexNode(v, tail) : (first = newVertexNode(v));
    }
    if ((values.flags & POLYLINE_CLOSED) && first) {
        for (PolylineVertexNode* node = first; node; node = node->next)
            if (!(node->flags & VERTEX_SPLINE_FRAME)) {
                // The closing segment needs an end point, so a copy of the first vertex that is
                // not a spline frame point goes on the end. Its bulge is never used, since no
                // segment starts there; the last real vertex's bulge shapes the closing segment.
                PolylineVertexNode closing = *node;
                closing.flags = 0;
                tail = appendVertexNode(closing, tail);
                // Without this the loop would reach the copy it has just appended, copy that too,
                // and never end.
                break;
            }
    }

    EntityHeader header;
    initEntityHeader(header, context);
    header.entityNumber = 102;
    header.lineWeight = lineWeightOfWidth(values.width);
    startParameters(context);
    pushParameterInteger(context, 0);
    pushParameterInteger(context, 0);
    finishEntity(context, header);

    // With splineFrame at zero the control frame's vertices are passed over, so segments join the
    // remaining neighbours; otherwise frame vertices are joined like the rest.
    bool skipFrame = context.splineFrame == 0;
    auto pastFrame = [skipFrame](PolylineVertexNode* node) {
        while (skipFrame && node && (node->flags & VERTEX_SPLINE_FRAME)) node = node->next;
        return node;
    };
    // Each segment's end is the next one's start, and the loop stops when no end is left: four
    // vertices give three segments, or four when closed.
    for (PolylineVertexNode* s = pastFrame(first); s;) {
        PolylineVertexNode* e = pastFrame(s->next);
        if (e) writeSegment(context, *s, *e, values.elevation, !(values.flags & POLYLINE_3D));
        s = e;
    }
    putEntityText(">", "\n");

    while (first) {
        PolylineVertexNode* next = first->next;
        freeTracked(first);
        first = next;
    }
}

// ---- meshes ------------------------------------------------------------------------------

struct PointRun {
    // Room for a face's four corners plus the first one repeated to close the outline.
    double points[5][3];
    int count = 0;
};

void writeRun(DxfReaderContext& context, const EntityHeader& header, PointRun& run) {
    startParameters(context);
    // The leading 2 says that the data are x, y, z triples; the number of triples follows.
    pushParameterInteger(context, 2);
    pushParameterInteger(context, run.count);
    pushReals(context, &run.points[0][0], 3 * run.count);
    finishEntity(context, header);
    // Emptying the run lets writeFace go on collecting the next visible stretch in the same
    // object.
    run.count = 0;
}

// Mend: an index is used only when 1 <= |index| <= the vertices stored.
bool vertexIndexUsable(int32_t index, int32_t stored) {
    int32_t a = index < 0 ? -index : index;
    return a >= 1 && a <= stored;
}

void pushVertexOntoRun(PointRun& run, int32_t index) {
    getVertexRecord(index < 0 ? -index : index);
    const DxfGroup& g = grp();
    if (run.count >= 5) return;
    run.points[run.count][0] = g.reals[10];
    run.points[run.count][1] = g.reals[20];
    run.points[run.count][2] = g.reals[30];
    ++run.count;
}

// Turns a face into runs of visible edges. Indices 1, -2, 3, 4 write the run 1, 2, then the run 3,
// 4, 1, leaving out the edge from 2 to 3. A zero index ends the list, and a face can use only
// vertices stored before it was read.
void writeFace(DxfReaderContext& context, const EntityHeader& header, int32_t stored) {
    const DxfGroup& g = grp();
    int32_t index[4] = {g.integers[71], g.integers[72], g.integers[73], g.integers[74]};
    PointRun run;
    for (int k = 0; k < 4 && index[k] != 0; ++k) {
        if (!vertexIndexUsable(index[k], stored)) continue;
        pushVertexOntoRun(run, index[k]);
        if (index[k] < 0) writeRun(context, header, run);  // the edge from it is invisible
    }
    // A negative fourth index hides the edge back to the first corner, so the outline is closed
    // only when that index is positive.
    if (index[3] > 0 && vertexIndexUsable(index[0], stored)) pushVertexOntoRun(run, index[0]);
    if (run.count > 0) writeRun(context, header, run);
}

// One record through the listed vertices of a polygon mesh (stored at i x N + j + 1).
void writeMeshLine(DxfReaderContext& context, const EntityHeader& header, int32_t count, int32_t firstIndex,
                   int32_t step, bool closed) {
    startParameters(context);
    pushParameterInteger(context, 2);
    pushParameterInteger(context, count + (closed ? 1 : 0));
    const DxfGroup& g = grp();
    for (int32_t k = 0; k <= count; ++k) {
        if (k == count && !closed) break;
        // The extra pass at k == count fetches the first vertex again to close the line. In a mesh
        // with M = 3 and N = 4, the line from index 2 with step 4 reads records 2, 6, 10, and then
        // 2 if closed.
        getVertexRecord(firstIndex + (k == count ? 0 : k * step));
        double p[3] = {g.reals[10], g.reals[20], g.reals[30]};
        pushReals(context, p, 3);
    }
    finishEntity(context, header);
}

void convertMesh(DxfReaderContext& context, const PolylineValues& values) {
    EntityHeader header;
    initEntityHeader(header, context);
    header.entityNumber = 106;
    header.formNumber = 2;
    header.lineWeight = lineWeightOfWidth(values.width);
    cad::openDiskRecordArray(MESH_RECORD_SIZE, MESH_RECORDS_PER_WINDOW);

    int32_t stored = 0;
    while (nextVertex(context)) {
        int16_t flags = grp().integers[70];
        // This bit is tested first because a polyface mesh's coordinate vertices carry both the
        // mesh and the face bit, while its face records carry only the face bit.
        if (flags & VERTEX_MESH) {
            // The counter is 16 bits: vertices beyond 32767 are not stored.
            if (stored < MESH_VERTICES_MAX) putVertexRecord(++stored);
        } else if (flags & VERTEX_FACE) {
            writeFace(context, header, stored);
        }
    }

    // Mend: M and N come from the file; a mesh they do not fit writes nothing.
    int32_t m = values.m, n = values.n;
    // Faces were written as they were read, but a polygon mesh has to wait until all its vertices
    // are stored, because its lines across M jump through the whole array.
    if ((values.flags & POLYLINE_POLYGON_MESH) && m >= 1 && n >= 1 && static_cast<int64_t>(m) * n <= stored) {
        bool closedM = values.flags & POLYLINE_CLOSED, closedN = values.flags & POLYLINE_CLOSED_N;
        // N lines run along M, then M lines along N: a 3 by 4 mesh gives 4 + 3 = 7 records.
        for (int32_t j = 0; j < n; ++j) writeMeshLine(context, header, m, j + 1, n, closedM);
        for (int32_t i = 0; i < m; ++i) writeMeshLine(context, header, n, i * n + 1, 1, closedN);
    }
    cad::closeDiskRecordArray();
}

}  // namespace

// Finds the centre of the arc from s to e, the bulge being the tangent of a quarter of the
// included angle. It returns false for a zero or non-finite bulge or a non-finite result, and
// centre must not be used then.
bool bulgeCentre(const PolylineVertexNode& s, const PolylineVertexNode& e, double centre[2]) {
    double b = std::fabs(s.bulge);
    if (!std::isfinite(b) || b == 0.0) return false;
    // A bulge of 1 is a half circle, centred on the chord's midpoint; the general formula would
    // divide by a sine that is practically zero.
    if (b == 1.0) {
        centre[0] = (e.x + s.x) * 0.5;
        centre[1] = (e.y + s.y) * 0.5;
    } else {
        // Mend: the formula holds for every bulge but 1 (arcs above 180 degrees too).
        double theta = 4.0 * std::atan(b);
        // The angle at s between the chord and the radius. It turns negative for arcs above 180
        // degrees, which moves the centre to the chord's other side.
        double m = (PI_TEXT - theta) * 0.5;
        double dx = e.x - s.x, dy = e.y - s.y;
        double c = std::sqrt(dx * dx + dy * dy);
        double phi = cad::angleOfVector(dy, dx);
        double sinTheta = computeSine(theta);
        if (sinTheta == 0.0) {
            centre[0] = (e.x + s.x) * 0.5;
            centre[1] = (e.y + s.y) * 0.5;
        } else {
            // Law of sines in the triangle of s, e and the centre. From (0,0) to (2,0) with bulge
            // 0.41421, theta is 90 degrees, m is 45, r is 1.41421 and the centre is (1,1).
            double r = computeSine(m) / sinTheta * c;
            // The sign flips only after r is computed, since a negated m would make r negative as
            // well. In the same example a bulge of -0.41421 gives the centre (1,-1).
            if (s.bulge < 0.0) m = -m;
            centre[0] = s.x + r * computeCosine(phi + m);
            centre[1] = s.y + r * computeSine(phi + m);
        }
    }
    return std::isfinite(centre[0]) && std::isfinite(centre[1]);
}

// Passes on the full circle rather than the arc alone, so the extent may be larger than the curve
// but not smaller. Straight segments add nothing here.
void keepSegmentExtent(const PolylineVertexNode& s, const PolylineVertexNode& e) {
    double centre[2];
    if (s.bulge != 0.0 && bulgeCentre(s, e, centre))
        keepCircleExtent(centre[0], centre[1], std::hypot(s.x - centre[0], s.y - centre[1]));
}

PolylineVertexNode* newVertexNode(const PolylineVertexNode& values) {
    auto* node = static_cast<PolylineVertexNode*>(allocTracked(sizeof(PolylineVertexNode)));
    if (node == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    *node = values;
    // The copied values may come from a node already in a list, as the closing vertex does;
    // keeping its link would turn the list into a ring.
    node->next = nullptr;
    return node;
}

// Returns the new tail, which the caller has to keep for the next append. The node comes from
// allocTracked, so it is released with freeTracked.
PolylineVertexNode* appendVertexNode(const PolylineVertexNode& values, PolylineVertexNode* tail) {
    PolylineVertexNode* node = newVertexNode(values);
    if (tail) tail->next = node;
    return node;
}

void putVertexRecord(int32_t index) {
    const DxfGroup& g = grp();
    uint8_t record[MESH_RECORD_SIZE];
    std::memcpy(record, &g.reals[10], 8);
    std::memcpy(record + 8, &g.reals[20], 8);
    std::memcpy(record + 16, &g.reals[30], 8);
    cad::putDiskRecord(record, index);
}

// Overwrites the current coordinates in the shared slots, so callers read the vertex from there
// right after the call.
void getVertexRecord(int32_t index) {
    DxfGroup& g = grp();
    uint8_t record[MESH_RECORD_SIZE];
    cad::getDiskRecord(record, index);
    std::memcpy(&g.reals[10], record, 8);
    std::memcpy(&g.reals[20], record + 8, 8);
    std::memcpy(&g.reals[30], record + 16, 8);
}

// Pass 1 of a plain polyline: its vertices are read here, each counted as an
// entity, so that the extents fallback holds the arcs of their bulges.
void keepBulgeExtents(DxfReaderContext& context, int16_t flags) {
    DxfGroup& g = grp();
    // Two vertices are enough here, with no list: the previous one for the next segment and the
    // first one for closing.
    PolylineVertexNode first, previous;
    bool any = false;
    while (nextVertex(context)) {
        ++dxfReader.pass1Entities;
        PolylineVertexNode v;
        v.x = g.reals[10], v.y = g.reals[20], v.bulge = g.reals[42];
        if (any) keepSegmentExtent(previous, v);
        else first = v;
        previous = v;
        any = true;
    }
    // The closing segment takes its bulge from the last vertex, as in convertPlainPolyline.
    if (any && (flags & POLYLINE_CLOSED)) keepSegmentExtent(previous, first);
}

void convertPolyline(DxfReaderContext& context) {
    readEntityGroups(context);
    DxfGroup& g = grp();
    if (dxfReader.passMode != PASS_GEOMETRY) {
        const int16_t flags = g.integers[70];
        if (dxfReader.trackCoordinates && !(flags & (POLYLINE_POLYGON_MESH | POLYLINE_POLYFACE_MESH)))
            keepBulgeExtents(context, flags);
        return;
    }
    PolylineValues values;
    values.width = g.reals[40];
    values.elevation = g.reals[30];
    values.flags = g.integers[70];
    values.m = g.integers[71];
    values.n = g.integers[72];
    // Has to run before any vertex is read, while the extrusion in the shared slots is still the
    // polyline's own.
    writeOcsTransform(g.extrusion, g.extrusionFlag, context);
    if (values.flags & (POLYLINE_POLYGON_MESH | POLYLINE_POLYFACE_MESH))
        convertMesh(context, values);
    else
        convertPlainPolyline(context, values);
}

}  // namespace dxf
