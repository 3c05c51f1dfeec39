// Graphics file I/O: push-back, buffers, positions, seeks and the fatal exits.
#include <cstring>
#include <vector>

#include "gfx_fixture.h"
#include "kernel/vbuf.h"

namespace gfxtest {
namespace {

class GraphicsIO : public GraphicsTest {
protected:
    int input(const std::string& data, const std::string& name = "in.bin") {
        spit(at(name), data);
        return openGraphicsInput(at(name).c_str());
    }
    int output(const std::string& name = "out.bin") { return openGraphicsOutput(at(name).c_str()); }
    void put(const std::string& data) {
        for (char c : data) putGraphicsByte(static_cast<uint8_t>(c));
    }
    std::string getAll() {
        std::string s;
        for (int c; (c = getGraphicsByte()) >= 0;) s += static_cast<char>(c);
        return s;
    }
};

TEST_F(GraphicsIO, PushedBackBytesComeBackNewestFirstBeforeBufferedOnes) {
    input("abc");
    EXPECT_EQ(getGraphicsByte(), 'a');
    EXPECT_EQ(ungetGraphicsByte('x'), 0);
    EXPECT_EQ(ungetGraphicsByte(0x179), 0);  // its low 8 bits
    EXPECT_EQ(getGraphicsByte(), 0x79);
    EXPECT_EQ(getGraphicsByte(), 'x');
    EXPECT_EQ(getAll(), "bc");
    EXPECT_EQ(getGraphicsByte(), -1);
}

TEST_F(GraphicsIO, ALongPushBackSpillsAndLeavesNoFileOnceTaken) {
    std::string body = pattern(5000);
    input("");
    for (size_t i = body.size(); i-- > 0;) ungetGraphicsByte(static_cast<uint8_t>(body[i]));
    EXPECT_GT(spillFiles(), 0);
    EXPECT_EQ(getAll(), body);
    EXPECT_EQ(spillFiles(), 0);
    EXPECT_FALSE(graphicsFiles.pushBackInUse);
}

TEST_F(GraphicsIO, AnInputOf2048BytesEndsAtItsNextRead) {
    std::string body = pattern(2048);
    input(body);
    EXPECT_EQ(getAll(), body);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(getGraphicsByte(), -1);
    EXPECT_EQ(tellGraphicsFile(graphicsFiles.inputHandle), 2048u);
}

TEST_F(GraphicsIO, AnInputSeekDropsTheBufferAndThePushBackAlsoInsideTheBuffer) {
    std::string body = pattern(3000);
    int in = input(body);
    for (int i = 0; i < 10; ++i) getGraphicsByte();
    ungetGraphicsByte(0x77);
    EXPECT_EQ(seekGraphicsFile(in, 5), 5);
    EXPECT_EQ(getGraphicsByte(), static_cast<uint8_t>(body[5]));
    EXPECT_EQ(tellGraphicsFile(in), 6u);
    EXPECT_EQ(seekGraphicsFileFromEnd(in, 1), 2999);
    EXPECT_EQ(getGraphicsByte(), static_cast<uint8_t>(body[2999]));
    EXPECT_EQ(getGraphicsByte(), -1);
    // After the end a seek reads again.
    EXPECT_EQ(seekGraphicsFile(in, 0), 0);
    EXPECT_EQ(getAll(), body);
}

TEST_F(GraphicsIO, PositionsCountWhateverTheBufferHolds) {
    int in = input(pattern(100));
    int out = output();
    for (int i = 0; i < 17; ++i) getGraphicsByte();
    put(pattern(3000));
    EXPECT_EQ(tellGraphicsFile(in), 17u);
    EXPECT_EQ(tellGraphicsFile(out), 3000u);
}

TEST_F(GraphicsIO, AnOutputSeekWritesTheBufferFirstAndLaterBytesOverwrite) {
    int out = output();
    put("abcdef");
    EXPECT_EQ(seekGraphicsFile(out, 2), 2);
    put("XY");
    EXPECT_EQ(tellGraphicsFile(out), 4u);
    EXPECT_EQ(seekGraphicsFileFromEnd(out, 0), 6);
    put("g");
    put("h");
    EXPECT_EQ(writeGraphicsBlock("ij", 2), 2);
    EXPECT_EQ(tellGraphicsFile(out), 10u);
    closeGraphicsFiles();
    EXPECT_EQ(slurp(at("out.bin")), "abXYefghij");
}

TEST_F(GraphicsIO, BlockReadsBypassTheBuffers) {
    int in = input("0123456789");
    char b[8] = {};
    EXPECT_EQ(readGraphicsBlock(in, b, 4), 4);
    EXPECT_EQ(std::string(b, 4), "0123");
    EXPECT_EQ(getGraphicsByte(), '4');
    int out = output();
    put("abc");
    EXPECT_EQ(seekGraphicsFile(out, 1), 1);
    EXPECT_EQ(readGraphicsBlock(out, b, 8), 2);
    EXPECT_EQ(std::string(b, 2), "bc");
    EXPECT_EQ(tellGraphicsFile(out), 3u);
}

TEST_F(GraphicsIO, OtherHandles) {
    input("x");
    output();
    EXPECT_EQ(seekGraphicsFile(99, 0), -1);
    EXPECT_EQ(seekGraphicsFileFromEnd(-1, 0), -1);
    EXPECT_EXIT(tellGraphicsFile(99), ::testing::ExitedWithCode(17), "");
    EXPECT_EXIT(tellGraphicsFile(-1), ::testing::ExitedWithCode(17), "");
    char b[4];
    EXPECT_EXIT(readGraphicsBlock(99, b, 4), ::testing::ExitedWithCode(2), "");
}

// A fatal code: the input stays, the temporary file goes, the output goes
// unless the code is 12, which keeps what was flushed before.
TEST_F(GraphicsIO, TheFatalExitKeepsTheInputAndOnlyAWarningsOutput) {
    struct Case {
        int code;
        bool outputKept;
    } cases[] = {{12, true}, {9, false}, {0, false}, {16, false}};
    std::string body = pattern(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        spit(at("tmp.3d"), "t");
        EXPECT_EXIT(
            {
                input("source");
                output();
                registerGraphicsTempName(at("tmp.3d").c_str());
                put(body);
                graphicsFatalExit(c.code);
            },
            ::testing::ExitedWithCode(c.code), "");
        EXPECT_EQ(slurp(at("in.bin")), "source");
        EXPECT_FALSE(exists("tmp.3d"));
        EXPECT_EQ(exists("out.bin"), c.outputKept);
        if (c.outputKept) {
            EXPECT_EQ(slurp(at("out.bin")), body.substr(0, 4096));
        }
        fs::remove(dir / "out.bin");
    }
}

TEST_F(GraphicsIO, AFailedReadEndsWith2NotAsTheEndOfTheFile) {
    EXPECT_EXIT(
        {
            input(pattern(3000));
            output();
            getGraphicsByte();
            dosTestFailCall(DosCall::Read, 0, DosFailure::Error, 1);
            for (int i = 0; i < 3000; ++i)
                if (getGraphicsByte() < 0) exitFilter(99);
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_TRUE(exists("in.bin"));
    EXPECT_FALSE(exists("out.bin"));
}

TEST_F(GraphicsIO, WriteFailuresEndTheRunWithoutOutput) {
    struct Case {
        DosFailure how;
        int code;
    } cases[] = {{DosFailure::Error, 4}, {DosFailure::Zero, 10}, {DosFailure::Short, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EXIT(
            {
                output();
                dosTestFailCall(DosCall::Write, 0, c.how, 1);
                put(pattern(3000));
                closeGraphicsFiles();
                exitFilter(0);
            },
            ::testing::ExitedWithCode(c.code), "");
        EXPECT_FALSE(exists("out.bin"));
    }
}

TEST_F(GraphicsIO, FilesThatCannotBeOpenedEndWith1) {
    EXPECT_EXIT(openGraphicsInput(at("missing").c_str()), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            input("keep");
            openGraphicsOutput(at("nodir/out.bin").c_str());
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(slurp(at("in.bin")), "keep");
}

// A kernel service that fails while the graphics files are open ends the run
// as the graphics fatal exit does: the input stays, the output goes.
TEST_F(GraphicsIO, KernelFatalCodesCleanUpTheGraphicsFiles) {
    struct Case {
        bool reader;
        int code;
    } cases[] = {{false, 3}, {false, 8}, {true, 2}, {true, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string in = c.reader ? "out.bin" : "a.int", out = c.reader ? "a.int" : "out.bin";
        EXPECT_EXIT(
            {
                kernelState.progressType = PROGRESS_READER;
                input("input", in);
                output(out);
                put("partial");
                flushGraphicsOutput();
                EXPECT_EQ(fatalExit(EXIT_WARNING), 0);
                EXPECT_EQ(fatalExit(EXIT_INPUT_ENDED), 0);
                fatalExit(c.code);
            },
            ::testing::ExitedWithCode(c.code), "");
        EXPECT_EQ(slurp(at(in)), "input");
        EXPECT_FALSE(exists(out));
    }
}

TEST_F(GraphicsIO, APushBackSpillThatCannotBeMadeKeepsAWritersInput) {
    EXPECT_EXIT(
        {
            input("intermediate", "a.int");
            output();
            dosTestFailCall(DosCall::Open, 0, DosFailure::Error);
            for (int i = 0; i < 5000; ++i) ungetGraphicsByte(i);
            exitFilter(99);
        },
        ::testing::ExitedWithCode(EXIT_TEMP_FILE_ERROR), "");
    EXPECT_EQ(slurp(at("a.int")), "intermediate");
    EXPECT_FALSE(exists("out.bin"));
    EXPECT_EQ(spillFiles(), 0);
}

TEST_F(GraphicsIO, TheLinkModeSinkIsNeverDeleted) {
    spit(at("viewer.on"), "keep");
    kernelState.options.linkMode = true;
    EXPECT_EXIT(
        {
            if (output("viewer.on") != 0) exitFilter(99);
            graphicsFatalExit(9);
        },
        ::testing::ExitedWithCode(9), "");
    EXPECT_EQ(slurp(at("viewer.on")), "keep");
}

TEST_F(GraphicsIO, NoMemoryForThePushBackStoreEndsWith8) {
    EXPECT_EXIT(
        {
            input("x");
            output();
            while (createVirtualBuffer(16) >= 0) {
            }
            ungetGraphicsByte('a');
        },
        ::testing::ExitedWithCode(8), "");
    EXPECT_FALSE(exists("out.bin"));
}

}  // namespace
}  // namespace gfxtest
