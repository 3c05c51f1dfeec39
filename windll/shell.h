// The shell that runs a converter inside a filter library: the per-conversion
// record, the converter strand and the hand-off to the host's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "kernel/conversion_local.h"
#include "kernel/kernel.h"
#include "platform/win16/win16.h"
#include "windll/exports.h"

// What tells the two libraries apart.
struct LibraryProfile {
    bool writer;                        // ZMP522T: the foreign file is the output
    int (*converterMain)(int argc, char** argv);
    size_t variantBuffer;               // the /V value's buffer, NUL included
    const char* intermediateFormatName;
};
extern const LibraryProfile libraryProfile;

constexpr int ARGUMENT_SLOTS = 30;
constexpr int EXTRA_ARGUMENTS_MAX = 25;
constexpr size_t VARIANT_BUFFER_MAX = 28;
// The longest file name the shell passes on: what the kernel keeps of a name.
constexpr size_t FILE_NAME_MAX = NAME_AREA - 1;
constexpr int HOST_HANDLE_SLOTS = 25;

// Blocks the library hands out in global memory carry a 16-byte header (it
// keeps the address aligned for a list of pointers) whose last two bytes hold
// the block's global handle, high byte first; the caller gets the address
// behind it.
constexpr size_t BLOCK_HEADER = 16;
inline void storeBlockHandle(unsigned char* base, HGLOBAL handle) {
    base[BLOCK_HEADER - 2] = static_cast<unsigned char>(handle >> 8);
    base[BLOCK_HEADER - 1] = static_cast<unsigned char>(handle & 0xFF);
}
inline HGLOBAL storedBlockHandle(const unsigned char* base) {
    return static_cast<HGLOBAL>(base[BLOCK_HEADER - 2] << 8 | base[BLOCK_HEADER - 1]);
}
constexpr int OPEN_HANDLE_SLOTS = 10;
constexpr int TEMP_FILE_SLOTS = 40;
constexpr int INSTANCE_TABLE_SLOTS = 49;
constexpr size_t CONVERTER_STACK_SIZE = 6150;
constexpr uint16_t RESULT_ZERO = 99;  // how 0 travels to the exit landing
constexpr int EXIT_CANCELLED = 13;

struct TempFileEntry {
    char* name = nullptr;  // the layer's copy (dllAllocBlock); null: free
    int handle = -1;       // -1: closed
};

// The conversion's own record, in the block cloneDataSegment allocates.
struct ConversionRecord {
    HGLOBAL block = 0;        // its global handle
    bool libraryOwnData = false;

    // What the export was given.
    const char* input = nullptr;
    const char* output = nullptr;
    const char* format = nullptr;
    const char* const* extra = nullptr;
    ProgressCallback progress = nullptr;
    uint16_t hostData = 0;
    HostAllocator allocator = nullptr;

    // Argument area.
    char* argv[ARGUMENT_SLOTS + 1] = {};
    int argc = 0;
    char programName[1] = {0};
    char blankOption[3] = {'/', 'B', 0};
    char variantArgument[2 + VARIANT_BUFFER_MAX] = {'/', 'V', '0', 0};
    char intermediateArgument[3 + FILE_NAME_MAX + 1] = {'/', 'T', '=', 0};
    char foreignFile[FILE_NAME_MAX + 1] = {0};
    char hiddenArgument[6] = {'/', '/', '*', '*', '*', 0};
    bool intermediateGiven = false;
    uint32_t subDisplay = 0;  // opaque: kept, never used as an address

    // File layer.
    HostFileServices services = {};
    int hostServicesMode = 0;
    int streamMode = 0;     // block streaming: not built, stays off
    int filterRunMode = 0;  // FILTERRUN requests: not built, stays off
    uint32_t hostSlots[HOST_HANDLE_SLOTS] = {};
    int openHandles[OPEN_HANDLE_SLOTS];
    TempFileEntry temporaries[TEMP_FILE_SLOTS];

    // Progress and the end.
    int16_t percent = 0;
    uint16_t resultWord = 0;

    // The strand: only one of the export's thread and the converter's thread runs.
    std::mutex lock;
    std::condition_variable turnChanged;
    bool converterTurn = false;
    bool finished = false;
    const std::function<void()>* request = nullptr;

    ConversionRecord() {
        for (int& h : openHandles) h = -1;
    }
};

// The conversion the calling converter thread runs; null on any other thread.
ConversionRecord* currentConversion();

// The host's part of a request: runs `work` on the thread that called the
// export while the converter waits. On any other thread than a converter's it
// runs at once.
void runOnHost(const std::function<void()>& work);

int16_t runConverter(const char* input, const char* output, const char* format, const char* const* extra,
                     ProgressCallback progress, const HostFileServices* services, uint16_t hostData,
                     HostAllocator allocator);
// The selector (global handle) of the conversion's record, or -1.
int cloneDataSegment(ConversionRecord** record);
int buildArgumentVector(ConversionRecord& r);
// -1 when the host's progress callback answered -1, else 0.
int yieldToHost();

// The library's own data: the instance, the registered copies, the host
// allocator the last conversion export was given and the language variant.
struct InstanceTable {
    uint16_t selectors[INSTANCE_TABLE_SLOTS] = {};
    uint16_t count = 0;
    void add(uint16_t selector);
    int check(uint16_t selector) const;
    void remove(uint16_t selector);
};
struct LibraryData {
    HGLOBAL instance = 0;
    InstanceTable instances;
    HostAllocator allocator = nullptr;
    uint16_t variant = 0;
    bool ownDataBusy = false;
};
LibraryData& libraryData();

// File layer: resets the tables (the argument vector is being built) and the
// clean-up at the exit landing.
void resetConversionFiles(ConversionRecord& r);
void cleanUpConversionFiles();

// Format information (info.cpp).
struct FormatList {
    char* names[20] = {};
    char* values[20] = {};
    uint16_t count = 0;
};
uint16_t loadFormatList(FormatList& list);
void freeFormatList(FormatList& list);
