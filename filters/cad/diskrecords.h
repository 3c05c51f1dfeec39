// The CAD filters' disk-backed record array: fixed-size records
// in a temporary file beside the intermediate, one window of them in memory.
// One array at a time; the DXF reader opens it around one mesh POLYLINE.
// Every failure ends the run through graphicsFatalExit, and the file is
// deleted on every end, fatal ones too.
#pragma once

#include <cstdint>
#include <string>

namespace cad {

struct DiskRecordArray {
    int handle = -1;
    std::string name;            // "ZT" + six digits + ".TMP" in the intermediate's directory
    int32_t recordSize = 0;      // 0 when closed
    int32_t recordsPerWindow = 0;
    int32_t windowSize = 0;      // record size x records per window, at most 65535
    int32_t windowStart = 0;     // index of the window's first record
    uint8_t* window = nullptr;   // on the tracked heap
    bool windowChanged = false;  // a put changed it since it was loaded
    int64_t fileLength = 0;      // bytes the file holds
    bool exitStepAdded = false;
};
extern DiskRecordArray diskRecords;

// Forgets the array (the window lives on the tracked heap, which the kernel's reset frees).
void resetDiskRecordArray();

// Record size and records per window (16-bit each); their product above 65535,
// or either below 1, ends with 8. A file that cannot be created ends with 3, a
// window that cannot be had with 8.
void openDiskRecordArray(int32_t recordSize, int32_t recordsPerWindow);
// Closes and deletes the file, frees the window; nothing when closed.
void closeDiskRecordArray();
bool diskRecordArrayOpen();
int32_t recordWindowIndex(int32_t index);
// Makes the window holding the index current: a changed window is written back
// first; a window past the end of the file starts cleared.
void loadRecordWindow(int32_t index);
// Indices from 0 to the largest the file can address; others: false, nothing done
// (a get clears the destination).
bool putDiskRecord(const void* record, int32_t index);
bool getDiskRecord(void* record, int32_t index);

}  // namespace cad
