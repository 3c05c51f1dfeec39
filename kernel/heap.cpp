// Tracked heap: every block is linked into one list, so the exit routine can
// free everything whatever path the run took. Frees are checked against the
// blocks the heap handed out; nothing is ever read below a foreign address.
#include "kernel/conversion_local.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernel/files.h"
#include "kernel/kernel.h"
#include "platform/dos/dos.h"

namespace {

struct TrackedBlock {
    TrackedBlock* previous;
    TrackedBlock* next;
    char guard[2];
    char zero[6];
};
constexpr size_t HEADER = sizeof(TrackedBlock);
constexpr size_t SPARE = 2;

// The user addresses still held: an open-addressed table (linear probing,
// at most half full) that takes no allocation of its own per block.
struct AddressSet {
    void** slots = nullptr;
    size_t mask = 0;  // capacity - 1; the capacity is a power of two
    size_t used = 0;

    size_t home(const void* p) const {
        const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15u;
        return static_cast<size_t>(h >> 32) & mask;
    }

    // Room for one more; false when the larger table cannot be had.
    bool reserveOne() {
        if (slots != nullptr && (used + 1) * 2 <= mask + 1) return true;
        const size_t capacity = slots == nullptr ? 64 : (mask + 1) * 2;
        auto* grown = static_cast<void**>(std::calloc(capacity, sizeof(void*)));
        if (grown == nullptr) return false;
        void** old = slots;
        const size_t oldCapacity = slots == nullptr ? 0 : mask + 1;
        slots = grown;
        mask = capacity - 1;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i] != nullptr) place(old[i]);
        std::free(old);
        return true;
    }

    void place(void* p) {
        size_t i = home(p);
        while (slots[i] != nullptr) i = (i + 1) & mask;
        slots[i] = p;
    }

    bool insert(void* p) {
        if (!reserveOne()) return false;
        place(p);
        ++used;
        return true;
    }

    // False for an address the table does not hold.
    bool erase(const void* p) {
        if (slots == nullptr) return false;
        size_t i = home(p);
        while (slots[i] != p) {
            if (slots[i] == nullptr) return false;
            i = (i + 1) & mask;
        }
        // The entries after the hole that probed past it move back into it.
        for (size_t j = (i + 1) & mask; slots[j] != nullptr; j = (j + 1) & mask) {
            const size_t k = home(slots[j]);
            const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (!between) {
                slots[i] = slots[j];
                i = j;
            }
        }
        slots[i] = nullptr;
        --used;
        return true;
    }

    void clear() {
        if (slots != nullptr) std::memset(slots, 0, (mask + 1) * sizeof(void*));
        used = 0;
    }

    void release() {
        std::free(slots);
        slots = nullptr;
        mask = used = 0;
    }
};

struct TrackedHeap {
    TrackedBlock* head = nullptr;
    TrackedBlock* tail = nullptr;
    AddressSet live;
    size_t count = 0;
    long allocationsBeforeFailure = -1;  // test hook; -1: never fail
};
CONVERSION_LOCAL TrackedHeap heap;

void* userArea(TrackedBlock* b) { return reinterpret_cast<char*>(b) + HEADER; }

}  // namespace

void* allocTracked(size_t n) {
    if (dosTestAllocationFails()) return nullptr;
    if (heap.allocationsBeforeFailure == 0) return nullptr;
    if (heap.allocationsBeforeFailure > 0) --heap.allocationsBeforeFailure;
    if (n > SIZE_MAX - HEADER - SPARE) return nullptr;
    auto* b = static_cast<TrackedBlock*>(allocRaw(HEADER + n + SPARE));
    if (b == nullptr) return nullptr;
    b->previous = heap.tail;
    b->next = nullptr;
    b->guard[0] = 'm';
    b->guard[1] = 'i';
    for (char& z : b->zero) z = 0;
    if (!heap.live.insert(userArea(b))) {
        freeRaw(b);
        return nullptr;
    }
    if (heap.tail) heap.tail->next = b; else heap.head = b;
    heap.tail = b;
    ++heap.count;
    return userArea(b);
}

void freeTracked(void* address) {
    if (address == nullptr || !heap.live.erase(address)) return;  // foreign, or already freed
    auto* b = reinterpret_cast<TrackedBlock*>(static_cast<char*>(address) - HEADER);
    if (b->previous) b->previous->next = b->next; else heap.head = b->next;
    if (b->next) b->next->previous = b->previous; else heap.tail = b->previous;
    --heap.count;
    freeRaw(b);
}

void freeAllTracked() {
    TrackedBlock* b = heap.head;
    while (b) {
        TrackedBlock* next = b->next;
        freeRaw(b);
        b = next;
    }
    heap.head = heap.tail = nullptr;
    heap.count = 0;
    heap.live.clear();
}

size_t trackedBlockCount() { return heap.count; }

void releaseTrackedHeap() {
    freeAllTracked();
    heap.live.release();
}

void failTrackedAllocationsAfter(long count) { heap.allocationsBeforeFailure = count < 0 ? -1 : count; }
