// Graphics file I/O: one buffered input with push-back and progress counting,
// one buffered output whose name is kept so that a failed run can delete it,
// and the graphics filters' fatal exit.
#pragma once

#include "kernel/conversion_local.h"
#include "kernel/progress.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t GRAPHICS_BUFFER_SIZE = 2048;
constexpr size_t GRAPHICS_PUSHBACK_SIZE = 500;

// Exit codes of this layer besides the kernel's.
constexpr int EXIT_OPEN_FAILED = 1;
constexpr int EXIT_NOT_GRAPHICS = 9;
constexpr int EXIT_CONVERTER_FAILED = 16;
constexpr int EXIT_BAD_HANDLE = 17;
constexpr int EXIT_NOTHING_TO_CONVERT = 18;

struct GraphicsFileState {
    int inputHandle = -1;
    uint8_t inputBuffer[GRAPHICS_BUFFER_SIZE] = {};
    uint32_t inputCount = 0;  // bytes loaded by the last read
    uint32_t inputBase = 0;   // file position of inputBuffer[0]
    uint32_t inputEnd = 0;    // file position after the last byte read
    uint32_t inputIndex = 0;  // next byte of the buffer
    // A read found the end; the file is asked again only after a seek.
    bool inputAtEnd = false;

    // Bytes given back: a virtual buffer used as a stack, made on first use.
    int pushBackStore = -1;
    uint64_t pushBackCount = 0;
    bool pushBackInUse = false;

    uint32_t progressCounter = 0;  // bytes read since the last progress step

    int outputHandle = -1;
    char* outputName = nullptr;  // on the tracked heap
    bool outputCreated = false;  // a file of this run (not the link-mode sink)
    uint8_t outputBuffer[GRAPHICS_BUFFER_SIZE] = {};
    uint32_t outputFill = 0;
    uint32_t outputPosition = 0;  // file position of outputBuffer[0]

    char* temporaryName = nullptr;  // deleted at the end of the run; on the tracked heap

    bool fatalStepAdded = false;
};

extern CONVERSION_LOCAL GraphicsFileState graphicsFiles;

// Forgets everything (names and the store live on the tracked heap and in the
// virtual buffers, which the kernel's reset frees). Files are not closed.
void resetGraphicsFileState();

int openGraphicsInput(const char* path);
int openGraphicsOutput(const char* path);
// The rest of getGraphicsByte: push-back and the buffer's refill.
int getGraphicsByteSlow();
// A byte read: the display steps every unitsPerPercent bytes.
void stepGraphicsProgress();
int ungetGraphicsByte(int byte);
void flushGraphicsOutput();

// The short ways of the byte routines live here so that a filter's loop reads
// and writes the buffers directly; the rest happens at a buffer's boundary.
inline int getGraphicsByte() {
    GraphicsFileState& g = graphicsFiles;
    uint32_t i = g.inputIndex;
    if (!g.pushBackInUse && i < g.inputCount) {
        g.inputIndex = i + 1;
        if (++g.progressCounter >= progressDisplay.unitsPerPercent) stepGraphicsProgress();
        return g.inputBuffer[i];
    }
    return getGraphicsByteSlow();
}

inline void putGraphicsByte(int byte) {
    GraphicsFileState& g = graphicsFiles;
    if (g.outputFill >= GRAPHICS_BUFFER_SIZE) flushGraphicsOutput();
    uint32_t f = g.outputFill;
    g.outputBuffer[f] = static_cast<uint8_t>(byte);
    g.outputFill = f + 1;
}

// The loaded input bytes getGraphicsByte would answer next by its short way:
// their address and count, 0 when the next byte needs the slow way. A caller
// that scans them in place hands the ones it used to takeGraphicsInput.
inline uint32_t loadedGraphicsInput(const uint8_t** at) {
    const GraphicsFileState& g = graphicsFiles;
    if (g.pushBackInUse || g.inputIndex >= g.inputCount) return 0;
    *at = g.inputBuffer + g.inputIndex;
    return g.inputCount - g.inputIndex;
}
// Takes count bytes of loadedGraphicsInput's run, with the progress steps of
// as many getGraphicsByte calls.
void takeGraphicsInputStepping(uint32_t count);
inline void takeGraphicsInput(uint32_t count) {
    GraphicsFileState& g = graphicsFiles;
    if (g.progressCounter + count < progressDisplay.unitsPerPercent) {
        g.inputIndex += count;
        g.progressCounter += count;
        return;
    }
    takeGraphicsInputStepping(count);
}

// Runs of bytes: as many calls of the byte routines, with the same refills,
// flushes and progress steps. getGraphicsBytes answers the bytes read, fewer
// only at the end of the input.
uint32_t getGraphicsBytes(void* buffer, uint32_t count);
void putGraphicsBytesSlow(const void* buffer, uint32_t count);
// A short run that fits the buffer is copied here; the rest goes the slow way.
inline void putGraphicsBytes(const void* buffer, uint32_t count) {
    GraphicsFileState& g = graphicsFiles;
    if (count <= 16 && g.outputFill + count <= GRAPHICS_BUFFER_SIZE) {
        const auto* p = static_cast<const uint8_t*>(buffer);
        uint8_t* to = g.outputBuffer + g.outputFill;
        for (uint32_t i = 0; i < count; ++i) to[i] = p[i];
        g.outputFill += count;
        return;
    }
    putGraphicsBytesSlow(buffer, count);
}
uint32_t tellGraphicsFile(int handle);
int32_t seekGraphicsFile(int handle, uint32_t position);
int32_t seekGraphicsFileFromEnd(int handle, uint32_t offset);
int32_t readGraphicsBlock(int handle, void* buffer, uint32_t count);
int32_t writeGraphicsBlock(const void* buffer, uint32_t count);
void closeGraphicsFiles();
// Closes the input alone (its name, if a temporary one, stays registered).
void closeGraphicsInput();
[[noreturn]] void graphicsFatalExit(int code);

// A temporary file (a pass's output turned input) to delete when the run
// ends, however it ends. One at a time: a new name replaces the old one.
void registerGraphicsTempName(const char* name);
