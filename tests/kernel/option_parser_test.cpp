#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace {

namespace fs = std::filesystem;

void parse(std::vector<std::string> args) {
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    parseArguments(static_cast<int>(args.size()), v.data());
}

}  // namespace

class OptionParser : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        dir = fs::temp_directory_path() / ("optparse-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        resetKernelState();
        fs::remove_all(dir);
    }
    std::string file(const std::string& name, const std::string& content) {
        std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path dir;
};

struct FlagCase {
    std::vector<std::string> args;
    uint16_t flags;
    uint16_t gflags;
};

TEST_F(OptionParser, FlagTable) {
    const FlagCase cases[] = {
        {{"N"}, 0x0081, 1},          {{"-n"}, 0x0081, 1},      {{"/NRx"}, 0x0201, 1},
        {{"/Nanything"}, 0x0081, 1}, {{"/P"}, 0x0041, 1},      {{"/Px"}, 0x0001, 1},
        {{"/PC"}, 0x0029, 1},        {{"/PE"}, 0x0009, 1},     {{"/PID=4"}, 0x0001, 1},
        {{"/Ppicture=a"}, 0x0001, 1}, {{"/I"}, 0x0003, 1},     {{"/IF"}, 0x2001, 1},
        {{"/IN"}, 0x0001, 1},        {{"/IN1=3"}, 0x0401, 1},  {{"/B"}, 0x0001, 1},
        {{"/BT=x"}, 0x0001, 1},      {{"/Azz"}, 0x4001, 1},    {{"/TWIRL"}, 0x1001, 1},
        {{"/Rabc"}, 0x0101, 1},      {{"/RL=log"}, 0x0001, 1}, {{"/RUL=u"}, 0x0001, 1},
        {{"/G1"}, 0x0001, 0},        {{"/GD"}, 0x0001, 3},     {{"/CDC"}, 0x0001, 1},
        {{"/GER"}, 0x0001, 0x0601},  {{"/GRR"}, 0x0001, 0x11}, {{"/GRER"}, 0x0001, 0x41},
        {{"/GRE"}, 0x0001, 0x21},    {{"/GVX"}, 0x0001, 0x111}, {{"/GVR"}, 0x0001, 0x91},
        {{"/GVRH"}, 0x0001, 0x491},  {{"/GX"}, 0x0001, 5},     {{"/G1", "/GD"}, 0x0001, 2},
        {{""}, 0x0001, 1},           {{" "}, 0x0001, 1},       {{"/"}, 0x0001, 1},
        {{"-"}, 0x0001, 1},          {{"/L=1:2"}, 0x0081, 1},  {{"/K"}, 0x0001, 1},
    };
    for (const auto& c : cases) {
        resetKernelState();
        std::vector<std::string> args = {"prog", "foreign"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        parse(args);
        EXPECT_EQ(kernelState.optionFlags, c.flags) << c.args[0];
        EXPECT_EQ(kernelState.graphicsOptionFlags, c.gflags) << c.args[0];
    }
}

TEST_F(OptionParser, NumbersWrapAsSixteenBitIntegers) {
    parse({"p", "f", "/Q70000", "/BP=-32769", "/GTF+12x", "/PID=abc", "/GS70001-65537"});
    const KernelOptions& o = kernelState.options;
    EXPECT_EQ(o.qNumber, 4464);
    EXPECT_EQ(o.bpNumber, 32767);
    EXPECT_EQ(o.gtfNumber, 12);
    EXPECT_EQ(o.pidNumber, 0);
    EXPECT_EQ(o.gsFirst, 4465);
    EXPECT_EQ(o.gsSecond, 1);
}

TEST_F(OptionParser, CodePageRange) {
    const std::pair<const char*, int> cases[] = {
        {"/CP850", 850}, {"/CP99", -1}, {"/CP100", 100}, {"/CP9999", 9999},
        {"/CP10000", -1}, {"/CP70850", -1}, {"/CP", -1}, {"/cp437x", 437},
    };
    for (auto [arg, want] : cases) {
        resetKernelState();
        parse({"p", "f", arg});
        EXPECT_EQ(kernelState.options.codePage, want) << arg;
    }
}

TEST_F(OptionParser, FarAddresses) {
    parse({"p", "f", "/GI=0a0B0c0D", "/GEXffee"});
    EXPECT_EQ(kernelState.options.pictureRecord.offset, 0x0B0A);
    EXPECT_EQ(kernelState.options.pictureRecord.segment, 0x0D0C);
    EXPECT_EQ(kernelState.options.parentResult.offset, 0xEEFF);
    EXPECT_EQ(kernelState.options.parentResult.segment, 0);
    resetKernelState();
    parse({"p", "f", "/GI=12345678901234567890", "/GEX1x2"});
    EXPECT_EQ(kernelState.options.pictureRecord.offset, 0x3412);
    EXPECT_EQ(kernelState.options.pictureRecord.segment, 0x7856);
    EXPECT_TRUE(kernelState.options.parentResult.isNull());
    FarAddress a = parseFarAddress("ab:CDzz", 7);
    EXPECT_EQ(a.segment, 0xAB);
    EXPECT_EQ(a.offset, 0xCD);
}

TEST_F(OptionParser, TextsAreCutToTheirAreas) {
    std::string longText(400, 'q');
    parse({"p", "f", "/T=" + longText, "/PE=" + longText, "/V" + longText, "/MZ" + longText,
           "/NR" + longText, "/E=" + longText, "/F" + longText});
    const KernelOptions& o = kernelState.options;
    EXPECT_EQ(o.intermediateName.size(), 255u);
    EXPECT_EQ(o.exceptionListName.size(), 255u);
    EXPECT_EQ(o.variantText.size(), 29u);
    EXPECT_EQ(o.mzText.size(), 25u);
    EXPECT_EQ(o.rText.size(), 19u);
    EXPECT_EQ(o.eText.size(), 255u);
    EXPECT_EQ(o.fText.size(), 400u);
}

TEST_F(OptionParser, ListContinuations) {
    parse({"p", "f", "/Sabc", "  def", "ghi", "/N", "jkl"});
    EXPECT_EQ(kernelState.options.sList, "abc def ghi");
    // jkl came after another option: it is the option J.
    EXPECT_EQ(kernelState.optionFlags, 0x0081);
    resetKernelState();
    parse({"p", "f", "/Xab", "/Sa", "N"});
    EXPECT_FALSE(kernelState.options.xListGiven);
    EXPECT_FALSE(kernelState.options.sListGiven);
    EXPECT_EQ(kernelState.optionFlags, 0x0081);
    resetKernelState();
    parse({"p", "f", "/SETUP=A", "N"});
    EXPECT_EQ(kernelState.setup.setupMode, 2);
    EXPECT_EQ(kernelState.optionFlags, 0x0081);
}

TEST_F(OptionParser, ContinuationAcrossOptionFileLines) {
    std::string f = file("c.opt", "/Xone\r\ntwo\r\n  three\r\n");
    parse({"p", "f", "/C=" + f, "four"});
    // A list still open at the end of the file goes on with the next argument.
    EXPECT_EQ(kernelState.options.xList, "one two three four");
    EXPECT_EQ(kernelState.optionFlags, 0x0001);
}

TEST_F(OptionParser, OptionFiles) {
    struct Case {
        std::string content;
        uint16_t flags;
    };
    const Case cases[] = {
        {"/N\r\n\r\n/P\r\n\x1a/Q9\r\n", 0x00c1},
        {std::string("/N\0/P", 5), 0x00c1},
        {"   /N", 0x0081},
        {"\x1a/N", 0x0001},
        {"/V" + std::string(1100, 'a') + "/N\r\n/P\n", 0x0041},
        {std::string(70000, 'A'), 0x4001},
        {"\n\n\r\r/TWIRL\n", 0x1001},
    };
    for (const auto& c : cases) {
        resetKernelState();
        std::string f = file("o.opt", c.content);
        parse({"p", "f", "/C" + f});
        EXPECT_EQ(kernelState.optionFlags, c.flags) << c.content.substr(0, 20);
    }
}

TEST_F(OptionParser, NestingAndUnreadableFiles) {
    std::string a = (dir / "a.opt").string(), b = (dir / "b.opt").string();
    file("a.opt", "/C=" + b + "\r\n/N\r\n");
    file("b.opt", "/C=" + a + "\r\n/P\r\n");
    parse({"p", "f", "/C=" + a});
    EXPECT_EQ(kernelState.optionFlags, 0x00c1);
    resetKernelState();
    file("huge.opt", std::string(OPTION_FILE_MAX + 1, 'N'));
    file("empty.opt", "");
    parse({"p", "f", "/C=" + (dir / "huge.opt").string(), "/C=" + (dir / "empty.opt").string(),
           "/C=" + dir.string(), "/C=" + (dir / "missing").string()});
    EXPECT_EQ(kernelState.optionFlags, 0x0001);
    EXPECT_EQ(trackedBlockCount(), 0u);
}

TEST_F(OptionParser, LinkModeAndArgumentVector) {
    parse({"p", "/C=missing", "/T=a\\b/c.int", "/L=0001:0002:0003:0004"});
    const KernelOptions& o = kernelState.options;
    EXPECT_EQ(o.foreignFile, "");  // an option file in its place: no foreign file
    EXPECT_TRUE(o.linkMode);
    EXPECT_EQ(o.intermediateName, "a\\viewer.on");
    EXPECT_EQ(o.link.blockCallback.segment, 1);
    EXPECT_EQ(o.link.blockCallback.offset, 2);
    EXPECT_EQ(o.link.terminateAddress.segment, 3);
    EXPECT_EQ(o.link.terminateAddress.offset, 4);
    EXPECT_TRUE(o.link.resultWord.isNull());
    resetKernelState();
    parse({});
    EXPECT_EQ(kernelState.options.programPath, "");
    EXPECT_EQ(kernelState.options.foreignFile, "");
    EXPECT_EQ(kernelState.optionFlags, OPT_BASE);
    EXPECT_EQ(answerModuleQuery("", "x"), 0);
}

TEST_F(OptionParser, OptionFileInTheForeignFilesPlaceStillApplies) {
    std::string f = file("first.opt", "/T=from-file.int\r\n/N\r\n");
    for (const std::string& first : {"/C=" + f, "-c=" + f}) {
        resetKernelState();
        parse({"p", first, "/P"});
        const KernelOptions& o = kernelState.options;
        EXPECT_EQ(o.foreignFile, "") << first;
        EXPECT_EQ(o.intermediateName, "from-file.int") << first;
        EXPECT_EQ(kernelState.optionFlags, 0x00c1) << first;
    }
    // Only /C= takes the place: other first arguments stay the foreign file.
    for (const std::string& first : {std::string("/N"), "/C" + f, std::string("-Cx")}) {
        resetKernelState();
        parse({"p", first});
        EXPECT_EQ(kernelState.options.foreignFile, first);
        EXPECT_EQ(kernelState.optionFlags, OPT_BASE) << first;
    }
}

TEST_F(OptionParser, DerivedPaths) {
    std::string out;
    makeDerivedPath("c:\\docs\\a.doc", "x\\pic.gr", out);
    EXPECT_EQ(out, "x\\pic.gr");
    parse({"p", "f", "/RF"});
    makeDerivedPath("c:\\docs\\a.doc", "x\\pic.gr", out);
    EXPECT_EQ(out, "c:\\docs\\pic.gr");
    makeDerivedPath("a.doc", "pic.gr", out);
    EXPECT_EQ(out, "pic.gr");
    resetKernelState();
    parse({"p", "f", "/RF=out"});
    makeDerivedPath("a.doc", "d:pic.gr", out);
    EXPECT_EQ(out, "out\\pic.gr");
}
