#include "platform/dos/share.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

extern char** environ;

namespace {

constexpr uint32_t UNIT = 8;
constexpr uint32_t UNITS = (DOS_ARENA_SIZE - DOS_ARENA_FIRST_AREA) / UNIT;
constexpr int MAX_OWN_CHANNELS = 8;

struct SharedState {
    int arena = -1;
    bool taken[UNITS] = {};
    int ownChannels[MAX_OWN_CHANNELS] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
SharedState shared;

bool isOwnChannel(int fd) {
    for (int c : shared.ownChannels)
        if (c >= 0 && c == fd) return true;
    return false;
}

void rememberChannel(int fd) {
    for (int& c : shared.ownChannels)
        if (c < 0) {
            c = fd;
            return;
        }
}

void forgetChannel(int fd) {
    for (int& c : shared.ownChannels)
        if (c == fd) c = -1;
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool preadAll(int fd, void* buffer, size_t count, off_t at) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        ssize_t r = ::pread(fd, p, count, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        at += r;
        count -= static_cast<size_t>(r);
    }
    return true;
}

bool pwriteAll(int fd, const void* buffer, size_t count, off_t at) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        ssize_t w = ::pwrite(fd, p, count, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        at += w;
        count -= static_cast<size_t>(w);
    }
    return true;
}

int makeArena() {
    int fd = ::memfd_create("qvx-arena", MFD_CLOEXEC);
    if (fd < 0) return -1;
    uint8_t header[DOS_ARENA_FIRST_AREA] = {};
    std::memcpy(header, DOS_ARENA_MAGIC, 8);
    putLe32(header + 8, DOS_ARENA_SIZE);
    if (::ftruncate(fd, DOS_ARENA_SIZE) != 0 || !pwriteAll(fd, header, sizeof header, 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The checks every far access makes; true when count bytes at offset may be touched.
bool farCheck(uint16_t segment, uint16_t offset, uint16_t count) {
    int fd = segment;
    if (dosDescriptorIsFile(fd) || isOwnChannel(fd)) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    uint8_t header[DOS_ARENA_FIRST_AREA];
    if (!preadAll(fd, header, sizeof header, 0) || std::memcmp(header, DOS_ARENA_MAGIC, 8) != 0) return false;
    uint32_t size = getLe32(header + 8);
    if (offset < DOS_ARENA_FIRST_AREA || uint32_t(offset) + count > size ||
        static_cast<long long>(size) > static_cast<long long>(st.st_size))
        return false;
    if (fd != shared.arena) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return true;
}

}  // namespace

int dosArenaSegment() {
    if (shared.arena < 0) shared.arena = makeArena();
    return shared.arena >= 0 && shared.arena <= 0xFFFF ? shared.arena : -1;
}

int dosArenaAllocate(uint16_t size, uint16_t* offset) {
    if (size == 0 || dosArenaSegment() < 0) return -1;
    const uint32_t need = (uint32_t(size) + UNIT - 1) / UNIT;
    for (uint32_t start = 0; start + need <= UNITS; ++start) {
        uint32_t run = 0;
        while (run < need && !shared.taken[start + run]) ++run;
        if (run < need) {
            start += run;  // past the taken unit
            continue;
        }
        const uint32_t at = DOS_ARENA_FIRST_AREA + start * UNIT;
        uint8_t zeros[DOS_ARENA_SIZE] = {};
        if (!pwriteAll(shared.arena, zeros, need * UNIT, at)) return -1;
        for (uint32_t i = 0; i < need; ++i) shared.taken[start + i] = true;
        *offset = static_cast<uint16_t>(at);
        return 0;
    }
    return -1;
}

void dosArenaFree(uint16_t offset, uint16_t size) {
    if (offset < DOS_ARENA_FIRST_AREA || size == 0) return;
    const uint32_t first = (offset - DOS_ARENA_FIRST_AREA) / UNIT;
    const uint32_t need = (uint32_t(size) + UNIT - 1) / UNIT;
    for (uint32_t i = first; i < first + need && i < UNITS; ++i) shared.taken[i] = false;
}

int dosFarRead(uint16_t segment, uint16_t offset, void* buffer, uint16_t count) {
    if (!farCheck(segment, offset, count)) return -1;
    return preadAll(segment, buffer, count, offset) ? 0 : -1;
}

int dosFarWrite(uint16_t segment, uint16_t offset, const void* buffer, uint16_t count) {
    if (!farCheck(segment, offset, count)) return -1;
    return pwriteAll(segment, buffer, count, offset) ? 0 : -1;
}

int dosLinkChannelPair(uint16_t* parentEnd, uint16_t* childEnd) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    if (fds[0] > 0xFFFF || fds[1] > 0xFFFF) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    rememberChannel(fds[0]);
    rememberChannel(fds[1]);
    *parentEnd = static_cast<uint16_t>(fds[0]);
    *childEnd = static_cast<uint16_t>(fds[1]);
    return 0;
}

int dosLinkCheckChannel(uint16_t segment) {
    int fd = segment;
    if (dosDescriptorIsFile(fd) || isOwnChannel(fd) || fd == shared.arena) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
    int type = 0, domain = 0;
    socklen_t n = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_SEQPACKET) return -1;
    n = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) != 0 || domain != AF_UNIX) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return 0;
}

int32_t dosLinkSend(uint16_t segment, const void* head, size_t headCount, const void* body,
                    size_t bodyCount) {
    struct iovec parts[2];
    parts[0].iov_base = const_cast<void*>(head);
    parts[0].iov_len = headCount;
    parts[1].iov_base = const_cast<void*>(body);
    parts[1].iov_len = bodyCount;
    struct msghdr m = {};
    m.msg_iov = parts;
    m.msg_iovlen = bodyCount > 0 ? 2 : 1;
    for (;;) {
        ssize_t s = ::sendmsg(segment, &m, MSG_NOSIGNAL);
        if (s >= 0) return static_cast<int32_t>(s);
        if (errno != EINTR) return -1;
    }
}

int32_t dosLinkReceive(uint16_t segment, void* buffer, size_t capacity) {
    for (;;) {
        ssize_t r = ::recv(segment, buffer, capacity, 0);
        if (r >= 0) return static_cast<int32_t>(r);
        if (errno != EINTR) return -1;
    }
}

int dosLinkClose(uint16_t segment) {
    if (!isOwnChannel(segment)) return -1;
    forgetChannel(segment);
    return ::close(segment) == 0 ? 0 : -1;
}

int dosExecStart(const char* path, char* const argv[], const uint16_t* sharedSegments, int sharedCount) {
    std::string name;
    if (path == nullptr || argv == nullptr || sharedCount < 0 || !dosResolvePath(path, name)) return -1;
    if (dosTestCallFails(DosCall::Exec, -1)) return -1;
    dosFlushConsole();
    // Copies above the numbers the child gets, so that no placement overwrites
    // a descriptor still to be placed.
    const int firstFree = DOS_CHILD_FIRST_SHARED + sharedCount;
    int copies[8];
    if (sharedCount > 8) return -1;
    int made = 0;
    bool ok = true;
    for (; made < sharedCount; ++made) {
        copies[made] = ::fcntl(sharedSegments[made], F_DUPFD_CLOEXEC, firstFree);
        if (copies[made] < 0) {
            ok = false;
            break;
        }
    }
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    if (ok && posix_spawn_file_actions_init(&actions) == 0) {
        for (int i = 0; i < sharedCount && ok; ++i)
            ok = posix_spawn_file_actions_adddup2(&actions, copies[i], DOS_CHILD_FIRST_SHARED + i) == 0;
        if (ok) ok = posix_spawn_file_actions_addclosefrom_np(&actions, firstFree) == 0;
        if (ok && ::posix_spawn(&pid, name.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    for (int i = 0; i < made; ++i) ::close(copies[i]);
    return ok ? static_cast<int>(pid) : -1;
}

int dosExecWait(int pid) {
    if (pid <= 0) return -1;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int dosExec(const char* path, char* const argv[], const uint16_t* sharedSegments, int sharedCount) {
    return dosExecWait(dosExecStart(path, argv, sharedSegments, sharedCount));
}

std::string dosProgramDirectory() {
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void dosResetShared() {
    if (shared.arena >= 0) ::close(shared.arena);
    for (int c : shared.ownChannels)
        if (c >= 0) ::close(c);
    shared = SharedState{};
}
