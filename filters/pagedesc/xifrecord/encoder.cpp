// The tagged-record encoder: headers, element values and groups, every byte
// counted by the codec.
#include <cstdlib>

#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/gfxio.h"
#include "kernel/vbuf.h"

namespace {

TaggedCodecState& C = taggedCodec;

void putCounted(uint8_t byte) {
    if (C.sink) C.sink(byte);
    else putGraphicsByte(byte);
    ++C.byteCount;
}

bool isShortKind(uint16_t kind) {
    return kind == TAGGED_SHORT_STRING || kind == TAGGED_SHORT_WORDS_A || kind == TAGGED_SHORT_LONGS ||
           kind == TAGGED_SHORT_WORDS;
}

// Header bytes and the size of one element unit of a kind; false outside the table.
bool recordLayout(uint16_t kind, uint32_t& header, uint32_t& unit) {
    unit = 0;
    switch (kind) {
        case TAGGED_BYTE:
        case TAGGED_BYTE_B:
        case TAGGED_GROUP_END:
        case TAGGED_GROUP_BEGIN:
            header = 2;
            return true;
        case TAGGED_SHORT_STRING:
            header = 2, unit = 1;
            return true;
        case TAGGED_SHORT_WORDS_A:
        case TAGGED_SHORT_WORDS:
            header = 2, unit = 2;
            return true;
        case TAGGED_SHORT_LONGS:
            header = 2, unit = 4;
            return true;
        case TAGGED_LONG_STRING:
            header = 4, unit = 1;
            return true;
        case TAGGED_WORD:
        case TAGGED_WORD_B:
            header = 4;
            return true;
        case TAGGED_LONG_WORDS:
            header = 4, unit = 2;
            return true;
        case TAGGED_LONG:
        case TAGGED_LONG_B:
        case TAGGED_REAL:
            header = 6;
            return true;
        default:
            return false;
    }
}

}  // namespace

void setTaggedByteSink(TaggedByteSink sink) { C.sink = sink; }
uint32_t taggedByteCount() { return C.byteCount; }
void setTaggedByteCount(uint32_t count) { C.byteCount = count; }

void padTaggedOutput() {
    while (C.byteCount & 1) putCounted(0);
}

int putTaggedHeader(uint16_t id, uint16_t kind, uint32_t value) {
    uint32_t header, unit;
    if (!recordLayout(kind, header, unit)) return -1;
    padTaggedOutput();
    C.headerStart = C.byteCount;
    if (kind == TAGGED_GROUP_BEGIN) {
        putCounted(0xFF);
        putCounted(static_cast<uint8_t>(id));
    } else if (kind == TAGGED_BYTE || kind == TAGGED_BYTE_B) {
        putCounted(static_cast<uint8_t>(kind | (id & 0x3F)));
        putCounted(static_cast<uint8_t>(value));
    } else if (isShortKind(kind)) {
        putCounted(static_cast<uint8_t>(kind | (id & 0x0F)));
        putCounted(static_cast<uint8_t>(value));
    } else {
        putCounted(static_cast<uint8_t>(kind));
        putCounted(static_cast<uint8_t>(id));
        if (kind == TAGGED_LONG || kind == TAGGED_LONG_B || kind == TAGGED_REAL) putTaggedLong(value);
        else if (kind != TAGGED_GROUP_END) putTaggedWord(static_cast<uint16_t>(value));
    }
    return 0;
}

void beginTaggedGroup(uint16_t id) {
    TaggedGroupStack& s = C.groupStack;
    if (pushVirtualByte(C.currentGroup & 0xFF, s.buffer) == 0) ++s.depth;
    C.currentGroup = static_cast<uint16_t>(id & 0xFF);
    putTaggedHeader(id, TAGGED_GROUP_BEGIN, 0);
}

uint16_t endTaggedGroup() {
    putTaggedHeader(C.currentGroup, TAGGED_GROUP_END, 0);
    TaggedGroupStack& s = C.groupStack;
    int previous = s.depth > 0 ? popVirtualByte(s.buffer) : -1;
    if (previous < 0) {
        C.status = TAGGED_STATUS_NO_GROUP;
    } else {
        --s.depth;
        C.currentGroup = static_cast<uint16_t>(previous);
    }
    return C.currentGroup;
}

void putTaggedByte(uint8_t value) { putCounted(value); }

void putTaggedWord(uint16_t value) {
    putCounted(static_cast<uint8_t>(value >> 8));
    putCounted(static_cast<uint8_t>(value));
}

void putTaggedLong(uint32_t value) {
    putTaggedWord(static_cast<uint16_t>(value));
    putTaggedWord(static_cast<uint16_t>(value >> 16));
}

uint32_t integerToReal(int16_t value) {
    if (value == 0) return 0;
    const uint32_t m = value < 0 ? static_cast<uint32_t>(-int32_t{value}) : static_cast<uint32_t>(value);
    uint32_t c = 0;
    while ((m >> c) != 0) ++c;  // significant bits, 1..16
    const uint32_t mantissa = (m & ~(1u << (c - 1))) << (24 - c);
    const uint32_t sign = value < 0 ? 0x80000000u : 0;
    return sign | (c + 126) << 23 | mantissa;
}

void putTaggedReal(int16_t value) { putTaggedLong(integerToReal(value)); }

int32_t checkTaggedLength(uint16_t kind, uint32_t count) {
    uint32_t header, unit;
    if (!recordLayout(kind, header, unit)) return 0x8000;
    const int64_t expected = int64_t{C.headerStart} + header + int64_t{unit} * count;
    return static_cast<int32_t>(expected - int64_t{C.byteCount});
}
