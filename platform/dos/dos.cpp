/*
 * Provides DOS-style console, file, clock and version calls on top of POSIX, with small integer
 * handles standing for descriptors. A path goes through resolvePath and then an open helper, and a
 * successful open ends in allocateHandle; later calls find the descriptor in the handle table. A
 * failing file call as a rule leaves a DOS error code in lastError and answers -1. Calls that
 * tests can make fail ask failureFor, which counts them and applies the rule for their kind.
 * Console text waits in a buffer until that is full, is flushed, or dosTerminate runs.
 */
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct ConsoleBuffer {
    uint8_t bytes[4096];
    size_t used = 0;
};
ConsoleBuffer console;

// Constant-initialised, so static initialisers in other source files can add hooks before main.
// There is room for eight; dosAddExitHook does not register more.
void (*exitHooks[8])() = {};
int exitHookCount = 0;

// ---- handles ------------------------------------------------------------------
enum class HandleKind : uint8_t { Closed, File, Device };

// A regular file's position is kept here and its reads and writes go to that
// position, so a seek costs no system call; the descriptor's own offset is not
// used (every descriptor is private to this process: close-on-exec, no copies).
struct HandleEntry {
    // A closed entry has fd -1, which is how descriptorOf recognises it without looking at the
    // kind.
    int fd = -1;
    HandleKind kind = HandleKind::Closed;
    off_t position = 0;
};
HandleEntry handles[DOS_MAX_HANDLES];
// A successful call does not clear this, so it has a meaning only right after a call that answered
// failure.
uint16_t lastError = 0;

int fail(uint16_t error) {
    lastError = error;
    return -1;
}

// Takes over fd in either case: the lowest free handle holds it from now on, or, with the table
// full, it is closed here. Callers must not close it themselves after this call.
int allocateHandle(int fd, HandleKind kind) {
    for (int h = DOS_FIRST_FILE_HANDLE; h < DOS_MAX_HANDLES; ++h) {
        if (handles[h].kind == HandleKind::Closed) {
            handles[h] = HandleEntry{fd, kind, 0};
            return h;
        }
    }
    ::close(fd);
    return fail(DOSERR_TOO_MANY_OPEN_FILES);
}

// Handles that are out of range and handles that are closed both give -1. The public calls make
// this check before they index the table with the handle.
int descriptorOf(int handle) {
    if (handle < DOS_FIRST_FILE_HANDLE || handle >= DOS_MAX_HANDLES) return -1;
    return handles[handle].fd;
}

// ---- test switch ----------------------------------------------------------------
struct FailureRule {
    bool active = false;
    // The first skip matching calls pass, the next times calls fail, and later ones pass again.
    // With skip 2 and times 1, the third matching call fails and the fourth succeeds.
    uint32_t skip = 0;
    uint32_t times = 0;
    DosFailure how = DosFailure::Error;
    // A negative value makes the rule match calls on any handle.
    int handle = -1;
};
struct TestSwitch {
    FailureRule rules[static_cast<int>(DosCall::Count)];
    uint32_t calls[static_cast<int>(DosCall::Count)] = {};
    void (*writeObserver)(int, const void*, size_t) = nullptr;
    bool clockFixed = false;
    bool versionFixed = false;
    DosVersion version{5, 0};
    DosDate date{};
    DosTime time{};
};
TestSwitch testSwitch;

#ifdef QUORVEX_FAULT_SWITCH
// The fault setting of a build with tests (dos.h).
struct FaultKind {
    const char* name;
    DosCall call;
    DosFailure how;
};
constexpr FaultKind faultKinds[] = {
    {"open", DosCall::Open, DosFailure::Error},   {"read", DosCall::Read, DosFailure::Error},
    {"write", DosCall::Write, DosFailure::Error}, {"full", DosCall::Write, DosFailure::Zero},
    {"seek", DosCall::Seek, DosFailure::Error},   {"spawn", DosCall::Exec, DosFailure::Error},
    {"memory", DosCall::Allocate, DosFailure::Error},
};

void reportCallCounts() {
    const uint32_t* c = testSwitch.calls;
    std::fprintf(stderr, "QUORVEX_FAIL open=%u read=%u write=%u seek=%u spawn=%u memory=%u\n",
                 c[static_cast<int>(DosCall::Open)], c[static_cast<int>(DosCall::Read)],
                 c[static_cast<int>(DosCall::Write)], c[static_cast<int>(DosCall::Seek)],
                 c[static_cast<int>(DosCall::Exec)], c[static_cast<int>(DosCall::Allocate)]);
}

void loadFaultSetting() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    const char* text = std::getenv("QUORVEX_FAIL");
    if (text == nullptr) return;
    // Copied before the variable is removed, because unsetenv may invalidate the pointer from
    // getenv. Removing it keeps the setting out of the environment that child processes inherit.
    std::string setting = text;
    ::unsetenv("QUORVEX_FAIL");
    std::atexit(reportCallCounts);
    const size_t colon = setting.find(':');
    // Without a colon no rule is set, but the counts are still printed at exit, since the report
    // is registered above.
    if (colon == std::string::npos) return;
    const std::string kind = setting.substr(0, colon);
    // The number counts calls from 1 while a rule counts calls to skip, hence n - 1 below:
    // "write:3" lets two writes pass and fails the third.
    const unsigned long n = std::strtoul(setting.c_str() + colon + 1, nullptr, 10);
    for (const FaultKind& k : faultKinds)
        if (kind == k.name && n >= 1 && n <= 0xFFFFFFFFul) dosTestFailCall(k.call, static_cast<uint32_t>(n - 1), k.how, 1);
}
#else
void loadFaultSetting() {}
#endif

// Counts the call and answers whether a failure rule takes it (and how).
bool failureFor(DosCall call, int handle, DosFailure* how) {
    // Comes before the counting, so a rule from the environment can already take the very first
    // call.
    loadFaultSetting();
    int k = static_cast<int>(call);
    ++testSwitch.calls[k];
    FailureRule& r = testSwitch.rules[k];
    if (!r.active) return false;
    // A call on another handle is counted above but uses up neither skip nor times.
    if (r.handle >= 0 && r.handle != handle) return false;
    if (r.skip > 0) {
        --r.skip;
        return false;
    }
    if (r.times == 0) return false;
    --r.times;
    *how = r.how;
    return true;
}

// ---- DOS-like paths ---------------------------------------------------------------
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the letters A to Z are folded; other bytes must match exactly. The loop ends with the
// shorter string, and the last comparison then rejects a mere prefix.
bool sameIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    return *a == *b;
}

// Resolves a DOS-like path to the name of what exists, component by component.
// False (with the error kept) when the path is empty or a component is ambiguous.
bool resolvePath(const char* path, std::string& out) {
    out.clear();
    if (path == nullptr || *path == '\0') {
        lastError = DOSERR_FILE_NOT_FOUND;
        return false;
    }
    // With a directory Data that holds Log.txt, and no entry spelled as typed, data\LOG.TXT first
    // becomes data/LOG.TXT, then Data, then Data/Log.txt. Runs of separators count as one.
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    size_t i = 0;
    if (p[0] == '/') {
        out = "/";
        while (i < p.size() && p[i] == '/') ++i;
    }
    bool scanning = true;  // once a component is missing, the rest are taken as given
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string component = p.substr(i, j - i);
        i = j;
        while (i < p.size() && p[i] == '/') ++i;
        if (component.empty()) continue;
        // dir is the prefix resolved so far and is what gets searched; base marks where the new
        // component begins, so that a match replaces just that part of out.
        std::string dir = out;
        if (!out.empty() && out.back() != '/') out += '/';
        size_t base = out.size();
        out += component;
        if (!scanning || component == "." || component == "..") continue;
        struct stat st;
        // An entry spelled exactly as typed wins at once, even if others differ from it only in
        // case. Ambiguity can therefore arise only when the exact spelling is missing.
        if (::lstat(out.c_str(), &st) == 0) continue;
        // Errors such as a forbidden directory do not fail the resolution. The rest is taken as
        // typed, and the caller's own system call then meets the error and reports it.
        if (errno != ENOENT) {
            scanning = false;
            continue;
        }
        DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
        if (d == nullptr) {
            scanning = false;
            continue;
        }
        int matches = 0;
        std::string found;
        while (struct dirent* e = ::readdir(d)) {
            if (sameIgnoringCase(e->d_name, component.c_str())) {
                if (++matches == 1) found = e->d_name;
            }
        }
        ::closedir(d);
        // With both LOG.txt and log.TXT present, a request for Log.txt is refused, because
        // choosing one would depend on the order in which the directory lists them.
        if (matches > 1) {
            lastError = DOSERR_PATH_NOT_FOUND;
            return false;
        }
        if (matches == 1) out.replace(base, std::string::npos, found);
        else scanning = false;
    }
    // The loop swallows separators, so a trailing one is put back here; the system calls then
    // still see that a directory was asked for.
    if (p.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    if (out.empty()) out = ".";
    return true;
}

// Maps errno to the nearest DOS code. Whatever has no closer match, such as EACCES or EIO, is
// reported as access denied.
uint16_t errorOf(int e) {
    switch (e) {
    case ENOENT: return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DOSERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOSERR_TOO_MANY_OPEN_FILES;
    case EWOULDBLOCK: return DOSERR_SHARING_VIOLATION;
    case EEXIST: return DOSERR_FILE_EXISTS;
    default: return DOSERR_ACCESS_DENIED;
    }
}

// The callers want O_NONBLOCK for the open alone. Without this step a read from an empty FIFO
// could fail with EAGAIN where it should wait for data.
void clearNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Takes the sharing lock of a regular file; false (descriptor closed) when it is
// held elsewhere.
bool takeLock(int fd, int kind) {
    // The lock belongs to this open of the file and goes when the descriptor is closed. A second
    // open within the same process conflicts as well. LOCK_NB turns a conflict into an immediate
    // error instead of a wait.
    if (::flock(fd, kind | LOCK_NB) == 0) return true;
    // Set before the close, which may change errno. A lock held elsewhere becomes a sharing
    // violation, and any other failure becomes access denied.
    lastError = errorOf(errno == EWOULDBLOCK ? EWOULDBLOCK : EACCES);
    ::close(fd);
    return false;
}

// Reading: lockKind LOCK_SH (deny write) or 0 (no sharing rule, the DOS 2 way).
int openForReading(const std::string& name, int lockKind = LOCK_SH) {
    struct stat st;
    // stat follows symbolic links, so reading through a link works, while the writing paths use
    // lstat and treat the link itself.
    if (::stat(name.c_str(), &st) != 0) return fail(errorOf(errno));
    if (S_ISDIR(st.st_mode)) return fail(DOSERR_ACCESS_DENIED);
    // Non-blocking open, so a FIFO without a writer cannot hang us.
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errorOf(errno));
    // The name may refer to something else since the stat above, so the opened descriptor is
    // examined again. From here on st describes what was really opened, which decides about the
    // lock and the handle kind.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(DOSERR_ACCESS_DENIED);
    }
    bool regular = S_ISREG(st.st_mode);
    if (regular && lockKind != 0 && !takeLock(fd, lockKind)) return -1;
    clearNonBlocking(fd);
    return allocateHandle(fd, regular ? HandleKind::File : HandleKind::Device);
}

int createFile(const std::string& name, uint16_t attribute, int lockKind = LOCK_EX) {
    // A private file can be read and written by its owner alone; for others the process's umask
    // narrows 0666 further.
    mode_t mode = (attribute & DOS_ATTR_PRIVATE) ? 0600 : 0666;
    // O_EXCL fails if anything holds the name, a dangling symbolic link included, so this never
    // opens or empties an existing file.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(errorOf(errno));
    if (lockKind != 0 && !takeLock(fd, lockKind)) return -1;
    return allocateHandle(fd, HandleKind::File);
}

// A device or FIFO, written in place.
int openDevice(const std::string& name, const struct stat& st) {
    int fd;
    if (S_ISFIFO(st.st_mode)) {
        // Without a reader this fails (ENXIO) instead of blocking.
        fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } else {
        fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        // A device that may be written but not read refuses O_RDWR with EACCES, so it is tried
        // again for writing only.
        if (fd < 0 && errno == EACCES)
            fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) return fail(DOSERR_ACCESS_DENIED);
    struct stat now;
    // The inode and device numbers must match the caller's lstat; otherwise the name was given to
    // another object between the two calls, and that object is left alone.
    if (::fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        ::close(fd);
        return fail(DOSERR_ACCESS_DENIED);
    }
    clearNonBlocking(fd);
    return allocateHandle(fd, HandleKind::Device);
}

// Opens for writing the regular file that lstat found as st, if the name still
// holds it, and takes its lock (lockKind 0: none). The descriptor, or -1.
int openRegularFile(const std::string& name, const struct stat& st, int lockKind) {
    // The open does not truncate, so the contents stay untouched until the identity check and the
    // lock have succeeded.
    int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errorOf(errno));
    struct stat now;
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev) {
        ::close(fd);
        return fail(DOSERR_ACCESS_DENIED);
    }
    if (lockKind != 0 && !takeLock(fd, lockKind)) return -1;
    clearNonBlocking(fd);
    return fd;
}

int openForWriting(const std::string& name, uint16_t action, uint16_t attribute) {
    // The high hexadecimal digit of action says what to do about a missing file, the low digit
    // what to do about an existing one. The lstat below then picks the case: missing, link, device
    // or regular file.
    bool create = (action & 0xF0) == DOS_IF_MISSING_CREATE;
    uint16_t ifExists = action & 0x0F;
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(errorOf(errno));
        if (!create) return fail(DOSERR_FILE_NOT_FOUND);
        return createFile(name, attribute);
    }
    if (S_ISLNK(st.st_mode)) {
        // Never written through: the link itself gives way to a new file, unless
        // the caller wants a name that nothing holds yet.
        if (ifExists == DOS_IF_EXISTS_FAIL) return fail(DOSERR_FILE_EXISTS);
        if (!create && ifExists != DOS_IF_EXISTS_REPLACE) return fail(DOSERR_FILE_NOT_FOUND);
        // ENOENT means the link has gone already, which is just as good. Should something new take
        // the name before createFile, its O_EXCL makes the call fail.
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) return fail(errorOf(errno));
        return createFile(name, attribute);
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
        if (ifExists == DOS_IF_EXISTS_FAIL) return fail(DOSERR_FILE_EXISTS);
        return openDevice(name, st);
    }
    if (!S_ISREG(st.st_mode)) return fail(DOSERR_ACCESS_DENIED);
    if (ifExists == DOS_IF_EXISTS_FAIL) return fail(DOSERR_FILE_EXISTS);
    // The exclusive lock is asked for before the entry is touched, so a file that another holder
    // has locked is neither replaced nor opened and the caller gets a sharing violation.
    int fd = openRegularFile(name, st, LOCK_EX);
    if (fd < 0) return -1;
    if (ifExists == DOS_IF_EXISTS_OPEN) return allocateHandle(fd, HandleKind::File);
    // Replace: remove the entry while the lock is held, if it is still this file.
    struct stat entry;
    if (::lstat(name.c_str(), &entry) != 0 || entry.st_ino != st.st_ino || entry.st_dev != st.st_dev ||
        ::unlink(name.c_str()) != 0) {
        ::close(fd);
        return fail(DOSERR_ACCESS_DENIED);
    }
    ::close(fd);
    // The name now gets a new inode with a lock of its own. Other hard links, and descriptors
    // still open on the old file, keep the old contents.
    return createFile(name, attribute);
}

// The lock a sharing mode asks for: deny all and deny write take the file's lock
// for the handle's life; compatibility mode (0) takes none.
int lockOfSharing(uint16_t openMode, bool writing) {
    // The mask isolates the sharing bits of the mode. Readers that deny writing can share a lock
    // among themselves, while a writer needs the exclusive one because its own lock must keep out
    // those readers and other writers.
    switch (openMode & 0x70) {
    case DOS_DENY_ALL: return LOCK_EX;
    case DOS_DENY_WRITE: return writing ? LOCK_EX : LOCK_SH;
    default: return 0;
    }
}

// Functions 3Dh and 3Ch as the C run time's open uses them for writing: an
// existing regular file is opened in place (truncated after its lock is had,
// with DOS_OPEN_TRUNCATE), so it keeps its inode and its other names; a missing
// one is created with DOS_OPEN_CREATE. A symbolic link is never written through:
// with DOS_OPEN_CREATE the link gives way to a new file, else error 2.
int openInPlace(const std::string& name, uint16_t openMode, uint16_t flags, uint16_t attribute) {
    bool create = flags & DOS_OPEN_CREATE;
    int lockKind = lockOfSharing(openMode, true);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(errorOf(errno));
        if (!create) return fail(DOSERR_FILE_NOT_FOUND);
        return createFile(name, attribute, lockKind);
    }
    if (S_ISLNK(st.st_mode)) {
        if (!create) return fail(DOSERR_FILE_NOT_FOUND);
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) return fail(errorOf(errno));
        return createFile(name, attribute, lockKind);
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) return openDevice(name, st);
    if (!S_ISREG(st.st_mode)) return fail(DOSERR_ACCESS_DENIED);
    int fd = openRegularFile(name, st, lockKind);
    if (fd < 0) return -1;
    // Truncating in the open itself would empty a file that another holder still has locked.
    if ((flags & DOS_OPEN_TRUNCATE) && ::ftruncate(fd, 0) != 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return fail(errorOf(e));
    }
    return allocateHandle(fd, HandleKind::File);
}

// A write may take only part of the data, so the loop continues behind the bytes accepted until
// nothing is left.
void writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // a closed pipe or a full disk loses console text, nothing more
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

__attribute__((constructor)) void startDosLayer() {
    // A reader of our standard output that goes away must not kill the filter.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void dosConsoleOutput(uint8_t ch) {
    // The flush comes before the store, so the index stays below the buffer size: the 4097th byte
    // empties the buffer and goes to position 0.
    if (console.used == sizeof console.bytes) dosFlushConsole();
    console.bytes[console.used++] = ch;
}

void dosFlushConsole() {
    writeAll(STDOUT_FILENO, console.bytes, console.used);
    // Emptied even when the write failed, so text that cannot be delivered is dropped and not
    // tried again.
    console.used = 0;
}

void dosAddExitHook(void (*hook)()) {
    if (exitHookCount < 8) exitHooks[exitHookCount++] = hook;
}

// The hooks run in the order they were added and before the flush, so console text they produce
// still gets out. The exit status keeps the low eight bits: 256 becomes 0 and -1 becomes 255.
void dosTerminate(int code) {
    for (int i = 0; i < exitHookCount; ++i) exitHooks[i]();
    dosFlushConsole();
    std::exit(code & 0xFF);
}

namespace {

// "M.mm": a major version from 2 to 99 and up to two digits of minor version,
// read as hundredths ("3.3" and "3.30" are both 3.30, "4.01" is 4.01).
bool parseDosVersion(const char* text, DosVersion* version) {
    const char* p = text;
    int major = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) major = major * 10 + (*p - '0');
    // The dot is required, so "5" alone is refused while "5.0" is taken. The limit of two digits
    // makes both numbers fit the byte-sized fields.
    if (digits == 0 || digits > 2 || major < 2 || *p != '.') return false;
    ++p;
    int minor = 0;
    digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) minor = minor * 10 + (*p - '0');
    if (digits == 0 || digits > 2 || *p != '\0') return false;
    if (digits == 1) minor *= 10;
    *version = DosVersion{static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
    return true;
}

DosVersion reportedVersion() {
    DosVersion version{5, 0};
    const char* text = std::getenv("QUORVEX_DOS_VERSION");
    // parseDosVersion stores a result only on success, so refused text leaves 5.0 in place. An
    // unset or empty variable gives 5.0 without the warning.
    if (text != nullptr && *text != '\0' && !parseDosVersion(text, &version)) {
        static const char warning[] = "QUORVEX_DOS_VERSION: not a DOS version such as 3.30; 5.0 stays\n";
        writeAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(warning), sizeof warning - 1);
    }
    return version;
}

}  // namespace

DosVersion dosGetVersion() {
    // Looked at before the cached value, so a test can fix and release the version at any time,
    // whether or not the environment was read already.
    if (testSwitch.versionFixed) return testSwitch.version;
    // Read once: the answer stays the same for the whole run.
    static const DosVersion version = reportedVersion();
    return version;
}

void dosGetDate(DosDate* date) {
    if (testSwitch.clockFixed) {
        *date = testSwitch.date;
        return;
    }
    time_t now = std::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // struct tm counts years from 1900 and months from 0, so 95 and 11 become 1995 and 12.
    date->year = static_cast<uint16_t>(t.tm_year + 1900);
    date->month = static_cast<uint8_t>(t.tm_mon + 1);
    date->day = static_cast<uint8_t>(t.tm_mday);
    date->dayOfWeek = static_cast<uint8_t>(t.tm_wday);
}

void dosGetTime(DosTime* time) {
    if (testSwitch.clockFixed) {
        *time = testSwitch.time;
        return;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    struct tm t;
    localtime_r(&secs, &t);
    time->hour = static_cast<uint8_t>(t.tm_hour);
    time->minute = static_cast<uint8_t>(t.tm_min);
    time->second = static_cast<uint8_t>(t.tm_sec);
    // One hundredth is 10000 microseconds and the rest is cut off: 987654 gives 98.
    time->hundredths = static_cast<uint8_t>(tv.tv_usec / 10000);
}

int dosExtendedOpen(const char* path, uint16_t openMode, uint16_t action, uint16_t attribute) {
    DosFailure how;
    if (failureFor(DosCall::Open, -1, &how)) return fail(DOSERR_ACCESS_DENIED);
    std::string name;
    if (!resolvePath(path, name)) return -1;
    if ((openMode & 7) == DOS_ACCESS_READ) {
        // Reading allows only the "open" choice for an existing file. A missing file is not
        // created here whatever the high digit says, as openForReading fails on it.
        if ((action & 0x0F) != DOS_IF_EXISTS_OPEN) return fail(DOSERR_ACCESS_DENIED);
        // The sharing bits of openMode have no effect in this call: a regular file gets a shared
        // lock for reading and an exclusive one for writing. dosOpen is the call that follows
        // them.
        return openForReading(name);
    }
    return openForWriting(name, action, attribute);
}

int dosOpen(const char* path, uint16_t openMode, uint16_t flags, uint16_t attribute) {
    DosFailure how;
    if (failureFor(DosCall::Open, -1, &how)) return fail(DOSERR_ACCESS_DENIED);
    std::string name;
    if (!resolvePath(path, name)) return -1;
    int h;
    if ((openMode & 7) == DOS_ACCESS_READ) {
        // Creating or truncating needs write access, so both flags are refused before the file is
        // looked at.
        if (flags & (DOS_OPEN_CREATE | DOS_OPEN_TRUNCATE)) return fail(DOSERR_ACCESS_DENIED);
        h = openForReading(name, lockOfSharing(openMode, false));
    } else {
        h = openInPlace(name, openMode, flags, attribute);
    }
    // Append moves the position to the end once, at the open; later writes go on from the current
    // position. Devices report 0x80 and are left out. If the seek fails, the handle is closed so
    // that it does not stay occupied.
    if (h >= 0 && (flags & DOS_OPEN_APPEND) && dosGetDeviceInfo(h) == 0 && dosSeek(h, 0, 2) < 0) {
        dosClose(h);
        return -1;
    }
    return h;
}

int dosCreateNew(const char* path, uint16_t attribute) {
    DosFailure how;
    if (failureFor(DosCall::Open, -1, &how)) return fail(DOSERR_ACCESS_DENIED);
    std::string name;
    if (!resolvePath(path, name)) return -1;
    return createFile(name, attribute);
}

int dosOpenRead(const char* path) {
    return dosExtendedOpen(path, DOS_ACCESS_READ | DOS_DENY_WRITE | DOS_NO_CRITICAL_ERROR,
                           DOS_IF_EXISTS_OPEN | DOS_IF_MISSING_FAIL, DOS_ATTR_NORMAL);
}

int32_t dosRead(int handle, void* buffer, size_t count) {
    int fd = descriptorOf(handle);
    if (fd < 0) return fail(DOSERR_INVALID_HANDLE);
    // The count read is returned as a signed 32-bit number, so a larger request is cut to what
    // that can hold.
    if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
    DosFailure how;
    if (failureFor(DosCall::Read, handle, &how)) {
        if (how == DosFailure::Error) return fail(DOSERR_ACCESS_DENIED);
        if (how == DosFailure::Zero || count == 0) return 0;
        // The remaining kind of failure is a short read: 100 bytes become 50, and 1 stays 1, since
        // a result of 0 would look like the end of the file.
        count = count > 1 ? count / 2 : 1;
    }
    HandleEntry& e = handles[handle];
    for (;;) {
        ssize_t r = e.kind == HandleKind::File ? ::pread(fd, buffer, count, e.position) : ::read(fd, buffer, count);
        if (r >= 0) {
            // Moves by what was really read, so a short read continues at the right byte. At the
            // end of the file r is 0 and the position stays.
            if (e.kind == HandleKind::File) e.position += r;
            return static_cast<int32_t>(r);
        }
        if (errno != EINTR) return fail(errorOf(errno));
    }
}

int32_t dosWrite(int handle, const void* buffer, size_t count) {
    int fd = descriptorOf(handle);
    if (fd < 0) return fail(DOSERR_INVALID_HANDLE);
    // An empty write changes nothing and is neither shown to the observer nor counted. Setting the
    // length of a file is the task of dosSetEndOfFile.
    if (count == 0) return 0;
    if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
    // The observer sees the whole request, before a failure rule can refuse or shorten it.
    if (testSwitch.writeObserver) testSwitch.writeObserver(handle, buffer, count);
    DosFailure how;
    size_t limit = count;
    if (failureFor(DosCall::Write, handle, &how)) {
        if (how == DosFailure::Error) return fail(DOSERR_ACCESS_DENIED);
        if (how == DosFailure::Zero) return 0;
        // A short write puts out half: 100 bytes become 50. Half of a single byte is nothing, so
        // unlike a read it answers 0.
        limit = count > 1 ? count / 2 : 0;
        if (limit == 0) return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    HandleEntry& e = handles[handle];
    size_t done = 0;
    while (done < limit) {
        ssize_t w = e.kind == HandleKind::File ? ::pwrite(fd, p + done, limit - done, e.position)
                                               : ::write(fd, p + done, limit - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            if (e.kind == HandleKind::File) e.position += w;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        // A full disk is not an error code here: the caller sees it as a count smaller than asked
        // for, and lastError is left as it was. w is tested first because errno means something
        // only after a negative result.
        if (w == 0 || errno == ENOSPC || errno == EDQUOT) break;  // the disk is full
        return fail(errorOf(errno));
    }
    return static_cast<int32_t>(done);
}

int dosSetEndOfFile(int handle) {
    int fd = descriptorOf(handle);
    if (fd < 0) return fail(DOSERR_INVALID_HANDLE);
    const HandleEntry& e = handles[handle];
    // A file's position lives in the handle table, so the descriptor's own offset would be the
    // wrong place to cut. A position beyond the end extends the file with zero bytes.
    off_t at = e.kind == HandleKind::File ? e.position : ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(fd, at) != 0) return fail(errorOf(errno));
    return 0;
}

int32_t dosSeek(int handle, int32_t offset, int origin) {
    int fd = descriptorOf(handle);
    if (fd < 0) return fail(DOSERR_INVALID_HANDLE);
    DosFailure how;
    if (failureFor(DosCall::Seek, handle, &how)) return fail(DOSERR_ACCESS_DENIED);
    HandleEntry& e = handles[handle];
    off_t base;
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. The offset
    // may be negative: with 100 bytes in a file, offset -10 and origin 2 give 90.
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = e.kind == HandleKind::File ? e.position : ::lseek(fd, 0, SEEK_CUR); break;
    case 2: {
        struct stat st;
        if (::fstat(fd, &st) != 0) return fail(errorOf(errno));
        if (!S_ISREG(st.st_mode)) {
            base = ::lseek(fd, 0, SEEK_END);
        } else {
            base = st.st_size;
        }
        break;
    }
    default: return fail(1);  // invalid function
    }
    if (base < 0) return fail(errorOf(errno));
    // Added in 64 bits, so a large base plus a large offset cannot wrap before the range check.
    // The result must fit the signed 32-bit return value.
    long long target = static_cast<long long>(base) + offset;
    if (target < 0 || target > 0x7FFFFFFFLL) return fail(1);
    if (e.kind == HandleKind::File) {
        // The size is not checked, so a position past the end is accepted; a later write there
        // leaves a gap that reads as zeros.
        e.position = static_cast<off_t>(target);
        return static_cast<int32_t>(target);
    }
    off_t r = ::lseek(fd, static_cast<off_t>(target), SEEK_SET);
    if (r < 0) return fail(errorOf(errno));
    return static_cast<int32_t>(r);
}

int dosClose(int handle) {
    int fd = descriptorOf(handle);
    if (fd < 0) return fail(DOSERR_INVALID_HANDLE);
    DosFailure how;
    // Asked while the entry still exists, but acted on only after the descriptor is closed.
    bool failing = failureFor(DosCall::Close, handle, &how);
    // Cleared first, so the handle is free again whatever the result; after a failing answer the
    // caller must not close it a second time.
    handles[handle] = HandleEntry{};
    // The descriptor goes in any case; a failure rule only changes the answer.
    if (::close(fd) != 0 || failing) return fail(DOSERR_ACCESS_DENIED);
    return 0;
}

int dosGetDeviceInfo(int handle) {
    if (descriptorOf(handle) < 0) return fail(DOSERR_INVALID_HANDLE);
    // 0x80 is the device bit of the DOS device information word; dosOpen relies on exactly 0 for a
    // regular file.
    return handles[handle].kind == HandleKind::Device ? 0x80 : 0;
}

int dosFindFirst(const char* path, uint32_t* size) {
    DosFailure how;
    if (failureFor(DosCall::FindFirst, -1, &how)) return fail(DOSERR_FILE_NOT_FOUND);
    std::string name;
    if (!resolvePath(path, name)) return -1;
    struct stat st;
    // stat follows links, so a link to a regular file is found under its target's size.
    // Directories and devices count as not found.
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(DOSERR_FILE_NOT_FOUND);
    // size may be null when only existence matters. A file of 4 GiB or more reports 0xFFFFFFFF, as
    // its real size does not fit.
    if (size) *size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    return 0;
}

int dosGetAttributes(const char* path) {
    std::string name;
    if (!resolvePath(path, name)) return -1;
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return fail(errorOf(errno));
    // 0x10 is the DOS directory attribute. lstat looks at the entry itself, so a link to a
    // directory answers 0.
    return S_ISDIR(st.st_mode) ? 0x10 : 0x00;
}

int dosDelete(const char* path) {
    DosFailure how;
    if (failureFor(DosCall::Delete, -1, &how)) return fail(DOSERR_ACCESS_DENIED);
    std::string name;
    if (!resolvePath(path, name)) return -1;
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return fail(errorOf(errno));
    // A symbolic link may be deleted, and unlink removes the link and leaves its target.
    // Directories and devices are refused.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(DOSERR_ACCESS_DENIED);
    return ::unlink(name.c_str()) == 0 ? 0 : fail(errorOf(errno));
}

int dosRename(const char* from, const char* to) {
    DosFailure how;
    if (failureFor(DosCall::Rename, -1, &how)) return fail(DOSERR_ACCESS_DENIED);
    std::string source, target;
    // The target is resolved as well, so a new name that differs from an existing entry only in
    // case counts as taken and is refused below.
    if (!resolvePath(from, source) || !resolvePath(to, target)) return -1;
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) return fail(errorOf(errno));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(DOSERR_ACCESS_DENIED);
    if (::lstat(target.c_str(), &st) == 0) return fail(DOSERR_ACCESS_DENIED);
    // The lstat above gives the usual answer for a taken name; RENAME_NOREPLACE also covers a
    // target that appears after that check, which a plain rename would overwrite.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two codes say that the flag or the call is not supported, and lead to the link below,
    // which likewise fails if the target exists.
    if (errno != EINVAL && errno != ENOSYS) return fail(errorOf(errno));
    // A file system without the no-replace rename: a new link, then the old name goes.
    if (::link(source.c_str(), target.c_str()) != 0) return fail(errorOf(errno));
    ::unlink(source.c_str());
    return 0;
}

uint16_t dosGetExtendedError() { return lastError; }

bool dosResolvePath(const char* path, std::string& out) { return resolvePath(path, out); }

// Answers for any descriptor that an open handle holds, devices and FIFOs included. Standard
// input, output and error are not in the table unless a later open was given one of those numbers.
bool dosDescriptorIsFile(int fd) {
    if (fd < 0) return false;
    for (int h = DOS_FIRST_FILE_HANDLE; h < DOS_MAX_HANDLES; ++h)
        if (handles[h].kind != HandleKind::Closed && handles[h].fd == fd) return true;
    return false;
}

// There is one rule for each kind of call, so a new one replaces the old, including whatever skips
// and failures it had left.
void dosTestFailCall(DosCall call, uint32_t skip, DosFailure how, uint32_t times, int handle) {
    FailureRule& r = testSwitch.rules[static_cast<int>(call)];
    r.active = true;
    r.skip = skip;
    r.times = times;
    r.how = how;
    r.handle = handle;
}

// Besides the rules this clears the call counts, the write observer and the fixed clock and
// version. A fault setting already taken from the environment is dropped too and is not read
// again.
void dosTestReset() { testSwitch = TestSwitch{}; }

// Asking counts as a call and uses up the rule, so ask once for each operation that may fail.
bool dosTestCallFails(DosCall call, int handle) {
    DosFailure how;
    return failureFor(call, handle, &how);
}

bool dosTestAllocationFails() { return dosTestCallFails(DosCall::Allocate, -1); }

uint32_t dosTestCallCount(DosCall call) { return testSwitch.calls[static_cast<int>(call)]; }

void dosTestObserveWrites(void (*observer)(int handle, const void* buffer, size_t count)) {
    testSwitch.writeObserver = observer;
}

void dosTestSetClock(const DosDate* date, const DosTime* time) {
    // Both parts are needed to fix the clock; a null for either one returns both calls to the real
    // time.
    testSwitch.clockFixed = date != nullptr && time != nullptr;
    if (testSwitch.clockFixed) {
        testSwitch.date = *date;
        testSwitch.time = *time;
    }
}

void dosTestSetVersion(const DosVersion* version) {
    testSwitch.versionFixed = version != nullptr;
    // The version is copied, so the caller's object need not outlive this call. Null goes back to
    // the version from the environment.
    if (version) testSwitch.version = *version;
}
