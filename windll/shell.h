// The shell that runs a converter inside a filter library: the per-conversion
// record, the converter strand and the hand-off to the host's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include <pthread.h>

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

// Block streaming: what a block call hands the converter.
struct BlockExchange {
    bool started = false;   // the converter main is running
    bool active = false;    // set by STARTQRNCONVERTER
    bool finished = false;  // a block call saw the converter end
    const uint8_t* pushed = nullptr;  // writer: the host's block
    uint8_t* pulled = nullptr;        // reader: the host's buffer
    uint16_t size = 0;  // the block's length (writer) or the buffer's capacity (reader)
    uint16_t done = 0;  // the next unread byte (writer) or the bytes placed (reader)
    bool ended = false;         // a block of length 0 came: the end, for good
    bool stopping = false;      // STOP: the converter unwinds at its resume point
    bool stackMissing = false;  // no converter stack could be had this time
};

// FILTERRUN: every file of the conversion is one of the host's.
constexpr int FILTER_RUN_ENTRIES = 100;
struct FilterRunEntry {
    char* name = nullptr;  // the entry's own copy; null: free
    uint16_t handle = 0;   // the host's
    uint32_t position = 0;  // 0xFFFFFFFF after a failed write
    uint32_t size = 0;
    bool sizeKnown = false;
    uint8_t state = 0;  // 0 free, 1 open, 2 closed
    bool temporary = false;  // made by the create-temporary request
};
struct FilterRunFileTable {
    FilterRunEntry entries[FILTER_RUN_ENTRIES];
    uint16_t openCount = 2;
};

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
    int streamMode = 0;     // block streaming (STARTQRNCONVERTER)
    int filterRunMode = 0;  // FILTERRUN: files are the host's, through requests
    uint32_t hostSlots[HOST_HANDLE_SLOTS] = {};
    int openHandles[OPEN_HANDLE_SLOTS];
    TempFileEntry temporaries[TEMP_FILE_SLOTS];

    // Progress and the end.
    int16_t percent = 0;
    uint16_t resultWord = 0;

    BlockExchange exchange;
    const FilterRunHost* filterRunHost = nullptr;
    FilterRunFileTable* fileTable = nullptr;
    int32_t cancelResult = 0;  // FILTERRUN: 1 after a cancel, a host status, -1
    bool subDisplayFlag = false;  // hands a sibling this conversion's own callback

    // The strand: only one of the export's thread and the converter's thread runs.
    std::mutex lock;
    std::condition_variable turnChanged;
    std::atomic<bool> converterTurn{false};  // changed under the lock only
    bool finished = false;
    bool waitingForBlock = false;  // the converter waits for the next block call
    const std::function<void()>* request = nullptr;
    pthread_t thread = {};
    bool threadLive = false;  // started and not yet joined

    ConversionRecord() {
        for (int& h : openHandles) h = -1;
    }
};

// Whether the text holds the word, ASCII case not counting.
bool containsNoCase(const char* text, const char* word);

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
// The record in the library's own data (FILTERRUN, or bit 31 of the Windows
// flags): its selector, or -1 when it is in use or cannot be had.
int useOwnData(ConversionRecord** record);
// Frees the record and drops its selector from the InstanceTable.
void releaseRecord(ConversionRecord* r, int selector);
// Copies the host's file services, in index order up to the first null one.
void keepHostServices(ConversionRecord& r, const HostFileServices* services);

// The converter strand. Start it (parked until its first turn); resume it,
// which serves its host requests until it waits for a block or has ended; join
// it once it has ended.
bool startConverterStrand(ConversionRecord& r);
void resumeConverter(ConversionRecord& r);
void joinConverterStrand(ConversionRecord& r);
// On the converter's thread: the host's block call returns; the converter goes
// on at the next one (or unwinds when the host stops it).
void handOverToHost();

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

// Block streaming (streaming.cpp).
uint16_t startStreaming(const char* input, const char* output, const char* format, const char* const* extra,
                        const HostFileServices* services);
int16_t putBlock(const void* block, uint16_t length, uint16_t instance);
int16_t getBlock(void* buffer, uint16_t capacity, uint16_t instance);
int16_t stopStreaming(uint16_t instance);
uint16_t readPushedBlock(void* buffer, uint16_t count);
void writePulledBlock(const void* data, uint32_t count);

// FILTERRUN (filterrun.cpp): the export, the requests and the file back-end
// that dllfiles.cpp routes to in FILTERRUN mode.
int32_t filterRun(const FilterRunHost* host, const char* document, const char* format);
uint32_t requestHostProgress(uint16_t percent);
int filterRunOpen(const char* name, int mode);
int32_t filterRunRead(int handle, void* buffer, uint32_t count);
int32_t filterRunWrite(int handle, const void* buffer, uint32_t count);
int filterRunClose(int handle);
int32_t filterRunSeek(int handle, int32_t offset, int origin);
int filterRunDelete(const char* name);
uint32_t filterRunSize(const char* name);
int filterRunExists(const char* name);
bool isFilterRunHandle(int handle);

// Sibling filter libraries and the recogniser (siblings.cpp). The path fills
// the buffer whole or not at all (-1).
int findSiblingFilter(char* buffer, size_t size, uint16_t module, uint16_t direction);
int checkSiblingLibrary(uint16_t module, uint16_t direction);
int callSiblingFilter(uint16_t module, uint16_t direction, const char* first, const char* second,
                      const char* format);
uint16_t callRecogniser(const char* file, uint16_t* result);

// Format information (info.cpp).
struct FormatList {
    char* names[20] = {};
    char* values[20] = {};
    uint16_t count = 0;
};
uint16_t loadFormatList(FormatList& list);
void freeFormatList(FormatList& list);
