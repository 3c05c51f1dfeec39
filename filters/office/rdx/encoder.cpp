// The RDX record encoder over the shared tagged-record codec: the counted
// sink that every byte of the file passes through, headers with their value
// parts, string, property and word-list records with their size checks, the
// group stack, the save stacks, and the internal errors with the result code
// they leave.
#include <cstring>

#include "filters/office/rdx/rdx.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace rdx {

namespace {

RdxWriterState& W = rdxWriter;

// The codec's sink: the stream's output (or the diversion above it).
void streamSink(uint8_t byte) {
    if (putByte(byte) < 0) W.byteFailed = true;
}

// The bytes written since the flag was last cleared all went out.
bool bytesWritten() {
    const bool ok = !W.byteFailed;
    W.byteFailed = false;
    return ok;
}

bool inList(RdxGroupId id, const RdxGroupId* list, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (list[i] == id) return true;
    return false;
}

}  // namespace

int emitCountedByte(uint8_t byte) {
    setTaggedByteSink(streamSink);
    W.byteFailed = false;
    putTaggedByte(byte);
    if (bytesWritten()) return 0;
    setTaggedByteCount(taggedByteCount() - 1);
    return -1;
}

int padToEven() {
    while (taggedByteCount() & 1)
        if (emitCountedByte(0) < 0) return -1;
    return 0;
}

uint32_t rdxOutputOffset() { return taggedByteCount(); }

int putTaggedHeader(uint16_t id, uint16_t kind, uint16_t value, uint16_t high) {
    if (kind > 0xFF) return -1;
    setTaggedByteSink(streamSink);
    W.byteFailed = false;
    if (::putTaggedHeader(id, kind, uint32_t{high} << 16 | value) < 0) return -1;
    return bytesWritten() ? 0 : -1;
}

void putWordBE(uint16_t value) {
    const int a = emitCountedByte(static_cast<uint8_t>(value >> 8));
    const int b = emitCountedByte(static_cast<uint8_t>(value));
    if (a < 0 || b < 0) recordRdxError(RDX_ERR_WRITE);
}

int32_t checkRecordSize(uint16_t kind, uint16_t count) {
    if (kind > 0xFF) return 0x8000;
    return checkTaggedLength(kind, count);
}

void putPropertyRecord(uint16_t id, uint16_t kind, uint16_t value) {
    putTaggedHeader(id, kind, value);
    if (checkRecordSize(kind, 0) != 0) recordRdxError(RDX_ERR_RECORD_SIZE);
}

void putWordListRecord(uint16_t id, const int16_t* words, uint8_t count) {
    putTaggedHeader(id, TAGGED_SHORT_WORDS, count);
    for (uint8_t i = 0; i < count; ++i) putWordBE(static_cast<uint16_t>(words[i]));
    if (checkRecordSize(TAGGED_SHORT_WORDS, count) != 0) recordRdxError(RDX_ERR_RECORD_SIZE);
}

void putStringRecord(uint16_t id, const void* bytes, uint16_t mode, uint16_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t length = count;
    if (count == 0) {
        length = std::strlen(static_cast<const char*>(bytes));
        if (length == 0 || length > RDX_STRING_TEXT_MAX) recordRdxError(RDX_ERR_STRING);
    }
    uint16_t kind;
    if (mode == RDX_STRING_ANY) {
        kind = length < 256 ? TAGGED_SHORT_STRING : TAGGED_LONG_STRING;
    } else if (mode == RDX_STRING_SHORT) {
        if (length >= 256) {
            recordRdxError(RDX_ERR_STRING);
            return;
        }
        kind = TAGGED_SHORT_STRING;
    } else if (mode == RDX_STRING_LONG) {
        kind = TAGGED_LONG_STRING;
    } else {
        recordRdxError(RDX_ERR_STRING);
        return;
    }
    // A long string's length is one word: a text longer than that is cut to it
    // rather than given a count it does not have.
    if (length > 0xFFFF) length = 0xFFFF;
    if (putTaggedHeader(id, kind, static_cast<uint16_t>(length)) < 0) {
        recordRdxError(RDX_ERR_STRING);
        return;
    }
    bool failed = false;
    for (size_t i = 0; i < length; ++i) failed = emitCountedByte(p[i]) < 0 || failed;
    if (failed) recordRdxError(RDX_ERR_WRITE);
    if (checkRecordSize(kind, static_cast<uint16_t>(length)) != 0) recordRdxError(RDX_ERR_STRING_SIZE);
}

// ---- groups -------------------------------------------------------------------------------

void checkCurrentGroup(const RdxGroupId* allowed, size_t count) {
    if (!inList(W.currentGroup, allowed, count)) recordRdxError(RDX_ERR_NESTING);
}

void openGroup(RdxGroupId id) {
    const int pushed = pushVirtualByte(W.currentGroup, W.groupStack);
    if (pushed < 0) recordRdxError(static_cast<int16_t>(pushed));
    ++W.groupDepth;
    W.currentGroup = id;
    putTaggedHeader(id, TAGGED_GROUP_BEGIN);
}

int closeGroup() {
    putTaggedHeader(W.currentGroup, TAGGED_GROUP_END);
    const int previous = W.groupDepth > 0 ? popVirtualByte(W.groupStack) : -1;
    if (previous < 0) {
        recordRdxError(RDX_ERR_GROUP_POP);
        return previous;
    }
    --W.groupDepth;
    W.currentGroup = static_cast<RdxGroupId>(previous);
    return W.currentGroup;
}

// ---- errors -------------------------------------------------------------------------------

int rdxExitCodeFor(int16_t number) {
    switch (number) {
        case 57:
            return 2;
        case 300:
        case 350:
        case 500:
        case 1050:
            return 9;
        case 410:
        case 411:
            return 11;
        case 1010:
            return 0;
        case 2000:
            return 8;
        default:
            return 12;
    }
}

void recordRdxError(int16_t number) {
    W.rdxErrorCode = number;
    if (number < 0) exitFilter(RDX_EXIT_INTERNAL);
    // A notice that maps to 0 leaves a code already recorded as it was.
    const int code = rdxExitCodeFor(number);
    if (code != 0) W.resultCode = code;
}

// ---- save stacks --------------------------------------------------------------------------

void putStateByte(int stack, uint8_t byte) {
    if (pushVirtualByte(byte, stack) < 0) recordRdxError(RDX_ERR_SAVE_PUSH);
}

void pushStateBlock(int stack, const void* address, size_t length) {
    const auto* p = static_cast<const uint8_t*>(address);
    for (size_t i = 0; i < length; ++i) putStateByte(stack, p[i]);
}

uint8_t popStateByte(int stack) {
    const int byte = popVirtualByte(stack);
    if (byte < 0) recordRdxError(RDX_ERR_SAVE_POP);
    return static_cast<uint8_t>(byte);
}

void popStateBlock(int stack, void* address, size_t length) {
    auto* p = static_cast<uint8_t*>(address);
    for (size_t i = length; i-- > 0;) p[i] = popStateByte(stack);
}

void pushSaveBlock(int stack, const RdxSaveBlock& block) {
    putStateByte(stack, block.marker);
    pushStateBlock(stack, block.address, block.length);
    putStateByte(stack, block.marker);
}

void popSaveBlock(int stack, const RdxSaveBlock& block) {
    if (popStateByte(stack) != block.marker) recordRdxError(RDX_ERR_MARKER);
    popStateBlock(stack, block.address, block.length);
    if (popStateByte(stack) != block.marker) recordRdxError(RDX_ERR_MARKER);
}

}  // namespace rdx
