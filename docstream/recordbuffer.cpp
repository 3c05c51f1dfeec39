// The record buffer: building, writing and reading back binary records.
#include "docstream/recordbuffer.h"

#include <cstdint>
#include <cstring>

#include "kernel/byteorder.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

RecordBuffer recordBuffer;

namespace {

RecordBuffer& R = recordBuffer;

// The byte-order helpers swap for flag 1: the record order 2 maps to it.
int swapFlag(int order) { return order == RECORD_BIG_ENDIAN ? 1 : 0; }

bool fits(size_t n) { return R.position <= R.length && n <= R.length - R.position; }

// Bytes taken from the buffer count for the progress display.
void countTaken(size_t n) {
    constexpr size_t STEP = 0x4000;
    while (n > 0) {
        const size_t step = n < STEP ? n : STEP;
        addProgress(static_cast<int16_t>(step));
        n -= step;
    }
}

void clearCurrent() {
    R.data = nullptr;
    R.length = R.position = R.capacity = R.readPointer = 0;
}

// One byte of a source: the stream, a virtual buffer (virtual is set), or the record buffer.
int sourceByte(int source, bool virtualSource) {
    if (source == RECORD_FROM_STREAM) return getByte();
    if (virtualSource) return readVirtualByte(source);
    return readRecordByteFrom(source);
}

int32_t sourceWord(int source, int order, bool virtualSource) {
    uint8_t b[2];
    for (uint8_t& x : b) {
        const int c = sourceByte(source, virtualSource);
        if (c < 0) return -1;
        x = static_cast<uint8_t>(c);
    }
    return loadWord(b, swapFlag(order));
}

int64_t sourceLong(int source, int order, bool virtualSource) {
    uint8_t b[4];
    for (uint8_t& x : b) {
        const int c = sourceByte(source, virtualSource);
        if (c < 0) return -1;
        x = static_cast<uint8_t>(c);
    }
    return loadLong(b, swapFlag(order));
}

}  // namespace

int startRecordBuffer(size_t n) {
    if (R.data == nullptr || R.capacity < n) {
        freeTracked(R.data);
        clearCurrent();
        R.data = static_cast<uint8_t*>(allocTracked(n > 0 ? n : 1));
        if (R.data == nullptr) {
            freeRecordBuffers();
            return -1;
        }
        R.capacity = n;
    }
    std::memset(R.data, 0, n);
    R.length = n;
    R.position = 0;
    R.readPointer = 0;
    return 0;
}

int putRecordByte(int byte) {
    if (!fits(1)) return -1;
    R.data[R.position++] = static_cast<uint8_t>(byte);
    return 1;
}

int putRecordWord(uint16_t value, int order) {
    if (!fits(2)) return -1;
    storeWord(value, R.data + R.position, swapFlag(order));
    R.position += 2;
    return 2;
}

int putRecordLong(uint32_t value, int order) {
    if (!fits(4)) return -1;
    storeLong(value, R.data + R.position, swapFlag(order));
    R.position += 4;
    return 4;
}

int64_t putRecordBytes(const void* bytes, size_t n) {
    if (!fits(n) || static_cast<uint64_t>(n) > INT64_MAX) return -1;
    if (n > 0) std::memcpy(R.data + R.position, bytes, n);
    R.position += n;
    return static_cast<int64_t>(n);
}

int skipRecordBytes(size_t n) {
    if (!fits(n)) return -1;
    R.position += n;
    return 0;
}

int64_t writeRecordBuffer(int handle, int whole) {
    size_t count = whole ? R.length : R.position;
    if (count > R.length) count = R.length;
    if (handle >= 0) {
        size_t done = 0;
        while (done < count) {
            const size_t rest = count - done;
            const uint32_t step = rest > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(rest);
            const int32_t written = writeFile(handle, R.data + done, step);
            if (written < 0) return written;
            done += static_cast<size_t>(written);
            if (static_cast<uint32_t>(written) < step) break;
        }
        return static_cast<int64_t>(done);
    }
    for (size_t i = 0; i < count; ++i) putByte(R.data[i]);
    return static_cast<int64_t>(count);
}

int pushRecordBuffer() {
    auto* entry = static_cast<SavedRecordBuffer*>(allocTracked(sizeof(SavedRecordBuffer)));
    if (entry == nullptr) {
        freeRecordBuffers();
        return 1;
    }
    *entry = SavedRecordBuffer{R.data, R.length, R.position, R.capacity, R.top};
    R.top = entry;
    clearCurrent();
    return 0;
}

int popRecordBuffer() {
    freeTracked(R.data);
    clearCurrent();
    SavedRecordBuffer* entry = R.top;
    if (entry == nullptr) return -1;
    R.data = entry->data;
    R.length = entry->length;
    R.position = entry->position;
    R.capacity = entry->capacity;
    R.readPointer = entry->position;
    R.top = entry->below;
    freeTracked(entry);
    return 0;
}

void freeRecordBuffers() {
    while (R.top != nullptr) {
        SavedRecordBuffer* entry = R.top;
        R.top = entry->below;
        freeTracked(entry->data);
        freeTracked(entry);
    }
    freeTracked(R.data);
    clearCurrent();
    freeTracked(R.strings);
    R.strings = nullptr;
    R.stringSize = 0;
}

int emitByte(int byte) {
    putByte(byte & 0xFF);
    return 0;
}

int emitWord(uint16_t value, int order) {
    uint8_t b[2];
    storeWord(value, b, swapFlag(order));
    putByte(b[0]);
    putByte(b[1]);
    return 0;
}

int emitLong(uint32_t value, int order) {
    uint8_t b[4];
    storeLong(value, b, swapFlag(order));
    for (uint8_t x : b) putByte(x);
    return 0;
}

int emitBytes(const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) putByte(p[i]);
    return 0;
}

int64_t loadRecordBuffer(int handle, int64_t count) {
    freeTracked(R.data);
    clearCurrent();
    if (handle < 0 || count < 0) {
        freeRecordBuffers();
        return 0;
    }
    if (static_cast<uint64_t>(count) > SIZE_MAX - 1) {
        freeRecordBuffers();
        return -1;
    }
    const auto n = static_cast<size_t>(count);
    R.data = static_cast<uint8_t*>(allocTracked(n > 0 ? n : 1));
    if (R.data == nullptr) {
        freeRecordBuffers();
        return -1;
    }
    R.capacity = n;
    size_t got = 0;
    while (got < n) {
        const size_t rest = n - got;
        const uint32_t step = rest > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(rest);
        const int32_t r = readFile(handle, R.data + got, step);
        if (r < 0) {
            R.length = 0;
            return -1;
        }
        got += static_cast<size_t>(r);
        if (r == 0) break;
    }
    R.length = got;
    return static_cast<int64_t>(got);
}

int nextRecordByte() {
    if (R.data == nullptr || R.readPointer >= R.length) return -1;
    countTaken(1);
    return R.data[R.readPointer++];
}

int readRecordByteFrom(int source) {
    if (source == RECORD_FROM_STREAM) return getByte();
    if (R.data == nullptr || R.position >= R.length) return -1;
    countTaken(1);
    return R.data[R.position++];
}

int32_t readRecordWordFrom(int source, int order) { return sourceWord(source, order, false); }
int64_t readRecordLongFrom(int source, int order) { return sourceLong(source, order, false); }
int32_t readVirtualWordFrom(int source, int order) { return sourceWord(source, order, true); }
int64_t readVirtualLongFrom(int source, int order) { return sourceLong(source, order, true); }

int skipRecordInputFrom(int source, size_t n) {
    if (source == RECORD_FROM_STREAM) {
        for (size_t i = 0; i < n && getByte() >= 0; ++i) {
        }
        return 0;
    }
    if (R.position >= R.length) return 0;
    const size_t step = n < R.length - R.position ? n : R.length - R.position;
    R.position += step;
    countTaken(step);
    return 0;
}

int reserveStringBuffer(size_t n) {
    if (n == SIZE_MAX) return 0;
    if (R.strings != nullptr && R.stringSize >= n + 1) return 1;
    freeTracked(R.strings);
    R.strings = static_cast<char*>(allocTracked(n + 1));
    R.stringSize = R.strings != nullptr ? n + 1 : 0;
    return R.strings != nullptr ? 1 : 0;
}

const char* readRecordStringFrom(int source, size_t n) {
    if (source != RECORD_FROM_STREAM && (R.data == nullptr || R.position > R.length || R.length - R.position < n))
        return nullptr;
    if (!reserveStringBuffer(n)) return nullptr;
    char* s = R.strings;
    if (source == RECORD_FROM_STREAM) {
        size_t i = 0;
        while (i < n) {
            const int c = getByte();
            if (c < 0) break;
            s[i++] = static_cast<char>(c);
            if (c == 0xFF) break;
        }
        std::memset(s + i, 0, n - i);
    } else {
        if (n > 0) std::memcpy(s, R.data + R.position, n);
        R.position += n;
        countTaken(n);
    }
    s[n] = '\0';
    return s;
}

const char* readRecordZStringFrom(int source) {
    if (source == RECORD_FROM_STREAM || R.data == nullptr || R.position >= R.length) return nullptr;
    const void* zero = std::memchr(R.data + R.position, 0, R.length - R.position);
    if (zero == nullptr) return nullptr;
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (R.data + R.position)) + 1;
    return readRecordStringFrom(source, n);
}
