// The Office Power writer in process: running-text blocks, margins on each
// ruler, the style block's length, the trailer's count and the character table.
#include <string>

#include "filters/office/officepower/officepower.h"
#include "kernel/vbuf.h"
#include "tests/docstream/fixture.h"

namespace opw = officepower;

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// A body ruler with its spacing byte, 258 bytes, or 261 for a table ruler.
std::string rulerBytes(int spacing, int mark) {
    std::string r(spacing >= 64 && spacing < 128 ? 261 : 258, '\0');
    r[0] = 0x1C;
    r[1] = static_cast<char>(spacing);
    r[5] = static_cast<char>(mark);
    return r;
}

void fill(int buffer, const std::string& s) {
    for (unsigned char c : s) pushVirtualByte(c, buffer);
}

std::string drain(int buffer) {
    std::string s;
    for (int b = readVirtualByte(buffer); b >= 0; b = readVirtualByte(buffer)) s += static_cast<char>(b);
    return s;
}

}  // namespace

class OfficePower : public docstream {
protected:
    void SetUp() override {
        docstream::SetUp();
        opw::resetOfficePowerState();
        opw::initOfficePowerState(10);
    }
    void TearDown() override {
        opw::resetOfficePowerState();
        docstream::TearDown();
    }
};

TEST_F(OfficePower, CopyRunningTextBlockStepsOverStructures) {
    // Bytes that equal a marker or a kind inside rulers, attribute bits and
    // settings must not end a block nor start one.
    const std::string inner = "a" + rulerBytes(2, 0x02) + bytes({0x0E, 0x00, 0x02}) + bytes({0x18, 0x0E, 0x02, 0x00}) +
                              bytes({0x18, 0x0B, 0x02, 0x00}) + rulerBytes(0x40, 0x02) + "z\n";
    const std::string first = bytes({2, 0}) + "zero" + bytes({0x0E, 0x02, 0x02}) + "\n" + bytes({2});
    const std::string second = bytes({2, 1}) + inner + bytes({2});
    const std::string third = bytes({2, 2}) + "two\n" + bytes({2});
    const struct {
        int kind;
        std::string want;
    } cases[] = {{0, first}, {1, second}, {2, third}, {3, ""}};
    for (const auto& c : cases) {
        feed("");
        const int buffer = createVirtualBuffer(opw::RUNNING_BUFFER_SIZE);
        ASSERT_GE(buffer, 0);
        fill(buffer, first + second + third);
        EXPECT_EQ(opw::copyRunningTextBlock(2, c.kind, buffer), c.want.empty() ? 0 : 1) << c.kind;
        EXPECT_EQ(doctest::shown(drain(buffer)), doctest::shown(first + second + third)) << "buffer kept, kind " << c.kind;
        EXPECT_EQ(doctest::shown(output()), doctest::shown(c.want)) << "kind " << c.kind;
        deleteVirtualBuffer(buffer);
    }
}

TEST_F(OfficePower, SetMarginsMovesTheMarksOfTheContextsRuler) {
    struct Case {
        int state;  // 0 main, 1 footer, 2 header
        int left, right;
        int wantLeft, wantRight;
    };
    const Case cases[] = {
        {0, 5, 60, 5, 60}, {1, 5, 60, 5, 60}, {2, 5, 60, 5, 60},
        {0, 0, 65535, 1, 256}, {0, 1, 253, 1, 253}, {0, 30, 30, 30, 30}, {0, 65535, 0, 256, 1}, {2, 300, 400, 256, 256},
    };
    for (const Case& c : cases) {
        opw::resetOfficePowerState();
        opw::initOfficePowerState(10);
        opw::op.runningState = c.state;
        const int id = c.state == 1 ? opw::RULER_FOOTER : c.state == 2 ? opw::RULER_HEADER : opw::RULER_MAIN;
        const opw::OfficePowerRuler before = opw::ruler(id);
        opw::setMargins(c.left, c.right);
        const uint8_t* r = opw::ruler(id).bytes;
        // A moved right margin is 0x10 in every context (the running texts'
        // 0x12 only stands until then).
        const uint8_t right = 0x10;
        EXPECT_EQ(r[c.wantLeft + 1], c.wantLeft == c.wantRight ? right : 0x08) << c.state << " " << c.left;
        EXPECT_EQ(r[c.wantRight + 1], right) << c.state << " " << c.right;
        if (c.wantRight + 4 < opw::RULER_BYTES) {
            EXPECT_EQ(r[c.wantRight + 4], 0x07);
        }
        // No other margin mark is left, and every tab stop stays.
        for (int i = 2; i < opw::RULER_BYTES; ++i) {
            if (i == c.wantLeft + 1 || i == c.wantRight + 1 || i == c.wantRight + 4) continue;
            EXPECT_NE(r[i], 0x08) << "byte " << i;
            EXPECT_EQ(r[i] & 0x10, 0) << "byte " << i;
            if (before.bytes[i] >= 1 && before.bytes[i] <= 5) {
                EXPECT_EQ(r[i], before.bytes[i]) << "tab at " << i;
            }
        }
        // The same margins again change nothing.
        const opw::OfficePowerRuler after = opw::ruler(id);
        EXPECT_FALSE(opw::setMargins(c.left, c.right));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.bytes), opw::RULER_BYTES),
                  std::string(reinterpret_cast<const char*>(opw::ruler(id).bytes), opw::RULER_BYTES));
    }
}

TEST_F(OfficePower, StyleBlockLengthCarriesIntoItsSecondByte) {
    opw::op.version7 = true;
    for (int slots : {1, 2, 3, 4, 31}) {
        opw::resetOfficePowerState();
        opw::initOfficePowerState(10);
        opw::op.version7 = true;
        for (int i = 1; i < slots; ++i) {
            const std::string name = "Font" + std::to_string(100 + i);
            opw::op.fonts[i] = {static_cast<char*>(allocTracked(name.size() + 1)), 12, 1, 0, static_cast<int16_t>(i)};
            std::memcpy(opw::op.fonts[i].name, name.c_str(), name.size() + 1);
        }
        opw::op.fontCount = slots;
        feed("");
        opw::writeStyleBlock();
        const std::string s = output();
        ASSERT_GE(s.size(), 6u);
        const size_t length = s.size() - 6;
        EXPECT_EQ(s.substr(0, 2), bytes({0x18, 0x0F}));
        EXPECT_EQ(uint8_t(s[2]), length & 0xFF) << slots;
        EXPECT_EQ(uint8_t(s[3]), length >> 8) << slots;
        EXPECT_EQ(s.substr(4, 2), bytes({0, 0}));
        EXPECT_EQ(s.back(), '\n');
        if (slots == 4) {
            EXPECT_GE(length, 256u) << "a length that needs the second byte";
        }
    }
}

TEST_F(OfficePower, TrailerCountsBothBlocksModulo255) {
    // Page counts whose digits grow the summary; v passes 255 in the 7.0 form.
    bool carried = false;
    for (bool v7 : {false, true}) {
        for (int pages : {1, 9, 10, 99999}) {
            opw::op.version7 = v7;
            opw::op.pageCount = pages;
            feed("");
            opw::writeSummaryAndTrailer();
            const std::string s = output();
            ASSERT_GE(s.size(), 6u);
            const size_t v = s.size() - 6 + (v7 ? 5 : 4);
            EXPECT_EQ(s.substr(s.size() - 6, 2), bytes({0x18, 0x08}));
            EXPECT_EQ(uint8_t(s[s.size() - 4]), v % 255) << v7 << " " << pages;
            EXPECT_EQ(uint8_t(s[s.size() - 3]), v / 255) << v7 << " " << pages;
            carried = carried || v >= 255;
        }
    }
    EXPECT_TRUE(carried);
}

TEST_F(OfficePower, CharacterTableRows) {
    int none = 0;
    for (const auto& row : opw::OfficePowerCharTable) none += row[opw::CHAR_COLUMN_8591] == -1;
    EXPECT_EQ(none, 35);
    const int16_t telling[6][7] = {{7, 161, -1, 149, 183, -1, -1}, {20, 166, 20, 182, 182, -1, -1},
                                   {21, 164, 21, 167, 167, -1, 167}, {96, 212, 96, 145, 96, -1, 96},
                                   {39, 213, 39, 146, 39, -1, 39},   {34, 210, 34, 147, 34, -1, 34}};
    for (const auto& t : telling) {
        const int r = opw::findCharRow(0, t[0]);
        ASSERT_GE(r, 0) << t[0];
        for (int k = 0; k < 7; ++k) EXPECT_EQ(opw::OfficePowerCharTable[r][k], t[k]) << t[0] << " column " << k;
    }
    EXPECT_EQ(opw::charTableColumn(850), 2);
    EXPECT_EQ(opw::charTableColumn(852), -1);
}
