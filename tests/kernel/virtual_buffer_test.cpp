#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/vbuf.h"
#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed = 7) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

}  // namespace

// The fixture shares its name with the record type: keep it in a namespace.
namespace vbtest {

class VirtualBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        dir = fs::temp_directory_path() / ("vbuf-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        kernelState.options.intermediateName = (dir / "a.int").string();
    }
    void TearDown() override {
        resetKernelState();
        fs::remove_all(dir);
    }
    size_t spillFiles() const {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().rfind("ZT", 0) == 0;
        return n;
    }
    fs::path dir;
};

TEST_F(VirtualBuffer, SizeScaling) {
    const std::pair<size_t, size_t> cases[] = {
        {100, 500}, {1000, 5000}, {2999, 14994}, {3000, 9000}, {5999, 17996},
        {6000, 12000}, {14999, 29998}, {15000, 15000}, {1, 4}, {101, 504},
    };
    for (auto [size, area] : cases) {
        int n = createVirtualBuffer(size);
        ASSERT_GE(n, 0);
        EXPECT_EQ(getVirtualBufferArea(n), area) << size;
        deleteVirtualBuffer(n);
    }
    EXPECT_EQ(createVirtualBuffer(0), -1);
}

TEST_F(VirtualBuffer, StackSpillsOneBlockAndCleansUp) {
    int n = createVirtualBuffer(100);
    auto data = pattern(600);
    pushVirtualBytes(n, data.data(), data.size());
    EXPECT_EQ(spillFiles(), 1u);
    EXPECT_EQ(virtualBuffers.slots[n]->blocksOnFile, 1u);
    EXPECT_EQ(getVirtualBufferSize(n), 600u);
    for (size_t i = data.size(); i-- > 0;) ASSERT_EQ(popVirtualByte(n), data[i]) << i;
    EXPECT_EQ(spillFiles(), 0u);
    EXPECT_EQ(popVirtualByte(n), -1);
    pushVirtualByte(9, n);  // still usable
    EXPECT_EQ(popVirtualByte(n), 9);
}

TEST_F(VirtualBuffer, QueueOrderOverManyBlocks) {
    int n = createVirtualBuffer(100);
    auto data = pattern(5000);
    pushVirtualBytes(n, data.data(), data.size());
    std::vector<uint8_t> got(5000);
    EXPECT_EQ(readVirtualBytes(n, got.data(), got.size()), 5000u);
    EXPECT_EQ(got, data);
    EXPECT_EQ(readVirtualByte(n), -1);
    EXPECT_EQ(spillFiles(), 0u);
    // Mixed pushes and reads keep the order too.
    auto more = pattern(3000, 99);
    size_t next = 0;
    for (size_t i = 0; i < more.size(); ++i) {
        pushVirtualByte(more[i], n);
        if (i % 3 == 2) {
            ASSERT_EQ(readVirtualByte(n), more[next++]);
        }
    }
    while (next < more.size()) ASSERT_EQ(readVirtualByte(n), more[next++]);
    EXPECT_EQ(spillFiles(), 0u);
}

TEST_F(VirtualBuffer, TwoBuffersShareTheOneOpenSpillFile) {
    int a = createVirtualBuffer(100), b = createVirtualBuffer(100);
    auto da = pattern(2000, 1), db = pattern(2000, 2);
    for (size_t i = 0; i < 2000; ++i) {
        pushVirtualByte(da[i], a);
        pushVirtualByte(db[i], b);
    }
    EXPECT_EQ(spillFiles(), 2u);
    for (size_t i = 0; i < 2000; ++i) {
        ASSERT_EQ(readVirtualByte(a), da[i]);
        ASSERT_EQ(popVirtualByte(b), db[1999 - i]);
    }
    EXPECT_EQ(spillFiles(), 0u);
}

TEST_F(VirtualBuffer, DeletingAnotherBufferKeepsTheOpenFilesOwner) {
    int a = createVirtualBuffer(100), b = createVirtualBuffer(100);
    auto da = pattern(1200, 3);
    pushVirtualBytes(a, da.data(), da.size());  // a owns the open spill file
    deleteVirtualBuffer(b);
    auto more = pattern(600, 4);
    pushVirtualBytes(a, more.data(), more.size());
    for (size_t i = more.size(); i-- > 0;) ASSERT_EQ(popVirtualByte(a), more[i]);
    for (size_t i = da.size(); i-- > 0;) ASSERT_EQ(popVirtualByte(a), da[i]);
}

TEST_F(VirtualBuffer, SlotsAndInvalidNumbers) {
    std::vector<int> made;
    for (int i = 0; i < VIRTUAL_BUFFER_SLOTS; ++i) made.push_back(createVirtualBuffer(10));
    EXPECT_EQ(made.back(), VIRTUAL_BUFFER_SLOTS - 1);
    EXPECT_EQ(createVirtualBuffer(10), -1);
    deleteVirtualBuffer(137);
    EXPECT_EQ(createVirtualBuffer(10), 137);
    for (int bad : {-1, 500, 70000}) {
        EXPECT_EQ(pushVirtualByte(1, bad), -1);
        EXPECT_EQ(popVirtualByte(bad), -1);
        EXPECT_EQ(readVirtualByte(bad), -1);
        EXPECT_EQ(unreadVirtualByte(1, bad), -1);
        EXPECT_EQ(getVirtualBufferSize(bad), 0u);
        EXPECT_EQ(deleteVirtualBuffer(bad), 0);
    }
    deleteVirtualBuffersExcept(5);
    EXPECT_EQ(virtualBuffers.liveCount, 1);
    EXPECT_EQ(createVirtualBuffer(10), 0);
    deleteAllVirtualBuffers();
    EXPECT_EQ(virtualBuffers.liveCount, 0);
    EXPECT_EQ(popVirtualByte(5), -1);  // a free slot
}

TEST_F(VirtualBuffer, TakeBackIntoTheAreaAndTheChain) {
    int n = createVirtualBuffer(100);
    for (int c : {'a', 'b', 'c', 'd'}) pushVirtualByte(c, n);
    EXPECT_EQ(readVirtualByte(n), 'a');
    unreadVirtualByte('x', n);
    unreadVirtualByte('y', n);
    unreadVirtualByte('z', n);
    EXPECT_TRUE(virtualBuffers.slots[n]->chained);
    std::string got;
    for (int c; (c = readVirtualByte(n)) >= 0;) got += static_cast<char>(c);
    EXPECT_EQ(got, "zyxbcd");
    // Many take-backs at read index 0 spill the chain buffer itself.
    auto data = pattern(5000, 5);
    for (uint8_t b : data) unreadVirtualByte(b, n);
    for (size_t i = data.size(); i-- > 0;) ASSERT_EQ(readVirtualByte(n), data[i]);
    EXPECT_EQ(readVirtualByte(n), -1);
    EXPECT_EQ(virtualBuffers.liveCount, 1);
    EXPECT_EQ(spillFiles(), 0u);
}

TEST_F(VirtualBuffer, SizeFormulaWithBlocksOnFile) {
    int n = createVirtualBuffer(100);
    auto data = pattern(800);
    pushVirtualBytes(n, data.data(), data.size());
    const ::VirtualBuffer& b = *virtualBuffers.slots[n];
    EXPECT_EQ(b.blocksOnFile, 2u);
    EXPECT_EQ(b.top, 300u);
    EXPECT_EQ(getVirtualBufferSize(n), 800u);
    std::vector<uint8_t> out(800);
    popVirtualBytes(n, out.data(), 800);
    EXPECT_EQ(out[0], data[799]);
    popVirtualBytes(n, out.data(), 3);  // empty: 0xFF bytes
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[2], 0xFF);
}

TEST_F(VirtualBuffer, FatalExitRemovesSpillFiles) {
    EXPECT_EXIT(
        {
            int n = createVirtualBuffer(100);
            auto data = pattern(3000);
            pushVirtualBytes(n, data.data(), data.size());
            fatalExit(4);
        },
        ::testing::ExitedWithCode(4), "");
    EXPECT_EQ(spillFiles(), 0u);
}

TEST_F(VirtualBuffer, MissingSpillDirectoryEndsWithThree) {
    kernelState.options.intermediateName = (dir / "nodir" / "a.int").string();
    EXPECT_EXIT(
        {
            int n = createVirtualBuffer(100);
            for (int i = 0; i < 600; ++i) pushVirtualByte(i, n);
        },
        ::testing::ExitedWithCode(3), "");
}

// Spill-file failures end the run with their code and leave no spill file. A
// read that comes back short is continued: the block is still read whole.
TEST_F(VirtualBuffer, SpillFileFailures) {
    struct Case {
        DosCall call;
        DosFailure how;
        bool linkMode;
        int code;
    } cases[] = {
        {DosCall::Write, DosFailure::Error, false, 4}, {DosCall::Write, DosFailure::Zero, false, 10},
        {DosCall::Write, DosFailure::Short, false, 10}, {DosCall::Read, DosFailure::Error, false, 2},
        {DosCall::Read, DosFailure::Short, false, 0},   {DosCall::Read, DosFailure::Zero, false, 2},
        {DosCall::Write, DosFailure::Short, true, 10},  {DosCall::Read, DosFailure::Error, true, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                kernelState.options.linkMode = c.linkMode;
                int n = createVirtualBuffer(100);
                auto data = pattern(2000);
                if (c.call == DosCall::Read) pushVirtualBytes(n, data.data(), data.size());
                dosTestFailCall(c.call, 0, c.how);
                if (c.call == DosCall::Write) pushVirtualBytes(n, data.data(), data.size());
                std::vector<uint8_t> out(2000);
                readVirtualBytes(n, out.data(), out.size());
                std::exit(out == data ? 0 : 1);
            },
            ::testing::ExitedWithCode(c.code), "")
            << static_cast<int>(c.call) << "/" << static_cast<int>(c.how) << " link " << c.linkMode;
        EXPECT_EQ(spillFiles(), 0u);
    }
}

TEST_F(VirtualBuffer, LinkModeClosesTheSpillFileAfterEveryBlock) {
    kernelState.options.linkMode = true;
    int n = createVirtualBuffer(100);
    auto data = pattern(1500);
    dosTestReset();
    pushVirtualBytes(n, data.data(), data.size());
    EXPECT_EQ(virtualBuffers.openHandle, -1);
    uint32_t opens = dosTestCallCount(DosCall::Open);
    EXPECT_EQ(opens, virtualBuffers.slots[n]->blocksOnFile);
    std::vector<uint8_t> out(1500);
    EXPECT_EQ(readVirtualBytes(n, out.data(), out.size()), 1500u);
    EXPECT_EQ(out, data);
    EXPECT_EQ(virtualBuffers.openHandle, -1);
    EXPECT_EQ(spillFiles(), 0u);
    dosTestReset();
}

class SmallModel : public VirtualBuffer {
protected:
    void SetUp() override {
        VirtualBuffer::SetUp();
        setSmallModelKernel(true);
    }
};

TEST_F(SmallModel, NoScalingAndTinySizes) {
    int n = createVirtualBuffer(100);
    EXPECT_EQ(getVirtualBufferArea(n), 100u);
    EXPECT_EQ(virtualBuffers.slots[n]->blockSize, 50u);
    int big = createVirtualBuffer(20000);
    EXPECT_EQ(getVirtualBufferArea(big), 20000u);
    EXPECT_EQ(createVirtualBuffer(0), -1);
    EXPECT_EQ(createVirtualBuffer(1), -1);
    int two = createVirtualBuffer(2);
    ASSERT_GE(two, 0);
    auto data = pattern(300);
    pushVirtualBytes(two, data.data(), data.size());
    for (size_t i = data.size(); i-- > 0;) ASSERT_EQ(popVirtualByte(two), data[i]);
    pushVirtualBytes(two, data.data(), data.size());
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(readVirtualByte(two), data[i]);
    EXPECT_EQ(spillFiles(), 0u);
}

TEST_F(SmallModel, RetriesGiveSmallerAreas) {
    // A request no allocator can meet is retried 128 smaller until one fits
    // or nothing is left; it never wraps.
    EXPECT_EQ(createVirtualBuffer(SIZE_MAX - 50), -1);
    EXPECT_EQ(createVirtualBuffer(size_t(1) << 50), -1);
    setSmallModelKernel(false);
    EXPECT_EQ(createVirtualBuffer(SIZE_MAX - 50), -1);
    EXPECT_EQ(virtualBuffers.liveCount, 0);
}

}  // namespace vbtest
