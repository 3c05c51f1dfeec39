// quorvex dll: loads a filter library and drives its exports as a host
// application does, with host file services, a host allocator and a progress
// callback of its own, and reports what each call left behind.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

constexpr const char* DLL_USAGE =
    "usage: quorvex dll LIB EXPORT INPUT OUTPUT [--format NAME] [--arg TEXT]... [--host-files] "
    "[--host-root DIR] [--progress] [--cancel-at N] [--again IN OUT]... [--stats] | quorvex dll LIB info Q I "
    "[Q I]... | quorvex dll LIB descriptor FLAGS [--stats]";

// ---- what the host counts ------------------------------------------------------------------
enum HostCall { CALL_OPEN, CALL_READ, CALL_WRITE, CALL_CLOSE, CALL_SEEK, CALL_DELETE, CALL_SIZE, CALL_EXISTS, CALLS };
const char* const callNames[CALLS] = {"open", "read", "write", "close", "seek", "delete", "size", "exists"};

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

std::string hostPath(const char* name) {
    std::string n = name ? name : "";
    if (host.root.empty() || (!n.empty() && n[0] == '/')) return n;
    return host.root + "/" + n;
}

int hostDescriptor(uint32_t handle) {
    if (handle == 0 || handle > host.files.size()) return -1;
    return host.files[handle - 1];
}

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
    int fd = ::open(hostPath(name).c_str(), flags, kind == 3 ? 0600 : 0666);
    if (fd < 0) return 0;
    if (mode == 4 && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return 0;
    }
    host.files.push_back(fd);
    return static_cast<uint32_t>(host.files.size());
}

uint16_t hostRead(uint32_t handle, void* buffer, uint16_t count) {
    ++host.calls[CALL_READ];
    ssize_t r = ::read(hostDescriptor(handle), buffer, count);
    return r < 0 ? 0 : static_cast<uint16_t>(r);
}

uint16_t hostWrite(uint32_t handle, const void* buffer, uint16_t count) {
    ++host.calls[CALL_WRITE];
    ssize_t r = ::write(hostDescriptor(handle), buffer, count);
    return r < 0 ? 0 : static_cast<uint16_t>(r);
}

int16_t hostClose(uint32_t handle) {
    ++host.calls[CALL_CLOSE];
    int fd = hostDescriptor(handle);
    if (fd < 0) return -1;
    ::close(fd);
    host.files[handle - 1] = -1;
    return 0;
}

uint32_t hostSeek(uint32_t handle, int32_t offset, uint16_t origin) {
    ++host.calls[CALL_SEEK];
    off_t r = ::lseek(hostDescriptor(handle), offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    return r < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

int16_t hostDelete(const char* name) {
    ++host.calls[CALL_DELETE];
    return static_cast<int16_t>(::unlink(hostPath(name).c_str()));
}

uint32_t hostSize(const char* name) {
    ++host.calls[CALL_SIZE];
    struct stat st;
    if (::stat(hostPath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint32_t>(st.st_size);
}

uint16_t hostExists(const char* name, uint16_t) {
    ++host.calls[CALL_EXISTS];
    struct stat st;
    return ::stat(hostPath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 0 : 1;
}

const HostFileServices hostServices = {hostOpen, hostRead, hostWrite, hostClose,
                                       hostSeek, hostDelete, hostSize, hostExists};

int16_t hostProgress(int16_t percent) {
    ++host.progressCalls;
    if (host.printProgress) std::printf("progress=%d\n", percent);
    return host.cancelAt > 0 && host.progressCalls == host.cancelAt ? -1 : 0;
}

uint16_t hostAllocate(uint16_t flags, uint32_t size) {
    ++host.allocations;
    return GlobalAlloc(flags, size);
}

// ---- what a call leaves behind ----------------------------------------------------------------
std::set<int> openDescriptors() {
    std::set<int> fds;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return fds;
    const int own = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd != own) fds.insert(fd);
    }
    ::closedir(d);
    return fds;
}

struct Snapshot {
    std::set<int> fds;
    uint32_t blocks;
    static Snapshot take() { return Snapshot{openDescriptors(), win16LiveGlobalHandles()}; }
};

void printStats(const Snapshot& before) {
    unsigned fdsLeft = 0;
    for (int fd : openDescriptors())
        if (!before.fds.count(fd)) ++fdsLeft;
    const uint32_t blocks = win16LiveGlobalHandles();
    std::printf("fds-left=%u\nblocks-left=%u\nhost-allocs=%u\nhost-calls=", fdsLeft,
                blocks > before.blocks ? blocks - before.blocks : 0, host.allocations);
    for (int c = 0; c < CALLS; ++c) std::printf("%s%s:%u", c ? "," : "", callNames[c], host.calls[c]);
    std::printf("\n");
}

// ---- exports ------------------------------------------------------------------------------------
enum class Shape { Plain, Extra, Services, FilterRun, Allocator };
struct ExportRow {
    const char* name;
    Shape shape;
};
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

struct ConversionCall {
    const ExportRow* row = nullptr;
    void* entry = nullptr;
    const char* format = nullptr;
    std::vector<const char*> extra;
    bool hostFiles = false;
    bool stats = false;
    std::vector<std::pair<const char*, const char*>> files;  // the first, then each --again
};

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

bool parseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 0);
    return text[0] != '\0' && *end == '\0' && errno == 0;
}

int dllUsage() { return hostError("%s", DLL_USAGE); }

void* symbolOf(void* library, const char* name) { return ::dlsym(library, name); }

int conversionCommand(void* library, int argc, char** argv) {
    ConversionCall c;
    for (const ExportRow& row : exportRows)
        if (std::strcmp(argv[3], row.name) == 0) c.row = &row;
    if (c.row == nullptr) return hostError("%s is no conversion export", argv[3]);
    if (argc < 6) return dllUsage();
    c.files.emplace_back(argv[4], argv[5]);
    for (int i = 6; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](int n) { return i + n < argc; };
        long number;
        if (std::strcmp(a, "--format") == 0 && value(1)) c.format = argv[++i];
        else if (std::strcmp(a, "--arg") == 0 && value(1)) c.extra.push_back(argv[++i]);
        else if (std::strcmp(a, "--host-files") == 0) c.hostFiles = true;
        else if (std::strcmp(a, "--host-root") == 0 && value(1)) host.root = argv[++i];
        else if (std::strcmp(a, "--progress") == 0) host.printProgress = true;
        else if (std::strcmp(a, "--cancel-at") == 0 && value(1) && parseNumber(argv[i + 1], number) && number > 0) {
            host.cancelAt = number;
            ++i;
        } else if (std::strcmp(a, "--again") == 0 && value(2)) {
            c.files.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (std::strcmp(a, "--stats") == 0) c.stats = true;
        else return dllUsage();
    }
    c.extra.push_back(nullptr);
    c.entry = symbolOf(library, c.row->name);
    if (c.entry == nullptr) return hostError("the library has no export %s", c.row->name);
    for (const auto& [input, output] : c.files) {
        host = HostState{host.root, {}, {}, 0, host.printProgress, host.cancelAt, 0};
        const Snapshot before = Snapshot::take();
        std::printf("result=%d\n", callExport(c, input, output));
        if (c.stats) printStats(before);
        std::fflush(stdout);
    }
    return 0;
}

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
        if (q == 5) {
            // The host takes a block of that size and passes its handle.
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<uint32_t>(index));
            std::printf("result=%d\n", query(5, block, nullptr));
            std::printf("block=");
            if (auto* bytes = static_cast<const unsigned char*>(GlobalLock(block))) {
                for (long i = 0; i < index; ++i) std::printf("%02X", bytes[i]);
                GlobalUnlock(block);
            }
            std::printf("\n");
            GlobalFree(block);
            continue;
        }
        char buffer[256] = {};
        std::printf("result=%d\n", query(static_cast<uint16_t>(q), static_cast<uint16_t>(index), buffer));
        if (q == 3 || q == 4 || q == 6 || q == 9) std::printf("text=%s\n", buffer);
    }
    return 0;
}

int descriptorCommand(void* library, int argc, char** argv) {
    auto get = reinterpret_cast<int16_t (*)(FilterDescriptor*)>(symbolOf(library, "FILTERGETDESCRIPTOR"));
    auto cleanup = reinterpret_cast<int16_t (*)(FilterDescriptor*)>(symbolOf(library, "FILTERCLEANUP"));
    if (get == nullptr || cleanup == nullptr) return hostError("the library has no export %s", "FILTERGETDESCRIPTOR");
    long flags;
    if (argc < 5 || argc > 6 || !parseNumber(argv[4], flags) || flags < 0 || flags > 0xFFFF) return dllUsage();
    const bool stats = argc == 6 && std::strcmp(argv[5], "--stats") == 0;
    if (argc == 6 && !stats) return dllUsage();
    const Snapshot before = Snapshot::take();
    FilterDescriptor d = {};
    d.flags = static_cast<uint16_t>(flags);
    get(&d);
    for (auto [name, list] : {std::pair{"input", d.inputFormats}, std::pair{"output", d.outputFormats}})
        for (char** p = list; p && *p; ++p) std::printf("%s=%s\n", name, *p);
    if (d.banner) std::printf("banner=%s\n", d.banner);
    std::printf("word16=%u\nword18=%u\n", d.word16, d.word18);
    cleanup(&d);
    if (stats) printStats(before);
    return 0;
}

}  // namespace

int dllCommand(int argc, char** argv, const std::string& bin) {
    if (argc < 4) return dllUsage();
    std::string path = argv[2];
    if (path == "ZMP522T" || path == "ZMP522F") path = bin + "/../lib/" + path + ".so";
    else if (path.find('/') == std::string::npos) path = "./" + path;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return hostError("cannot load %s", argv[2]);
    std::fflush(stdout);
    int code;
    if (std::strcmp(argv[3], "info") == 0) code = infoCommand(library, argc, argv);
    else if (std::strcmp(argv[3], "descriptor") == 0) code = descriptorCommand(library, argc, argv);
    else code = conversionCommand(library, argc, argv);
    std::fflush(stdout);
    ::dlclose(library);
    return code;
}
