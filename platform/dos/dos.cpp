#include "platform/dos/dos.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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

void (*exitHooks[8])() = {};
int exitHookCount = 0;

int descriptors[DOS_MAX_HANDLES];
bool handlesReady = false;

void prepareHandles() {
    if (handlesReady) return;
    for (int& d : descriptors) d = -1;
    handlesReady = true;
}

int allocateHandle(int fd) {
    prepareHandles();
    for (int h = DOS_FIRST_FILE_HANDLE; h < DOS_MAX_HANDLES; ++h) {
        if (descriptors[h] < 0) {
            descriptors[h] = fd;
            return h;
        }
    }
    return -1;
}

int descriptorOf(int handle) {
    prepareHandles();
    if (handle < DOS_FIRST_FILE_HANDLE || handle >= DOS_MAX_HANDLES) return -1;
    return descriptors[handle];
}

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
    if (console.used == sizeof console.bytes) dosFlushConsole();
    console.bytes[console.used++] = ch;
}

void dosFlushConsole() {
    writeAll(STDOUT_FILENO, console.bytes, console.used);
    console.used = 0;
}

void dosAddExitHook(void (*hook)()) {
    if (exitHookCount < 8) exitHooks[exitHookCount++] = hook;
}

void dosTerminate(int code) {
    for (int i = 0; i < exitHookCount; ++i) exitHooks[i]();
    dosFlushConsole();
    std::exit(code & 0xFF);
}

DosVersion dosGetVersion() { return DosVersion{5, 0}; }

void dosGetDate(DosDate* date) {
    time_t now = std::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    date->year = static_cast<uint16_t>(t.tm_year + 1900);
    date->month = static_cast<uint8_t>(t.tm_mon + 1);
    date->day = static_cast<uint8_t>(t.tm_mday);
    date->dayOfWeek = static_cast<uint8_t>(t.tm_wday);
}

void dosGetTime(DosTime* time) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    struct tm t;
    localtime_r(&secs, &t);
    time->hour = static_cast<uint8_t>(t.tm_hour);
    time->minute = static_cast<uint8_t>(t.tm_min);
    time->second = static_cast<uint8_t>(t.tm_sec);
    time->hundredths = static_cast<uint8_t>(tv.tv_usec / 10000);
}

int dosOpenRead(const char* path) {
    if (path == nullptr || *path == '\0') return -1;
    struct stat st;
    if (::stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    // Deny write: a writer elsewhere holding the file makes this a sharing violation.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int h = allocateHandle(fd);
    if (h < 0) ::close(fd);
    return h;
}

int32_t dosRead(int handle, void* buffer, size_t count) {
    int fd = descriptorOf(handle);
    if (fd < 0) return -1;
    if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
    for (;;) {
        ssize_t r = ::read(fd, buffer, count);
        if (r >= 0) return static_cast<int32_t>(r);
        if (errno != EINTR) return -1;
    }
}

int dosClose(int handle) {
    int fd = descriptorOf(handle);
    if (fd < 0) return -1;
    descriptors[handle] = -1;
    return ::close(fd) == 0 ? 0 : -1;
}

int dosFindFirst(const char* path, uint32_t* size) {
    if (path == nullptr || *path == '\0') return -1;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (size) *size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    return 0;
}

int dosDelete(const char* path) {
    if (path == nullptr || *path == '\0') return -1;
    struct stat st;
    if (::lstat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return -1;
    return ::unlink(path) == 0 ? 0 : -1;
}
