// The outline collector: an outline (path begin, move, line, polyline, Bezier
// and poly-Bezier records, path end) becomes one polygon for writers that do
// not handle paths. Its points wait in the point store; every other record
// inside the outline is copied to the replay queue, so that it reaches the
// writer, in its order, ahead of the polygon.
#include "kernel/conversion_local.h"
#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/decompose.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace {

CONVERSION_LOCAL InterpreterState& S = interpreterState;
CONVERSION_LOCAL OutlineState& O = interpreterState.outline;

constexpr size_t POINT_STORE_SIZE = 500;

const DefaultHandlerEntry OutlineEntries[] = {
    {OP_POLYLINE, collectOutlinePolyline},
    {OP_LINE_TO, collectOutlineLineTo},
    {OP_MOVE_TO, collectOutlineMoveTo},
    {OP_BEZIER, collectOutlineBezier},
    {OP_POLYBEZIER, collectOutlinePolyBezier},
    {OP_PEN, collectOutlinePen},
    {OP_PATH_END, emitCollectedOutline},
};

void closePointStore() {
    if (O.pointStore >= 0) deleteVirtualBuffer(O.pointStore);
    O.pointStore = -1;
    O.storedCount = 0;
    O.collecting = 0;
}

// One point of the outline. Past the most a polygon can carry, points are no
// longer stored; the last point is still followed.
void storePoint(double x, double y) {
    if (O.storedCount < OUTLINE_POINTS_MAX) {
        RecordPoint p;
        p.xReal = x;
        p.yReal = y;
        putPointStorePoint(p);
        ++O.storedCount;
    }
    O.lastPoint = RealPoint{x, y};
}

// count copies of one point, as far as the store takes them.
void storeRepeats(double x, double y, uint64_t count) {
    const uint64_t room = OUTLINE_POINTS_MAX - O.storedCount;
    for (uint64_t i = 0; i < count && i < room; ++i) storePoint(x, y);
    O.lastPoint = RealPoint{x, y};
}

// The record's next point; a point the record lacks repeats the previous one.
const RecordPoint& nextPoint() {
    readPoint(O.previous);
    return O.previous;
}

// Every point of the record has been read (or the data has ended).
bool recordExhausted() {
    const CurrentRecord& c = S.current;
    return c.bytesConsumed >= c.length || (S.dataEnded && !(S.replay.flag != 0 && S.replay.queueCount != 0));
}

void setPoints(uint16_t count) {
    S.current.expectedPoints = count;
    S.current.pointsRead = 0;
}

// The Bezier from `first` through the next three points of the record.
void storeBezier(RealPoint first) {
    double x[4] = {first.x}, y[4] = {first.y};
    for (int k = 1; k <= 3; ++k) {
        const RecordPoint& p = nextPoint();
        x[k] = p.xReal;
        y[k] = p.yReal;
    }
    double px[BEZIER_POINTS_MAX], py[BEZIER_POINTS_MAX];
    const int m = bezierPoints(21, x, y, px, py);
    for (int i = 0; i < m; ++i) storePoint(px[i], py[i]);
}

uint16_t endHandler() {
    skipRestOfGraphicsRecord();
    return 0;
}

// The polygon of the collected points: the first point closes it when the
// outline ends elsewhere (both coordinates differ). At most 65535 points.
void writeCollectedPolygon() {
    if (O.storedCount == 0) return;
    RecordPoint first;
    readStoredPoint(first);
    const bool closing = first.xReal != O.lastPoint.x && first.yReal != O.lastPoint.y;
    uint32_t total = O.storedCount + (closing ? 1u : 0u);
    if (total > OUTLINE_POINTS_MAX) total = OUTLINE_POINTS_MAX;
    putRecordHeader(OP_POLYGON, 2 + total * S.current.bytesPerPoint);
    putReplayWord(static_cast<uint16_t>(total));
    RecordPoint start = first;
    putReplayPoint(first);
    for (uint32_t i = 1; i < total; ++i) {
        RecordPoint p;
        if (i < O.storedCount) readStoredPoint(p);
        else p = start;  // the closing point
        putReplayPoint(p);
    }
    if (closing) O.lastPoint = RealPoint{start.xReal, start.yReal};
}

}  // namespace

const DefaultHandlerTable OutlineTable = {OutlineEntries, sizeof OutlineEntries / sizeof OutlineEntries[0]};

// ---- point store -------------------------------------------------------------------------------------

void openPointStore() {
    closePointStore();
    O.pointStore = createVirtualBuffer(POINT_STORE_SIZE);
    if (O.pointStore < 0) graphicsFatalExit(EXIT_NO_MEMORY);
    O.collecting = 1;
    O.storedCount = 0;
}

void putPointStoreByte(int byte) { pushVirtualByte(byte & 0xFF, O.pointStore); }

void putPointStoreWord(uint16_t value) { putWordThrough(putPointStoreByte, value); }

void putPointStoreReal(double value) { putRealThrough(putPointStoreByte, value); }

void putPointStorePoint(RecordPoint& p) { putPointThrough(putPointStoreByte, p); }

int readPointStoreByte() { return readVirtualByte(O.pointStore); }

uint16_t readPointStoreWord() {
    int low = readPointStoreByte(), high = readPointStoreByte();
    return static_cast<uint16_t>((low < 0 ? 0 : low) | ((high < 0 ? 0 : high) << 8));
}

double readPointStoreReal() {
    return realFromBytes([] {
        int b = readPointStoreByte();
        return b < 0 ? 0 : b;
    });
}

void readStoredPoint(RecordPoint& p) {
    readPointThrough(p, readPointStoreReal, readPointStoreWord);
    ++S.current.pointsRead;
}

// ---- collector -------------------------------------------------------------------------------------

uint16_t collectOutline(uint16_t opcode, uint32_t length) {
    const uint16_t arithmetic = S.settings.arithmetic;
    S.settings.arithmetic = ARITHMETIC_REAL;
    beginGraphicsRecord(opcode, length);
    skipRestOfGraphicsRecord();
    openPointStore();
    O.lastPoint = RealPoint{};
    O.previous = RecordPoint{};
    uint16_t result = 0;
    while (O.collecting) {
        const int32_t word = readRecordOpcode();
        if (word < 0 || word == OP_END) {
            // The outline ends with the data: what was collected is drawn, and
            // the end record is kept for the loop.
            writeCollectedPolygon();
            if (word == OP_END) putReplayWord(OP_END);
            closePointStore();
            break;
        }
        const uint16_t op = static_cast<uint16_t>(word) & OP_MASK;
        const uint32_t len = readRecordLength();
        DefaultHandler handler = findDefaultHandler(OutlineTable, op);
        if (handler) {
            beginGraphicsRecord(op, len);
            result = handler(op, len);
        } else {
            copyRecordToReplay(op, len);
        }
    }
    flushReplayQueue();
    S.settings.arithmetic = arithmetic;
    return result;
}

uint16_t collectOutlineMoveTo(uint16_t, uint32_t) {
    setPoints(1);
    const RecordPoint& p = nextPoint();
    storePoint(p.xReal, p.yReal);
    return endHandler();
}

uint16_t collectOutlineLineTo(uint16_t opcode, uint32_t length) { return collectOutlineMoveTo(opcode, length); }

uint16_t collectOutlinePolyline(uint16_t, uint32_t) {
    const uint16_t n = readBodyWord();
    setPoints(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (recordExhausted()) {  // the rest all repeat the previous point
            storeRepeats(O.previous.xReal, O.previous.yReal, n - i);
            break;
        }
        const RecordPoint& p = nextPoint();
        storePoint(p.xReal, p.yReal);
    }
    return endHandler();
}

uint16_t collectOutlineBezier(uint16_t, uint32_t) {
    setPoints(4);
    const RecordPoint& p = nextPoint();
    storeBezier(RealPoint{p.xReal, p.yReal});
    return endHandler();
}

uint16_t collectOutlinePolyBezier(uint16_t, uint32_t) {
    const uint16_t n = readBodyWord();
    setPoints(n);
    if (n == 0) return endHandler();
    const RecordPoint& p = nextPoint();
    RealPoint first{p.xReal, p.yReal};
    for (uint32_t remaining = n - 1u; remaining >= 3; remaining -= 3) {
        if (recordExhausted()) {  // each further curve is 20 copies of one point
            storeRepeats(O.previous.xReal, O.previous.yReal, uint64_t{20} * (remaining / 3));
            break;
        }
        storeBezier(first);
        first = O.lastPoint;
    }
    return endHandler();
}

// The pen goes on at once, its widths as the record holds them: the loop
// scales them when it reads the pen back.
uint16_t collectOutlinePen(uint16_t, uint32_t) {
    const uint16_t style = readBodyWord();
    const uint32_t colour = readBodyColour();
    const bool real = S.frame.realFlag == 1;
    putRecordHeader(OP_PEN, 5u + S.current.bytesPerPoint);
    putReplayWord(style);
    putReplayColour(colour);
    for (int i = 0; i < 2; ++i) {
        if (real) putReplayReal(readBodyReal());
        else putReplayWord(readBodyWord());
    }
    return endHandler();
}

uint16_t emitCollectedOutline(uint16_t, uint32_t) {
    skipRestOfGraphicsRecord();
    writeCollectedPolygon();
    closePointStore();
    S.current.bytesConsumed = 0;
    return 0;
}
