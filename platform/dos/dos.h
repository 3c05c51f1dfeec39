// The DOS services the filters were written against, stood in for on Linux.
// Every routine is named after the DOS function it replaces; nothing above
// this layer calls POSIX directly.
#pragma once

#include <cstddef>
#include <cstdint>

// Function 06h: direct console output. The byte goes to standard output as is.
void dosConsoleOutput(uint8_t ch);
// Pushes pending console bytes to standard output (before a child runs, at exit).
void dosFlushConsole();

// Function 4Ch: end the process with the low 8 bits of the code. Pending console
// output is flushed and the registered exit hooks run first.
[[noreturn]] void dosTerminate(int code);
// Hooks run by dosTerminate, in the order they were added (at most 8).
void dosAddExitHook(void (*hook)());

// Function 30h: the version reported to the kernel (5.0).
struct DosVersion {
    uint8_t major;
    uint8_t minor;
};
DosVersion dosGetVersion();

// Functions 2Ah and 2Ch.
struct DosDate {
    uint16_t year;       // full year, 1980-2099
    uint8_t month;       // 1-12
    uint8_t day;         // 1-31
    uint8_t dayOfWeek;   // 0 = Sunday
};
struct DosTime {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
};
void dosGetDate(DosDate* date);
void dosGetTime(DosTime* time);

// Handles are the layer's own small numbers, never descriptors. 0 is kept for the
// link-mode sink; files get numbers from DOS_FIRST_FILE_HANDLE up.
constexpr int DOS_FIRST_FILE_HANDLE = 5;
constexpr int DOS_MAX_HANDLES = 250;

// Function 6Ch (extended open), read access, deny write, open only if it exists.
// A directory, a missing file or a lock held elsewhere gives -1.
int dosOpenRead(const char* path);
// Function 3Fh: bytes read (0 at the end), or -1.
int32_t dosRead(int handle, void* buffer, size_t count);
// Function 3Eh: 0, or -1.
int dosClose(int handle);
// Function 4Eh (find first, normal attributes): 0 and the size of a regular file
// (after following links) in *size; -1 when there is none.
int dosFindFirst(const char* path, uint32_t* size);
// Function 41h: removes a regular file or a symbolic link (never its target);
// anything else, or nothing there, gives -1.
int dosDelete(const char* path);
