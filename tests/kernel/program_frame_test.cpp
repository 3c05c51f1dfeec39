#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "kernel/kernel.h"

namespace fs = std::filesystem;

class ProgramFrame : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        dir = fs::temp_directory_path() / ("frame-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        intermediate = (dir / "a.int").string();
        foreign = (dir / "out.doc").string();
        std::ofstream(intermediate) << "i";
        std::ofstream(foreign) << "f";
        kernelState.options.intermediateName = intermediate;
        kernelState.options.foreignFile = foreign;
    }
    void TearDown() override {
        resetKernelState();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::string intermediate, foreign;
};

TEST_F(ProgramFrame, WarningsReturnAndAreRecorded) {
    EXPECT_EQ(hasErrorCode(), 0);
    EXPECT_EQ(fatalExit(EXIT_WARNING), 0);
    EXPECT_EQ(hasErrorCode(), 1);
    EXPECT_EQ(firstErrorCode, 12);
    EXPECT_EQ(fatalExit(EXIT_INPUT_ENDED), 0);
    EXPECT_EQ(firstErrorCode, 5);
    EXPECT_TRUE(fs::exists(intermediate));
}

TEST_F(ProgramFrame, FatalCodesEndTheRun) {
    EXPECT_EXIT({ fatalExit(5); fatalExit(4); }, ::testing::ExitedWithCode(4), "");
    EXPECT_EXIT(fatalExit(-1), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(exitFilter(300), ::testing::ExitedWithCode(44), "");
}

TEST_F(ProgramFrame, ReaderFatalDeletesOnlyTheIntermediate) {
    kernelState.progressType = PROGRESS_READER;
    EXPECT_EXIT(fatalExit(2), ::testing::ExitedWithCode(2), "");
    EXPECT_FALSE(fs::exists(intermediate));
    EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(ProgramFrame, WriterFatalDeletesBoth) {
    kernelState.progressType = PROGRESS_WRITER;
    EXPECT_EXIT(fatalExit(8), ::testing::ExitedWithCode(8), "");
    EXPECT_FALSE(fs::exists(intermediate));
    EXPECT_FALSE(fs::exists(foreign));
}

TEST_F(ProgramFrame, LinkSinkIsNeverDeleted) {
    std::string sink = (dir / "viewer.on").string();
    std::ofstream(sink) << "keep";
    kernelState.options.intermediateName = sink;
    kernelState.options.linkMode = true;
    EXPECT_EXIT(fatalExit(4), ::testing::ExitedWithCode(4), "");
    EXPECT_TRUE(fs::exists(sink));
}

TEST_F(ProgramFrame, SymlinkGoesTargetStays) {
    std::string target = (dir / "target").string();
    std::ofstream(target) << "keep";
    fs::remove(intermediate);
    fs::create_symlink(target, intermediate);
    EXPECT_EXIT(fatalExit(4), ::testing::ExitedWithCode(4), "");
    EXPECT_FALSE(fs::is_symlink(intermediate));
    EXPECT_TRUE(fs::exists(target));
}

namespace {
void failingStep() { fatalExit(7); }
}  // namespace

TEST_F(ProgramFrame, FatalExitDuringItsCleanUpEndsWithTheFirstCode) {
    EXPECT_EXIT(
        {
            addFatalExitStep(failingStep);
            fatalExit(3);
        },
        ::testing::ExitedWithCode(3), "");
}
