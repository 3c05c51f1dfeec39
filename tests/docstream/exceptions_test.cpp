// The exception list: silent tokens, the inline report, the side file's bytes
// once per run, and what a failed write leaves.
#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/vocabulary.h"
#include "fixture.h"

using namespace doctest;

namespace {

std::string header(const std::string& foreign) {
    return std::string("QUORVEX Exception List \0\r\nFor file ==> \0", 40) + foreign + "\r\n\r\n";
}

// An unknown record with a nested one, and what follows it.
const std::string unknownRecord = "1" + US + ESC + GS + "QQY2" + US + RS + US + RS;

}  // namespace

TEST_F(docstream, SilentTokensLeaveNoTrace) {
    for (uint16_t flags : {OPT_EXCEPTION_LIST, uint16_t(OPT_EXCEPTION_LIST | OPT_INLINE_EXCEPTIONS), uint16_t(0)}) {
        kernelState.optionFlags = flags;
        ASSERT_EQ(openExceptionList("doc.out", path("except.lst").c_str()), 0);
        for (TokenCode code : SilentTokenList) {
            feed(unknownRecord + "x");
            std::string buffer = letters(code);
            EXPECT_EQ(reportUnknownToken(buffer.data()), 0);
            EXPECT_EQ(buffer[0], 0x1E);
            EXPECT_EQ(rest(), "x") << letters(code);
            EXPECT_EQ(output(), "") << letters(code);
        }
        closeExceptionList();
        EXPECT_EQ(slurp(dir / "except.lst"), "");
    }
}

TEST_F(docstream, InlineReportGoesIntoTheDocument) {
    for (uint16_t flags : {uint16_t(OPT_EXCEPTION_LIST | OPT_INLINE_EXCEPTIONS), OPT_INLINE_EXCEPTIONS}) {
        kernelState.optionFlags = flags;
        ASSERT_EQ(openExceptionList("doc.out", path("except.lst").c_str()), 0);
        feed(unknownRecord + "x");
        char buffer[4] = "QQX";
        EXPECT_EQ(reportUnknownToken(buffer), 0);
        EXPECT_EQ(buffer[0], 0x1E);
        EXPECT_EQ(rest(), "x");
        EXPECT_EQ(output(), "<QQX> ");
        closeExceptionList();
        EXPECT_FALSE(fs::exists(dir / "except.lst")) << "no side file with /PC";
    }
}

TEST_F(docstream, WithoutOptionsTheRecordIsOnlySkipped) {
    kernelState.optionFlags = OPT_BASE;
    ASSERT_EQ(openExceptionList("doc.out", path("except.lst").c_str()), 0);
    feed(unknownRecord + "x");
    char buffer[4] = "QQX";
    EXPECT_EQ(reportUnknownToken(buffer), 0);
    EXPECT_EQ(rest(), "x");
    EXPECT_EQ(output(), "");
    EXPECT_FALSE(fs::exists(dir / "except.lst"));
}

TEST_F(docstream, SideFileHasOneHeaderPerRun) {
    kernelState.optionFlags = OPT_BASE | OPT_EXCEPTION_LIST;
    const std::string list = path("except.lst");
    for (const char* foreign : {"first.doc", "second.doc"}) {
        ASSERT_EQ(openExceptionList(foreign, list.c_str()), 0);
        for (const char* token : {"QQX", "QQ1"}) {
            feed(unknownRecord + "x");
            char buffer[4];
            std::memcpy(buffer, token, 4);
            EXPECT_EQ(reportUnknownToken(buffer), 0);
            EXPECT_EQ(rest(), "x");
            EXPECT_EQ(output(), "");
        }
        closeExceptionList();
    }
    EXPECT_EQ(shown(slurp(list)),
              shown(header("first.doc") + "<QQX>\r\n<QQ1>\r\n" + header("second.doc") + "<QQX>\r\n<QQ1>\r\n"));
}

TEST_F(docstream, ListInAMissingDirectoryIsNotOpened) {
    kernelState.optionFlags = OPT_BASE | OPT_EXCEPTION_LIST;
    EXPECT_EQ(openExceptionList("doc.out", path("nodir/x.lst").c_str()), 6);
    EXPECT_FALSE(fs::exists(dir / "nodir"));
    // /PC takes precedence: nothing is opened, so nothing can fail.
    kernelState.optionFlags |= OPT_INLINE_EXCEPTIONS;
    EXPECT_EQ(openExceptionList("doc.out", path("nodir/x.lst").c_str()), 0);
}

// A failed write gives 7 and the record is still skipped whole; nothing more
// is written to the list in the run.
TEST_F(docstream, FailedListWriteSkipsTheRecordAndStopsTheList) {
    kernelState.optionFlags = OPT_BASE | OPT_EXCEPTION_LIST;
    const std::string list = path("except.lst");
    const std::string fullReport = header("doc.out") + "<QQX>\r\n";
    const size_t writtenBefore[] = {0, 24, 26, 40, 47, 49, 51, 55};
    // The writes of one report: header text, CR LF, "For file", name, CR LF,
    // CR LF, then '<' and the letters, and '>' CR LF. Fail each in turn.
    for (uint32_t failing = 0; failing < 8; ++failing) {
        std::filesystem::remove(list);
        dosTestReset();
        resetDocStreamState();
        ASSERT_EQ(openExceptionList("doc.out", list.c_str()), 0);
        dosTestFailCall(DosCall::Write, failing, DosFailure::Error, 0xFFFFFFFFu, docStream.exceptionList.handle);
        for (int report = 0; report < 2; ++report) {
            feed(unknownRecord + "x");
            char buffer[4] = "QQX";
            EXPECT_EQ(reportUnknownToken(buffer), 7) << "write " << failing;
            EXPECT_EQ(buffer[0], 0x1E);
            EXPECT_EQ(rest(), "x") << "write " << failing;
            EXPECT_EQ(output(), "") << "write " << failing;
        }
        const uint32_t writes = dosTestCallCount(DosCall::Write);
        closeExceptionList();
        EXPECT_EQ(writes, failing + 1) << "no write after the failed one";
        EXPECT_EQ(shown(slurp(list)), shown(fullReport.substr(0, writtenBefore[failing]))) << "write " << failing;
    }
}

// Both dispatch models hand the 7 to the writer's loop, with the record skipped.
TEST_F(docstream, DispatchPassesAFailedListWriteOn) {
    kernelState.optionFlags = OPT_BASE | OPT_EXCEPTION_LIST;
    ASSERT_EQ(openExceptionList("doc.out", path("except.lst").c_str()), 0);
    dosTestFailCall(DosCall::Write, 0, DosFailure::Error, 0xFFFFFFFFu, docStream.exceptionList.handle);
    const TokenDispatchTable large{nullptr, 0};
    feed(GS + "QQX" + unknownRecord + "x" + GS + "QQX" + unknownRecord + "y");
    EXPECT_EQ(dispatchTableToken(large), 7);
    EXPECT_EQ(getByte(), 'x');
    EXPECT_EQ(dispatchNextToken(), 7);
    EXPECT_EQ(rest(), "y");
    EXPECT_EQ(output(), "");
}

// A write that writes nothing is a full disk: the run ends with 4, except for
// the two line ends that are checked for failure only.
TEST_F(docstream, ListWriteOfNothingEndsTheRun) {
    kernelState.optionFlags = OPT_BASE | OPT_EXCEPTION_LIST;
    const bool fatal[] = {true, false, true, true, false, true, true, true};
    for (uint32_t write = 0; write < 8; ++write) {
        auto report = [&] {
            kernelState.options.intermediateName = path("in");
            ASSERT_EQ(openExceptionList("doc.out", path("except.lst").c_str()), 0);
            dosTestFailCall(DosCall::Write, write, DosFailure::Zero, 1, docStream.exceptionList.handle);
            feed(unknownRecord);
            char buffer[4] = "QQX";
            const int r = reportUnknownToken(buffer);
            std::exit(r == 0 ? 0 : 100 + r);
        };
        EXPECT_EXIT(report(), ::testing::ExitedWithCode(fatal[write] ? 4 : 0), "") << "write " << write;
    }
}
