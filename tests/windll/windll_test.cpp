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

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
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
using Start = uint16_t (*)(const char*, const char*, const char*, const char* const*, const HostFileServices*);
using Block = int16_t (*)(void*, uint16_t, uint16_t);
using Stop = int16_t (*)(uint16_t);
using FilterRunExport = int32_t (*)(const FilterRunHost*, const char*, const char*);
// The list of extra arguments ends at its null entry, so an empty list is one null pointer and not
// a null list.
const char* const noArguments[] = {nullptr};

// Counts the entries of /proc/self/task, one for each thread of the process; an entry starting
// with a dot is skipped. If the directory cannot be opened the answer is 0.
unsigned threadCount() {
    unsigned n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Holds one loaded library for the life of the object. A failed load leaves handle null and does
// not throw, so the fixture's SetUp checks the handle before any test asks for a symbol.
struct Library {
    void* handle = nullptr;
    explicit Library(const char* name) {
        // RTLD_LOCAL keeps each library's symbols to itself. The libraries export the same names
        // (QRNGETINFO, STARTQRNCONVERTER), so a lookup has to go through the handle of the one
        // that is meant.
        handle = dlopen((std::string(QUORVEX_LIB_DIR) + "/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~Library() {
        if (handle) dlclose(handle);
    }
    // The cast is unchecked: F must match the export's real signature, and a name that is not
    // exported gives a null function pointer.
    template <typename F>
    F get(const char* symbol) const {
        return reinterpret_cast<F>(dlsym(handle, symbol));
    }
};

// ---- a host ------------------------------------------------------------------------------------
struct TestHost {
    // Relative names given to the callbacks are taken below this directory, absolute names as they
    // are.
    std::string root;
    // Handle h is files[h - 1], and a closed file leaves -1 in its slot. Slots are not reused, so
    // a handle number stands for one open during the whole test.
    std::vector<int> files;
    // Calls are counted before they are carried out, so a failed open still raises opens.
    int opens = 0, reads = 0, writes = 0, closes = 0;
    bool readTooMuch = false;
    std::thread::id callbackThread;
    // Set by the first callback that arrives on another thread than callbackThread and not cleared
    // again, so one check at the end of a test covers the callbacks before it.
    bool otherThread = false;
    std::vector<int> progress;
    // The number of the progress report, counted from 1, that is answered with a cancel; 0 cancels
    // none.
    int cancelAt = 0;
    // Inside the progress callback of the first report: one more conversion.
    std::function<void()> nested;
};
// The callbacks are plain functions with no argument for a context, so they find their state here.
// SetUp points it at the fixture's state and TearDown takes it back.
TestHost* host = nullptr;

void onCallback() {
    if (std::this_thread::get_id() != host->callbackThread) host->otherThread = true;
}
// Handle 0, a number past the table and a closed file all give -1, on which the system calls fail
// with an error and touch no other file.
int fdOf(uint32_t h) { return h >= 1 && h <= host->files.size() ? host->files[h - 1] : -1; }
std::string under(const char* name) { return name[0] == '/' ? name : host->root + "/" + name; }

// Mode 1 opens an existing file for reading; any other mode opens for reading and writing and
// creates the file, and mode 2 also empties it. The handle is the table's size after the push, so
// the first file is 1 and 0 is left to mean failure.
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
    // Claims one byte more than was asked for, 101 for a request of 100, and leaves the buffer
    // untouched. The caller has to notice this by comparing the count with its request.
    if (host->readTooMuch) return static_cast<uint16_t>(n + 1);
    ssize_t r = ::read(fdOf(h), b, n);
    return r < 0 ? 0 : static_cast<uint16_t>(r);
}
uint16_t hWrite(uint32_t h, const void* b, uint16_t n) {
    onCallback();
    ++host->writes;
    ssize_t r = ::write(fdOf(h), b, n);
    // An error is answered as 0 bytes written, because the unsigned result has no room for -1.
    return r < 0 ? 0 : static_cast<uint16_t>(r);
}
int16_t hClose(uint32_t h) {
    onCallback();
    ++host->closes;
    if (fdOf(h) >= 0) ::close(fdOf(h));
    // The slot is marked and not erased: erasing would shift the later handles, and TearDown takes
    // any slot other than -1 for a file left open.
    if (h >= 1 && h <= host->files.size()) host->files[h - 1] = -1;
    return 0;
}
// The origin goes to lseek unchanged, so 0, 1 and 2 mean start, current position and end. A failed
// seek answers 0xFFFFFFFF.
uint32_t hSeek(uint32_t h, int32_t offset, uint16_t origin) {
    onCallback();
    off_t r = ::lseek(fdOf(h), offset, origin);
    return r < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}
int16_t hDelete(const char* name) {
    onCallback();
    return static_cast<int16_t>(::unlink(under(name).c_str()));
}
// A missing file answers 0, the same as an empty one; only hExists tells the two apart.
uint32_t hSize(const char* name) {
    onCallback();
    struct stat st;
    return ::stat(under(name).c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
}
// The sense is that of a status: 0 when the file is there, 1 when it is not. The second argument
// plays no part.
uint16_t hExists(const char* name, uint16_t) {
    onCallback();
    struct stat st;
    return ::stat(under(name).c_str(), &st) == 0 ? 0 : 1;
}
// The entries are positional. A test that withholds an operation puts null in its place and keeps
// the order of the rest.
const HostFileServices allServices = {hOpen, hRead, hWrite, hClose, hSeek, hDelete, hSize, hExists};

// Records every report, then answers -1 to cancel or 0 to go on. With cancelAt 1 the first report
// makes the size 1 and is the one refused.
int16_t hProgress(int16_t percent) {
    onCallback();
    host->progress.push_back(percent);
    // Runs while the outer conversion is still inside its callback. The report is pushed first, so
    // size 1 means the first one, and the work is moved out of the host before it starts.
    if (host->nested && host->progress.size() == 1) {
        auto work = std::move(host->nested);
        work();
    }
    return host->cancelAt > 0 && static_cast<int>(host->progress.size()) == host->cancelAt ? -1 : 0;
}

// ---- fixture -------------------------------------------------------------------------------------
class WindllTest : public ::testing::Test {
protected:
    // The libraries are loaded when the fixture is constructed, before SetUp, and closed when it
    // is destroyed, after TearDown, so TearDown can still check what they left behind.
    Library writer{"ZMP522T"}, reader{"ZMP522F"}, probe{"ZMPPROBE"};
    std::string dir;
    TestHost state;
    uint32_t blocksBefore = 0;

    // A failed ASSERT here leaves SetUp at once, and the framework then skips the test's body but
    // still calls TearDown.
    void SetUp() override {
        ASSERT_NE(writer.handle, nullptr) << dlerror();
        ASSERT_NE(reader.handle, nullptr) << dlerror();
        ASSERT_NE(probe.handle, nullptr) << dlerror();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qvx-windll-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        state.root = dir;
        state.callbackThread = std::this_thread::get_id();
        host = &state;
        // Taken after the libraries are loaded, so blocks they may allocate while loading are not
        // counted against the test.
        blocksBefore = win16LiveGlobalHandles();
    }
    void TearDown() override {
        EXPECT_EQ(win16LiveGlobalHandles(), blocksBefore) << "global handles left";
        // A test whose library is not meant to close a host file must close it itself and store -1
        // in its slot, or this check fails.
        for (int fd : state.files) EXPECT_EQ(fd, -1) << "a host file left open";
        // Takes back a failure that a test set up and did not use up, so that it cannot strike the
        // next test.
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
    // A missing file reads as an empty string, so where its presence matters the tests ask exists
    // as well.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }
    // Gives the names in directory order, which is unsorted; names starting with a dot, among them
    // the directory's own two entries, are left out.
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
        // The header is eight 32-bit words, highest byte first: a width of 300 becomes 00 00 01
        // 2C. After the magic come width, height and 8 bits a pixel.
        for (uint32_t v : {0x59A66A95u, width, height, 8u, 0u, 1u, 0u, 0u})
            for (int shift = 24; shift >= 0; shift -= 8) ras += static_cast<char>(v >> shift & 0xFF);
        // Rows are padded to an even number of bytes: width 7 gives (7 + 1) / 2 * 2 = 8 bytes,
        // width 300 stays 300. The pixel value x * 7 + y is cut to its low byte, so neighbouring
        // rows and columns differ.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < (width + 1) / 2 * 2; ++x) ras += static_cast<char>(x * 7 + y);
        // The raster stays in the directory under the .src name. ReaderPlacesAtMostTheCapacity
        // converts it a second time, and the test that counts directory entries has to include it.
        write(name + ".src", ras);
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // without its intermediate.
        ASSERT_EQ(reader.get<Plain>("KVBF")(path(name + ".src").c_str(), path(name).c_str(), nullptr, nullptr,
                                            nullptr),
                  0);
    }
    // Compares the first four bytes with the magic that makeIntermediate writes. A missing or
    // shorter file gives false.
    bool isSunRaster(const std::string& name) const { return read(name).compare(0, 4, "\x59\xA6\x6A\x95") == 0; }

    // The probe through QRNTOIFS with the given host table (null: none).
    int16_t runProbe(const char* what, const HostFileServices* services, const char* const* extra = nullptr,
                     ProgressCallback progress = nullptr) {
        // The input is written anew for each run, since a conversion may change or delete it. Its
        // ten bytes are what tests such as Modes3And4OnTheIntermediateNameOpenTheFile compare
        // against.
        write("in.int", "0123456789");
        static const char* const none[] = {nullptr};
        // The probe's test case is chosen through the parameter that otherwise carries the format
        // name. A null extra is replaced by an empty list before the call.
        return probe.get<Ifs>("QRNTOIFS")(path("in.int").c_str(), path("out.ras").c_str(), what,
                                           extra ? extra : none, progress, services);
    }
};

TEST_F(WindllTest, ProgressStepsStopAt98AndFinishAt100) {
    EXPECT_EQ(runProbe("steps60", nullptr, nullptr, hProgress), 0);
    std::vector<int> want;
    // Expects 0, 2, 4 and so on to 100, 51 reports in all, with no value left out, repeated or
    // above 100.
    for (int p = 0; p <= 100; p += 2) want.push_back(p);
    EXPECT_EQ(state.progress, want);
    EXPECT_FALSE(state.otherThread);
}

TEST_F(WindllTest, The26thHostOpenFailsWithoutAskingTheHost) {
    EXPECT_EQ(runProbe("open26", &allServices), 0);
    // The host sees 25 opens although the probe tries one more, so the limit is applied in the
    // library before the callback.
    EXPECT_EQ(state.opens, 25);
    EXPECT_EQ(state.closes, 25);  // the exit landing closes what the converter left open
    // rfind with position 0 looks for the prefix only: it answers 0 for a name that starts with
    // ZT, as temporaries do, and npos for any other.
    for (const std::string& name : entries()) EXPECT_NE(name.rfind("ZT", 0), 0u) << name;
    EXPECT_FALSE(state.otherThread);
}

TEST_F(WindllTest, The41stTemporaryIsRefusedAndNoneIsLeft) {
    EXPECT_EQ(runProbe("temps41", nullptr), 0);
    for (const std::string& name : entries()) EXPECT_NE(name.rfind("ZT", 0), 0u) << name;
}

// The descriptor that opendir itself uses is part of the count. It is there each time, so it
// cancels out when two counts are compared.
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
    // Counting descriptors is the way to see this leak: the file's name is already gone, so a look
    // through the directory would not show it.
    const size_t before = openDescriptorCount();
    EXPECT_EQ(runProbe("deleteopen", nullptr), 0);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(WindllTest, Modes3And4OnTheIntermediateNameOpenTheFile) {
    EXPECT_EQ(runProbe("modes34", nullptr), 0);
    // The first two bytes are replaced in place and one byte is appended, ten bytes becoming
    // eleven. Had either open truncated the file, the digits 2 to 9 would be gone.
    EXPECT_EQ(read("in.int"), "ab23456789c");
}

TEST_F(WindllTest, HostReadsAreCheckedAndMissingOperationsRefused) {
    state.readTooMuch = true;
    EXPECT_EQ(runProbe("read", &allServices), 0);
    // One read only: the first answer that is too large ends the reading, with no second try.
    EXPECT_EQ(state.reads, 1);
    // Open without read (the table ends at its first null entry): the handle is
    // the host's, and nothing else reads it.
    state.readTooMuch = false;
    const HostFileServices openOnly = {hOpen, nullptr, hWrite, hClose, hSeek, hDelete, hSize, hExists};
    EXPECT_EQ(runProbe("read", &openOnly), 0);
    // The count is still 1 from the run before, so hRead was not called with the shortened table.
    EXPECT_EQ(state.reads, 1);
    // Without a close of its own the host's file stays the host's to close.
    for (int& fd : state.files)
        if (fd >= 0) ::close(std::exchange(fd, -1));
}

TEST_F(WindllTest, ExtraArgumentsAndTheHiddenSubDisplay) {
    // The null ends the list for the library. The probe looks at the arguments from inside, and
    // the test sees its verdict as the return value.
    const char* const extra[] = {"/SUBDISP=0A1B2C3D", "/N", nullptr};
    EXPECT_EQ(runProbe("arguments", nullptr, extra), 0);
}

TEST_F(WindllTest, AFatalEndCleansUpAndTheNextConversionStartsFresh) {
    EXPECT_EQ(runProbe("fatal4", nullptr), 4);
    EXPECT_FALSE(exists("in.int"));  // the kernel's fatal exit deletes the intermediate
    // With /DT the intermediate outlives a fatal end. runProbe has written it again by then, so
    // its presence after the second run is not left over from the first.
    const char* const keep[] = {"/DT", nullptr};
    EXPECT_EQ(runProbe("fatal4", nullptr, keep), 4);
    EXPECT_TRUE(exists("in.int"));
    for (const std::string& name : entries()) EXPECT_NE(name.rfind("ZT", 0), 0u) << name;
    // Run twice, so that the state is checked once after a fatal end and once after a normal one.
    EXPECT_EQ(runProbe("fresh", nullptr), 0);
    EXPECT_EQ(runProbe("fresh", nullptr), 0);
}

TEST_F(WindllTest, NoMemoryForTheCopyOrTheStackGives8AndOpensNothing) {
    for (int which = 0; which < 2; ++which) {
        state.opens = 0;
        // The argument 0 makes the very next allocation fail. The global one stands for the copy
        // of the library's data, the local one for the converter's stack.
        if (which == 0) win16TestFailGlobalAlloc(0);
        else win16TestFailLocalAlloc(0);
        EXPECT_EQ(runProbe("steps60", &allServices, nullptr, hProgress), 8) << which;
        EXPECT_EQ(state.opens, 0);
        // The converter reports 0 per cent as its first step, so an empty list shows that it did
        // not start.
        EXPECT_TRUE(state.progress.empty());
    }
}

TEST_F(WindllTest, OverlongNamesAreRefusedBeforeTheConverterStarts) {
    write("in.int", "x");
    // 300 characters for the file name alone, before the directory is added.
    const std::string longName = path(std::string(300, 'n'));
    EXPECT_EQ(writer.get<Plain>("KVBT")(path("in.int").c_str(), longName.c_str(), nullptr, nullptr, hProgress), 1);
    EXPECT_TRUE(state.progress.empty());
    // A finished conversion deletes its intermediate; a refused one has to leave it, or the caller
    // could not try again with a shorter name.
    EXPECT_TRUE(exists("in.int"));
}

TEST_F(WindllTest, AConversionInsideAnothersProgressCallback) {
    makeIntermediate("a.int", 300, 20);
    makeIntermediate("b.int", 40, 30);
    // Starts at a value that is not success, so the later check for 0 also shows that the nested
    // call took place.
    int16_t inner = -1;
    auto kvbt = writer.get<Plain>("KVBT");
    // Both conversions go through the same library, so the inner one must not disturb the
    // suspended outer one's data. It gets no progress callback, which leaves only the outer one's
    // reports in state.progress.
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
    // The names are relative and only the host's callbacks know the directory they belong to, so
    // the conversion can find its files through the table alone.
    EXPECT_EQ(ifs("h.int", "h.ras", nullptr, none, hProgress, &allServices), 0);
    EXPECT_GT(state.opens, 0);
    EXPECT_GT(state.writes, 0);
    EXPECT_FALSE(state.progress.empty());
    // The converter may run on a thread of its own, but the host must not notice: file and
    // progress callbacks have to come on the thread that made the call.
    EXPECT_FALSE(state.otherThread);
    EXPECT_FALSE(exists("h.int"));
    EXPECT_TRUE(isSunRaster("h.ras"));
}

TEST_F(WindllTest, CancelAtTheFirstReportGives13) {
    makeIntermediate("c.int", 50, 50);
    state.cancelAt = 1;
    EXPECT_EQ(writer.get<Plain>("KVBT")(path("c.int").c_str(), path("c.ras").c_str(), nullptr, nullptr, hProgress),
              13);
    // The refused report is the last one, and the cancelled conversion leaves no output file.
    EXPECT_EQ(state.progress, std::vector<int>{0});
    EXPECT_FALSE(exists("c.ras"));
}

TEST_F(WindllTest, TheHostAllocatorGivesTheConversionsBlock) {
    makeIntermediate("m.int", 9, 9);
    // HostAllocator is a plain function pointer, so the lambda cannot capture and the counter has
    // to be static. It is set to 0 separately because a static keeps its value when the test is
    // repeated in one process.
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
    // Ignores the requested size and hands back 16 bytes, a valid handle whose block is too small.
    HostAllocator tiny = [](uint16_t flags, uint32_t) -> uint16_t { return GlobalAlloc(flags, 16); };
    EXPECT_EQ(emalloc(path("m.int").c_str(), path("n.ras").c_str(), nullptr, nullptr, nullptr, tiny), 8);
    EXPECT_FALSE(exists("n.ras"));
    // A null allocator is accepted. The input is the one the refused call left in place, which is
    // why it is not made again here.
    EXPECT_EQ(emalloc(path("m.int").c_str(), path("m.ras").c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(isSunRaster("m.ras"));
}

TEST_F(WindllTest, WithBit31TheLibrarysOwnDataServes) {
    const uint32_t flags = GetWinFlags();
    EXPECT_EQ(flags & WF_BIT31, 0u);
    makeIntermediate("o.int", 70, 10);
    // Set after makeIntermediate, so that the reader library still runs with the usual flags.
    win16TestSetWinFlags(flags | WF_BIT31);
    EXPECT_EQ(writer.get<Plain>("KVBT")(path("o.int").c_str(), path("o.ras").c_str(), nullptr, nullptr, hProgress), 0);
    // TearDown does not reset these flags, so the test must. The checks before it are EXPECTs,
    // which do not leave the function early.
    win16TestSetWinFlags(flags);
    EXPECT_TRUE(isSunRaster("o.ras"));
    EXPECT_EQ(state.progress.back(), 100);
}

// ---- format information, both libraries ----------------------------------------------------------
struct InfoCase {
    // One query with its expected return value and, where given, the text expected in the buffer
    // afterwards.
    uint16_t query, index;
    int16_t result;
    const char* text;  // null: the buffer is not looked at
};
// Query 3 answers the length of the name it copies, 16 for "Sun Raster (RAS)". Some rows appear
// twice, so the same answer is asked for again after other queries have run in between.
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
            // Cleared for every row, so an expected empty text means that nothing from an earlier
            // row is mistaken for an answer.
            std::memset(buffer, 0, sizeof buffer);
            EXPECT_EQ(query(c.query, c.index, buffer), c.result) << c.query << " " << c.index;
            if (c.text) {
                EXPECT_STREQ(buffer, c.text) << c.query << " " << c.index;
            }
        }
        EXPECT_EQ(query(6, 0, nullptr), 0);
        // The same query answers 16 with a buffer; without one there is nothing to fill and it
        // answers 0.
        EXPECT_EQ(query(3, 0, nullptr), 0);
        // Query 5: only a block that holds the packed list is filled.
        for (uint32_t size : {25u, 24u, 0u}) {
            // Size 0 stands for no block at all: the handle passed is then 0.
            HGLOBAL block = size ? GlobalAlloc(GMEM_MOVEABLE, size) : 0;
            // The block's handle travels in the parameter that other queries use for the index. 24
            // bytes is one short of the list and has to be refused.
            EXPECT_EQ(query(5, block, nullptr), size == 25 ? 1 : 0) << size;
            if (size == 25) {
                auto* b = static_cast<const unsigned char*>(GlobalLock(block));
                // Three words, low byte first: 1 entry, its name at offset 6, its second string at
                // 23. The name takes 16 bytes and a zero, 6 + 17 = 23, and "0" with its zero ends
                // the list at 25.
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

// Each bit of flags asks for one part of the descriptor. The parts not asked for must keep what
// the caller put there, which the test sees by filling in marks beforehand.
TEST_F(WindllTest, DescriptorsOfBothLibraries) {
    for (const Library* lib : {&writer, &reader}) {
        const bool isWriter = lib == &writer;
        auto get = lib->get<Descriptor>("FILTERGETDESCRIPTOR");
        auto cleanup = lib->get<Descriptor>("FILTERCLEANUP");
        // All five bits, then the input list alone, the output list with the banner, the two
        // words, and nothing.
        for (uint16_t flags : {0x1F, 0x01, 0x06, 0x18, 0x00}) {
            FilterDescriptor d = {};
            d.flags = flags;
            d.reserved = 0x5A5A;
            // A mark other than 0, because 0 is the value the library writes to word18: only so
            // can a written field be told from an untouched one.
            d.word16 = d.word18 = 0x7777;
            EXPECT_EQ(get(&d), 0);
            EXPECT_EQ(d.reserved, 0x5A5A);
            // The two libraries convert in opposite directions, so the same two names change
            // places between input and output.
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
            // Called for each flags value, also when nothing was asked for, and the handle count
            // after it has to be back at the fixture's starting value.
            EXPECT_EQ(cleanup(&d), 0);
            EXPECT_EQ(win16LiveGlobalHandles(), blocksBefore) << flags;
        }
        EXPECT_EQ(lib->get<int16_t (*)(int16_t)>("WEP")(0), 1);
    }
}

// ---- block streaming -------------------------------------------------------------------------------
class WindllStream : public WindllTest {
protected:
    unsigned threadsBefore = 0;
    void SetUp() override {
        WindllTest::SetUp();
        // Counted after the base SetUp, so that threads started by loading the libraries would not
        // look like converters left behind.
        threadsBefore = threadCount();
    }
    void TearDown() override {
        // Checked first, while the libraries are still loaded: after STOP the converter's thread
        // must already be gone, not just on its way out.
        EXPECT_EQ(threadCount(), threadsBefore) << "converter threads left";
        WindllTest::TearDown();
    }
    // The input name need not exist as a file, since its content comes through put. The answer is
    // the instance number, or 0 when the start is refused.
    uint16_t startProbe(const char* what, const std::string& output) {
        return probe.get<Start>("STARTQRNCONVERTER")(path("in.int").c_str(), path(output).c_str(), what, noArguments,
                                                     nullptr);
    }
    // The length is cut to 16 bits, so a piece must stay below 65536 bytes. An empty string gives
    // length 0, which is the end of the stream and not an empty write.
    int16_t put(const std::string& bytes, uint16_t instance) {
        return probe.get<Block>("PUTQRNTEMPBLOCK")(const_cast<char*>(bytes.data()),
                                                   static_cast<uint16_t>(bytes.size()), instance);
    }
    int16_t stop(uint16_t instance) { return probe.get<Stop>("STOPQRNCONVERTER")(instance); }
};

TEST_F(WindllStream, WriterTakesBlocksUntilTheEmptyOne) {
    // The probe reads the stream to its end, reads once more, and answers what it read.
    struct Case {
        std::string bytes;
        size_t block;
    } cases[] = {{"", 5}, {"x", 1}, {"abcdefghij", 3}, {"abcdefghij", 10}, {std::string(7000, 'q'), 3000}};
    for (const Case& c : cases) {
        uint16_t instance = startProbe("echo", "out.ras");
        ASSERT_NE(instance, 0);
        // Ten bytes in blocks of 3 go as abc, def, ghi and j; 7000 bytes in blocks of 3000 go as
        // 3000, 3000 and 1000. For the empty case the loop does not run and the end is the first
        // block sent.
        for (size_t at = 0; at < c.bytes.size(); at += c.block) {
            EXPECT_EQ(put(c.bytes.substr(at, c.block), instance), 0);
            EXPECT_FALSE(exists("out.ras")) << "the converter ran ahead of its blocks";
        }
        // The empty block ends the stream and that call sees the conversion end.
        EXPECT_EQ(put("", instance), 0);
        EXPECT_EQ(read("out.ras"), c.bytes) << c.block;
        // After its end the instance still takes calls and ignores them, until stop gives it back.
        EXPECT_EQ(put("more", instance), 0);
        EXPECT_EQ(stop(instance), 0);
        ::unlink(path("out.ras").c_str());
    }
}

TEST_F(WindllStream, ReaderPlacesAtMostTheCapacity) {
    makeIntermediate("pic.int", 7, 5);
    // The one-shot export's file is the reference that the streamed bytes must equal for every
    // block size.
    const std::string want = read("pic.int");
    auto start = reader.get<Start>("STARTQRNCONVERTER");
    auto get = reader.get<Block>("GETQRNTEMPBLOCK");
    for (uint16_t capacity : {1, 7, 64, 3000}) {
        uint16_t instance = start(path("pic.int.src").c_str(), path("pulled.int").c_str(), nullptr, noArguments, nullptr);
        ASSERT_NE(instance, 0);
        std::string pulled;
        // 64 bytes beyond the capacity that the library is told about serve as a guard area.
        std::vector<char> buffer(capacity + 64u);
        int16_t r;
        do {
            // The guard is filled again before each call, so an overrun shows up at the call that
            // made it.
            std::fill(buffer.begin(), buffer.end(), '\x5A');
            r = get(buffer.data(), capacity, instance);
            // An ASSERT, because the append below trusts this count and would otherwise read past
            // the buffer.
            ASSERT_LE(r, capacity);
            EXPECT_EQ(std::count(buffer.begin() + capacity, buffer.end(), '\x5A'), 64) << "written past the capacity";
            if (r > 0) pulled.append(buffer.data(), static_cast<size_t>(r));
        } while (r > 0);
        // The loop ends on 0 and on a negative value alike; this tells the end of the stream from
        // an error.
        EXPECT_EQ(r, 0);
        EXPECT_EQ(pulled, want) << capacity;
        EXPECT_FALSE(exists("pulled.int")) << "the stream is no file";
        EXPECT_EQ(get(buffer.data(), capacity, instance), 0);
        EXPECT_EQ(reader.get<Stop>("STOPQRNCONVERTER")(instance), 0);
    }
}

TEST_F(WindllStream, ErrorsEndTheInstanceNegated) {
    // The Sun raster writer with a junk intermediate: -9, then nothing more.
    auto start = writer.get<Start>("STARTQRNCONVERTER");
    auto putRaster = writer.get<Block>("PUTQRNTEMPBLOCK");
    // The empty string makes the very first call the end of the stream, while the 300 junk bytes
    // arrive before the end does.
    for (const std::string& junk : {std::string(), std::string(300, '\x7F')}) {
        uint16_t instance = start(path("j.int").c_str(), path("j.ras").c_str(), nullptr, noArguments, nullptr);
        int16_t r = putRaster(const_cast<char*>(junk.data()), static_cast<uint16_t>(junk.size()), instance);
        // The error may show at the first block or at the end, so the end is sent only if the
        // first call reported nothing. A second call after an error would answer 0 and hide it.
        if (r == 0) r = putRaster(nullptr, 0, instance);
        EXPECT_EQ(r, -9) << junk.size();
        EXPECT_EQ(putRaster(nullptr, 0, instance), 0);
        EXPECT_EQ(writer.get<Stop>("STOPQRNCONVERTER")(instance), 0);
    }
    // No converter stack at the first call: -8, and the next call starts it.
    uint16_t instance = startProbe("echo", "out.ras");
    // Set after the start has succeeded: the stack is allocated by the first block call, not by
    // STARTQRNCONVERTER.
    win16TestFailLocalAlloc(0);
    EXPECT_EQ(put("abc", instance), -8);
    // The same block is sent again because the refused call did not take it; the output holds
    // "abc" once.
    EXPECT_EQ(put("abc", instance), 0);
    EXPECT_EQ(put("", instance), 0);
    EXPECT_EQ(read("out.ras"), "abc");
    EXPECT_EQ(stop(instance), 0);
}

TEST_F(WindllStream, StopReleasesASuspendedConverter) {
    // Stopped before any block, while suspended with a temporary open, and after the end.
    for (int blocks : {0, 1, 2}) {
        uint16_t instance = startProbe("echotemp", "out.ras");
        ASSERT_NE(instance, 0);
        if (blocks >= 1) {
            EXPECT_EQ(put("abc", instance), 0);
        }
        if (blocks >= 2) {
            EXPECT_EQ(put("", instance), 0);
        }
        EXPECT_EQ(stop(instance), 0);
        for (const std::string& name : entries()) EXPECT_NE(name.substr(0, 2), "ZT") << name << " left";
        // Only the run that was given the end of its stream has an output file; the two stopped
        // early must not leave a partial one.
        EXPECT_EQ(exists("out.ras"), blocks == 2);
        // Stopped: every call answers 0 and does nothing.
        EXPECT_EQ(put("abc", instance), 0);
        EXPECT_EQ(stop(instance), 0);
        ::unlink(path("out.ras").c_str());
    }
}

TEST_F(WindllStream, InstancesComeAndGoInAnyOrder) {
    // The fixed seed makes the sequence of starts and stops the same on each run, so a failure can
    // be repeated.
    std::mt19937 random(62);
    std::vector<uint16_t> live;
    int refused = 0;
    for (int round = 0; round < 100; ++round) {
        // About one round in five stops an instance and the others start one, so the number alive
        // grows until it reaches the limit of 49 within the 100 rounds.
        if (!live.empty() && random() % 5 == 0) {
            size_t k = random() % live.size();
            // About half of them get a block first, so stop meets converters that have not started
            // as well as suspended ones.
            if (random() % 2) {
                EXPECT_EQ(put("ab", live[k]), 0);
            }
            EXPECT_EQ(stop(live[k]), 0);
            live.erase(live.begin() + static_cast<long>(k));
            continue;
        }
        uint16_t instance = startProbe("echo", "out" + std::to_string(round) + ".ras");
        // 49 live at most; a refused START keeps nothing.
        if (live.size() == 49) {
            EXPECT_EQ(instance, 0);
            ++refused;
        } else {
            EXPECT_NE(instance, 0);
            // A new number must differ from those still alive; the number of a stopped instance
            // may come back.
            EXPECT_EQ(std::count(live.begin(), live.end(), instance), 0);
            live.push_back(instance);
        }
    }
    // Makes sure the limit was really reached, since the refusal would otherwise go untested.
    EXPECT_GT(refused, 0);
    std::shuffle(live.begin(), live.end(), random);
    for (uint16_t instance : live) EXPECT_EQ(stop(instance), 0);
}

TEST_F(WindllStream, InterleavedInstancesAndWrongValues) {
    uint16_t a = startProbe("echo", "a.ras"), b = startProbe("echo", "b.ras");
    ASSERT_TRUE(a && b && a != b);
    HGLOBAL other = GlobalAlloc(GMEM_MOVEABLE, 64);
    // Zero, a valid global handle that is no instance, and a number just above both instances.
    // Each call answers 0, and the file contents checked at the end show that "zzz" reached
    // neither stream.
    for (uint16_t wrong : {uint16_t(0), other, uint16_t(std::max(a, b) + 1)}) {
        EXPECT_EQ(put("zzz", wrong), 0);
        EXPECT_EQ(stop(wrong), 0);
    }
    GlobalFree(other);
    for (const char* piece : {"one", "two", "three"}) {
        EXPECT_EQ(put(std::string("a-") + piece, a), 0);
        EXPECT_EQ(put(std::string("b-") + piece, b), 0);
    }
    // Ended in the opposite order to their start, so neither stream depends on the other being
    // finished.
    EXPECT_EQ(put("", b), 0);
    EXPECT_EQ(put("", a), 0);
    EXPECT_EQ(read("a.ras"), "a-onea-twoa-three");
    EXPECT_EQ(read("b.ras"), "b-oneb-twob-three");
    EXPECT_EQ(stop(a), 0);
    EXPECT_EQ(stop(b), 0);
}

TEST_F(WindllStream, TheLibrarysOwnDataServesOneConversion) {
    // Without data copies one streaming instance lives at a time.
    win16TestSetWinFlags(WF_PMODE | WF_ENHANCED | WF_BIT31);
    uint16_t instance = startProbe("echo", "out.ras");
    EXPECT_NE(instance, 0);
    // Refused while the first instance holds the library's only data; the checks below show that
    // this does not harm the first one.
    EXPECT_EQ(startProbe("echo", "other.ras"), 0);
    EXPECT_EQ(put("abc", instance), 0);
    EXPECT_EQ(put("", instance), 0);
    EXPECT_EQ(stop(instance), 0);
    EXPECT_EQ(read("out.ras"), "abc");
    // A start succeeds again once stop has given the data back.
    instance = startProbe("echo", "again.ras");
    EXPECT_NE(instance, 0);
    EXPECT_EQ(stop(instance), 0);
    win16TestSetWinFlags(WF_PMODE | WF_ENHANCED);
}

// ---- FILTERRUN -------------------------------------------------------------------------------------
// A FILTERRUN host whose files are strings: handle 1 the input, 2 the output.
struct RunHost {
    std::vector<std::string> files;  // handle h is files[h - 1]
    // Kept in step with files: all three grow together in addFile, and whoever fills files by hand
    // must fill these too.
    std::vector<bool> temporary, released;
    std::map<std::string, int> requests;
    // Hints are what the library passed when it created temporaries; positions are the offsets it
    // wrote to in them, in call order.
    std::vector<uint32_t> hints, positions;
    // Numbers of the read, write or progress request to fail, counted from 1; 0 lets them all
    // pass.
    int failReadAt = 0, failWriteAt = 0, cancelAt = 0;
    uint32_t status = 7;
    bool hugeReceived = false;
    std::thread::id thread = std::this_thread::get_id();
    bool otherThread = false;
};
RunHost* runHost = nullptr;

int count(const char* request) {
    RunHost& h = *runHost;
    if (std::this_thread::get_id() != h.thread) h.otherThread = true;
    // Gives the number of this request among those of its name, starting at 1, which the callbacks
    // compare with failReadAt, failWriteAt and cancelAt.
    return ++h.requests[request];
}
// The pointer is good only until the next addFile, which may move the strings.
std::string* runFile(uint16_t handle) {
    return handle >= 1 && handle <= runHost->files.size() ? &runHost->files[handle - 1] : nullptr;
}
uint16_t addFile(bool temporary) {
    runHost->files.emplace_back();
    runHost->temporary.push_back(temporary);
    runHost->released.push_back(false);
    return static_cast<uint16_t>(runHost->files.size());
}
uint32_t rRead(uint16_t h, void* buffer, uint32_t position, uint32_t n, uint32_t* received, uint32_t user) {
    const int k = count("read");
    *received = 0;
    std::string* f = runFile(h);
    // The user value from the record has to come back with each request; a wrong one, or an
    // unknown handle, is answered with 99.
    if (user != 0xC0FFEE || f == nullptr) return 99;
    if (k == runHost->failReadAt) return runHost->status;
    // A position at or past the end gives 0 bytes and status 0, so the end of a file is not an
    // error.
    if (position < f->size()) {
        *received = std::min<uint32_t>(n, static_cast<uint32_t>(f->size() - position));
        std::memcpy(buffer, f->data() + position, *received);
    }
    // Overrides the true count after the data is copied, to claim far more than was asked for.
    if (runHost->hugeReceived) *received = 0xFFFFFFFFu;
    return 0;
}
uint32_t rWrite(uint16_t h, const void* buffer, uint32_t position, uint32_t n, uint32_t user) {
    const int k = count("write");
    std::string* f = runFile(h);
    if (user != 0xC0FFEE || f == nullptr) return 99;
    if (k == runHost->failWriteAt) return runHost->status;
    if (runHost->temporary[h - 1]) runHost->positions.push_back(position);
    // A write past the end grows the file, and a gap before the position is filled with zero
    // bytes.
    if (f->size() < position + n) f->resize(position + n);
    std::memcpy(f->data() + position, buffer, n);
    return 0;
}
uint32_t rProgress(uint16_t) { return count("progress") == runHost->cancelAt ? 1 : 0; }
// Any name opens, as a new empty file, so the number of opens is limited by the library and not by
// this host.
uint16_t rOpen(const char*) {
    count("open");
    return addFile(false);
}
uint32_t rSize(uint16_t h) {
    count("size");
    std::string* f = runFile(h);
    return f ? static_cast<uint32_t>(f->size()) : 0;
}
uint16_t rCreate(uint32_t hint) {
    count("create");
    runHost->hints.push_back(hint);
    return addFile(true);
}
uint32_t rRelease(uint16_t h) {
    count("release");
    // Only marked as released; the content stays, so a test can still look at it.
    if (runFile(h)) runHost->released[h - 1] = true;
    return 0;
}
uint32_t rExists(const char*) {
    count("exists");
    return 1;
}

class WindllFilterRun : public WindllTest {
protected:
    RunHost run;
    // The low five bits of the first field must be set for the record to be accepted, and the last
    // field is the user value that rRead and rWrite check.
    FilterRunHost record = {0x1F, 0, rRead, rWrite, rProgress, rOpen, rSize, rCreate, rRelease, rExists, 0xC0FFEE};
    void SetUp() override {
        WindllTest::SetUp();
        runHost = &run;
    }
    void TearDown() override {
        // Looks at the last run only, since filterRun replaces the host's state each time.
        for (size_t h = 0; h < run.files.size(); ++h)
            EXPECT_TRUE(!run.temporary[h] || run.released[h]) << "temporary " << h + 1 << " held";
        EXPECT_FALSE(run.otherThread) << "a request answered on another thread";
        runHost = nullptr;
        WindllTest::TearDown();
    }
    // Runs with handle 1 holding the input; the output is handle 2.
    int32_t filterRun(const Library& lib, const std::string& input, const char* document = "doc.ras") {
        // Assigned in place, so runHost stays valid. Counters and fault settings go back to their
        // defaults, which is why a test that needs faults fills the state itself.
        run = RunHost{};
        run.files = {input, std::string()};
        run.temporary = {false, false};
        run.released = {false, false};
        return lib.get<FilterRunExport>("FILTERRUN")(&record, document, "Sun Raster (RAS)");
    }
};

TEST_F(WindllFilterRun, ConvertsLikeTheOneShotExports) {
    makeIntermediate("pic.int", 9, 4);
    // The one-shot export deletes its intermediate, and pic.int is needed again for both FILTERRUN
    // calls, so a copy is converted.
    write("copy.int", read("pic.int"));
    ASSERT_EQ(writer.get<Plain>("KVBT")(path("copy.int").c_str(), path("pic.ras").c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(filterRun(writer, read("pic.int")), 0);
    EXPECT_EQ(run.files[1], read("pic.ras"));
    // The same 51 reports as in a one-shot conversion, 0 to 100 in steps of 2.
    EXPECT_EQ(run.requests["progress"], 51);
    EXPECT_EQ(filterRun(reader, read("pic.ras")), 0);
    EXPECT_EQ(run.files[1], read("pic.int"));
    // The three are pic.int.src, pic.int and pic.ras; copy.int went with its conversion.
    EXPECT_EQ(entries().size(), 3u) << "FILTERRUN touched the file system";
}

TEST_F(WindllFilterRun, RefusedRecordsCallNothing) {
    makeIntermediate("pic.int", 4, 4);
    // Each value lacks at least one of the five low bits: 0x0F lacks 0x10, 0x1E lacks 1, 0x17
    // lacks 8 and 0x1D lacks 2.
    for (uint16_t flags : {0x00, 0x0F, 0x1E, 0x17, 0x1D}) {
        record.flags = flags;
        EXPECT_EQ(filterRun(writer, read("pic.int")), -1) << flags;
        EXPECT_TRUE(run.requests.empty()) << flags;
    }
    // Further bits beside the five are allowed.
    record.flags = 0xFF;
    EXPECT_EQ(filterRun(writer, read("pic.int")), 0);
    // The flags alone are not enough: a null callback refuses the record too, again before any
    // request is made.
    record.exists = nullptr;
    EXPECT_EQ(filterRun(writer, read("pic.int")), -1);
    EXPECT_TRUE(run.requests.empty());
}

TEST_F(WindllFilterRun, HostStatusesAndCancelEndTheRun) {
    makeIntermediate("pic.int", 16, 16);
    const std::string input = read("pic.int");
    struct Case {
        // A failed request's status becomes the result at full width: 0x10000 comes back whole,
        // where 16 bits would turn it into 0. A cancel gives 1, at the first report as at the
        // 30th, and an impossible byte count gives 2.
        int failReadAt, failWriteAt, cancelAt;
        uint32_t status;
        bool hugeReceived;
        int32_t result;
    } cases[] = {
        {1, 0, 0, 7, false, 7},          {2, 0, 0, 0x10000, false, 0x10000}, {0, 1, 0, 5, false, 5},
        {0, 0, 0, 0, true, 2},           {0, 0, 1, 0, false, 1},             {0, 0, 30, 0, false, 1},
    };
    for (const Case& c : cases) {
        run = RunHost{};
        // Filled in by hand because filterRun would reset the fault settings made below.
        run.files = {input, std::string()};
        run.temporary = {false, false};
        run.released = {false, false};
        run.failReadAt = c.failReadAt;
        run.failWriteAt = c.failWriteAt;
        run.cancelAt = c.cancelAt;
        run.status = c.status;
        run.hugeReceived = c.hugeReceived;
        EXPECT_EQ(writer.get<FilterRunExport>("FILTERRUN")(&record, "doc.ras", nullptr), c.result)
            << c.failReadAt << " " << c.failWriteAt << " " << c.cancelAt;
    }
}

TEST_F(WindllFilterRun, TheFileTable) {
    // 98 further names fit the table; the next open fails with the kernel's code.
    EXPECT_EQ(filterRun(probe, "0123456789", "frfiles"), 1);
    // With the input and the output already in the table, 98 more make 100 entries; the host is
    // not asked for the one after that.
    EXPECT_EQ(run.requests["open"], 98);
    // Names are the table's own copies.
    EXPECT_EQ(filterRun(probe, "0123456789", "frnames"), 0);
    EXPECT_EQ(run.requests["open"], 2);
    // The input's size is asked once; temporaries are the host's, made with
    // the hint 5000, never exist, and go back at the end.
    EXPECT_EQ(filterRun(probe, "0123456789", "frseek"), 0);
    EXPECT_EQ(run.requests["size"], 1);
    EXPECT_EQ(run.hints, std::vector<uint32_t>{5000});
    EXPECT_EQ(run.requests["exists"], 0);
    EXPECT_EQ(run.requests["release"], 1);
    // Two writes reached the temporary, the first at its start and the second at offset 3.
    EXPECT_EQ(run.positions, (std::vector<uint32_t>{0, 3}));
}

TEST_F(WindllFilterRun, RunsOnTheLibrarysOwnDataOnly) {
    // FILTERRUN has no data copy: while a conversion holds the library's own data it is refused.
    win16TestSetWinFlags(WF_PMODE | WF_ENHANCED | WF_BIT31);
    uint16_t instance = probe.get<Start>("STARTQRNCONVERTER")(path("in.int").c_str(), path("out.ras").c_str(),
                                                              "echo", noArguments, nullptr);
    ASSERT_NE(instance, 0);
    // Refused with -1 before any request, as a bad record is.
    EXPECT_EQ(filterRun(probe, "0123456789", "frnames"), -1);
    EXPECT_TRUE(run.requests.empty());
    EXPECT_EQ(probe.get<Stop>("STOPQRNCONVERTER")(instance), 0);
    EXPECT_EQ(filterRun(probe, "0123456789", "frnames"), 0);
    win16TestSetWinFlags(WF_PMODE | WF_ENHANCED);
    // Calls one after another each build and release their own table.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(filterRun(probe, "0123456789", "frnames"), 0);
}

// ---- sibling libraries and the recogniser ----------------------------------------------------------
class WindllSiblings : public WindllTest {
protected:
    // The probe's case with its values after /T=; its answer.
    std::string ask(const char* what, std::vector<std::string> values, const HostFileServices* services = nullptr,
                    ProgressCallback progress = nullptr) {
        // The pointers refer to the strings in values, which is this call's own copy and lives
        // until the probe has returned.
        std::vector<const char*> extra;
        for (const std::string& v : values) extra.push_back(v.c_str());
        extra.push_back(nullptr);
        ::unlink(path("out.ras").c_str());
        // The old answer was deleted just before, so what is read next comes from this run, or is
        // empty if the probe wrote nothing.
        EXPECT_EQ(runProbe(what, services, extra.data(), progress), 0) << what;
        return read("out.ras");
    }
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> all;
        std::ifstream in(path(name));
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
};

TEST_F(WindllSiblings, FindsLibrariesByPrefixInOrder) {
    const std::string lib = std::string(QUORVEX_LIB_DIR) + "/";
    struct Case {
        const char *module, *direction, *size;
        // The probe's status and then the path found. Module 7 is written with two digits, giving
        // KVB07T.DLL, while 522 keeps its three; direction 1 looks for a name ending in T and 0
        // for one ending in F.
        std::string answer;
    } cases[] = {
        {"7", "1", "200", "0 " + lib + "KVB07T.DLL"},   {"8", "1", "200", "0 " + lib + "PLD08T.DLL"},
        {"8", "0", "200", "0 " + lib + "_ZMP08F.DLL"},  {"522", "1", "200", "0 " + lib + "ZMP522T.DLL"},
        {"522", "0", "200", "0 " + lib + "ZMP522F.DLL"}, {"11", "1", "200", "-1 "},
        {"7", "0", "200", "-1 "},
        // A path that does not fit the buffer whole is not cut.
        {"7", "1", "12", "-1 "},
    };
    for (const Case& c : cases) EXPECT_EQ(ask("find", {c.module, c.direction, c.size}), c.answer) << c.module;
    EXPECT_EQ(ask("check", {"7", "1"}), "0");
    EXPECT_EQ(ask("check", {"11", "1"}), "-1");
}

TEST_F(WindllSiblings, CallsTheSiblingWithItsArguments) {
    const std::string record = path("record.txt");
    // The 0 is the sibling's status. 1000 and 2000 are the values the stub wrote into the result
    // area, so the /GEX argument led to memory the probe can read back.
    EXPECT_EQ(ask("sibling", {"7", "1", path("first"), record, "F"}), "0 1000 2000");
    std::vector<std::string> got = lines("record.txt");
    // The stub writes the first name, the format, one line for each extra argument, then progress
    // and services: two, two and two here.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], path("first"));
    EXPECT_EQ(got[1], "F");
    // "/GEX" and 8 hex digits; the stub leaves its results only for an argument of exactly this
    // length.
    EXPECT_EQ(got[2].size(), 12u);
    EXPECT_EQ(got[2].substr(0, 4), "/GEX");
    EXPECT_EQ(got[2].find_first_not_of("0123456789abcdef", 4), std::string::npos) << got[2];
    // Passed with zeros when the conversion was given no /GS of its own.
    EXPECT_EQ(got[3], "/GS0:0");
    EXPECT_EQ(got[4], "progress=none");
    EXPECT_EQ(got[5], "services=none");
    // The host's services go on; /DT and /GS are this conversion's.
    EXPECT_EQ(ask("sibling", {"8", "0", path("first"), record, "F", "/DT", "/GS3:4"}, &allServices), "0 1000 2000");
    got = lines("record.txt");
    ASSERT_EQ(got.size(), 7u);
    // /GS comes before /DT although the caller gave them the other way round, so the order is the
    // library's own.
    EXPECT_EQ(got[3], "/GS3:4");
    EXPECT_EQ(got[4], "/DT");
    EXPECT_EQ(got[6], "services=given");
    // A sub-display value is never a callback; the flag hands on the conversion's own.
    state.progress.clear();
    EXPECT_EQ(ask("sibling", {"7", "1", path("first"), record, "F", "/subdisp=0A1B2C3D"}, nullptr, hProgress),
              "0 1000 2000");
    // Index 4 directly follows /GS, so no sub-display argument was passed on.
    EXPECT_EQ(lines("record.txt")[4], "progress=none");
    EXPECT_EQ(ask("siblingflag", {"7", "1", path("first"), record, "F", "/subdisp=0A1B2C3D"}, nullptr, hProgress),
              "0 1000 2000");
    got = lines("record.txt");
    ASSERT_EQ(got.size(), 7u);
    // Handed on without the equals sign and with the digits in lower case.
    EXPECT_EQ(got[4], "/subdisp0a1b2c3d");
    EXPECT_EQ(got[5], "progress=given");
    // The stub reports 50 once; finding it here shows that its report went through to the
    // conversion's own callback.
    EXPECT_EQ(std::count(state.progress.begin(), state.progress.end(), 50), 1);
    EXPECT_FALSE(state.otherThread);
}

TEST_F(WindllSiblings, FailuresAnswerOne) {
    struct Case {
        const char* module;
        const char* first;
        // The status is 1 whatever went wrong: the stub's own error 3 is turned into 1 as well. It
        // had written its results before failing, so they show, while the cases where no sibling
        // ran leave zeros.
        std::string answer;
    } cases[] = {
        {"7", "fail", "1 1000 2000"},  // the sibling's own error
        {"9", "first", "1 0 0"},       // no conversion export
        {"10", "first", "1 0 0"},      // no library at all
        {"11", "first", "1 0 0"},      // no file
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask("sibling", {c.module, "1", path(c.first), path("record.txt"), "F"}), c.answer) << c.module;
}

TEST_F(WindllSiblings, TheWriterLibraryAsModule522) {
    makeIntermediate("pic.int", 11, 6);
    // Two copies, because each of the two conversions deletes its input.
    write("a.int", read("pic.int"));
    write("b.int", read("pic.int"));
    ASSERT_EQ(writer.get<Plain>("KVBT")(path("a.int").c_str(), path("one.ras").c_str(), nullptr, nullptr, nullptr), 0);
    // Only the status is compared, since the result values after it belong to the real library and
    // not to the stub.
    EXPECT_EQ(ask("sibling", {"522", "1", path("b.int"), path("sib.ras"), "Sun Raster (RAS)"}).substr(0, 2), "0 ");
    EXPECT_TRUE(isSunRaster("sib.ras"));
    EXPECT_EQ(read("sib.ras"), read("one.ras"));
}

TEST_F(WindllSiblings, TheRecogniser) {
    // 7 is the recogniser's fixed answer and 9 the length of "abcde.ras", so the name arrived
    // whole and the result came back through the pointer.
    EXPECT_EQ(ask("recognise", {"abcde.ras"}), "7 9");
    HMODULE junk = LoadLibrary((std::string(QUORVEX_LIB_DIR) + "/KVB10T.DLL").c_str());
    EXPECT_EQ(junk, nullptr);
    HMODULE stub = LoadLibrary((std::string(QUORVEX_LIB_DIR) + "/KINDSCAN.DLL").c_str());
    ASSERT_NE(stub, nullptr);
    // The stub exports the name in capitals, so the lookup ignores case. It still needs the whole
    // name: one letter short finds nothing.
    EXPECT_NE(GetProcAddress(stub, "KindScanFile"), nullptr);
    EXPECT_EQ(GetProcAddress(stub, "KindScanFil"), nullptr);
    FreeLibrary(stub);
}

}  // namespace
