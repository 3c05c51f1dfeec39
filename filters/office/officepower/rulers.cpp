// Rulers: the six kept rulers, building one from the tab stops and margins,
// moving the margins, and writing a ruler once per change in each context.
#include <cstring>

#include "filters/office/officepower/officepower.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"

namespace officepower {

namespace {

constexpr uint8_t LEFT_MARK = 0x08;
constexpr uint8_t RIGHT_MARK = 0x10;
constexpr uint8_t RIGHT_JUSTIFIED = 0x30;
constexpr uint8_t RUNNING_RIGHT_MARK = 0x12;
constexpr uint8_t AFTER_RIGHT = 0x07;

// Column c lives at byte c + 1.
inline int columnByte(int column) { return column + 1; }

void textRuler(OfficePowerRuler& r, bool tabs) {
    std::memset(r.bytes, 0, sizeof r.bytes);
    r.bytes[0] = OP_FS;
    r.bytes[1] = 2;
    r.bytes[columnByte(10)] = LEFT_MARK;
    if (tabs) {
        for (int c = 15; c <= 70; c += 5) r.bytes[columnByte(c)] = 1;
        r.bytes[columnByte(75)] = RIGHT_MARK;
    } else {
        r.bytes[columnByte(32)] = 3;
        r.bytes[columnByte(75)] = RUNNING_RIGHT_MARK;
    }
    r.bytes[columnByte(78)] = AFTER_RIGHT;
}

bool justifiedHere() { return op.runningState != 0 ? op.runningJustified : op.mainJustified; }

int contextNow() {
    if (op.inNote) return CONTEXT_NOTES;
    if (op.runningState == 2) return CONTEXT_HEADER;
    if (op.runningState == 1) return CONTEXT_FOOTER;
    return CONTEXT_MAIN;
}

int marginTarget() {
    if (op.runningState == 1) return RULER_FOOTER;
    if (op.runningState == 2) return RULER_HEADER;
    return RULER_MAIN;
}

}  // namespace

uint8_t rulerTabKind(uint8_t alignment, uint8_t fill) {
    switch (alignment) {
    case 'D': return 4;
    case 'C': return 3;
    case 'N':
    case 'V': return 1;
    case 'R': return fill != 0 ? 5 : 2;
    default: return 0;
    }
}

OfficePowerRuler& ruler(int id) { return op.text.rulers[id]; }
OfficePowerRuler& currentRuler() { return op.text.rulers[op.text.current]; }

void defaultRulers() {
    textRuler(ruler(RULER_MAIN), true);
    textRuler(ruler(RULER_NOTES), true);
    textRuler(ruler(RULER_HEADER), false);
    textRuler(ruler(RULER_FOOTER), false);
    std::memset(ruler(RULER_TABLE).bytes, 0, RULER_BYTES);
    op.text.current = RULER_MAIN;
    op.text.currentLength = RULER_LENGTH;
    op.text.pending = false;
}

int writeRulerIfChanged(const OfficePowerRuler& r, int length) {
    if (length != RULER_LENGTH && length != TABLE_RULER_LENGTH) {
        fatalExit(EXIT_INPUT_ENDED);
        length = length < RULER_LENGTH ? RULER_LENGTH : TABLE_RULER_LENGTH;
    }
    const int context = contextNow();
    if (op.lastWrittenValid[context] && std::memcmp(op.lastWritten[context].bytes, r.bytes, RULER_BYTES) == 0)
        return 0;
    for (int i = 0; i < length; ++i) putByte(r.bytes[i]);
    op.lastWritten[context] = r;
    op.lastWrittenValid[context] = true;
    return 0;
}

void writePendingRuler() {
    if (!op.text.pending) return;
    op.text.pending = false;
    writeRulerIfChanged(currentRuler(), op.text.currentLength);
}

int buildRuler(OfficePowerRuler& r) {
    if (op.text.tableOn) return -1;
    std::memset(r.bytes, 0, sizeof r.bytes);
    r.bytes[0] = OP_FS;
    r.bytes[1] = static_cast<uint8_t>(op.text.lineSpacing);
    const TabArrays& t = op.text.tabs;
    for (int i = 0; i < t.count; ++i) {
        int p = t.positions[i];
        if (p == 0) p = 1;
        if (p > RULER_COLUMNS) break;
        r.bytes[columnByte(p)] = rulerTabKind(t.kinds[i], t.fills[i]);
    }
    const int left = op.text.leftMargin, right = op.text.rightMargin;
    if (left >= 1 && left <= 255) r.bytes[columnByte(left)] = LEFT_MARK;
    if (right >= 1 && right <= 255) {
        r.bytes[columnByte(right)] |= justifiedHere() ? RIGHT_JUSTIFIED : RIGHT_MARK;
        r.bytes[right + 4] = AFTER_RIGHT;
    }
    return 0;
}

bool setMargins(int left, int right) {
    // Both kept on the ruler: a margin past either end has no byte to mark.
    left = left < 1 ? 1 : left > RULER_COLUMNS ? RULER_COLUMNS : left;
    right = right < 1 ? 1 : right > RULER_COLUMNS ? RULER_COLUMNS : right;
    const int target = marginTarget();
    OfficePowerRuler& r = ruler(target);
    if (target == op.text.current) op.text.currentLength = RULER_LENGTH;
    if (!op.marginsSetOnce) {
        op.marginsSetOnce = true;
        for (int id : {RULER_HEADER, RULER_FOOTER}) {
            uint8_t* b = ruler(id).bytes;
            b[columnByte(10)] = 0;
            b[columnByte(75)] = 0;
            b[columnByte(78)] = 0;
            b[columnByte(left)] = LEFT_MARK;
            b[columnByte(right)] = RUNNING_RIGHT_MARK;
            if (right + 4 < RULER_BYTES) b[right + 4] = AFTER_RIGHT;
        }
    }
    if (left == op.text.leftMargin && right == op.text.rightMargin) return false;
    op.text.leftMargin = left;
    op.text.rightMargin = right;
    // Bytes 2 to 260: the column bytes of a 258-byte ruler and the three behind.
    for (int i = 2; i < RULER_BYTES; ++i) {
        const uint8_t b = r.bytes[i];
        if (b & RIGHT_MARK) {
            r.bytes[i] = 0;
            if (i + 3 < RULER_BYTES && (r.bytes[i + 3] & AFTER_RIGHT)) r.bytes[i + 3] = 0;
        } else if (b == LEFT_MARK) {
            r.bytes[i] = 0;
        }
    }
    r.bytes[columnByte(left)] = LEFT_MARK;
    r.bytes[columnByte(right)] = justifiedHere() ? RIGHT_JUSTIFIED : RIGHT_MARK;
    if (right + 4 < RULER_BYTES) r.bytes[right + 4] = AFTER_RIGHT;
    return target == op.text.current;
}

}  // namespace officepower
