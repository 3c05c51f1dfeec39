// quorvex dll: loads a filter library and drives its exports as a host
// application does, with host file services, a host allocator and a progress
// callback of its own, and reports what each call left behind.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/win16/win16.h"
#include "windll/exports.h"

namespace {

// LIB is argv[2] and the export name or subcommand word is argv[3], so positional arguments start
// at argv[4] and options at argv[6]. The option loops accept only exact spellings, so this text
// has to change together with them.
constexpr const char* DLL_USAGE =
    "usage: quorvex dll LIB EXPORT INPUT OUTPUT [--format NAME] [--arg TEXT]... [--host-files] "
    "[--host-root DIR] [--progress] [--cancel-at N] [--again IN OUT]... [--stats] | quorvex dll LIB info Q I "
    "[Q I]... | quorvex dll LIB descriptor FLAGS [--stats] | quorvex dll LIB stream IN OUT [--format NAME] "
    "[--arg TEXT]... [--host-files] [--host-root DIR] [--block N | --capacity N] [--stop-after K] "
    "[--wrong-instance] [--extra-instances M] [--interleave] [--trace] [--stats] | quorvex dll LIB filterrun DOC "
    "INTERMEDIATE [--format NAME] [--flags HEX] [--host-root DIR] [--fail-read-at N | --fail-write-at N] "
    "[--status S] [--over-read-at N] [--cancel-at N] [--again DOC INTERMEDIATE]... [--stats]";

// ---- what the host counts ------------------------------------------------------------------
enum HostCall { CALL_OPEN, CALL_READ, CALL_WRITE, CALL_CLOSE, CALL_SEEK, CALL_DELETE, CALL_SIZE, CALL_EXISTS, CALLS };
// Same order as HostCall, because printStats uses one index for both the name and its counter.
const char* const callNames[CALLS] = {"open", "read", "write", "close", "seek", "delete", "size", "exists"};

// The callbacks get no context pointer from the library, so their counters, handles and options
// live in one global. conversionCommand rebuilds it with a positional initializer, so adding or
// reordering a field means changing that line too.
struct HostState {
    std::string root;  // relative names resolve under it
    std::vector<int> files;  // host handle h is files[h - 1]; -1: closed
    unsigned calls[CALLS] = {};
    unsigned allocations = 0;
    bool printProgress = false;
    long cancelAt = 0;  // the call that answers -1; 0: none
    long progressCalls = 0;
};
HostState host;

// With root "/data", "a.doc" becomes "/data/a.doc", while "/x/a.doc" stays as it is. A null name
// counts as an empty one.
std::string hostPath(const char* name) {
    std::string n = name ? name : "";
    if (host.root.empty() || (!n.empty() && n[0] == '/')) return n;
    return host.root + "/" + n;
}

// Handles are one-based so that 0 can mean failure. Handle 0, a number beyond the table and a
// closed handle all give -1, which read, write and lseek reject, so those callers need no check of
// their own.
int hostDescriptor(uint32_t handle) {
    if (handle == 0 || handle > host.files.size()) return -1;
    return host.files[handle - 1];
}

// Mode 1 opens an existing file for reading, 2 creates or empties one, and 3 and 4 open or create
// without emptying, with 4 starting at the end. Any other mode fails, and every failure returns 0.
uint32_t hostOpen(const char* name, uint16_t mode, uint16_t kind) {
    ++host.calls[CALL_OPEN];
    int flags = O_CLOEXEC;
    switch (mode) {
    case 1: flags |= O_RDONLY; break;
    case 2: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case 3:
    case 4: flags |= O_RDWR | O_CREAT; break;
    default: return 0;
    }
    // The permission bits matter only when O_CREAT makes a new file: kind 3 gives it to the owner
    // alone, other kinds leave it to the umask.
    int fd = ::open(hostPath(name).c_str(), flags, kind == 3 ? 0600 : 0666);
    if (fd < 0) return 0;
    // The position is moved once instead of opening with O_APPEND, so a later hostSeek can still
    // direct writes elsewhere. If the seek fails, the descriptor is closed here because no handle
    // will ever refer to it.
    if (mode == 4 && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return 0;
    }
    // Slots are appended and not reused, so an old handle cannot come to mean a newer file during
    // the same call.
    host.files.push_back(fd);
    return static_cast<uint32_t>(host.files.size());
}

// The count has 16 bits, so the result fits the return type. An error and the end of the file both
// come back as 0.
uint16_t hostRead(uint32_t handle, void* buffer, uint16_t count) {
    ++host.calls[CALL_READ];
    ssize_t r = ::read(hostDescriptor(handle), buffer, count);
    return r < 0 ? 0 : static_cast<uint16_t>(r);
}

// A failed write also returns 0, so the library can detect trouble only by comparing the result
// with the count it passed.
uint16_t hostWrite(uint32_t handle, const void* buffer, uint16_t count) {
    ++host.calls[CALL_WRITE];
    ssize_t r = ::write(hostDescriptor(handle), buffer, count);
    return r < 0 ? 0 : static_cast<uint16_t>(r);
}

// Closing an unknown or already closed handle returns -1. The slot stays in the table as -1 so
// that later handles keep their numbers.
int16_t hostClose(uint32_t handle) {
    ++host.calls[CALL_CLOSE];
    int fd = hostDescriptor(handle);
    if (fd < 0) return -1;
    ::close(fd);
    host.files[handle - 1] = -1;
    return 0;
}

// Origin 0 counts from the start, 1 from the current position and any other value from the end.
// The result is the new position, or 0xFFFFFFFF on failure.
uint32_t hostSeek(uint32_t handle, int32_t offset, uint16_t origin) {
    ++host.calls[CALL_SEEK];
    off_t r = ::lseek(hostDescriptor(handle), offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    return r < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

int16_t hostDelete(const char* name) {
    ++host.calls[CALL_DELETE];
    return static_cast<int16_t>(::unlink(hostPath(name).c_str()));
}

// A missing file, a directory and an empty file all give 0; hostExists is what tells them apart.
uint32_t hostSize(const char* name) {
    ++host.calls[CALL_SIZE];
    struct stat st;
    if (::stat(hostPath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint32_t>(st.st_size);
}

// The sense is inverted: 0 means the regular file exists and 1 means it does not. A directory
// counts as absent.
uint16_t hostExists(const char* name, uint16_t) {
    ++host.calls[CALL_EXISTS];
    struct stat st;
    return ::stat(hostPath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 0 : 1;
}

// The initializers are positional and must follow the member order of HostFileServices. The
// library gets this table only with --host-files and a null pointer otherwise.
const HostFileServices hostServices = {hostOpen, hostRead, hostWrite, hostClose,
                                       hostSeek, hostDelete, hostSize, hostExists};

// Calls are counted even when they are not printed. With --cancel-at 3 the first two calls return
// 0, the third returns -1, and a fourth would return 0 again.
int16_t hostProgress(int16_t percent) {
    ++host.progressCalls;
    if (host.printProgress) std::printf("progress=%d\n", percent);
    return host.cancelAt > 0 && host.progressCalls == host.cancelAt ? -1 : 0;
}

// The counter goes up before the allocation, so requests that fail are counted as well.
uint16_t hostAllocate(uint16_t flags, uint32_t size) {
    ++host.allocations;
    return GlobalAlloc(flags, size);
}

// ---- what a call leaves behind ----------------------------------------------------------------
std::set<int> openDescriptors() {
    std::set<int> fds;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return fds;
    // Reading the directory needs a descriptor that shows up in the listing itself. It is left out
    // because it is closed again before the set is used.
    const int own = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd != own) fds.insert(fd);
    }
    ::closedir(d);
    return fds;
}

// Each entry of this directory is one thread of the process; the dot entries are skipped. If the
// directory cannot be read the count is 0.
unsigned threadCount() {
    unsigned n = 0;
    DIR* d = ::opendir("/proc/self/task");
    if (d == nullptr) return 0;
    while (struct dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

// The baseline for printStats. It has to be taken before the library call being measured, since
// only differences from it are reported for descriptors, blocks and threads.
struct Snapshot {
    std::set<int> fds;
    uint32_t blocks;
    unsigned threads;
    static Snapshot take() { return Snapshot{openDescriptors(), win16LiveGlobalHandles(), threadCount()}; }
};

// Descriptors are compared by number, so one that was closed and reopened under its old number
// does not count as left. Call and allocation counts are totals from the global host, not
// differences.
void printStats(const Snapshot& before) {
    unsigned fdsLeft = 0;
    for (int fd : openDescriptors())
        if (!before.fds.count(fd)) ++fdsLeft;
    const uint32_t blocks = win16LiveGlobalHandles();
    // The differences are unsigned, so a drop is shown as 0: with 5 blocks before and 3 now, a
    // plain subtraction would print 4294967294.
    std::printf("fds-left=%u\nblocks-left=%u\nhost-allocs=%u\nhost-calls=", fdsLeft,
                blocks > before.blocks ? blocks - before.blocks : 0, host.allocations);
    for (int c = 0; c < CALLS; ++c) std::printf("%s%s:%u", c ? "," : "", callNames[c], host.calls[c]);
    const unsigned threads = threadCount();
    std::printf("\nthreads-left=%u\n", threads > before.threads ? threads - before.threads : 0);
}

// ---- exports ------------------------------------------------------------------------------------
enum class Shape { Plain, Extra, Services, FilterRun, Allocator };
// Ties an export name to the argument list it is called with. callExport picks its cast from the
// shape alone.
struct ExportRow {
    const char* name;
    Shape shape;
};
// The name is both matched against the command line and looked up in the library, so it must be
// spelled as exported. A wrong shape would call the function with the wrong arguments, and nothing
// at run time would catch it.
const ExportRow exportRows[] = {
    {"KVBT", Shape::Plain},          {"KVBF", Shape::Plain},           {"QRNTO", Shape::Extra},
    {"QRNFROM", Shape::Extra},       {"QRNTOIFS", Shape::Services},    {"QRNFROMIFS", Shape::Services},
    {"FILTERTO", Shape::FilterRun},  {"FILTERFROM", Shape::FilterRun}, {"QRNTOEMALLOC", Shape::Allocator},
    {"QRNFOEMALLOC", Shape::Allocator},
};

using PlainExport = int16_t (*)(const char*, const char*, const char*, const void*, ProgressCallback);
using ExtraExport = int16_t (*)(const char*, const char*, const char*, const char* const*, ProgressCallback);
using ServicesExport = int16_t (*)(const char*, const char*, const char*, const char* const*, ProgressCallback,
                                   const HostFileServices*);
using FilterRunExport = int16_t (*)(const char*, const char*, const char*, const char* const*, ProgressCallback,
                                    const HostFileServices*, uint16_t);
using AllocatorExport = int16_t (*)(const char*, const char*, const char*, const void*, ProgressCallback,
                                    HostAllocator);

// The text pointers refer to argv and the row to exportRows, so nothing here owns memory apart
// from the two vectors.
struct ConversionCall {
    const ExportRow* row = nullptr;
    void* entry = nullptr;
    const char* format = nullptr;
    std::vector<const char*> extra;
    bool hostFiles = false;
    bool stats = false;
    std::vector<std::pair<const char*, const char*>> files;  // the first, then each --again
};

// dlsym returns an untyped address, so the cast chosen by shape is the only statement of the
// signature. Plain and Allocator exports get null as their fourth argument, so --arg does not
// reach them, and --host-files reaches only Services and FilterRun.
int16_t callExport(const ConversionCall& c, const char* input, const char* output) {
    const char* const* extra = c.extra.data();
    const HostFileServices* services = c.hostFiles ? &hostServices : nullptr;
    switch (c.row->shape) {
    case Shape::Plain:
        return reinterpret_cast<PlainExport>(c.entry)(input, output, c.format, nullptr, hostProgress);
    case Shape::Extra:
        return reinterpret_cast<ExtraExport>(c.entry)(input, output, c.format, extra, hostProgress);
    case Shape::Services:
        return reinterpret_cast<ServicesExport>(c.entry)(input, output, c.format, extra, hostProgress, services);
    case Shape::FilterRun:
        return reinterpret_cast<FilterRunExport>(c.entry)(input, output, c.format, extra, hostProgress, services, 0);
    case Shape::Allocator:
        return reinterpret_cast<AllocatorExport>(c.entry)(input, output, c.format, nullptr, hostProgress,
                                                          hostAllocate);
    }
    return 0;
}

// Base 0 accepts decimal, hex and octal: "0x10" gives 16, "010" gives 8, while "12a" and an empty
// text are refused. errno is cleared first because strtol sets it on overflow but does not reset
// it on success. The value is written even when the result is false.
bool parseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 0);
    return text[0] != '\0' && *end == '\0' && errno == 0;
}

int dllUsage() { return hostError("%s", DLL_USAGE); }

// Gives null for a name the library does not export; the callers test for that before calling, or
// use it to tell which kind of library they have.
void* symbolOf(void* library, const char* name) { return ::dlsym(library, name); }

// Parses the whole command line first, then resolves the export once and calls it for each file
// pair in order. The export's own result is printed and does not affect the returned code.
int conversionCommand(void* library, int argc, char** argv) {
    ConversionCall c;
    for (const ExportRow& row : exportRows)
        if (std::strcmp(argv[3], row.name) == 0) c.row = &row;
    if (c.row == nullptr) return hostError("%s is no conversion export", argv[3]);
    if (argc < 6) return dllUsage();
    c.files.emplace_back(argv[4], argv[5]);
    for (int i = 6; i < argc; ++i) {
        const char* a = argv[i];
        // Tells whether n more arguments follow. An option at the end of the line without its
        // value therefore falls through to the usage error.
        auto value = [&](int n) { return i + n < argc; };
        long number;
        if (std::strcmp(a, "--format") == 0 && value(1)) c.format = argv[++i];
        else if (std::strcmp(a, "--arg") == 0 && value(1)) c.extra.push_back(argv[++i]);
        else if (std::strcmp(a, "--host-files") == 0) c.hostFiles = true;
        else if (std::strcmp(a, "--host-root") == 0 && value(1)) host.root = argv[++i];
        else if (std::strcmp(a, "--progress") == 0) host.printProgress = true;
        else if (std::strcmp(a, "--cancel-at") == 0 && value(1) && parseNumber(argv[i + 1], number) && number > 0) {
            // The condition looked at argv[i + 1] without moving i, so that a refused number could
            // fall through to the later branches. The value is skipped only here.
            host.cancelAt = number;
            ++i;
        } else if (std::strcmp(a, "--again") == 0 && value(2)) {
            c.files.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (std::strcmp(a, "--stats") == 0) c.stats = true;
        else return dllUsage();
    }
    // The library gets a bare pointer with no count, so the list needs a closing null. It must be
    // added after parsing, and without any --arg the list is just that null.
    c.extra.push_back(nullptr);
    c.entry = symbolOf(library, c.row->name);
    if (c.entry == nullptr) return hostError("the library has no export %s", c.row->name);
    for (const auto& [input, output] : c.files) {
        // Clears handles and counters but keeps the root, the progress printing and the cancel
        // point. Each pair thus starts again at handle 1, and --cancel-at counts from the first
        // progress call of that pair.
        host = HostState{host.root, {}, {}, 0, host.printProgress, host.cancelAt, 0};
        // Taken anew for each pair, so what an earlier pair left behind belongs to the baseline
        // and is not reported twice.
        const Snapshot before = Snapshot::take();
        std::printf("result=%d\n", callExport(c, input, output));
        if (c.stats) printStats(before);
        // Flushing after each pair keeps the earlier results visible even if a later call brings
        // the process down.
        std::fflush(stdout);
    }
    return 0;
}

// ---- block streaming ----------------------------------------------------------------------------
using StartExport = uint16_t (*)(const char*, const char*, const char*, const char* const*, const HostFileServices*);
using BlockExport = int16_t (*)(void*, uint16_t, uint16_t);
using StopExport = int16_t (*)(uint16_t);

// Bytes added behind the buffer capacity and filled with GUARD. streamCommand checks them after
// each get call to see whether the library wrote past the size it was given.
constexpr size_t GUARD_BYTES = 64;
constexpr unsigned char GUARD = 0xA5;

// One streamed conversion: its instance, its file and its last result.
struct StreamLane {
    // 0 means that the start export refused; such a lane is marked done and gets no block calls in
    // the main loop.
    uint16_t instance = 0;
    FILE* file = nullptr;  // the writer's input, the reader's output
    int16_t result = 0;
    bool done = false;
};

struct StreamCall {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* format = nullptr;
    std::vector<const char*> extra;
    bool hostFiles = false;
    // Set by either --block or --capacity: the bytes offered per put call, or the room offered per
    // get call.
    long block = 3000;
    // Limits the block calls summed over all lanes. -1 means no limit, and 0 goes straight from
    // start to stop.
    long stopAfter = -1;
    bool wrongInstance = false;
    long extraInstances = 0;
    bool interleave = false;
    bool trace = false;
    bool stats = false;
};

// Starts the instances, moves blocks until every lane ends or the call limit is reached, then
// stops the instances. The order matters because block and stop calls need the instance number
// that start returned.
int streamCommand(void* library, int argc, char** argv) {
    if (argc < 6) return dllUsage();
    StreamCall c;
    c.input = argv[4];
    c.output = argv[5];
    // Both options fill the same field, so these flags exist to refuse a command line that gives
    // both. The third character of the option, b or c, selects the flag.
    bool blockGiven = false, capacityGiven = false;
    for (int i = 6; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&] { return i + 1 < argc; };
        long number;
        // Both bounds are inclusive, and i is not moved. For block sizes the upper bound is 0xFFFF
        // because the length is passed to the library as 16 bits.
        auto numberAt = [&](long low, long high) {
            return value() && parseNumber(argv[i + 1], number) && number >= low && number <= high;
        };
        if (std::strcmp(a, "--format") == 0 && value()) c.format = argv[++i];
        else if (std::strcmp(a, "--arg") == 0 && value()) c.extra.push_back(argv[++i]);
        else if (std::strcmp(a, "--host-files") == 0) c.hostFiles = true;
        else if (std::strcmp(a, "--host-root") == 0 && value()) host.root = argv[++i];
        else if ((std::strcmp(a, "--block") == 0 || std::strcmp(a, "--capacity") == 0) && numberAt(1, 0xFFFF)) {
            (a[2] == 'b' ? blockGiven : capacityGiven) = true;
            c.block = number;
            ++i;
        } else if (std::strcmp(a, "--stop-after") == 0 && numberAt(0, LONG_MAX)) {
            c.stopAfter = number;
            ++i;
        } else if (std::strcmp(a, "--extra-instances") == 0 && numberAt(0, 1000)) {
            c.extraInstances = number;
            ++i;
        } else if (std::strcmp(a, "--wrong-instance") == 0) c.wrongInstance = true;
        else if (std::strcmp(a, "--interleave") == 0) c.interleave = true;
        else if (std::strcmp(a, "--trace") == 0) c.trace = true;
        else if (std::strcmp(a, "--stats") == 0) c.stats = true;
        else return dllUsage();
    }
    if (blockGiven && capacityGiven) return dllUsage();
    c.extra.push_back(nullptr);
    auto start = reinterpret_cast<StartExport>(symbolOf(library, "STARTQRNCONVERTER"));
    auto stop = reinterpret_cast<StopExport>(symbolOf(library, "STOPQRNCONVERTER"));
    void* put = symbolOf(library, "PUTQRNTEMPBLOCK");
    void* get = symbolOf(library, "GETQRNTEMPBLOCK");
    // The library's exports decide the direction. With a put export the host reads the input file
    // and feeds it in; otherwise it fetches blocks and writes the output file. Both exports share
    // one signature, so a single pointer serves either way.
    const bool writer = put != nullptr;
    auto blockCall = reinterpret_cast<BlockExport>(writer ? put : get);
    if (start == nullptr || stop == nullptr || blockCall == nullptr)
        return hostError("the library has no export %s", "STARTQRNCONVERTER");

    // Taken before the first start call so that whatever the instances acquire is counted. The
    // host's own files are opened later and closed again before the statistics.
    const Snapshot before = Snapshot::take();
    const HostFileServices* services = c.hostFiles ? &hostServices : nullptr;
    const char* const* extra = c.extra.data();
    std::vector<uint16_t> unused;
    // These instances receive no blocks and stay started during the whole run, so the real lanes
    // work beside them. They are stopped last.
    for (long k = 0; k < c.extraInstances; ++k) unused.push_back(start(c.input, c.output, c.format, extra, services));

    // With --interleave, "out" is joined by "out.2", made from the same input. The strings stay
    // unchanged to the end of the function, so the pointers handed to start remain valid.
    std::vector<std::string> outputs = {c.output};
    if (c.interleave) outputs.push_back(std::string(c.output) + ".2");
    std::vector<StreamLane> lanes(outputs.size());
    for (size_t k = 0; k < lanes.size(); ++k) {
        lanes[k].instance = start(c.input, outputs[k].c_str(), c.format, extra, services);
        if (k == 0) std::printf("instance=%s\n", lanes[0].instance ? "ok" : "0");
        if (lanes[k].instance == 0) lanes[k].done = true;
    }
    // The writer's input and the reader's output are the host's own files.
    bool filesOpen = true;
    for (size_t k = 0; k < lanes.size() && !lanes[k].done; ++k) {
        lanes[k].file = writer ? std::fopen(c.input, "rb") : std::fopen(outputs[k].c_str(), "wb");
        // A failed open does not return at once: the block loop is skipped, the instances are
        // still stopped, and the error is reported at the end.
        if (lanes[k].file == nullptr) filesOpen = false;
    }

    const size_t size = static_cast<size_t>(c.block);
    std::vector<unsigned char> buffer(size + GUARD_BYTES, GUARD);
    long calls = 0;
    int16_t last = 0;
    long largest = 0;
    bool overrun = false;
    // Offers an empty block under a number one above the first lane's, before any real data, and
    // prints how the library answers.
    if (c.wrongInstance && lanes[0].instance) {
        const auto wrong = static_cast<uint16_t>(lanes[0].instance + 1);
        std::printf("wrong=%d\n", blockCall(buffer.data(), 0, wrong));
    }
    bool going = filesOpen;
    // Each pass gives every unfinished lane one block, so two lanes alternate. The loop ends after
    // a pass without a call. With two lanes and --stop-after 3, the first lane gets two calls and
    // the second gets one.
    while (going) {
        going = false;
        for (StreamLane& lane : lanes) {
            if (lane.done || (c.stopAfter >= 0 && calls >= c.stopAfter)) continue;
            int16_t r;
            if (writer) {
                // The end of the file is passed on as a block of length 0, and only then is the
                // lane done. A 7000 byte file with blocks of 3000 gives calls of 3000, 3000, 1000
                // and 0 bytes.
                const size_t n = std::fread(buffer.data(), 1, size, lane.file);
                r = blockCall(buffer.data(), static_cast<uint16_t>(n), lane.instance);
                if (c.trace) std::printf("put len=%zu result=%d\n", n, r);
                if (n == 0 || r < 0) lane.done = true;
                // After a negative result the same instance is called once more with an empty
                // block, to show how it answers once it has failed. This call is not included in
                // the count.
                if (r < 0) std::printf("after=%d\n", blockCall(buffer.data(), 0, lane.instance));
            } else {
                // Refilled before each call, so a changed guard byte is the work of this call and
                // not of an earlier one.
                std::fill(buffer.begin(), buffer.end(), GUARD);
                r = blockCall(buffer.data(), static_cast<uint16_t>(size), lane.instance);
                if (c.trace) std::printf("get cap=%zu result=%d\n", size, r);
                for (size_t g = size; g < buffer.size(); ++g)
                    if (buffer[g] != GUARD) overrun = true;
                // A positive result is the number of bytes to write out. 0 and negative values
                // both end the lane, and the printed result tells which it was.
                if (r > 0) {
                    if (r > largest) largest = r;
                    // A result larger than the capacity counts as an overrun even if the guard
                    // bytes are untouched.
                    if (r > c.block) overrun = true;
                    std::fwrite(buffer.data(), 1, static_cast<size_t>(r), lane.file);
                } else {
                    lane.done = true;
                }
            }
            ++calls;
            lane.result = r;
            last = r;
            going = true;
        }
    }
    if (!writer) std::printf("max=%ld\noverrun=%d\n", largest, overrun ? 1 : 0);
    std::printf("calls=%ld\nresult=%d\n", calls, last);
    int16_t stopped = 0;
    for (size_t k = 0; k < lanes.size(); ++k) {
        // Called for every lane, including one whose start returned 0, and before the host closes
        // its own file. Only the first lane's answer is printed.
        const int16_t s = stop(lanes[k].instance);
        if (k == 0) stopped = s;
        if (lanes[k].file) std::fclose(lanes[k].file);
    }
    for (uint16_t instance : unused) stop(instance);
    std::printf("stop=%d\n", stopped);
    if (c.stats) printStats(before);
    if (!filesOpen) return hostError("cannot open %s", writer ? c.input : c.output);
    return 0;
}

// ---- FILTERRUN ------------------------------------------------------------------------------------
enum Request { REQ_OPEN, REQ_CREATE, REQ_READ, REQ_WRITE, REQ_SIZE, REQ_RELEASE, REQ_EXISTS, REQ_PROGRESS, REQUESTS };
// Same order as Request, since filterRunCommand prints names and counters with one index.
const char* const requestNames[REQUESTS] = {"open", "create", "read", "write", "size", "release", "exists", "progress"};
constexpr uint32_t FILTER_RUN_USER = 0x5155524Fu;  // handed back unchanged, or the call fails
// Also returned when the system read or write itself fails, not only for an unknown handle.
constexpr uint32_t STATUS_NO_FILE = 6;
constexpr uint32_t STATUS_WRONG_USER = 0x7E;

// Releasing a file sets fd to -1 and empties the path, which is how the final cleanup knows that
// nothing is left to do for it.
struct RunFile {
    int fd = -1;
    std::string temporary;  // the path of a temporary; empty for other files
};

// Holds the options of the command together with the results of one run. Assigning a fresh copy of
// the options therefore also resets counters, handles, hints and the temporary directory.
struct FilterRunState {
    std::vector<RunFile> files;  // host handle h is files[h - 1]
    unsigned requests[REQUESTS] = {};
    std::vector<uint32_t> hints;
    std::string temporaryDirectory;
    // Each is the one-based number of the request that misbehaves, counted separately for reads,
    // writes and progress; 0 switches it off.
    long failReadAt = 0, failWriteAt = 0, overReadAt = 0, cancelAt = 0;
    // The answer given to the read or write chosen to fail, unless --status sets another.
    uint32_t status = 7;
};
FilterRunState run;

// The pointer leads into a vector that addRunFile may reallocate, so it must not be kept across an
// open or a create. Null stands for handle 0, an unknown number or a released file.
RunFile* runFile(uint16_t handle) {
    if (handle == 0 || handle > run.files.size() || run.files[handle - 1].fd < 0) return nullptr;
    return &run.files[handle - 1];
}

// Takes over the descriptor. A negative one adds no slot and returns 0, so callers can pass on the
// result of open unchecked.
uint16_t addRunFile(int fd, const std::string& temporary = "") {
    if (fd < 0) return 0;
    run.files.push_back(RunFile{fd, temporary});
    return static_cast<uint16_t>(run.files.size());
}

uint32_t runRead(uint16_t handle, void* buffer, uint32_t position, uint32_t count, uint32_t* received, uint32_t user) {
    // Counted before any check, so a refused request uses up a number too: --fail-read-at 2 hits
    // the second request whatever became of the first.
    const unsigned n = ++run.requests[REQ_READ];
    *received = 0;
    if (user != FILTER_RUN_USER) return STATUS_WRONG_USER;
    if (run.failReadAt > 0 && n == static_cast<unsigned>(run.failReadAt)) return run.status;
    RunFile* f = runFile(handle);
    if (f == nullptr) return STATUS_NO_FILE;
    uint32_t done = 0;
    while (done < count) {
        // Buffer and file position advance together. If 100 bytes are asked for and 60 arrive, the
        // next turn asks for 40 at position + 60. pread leaves the file offset alone, so requests
        // may come in any order.
        ssize_t r = ::pread(f->fd, static_cast<char*>(buffer) + done, count - done, off_t(position) + done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return STATUS_NO_FILE;
        // The end of the file is no error: the status is 0 and the caller sees the shortage in the
        // received count.
        if (r == 0) break;
        done += static_cast<uint32_t>(r);
    }
    // A host that reports one byte more than it was asked for.
    *received = done + (run.overReadAt > 0 && n == static_cast<unsigned>(run.overReadAt) ? 1 : 0);
    return 0;
}

// Works like runRead but has no count to report, so it either stores everything or returns a
// status; a failure may leave the first part written.
uint32_t runWrite(uint16_t handle, const void* buffer, uint32_t position, uint32_t count, uint32_t user) {
    const unsigned n = ++run.requests[REQ_WRITE];
    if (user != FILTER_RUN_USER) return STATUS_WRONG_USER;
    if (run.failWriteAt > 0 && n == static_cast<unsigned>(run.failWriteAt)) return run.status;
    RunFile* f = runFile(handle);
    if (f == nullptr) return STATUS_NO_FILE;
    uint32_t done = 0;
    while (done < count) {
        ssize_t w = ::pwrite(f->fd, static_cast<const char*>(buffer) + done, count - done, off_t(position) + done);
        if (w < 0 && errno == EINTR) continue;
        // Writing 0 bytes is treated as failure, because without progress the loop would not end.
        if (w <= 0) return STATUS_NO_FILE;
        done += static_cast<uint32_t>(w);
    }
    return 0;
}

// Here 1 asks for the cancellation, whereas hostProgress uses -1.
uint32_t runProgress(uint16_t) {
    const unsigned n = ++run.requests[REQ_PROGRESS];
    return run.cancelAt > 0 && n == static_cast<unsigned>(run.cancelAt) ? 1 : 0;
}

uint16_t runOpen(const char* name) {
    ++run.requests[REQ_OPEN];
    const std::string path = hostPath(name);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // The second attempt lets a file without write permission still be opened for reading.
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return addRunFile(fd);
}

// An unknown or released handle gives 0, the same as an empty file.
uint32_t runSize(uint16_t handle) {
    ++run.requests[REQ_SIZE];
    struct stat st;
    RunFile* f = runFile(handle);
    return f && ::fstat(f->fd, &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
}

// The hint is only recorded and printed later. The directory is made at the first request, so a
// run without temporaries creates none.
uint16_t runCreateTemporary(uint32_t hint) {
    ++run.requests[REQ_CREATE];
    run.hints.push_back(hint);
    if (run.temporaryDirectory.empty()) {
        // mkdtemp replaces the X characters in place, which needs a writable array. mkostemp below
        // does the same to path, so the stored path is the real file name.
        char pattern[] = "/tmp/quorvex-run-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 0;
        run.temporaryDirectory = pattern;
    }
    std::string path = run.temporaryDirectory + "/tempXXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    return addRunFile(fd, path);
}

// Returns 1 for an unknown or already released handle. A temporary is also deleted; the files at
// handles 1 and 2 are merely closed.
uint32_t runRelease(uint16_t handle) {
    ++run.requests[REQ_RELEASE];
    RunFile* f = runFile(handle);
    if (f == nullptr) return 1;
    ::close(f->fd);
    // Together with emptying the path this keeps the final cleanup from closing the descriptor
    // again or counting the temporary as left over.
    f->fd = -1;
    if (!f->temporary.empty()) ::unlink(f->temporary.c_str());
    f->temporary.clear();
    return 0;
}

uint32_t runExists(const char* name) {
    ++run.requests[REQ_EXISTS];
    struct stat st;
    return ::stat(hostPath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 0 : 1;
}

// Runs the export once for each DOC and INTERMEDIATE pair with fresh state, prints the requests it
// made, and then removes what it did not release.
int filterRunCommand(void* library, int argc, char** argv) {
    if (argc < 6) return dllUsage();
    auto entry = reinterpret_cast<int32_t (*)(const FilterRunHost*, const char*, const char*)>(
        symbolOf(library, "FILTERRUN"));
    if (entry == nullptr) return hostError("the library has no export %s", "FILTERRUN");
    // Decides which of the two files is the input: a library with the put export writes the
    // document, any other reads it.
    const bool writer = symbolOf(library, "PUTQRNTEMPBLOCK") != nullptr;
    std::vector<std::pair<const char*, const char*>> files = {{argv[4], argv[5]}};
    const char* format = nullptr;
    long flags = 0x1F;
    bool stats = false;
    // Kept apart from run so that every pair starts from the same options. Of --fail-read-at and
    // --fail-write-at only one is accepted; the second one given leads to the usage error.
    FilterRunState options;
    for (int i = 6; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](int n) { return i + n < argc; };
        long number;
        auto numberAt = [&](long low, long high) {
            return value(1) && parseNumber(argv[i + 1], number) && number >= low && number <= high;
        };
        if (std::strcmp(a, "--format") == 0 && value(1)) format = argv[++i];
        else if (std::strcmp(a, "--host-root") == 0 && value(1)) host.root = argv[++i];
        else if (std::strcmp(a, "--flags") == 0 && numberAt(0, 0xFFFF)) flags = number, ++i;
        else if (std::strcmp(a, "--fail-read-at") == 0 && numberAt(1, LONG_MAX) && !options.failWriteAt)
            options.failReadAt = number, ++i;
        else if (std::strcmp(a, "--fail-write-at") == 0 && numberAt(1, LONG_MAX) && !options.failReadAt)
            options.failWriteAt = number, ++i;
        else if (std::strcmp(a, "--status") == 0 && numberAt(0, 0xFFFFFFFFL))
            options.status = static_cast<uint32_t>(number), ++i;
        else if (std::strcmp(a, "--over-read-at") == 0 && numberAt(1, LONG_MAX)) options.overReadAt = number, ++i;
        else if (std::strcmp(a, "--cancel-at") == 0 && numberAt(1, LONG_MAX)) options.cancelAt = number, ++i;
        else if (std::strcmp(a, "--again") == 0 && value(2)) {
            files.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (std::strcmp(a, "--stats") == 0) stats = true;
        else return dllUsage();
    }
    // Positional, so it must follow the member order of FilterRunHost. The last value is the one
    // runRead and runWrite compare with FILTER_RUN_USER.
    FilterRunHost record = {static_cast<uint16_t>(flags), 0, runRead, runWrite, runProgress, runOpen,
                            runSize, runCreateTemporary, runRelease, runExists, FILTER_RUN_USER};
    for (const auto& [document, intermediate] : files) {
        const Snapshot before = Snapshot::take();
        run = options;
        // Host handle 1 is the converter's input, 2 its output.
        const char* input = writer ? intermediate : document;
        const char* output = writer ? document : intermediate;
        // Added directly and not through addRunFile, which would skip a failed open and shift the
        // numbering. A file that did not open keeps its slot with -1, and requests on it get
        // STATUS_NO_FILE.
        run.files.push_back(RunFile{::open(hostPath(input).c_str(), O_RDONLY | O_CLOEXEC), ""});
        run.files.push_back(RunFile{::open(hostPath(output).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), ""});
        // The document name is passed in both directions; the intermediate file is reachable only
        // through its handle. The counters are printed in a later statement because they are final
        // only after this call returns.
        std::printf("result=%d\nrequests=", entry(&record, document, format));
        for (int k = 0; k < REQUESTS; ++k) std::printf("%s%s:%u", k ? "," : "", requestNames[k], run.requests[k]);
        std::printf("\nhints=");
        for (size_t k = 0; k < run.hints.size(); ++k) std::printf("%s%u", k ? "," : "", run.hints[k]);
        // What the library still holds is the host's to close and delete.
        unsigned temporariesLeft = 0;
        // Released temporaries have an empty path, so only those the library kept are counted and
        // deleted here.
        for (RunFile& f : run.files) {
            if (!f.temporary.empty()) {
                ++temporariesLeft;
                ::unlink(f.temporary.c_str());
            }
            if (f.fd >= 0) ::close(f.fd);
        }
        // rmdir removes only an empty directory, so it has to come after the temporaries are
        // unlinked.
        if (!run.temporaryDirectory.empty()) ::rmdir(run.temporaryDirectory.c_str());
        std::printf("\ntemps-left=%u\n", temporariesLeft);
        // Comes after the cleanup, so descriptors held in run.files do not count as left. The
        // host-calls figures belong to the other set of callbacks, and these callbacks do not
        // change them.
        if (stats) printStats(before);
        std::fflush(stdout);
    }
    return 0;
}

// Checks every pair before the first query, so a bad number anywhere on the line means that no
// query is made.
int infoCommand(void* library, int argc, char** argv) {
    auto query = reinterpret_cast<int16_t (*)(uint16_t, uint16_t, char*)>(symbolOf(library, "QRNGETINFO"));
    if (query == nullptr) return hostError("the library has no export %s", "QRNGETINFO");
    if (argc < 6 || (argc - 4) % 2 != 0) return dllUsage();
    std::vector<std::pair<long, long>> pairs;
    for (int i = 4; i < argc; i += 2) {
        long q, index;
        if (!parseNumber(argv[i], q) || !parseNumber(argv[i + 1], index) || q < 0 || q > 0xFFFF || index < 0 ||
            index > 0xFFFF)
            return dllUsage();
        pairs.emplace_back(q, index);
    }
    for (auto [q, index] : pairs) {
        // For this query the second number is a block size and not an index. With 16, a 16 byte
        // block is allocated, its handle is passed in place of the index, and 32 hex digits are
        // printed.
        if (q == 5) {
            // The host takes a block of that size and passes its handle.
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<uint32_t>(index));
            std::printf("result=%d\n", query(5, block, nullptr));
            std::printf("block=");
            // A movable block has no address until it is locked. If the lock fails, the line stays
            // empty after "block=".
            if (auto* bytes = static_cast<const unsigned char*>(GlobalLock(block))) {
                for (long i = 0; i < index; ++i) std::printf("%02X", bytes[i]);
                GlobalUnlock(block);
            }
            std::printf("\n");
            GlobalFree(block);
            continue;
        }
        // Zeroed so that a query that writes nothing prints an empty text.
        char buffer[256] = {};
        std::printf("result=%d\n", query(static_cast<uint16_t>(q), static_cast<uint16_t>(index), buffer));
        if (q == 3 || q == 4 || q == 6 || q == 9) std::printf("text=%s\n", buffer);
    }
    return 0;
}

// Fetches the descriptor, prints it, and only then hands the same structure to the cleanup export.
// The statistics follow the cleanup, so they show what remains after it.
int descriptorCommand(void* library, int argc, char** argv) {
    auto get = reinterpret_cast<int16_t (*)(FilterDescriptor*)>(symbolOf(library, "FILTERGETDESCRIPTOR"));
    auto cleanup = reinterpret_cast<int16_t (*)(FilterDescriptor*)>(symbolOf(library, "FILTERCLEANUP"));
    if (get == nullptr || cleanup == nullptr) return hostError("the library has no export %s", "FILTERGETDESCRIPTOR");
    long flags;
    if (argc < 5 || argc > 6 || !parseNumber(argv[4], flags) || flags < 0 || flags > 0xFFFF) return dllUsage();
    const bool stats = argc == 6 && std::strcmp(argv[5], "--stats") == 0;
    if (argc == 6 && !stats) return dllUsage();
    const Snapshot before = Snapshot::take();
    // The result of the get call is not examined, so the zeroes matter: lists and a banner left
    // unset stay null and are skipped when printing.
    FilterDescriptor d = {};
    d.flags = static_cast<uint16_t>(flags);
    get(&d);
    // Both lists are arrays of strings ended by a null pointer; a null list prints nothing.
    for (auto [name, list] : {std::pair{"input", d.inputFormats}, std::pair{"output", d.outputFormats}})
        for (char** p = list; p && *p; ++p) std::printf("%s=%s\n", name, *p);
    if (d.banner) std::printf("banner=%s\n", d.banner);
    std::printf("word16=%u\nword18=%u\n", d.word16, d.word18);
    cleanup(&d);
    if (stats) printStats(before);
    return 0;
}

}  // namespace

// Loads the library, runs one command on it and unloads it. The commands look up their exports
// through the handle, so none of those addresses may be used after dlclose.
int dllCommand(int argc, char** argv, const std::string& bin) {
    if (argc < 4) return dllUsage();
    std::string path = argv[2];
    // These two names stand for libraries installed beside the program. Any other name without a
    // slash gets "./" in front, because dlopen would otherwise search the system library paths
    // instead of the current directory.
    if (path == "ZMP522T" || path == "ZMP522F") path = bin + "/../lib/" + path + ".so";
    else if (path.find('/') == std::string::npos) path = "./" + path;
    // RTLD_NOW resolves every function at load time, so a missing dependency shows up here and not
    // in the middle of a conversion.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return hostError("cannot load %s", argv[2]);
    std::fflush(stdout);
    // Any word other than the four subcommands is taken as an export name, and conversionCommand
    // rejects the ones it does not know.
    int code;
    if (std::strcmp(argv[3], "info") == 0) code = infoCommand(library, argc, argv);
    else if (std::strcmp(argv[3], "descriptor") == 0) code = descriptorCommand(library, argc, argv);
    else if (std::strcmp(argv[3], "stream") == 0) code = streamCommand(library, argc, argv);
    else if (std::strcmp(argv[3], "filterrun") == 0) code = filterRunCommand(library, argc, argv);
    else code = conversionCommand(library, argc, argv);
    std::fflush(stdout);
    ::dlclose(library);
    return code;
}
