// Far memory, the child's side of link mode and the small-buffer setting, over
// memory files and socket pairs made in the test process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/link.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"
#include "platform/dos/share.h"

namespace fs = std::filesystem;

namespace {

std::string header(const char* magic, uint32_t size) {
    std::string h(magic, 8);
    for (int i = 0; i < 4; ++i) h += static_cast<char>(size >> (8 * i));
    return h + std::string(4, '\0');
}

// A memory file of fileSize bytes that begins with the given header.
int arenaFile(const std::string& head, size_t fileSize = DOS_ARENA_SIZE) {
    int fd = memfd_create("test-arena", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(fileSize)), 0);
    EXPECT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    return fd;
}

std::string contents(int fd, size_t n) {
    std::string s(n, '\0');
    ssize_t r = pread(fd, s.data(), n, 0);
    s.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return s;
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

class FarMemory : public ::testing::Test {
protected:
    void SetUp() override { resetKernelState(); }
    void TearDown() override {
        for (int fd : opened) close(fd);
        resetKernelState();
    }
    int keep(int fd) {
        opened.push_back(fd);
        return fd;
    }
    std::vector<int> opened;
};

TEST_F(FarMemory, StoresOnlyInsideAnArena) {
    struct Case {
        const char* what;
        std::string head;
        size_t fileSize;
        uint16_t offset;
        bool stored;
    };
    const std::string good = header("QVXARENA", DOS_ARENA_SIZE);
    const Case cases[] = {
        {"first area", good, DOS_ARENA_SIZE, 16, true},
        {"last 8 bytes", good, DOS_ARENA_SIZE, DOS_ARENA_SIZE - 8, true},
        {"inside the header", good, DOS_ARENA_SIZE, 15, false},
        {"one byte past the size word", good, DOS_ARENA_SIZE, DOS_ARENA_SIZE - 7, false},
        {"wrong magic", header("QVXARENB", DOS_ARENA_SIZE), DOS_ARENA_SIZE, 16, false},
        {"size word beyond the file", header("QVXARENA", 2 * DOS_ARENA_SIZE), DOS_ARENA_SIZE, 16, false},
        {"file shorter than the header", "QVXAR", 5, 16, false},
        {"plain text", "hello", 5, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = keep(arenaFile(c.head, c.fileSize));
        const std::string before = contents(fd, 3 * DOS_ARENA_SIZE);
        kernelState.options.parentResult = FarAddress{static_cast<uint16_t>(fd), c.offset};
        EXPECT_EQ(storeParentResult(1000, 2000), 0);
        const std::string after = contents(fd, 3 * DOS_ARENA_SIZE);
        if (c.stored) {
            EXPECT_EQ(le32(after, c.offset), 1000u);
            EXPECT_EQ(le32(after, c.offset + 4u), 2000u);
            EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

TEST_F(FarMemory, NoDescriptorButAnArenaIsTouched) {
    // A pipe, a closed descriptor and a file of the layer's own that carries the
    // magic: none is written, and nothing blocks.
    const fs::path own = fs::temp_directory_path() / ("qvx-own-" + std::to_string(getpid()));
    int h = openFile(own.c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    std::string head = header("QVXARENA", 64) + std::string(48, '\0');
    ASSERT_EQ(writeFile(h, head.data(), static_cast<uint32_t>(head.size())), 64);
    int ownFd = -1;
    for (int fd = 3; fd < 1024 && ownFd < 0; ++fd) {
        std::string link(256, '\0');
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.data(), link.size());
        if (n > 0 && link.substr(0, static_cast<size_t>(n)) == own.string()) ownFd = fd;
    }
    ASSERT_GE(ownFd, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    keep(pipeEnds[0]);
    keep(pipeEnds[1]);
    int closed = arenaFile(header("QVXARENA", DOS_ARENA_SIZE));
    close(closed);
    for (int fd : {pipeEnds[1], closed, ownFd, 1}) {
        SCOPED_TRACE(fd);
        kernelState.options.parentResult = FarAddress{static_cast<uint16_t>(fd), 16};
        kernelState.options.pictureRecord = FarAddress{static_cast<uint16_t>(fd), 16};
        EXPECT_EQ(storeParentResult(1, 2), 0);
        EXPECT_EQ(markPictureRecord(), -1);
    }
    closeFile(h);
    EXPECT_EQ(fs::file_size(own), 64u);
    std::string after(64, '\0');
    int check = open(own.c_str(), O_RDONLY);
    ASSERT_EQ(read(check, after.data(), 64), 64);
    close(check);
    EXPECT_EQ(after, head);
    fs::remove(own);
}

TEST_F(FarMemory, PictureRecordRequestAndStatus) {
    int fd = keep(arenaFile(header("QVXARENA", DOS_ARENA_SIZE)));
    const uint8_t request[2] = {0x34, 0x12};
    ASSERT_EQ(pwrite(fd, request, 2, 100), 2);
    kernelState.options.pictureRecord = FarAddress{static_cast<uint16_t>(fd), 100};
    EXPECT_EQ(markPictureRecord(), 0x1234);
    std::string a = contents(fd, DOS_ARENA_SIZE);
    EXPECT_EQ(a[118], '0');
    EXPECT_EQ(a[119], '\0');
    // A record whose status bytes would lie past the arena stores nothing.
    kernelState.options.pictureRecord = FarAddress{static_cast<uint16_t>(fd), DOS_ARENA_SIZE - 10};
    EXPECT_EQ(markPictureRecord(), -1);
    EXPECT_EQ(contents(fd, DOS_ARENA_SIZE), a);
    kernelState.options.pictureRecord = FarAddress{};
    EXPECT_EQ(markPictureRecord(), -1);
}

TEST_F(FarMemory, PictureRecordAnswerCanKeepTheFourthWord) {
    int fd = keep(arenaFile(header("QVXARENA", DOS_ARENA_SIZE)));
    const uint8_t before[20] = {1, 0, 0, 0, 0, 0, 0, 0, 0xCD, 0xAB, 0, 0, 0, 0, 0, 0, 0x77, 0x66};
    ASSERT_EQ(pwrite(fd, before, sizeof before, 200), 20);
    kernelState.options.pictureRecord = FarAddress{static_cast<uint16_t>(fd), 200};
    EXPECT_EQ(fillPictureRecordKeepingWord4(0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C), 0);
    std::string a = contents(fd, DOS_ARENA_SIZE);
    const uint8_t want[18] = {1, 0, 2, 1, 4, 3, 6, 5, 0xCD, 0xAB, 8, 7, 0x0A, 9, 0x0C, 0x0B, 0x77, 0x66};
    EXPECT_EQ(a.substr(200, 18), std::string(reinterpret_cast<const char*>(want), 18));
    EXPECT_EQ(fillPictureRecord(1, 2, 3, 4, 5, 6, 7), 0);
    EXPECT_EQ(static_cast<uint8_t>(contents(fd, DOS_ARENA_SIZE)[208]), 4);
    EXPECT_EQ(storePictureStatusByte('2'), 0);
    a = contents(fd, DOS_ARENA_SIZE);
    EXPECT_EQ(a.substr(218, 3), std::string("2\0\0", 3));
    kernelState.options.pictureRecord = FarAddress{};
    EXPECT_EQ(fillPictureRecordKeepingWord4(1, 2, 3, 5, 6, 7), -1);
    EXPECT_EQ(storePictureStatusByte('2'), -1);
}

TEST_F(FarMemory, OwnArenaAreasDoNotOverlap) {
    uint16_t a, b, c;
    ASSERT_EQ(dosArenaAllocate(8, &a), 0);
    ASSERT_EQ(dosArenaAllocate(2, &b), 0);
    ASSERT_EQ(dosArenaAllocate(20, &c), 0);
    EXPECT_EQ(a, DOS_ARENA_FIRST_AREA);
    EXPECT_GE(b, a + 8);
    EXPECT_GE(c, b + 2);
    dosArenaFree(b, 2);
    uint16_t d;
    ASSERT_EQ(dosArenaAllocate(2, &d), 0);
    EXPECT_EQ(d, b);
    // The arena fills up and then refuses.
    uint16_t e;
    int taken = 0;
    while (dosArenaAllocate(20, &e) == 0) ++taken;
    EXPECT_GT(taken, 100);
    EXPECT_LE(e, DOS_ARENA_SIZE);
}

// ---- the child's side of link mode -------------------------------------------------

struct Channel {
    int parent = -1, child = -1;
};

Channel channel(int type) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
    return Channel{fds[0], fds[1]};
}

std::string answerMessage(uint16_t answer, uint16_t segment, uint16_t next, const char* magic = "QVXA") {
    std::string m(magic, 4);
    for (uint16_t v : {answer, segment, next}) {
        m += static_cast<char>(v & 0xFF);
        m += static_cast<char>(v >> 8);
    }
    return m;
}

class LinkChild : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        spillDir = fs::temp_directory_path() / ("qvx-link-" + std::to_string(getpid()));
        fs::create_directories(spillDir);
    }
    void TearDown() override {
        for (int fd : {ch.parent, ch.child, arena})
            if (fd >= 0) close(fd);
        resetKernelState();
        fs::remove_all(spillDir);
    }
    // Link mode with the block callback on the child's end and a result word.
    void linkTo(uint16_t segment) {
        arena = arenaFile(header("QVXARENA", DOS_ARENA_SIZE));
        KernelOptions& o = kernelState.options;
        o.linkMode = true;
        o.intermediateName = (spillDir / "viewer.on").string();
        o.link.blockCallback = FarAddress{segment, LINK_FIRST_CALLBACK_ID};
        o.link.resultWord = FarAddress{static_cast<uint16_t>(arena), 40};
    }
    void queueAnswer(const std::string& m) {
        ASSERT_EQ(send(ch.parent, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    }
    int32_t deliver(const std::string& block) {
        std::string b = block + '\x2A';  // the percentage byte behind it
        return writeOutputBlock(0, reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(block.size()));
    }
    uint16_t resultWord() {
        std::string a = contents(arena, 64);
        return static_cast<uint16_t>(static_cast<uint8_t>(a[40]) | static_cast<uint8_t>(a[41]) << 8);
    }
    Channel ch;
    int arena = -1;
    fs::path spillDir;
};

TEST_F(LinkChild, BlockGoesOutAndTheNamedIdIsKept) {
    ch = channel(SOCK_SEQPACKET);
    linkTo(static_cast<uint16_t>(ch.child));
    queueAnswer(answerMessage(0, static_cast<uint16_t>(ch.child), 0x0101));
    EXPECT_EQ(deliver("abc"), 3);
    char m[64];
    ASSERT_EQ(recv(ch.parent, m, sizeof m, 0), 14);
    EXPECT_EQ(std::string(m, 14), std::string("QVXB\x00\x01\x03\x00\x00\x00" "abc\x2A", 14));
    EXPECT_EQ(kernelState.options.link.blockCallback.offset, 0x0101);
    // The next block carries the id the answer named.
    queueAnswer(answerMessage(0, static_cast<uint16_t>(ch.child), 0x0777));
    EXPECT_EQ(deliver("d"), 1);
    ASSERT_EQ(recv(ch.parent, m, sizeof m, 0), 12);
    EXPECT_EQ(static_cast<uint8_t>(m[4]) | static_cast<uint8_t>(m[5]) << 8, 0x0101);
    EXPECT_EQ(resultWord(), 0);
}

TEST_F(LinkChild, SmallBufferSettingHandsTheStopAnswerBack) {
    ch = channel(SOCK_SEQPACKET);
    linkTo(static_cast<uint16_t>(ch.child));
    setSmallBufferSetting(true);
    queueAnswer(answerMessage(7, static_cast<uint16_t>(ch.child), 0x0101));
    EXPECT_EQ(deliver("xyz"), 0);
    EXPECT_EQ(takeHandedBackAnswer(), 7);
    EXPECT_EQ(takeHandedBackAnswer(), 0);
    EXPECT_EQ(resultWord(), 0);
    // Its buffers are 512 bytes, before the link-mode size.
    int out = 0;
    ASSERT_EQ(openStream(-1, out, 4096), 0);
    EXPECT_EQ(conversionStream.blockSize, STREAM_SMALL_BUFFER_SIZE);
    closeStream();
    setSmallBufferSetting(false);
    ASSERT_EQ(openStream(-1, out, 4096), 0);
    EXPECT_EQ(conversionStream.blockSize, STREAM_LINK_BLOCK_SIZE);
}

TEST_F(LinkChild, StopAnswerStoresTheResultAndEndsWithZero) {
    ch = channel(SOCK_SEQPACKET);
    linkTo(static_cast<uint16_t>(ch.child));
    queueAnswer(answerMessage(7, static_cast<uint16_t>(ch.child), 0x0101));
    EXPECT_EXIT(
        {
            // A buffer that has spilled: its file must be gone with the run.
            int vb = createVirtualBuffer(100);
            for (int i = 0; i < 5000; ++i) pushVirtualByte(i & 0xFF, vb);
            if (fs::is_empty(spillDir)) std::_Exit(99);
            deliver("abc");
            std::_Exit(98);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(resultWord(), 7);
    EXPECT_TRUE(fs::is_empty(spillDir));
}

TEST_F(LinkChild, BrokenChannelsEndWithFour) {
    struct Case {
        const char* what;
        int type;          // of the socket pair; 0 a pipe
        bool closeFirst;   // the descriptor is closed before the block
        std::string answer;
        bool parentGone;   // the parent's end is closed instead of answering
    };
    const uint16_t same = 0xFFFF;  // stands for the child's own segment
    auto a = [&](uint16_t answer, uint16_t segment, const char* magic = "QVXA") {
        return answerMessage(answer, segment, 0x0101, magic);
    };
    const Case cases[] = {
        {"a pipe", 0, false, "", false},
        {"a stream socket", SOCK_STREAM, false, "", false},
        {"a closed descriptor", SOCK_SEQPACKET, true, "", false},
        {"the parent went away", SOCK_SEQPACKET, false, "", true},
        {"a short answer", SOCK_SEQPACKET, false, a(0, same).substr(0, 9), false},
        {"a long answer", SOCK_SEQPACKET, false, a(0, same) + "!", false},
        {"another magic", SOCK_SEQPACKET, false, a(0, same, "QVXB"), false},
        {"another segment", SOCK_SEQPACKET, false, a(0, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pipeEnds[2] = {-1, -1};
        if (c.type == 0) {
            ASSERT_EQ(pipe(pipeEnds), 0);
            ch = Channel{pipeEnds[0], pipeEnds[1]};
        } else {
            ch = channel(c.type);
        }
        linkTo(static_cast<uint16_t>(ch.child));
        std::string answer = c.answer;
        if (answer.size() >= 8 && static_cast<uint8_t>(answer[6]) == 0xFF && static_cast<uint8_t>(answer[7]) == 0xFF) {
            answer[6] = static_cast<char>(ch.child & 0xFF);
            answer[7] = static_cast<char>(ch.child >> 8);
        }
        if (!answer.empty()) queueAnswer(answer);
        if (c.parentGone) {
            close(ch.parent);
            ch.parent = -1;
        }
        if (c.closeFirst) {
            close(ch.child);
            ch.child = -1;
        }
        EXPECT_EXIT(
            {
                int vb = createVirtualBuffer(100);
                for (int i = 0; i < 5000; ++i) pushVirtualByte(i & 0xFF, vb);
                deliver("abc");
                std::_Exit(98);
            },
            ::testing::ExitedWithCode(EXIT_WRITE_ERROR), "");
        EXPECT_EQ(resultWord(), 0);
        EXPECT_TRUE(fs::is_empty(spillDir));
        for (int fd : {ch.parent, ch.child, arena})
            if (fd >= 0) close(fd);
        ch = Channel{};
        arena = -1;
        resetKernelState();
    }
}

TEST(FarAddressText, FormatsSegmentColonOffset) {
    char text[16];
    char* end = formatFarAddressHex(text, FarAddress{0x0A1B, 0xC2D3});
    EXPECT_EQ(end - text, 9);
    EXPECT_STREQ(text, "0A1B:C2D3");
    // What the child's parser makes of it again.
    FarAddress back = parseFarAddress(text, 9);
    EXPECT_EQ(back.segment, 0x0A1B);
    EXPECT_EQ(back.offset, 0xC2D3);
}

}  // namespace
