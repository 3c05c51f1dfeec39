// Tracked heap: every block is linked into one list, so the exit routine can
// free everything whatever path the run took. Frees are checked against the
// blocks the heap handed out; nothing is ever read below a foreign address.
#include "kernel/conversion_local.h"
#include <cstdint>
#include <cstdlib>
#include <new>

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

// The user addresses still held: an open-addressed table of linear probes
// (null: a free slot), at most half full, emptied by shifting the probes back.
class AddressSet {
public:
    ~AddressSet() { delete[] slots_; }
    // false when the table cannot grow.
    bool insert(void* address) {
        if (2 * (count_ + 1) > capacity_ && !grow()) return false;
        size_t i = home(address);
        while (slots_[i] != nullptr) i = (i + 1) & (capacity_ - 1);
        slots_[i] = address;
        ++count_;
        return true;
    }
    // false when the address is not held.
    bool erase(void* address) {
        if (count_ == 0) return false;
        const size_t mask = capacity_ - 1;
        size_t i = home(address);
        while (slots_[i] != address) {
            if (slots_[i] == nullptr) return false;
            i = (i + 1) & mask;
        }
        // Each later entry of the run moves into the hole unless its home lies
        // cyclically within (hole, entry].
        for (size_t j = (i + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
            const size_t k = home(slots_[j]);
            if (((j - k) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        --count_;
        return true;
    }
    void clear() {
        for (size_t i = 0; i < capacity_; ++i) slots_[i] = nullptr;
        count_ = 0;
    }

private:
    size_t home(void* address) const {
        const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> (64 - bits_));
    }
    bool grow() {
        const int bits = bits_ == 0 ? 6 : bits_ + 1;
        const size_t capacity = size_t{1} << bits;
        void** slots = new (std::nothrow) void*[capacity]();
        if (slots == nullptr) return false;
        void** old = slots_;
        const size_t oldCapacity = capacity_;
        slots_ = slots;
        capacity_ = capacity;
        bits_ = bits;
        count_ = 0;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i] != nullptr) insert(old[i]);
        delete[] old;
        return true;
    }
    void** slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
    int bits_ = 0;
};

struct TrackedHeap {
    TrackedBlock* head = nullptr;
    TrackedBlock* tail = nullptr;
    AddressSet* live = nullptr;  // user addresses still held
    size_t count = 0;
    long allocationsBeforeFailure = -1;  // test hook; -1: never fail
};
CONVERSION_LOCAL TrackedHeap heap;

AddressSet* liveSet() {
    if (heap.live == nullptr) heap.live = new (std::nothrow) AddressSet();
    return heap.live;
}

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
    AddressSet* live = liveSet();
    if (live == nullptr || !live->insert(userArea(b))) {
        freeRaw(b);
        return nullptr;
    }
    if (heap.tail) heap.tail->next = b; else heap.head = b;
    heap.tail = b;
    ++heap.count;
    return userArea(b);
}

void freeTracked(void* address) {
    if (address == nullptr || heap.live == nullptr) return;
    if (!heap.live->erase(address)) return;  // foreign, or already freed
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
    if (heap.live) heap.live->clear();
}

size_t trackedBlockCount() { return heap.count; }

void releaseTrackedHeap() {
    freeAllTracked();
    delete heap.live;
    heap.live = nullptr;
}

void failTrackedAllocationsAfter(long count) { heap.allocationsBeforeFailure = count < 0 ? -1 : count; }
