// The DOS services the filters were written against, stood in for on Linux.
// Every routine is named after the DOS function it replaces; nothing above
// this layer calls POSIX directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Function 06h: direct console output. The byte goes to standard output as is.
void dosConsoleOutput(uint8_t ch);
// Pushes pending console bytes to standard output (before a child runs, at exit).
void dosFlushConsole();

// Function 4Ch: end the process with the low 8 bits of the code. Pending console
// output is flushed and the registered exit hooks run first.
[[noreturn]] void dosTerminate(int code);
// Hooks run by dosTerminate, in the order they were added (at most 8).
void dosAddExitHook(void (*hook)());

// Function 30h: the version reported to the kernel: 5.0, unless the setting
// QUORVEX_DOS_VERSION names another ("3.30", "2.11", "4.01": a major version from
// 2 up and one or two digits of minor version). A malformed setting is ignored
// with one line on standard error. Read once per run.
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

// ---- files ------------------------------------------------------------------
// Paths are DOS-like: '\' and '/' both separate, and each component is matched
// against what exists: the exact spelling first (no directory scan when it exists),
// else the one entry that differs from it in ASCII case only. Several case-only
// matches and no exact one: the name does not resolve (error 3). A name that
// matches no entry keeps its spelling, so a create makes it as given, and a create
// whose name matches an existing entry in any case replaces that entry.
//
// Sharing modes are advisory locks on regular files: deny write (reading) is
// flock(LOCK_SH|LOCK_NB), deny all (writing) flock(LOCK_EX|LOCK_NB); a lock held
// elsewhere fails the open with error 32 (sharing violation). Every descriptor the
// layer opens is close-on-exec.

// Function 59h error codes the layer reports.
constexpr uint16_t DOSERR_FILE_NOT_FOUND = 2;
constexpr uint16_t DOSERR_PATH_NOT_FOUND = 3;
constexpr uint16_t DOSERR_TOO_MANY_OPEN_FILES = 4;
constexpr uint16_t DOSERR_ACCESS_DENIED = 5;
constexpr uint16_t DOSERR_INVALID_HANDLE = 6;
constexpr uint16_t DOSERR_SHARING_VIOLATION = 32;
constexpr uint16_t DOSERR_FILE_EXISTS = 80;

// Function 6Ch open mode word (BX): access in bits 0-2, sharing in bits 4-6, and
// the flag that suppresses the critical-error prompt (always the case here).
constexpr uint16_t DOS_ACCESS_READ = 0x0000;
constexpr uint16_t DOS_ACCESS_WRITE = 0x0001;
constexpr uint16_t DOS_ACCESS_READ_WRITE = 0x0002;
constexpr uint16_t DOS_DENY_ALL = 0x0010;
constexpr uint16_t DOS_DENY_WRITE = 0x0020;
constexpr uint16_t DOS_NO_CRITICAL_ERROR = 0x2000;

// Function 6Ch action word (DX): what to do when the file exists (low nibble) and
// when it does not (high nibble).
constexpr uint16_t DOS_IF_EXISTS_FAIL = 0x00;
constexpr uint16_t DOS_IF_EXISTS_OPEN = 0x01;
constexpr uint16_t DOS_IF_EXISTS_REPLACE = 0x02;
constexpr uint16_t DOS_IF_MISSING_FAIL = 0x00;
constexpr uint16_t DOS_IF_MISSING_CREATE = 0x10;

// Function 6Ch attribute word (CX) for a file it creates. DOS_ATTR_PRIVATE is the
// layer's own: the file is created 0600 instead of 0666 less the umask.
constexpr uint16_t DOS_ATTR_NORMAL = 0x0000;
constexpr uint16_t DOS_ATTR_PRIVATE = 0x8000;

// Function 6Ch, extended open. A handle, or -1 with the error kept for function 59h.
// Read access: an existing file (symbolic links followed); a directory fails.
// Write access (write or read-write), by what the name holds now:
// - a regular file: IF_EXISTS_OPEN opens it; IF_EXISTS_REPLACE removes it once its
//   lock is had and creates the file anew (the DOS 4 way of replacing a file: open
//   deny-all, close, delete, create new, done here without letting the lock go);
// - a symbolic link: never written through; with IF_MISSING_CREATE or REPLACE the
//   link itself is removed and a file created in its place, else error 2;
// - a device or FIFO: opened for writing in place, never removed or truncated; a
//   FIFO nobody reads fails (error 5) instead of blocking;
// - a directory or a socket: error 5;
// - nothing: IF_MISSING_CREATE creates it.
// Files are created O_CREAT|O_EXCL|O_NOFOLLOW, 0666 less the umask or, with
// DOS_ATTR_PRIVATE, 0600.
int dosExtendedOpen(const char* path, uint16_t openMode, uint16_t action, uint16_t attribute);
// Functions 3Dh (open) and 3Ch (create), as the C run time's open calls them on
// DOS 2 and 3. openMode: access and sharing as for function 6Ch; sharing 0
// (compatibility mode, DOS 2) takes no lock. Flags:
constexpr uint16_t DOS_OPEN_CREATE = 0x0001;    // a missing file is created
constexpr uint16_t DOS_OPEN_TRUNCATE = 0x0002;  // an existing file is cut to 0 in place
constexpr uint16_t DOS_OPEN_APPEND = 0x0004;    // the position starts at the end
// Reading opens an existing file only. Writing opens an existing regular file in
// place: it keeps its inode and hard links, and is truncated only once its lock
// is had. A symbolic link is never written through (with DOS_OPEN_CREATE it gives
// way to a new file, else error 2); a device or FIFO is written in place; a
// directory or socket gives error 5. Created files as with dosExtendedOpen.
int dosOpen(const char* path, uint16_t openMode, uint16_t flags, uint16_t attribute);
// Function 5Bh, create new file: read-write, deny all. Fails (error 80) when the
// name holds anything already, a symbolic link included; never follows a link.
int dosCreateNew(const char* path, uint16_t attribute);
// Function 6Ch, read access, deny write, open only if it exists.
int dosOpenRead(const char* path);
// Function 3Fh: bytes read (0 at the end), or -1. Interrupted reads are retried.
int32_t dosRead(int handle, void* buffer, size_t count);
// Function 40h: bytes written, or -1. A count of 0 gives 0 and makes no system
// call; partial writes are continued; a full disk or quota gives the bytes written
// before it (0 when none); any other error gives -1.
int32_t dosWrite(int handle, const void* buffer, size_t count);
// Function 40h with a count of 0 (the DOS way to cut a file): the file ends at
// its current position. 0, or -1.
int dosSetEndOfFile(int handle);
// Function 42h: origin 0 start, 1 current, 2 end. The new position, or -1; a
// position below 0 or past 0x7FFFFFFF is refused and the position kept.
int32_t dosSeek(int handle, int32_t offset, int origin);
// Function 3Eh: 0, or -1.
int dosClose(int handle);
// Function 4Eh (find first, normal attributes): 0 and the size of a regular file
// (after following links) in *size; -1 when there is none. Names are literal:
// '*' and '?' are no wildcards.
int dosFindFirst(const char* path, uint32_t* size);
// Function 4300h (get attributes): 0x10 for a directory, 0x00 for anything else
// the name holds (a symbolic link is not followed); -1 when there is nothing.
int dosGetAttributes(const char* path);
// Function 41h: removes a regular file or a symbolic link (never its target);
// anything else, or nothing there, gives -1.
int dosDelete(const char* path);
// Function 56h: renames a regular file or a symbolic link; an existing target (in
// any case spelling) is refused, as DOS does. 0, or -1.
int dosRename(const char* from, const char* to);
// Function 60h (true name): the name on disk a path resolves to, by the rule
// above; false when the path is empty or a component is ambiguous.
bool dosResolvePath(const char* path, std::string& out);
// Function 59h: the error code of the last call that failed.
uint16_t dosGetExtendedError();
// Function 44h, subfunction 00h: bit 7 (0x80) set for a device or FIFO; -1 for a
// handle that is not open.
int dosGetDeviceInfo(int handle);

// ---- test switch ----------------------------------------------------------------
// For unit tests only: makes chosen calls fail, and fixes the clock. Nothing in a
// program sets it. Exec is function 4B00h (dosExecStart), Allocate a memory
// request of the layers above (dosTestAllocationFails).
//
// In a build with tests the setting QUORVEX_FAIL=KIND:N makes the N-th call of
// a kind fail once, as DOS fails it: open, read, write, seek, spawn and memory
// fail (-1, no memory), full writes nothing. QUORVEX_FAIL=count fails nothing.
// Either way the calls each kind made are written to standard error at exit
// ("QUORVEX_FAIL open=.. read=.. write=.. seek=.. spawn=.. memory=.."), and the
// setting is taken out of the environment, so that child programs run clean.
enum class DosCall : uint8_t { Open, Read, Write, Seek, Close, Delete, Rename, FindFirst, Exec, Allocate, Count };
enum class DosFailure : uint8_t {
    Error,  // the call fails (-1)
    Zero,   // Read: 0 bytes; Write: nothing written (a full disk)
    Short,  // Read and Write: half of the count (at least 1 byte short)
};
// After `skip` calls of that kind that go through (counting only calls on `handle`
// when it is not -1), the next `times` calls fail as `how`. One rule per kind.
void dosTestFailCall(DosCall call, uint32_t skip, DosFailure how, uint32_t times = 0xFFFFFFFFu,
                     int handle = -1);
// Counts a memory request and answers whether a failure rule takes it.
bool dosTestAllocationFails();
// Removes every failure rule and the fixed clock.
void dosTestReset();
// How many calls of that kind reached the system (or a failure rule) since the
// last reset.
uint32_t dosTestCallCount(DosCall call);
// Sees every buffer dosWrite is given (before any failure rule), with its count.
// Null clears it.
void dosTestObserveWrites(void (*observer)(int handle, const void* buffer, size_t count));
// Fixes what functions 2Ah and 2Ch answer; null clears it.
void dosTestSetClock(const DosDate* date, const DosTime* time);
// Fixes the version function 30h answers; null clears it.
void dosTestSetVersion(const DosVersion* version);
