// Graphics file I/O over the kernel's file primitives and virtual buffers.
#include "kernel/conversion_local.h"
#include "gfxformat/gfxio.h"

#include <cstring>

#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "kernel/vbuf.h"

CONVERSION_LOCAL GraphicsFileState graphicsFiles;

namespace {

GraphicsFileState& gf() { return graphicsFiles; }

bool inputOpen() { return gf().inputHandle >= 0; }
bool outputOpen() { return gf().outputHandle >= 0; }

char* duplicateTracked(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(allocTracked(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void dropPushBack() {
    GraphicsFileState& g = gf();
    if (g.pushBackStore >= 0) deleteVirtualBuffer(g.pushBackStore);
    g.pushBackStore = -1;
    g.pushBackCount = 0;
    g.pushBackInUse = false;
}

void closeInput() {
    GraphicsFileState& g = gf();
    if (!inputOpen()) return;
    closeFile(g.inputHandle);
    g.inputHandle = -1;
}

void deleteTemporary() {
    GraphicsFileState& g = gf();
    if (g.temporaryName == nullptr) return;
    deleteFile(g.temporaryName);
    freeTracked(g.temporaryName);
    g.temporaryName = nullptr;
}

void forgetOutputName() {
    GraphicsFileState& g = gf();
    if (g.outputName) freeTracked(g.outputName);
    g.outputName = nullptr;
    g.outputCreated = false;
}

// The end of a failed run: the input is closed and kept, the temporary file
// goes, the output is closed without its pending bytes and, unless it is to
// be kept, deleted (only a file this run created: never the link-mode sink).
void abandonGraphicsFiles(bool keepOutput) {
    GraphicsFileState& g = gf();
    closeInput();
    deleteTemporary();
    if (outputOpen()) {
        closeFile(g.outputHandle);
        g.outputHandle = -1;
        g.outputFill = 0;
        if (!keepOutput && g.outputCreated && g.outputName) deleteFile(g.outputName);
        forgetOutputName();
    }
}

// A fatal code raised inside the kernel (a spill file, a read, memory) while
// the graphics files are open ends the run as graphicsFatalExit does; the
// kernel then leaves the intermediate (a writer's input) alone.
void graphicsKernelFatalStep() {
    if (!inputOpen() && !outputOpen()) {
        deleteTemporary();
        return;
    }
    abandonGraphicsFiles(false);
    kernelState.fatalFilesHandled = true;
}

void addKernelFatalStep() {
    if (gf().fatalStepAdded) return;
    addFatalExitStep(graphicsKernelFatalStep);
    gf().fatalStepAdded = true;
}

// Refills the input buffer from the file; false at the end of the file.
bool refillInput() {
    GraphicsFileState& g = gf();
    g.inputBase += g.inputIndex;
    g.inputIndex = 0;
    g.inputCount = 0;
    if (g.inputAtEnd) return false;
    int32_t r = readFile(g.inputHandle, g.inputBuffer, GRAPHICS_BUFFER_SIZE);
    // A failed read is no end of file: the picture would be cut short.
    if (r < 0) graphicsFatalExit(EXIT_READ_ERROR);
    g.inputCount = static_cast<uint32_t>(r);
    g.inputEnd += g.inputCount;
    if (r == 0) g.inputAtEnd = true;
    return r > 0;
}

int32_t seekHandle(int handle, int32_t offset, int origin) {
    GraphicsFileState& g = gf();
    if (inputOpen() && handle == g.inputHandle) {
        int32_t r = seekFile(handle, offset, origin);
        if (r < 0) return -1;
        g.inputIndex = 0;
        g.inputCount = 0;
        g.inputBase = g.inputEnd = static_cast<uint32_t>(r);
        g.inputAtEnd = false;
        dropPushBack();
        return r;
    }
    if (outputOpen() && handle == g.outputHandle) {
        flushGraphicsOutput();
        int32_t r = seekFile(handle, offset, origin);
        if (r < 0) return -1;
        g.outputPosition = static_cast<uint32_t>(r);
        return r;
    }
    return -1;
}

}  // namespace

void resetGraphicsFileState() {
    bool stepAdded = gf().fatalStepAdded;  // the kernel keeps its steps
    graphicsFiles = GraphicsFileState{};
    gf().fatalStepAdded = stepAdded;
}

int openGraphicsInput(const char* path) {
    GraphicsFileState& g = gf();
    g.inputBase = g.inputEnd = g.inputIndex = g.inputCount = 0;
    g.inputAtEnd = false;
    g.progressCounter = 0;
    addKernelFatalStep();
    int h = openFile(path, OPEN_READ);
    if (h < 0) graphicsFatalExit(EXIT_OPEN_FAILED);
    g.inputHandle = h;
    return h;
}

int openGraphicsOutput(const char* path) {
    GraphicsFileState& g = gf();
    g.outputPosition = 0;
    g.outputFill = 0;
    addKernelFatalStep();
    // The name is kept before the file exists, so that no file is ever left
    // without a name to delete it by.
    forgetOutputName();
    g.outputName = duplicateTracked(path);
    if (g.outputName == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    int h = openFile(path, OPEN_CREATE);
    if (h < 0) {
        forgetOutputName();
        graphicsFatalExit(EXIT_OPEN_FAILED);
    }
    g.outputHandle = h;
    g.outputCreated = h != LINK_SINK_HANDLE;
    return h;
}

void stepGraphicsProgress() {
    gf().progressCounter = 0;
    stepProgress();
}

int getGraphicsByteSlow() {
    GraphicsFileState& g = gf();
    if (g.pushBackInUse) {
        if (g.pushBackCount != 0) {
            --g.pushBackCount;
            return popVirtualByte(g.pushBackStore);
        }
        dropPushBack();
    }
    if (g.inputIndex >= g.inputCount && !refillInput()) return -1;
    int c = g.inputBuffer[g.inputIndex++];
    if (++g.progressCounter >= progressDisplay.unitsPerPercent) stepGraphicsProgress();
    return c;
}

void takeGraphicsInputStepping(uint32_t count) {
    GraphicsFileState& g = gf();
    g.inputIndex += count;
    while (count > 0) {
        // Up to the next progress step: one step for each byte that makes one.
        const uint32_t units = progressDisplay.unitsPerPercent;
        const uint32_t room = g.progressCounter < units ? units - g.progressCounter : 1;
        const uint32_t run = count < room ? count : room;
        g.progressCounter += run;
        count -= run;
        if (g.progressCounter >= units) stepGraphicsProgress();
    }
}

uint32_t getGraphicsBytes(void* buffer, uint32_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t n = 0;
    while (n < count) {
        const uint8_t* at;
        if (uint32_t run = loadedGraphicsInput(&at)) {
            if (run > count - n) run = count - n;
            std::memcpy(p + n, at, run);
            takeGraphicsInput(run);
            n += run;
            continue;
        }
        int c = getGraphicsByteSlow();
        if (c < 0) break;
        p[n++] = static_cast<uint8_t>(c);
    }
    return n;
}

void putGraphicsBytesSlow(const void* buffer, uint32_t count) {
    GraphicsFileState& g = gf();
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        if (g.outputFill >= GRAPHICS_BUFFER_SIZE) flushGraphicsOutput();
        uint32_t run = GRAPHICS_BUFFER_SIZE - g.outputFill;
        if (run > count) run = count;
        std::memcpy(g.outputBuffer + g.outputFill, p, run);
        g.outputFill += run;
        p += run;
        count -= run;
    }
}

int ungetGraphicsByte(int byte) {
    GraphicsFileState& g = gf();
    if (!g.pushBackInUse) {
        int store = createVirtualBuffer(GRAPHICS_PUSHBACK_SIZE);
        if (store < 0) graphicsFatalExit(EXIT_NO_MEMORY);
        g.pushBackStore = store;
        g.pushBackCount = 0;
        g.pushBackInUse = true;
    }
    pushVirtualByte(byte & 0xFF, g.pushBackStore);
    ++g.pushBackCount;
    return 0;
}

void flushGraphicsOutput() {
    GraphicsFileState& g = gf();
    if (g.outputFill == 0) return;
    int32_t w = writeFile(g.outputHandle, g.outputBuffer, g.outputFill);
    if (w < 0) graphicsFatalExit(EXIT_WRITE_ERROR);
    // Nothing written, or only a part: the disk is full.
    if (static_cast<uint32_t>(w) != g.outputFill) graphicsFatalExit(EXIT_DISK_FULL);
    g.outputPosition += g.outputFill;
    g.outputFill = 0;
}

uint32_t tellGraphicsFile(int handle) {
    const GraphicsFileState& g = gf();
    if (inputOpen() && handle == g.inputHandle) return g.inputBase + g.inputIndex;
    if (outputOpen() && handle == g.outputHandle) return g.outputPosition + g.outputFill;
    graphicsFatalExit(EXIT_BAD_HANDLE);
}

int32_t seekGraphicsFile(int handle, uint32_t position) {
    if (position > 0x7FFFFFFFu) return -1;
    return seekHandle(handle, static_cast<int32_t>(position), 0);
}

int32_t seekGraphicsFileFromEnd(int handle, uint32_t offset) {
    if (offset > 0x7FFFFFFFu) return -1;
    return seekHandle(handle, -static_cast<int32_t>(offset), 2);
}

int32_t readGraphicsBlock(int handle, void* buffer, uint32_t count) {
    GraphicsFileState& g = gf();
    int32_t r = -1;
    if (inputOpen() && handle == g.inputHandle) {
        r = readFile(handle, buffer, count);
    } else if (outputOpen() && handle == g.outputHandle) {
        flushGraphicsOutput();
        r = readFile(handle, buffer, count);
        if (r > 0) g.outputPosition += static_cast<uint32_t>(r);
    }
    if (r < 0) graphicsFatalExit(EXIT_READ_ERROR);
    return r;
}

int32_t writeGraphicsBlock(const void* buffer, uint32_t count) {
    GraphicsFileState& g = gf();
    flushGraphicsOutput();
    int32_t w = writeFile(g.outputHandle, buffer, count);
    if (w < 0) graphicsFatalExit(EXIT_WRITE_ERROR);
    g.outputPosition += static_cast<uint32_t>(w);
    return w;
}

void closeGraphicsFiles() {
    GraphicsFileState& g = gf();
    closeInput();
    dropPushBack();
    if (outputOpen()) {
        flushGraphicsOutput();
        closeFile(g.outputHandle);
        g.outputHandle = -1;
        forgetOutputName();
    }
    deleteTemporary();
}

void closeGraphicsInput() {
    closeInput();
    dropPushBack();
}

void graphicsFatalExit(int code) {
    abandonGraphicsFiles(code == EXIT_WARNING);
    exitFilter(code);
}

void registerGraphicsTempName(const char* name) {
    GraphicsFileState& g = gf();
    char* copy = duplicateTracked(name);
    if (copy == nullptr) {
        // Without its name the file could not be deleted later.
        deleteFile(name);
        graphicsFatalExit(EXIT_NO_MEMORY);
    }
    if (g.temporaryName) freeTracked(g.temporaryName);
    g.temporaryName = copy;
}
