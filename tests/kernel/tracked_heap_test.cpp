#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "kernel/kernel.h"

class TrackedHeap : public ::testing::Test {
protected:
    void SetUp() override { resetKernelState(); }
    void TearDown() override { resetKernelState(); }
};

TEST_F(TrackedHeap, FreeMiddleLastFirstEmptiesTheList) {
    void* a = allocTracked(10);
    void* b = allocTracked(20);
    void* c = allocTracked(30);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(trackedBlockCount(), 3u);
    freeTracked(b);
    freeTracked(c);
    freeTracked(a);
    EXPECT_EQ(trackedBlockCount(), 0u);
    freeAllTracked();
    EXPECT_EQ(trackedBlockCount(), 0u);
}

TEST_F(TrackedHeap, ForeignAndRepeatedFreesAreIgnored) {
    char stackBuffer[32];
    std::memset(stackBuffer, 0, sizeof stackBuffer);
    stackBuffer[8] = 'm';
    stackBuffer[9] = 'i';  // a planted guard must not fool the heap
    static char staticBuffer[32];
    void* a = allocTracked(8);
    freeTracked(stackBuffer + 16);
    freeTracked(staticBuffer);
    freeTracked(nullptr);
    freeTracked(static_cast<char*>(a) + 1);
    EXPECT_EQ(trackedBlockCount(), 1u);
    freeTracked(a);
    freeTracked(a);
    EXPECT_EQ(trackedBlockCount(), 0u);
}

TEST_F(TrackedHeap, ZeroBytesGiveAUsableAddressAndHugeSizesFail) {
    void* z = allocTracked(0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(allocTracked(SIZE_MAX), nullptr);
    EXPECT_EQ(allocTracked(SIZE_MAX - 5), nullptr);
    // Sizes beyond 16 bits are whole blocks, not wrapped ones.
    auto* big = static_cast<char*>(allocTracked(70000));
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x5A, 70000);
    freeTracked(z);
    freeAllTracked();
    EXPECT_EQ(trackedBlockCount(), 0u);
}

TEST_F(TrackedHeap, FailureHookFailsAfterTheGivenCount) {
    failTrackedAllocationsAfter(2);
    void* a = allocTracked(8);
    void* b = allocTracked(8);
    EXPECT_TRUE(a && b);
    EXPECT_EQ(allocTracked(8), nullptr);
    EXPECT_EQ(allocTracked(1), nullptr);
    failTrackedAllocationsAfter(-1);
    EXPECT_NE(allocTracked(8), nullptr);
    failTrackedAllocationsAfter(0);
    resetKernelState();  // the reset switches the hook off
    EXPECT_NE(allocTracked(8), nullptr);
}

TEST_F(TrackedHeap, ManyBlocksFreedInAScatteredOrderLeaveTheRestHeld) {
    // Enough blocks for the table of held addresses to grow several times and
    // for runs of neighbouring entries to form; every third one freed first,
    // then the rest from the top down, each free checked by a repeated one.
    constexpr int N = 5000;
    std::vector<void*> blocks(N);
    for (int i = 0; i < N; ++i) {
        blocks[i] = allocTracked(static_cast<size_t>(i % 40));
        ASSERT_NE(blocks[i], nullptr);
        std::memset(blocks[i], i & 0xFF, static_cast<size_t>(i % 40));
    }
    size_t held = N;
    for (int i = 0; i < N; i += 3) {
        freeTracked(blocks[i]);
        freeTracked(blocks[i]);
        EXPECT_EQ(trackedBlockCount(), --held);
    }
    for (int i = N - 1; i >= 0; --i) {
        if (i % 3 == 0) continue;
        freeTracked(static_cast<char*>(blocks[i]) + 1);  // inside a held block: foreign
        EXPECT_EQ(trackedBlockCount(), held);
        freeTracked(blocks[i]);
        EXPECT_EQ(trackedBlockCount(), --held);
    }
    EXPECT_NE(allocTracked(8), nullptr);
    EXPECT_EQ(trackedBlockCount(), 1u);
}

TEST_F(TrackedHeap, ManyBlocksFreedInAnyOrder) {
    // Enough blocks to grow the table of held addresses several times; the
    // frees in scattered order each find their block once.
    std::vector<void*> held;
    for (int i = 0; i < 3000; ++i) held.push_back(allocTracked(static_cast<size_t>(i % 40)));
    for (size_t i = 0; i < held.size(); i += 3) {
        freeTracked(held[i]);
        freeTracked(held[i]);
        held[i] = nullptr;
    }
    for (int i = 0; i < 1000; ++i) held.push_back(allocTracked(24));
    size_t live = 0;
    for (void* p : held) live += p != nullptr;
    EXPECT_EQ(trackedBlockCount(), live);
    uint32_t x = 12345;
    for (size_t left = held.size(); left > 0; --left) {
        x = x * 1103515245u + 12345u;
        std::swap(held[(x >> 8) % left], held[left - 1]);
        void* p = held[left - 1];
        if (p == nullptr) continue;
        freeTracked(static_cast<char*>(p) + 1);  // not a block's address
        freeTracked(p);
        EXPECT_EQ(trackedBlockCount(), --live);
    }
    EXPECT_EQ(trackedBlockCount(), 0u);
}
