// State-based record emitters over the field writers of the integer emitters.
#include "kernel/conversion_local.h"
#include "gfxformat/stateemit.h"

#include <cmath>
#include <new>

#include "gfxformat/emit.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"

CONVERSION_LOCAL ReaderEmitState readerEmitState;

namespace {

ReaderEmitState& st() { return readerEmitState; }

// Strings and text records never carry more than a word can count.
constexpr size_t EMIT_STRING_MAX = 0xFFFF;

EmitPointNode* newNode() {
    void* block = allocTracked(sizeof(EmitPointNode));
    if (block == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    return new (block) EmitPointNode();
}

void freeNode(EmitPointNode* node) {
    if (node == nullptr) return;
    node->~EmitPointNode();
    freeTracked(node);
}

void freeList() {
    ReaderEmitState& s = st();
    for (EmitPointNode* n = s.listHead; n != nullptr;) {
        EmitPointNode* next = n->next;
        freeNode(n);
        n = next;
    }
    s.listHead = s.listTail = nullptr;
}

void freeScratch() {
    for (EmitPointNode*& n : st().scratch) {
        freeNode(n);
        n = nullptr;
    }
}

// A node the state may not have yet (before emitHeaderAndInitState): reads
// as (0, 0).
const EmitPointNode& nodeOrZero(const EmitPointNode* node) {
    static const EmitPointNode zero;
    return node ? *node : zero;
}

const EmitPointNode& scratchNode(int which) { return nodeOrZero(st().scratch[which]); }

bool realMode() { return st().mode == EMIT_MODE_REAL; }

// Defined truncation: NaN gives 0, huge values saturate.
int64_t truncToInt64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.0e18) return INT64_C(9000000000000000000);
    if (v <= -9.0e18) return -INT64_C(9000000000000000000);
    return static_cast<int64_t>(v);
}

// A mode-0 word: the truncated value's low 16 bits within -32768..65535,
// saturated outside.
uint16_t toWord(double v) {
    int64_t t = truncToInt64(v);
    if (t < -32768) t = -32768;
    if (t > 65535) t = 65535;
    return static_cast<uint16_t>(static_cast<uint32_t>(t) & 0xFFFF);
}

void putScalar(double v) {
    if (realMode()) putFieldReal(v);
    else putFieldWord(toWord(v));
}

void putPoint(const EmitPointNode& p) {
    putScalar(p.x);
    putScalar(p.y);
}

uint32_t scalarSize() { return realMode() ? 8u : 2u; }
uint32_t pointSize() { return st().pointSize; }

void header(uint16_t opcode, uint32_t length) {
    writeRecordHeader(static_cast<uint16_t>(opcode | OP_FLAG), static_cast<uint16_t>(length & 0xFFFF),
                      static_cast<uint16_t>(length >> 16));
}

// The first n points of the list, a short list padded with the current
// point; the list is then freed and its count cleared.
void writeListPoints(uint32_t n) {
    const EmitPointNode* node = st().listHead;
    const EmitPointNode& pad = nodeOrZero(currentStatePoint());
    for (uint32_t i = 0; i < n; ++i) {
        putPoint(node ? *node : pad);
        if (node) node = node->next;
    }
    freeList();
    st().pointCount = 0;
}

int currentPointRecord(uint16_t opcode) {
    header(opcode, pointSize());
    putPoint(nodeOrZero(currentStatePoint()));
    return 0;
}

int fixedPointsRecord(uint16_t opcode, uint32_t n) {
    header(opcode, n * pointSize());
    writeListPoints(n);
    return 0;
}

int countedPointsRecord(uint16_t opcode) {
    uint16_t n = st().pointCount;
    header(opcode, n * pointSize() + 2);
    putFieldWord(n);
    writeListPoints(n);
    return 0;
}

int listPointsRecord(uint16_t opcode) {
    uint16_t n = st().pointCount;
    header(opcode, n * pointSize());
    writeListPoints(n);
    return 0;
}

int beginPoly(uint16_t opcode) {
    ReaderEmitState& s = st();
    // The points come one by one from the current point; a list left over
    // would disagree with the count.
    freeList();
    header(opcode, s.pointCount * pointSize() + 2);
    putFieldWord(s.pointCount);
    return 0;
}

int emptyStateRecord(uint16_t opcode) {
    header(opcode, 0);
    return 0;
}

int wordStateRecord(uint16_t opcode, uint16_t value) {
    header(opcode, 2);
    putFieldWord(value);
    return 0;
}

int colourStateRecord(uint16_t opcode, uint32_t colour) {
    header(opcode, 3);
    putFieldColour(colour);
    return 0;
}

size_t cappedSize(const std::string& s) { return s.size() < EMIT_STRING_MAX ? s.size() : EMIT_STRING_MAX; }

void putBytes(const std::string& s, size_t n) {
    for (size_t i = 0; i < n; ++i) putFieldByte(static_cast<uint8_t>(s[i]));
}

// A counted string: the count word (its NUL included), the bytes, the NUL.
uint32_t countedStringSize(const EmitCountedString& s) { return 2 + uint32_t(cappedSize(s.bytes)) + 1; }
void putCountedString(const EmitCountedString& s) {
    size_t n = cappedSize(s.bytes);
    if (n == EMIT_STRING_MAX) --n;  // room for the NUL in the count
    putFieldWord(static_cast<uint16_t>(n + 1));
    putBytes(s.bytes, n);
    putFieldByte(0);
}

uint32_t tableCount(uint16_t count) { return count < EMIT_TABLE_ENTRIES ? count : EMIT_TABLE_ENTRIES; }

// Bytes after the kind word of descriptor 48, by kind.
uint32_t kindExtraSize(uint16_t kind) {
    switch (kind) {
    case 1: case 2: case 3: case 4: return 4;
    case 7: return 3;
    case 8: return 7;
    case 9: return 5;
    default: return 0;
    }
}

}  // namespace

void resetReaderEmitState() { readerEmitState = ReaderEmitState{}; }

void setEmitPoint(EmitPointNode* node, double x, double y) {
    if (node == nullptr) return;
    node->x = x;
    node->y = y;
}

EmitPointNode* currentStatePoint() { return st().scratch[SCRATCH_CURRENT]; }

// ---- state and list routines ----------------------------------------------------

int emitHeaderAndInitState() {
    emitHeader();
    freeScratch();
    for (EmitPointNode*& n : st().scratch) n = newNode();
    return 0;
}

int emitFrameFromState() {
    ReaderEmitState& s = st();
    s.pointSize = realMode() ? 16 : 4;
    header(OP_FRAME, 2u * s.pointSize + s.pointSize / 2u + 4u);
    putFieldWord(s.sourceCode);
    putFieldWord(s.mode);
    putScalar(s.units);
    putScalar(s.left);
    putScalar(s.top);
    putScalar(s.right);
    putScalar(s.bottom);

    int64_t height = 0, width = 0;
    bool known = false;
    if (realMode()) {
        if (s.units != 0.0) {
            double h = (s.bottom - s.top) * 1440.0 / s.units, w = (s.right - s.left) * 1440.0 / s.units;
            known = std::isfinite(h) && std::isfinite(w);
            height = truncToInt64(h);
            width = truncToInt64(w);
        }
    } else {
        int64_t units = truncToInt64(s.units);
        if (units != 0) {
            known = true;
            height = (truncToInt64(s.bottom) - truncToInt64(s.top)) * 1440 / units;
            width = (truncToInt64(s.right) - truncToInt64(s.left)) * 1440 / units;
        }
    }
    if (known) storeParentResult(static_cast<uint32_t>(height), static_cast<uint32_t>(width));
    clearRasterReverseMode();
    return 0;
}

int startStatePointList(double x, double y) {
    ReaderEmitState& s = st();
    freeList();
    s.listHead = s.listTail = newNode();
    setEmitPoint(s.listHead, x, y);
    s.pointCount = 1;
    return 0;
}

int appendStatePoint(double x, double y) {
    ReaderEmitState& s = st();
    if (s.pointCount >= EMIT_LIST_POINTS_MAX) return -1;  // the count word is full
    EmitPointNode* n = newNode();
    setEmitPoint(n, x, y);
    if (s.listTail) s.listTail->next = n;
    else s.listHead = n;
    s.listTail = n;
    ++s.pointCount;
    return 0;
}

int emitEndAndFreeState() {
    emitEnd();
    freeList();
    st().pointCount = 0;
    freeScratch();
    return 0;
}

// ---- record emitters ------------------------------------------------------------

int emitMoveToFromState() { return currentPointRecord(OP_MOVE_TO); }
int emitLineToFromState() { return currentPointRecord(OP_LINE_TO); }
int emitMarkerFromState() { return currentPointRecord(OP_MARKER); }
int emitRectangleFromState() { return fixedPointsRecord(OP_RECTANGLE, 2); }
int emitRoundedRectangleFromState() { return fixedPointsRecord(OP_ROUNDED_RECTANGLE, 3); }
int emitPolylineFromState() { return countedPointsRecord(OP_POLYLINE); }
int emitPolygonFromState() { return countedPointsRecord(OP_POLYGON); }
int emitPolyBezierFromState() { return countedPointsRecord(OP_POLYBEZIER); }
int emitPointListFromState() { return countedPointsRecord(13); }
int emitArcFromState() { return listPointsRecord(OP_ARC); }
int emitPieFromState() { return listPointsRecord(OP_PIE); }
int emitArcVariantFromState() { return listPointsRecord(28); }
int emitEllipseFromState() { return listPointsRecord(OP_ELLIPSE); }
int emitBezierFromState() { return listPointsRecord(OP_BEZIER); }
int emitWindowFromState() { return listPointsRecord(OP_WINDOW); }
int beginPolylineFromState() { return beginPoly(OP_POLYLINE); }
int beginPolygonFromState() { return beginPoly(OP_POLYGON); }

int addPolyPointFromState() {
    ReaderEmitState& s = st();
    if (s.pointCount == 0) return -1;
    putPoint(nodeOrZero(currentStatePoint()));
    --s.pointCount;
    return 0;
}

int endPolyFromState() {
    while (addPolyPointFromState() == 0) {
    }
    return 0;
}

int emitPenFromState() {
    ReaderEmitState& s = st();
    header(OP_PEN, pointSize() + 5);
    putFieldWord(static_cast<uint16_t>(s.penStyle));
    putFieldColour(s.penColour);
    putPoint(scratchNode(SCRATCH_PEN_WIDTH));
    return 0;
}

int emitBrushFromState() {
    ReaderEmitState& s = st();
    header(OP_BRUSH, 7);
    putFieldWord(static_cast<uint16_t>(s.brushStyle));
    putFieldColour(s.brushColour);
    putFieldWord(s.brushWord);
    return 0;
}

int emitMarkerStyleFromState() {
    ReaderEmitState& s = st();
    header(OP_MARKER_STYLE, pointSize() + 5);
    putFieldWord(static_cast<uint16_t>(s.markerStyle));
    putPoint(scratchNode(SCRATCH_MARKER_SIZE));
    putFieldColour(s.markerColour);
    return 0;
}

int emitPaletteFromState() {
    ReaderEmitState& s = st();
    uint32_t n = tableCount(s.paletteCount);
    header(OP_PALETTE, 3 * n);
    for (uint32_t i = 0; i < n; ++i) {
        putFieldByte(s.palette[i][2]);
        putFieldByte(s.palette[i][1]);
        putFieldByte(s.palette[i][0]);
    }
    return 0;
}

int emitColourTableFromState() {
    ReaderEmitState& s = st();
    uint32_t n = tableCount(s.colourTableCount);
    header(OP_COLOUR_TABLE, 6 * n);
    for (uint32_t i = 0; i < n; ++i) {
        putFieldWord(s.colourTable[i][2]);
        putFieldWord(s.colourTable[i][1]);
        putFieldWord(s.colourTable[i][0]);
    }
    return 0;
}

int emitGreyLevelsFromState() {
    ReaderEmitState& s = st();
    uint32_t n = tableCount(s.greyCount);
    header(OP_GREY_LEVELS, 2 * n + 2);
    putFieldWord(static_cast<uint16_t>(s.greyExponent));
    for (uint32_t i = 0; i < n; ++i) putFieldWord(s.greyLevels[i]);
    return 0;
}

int emitFontFromState() {
    ReaderEmitState& s = st();
    size_t n = cappedSize(s.faceName);
    header(OP_FONT, scalarSize() + uint32_t(n) + 1);
    putScalar(scratchNode(SCRATCH_FONT_SIZE).x);
    putBytes(s.faceName, n);
    putFieldByte(0);
    return 0;
}

int emitTextFromState() {
    ReaderEmitState& s = st();
    size_t n = s.textCount < s.text.size() ? s.textCount : s.text.size();
    header(OP_TEXT, uint32_t(n) + pointSize());
    putPoint(nodeOrZero(currentStatePoint()));
    putBytes(s.text, n);
    return 0;
}

int emitTextFaceFromState() { return wordStateRecord(OP_TEXT_FACE, st().textFace); }
int emitTextAngleFromState() { return wordStateRecord(OP_TEXT_ANGLE, static_cast<uint16_t>(st().angle)); }
int emitBackgroundColourFromState() { return colourStateRecord(OP_BACKGROUND_COLOUR, st().backgroundColour); }
int emitPageColourFromState() { return colourStateRecord(OP_PAGE_COLOUR, st().pageColour); }
int beginPathFromState() { return emptyStateRecord(OP_PATH_BEGIN); }
int endPathFromState() { return emptyStateRecord(OP_PATH_END); }
int beginCompositeFromState() { return emptyStateRecord(OP_COMPOSITE_BEGIN); }
int endCompositeFromState() { return emptyStateRecord(OP_COMPOSITE_END); }
int beginGroupFromState() { return emptyStateRecord(OP_GROUP_BEGIN); }
int endGroupFromState() { return emptyStateRecord(OP_GROUP_END); }

// Descriptor 32, then the list points (no count word).
int emitDescriptor32FromState() {
    ReaderEmitState& s = st();
    const EmitDescriptor32& d = s.descriptor32;
    uint16_t n = s.pointCount;
    uint32_t length = 2 + countedStringSize(d.string1) + 2 + countedStringSize(d.string2) + 3 + 2 + 2 +
                      countedStringSize(d.string3) + 2 + 5 * scalarSize() + 4 * pointSize() + n * pointSize();
    header(32, length);
    putFieldWord(d.wordA);
    putCountedString(d.string1);
    putFieldWord(d.wordB);
    putCountedString(d.string2);
    putFieldColour(d.colour);
    putFieldWord(d.wordC);
    putFieldByte(d.bytes[0]);
    putFieldByte(d.bytes[1]);
    putCountedString(d.string3);
    putFieldWord(d.wordD);
    const EmitPointNode &a = scratchNode(SCRATCH_SCALARS), &b = scratchNode(SCRATCH_SCALARS + 1),
                        &c = scratchNode(SCRATCH_SCALARS + 2);
    for (double v : {a.x, a.y, b.x, b.y, c.x}) putScalar(v);
    for (int i = 0; i < 4; ++i) putPoint(scratchNode(SCRATCH_POINTS + i));
    writeListPoints(n);
    return 0;
}

int emitDescriptor48FromState() {
    const EmitDescriptor48& d = st().descriptor48;
    uint32_t length = countedStringSize(d.string1) + 2 + 1 + 2 + countedStringSize(d.string2) +
                      4 * scalarSize() + 2 + 2 + kindExtraSize(d.kind);
    header(48, length);
    putCountedString(d.string1);
    putFieldWord(d.word1);
    putFieldByte(d.byte1);
    putFieldWord(d.word2);
    putCountedString(d.string2);
    const EmitPointNode &a = scratchNode(SCRATCH_SCALARS), &b = scratchNode(SCRATCH_SCALARS + 1);
    for (double v : {a.x, a.y, b.x, b.y}) putScalar(v);
    putFieldByte(d.bytes[0]);
    putFieldByte(d.bytes[1]);
    putFieldWord(d.kind);
    switch (d.kind) {
    case 1: case 2: case 3: case 4:
        putFieldWord(d.kindWords[0]);
        putFieldByte(d.kindBytes[0]);
        putFieldByte(d.kindBytes[1]);
        break;
    case 7:
        for (int i = 0; i < 3; ++i) putFieldByte(d.kindBytes[i]);
        break;
    case 8:
        for (int i = 0; i < 3; ++i) putFieldWord(d.kindWords[i]);
        putFieldByte(d.kindBytes[0]);
        break;
    case 9:
        putFieldWord(d.kindWords[0]);
        putFieldWord(d.kindWords[1]);
        putFieldByte(d.kindBytes[0]);
        break;
    default:
        break;
    }
    return 0;
}

// Five words, then the list points.
int emitOpcode49FromState() {
    ReaderEmitState& s = st();
    uint16_t n = s.pointCount;
    header(49, 10 + n * pointSize());
    for (uint16_t w : s.words49) putFieldWord(w);
    writeListPoints(n);
    return 0;
}

int emitOpcode51FromState() { return wordStateRecord(51, st().word51); }

int emitStringFromState() {
    const std::string& text = st().stringRecord;
    size_t n = cappedSize(text);
    header(37, uint32_t(n) + 1);
    putBytes(text, n);
    putFieldByte(0);
    return 0;
}

int emitFirstEnumerationFromState() { return wordStateRecord(40, st().enumeration40); }
int emitSecondEnumerationFromState() { return wordStateRecord(41, st().enumeration41); }
int emitCodePageFromState() { return wordStateRecord(OP_CODE_PAGE, st().codePage); }

// ---- raster routines --------------------------------------------------------------

int beginFixedRasterFromState() {
    const RasterHeader& r = st().raster;
    return beginFixedRaster(r.width, r.height, r.xResolution, r.yResolution, r.bitsPerPixel, OP_FLAG);
}

int endRasterFromState() {
    const RasterHeader& r = st().raster;
    return endRaster(r.width, r.height, r.xResolution, r.yResolution, r.bitsPerPixel, OP_FLAG);
}
