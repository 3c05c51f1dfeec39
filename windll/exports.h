// The entry points of the two Sun raster filter libraries, ZMP522T (writer:
// graphics intermediate to Sun raster) and ZMP522F (reader: Sun raster to
// graphics intermediate), as a host declares them. Texts are NUL-terminated;
// a conversion export answers 0 or the converter's exit code.
#pragma once

#include <cstdint>

extern "C" {

// Called with the percent done (0 to 100); -1 cancels the conversion (code 13),
// 0 counts as 1.
typedef int16_t (*ProgressCallback)(int16_t percent);

// Host file services, index = operation. A null entry leaves that operation to
// the library; a host that gives open gives read, write, close and seek too.
// Host handles: 0 and 0xFFFFFFFF mean a failed open.
typedef uint32_t (*HostOpenCallback)(const char* name, uint16_t mode, uint16_t kind);  // mode 1 read,
    // 2 create, 3 read-write or create, 4 append; kind 3 = a temporary file
typedef uint16_t (*HostReadCallback)(uint32_t handle, void* buffer, uint16_t count);         // 0 at the end
typedef uint16_t (*HostWriteCallback)(uint32_t handle, const void* buffer, uint16_t count);
typedef int16_t (*HostCloseCallback)(uint32_t handle);                                       // ignored
typedef uint32_t (*HostSeekCallback)(uint32_t handle, int32_t offset, uint16_t origin);    // new position
typedef int16_t (*HostDeleteCallback)(const char* name);                                     // ignored
typedef uint32_t (*HostSizeCallback)(const char* name);
typedef uint16_t (*HostExistsCallback)(const char* name, uint16_t zero);  // 0: the file exists

struct HostFileServices {
    HostOpenCallback open;      // 0
    HostReadCallback read;      // 1
    HostWriteCallback write;    // 2
    HostCloseCallback close;    // 3
    HostSeekCallback seek;      // 4
    HostDeleteCallback remove;  // 5
    HostSizeCallback size;      // 6
    HostExistsCallback exists;  // 7
};

// The host's allocator: a global memory handle of the stand-in layer, 0 when none.
typedef uint16_t (*HostAllocator)(uint16_t flags, uint32_t size);

// Filled by FILTERGETDESCRIPTOR for each flag bit set; freed by FILTERCLEANUP.
struct FilterDescriptor {
    uint16_t flags;
    uint16_t reserved;           // never written
    char** inputFormats;         // 0x01: null-terminated list of names
    char** outputFormats;        // 0x02
    char* banner;                // 0x04
    uint16_t word16;             // 0x08: set to 5
    uint16_t word18;             // 0x10: set to 0
};

// The record a FILTERRUN host passes: every file of the conversion is one of
// the host's, reached through these callbacks (all of them required, with the
// five flag bits 0x1F). Host handle 1 is the converter's input, 2 its output.
typedef uint32_t (*FilterRunRead)(uint16_t handle, void* buffer, uint32_t position, uint32_t count,
                                  uint32_t* received, uint32_t user);  // status, 0 = success
typedef uint32_t (*FilterRunWrite)(uint16_t handle, const void* buffer, uint32_t position, uint32_t count,
                                   uint32_t user);                     // status, 0 = success
typedef uint32_t (*FilterRunProgress)(uint16_t percent);               // non-zero cancels
typedef uint16_t (*FilterRunOpen)(const char* name);                   // host handle, 0 = failure
typedef uint32_t (*FilterRunSize)(uint16_t handle);
typedef uint16_t (*FilterRunCreateTemporary)(uint32_t sizeHint);       // host handle, 0 = failure
typedef uint32_t (*FilterRunRelease)(uint16_t handle);                 // the answer is not used
typedef uint32_t (*FilterRunExists)(const char* name);                 // 0: the file exists

struct FilterRunHost {
    uint16_t flags;  // 0x01 | 0x02 | 0x04 | 0x08 | 0x10 must all be set
    uint16_t reserved;  // not read
    FilterRunRead read;
    FilterRunWrite write;
    FilterRunProgress progress;
    FilterRunOpen open;
    FilterRunSize size;
    FilterRunCreateTemporary createTemporary;
    FilterRunRelease release;
    FilterRunExists exists;
    uint32_t user;  // handed unchanged to every read and write
};

// ---- ZMP522T ----
int16_t KVBT(const char* input, const char* output, const char* format, const void* unused,
             ProgressCallback progress);
int16_t QRNTO(const char* input, const char* output, const char* format, const char* const* extra,
              ProgressCallback progress);
int16_t QRNTOIFS(const char* input, const char* output, const char* format, const char* const* extra,
                 ProgressCallback progress, const HostFileServices* services);
int16_t FILTERTO(const char* input, const char* output, const char* format, const char* const* extra,
                 ProgressCallback progress, const HostFileServices* services, uint16_t hostData);
int16_t QRNTOEMALLOC(const char* input, const char* output, const char* format, const void* unused,
                     ProgressCallback progress, HostAllocator allocator);

// ---- ZMP522F ----
int16_t KVBF(const char* input, const char* output, const char* format, const void* unused,
             ProgressCallback progress);
int16_t QRNFROM(const char* input, const char* output, const char* format, const char* const* extra,
                ProgressCallback progress);
int16_t QRNFROMIFS(const char* input, const char* output, const char* format, const char* const* extra,
                   ProgressCallback progress, const HostFileServices* services);
int16_t FILTERFROM(const char* input, const char* output, const char* format, const char* const* extra,
                   ProgressCallback progress, const HostFileServices* services, uint16_t hostData);
int16_t QRNFOEMALLOC(const char* input, const char* output, const char* format, const void* unused,
                     ProgressCallback progress, HostAllocator allocator);

// Block streaming: the writer takes its intermediate block by block, the
// reader hands its intermediate out block by block. START answers the
// instance (0 on failure); PUT answers 0 (taken, or the end), -code after an
// error, -8 without a converter stack; GET the bytes placed (1 to capacity),
// 0 at the end, -code or -8. Calls for an instance not live answer 0.
int16_t PUTQRNTEMPBLOCK(const void* block, uint16_t length, uint16_t instance);  // ZMP522T
int16_t GETQRNTEMPBLOCK(void* buffer, uint16_t capacity, uint16_t instance);    // ZMP522F

// ---- both ----
uint16_t STARTQRNCONVERTER(const char* input, const char* output, const char* format, const char* const* extra,
                           const HostFileServices* services);
int16_t STOPQRNCONVERTER(uint16_t instance);
// -1 for missing flags or no converter stack, 8 when the file table cannot be
// had, 0 success, 1 cancelled, a host read or write status that ended the
// conversion, else the converter's exit code (-1 for a main result of 20 or more).
int32_t FILTERRUN(const FilterRunHost* host, const char* document, const char* format);
// Queries 1-9 on the format list; for query 5 `index` is a global handle.
int16_t QRNGETINFO(uint16_t query, uint16_t index, char* buffer);
int16_t FILTERGETDESCRIPTOR(FilterDescriptor* descriptor);
int16_t FILTERCLEANUP(FilterDescriptor* descriptor);
int16_t WEP(int16_t unused);
}
