// The real-coordinate pass: bounds, the frame patch, the pass file's life.
#include <cmath>
#include <cstring>

#include "gfx_fixture.h"
#include "gfxformat/pass.h"
#include "kernel/files.h"

namespace gfxtest {
namespace {

double realAt(const std::string& s, size_t offset) {
    double v;
    std::memcpy(&v, s.data() + offset, sizeof v);
    return v;
}

class PassOutput : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        resetPassState();
        spit(at("a.int"), "x");
        openGraphicsInput(at("a.int").c_str());
        std::string name;
        ASSERT_EQ(makeTempName(at("a.int").c_str(), name), 0);
        openPassOutput(name.c_str());
        passName = passState.name;
    }
    // The pass file as the input now reads it.
    std::string readInput() {
        std::string s;
        for (int c; (c = getGraphicsByte()) >= 0;) s += static_cast<char>(c);
        return s;
    }
    std::string passName;
};

TEST_F(PassOutput, EndPatchesTheFrameWithTheBoundsAndBecomesTheInput) {
    emitHeaderReal();
    emitFrameReal(999, 1.0, -1e30, -1e30, 1e30, 1e30);
    emitMoveToReal(1, 2);
    emitLineToReal(5, 7);
    endPictureReal();
    std::string s = readInput();
    ASSERT_EQ(s.size(), 21u + 47 + 2 * 19 + 3);
    EXPECT_EQ(s.substr(0, 3), std::string("\x1f\x80\x12", 3));
    const double corners[] = {1, 2, 5, 7};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(realAt(s, PASS_FRAME_CORNERS_OFFSET + 8 * i), corners[i]) << i;
    EXPECT_EQ(s.substr(s.size() - 3), std::string("\xff\xff\x00", 3));
    closeGraphicsFiles();
    EXPECT_FALSE(fs::exists(passName));
}

TEST_F(PassOutput, BoundsOfShapesAndPaddedPolylines) {
    emitHeaderReal();
    emitFrameReal(999, 1.0, 0, 0, 0, 0);
    emitEllipseReal(10, 10, 2, 3);
    EXPECT_EQ(passState.minX, 0);
    EXPECT_EQ(passState.maxX, 12);
    EXPECT_EQ(passState.maxY, 13);
    emitFrameReal(999, 1.0, -1e30, -1e30, 1e30, 1e30);
    emitEllipseReal(10, 10, 2, 3);
    EXPECT_EQ(passState.minX, 8);
    EXPECT_EQ(passState.minY, 7);
    const uint32_t before = passState.position + passState.fill;
    beginPolylineReal(3);
    addPolyPointReal(1, 1);
    endPolyReal();
    EXPECT_EQ(addPolyPointReal(2, 2), -1);
    EXPECT_EQ(passState.position + passState.fill - before, 3u + 2 + 3 * 16);
    for (uint32_t i = passState.fill - 32; i < passState.fill; ++i) EXPECT_EQ(passState.buffer[i], 0) << i;
}

// Conic records and texts widen the frame by what they draw, not only by the
// points they carry: an ellipse by its whole box, a text by its height.
TEST_F(PassOutput, ConicsAndTextsWidenTheFrameByWhatTheyDraw) {
    const double s = std::sqrt(0.5);
    struct Case {
        const char* name;
        double coefficients[6];
        double x1, y1, x2, y2;  // end points
        double box[4];          // min x, min y, max x, max y
    } cases[] = {
        // (x - 20)^2 + (y - 40)^2 = 1 from (21, 40) round to (21, 40)
        {"circle", {1, 0, 1, -40, -80, 1999}, 21, 40, 21, 40, {19, 39, 21, 41}},
        // x^2 / 9 + y^2 / 4 = 1 turned by 45 degrees about the origin: half extents sqrt(6.5)
        {"turned ellipse", {(1 / 9.0 + 1 / 4.0) / 2, 1 / 4.0 - 1 / 9.0, (1 / 9.0 + 1 / 4.0) / 2, 0, 0, -1},
         3 * s, 3 * s, -3 * s, -3 * s, {-std::sqrt(6.5), -std::sqrt(6.5), std::sqrt(6.5), std::sqrt(6.5)}},
        // A hyperbola's arc and a parabola's are bounded by their end points.
        {"hyperbola", {1, 0, -1, 0, 0, -1}, 1, 0, 2, std::sqrt(3.0), {1, 0, 2, std::sqrt(3.0)}},
        {"parabola", {1, 0, 0, 0, -1, 0}, -1, 1, 2, 4, {-1, 1, 2, 4}},
        // No curve at all: x^2 + y^2 = -1.
        {"empty", {1, 0, 1, 0, 0, 1}, 5, 6, 5, 6, {5, 6, 5, 6}},
    };
    for (const Case& c : cases) {
        emitFrameReal(999, 1.0, -1e30, -1e30, 1e30, 1e30);
        emitCurveSegmentReal(c.coefficients, c.x1, c.y1, c.x2, c.y2);
        const double got[4] = {passState.minX, passState.minY, passState.maxX, passState.maxY};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.box[i], 1e-9) << c.name << " " << i;
    }
    emitFrameReal(999, 1.0, -1e30, -1e30, 1e30, 1e30);
    emitTextReal(10, 20, "before any font");
    EXPECT_EQ(passState.minX, 10);
    EXPECT_EQ(passState.maxY, 20);
    emitFontReal(-1.5, "Courier");
    emitTextReal(10, 20, "A");
    EXPECT_EQ(passState.minX, 8.5);
    EXPECT_EQ(passState.maxX, 11.5);
    EXPECT_EQ(passState.minY, 18.5);
    EXPECT_EQ(passState.maxY, 21.5);
}

TEST_F(PassOutput, TextAnglesAreUnsignedWords) {
    // Opcode 0x8016, the length byte 2, the word low byte first.
    for (uint16_t angle : {0, 9000, 32767, 32768, 35000, 35999}) {
        const uint32_t at = passState.fill;
        emitTextAngleReal(angle);
        ASSERT_EQ(passState.fill, at + 5);
        const uint8_t* r = passState.buffer + at;
        EXPECT_EQ(r[0] | r[1] << 8, 0x8016);
        EXPECT_EQ(r[2], 2);
        EXPECT_EQ(r[3] | r[4] << 8, angle);
    }
}

TEST_F(PassOutput, DrawingBeforeAnyFrameWritesTheDefaultFrame) {
    emitHeaderReal();
    emitMoveToReal(3, 4);
    emitFrameReal(999, 1.0, -5, -5, 5, 5);  // a second frame record is the caller's choice
    endPictureReal();
    std::string s = readInput();
    EXPECT_EQ(static_cast<uint8_t>(s[21]), 0x01);
    EXPECT_EQ(static_cast<uint8_t>(s[22]), 0x80);
    EXPECT_EQ(realAt(s, 21 + 7), 1.0);
    EXPECT_EQ(static_cast<uint8_t>(s[21 + 47]), 0x08);
}

TEST_F(PassOutput, ATakenNameGivesTheNextOneAndNothingIsOverwritten) {
    spit(at("taken.tmp"), "keep");
    resetPassState();
    openPassOutput(at("taken.tmp").c_str());
    EXPECT_NE(std::string(passState.name), at("taken.tmp"));
    EXPECT_EQ(slurp(at("taken.tmp")), "keep");
    closeGraphicsFiles();
    EXPECT_EQ(slurp(at("taken.tmp")), "keep");
}

TEST_F(PassOutput, AFailedWriteDeletesThePassFile) {
    EXPECT_EXIT(
        {
            emitHeaderReal();
            closeFile(passState.handle);  // the file layer now refuses every write
            flushPassOutput();
        },
        ::testing::ExitedWithCode(EXIT_WRITE_ERROR), "");
    // The child's fatal exit deleted it; here the parent's copy is still open.
    EXPECT_FALSE(fs::exists(passName));
}

}  // namespace
}  // namespace gfxtest
