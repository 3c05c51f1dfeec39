// ConversionStream: buffered input with push-back, take-back of output, hooks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/file_bytes.h"
#include "kernel/files.h"
#include "kernel/vbuf.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/stream.h"
#include "platform/dos/dos.h"

namespace fs = std::filesystem;

// The suite is named after the stream; inside this namespace the fixture hides
// the kernel's struct of that name (::ConversionStream).
namespace streamtest {
namespace {

using filebytes::slurp;
using filebytes::spit;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) % 256);
    return s;
}

// What the take-back probe leaves: n bytes (i mod 251), k taken back, m more ((7j + 3) mod 256).
std::string takeBackResult(size_t n, size_t k, size_t m) {
    std::string s;
    for (size_t i = 0; i + k < n; ++i) s += static_cast<char>(i % 251);
    for (size_t j = 0; j < m; ++j) s += static_cast<char>((7 * j + 3) % 256);
    return s;
}

struct WrittenBlock {
    uint32_t length;
    uint8_t behind;  // the byte after the block: the percentage
};
std::vector<WrittenBlock> writes;
void observe(int, const void* buffer, size_t count) {
    writes.push_back({static_cast<uint32_t>(count), static_cast<const uint8_t*>(buffer)[count]});
}

std::vector<int> echoed, unechoed, hookPut;
void echoGet(int b) { echoed.push_back(b); }
void echoUnget(int b) { unechoed.push_back(b); }
int hookPutByte(int b) {
    hookPut.push_back(b);
    return 0;
}
int hookUnput() {
    if (hookPut.empty()) return -1;
    int b = hookPut.back();
    hookPut.pop_back();
    return b;
}
std::string hookSource;
size_t hookAt = 0;
int hookGet() { return hookAt < hookSource.size() ? static_cast<uint8_t>(hookSource[hookAt++]) : -1; }
std::vector<int> hookUngot;
int hookUnget(int b) {
    hookUngot.push_back(b);
    return 0;
}

}  // namespace

class ConversionStream : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        dosTestReset();
        writes.clear();
        echoed.clear();
        unechoed.clear();
        hookPut.clear();
        hookUngot.clear();
        hookSource.clear();
        hookAt = 0;
        dir = fs::temp_directory_path() /
              ("stream-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        kernelState.options.intermediateName = at("a.int");
        kernelState.options.foreignFile = at("out.doc");
    }
    void TearDown() override {
        dosTestReset();
        resetKernelState();
        fs::remove_all(dir);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    int input(const std::string& data) {
        spit(at("a.int"), data);
        return openFile(at("a.int").c_str(), OPEN_READ);
    }
    int output() { return openFile(at("out.doc").c_str(), OPEN_CREATE); }

    // The take-back probe on an output-only stream of 4096-byte blocks.
    std::string takeBack(size_t n, size_t k, size_t m, bool* takenOk = nullptr) {
        int out = output();
        EXPECT_EQ(openStream(-1, out, 4096), 0);
        for (size_t i = 0; i < n; ++i) putByte(static_cast<int>(i % 251));
        bool ok = true;
        for (size_t i = 0; i < k; ++i) {
            int want = i < n ? static_cast<int>((n - 1 - i) % 251) : -1;
            if (unputByte() != want) ok = false;
        }
        for (size_t j = 0; j < m; ++j) putByte(static_cast<int>((7 * j + 3) % 256));
        closeStream();
        closeFile(out);
        if (takenOk) *takenOk = ok;
        return slurp(at("out.doc"));
    }
    // A writer whose chosen layer call fails; it ends through the fatal exit.
    void writerRun(DosCall call, uint32_t skip, DosFailure how) {
        kernelState.progressType = PROGRESS_WRITER;
        int in = input(pattern(20000)), out = output();
        if (in < 0 || out < 0) exitFilter(99);
        dosTestFailCall(call, skip, how, 1);
        if (openStream(in, out, 4096) != 0) exitFilter(98);
        for (int b; (b = getByte()) != -1;) putByte(b);
        closeStream();
        closeFile(in);
        closeFile(out);
        deleteFile(at("a.int").c_str());
        exitFilter(0);
    }
    fs::path dir;
};

TEST_F(ConversionStream, CopiesInputToOutput) {
    std::string data = pattern(100000);
    int in = input(data), out = output();
    ASSERT_EQ(openStream(in, out, 4096), 0);
    for (int b; (b = getByte()) != -1;) putByte(b);
    closeStream();
    closeFile(in);
    closeFile(out);
    EXPECT_EQ(slurp(at("out.doc")), data);
    EXPECT_EQ(trackedBlockCount(), 0u);
}

TEST_F(ConversionStream, BlockSizes) {
    int in = input("abc");
    EXPECT_EQ(openStream(in, -1, 0), EXIT_NO_MEMORY);
    ASSERT_EQ(openStream(in, -1, 1), 0);
    EXPECT_EQ(conversionStream.blockSize, 1u);
    EXPECT_EQ(conversionStream.pushBackCapacity, 1u);
    std::string got;
    for (int b; (b = getByte()) != -1;) got += static_cast<char>(b);
    EXPECT_EQ(got, "abc");
    closeStream();
    seekFile(in, 0, 0);
    ASSERT_EQ(openStream(in, -1, 65535), 0);
    EXPECT_EQ(conversionStream.blockSize, 65535u);
    EXPECT_EQ(conversionStream.pushBackCapacity, 1024u);
    EXPECT_EQ(getByte(), 'a');
    closeStream();
    setStreamBufferLimit(100);
    seekFile(in, 0, 0);
    ASSERT_EQ(openStream(in, -1, 4096), 0);
    EXPECT_EQ(conversionStream.blockSize, 100u);
    closeStream();
    setStreamBufferLimit(0);
    seekFile(in, 0, 0);
    EXPECT_EQ(openStream(in, -1, 4096), EXIT_NO_MEMORY);
    setStreamBufferLimit(-1);
    kernelState.options.linkMode = true;
    seekFile(in, 0, 0);
    ASSERT_EQ(openStream(in, -1, 4096), 0);
    EXPECT_EQ(conversionStream.blockSize, STREAM_LINK_BLOCK_SIZE);
    closeStream();
    closeFile(in);
}

TEST_F(ConversionStream, BuffersByUse) {
    int in = input("x"), out = output();
    size_t base = trackedBlockCount();
    ASSERT_EQ(openStream(in, -1, 512), 0);
    EXPECT_EQ(trackedBlockCount() - base, 2u);  // input + push-back
    closeStream();
    ASSERT_EQ(openStream(-1, out, 512), 0);
    EXPECT_EQ(trackedBlockCount() - base, 3u);  // A, B + push-back
    closeStream();
    seekFile(in, 0, 0);
    ASSERT_EQ(openStream(in, out, 512), 0);
    EXPECT_EQ(trackedBlockCount() - base, 4u);
    closeStream();
    EXPECT_EQ(trackedBlockCount(), base);
    closeFile(in);
    closeFile(out);
}

TEST_F(ConversionStream, ReadErrorAtOpenGivesTwo) {
    int in = input("abc");
    dosTestFailCall(DosCall::Read, 0, DosFailure::Error, 1);
    EXPECT_EQ(openStream(in, -1, 4096), EXIT_READ_ERROR);
    closeFile(in);
}

TEST_F(ConversionStream, PastTheEndWarnsFromThe25thCall) {
    int in = input("ab");
    ASSERT_EQ(openStream(in, -1, 4096), 0);
    EXPECT_EQ(getByte(), 'a');
    EXPECT_EQ(getByte(), 'b');
    for (int i = 1; i <= 24; ++i) EXPECT_EQ(getByte(), -1);
    EXPECT_EQ(hasErrorCode(), 0);
    EXPECT_EQ(getByte(), -1);  // the 25th
    EXPECT_EQ(hasErrorCode(), 1);
    EXPECT_EQ(firstErrorCode, EXIT_INPUT_ENDED);
    for (int i = 26; i <= 30; ++i) EXPECT_EQ(getByte(), -1);
    EXPECT_EQ(getReadCount(), 32u);
    uint32_t reads = dosTestCallCount(DosCall::Read);
    EXPECT_EQ(getByte(), -1);
    EXPECT_EQ(dosTestCallCount(DosCall::Read), reads);  // the end is not read again
    closeStream();
    closeFile(in);
}

TEST_F(ConversionStream, PushBackOverflowsBeyondItsCapacity) {
    int in = input("z");
    ASSERT_EQ(openStream(in, -1, 4096), 0);
    for (int i = 0; i < 1100; ++i) ungetByte(i % 256);
    EXPECT_EQ(conversionStream.pushBackCount, 1024u);
    EXPECT_EQ(conversionStream.overflowCount, 76u);
    bool ok = true;
    for (int i = 1099; i >= 0; --i)
        if (getByte() != i % 256) ok = false;
    EXPECT_TRUE(ok);
    EXPECT_EQ(conversionStream.overflowBuffer, -1);  // deleted once empty
    EXPECT_EQ(virtualBuffers.liveCount, 0);
    EXPECT_EQ(getByte(), 'z');
    EXPECT_EQ(getByte(), -1);

    // Mixed: pushes after the overflow was partly read still come back newest first.
    for (int i = 0; i < 1030; ++i) ungetByte('a');
    for (int i = 0; i < 3; ++i) getByte();
    ungetByte('x');
    ungetByte('y');
    EXPECT_EQ(getByte(), 'y');
    EXPECT_EQ(getByte(), 'x');
    int rest = 0;
    while (getByte() == 'a') ++rest;
    EXPECT_EQ(rest, 1027);

    // Many more than the capacity.
    for (int i = 0; i < 100000; ++i) ungetByte(i % 199);
    ok = true;
    for (int i = 99999; i >= 0; --i)
        if (getByte() != i % 199) ok = false;
    EXPECT_TRUE(ok);
    closeStream();
    closeFile(in);
}

TEST_F(ConversionStream, GetByteDirectSkipsHooksAndCounts) {
    int in = input("abc");
    ASSERT_EQ(openStream(in, -1, 4096), 0);
    setEchoHook(echoGet, echoUnget);
    EXPECT_EQ(getByte(), 'a');
    ungetByte('q');
    EXPECT_EQ(getByteDirect(), 'q');
    EXPECT_EQ(getByteDirect(), 'b');
    EXPECT_EQ(getReadCount(), 1u);
    EXPECT_EQ(echoed, std::vector<int>{'a'});
    EXPECT_EQ(unechoed, std::vector<int>{'q'});
    EXPECT_EQ(getByte(), 'c');
    EXPECT_EQ(getByte(), -1);
    EXPECT_EQ((echoed), (std::vector<int>{'a', 'c'}));  // the end is not echoed
    clearEchoHook();
    closeStream();
    closeFile(in);
}

TEST_F(ConversionStream, InputHooks) {
    int in = input("file");
    setInputHook(hookGet);  // installed before: stays
    hookSource = "HK";
    ASSERT_EQ(openStream(in, -1, 4096), 0);
    EXPECT_EQ(conversionStream.inputMode, StreamInputMode::Hook);
    ungetByte('p');
    EXPECT_EQ(getByte(), 'p');  // push-back first
    EXPECT_EQ(getByte(), 'H');
    EXPECT_EQ(getByte(), 'K');
    EXPECT_EQ(getByte(), -1);  // the hook's value as it stands
    EXPECT_EQ(hasErrorCode(), 0);
    clearInputHook();
    EXPECT_EQ(getByte(), 'f');

    hookSource = "CB";
    hookAt = 0;
    setInputCallbacks(hookGet, hookUnget);
    ungetByte('u');  // to the unget callback
    EXPECT_EQ(hookUngot, std::vector<int>{'u'});
    EXPECT_EQ(getByte(), 'C');
    clearInputHook();
    EXPECT_EQ(getByte(), 'i');
    closeStream();

    // Mode 2 does not survive a new open; mode 1 does.
    setInputCallbacks(hookGet, hookUnget);
    seekFile(in, 0, 0);
    ASSERT_EQ(openStream(in, -1, 4096), 0);
    EXPECT_EQ(conversionStream.inputMode, StreamInputMode::File);
    EXPECT_EQ(getByte(), 'f');
    closeStream();
    closeFile(in);
}

TEST_F(ConversionStream, OutputHook) {
    int out = output();
    ASSERT_EQ(openStream(-1, out, 4096), 0);
    putByte('a');
    setOutputHook(hookPutByte, hookUnput);
    putByte('h');
    putByte('i');
    EXPECT_EQ(unputByte(), 'i');
    putByteDirect('b');  // past the hook
    EXPECT_EQ(hookPut, std::vector<int>{'h'});
    EXPECT_EQ(getWriteCount(), 2u);
    clearOutputHook();
    EXPECT_EQ(unputByte(), 'b');
    putByte('c');
    closeStream();
    closeFile(out);
    EXPECT_EQ(slurp(at("out.doc")), "ac");
}

TEST_F(ConversionStream, Counts) {
    int in = input(pattern(5000)), out = output();
    ASSERT_EQ(openStream(in, out, 1000), 0);
    EXPECT_EQ(getInputBytesLoaded(), 1000u);
    char b[1500];
    EXPECT_EQ(readBytes(b, 1500), 1500);
    EXPECT_EQ(getInputBytesLoaded(), 2000u);
    EXPECT_EQ(getReadCount(), 1500u);
    EXPECT_EQ(writeBytes(b, 1500), 1500);
    unputByte();
    EXPECT_EQ(getWriteCount(), 1499u);
    putCountedByte('x');
    addOutputCount(10);
    addOutputCount(-3);
    EXPECT_EQ(getOutputCount(), 8u);
    EXPECT_EQ(getWriteCount(), 1500u);
    char rest[5000];
    EXPECT_EQ(readBytes(rest, 5000), 3500);
    closeStream();
    closeFile(in);
    closeFile(out);
    std::string want = pattern(1499) + "x";
    EXPECT_EQ(slurp(at("out.doc")), want);
}

TEST_F(ConversionStream, RewindAndSeek) {
    std::string data = pattern(10000);
    int in = input(data);
    ASSERT_EQ(openStream(in, -1, 4096), 0);
    char b[6000];
    readBytes(b, 6000);
    ungetByte('p');
    EXPECT_EQ(rewindInput(), 0);
    EXPECT_EQ(conversionStream.pushBackCount, 0u);
    EXPECT_EQ(getByte(), static_cast<uint8_t>(data[0]));
    while (getByte() != -1) {
    }
    EXPECT_EQ(rewindInput(), 0);
    EXPECT_EQ(getByte(), static_cast<uint8_t>(data[0]));

    ungetByte('k');
    seekInput(9000, 0);  // push-back kept
    EXPECT_EQ(getByte(), 'k');
    EXPECT_EQ(getByte(), static_cast<uint8_t>(data[9000]));
    ungetByte('d');
    seekInput(5, 1);  // push-back dropped
    EXPECT_EQ(getByte(), static_cast<uint8_t>(data[5]));

    dosTestFailCall(DosCall::Read, 0, DosFailure::Error, 1);
    EXPECT_EQ(rewindInput(), EXIT_READ_ERROR);
    closeStream();
    closeFile(in);
}

TEST_F(ConversionStream, TakeBackTable) {
    struct Row {
        size_t n, k, m;
    } rows[] = {
        {0, 2, 5},          // nothing to take back
        {1, 1, 0},          // everything
        {100, 5, 5},        // inside the current block
        {4096, 1, 1},       // one boundary, block in memory
        {8192, 1, 3},       // two blocks, one byte back
        {12288, 4097, 8192},  // a block and a byte back over two boundaries, then two blocks
        {12288, 4097, 0},   // the file is cut after the take-back
        {16384, 12289, 100},  // three boundaries
        {16384, 16384, 10},   // all of it
        {16384, 16390, 4100}, // more than was put
        {20000, 9000, 1},
    };
    for (const Row& r : rows) {
        bool ok = false;
        std::string got = takeBack(r.n, r.k, r.m, &ok);
        EXPECT_TRUE(ok) << r.n << "," << r.k << "," << r.m;
        EXPECT_EQ(got, takeBackResult(r.n, r.k, r.m)) << r.n << "," << r.k << "," << r.m;
    }
}

TEST_F(ConversionStream, TakeBackReadsTheFileOnlyForWrittenBlocks) {
    int out = output();
    ASSERT_EQ(openStream(-1, out, 4096), 0);
    for (int i = 0; i < 8192; ++i) putByte(i % 251);
    uint32_t reads = dosTestCallCount(DosCall::Read), seeks = dosTestCallCount(DosCall::Seek);
    EXPECT_EQ(unputByte(), 8191 % 251);  // two blocks, one byte: from memory
    EXPECT_EQ(dosTestCallCount(DosCall::Read), reads);
    EXPECT_EQ(dosTestCallCount(DosCall::Seek), seeks);
    closeStream();
    closeFile(out);

    out = output();
    ASSERT_EQ(openStream(-1, out, 4096), 0);
    for (int i = 0; i < 12288; ++i) putByte(i % 251);
    reads = dosTestCallCount(DosCall::Read);
    for (int i = 0; i < 4096; ++i) unputByte();  // the third block, from memory
    EXPECT_EQ(dosTestCallCount(DosCall::Read), reads);
    EXPECT_EQ(unputByte(), 8191 % 251);  // the second, read back
    EXPECT_EQ(dosTestCallCount(DosCall::Read), reads + 1);
    closeStream();
    closeFile(out);
}

TEST_F(ConversionStream, TakeBackOnAnOutputThatCannotSeek) {
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    int reader = ::open(at("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int out = openFile(at("pipe").c_str(), OPEN_CREATE);
    ASSERT_GE(out, 0);
    ASSERT_EQ(openStream(-1, out, 1024), 0);
    for (int i = 0; i < 2048; ++i) putByte(i % 251);  // block 0 written, 1 pending
    for (int i = 0; i < 1024; ++i) EXPECT_EQ(unputByte(), (2047 - i) % 251);
    EXPECT_EQ(unputByte(), -1);  // block 0 is in the pipe
    EXPECT_EQ(getWriteCount(), 1024u);
    putByte('z');
    closeStream();
    closeFile(out);
    std::string got(4096, '\0');
    ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    ASSERT_GE(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, takeBackResult(1024, 0, 0) + "z");
}

TEST_F(ConversionStream, TakeBackWhenTheFileFails) {
    // The seek fails: nothing written changes.
    int out = output();
    ASSERT_EQ(openStream(-1, out, 1024), 0);
    for (int i = 0; i < 3072; ++i) putByte(i % 251);
    for (int i = 0; i < 2048; ++i) unputByte();
    dosTestFailCall(DosCall::Seek, 0, DosFailure::Error, 1);
    EXPECT_EQ(unputByte(), -1);
    putByte('z');
    closeStream();
    closeFile(out);
    EXPECT_EQ(slurp(at("out.doc")), takeBackResult(1024, 0, 0) + "z");

    // The read back fails (or comes short): the position is put back.
    for (DosFailure how : {DosFailure::Error, DosFailure::Short}) {
        dosTestReset();
        out = output();
        ASSERT_EQ(openStream(-1, out, 1024), 0);
        for (int i = 0; i < 3072; ++i) putByte(i % 251);
        for (int i = 0; i < 2048; ++i) unputByte();
        dosTestFailCall(DosCall::Read, 0, how, 1);
        EXPECT_EQ(unputByte(), -1);
        putByte('z');
        closeStream();
        closeFile(out);
        EXPECT_EQ(slurp(at("out.doc")), takeBackResult(1024, 0, 0) + "z");
    }
}

TEST_F(ConversionStream, PercentByteBehindEachBlock) {
    dosTestObserveWrites(observe);
    int out = output();
    ASSERT_EQ(openStream(-1, out, 1000), 0);
    for (int i = 0; i < 2500; ++i) putByte('a');
    closeStream();
    closeFile(out);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].length, 1000u);
    EXPECT_EQ(writes[0].behind, getProgressPercent());
    EXPECT_EQ(writes[2].length, 500u);
    EXPECT_EQ(writes[2].behind, 100);

    // An exact multiple: the pending full block is the last one.
    writes.clear();
    out = output();
    ASSERT_EQ(openStream(-1, out, 1000), 0);
    for (int i = 0; i < 2000; ++i) putByte('a');
    closeStream();
    closeFile(out);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].length, 1000u);
    EXPECT_EQ(writes[1].behind, 100);

    // Nothing put: nothing written.
    writes.clear();
    out = output();
    ASSERT_EQ(openStream(-1, out, 1000), 0);
    closeStream();
    closeFile(out);
    EXPECT_TRUE(writes.empty());
    dosTestObserveWrites(nullptr);
}

// Runs of writeBytes give the blocks and bytes the same bytes put one by one
// give, whether a run stops short of the buffer's end, reaches it or goes past.
TEST_F(ConversionStream, WriteBytesRunsAroundTheBlockEnd) {
    const std::vector<std::vector<int>> cases = {
        {99, 1}, {99, 2}, {100}, {101}, {1, 98, 1, 100}, {50, 50, 50}, {0, 100, 0}, {250}, {199, 1, 1},
    };
    dosTestObserveWrites(observe);
    for (const auto& runs : cases) {
        std::string data;
        for (int n : runs)
            for (int i = 0; i < n; ++i) data += static_cast<char>('a' + data.size() % 26);
        std::vector<std::pair<uint32_t, uint8_t>> blocks[2];
        std::string written[2];
        for (int byRuns = 0; byRuns < 2; ++byRuns) {
            writes.clear();
            int out = output();
            ASSERT_EQ(openStream(-1, out, 100), 0);
            size_t at = 0;
            for (int n : runs) {
                if (byRuns) EXPECT_EQ(writeBytes(data.data() + at, n), n);
                else
                    for (int i = 0; i < n; ++i) putByte(static_cast<uint8_t>(data[at + i]));
                at += static_cast<size_t>(n);
            }
            EXPECT_EQ(getWriteCount(), data.size());
            closeStream();
            closeFile(out);
            for (const WrittenBlock& w : writes) blocks[byRuns].push_back({w.length, w.behind});
            written[byRuns] = slurp(this->at("out.doc"));
        }
        EXPECT_EQ(blocks[1], blocks[0]) << runs.size() << " runs from " << runs[0];
        EXPECT_EQ(written[1], data);
        EXPECT_EQ(written[0], data);
    }
    dosTestObserveWrites(nullptr);
}

TEST_F(ConversionStream, CloseStreamFilesClosesTheHandles) {
    int in = input("abc"), out = output();
    ASSERT_EQ(openStream(in, out, 4096), 0);
    closeStreamFiles();
    char b[2];
    EXPECT_EQ(readFile(in, b, 1), -1);
    EXPECT_EQ(writeFile(out, b, 1), -1);
    EXPECT_EQ(conversionStream.inputHandle, -1);
    EXPECT_EQ(conversionStream.outputHandle, -1);
}

// The error ends, through the DOS layer's test switch, in a forked child.
TEST_F(ConversionStream, ReadErrorInTheMiddle) {
    EXPECT_EXIT(writerRun(DosCall::Read, 2, DosFailure::Error), ::testing::ExitedWithCode(EXIT_READ_ERROR), "");
    EXPECT_FALSE(fs::exists(at("a.int")));
    EXPECT_FALSE(fs::exists(at("out.doc")));
}

TEST_F(ConversionStream, WriteError) {
    EXPECT_EXIT(writerRun(DosCall::Write, 1, DosFailure::Error), ::testing::ExitedWithCode(EXIT_WRITE_ERROR), "");
    EXPECT_FALSE(fs::exists(at("a.int")));
    EXPECT_FALSE(fs::exists(at("out.doc")));
}

TEST_F(ConversionStream, ZeroWrite) {
    EXPECT_EXIT(writerRun(DosCall::Write, 0, DosFailure::Zero), ::testing::ExitedWithCode(EXIT_DISK_FULL), "");
    EXPECT_FALSE(fs::exists(at("a.int")));
    EXPECT_FALSE(fs::exists(at("out.doc")));
}

TEST_F(ConversionStream, ShortWriteOfTheLastBlock) {
    // 20000 bytes in blocks of 4096: the fifth write is the last, partial block.
    EXPECT_EXIT(writerRun(DosCall::Write, 4, DosFailure::Short), ::testing::ExitedWithCode(EXIT_DISK_FULL), "");
    EXPECT_FALSE(fs::exists(at("out.doc")));
}

TEST_F(ConversionStream, ReaderKeepsItsInput) {
    auto run = [&] {
        kernelState.progressType = PROGRESS_READER;
        spit(at("in.txt"), pattern(9000));
        kernelState.options.foreignFile = at("in.txt");
        int in = openFile(at("in.txt").c_str(), OPEN_READ);
        int out = openFile(at("a.int").c_str(), OPEN_CREATE);
        dosTestFailCall(DosCall::Write, 0, DosFailure::Error, 1);
        if (openStream(in, out, 4096) != 0) exitFilter(99);
        for (int b; (b = getByte()) != -1;) putByte(b);
        closeStream();
        exitFilter(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(EXIT_WRITE_ERROR), "");
    EXPECT_FALSE(fs::exists(at("a.int")));
    EXPECT_EQ(slurp(at("in.txt")), pattern(9000));
}

TEST_F(ConversionStream, LinkModeBlockCannotBeDelivered) {
    auto run = [&] {
        kernelState.progressType = PROGRESS_READER;
        kernelState.options.linkMode = true;
        kernelState.options.intermediateName = at("viewer.on");
        spit(at("in.txt"), "abc");
        int in = openFile(at("in.txt").c_str(), OPEN_READ);
        int out = openFile(at("viewer.on").c_str(), OPEN_CREATE);
        if (out != 0 || openStream(in, out, 4096) != 0) exitFilter(99);
        for (int b; (b = getByte()) != -1;) putByte(b);
        closeStream();
        exitFilter(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(EXIT_WRITE_ERROR), "");
    EXPECT_FALSE(fs::exists(at("viewer.on")));
    EXPECT_TRUE(fs::exists(at("in.txt")));
}

}  // namespace streamtest
