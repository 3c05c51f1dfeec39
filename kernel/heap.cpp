// Tracked heap: every block is linked into one list, so the exit routine can
// free everything whatever path the run took. Frees are checked against the
// blocks the heap handed out; nothing is ever read below a foreign address.
#include "kernel/conversion_local.h"
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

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

struct TrackedHeap {
    TrackedBlock* head = nullptr;
    TrackedBlock* tail = nullptr;
    std::unordered_set<void*>* live = nullptr;  // user addresses still held
    size_t count = 0;
    long allocationsBeforeFailure = -1;  // test hook; -1: never fail
};
CONVERSION_LOCAL TrackedHeap heap;

std::unordered_set<void*>& liveSet() {
    if (heap.live == nullptr) heap.live = new std::unordered_set<void*>();
    return *heap.live;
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
    try {
        liveSet().insert(userArea(b));
    } catch (...) {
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
    auto it = heap.live->find(address);
    if (it == heap.live->end()) return;  // foreign, or already freed
    heap.live->erase(it);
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
