// The Designer/Draw record builder: length fields, the run-length coder, object
// heads and tails, and the group temporary file with its patches.
#include <cmath>
#include <cstring>
#include <new>

#include "filters/drawing/micrografx/micrografx.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/geometry.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

MicrografxWriterContext* micrografxWriter = nullptr;

const uint8_t MicrografxBrushCodes[BRUSH_CODES] = {0, 64, 193, 195, 192, 194, 142, 196, 197, 0};
const uint8_t MicrografxLineEndCodes[LINE_END_CODES] = {0, 2, 2, 3, 1, 7, 5, 5, 6, 4, 8, 9, 10, 13, 14, 11, 12, 0};

namespace {

constexpr uint8_t RUN_ESCAPE = 0xFF;
constexpr uint32_t RUN_MAX = 255;
constexpr uint32_t LENGTH_SHORT_BELOW = 255;
constexpr int32_t TEMP_POSITION_MAX = 0x7FFFFFFF;
constexpr double PI_TENTHS = 3.14159265359 / 1800.0;

bool exitStepAdded = false;

int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

void* allocOrExit(size_t bytes) {
    void* p = allocTracked(bytes);
    if (p == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    return p;
}

// ---- the group temporary file ------------------------------------------------------------

void closeTemp(MicrografxWriterContext* c) {
    if (c->tempHandle >= 0) closeFile(c->tempHandle);
    c->tempHandle = -1;
    if (!c->tempName.empty()) deleteFile(c->tempName.c_str());
    c->tempName.clear();
    c->tempFill = 0;
    c->tempPosition = 0;
}

// Run on every end of the program, fatal ones included: the group file never outlives it.
void micrografxExitStep() {
    if (micrografxWriter != nullptr) closeTemp(micrografxWriter);
}

void flushTemp(MicrografxWriterContext* c) {
    if (c->tempFill == 0) return;
    const int32_t w = writeFile(c->tempHandle, c->tempBuffer, c->tempFill);
    if (w < 0) graphicsFatalExit(EXIT_WRITE_ERROR);
    if (static_cast<uint32_t>(w) != c->tempFill) graphicsFatalExit(EXIT_DISK_FULL);
    c->tempFill = 0;
}

void seekTemp(MicrografxWriterContext* c, int32_t position) {
    flushTemp(c);
    if (seekFile(c->tempHandle, position, 0) != position) graphicsFatalExit(EXIT_WRITE_ERROR);
    c->tempPosition = position;
}

int32_t tellTemp(MicrografxWriterContext* c) {
    flushTemp(c);
    return c->tempPosition;
}

void createTemp(MicrografxWriterContext* c) {
    if (!exitStepAdded) {
        addExitStep(micrografxExitStep);
        exitStepAdded = true;
    }
    const char* beside = graphicsFiles.outputName;
    if (beside == nullptr || *beside == '\0') graphicsFatalExit(EXIT_TEMP_FILE_ERROR);
    // Created new, 0600, no link followed; a name taken meanwhile gives the next one.
    std::string name;
    const int h = createTempFile(beside, name);
    if (h < 0) graphicsFatalExit(EXIT_TEMP_FILE_ERROR);
    c->tempHandle = h;
    c->tempName = name;
    c->tempFill = 0;
    c->tempPosition = 0;
}

// ---- the run-length coder ---------------------------------------------------------------------

void pushScratch(const uint8_t* bytes, size_t count, MicrografxWriterContext* c) {
    if (pushVirtualBytes(c->scratch, bytes, count) < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    c->scratchUsed = true;
}

void spillStage(MicrografxWriterContext* c) {
    pushScratch(c->stage, c->stageFill, c);
    c->stageFill = 0;
}

// Bytes appended as they are.
void appendScratchBytes(const uint8_t* bytes, size_t count, MicrografxWriterContext* c) {
    if (c->stageFill + count > DRW_STAGE_BYTES) spillStage(c);
    if (count > DRW_STAGE_BYTES) {
        pushScratch(bytes, count, c);
    } else {
        std::memcpy(c->stage + c->stageFill, bytes, count);
        c->stageFill += static_cast<uint32_t>(count);
    }
    c->scratchCount += static_cast<uint32_t>(count);
}

inline void appendScratch(uint8_t value, MicrografxWriterContext* c) {
    if (c->stageFill == DRW_STAGE_BYTES) spillStage(c);
    c->stage[c->stageFill++] = value;
    ++c->scratchCount;
}

// The pending run of three or more, or of 0xFF: triples (0xFF, count, byte) of
// at most 255 bytes each.
void endLongRun(MicrografxWriterContext* c) {
    uint32_t n = c->runCount;
    const uint8_t b = c->runByte;
    for (; n > RUN_MAX; n -= RUN_MAX) {
        appendScratch(RUN_ESCAPE, c);
        appendScratch(RUN_MAX, c);
        appendScratch(b, c);
    }
    appendScratch(RUN_ESCAPE, c);
    appendScratch(static_cast<uint8_t>(n), c);
    appendScratch(b, c);
}

// The pending run ended: one or two plain bytes, or triples. A run's bytes are
// placed when it ends, never placed and taken back.
inline void endRun(MicrografxWriterContext* c) {
    c->runActive = false;
    const uint32_t n = c->runCount;
    const uint8_t b = c->runByte;
    if (n >= 3 || b == RUN_ESCAPE) {
        endLongRun(c);
        return;
    }
    if (c->stageFill + 2 > DRW_STAGE_BYTES) spillStage(c);
    c->stage[c->stageFill] = b;
    c->stage[c->stageFill + 1] = b;
    c->stageFill += n;
    c->scratchCount += n;
}

// Body bytes through the coder; the run at their end stays open for the next
// ones. A byte that starts no run of three and is not 0xFF stands as it is; the
// coded bytes go to the stage through locals (byte stores would otherwise make
// the compiler reload the context after each one).
void codeBytes(const uint8_t* bytes, size_t count, MicrografxWriterContext* c) {
    if (count == 0) return;
    size_t i = 0;
    if (c->runActive) {
        while (i < count && bytes[i] == c->runByte) ++i;
        c->runCount += static_cast<uint32_t>(i);
        if (i == count) return;
        endRun(c);
    }
    // The run at the end waits for what follows; the byte before it differs.
    size_t tail = count - 1;
    while (tail > i && bytes[tail - 1] == bytes[tail]) --tail;
    uint8_t* const out = c->stage;
    uint32_t fill = c->stageFill, base = fill;
    while (i < tail) {
        if (fill + 3 > DRW_STAGE_BYTES) {
            c->scratchCount += fill - base;
            c->stageFill = fill;
            spillStage(c);
            fill = base = 0;
        }
        const uint8_t b = bytes[i];
        if (b != RUN_ESCAPE && !(bytes[i + 1] == b && i + 2 < count && bytes[i + 2] == b)) {
            out[fill++] = b;
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < tail && bytes[j] == b) ++j;
        auto n = static_cast<uint32_t>(j - i);
        for (;;) {
            const uint32_t piece = n > RUN_MAX ? RUN_MAX : n;
            out[fill] = RUN_ESCAPE;
            out[fill + 1] = static_cast<uint8_t>(piece);
            out[fill + 2] = b;
            fill += 3;
            n -= piece;
            if (n == 0) break;
            if (fill + 3 > DRW_STAGE_BYTES) {
                c->scratchCount += fill - base;
                c->stageFill = fill;
                spillStage(c);
                fill = base = 0;
            }
        }
        i = j;
    }
    c->scratchCount += fill - base;
    c->stageFill = fill;
    c->runByte = bytes[tail];
    c->runCount = static_cast<uint32_t>(count - tail);
    c->runActive = true;
}

// The waiting body bytes: coded in direct output, else as they are.
void passRaw(MicrografxWriterContext* c) {
    if (c->directOutput) {
        codeBytes(c->raw, c->rawFill, c);
    } else {
        appendScratchBytes(c->raw, c->rawFill, c);
    }
    c->rawFill = 0;
}

void flushRun(MicrografxWriterContext* c) {
    passRaw(c);
    if (c->runActive) endRun(c);
}

void discardScratch(MicrografxWriterContext* c) {
    if (c->scratchUsed)
        while (readVirtualByte(c->scratch) >= 0) {
        }
    c->scratchUsed = false;
    c->stageFill = 0;
    c->scratchCount = 0;
}

void putFileBytes(const uint8_t* bytes, size_t count, MicrografxWriterContext* c) {
    if (c->directOutput) {
        putGraphicsBytes(bytes, static_cast<uint32_t>(count));
        return;
    }
    if (count > static_cast<size_t>(TEMP_POSITION_MAX - c->tempPosition)) graphicsFatalExit(EXIT_DISK_FULL);
    while (count > 0) {
        if (c->tempFill == DRW_TEMP_BUFFER_BYTES) flushTemp(c);
        size_t piece = DRW_TEMP_BUFFER_BYTES - c->tempFill;
        if (piece > count) piece = count;
        std::memcpy(c->tempBuffer + c->tempFill, bytes, piece);
        c->tempFill += static_cast<uint32_t>(piece);
        c->tempPosition += static_cast<int32_t>(piece);
        bytes += piece;
        count -= piece;
    }
}

// Every byte of the scratch, in order, to the file; the scratch is left empty.
void drainScratch(MicrografxWriterContext* c) {
    uint8_t piece[DRW_STAGE_BYTES];
    while (c->scratchUsed) {
        const size_t got = readVirtualBytes(c->scratch, piece, sizeof piece);
        putFileBytes(piece, got, c);
        if (got < sizeof piece) break;
    }
    putFileBytes(c->stage, c->stageFill, c);
    discardScratch(c);
}

void putLengthField(uint32_t count, MicrografxWriterContext* c) {
    if (count < LENGTH_SHORT_BELOW) {
        putMicrografxFileByte(static_cast<uint8_t>(count), c);
        return;
    }
    putMicrografxFileByte(RUN_ESCAPE, c);
    putMicrografxFileByte(static_cast<uint8_t>(count & 0xFF), c);
    putMicrografxFileByte(static_cast<uint8_t>((count >> 8) & 0xFF), c);
}

void widen(MicrografxBox& box, const MicrografxBox& by) {
    if (by.left < box.left) box.left = by.left;
    if (by.top < box.top) box.top = by.top;
    if (by.right > box.right) box.right = by.right;
    if (by.bottom > box.bottom) box.bottom = by.bottom;
}

// The rotated box of the current object, its origin and rotation offset.
void rotateObject(MicrografxWriterContext* c) {
    const int16_t theta = static_cast<int16_t>((3600 - c->rotation) % 3600);
    const MicrografxPoint centre{c->box.left, c->box.bottom};
    const MicrografxPoint corners[4] = {{c->box.left, c->box.top},
                                        {c->box.right, c->box.top},
                                        {c->box.right, c->box.bottom},
                                        {c->box.left, c->box.bottom}};
    const MicrografxPoint origin = rotateMicrografxPoint(c->origin, theta, centre);
    MicrografxBox box;
    for (const MicrografxPoint& p : corners) extendMicrografxBounds(rotateMicrografxPoint(p, theta, centre), box);
    c->box = box;
    c->rotationOffset = MicrografxPoint{wrap16(origin.x - box.left), wrap16(origin.y - box.top)};
    c->origin = MicrografxPoint{box.left, box.top};
}

void freeNode(MicrografxGroupNode* node) { freeTracked(node); }

// The next node of a depth-first walk: a node, its children, then its next sibling.
const MicrografxGroupNode* nextInWalk(const MicrografxGroupNode* node) {
    if (node->firstChild != nullptr) return node->firstChild;
    while (node != nullptr && node->nextSibling == nullptr) node = node->parent;
    return node != nullptr ? node->nextSibling : nullptr;
}

void putTempShort(int16_t value, MicrografxWriterContext* c) {
    putMicrografxFileByte(static_cast<uint8_t>(value & 0xFF), c);
    putMicrografxFileByte(static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF), c);
}

void putTempLong(int32_t value, MicrografxWriterContext* c) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) putMicrografxFileByte(static_cast<uint8_t>((v >> (8 * i)) & 0xFF), c);
}

// The temporary file read from its start, in pieces; it holds whole records,
// so a byte missing where a record needs one is a read failure.
struct TempReader {
    MicrografxWriterContext* c = nullptr;
    uint8_t piece[DRW_TEMP_BUFFER_BYTES] = {};
    uint32_t loaded = 0, index = 0;
    // False at the end of the file.
    bool load() {
        if (index < loaded) return true;
        const int32_t got = readFile(c->tempHandle, piece, sizeof piece);
        if (got < 0) graphicsFatalExit(EXIT_READ_ERROR);
        loaded = static_cast<uint32_t>(got);
        index = 0;
        return got > 0;
    }
    int next() { return load() ? piece[index++] : -1; }
    uint8_t must() {
        if (!load()) graphicsFatalExit(EXIT_READ_ERROR);
        return piece[index++];
    }
    // How many of the next count bytes stand loaded, at least one.
    uint32_t take(uint32_t count) {
        if (!load()) graphicsFatalExit(EXIT_READ_ERROR);
        return loaded - index < count ? loaded - index : count;
    }
};

}  // namespace

// ---- tables ------------------------------------------------------------------------------------

uint8_t micrografxBrushCode(int16_t style) {
    return style >= 0 && static_cast<size_t>(style) < BRUSH_CODES ? MicrografxBrushCodes[style] : 0;
}

uint8_t micrografxLineEndCode(uint16_t value) { return value < LINE_END_CODES ? MicrografxLineEndCodes[value] : 0; }

uint8_t micrografxPenStyle(int16_t style) {
    if (style == 0) return 0x85;
    return static_cast<uint8_t>(0x80 | ((style - 1) & 0xFF));
}

// ---- context -----------------------------------------------------------------------------------

MicrografxWriterContext* createMicrografxContext() {
    void* block = allocOrExit(sizeof(MicrografxWriterContext));
    auto* c = new (block) MicrografxWriterContext();
    micrografxWriter = c;
    c->scratch = createVirtualBuffer(DRW_SCRATCH_BYTES);
    if (c->scratch < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    return c;
}

void freeMicrografxContext(MicrografxWriterContext* c) {
    if (c == nullptr) return;
    freeMicrografxGroups(c);
    for (MicrografxFontNode* f = c->fonts; f != nullptr;) {
        MicrografxFontNode* next = f->next;
        freeTracked(f->name);
        freeTracked(f);
        f = next;
    }
    c->fonts = nullptr;
    if (c->scratch >= 0) deleteVirtualBuffer(c->scratch);
    if (micrografxWriter == c) micrografxWriter = nullptr;
    c->~MicrografxWriterContext();
    freeTracked(c);
}

// ---- records -------------------------------------------------------------------------------------

void startMicrografxRecord(uint8_t opcode, MicrografxWriterContext* c) {
    if (c == nullptr || c->scratch < 0) graphicsFatalExit(EXIT_CONVERTER_FAILED);
    discardScratch(c);
    c->rawCount = 0;
    c->rawFill = 0;
    c->runActive = false;
    c->runCount = 0;
    appendScratch(opcode, c);
}

void putMicrografxBodyByteSlow(uint16_t value, MicrografxWriterContext* c) {
    if (c == nullptr || c->scratch < 0) graphicsFatalExit(EXIT_CONVERTER_FAILED);
    if (value == DRW_FLUSH) {
        if (c->directOutput) flushRun(c);
        return;
    }
    if (c->rawFill == DRW_RAW_BYTES) passRaw(c);
    c->raw[c->rawFill++] = static_cast<uint8_t>(value);
    ++c->rawCount;
}

void putMicrografxZeros(size_t count, MicrografxWriterContext* c) {
    if (c == nullptr || c->scratch < 0) graphicsFatalExit(EXIT_CONVERTER_FAILED);
    while (count > 0) {
        if (c->rawFill == DRW_RAW_BYTES) passRaw(c);
        size_t piece = DRW_RAW_BYTES - c->rawFill;
        if (piece > count) piece = count;
        std::memset(c->raw + c->rawFill, 0, piece);
        c->rawFill += static_cast<uint32_t>(piece);
        c->rawCount += static_cast<uint32_t>(piece);
        count -= piece;
    }
}

void putMicrografxColour(uint32_t rgb, MicrografxWriterContext* c) {
    putMicrografxBodyByte((rgb >> 16) & 0xFF, c);
    putMicrografxBodyByte((rgb >> 8) & 0xFF, c);
    putMicrografxBodyByte(rgb & 0xFF, c);
    putMicrografxBodyByte(0, c);
}

void endMicrografxRecord(MicrografxWriterContext* c) {
    if (c->directOutput) flushRun(c);
    else passRaw(c);
    putLengthField(c->rawCount, c);
    drainScratch(c);
    c->rawCount = 0;
}

void putMicrografxFileByte(uint8_t value, MicrografxWriterContext* c) {
    if (c->directOutput) {
        putGraphicsByte(value);
        return;
    }
    if (c->tempPosition == TEMP_POSITION_MAX) graphicsFatalExit(EXIT_DISK_FULL);
    if (c->tempFill == DRW_TEMP_BUFFER_BYTES) flushTemp(c);
    c->tempBuffer[c->tempFill++] = value;
    ++c->tempPosition;
}

// ---- objects ---------------------------------------------------------------------------------------

void writeMicrografxObjectHead(MicrografxWriterContext* c) {
    if (c->rotation != 0) rotateObject(c);
    startMicrografxRecord(DRW_OBJECT, c);
    putMicrografxBodyByte(c->type, c);
    putMicrografxBodyByte(c->type == DRW_COMPOSITE ? 0 : c->penStyle, c);
    putMicrografxPoint(c->origin.x, c->origin.y, c);
    putMicrografxPoint(c->box.left, c->box.top, c);
    putMicrografxPoint(c->box.right, c->box.bottom, c);
    putMicrografxShort(static_cast<uint16_t>(c->rotation), c);
    putMicrografxShort(static_cast<uint16_t>(c->rasterValues[0]), c);
    putMicrografxShort(static_cast<uint16_t>(c->rasterValues[1]), c);
    putMicrografxColour(c->penColour, c);
    putMicrografxZeros(10, c);
}

void writeMicrografxObjectTail(MicrografxWriterContext* c) {
    putMicrografxBodyByte(0, c);
    putMicrografxColour(c->backgroundColour, c);
    putMicrografxShort(static_cast<uint16_t>(c->penWidthX), c);
    putMicrografxBodyByte(c->lineEnds, c);
    putMicrografxBodyByte(30, c);
    putMicrografxPoint(c->rotationOffset.x, c->rotationOffset.y, c);
    putMicrografxShort(static_cast<uint16_t>(c->penWidthY), c);
    putMicrografxZeros(13, c);
    endMicrografxRecord(c);
    if (c->group != nullptr) {
        ++c->group->childCount;
        widen(c->group->box, c->box);
    }
    c->rotation = 0;
    c->rasterValues[0] = c->rasterValues[1] = 0;
    c->rotationOffset = MicrografxPoint{};
}

void extendMicrografxBounds(MicrografxPoint p, MicrografxBox& box) {
    if (p.x < box.left) box.left = p.x;
    if (p.y < box.top) box.top = p.y;
    if (p.x > box.right) box.right = p.x;
    if (p.y > box.bottom) box.bottom = p.y;
}

void storeMicrografxPoint(MicrografxPoint p, int buffer) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(p.x & 0xFF), static_cast<uint8_t>((static_cast<uint16_t>(p.x) >> 8)),
                              static_cast<uint8_t>(p.y & 0xFF), static_cast<uint8_t>((static_cast<uint16_t>(p.y) >> 8))};
    if (pushVirtualBytes(buffer, bytes, sizeof bytes) < 0) graphicsFatalExit(EXIT_NO_MEMORY);
}

MicrografxPoint loadMicrografxPoint(int buffer) {
    uint8_t b[4] = {};
    readVirtualBytes(buffer, b, sizeof b);
    return MicrografxPoint{static_cast<int16_t>(b[0] | b[1] << 8), static_cast<int16_t>(b[2] | b[3] << 8)};
}

MicrografxPoint rotateMicrografxPoint(MicrografxPoint p, int16_t angle, MicrografxPoint centre) {
    const double a = angle * PI_TENTHS;
    const double s = computeSine(a), co = computeCosine(a);
    const double dx = p.x - centre.x, dy = p.y - centre.y;
    const double x = std::trunc(dx * co - dy * s), y = std::trunc(dy * co + dx * s);
    return MicrografxPoint{wrap16(centre.x + static_cast<int32_t>(x)), wrap16(centre.y + static_cast<int32_t>(y))};
}

// ---- groups ------------------------------------------------------------------------------------------

void openMicrografxGroup(uint8_t type, MicrografxWriterContext* c) {
    if (c->root == nullptr) {
        createTemp(c);
        c->directOutput = false;
    }
    auto* node = new (allocOrExit(sizeof(MicrografxGroupNode))) MicrografxGroupNode();
    node->type = type;
    node->position = tellTemp(c);
    if (c->group == nullptr) {
        c->root = node;
    } else {
        MicrografxGroupNode* parent = c->group;
        node->parent = parent;
        if (parent->lastChild != nullptr) parent->lastChild->nextSibling = node;
        else parent->firstChild = node;
        parent->lastChild = node;
    }
    c->group = node;
}

int closeMicrografxGroup(MicrografxWriterContext* c) {
    MicrografxGroupNode* g = c->group;
    if (g == nullptr) return 0;
    if (g == c->root) {
        c->group = nullptr;
        return 1;
    }
    MicrografxGroupNode* parent = g->parent;
    ++parent->childCount;
    widen(parent->box, g->box);
    c->group = parent;
    return 0;
}

void patchMicrografxGroup(const MicrografxGroupNode* node, MicrografxWriterContext* c) {
    const int32_t end = c->tempPosition;
    seekTemp(c, node->position + static_cast<int32_t>(DRW_PATCH_BOX));
    putTempShort(node->box.left, c);
    putTempShort(node->box.top, c);
    putTempShort(node->box.right, c);
    putTempShort(node->box.bottom, c);
    if (node->type == DRW_COMPOSITE) {
        seekTemp(c, node->position + static_cast<int32_t>(DRW_PATCH_COMPOSITE_COUNT));
        putTempLong(node->childCount, c);
        seekTemp(c, node->position + static_cast<int32_t>(DRW_PATCH_COMPOSITE_CORNERS));
        putTempShort(node->box.left, c);
        putTempShort(node->box.bottom, c);
        putTempShort(node->box.right, c);
        putTempShort(node->box.top, c);
    } else {
        seekTemp(c, node->position + static_cast<int32_t>(DRW_PATCH_GROUP_COUNT));
        putTempLong(node->childCount, c);
    }
    seekTemp(c, end);
}

void copyMicrografxTemp(MicrografxWriterContext* c) {
    seekTemp(c, 0);
    TempReader in;
    in.c = c;
    const bool direct = c->directOutput;
    c->directOutput = true;
    for (int first = in.next(); first >= 0; first = in.next()) {
        uint32_t length = static_cast<uint8_t>(first);
        putGraphicsByte(first);
        if (first == RUN_ESCAPE) {
            const uint8_t low = in.must(), high = in.must();
            putGraphicsByte(low);
            putGraphicsByte(high);
            length = low | uint32_t{high} << 8;
        }
        putGraphicsByte(in.must());
        discardScratch(c);
        c->runActive = false;
        while (length > 0) {
            const uint32_t piece = in.take(length);
            codeBytes(in.piece + in.index, piece, c);
            in.index += piece;
            length -= piece;
        }
        flushRun(c);
        drainScratch(c);
    }
    c->directOutput = direct;
}

void freeMicrografxGroups(MicrografxWriterContext* c) {
    // Children before parents, without recursion: a node is freed once it has none left.
    MicrografxGroupNode* node = c->root;
    while (node != nullptr) {
        if (node->firstChild != nullptr) {
            node = node->firstChild;
            continue;
        }
        MicrografxGroupNode* parent = node->parent;
        if (parent != nullptr) parent->firstChild = node->nextSibling;
        freeNode(node);
        node = parent;
    }
    c->root = nullptr;
    c->group = nullptr;
    closeTemp(c);
    c->directOutput = true;
}

void finishMicrografxGroups(MicrografxWriterContext* c) {
    if (c->root == nullptr) return;
    flushTemp(c);
    for (const MicrografxGroupNode* node = c->root; node != nullptr; node = nextInWalk(node))
        patchMicrografxGroup(node, c);
    copyMicrografxTemp(c);
    freeMicrografxGroups(c);
}

void closeOpenMicrografxGroups(MicrografxWriterContext* c) {
    if (c->root == nullptr) return;
    while (c->group != nullptr) closeMicrografxGroup(c);
    finishMicrografxGroups(c);
}
