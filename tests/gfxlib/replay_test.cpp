#include <gtest/gtest.h>

#include "gfxlib/decompose.h"
#include "interp_fixture.h"
#include "kernel/vbuf.h"

namespace {

class ReplayQueue : public InterpreterFixture {
protected:
    // The record reaches a raster writer with a palette callback as that
    // palette (null: skipped), ahead of the next record.
    void expectPalette(uint16_t opcode, const Bytes& body, const char* palette) {
        SetUp();
        auto lines = run(intFrame() + rec(opcode, body) + rec(OP_MOVE_TO, words({1, 1})), {1, OP_PALETTE, OP_MOVE_TO}, false);
        std::vector<std::string> expected = {"1"};
        if (palette) expected.push_back(palette);
        expected.push_back("8 1,1");
        EXPECT_EQ(lines, expected);
        TearDown();
    }
};

TEST_F(ReplayQueue, GreyLevelsBecomeAGreyPalette) {
    struct Case {
        const char* name;
        Bytes body;
        const char* palette;  // null: the record is skipped
    } cases[] = {
        {"exponent 1", words({1, 0, 10, 10}), "2 n=3 ffffff 808080 818181"},
        {"exponent 5: the exact divisor", words({5, 1000, 2000}), "2 n=2 fefefe fdfdfd"},
        {"exponent 16", words({16, 1000, 2000}), "2 n=2 ffffff ffffff"},
        {"exponent 65535", words({-1, 1000, 2000}), "2 n=2 ffffff ffffff"},
        {"too dark", words({0, 65535}), "2 n=1 000000"},
        {"exponent only", words({2}), "2 n=0"},
        {"odd length", words({1, 20}) + Bytes{7}, "2 n=1 010101"},
        {"body under 2 bytes", Bytes{1}, nullptr},
        {"empty body", Bytes{}, nullptr},
        {"257 levels", words({1}) + Bytes(514, 0), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectPalette(OP_GREY_LEVELS, c.body, c.palette);
    }
}

TEST_F(ReplayQueue, GreyLevelsTheDataLacksAreBlack) {
    Bytes record = rec(OP_GREY_LEVELS, words({1, 0, 10, 10}));
    record.resize(record.size() - 3);  // the data ends inside the second level
    auto lines = run(intFrame() + record, {1, OP_PALETTE}, false);
    std::vector<std::string> expected = {"1", "2 n=3 ffffff 000000 000000"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ReplayQueue, ColourTableBecomesAPaletteOfHighBytes) {
    struct Case {
        Bytes body;
        const char* palette;
    } cases[] = {
        {words({0x1234, 0xABCD, 0x00FF}), "2 n=1 00ab12"},
        {words({0x1234, 0xABCD, 0x00FF, 0xFFFF, 0x8000, 0x0100}), "2 n=2 00ab12 0180ff"},
        {Bytes(6 * 257, 0), nullptr},
    };
    for (const Case& c : cases) expectPalette(OP_COLOUR_TABLE, c.body, c.palette);
}

TEST_F(ReplayQueue, PageColourBecomesABrushAndTheFrameRectangle) {
    auto lines = run(intFrame(1, 0, 0, 100, 200) + rec(OP_PAGE_COLOUR, colour24(0x00FF00)),
                     {1, OP_BRUSH, OP_RECTANGLE});
    std::vector<std::string> expected = {"1", "4 style=1 colour=00ff00 third=0", "14 0,200 100,0"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ReplayQueue, RecordsMadeDuringAReplayComeBeforeTheRestOfTheBatch) {
    // An open poly-Bezier: two Beziers, each turned into a polyline in its turn,
    // then the next input record.
    const Bytes open = rec(OP_POLYBEZIER, words({7, 0, 0, 0, 30, 30, 30, 30, 0, 60, 0, 60, 30, 90, 30}));
    auto lines = run(intFrame() + open + rec(OP_MOVE_TO, words({7, 7})), {1, OP_POLYLINE, OP_MOVE_TO});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].substr(0, 8), "15 0,0 0");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 5), " 30,0");
    EXPECT_EQ(lines[2].substr(0, 8), "15 30,0 ");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 6), " 90,30");
    EXPECT_EQ(lines[3], "8 7,7");
}

TEST_F(ReplayQueue, ABatchMadeWhileTheQueueRunsEmptyStaysInOrder) {
    // The inner outline is replayed with its polygon behind it; collecting it
    // reads the queue empty while its copies are being made.
    const Bytes records = rec(OP_PATH_BEGIN) + rec(OP_PATH_BEGIN) + rec(OP_MOVE_TO, words({0, 0})) +
                          rec(OP_LINE_TO, words({10, 0})) + rec(OP_LINE_TO, words({5, 5})) + rec(OP_PATH_END) +
                          rec(OP_TEXT, words({1, 1}) + text("T", 2)) + rec(OP_PATH_END) + rec(OP_MOVE_TO, words({9, 9}));
    auto lines = run(intFrame() + records, {1, OP_POLYGON, OP_TEXT, OP_MOVE_TO});
    std::vector<std::string> expected = {"1", "16 0,0 10,0 5,5 0,0", "24 at=1,1 len=2 text=T", "8 9,9"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(interpreterState.replay.stagingCount, 0u);
}

TEST_F(ReplayQueue, RecordHeaderLengthForms) {
    struct Case {
        uint32_t length;
        Bytes bytes;
    } cases[] = {
        {0, {0x10, 0, 0}},
        {254, {0x10, 0, 254}},
        {255, {0x10, 0, 0xFF, 0xFF, 0}},
        {0x7FFF, {0x10, 0, 0xFF, 0xFF, 0x7F}},
        {0x8000, {0x10, 0, 0xFF, 0x00, 0x80, 0x00, 0x80}},
        {0x12345, {0x10, 0, 0xFF, 0x01, 0x80, 0x45, 0x23}},
    };
    for (const Case& c : cases) {
        SetUp();
        start(Bytes{});
        putRecordHeader(0x10, c.length);
        Bytes got;
        for (uint64_t i = interpreterState.replay.queueCount; i > 0; --i) got.push_back(static_cast<uint8_t>(getReplayByte()));
        EXPECT_EQ(got, c.bytes) << c.length;
        TearDown();
    }
}

TEST_F(ReplayQueue, ALargeExpansionSpillsAndComesBackWhole) {
    // 20 000 points: 6 667 Beziers of 64 bytes each through the queue.
    Bytes body = words({20000});
    for (int i = 0; i < 20000; ++i) {
        Bytes point = words({i % 1000, i / 1000});
        body.insert(body.end(), point.begin(), point.end());
    }
    auto lines = run(intFrame() + rec(OP_POLYBEZIER, body) + rec(OP_MOVE_TO, words({3, 3})), {1, OP_BEZIER, OP_MOVE_TO});
    ASSERT_EQ(lines.size(), 1u + 6667u + 1u);
    EXPECT_EQ(lines[1], "35 0,0 1,0 2,0 3,0");
    EXPECT_EQ(lines[6667], "35 998,19 999,19 999,19 999,19");
    EXPECT_EQ(lines.back(), "8 3,3");
    closeInterpreter();
    EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(ReplayQueue, CopyOfARecordTheDataEndsInsideIsTakenBack) {
    start(Bytes{1, 2, 3});
    copyRecordToReplay(OP_TEXT, 10);
    EXPECT_EQ(interpreterState.replay.queueCount, 0u);
    flushReplayQueue();
    EXPECT_EQ(interpreterState.replay.flag, 0);
}

}  // namespace
