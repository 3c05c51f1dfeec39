// The graphics filter entry: what each row hands its converter, progress
// units, and how converter results and kernel failures end the run.
#include <string>
#include <vector>

#include "gfx_fixture.h"
#include "kernel/progress.h"

namespace gfxtest {
namespace {

struct Seen {
    bool called = false;
    GraphicsConverterCall call;
    std::string foreignName;
    std::string converterText;
    int converterFlag = 0;
    std::string variant;
    uint16_t units = 0;
    bool outputOpen = false;
};
Seen seen;
int converterResult = 0;

int recordingConverter(const GraphicsConverterCall& call) {
    seen.called = true;
    seen.call = call;
    seen.foreignName = call.foreignName ? call.foreignName : "(none)";
    seen.converterText = graphicsFilter.converterText ? graphicsFilter.converterText : "(none)";
    seen.converterFlag = graphicsFilter.converterFlag;
    seen.variant = kernelState.options.variantText;
    seen.units = progressDisplay.unitsPerPercent;
    seen.outputOpen = graphicsFiles.outputHandle >= 0;
    for (int i = 0; i < 5; ++i) putGraphicsByte('p');
    if (converterResult == 3) fatalExit(3);  // a kernel service that fails
    return converterResult;
}

class GraphicsFilterEntry : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        seen = Seen{};
        converterResult = 0;
    }
    // Runs the row with the foreign file out.bin and the intermediate a.int.
    int run(const char* deliverable, std::vector<std::string> options) {
        const GraphicsFilterRow* row = findGraphicsFilterRow(deliverable);
        EXPECT_NE(row, nullptr) << deliverable;
        std::vector<std::string> args = {"prog", at("out.bin"), "/T=" + at("a.int"), "/N"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return runGraphicsFilter(static_cast<int>(args.size()), argv.data(), *row, recordingConverter);
    }
};

TEST_F(GraphicsFilterEntry, EachRowHandsItsConverterWhatItsVariantSays) {
    struct Case {
        const char* row;
        const char* variant;  // null: no /V
        int argument;
        const char* text;
        int flag;
        const char* variantAfter;
        uint16_t units;  // for an input of 1000 bytes
        bool outputOpen;
    } cases[] = {
        {"pict-writer", "/V1", 1, "PICT", 0, "1", 10, true},
        {"pict-writer", "/V3x", 1, "PICT", 0, "3x", 10, true},
        {"pict-writer", "/V2", 0, "PICT", 0, "2", 10, true},
        {"drw-writer", nullptr, 0, ".DRW", 0, "", 10, true},
        {"hpgl-writer", "/VA", 'A', "(none)", 0, "A", 10, true},
        {"hpgl-writer", nullptr, 0, "(none)", 0, "", 10, true},
        {"wizidraw-writer", "/V1", 0, "(none)", 1, "1", 10, true},
        {"wizidraw-writer", "/V01", 0, "(none)", 0, "01", 10, true},
        {"iges-writer", nullptr, 0, "(none)", 0, "", 10, false},
        {"icon-reader", "/V123", 12, "(none)", 0, "12", 15, true},
        {"hpgl-reader", nullptr, 0, "(none)", 0, "", 20, true},
        {"lotuspic-reader", nullptr, 0, "(none)", 0, "", 20, true},
        {"clipboard-reader", nullptr, 0, "(none)", 0, "", 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + (c.variant ? c.variant : ""));
        resetAll();
        seen = Seen{};
        const GraphicsFilterRow* row = findGraphicsFilterRow(c.row);
        ASSERT_NE(row, nullptr);
        fs::remove(dir / "out.bin");
        fs::remove(dir / "a.int");
        spit(at(row->reader ? "out.bin" : "a.int"), std::string(1000, 'i'));
        std::vector<std::string> options;
        if (c.variant) options.push_back(c.variant);
        EXPECT_EQ(run(c.row, options), 0);
        ASSERT_TRUE(seen.called);
        EXPECT_EQ(seen.call.argument, c.argument);
        EXPECT_EQ(seen.foreignName, std::string(c.row) == "iges-writer" ? at("out.bin") : "(none)");
        EXPECT_EQ(seen.converterText, c.text);
        EXPECT_EQ(seen.converterFlag, c.flag);
        EXPECT_EQ(seen.variant, c.variantAfter);
        EXPECT_EQ(seen.units, c.units);
        EXPECT_EQ(seen.outputOpen, c.outputOpen);
        // The input is never touched; a writer of a delete row removes it.
        std::string input = row->reader ? "out.bin" : "a.int";
        EXPECT_EQ(exists(input), row->reader || !row->deleteIntermediate);
        if (c.outputOpen) {
            EXPECT_EQ(slurp(at(row->reader ? "a.int" : "out.bin")), "ppppp");
        }
    }
}

TEST_F(GraphicsFilterEntry, AConverterResultEndsTheRunThroughTheGraphicsFatalExit) {
    struct Case {
        const char* row;
        int result;
        bool outputKept;
    } cases[] = {{"png-writer", 16, false}, {"png-writer", 12, true}, {"png-reader", 9, false},
                 {"wizidraw-writer", 3, false}, {"pict-writer", 3, false}, {"paint-reader", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + std::to_string(c.result));
        const GraphicsFilterRow* row = findGraphicsFilterRow(c.row);
        ASSERT_NE(row, nullptr);
        std::string input = row->reader ? "out.bin" : "a.int", output = row->reader ? "a.int" : "out.bin";
        fs::remove(dir / output);
        spit(at(input), "input");
        converterResult = c.result;
        EXPECT_EXIT(run(c.row, {}), ::testing::ExitedWithCode(c.result), "");
        EXPECT_EQ(slurp(at(input)), "input");
        EXPECT_EQ(exists(output), c.outputKept);
    }
}

TEST_F(GraphicsFilterEntry, WithoutAForeignFileOnlyNoFileRowsEndWith0) {
    char prog[] = "prog";
    char* argv[] = {prog, nullptr};
    for (const GraphicsFilterRow& row : graphicsFilterTable) {
        SCOPED_TRACE(row.deliverable);
        EXPECT_EXIT(runGraphicsFilter(1, argv, row, recordingConverter),
                    ::testing::ExitedWithCode(row.noFile ? 0 : 1), "");
    }
}

}  // namespace
}  // namespace gfxtest
