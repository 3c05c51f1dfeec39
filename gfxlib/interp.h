// The interpreter of the graphics intermediate: it takes the bytes of a 2D
// record stream (or recognises 3D text) from a byte source, cuts them into
// records, scales points from picture units to the writer's device units and
// hands each record to the writer's callback through the driver table. A record
// without a callback goes to the default handling (replay.h, decompose.h).
//
// Calling order of a writer: initInterpreter; fill DriverCallbacks and
// installDriverTable (or installDriverTable3D); set the device settings; run
// runRecordLoop (raster writers) or runDecomposingLoop (vector writers) with a
// context pointer; closeInterpreter. One interpreter per program: all state is
// in interpreterState.
#pragma once

#include "kernel/conversion_local.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfxformat/gfxio.h"
#include "gfxlib/geometry.h"
#include "kernel/vbuf.h"

// ---- byte source -------------------------------------------------------------------
using ReadByteRoutine = int (*)();             // next byte 0-255, or -1 at the end
using UnreadByteRoutine = int (*)(int byte);  // puts a byte back
struct RecordByteSource {
    ReadByteRoutine readByte = nullptr;
    UnreadByteRoutine unreadByte = nullptr;
};

// Input kinds from checkGraphicsHeader.
constexpr uint16_t INPUT_KIND_2D = 2;
constexpr uint16_t INPUT_KIND_3D = 3;

// The identification text that follows "<0000," at the start of every 3D
// intermediate; written by the CAD readers and checked by the header check.
constexpr const char IDENTIFICATION_TEXT_3D[] = "QUORVEX Three-Dimensional Intermediate V1.0";
constexpr size_t IDENTIFICATION_TEXT_3D_LENGTH = sizeof(IDENTIFICATION_TEXT_3D) - 1;
static_assert(IDENTIFICATION_TEXT_3D_LENGTH == 43, "the 3D identification text has 43 characters");

// ---- records -------------------------------------------------------------------------
struct CurrentRecord {
    uint16_t opcode = 0;          // bit 15 masked off
    uint32_t length = 0;          // body length from the record header
    uint32_t bytesConsumed = 0;   // body bytes taken so far
    uint16_t expectedPoints = 0;  // how many points readPoint may deliver
    uint16_t pointsRead = 0;
    uint16_t bytesPerPoint = 4;   // 4 for word points, 16 for real points
};

// A point in both forms.
struct RecordPoint {
    int16_t x = 0;
    int16_t y = 0;
    double xReal = 0.0;
    double yReal = 0.0;
};

// A size or width in both forms (readScaledValue).
struct ScaledValue {
    int16_t value = 0;
    double real = 0.0;
};

struct FrameState {
    uint16_t sourceCode = 0;
    uint16_t realFlag = 0;       // 1: points and values are 8-byte reals
    double pictureUnits = 1.0;   // units per inch of the picture; never 0
    int16_t left = 0, top = 0, right = 0, bottom = 0;  // device coordinates
    double leftReal = 0.0, topReal = 0.0, rightReal = 0.0, bottomReal = 0.0;
    RecordPoint rawFirst, rawSecond;  // the corners as read, unscaled
    int16_t offsetX = 0, offsetY = 0;  // added by transformPoint
    double offsetXReal = 0.0, offsetYReal = 0.0;
};

constexpr uint16_t ARITHMETIC_INTEGER = 0;
constexpr uint16_t ARITHMETIC_REAL = 1;

struct InterpreterSettings {
    double deviceUnits = 1.0;      // the writer's units per inch
    double deviceExtent = 65535.0;  // the largest width or height after scaling
    uint16_t arithmetic = ARITHMETIC_INTEGER;  // any other value: readers read nothing
    uint16_t flip = 0;             // 1: y mirrored about the frame
    uint16_t shiftToPositive = 0;  // 1: frame moved to non-negative coordinates
    // 1: the frame record fits the picture into the extent. Kept for writers
    // that set it; the extent test runs on every frame record whatever it holds.
    uint16_t fitOption = 1;
    uint16_t targetCodePage = 437;
    uint16_t sourceCodePage = 437;
};

// ---- driver table ----------------------------------------------------------------------
constexpr int DRIVER_SLOTS = 60;
// The Windows library profile: 53 slots (opcodes 0 to 52).
constexpr int DRIVER_SLOTS_WINDOWS = 53;

using DriverCallback = uint16_t (*)(void* context);
// A writer's callbacks, indexed by record opcode; null: not handled.
using DriverCallbacks = DriverCallback[DRIVER_SLOTS];
using RecordTrampoline = int (*)(uint16_t opcode, uint32_t length, void* context);

struct DriverSlot {
    RecordTrampoline trampoline = nullptr;
    DriverCallback callback = nullptr;
};
struct DriverTable {
    DriverSlot slots[DRIVER_SLOTS];
};

// ---- current attributes kept for the callbacks -------------------------------------------------
struct PenState {
    int16_t style = 0;
    uint32_t colour = 0;  // 0xRRGGBB
    ScaledValue widthX, widthY;
};
struct BrushState {
    int16_t style = 0;
    uint32_t colour = 0;
    uint16_t third = 0;  // 0 when the record has no third word
};
struct MarkerStyleState {
    int16_t style = 0;
    ScaledValue sizeX, sizeY;
    uint32_t colour = 0;
};
constexpr uint32_t TABLE_ENTRIES_MAX = 256;
// Counts are the record's, whatever their size; entries are read only when the
// count is at most 256.
struct PaletteTable {
    uint32_t count = 0;
    uint8_t entries[TABLE_ENTRIES_MAX][3] = {};  // stored reversed: red, green, blue
};
struct ColourTableState {
    uint32_t count = 0;
    uint16_t entries[TABLE_ENTRIES_MAX][3] = {};
};
struct GreyLevelTable {
    uint16_t exponent = 0;
    uint32_t count = 0;
    uint16_t levels[TABLE_ENTRIES_MAX] = {};
};
constexpr size_t FACE_NAME_MAX = 50;
struct FontState {
    ScaledValue size;
    char faceName[FACE_NAME_MAX + 1] = {};
    uint16_t textFace = 0;
};
// The most of a text record's string that is kept; the rest is skipped.
constexpr uint32_t TEXT_LENGTH_MAX = 65535;
struct TextState {
    RecordPoint position;
    char* text = nullptr;  // tracked block, NUL-terminated; only during the callback
    uint16_t length = 0;   // bytes taken
};
struct RasterInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t xResolution = 0, yResolution = 0, bitsPerPixel = 0;
    uint32_t bytesPerRow = 0;  // (width x bits + 7) / 8, at most 0xFFFFFFFF
};

// A counted string of an opcode 32 or 48 record: NUL-terminated tracked block.
struct CountedString {
    char* text = nullptr;
    uint16_t count = 0;
};
struct Opcode32Block {
    uint16_t wordA = 0;
    CountedString string1;
    uint16_t wordB = 0;
    CountedString string2;
    uint32_t colour = 0;
    uint16_t wordC = 0;
    uint8_t bytes[2] = {};
    CountedString string3;
    uint16_t wordD = 0;
    ScaledValue values[5];
    RecordPoint points[2];
    ScaledValue extents[4];
};
struct Opcode48Block {
    CountedString string1;
    uint16_t word1 = 0;
    uint8_t byte1 = 0;
    uint16_t word2 = 0;
    CountedString string2;
    ScaledValue values[4];
    uint8_t bytes[2] = {};
    uint16_t kind = 0;
    uint16_t kindWords[3] = {};
    uint8_t kindBytes[3] = {};
};

struct AttributeState {
    PenState pen;
    BrushState brush;
    MarkerStyleState marker;
    PaletteTable palette;
    ColourTableState colourTable;
    GreyLevelTable greyLevels;
    FontState font;
    TextState text;
    RasterInfo raster;
    uint16_t textAngle = 0;  // 1/100 degree, 0 to 35999
    uint32_t backgroundColour = 0;
    uint32_t pageColour = 0;
    uint16_t words39[5] = {};
    RecordPoint point39;  // raw
    uint16_t word40 = 0;
    uint16_t word41 = 0;
    uint16_t words49[5] = {};
    uint16_t words50[3] = {};
    uint16_t word51 = 0;
    Opcode32Block* opcode32 = nullptr;  // only while the callback runs
    Opcode48Block* opcode48 = nullptr;
};

// ---- replay queue and outline collector state --------------------------------------------
struct ReplayState {
    int queue = -1;     // virtual buffer of 1000 bytes, used as a queue
    int staging = -1;   // virtual buffer of 500 bytes, used as a stack
    uint64_t queueCount = 0;
    uint64_t stagingCount = 0;
    uint16_t flag = 0;  // non-zero: bytes come from the queue
    // The records of one batch (up to flushReplayQueue) all go to the same
    // place, chosen when the batch begins.
    bool batchOpen = false;
    bool batchStaged = false;
};

constexpr uint32_t OUTLINE_POINTS_MAX = 65535;
struct OutlineState {
    int pointStore = -1;      // virtual buffer of 500 bytes, used as a queue
    uint32_t storedCount = 0;  // points in the store (at most OUTLINE_POINTS_MAX)
    uint16_t collecting = 0;
    RealPoint lastPoint;
    RecordPoint previous;  // the point a missing one repeats
};

struct InterpreterState {
    InterpreterSettings settings;
    CurrentRecord current;
    FrameState frame;
    RecordByteSource source;
    uint16_t inputKind = 0;
    bool dataEnded = false;  // the byte source answered -1
#ifdef QUORVEX_LIBRARY_BUILD
    bool windowsProfile = true;   // the filter libraries: 53 slots
#else
    bool windowsProfile = false;  // 53 slots; set before installing
#endif
    DriverTable table;
    AttributeState attributes;
    ReplayState replay;
    OutlineState outline;
    double tolerance = 3.81e-06;  // the 3D pass's tolerance; used by alignConicAxes
};

extern CONVERSION_LOCAL InterpreterState interpreterState;

// Forgets everything (buffers live in the virtual buffers and the tracked heap,
// which the kernel's reset frees); the trampolines are put back in the table.
void resetInterpreterState();

// ---- interpreter core ----------------------------------------------------------------------
// Null routines: the hex record transport over the conversion stream reads the
// bytes; unreading does nothing.
int initInterpreter(ReadByteRoutine readByte, UnreadByteRoutine unreadByte);
int checkGraphicsHeader();
int runRecordLoop(void* context);
int runDecomposingLoop(void* context);
void closeInterpreter();
// The Windows library profile (53 slots, opcodes above 52 refused); set before
// installing the driver table.
void setWindowsLibraryProfile(bool on);

int readRecordByteSlow();
uint32_t readRecordBytesSlow(uint8_t* buffer, uint32_t count);

// The next record byte: from the replay queue while it holds bytes, else from
// the byte source. The short ways take a byte of the queue's current block
// that does not empty the queue, or a byte of the graphics file; the rest
// (the queue's last byte, block moves, other sources) goes the slow way.
inline int readRecordByte() {
    InterpreterState& s = interpreterState;
    ReplayState& r = s.replay;
    if (r.flag != 0 && r.queueCount != 0) {
        uint8_t c;
        if (r.queueCount > 1 && readVirtualBytesShort(r.queue, &c, 1)) {
            --r.queueCount;
            return c;
        }
    } else if (!s.dataEnded && s.source.readByte == getGraphicsByte) {
        const int c = getGraphicsByte();
        if (c >= 0) return c & 0xFF;
        s.dataEnded = true;
        return -1;
    }
    return readRecordByteSlow();
}

// Up to count bytes as as many readRecordByte calls take them; the number read,
// fewer only where a call would have answered -1. A short run that one of the
// short ways holds whole is copied here, in one move where count is a constant.
__attribute__((always_inline)) inline uint32_t readRecordBytes(uint8_t* buffer, uint32_t count) {
    InterpreterState& s = interpreterState;
    ReplayState& r = s.replay;
    if (count != 0 && count <= 16) {
        if (r.flag != 0 && r.queueCount != 0) {
            if (r.queueCount > count && readVirtualBytesShort(r.queue, buffer, count)) {
                r.queueCount -= count;
                return count;
            }
        } else if (!s.dataEnded && s.source.readByte == getGraphicsByte) {
            const uint8_t* run = nullptr;
            if (loadedGraphicsInput(&run) >= count) {
                std::memcpy(buffer, run, count);
                takeGraphicsInput(count);
                return count;
            }
        }
    }
    return readRecordBytesSlow(buffer, count);
}
void unreadRecordByte(int byte);
// The opcode word, low byte first; -1 at the end of the data. The end record's
// opcode 0xFFFF comes back as it is; the loops end on both.
int32_t readRecordOpcode();
uint32_t readRecordLength();
// Reads and drops count bytes; stops at the end of the data.
void skipBodyBytes(uint32_t count);
int readHexRecordByte();
int writeHexRecordByte(int byte);
int ignoreUnreadByte(int byte);
int handleFrameRecord(uint16_t opcode, uint32_t length, void* context);

// ---- driver table and operand readers (driver.cpp) ---------------------------------------------
int installDriverTable(const DriverCallbacks& callbacks);
int installDriverTable3D(const DriverCallbacks& callbacks);
int setDriverSlot(DriverCallback callback, uint16_t opcode);
int clearDriverSlot(uint16_t opcode);
// The library's trampoline of an opcode; null for opcodes without one.
RecordTrampoline findTrampoline(uint16_t opcode);

int readPoint(RecordPoint& point);
int readScaledValue(ScaledValue& result);
int transformPoint(RecordPoint& point);
// readPoint then transformPoint: the next point in device units; false when
// the record holds no more.
bool readDevicePoint(int16_t& x, int16_t& y);
// The same with the point's real coordinates (real arithmetic).
bool readDevicePoint(double& x, double& y);
// Unpacks the next row of the current raster record into buffer (byteCount
// bytes); a row the record ends inside is filled with zeros. Answers the
// packed bytes taken.
uint32_t readRasterRow(uint8_t* buffer, uint32_t byteCount);

// A point in the frame's point form (two reals or two words) from the given readers.
void readPointThrough(RecordPoint& point, double (*readReal)(), uint16_t (*readWord)());

// Body readers of the trampolines and handlers: they stop at the end of the
// current record's body (missing bytes read as 0) and count what they take.
uint8_t readBodyByte();
uint16_t readBodyWord();
uint32_t readBodyColour();
uint32_t readBodyLong();
double readBodyReal();

// The current record is opcode/length with nothing taken yet.
void beginGraphicsRecord(uint16_t opcode, uint32_t length);
// Skips what is left of the current record's body; bytes consumed := 0.
void skipRestOfGraphicsRecord();

// An 8-byte real from eight bytes, lowest first, of a byte routine.
template <typename ByteRoutine>
double realFromBytes(ByteRoutine nextByte) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t{static_cast<uint8_t>(nextByte())} << (8 * i);
    double value;
    static_assert(sizeof value == sizeof bits, "8-byte reals");
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ---- conversions with defined results ------------------------------------------------------------
// Truncation toward zero into 16 bits, saturated; NaN gives 0.
inline int16_t saturateToInt16(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    return static_cast<int16_t>(value);
}
// The low 16 bits of a value (two's complement).
inline int16_t wrapToInt16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF)); }
