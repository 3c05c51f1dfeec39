// The viewer-record writer's handlers, line moves and page output, driven over
// bytes given directly (no reader runs).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"
#include "legacy/legacy.h"
#include "legacy/viewer.h"
#include "platform/dos/dos.h"
#include "tests/file_bytes.h"

namespace {

namespace fs = std::filesystem;

std::string rec(const char* letters, std::initializer_list<const char*> fields = {}) {
    std::string s = "\x1b\x1d";
    s += letters;
    for (const char* f : fields) s += std::string(f) + "\x1f";
    return s + "\x1e";
}

class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        dosTestReset();
        resetKernelState();
        resetDocStreamState();
        resetViewerState();
        startLegacyKernel();
        sortViewerTokenTable();
        dir = fs::temp_directory_path() /
              ("viewer-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        out = (dir / "viewer.out").string();
        viewer.outputHandle = openFile(out.c_str(), OPEN_CREATE);
        ASSERT_GE(viewer.outputHandle, 0);
        ASSERT_EQ(openStream(-1, viewer.outputHandle, VIEWER_STREAM_BLOCK), 0);
        viewer.body = createVirtualBuffer(VIEWER_BODY_SIZE);
        viewer.line = createVirtualBuffer(VIEWER_LINE_SIZE);
        viewer.headerCollection = createVirtualBuffer(VIEWER_COLLECTION_SIZE);
        viewer.footnotes = createVirtualBuffer(VIEWER_COLLECTION_SIZE);
        viewer.endnotes = createVirtualBuffer(VIEWER_COLLECTION_SIZE);
        setInputHook(readBlockByte);
    }
    void TearDown() override {
        resetViewerState();
        resetDocStreamState();
        resetKernelState();
        dosTestReset();
        fs::remove_all(dir);
    }
    // Runs the record loop over the bytes (as one block of a reader that has
    // ended); the line buffer is left as the loop leaves it.
    void feed(const std::string& bytes) {
        input = bytes;
        viewer.readPosition = reinterpret_cast<const uint8_t*>(input.data());
        viewer.readEnd = viewer.readPosition + input.size();
        runViewerRecordLoop(viewer.line, nullptr);
    }
    // The last page (as at the end of a run) and what the output file holds.
    std::string finish() {
        writeRemainingPage(viewer.line);
        EXPECT_GE(closeStream(), 0);
        closeFile(viewer.outputHandle);
        return filebytes::slurp(out);
    }
    std::string drain(int buffer) {
        std::string s;
        for (int b; (b = readVirtualByte(buffer)) >= 0;) s += static_cast<char>(b);
        return s;
    }
    fs::path dir;
    std::string out;
    std::string input;
};

TEST_F(Viewer, HandlerTableIsSortedAndHoldsVocabularyCodesOnly) {
    size_t n = 0;
    const ViewerTokenEntry* t = viewerTokenTable(&n);
    ASSERT_EQ(n, 54u);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_NE(findRecordKind(t[i].code), nullptr) << unpackTokenCode(t[i].code);
        EXPECT_NE(t[i].handler, nullptr);
        if (i > 0) {
            EXPECT_LT(t[i - 1].code, t[i].code) << "sorted, unsigned, no code twice";
        }
    }
    for (TokenCode c : {TOKEN_HARD_NEW_LINE, TOKEN_TAB, TOKEN_COLUMNS_OFF, TOKEN_MARGINS, TOKEN_NO_BREAK_SPACE})
        EXPECT_NE(findViewerHandler(c), nullptr) << unpackTokenCode(c);
    for (TokenCode c : {TOKEN_DOCUMENT_IDENTIFICATION, TOKEN_NOTE_END, TOKEN_COLUMN_BREAK_NEXT_CELL, NO_TOKEN,
                        TokenCode{0}})
        EXPECT_EQ(findViewerHandler(c), nullptr) << c;
}

TEST_F(Viewer, MoveLinesIndents) {
    struct Case {
        int16_t extra, left, first, leftIndent;
        bool afterHardNewLine;  // the previous move was triggered by HNL
        bool centre, right;
        int16_t column;
        const char* want;
    } cases[] = {
        {0, 0, 0, 0, true, false, false, 0, "ab\r\ncd\r\n"},
        {0, 1, 0, 0, true, false, false, 0, "ab\r\ncd\r\n"},
        {2, 3, 4, 1, true, false, false, 0, "        ab\r\n     cd\r\n"},    // 2+3+4-1, then 2+3+1-1
        {2, 3, 4, 1, false, false, false, 0, "     ab\r\n     cd\r\n"},     // not after HNL: left indent
        {0, 0, 0, 0, true, true, false, 3, "                                    ab\r\ncd\r\n"},  // 36
        {0, 0, 0, 0, true, true, false, 4, "                                  ab\r\ncd\r\n"},    // 34
        {0, 0, 0, 0, true, false, true, 3, "                                                                        ab\r\ncd\r\n"},
        {0, 10, 0, 0, true, false, false, 0, "         ab\r\n         cd\r\n"},
    };
    for (const Case& c : cases) {
        viewer.layout.extraIndent = c.extra;
        viewer.layout.leftMargin = c.left;
        viewer.layout.firstLineIndent = c.first;
        viewer.layout.leftIndent = c.leftIndent;
        viewer.previousTrigger = c.afterHardNewLine ? TOKEN_HARD_NEW_LINE : TOKEN_SOFT_NEW_LINE;
        viewer.centrePending = c.centre;
        viewer.rightPending = c.right;
        viewer.column = c.column;
        int source = createVirtualBuffer(64), target = createVirtualBuffer(64);
        pushVirtualBytes(source, "ab\r\ncd\r\n", 8);
        moveLines(source, target);
        EXPECT_EQ(drain(target), c.want) << c.extra << " " << c.left << " " << c.first << " " << c.column;
        EXPECT_FALSE(viewer.centrePending || viewer.rightPending);
        deleteVirtualBuffer(source);
        deleteVirtualBuffer(target);
    }
}

// A page of 6 text lines (length 10, margins 2 and 2): blank lines count no
// line, a CR LF pair or a NUL pair counts once, the 7th line end fills the page.
TEST_F(Viewer, PagesCountLinesAndFill) {
    viewer.layout.pageLength = 10;
    viewer.layout.topMargin = 2;
    viewer.layout.bottomMargin = 2;
    feed("a" + rec("HNL") + rec("HNL") + "b" + rec("HNL"));
    std::string page = finish();
    // above and below the header: (2 - 0 - 3) -> 0 each; above the footer (2 - 0 - 1) >> 1 = 0.
    // Body: a, a blank line (not counted), b: 2 lines; 4 of filling.
    EXPECT_EQ(page, std::string("a\r\n\r\nb\r\n") + "\r\n\r\n\r\n\r\n" + "\f\r\n");
}

TEST_F(Viewer, FullPagesSpillAndNulPairsCountOnce) {
    viewer.nulLineEnds = true;
    viewer.layout.pageLength = 6;
    viewer.layout.topMargin = 1;
    viewer.layout.bottomMargin = 2;  // 3 text lines; above the footer (2 - 1) >> 1 = 0
    std::string in;
    for (const char* l : {"1", "", "2", "3", "4"}) in += l + rec("HNL");
    feed(in);
    // The 4th line's text still goes on the first page, its line end is the
    // page's own; the next page holds nothing but its filling.
    EXPECT_EQ(finish(), std::string("1\0\0" "2\0" "3\0" "4\0" "\f\0" "\0\0\0" "\f\0", 16));
}

TEST_F(Viewer, MarginsFifthFieldAndTabs) {
    struct Case {
        const char* fifth;  // null: absent
        int16_t left;
    } cases[] = {{nullptr, 5}, {"0", 5}, {"140", 5}, {"280", 5}, {"141", 6}, {"7", 6}};
    for (const Case& c : cases) {
        std::string r = c.fifth ? rec("RSM", {"0", "0", "5", "70", c.fifth}) : rec("RSM", {"0", "0", "5", "70"});
        feed(r);
        EXPECT_EQ(viewer.layout.leftMargin, c.left) << (c.fifth ? c.fifth : "absent");
        EXPECT_EQ(viewer.layout.rightMargin, 70);
    }
    // Stops at 10 and 20 (left margin 0): TAB to the stop; a decimal tab lines
    // the decimal point up with it; past the last stop, the next multiple of 5.
    viewer.layout.leftMargin = 0;
    TabStopTable& t = docStream.tabStops;
    clearTabStopTable(t);
    t.count = 2;
    t.positions[0] = 10;
    t.positions[1] = 20;
    feed("ab" + rec("TAB") + "c" + rec("DTB") + "12.5" + rec("TAB") + "x" + rec("TAB") + "y");
    EXPECT_EQ(drain(viewer.line), "ab" + std::string(8, ' ') + "c" + std::string(7, ' ') + "12.5" +
                                      std::string(3, ' ') + "x" + std::string(4, ' ') + "y");
}

}  // namespace
