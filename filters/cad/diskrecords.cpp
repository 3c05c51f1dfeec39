// The disk-backed record array of the CAD filters.
#include "filters/cad/diskrecords.h"

#include <cstring>

#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"

namespace cad {

DiskRecordArray diskRecords;

namespace {

constexpr int32_t WINDOW_SIZE_MAX = 65535;
constexpr int64_t FILE_POSITION_MAX = 0x7FFFFFFF;

DiskRecordArray& dra() { return diskRecords; }

// Closes and deletes the file and frees the window: the end of every use and of every run.
void releaseArray() {
    DiskRecordArray& a = dra();
    if (a.handle >= 0) closeFile(a.handle);
    a.handle = -1;
    if (!a.name.empty()) deleteFile(a.name.c_str());
    a.name.clear();
    if (a.window) freeTracked(a.window);
    a.window = nullptr;
    a.recordSize = 0;
    a.recordsPerWindow = 0;
    a.windowSize = 0;
    a.windowStart = 0;
    a.windowChanged = false;
    a.fileLength = 0;
}

// Run by exitFilter on every end, graphicsFatalExit and the kernel's fatal exit included.
void diskRecordExitStep() {
    if (dra().handle >= 0 || !dra().name.empty()) releaseArray();
}

[[noreturn]] void failArray(int code) {
    releaseArray();
    graphicsFatalExit(code);
}

bool indexUsable(int32_t index) {
    const DiskRecordArray& a = dra();
    if (a.recordSize <= 0 || index < 0) return false;
    // The whole window holding the index must lie at positions a seek can name.
    int64_t windowEnd = (static_cast<int64_t>(index / a.recordsPerWindow) + 1) * a.windowSize;
    return windowEnd <= FILE_POSITION_MAX;
}

void seekTo(int64_t position, int code) {
    DiskRecordArray& a = dra();
    if (seekFile(a.handle, static_cast<int32_t>(position), 0) != position) failArray(code);
}

void writeWindowBack() {
    DiskRecordArray& a = dra();
    if (!a.windowChanged) return;
    int64_t at = static_cast<int64_t>(a.windowStart) * a.recordSize;
    seekTo(at, EXIT_WRITE_ERROR);
    int32_t w = writeFile(a.handle, a.window, static_cast<uint32_t>(a.windowSize));
    if (w < 0) failArray(EXIT_WRITE_ERROR);
    if (w != a.windowSize) failArray(EXIT_DISK_FULL);
    if (at + a.windowSize > a.fileLength) a.fileLength = at + a.windowSize;
    a.windowChanged = false;
}

}  // namespace

void resetDiskRecordArray() {
    bool added = dra().exitStepAdded;  // the kernel keeps its steps
    dra() = DiskRecordArray{};
    dra().exitStepAdded = added;
}

bool diskRecordArrayOpen() { return dra().recordSize > 0; }

void openDiskRecordArray(int32_t recordSize, int32_t recordsPerWindow) {
    DiskRecordArray& a = dra();
    if (a.recordSize > 0) closeDiskRecordArray();
    if (!a.exitStepAdded) {
        addExitStep(diskRecordExitStep);
        a.exitStepAdded = true;
    }
    // In 32 bits: the product of two 16-bit values does not wrap here.
    if (recordSize < 1 || recordsPerWindow < 1 || recordSize > WINDOW_SIZE_MAX ||
        static_cast<int64_t>(recordSize) * recordsPerWindow > WINDOW_SIZE_MAX)
        graphicsFatalExit(EXIT_NO_MEMORY);

    // Created new, 0600, no link followed; a name taken meanwhile gives the next one.
    std::string name;
    int h = createTempFile(kernelState.options.intermediateName.c_str(), name);
    if (h < 0) graphicsFatalExit(EXIT_TEMP_FILE_ERROR);
    a.handle = h;
    a.name = name;
    a.recordSize = recordSize;
    a.recordsPerWindow = recordsPerWindow;
    a.windowSize = recordSize * recordsPerWindow;
    a.window = static_cast<uint8_t*>(allocTracked(static_cast<size_t>(a.windowSize)));
    if (a.window == nullptr) failArray(EXIT_NO_MEMORY);
    std::memset(a.window, 0, static_cast<size_t>(a.windowSize));
    a.windowStart = 0;
    a.windowChanged = false;
    a.fileLength = 0;
}

void closeDiskRecordArray() { releaseArray(); }

int32_t recordWindowIndex(int32_t index) {
    const DiskRecordArray& a = dra();
    return a.recordsPerWindow > 0 ? index / a.recordsPerWindow : 0;
}

void loadRecordWindow(int32_t index) {
    DiskRecordArray& a = dra();
    if (!indexUsable(index)) return;
    if (a.windowStart <= index && index - a.windowStart < a.recordsPerWindow) return;
    writeWindowBack();
    int64_t p = static_cast<int64_t>(recordWindowIndex(index)) * a.windowSize;
    int32_t got = 0;
    if (p < a.fileLength) {
        seekTo(p, EXIT_READ_ERROR);
        got = readFile(a.handle, a.window, static_cast<uint32_t>(a.windowSize));
        if (got < 0) failArray(EXIT_READ_ERROR);
    }
    // Bytes the file does not hold (yet) read as zeros, never as another window's records.
    if (got < a.windowSize) std::memset(a.window + got, 0, static_cast<size_t>(a.windowSize - got));
    a.windowStart = static_cast<int32_t>(p / a.recordSize);
    a.windowChanged = false;
}

bool putDiskRecord(const void* record, int32_t index) {
    DiskRecordArray& a = dra();
    if (!indexUsable(index) || record == nullptr) return false;
    loadRecordWindow(index);
    std::memcpy(a.window + static_cast<size_t>(index - a.windowStart) * a.recordSize, record,
                static_cast<size_t>(a.recordSize));
    a.windowChanged = true;
    return true;
}

bool getDiskRecord(void* record, int32_t index) {
    DiskRecordArray& a = dra();
    if (record == nullptr) return false;
    if (!indexUsable(index)) {
        if (a.recordSize > 0) std::memset(record, 0, static_cast<size_t>(a.recordSize));
        return false;
    }
    loadRecordWindow(index);
    std::memcpy(record, a.window + static_cast<size_t>(index - a.windowStart) * a.recordSize,
                static_cast<size_t>(a.recordSize));
    return true;
}

}  // namespace cad
