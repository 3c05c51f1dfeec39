// The DXF reader's VIEWPORT handler: in the annotation pass a
// selected paper-space viewport becomes a Draw Origin, a view matrix and a
// View owning its six clipping planes. The handler of VIEW table entries that
// no path calls is not built.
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

    double length = normalizeVector(direction);
    if (length == 0.0 || !std::isfinite(length)) direction[0] = 1.0, direction[1] = 0.0, direction[2] = 0.0;
    const double* d = direction;

    double a[4][4], r[4][4], p[4][4], v[4][4];
    identity(a);
    for (int i = 0; i < 3; ++i) a[i][3] = -target[i];
    double a1;
    if (d[0] != 0.0 || d[1] != 0.0)
        a1 = -HALF_PI_TEXT - cad::angleOfVector(d[1], d[0]);
    else
        a1 = d[2] < 0.0 ? PI_TEXT : 0.0;
    rotationZ(r, a1);
    multiplyMatrix4(p, r, a);
    double a2 = cad::angleOfVector(d[2], std::sqrt(d[0] * d[0] + d[1] * d[1])) - HALF_PI_TEXT;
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

}  // namespace dxf
