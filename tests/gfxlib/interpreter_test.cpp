/*
 * Feeds the interpreter byte streams and checks how it recognises headers, dispatches or skips
 * records, scales the frame and stops at the end of the data. Most tests build records in memory,
 * run one of the two loops through the fixture, and compare the lines left by the recording
 * callback. The hex test instead reads pairs from a real file through the kernel's stream. The
 * state is global, so table tests set up and tear down around each row, and a failure that ends
 * the program is run in a child process.
 */
#include <gtest/gtest.h>

#include "interp_fixture.h"
#include "kernel/files.h"
#include "kernel/stream.h"

namespace {

using Interpreter = InterpreterFixture;

// Sets the reader directly and calls the check alone, because initInterpreter ends the program on
// a bad header and would give no result to compare.
uint16_t checkHeaderOf(const Bytes& bytes) {
    memorySource = MemorySource{bytes};
    interpreterState.source.readByte = readMemoryByte;
    return static_cast<uint16_t>(checkGraphicsHeader());
}

// The 2D header must match exactly: the opcode without its flag, a length of 18, and the text with
// its case and its NUL. Each near miss gives 9 and leaves the input kind at 0.
TEST_F(Interpreter, HeaderCheckTellsTheTwoKindsFromAnythingElse) {
    const std::string id3d = IDENTIFICATION_TEXT_3D;
    std::string wrongId = id3d;
    // Flips one bit of one character, so the length and the rest of the text still match.
    wrongId[5] ^= 1;
    struct Case {
        const char* name;
        Bytes bytes;
        uint16_t result, kind;
    } cases[] = {
        {"2D", headerRecord(), 0, INPUT_KIND_2D},
        {"2D, text without its NUL", rec(OP_HEADER, text("VLG Graphics FileX", 18)), 9, 0},
        {"lower-case text", rec(OP_HEADER, text("VLG graphics file", 18)), 9, 0},
        {"length byte 17", Bytes{0x1F, 0, 17} + text("VLG Graphics File", 18), 9, 0},
        {"flagged opcode", Bytes{0x1F, 0x80, 18} + text("VLG Graphics File", 18), 9, 0},
        {"empty", Bytes{}, 9, 0},
        {"3D", text("<0000,", 6) + text(id3d.data(), id3d.size()) + text(",Source type:DXF\n", 17), 0, INPUT_KIND_3D},
        {"3D, other text", text("<0000,", 6) + text(wrongId.data(), wrongId.size()), 9, 0},
        {"3D, cut short", text("<0000,QUOR", 10), 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the kind found by the previous row, which would otherwise still be there when a
        // header is refused.
        interpreterState = InterpreterState{};
        EXPECT_EQ(checkHeaderOf(c.bytes), c.result);
        EXPECT_EQ(interpreterState.inputKind, c.kind);
    }
}

TEST_F(Interpreter, BadHeaderEndsTheProgramWithNine) {
    // The statement runs in a child process, so the exit does not end the tests and its changes do
    // not reach this one.
    EXPECT_EXIT(
        {
            memorySource.data = rec(OP_HEADER, text("VLG graphics file", 18));
            initInterpreter(readMemoryByte, nullptr);
        },
        ::testing::ExitedWithCode(9), "");
}

// An opcode without a callback is normally skipped by its length, as 75 and 53 are here, but 51
// without one ends the loop. Opcode 0x8009 reaches slot 9 with its top bit removed. When the data
// ends inside a length, the callback still runs and finds no points, which gives the bare "8".
TEST_F(Interpreter, RecordLoopDispatchesSkipsAndStops) {
    struct Case {
        const char* name;
        Bytes records;
        std::initializer_list<int> slots;
        std::vector<std::string> expected;
    } cases[] = {
        {"real-form opcode bit", rec(0x8009, words({4, 5})), {1, OP_LINE_TO}, {"1", "9 4,5"}},
        {"opcode 75 skipped by its 5-byte length",
         words({75}) + Bytes{0xFF} + words({0x8000, 5}) + text("abcde", 5) + rec(OP_MOVE_TO, words({7, 8})),
         {1, OP_MOVE_TO},
         {"1", "8 7,8"}},
        {"opcode 51 without a callback ends the loop", rec(51, words({1})) + rec(OP_MOVE_TO, words({1, 1})),
         {1, OP_MOVE_TO}, {"1"}},
        {"opcode 51 with a callback", rec(51, words({1})) + rec(OP_MOVE_TO, words({1, 1})), {1, 51, OP_MOVE_TO},
         {"1", "51", "8 1,1"}},
        {"the end record ends the loop", endRecord() + rec(OP_MOVE_TO, words({1, 1})), {1, OP_MOVE_TO}, {"1"}},
        {"undefined opcode 53", rec(53, words({9, 9})) + rec(OP_MOVE_TO, words({3, 3})), {1, OP_MOVE_TO}, {"1", "8 3,3"}},
        {"data ending inside a length", words({OP_MOVE_TO}) + Bytes{0xFF, 3}, {1, OP_MOVE_TO}, {"1", "8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The false selects runRecordLoop; the other tests leave the default, the decomposing
        // loop.
        EXPECT_EQ(run(intFrame() + c.records, c.slots, false), c.expected);
        TearDown();
    }
}

uint16_t readNothing(void*) { return 0; }

// The loop itself has to pass over what a callback leaves unread, 10 bytes of polyline and 7 of
// text here. Otherwise the move-to would be read from the middle of a body.
TEST_F(Interpreter, ACallbackThatReadsNothingHasItsRecordSkipped) {
    auto lines = run(intFrame() + rec(OP_POLYLINE, words({2, 1, 1, 2, 2})) + rec(OP_TEXT, words({1, 1}) + text("ab", 3)) +
                         rec(OP_MOVE_TO, words({3, 3})),
                     {1, OP_MOVE_TO}, true, [] {
                         // The slots are replaced after run has installed its table, so these two
                         // do not record.
                         setDriverSlot(readNothing, OP_POLYLINE);
                         setDriverSlot(readNothing, OP_TEXT);
                     });
    std::vector<std::string> expected = {"1", "8 3,3"};
    EXPECT_EQ(lines, expected);
}

TEST_F(Interpreter, RasterLoopSeesNoRecordsOf3DInput) {
    const std::string id = IDENTIFICATION_TEXT_3D;
    memorySource.data = text("<0000,", 6) + text(id.data(), id.size()) + text(",Source type:DXF\n<1000,0>\n>", 27);
    initInterpreter(readMemoryByte, nullptr);
    EXPECT_EQ(interpreterState.inputKind, INPUT_KIND_3D);
    DriverCallbacks callbacks = {};
    callbacks[OP_FRAME] = recordCallback;
    installDriverTable(callbacks);
    // The header check has already consumed bytes, so the position is taken now; the loop must
    // return 0 without reading one more.
    const size_t position = memorySource.position;
    EXPECT_EQ(runRecordLoop(nullptr), 0);
    EXPECT_EQ(memorySource.position, position);
    EXPECT_TRUE(recorded.empty());
}

// The frame's size in device units is held against the extent, and the scale shrinks when it does
// not fit. With 10 units, 1000 wide gives 10000 and stays at 10, while 7000 wide gives 70000 and
// leaves 10 * 65535 / 70000. The long forms come out 10 larger, 70010 instead of 70000. The second
// frame starts from the reduced scale: 200 * 10 = 2000 halves it to 5, and 200 * 5 = 1000 then
// fits.
TEST_F(Interpreter, FrameSetsTheScale) {
    struct Case {
        const char* name;
        Bytes frame;
        double extent;
        double units;  // the device units the frame leaves, from 10
    } cases[] = {
        {"short form within the extent", intFrame(1, 0, 0, 1000, 500), 65535, 10},
        {"short form 70000 wide", intFrame(1, 0, 0, 7000, 100), 65535, 65535.0 / 70000.0 * 10},
        {"short form 2000 high", intFrame(1, 0, 0, 100, 200), 1000, 1000.0 / 2000.0 * 10},
        {"long form 70000 wide", rec(OP_FRAME, words({999, 1}) + reals({1, 0, 0, 7000, 100})), 65535, 65535.0 / 70010.0 * 10},
        {"long form 70000 high", rec(OP_FRAME, words({999, 1}) + reals({1, 0, 0, 100, 7000})), 65535, 65535.0 / 70010.0 * 10},
        {"long integer form", rec(OP_FRAME, words({999, 0, 1, 0, 0, 200, 100})), 1000, 1000.0 / 2010.0 * 10},
        {"a second frame starts from the first one's scale",
         intFrame(1, 0, 0, 200, 100) + intFrame(1, 0, 0, 200, 100), 1000, 1000.0 / 2000.0 * 1000.0 / 1000.0 * 10},
    };
    // Static so that the lambda, which cannot capture, can read it.
    static double extent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        extent = c.extent;
        run(c.frame, {1}, true, [] {
            interpreterState.settings.deviceUnits = 10;
            interpreterState.settings.deviceExtent = extent;
        });
        EXPECT_NEAR(interpreterState.settings.deviceUnits, c.units, 1e-9);
        TearDown();
    }
}

// The frame's corner (-10, -20) moves to the origin and every point by the same amount, so (40,
// 30) becomes (50, 50).
TEST_F(Interpreter, ShiftToPositiveMovesFrameAndPoints) {
    struct Case {
        uint16_t arithmetic;
        std::vector<std::string> expected;
    } cases[] = {
        {ARITHMETIC_INTEGER, {"1", "8 0,0", "9 50,50"}},
        {ARITHMETIC_REAL, {"1", "8 0.000,0.000", "9 50.000,50.000"}},
    };
    static uint16_t arithmetic;
    for (const Case& c : cases) {
        SetUp();
        arithmetic = c.arithmetic;
        auto lines = run(intFrame(1, -10, -20, 90, 80) + rec(OP_MOVE_TO, words({-10, -20})) + rec(OP_LINE_TO, words({40, 30})),
                         {1, OP_MOVE_TO, OP_LINE_TO}, true, [] {
                             interpreterState.settings.shiftToPositive = 1;
                             interpreterState.settings.arithmetic = arithmetic;
                         });
        EXPECT_EQ(lines, c.expected);
        const FrameState& f = interpreterState.frame;
        // The frame keeps separate integer and real fields, and the ones checked are those of the
        // arithmetic in use.
        if (c.arithmetic == ARITHMETIC_INTEGER) EXPECT_EQ((std::vector<int>{f.left, f.top, f.right, f.bottom}), (std::vector<int>{0, 0, 100, 100}));
        else EXPECT_EQ((std::vector<double>{f.leftReal, f.topReal, f.rightReal, f.bottomReal}), (std::vector<double>{0, 0, 100, 100}));
        TearDown();
    }
}

// A zero taken literally would be a divisor of zero in the scale. The short and the long integer
// form must both count it as one.
TEST_F(Interpreter, PictureUnitsOfZeroCountAsOne) {
    for (const Bytes& frame : {intFrame(0), rec(OP_FRAME, words({999, 0, 0, 0, 0, 100, 100}))}) {
        SetUp();
        auto lines = run(frame + rec(OP_MOVE_TO, words({10, 10})), {1, OP_MOVE_TO});
        EXPECT_EQ(lines.back(), "8 10,10");
        EXPECT_EQ(interpreterState.frame.pictureUnits, 1.0);
        TearDown();
    }
    // No frame record at all: points are taken at one unit per inch.
    SetUp();
    // Without a frame, 10 units at 2 device units each give 20. The loop above has torn down its
    // last row, so this part has its own SetUp and leaves the cleanup to the framework.
    auto lines = run(rec(OP_MOVE_TO, words({10, 10})), {OP_MOVE_TO}, true, [] { interpreterState.settings.deviceUnits = 2; });
    EXPECT_EQ(lines.back(), "8 20,20");
}

// Under this profile slot 51 can be filled, but slot 52 stays empty whether it is set through the
// whole table or singly. Opcode 53, which the default profile skips, ends the program with 9.
TEST_F(Interpreter, WindowsProfileHas53Slots) {
    setWindowsLibraryProfile(true);
    auto lines = run(intFrame() + rec(51, words({1})) + rec(OP_MOVE_TO, words({1, 1})), {1, 51, 52, OP_MOVE_TO});
    std::vector<std::string> expected = {"1", "51", "8 1,1"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(interpreterState.table.slots[52].callback, nullptr);
    setDriverSlot(recordCallback, 52);
    EXPECT_EQ(interpreterState.table.slots[52].callback, nullptr);
    setDriverSlot(recordCallback, 51);
    EXPECT_NE(interpreterState.table.slots[51].callback, nullptr);
    EXPECT_EXIT(
        {
            setWindowsLibraryProfile(true);
            run(intFrame() + rec(53) + rec(OP_MOVE_TO, words({1, 1})), {1, OP_MOVE_TO});
        },
        ::testing::ExitedWithCode(9), "");
}

// Each digit is taken as a distance from '0' or, for letters, from 55, with no test for lower
// case. An 'f' therefore counts 102 - 55 = 47, and "ff" gives 16 * 47 + 47 = 799, which is 0x1F in
// the low byte. A unit separator in either place of a pair, or a single digit at the end, ends the
// data with -1. The literals are split after \x1F because the escape would otherwise take in the
// digits that follow.
TEST_F(Interpreter, HexTransportDecodesUpperCasePairs) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<int> bytes;
    } cases[] = {
        {"digits and letters", "1F00A9ff", {0x1F, 0x00, 0xA9, (16 * ('f' - 55) + ('f' - 55)) & 0xFF, -1}},
        {"unit separator first", "41\x1F" "42", {0x41, -1}},
        {"unit separator second", "4\x1F" "42", {-1}},
        {"odd end", "414", {0x41, -1}},
        {"empty", "", {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Built after SetUp, which has just replaced the directory.
        const std::string path = (directory / "hex.txt").string();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs(c.text, f);
        std::fclose(f);
        int handle = openFile(path.c_str(), OPEN_READ);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(openStream(handle, -1, 64), 0);
        std::vector<int> got;
        // Reads exactly as many values as are expected; the last one is the -1 at the end.
        for (size_t i = 0; i < c.bytes.size(); ++i) got.push_back(readHexRecordByte());
        EXPECT_EQ(got, c.bytes);
        closeStream();
        closeFile(handle);
        TearDown();
    }
}

TEST_F(Interpreter, EveryReadStopsAtTheEndOfTheData) {
    // Record lengths far beyond the data: skipped and read only as far as it goes.
    struct Case {
        const char* name;
        Bytes tail;
    } cases[] = {
        {"unknown opcode", words({75}) + lengthBytes(0x7FFFFFFF)},
        {"text", words({OP_TEXT}) + lengthBytes(0x7FFFFFF0) + words({1, 1}) + text("abc", 3)},
        {"polyline", words({OP_POLYLINE}) + lengthBytes(0x7FFFFFF0) + words({65535, 1, 1})},
        {"raster", words({OP_RASTER}) + lengthBytes(0x7FFFFFF0) + words({8, 0, 0x7FFF, 0, 72, 72, 8})},
        {"palette", words({OP_PALETTE}) + lengthBytes(0x7FFFFFF0) + Bytes{1, 2, 3}},
        {"ellipse", words({OP_ELLIPSE}) + lengthBytes(0x7FFFFFF0) + words({1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The ellipse has no callback of its own here but the polygon does, so that row goes
        // through the decomposing side of the loop.
        run(intFrame() + c.tail, {1, OP_TEXT, OP_POLYLINE, OP_RASTER, OP_PALETTE, OP_POLYGON});
        // Leaves room for a few calls past the end. A reader that trusted the stated length would
        // make about two thousand million of them.
        EXPECT_LT(memorySource.reads, memorySource.data.size() + 8);
        TearDown();
    }
}

}  // namespace
