#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/bios/bios.h"

class BiosScreen : public ::testing::Test {
protected:
    void SetUp() override { biosResetScreen(); }
};

TEST_F(BiosScreen, CursorAndWrites) {
    uint8_t row = 9, column = 9;
    biosGetCursorPosition(0, &row, &column);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(biosGetActivePage(), 0);
    biosSetCursorPosition(0, 3, 78);
    biosWriteCharacter(0, 'x', 3);  // the third cell lies off the row
    biosGetCursorPosition(0, &row, &column);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 78);  // the cursor stays
    EXPECT_EQ(std::string(biosScreenRow(3) + 77, 3), " xx");
    EXPECT_EQ(std::string(biosScreenRow(4), 2), "  ");
    biosSetCursorPosition(0, 25, 0);
    biosWriteCharacter(0, 'y', 1);
    biosSetCursorPosition(0, 200, 200);
    biosWriteCharacter(0, 'y', 1);
    biosSetCursorPosition(1, 0, 0);  // no page 1: nothing moves
    biosGetCursorPosition(0, &row, &column);
    EXPECT_EQ(row, 200);
    for (int r = 0; r < BIOS_ROWS; ++r)
        EXPECT_EQ(std::string(biosScreenRow(r), 80).find('y'), std::string::npos);
    EXPECT_EQ(biosScreenRow(25), nullptr);
}

TEST_F(BiosScreen, DumpFormat) {
    biosSetCursorPosition(0, 24, 79);
    biosWriteCharacter(0, 'z', 1);
    std::string path = "/tmp/bios-dump-" + std::to_string(::getpid());
    ASSERT_TRUE(biosDumpScreen(path.c_str()));
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string dump = ss.str();
    std::remove(path.c_str());
    ASSERT_EQ(dump.size(), 25u * 81u);
    EXPECT_EQ(dump.substr(24 * 81, 81), std::string(79, ' ') + "z\n");
    EXPECT_FALSE(biosDumpScreen("/nonexistent-dir/x/dump"));
}
