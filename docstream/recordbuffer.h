// The record buffer of the binary document writers: one current buffer of a
// fixed length into which bytes, words and longs are stored in either byte
// order before the record goes to a file or to the output stream, a stack of
// saved buffers for nested records, a string buffer, and the readers that take
// records back from a loaded block, the conversion stream or a virtual buffer.
//
// Byte order arguments: 2 means most significant byte first; any other value
// least significant first.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RECORD_BIG_ENDIAN = 2;
constexpr int RECORD_FROM_STREAM = -1;  // the source number of the conversion stream

struct SavedRecordBuffer {
    uint8_t* data;
    size_t length;
    size_t position;
    size_t capacity;
    SavedRecordBuffer* below;
};

struct RecordBuffer {
    uint8_t* data = nullptr;  // tracked heap
    size_t length = 0;
    size_t position = 0;
    size_t capacity = 0;
    size_t readPointer = 0;
    SavedRecordBuffer* top = nullptr;  // the last saved buffer
    char* strings = nullptr;           // the string buffer, tracked
    size_t stringSize = 0;
};

extern RecordBuffer recordBuffer;

// ---- building and writing ------------------------------------------------------
// An n-byte buffer of zeros at position 0; a smaller data block is replaced.
// 0, or -1 without memory (every buffer is then freed).
int startRecordBuffer(size_t n);
// Each answers the bytes stored, or -1 (nothing stored) when they do not fit.
int putRecordByte(int byte);
int putRecordWord(uint16_t value, int order);
int putRecordLong(uint32_t value, int order);
int64_t putRecordBytes(const void* bytes, size_t n);
// Advances the position over n zero bytes; 0, or -1 (nothing moved) past the length.
int skipRecordBytes(size_t n);
// The whole length when whole is set, else the bytes up to the position: to
// the handle through writeFile (its result), or for a negative handle one by
// one through putByte (their count).
int64_t writeRecordBuffer(int handle, int whole);
// Saves the current buffer and starts with none: 0, or 1 without memory for the
// entry (every buffer is then freed).
int pushRecordBuffer();
// Frees the current data and makes the last saved buffer current (its read
// pointer at its position): 0; with nothing saved the buffer is left empty: -1.
int popRecordBuffer();
// Every saved buffer, the current data and the string buffer.
void freeRecordBuffers();

// Straight to the output stream through putByte. 0.
int emitByte(int byte);
int emitWord(uint16_t value, int order);
int emitLong(uint32_t value, int order);
int emitBytes(const void* bytes, size_t n);

// ---- reading: source -1 is the conversion stream, anything else the buffer ------
// Replaces the data with up to count bytes of the file (capacity count, length
// the bytes read): the bytes read; -1 on a read error (length 0) or without
// memory (every buffer freed); a negative handle or count frees every buffer
// and answers 0.
int64_t loadRecordBuffer(int handle, int64_t count);
// The byte at the read pointer, advancing; -1 at the length.
int nextRecordByte();
int readRecordByteFrom(int source);
// Two or four bytes in the given order; -1 when one is missing.
int32_t readRecordWordFrom(int source, int order);
int64_t readRecordLongFrom(int source, int order);
// The same from virtual buffer number source (read as a queue), or the stream.
int32_t readVirtualWordFrom(int source, int order);
int64_t readVirtualLongFrom(int source, int order);
// Drops n bytes of the stream, or moves the position on by n (to the length at most). 0.
int skipRecordInputFrom(int source, size_t n);
// A string buffer of at least n + 1 bytes: 1, or 0 when there is none.
int reserveStringBuffer(size_t n);
// n bytes into the string buffer, NUL-terminated at n. From the stream it
// stops after a 0xFF byte or at the end and the rest up to n is NUL; from the
// buffer it takes n bytes only when that many remain (else the position stays).
// Null when there is no string.
const char* readRecordStringFrom(int source, size_t n);
// From the buffer only: the bytes up to and including the next 0 byte. Null for
// the stream source or when no 0 byte follows.
const char* readRecordZStringFrom(int source);
