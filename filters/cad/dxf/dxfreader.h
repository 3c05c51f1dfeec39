// The DXF reader: reads a text or binary DXF drawing twice and writes the 3D
// intermediate. Pass 1 reads the header, the layer table, the block
// definitions and the paper-space text; pass 2 converts the entities of the
// ENTITIES sections, expanding block references from the blocks' positions
// in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filters/cad/entitytext.h"

namespace dxf {

using cadtext::EntityHeader;

constexpr size_t DXF_VALUE_AREA = 256;  // a value keeps 255 characters
constexpr int DXF_STRING_SLOTS = 10;    // codes 0-9
constexpr int DXF_REAL_FIRST = 10, DXF_REAL_LAST = 59;
constexpr int DXF_INT_FIRST = 60, DXF_INT_LAST = 79;
constexpr int DXF_END_OF_INPUT = -1;
constexpr size_t DXF_SPOOL_SIZE = 4096;
constexpr size_t DXF_HELD_PARAMETERS = 4096;
constexpr double DEGREES_TO_RADIANS = 0.017453292519944444;
// Block references nest at most this deep; deeper ones write nothing.
constexpr int DXF_NESTING_MAX = 16;
// Entities written inside expanded blocks: at least this many, else 64 for
// every entity pass 1 saw.
constexpr uint64_t DXF_BLOCK_BUDGET_MIN = 1000000;
constexpr uint64_t DXF_BLOCK_BUDGET_FACTOR = 64;
constexpr int DXF_BINARY_PROBE = 32;

// Pass modes.
constexpr int16_t PASS_BEFORE_HEADER = 0, PASS_ANNOTATION = 1, PASS_GEOMETRY = 2;

// Name-table ids.
enum DxfKeyword : int16_t {
    KW_NONE = -1,
    KW_SECTION = 1, KW_HEADER = 2, KW_TABLES = 3, KW_TABLE = 4, KW_BLOCKS = 5, KW_ENTITIES = 6,
    KW_ENDSEC = 7, KW_ENDTAB = 8, KW_EOF = 9,
    KW_LAYER = 33,
    KW_BLOCK = 58, KW_ENDBLK = 59,
};

// The group just read and the slots that keep values of the codes below 80.
struct DxfGroup {
    int32_t code = 0;  // 0 to 65535; DXF_END_OF_INPUT at the end
    char value[DXF_VALUE_AREA] = {};
    char strings[DXF_STRING_SLOTS][DXF_VALUE_AREA] = {};
    double reals[DXF_REAL_LAST + 1] = {};
    int16_t integers[DXF_INT_LAST + 1] = {};
    double extrusion[3] = {0.0, 0.0, 1.0};
    int16_t extrusionFlag = 0;
    int16_t viewportStatus = 0, viewportId = 0;
    int16_t layerBlankFlag = 0;
};

struct DxfReaderContext {
    int16_t tileMode = 0;
    int16_t splineFrame = 0;
    int16_t integerBits = 32;
    int parameterSpool = -1;
    int16_t subordinateSwitch = 0;
    double maximumCoordinate = 0.0;
    double modelScale = 1.0;
    double translation[3] = {0.0, 0.0, 0.0};
    int depth = 0;  // block nesting level
};

struct DxfLayerEntry {
    std::string name;
    int16_t flags = 0;
    int16_t colour = 0;
};

struct DxfBlockEntry {
    std::string name;
    uint32_t position = 0;  // right after the name group
    bool pendingCr = false;
    bool expanding = false;
};

// Where the input stands between two groups.
struct DxfPosition {
    uint32_t offset = 0;
    bool pendingCr = false;
};

struct DxfReaderState {
    DxfGroup group;
    bool binary = false;
    bool wideCodes = false;  // binary codes of 2 bytes
    bool pendingCr = false;  // a CR ended the last line; an LF right after it belongs to it
    int16_t passMode = PASS_BEFORE_HEADER;
    uint32_t passStart = 0;

    std::vector<DxfLayerEntry> layers;
    std::unordered_map<std::string, size_t> layerIndex;  // first entry wins
    // The last name lookUpLayer found or missed and its entry (SIZE_MAX: none),
    // kept while the table holds as many layers as then.
    char lastLayerName[DXF_VALUE_AREA] = {};
    size_t lastLayerEntry = 0;
    size_t lastLayerTableSize = SIZE_MAX;
    bool layerTableMade = false;
    std::vector<DxfBlockEntry> blocks;
    std::unordered_map<std::string, size_t> blockIndex;  // first definition wins

    // Extents: $EXTMIN and $EXTMAX as read, and the entities' largest |X| or |Y|.
    bool extMinSeen = false, extMaxSeen = false;
    double extMin[2] = {0, 0}, extMax[2] = {0, 0};
    bool trackCoordinates = false;
    double entityMaximum = 0.0;
    uint16_t codePage = 437;  // of the drawing's texts: $DWGCODEPAGE when the table holds it
    bool utf8Text = false;    // drawings of version AC1021 and later hold their texts in UTF-8
    bool globalSettingsPending = false;  // written before the first geometry group
    bool globalSettingsWritten = false;
    int outputSpool = -1;  // pass-1 output held back until the Global Settings are known

    // The parameter text of the record being made, held here while it is
    // short; its spool stays empty meanwhile. A text that outgrows the hold
    // (or the spool's area) goes to the spool and the rest follows it there,
    // so the spool spills at the same bytes as with every piece pushed.
    int heldSpool = -1;
    bool heldInSpool = false;
    size_t heldLength = 0;
    size_t heldLimit = 0;
    char held[DXF_HELD_PARAMETERS];

    uint64_t pass1Entities = 0;
    uint64_t blockEntitiesWritten = 0;
    uint64_t blockBudget = 0;
    bool budgetSpent = false;
};
extern DxfReaderState dxfReader;
void resetDxfReaderState();

// Two C strings alike: the names and values compared for every entity are
// short, and compared here without a library call.
inline bool sameText(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b)
        if (*a == '\0') return true;
    return false;
}

// ---- entry and passes ------------------------------------------------------------------
int startDxfReader(int argc, char** argv);
int runDxfReader();
void runDxfPasses(DxfReaderContext& context);

// ---- groups ----------------------------------------------------------------------------------
int readDxfLine(char* buffer, size_t n);
void readDxfGroupCode();
void readDxfGroupValue();
void readDxfGroup();
void skipDxfEntity(DxfReaderContext& context);
void readEntityGroups(DxfReaderContext& context);
void readHeaderVariableGroups(DxfReaderContext& context);
void readGroupsBeforeExtendedData(DxfReaderContext& context);
double findGroupValue(int code);
int16_t lookupDxfKeyword();
DxfPosition tellDxfPosition();
void seekDxfPosition(const DxfPosition& position);
// Text conversions as the C library's atof and atoi read them, in any locale;
// reals that are not finite give 0.0, integers saturate to 16 bits.
double dxfTextReal(const char* text);
// The same over the first length characters (the NUL need not follow them).
double dxfTextReal(const char* text, size_t length);
int16_t dxfTextInteger(const char* text);

// The extents fallback: a circle, arc or bulge of centre (x, y) and radius r
// reaches |x| + r and |y| + r (while pass 1 keeps coordinates).
void keepCircleExtent(double x, double y, double r);

// ---- sections --------------------------------------------------------------------------------
void readHeaderSection(DxfReaderContext& context);
void readTablesSection(DxfReaderContext& context);
void readBlocksSection(DxfReaderContext& context);
void readEntitiesSection(DxfReaderContext& context);
void dispatchHeaderVariable(DxfReaderContext& context);
void dispatchTable(DxfReaderContext& context);
void dispatchEntity(DxfReaderContext& context);

// ---- output ----------------------------------------------------------------------------------
// The output, or the pass-1 spool while it holds the output back.
void putEntityBytes(const char* text, size_t n);
// A literal's length is known where it is written.
inline void putEntityText(std::string_view first, std::string_view second) {
    putEntityBytes(first.data(), first.size());
    putEntityBytes(second.data(), second.size());
}
void flushParameterSpool(int spool);
void moveSpoolBytes(int destination, int source);
void pushParameterBytes(DxfReaderContext& context, const char* text, size_t n);
inline void pushParameterText(DxfReaderContext& context, std::string_view text) {
    pushParameterBytes(context, text.data(), text.size());
}
void pushParameterReal(DxfReaderContext& context, double value);
void pushParameterReals(DxfReaderContext& context, const double* values, size_t n);
void pushParameterInteger(DxfReaderContext& context, int32_t value);

// ---- header, layers, blocks ------------------------------------------------------------------
void readExtentVariable(DxfReaderContext& context, bool minimum);
void readSplineFrameVariable(DxfReaderContext& context);
void readTileModeVariable(DxfReaderContext& context);
void readCodePageVariable(DxfReaderContext& context);
void readVersionVariable(DxfReaderContext& context);
// A drawing's text in place in the intermediate's page 437, from the drawing's
// code page or UTF-8; a character page 437 lacks becomes '_'.
void convertDrawingText(char* text);
// The kernel's code page of a $DWGCODEPAGE name, or 437 for a page the table lacks.
uint16_t codePageOfDrawing(const char* name);
void writeGlobalSettings(DxfReaderContext& context);
void readLayerTable(DxfReaderContext& context);
// The handler of VIEW table entries. No table-type row names it: no conversion
// path calls it.
void readViewTable(DxfReaderContext& context);
// The Drawing record (404), left open: a ">" line closes it.
void writeDrawingEntity(DxfReaderContext& context);
void lookUpLayer();
void recordBlockDefinition(DxfReaderContext& context);
void convertInsert(DxfReaderContext& context);
void convertBlockEntities(DxfReaderContext& context);
void copyReaderContext(DxfReaderContext& destination, const DxfReaderContext& source);
void multiplyMatrix4(double result[4][4], const double first[4][4], const double second[4][4]);

// ---- entities --------------------------------------------------------------------------------
void initEntityHeader(EntityHeader& header, const DxfReaderContext& context);
void writeEntityHeaderFields(DxfReaderContext& context, const EntityHeader& header);
void finishEntity(DxfReaderContext& context, const EntityHeader& header);
void writeOcsTransform(const double extrusion[3], int16_t flag, DxfReaderContext& context);
void writeThicknessCylinder(double x, double y, double z, DxfReaderContext& context);
double normalizeVector(double v[3]);
// The axes of an object coordinate system with normal n (unit length).
void ocsAxes(const double n[3], int16_t flag, double x[3], double y[3], double z[3]);
int16_t igesColourOfAci(int16_t index);
int16_t lineFontOfLinetype(char* name);
void convertLine(DxfReaderContext& context);
void convertPoint(DxfReaderContext& context);
void convertCircle(DxfReaderContext& context);
void convertArc(DxfReaderContext& context);
void convertTrace(DxfReaderContext& context);
void convertSolid(DxfReaderContext& context);
void convert3dFace(DxfReaderContext& context);
void convertText(DxfReaderContext& context);

// ---- polylines and meshes ------------------------------------------------
struct PolylineVertexNode {
    double x = 0.0, y = 0.0, z = 0.0, bulge = 0.0;
    int16_t flags = 0;
    PolylineVertexNode* next = nullptr;
};
void convertPolyline(DxfReaderContext& context);
// A node on the tracked heap with no next; no memory ends with 8.
PolylineVertexNode* newVertexNode(const PolylineVertexNode& values);
// A node linked behind the tail (when there is one); returns it.
PolylineVertexNode* appendVertexNode(const PolylineVertexNode& values, PolylineVertexNode* tail);
// The mesh vertex records: real slots 10, 20, 30 to and from the disk-backed array.
void putVertexRecord(int32_t index);
void getVertexRecord(int32_t index);
// The centre of the arc of s's bulge from s to e; false when there is no arc
// (bulge 0) or its centre is not finite.
bool bulgeCentre(const PolylineVertexNode& s, const PolylineVertexNode& e, double centre[2]);
// The extents fallback holds the arc of s's bulge from s to e.
void keepSegmentExtent(const PolylineVertexNode& s, const PolylineVertexNode& e);

// ---- viewports -------------------------------------------------------------
void convertViewport(DxfReaderContext& context);

}  // namespace dxf
