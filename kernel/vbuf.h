// Virtual buffers: byte stores of unbounded size held in a fixed area and
// spilled to a temporary file block by block. Each is a stack (push, pop) or a
// queue (push, read), and a queue can take bytes back at its read end.
#pragma once

#include "kernel/conversion_local.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

constexpr int VIRTUAL_BUFFER_SLOTS = 500;

struct VirtualBuffer {
    uint8_t* data = nullptr;      // the area, right behind this record
    size_t top = 0;               // newest byte; 0 when empty
    size_t readIndex = 0;         // last byte read from the bottom
    size_t blocksOnFile = 0;
    size_t blocksReadBack = 0;
    size_t blockSize = 0;         // half the area
    size_t areaSize = 0;
    bool chained = false;         // bytes taken back wait in a chain buffer
    int chainNumber = -1;
    std::string spillName;        // empty until the first spill, and after the file is gone
};

struct VirtualBufferState {
    VirtualBuffer* slots[VIRTUAL_BUFFER_SLOTS] = {};
    int liveCount = 0;
    // The one spill file open in the whole program.
    int openHandle = -1;
    int64_t openPosition = 0;
    int openOwner = -1;
    // The small-model build: unscaled sizes, smaller headers.
    bool smallModel = false;
    // Another release's allocation in place of both (null: none).
    int (*allocate)(size_t size) = nullptr;
};

extern CONVERSION_LOCAL VirtualBufferState virtualBuffers;

// The small-model setting, made before the first buffer exists.
void setSmallModelKernel(bool on);

int createVirtualBuffer(size_t size);
int allocateVirtualBuffer(size_t size);
int allocateVirtualBufferSmall(size_t size);
// The allocation every release shares: at most maxLive buffers, size + overhead
// bytes asked for, 128 fewer per retry; block = size / 2.
int allocateVirtualBufferArea(size_t size, size_t overhead, int maxLive);
// The byte routines' ways past the current area: spills, read-backs, chains,
// the empty buffer and invalid numbers.
int pushVirtualByteSlow(int byte, int number);
int popVirtualByteSlow(int number);
int readVirtualByteSlow(int number);

// The live buffer of a number, or null.
inline VirtualBuffer* virtualBufferOf(int number) {
    if (number < 0 || number >= VIRTUAL_BUFFER_SLOTS) return nullptr;
    return virtualBuffers.slots[number];
}

// The short ways: a byte within the area that needs no block moved.
inline int pushVirtualByte(int byte, int number) {
    VirtualBuffer* b = virtualBufferOf(number);
    if (b != nullptr && b->top + 1 < b->areaSize) {
        b->data[++b->top] = static_cast<uint8_t>(byte);
        return 0;
    }
    return pushVirtualByteSlow(byte, number);
}

inline int popVirtualByte(int number) {
    VirtualBuffer* b = virtualBufferOf(number);
    if (b != nullptr && b->readIndex < b->top && (b->top > b->blockSize || b->blocksOnFile == 0))
        return b->data[b->top--];
    return popVirtualByteSlow(number);
}

inline int readVirtualByte(int number) {
    VirtualBuffer* b = virtualBufferOf(number);
    if (b != nullptr && !b->chained && b->readIndex < b->top && b->readIndex + 1 != b->blockSize)
        return b->data[++b->readIndex];
    return readVirtualByteSlow(number);
}

int unreadVirtualByte(int byte, int number);
int pushVirtualBytesSlow(int number, const void* address, size_t count);
// A short run that fits the area is copied here; the rest goes the slow way.
inline int pushVirtualBytes(int number, const void* address, size_t count) {
    VirtualBuffer* b = virtualBufferOf(number);
    if (b != nullptr && count <= 16 && b->top + count < b->areaSize) {
        std::memcpy(b->data + b->top + 1, address, count);
        b->top += count;
        return 0;
    }
    return pushVirtualBytesSlow(number, address, count);
}
int popVirtualBytes(int number, void* address, size_t count);
// A short run the current block holds whole, copied with no block moved:
// true when all count bytes were taken, false (nothing taken) otherwise.
inline bool readVirtualBytesShort(int number, void* address, size_t count) {
    VirtualBuffer* b = virtualBufferOf(number);
    if (b == nullptr || b->chained || count > 16 || b->readIndex + count > b->top ||
        b->readIndex + count >= b->blockSize)
        return false;
    std::memcpy(address, b->data + b->readIndex + 1, count);
    b->readIndex += count;
    return true;
}
size_t readVirtualBytesSlow(int number, void* address, size_t count);
inline size_t readVirtualBytes(int number, void* address, size_t count) {
    if (readVirtualBytesShort(number, address, count)) return count;
    return readVirtualBytesSlow(number, address, count);
}
uint64_t getVirtualBufferSize(int number);
int deleteVirtualBuffer(int number);
int deleteAllVirtualBuffers();
int deleteVirtualBuffersExcept(int number);
// The area of a live buffer, 0 for a free or invalid number.
size_t getVirtualBufferArea(int number);
