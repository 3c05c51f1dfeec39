// File primitives and temporary names, and the dependent-file log (/RL=).
// A thin layer over the DOS layer (platform/dos/); -1 means failure
// throughout, and no primitive ends the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 8-byte date and time record, in this order.
struct DateTimeRecord {
    uint8_t dayOfWeek;   // 0 Sunday
    uint8_t year;        // year - 1980
    uint8_t month;       // 1-12
    uint8_t day;         // 1-31
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
};

// Open modes.
constexpr int OPEN_READ = 1;        // read
constexpr int OPEN_CREATE = 2;      // create or replace, read-write
constexpr int OPEN_READ_WRITE = 3;  // read-write, created when missing
constexpr int OPEN_APPEND = 4;      // as 3, then at the end
// Beyond the four modes of the file layer: a new private (0600) file, read-write,
// failing when anything (a file, a link) holds the name.
constexpr int OPEN_CREATE_NEW = 0x10;
// A new file for the user (read-write, the permissions mode 2 gives), failing when
// anything holds the name, in any case spelling; no link is followed or replaced.
// An existing name leaves DOSERR_FILE_EXISTS for dosGetExtendedError.
constexpr int OPEN_CREATE_NEW_NORMAL = 0x11;

// The size of the kernel's path work buffers, as the constant query answers it.
// Nothing here is cut to it: computed paths are std::string.
constexpr int PATH_WORK_SIZE = 128;
int getPathWorkSize();

// The link-mode sink: mode 2 of a name containing this, in link mode, gives handle 0.
constexpr const char* LINK_SINK_NAME = "viewer.on";
constexpr int LINK_SINK_HANDLE = 0;

// How many names makeTempName tries before it gives up with an empty name.
constexpr uint32_t TEMP_NAME_TRIES = 1000000;

int openFile(const char* path, int mode);
// A new file for reading and writing, created 0600 only when the name holds
// nothing (no link is followed or replaced). A handle, or -1; an existing name
// leaves DOSERR_FILE_EXISTS for dosGetExtendedError.
int createNewFile(const char* path);
int32_t readFile(int handle, void* buffer, uint32_t count);
int32_t writeFile(int handle, const void* buffer, uint32_t count);
int32_t seekFile(int handle, int32_t offset, int origin);
int closeFile(int handle);
// The file ends at its current position (not in the Part; the stream cuts its
// output with it after a take-back into a written block). 0, or -1.
int setEndOfFile(int handle);
int deleteFile(const char* path);
// 0, or -1 (the old name missing, or the new one taken in any case spelling).
int renameFile(const char* from, const char* to);
int getDateTime(DateTimeRecord* record);
uint32_t getFileSize(const char* path);
int checkFileExists(const char* path);

void* allocRaw(size_t count);
void freeRaw(void* address);

// Part 0: the last component up to its first '.'; 1: the directory, up to and
// including the last '\', '/' or ':'; 2: the text after the last '.' of the last
// component. 0 (-1 for a null path, output empty).
int splitPath(std::string& output, const char* path, int part);
// Appends the directory, the name and, when not empty, "." and the extension (each
// when given) to the text already in output. 0.
int joinPath(const char* directory, const char* name, const char* extension, std::string& output);
// Reverses the text in place; the number of swaps.
int reverseString(char* text);
int reverseString(std::string& text);
// Note the argument order. 0.
int copyString(const char* source, std::string& destination);

// A new temporary name in the path's directory: "ZT", six digits, ".TMP". 0; after
// TEMP_NAME_TRIES names that are all taken, output is empty and the result -1.
// A file that openFile creates under a name made here is created 0600.
int makeTempName(const char* path, std::string& output);

// A new temporary file beside the path, created here and now (0600, no link
// followed): a name someone else takes first only makes the next one tried,
// up to 100 names. The handle and its name, or -1 and an empty name.
int createTempFile(const char* path, std::string& name);

// Forgets the names makeTempName handed out (the files stay as they are).
void forgetTempNames();

int addExtraFile(const char* name);
int deleteExtraFiles();

// /RL=: appends the name, its NUL, the kind's word and CR LF to the log. 0.
int logDependentFile(const char* name, int kind);

// Forgets the temporary-name counter, the names made and the extra-file list (the
// list's nodes live on the tracked heap, which resetKernelState frees).
void resetFileState();
