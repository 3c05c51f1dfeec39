/*
 * Checks what a driver callback gets to see: which slots can be filled, how coordinates and widths
 * are scaled, how text, fonts and palettes are cut or counted, and how raster rows are unpacked.
 * Most tests run a short record stream with recordCallback in the chosen slots and compare the
 * recorded lines; others install a callback that reads the record itself and leaves its findings
 * in a global. An OP_MOVE_TO placed after the tested record shows in many cases that its body was
 * skipped exactly. The tables of cases set the fixture up and down by hand, since settings and
 * attributes live in the global interpreterState.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "interp_fixture.h"

namespace {

using DriverTable = InterpreterFixture;

TEST_F(DriverTable, InstallKeepsOnlySlotsWithATrampoline) {
    start(intFrame());
    DriverCallbacks callbacks;
    // Every slot is offered a callback, so a null found afterwards can only come from
    // installDriverTable leaving it out.
    for (DriverCallback& c : callbacks) c = recordCallback;
    installDriverTable(callbacks);
    for (int op : {0, 6, 7, 10, 11, 21, 53, 54, 55, 56, 57, 58})
        EXPECT_EQ(interpreterState.table.slots[op].callback, nullptr) << op;
    for (int op : {1, 2, 13, 31, 45, 52, 59}) EXPECT_NE(interpreterState.table.slots[op].callback, nullptr) << op;
    // Single slots follow the same rule as the whole table: number 0 stays null even when set
    // directly. Number 60 is past the highest slot tested above, and the call must simply return.
    setDriverSlot(recordCallback, 60);
    setDriverSlot(recordCallback, 0);
    EXPECT_EQ(interpreterState.table.slots[0].callback, nullptr);
    clearDriverSlot(13);
    EXPECT_EQ(interpreterState.table.slots[13].callback, nullptr);
}

TEST_F(DriverTable, PointsComeAsTheCountSaysAndTheRestIsSkipped) {
    // The body holds four points but its count says 3, so 4,4 must be stepped over before the move
    // is read.
    auto lines = run(intFrame() + rec(OP_POLYLINE, words({3, 1, 1, 2, 2, 3, 3, 4, 4})) + rec(OP_MOVE_TO, words({5, 5})),
                     {1, OP_POLYLINE, OP_MOVE_TO});
    std::vector<std::string> expected = {"1", "15 1,1 2,2 3,3", "8 5,5"};
    EXPECT_EQ(lines, expected);
}

TEST_F(DriverTable, ScaledValuesAndPoints) {
    // Values are scaled by deviceUnits over the frame's first argument: 20 * 72 / 1440 = 1 for the
    // pen. A flip takes y from the height, 144 - 20 = 124. An integer result keeps its low 16
    // bits, so 30000 * 72 = 2160000 becomes -2688, while a real one is held to -32768..32767 and
    // NaN gives 0. In the last case the shift for a left edge of -1 adds 65540, which makes the
    // low 16 bits of x 0; y is 65540 - 65536 = 4.
    struct Case {
        const char* name;
        Bytes records;
        uint16_t arithmetic;
        uint16_t flip;
        std::vector<std::string> expected;
    } cases[] = {
        {"pen width 20 at 72 / 1440", intFrame(1440, 0, 0, 1440, 1440) + rec(OP_PEN, words({1}) + colour24(0) + words({20, 20})),
         ARITHMETIC_INTEGER, 0, {"1", "3 style=1 w=1,1 colour=000000"}},
        {"the same in real arithmetic", intFrame(1440, 0, 0, 1440, 1440) + rec(OP_PEN, words({1}) + colour24(0) + words({20, 20})),
         ARITHMETIC_REAL, 0, {"1", "3 style=1 w=1.000,1.000 colour=000000"}},
        {"flip of an integer picture in real arithmetic: the real y",
         intFrame(72, 0, 0, 72, 144) + rec(OP_MOVE_TO, words({10, 20})), ARITHMETIC_REAL, 1, {"1", "8 10.000,124.000"}},
        {"flip in integer arithmetic", intFrame(72, 0, 0, 72, 144) + rec(OP_MOVE_TO, words({10, 20})), ARITHMETIC_INTEGER, 1,
         {"1", "8 10,124"}},
        {"real picture in integer arithmetic", realFrame(144) + rec(OP_MOVE_TO | OP_FLAG, reals({14.4, 28.8})),
         ARITHMETIC_INTEGER, 0, {"1", "8 7,14"}},
        {"non-finite and huge reals saturate", realFrame(72) + rec(OP_MOVE_TO | OP_FLAG, reals({std::nan(""), 1e300})),
         ARITHMETIC_INTEGER, 0, {"1", "8 0,32767"}},
        {"huge negative and infinite", realFrame(72) + rec(OP_MOVE_TO | OP_FLAG, reals({-1e300, std::numeric_limits<double>::infinity()})),
         ARITHMETIC_INTEGER, 0, {"1", "8 -32768,32767"}},
        {"integer results wrap in 16 bits", intFrame(1, 0, 0, 100, 100) + rec(OP_MOVE_TO, words({30000, -30000})),
         ARITHMETIC_INTEGER, 0, {"1", "8 -2688,2688"}},
        // 32767 x 65540 passes 2^31 and wraps to -2147418116; the shift adds 4.
        {"products wrap in 32 bits, then the offset", intFrame(1, -1, 0, 1, 1) + rec(OP_MOVE_TO, words({32767, 1})),
         ARITHMETIC_INTEGER, 0, {"1", "8 0,4"}},
    };
    // Static, because the lambda given to run has no captures; they must be set before run is
    // called, which is when the lambda reads them.
    static uint16_t arithmetic, flip;
    static const char* recordedCase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        recordedCase = c.name;
        arithmetic = c.arithmetic;
        flip = c.flip;
        auto lines = run(c.records, {1, OP_PEN, OP_MOVE_TO}, true, [] {
            interpreterState.settings.deviceUnits = 72;
            // This case is picked out by its name, so a change to the text in the table must be
            // made here too, or the case runs with the ordinary units.
            if (std::string(recordedCase) == "products wrap in 32 bits, then the offset") {
                interpreterState.settings.deviceUnits = 65540;
                interpreterState.settings.deviceExtent = 1e12;
                interpreterState.settings.shiftToPositive = 1;
            }
            interpreterState.settings.arithmetic = arithmetic;
            interpreterState.settings.flip = flip;
        });
        EXPECT_EQ(lines, c.expected);
        TearDown();
    }
}

TEST_F(DriverTable, TextIsConvertedFromTheDeclaredCodePage) {
    // In code page 850 the cent sign is 0xBD and the pound sign 0x9C. The converted text has 0x9B
    // and 0x9C, their places in code page 437, so only one byte changes. The length of 4 includes
    // the NUL.
    const Bytes records = intFrame() + rec(OP_CODE_PAGE, words({850})) + rec(OP_TEXT, words({1, 2}) + Bytes{'A', 0xBD, 0x9C, 0});
    struct Case {
        std::initializer_list<int> slots;
        const char* expected;
    } cases[] = {
        {{1, OP_TEXT, OP_CODE_PAGE}, "24 at=1,2 len=4 text=A\x9b\x9c"},
        {{1, OP_TEXT}, "24 at=1,2 len=4 text=A\xbd\x9c"},  // the code-page record is off
    };
    for (const Case& c : cases) {
        SetUp();
        auto lines = run(records, c.slots);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.expected);
        TearDown();
    }
}

TEST_F(DriverTable, StringsAreCutToTheirAreas) {
    // A face name is held to 50 characters and a text length to 65535, the largest 16-bit value. A
    // missing NUL ends the string at the end of the body, and a body that stops before its string
    // gives an empty one.
    struct Case {
        const char* name;
        Bytes record;
        std::string expected;
    } cases[] = {
        {"font name of 60 bytes", rec(OP_FONT, words({12}) + Bytes(60, 'A') + Bytes{0}), "23 face=" + std::string(50, 'A')},
        {"font name without its NUL", rec(OP_FONT, words({12}) + text("Courier", 7)), "23 face=Courier"},
        {"font body of only a size", rec(OP_FONT, words({12})), "23 face="},
        {"text of 70000 bytes", rec(OP_TEXT, words({0, 0}) + Bytes(70000, 'x')), "24 at=0,0 len=65535 text=" + std::string(65535, 'x')},
        {"text without its NUL", rec(OP_TEXT, words({3, 4}) + text("ab", 2)), "24 at=3,4 len=2 text=ab"},
        {"text record of only a point", rec(OP_TEXT, words({3, 4})), "24 at=3,4 len=0 text="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto lines = run(intFrame() + c.record + rec(OP_MOVE_TO, words({5, 5})), {1, OP_FONT, OP_TEXT, OP_MOVE_TO});
        std::vector<std::string> expected = {"1", c.expected, "8 5,5"};
        EXPECT_EQ(lines, expected);
        TearDown();
    }
}

TEST_F(DriverTable, TableCountsAreTheRecordsAndLongTablesAreNotRead) {
    // A count is the body length over 3: 900 / 3 = 300 and 196611 / 3 = 65537, which would turn
    // into 1 if cut to 16 bits. For the long tables the line has the count but no entries.
    struct Case {
        const char* name;
        Bytes records;
        const char* last;
    } cases[] = {
        {"palette of 300 entries keeps the table", rec(OP_PALETTE, Bytes{1, 2, 3}) + rec(OP_PALETTE, Bytes(900, 7)),
         "2 n=300"},
        {"count of 65537 is not 1", rec(OP_PALETTE, Bytes(196611, 7)), "2 n=65537"},
        {"entries stored reversed", rec(OP_PALETTE, Bytes{0x10, 0x20, 0x30}), "2 n=1 302010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto lines = run(intFrame() + c.records + rec(OP_MOVE_TO, words({5, 5})), {1, OP_PALETTE, OP_MOVE_TO});
        ASSERT_GE(lines.size(), 3u);
        // The first case records two palettes, so the line wanted is found from the end, just
        // before the move.
        EXPECT_EQ(lines[lines.size() - 2], c.last);
        EXPECT_EQ(lines.back(), "8 5,5");
        // The record of 300 entries must leave the earlier table in place. It holds the bytes 1,
        // 2, 3 in reversed order, hence 3 at index 0 and 1 at index 2.
        if (std::string(c.name).rfind("palette of 300", 0) == 0) {
            EXPECT_EQ(interpreterState.attributes.palette.entries[0][0], 3);  // from the first record
            EXPECT_EQ(interpreterState.attributes.palette.entries[0][2], 1);
        }
        TearDown();
    }
}

TEST_F(DriverTable, ShortRecordsReadZerosAndNeverTheNextRecord) {
    // Each body ends too early or points past its end. The brush has 2 + 3 = 5 bytes, so its third
    // value reads as 0, and the half point gets y = 0 although the next record's bytes follow
    // directly.
    struct Case {
        const char* name;
        Bytes record;
        std::initializer_list<int> slots;
        const char* line;
    } cases[] = {
        {"brush of 5 bytes", rec(OP_BRUSH, words({3}) + colour24(0xABCDEF)), {OP_BRUSH}, "4 style=3 colour=abcdef third=0"},
        {"pen of only its style", rec(OP_PEN, words({1})), {OP_PEN}, "3 style=1 w=0,0 colour=000000"},
        {"group end of length 0", rec(OP_GROUP_END), {OP_GROUP_END}, "47"},
        {"group end with a body", rec(OP_GROUP_END, words({1, 2, 3, 4})), {OP_GROUP_END}, "47"},
        {"opcode 32 with a string past its body", rec(32, words({0, 60000}) + text("abcdef", 6)), {32}, "32"},
        {"opcode 48 with strings past its body", rec(48, words({9000}) + text("ab", 2)), {48}, "48"},
        {"half a point", rec(OP_LINE_TO, words({6})), {OP_LINE_TO}, "9 6,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<int> slots = {1, OP_MOVE_TO};
        slots.insert(slots.end(), c.slots.begin(), c.slots.end());
        // The steps are written out here instead of calling run, because the block count has to be
        // taken between installing the table and starting the loop.
        start(intFrame() + c.record + rec(OP_MOVE_TO, words({5, 5})));
        DriverCallbacks callbacks = {};
        for (int op : slots) callbacks[op] = recordCallback;
        installDriverTable(callbacks);
        const size_t blocks = trackedBlockCount();
        runDecomposingLoop(nullptr);
        std::vector<std::string> expected = {"1", c.line, "8 5,5"};
        EXPECT_EQ(recorded, expected);
        EXPECT_EQ(trackedBlockCount(), blocks);  // the records' own blocks are freed
        // The block behind this pointer belonged to the record, so the pointer must be null again
        // once the record is done.
        EXPECT_EQ(interpreterState.attributes.opcode32, nullptr);
        TearDown();
    }
}

// Takes one point from the current record, whatever its count says, and records nothing. The rest
// of the body is left for the interpreter to skip.
uint16_t readOnePoint(void*) {
    RecordPoint p;
    readPoint(p);
    return 0;
}

TEST_F(DriverTable, GroupEndIsSkippedOnceWhateverItsCallbackRead) {
    // A stale point count from the polyline must not let the group end's
    // callback read beyond its body.
    auto lines = run(intFrame() + rec(OP_POLYLINE, words({5, 1, 1})) + rec(OP_GROUP_END, words({7, 7})) +
                         rec(OP_MOVE_TO, words({5, 5})),
                     {1, OP_MOVE_TO}, true, [] {
                         // The polyline promises five points and holds one, so four are still owed
                         // when the group end begins. Both slots are set here because run gives
                         // the slots in its list the recording callback.
                         setDriverSlot(readOnePoint, OP_POLYLINE);
                         setDriverSlot(readOnePoint, OP_GROUP_END);
                     });
    std::vector<std::string> expected = {"1", "8 5,5"};
    EXPECT_EQ(lines, expected);
}

// ---- raster rows ------------------------------------------------------------------------------------

struct RowRead {
    // The unpacked bytes, with 0xEE wherever readRasterRow wrote nothing, and the number of packed
    // bytes it consumed.
    std::vector<uint8_t> row;
    uint32_t taken;
};
// The callback fills this global for the test to inspect, so it must be cleared before each run.
std::vector<RowRead> rowsRead;

// Reads as many rows as the header declares, even after the packets have run out, so that reads
// past the end of the body are covered too.
uint16_t readRows(void*) {
    const RasterInfo& r = interpreterState.attributes.raster;
    for (uint32_t y = 0; y < r.height; ++y) {
        RowRead read{std::vector<uint8_t>(r.bytesPerRow, 0xEE), 0};
        read.taken = readRasterRow(read.row.data(), r.bytesPerRow);
        rowsRead.push_back(read);
    }
    return 0;
}

// Width and height are 32-bit values stored as two words, low word first. The packets follow the
// seven header words directly.
Bytes raster(uint32_t width, uint32_t height, uint16_t bits, const Bytes& packets) {
    Bytes header = words({static_cast<int>(width & 0xFFFF), static_cast<int>(width >> 16), static_cast<int>(height & 0xFFFF),
                          static_cast<int>(height >> 16), 72, 72, bits});
    return rec(OP_RASTER, header + packets);
}

TEST_F(DriverTable, RasterRowsUnpackWithinTheRowAndTheBody) {
    // A packet byte with the top bit set repeats the next byte by its low seven bits; otherwise
    // that many literal bytes follow. Thus 0x85, 7 gives five sevens from two bytes, and the
    // literal of three takes four more, 6 in all. What exceeds the row is consumed but dropped,
    // not carried into the next row. When the body ends inside a row the rest becomes 0, and a row
    // begun after the end takes 0 bytes and leaves the buffer alone.
    struct Case {
        const char* name;
        Bytes record;
        std::vector<RowRead> rows;
    } cases[] = {
        {"run then literal", raster(8, 1, 8, {0x85, 7, 3, 'a', 'b', 'c'}), {{{7, 7, 7, 7, 7, 'a', 'b', 'c'}, 6}}},
        {"run past the row is cut", raster(4, 2, 8, {0x88, 1, 0x02, 5, 6, 0x82, 9}),
         {{{1, 1, 1, 1}, 2}, {{5, 6, 9, 9}, 5}}},
        {"literal past the row is dropped", raster(2, 2, 8, {0x04, 1, 2, 3, 4, 0x02, 5, 6}),
         {{{1, 2}, 5}, {{5, 6}, 3}}},
        {"row cut by the body's end", raster(8, 2, 8, {0x03, 0xAA, 0xBB, 0xCC}),
         {{{0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 0}, 4}, {{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0}}},
        {"one bit per pixel, width 10", raster(10, 1, 1, {0x02, 0xFF, 0xC0}), {{{0xFF, 0xC0}, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        rowsRead.clear();
        run(intFrame() + c.record, {1}, false, [] { setDriverSlot(readRows, OP_RASTER); });
        // Must stop the test on a mismatch, as the loop below indexes both lists by the expected
        // count.
        ASSERT_EQ(rowsRead.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(rowsRead[i].row, c.rows[i].row) << i;
            EXPECT_EQ(rowsRead[i].taken, c.rows[i].taken) << i;
        }
        TearDown();
    }
}

// Reads no rows, so even the largest bytesPerRow costs no buffer.
uint16_t keepRaster(void*) { return 0; }

TEST_F(DriverTable, BytesPerRowIsThirtyTwoBitsAndSaturates) {
    // Bits are rounded up to whole bytes, so 10 pixels of 1 bit take 2. A width of 70000 would not
    // survive 16 bits, and 0xFFFFFFFF pixels of 3 bytes exceed 32 bits and stay at the maximum
    // instead of wrapping.
    struct Case {
        uint32_t width;
        uint16_t bits;
        uint32_t bytes;
    } cases[] = {{10, 1, 2}, {70000, 8, 70000}, {0xFFFFFFFF, 24, 0xFFFFFFFF}, {0, 24, 0}};
    for (const Case& c : cases) {
        SetUp();
        run(intFrame() + raster(c.width, 1, c.bits, {}), {1}, false, [] { setDriverSlot(keepRaster, OP_RASTER); });
        EXPECT_EQ(interpreterState.attributes.raster.bytesPerRow, c.bytes) << c.width;
        TearDown();
    }
}

}  // namespace
