#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel.h"
#include "kernel/progress.h"
#include "platform/bios/bios.h"

namespace {

std::string cells(int row, int column, int length) {
    return std::string(biosScreenRow(row) + column, static_cast<size_t>(length));
}

const std::string BAR = ">.                                                  <";
const std::string SCALE = "0%           25%          50%          75%        100%";

}  // namespace

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        biosResetScreen();
    }
    void TearDown() override { resetKernelState(); }
    void start(uint32_t total, uint16_t type, uint16_t flags = 0) {
        kernelState.optionFlags = static_cast<uint16_t>(OPT_BASE | flags);
        startProgress(total, type);
    }
};

TEST_F(Progress, UnitsPerPercent) {
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0, 1}, {99, 1}, {250, 2}, {10000000, 65500}, {0xFFFFFFFFu, 65500}, {6550099, 65500}, {6549999, 65499},
    };
    for (auto [total, units] : cases) {
        start(total, PROGRESS_READER, OPT_QUIET);
        EXPECT_EQ(progressDisplay.unitsPerPercent, units) << total;
    }
}

TEST_F(Progress, CountingStopsAtOneHundredAndIgnoresGoingBelowZero) {
    start(250, PROGRESS_READER);
    addProgress(-5);
    EXPECT_EQ(progressDisplay.unitCount, 0);
    addProgress(1);
    addProgress(-1);
    EXPECT_EQ(progressDisplay.unitCount, 0);
    for (int i = 0; i < 250; ++i) addProgress(1);
    EXPECT_EQ(getProgressPercent(), 100);
    addProgress(32767);
    for (int i = 0; i < 10; ++i) stepProgress();
    EXPECT_EQ(getProgressPercent(), 100);
    // The bar below the cursor (row 0) holds its 50 dots.
    EXPECT_EQ(cells(1, 0, 53), ">" + std::string(51, '.') + "<");
    EXPECT_EQ(cells(2, 0, 54), SCALE);
    finishProgress();
    EXPECT_EQ(cells(1, 0, 53), ">" + std::string(51, '.') + "<");
}

TEST_F(Progress, QuietDrawsNothingAndStaysAtZero) {
    start(100, PROGRESS_WRITER, OPT_QUIET);
    for (int i = 0; i < 500; ++i) countProgressUnit();
    finishProgress();
    EXPECT_EQ(getProgressPercent(), 0);
    for (int r = 0; r < BIOS_ROWS; ++r) EXPECT_EQ(cells(r, 0, 80), std::string(80, ' '));
}

TEST_F(Progress, FixedPlacesAndCursorPlace) {
    struct Case {
        uint16_t type, flags;
        uint8_t cursorRow, cursorColumn;
        int row, column;
    } cases[] = {
        {PROGRESS_READER, OPT_FIXED_DISPLAY, 5, 5, 10, 16},
        {PROGRESS_WRITER, OPT_FIXED_DISPLAY | OPT_PERCENT_DISPLAY, 5, 5, 19, 16},
        {PROGRESS_WRITER, 0, 3, 7, 4, 7},
    };
    for (const auto& c : cases) {
        biosResetScreen();
        biosSetCursorPosition(0, c.cursorRow, c.cursorColumn);
        start(100, c.type, c.flags);
        EXPECT_EQ(cells(c.row, c.column, 53), BAR);
        EXPECT_EQ(cells(c.row + 1, c.column, 54), SCALE);
    }
}

TEST_F(Progress, NumericTexts) {
    start(100, PROGRESS_READER, OPT_PERCENT_DISPLAY);
    EXPECT_EQ(cells(1, 0, 4), "  0%");
    std::string seen;
    for (int i = 1; i <= 100; ++i) {
        stepProgress();
        if (i % 2 == 0) {
            char want[8];
            std::snprintf(want, sizeof want, "%3d%%", i);
            EXPECT_EQ(cells(1, 0, 4), want) << i;
        }
    }
    finishProgress();
    EXPECT_EQ(cells(1, 0, 4), "100%");
}

TEST_F(Progress, SpinnerMarksAndEnd) {
    biosSetCursorPosition(0, 2, 0);
    start(100, PROGRESS_READER, OPT_SPINNER);
    EXPECT_EQ(cells(2, 0, 1), "-");
    const char marks[] = {'\\', '|', '/', '-'};
    for (int i = 1; i <= 8; ++i) {
        stepProgress();
        if (i % 2 == 0) {
            EXPECT_EQ(cells(2, 0, 1)[0], marks[(i / 2 - 1) % 4]) << i;
        }
    }
    finishProgress();
    EXPECT_EQ(cells(2, 0, 2), ". ");
}

TEST_F(Progress, DisplayOffTheScreenIsCut) {
    biosSetCursorPosition(0, 24, 70);
    start(100, PROGRESS_READER);
    finishProgress();
    EXPECT_EQ(getProgressPercent(), 100);
    for (int r = 0; r < BIOS_ROWS; ++r) EXPECT_EQ(cells(r, 0, 80), std::string(80, ' '));
    biosResetScreen();
    biosSetCursorPosition(0, 23, 70);
    start(100, PROGRESS_READER);
    EXPECT_EQ(cells(24, 70, 10), ">.        ");
}
