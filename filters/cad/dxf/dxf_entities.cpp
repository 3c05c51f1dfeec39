// The DXF reader's entity conversion: the entity header, the colour and line
// font mappings, the object coordinate system and thickness records, and the
// handlers of the drawable entities.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "filters/cad/dxf/dxfreader.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/geometry.h"
#include "kernel/vbuf.h"

namespace dxf {

namespace {

// Turns the groups of one drawable entity into records of the intermediate. A handler first reads
// the entity's groups into the shared slots of dxfReader.group, and leaves without output when the
// current pass is not the one that writes it. Otherwise it writes any placement and thickness
// records, fills an EntityHeader, pushes parameters into the context's spool and ends with
// finishEntity. The context holds one parameter spool, so those earlier records must be finished
// before the entity's own startParameters. The header goes out only in finishEntity, so its fields
// may change until then.
DxfGroup& grp() { return dxfReader.group; }

constexpr int16_t ACI_TO_IGES[8] = {0, 2, 5, 3, 7, 4, 6, 0};

// Two rows of five: entry k gives font ((k - 1) mod 5) + 1; empty entries are passed over.
constexpr const char* LINE_FONT_TABLE[10] = {"solid", "dash", "phanto", "center", "dot", "", "hidden", "", "", ""};

// Overwrites the handle without deleting an earlier spool, so finishEntity must have closed that
// one. With a negative handle the push functions and the flush do nothing.
void startParameters(DxfReaderContext& context) { context.parameterSpool = createVirtualBuffer(DXF_SPOOL_SIZE); }

// The X, Y and Z of the listed points of the current entity (k: 0 for codes 10, 20, 30).
void pushPoints(DxfReaderContext& context, const int* points, int count) {
    const DxfGroup& g = grp();
    // Five points make a batch of 15 reals, which bounds the stack array whatever the count; the
    // closed outline of a quadrilateral fits in one batch.
    constexpr int RUN = 5;
    for (int first = 0; first < count; first += RUN) {
        double v[RUN * 3];
        const int n = count - first < RUN ? count - first : RUN;
        for (int i = 0; i < n; ++i) {
            // The point number is an offset into the code slots: 3 reads codes 13, 23 and 33.
            const int k = points[first + i];
            v[3 * i] = g.reals[10 + k];
            v[3 * i + 1] = g.reals[20 + k];
            v[3 * i + 2] = g.reals[30 + k];
        }
        pushParameterReals(context, v, static_cast<size_t>(3 * n));
    }
}

void pushPoint(DxfReaderContext& context, int k) { pushPoints(context, &k, 1); }

// Handlers read their groups before asking this, because in the first pass the reading itself is
// needed: it moves the input to the next entity and lets keepCoordinate gather the largest
// coordinate.
bool geometryMode() { return dxfReader.passMode == PASS_GEOMETRY; }

// A Copious Data entity (form 2: x, y pairs) through the listed corner points
// of the current entity.
void writeCornerPolyline(DxfReaderContext& context, const int* corners, int count) {
    EntityHeader header;
    initEntityHeader(header, context);
    header.entityNumber = 106;
    header.formNumber = 2;
    startParameters(context);
    pushParameterInteger(context, 2);
    pushParameterInteger(context, count);
    // Each corner goes out as three reals, z included, so five corners give 2, 5 and then fifteen
    // reals.
    pushPoints(context, corners, count);
    finishEntity(context, header);
}

void convertQuadrilateral(DxfReaderContext& context) {
    readEntityGroups(context);
    if (!geometryMode()) return;
    DxfGroup& g = grp();
    writeOcsTransform(g.extrusion, g.extrusionFlag, context);
    // The third and fourth corners lie across from each other: the outline runs 1, 2, 4, 3.
    static const int corners[5] = {0, 1, 3, 2, 0};
    writeCornerPolyline(context, corners, 5);
}

}  // namespace

// Reads the current slots, so it must follow readEntityGroups. That clears the integer slots
// first, and an entity without code 62 therefore gets colour 0. Callers set the entity number and
// whatever differs from these values afterwards.
void initEntityHeader(EntityHeader& header, const DxfReaderContext& context) {
    const DxfGroup& g = grp();
    header = EntityHeader{};
    header.subordinateSwitch = context.subordinateSwitch;
    header.blankStatus = g.layerBlankFlag;
    header.colourNumber = igesColourOfAci(g.integers[62]);
    header.lineFont = 1;
}

void writeEntityHeaderFields(DxfReaderContext&, const EntityHeader& header) {
    // "<", the entity number and ",field" for each attribute (formatShort's
    // texts), written at once.
    char text[64];
    char* p = text;
    *p++ = '<';
    p = std::to_chars(p, p + 6, static_cast<int32_t>(header.entityNumber)).ptr;
    for (int16_t field : {header.formNumber, header.subordinateSwitch, header.blankStatus, header.colourNumber,
                          header.lineFont, header.lineWeight, header.hierarchy}) {
        *p++ = ',';
        if (field >= 0 && field <= 9)
            *p++ = static_cast<char>('0' + field);
        else
            p = std::to_chars(p, p + 6, static_cast<int32_t>(field)).ptr;
    }
    putEntityBytes(text, static_cast<size_t>(p - text));
}

// The header must precede the parameters in the output, which is why these wait in a spool. The
// flush has to come before the delete, and the handle is reset so that later pushes find no spool.
void finishEntity(DxfReaderContext& context, const EntityHeader& header) {
    writeEntityHeaderFields(context, header);
    flushParameterSpool(context.parameterSpool);
    putEntityText(">", "\n");
    if (context.parameterSpool >= 0) deleteVirtualBuffer(context.parameterSpool);
    context.parameterSpool = -1;
    // Counts only records written at a depth above 0, placement and thickness records among them.
    // With a budget of 3 the third record sets the flag, which runDxfReader turns into the warning
    // result.
    if (context.depth > 0 && ++dxfReader.blockEntitiesWritten >= dxfReader.blockBudget) dxfReader.budgetSpent = true;
}

// Scales in place and returns the length before scaling: (0, 3, 4) becomes (0, 0.6, 0.8) and gives
// 5. A vector of zero or non-finite length stays as it was.
double normalizeVector(double v[3]) {
    double length = std::hypot(v[0], v[1], v[2]);
    if (length > 0.0 && std::isfinite(length))
        for (int i = 0; i < 3; ++i) v[i] /= length;
    return length;
}

// The arbitrary-axis rule: a normal close to the world Z axis (both other
// components below 1/64) takes its X axis from world Y x N, any other from
// world Z x N; Y is N x X.
void ocsAxes(const double n[3], int16_t flag, double x[3], double y[3], double z[3]) {
    // Without an extrusion the axes are the world's and n is not looked at.
    if (flag == 0) {
        x[0] = 1, x[1] = 0, x[2] = 0;
        y[0] = 0, y[1] = 1, y[2] = 0;
        z[0] = 0, z[1] = 0, z[2] = 1;
        return;
    }
    constexpr double NEAR_Z = 1.0 / 64.0;
    // The test compares components with a fixed bound, so n must already have unit length. For n =
    // (0, 0, -1) X becomes (-1, 0, 0) and Y (0, 1, 0); for n = (1, 0, 0) X is (0, 1, 0) and Y (0,
    // 0, 1).
    if (std::fabs(n[0]) < NEAR_Z && std::fabs(n[1]) < NEAR_Z)
        x[0] = n[2], x[1] = 0, x[2] = -n[0];
    else
        x[0] = -n[1], x[1] = n[0], x[2] = 0;
    // The product of N with a world axis is shorter than 1 unless the two are perpendicular, so X
    // needs scaling before Y is built from it.
    normalizeVector(x);
    y[0] = n[1] * x[2] - n[2] * x[1], y[1] = n[2] * x[0] - n[0] * x[2], y[2] = n[0] * x[1] - n[1] * x[0];
    normalizeVector(y);
    z[0] = n[0], z[1] = n[1], z[2] = n[2];
}

void writeOcsTransform(const double extrusion[3], int16_t flag, DxfReaderContext& context) {
    const double* t = context.translation;
    // Nothing is written when the placement would change nothing; a translation alone still needs
    // the record.
    if (flag == 0 && t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0) return;
    double n[3] = {extrusion[0], extrusion[1], extrusion[2]};
    normalizeVector(n);
    double x[3], y[3], z[3];
    ocsAxes(n, flag, x, y, z);
    EntityHeader header;
    initEntityHeader(header, context);
    header.entityNumber = 124;
    header.colourNumber = 0;
    startParameters(context);
    // Row by row, each row holding one world coordinate of the three axes and then the
    // translation. With the normal (0, 0, -1) and a translation of 5 in x, a local x of 2 lands at
    // -2 + 5 = 3.
    const double rows[12] = {x[0], y[0], z[0], t[0], x[1], y[1], z[1], t[1], x[2], y[2], z[2], t[2]};
    pushParameterReals(context, rows, 12);
    finishEntity(context, header);
}

void writeThicknessCylinder(double x, double y, double z, DxfReaderContext& context) {
    EntityHeader header;
    initEntityHeader(header, context);
    header.entityNumber = 122;
    startParameters(context);
    pushParameterInteger(context, 0);
    // The given point is raised by the thickness along Z: z = 2 and thickness 3 give 5, and a
    // negative thickness lowers it.
    const double top[3] = {x, y, z + grp().reals[39]};
    pushParameterReals(context, top, 3);
    finishEntity(context, header);
}

// The range test keeps the index within the eight entries; a negative number or one above 7 gives
// 0.
int16_t igesColourOfAci(int16_t index) { return index >= 0 && index <= 7 ? ACI_TO_IGES[index] : 0; }

int16_t lineFontOfLinetype(char* name) {
    if (name[0] == '\0') return 1;  // no linetype: none of the names is in it
    // Lowers the caller's text in place. The cast matters because tolower is undefined for
    // negative character values.
    for (char* p = name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    // The first entry found anywhere in the name wins, so order counts: "dashdot" holds both
    // "dash" and "dot" and gives 2. "hidden" stands at k = 6 and gives 6 mod 5 + 1 = 2 as well.
    for (int k = 0; k < 10; ++k)
        if (LINE_FONT_TABLE[k][0] != '\0' && std::strstr(name, LINE_FONT_TABLE[k])) return static_cast<int16_t>(k % 5 + 1);
    return 1;
}

// LINE and POINT: coordinates in the world system, a thickness record before them.
bool startWorldEntity(DxfReaderContext& context, EntityHeader& header) {
    readEntityGroups(context);
    if (!geometryMode()) return false;
    DxfGroup& g = grp();
    // Flag 0 leaves the extrusion out, so a record appears only for a translation.
    writeOcsTransform(g.extrusion, 0, context);
    initEntityHeader(header, context);
    if (g.reals[39] != 0.0) {
        writeThicknessCylinder(g.reals[10], g.reals[20], g.reals[30], context);
        // Set after the thickness record is finished, so it marks only the entity that follows.
        header.subordinateSwitch = 1;
    }
    return true;
}

void convertLine(DxfReaderContext& context) {
    EntityHeader header;
    if (!startWorldEntity(context, header)) return;
    header.entityNumber = 110;
    // resetSlots does not clear the string slots; dispatchEntity empties slot 6 before each
    // entity, so that no earlier linetype carries over.
    header.lineFont = lineFontOfLinetype(grp().strings[6]);
    startParameters(context);
    static const int ends[2] = {0, 1};
    pushPoints(context, ends, 2);
    finishEntity(context, header);
}

void convertPoint(DxfReaderContext& context) {
    EntityHeader header;
    if (!startWorldEntity(context, header)) return;
    header.entityNumber = 116;
    startParameters(context);
    pushPoint(context, 0);
    pushParameterInteger(context, 0);
    finishEntity(context, header);
}

// CIRCLE and ARC: in their object coordinate system, on the circle (X, Y, Z) of radius R.
bool startCircularEntity(DxfReaderContext& context, EntityHeader& header, bool thickness) {
    // On true the parameter spool is open, and the caller must push the parameters and call
    // finishEntity; on false nothing was written.
    readEntityGroups(context);
    DxfGroup& g = grp();
    if (!geometryMode()) {
        // The whole circle: an arc is bounded by it too.
        double centre[3] = {g.reals[10], g.reals[20], g.reals[30]};
        // The extent is kept in world x and y, so a centre given in object coordinates is turned
        // first. A centre at x = -4 with radius 3 reaches 7.
        if (g.extrusionFlag) {
            double n[3] = {g.extrusion[0], g.extrusion[1], g.extrusion[2]}, x[3], y[3], z[3];
            normalizeVector(n);
            ocsAxes(n, g.extrusionFlag, x, y, z);
            for (int i = 0; i < 3; ++i) centre[i] = g.reals[10] * x[i] + g.reals[20] * y[i] + g.reals[30] * z[i];
        }
        keepCircleExtent(centre[0], centre[1], g.reals[40]);
        return false;
    }
    writeOcsTransform(g.extrusion, g.extrusionFlag, context);
    initEntityHeader(header, context);
    if (thickness && g.reals[39] != 0.0) {
        // The cylinder record starts from the point at angle 0, where convertCircle also starts
        // its curve.
        writeThicknessCylinder(g.reals[10] + g.reals[40], g.reals[20], g.reals[30], context);
        header.subordinateSwitch = 1;
    }
    header.entityNumber = 100;
    header.lineFont = lineFontOfLinetype(g.strings[6]);
    startParameters(context);
    return true;
}

void convertCircle(DxfReaderContext& context) {
    EntityHeader header;
    if (!startCircularEntity(context, header, true)) return;
    const DxfGroup& g = grp();
    double x = g.reals[10], y = g.reals[20], z = g.reals[30], r = g.reals[40];
    // Plane height, centre, start and end; equal start and end make the full circle. Centre (1, 1,
    // 0) and radius 2 give 0, 1, 1, 3, 1, 3, 1.
    const double arc[7] = {z, x, y, x + r, y, x + r, y};
    pushParameterReals(context, arc, 7);
    finishEntity(context, header);
}

void convertArc(DxfReaderContext& context) {
    EntityHeader header;
    if (!startCircularEntity(context, header, false)) return;
    const DxfGroup& g = grp();
    double x = g.reals[10], y = g.reals[20], z = g.reals[30], r = g.reals[40];
    // The angles come in degrees: 0 and 90 with radius 2 about the origin give a start at (2, 0)
    // and an end at about (0, 2).
    double a = g.reals[50] * DEGREES_TO_RADIANS, b = g.reals[51] * DEGREES_TO_RADIANS;
    const double arc[7] = {z, x, y, x + r * computeCosine(a), y + r * computeSine(a), x + r * computeCosine(b),
                           y + r * computeSine(b)};
    pushParameterReals(context, arc, 7);
    pushParameterInteger(context, 0);
    pushParameterInteger(context, 0);
    finishEntity(context, header);
}

void convertTrace(DxfReaderContext& context) { convertQuadrilateral(context); }

void convertSolid(DxfReaderContext& context) { convertQuadrilateral(context); }

void convert3dFace(DxfReaderContext& context) {
    readEntityGroups(context);
    if (!geometryMode()) return;
    DxfGroup& g = grp();
    writeOcsTransform(g.extrusion, g.extrusionFlag, context);
    int16_t invisible = g.integers[70];
    int run[5];
    int count = 0;
    auto writeRun = [&]() {
        writeCornerPolyline(context, run, count);
        count = 0;
    };
    for (int k = 0; k < 4; ++k) {
        run[count++] = k;
        // Bit k hides the edge leaving corner k, so the run ends there and the next corner starts
        // a new one. With the value 2 the runs are 0, 1 and 2, 3, 0; with 0 there is one run, 0,
        // 1, 2, 3, 0, which fills the array.
        if (invisible & (1 << k)) writeRun();
    }
    if (!(invisible & 8)) run[count++] = 0;
    // When bit 8 is set, the loop has already written the last run and no empty record may follow.
    if (count > 0) writeRun();
}

void convertText(DxfReaderContext& context) {
    readEntityGroups(context);
    DxfGroup& g = grp();
    int16_t space = g.integers[67];
    // Text with code 67 equal to 1 is written in the annotation pass and with 0 in the geometry
    // pass, so none is written twice; other values are written in neither.
    bool write = (space == 1 && dxfReader.passMode == PASS_ANNOTATION) || (space == 0 && geometryMode());
    if (!write) return;
    writeOcsTransform(g.extrusion, g.extrusionFlag, context);
    char text[DXF_VALUE_AREA];
    std::memcpy(text, g.strings[1], DXF_VALUE_AREA);
    text[DXF_VALUE_AREA - 1] = '\0';
    convertDrawingText(text);
    // Counted after convertDrawingText, since this number must match the characters pushed at the
    // end.
    auto n = static_cast<int32_t>(std::strlen(text));
    double h = g.reals[40];
    EntityHeader header;
    initEntityHeader(header, context);
    header.entityNumber = 212;
    startParameters(context);
    pushParameterInteger(context, 1);
    pushParameterInteger(context, n);
    // The box width allows 0.6 of the height per character: height 2 and 5 characters give 6.
    pushParameterReal(context, h * n * 3.0 * 0.2);
    pushParameterReal(context, h);
    // The next real brings its own comma, so the one ending this text leaves an empty parameter
    // between them.
    pushParameterText(context, ",1,");
    pushParameterReal(context, g.reals[50] * DEGREES_TO_RADIANS);
    pushParameterInteger(context, 0);
    pushParameterInteger(context, 0);
    pushPoint(context, 0);
    // The count, "H" and the text join into one counted string, such as ",5HHello".
    pushParameterInteger(context, n);
    pushParameterText(context, "H");
    pushParameterText(context, text);
    finishEntity(context, header);
}

}  // namespace dxf
