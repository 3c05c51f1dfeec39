// The 3D interpreter's annotation entities: notes, leaders and dimensions.
#include <cmath>
#include <string>
#include <vector>

#include "gfxformat/gfxio.h"
#include "gfxformat/pass.h"
#include "gfxlib/interp.h"
#include "gfxlib/interp3d.h"
#include "kernel/kernel.h"

namespace {

// Turns annotation entities into drawing records, projecting each model point into a list of
// output points and emitting one record per list position. Every handler reads the shared
// attributes first, then its own fields in file order. An angular dimension publishes its circle
// through the shared state while its group loop runs, and leaders handled in that time bend their
// shafts along that circle and flip its direction flag. Leaders found with no such circle set get
// straight shafts. Projected lists and point chains belong to the function that obtained them and
// are freed there.
Interp3DState& T3() { return interp3DState; }

// The factor is 18000 / pi, so multiplying radians by it gives hundredths of a degree.
constexpr double HUNDREDTHS_PER_RADIAN = 5729.57795131;
constexpr double FULL_TURN = 6.28318530718;

struct FontRow {
    int32_t code;
    const char* face;
};
const FontRow NoteFonts[] = {
    {0, "Symbol"}, {1, "Courier"},  {2, "Helvetica"}, {3, "Futura"},   {6, "Times"},
    {12, "Times"}, {13, "Times"},   {14, "Times"},    {17, "Century Schoolbook"},
    {18, "Helvetica"}, {19, "Symbol"}, {1001, "Symbol"}, {1002, "Symbol"},
};

// An angle of [0, 2pi) as the text-angle record's unsigned hundredths of a degree.
uint16_t textAngleHundredths(double t) {
    // An angle just under a full turn could reach 36000, which the clamp holds at 35999, the last
    // value below a whole circle.
    const int32_t v = saturateToInt32(HUNDREDTHS_PER_RADIAN * t);
    return static_cast<uint16_t>(v < 0 ? 0 : v > 35999 ? 35999 : v);
}

// The frame holds a text's run as well as its position: the run ends one
// height per character along the text's direction, and the height around it.
void trackTextRun(double x, double y, double direction, double size, size_t characters) {
    if (!std::isfinite(size) || !std::isfinite(direction)) return;
    const double run = size * static_cast<double>(characters);
    const double ex = x + run * std::cos(direction), ey = y + run * std::sin(direction);
    if (!std::isfinite(ex) || !std::isfinite(ey)) return;
    trackRealCoordinate(ex - size, 0), trackRealCoordinate(ex + size, 0);
    trackRealCoordinate(ey - size, 1), trackRealCoordinate(ey + size, 1);
}

Vector4 point4(double x, double y, double z) { return Vector4{{x, y, z, 1.0}}; }

}  // namespace

// Codes that are not in the table keep Courier. A size that is not finite becomes 0 here, so
// callers may pass a projected size unchecked.
void selectNoteFont(int32_t fontCode, double size) {
    const char* face = "Courier";
    for (const FontRow& r : NoteFonts)
        if (r.code == fontCode) face = r.face;
    emitFontReal(std::isfinite(size) ? size : 0.0, face);
}

int handleGeneralNote(EntityContext& context) {
    Interp3DState& s = T3();
    EntityAttributes& a = s.attributes;
    readEntityAttributes(a, context);
    // The rest of a hidden entity still has to be skipped before returning.
    if (a.field[ATTR_HIDDEN] != 0) {
        skipEntity();
        return 0;
    }
    int32_t ns = 0;
    readLongs(&ns, 1, context);
    setEntityPen(a, context);
    std::string text;
    // The entityEnded test stops the loop when the entity runs out before the announced number of
    // strings.
    for (int32_t k = 0; k < ns && !s.entityEnded; ++k) {
        int32_t nc = 0;
        // The character count is not used afterwards, but it must be read to bring the reader to
        // the ten reals behind it.
        readLongs(&nc, 1, context);
        double f[10] = {};
        readRealsExact(f, 10, context);
        readHollerith(text, context);
        const double ht = f[1], rotation = f[4];
        // The second probe point lies one text height along x from the text position. Once both
        // are projected, the vector between them carries the scale and turn of the projection,
        // which a single point could not show.
        Vector4 p1 = point4(f[7] + ht, f[8], f[9]), p2 = point4(f[7], f[8], f[9]);
        ProjectedPoint* l1 = projectPoint(p1, context);
        ProjectedPoint* l2 = projectPoint(p2, context);
        // The two lists are walked in step, one pair for each projection of the text, and the walk
        // ends with the shorter list.
        for (ProjectedPoint *e1 = l1, *e2 = l2; e1 && e2; e1 = e1->next, e2 = e2->next) {
            const double dx = e1->x - e2->x, dy = e1->y - e2->y;
            // The record takes the negated angle, while trackTextRun below is given the angle
            // before negation.
            double t = -(rotation + computeAngle(dy, dx));
            normalizeAngle(t);
            if (!std::isfinite(e2->x) || !std::isfinite(e2->y)) continue;
            emitTextAngleReal(textAngleHundredths(t));
            // A projected height of 2 gives a font size of 3.
            const double size = std::sqrt(dx * dx + dy * dy) * 1.5;
            selectNoteFont(saturateToInt32(f[2]), size);
            emitTextReal(e2->x, e2->y, text.c_str());
            trackTextRun(e2->x, e2->y, rotation + computeAngle(dy, dx), size, text.size());
        }
        // Puts the text angle back to 0 so that text emitted later does not inherit this rotation.
        emitTextAngleReal(0);
        freeProjectedPoints(l1);
        freeProjectedPoints(l2);
    }
    skipEntity();
    return 0;
}

namespace {

struct ShapePoint {
    double x, y;
};

// The arrowhead's outline in its own frame, the tip at the origin.
void arrowheadShape(int16_t form, double h, double w, std::vector<std::vector<ShapePoint>>& lines, bool& polygon,
                    int16_t& brush, bool& fromBase) {
    polygon = false;
    brush = -1;
    fromBase = false;
    switch (form) {
        case 1: lines.push_back({{-h, w / 2}, {0, 0}, {-h, -w / 2}}); break;
        case 2: case 3: case 11:
            lines.push_back({{-h, w / 2}, {0, 0}, {-h, -w / 2}, {-h, w / 2}});
            polygon = true;
            brush = form == 3 ? 1 : 9;
            fromBase = form == 11;
            break;
        case 5: case 6: {
            std::vector<ShapePoint> c{{0, 0}};
            // The circle has diameter h and its centre at (-h / 2, 0), so it touches the tip.
            // Steps of 0.1 give 62 points up to t = 6.2, and the origin before and after them
            // closes the ring exactly.
            for (double t = 0.1; t < FULL_TURN; t += 0.1)
                c.push_back({h / 2 * (computeCosine(t) - 1), h / 2 * computeSine(t)});
            c.push_back({0, 0});
            lines.push_back(c);
            polygon = form == 6;
            brush = form == 5 ? 9 : 1;
            fromBase = form == 5;
            break;
        }
        case 7: case 8:
            lines.push_back({{0, w / 2}, {-h, w / 2}, {-h, -w / 2}, {0, -w / 2}, {0, w / 2}});
            polygon = form == 8;
            if (form == 8) brush = 1;
            fromBase = form == 7;
            break;
        case 9: lines.push_back({{h / 2, w / 2}, {-h / 2, -w / 2}}); break;
        case 10: {
            // Two quarter circles of radius h / 2 meet at the origin, the first coming from (h /
            // 2, h / 2) and the second from (-h / 2, -h / 2). Their exact ends are written by hand
            // and the loops fill in between.
            std::vector<ShapePoint> a{{h / 2, h / 2}}, b{{-h / 2, -h / 2}};
            for (double t = 1.67; t < 3.14159265359; t += 0.1)
                a.push_back({h / 2 * (computeCosine(t) + 1), h / 2 * computeSine(t)});
            a.push_back({0, 0});
            for (double t = 4.8; t < FULL_TURN; t += 0.1)
                b.push_back({h / 2 * (computeCosine(t) - 1), h / 2 * computeSine(t)});
            b.push_back({0, 0});
            lines.push_back(a);
            lines.push_back(b);
            break;
        }
        default: break;
    }
}

// Projects every vertex first, then builds one figure from the first entry of each vertex's list,
// the next from the second entries, and so on until some list runs out.
void drawShape(const std::vector<ShapePoint>& shape, bool polygon, double zt, const EntityContext& frame) {
    std::vector<ProjectedPoint*> lists;
    for (const ShapePoint& p : shape) {
        Vector4 v = point4(p.x, p.y, zt);
        lists.push_back(projectPoint(v, frame));
    }
    const uint16_t n = static_cast<uint16_t>(shape.size());
    // The walk advances this copy, while lists keeps the heads needed for freeing.
    std::vector<ProjectedPoint*> cur = lists;
    for (;;) {
        bool all = true;
        for (ProjectedPoint* c : cur) all = all && c != nullptr;
        // For an empty shape all stays true, so without the empty test the loop would not end.
        if (!all || cur.empty()) break;
        if (polygon) beginPolygonReal(n);
        else beginPolylineReal(n);
        for (ProjectedPoint* c : cur)
            if (std::isfinite(c->x) && std::isfinite(c->y)) addPolyPointReal(c->x, c->y);
        endPolyReal();
        for (ProjectedPoint*& c : cur) c = c->next;
    }
    for (ProjectedPoint* l : lists) freeProjectedPoints(l);
}

}  // namespace

int handleLeader(EntityContext& context) {
    Interp3DState& s = T3();
    EntityAttributes& a = s.attributes;
    readEntityAttributes(a, context);
    double head[4] = {};
    readRealsExact(head, 4, context);
    const int32_t n = saturateToInt32(head[0]);
    const double h = head[1], w = head[2], zt = head[3];
    setEntityPen(a, context);
    if (n <= 0) {
        skipEntity();
        return 0;
    }
    const EntityAttributes attrs = a;
    // The points as they come, at most n + 1 of them.
    std::vector<RealPoint> p;
    {
        char text[NUMBER_TEXT_MAX + 1];
        double xy[2] = {0, 0};
        int got = 0;
        // Points are stored only as fields arrive, so a huge n reserves nothing in advance, and
        // widening to 64 bits keeps n + 1 from overflowing. An empty field keeps the previous
        // point's coordinate: 1, 2, empty, 5 gives (1, 2) and (1, 5).
        while (p.size() < static_cast<uint64_t>(n) + 1 && !s.entityEnded) {
            readNumberField(text, context);
            if (text[0]) xy[got] = convertReal(text);
            if (++got == 2) {
                p.push_back({xy[0], xy[1]});
                got = 0;
            }
        }
        skipEntity();
    }
    if (p.size() < 2) return 0;
    snapPoints(p.data(), static_cast<uint32_t>(p.size()), interpreterState.tolerance);
    AngularDimensionRecord* ad = s.angular;
    RealPoint q{0, 0};
    double phi;
    if (ad == nullptr) {
        phi = computeAngle(p[0].y - p[1].y, p[0].x - p[1].x);
    } else {
        const double alpha = computeAngle(p[0].y - ad->centreY, p[0].x - ad->centreX);
        // An arc length of h spans h / radius radians, so h = 1 on radius 10 steps back 0.1. The
        // head then points along the chord from q to the tip, which follows the curve better than
        // the line to the next point.
        const double delta = std::fabs(h / ad->radius);
        const double beta = ad->flag == 0 ? alpha + delta : alpha - delta;
        q = {ad->centreX + ad->radius * computeCosine(beta), ad->centreY + ad->radius * computeSine(beta)};
        phi = computeAngle(p[0].y - q.y, p[0].x - q.x);
    }
    EntityContext frame;
    copyEntityContext(frame, context);
    // Turns the head by phi and moves its origin to the tip before the entity's own matrix
    // applies. With phi = 0 and the tip at (5, 5), the head point (-2, 0) lands on (3, 5).
    Matrix4 f = IdentityMatrix;
    f.m[0][0] = computeCosine(phi), f.m[0][1] = -computeSine(phi);
    f.m[1][0] = computeSine(phi), f.m[1][1] = computeCosine(phi);
    f.m[0][3] = p[0].x, f.m[1][3] = p[0].y;
    multiplyMatrix(frame.entityMatrix, context.entityMatrix, f);
    noteIdentityMatrices(frame);
    std::vector<std::vector<ShapePoint>> lines;
    bool polygon, fromBase;
    int16_t brush;
    arrowheadShape(attrs.field[ATTR_FORM], h, w, lines, polygon, brush, fromBase);
    if (brush >= 0) setEntityBrush(attrs, brush);
    for (const auto& line : lines) drawShape(line, polygon, zt, frame);

    PointChain* chain;
    // A straight shaft takes its base point in the head's frame; a curved one starts at q, which
    // also replaces p[0] so that the arc steps below begin there.
    if (fromBase && ad == nullptr) {
        Vector4 b = point4(-h, 0, zt);
        chain = newPointChain(b, frame);
    } else if (fromBase) {
        Vector4 b = point4(q.x, q.y, zt);
        chain = newPointChain(b, context);
        p[0] = q;
    } else {
        Vector4 b = point4(p[0].x, p[0].y, zt);
        chain = newPointChain(b, context);
    }
    PointChain* cell = chain;
    auto add = [&](double x, double y) {
        Vector4 v = point4(x, y, zt);
        cell = appendPointChain(v, cell, context);
    };
    if (ad == nullptr) {
        for (size_t j = 1; j < p.size(); ++j) add(p[j].x, p[j].y);
    } else {
        const double r = ad->radius, cx = ad->centreX, cy = ad->centreY;
        for (size_t j = 0; j + 1 < p.size(); ++j) {
            double a0 = computeAngle(p[j].y - cy, p[j].x - cx), a1 = computeAngle(p[j + 1].y - cy, p[j + 1].x - cx);
            normalizeAngle(a0);
            normalizeAngle(a1);
            uint32_t steps = 0;
            if (ad->flag == 0) {
                // Going upwards from 6.0 to 0.5 the target becomes about 6.78, so the sweep
                // crosses zero instead of stopping at once.
                if (a1 < a0) a1 += FULL_TURN;
                // Steps fall on multiples of 0.1: from a0 = 0.23 the first is 0.4, then 0.5 and so
                // on. The exact end is added after the loop.
                for (double t = std::ceil(10 * a0) * 0.1 + 0.1; t < a1 && steps < CURVE_STEPS_MAX; t += 0.1, ++steps)
                    add(cx + r * computeCosine(t), cy + r * computeSine(t));
                // The flag changes after every segment, so of two leaders with one segment each,
                // the first sweeps upwards and the second downwards.
                ad->flag = 1;
            } else {
                if (a1 > a0) a1 -= FULL_TURN;
                for (double t = std::floor(10 * a0) * 0.1 - 0.1; t > a1 && steps < CURVE_STEPS_MAX; t -= 0.1, ++steps)
                    add(cx + r * computeCosine(t), cy + r * computeSine(t));
                ad->flag = 0;
            }
            add(cx + r * computeCosine(a1), cy + r * computeSine(a1));
        }
    }
    drawPointChain(chain, 0);
    freePointChain(chain);
    return 0;
}

int handleAngularDimension(EntityContext& context) {
    Interp3DState& s = T3();
    readEntityAttributes(s.attributes, context);
    double f[8] = {};
    readReals(f, 8, context);
    AngularDimensionRecord* saved = s.angular;
    // The record lives on this stack frame, so the shared pointer must be put back before
    // returning. Restoring the saved value instead of null keeps an enclosing dimension's circle
    // valid.
    AngularDimensionRecord record{f[3], f[4], f[5], 0};
    s.angular = &record;
    runGroupLoop(context);
    s.angular = saved;
    return 0;
}

int handleDimensionGroup(EntityContext& context) {
    readEntityAttributes(T3().attributes, context);
    // The dimension's own fields are passed over and only the entities run by the group loop draw
    // anything.
    skipEntity();
    runGroupLoop(context);
    return 0;
}
