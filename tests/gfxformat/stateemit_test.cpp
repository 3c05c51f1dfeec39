// State-based record emitters: the frame in both modes, point lists and their
// padding, the counted polyline, the text limit, flagged rasters.
#include <cmath>
#include <cstring>
#include <string>

#include "gfx_fixture.h"
#include "gfxformat/stateemit.h"

namespace gfxtest {
namespace {

std::string captured;
void capture(int byte) { captured += static_cast<char>(byte); }

std::string real(double v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return hex(s);
}

class StateEmitters : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        resetReaderEmitState();
        captured.clear();
        setEmitterByteSink(capture);
    }
    void TearDown() override {
        resetReaderEmitState();
        GraphicsTest::TearDown();
    }
    // The header and the frame (999, 72, 0, 0, 100, 50) in the mode; what
    // comes after them is what the test captures.
    void start(uint16_t mode) {
        ReaderEmitState& s = readerEmitState;
        s.sourceCode = 999;
        s.mode = mode;
        emitHeaderAndInitState();
        s.units = 72;
        s.right = 100;
        s.bottom = 50;
        emitFrameFromState();
        captured.clear();
    }
};

TEST_F(StateEmitters, FrameCarriesItsModeWord) {
    readerEmitState.sourceCode = 999;
    emitHeaderAndInitState();
    readerEmitState.units = 72;
    readerEmitState.right = 100;
    readerEmitState.bottom = 50;
    captured.clear();
    emitFrameFromState();
    EXPECT_EQ(hex(captured), h("0180 0e e703 0000 4800 0000 0000 6400 3200"));
    captured.clear();
    readerEmitState.mode = EMIT_MODE_REAL;
    emitFrameFromState();
    EXPECT_EQ(hex(captured), h("0180 2c e703 0100") + real(72) + real(0) + real(0) + real(100) + real(50));
    EXPECT_EQ(readerEmitState.pointSize, 16);
}

// Mode-0 words keep 0..65535 (a picture 65535 wide) and saturate beyond.
TEST_F(StateEmitters, IntegerWordsOfLargeAndOddValues) {
    start(EMIT_MODE_INTEGER);
    struct Case {
        double x, y;
        const char* bytes;
    } cases[] = {{65535, -1, "ffff ffff"}, {70000, -40000, "ffff 0080"}, {1.9, -1.9, "0100 ffff"},
                 {std::nan(""), 3, "0000 0300"}};
    for (const Case& c : cases) {
        captured.clear();
        setEmitPoint(currentStatePoint(), c.x, c.y);
        emitMoveToFromState();
        EXPECT_EQ(hex(captured), "0880" "04" + h(c.bytes)) << c.x;
    }
}

TEST_F(StateEmitters, ListRecordsAndTheirLengths) {
    struct Case {
        uint16_t mode;
        int (*emit)();
        int points;
        const char* head;  // opcode and length
    } cases[] = {
        {EMIT_MODE_INTEGER, emitPolylineFromState, 3, "0f80 0e 0300"},
        {EMIT_MODE_REAL, emitPolylineFromState, 3, "0f80 32 0300"},
        {EMIT_MODE_INTEGER, emitPolygonFromState, 2, "1080 0a 0200"},
        {EMIT_MODE_INTEGER, emitPointListFromState, 1, "0d80 06 0100"},
        {EMIT_MODE_INTEGER, emitArcFromState, 4, "1180 10"},
        {EMIT_MODE_REAL, emitEllipseFromState, 2, "1380 20"},
        {EMIT_MODE_INTEGER, emitWindowFromState, 4, "2b80 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        resetReaderEmitState();
        start(c.mode);
        startStatePointList(1, 2);
        for (int i = 1; i < c.points; ++i) appendStatePoint(1 + 2 * i, 2 + 2 * i);
        uint32_t before = static_cast<uint32_t>(trackedBlockCount());
        c.emit();
        EXPECT_EQ(hex(captured).substr(0, h(c.head).size()), h(c.head));
        EXPECT_EQ(readerEmitState.pointCount, 0);
        EXPECT_EQ(readerEmitState.listHead, nullptr);
        EXPECT_EQ(trackedBlockCount(), before - c.points);  // the list's nodes are freed
        emitEndAndFreeState();
    }
}

// Records that take the first two or three points pad a short list with the
// current point, never with (0, 0); after a list record the list is empty.
TEST_F(StateEmitters, ShortListsArePaddedWithTheCurrentPoint) {
    start(EMIT_MODE_INTEGER);
    setEmitPoint(currentStatePoint(), 7, 8);
    startStatePointList(1, 2);
    emitRectangleFromState();
    EXPECT_EQ(hex(captured), h("0e80 08 0100 0200 0700 0800"));
    captured.clear();
    emitRectangleFromState();  // the list was used up
    EXPECT_EQ(hex(captured), h("0e80 08 0700 0800 0700 0800"));
    captured.clear();
    startStatePointList(1, 2);
    appendStatePoint(3, 4);
    emitRoundedRectangleFromState();
    EXPECT_EQ(hex(captured), h("2c80 0c 0100 0200 0300 0400 0700 0800"));
}

TEST_F(StateEmitters, BegunPolylineIsFilledWithTheCurrentPoint) {
    start(EMIT_MODE_INTEGER);
    readerEmitState.pointCount = 3;
    beginPolylineFromState();
    setEmitPoint(currentStatePoint(), 5, 6);
    EXPECT_EQ(addPolyPointFromState(), 0);
    setEmitPoint(currentStatePoint(), 7, 8);
    endPolyFromState();
    EXPECT_EQ(addPolyPointFromState(), -1);
    EXPECT_EQ(hex(captured), h("0f80 0e 0300 0500 0600 0700 0800 0700 0800"));
}

TEST_F(StateEmitters, AttributeRecords) {
    ReaderEmitState& s = readerEmitState;
    start(EMIT_MODE_INTEGER);
    s.penStyle = 1;
    s.penColour = 0x123456;
    setEmitPoint(s.scratch[SCRATCH_PEN_WIDTH], 2, 3);
    s.paletteCount = 2;
    s.palette[0][0] = 0x11, s.palette[0][1] = 0x22, s.palette[0][2] = 0x33;
    s.palette[1][0] = 0xAA, s.palette[1][1] = 0xBB, s.palette[1][2] = 0xCC;
    s.greyCount = 2;
    s.greyExponent = 3;
    s.greyLevels[0] = 1000;
    s.faceName = "Ab";
    setEmitPoint(s.scratch[SCRATCH_FONT_SIZE], 12, 0);
    struct Case {
        int (*emit)();
        const char* bytes;
    } cases[] = {
        {emitPenFromState, "0380 09 0100 563412 0200 0300"},
        {emitPaletteFromState, "0280 06 332211 ccbbaa"},
        {emitGreyLevelsFromState, "1e80 06 0300 e803 0000"},
        {emitFontFromState, "1780 05 0c00 4162 00"},
        {beginGroupFromState, "2e80 00"},
    };
    for (const Case& c : cases) {
        captured.clear();
        c.emit();
        EXPECT_EQ(hex(captured), h(c.bytes));
    }
}

// The text record never carries more bytes than the text holds.
TEST_F(StateEmitters, TextCountIsCutToTheText) {
    start(EMIT_MODE_INTEGER);
    setEmitPoint(currentStatePoint(), 1, 2);
    readerEmitState.text = "Hi";
    for (uint16_t count : {1, 9}) {
        captured.clear();
        readerEmitState.textCount = count;
        emitTextFromState();
        EXPECT_EQ(hex(captured), count == 1 ? h("1880 05 0100 0200 48") : h("1880 06 0100 0200 4869"));
    }
}

TEST_F(StateEmitters, FixedRasterIsFlaggedAndPadded) {
    start(EMIT_MODE_INTEGER);
    readerEmitState.raster = {10, 2, 72, 72, 1};
    beginFixedRasterFromState();
    static const uint8_t row[] = {0xFF, 0xC0};
    putRasterRow(row, 2);
    endRasterFromState();
    EXPECT_EQ(hex(captured), h("1480 14 0a000000 02000000 4800 4800 0100 02 ffc0 02 0000"));
}

}  // namespace
}  // namespace gfxtest
