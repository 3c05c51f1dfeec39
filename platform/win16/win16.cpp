// The Windows services of the filter libraries over the DOS layer and the C++
// run time. Global blocks are owned here and known by 16-bit handles.
#include "platform/win16/win16.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/dos/dos.h"

namespace {

constexpr uint32_t GLOBAL_MAX = 16u * 1024 * 1024;
constexpr uint16_t DEFAULT_LOCAL_HEAP = 8192;

struct GlobalBlock {
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    uint16_t flags = 0;
    uint32_t locks = 0;
};

struct Instance {
    const StringTable* table = nullptr;
    const void* moduleAddress = nullptr;
    uint16_t heapSize = 0;
};

struct Win16State {
    std::mutex lock;
    std::map<HGLOBAL, GlobalBlock> blocks;
    std::map<HGLOBAL, Instance> instances;
    HGLOBAL nextHandle = 1;
    uint32_t flags = WF_PMODE | WF_ENHANCED;
    long globalFailSkip = -1;
    long localFailSkip = -1;
    uint16_t localHeapSize = DEFAULT_LOCAL_HEAP;
};

Win16State& state() {
    static Win16State* s = new Win16State();  // lives as long as the process
    return *s;
}

// The local heap of the data segment the calling thread works on: one
// conversion, one thread.
struct LocalHeap {
    uint32_t used = 0;
};
thread_local LocalHeap localHeap;

bool takeFailure(long& skip) {
    if (skip < 0) return false;
    if (skip > 0) {
        --skip;
        return false;
    }
    skip = -1;
    return true;
}

HGLOBAL freeHandleNumber(Win16State& s) {
    for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
        HGLOBAL h = s.nextHandle;
        s.nextHandle = static_cast<HGLOBAL>(s.nextHandle == 0xFFFF ? 1 : s.nextHandle + 1);
        if (!s.blocks.count(h)) return h;
    }
    return 0;
}

GlobalBlock* findBlock(Win16State& s, HGLOBAL h) {
    auto it = s.blocks.find(h);
    return it == s.blocks.end() ? nullptr : &it->second;
}

}  // namespace

uint32_t GetWinFlags() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().flags;
}

void win16TestSetWinFlags(uint32_t flags) {
    std::lock_guard<std::mutex> g(state().lock);
    state().flags = flags;
}

HGLOBAL GlobalAlloc(uint16_t flags, uint32_t size) {
    Win16State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (takeFailure(s.globalFailSkip)) return 0;
    if (size > GLOBAL_MAX) return 0;
    HGLOBAL h = freeHandleNumber(s);
    if (h == 0) return 0;
    auto* bytes = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
    if (bytes == nullptr) return 0;
    try {
        s.blocks[h] = GlobalBlock{bytes, size, flags, 0};
    } catch (...) {
        std::free(bytes);
        return 0;
    }
    return h;
}

void* GlobalLock(HGLOBAL handle) {
    Win16State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    GlobalBlock* b = findBlock(s, handle);
    if (b == nullptr) return nullptr;
    ++b->locks;
    return b->bytes;
}

int GlobalUnlock(HGLOBAL handle) {
    Win16State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    GlobalBlock* b = findBlock(s, handle);
    if (b == nullptr || b->locks == 0) return 0;
    return --b->locks == 0 ? 0 : 1;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    Win16State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.blocks.find(handle);
    if (it == s.blocks.end()) return handle;
    std::free(it->second.bytes);
    s.blocks.erase(it);
    return 0;
}

uint32_t GlobalSize(HGLOBAL handle) {
    Win16State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    GlobalBlock* b = findBlock(s, handle);
    return b ? b->size : 0;
}

HGLOBAL GlobalHandle(const void* address) {
    Win16State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto* p = static_cast<const unsigned char*>(address);
    for (const auto& [h, b] : s.blocks) {
        // Compared as integers: the address may belong to no block at all.
        auto a = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(b.bytes);
        if (a >= start && a < start + (b.size ? b.size : 1)) return h;
    }
    return 0;
}

uint32_t win16LiveGlobalHandles() {
    Win16State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return static_cast<uint32_t>(s.blocks.size());
}

void win16TestFailGlobalAlloc(long skip) {
    std::lock_guard<std::mutex> g(state().lock);
    state().globalFailSkip = skip;
}

namespace {
struct LocalHeader {
    uint32_t size;
    uint32_t pad;
};
}  // namespace

void* LocalAlloc(uint16_t, uint16_t size) {
    Win16State& s = state();
    uint16_t heap;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (takeFailure(s.localFailSkip)) return nullptr;
        heap = s.localHeapSize;
    }
    if (localHeap.used + size > heap) return nullptr;
    auto* h = static_cast<LocalHeader*>(std::calloc(1, sizeof(LocalHeader) + size));
    if (h == nullptr) return nullptr;
    h->size = size;
    localHeap.used += size;
    return h + 1;
}

void LocalFree(void* block) {
    if (block == nullptr) return;
    auto* h = static_cast<LocalHeader*>(block) - 1;
    localHeap.used -= h->size <= localHeap.used ? h->size : localHeap.used;
    std::free(h);
}

void win16TestFailLocalAlloc(long skip) {
    std::lock_guard<std::mutex> g(state().lock);
    state().localFailSkip = skip;
}

void UnlockSegment(uint16_t) {}

void Throw(CATCHBUF& buffer, int value) { std::longjmp(buffer, value == 0 ? 1 : value); }

void SwitchStackTo(uint16_t, uint16_t, uint16_t) {}

// ---- files ---------------------------------------------------------------------------
namespace {
std::mutex& fileLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
}  // namespace

HFILE _lopen(const char* name, uint16_t mode) {
    std::lock_guard<std::mutex> g(fileLock());
    uint16_t access = (mode & 3) == OF_READWRITE ? DOS_ACCESS_READ_WRITE
                      : (mode & 3) == 1            ? DOS_ACCESS_WRITE
                                                   : DOS_ACCESS_READ;
    uint16_t share = (mode & 0x70) == OF_SHARE_EXCLUSIVE ? DOS_DENY_ALL : 0;
    int h = dosExtendedOpen(name, static_cast<uint16_t>(access | share | DOS_NO_CRITICAL_ERROR),
                            DOS_IF_EXISTS_OPEN | DOS_IF_MISSING_FAIL, DOS_ATTR_NORMAL);
    return h < 0 ? HFILE_ERROR : static_cast<HFILE>(h);
}

HFILE _lcreat(const char* name, uint16_t attribute) {
    std::lock_guard<std::mutex> g(fileLock());
    int h = dosExtendedOpen(name, DOS_ACCESS_READ_WRITE | DOS_DENY_ALL | DOS_NO_CRITICAL_ERROR,
                            DOS_IF_EXISTS_REPLACE | DOS_IF_MISSING_CREATE,
                            (attribute & ATTR_PRIVATE) ? DOS_ATTR_PRIVATE : DOS_ATTR_NORMAL);
    return h < 0 ? HFILE_ERROR : static_cast<HFILE>(h);
}

uint16_t _lread(HFILE file, void* buffer, uint16_t count) {
    std::lock_guard<std::mutex> g(fileLock());
    int32_t r = dosRead(file, buffer, count);
    return r < 0 ? 0xFFFF : static_cast<uint16_t>(r);
}

uint16_t _lwrite(HFILE file, const void* buffer, uint16_t count) {
    std::lock_guard<std::mutex> g(fileLock());
    if (count == 0) return dosSetEndOfFile(file) == 0 ? 0 : 0xFFFF;
    int32_t r = dosWrite(file, buffer, count);
    return r < 0 ? 0xFFFF : static_cast<uint16_t>(r);
}

int32_t _llseek(HFILE file, int32_t offset, int16_t origin) {
    std::lock_guard<std::mutex> g(fileLock());
    return dosSeek(file, offset, origin);
}

HFILE _lclose(HFILE file) {
    std::lock_guard<std::mutex> g(fileLock());
    return dosClose(file) == 0 ? 0 : HFILE_ERROR;
}

// ---- strings, keyboard, modules -----------------------------------------------------------
HGLOBAL win16RegisterInstance(const StringTable* table, uint32_t dataSize, uint16_t heapSize,
                              const void* anyAddressInModule) {
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, dataSize);
    if (h == 0) return 0;
    Win16State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.instances[h] = Instance{table, anyAddressInModule, heapSize};
    if (heapSize > 0) s.localHeapSize = heapSize;
    return h;
}

namespace {
// What the instance was registered with; an empty record when none.
Instance findInstance(HGLOBAL instance) {
    Win16State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.instances.find(instance);
    return it == s.instances.end() ? Instance{} : it->second;
}
}  // namespace

void win16ReleaseInstance(HGLOBAL instance) {
    {
        Win16State& s = state();
        std::lock_guard<std::mutex> g(s.lock);
        s.instances.erase(instance);
    }
    GlobalFree(instance);
}

int LoadString(HGLOBAL instance, uint16_t id, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    const StringTable* table = findInstance(instance).table;
    if (table == nullptr) return 0;
    for (size_t i = 0; i < table->count; ++i) {
        if (table->entries[i].id != id) continue;
        size_t n = std::strlen(table->entries[i].text);
        if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
        std::memcpy(buffer, table->entries[i].text, n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    }
    return 0;
}

int16_t GetKBCodePage() {
    const char* text = std::getenv("QUORVEX_CODEPAGE");
    if (text == nullptr || *text == '\0') return 437;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v <= 0 || v > 32767) return 437;
    return static_cast<int16_t>(v);
}

int GetModuleFileName(HGLOBAL instance, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    const void* address = findInstance(instance).moduleAddress;
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return 0;
    size_t n = std::strlen(info.dli_fname);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, info.dli_fname, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HMODULE LoadLibrary(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    // A bare name is a file of the current directory, never a search.
    std::string name = std::strchr(path, '/') ? path : std::string("./") + path;
    return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    if (void* entry = ::dlsym(module, name)) return entry;
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ::dlsym(module, upper.c_str());
}

void FreeLibrary(HMODULE module) {
    if (module) ::dlclose(module);
}
