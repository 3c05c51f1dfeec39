// Block streaming: a conversion that lives across export calls. START parks
// the converter with its arguments built; each block call resumes it until it
// needs the next block (writer) or has filled the host's buffer (reader);
// STOP releases it, unwinding a converter that is still suspended.
#include <cstring>

#include "windll/shell.h"

namespace {

// The live streaming conversion an instance names; null for any other value.
ConversionRecord* liveInstance(uint16_t instance) {
    if (!libraryData().instances.check(instance)) return nullptr;
    auto* r = static_cast<ConversionRecord*>(GlobalLock(instance));
    if (r == nullptr) return nullptr;
    GlobalUnlock(instance);
    return r->exchange.active ? r : nullptr;
}

// Runs the converter to its next need: the block call's result.
int16_t exchangeBlock(ConversionRecord& r) {
    r.exchange.stackMissing = false;
    resumeConverter(r);
    if (r.finished) {
        joinConverterStrand(r);
        r.exchange.finished = true;
        return static_cast<int16_t>(-static_cast<int>(r.resultWord));
    }
    if (r.exchange.stackMissing) return -EXIT_NO_MEMORY;
    return static_cast<int16_t>(libraryProfile.writer ? 0 : r.exchange.done);
}

}  // namespace

uint16_t startStreaming(const char* input, const char* output, const char* format, const char* const* extra,
                        const HostFileServices* services) {
    libraryData().allocator = nullptr;
    if ((input && std::strlen(input) > FILE_NAME_MAX) || (output && std::strlen(output) > FILE_NAME_MAX)) return 0;
    ConversionRecord* r = nullptr;
    const int selector = cloneDataSegment(&r);
    if (selector == -1) return 0;
    InstanceTable& table = libraryData().instances;
    const auto instance = static_cast<uint16_t>(selector);
    // The library's own data is registered here too: block calls find it.
    if (r->libraryOwnData) table.add(instance);
    // An instance the table has no room for could never be resumed nor stopped.
    if (!table.check(instance)) {
        releaseRecord(r, selector);
        return 0;
    }
    r->input = input;
    r->output = output;
    r->format = format;
    r->extra = extra;
    keepHostServices(*r, services);
    r->streamMode = 1;
    r->exchange.active = true;
    if (!startConverterStrand(*r)) {
        releaseRecord(r, selector);
        return 0;
    }
    // The arguments are built from the caller's strings now (they are not
    // kept); the converter then waits for the first block call.
    resumeConverter(*r);
    r->input = r->output = r->format = nullptr;
    r->extra = nullptr;
    return instance;
}

int16_t putBlock(const void* block, uint16_t length, uint16_t instance) {
    ConversionRecord* r = liveInstance(instance);
    if (r == nullptr || r->exchange.finished || (block == nullptr && length != 0)) return 0;
    r->exchange.pushed = static_cast<const uint8_t*>(block);
    r->exchange.size = length;
    r->exchange.done = 0;
    return exchangeBlock(*r);
}

int16_t getBlock(void* buffer, uint16_t capacity, uint16_t instance) {
    ConversionRecord* r = liveInstance(instance);
    // Nothing can be placed in no room; the count travels as a positive
    // 16-bit result.
    if (r == nullptr || r->exchange.finished || buffer == nullptr || capacity == 0) return 0;
    r->exchange.pulled = static_cast<uint8_t*>(buffer);
    r->exchange.size = capacity > 0x7FFF ? 0x7FFF : capacity;
    r->exchange.done = 0;
    return exchangeBlock(*r);
}

int16_t stopStreaming(uint16_t instance) {
    ConversionRecord* r = liveInstance(instance);
    if (r == nullptr) return 0;
    if (!r->finished) {
        // The suspended converter unwinds from its resume point and cleans up.
        r->exchange.stopping = true;
        resumeConverter(*r);
    }
    joinConverterStrand(*r);
    releaseRecord(r, instance);
    return 0;
}

uint16_t readPushedBlock(void* buffer, uint16_t count) {
    BlockExchange& x = currentConversion()->exchange;
    // A block of length 0 is the end, and stays the end.
    if (x.ended) return 0;
    if (x.done >= x.size && x.size != 0) handOverToHost();
    if (x.size == 0) {
        x.ended = true;
        return 0;
    }
    const uint16_t n = count < x.size - x.done ? count : static_cast<uint16_t>(x.size - x.done);
    std::memcpy(buffer, x.pushed + x.done, n);
    x.done = static_cast<uint16_t>(x.done + n);
    return n;
}

void writePulledBlock(const void* data, uint32_t count) {
    BlockExchange& x = currentConversion()->exchange;
    const auto* from = static_cast<const uint8_t*>(data);
    while (count > 0) {
        // The capacity of the buffer of the call that resumed the converter.
        const uint16_t n = count < x.size ? static_cast<uint16_t>(count) : x.size;
        std::memcpy(x.pulled, from, n);
        x.done = n;
        from += n;
        count -= n;
        handOverToHost();
    }
}
