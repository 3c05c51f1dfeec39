// The conversion stream.
#include "kernel/conversion_local.h"
#include "kernel/stream.h"

#include <cstring>

#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/link.h"
#include "kernel/progress.h"
#include "kernel/vbuf.h"

CONVERSION_LOCAL ConversionStream conversionStream;

namespace {

CONVERSION_LOCAL ConversionStream& S = conversionStream;

void refreshInputPath() {
    const bool plain = S.inputMode == StreamInputMode::File && !S.echoHookOn && S.pushBackCount == 0 &&
                       S.overflowCount == 0;
    S.plainReadEnd = plain ? S.readEnd : S.inputBuffer;
}

// ---- push-back overflow ---------------------------------------------------------
// The bytes pushed back beyond the push-back buffer's capacity go onto one
// virtual buffer of 2048 bytes, made when the buffer first overflows and deleted
// when it has been read empty.

constexpr size_t OVERFLOW_BUFFER_SIZE = 2048;

void pushOverflow(uint8_t byte) {
    if (S.overflowBuffer < 0) {
        S.overflowBuffer = createVirtualBuffer(OVERFLOW_BUFFER_SIZE);
        if (S.overflowBuffer < 0) {
            fatalExit(EXIT_NO_MEMORY);
            return;
        }
    }
    pushVirtualByte(byte, S.overflowBuffer);
    ++S.overflowCount;
}

void dropOverflow() {
    if (S.overflowBuffer >= 0) deleteVirtualBuffer(S.overflowBuffer);
    S.overflowBuffer = -1;
    S.overflowCount = 0;
}

// The newest overflow byte; false (and the overflow buffer deleted) when empty.
bool popOverflow(int& byte) {
    if (S.overflowCount > 0) {
        byte = popVirtualByte(S.overflowBuffer);
        --S.overflowCount;
        return true;
    }
    dropOverflow();
    return false;
}

// ---- input -------------------------------------------------------------------------

// The newest pushed-back byte, when there is one.
bool popPushBack(int& byte) {
    if (S.overflowCount > 0 || S.overflowBuffer >= 0) {
        if (popOverflow(byte)) return true;
    }
    if (S.pushBackCount == 0) {
        refreshInputPath();
        return false;
    }
    byte = S.pushBack[--S.pushBackCount];
    if (S.pushBackCount == 0) refreshInputPath();
    return true;
}

// Reads the next block at the file's position. False at the end of the input; a
// read error ends the run (fatalExit 2) when `fatal`, else gives -1.
int loadInputBlock(bool fatal) {
    int32_t n = readFile(S.inputHandle, S.inputBuffer, S.blockSize);
    if (n < 0) {
        if (fatal) fatalExit(EXIT_READ_ERROR);
        return -1;
    }
    S.bytesLoaded += S.blockSize;
    S.readPosition = S.inputBuffer;
    S.readEnd = S.inputBuffer + n;
    S.inputEnded = n == 0;
    refreshInputPath();
    return n > 0 ? 1 : 0;
}

// The next byte of the input file (one progress unit), or -1 at its end.
int fileByte() {
    if (S.readPosition < S.readEnd || (!S.inputEnded && S.inputBuffer && S.inputHandle >= 0 &&
                                       loadInputBlock(true) > 0)) {
        countProgressUnit();
        return *S.readPosition++;
    }
    if (S.endCounter < 0xFFFE) S.endCounter = static_cast<uint16_t>(S.endCounter + 2);
    if (S.endCounter >= 2 * STREAM_ENDED_WARNING_CALL) fatalExit(EXIT_INPUT_ENDED);
    return -1;
}

int echo(int byte) {
    if (S.echoHookOn && S.getEcho && byte >= 0) S.getEcho(byte);
    return byte;
}

// ---- output --------------------------------------------------------------------------

void selectOutput(int buffer, uint32_t filled) {
    S.current = buffer;
    S.writePosition = S.output[buffer] + filled;
    S.writeEnd = S.output[buffer] + S.blockSize;
    S.writeLast = S.writeEnd - 1;
}

// The byte behind an output block: the percentage, 100 behind the last block. The
// older release clears it in link mode and marks no last block.
uint8_t blockPercent(bool last) {
    if (kernelState.release.legacy) return kernelState.options.linkMode ? 0 : static_cast<uint8_t>(getProgressPercent());
    return last ? STREAM_LAST_BLOCK_PERCENT : static_cast<uint8_t>(getProgressPercent());
}

// The current buffer is full: the other one goes out when it is pending, this one
// becomes pending with the percentage behind it, and the other one is current.
void outputBufferFull() {
    int full = S.current, other = 1 - full;
    if (S.pending[other]) {
        writeOutputBlock(S.outputHandle, S.output[other], S.blockSize);
        S.pending[other] = false;
    }
    S.output[full][S.blockSize] = blockPercent(false);
    S.pending[full] = true;
    selectOutput(other, 0);
}

// Reads the written block before the output file's position back into the buffer
// and leaves the position at its start, so the next write replaces it. On failure
// the position is what it was.
bool readBackBlock(int buffer) {
    const int32_t block = static_cast<int32_t>(S.blockSize);
    int32_t start = seekFile(S.outputHandle, -block, 1);
    if (start < 0) return false;
    int32_t n = readFile(S.outputHandle, S.output[buffer], S.blockSize);
    if (n != block || seekFile(S.outputHandle, start, 0) != start) {
        seekFile(S.outputHandle, start + block, 0);
        return false;
    }
    return true;
}

void releaseBuffers() {
    freeTracked(S.inputBuffer);
    freeTracked(S.output[0]);
    freeTracked(S.output[1]);
    freeTracked(S.pushBack);
    dropOverflow();
    S.inputBuffer = S.readPosition = S.readEnd = nullptr;
    S.output[0] = S.output[1] = nullptr;
    S.writePosition = S.writeEnd = S.writeLast = nullptr;
    S.pending[0] = S.pending[1] = false;
    S.pushBack = nullptr;
    S.pushBackCount = 0;
    S.pushBackCapacity = 0;
    S.open = false;
    refreshInputPath();
}

}  // namespace

void resetStreamState() { S = ConversionStream{}; }

void closeStreamFiles() {
    if (S.inputHandle >= 0) closeFile(S.inputHandle);
    if (S.outputHandle >= 0 && S.outputHandle != S.inputHandle) closeFile(S.outputHandle);
    S.inputHandle = S.outputHandle = -1;
}

int openStream(int input, int output, uint32_t size) {
    if (S.open) releaseBuffers();
    uint32_t block = size;
    if (S.smallBuffer) block = STREAM_SMALL_BUFFER_SIZE;
    else if (kernelState.options.linkMode) block = STREAM_LINK_BLOCK_SIZE;
    if (S.sizeLimit >= 0 && static_cast<uint32_t>(S.sizeLimit) < block) block = static_cast<uint32_t>(S.sizeLimit);

    S.inputHandle = input;
    S.outputHandle = output;
    S.outputHookOn = false;
    if (S.inputMode != StreamInputMode::Hook) S.inputMode = StreamInputMode::File;
    S.getCount = S.putCount = S.outputCount = S.bytesLoaded = 0;
    S.endCounter = 0;
    S.inputEnded = false;
    S.rereadWritten = false;
    S.pushBackCount = 0;
    dropOverflow();
    S.pushBackCapacity = block < STREAM_PUSHBACK_CAPACITY ? block : STREAM_PUSHBACK_CAPACITY;

    // 1 buffer for an input, 2 for an output; smaller blocks until they fit.
    const bool hasInput = input >= 0, hasOutput = output >= 0;
    const uint32_t step = block / 4 > 0 ? block / 4 : 1;
    uint8_t* got[3] = {nullptr, nullptr, nullptr};
    const int count = (hasInput ? 1 : 0) + (hasOutput ? 2 : 0);
    for (;;) {
        if (block == 0) return EXIT_NO_MEMORY;
        int i = 0;
        for (; i < count; ++i) {
            got[i] = static_cast<uint8_t*>(allocTracked(size_t(block) + STREAM_BUFFER_SPARE));
            if (got[i] == nullptr) break;
        }
        if (i == count) break;
        for (int j = 0; j < i; ++j) freeTracked(got[j]);
        block = block > step ? block - step : 0;
    }
    S.blockSize = block;
    int next = 0;
    if (hasInput) S.inputBuffer = S.readPosition = S.readEnd = got[next++];  // nothing loaded yet
    if (hasOutput) {
        S.output[0] = got[next++];
        S.output[1] = got[next++];
        selectOutput(0, 0);
    }
    S.pushBack = static_cast<uint8_t*>(allocTracked(size_t(S.pushBackCapacity) + STREAM_PUSHBACK_SPARE));
    if (S.pushBack == nullptr) {
        releaseBuffers();
        return EXIT_NO_MEMORY;
    }
    S.open = true;
    refreshInputPath();
    if (hasInput && loadInputBlock(false) < 0) return EXIT_READ_ERROR;
    return 0;
}

int closeStream() {
    if (S.output[0] != nullptr) {
        int current = S.current, other = 1 - current;
        uint32_t filled = static_cast<uint32_t>(S.writePosition - S.output[current]);
        if (S.pending[other]) {
            // With nothing behind it, the pending full block is the last one.
            if (filled == 0) S.output[other][S.blockSize] = blockPercent(true);
            writeOutputBlock(S.outputHandle, S.output[other], S.blockSize);
            S.pending[other] = false;
        }
        if (filled > 0) {
            S.output[current][filled] = blockPercent(true);
            writeOutputBlock(S.outputHandle, S.output[current], filled);
        }
        selectOutput(current, 0);
        // After a take-back into a written block the old tail would stay behind.
        if (S.rereadWritten && setEndOfFile(S.outputHandle) != 0) fatalExit(EXIT_WRITE_ERROR);
    }
    releaseBuffers();
    S.inputHandle = S.outputHandle = -1;
    return 0;
}

int getByteSlow() {
    int byte;
    if (S.inputMode != StreamInputMode::Callbacks && popPushBack(byte)) return echo(byte);
    if (S.inputMode != StreamInputMode::File) return echo(S.getCallback ? S.getCallback() : -1);
    return echo(fileByte());
}

int getByteDirect() {
    int byte;
    if (popPushBack(byte)) return byte;
    return fileByte();
}

int ungetByte(int byte) {
    if (S.echoHookOn && S.ungetEcho) S.ungetEcho(byte);
    if (S.inputMode == StreamInputMode::Callbacks) {
        if (S.ungetCallback) S.ungetCallback(byte);
        return 0;
    }
    if (S.pushBackCount < S.pushBackCapacity && S.overflowCount == 0)
        S.pushBack[S.pushBackCount++] = static_cast<uint8_t>(byte);
    else
        pushOverflow(static_cast<uint8_t>(byte));
    S.plainReadEnd = S.inputBuffer;
    return 0;
}

int putByteHooked(int byte) {
    if (S.putCallback) S.putCallback(byte);
    return 0;
}

int putByteDirectSlow(int byte) {
    uint8_t* p = S.writePosition;
    if (p == nullptr) return 0;  // no output side
    uint8_t* end = S.writeEnd;
    *p++ = static_cast<uint8_t>(byte);
    S.writePosition = p;
    ++S.putCount;
    if (p == end) outputBufferFull();
    return 0;
}

int unputByte() {
    if (S.outputHookOn) return S.unputCallback ? S.unputCallback() : -1;
    if (S.putCount == 0 || S.writePosition == nullptr) return -1;
    if (S.writePosition == S.output[S.current]) {
        int left = S.current, back = 1 - left;
        if (!S.pending[back]) {
            // Its block was written: read it back from the file.
            if (!readBackBlock(back)) {
                S.pending[0] = S.pending[1] = false;
                selectOutput(0, 0);
                return -1;
            }
            S.rereadWritten = true;
        }
        // A buffer that becomes current is never pending; the one left is empty.
        S.pending[back] = false;
        S.pending[left] = false;
        selectOutput(back, S.blockSize);
    }
    --S.putCount;
    return *--S.writePosition;
}

int32_t readBytes(void* buffer, int32_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    int32_t n = 0;
    while (n < count) {
        // Runs of the loaded block go at once, counted as getByte counts them.
        if (S.readPosition < S.plainReadEnd) {
            uint32_t run = static_cast<uint32_t>(S.plainReadEnd - S.readPosition);
            if (run > static_cast<uint32_t>(count - n)) run = static_cast<uint32_t>(count - n);
            std::memcpy(p + n, S.readPosition, run);
            takeLoadedInput(run);
            n += static_cast<int32_t>(run);
            continue;
        }
        int b = getByte();
        if (b < 0) break;
        p[n++] = static_cast<uint8_t>(b);
    }
    return n;
}

int32_t writeBytesSlow(const void* buffer, int32_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    int32_t i = 0;
    while (i < count) {
        if (!S.outputHookOn && S.writePosition != nullptr && S.writePosition < S.writeEnd) {
            uint32_t run = static_cast<uint32_t>(S.writeEnd - S.writePosition);
            if (run > static_cast<uint32_t>(count - i)) run = static_cast<uint32_t>(count - i);
            std::memcpy(S.writePosition, p + i, run);
            S.writePosition += run;
            S.putCount += run;
            i += static_cast<int32_t>(run);
            if (S.writePosition == S.writeEnd) outputBufferFull();
            continue;
        }
        putByte(p[i++]);
    }
    return count < 0 ? 0 : count;
}

int32_t writeOutputBlock(int handle, const uint8_t* address, uint32_t length) {
    if (length == 0) return 0;
    if (kernelState.options.linkMode) return deliverLinkBlock(address, length);
    int32_t written = writeFile(handle, address, length);
    if (written < 0) fatalExit(EXIT_WRITE_ERROR);
    // Nothing written is a full disk; so is a block written only in part.
    if (written == 0 || static_cast<uint32_t>(written) < length) fatalExit(EXIT_DISK_FULL);
    return written;
}

int rewindInput() {
    S.bytesLoaded = 0;
    if (S.inputMode != StreamInputMode::Callbacks) {
        while (S.pushBackCount > 0 || S.overflowCount > 0) getByte();
    }
    S.pushBackCount = 0;
    dropOverflow();
    S.endCounter = 0;
    S.inputEnded = false;
    refreshInputPath();
    if (S.inputHandle >= 0 && S.inputBuffer) {
        if (seekFile(S.inputHandle, 0, 0) != 0 || loadInputBlock(false) < 0) return EXIT_READ_ERROR;
    }
    return 0;
}

int seekInput(int32_t position, int dropPushBack) {
    S.endCounter = 0;
    S.inputEnded = false;
    if (S.inputHandle >= 0 && S.inputBuffer) {
        if (seekFile(S.inputHandle, position, 0) < 0) fatalExit(EXIT_READ_ERROR);
        loadInputBlock(true);
    }
    if (dropPushBack == 1) {
        S.pushBackCount = 0;
        dropOverflow();
    }
    refreshInputPath();
    return 0;
}

int setOutputHook(StreamPutCallback put, StreamUnputCallback unput) {
    S.putCallback = put;
    S.unputCallback = unput;
    S.outputHookOn = true;
    return 0;
}

int clearOutputHook() {
    S.outputHookOn = false;
    return 0;
}

int setInputHook(StreamGetCallback get) {
    S.getCallback = get;
    S.inputMode = StreamInputMode::Hook;
    refreshInputPath();
    return 0;
}

int setInputCallbacks(StreamGetCallback get, StreamUngetCallback unget) {
    S.getCallback = get;
    S.ungetCallback = unget;
    S.inputMode = StreamInputMode::Callbacks;
    refreshInputPath();
    return 0;
}

int clearInputHook() {
    S.inputMode = StreamInputMode::File;
    refreshInputPath();
    return 0;
}

int setEchoHook(StreamEchoCallback getEcho, StreamEchoCallback ungetEcho) {
    S.getEcho = getEcho;
    S.ungetEcho = ungetEcho;
    S.echoHookOn = true;
    refreshInputPath();
    return 0;
}

int clearEchoHook() {
    S.echoHookOn = false;
    refreshInputPath();
    return 0;
}

uint32_t getReadCount() { return S.getCount; }
uint32_t getWriteCount() { return S.putCount; }
uint32_t getInputBytesLoaded() { return S.bytesLoaded; }
uint32_t getOutputCount() { return S.outputCount; }

int addOutputCount(int32_t amount) {
    S.outputCount = static_cast<uint32_t>(S.outputCount + static_cast<uint32_t>(amount));
    return 0;
}

int putCountedByte(int byte) {
    putByte(byte);
    ++S.outputCount;
    return 0;
}

int setSmallBufferSetting(bool on) {
    S.smallBuffer = on;
    return 0;
}

int setStreamBufferLimit(int32_t size) {
    S.sizeLimit = size;
    return 0;
}
