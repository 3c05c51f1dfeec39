// Micrografx Designer/Draw writer: a graphics intermediate turned into a file of
// length-prefixed records whose bodies are run-length coded, with arcs, curves,
// texts, rasters and groups kept as objects of their own.
//
// A record is its body length (one byte below 255, else 0xFF and a 16-bit
// length), an opcode byte and the coded body. The records of an open group are
// held uncoded in a temporary file beside the output until the outermost group
// closes; then every group record is patched with its child count and box and
// the file is copied to the output, coded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- record opcodes of the file -------------------------------------------------------
constexpr uint8_t DRW_POINTS = 6;
constexpr uint8_t DRW_OBJECT = 7;
constexpr uint8_t DRW_TEXT = 8;
constexpr uint8_t DRW_FONT = 21;
constexpr uint8_t DRW_RASTER_STRIP = 32;
constexpr uint8_t DRW_PALETTE = 35;
constexpr uint8_t DRW_END = 254;
constexpr uint8_t DRW_FIRST = 255;

// Object types of record 7.
constexpr uint8_t DRW_ARC = 0;
constexpr uint8_t DRW_POLYGON = 1;
constexpr uint8_t DRW_COMPOSITE = 2;
constexpr uint8_t DRW_ELLIPSE = 3;
constexpr uint8_t DRW_TEXT_OBJECT = 5;
constexpr uint8_t DRW_LINE = 6;
constexpr uint8_t DRW_POLYLINE = 8;
constexpr uint8_t DRW_PIE = 9;
constexpr uint8_t DRW_RECTANGLE = 10;
constexpr uint8_t DRW_ROUNDED_RECTANGLE = 11;
constexpr uint8_t DRW_ARC_FIGURE = 13;
constexpr uint8_t DRW_GROUP = 17;
constexpr uint8_t DRW_RASTER = 22;
constexpr uint8_t DRW_OPEN_CURVE = 23;
constexpr uint8_t DRW_CLOSED_CURVE = 24;

// Sizes of an object record's body: head, kind part, tail.
constexpr size_t DRW_HEAD_BYTES = 34;
constexpr size_t DRW_KIND_BYTES = 21;
constexpr size_t DRW_TAIL_BYTES = 28;
constexpr size_t DRW_OBJECT_BYTES = DRW_HEAD_BYTES + DRW_KIND_BYTES + DRW_TAIL_BYTES;

constexpr uint16_t DRW_UNITS = 480;  // device units per inch
constexpr uint16_t DRW_FLUSH = 0xFF00;  // putMicrografxBodyByte: ends the pending run
constexpr size_t DRW_SCRATCH_BYTES = 1024;
// The newest bytes of the scratch wait in a block of the context and go to the
// scratch buffer in runs: most records never leave it. Body bytes wait in a
// block of their own and go through the coder a block at a time.
constexpr size_t DRW_STAGE_BYTES = 256;
constexpr size_t DRW_RAW_BYTES = 1024;
// The group file's write buffer, and the pieces its copy reads.
constexpr size_t DRW_TEMP_BUFFER_BYTES = 16384;
// The most points a record 6 carries: its 16-bit length counts 4 bytes a point.
constexpr uint32_t DRW_POINTS_MAX = 16383;
constexpr uint32_t DRW_BEZIER_POINTS_MAX = 16381;  // 1 + 3 x 5460: whole segments
// The longest raster row a strip record's 16-bit length can carry (8 bytes of
// points in front).
constexpr uint32_t DRW_ROW_BYTES_MAX = 65526;

// Patch offsets in a group's record (length byte and opcode included).
constexpr uint32_t DRW_PATCH_BOX = 8;
constexpr uint32_t DRW_PATCH_COMPOSITE_COUNT = 40;
constexpr uint32_t DRW_PATCH_COMPOSITE_CORNERS = 45;
constexpr uint32_t DRW_PATCH_GROUP_COUNT = 45;

struct MicrografxPoint {
    int16_t x = 0;
    int16_t y = 0;
};

struct MicrografxBox {
    int16_t left = 32767, top = 32767, right = -32768, bottom = -32768;
};

struct MicrografxGroupNode {
    uint8_t type = DRW_GROUP;  // 2 or 17
    int32_t childCount = -1;  // the group's own record brings it to 0
    MicrografxBox box;
    MicrografxGroupNode* firstChild = nullptr;
    MicrografxGroupNode* lastChild = nullptr;  // where the next child is added
    MicrografxGroupNode* parent = nullptr;
    MicrografxGroupNode* nextSibling = nullptr;
    int32_t position = 0;  // of the group's record in the temporary file
};

struct MicrografxFontNode {
    uint8_t number = 0;
    char* name = nullptr;  // tracked copy
    int16_t size = 0;      // device units at definition
    MicrografxFontNode* next = nullptr;
};

struct MicrografxWriterContext {
    // The record being built: opcode and coded body.
    int scratch = -1;
    uint8_t stage[DRW_STAGE_BYTES] = {};
    uint32_t stageFill = 0;
    bool scratchUsed = false;  // bytes wait in the scratch buffer
    uint32_t scratchCount = 0;
    uint8_t raw[DRW_RAW_BYTES] = {};
    uint32_t rawFill = 0;
    uint32_t rawCount = 0;
    uint8_t runByte = 0;
    bool runActive = false;
    uint32_t runCount = 0;
    bool directOutput = true;

    // The group temporary file.
    int tempHandle = -1;
    std::string tempName;
    uint8_t tempBuffer[DRW_TEMP_BUFFER_BYTES] = {};
    uint32_t tempFill = 0;
    int32_t tempPosition = 0;

    MicrografxPoint current;
    uint32_t pageColour = 0xFFFFFF;
    uint32_t backgroundColour = 0xFFFFFF;
    uint8_t penStyle = 0;
    uint32_t penColour = 0;
    int16_t penWidthX = 0, penWidthY = 0;
    uint8_t brushCode = 0;
    uint32_t brushColour = 0;
    uint8_t lineEnds = 0;
    int16_t textAngle = 0;  // 1/100 degree
    bool windowSeen = false;
    MicrografxPoint window[4];  // window corners, then placement corners

    // The object being written.
    uint8_t type = 0;
    MicrografxPoint origin;
    MicrografxBox box;
    int16_t rotation = 0;  // tenths of a degree
    int16_t rasterValues[2] = {};
    MicrografxPoint rotationOffset;

    MicrografxGroupNode* root = nullptr;
    MicrografxGroupNode* group = nullptr;  // the current one
    MicrografxFontNode* fonts = nullptr;
    uint16_t nextFontNumber = 0;
    MicrografxFontNode* font = nullptr;
    int16_t fontSize = 0;  // of the last font record
};

// The one context of the run (null outside runMicrografxWriter).
extern MicrografxWriterContext* micrografxWriter;

// ---- tables -------------------------------------------------------------------------------
constexpr size_t BRUSH_CODES = 10;
extern const uint8_t MicrografxBrushCodes[BRUSH_CODES];
constexpr size_t LINE_END_CODES = 18;
extern const uint8_t MicrografxLineEndCodes[LINE_END_CODES];
// Style codes past the table give 0.
uint8_t micrografxBrushCode(int16_t style);
// Values are unsigned; 18 and above give 0.
uint8_t micrografxLineEndCode(uint16_t value);
// 0x80 or'ed with style - 1; 0 gives 0x85.
uint8_t micrografxPenStyle(int16_t style);

// ---- the record builder ------------------------------------------------------------------------
// A context with its scratch buffer made; exit 8 when either cannot be had.
MicrografxWriterContext* createMicrografxContext();
// Frees the groups, their file, the fonts, the scratch and the context.
void freeMicrografxContext(MicrografxWriterContext* context);

void startMicrografxRecord(uint8_t opcode, MicrografxWriterContext* context);
// One body byte (the low 8 bits), or DRW_FLUSH: the pending run ends.
void putMicrografxBodyByteSlow(uint16_t value, MicrografxWriterContext* context);
inline void putMicrografxBodyByte(uint16_t value, MicrografxWriterContext* context) {
    if (context != nullptr && context->scratch >= 0 && value != DRW_FLUSH && context->rawFill < DRW_RAW_BYTES) {
        context->raw[context->rawFill++] = static_cast<uint8_t>(value);
        ++context->rawCount;
        return;
    }
    putMicrografxBodyByteSlow(value, context);
}
// Little-endian values through putMicrografxBodyByte; the bytes go straight
// to the waiting block when it has room.
inline bool micrografxRawRoom(const MicrografxWriterContext* context, uint32_t bytes) {
    return context != nullptr && context->scratch >= 0 && context->rawFill + bytes <= DRW_RAW_BYTES;
}
inline void putMicrografxShort(uint16_t value, MicrografxWriterContext* context) {
    if (!micrografxRawRoom(context, 2)) {
        putMicrografxBodyByte(value & 0xFF, context);
        putMicrografxBodyByte(value >> 8, context);
        return;
    }
    uint8_t* to = context->raw + context->rawFill;
    to[0] = static_cast<uint8_t>(value & 0xFF);
    to[1] = static_cast<uint8_t>(value >> 8);
    context->rawFill += 2;
    context->rawCount += 2;
}
inline void putMicrografxLong(uint32_t value, MicrografxWriterContext* context) {
    putMicrografxShort(static_cast<uint16_t>(value & 0xFFFF), context);
    putMicrografxShort(static_cast<uint16_t>(value >> 16), context);
}
inline void putMicrografxPoint(int16_t x, int16_t y, MicrografxWriterContext* context) {
    putMicrografxShort(static_cast<uint16_t>(x), context);
    putMicrografxShort(static_cast<uint16_t>(y), context);
}
void putMicrografxZeros(size_t count, MicrografxWriterContext* context);
void putMicrografxColour(uint32_t rgb, MicrografxWriterContext* context);
void endMicrografxRecord(MicrografxWriterContext* context);
void putMicrografxFileByte(uint8_t value, MicrografxWriterContext* context);

void writeMicrografxObjectHead(MicrografxWriterContext* context);
void writeMicrografxObjectTail(MicrografxWriterContext* context);

void extendMicrografxBounds(MicrografxPoint point, MicrografxBox& box);
void storeMicrografxPoint(MicrografxPoint point, int buffer);
MicrografxPoint loadMicrografxPoint(int buffer);
MicrografxPoint rotateMicrografxPoint(MicrografxPoint point, int16_t angle, MicrografxPoint centre);

// ---- groups ---------------------------------------------------------------------------------
void openMicrografxGroup(uint8_t type, MicrografxWriterContext* context);
// 1 when the outermost group closed; 0 otherwise, and when no group is open.
int closeMicrografxGroup(MicrografxWriterContext* context);
void finishMicrografxGroups(MicrografxWriterContext* context);
void patchMicrografxGroup(const MicrografxGroupNode* node, MicrografxWriterContext* context);
void copyMicrografxTemp(MicrografxWriterContext* context);
void freeMicrografxGroups(MicrografxWriterContext* context);
// Closes every group still open, outermost last, and copies them out.
void closeOpenMicrografxGroups(MicrografxWriterContext* context);

// ---- the converter -----------------------------------------------------------------------------
// Both files are open. 0.
int runMicrografxWriter();

// The box of an arc about centre c with radii rx, ry from start s to end e, the
// centre included: the ellipse's axis extremes the arc passes, and both ends.
MicrografxBox micrografxArcBox(MicrografxPoint c, int16_t rx, int16_t ry, MicrografxPoint s, MicrografxPoint e);

// The filter's entry. 0.
int startMicrografxWriter(int argc, char** argv);
