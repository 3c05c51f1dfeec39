// File primitives and temporary names over the DOS layer, and the
// dependent-file log (/RL=).
#include "kernel/conversion_local.h"
#include "kernel/files.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "kernel/kernel.h"
#include "platform/dos/dos.h"
#ifdef QUORVEX_LIBRARY_BUILD
#include "windll/kernel_services.h"
#endif

namespace {

// A list node allocated as one block with its name stored in place: the text runs on past the
// one-element array, so the block must be sized from the name's length and the node must not be
// copied by value.
struct ExtraFileNode {
    ExtraFileNode* next;
    char name[1];  // the name and its NUL
};

// State that lasts from one call to the next within a conversion. The counter counts only once
// counterSet is true, and the two list pointers are both null or both set, with extraTail at the
// last node.
struct FileState {
    bool counterSet = false;
    uint32_t counter = 0;
    std::unordered_set<std::string> madeNames;  // what makeTempName handed out
    ExtraFileNode* extraHead = nullptr;
    ExtraFileNode* extraTail = nullptr;
};
CONVERSION_LOCAL FileState files;

// The colon counts as a separator so that a drive-relative path such as "C:A.WP" splits after the
// drive.
bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The position after the last '\', '/' or ':'; 0 when there is none.
size_t afterLastSeparator(const char* path) {
    // The result is one past the separator, so it serves both as the length of the directory part
    // and as the offset of the last component: "C:\DOC\A.WP" gives 7. The path must not be null.
    size_t p = 0;
    for (size_t i = 0; path[i]; ++i)
        if (isSeparator(path[i])) p = i + 1;
    return p;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The names are one file on DOS: ASCII case and the two separators do not count.
bool sameDosName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Both separators are folded to '/' and letters to lower case before the comparison, so
        // "C:\TMP\a" and "c:/tmp/A" are equal.
        char x = a[i] == '\\' ? '/' : lowerAscii(a[i]);
        char y = b[i] == '\\' ? '/' : lowerAscii(b[i]);
        if (x != y) return false;
    }
    return true;
}

#ifndef QUORVEX_LIBRARY_BUILD
// How each mode opens on DOS 4 and later: extended opens.
int openDos4(const char* path, int mode, uint16_t attribute) {
    const uint16_t readWrite = DOS_ACCESS_READ_WRITE | DOS_DENY_ALL | DOS_NO_CRITICAL_ERROR;  // 0x2012
    switch (mode) {
    // Reading denies others only writing, so several readers can share the file; the modes that
    // write deny all access.
    case OPEN_READ:  // 0x2020, open only if it exists
        return dosExtendedOpen(path, DOS_ACCESS_READ | DOS_DENY_WRITE | DOS_NO_CRITICAL_ERROR,
                               DOS_IF_EXISTS_OPEN | DOS_IF_MISSING_FAIL, attribute);
    case OPEN_CREATE:
        // Open deny-all, close, delete and create new, as one layer call that
        // keeps the old file's lock until it is gone.
        return dosExtendedOpen(path, readWrite, DOS_IF_EXISTS_REPLACE | DOS_IF_MISSING_CREATE, attribute);
    case OPEN_READ_WRITE:
        return dosExtendedOpen(path, readWrite, DOS_IF_EXISTS_OPEN | DOS_IF_MISSING_CREATE, attribute);
    case OPEN_APPEND: {
        int h = dosExtendedOpen(path, readWrite, DOS_IF_EXISTS_OPEN | DOS_IF_MISSING_CREATE, attribute);
        // Only a handle whose device information is 0 is moved to its end. When that seek fails
        // the handle is closed first, since the caller gets just -1 and could not close it.
        if (h >= 0 && dosGetDeviceInfo(h) == 0 && dosSeek(h, 0, 2) < 0) {
            dosClose(h);
            return -1;
        }
        return h;
    }
    default:
        return -1;
    }
}

// DOS 2 and 3: the C run time's open. DOS 3 opens with the sharing modes of
// the table (deny write to read, deny all to write); DOS 2 knows no sharing.
// A create truncates an existing file in place.
int openDos2Or3(const char* path, int mode, uint16_t attribute, bool sharing) {
    // Without sharing, the deny bits are left at zero and only the access mode goes to the open
    // call.
    const uint16_t reading = DOS_ACCESS_READ | (sharing ? DOS_DENY_WRITE : 0);
    const uint16_t writing = DOS_ACCESS_READ_WRITE | (sharing ? DOS_DENY_ALL : 0);
    auto create = [&] { return dosOpen(path, writing, DOS_OPEN_CREATE | DOS_OPEN_TRUNCATE, attribute); };
    int h;
    switch (mode) {
    case OPEN_READ:
        return dosOpen(path, reading, 0, attribute);
    case OPEN_CREATE:
        return create();
    // The plain open comes first because create() truncates: a file that opens keeps its contents,
    // and the create is the fallback when the open fails.
    case OPEN_READ_WRITE:
        h = dosOpen(path, writing, 0, attribute);
        return h >= 0 ? h : create();
    case OPEN_APPEND:
        h = dosOpen(path, writing, DOS_OPEN_APPEND, attribute);
        return h >= 0 ? h : create();
    default:
        return -1;
    }
}

// The DOS major version decides how a file is opened. Scratch files are
// always made new and private, whatever the version.
int openByDosVersion(const char* path, int mode) {
    // The set is searched by exact text, so a temporary file gets the private attribute only if
    // the caller passes the name just as makeTempName wrote it, with the same case and separators.
    const uint16_t attribute = files.madeNames.count(path) ? DOS_ATTR_PRIVATE : DOS_ATTR_NORMAL;
    // The two create-new modes are settled before the version is looked at, so openDos4 and
    // openDos2Or3 see only the four ordinary modes and return -1 for anything else.
    if (mode == OPEN_CREATE_NEW)
        return dosExtendedOpen(path, DOS_ACCESS_READ_WRITE | DOS_DENY_ALL | DOS_NO_CRITICAL_ERROR,
                               DOS_IF_EXISTS_FAIL | DOS_IF_MISSING_CREATE, DOS_ATTR_PRIVATE);
    if (mode == OPEN_CREATE_NEW_NORMAL) return dosCreateNew(path, DOS_ATTR_NORMAL);
    DosVersion version = dosGetVersion();
    if (version.major >= 4) return openDos4(path, mode, attribute);
    return openDos2Or3(path, mode, attribute, version.major == 3);
}
#endif

}  // namespace

// Assigning a fresh state drops the list pointers without freeing the nodes. The next makeTempName
// call seeds its counter from the clock again.
void resetFileState() { files = FileState{}; }

int getPathWorkSize() { return PATH_WORK_SIZE; }

#ifdef QUORVEX_LIBRARY_BUILD
// The library's file layer serves every primitive. A name made by makeTempName,
// and a scratch file, open as a temporary (kind 3) for the clean-up at the end.
namespace {
constexpr int KIND_TEMPORARY = 3;
int kindOf(const char* path) { return files.madeNames.count(path) ? KIND_TEMPORARY : 0; }
}  // namespace

// The name must be free for both create-new modes. The existence check returns 0 for a name that
// exists, hence the refusal on 0, and it has to come before OPEN_CREATE, which would replace the
// file.
int openFile(const char* path, int mode) {
    if (path == nullptr) return -1;
    if (mode == OPEN_CREATE_NEW) return createNewFile(path);
    if (mode == OPEN_CREATE_NEW_NORMAL) return dllFileExists(path) == 0 ? -1 : dllOpenFile(path, OPEN_CREATE, 0);
    return dllOpenFile(path, mode, kindOf(path));
}

int createNewFile(const char* path) {
    if (path == nullptr || dllFileExists(path) == 0) return -1;
    return dllOpenFile(path, OPEN_CREATE, KIND_TEMPORARY);
}

int32_t readFile(int handle, void* buffer, uint32_t count) {
    if (buffer == nullptr) return -1;
    return dllReadFile(handle, buffer, count);
}

int32_t writeFile(int handle, const void* buffer, uint32_t count) {
    // The zero count is tested before the buffer, so an empty write succeeds even with a null
    // pointer, while readFile refuses a null buffer whatever the count.
    if (count == 0) return 0;
    if (buffer == nullptr) return -1;
    return dllWriteFile(handle, buffer, count);
}

int32_t seekFile(int handle, int32_t offset, int origin) { return dllSeekFile(handle, offset, origin); }
int closeFile(int handle) { return dllCloseFile(handle); }
int setEndOfFile(int handle) { return dllSetEndOfFile(handle); }
int deleteFile(const char* path) { return path ? dllDeleteFile(path) : -1; }
int renameFile(const char* from, const char* to) { return dllRenameFile(from, to); }
int getDateTime(DateTimeRecord* record) { return dllGetDateTime(record); }
uint32_t getFileSize(const char* path) { return path ? dllGetFileSize(path) : 0; }
int checkFileExists(const char* path) { return path ? dllFileExists(path) : -1; }
void* allocRaw(size_t count) { return dllAllocBlock(count); }
void freeRaw(void* address) { dllFreeBlock(address); }
#else
int openFile(const char* path, int mode) {
    if (path == nullptr) return -1;
    // In link mode a create of any path containing the sink name opens nothing and yields the sink
    // handle. The primitives below test for that handle first, so it never reaches DOS as a real
    // handle 0.
    if (mode == OPEN_CREATE && kernelState.options.linkMode && std::strstr(path, LINK_SINK_NAME))
        return LINK_SINK_HANDLE;
    return openByDosVersion(path, mode);
}

int createNewFile(const char* path) {
    if (path == nullptr) return -1;
    return dosCreateNew(path, DOS_ATTR_PRIVATE);
}

int32_t readFile(int handle, void* buffer, uint32_t count) {
    if (handle == LINK_SINK_HANDLE || buffer == nullptr) return -1;
    return dosRead(handle, buffer, count);
}

int32_t writeFile(int handle, const void* buffer, uint32_t count) {
    if (handle == LINK_SINK_HANDLE) return -1;
    // An empty write ends here because a DOS write of zero bytes is not neutral: it sets the end
    // of the file at the current position.
    if (count == 0) return 0;
    if (buffer == nullptr) return -1;
    return dosWrite(handle, buffer, count);
}

int32_t seekFile(int handle, int32_t offset, int origin) {
    if (handle == LINK_SINK_HANDLE) return -1;
    return dosSeek(handle, offset, origin);
}

int closeFile(int handle) {
    // Closing the sink succeeds in link mode, though reads, writes and seeks on it fail; outside
    // link mode handle 0 is refused.
    if (handle == LINK_SINK_HANDLE) return kernelState.options.linkMode ? 0 : -1;
    return dosClose(handle);
}

int setEndOfFile(int handle) {
    if (handle == LINK_SINK_HANDLE) return -1;
    return dosSetEndOfFile(handle);
}

int deleteFile(const char* path) { return dosDelete(path); }

int renameFile(const char* from, const char* to) { return dosRename(from, to); }

int getDateTime(DateTimeRecord* record) {
    DosDate d;
    DosTime t;
    dosGetDate(&d);
    dosGetTime(&t);
    record->dayOfWeek = d.dayOfWeek;
    // The year is stored as an offset so that it fits a byte: 2024 becomes 44.
    record->year = static_cast<uint8_t>(d.year - 1980);
    record->month = d.month;
    record->day = d.day;
    record->hour = t.hour;
    record->minute = t.minute;
    record->second = t.second;
    record->hundredths = t.hundredths;
    return 0;
}

// A missing file and an empty one both give 0; checkFileExists tells them apart.
uint32_t getFileSize(const char* path) {
    uint32_t size = 0;
    return dosFindFirst(path, &size) == 0 ? size : 0;
}

// The result follows the 0-for-success convention, so 0 means the file is there; do not use it as
// a truth value.
int checkFileExists(const char* path) { return dosFindFirst(path, nullptr) == 0 ? 0 : -1; }

void* allocRaw(size_t count) { return std::malloc(count); }

void freeRaw(void* address) { std::free(address); }
#endif

// For "C:\DOC\A.B.WP" part 0 gives "A", part 1 "C:\DOC\" and part 2 "WP". The output is cleared
// before the path is read, so path must not point into output. An unknown part leaves it empty and
// still returns 0.
int splitPath(std::string& output, const char* path, int part) {
    output.clear();
    if (path == nullptr) return -1;
    size_t last = afterLastSeparator(path);
    const char* component = path + last;
    switch (part) {
    case 0: {
        const char* dot = std::strchr(component, '.');
        output.assign(component, dot ? static_cast<size_t>(dot - component) : std::strlen(component));
        break;
    }
    case 1:
        output.assign(path, last);
        break;
    case 2:
        if (const char* dot = std::strrchr(component, '.')) output = dot + 1;
        break;
    default:
        break;
    }
    return 0;
}

// No separator is put between directory and name, so the directory must end in its own, as part 1
// of splitPath does. Clear output first unless its text is meant as a prefix.
int joinPath(const char* directory, const char* name, const char* extension, std::string& output) {
    if (directory) output += directory;
    if (name) output += name;
    if (extension && *extension) {
        output += '.';
        output += extension;
    }
    return 0;
}

int reverseString(char* text) {
    if (text == nullptr) return 0;
    size_t n = std::strlen(text);
    int swaps = 0;
    // Here j is one past the character to swap, so an empty text needs no special case with
    // unsigned indexes. "abcd" takes 2 swaps and "abc" 1, the middle character staying put.
    for (size_t i = 0, j = n; i + 1 < j; ++i, --j, ++swaps) {
        char c = text[i];
        text[i] = text[j - 1];
        text[j - 1] = c;
    }
    return swaps;
}

int reverseString(std::string& text) {
    int swaps = 0;
    for (size_t i = 0, j = text.size(); i + 1 < j; ++i, --j, ++swaps) std::swap(text[i], text[j - 1]);
    return swaps;
}

int copyString(const char* source, std::string& destination) {
    destination = source ? source : "";
    return 0;
}

// Names are numbered from a counter that is seeded once from the clock and then goes on counting.
// At 12 minutes 34 seconds the seed is 12 * 256 + 34 = 3106, so "C:\DOC\A.WP" first gives
// "C:\DOC\ZT003106.TMP". The file itself is not created here.
int makeTempName(const char* path, std::string& output) {
    if (!files.counterSet) {
        DateTimeRecord now;
        getDateTime(&now);
        files.counter = static_cast<uint32_t>(now.minute) * 256u + now.second;
        files.counterSet = true;
    }
    std::string p = path ? path : "";
    std::string name = p.substr(0, afterLastSeparator(p.c_str())) + "ZT";
    const size_t stem = name.size();
    // The configured intermediate name is skipped even when no such file exists yet, so a
    // temporary file cannot take its place.
    const std::string& intermediate = kernelState.options.intermediateName;
    for (uint32_t tries = 0; tries < TEMP_NAME_TRIES; ++tries) {
        // The counter moves on for rejected names too, so the next call does not try them again.
        // The remainder keeps the number within six digits.
        uint32_t value = files.counter++ % 1000000u;
        char digits[7];
        // The digits are filled from the right, which leaves leading zeros for small numbers.
        for (int i = 5; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        digits[6] = '\0';
        name.resize(stem);
        name += digits;
        name += ".TMP";
        // Beyond the Part's find-first (regular files only), any entry of that name
        // (a directory, a link, a device) makes the name taken.
        if (!sameDosName(name, intermediate) && checkFileExists(name.c_str()) != 0 &&
            dosGetAttributes(name.c_str()) < 0) {
            output = name;
            // Remembering the name is what later makes openFile treat a file created under it as
            // temporary or private.
            files.madeNames.insert(name);
            return 0;
        }
    }
    output.clear();
    return -1;
}

// makeTempName only finds a name that looks free; createNewFile then claims it and fails if it was
// taken in between.
int createTempFile(const char* path, std::string& name) {
    constexpr int NAME_CLASHES = 100;
    for (int clash = 0; clash < NAME_CLASHES; ++clash) {
        if (makeTempName(path, name) != 0) break;
        int h = createNewFile(name.c_str());
        if (h >= 0) return h;
        // Only a name clash is worth another try. Any other error would most likely meet the next
        // name too, so the loop ends.
        if (dosGetExtendedError() != DOSERR_FILE_EXISTS) break;
    }
    name.clear();
    return -1;
}

// After this, openFile treats the forgotten names like ordinary ones.
void forgetTempNames() { files.madeNames.clear(); }

int addExtraFile(const char* name) {
    if (name == nullptr) return 0;
    size_t n = std::strlen(name);
    // The node's size already includes one character, which leaves room for the NUL after the n
    // characters of the name.
    auto* node = static_cast<ExtraFileNode*>(allocTracked(sizeof(ExtraFileNode) + n));
    if (node == nullptr) return 0;
    node->next = nullptr;
    std::memcpy(node->name, name, n + 1);
    // Appending at the tail keeps the files in the order they were added.
    if (files.extraTail) files.extraTail->next = node;
    else files.extraHead = node;
    files.extraTail = node;
    return 0;
}

int deleteExtraFiles() {
    // The nodes stay in the list, so a second call walks them again and skips the files already
    // gone. A failed deletion is ignored.
    for (ExtraFileNode* n = files.extraHead; n; n = n->next)
        if (checkFileExists(n->name) == 0) deleteFile(n->name);
    return 0;
}

// The log is opened and closed for each entry, so entries add up at its end. Name "A.TIF" with
// kind 2 writes 15 bytes: the name and its NUL, "graphic", CR and LF. A log that cannot be opened
// is passed over, and the result is still 0.
int logDependentFile(const char* name, int kind) {
    const KernelOptions& o = kernelState.options;
    if (!o.dependentLogGiven || name == nullptr) return 0;
    static const char* const words[] = {"",     "ole",        "graphic",    "stylesheet", "text",
                                        "spreadsheet", "formatting", "footnote", "dependent"};
    // A kind outside 0 to 8 is logged as "?" rather than read past the table.
    const char* word = (kind >= 0 && kind <= 8) ? words[kind] : "?";
    int h = openFile(o.dependentLogPath.c_str(), OPEN_APPEND);
    if (h < 0) return 0;
    writeFile(h, name, static_cast<uint32_t>(std::strlen(name) + 1));
    writeFile(h, word, static_cast<uint32_t>(std::strlen(word)));
    writeFile(h, "\r\n", 2);
    closeFile(h);
    return 0;
}
