// The few KERNEL, USER and KEYBOARD services the two filter libraries call,
// stood in for on Linux. One shared library holds them, so that a host and the
// libraries it loads see one set of global memory handles and files: a block
// the host allocates is locked and freed by a library.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#define WIN16_API extern "C" __attribute__((visibility("default")))

// ---- flags --------------------------------------------------------------------
// The flags the system answers. Bit 31 switches off the libraries' per-
// conversion copy of their data and selects the global-memory form of their
// allocations; the layer never sets it unless a test asks for it.
constexpr uint32_t WF_PMODE = 0x0001;
constexpr uint32_t WF_ENHANCED = 0x0020;
constexpr uint32_t WF_BIT31 = 0x80000000u;
WIN16_API uint32_t GetWinFlags();
// Test only: the value GetWinFlags answers from now on.
WIN16_API void win16TestSetWinFlags(uint32_t flags);

// ---- global memory ---------------------------------------------------------------
constexpr uint16_t GMEM_FIXED = 0x0000;
constexpr uint16_t GMEM_MOVEABLE = 0x0002;
constexpr uint16_t GMEM_ZEROINIT = 0x0040;
constexpr uint16_t GMEM_SHARE = 0x2000;
using HGLOBAL = uint16_t;  // 0: none
// A block of at most 16 MiB, zero-filled; 0 when it cannot be had.
WIN16_API HGLOBAL GlobalAlloc(uint16_t flags, uint32_t size);
// The block's address (the lock count goes up); null for a handle not alive.
WIN16_API void* GlobalLock(HGLOBAL handle);
// 0 when the lock count reaches 0 (or was 0), else 1.
WIN16_API int GlobalUnlock(HGLOBAL handle);
// 0 on success, else the handle.
WIN16_API HGLOBAL GlobalFree(HGLOBAL handle);
// The block's size; 0 for a handle not alive.
WIN16_API uint32_t GlobalSize(HGLOBAL handle);
// The handle of the block that holds the address; 0 when none does.
WIN16_API HGLOBAL GlobalHandle(const void* address);
// How many global handles are alive (what a host counts after a call).
WIN16_API uint32_t win16LiveGlobalHandles();
// Test only: after `skip` more GlobalAlloc calls, the next one fails (once);
// a negative skip switches it off.
WIN16_API void win16TestFailGlobalAlloc(long skip);

// ---- local memory ------------------------------------------------------------------
// The local heap of a library's data segment: LocalAlloc keeps its accounting
// against the heap size the library asked for at load, so a request above what
// is free fails with 0. The block's address, or null.
constexpr uint16_t LMEM_FIXED = 0x0000;
WIN16_API void* LocalAlloc(uint16_t flags, uint16_t size);
WIN16_API void LocalFree(void* block);
// Test only: the next `skip` LocalAlloc calls go through, the one after fails
// (once); a negative skip switches it off.
WIN16_API void win16TestFailLocalAlloc(long skip);

WIN16_API void UnlockSegment(uint16_t segment);

// ---- Catch and Throw ---------------------------------------------------------------
// Only within one thread, and only to a frame still live (as on Windows).
using CATCHBUF = std::jmp_buf;
#define Catch(buffer) setjmp(buffer)
WIN16_API __attribute__((noreturn)) void Throw(CATCHBUF& buffer, int value);

// The real stack serves: the converter runs on its own thread, whose stack is
// the converter's stack. Kept as a call that does nothing.
WIN16_API void SwitchStackTo(uint16_t segment, uint16_t top, uint16_t bottom);

// ---- files -------------------------------------------------------------------------
// Over the DOS layer's files; HFILE_ERROR on failure.
using HFILE = int16_t;
constexpr HFILE HFILE_ERROR = -1;
constexpr uint16_t OF_READ = 0x0000;
constexpr uint16_t OF_READWRITE = 0x0002;
constexpr uint16_t OF_SHARE_EXCLUSIVE = 0x0010;
constexpr uint16_t OF_SHARE_DENY_NONE = 0x0040;
WIN16_API HFILE _lopen(const char* name, uint16_t mode);
// Attribute 0 creates the file as a normal one; ATTR_PRIVATE (the layer's own)
// creates it 0600, for temporary files.
constexpr uint16_t ATTR_PRIVATE = 0x8000;
WIN16_API HFILE _lcreat(const char* name, uint16_t attribute);
// Bytes read or written, 0xFFFF on failure. A write of 0 bytes cuts the file at
// its position.
WIN16_API uint16_t _lread(HFILE file, void* buffer, uint16_t count);
WIN16_API uint16_t _lwrite(HFILE file, const void* buffer, uint16_t count);
WIN16_API int32_t _llseek(HFILE file, int32_t offset, int16_t origin);
WIN16_API HFILE _lclose(HFILE file);

// ---- strings, keyboard, modules -------------------------------------------------------
// A library's string table, compiled into it and named at load.
struct StringTableEntry {
    uint16_t id;
    const char* text;
};
struct StringTable {
    const StringTableEntry* entries;
    size_t count;
};
// The instance handle a library is known by: it names its string table and its
// module file; GlobalSize of it is the size of the library's data.
WIN16_API HGLOBAL win16RegisterInstance(const StringTable* table, uint32_t dataSize, uint16_t heapSize,
                                        const void* anyAddressInModule);
WIN16_API void win16ReleaseInstance(HGLOBAL instance);
// Copies string `id` (at most size - 1 bytes and a NUL); its length, 0 when absent.
WIN16_API int LoadString(HGLOBAL instance, uint16_t id, char* buffer, int size);
// 437 unless the setting QUORVEX_CODEPAGE names another.
WIN16_API int16_t GetKBCodePage();
// The module's file path (at most size - 1 bytes and a NUL); its length.
WIN16_API int GetModuleFileName(HGLOBAL instance, char* buffer, int size);

// A library module: LoadLibrary loads it by path (null when it cannot be
// loaded); GetProcAddress finds an export by its exact name, else by its name
// in upper case (the filter libraries export upper-case names); FreeLibrary
// unloads it.
using HMODULE = void*;
WIN16_API HMODULE LoadLibrary(const char* path);
WIN16_API void* GetProcAddress(HMODULE module, const char* name);
WIN16_API void FreeLibrary(HMODULE module);
