// The replay queue, the writers of generated records, the default tables and
// the simple default handlers.
#include "kernel/conversion_local.h"
#include "gfxlib/replay.h"

#include <cstring>

#include "gfxformat/format.h"
#include "gfxlib/decompose.h"
#include "kernel/vbuf.h"

namespace {

CONVERSION_LOCAL InterpreterState& S = interpreterState;
CONVERSION_LOCAL ReplayState& R = interpreterState.replay;

constexpr uint32_t PALETTE_COUNT_MAX = TABLE_ENTRIES_MAX;

const DefaultHandlerEntry RasterEntries[] = {
    {OP_GREY_LEVELS, convertGreyLevels},
    {OP_COLOUR_TABLE, convertColourTable},
};

const DefaultHandlerEntry VectorEntries[] = {
    {OP_TEXT_ANGLE, storeTextAngle},
    {OP_GREY_LEVELS, convertGreyLevels},
    {OP_COLOUR_TABLE, convertColourTable},
    {OP_POLYBEZIER, decomposePolyBezier},
    {OP_BEZIER, decomposeBezier},
    {OP_PATH_BEGIN, collectOutline},
    {OP_PAGE_COLOUR, fillPageColour},
    {OP_ARC, decomposeArc},
    {OP_ROUNDED_RECTANGLE, decomposeRoundedRectangle},
    {OP_RECTANGLE, decomposeRectangle},
    {OP_ELLIPSE, decomposeEllipse},
    {OP_PIE, decomposeArc},
    {OP_CONIC_ARC, decomposeCurveSegment},
};

// The batch's place: the staging stack when the queue still holds bytes
// being replayed, else the queue itself. Chosen once per batch, so that a
// batch is never split when the queue runs empty while it is made.
bool batchToStaging() {
    if (!R.batchOpen) {
        R.batchOpen = true;
        R.batchStaged = R.flag != 0 && R.queueCount != 0;
    }
    return R.batchStaged;
}

// Takes the newest count bytes of the open batch back.
void dropBatchBytes(uint64_t count) {
    const bool staged = R.batchStaged;
    for (uint64_t i = 0; i < count; ++i) {
        if (staged) {
            if (R.stagingCount == 0) return;
            popVirtualByte(R.staging);
            --R.stagingCount;
        } else {
            if (R.queueCount == 0) return;
            popVirtualByte(R.queue);
            --R.queueCount;
        }
    }
}

uint32_t headerSize(uint32_t length) {
    if (length <= 254) return 3;
    if (length <= 0x7FFF) return 5;
    return 7;
}

uint16_t runDefault(const DefaultHandlerTable& table, uint16_t opcode, uint32_t length) {
    DefaultHandler handler = findDefaultHandler(table, opcode);
    if (handler == nullptr) {
        skipBodyBytes(length);
        return 0;
    }
    beginGraphicsRecord(opcode, length);
    const uint16_t result = handler(opcode, length);  // the handler may set the flag itself
    R.flag = static_cast<uint16_t>(R.flag + result);
    return 0;
}

}  // namespace

const DefaultHandlerTable RasterDefaultTable = {RasterEntries, sizeof RasterEntries / sizeof RasterEntries[0]};
const DefaultHandlerTable VectorDefaultTable = {VectorEntries, sizeof VectorEntries / sizeof VectorEntries[0]};

DefaultHandler findDefaultHandler(const DefaultHandlerTable& table, uint16_t opcode) {
    for (int i = 0; i < table.count; ++i)
        if (table.entries[i].opcode == opcode) return table.entries[i].handler;
    return nullptr;
}

int defaultRecordHandler(uint16_t opcode, uint32_t length) {
    runDefault(RasterDefaultTable, opcode, length);
    S.current.bytesConsumed = 0;
    return 0;
}

int decomposeRecord(uint16_t opcode, uint32_t length) {
    const uint16_t flip = S.settings.flip;
    S.settings.flip = 0;
    runDefault(VectorDefaultTable, opcode, length);
    S.current.bytesConsumed = 0;
    S.settings.flip = flip;
    return 0;
}

void putReplayByte(int byte) {
    if (batchToStaging()) {
        pushVirtualByte(byte & 0xFF, R.staging);
        ++R.stagingCount;
    } else {
        pushVirtualByte(byte & 0xFF, R.queue);
        ++R.queueCount;
    }
}

namespace {

// A batch keeps its side once chosen, so one choice serves every byte of a run.
// Inlined where the run's length is a constant, so that a short run that fits
// the area is a single move.
__attribute__((always_inline)) inline void pushReplayRun(const uint8_t* bytes, size_t count) {
    const bool staged = batchToStaging();
    pushVirtualBytes(staged ? R.staging : R.queue, bytes, count);
    (staged ? R.stagingCount : R.queueCount) += count;
}

}  // namespace

void putReplayBytes(const uint8_t* bytes, size_t count) { pushReplayRun(bytes, count); }

void putWordThrough(void (*putByte)(int), uint16_t value) {
    if (putByte == putReplayByte) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        pushReplayRun(bytes, 2);
        return;
    }
    putByte(value & 0xFF);
    putByte(value >> 8);
}

void putRealThrough(void (*putByte)(int), double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint8_t bytes[8] = {static_cast<uint8_t>(bits),       static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24),
                              static_cast<uint8_t>(bits >> 32), static_cast<uint8_t>(bits >> 40),
                              static_cast<uint8_t>(bits >> 48), static_cast<uint8_t>(bits >> 56)};
    if (putByte == putReplayByte) {
        pushReplayRun(bytes, sizeof bytes);
        return;
    }
    for (uint8_t b : bytes) putByte(b);
}

void putPointThrough(void (*putByte)(int), RecordPoint& p) {
    const uint16_t arithmetic = S.settings.arithmetic;
    if (arithmetic != ARITHMETIC_INTEGER && arithmetic != ARITHMETIC_REAL) return;
    if (S.frame.realFlag == 1) {
        if (arithmetic == ARITHMETIC_INTEGER) p.xReal = p.x, p.yReal = p.y;
        putRealThrough(putByte, p.xReal);
        putRealThrough(putByte, p.yReal);
    } else {
        if (arithmetic == ARITHMETIC_REAL) p.x = saturateToInt16(p.xReal), p.y = saturateToInt16(p.yReal);
        putWordThrough(putByte, static_cast<uint16_t>(p.x));
        putWordThrough(putByte, static_cast<uint16_t>(p.y));
    }
}

void putReplayWord(uint16_t value) { putWordThrough(putReplayByte, value); }

void putReplayColour(uint32_t colour) {
    putReplayWord(static_cast<uint16_t>(colour & 0xFFFF));
    putReplayByte((colour >> 16) & 0xFF);
}

void putReplayReal(double value) { putRealThrough(putReplayByte, value); }

void putReplayPoint(RecordPoint& p) { putPointThrough(putReplayByte, p); }

void putRecordHeader(uint16_t opcode, uint32_t length) {
    uint8_t header[7] = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8)};
    const uint16_t low = static_cast<uint16_t>(length & 0xFFFF), high = static_cast<uint16_t>(length >> 16);
    if (high == 0 && low <= 254) {
        header[2] = static_cast<uint8_t>(low);
        pushReplayRun(header, 3);
        return;
    }
    size_t n = 2;
    header[n++] = RECORD_LENGTH_ESCAPE;
    if (high != 0 || low > 0x7FFF) {
        const uint16_t marked = static_cast<uint16_t>(high | RECORD_LENGTH_LONG);
        header[n++] = static_cast<uint8_t>(marked);
        header[n++] = static_cast<uint8_t>(marked >> 8);
    }
    header[n++] = static_cast<uint8_t>(low);
    header[n++] = static_cast<uint8_t>(low >> 8);
    pushReplayRun(header, n);
}

namespace {

void replayPointRecord(uint16_t opcode, double x, double y) {
    putRecordHeader(opcode, S.current.bytesPerPoint);
    RecordPoint p;
    p.xReal = x;
    p.yReal = y;
    putReplayPoint(p);
}

}  // namespace

void replayMoveTo(double x, double y) { replayPointRecord(OP_MOVE_TO, x, y); }

void replayLineTo(double x, double y) { replayPointRecord(OP_LINE_TO, x, y); }

void copyRecordToReplay(uint16_t opcode, uint32_t length) {
    batchToStaging();
    putRecordHeader(opcode, length);
    for (uint32_t i = 0; i < length; ++i) {
        int c = readRecordByte();
        if (c < 0) {
            dropBatchBytes(uint64_t{headerSize(length)} + i);
            return;
        }
        putReplayByte(c);
    }
}

void flushReplayQueue() {
    // The staged records go to the front of the queue, oldest byte first.
    while (R.stagingCount > 0) {
        int c = popVirtualByte(R.staging);
        --R.stagingCount;
        unreadVirtualByte(c & 0xFF, R.queue);
        ++R.queueCount;
    }
    if (R.queueCount != 0 && R.flag == 0) R.flag = 1;
    R.batchOpen = false;
    R.batchStaged = false;
}

int getReplayByte() {
    int c = readVirtualByte(R.queue);
    if (c < 0) {  // the count was wrong: nothing is left
        R.queueCount = 0;
        R.flag = 0;
        return -1;
    }
    if (--R.queueCount == 0) {
        R.flag = 0;
        readVirtualByte(R.queue);  // lets the empty buffer start again from its bottom
    }
    return c;
}

uint32_t getReplayBytes(uint8_t* buffer, uint32_t count) {
    const size_t got = readVirtualBytes(R.queue, buffer, count);
    if (got < count) {  // the count was wrong: nothing is left
        R.queueCount = 0;
        R.flag = 0;
        return static_cast<uint32_t>(got);
    }
    R.queueCount -= count;
    if (R.queueCount == 0 && count > 0) {
        R.flag = 0;
        readVirtualByte(R.queue);  // lets the empty buffer start again from its bottom
    }
    return count;
}

void unreadReplayByte(int byte) {
    unreadVirtualByte(byte & 0xFF, R.queue);
    ++R.queueCount;
}

// ---- simple default handlers ------------------------------------------------------------------

uint16_t storeTextAngle(uint16_t, uint32_t) {
    readBodyWord();
    skipRestOfGraphicsRecord();
    return 0;
}

uint16_t fillPageColour(uint16_t, uint32_t) {
    const uint32_t colour = readBodyColour();
    skipRestOfGraphicsRecord();
    const uint16_t arithmetic = S.settings.arithmetic;
    S.settings.arithmetic = ARITHMETIC_REAL;
    putRecordHeader(OP_BRUSH, 7);
    putReplayWord(1);
    putReplayColour(colour);
    putReplayWord(0);
    const FrameState& f = S.frame;
    putRecordHeader(OP_RECTANGLE, 2u * S.current.bytesPerPoint);
    RecordPoint first{f.rawFirst.x, f.rawSecond.y, f.rawFirst.xReal, f.rawSecond.yReal};
    RecordPoint second{f.rawSecond.x, f.rawFirst.y, f.rawSecond.xReal, f.rawFirst.yReal};
    putReplayPoint(first);
    putReplayPoint(second);
    flushReplayQueue();
    S.settings.arithmetic = arithmetic;
    return 1;
}

uint16_t convertColourTable(uint16_t, uint32_t length) {
    const uint32_t count = length / 6;
    if (count > PALETTE_COUNT_MAX) {  // no palette callback could take it
        skipRestOfGraphicsRecord();
        return 0;
    }
    putRecordHeader(OP_PALETTE, 3 * count);
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) putReplayByte(readBodyWord() >> 8);
    skipRestOfGraphicsRecord();
    flushReplayQueue();
    return 1;
}

uint16_t convertGreyLevels(uint16_t, uint32_t length) {
    const uint32_t count = length >= 2 ? (length - 2) / 2 : 0;
    if (length < 2 || count > PALETTE_COUNT_MAX) {
        skipRestOfGraphicsRecord();
        return 0;
    }
    const uint16_t exponent = readBodyWord();
    // 10 to the exponent, exactly; from 10^10 on every quotient is 0
    // (65535 x 127 is below it).
    uint32_t divisor = 1;
    const bool huge = exponent >= 10;
    for (uint16_t i = 0; i < exponent && !huge; ++i) divisor *= 10;
    putRecordHeader(OP_PALETTE, 3 * count);
    int32_t previous = 256;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t before = S.current.bytesConsumed;
        const uint32_t v = readBodyWord();
        int32_t g = 0;
        if (S.current.bytesConsumed - before == 2) {  // levels the data lacks give black entries
            const uint32_t q = huge ? 0 : v * 127 / divisor;
            g = 255 - static_cast<int32_t>(q);
            if (g < 0 || g > 255) g = 0;
            if (g == previous) g = g + 1 > 255 ? 255 : g + 1;
        }
        previous = g;
        for (int k = 0; k < 3; ++k) putReplayByte(g);
    }
    skipRestOfGraphicsRecord();
    flushReplayQueue();
    return 1;
}
