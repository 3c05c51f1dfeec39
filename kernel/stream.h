// The conversion stream: a buffered input with push-back and a
// buffered output with take-back, hooks, progress counting on the input and, in
// link mode, output blocks handed to a parent.
#pragma once

#include "kernel/conversion_local.h"
#include "kernel/progress.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Callbacks of the hooks. A get callback answers a byte (0-255) or -1; a put
// callback takes a byte; an unput callback answers the byte taken back or -1.
using StreamGetCallback = int (*)();
using StreamUngetCallback = int (*)(int byte);
using StreamPutCallback = int (*)(int byte);
using StreamUnputCallback = int (*)();
using StreamEchoCallback = void (*)(int byte);

constexpr uint32_t STREAM_LINK_BLOCK_SIZE = 3000;
constexpr uint32_t STREAM_SMALL_BUFFER_SIZE = 512;
constexpr uint32_t STREAM_BUFFER_SPARE = 17;      // each buffer is block size + 17 bytes
constexpr uint32_t STREAM_PUSHBACK_CAPACITY = 1024;
constexpr uint32_t STREAM_PUSHBACK_SPARE = 16;
constexpr uint16_t STREAM_ENDED_WARNING_CALL = 25;  // the call past the end that warns
constexpr uint8_t STREAM_LAST_BLOCK_PERCENT = 100;

enum class StreamInputMode : uint8_t {
    File = 0,       // the input file
    Hook = 1,       // the get callback once the push-back is empty
    Callbacks = 2,  // the get and unget callbacks for everything
};

struct ConversionStream {
    int inputHandle = -1;
    int outputHandle = -1;
    uint32_t blockSize = 0;
    bool open = false;

    // Input: buffer, read position and end of the loaded data.
    uint8_t* inputBuffer = nullptr;
    uint8_t* readPosition = nullptr;
    uint8_t* readEnd = nullptr;
    bool inputEnded = false;      // a block of 0 bytes was read
    uint32_t bytesLoaded = 0;     // block size added per block read
    uint16_t endCounter = 0;      // up by 2 for each getByte past the end

    // Output: buffers A (0) and B (1), the current one, write position and end.
    uint8_t* output[2] = {nullptr, nullptr};
    bool pending[2] = {false, false};  // full and not yet written
    int current = 0;
    uint8_t* writePosition = nullptr;
    uint8_t* writeEnd = nullptr;
    uint8_t* writeLast = nullptr;  // the buffer's last byte: a byte put there fills it
    bool rereadWritten = false;  // a take-back read a written block back

    // Push-back: the buffer, its capacity and count; bytes beyond it overflow.
    uint8_t* pushBack = nullptr;
    uint32_t pushBackCapacity = 0;
    uint32_t pushBackCount = 0;
    int overflowBuffer = -1;  // the overflow virtual buffer; -1 none
    size_t overflowCount = 0;  // bytes on it

    uint32_t getCount = 0;  // calls of getByte
    uint32_t putCount = 0;  // bytes put less bytes taken back
    uint32_t outputCount = 0;

    StreamInputMode inputMode = StreamInputMode::File;
    StreamGetCallback getCallback = nullptr;
    StreamUngetCallback ungetCallback = nullptr;
    bool outputHookOn = false;
    StreamPutCallback putCallback = nullptr;
    StreamUnputCallback unputCallback = nullptr;
    bool echoHookOn = false;
    StreamEchoCallback getEcho = nullptr;
    StreamEchoCallback ungetEcho = nullptr;

    int32_t sizeLimit = -1;  // setStreamBufferLimit; -1 none
    // The small-buffer setting of a program that hosts a linked child: buffers of
    // 512 bytes, and a parent's stop answer is handed back by writeOutputBlock.
    bool smallBuffer = false;

    // getByte's short way runs while readPosition is below this: readEnd with file
    // input, no push-back and no echo, else the input buffer's start.
    const uint8_t* plainReadEnd = nullptr;
};

extern CONVERSION_LOCAL ConversionStream conversionStream;

// 0, EXIT_READ_ERROR (2) or EXIT_NO_MEMORY (8); the caller ends with the code.
int openStream(int input, int output, uint32_t size);
// Writes what is left (the last block with 100 behind it) and frees the buffers;
// after a take-back into a written block the output file is cut at the end of the
// stream's output. The stream then forgets its handles (the caller closes them).
int closeStream();

// The rest of getByte once its call is counted: push-back, hooks, echo and the
// buffer boundary.
int getByteSlow();
// The rest of putByteDirect: no output side, or the byte that fills the buffer.
int putByteDirectSlow(int byte);
int putByteHooked(int byte);

// The short ways of getByte and putByte live here so that a caller's loop
// touches the buffer directly: a compare, a load or store and the counters.
inline int getByte() {
    ConversionStream& s = conversionStream;
    ++s.getCount;
    const uint8_t* p = s.readPosition;
    if (p < s.plainReadEnd) {
        s.readPosition = const_cast<uint8_t*>(p) + 1;
        countProgressUnit();
        return *p;
    }
    return getByteSlow();
}

// The loaded input bytes getByte would answer next by its short way: their
// address and count, 0 when the next byte needs the slow way. A caller that
// scans them in place hands the ones it used to takeLoadedInput.
inline uint32_t loadedInput(const uint8_t** at) {
    const ConversionStream& s = conversionStream;
    if (s.readPosition >= s.plainReadEnd) return 0;
    *at = s.readPosition;
    return static_cast<uint32_t>(s.plainReadEnd - s.readPosition);
}
// Takes count bytes of loadedInput's run, counted as count getByte calls.
inline void takeLoadedInput(uint32_t count) {
    ConversionStream& s = conversionStream;
    s.readPosition += count;
    s.getCount += count;
    countProgressUnits(count);
}

int getByteDirect();
int ungetByte(int byte);

inline int putByteDirect(int byte) {
    ConversionStream& s = conversionStream;
    uint8_t* p = s.writePosition;
    if (p < s.writeLast) {
        *p = static_cast<uint8_t>(byte);
        s.writePosition = p + 1;
        ++s.putCount;
        return 0;
    }
    return putByteDirectSlow(byte);
}

inline int putByte(int byte) {
    if (conversionStream.outputHookOn) return putByteHooked(byte);
    return putByteDirect(byte);
}

int unputByte();
int32_t readBytes(void* buffer, int32_t count);
// The rest of writeBytes: a hook, no output side, or a run that fills the buffer.
int32_t writeBytesSlow(const void* buffer, int32_t count);
// A run that leaves room in the current buffer is copied there at once; one that
// reaches the buffer's end goes the slow way, which hands the full block on.
inline int32_t writeBytes(const void* buffer, int32_t count) {
    ConversionStream& s = conversionStream;
    uint8_t* p = s.writePosition;
    if (!s.outputHookOn && count > 0 && count <= s.writeLast - p) {
        std::memcpy(p, buffer, static_cast<size_t>(count));
        s.writePosition = p + count;
        s.putCount += static_cast<uint32_t>(count);
        return count;
    }
    return writeBytesSlow(buffer, count);
}
// Writes a block; in link mode hands it, and the percentage byte behind it
// (address[length]), to the parent instead (see kernel/link.h). The length, or
// 0 when a stop answer was handed back under the small-buffer setting.
int32_t writeOutputBlock(int handle, const uint8_t* address, uint32_t length);
int rewindInput();
int seekInput(int32_t position, int dropPushBack);

int setOutputHook(StreamPutCallback put, StreamUnputCallback unput);
int clearOutputHook();
int setInputHook(StreamGetCallback get);
int setInputCallbacks(StreamGetCallback get, StreamUngetCallback unget);
int clearInputHook();
int setEchoHook(StreamEchoCallback getEcho, StreamEchoCallback ungetEcho);
int clearEchoHook();

uint32_t getReadCount();
uint32_t getWriteCount();
uint32_t getInputBytesLoaded();
uint32_t getOutputCount();
int addOutputCount(int32_t amount);
int putCountedByte(int byte);

int setStreamBufferLimit(int32_t size);
// While on, openStream uses 512-byte buffers (before the link-mode size) and a
// link-mode stop answer does not end the program: writeOutputBlock keeps it for
// takeHandedBackAnswer (kernel/link.h) and returns 0.
int setSmallBufferSetting(bool on);

// The fatal exit's part: closes the stream's input and output handles (handle 0,
// the link sink, closes nothing) and forgets them.
void closeStreamFiles();
// Forgets everything (buffers live on the tracked heap, which resetKernelState frees).
void resetStreamState();
