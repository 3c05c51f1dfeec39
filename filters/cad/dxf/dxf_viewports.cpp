// The DXF reader's VIEWPORT handler: in the annotation pass a
// selected paper-space viewport becomes a Draw Origin, a view matrix and a
// View owning its six clipping planes. Beside it the handler of VIEW table
// entries, which no conversion path calls.
#include <cmath>
#include <cstring>

#include "filters/cad/cadmath.h"
#include "filters/cad/dxf/dxfreader.h"
#include "gfxlib/geometry.h"
#include "kernel/vbuf.h"

namespace dxf {

namespace {

DxfGroup& grp() { return dxfReader.group; }

constexpr double PI_TEXT = 3.14159265359;
constexpr double HALF_PI_TEXT = 1.570796326795;

void identity(double a[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a[i][j] = i == j ? 1.0 : 0.0;
}

void rotationZ(double r[4][4], double angle) {
    identity(r);
    double c = computeCosine(angle), s = computeSine(angle);
    r[0][0] = c, r[0][1] = -s;
    r[1][0] = s, r[1][1] = c;
}

void rotationX(double r[4][4], double angle) {
    identity(r);
    double c = computeCosine(angle), s = computeSine(angle);
    r[1][1] = c, r[1][2] = -s;
    r[2][1] = s, r[2][2] = c;
}

// -0.0 is written as 0.0.
double plain(double v) { return v == 0.0 ? 0.0 : v; }

void startRecord(DxfReaderContext& context, EntityHeader& header, int16_t number) {
    initEntityHeader(header, context);
    header.entityNumber = number;
    context.parameterSpool = createVirtualBuffer(DXF_SPOOL_SIZE);
}

// A Draw Origin at (x, y) and the Transformation Matrix of v's first three rows.
void writeOriginAndMatrix(DxfReaderContext& context, double x, double y, const double v[4][4]) {
    EntityHeader header;
    startRecord(context, header, 4040);
    pushParameterReal(context, x);
    pushParameterReal(context, y);
    finishEntity(context, header);

    startRecord(context, header, 124);
    header.colourNumber = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) pushParameterReal(context, plain(v[i][j]));
    finishEntity(context, header);
}

void writePlane(DxfReaderContext& context, const double row[4], double d) {
    EntityHeader header;
    startRecord(context, header, 108);
    header.subordinateSwitch = 1;
    for (int i = 0; i < 3; ++i) pushParameterReal(context, plain(row[i]));
    pushParameterReal(context, plain(d));
    finishEntity(context, header);
}

void writeClipPlane(DxfReaderContext& context, const double row[4], double distance) {
    if (distance != 0.0) return writePlane(context, row, distance);
    EntityHeader header;
    startRecord(context, header, 0);
    pushParameterInteger(context, 0);
    finishEntity(context, header);
}

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// The two angles that turn a view direction onto the z axis: first about z by
// a1, then about x by a2. The direction is made a unit vector; one of length 0
// (or not finite) looks along x.
void viewAngles(double direction[3], double* a1, double* a2) {
    double length = normalizeVector(direction);
    if (length == 0.0 || !std::isfinite(length)) direction[0] = 1.0, direction[1] = 0.0, direction[2] = 0.0;
    const double* d = direction;
    if (d[0] != 0.0 || d[1] != 0.0)
        *a1 = -HALF_PI_TEXT - cad::angleOfVector(d[1], d[0]);
    else
        *a1 = d[2] < 0.0 ? PI_TEXT : 0.0;
    *a2 = cad::angleOfVector(d[2], std::sqrt(d[0] * d[0] + d[1] * d[1])) - HALF_PI_TEXT;
}

// A VIEW entry: a Draw Origin at its centre, its rotation and a View of scale 1,
// closed at once.
void writeViewEntry(DxfReaderContext& context) {
    DxfGroup& g = grp();
    double x = g.reals[10], y = g.reals[20];
    double direction[3] = {g.reals[11], g.reals[21], g.reals[31]};
    double a1, a2;
    viewAngles(direction, &a1, &a2);
    double z[4][4], xr[4][4], v[4][4];
    rotationZ(z, a1);
    rotationX(xr, a2);
    multiplyMatrix4(v, xr, z);
    if (!allFinite(&v[0][0], 16) || !std::isfinite(x) || !std::isfinite(y)) return;

    writeOriginAndMatrix(context, x, y, v);
    EntityHeader header;
    startRecord(context, header, 410);
    header.subordinateSwitch = 2;
    header.hierarchy = 1;
    pushParameterInteger(context, 1);
    pushParameterReal(context, 1.0);
    finishEntity(context, header);
    putEntityText(">", "\n");
}

// Step 9: the rest of the entity up to the next code-0 group, which stays current.
void passOverRest() {
    DxfGroup& g = grp();
    while (g.code != 0 && g.code != DXF_END_OF_INPUT) readDxfGroup();
}

}  // namespace

void convertViewport(DxfReaderContext& context) {
    readGroupsBeforeExtendedData(context);
    DxfGroup& g = grp();
    // The extended data reuse the slots (1010 goes to slot 10): the ordinary values first.
    double x = g.reals[10], y = g.reals[20];
    double w = std::fabs(g.reals[40]), h = std::fabs(g.reals[41]);
    int16_t status = g.integers[68], id = g.integers[69];
    bool selected = dxfReader.passMode == PASS_ANNOTATION && status > 0 &&
                    ((id != 1 && context.tileMode == 0) || (id == 2 && context.tileMode == 1));
    if (!selected) return passOverRest();

    double target[3], direction[3];
    for (double* v : {target, direction}) {
        v[0] = findGroupValue(1010);
        v[1] = findGroupValue(1020);
        v[2] = findGroupValue(1030);
    }
    double twist = findGroupValue(1040);
    double viewHeight = std::fabs(findGroupValue(1040));
    double cx = findGroupValue(1040);
    double cy = findGroupValue(1040);
    findGroupValue(1040);
    double firstClip = findGroupValue(1040);
    double secondClip = findGroupValue(1040);
    passOverRest();
    // Mend: a view height or viewport height of 0 would divide by zero: such a viewport writes nothing.
    if (viewHeight == 0.0 || h == 0.0) return;

    double a1, a2;
    viewAngles(direction, &a1, &a2);

    double a[4][4], r[4][4], p[4][4], v[4][4];
    identity(a);
    for (int i = 0; i < 3; ++i) a[i][3] = -target[i];
    rotationZ(r, a1);
    multiplyMatrix4(p, r, a);
    rotationX(r, a2);
    multiplyMatrix4(a, r, p);
    a[0][3] -= cx;
    a[1][3] -= cy;
    rotationZ(r, twist);
    multiplyMatrix4(v, r, a);

    double hh = 0.5 * viewHeight;
    double hw = hh / h * w;
    double scale = h / viewHeight;
    double check[4] = {hh, hw, scale, 0.0};
    if (!allFinite(&v[0][0], 16) || !allFinite(check, 4) || !std::isfinite(x) || !std::isfinite(y)) return;

    writeOriginAndMatrix(context, x, y, v);
    EntityHeader header;
    startRecord(context, header, 410);
    header.subordinateSwitch = 2;
    header.hierarchy = 1;
    pushParameterReal(context, scale);
    pushParameterInteger(context, 0);
    pushParameterInteger(context, 0);
    finishEntity(context, header);

    writePlane(context, v[0], -hw);
    writePlane(context, v[1], hh);
    writePlane(context, v[0], hw);
    writePlane(context, v[1], -hh);
    writeClipPlane(context, v[2], secondClip);
    writeClipPlane(context, v[2], firstClip);
    putEntityText(">", "\n");
}

void readViewTable(DxfReaderContext& context) {
    DxfGroup& g = grp();
    readDxfGroup();
    writeDrawingEntity(context);
    while (g.code != DXF_END_OF_INPUT) {
        if (g.code != 0) {
            readDxfGroup();
        } else if (std::strcmp(g.value, "ENDTAB") == 0) {
            putEntityText(">", "\n");
            break;
        } else if (std::strcmp(g.value, "VIEW") == 0) {
            readEntityGroups(context);
            writeViewEntry(context);
        } else {
            readDxfGroup();
        }
    }
}

}  // namespace dxf
