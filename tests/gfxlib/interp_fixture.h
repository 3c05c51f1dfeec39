// Test scaffolding for the interpreter: streams built from records in memory,
// a byte source over them, and a callback that writes one line per record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "gfxformat/format.h"
#include "gfxformat/gfxio.h"
#include "gfxlib/interp.h"
#include "gfxlib/replay.h"
#include "kernel/kernel.h"

using Bytes = std::vector<uint8_t>;

// Takes the left side by value, so the operands of a longer sum stay unchanged and temporaries are
// moved along.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes the low 16 bits of each value, low byte first. Negative values come out in two's
// complement, so -10 becomes F6 FF, and -1 gives the same two bytes as 65535.
inline Bytes words(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v & 0xFF)), b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    return b;
}

// Shifts the bit pattern out low byte first, so the stream does not depend on the byte order of
// the host.
inline Bytes reals(std::initializer_list<double> values) {
    Bytes b;
    for (double v : values) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return b;
}

// The low byte goes first: 0x102030 becomes 30 20 10.
inline Bytes colour24(uint32_t rgb) {
    return Bytes{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)};
}

// The count n decides whether the terminating NUL is included: text("ab", 3) has it. It may not
// exceed the literal's length plus one.
inline Bytes text(const char* s, size_t n) { return Bytes(s, s + n); }

// The length in its 1, 3 or 5 byte form.
inline Bytes lengthBytes(uint32_t n) {
    // 255 is the mark of the longer forms, so 254 is the largest length that fits in one byte.
    if (n <= 254) return Bytes{static_cast<uint8_t>(n)};
    // 300 becomes FF 2C 01. The word must stay below 0x8000, because its top bit tells the 5-byte
    // form from this one.
    if (n < 0x8000) return Bytes{0xFF} + words({static_cast<int>(n)});
    // The high word comes before the low word, although each is written low byte first: 70000
    // (0x11170) becomes FF 01 80 70 11. The largest length is 0x7FFFFFFF.
    return Bytes{0xFF} + words({static_cast<int>((n >> 16) | 0x8000), static_cast<int>(n & 0xFFFF)});
}

// The length is taken from the body, so it is right by construction. Tests that need a false
// length join words() and lengthBytes() by hand.
inline Bytes rec(uint16_t opcode, const Bytes& body = {}) {
    return words({opcode}) + lengthBytes(static_cast<uint32_t>(body.size())) + body;
}

inline Bytes headerRecord() { return rec(OP_HEADER, text("VLG Graphics File", 18)); }
inline Bytes endRecord() { return rec(0xFFFF); }
// A plain integer frame (0,0)-(100,100), one unit per inch.
inline Bytes intFrame(int units = 1, int l = 0, int t = 0, int r = 100, int b = 100) {
    return rec(OP_FRAME, words({999, units, l, t, r, b}));
}
// The long form with a flagged opcode. Its second word is 1 and real values follow; the integer
// long form in the interpreter tests has 0 there and goes on with words.
inline Bytes realFrame(double units = 1, double l = 0, double t = 0, double r = 100, double b = 100) {
    return rec(OP_FRAME | OP_FLAG, words({999, 1}) + reals({units, l, t, r, b}));
}

// ---- the byte source ------------------------------------------------------------------------
struct MemorySource {
    Bytes data;
    size_t position = 0;
    size_t reads = 0;  // calls, those past the end included
};
// Global because the reader is a plain function without arguments and has nowhere else to find its
// data.
inline MemorySource memorySource;

// Returns -1 at the end of the data and on each call after it. The position stops there but the
// count of calls goes on, which is how a test notices a reader that runs past the end.
inline int readMemoryByte() {
    ++memorySource.reads;
    if (memorySource.position >= memorySource.data.size()) return -1;
    return memorySource.data[memorySource.position++];
}

// ---- the recording callback ----------------------------------------------------------------------
inline std::vector<std::string> recorded;

// Prints the field that the current arithmetic uses, so the same record reads as "10" or as
// "10.000".
inline std::string number(int16_t value, double real) {
    char buffer[64];
    if (interpreterState.settings.arithmetic == ARITHMETIC_REAL) std::snprintf(buffer, sizeof buffer, "%.3f", real);
    else std::snprintf(buffer, sizeof buffer, "%d", value);
    // A tiny negative such as -0.0001 prints as "-0.000"; the sign is dropped so that expected
    // lines need not depend on rounding noise.
    return std::strcmp(buffer, "-0.000") == 0 ? "0.000" : buffer;
}

inline std::string pointText(const RecordPoint& p) { return number(p.x, p.xReal) + "," + number(p.y, p.yReal); }

// One line per record: the opcode and what the callback of such a writer
// would take: every point, or the main attributes.
inline uint16_t recordCallback(void*) {
    const AttributeState& a = interpreterState.attributes;
    const uint16_t op = interpreterState.current.opcode;
    std::string line = std::to_string(op);
    char buffer[64];
    switch (op) {
        case OP_PALETTE:
            line += " n=" + std::to_string(a.palette.count);
            // A count above the limit is still printed, but no entries are read for it.
            if (a.palette.count <= TABLE_ENTRIES_MAX)
                for (uint32_t i = 0; i < a.palette.count; ++i) {
                    std::snprintf(buffer, sizeof buffer, " %02x%02x%02x", a.palette.entries[i][0],
                                  a.palette.entries[i][1], a.palette.entries[i][2]);
                    line += buffer;
                }
            break;
        case OP_PEN:
            line += " style=" + std::to_string(a.pen.style) + " w=" + number(a.pen.widthX.value, a.pen.widthX.real) +
                    "," + number(a.pen.widthY.value, a.pen.widthY.real);
            std::snprintf(buffer, sizeof buffer, " colour=%06x", a.pen.colour);
            line += buffer;
            break;
        case OP_BRUSH:
            std::snprintf(buffer, sizeof buffer, " style=%d colour=%06x third=%u", a.brush.style, a.brush.colour,
                          a.brush.third);
            line += buffer;
            break;
        case OP_TEXT:
            line += " at=" + pointText(a.text.position) + " len=" + std::to_string(a.text.length) + " text=" +
                    std::string(a.text.text);
            break;
        case OP_FONT: line += " face=" + std::string(a.font.faceName); break;
        // These need a case of their own, or the default would read their bodies as points.
        case OP_FRAME: case OP_GROUP_BEGIN: case OP_GROUP_END: case OP_PATH_BEGIN: case OP_PATH_END: break;
        default: {
            RecordPoint p;
            // Reads until readPoint reports that no point is left, so a record with too little
            // data for one gives a line with just its opcode. Points are transformed here, so the
            // lines show device coordinates.
            while (readPoint(p) == 0) {
                transformPoint(p);
                line += " " + pointText(p);
            }
        }
    }
    recorded.push_back(line);
    return 0;
}

// The interpreter and its source live in global state, so each case needs a fresh start. Tests
// that loop over a table call SetUp and TearDown themselves for each row, in addition to the
// framework's own calls.
class InterpreterFixture : public ::testing::Test {
protected:
    std::filesystem::path directory;

    void SetUp() override {
        if (!directory.empty()) std::filesystem::remove_all(directory);  // a case of a table starting afresh
        resetKernelState();
        resetGraphicsFileState();
        resetInterpreterState();
        recorded.clear();
        memorySource = MemorySource{};
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/qvx-gfxlib-XXXXXX";
        directory = mkdtemp(pattern);
        // Spill files go beside the intermediate.
        kernelState.options.intermediateName = (directory / "kvb99int.tmp").string();
    }
    void TearDown() override {
        // The interpreter is closed before the directory goes, because its spill files lie in
        // there.
        closeInterpreter();
        resetKernelState();
        std::filesystem::remove_all(directory);
        directory.clear();
    }

    size_t filesLeft() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                 std::filesystem::directory_iterator()));
    }

    // Starts the interpreter over the header record and the given records.
    void start(const Bytes& records) {
        // Replaces the data but not the read position, so it relies on the fresh source made by
        // SetUp.
        memorySource.data = headerRecord() + records;
        initInterpreter(readMemoryByte, nullptr);
    }

    // Runs one loop with the recording callback in the given slots.
    std::vector<std::string> run(const Bytes& records, std::initializer_list<int> slots, bool decomposing = true,
                                 void (*settings)() = nullptr) {
        start(records);
        DriverCallbacks callbacks = {};
        for (int op : slots) callbacks[op] = recordCallback;
        installDriverTable(callbacks);
        // Runs after the start and the table, so it can override both, and before the first record
        // is read. It is a plain function pointer, so lambdas passed here cannot capture; tests
        // hand values over in static variables.
        if (settings) settings();
        if (decomposing) runDecomposingLoop(nullptr);
        else runRecordLoop(nullptr);
        return recorded;
    }
};
