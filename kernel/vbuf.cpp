// Virtual buffers. Memory holds two blocks per buffer; the lower half keeps
// the oldest bytes, the spill file the blocks in between, the upper half the
// newest. At most one spill file is open in the whole program.
#include "kernel/conversion_local.h"
#include "kernel/vbuf.h"

#include <cstring>
#include <new>

#include "kernel/files.h"
#include "kernel/kernel.h"

CONVERSION_LOCAL VirtualBufferState virtualBuffers;

namespace {

VirtualBufferState& vs() { return virtualBuffers; }

constexpr size_t FAR_OVERHEAD = 112;    // record and spare bytes of the far-code build
constexpr size_t SMALL_OVERHEAD = 108;  // of the small-model build
constexpr size_t RETRY_STEP = 128;
// Retries give up after the steps a 16-bit size could take, so a giant
// request ends at once instead of stepping down for ever.
constexpr int RETRY_LIMIT = 65536 / RETRY_STEP;

VirtualBuffer* bufferOf(int number) { return virtualBufferOf(number); }

void closeOpenSpill() {
    if (vs().openHandle >= 0) closeFile(vs().openHandle);
    vs().openHandle = -1;
    vs().openOwner = -1;
    vs().openPosition = 0;
}

// In link mode no spill file stays open between calls.
void closeSpillInLinkMode() {
    if (kernelState.options.linkMode) closeOpenSpill();
}

// Opens (or keeps open) the spill file of buffer n, positioned at offset.
void openSpill(int n, VirtualBuffer& b, int64_t offset) {
    if (vs().openOwner != n || vs().openHandle < 0) {
        closeOpenSpill();
        int h;
        if (b.spillName.empty()) {
            std::string name;
            makeTempName(kernelState.options.intermediateName.c_str(), name);
            h = name.empty() ? -1 : openFile(name.c_str(), 2);
            if (h >= 0) b.spillName = name;
        } else {
            h = openFile(b.spillName.c_str(), 3);
        }
        if (h < 0) fatalExit(EXIT_TEMP_FILE_ERROR);
        vs().openHandle = h;
        vs().openOwner = n;
        vs().openPosition = 0;  // a fresh open is at the start, whatever came before
    }
    if (vs().openPosition != offset) {
        if (offset > 0x7FFFFFFF || seekFile(vs().openHandle, static_cast<int32_t>(offset), 0) != offset)
            fatalExit(EXIT_WRITE_ERROR);
        vs().openPosition = offset;
    }
}

void removeSpill(int n, VirtualBuffer& b) {
    if (vs().openOwner == n) closeOpenSpill();
    if (!b.spillName.empty()) deleteFile(b.spillName.c_str());
    b.spillName.clear();
}

void writeBlock(int n, VirtualBuffer& b, size_t blockIndex, const uint8_t* from) {
    openSpill(n, b, static_cast<int64_t>(blockIndex * b.blockSize));
    int32_t w = writeFile(vs().openHandle, from, static_cast<uint32_t>(b.blockSize));
    if (w < 0) fatalExit(EXIT_WRITE_ERROR);
    if (static_cast<size_t>(w) != b.blockSize) fatalExit(EXIT_DISK_FULL);
    vs().openPosition += w;
    closeSpillInLinkMode();
}

void readBlock(int n, VirtualBuffer& b, size_t blockIndex, uint8_t* into) {
    openSpill(n, b, static_cast<int64_t>(blockIndex * b.blockSize));
    size_t got = 0;
    while (got < b.blockSize) {
        int32_t r = readFile(vs().openHandle, into + got, static_cast<uint32_t>(b.blockSize - got));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    // A spill block that cannot be read back whole would corrupt the document.
    if (got != b.blockSize) fatalExit(EXIT_READ_ERROR);
    vs().openPosition += static_cast<int64_t>(got);
    closeSpillInLinkMode();
}

int takeSlot(VirtualBuffer* b) {
    int slot = -1;
    for (int i = 0; i < vs().liveCount; ++i)
        if (vs().slots[i] == nullptr) {
            slot = i;
            break;
        }
    if (slot < 0) slot = vs().liveCount;
    vs().slots[slot] = b;
    ++vs().liveCount;
    return slot;
}

}  // namespace

int allocateVirtualBufferArea(size_t size, size_t overhead, int maxLive) {
    if (vs().liveCount >= maxLive || vs().liveCount >= VIRTUAL_BUFFER_SLOTS) return -1;
    void* block = nullptr;
    for (int tries = 0; tries <= RETRY_LIMIT; ++tries) {
        if (size <= SIZE_MAX - overhead - sizeof(VirtualBuffer))
            block = allocTracked(sizeof(VirtualBuffer) + size + overhead);
        if (block || size <= RETRY_STEP) break;
        size -= RETRY_STEP;
    }
    if (block == nullptr) return -1;
    size_t blockSize = size / 2;
    if (blockSize == 0) {  // no room for one byte in each half
        freeTracked(block);
        return -1;
    }
    auto* b = new (block) VirtualBuffer();
    b->data = reinterpret_cast<uint8_t*>(block) + sizeof(VirtualBuffer);
    b->blockSize = blockSize;
    b->areaSize = blockSize * 2;
    // Every byte is written before it is read or spilled, so the area is not
    // cleared: a buffer made for each small record costs no pass over it.
    b->data[0] = 0;
    return takeSlot(b);
}

namespace {

void destroy(int n) {
    VirtualBuffer* b = vs().slots[n];
    b->~VirtualBuffer();
    freeTracked(b);
    vs().slots[n] = nullptr;
    --vs().liveCount;
}

}  // namespace

void setSmallModelKernel(bool on) { vs().smallModel = on; }

int allocateVirtualBuffer(size_t size) {
    if (size < 3000) size *= 5;
    else if (size < 6000) size *= 3;
    else if (size < 15000) size *= 2;
    return allocateVirtualBufferArea(size, FAR_OVERHEAD, VIRTUAL_BUFFER_SLOTS);
}

int allocateVirtualBufferSmall(size_t size) {
    return allocateVirtualBufferArea(size, SMALL_OVERHEAD, VIRTUAL_BUFFER_SLOTS);
}

int createVirtualBuffer(size_t size) {
    if (vs().allocate) return vs().allocate(size);
    return vs().smallModel ? allocateVirtualBufferSmall(size) : allocateVirtualBuffer(size);
}

int pushVirtualByteSlow(int byte, int number) {
    VirtualBuffer* b = bufferOf(number);
    if (!b) return -1;
    if (++b->top >= b->areaSize) {
        writeBlock(number, *b, b->blocksOnFile, b->data + b->blockSize);
        ++b->blocksOnFile;
        b->top = b->blockSize;
    }
    b->data[b->top] = static_cast<uint8_t>(byte);
    return 0;
}

int popVirtualByteSlow(int number) {
    VirtualBuffer* b = bufferOf(number);
    if (!b) return -1;
    if (b->readIndex >= b->top) {
        if (!b->chained) return -1;
        int c = readVirtualByte(b->chainNumber);
        if (c < 0) {
            deleteVirtualBuffer(b->chainNumber);
            b->chained = false;
            b->chainNumber = -1;
        }
        return c;
    }
    size_t oldTop = b->top;
    int c = b->data[b->top--];
    if (oldTop <= b->blockSize && b->blocksOnFile > 0) {
        --b->blocksOnFile;
        readBlock(number, *b, b->blocksOnFile, b->data + b->blockSize);
        b->top = b->areaSize - 1;
        if (b->blocksOnFile == 0) removeSpill(number, *b);
    }
    return c;
}

int readVirtualByteSlow(int number) {
    VirtualBuffer* b = bufferOf(number);
    if (!b) return -1;
    while (b->chained) {
        int c = popVirtualByte(b->chainNumber);
        if (c >= 0) return c;
        deleteVirtualBuffer(b->chainNumber);
        b->chained = false;
        b->chainNumber = -1;
    }
    if (b->readIndex < b->top) {
        if (++b->readIndex == b->blockSize) {
            if (b->blocksReadBack < b->blocksOnFile) {
                readBlock(number, *b, b->blocksReadBack, b->data);
                ++b->blocksReadBack;
                b->readIndex = 0;
                if (b->blocksReadBack == b->blocksOnFile) {
                    removeSpill(number, *b);
                    b->blocksOnFile = b->blocksReadBack = 0;
                }
            } else {
                size_t keep = b->top - b->readIndex + 1;
                std::memmove(b->data, b->data + b->readIndex, keep);
                b->top -= b->readIndex;
                b->readIndex = 0;
            }
        }
        return b->data[b->readIndex];
    }
    b->top = b->readIndex = 0;
    b->blocksOnFile = b->blocksReadBack = 0;
    return -1;
}

int unreadVirtualByte(int byte, int number) {
    VirtualBuffer* b = bufferOf(number);
    if (!b) return -1;
    if (!b->chained && b->readIndex > 0) {
        b->data[b->readIndex--] = static_cast<uint8_t>(byte);
        return 0;
    }
    if (!b->chained) {
        size_t size = b->blockSize < 2048 ? b->blockSize : 2048;
        if (size < 128) size = 128;
        int chain = createVirtualBuffer(size);
        if (chain < 0) fatalExit(EXIT_NO_MEMORY);  // the byte would be lost
        b = bufferOf(number);
        b->chainNumber = chain;
        b->chained = true;
    }
    return pushVirtualByte(byte, b->chainNumber);
}

// The bulk forms move the runs that stay inside the area at once and leave
// every block move to the byte routines, so that spills and read-backs happen
// at the same bytes as with single calls.
int pushVirtualBytesSlow(int number, const void* address, size_t count) {
    if (!bufferOf(number)) return -1;
    const auto* p = static_cast<const uint8_t*>(address);
    size_t i = 0;
    while (i < count) {
        VirtualBuffer* b = bufferOf(number);
        size_t room = b->top + 1 < b->areaSize ? b->areaSize - 1 - b->top : 0;
        if (room == 0) {
            pushVirtualByte(p[i++], number);
            continue;
        }
        size_t run = count - i < room ? count - i : room;
        std::memcpy(b->data + b->top + 1, p + i, run);
        b->top += run;
        i += run;
    }
    return 0;
}

int popVirtualBytes(int number, void* address, size_t count) {
    if (!bufferOf(number)) return -1;
    auto* p = static_cast<uint8_t*>(address);
    for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(popVirtualByte(number));
    return 0;
}

size_t readVirtualBytesSlow(int number, void* address, size_t count) {
    if (!bufferOf(number)) return 0;
    auto* p = static_cast<uint8_t*>(address);
    size_t i = 0;
    while (i < count) {
        VirtualBuffer* b = bufferOf(number);
        if (!b->chained && b->readIndex < b->top && b->readIndex + 1 < b->blockSize) {
            size_t run = b->top - b->readIndex;
            if (run > b->blockSize - 1 - b->readIndex) run = b->blockSize - 1 - b->readIndex;
            if (run > count - i) run = count - i;
            std::memcpy(p + i, b->data + b->readIndex + 1, run);
            b->readIndex += run;
            i += run;
            continue;
        }
        int c = readVirtualByte(number);
        if (c < 0) break;
        p[i++] = static_cast<uint8_t>(c);
    }
    return i;
}

uint64_t getVirtualBufferSize(int number) {
    VirtualBuffer* b = bufferOf(number);
    if (!b) return 0;
    uint64_t onFile = b->blocksOnFile > b->blocksReadBack ? b->blocksOnFile - b->blocksReadBack : 0;
    return onFile * b->blockSize + b->top - b->readIndex;
}

size_t getVirtualBufferArea(int number) {
    VirtualBuffer* b = bufferOf(number);
    return b ? b->areaSize : 0;
}

int deleteVirtualBuffer(int number) {
    VirtualBuffer* b = bufferOf(number);
    if (!b || vs().liveCount == 0) return 0;
    if (b->chained) {
        int chain = b->chainNumber;
        b->chained = false;
        deleteVirtualBuffer(chain);
    }
    removeSpill(number, *b);
    destroy(number);
    return 0;
}

int deleteAllVirtualBuffers() {
    for (int i = 0; i < VIRTUAL_BUFFER_SLOTS && vs().liveCount > 0; ++i)
        if (vs().slots[i]) deleteVirtualBuffer(i);
    vs().liveCount = 0;
    closeOpenSpill();
    return 0;
}

int deleteVirtualBuffersExcept(int number) {
    for (int i = 0; i < VIRTUAL_BUFFER_SLOTS && vs().liveCount > 0; ++i) {
        if (i == number || !vs().slots[i]) continue;
        // A chain of the kept buffer stays with it.
        VirtualBuffer* kept = bufferOf(number);
        if (kept && kept->chained && kept->chainNumber == i) continue;
        deleteVirtualBuffer(i);
    }
    return 0;
}
