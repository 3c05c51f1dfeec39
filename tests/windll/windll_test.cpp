// The filter libraries' shell, through their exports as a host loads them:
// the real libraries for format information and one-shot conversions, a
// probe library (the same shell around a test converter) for the file
// layer's limits, progress, ends and the hand-off between threads.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win16/win16.h"
#include "windll/exports.h"

namespace {

using Plain = int16_t (*)(const char*, const char*, const char*, const void*, ProgressCallback);
using Extra = int16_t (*)(const char*, const char*, const char*, const char* const*, ProgressCallback);
using Ifs = int16_t (*)(const char*, const char*, const char*, const char* const*, ProgressCallback,
                        const HostFileServices*);
using Emalloc = int16_t (*)(const char*, const char*, const char*, const void*, ProgressCallback, HostAllocator);
using Info = int16_t (*)(uint16_t, uint16_t, char*);
using Descriptor = int16_t (*)(FilterDescriptor*);

struct Library {
    void* handle = nullptr;
    explicit Library(const char* name) {
        handle = dlopen((std::string(QUORVEX_LIB_DIR) + "/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~Library() {
        if (handle) dlclose(handle);
    }
    template <typename F>
    F get(const char* symbol) const {
        return reinterpret_cast<F>(dlsym(handle, symbol));
    }
};

// ---- a host ------------------------------------------------------------------------------------
struct TestHost {
    std::string root;
    std::vector<int> files;
    int opens = 0, reads = 0, writes = 0, closes = 0;
    bool readTooMuch = false;
    std::thread::id callbackThread;
    bool otherThread = false;
    std::vector<int> progress;
    int cancelAt = 0;
    // Inside the progress callback of the first report: one more conversion.
    std::function<void()> nested;
};
TestHost* host = nullptr;

void onCallback() {
    if (std::this_thread::get_id() != host->callbackThread) host->otherThread = true;
}
int fdOf(uint32_t h) { return h >= 1 && h <= host->files.size() ? host->files[h - 1] : -1; }
std::string under(const char* name) { return name[0] == '/' ? name : host->root + "/" + name; }

uint32_t hOpen(const char* name, uint16_t mode, uint16_t) {
    onCallback();
    ++host->opens;
    int flags = mode == 1 ? O_RDONLY : O_RDWR | O_CREAT | (mode == 2 ? O_TRUNC : 0);
    int fd = ::open(under(name).c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    host->files.push_back(fd);
    return static_cast<uint32_t>(host->files.size());
}
uint16_t hRead(uint32_t h, void* b, uint16_t n) {
    onCallback();
    ++host->reads;
    if (host->readTooMuch) return static_cast<uint16_t>(n + 1);
    ssize_t r = ::read(fdOf(h), b, n);
    return r < 0 ? 0 : static_cast<uint16_t>(r);
}
uint16_t hWrite(uint32_t h, const void* b, uint16_t n) {
    onCallback();
    ++host->writes;
    ssize_t r = ::write(fdOf(h), b, n);
    return r < 0 ? 0 : static_cast<uint16_t>(r);
}
int16_t hClose(uint32_t h) {
    onCallback();
    ++host->closes;
    if (fdOf(h) >= 0) ::close(fdOf(h));
    if (h >= 1 && h <= host->files.size()) host->files[h - 1] = -1;
    return 0;
}
uint32_t hSeek(uint32_t h, int32_t offset, uint16_t origin) {
    onCallback();
    off_t r = ::lseek(fdOf(h), offset, origin);
    return r < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}
int16_t hDelete(const char* name) {
    onCallback();
    return static_cast<int16_t>(::unlink(under(name).c_str()));
}
uint32_t hSize(const char* name) {
    onCallback();
    struct stat st;
    return ::stat(under(name).c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
}
uint16_t hExists(const char* name, uint16_t) {
    onCallback();
    struct stat st;
    return ::stat(under(name).c_str(), &st) == 0 ? 0 : 1;
}
const HostFileServices allServices = {hOpen, hRead, hWrite, hClose, hSeek, hDelete, hSize, hExists};

int16_t hProgress(int16_t percent) {
    onCallback();
    host->progress.push_back(percent);
    if (host->nested && host->progress.size() == 1) {
        auto work = std::move(host->nested);
        work();
    }
    return host->cancelAt > 0 && static_cast<int>(host->progress.size()) == host->cancelAt ? -1 : 0;
}

// ---- fixture -------------------------------------------------------------------------------------
class WindllTest : public ::testing::Test {
protected:
    Library writer{"ZMP522T"}, reader{"ZMP522F"}, probe{"ZMPPROBE"};
    std::string dir;
    TestHost state;
    uint32_t blocksBefore = 0;

    void SetUp() override {
        ASSERT_NE(writer.handle, nullptr) << dlerror();
        ASSERT_NE(reader.handle, nullptr) << dlerror();
        ASSERT_NE(probe.handle, nullptr) << dlerror();
        char pattern[] = "/tmp/qvx-windll-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        state.root = dir;
        state.callbackThread = std::this_thread::get_id();
        host = &state;
        blocksBefore = win16LiveGlobalHandles();
    }
    void TearDown() override {
        EXPECT_EQ(win16LiveGlobalHandles(), blocksBefore) << "global handles left";
        for (int fd : state.files) EXPECT_EQ(fd, -1) << "a host file left open";
        win16TestFailGlobalAlloc(-1);
        win16TestFailLocalAlloc(-1);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        host = nullptr;
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // A graphics intermediate of an 8-bit grey picture, through the reader library.
    void makeIntermediate(const std::string& name, uint32_t width, uint32_t height) {
        std::string ras;
        for (uint32_t v : {0x59A66A95u, width, height, 8u, 0u, 1u, 0u, 0u})
            for (int shift = 24; shift >= 0; shift -= 8) ras += static_cast<char>(v >> shift & 0xFF);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < (width + 1) / 2 * 2; ++x) ras += static_cast<char>(x * 7 + y);
        write(name + ".src", ras);
        ASSERT_EQ(reader.get<Plain>("KVBF")(path(name + ".src").c_str(), path(name).c_str(), nullptr, nullptr,
                                            nullptr),
                  0);
    }
    bool isSunRaster(const std::string& name) const { return read(name).compare(0, 4, "\x59\xA6\x6A\x95") == 0; }

    // The probe through QRNTOIFS with the given host table (null: none).
    int16_t runProbe(const char* what, const HostFileServices* services, const char* const* extra = nullptr,
                     ProgressCallback progress = nullptr) {
        write("in.int", "0123456789");
        static const char* const none[] = {nullptr};
        return probe.get<Ifs>("QRNTOIFS")(path("in.int").c_str(), path("out.ras").c_str(), what,
                                           extra ? extra : none, progress, services);
    }
};

TEST_F(WindllTest, ProgressStepsStopAt98AndFinishAt100) {
    EXPECT_EQ(runProbe("steps60", nullptr, nullptr, hProgress), 0);
    std::vector<int> want;
    for (int p = 0; p <= 100; p += 2) want.push_back(p);
    EXPECT_EQ(state.progress, want);
    EXPECT_FALSE(state.otherThread);
}

TEST_F(WindllTest, The26thHostOpenFailsWithoutAskingTheHost) {
    EXPECT_EQ(runProbe("open26", &allServices), 0);
    EXPECT_EQ(state.opens, 25);
    EXPECT_EQ(state.closes, 25);  // the exit landing closes what the converter left open
    for (const std::string& name : entries()) EXPECT_NE(name.rfind("ZT", 0), 0u) << name;
    EXPECT_FALSE(state.otherThread);
}

TEST_F(WindllTest, The41stTemporaryIsRefusedAndNoneIsLeft) {
    EXPECT_EQ(runProbe("temps41", nullptr), 0);
    for (const std::string& name : entries()) EXPECT_NE(name.rfind("ZT", 0), 0u) << name;
}

size_t openDescriptorCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST_F(WindllTest, ATemporaryDeletedWhileOpenIsStillClosed) {
    write("in.int", "x");
    const size_t before = openDescriptorCount();
    EXPECT_EQ(runProbe("deleteopen", nullptr), 0);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(WindllTest, Modes3And4OnTheIntermediateNameOpenTheFile) {
    EXPECT_EQ(runProbe("modes34", nullptr), 0);
    EXPECT_EQ(read("in.int"), "ab23456789c");
}

TEST_F(WindllTest, HostReadsAreCheckedAndMissingOperationsRefused) {
    state.readTooMuch = true;
    EXPECT_EQ(runProbe("read", &allServices), 0);
    EXPECT_EQ(state.reads, 1);
    // Open without read (the table ends at its first null entry): the handle is
    // the host's, and nothing else reads it.
    state.readTooMuch = false;
    const HostFileServices openOnly = {hOpen, nullptr, hWrite, hClose, hSeek, hDelete, hSize, hExists};
    EXPECT_EQ(runProbe("read", &openOnly), 0);
    EXPECT_EQ(state.reads, 1);
    // Without a close of its own the host's file stays the host's to close.
    for (int& fd : state.files)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

TEST_F(WindllTest, ExtraArgumentsAndTheHiddenSubDisplay) {
    const char* const extra[] = {"/SUBDISP=0A1B2C3D", "/N", nullptr};
    EXPECT_EQ(runProbe("arguments", nullptr, extra), 0);
}

TEST_F(WindllTest, AFatalEndCleansUpAndTheNextConversionStartsFresh) {
    EXPECT_EQ(runProbe("fatal4", nullptr), 4);
    EXPECT_FALSE(exists("in.int"));  // the kernel's fatal exit deletes the intermediate
    const char* const keep[] = {"/DT", nullptr};
    EXPECT_EQ(runProbe("fatal4", nullptr, keep), 4);
    EXPECT_TRUE(exists("in.int"));
    for (const std::string& name : entries()) EXPECT_NE(name.rfind("ZT", 0), 0u) << name;
    EXPECT_EQ(runProbe("fresh", nullptr), 0);
    EXPECT_EQ(runProbe("fresh", nullptr), 0);
}

TEST_F(WindllTest, NoMemoryForTheCopyOrTheStackGives8AndOpensNothing) {
    for (int which = 0; which < 2; ++which) {
        state.opens = 0;
        if (which == 0) win16TestFailGlobalAlloc(0);
        else win16TestFailLocalAlloc(0);
        EXPECT_EQ(runProbe("steps60", &allServices, nullptr, hProgress), 8) << which;
        EXPECT_EQ(state.opens, 0);
        EXPECT_TRUE(state.progress.empty());
    }
}

TEST_F(WindllTest, OverlongNamesAreRefusedBeforeTheConverterStarts) {
    write("in.int", "x");
    const std::string longName = path(std::string(300, 'n'));
    EXPECT_EQ(writer.get<Plain>("KVBT")(path("in.int").c_str(), longName.c_str(), nullptr, nullptr, hProgress), 1);
    EXPECT_TRUE(state.progress.empty());
    EXPECT_TRUE(exists("in.int"));
}

TEST_F(WindllTest, AConversionInsideAnothersProgressCallback) {
    makeIntermediate("a.int", 300, 20);
    makeIntermediate("b.int", 40, 30);
    int16_t inner = -1;
    auto kvbt = writer.get<Plain>("KVBT");
    state.nested = [&] { inner = kvbt(path("b.int").c_str(), path("b.ras").c_str(), nullptr, nullptr, nullptr); };
    EXPECT_EQ(kvbt(path("a.int").c_str(), path("a.ras").c_str(), nullptr, nullptr, hProgress), 0);
    EXPECT_EQ(inner, 0);
    EXPECT_FALSE(exists("a.int"));
    EXPECT_FALSE(exists("b.int"));
    EXPECT_TRUE(isSunRaster("a.ras"));
    EXPECT_TRUE(isSunRaster("b.ras"));
    EXPECT_EQ(state.progress.back(), 100);
}

TEST_F(WindllTest, CallbacksRunOnTheCallingThread) {
    makeIntermediate("h.int", 100, 100);
    auto ifs = writer.get<Ifs>("QRNTOIFS");
    const char* const none[] = {nullptr};
    EXPECT_EQ(ifs("h.int", "h.ras", nullptr, none, hProgress, &allServices), 0);
    EXPECT_GT(state.opens, 0);
    EXPECT_GT(state.writes, 0);
    EXPECT_FALSE(state.progress.empty());
    EXPECT_FALSE(state.otherThread);
    EXPECT_FALSE(exists("h.int"));
    EXPECT_TRUE(isSunRaster("h.ras"));
}

TEST_F(WindllTest, CancelAtTheFirstReportGives13) {
    makeIntermediate("c.int", 50, 50);
    state.cancelAt = 1;
    EXPECT_EQ(writer.get<Plain>("KVBT")(path("c.int").c_str(), path("c.ras").c_str(), nullptr, nullptr, hProgress),
              13);
    EXPECT_EQ(state.progress, std::vector<int>{0});
    EXPECT_FALSE(exists("c.ras"));
}

TEST_F(WindllTest, TheHostAllocatorGivesTheConversionsBlock) {
    makeIntermediate("m.int", 9, 9);
    static int calls;
    calls = 0;
    HostAllocator allocate = [](uint16_t flags, uint32_t size) -> uint16_t {
        ++calls;
        return GlobalAlloc(flags, size);
    };
    auto emalloc = writer.get<Emalloc>("QRNTOEMALLOC");
    EXPECT_EQ(emalloc(path("m.int").c_str(), path("m.ras").c_str(), nullptr, nullptr, nullptr, allocate), 0);
    EXPECT_EQ(calls, 1);
    // A host block too small for the conversion is no memory.
    makeIntermediate("m.int", 9, 9);
    HostAllocator tiny = [](uint16_t flags, uint32_t) -> uint16_t { return GlobalAlloc(flags, 16); };
    EXPECT_EQ(emalloc(path("m.int").c_str(), path("n.ras").c_str(), nullptr, nullptr, nullptr, tiny), 8);
    EXPECT_FALSE(exists("n.ras"));
    EXPECT_EQ(emalloc(path("m.int").c_str(), path("m.ras").c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(isSunRaster("m.ras"));
}

TEST_F(WindllTest, WithBit31TheLibrarysOwnDataServes) {
    const uint32_t flags = GetWinFlags();
    EXPECT_EQ(flags & WF_BIT31, 0u);
    makeIntermediate("o.int", 70, 10);
    win16TestSetWinFlags(flags | WF_BIT31);
    EXPECT_EQ(writer.get<Plain>("KVBT")(path("o.int").c_str(), path("o.ras").c_str(), nullptr, nullptr, hProgress), 0);
    win16TestSetWinFlags(flags);
    EXPECT_TRUE(isSunRaster("o.ras"));
    EXPECT_EQ(state.progress.back(), 100);
}

// ---- format information, both libraries ----------------------------------------------------------
struct InfoCase {
    uint16_t query, index;
    int16_t result;
    const char* text;  // null: the buffer is not looked at
};
const InfoCase infoCases[] = {
    {1, 0, 1, nullptr},   {2, 0, 16, nullptr}, {2, 1, 25, nullptr},  {3, 0, 16, "Sun Raster (RAS)"},
    {3, 1, 0, ""},        {4, 0, 1, "0"},      {4, 7, 0, ""},        {7, 0, 3, nullptr},
    {6, 0, 0, ""},        {9, 0, 0, ""},       {8, 1, 0, nullptr},   {3, 0, 16, "Sun Raster (RAS)"},
    {6, 0, 0, ""},        {8, 0, 0, nullptr},  {10, 0, 0, nullptr},  {0, 0, 0, nullptr},
};

TEST_F(WindllTest, QueryTableOfBothLibraries) {
    for (const Library* lib : {&writer, &reader}) {
        auto query = lib->get<Info>("QRNGETINFO");
        for (const InfoCase& c : infoCases) {
            char buffer[128];
            std::memset(buffer, 0, sizeof buffer);
            EXPECT_EQ(query(c.query, c.index, buffer), c.result) << c.query << " " << c.index;
            if (c.text) {
                EXPECT_STREQ(buffer, c.text) << c.query << " " << c.index;
            }
        }
        EXPECT_EQ(query(6, 0, nullptr), 0);
        EXPECT_EQ(query(3, 0, nullptr), 0);
        // Query 5: only a block that holds the packed list is filled.
        for (uint32_t size : {25u, 24u, 0u}) {
            HGLOBAL block = size ? GlobalAlloc(GMEM_MOVEABLE, size) : 0;
            EXPECT_EQ(query(5, block, nullptr), size == 25 ? 1 : 0) << size;
            if (size == 25) {
                auto* b = static_cast<const unsigned char*>(GlobalLock(block));
                const unsigned char want[] = {1, 0, 6, 0, 23, 0};
                EXPECT_EQ(std::memcmp(b, want, 6), 0);
                EXPECT_STREQ(reinterpret_cast<const char*>(b + 6), "Sun Raster (RAS)");
                EXPECT_STREQ(reinterpret_cast<const char*>(b + 23), "0");
                GlobalUnlock(block);
            }
            if (block) GlobalFree(block);
        }
    }
}

TEST_F(WindllTest, DescriptorsOfBothLibraries) {
    for (const Library* lib : {&writer, &reader}) {
        const bool isWriter = lib == &writer;
        auto get = lib->get<Descriptor>("FILTERGETDESCRIPTOR");
        auto cleanup = lib->get<Descriptor>("FILTERCLEANUP");
        for (uint16_t flags : {0x1F, 0x01, 0x06, 0x18, 0x00}) {
            FilterDescriptor d = {};
            d.flags = flags;
            d.reserved = 0x5A5A;
            d.word16 = d.word18 = 0x7777;
            EXPECT_EQ(get(&d), 0);
            EXPECT_EQ(d.reserved, 0x5A5A);
            const char* in = isWriter ? "QRN Intermediate Format" : "Sun Raster (RAS)";
            const char* out = isWriter ? "Sun Raster (RAS)" : "QRN Intermediate Format";
            if (flags & 1) {
                ASSERT_NE(d.inputFormats, nullptr);
                EXPECT_STREQ(d.inputFormats[0], in);
                EXPECT_EQ(d.inputFormats[1], nullptr);
            } else {
                EXPECT_EQ(d.inputFormats, nullptr);
            }
            if (flags & 2) {
                ASSERT_NE(d.outputFormats, nullptr);
                EXPECT_STREQ(d.outputFormats[0], out);
                EXPECT_EQ(d.outputFormats[1], nullptr);
            }
            EXPECT_EQ(d.banner != nullptr, (flags & 4) != 0);
            EXPECT_EQ(d.word16, (flags & 8) ? 5 : 0x7777);
            EXPECT_EQ(d.word18, (flags & 0x10) ? 0 : 0x7777);
            EXPECT_EQ(cleanup(&d), 0);
            EXPECT_EQ(win16LiveGlobalHandles(), blocksBefore) << flags;
        }
        EXPECT_EQ(lib->get<int16_t (*)(int16_t)>("WEP")(0), 1);
    }
}

}  // namespace
