#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/vbuf.h"
#include "legacy/legacy.h"

namespace {

void parse(std::vector<std::string> args) {
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    parseArgumentsLegacy(static_cast<int>(args.size()), v.data());
}

}  // namespace

class LegacyKernel : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        startLegacyKernel();
    }
    void TearDown() override { resetKernelState(); }
};

TEST_F(LegacyKernel, OptionTable) {
    struct Case {
        std::vector<std::string> args;
        uint16_t flags;
    } cases[] = {
        {{"/B"}, 0x0001},         {{"/N"}, 0x0081},   {{"-nrtext"}, 0x0201}, {{"/P"}, 0x0041},
        {{"/PC"}, 0x0029},        {{"/PE"}, 0x0009},  {{"/Px"}, 0x0001},     {{"/R1"}, 0x0101},
        {{"/I"}, 0x0002},         {{"/I", "/B"}, 0x0003}, {{"/TWIRL"}, 0x0001}, {{"/W"}, 0x0001},
        {{"/L=0001:0002"}, 0x0081}, {{"/A"}, 0x0001}, {{"/IF"}, 0x0002},     {{""}, 0x0001},
    };
    for (const auto& c : cases) {
        resetKernelState();
        startLegacyKernel();
        std::vector<std::string> args = {"prog", "in.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        parse(args);
        EXPECT_EQ(kernelState.optionFlags, c.flags) << c.args[0];
    }
}

TEST_F(LegacyKernel, SettingsAndDefaults) {
    EXPECT_EQ(kernelState.options.intermediateName, "KVB99INT.TMP");
    EXPECT_EQ(kernelState.options.exceptionListName, "EXCEPT.LST");
    parse({"prog", "/N", "/pe=Mine.lst", "/V123456789012", "/Sab", "cd", "/Xab", "/T", "/G1"});
    const KernelOptions& o = kernelState.options;
    EXPECT_EQ(o.foreignFile, "/N");  // also parsed as an option
    EXPECT_EQ(kernelState.optionFlags, 0x0089);
    EXPECT_EQ(o.exceptionListName, "Mine.lst");
    EXPECT_EQ(o.variantText, "123456789");
    EXPECT_EQ(o.sList, "ab cd");
    EXPECT_FALSE(o.xListGiven);
    EXPECT_EQ(o.intermediateName, "KVB99INT.TMP");  // /T without '=' names nothing
    EXPECT_EQ(kernelState.graphicsOptionFlags, 0);
    EXPECT_TRUE(o.programPath.empty());
    // An option file in the foreign file's place: read, and no foreign file.
    for (const char* first : {"-C=missing.opt", "/c=missing.opt"}) {
        resetKernelState();
        startLegacyKernel();
        parse({"prog", first, "/N"});
        EXPECT_EQ(kernelState.options.foreignFile, "") << first;
        EXPECT_EQ(kernelState.optionFlags, 0x0081) << first;
    }
    resetKernelState();
    startLegacyKernel();
    parse({"prog", "in.txt", "/T=sub\\x.int", "/TWIRL", "/L=0001:0002:0003:0004:0005:0006"});
    EXPECT_EQ(kernelState.options.intermediateName, "sub\\viewer.on");
    EXPECT_EQ(kernelState.options.link.resultWord.segment, 5);
}

TEST_F(LegacyKernel, VirtualBuffersAreUnscaledAndAtMost250) {
    int first = createVirtualBuffer(100);
    EXPECT_EQ(getVirtualBufferArea(first), 100u);
    for (int i = 1; i < LEGACY_VIRTUAL_BUFFERS; ++i) ASSERT_GE(createVirtualBuffer(10), 0);
    EXPECT_EQ(createVirtualBuffer(10), -1);  // the 251st
    deleteVirtualBuffer(7);
    EXPECT_EQ(createVirtualBuffer(10), 7);
    EXPECT_EQ(createVirtualBuffer(SIZE_MAX - 10), -1);
}

TEST_F(LegacyKernel, EveryEndGoesThroughTheRelease) {
    EXPECT_EXIT(terminateFilter(7), ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(fatalExit(4), ::testing::ExitedWithCode(4), "");
    // In link mode the code travels through the parent's result word and the
    // exit code is 0.
    kernelState.options.linkMode = true;
    EXPECT_EXIT(terminateFilter(3), ::testing::ExitedWithCode(0), "");
}
