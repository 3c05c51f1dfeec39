// The tagged-record decoder: record headers into record codes, element values,
// over the graphics input or a virtual buffer.
#include <cstring>

#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/gfxio.h"
#include "kernel/vbuf.h"

namespace {

TaggedCodecState& C = taggedCodec;

void inputEnded() {
    C.status = TAGGED_STATUS_ENDED;
    commitStatusCode();
}

// A byte of a header; the end of the input reads as 0xFF.
uint8_t headerByte() {
    int b = getTaggedByte();
    if (b < 0) {
        inputEnded();
        return 0xFF;
    }
    return static_cast<uint8_t>(b);
}

// A byte of a value; the end of the input reads as 0.
uint8_t valueByte() {
    int b = getTaggedByte();
    if (b < 0) {
        inputEnded();
        return 0;
    }
    return static_cast<uint8_t>(b);
}

bool between(uint16_t v, uint16_t low, uint16_t high) { return v >= low && v <= high; }

void pushGroup() {
    TaggedGroupStack& s = C.groupStack;
    if (pushVirtualByte(C.currentGroup & 0xFF, s.buffer) == 0) ++s.depth;
}

void popGroup() {
    TaggedGroupStack& s = C.groupStack;
    int previous = s.depth > 0 ? popVirtualByte(s.buffer) : -1;
    if (previous < 0) {
        C.status = TAGGED_STATUS_NO_GROUP;
        return;
    }
    --s.depth;
    C.currentGroup = static_cast<uint16_t>(previous);
}

}  // namespace

void setTaggedByteSource(int buffer) { C.source = buffer; }

int getTaggedByte() {
    int b = C.source >= 0 ? readVirtualByte(C.source) : getGraphicsByte();
    if (b < 0) return -1;
    ++C.byteCount;
    return b & 0xFF;
}

void ungetTaggedByte(int byte) {
    if (C.source >= 0) unreadVirtualByte(byte, C.source);
    else ungetGraphicsByte(byte);
    --C.byteCount;
}

void alignTaggedInput() {
    while (C.byteCount & 1)
        if (getTaggedByte() < 0) return;
}

XifRecordCode taggedRecordCode(uint16_t group, uint16_t id) {
    if (id == 0 || id == 63) return id;
    uint16_t code = static_cast<uint16_t>(group * 100 + id);
    if (between(group, 160, 178) && (id == 1 || id == 2 || between(id, 16, 29) || between(id, 64, 84)))
        code = static_cast<uint16_t>(16000 + id);
    if (group == 172 || group == 173 || between(group, 61, 64)) {
        if (id == 64 || id == 66 || id == 67 || id == 70) code = static_cast<uint16_t>(17200 + id);
        else if (id == 78 || id == 79) code = static_cast<uint16_t>(16000 + id);
    }
    if (between(group, 43, 59) && (id == 1 || between(id, 3, 10) || between(id, 16, 27) || id == 64))
        code = static_cast<uint16_t>(4700 + id);
    if (between(group, 61, 64) && (between(id, 1, 5) || id == 16 || id == 17 || between(id, 64, 67) || id == 70))
        code = static_cast<uint16_t>(6100 + id);
    return code;
}

XifRecordCode readTaggedRecord(uint16_t& id, uint16_t& kind, uint16_t& count) {
    C.status = 0;
    id = kind = count = 0;
    alignTaggedInput();
    const int first = getTaggedByte();
    if (first < 0) return XIF_CODE_END;
    const uint8_t b = static_cast<uint8_t>(first);
    switch (b & 0xC0) {
        case 0x00:
            kind = TAGGED_BYTE;
            id = b & 0x3F;
            if (id == 0) return XIF_CODE_FILLER;
            return taggedRecordCode(C.currentGroup, id);
        case 0x40:
            kind = TAGGED_BYTE_B;
            id = b & 0x3F;
            return taggedRecordCode(C.currentGroup, id);
        default:
            break;
    }
    const uint8_t high = b & 0xF0;
    if (high == TAGGED_SHORT_STRING || high == TAGGED_SHORT_WORDS_A || high == TAGGED_SHORT_LONGS ||
        high == TAGGED_SHORT_WORDS) {
        kind = high;
        id = b & 0x0F;
        count = headerByte();
        return taggedRecordCode(C.currentGroup, id);
    }
    switch (b) {
        case TAGGED_GROUP_END: {
            headerByte();  // the closing group's identifier, not needed
            kind = TAGGED_GROUP_END;
            id = C.currentGroup;
            const int16_t status = C.status;
            popGroup();
            if (status != 0) C.status = status;  // an end of input outranks a missing group
            return static_cast<XifRecordCode>(id * 100);
        }
        case TAGGED_LONG_STRING:
        case TAGGED_LONG_WORDS:
            kind = b;
            id = headerByte();
            count = static_cast<uint16_t>(headerByte() << 8);
            count = static_cast<uint16_t>(count | headerByte());
            return taggedRecordCode(C.currentGroup, id);
        case TAGGED_WORD:
        case TAGGED_WORD_B:
        case TAGGED_LONG:
        case TAGGED_LONG_B:
        case TAGGED_REAL:
            kind = b;
            id = headerByte();
            return taggedRecordCode(C.currentGroup, id);
        case TAGGED_GROUP_BEGIN:
            kind = TAGGED_GROUP_BEGIN;
            pushGroup();
            id = headerByte();
            C.currentGroup = id;
            return static_cast<XifRecordCode>(id * 100);
        default:
            kind = id = b;
            return XIF_CODE_NO_KIND;
    }
}

uint64_t taggedPayloadBytes(uint16_t kind, uint32_t count) {
    switch (kind) {
        case TAGGED_BYTE:
        case TAGGED_BYTE_B: return 1;
        case TAGGED_SHORT_STRING:
        case TAGGED_LONG_STRING: return count;
        case TAGGED_SHORT_WORDS_A:
        case TAGGED_SHORT_WORDS:
        case TAGGED_LONG_WORDS: return 2 * uint64_t{count};
        case TAGGED_SHORT_LONGS: return 4 * uint64_t{count};
        case TAGGED_WORD:
        case TAGGED_WORD_B: return 2;
        case TAGGED_LONG:
        case TAGGED_LONG_B:
        case TAGGED_REAL: return 4;
        default: return 0;
    }
}

void skipTaggedPayload(uint16_t kind, uint32_t count) {
    const uint64_t n = taggedPayloadBytes(kind, count);
    for (uint64_t i = 0; i < n; ++i) {
        if (getTaggedByte() < 0) {
            inputEnded();
            return;
        }
    }
}

uint8_t readTaggedByte() { return valueByte(); }

int8_t readTaggedSignedByte() { return static_cast<int8_t>(valueByte()); }

int16_t readTaggedWord() {
    uint16_t high = valueByte();
    return static_cast<int16_t>(static_cast<uint16_t>(high << 8 | valueByte()));
}

int16_t readTaggedReal() {
    const uint16_t low = static_cast<uint16_t>(readTaggedWord());
    const uint16_t high = static_cast<uint16_t>(readTaggedWord());
    const uint32_t bits = uint32_t{high} << 16 | low;
    const bool negative = (bits & 0x80000000u) != 0;
    const int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF) - 127;
    const uint32_t mantissa = bits & 0x7FFFFF;
    if (e == 128 && mantissa != 0) return 0;  // NaN
    if (e < 0) return 0;
    if (e >= 15) return negative ? int16_t{-32767} : int16_t{32767};
    const int32_t value = static_cast<int32_t>((mantissa | 0x800000u) >> (23 - e));
    return static_cast<int16_t>(negative ? -value : value);
}

void skipTaggedGroup(uint16_t) {
    uint32_t nested = 0;
    for (;;) {
        uint16_t id, kind, count;
        const XifRecordCode code = readTaggedRecord(id, kind, count);
        if (code == XIF_CODE_END || C.status == TAGGED_STATUS_ENDED) return;
        if (kind == TAGGED_GROUP_BEGIN) {
            ++nested;
        } else if (kind == TAGGED_GROUP_END) {
            if (nested == 0) return;
            --nested;
        } else if (code != XIF_CODE_FILLER && code != XIF_CODE_NO_KIND) {
            skipTaggedPayload(kind, count);
        }
    }
}
