// What a parent shares with a child program: far memory, the link channel, and
// the child process itself. On DOS a parent wrote far addresses of its own memory
// on a child's command line; here the two are processes, and a far address
// segment:offset names a descriptor of the child and a byte offset in it.
//
// Far memory is an arena: a memory file that opens with the magic "QVXARENA",
// its size (32 bits, little-endian) and four zero bytes; areas start at offset 16.
// A parent makes its own arena when it first needs one; only the children it
// starts here inherit it. Every access through a far address is checked: the
// descriptor is open, is not one of this layer's files or channel ends, is a
// regular file carrying the magic, and 16 <= offset, offset + count <= the size
// word <= the file's size. Anything else reads or writes nothing. A descriptor
// that passes is marked close-on-exec, so it goes no further than this program.
//
// The link channel is an AF_UNIX SOCK_SEQPACKET socket pair: one message per
// datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t DOS_ARENA_SIZE = 4096;
constexpr uint16_t DOS_ARENA_FIRST_AREA = 16;
constexpr const char* DOS_ARENA_MAGIC = "QVXARENA";  // 8 bytes, no NUL in the arena

// ---- far memory ------------------------------------------------------------------
// The segment of this program's own arena, made on the first call; -1 when the
// system gives none.
int dosArenaSegment();
// Takes size bytes of the own arena (made when needed), zero-filled, and gives
// their offset. 0, or -1 when there is no arena or no room.
int dosArenaAllocate(uint16_t size, uint16_t* offset);
// Gives back what dosArenaAllocate took (the same offset and size).
void dosArenaFree(uint16_t offset, uint16_t size);
// Reads or writes count bytes at segment:offset after the checks above. 0, or -1
// when a check fails or the transfer is short (nothing was then written, or the
// buffer's contents are not to be used).
int dosFarRead(uint16_t segment, uint16_t offset, void* buffer, uint16_t count);
int dosFarWrite(uint16_t segment, uint16_t offset, const void* buffer, uint16_t count);

// ---- link channel ----------------------------------------------------------------
// A new socket pair (both ends close-on-exec). 0, or -1.
int dosLinkChannelPair(uint16_t* parentEnd, uint16_t* childEnd);
// 0 when the segment is an AF_UNIX SOCK_SEQPACKET socket that this program did
// not make itself (it is then marked close-on-exec); -1 otherwise.
int dosLinkCheckChannel(uint16_t segment);
// Sends one datagram made of the two parts, without SIGPIPE. The bytes sent, or -1.
int32_t dosLinkSend(uint16_t segment, const void* head, size_t headCount, const void* body,
                    size_t bodyCount);
// Receives one datagram (cut to capacity). Its length, 0 when the other end is
// closed, or -1.
int32_t dosLinkReceive(uint16_t segment, void* buffer, size_t capacity);
// Closes an end this program made. 0, or -1.
int dosLinkClose(uint16_t segment);

// ---- child programs (function 4B00h) ------------------------------------------------
// The descriptor number a child gets for the first shared segment; the next ones
// follow in order.
constexpr uint16_t DOS_CHILD_FIRST_SHARED = 3;
// Starts the program at path (a DOS-like path, resolved as the file layer does;
// no shell, no PATH search) with exactly the arguments of argv (null-terminated).
// The child gets descriptors 0-2 and, as DOS_CHILD_FIRST_SHARED + i, the segment
// shared[i]; nothing else of this program. Console output is flushed first. A
// process id, or -1 when the program cannot be started.
int dosExecStart(const char* path, char* const argv[], const uint16_t* shared, int sharedCount);
// Waits for a child started by dosExecStart: its exit code, or -1 when it died
// by a signal or cannot be waited for.
int dosExecWait(int pid);
// Start and wait; the exit code, or -1.
int dosExec(const char* path, char* const argv[], const uint16_t* shared, int sharedCount);
// The directory of the running executable, ending in '/'; empty when unknown.
std::string dosProgramDirectory();

// Closes the own arena and channel ends and forgets them (tests start afresh).
void dosResetShared();
