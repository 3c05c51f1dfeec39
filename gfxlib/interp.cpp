// Interpreter core: the byte source, the record header, the two record loops,
// the frame record that sets the scale, and the hex record transport.
#include "kernel/conversion_local.h"
#include "gfxlib/interp.h"

#include <cmath>
#include <cstring>

#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/replay.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

CONVERSION_LOCAL InterpreterState interpreterState;

namespace {

CONVERSION_LOCAL InterpreterState& S = interpreterState;

constexpr size_t STAGING_SIZE = 500;
constexpr size_t QUEUE_SIZE = 1000;
constexpr uint16_t WINDOWS_LAST_OPCODE = 52;
constexpr uint16_t OPCODE_STOP = 51;  // with an empty slot it ends the loop

// Every slot gets its trampoline, but a null callback keeps runLoop from using it.
void fillTrampolines() {
    for (int op = 0; op < DRIVER_SLOTS; ++op) {
        S.table.slots[op].trampoline = findTrampoline(static_cast<uint16_t>(op));
        S.table.slots[op].callback = nullptr;
    }
}

void releaseQueues() {
    ReplayState& r = S.replay;
    if (r.staging >= 0) deleteVirtualBuffer(r.staging);
    if (r.queue >= 0) deleteVirtualBuffer(r.queue);
    if (S.outline.pointStore >= 0) deleteVirtualBuffer(S.outline.pointStore);
    // The -1 marks a buffer as gone, so a second call deletes nothing.
    r.staging = r.queue = S.outline.pointStore = -1;
    r.queueCount = r.stagingCount = 0;
    r.flag = 0;
    r.batchOpen = r.batchStaged = false;
}

// Expects '0' to '9' or capital 'A' to 'F', the digits writeHexRecordByte produces: 'A' is 65 and
// gives 10.
int hexDigit(int c) { return c < 58 ? c - 48 : c - 55; }

// The next count bytes, terminated, compared as a string with the text.
bool headerTextIs(const char* expected, size_t count) {
    char text[IDENTIFICATION_TEXT_3D_LENGTH + 1];
    static_assert(GRAPHICS_HEADER_LENGTH <= IDENTIFICATION_TEXT_3D_LENGTH, "room for either text");
    // All count bytes are consumed even after a mismatch.
    for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>(readRecordByte());
    text[count] = '\0';
    return std::strcmp(text, expected) == 0;
}

// The long frame's picture units, read as they stand (the scale is not yet known).
void readPictureUnits() {
    FrameState& f = S.frame;
    // This default stays when the arithmetic is neither kind, the body is used up, or the flag is
    // neither 0 nor 1.
    f.pictureUnits = S.settings.deviceUnits;
    const uint16_t arithmetic = S.settings.arithmetic;
    if (arithmetic != ARITHMETIC_INTEGER && arithmetic != ARITHMETIC_REAL) return;
    if (S.current.bytesConsumed >= S.current.length) return;
    if (f.realFlag == 1) {
        f.pictureUnits = readBodyReal();
    } else {
        // The word is consumed whatever the flag, so that the corners after it are read from their
        // proper place.
        uint16_t v = readBodyWord();
        if (f.realFlag == 0) f.pictureUnits = static_cast<int16_t>(v);
    }
}

void readFrameCorners() {
    FrameState& f = S.frame;
    S.current.expectedPoints = 2;
    S.current.pointsRead = 0;
    RecordPoint p;
    readPoint(p);
    // The raw corner is kept because the scale may still change; retransformFrameCorners starts
    // again from it.
    f.rawFirst = p;
    transformPoint(p);
    f.left = p.x, f.top = p.y, f.leftReal = p.xReal, f.topReal = p.yReal;
    p = RecordPoint{};
    readPoint(p);
    f.rawSecond = p;
    transformPoint(p);
    f.right = p.x, f.bottom = p.y, f.rightReal = p.xReal, f.bottomReal = p.yReal;
}

// After the scale changed: the raw corners again, the integers from the reals.
void retransformFrameCorners() {
    FrameState& f = S.frame;
    RecordPoint p = f.rawFirst;
    transformPoint(p);
    f.leftReal = p.xReal, f.topReal = p.yReal;
    f.left = saturateToInt16(p.xReal), f.top = saturateToInt16(p.yReal);
    p = f.rawSecond;
    transformPoint(p);
    f.rightReal = p.xReal, f.bottomReal = p.yReal;
    f.right = saturateToInt16(p.xReal), f.bottom = saturateToInt16(p.yReal);
}

// Moves the frame so that its corners lie at non-negative device coordinates.
void shiftFrame() {
    FrameState& f = S.frame;
    // Real arithmetic moves the real corners and offsets and returns, leaving the 16-bit corners
    // as they were. A left of -50 and a right of 100 become 0 and 150 with an offset of 50.
    if (S.settings.arithmetic == ARITHMETIC_REAL) {
        const double extent = S.settings.deviceExtent;
        if (f.leftReal < 0.0) {
            f.offsetXReal = -f.leftReal;
            f.leftReal += f.offsetXReal, f.rightReal += f.offsetXReal;
        } else {
            f.offsetX = 0, f.offsetXReal = 0.0;
        }
        if (f.topReal < 0.0) {
            f.offsetYReal = -f.topReal;
            f.topReal += f.offsetYReal, f.bottomReal += f.offsetYReal;
        } else {
            f.offsetY = 0, f.offsetYReal = 0.0;
        }
        if (f.rightReal > extent) {
            f.offsetXReal = extent - f.rightReal;
            f.leftReal += f.offsetXReal, f.rightReal += f.offsetXReal;
        }
        if (f.bottomReal > extent) {
            f.offsetYReal = extent - f.bottomReal;
            f.topReal += f.offsetYReal, f.bottomReal += f.offsetYReal;
        }
        return;
    }
    auto shift = [](int16_t& low, int16_t& high, int16_t& offset, double& offsetReal) {
        if (low < 0) {
            offset = wrapToInt16(-int32_t{low});
            low = wrapToInt16(low + offset), high = wrapToInt16(high + offset);
        } else {
            offset = 0, offsetReal = 0.0;
        }
        if (high < 0) {
            offset = wrapToInt16(-int32_t{low});
            low = wrapToInt16(low + offset), high = wrapToInt16(high + offset);
        }
    };
    shift(f.left, f.right, f.offsetX, f.offsetXReal);
    shift(f.top, f.bottom, f.offsetY, f.offsetYReal);
}

int runLoop(void* context, bool decomposing) {
    for (;;) {
        int32_t word = readRecordOpcode();
        // The end word is compared whole, before the mask removes its flag bits.
        if (word < 0 || word == OP_END) break;
        const uint16_t opcode = static_cast<uint16_t>(word) & OP_MASK;
        if (S.windowsProfile) {
            if (opcode > WINDOWS_LAST_OPCODE) graphicsFatalExit(EXIT_NOT_GRAPHICS);
        } else if (opcode == OPCODE_STOP && S.table.slots[OPCODE_STOP].callback == nullptr) {
            break;
        }
        const uint32_t length = readRecordLength();
        if (opcode >= DRIVER_SLOTS) {
            // The body must be passed over, or its bytes would be taken for the next opcode.
            // Callbacks and the two fallback routines likewise have to leave the input at the end
            // of the body.
            skipBodyBytes(length);
        } else if (S.table.slots[opcode].callback != nullptr) {
            S.table.slots[opcode].trampoline(opcode, length, context);
        } else if (decomposing) {
            decomposeRecord(opcode, length);
        } else {
            defaultRecordHandler(opcode, length);
        }
    }
    return 0;
}

}  // namespace

void resetInterpreterState() {
    // Clears the callbacks too, so they are to be installed after initInterpreter. The old buffer
    // handles are overwritten without being deleted; closeInterpreter does that and belongs before
    // a reset.
    interpreterState = InterpreterState{};
    fillTrampolines();
}

void setWindowsLibraryProfile(bool on) { S.windowsProfile = on; }

int initInterpreter(ReadByteRoutine readByte, UnreadByteRoutine unreadByte) {
    // The library profile is a property of the build, not of the run.
    const bool windows = S.windowsProfile;
    resetInterpreterState();
    S.windowsProfile = windows;
    S.settings.deviceExtent = LibraryConstants[LC_DEVICE_EXTENT];
    S.settings.deviceUnits = LibraryConstants[LC_DEVICE_UNITS];

    S.replay.staging = createVirtualBuffer(STAGING_SIZE);
    S.replay.queue = createVirtualBuffer(QUEUE_SIZE);
    // Without them generated records would be lost.
    if (S.replay.staging < 0 || S.replay.queue < 0) graphicsFatalExit(EXIT_NO_MEMORY);

    // The byte source must be in place before checkGraphicsHeader, which reads through it. Null
    // routines select the hex transport, where putting a byte back does nothing.
    S.source.readByte = readByte ? readByte : readHexRecordByte;
    S.source.unreadByte = unreadByte ? unreadByte : ignoreUnreadByte;
    if (checkGraphicsHeader() != 0) {
        // The buffers are released first because the fatal exit follows at once.
        closeInterpreter();
        // Not an intermediate: the input stays, an output this run created goes.
        graphicsFatalExit(EXIT_NOT_GRAPHICS);
    }
    return 0;
}

int checkGraphicsHeader() {
    // Three bytes decide between the kinds: a header opcode with its length, or the characters
    // "<00". They are not put back, so on success the input stands just after the identification
    // text.
    int a = readRecordByte(), b = readRecordByte(), c = readRecordByte();
    if (a == OP_HEADER && b == 0 && c == GRAPHICS_HEADER_LENGTH) {
        if (!headerTextIs(GRAPHICS_HEADER_TEXT, GRAPHICS_HEADER_LENGTH)) return EXIT_NOT_GRAPHICS;
        S.inputKind = INPUT_KIND_2D;
        S.settings.arithmetic = ARITHMETIC_INTEGER;
        return 0;
    }
    if (a == '<' && b == '0' && c == '0') {
        // Three more characters stand between "<00" and the identification text and are not
        // checked.
        for (int i = 0; i < 3; ++i) readRecordByte();
        if (!headerTextIs(IDENTIFICATION_TEXT_3D, IDENTIFICATION_TEXT_3D_LENGTH)) return EXIT_NOT_GRAPHICS;
        S.inputKind = INPUT_KIND_3D;
        S.settings.arithmetic = ARITHMETIC_INTEGER;
        return 0;
    }
    return EXIT_NOT_GRAPHICS;
}

int runRecordLoop(void* context) {
    // A 3D input has no binary records for this loop, so it counts as done at once.
    if (S.inputKind == INPUT_KIND_3D) return 0;
    return runLoop(context, false);
}

int runDecomposingLoop(void* context) { return runLoop(context, true); }

void closeInterpreter() { releaseQueues(); }

int readRecordByteSlow() {
    ReplayState& r = S.replay;
    // Replayed bytes come before the input, and this test stands before dataEnded, so queued
    // records are still delivered after the input has run out.
    if (r.flag != 0 && r.queueCount != 0) {
        int c = getReplayByte();
        if (c >= 0) return c;
    }
    if (S.dataEnded) return -1;
    // The graphics file's own routine, called directly: its short way inlines.
    int c = S.source.readByte == getGraphicsByte ? getGraphicsByte() : S.source.readByte();
    if (c < 0) {
        // The end is remembered, so the source is not asked again after it has reported it.
        S.dataEnded = true;
        return -1;
    }
    return c & 0xFF;
}

uint32_t readRecordBytesSlow(uint8_t* buffer, uint32_t count) {
    const ReplayState& r = S.replay;
    // One request may span both sources: with 3 bytes queued and 10 wanted, 3 come from the queue
    // and 7 from the input. An answer below count means that the data ended.
    uint32_t n = 0;
    while (n < count) {
        if (r.flag != 0 && r.queueCount != 0) {
            // From the replay queue: as much of it as is asked for.
            const uint32_t want = r.queueCount < count - n ? static_cast<uint32_t>(r.queueCount) : count - n;
            n += getReplayBytes(buffer + n, want);
            continue;
        }
        if (S.dataEnded) break;
        if (S.source.readByte == getGraphicsByte) {
            // From the graphics file: a run at once.
            const uint32_t got = getGraphicsBytes(buffer + n, count - n);
            n += got;
            if (n < count) S.dataEnded = true;
            break;
        }
        const int c = readRecordByte();
        if (c < 0) break;
        buffer[n++] = static_cast<uint8_t>(c);
    }
    return n;
}

void unreadRecordByte(int byte) {
    // Chooses by the same test as reading, so while the queue holds anything the byte goes back
    // there.
    if (S.replay.flag != 0 && S.replay.queueCount != 0) {
        unreadReplayByte(byte);
        return;
    }
    S.source.unreadByte(byte);
}

int32_t readRecordOpcode() {
    uint8_t bytes[2];
    if (readRecordBytes(bytes, 2) < 2) return -1;
    // The low byte comes first: 0x14, 0x40 gives 0x4014. A lone byte at the end of the input
    // counts as no opcode.
    return bytes[0] | bytes[1] << 8;
}

uint32_t readRecordLength() {
    auto byte = []() -> uint32_t {
        int c = readRecordByte();
        // Missing bytes count as 0, so a length cut off by the end of the input still has a value.
        return c < 0 ? 0u : static_cast<uint32_t>(c);
    };
    auto word = [&byte]() -> uint32_t {
        // low is read in a statement of its own because the order in which the operands of | are
        // evaluated is not fixed.
        uint32_t low = byte();
        return low | (byte() << 8);
    };
    // A length takes one byte, or the escape and a word, or the escape and two words with the high
    // one first. High bits of 1 and a second word of 0x0010 give 0x00010010, or 65552.
    uint32_t first = byte();
    if (first != RECORD_LENGTH_ESCAPE) return first;
    uint32_t w = word();
    if ((w & RECORD_LENGTH_LONG) == 0) return w;
    uint32_t high = w & 0x7FFF;
    return (high << 16) | word();
}

void skipBodyBytes(uint32_t count) {
    // Stopping at the end of the input keeps a huge length in a cut-off file from running through
    // its whole count.
    for (uint32_t i = 0; i < count; ++i)
        if (readRecordByte() < 0) return;
}

int readHexRecordByte() {
    int a = getByte();
    // 0x1F ends the data in either digit position. Otherwise two digits make a byte: '4' and '1'
    // give 16 * 4 + 1 = 65.
    if (a < 0 || a == 0x1F) return -1;
    int b = getByte();
    if (b < 0 || b == 0x1F) return -1;
    return (16 * hexDigit(a) + hexDigit(b)) & 0xFF;
}

int writeHexRecordByte(int byte) {
    static const char digits[] = "0123456789ABCDEF";
    putByte(digits[(byte >> 4) & 0xF]);
    putByte(digits[byte & 0xF]);
    return 0;
}

int ignoreUnreadByte(int) { return 0; }

int handleFrameRecord(uint16_t opcode, uint32_t length, void* context) {
    FrameState& f = S.frame;
    InterpreterSettings& s = S.settings;
    beginGraphicsRecord(opcode, length);
    const double unitsBefore = s.deviceUnits;
    // The short form fills exactly 12 bytes: two words and two points of 4 bytes each. Anything
    // longer is read as the long form, whose flag word must come first because it decides how the
    // units are read.
    if (length > 12) {
        f.sourceCode = readBodyWord();
        f.realFlag = readBodyWord();
        readPictureUnits();
        readFrameCorners();
        double width = std::fabs(f.rightReal - f.leftReal);
        double height = std::fabs(f.bottomReal - f.topReal);
        if (f.realFlag != 1) {
            width = static_cast<double>(int32_t{f.right} - f.left);
            height = static_cast<double>(int32_t{f.bottom} - f.top);
        }
        const double margin = LibraryConstants[LC_FRAME_MARGIN];
        if (height < width) {
            // The margin keeps the scaled frame just inside the extent: a real width of 131070
            // gives 65535 / 131080, a little under one half. The short form below adds no margin
            // and would give exactly 0.5.
            if (width > s.deviceExtent) s.deviceUnits = s.deviceExtent / (margin + width) * s.deviceUnits;
        } else if (height > s.deviceExtent) {
            s.deviceUnits = s.deviceExtent / (margin + height) * s.deviceUnits;
        }
    } else {
        f.sourceCode = readBodyWord();
        f.pictureUnits = readBodyWord();
        readFrameCorners();
        double width = f.rightReal - f.leftReal;
        double height = f.bottomReal - f.topReal;
        if (width > height) {
            if (width > s.deviceExtent) s.deviceUnits = s.deviceExtent / width * s.deviceUnits;
        } else if (height > s.deviceExtent) {
            s.deviceUnits = s.deviceExtent / height * s.deviceUnits;
        }
    }
    // Picture units of 0 would divide by zero: such a picture is taken as 1 unit per inch.
    if (f.pictureUnits == 0.0) f.pictureUnits = 1.0;
    // A point is two 8-byte reals or two 16-bit integers.
    S.current.bytesPerPoint = f.realFlag == 1 ? 16 : 4;
    // The corners were transformed with the old units. The shift has to follow, since this step
    // overwrites the corners it moves.
    if (s.deviceUnits != unitsBefore) retransformFrameCorners();
    if (s.shiftToPositive == 1) shiftFrame();
    // The callback runs last, when scale, corners and offsets have their final values.
    if (S.table.slots[OP_FRAME].callback) S.table.slots[OP_FRAME].callback(context);
    skipRestOfGraphicsRecord();
    return 0;
}

