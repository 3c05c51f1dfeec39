// The file and memory layer of the filter libraries. Every file call picks its
// back-end, in this order: the stream handle of block streaming, the host's
// file services when the host gave the operation, FILTERRUN's requests, else
// the Windows file functions. Each handle carries its back-end in its value,
// so a handle of one is never served by another.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/kernel.h"
#include "platform/dos/dos.h"
#include "kernel/library_services.h"
#include "windll/shell.h"

namespace {

// Handles of files the host opened: HOST_HANDLE_BASE + the slot. Windows
// handles are the DOS layer's numbers, all below it.
constexpr int HOST_HANDLE_BASE = 0x4000;
constexpr int STREAM_HANDLE = 999;
// The host's read and write take 16-bit counts.
constexpr uint32_t HOST_CHUNK = 0x8000;
constexpr int KIND_TEMPORARY = 3;

ConversionRecord& conversion() { return *currentConversion(); }

bool isHostHandle(int handle) { return handle >= HOST_HANDLE_BASE && handle < HOST_HANDLE_BASE + HOST_HANDLE_SLOTS; }

// The host handle of a live slot; 0 when the handle names none.
uint32_t hostHandleOf(int handle) {
    if (!isHostHandle(handle)) return 0;
    return conversion().hostSlots[handle - HOST_HANDLE_BASE];
}

bool isIntermediate(const char* name) { return std::strcmp(name, kernelState.options.intermediateName.c_str()) == 0; }

template <typename Result, typename Work>
Result onHost(Work work) {
    Result result{};
    runOnHost([&] { result = work(); });
    return result;
}

int windowsOpen(const char* name, int mode, int kind) {
    const uint16_t createAttribute = kind == KIND_TEMPORARY ? ATTR_PRIVATE : 0;
    switch (mode) {
    case OPEN_READ:
        return _lopen(name, OF_READ | OF_SHARE_DENY_NONE);
    case OPEN_CREATE:
        return _lcreat(name, createAttribute);
    case OPEN_READ_WRITE:
    case OPEN_APPEND: {
        int h = dllFileExists(name) == 0 ? _lopen(name, OF_READWRITE | OF_SHARE_EXCLUSIVE)
                                         : _lcreat(name, createAttribute);
        if (h >= 0 && mode == OPEN_APPEND && _llseek(static_cast<HFILE>(h), 0, 2) < 0) {
            _lclose(static_cast<HFILE>(h));
            return -1;
        }
        return h;
    }
    default:
        return -1;
    }
}

// Closes a handle on its back-end without touching the tables.
void closeOnBackEnd(int handle) {
    ConversionRecord& r = conversion();
    if (handle == STREAM_HANDLE) return;
    if (isFilterRunHandle(handle)) {
        filterRunClose(handle);
        return;
    }
    if (isHostHandle(handle)) {
        uint32_t host = hostHandleOf(handle);
        if (host != 0 && r.services.close) {
            HostCloseCallback close = r.services.close;
            runOnHost([&] { close(host); });
        }
        r.hostSlots[handle - HOST_HANDLE_BASE] = 0;
        return;
    }
    _lclose(static_cast<HFILE>(handle));
}

// A file the tables have no room for is given up (closed, and deleted when it
// was made as a temporary), so nothing is left behind the clean-up.
int refuseUnregistered(int handle, const char* name, bool temporary) {
    closeOnBackEnd(handle);
    if (temporary) dllDeleteFile(name);
    return -1;
}

// Moves a handle into the open-handle table; with no room there it is closed.
void keepOpenHandle(int handle) {
    for (int& h : conversion().openHandles)
        if (h == -1 || h == handle) {
            h = handle;
            return;
        }
    closeOnBackEnd(handle);
}

}  // namespace

void resetConversionFiles(ConversionRecord& r) {
    for (uint32_t& slot : r.hostSlots) slot = 0;
    for (int& h : r.openHandles) h = -1;
    for (TempFileEntry& t : r.temporaries) t = TempFileEntry{};
}

int dllOpenFile(const char* name, int mode, int kind) {
    ConversionRecord& r = conversion();
    if (name == nullptr) return -1;
    if (r.streamMode && (mode == OPEN_READ || mode == OPEN_CREATE) && isIntermediate(name)) return STREAM_HANDLE;

    int handle = -1;
    if (r.services.open) {
        int slot = 0;
        while (slot < HOST_HANDLE_SLOTS && r.hostSlots[slot] != 0) ++slot;
        // All slots taken: the host is not asked, so no host file is left open.
        if (slot == HOST_HANDLE_SLOTS) return -1;
        HostOpenCallback open = r.services.open;
        uint32_t host = onHost<uint32_t>([&] { return open(name, static_cast<uint16_t>(mode), static_cast<uint16_t>(kind)); });
        if (host == 0 || host == 0xFFFFFFFFu) return -1;
        r.hostSlots[slot] = host;
        handle = HOST_HANDLE_BASE + slot;
    } else if (r.filterRunMode) {
        handle = filterRunOpen(name, mode);
        if (handle < 0) return -1;
    } else {
        handle = windowsOpen(name, mode, kind);
        if (handle < 0) return -1;
    }

    if ((mode == OPEN_CREATE || mode == OPEN_READ_WRITE) && kind == KIND_TEMPORARY) {
        TempFileEntry* entry = nullptr;
        for (TempFileEntry& t : r.temporaries)
            if (t.name && std::strcmp(t.name, name) == 0) entry = &t;
        for (TempFileEntry& t : r.temporaries)
            if (!entry && t.name == nullptr) entry = &t;
        if (entry == nullptr) return refuseUnregistered(handle, name, true);
        if (entry->name == nullptr) {
            size_t n = std::strlen(name);
            // Not on the tracked heap: the kernel's exit frees that before the
            // exit landing deletes the temporaries by these names.
            entry->name = static_cast<char*>(dllAllocBlock(n + 2));
            if (entry->name == nullptr) return refuseUnregistered(handle, name, true);
            std::memcpy(entry->name, name, n + 1);
        }
        entry->handle = handle;
        return handle;
    }
    int* free = nullptr;
    for (int& h : r.openHandles) {
        if (h == handle) return handle;
        if (!free && h == -1) free = &h;
    }
    if (free == nullptr) return refuseUnregistered(handle, name, false);
    *free = handle;
    return handle;
}

int32_t dllReadFile(int handle, void* buffer, uint32_t count) {
    ConversionRecord& r = conversion();
    if (handle == STREAM_HANDLE) {
        // The writer's intermediate comes from the host's blocks; a read is
        // whole unless the end came.
        if (!libraryProfile.writer) return -1;
        uint32_t done = 0;
        while (done < count) {
            const auto ask = static_cast<uint16_t>(count - done < HOST_CHUNK ? count - done : HOST_CHUNK);
            const uint16_t got = readPushedBlock(static_cast<char*>(buffer) + done, ask);
            if (got == 0) break;
            done += got;
        }
        return static_cast<int32_t>(done);
    }
    if (isFilterRunHandle(handle)) return filterRunRead(handle, buffer, count);
    if (isHostHandle(handle)) {
        uint32_t host = hostHandleOf(handle);
        HostReadCallback read = r.services.read;
        if (host == 0 || read == nullptr) return -1;
        uint32_t done = 0;
        while (done < count) {
            const auto ask = static_cast<uint16_t>(count - done < HOST_CHUNK ? count - done : HOST_CHUNK);
            char* at = static_cast<char*>(buffer) + done;
            uint16_t got = onHost<uint16_t>([&] { return read(host, at, ask); });
            if (got > ask) return -1;  // more than the buffer holds: the host is wrong
            done += got;
            if (got < ask) break;
        }
        return static_cast<int32_t>(done);
    }
    uint32_t done = 0;
    while (done < count) {
        const auto ask = static_cast<uint16_t>(count - done < HOST_CHUNK ? count - done : HOST_CHUNK);
        uint16_t got = _lread(static_cast<HFILE>(handle), static_cast<char*>(buffer) + done, ask);
        if (got == 0xFFFF) return -1;
        done += got;
        if (got < ask) break;
    }
    return static_cast<int32_t>(done);
}

int32_t dllWriteFile(int handle, const void* buffer, uint32_t count) {
    ConversionRecord& r = conversion();
    if (handle == STREAM_HANDLE) {
        // The reader's intermediate goes to the host's buffers; the writer's
        // is dropped.
        if (!libraryProfile.writer) writePulledBlock(buffer, count);
        return static_cast<int32_t>(count);
    }
    if (isFilterRunHandle(handle)) return filterRunWrite(handle, buffer, count);
    const bool host = isHostHandle(handle);
    const uint32_t hostHandle = hostHandleOf(handle);
    HostWriteCallback write = r.services.write;
    if (host && (hostHandle == 0 || write == nullptr)) return -1;
    uint32_t done = 0;
    while (done < count) {
        const auto ask = static_cast<uint16_t>(count - done < HOST_CHUNK ? count - done : HOST_CHUNK);
        const char* at = static_cast<const char*>(buffer) + done;
        uint16_t put = host ? onHost<uint16_t>([&] { return write(hostHandle, at, ask); })
                            : _lwrite(static_cast<HFILE>(handle), at, ask);
        if (!host && put == 0xFFFF) return -1;
        if (put > ask) return -1;
        done += put;
        if (put < ask) break;
    }
    return static_cast<int32_t>(done);
}

int dllCloseFile(int handle) {
    ConversionRecord& r = conversion();
    if (handle == STREAM_HANDLE) return 0;
    bool known = false;
    for (TempFileEntry& t : r.temporaries)
        if (t.name && t.handle == handle) {
            t.handle = -1;
            known = true;
        }
    for (int& h : r.openHandles)
        if (!known && h == handle) {
            h = -1;
            known = true;
        }
    if (isFilterRunHandle(handle)) return filterRunClose(handle);
    if (isHostHandle(handle)) {
        if (hostHandleOf(handle) == 0) return -1;
        closeOnBackEnd(handle);
        return 0;
    }
    return _lclose(static_cast<HFILE>(handle)) == 0 ? 0 : -1;
}

int32_t dllSeekFile(int handle, int32_t offset, int origin) {
    ConversionRecord& r = conversion();
    if (handle == STREAM_HANDLE) return -1;
    if (isFilterRunHandle(handle)) return filterRunSeek(handle, offset, origin);
    if (isHostHandle(handle)) {
        uint32_t host = hostHandleOf(handle);
        HostSeekCallback seek = r.services.seek;
        if (host == 0 || seek == nullptr) return -1;
        uint32_t at = onHost<uint32_t>([&] { return seek(host, offset, static_cast<uint16_t>(origin)); });
        return at > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(at);
    }
    return _llseek(static_cast<HFILE>(handle), offset, static_cast<int16_t>(origin));
}

int dllSetEndOfFile(int handle) {
    // The host's table has no such operation.
    if (handle == STREAM_HANDLE || isHostHandle(handle) || isFilterRunHandle(handle)) return -1;
    return _lwrite(static_cast<HFILE>(handle), nullptr, 0) == 0 ? 0 : -1;
}

int dllDeleteFile(const char* text) {
    ConversionRecord& r = conversion();
    // The name may be the table's own copy, freed below.
    const std::string copy = text;
    const char* name = copy.c_str();
    const bool intermediate = isIntermediate(name);
    if (intermediate && (r.streamMode || kernelState.options.dtSetting == 0)) return 0;
    if (HostDeleteCallback remove = r.services.remove) {
        runOnHost([&] { remove(name); });
    } else if (r.filterRunMode) {
        filterRunDelete(name);
    } else {
        dosDelete(name);
    }
    for (TempFileEntry& t : r.temporaries)
        if (t.name && std::strcmp(t.name, name) == 0) {
            // A handle still open stays known, so the clean-up closes it.
            if (t.handle != -1) keepOpenHandle(t.handle);
            dllFreeBlock(t.name);
            t = TempFileEntry{};
        }
    return 0;
}

int dllRenameFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return -1;
    return dosRename(from, to);
}

uint32_t dllGetFileSize(const char* name) {
    ConversionRecord& r = conversion();
    if (HostSizeCallback size = r.services.size) return onHost<uint32_t>([&] { return size(name); });
    if (r.filterRunMode) return filterRunSize(name);
    uint32_t size = 0;
    return dosFindFirst(name, &size) == 0 ? size : 0;
}

int dllFileExists(const char* name) {
    ConversionRecord& r = conversion();
    if (HostExistsCallback exists = r.services.exists)
        return onHost<uint16_t>([&] { return exists(name, 0); }) == 0 ? 0 : -1;
    if (r.filterRunMode) return filterRunExists(name);
    return dosFindFirst(name, nullptr) == 0 ? 0 : -1;
}

int dllGetDateTime(DateTimeRecord* record) {
    DosDate d;
    DosTime t;
    dosGetDate(&d);
    dosGetTime(&t);
    *record = DateTimeRecord{d.dayOfWeek, static_cast<uint8_t>(d.year - 1980), d.month, d.day,
                             t.hour,      t.minute,                         t.second, t.hundredths};
    return 0;
}

// The first header byte tells the two forms apart; the global-memory form
// keeps its handle in the header's last two bytes.

void* dllAllocBlock(size_t size) {
    if (size > 0xFFFFFFu - BLOCK_HEADER) return nullptr;
    const bool global = (GetWinFlags() & WF_BIT31) != 0;
    unsigned char* base;
    HGLOBAL handle = 0;
    if (global) {
        handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<uint32_t>(size + BLOCK_HEADER));
        base = handle ? static_cast<unsigned char*>(GlobalLock(handle)) : nullptr;
        if (base == nullptr) {
            if (handle) GlobalFree(handle);
            return nullptr;
        }
    } else {
        base = static_cast<unsigned char*>(std::malloc(size + BLOCK_HEADER));
        if (base == nullptr) return nullptr;
    }
    base[0] = global ? 1 : 0;
    storeBlockHandle(base, handle);
    return base + BLOCK_HEADER;
}

void dllFreeBlock(void* block) {
    if (block == nullptr) return;
    unsigned char* base = static_cast<unsigned char*>(block) - BLOCK_HEADER;
    if (base[0] == 0) {
        std::free(base);
        return;
    }
    HGLOBAL handle = storedBlockHandle(base);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

void cleanUpConversionFiles() {
    ConversionRecord* r = currentConversion();
    if (r == nullptr) return;
    for (TempFileEntry& t : r->temporaries)
        if (t.name && t.handle != -1) {
            closeOnBackEnd(t.handle);
            t.handle = -1;
        }
    for (TempFileEntry& t : r->temporaries)
        if (t.name && !isIntermediate(t.name)) dllDeleteFile(t.name);
    for (int& h : r->openHandles)
        if (h != -1) {
            closeOnBackEnd(h);
            h = -1;
        }
    for (TempFileEntry& t : r->temporaries) {
        dllFreeBlock(t.name);
        t = TempFileEntry{};
    }
}
