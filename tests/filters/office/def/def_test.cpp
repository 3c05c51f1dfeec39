// The DEF writer's tables and the routines that need no intermediate: numbers
// through the definition queue, the underline words, the font table, the
// code-page file's reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "filters/office/def/def.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"

namespace {

using namespace def;

class DefTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        resetDocStreamState();
        resetDefWriterState();
    }
    void TearDown() override {
        deleteAllVirtualBuffers();
        resetKernelState();
    }
    // What a routine writes, caught in a queue as a definition's bytes are.
    template <typename F>
    std::string routed(F body) {
        defWriter.queue.buffer = createVirtualBuffer(QUEUE_BUFFER);
        defWriter.routing = true;
        body();
        std::string out;
        for (int b = readVirtualByte(defWriter.queue.buffer); b >= 0; b = readVirtualByte(defWriter.queue.buffer))
            out += static_cast<char>(b);
        return out;
    }
};

TEST_F(DefTest, NumbersAreSixteenBitsWithoutSign) {
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {1, "1"}, {9, "9"}, {10, "10"}, {65535, "65535"}, {-1, "65535"}, {-120, "65416"},
                 {65536, "0"}, {-32768, "32768"}, {70000, "4464"}};
    for (const auto& c : cases) {
        SetUp();
        EXPECT_EQ(routed([&] { writeDefNumber(c.value); }), c.text) << c.value;
    }
    SetUp();
    const int32_t values[] = {24, -1128, 240, 240};
    EXPECT_EQ(routed([&] { writeDefCommandNumbers("PGM", values, 4); }), "$(PGM24,64408,240,240)");
}

TEST_F(DefTest, UnderlineWordsByStyleAndVariant) {
    const struct {
        int32_t style;
        bool variant1;
        const char* on;
        const char* off;
    } cases[] = {{0, false, "VY", "VN"}, {0, true, "UY", "UN"}, {1, false, "DY", "DN"}, {3, true, "DY", "DN"},
                 {2, false, "UY", "UN"}, {4, true, "UY", "UN"}, {65535, false, "UY", "UN"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(underlineWord(c.style, c.variant1, true), c.on) << c.style << c.variant1;
        EXPECT_STREQ(underlineWord(c.style, c.variant1, false), c.off) << c.style << c.variant1;
    }
}

TEST_F(DefTest, FontNamesMeetTheirRowIgnoringCaseAndBlanks) {
    EXPECT_EQ(sizeof DefFontTable / sizeof DefFontTable[0], 35u);
    const struct {
        const char* name;
        const char* written;
    } cases[] = {{"courierbold", "Courier Bold"}, {"Courier Bold", "Courier Bold"}, {"C O U R I E R", "Courier"},
                 {"Courier-Bold", "Courier Bold"}, {"tms rmn", "Times"}, {"TIMES-BOLDITALIC", "Times Roman Bold Italic"},
                 {"Palatino", "Palatino"}, {"Swiss", "Helvetica"}, {"Helvetica Italic", "Helvetica Oblique"},
                 {"Courier-", nullptr}, {"", nullptr}, {"Unknown Sans", nullptr}};
    for (const auto& c : cases) {
        const char* got = matchDefFont(c.name);
        if (c.written == nullptr) {
            EXPECT_EQ(got, nullptr) << c.name;
        } else {
            ASSERT_NE(got, nullptr) << c.name;
            EXPECT_STREQ(got, c.written) << c.name;
        }
    }
}

TEST_F(DefTest, BuiltInCharacterTable) {
    int mapped = 0;
    for (int c = 0; c < 256; ++c)
        if (DefCharTable[c] != UNMAPPED_CHARACTER) ++mapped;
    EXPECT_EQ(mapped, 50);
    EXPECT_EQ(DefCharTable[128], 170);
    EXPECT_EQ(DefCharTable[218], 239);
    EXPECT_EQ(DefCharTable[152], 161);
    EXPECT_EQ(DefCharTable[127], 95);
    EXPECT_EQ(DefCharTable[255], 95);
}

TEST_F(DefTest, CodePageFiles) {
    const struct {
        const char* text;
        int code;
        uint16_t number;
    } cases[] = {
        {"CODEPAGE 437\n200 130\n", 130, 200},
        {"CODEPAGE 437\n200 130\n", 131, 163},           // untouched
        {"200 130\n", 130, 200},                         // no letters: pairs from the start
        {"1 300\n2 130\n", 130, 2},                      // a pair outside the table is skipped
        {"70000 65\n3 65\n", 65, 3},                     // a number above 65535 too
        {"99999999999999999999 65\n", 65, 95},           // without overflow
        {"CP 1 65535 255\n", 255, 65535},
        {"CP\n", 65, 95},                                // the word's number missing
        {"CP 1 5", 65, 95},                              // an incomplete pair
        {"CP 1 5 65 ; the rest\n6 66", 65, 5},
        {"CP 1 5 65 ; the rest\n6 66", 66, 6},
        {"ABCDEFGHIJKL 1 5 65\n", 65, 95},               // an eleventh letter stops the reading
        {"5 65 x 6 66\n", 66, 95},                       // a stray byte ends the pairs
    };
    for (const auto& c : cases) {
        uint16_t table[256];
        std::memcpy(table, DefCharTable, sizeof table);
        parseCodePage(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), table);
        EXPECT_EQ(table[c.code], c.number) << c.text;
    }
}

TEST_F(DefTest, CommandRowsFollowTheVocabulary) {
    EXPECT_EQ(sizeof defCommandTable / sizeof defCommandTable[0], 60u);
    EXPECT_EQ(defCommandTable[0].code, TOKEN_HARD_NEW_LINE);
    EXPECT_EQ(defCommandTable[40].code, NO_TOKEN);
    EXPECT_EQ(defCommandTable[41].code, NO_TOKEN);
    EXPECT_EQ(defCommandTable[37].code, TOKEN_LINE_SPACING);
    EXPECT_EQ(defCommandTable[59].code, TOKEN_SOFT_PAGE_BREAK);
    for (int i = 0; i < COMMAND_ROWS; ++i) {
        if (i == 40 || i == 41) continue;
        EXPECT_NE(findRecordKind(defCommandTable[i].code), nullptr) << i;
        for (int k = 0; k < i; ++k) EXPECT_NE(defCommandTable[k].code, defCommandTable[i].code) << k << " " << i;
    }
}

TEST_F(DefTest, TakeBackStaysInsideTheDefinition) {
    // A definition without $(SB) gets the indent commands where it stands,
    // never inside the definition before it.
    const std::string out = routed([] {
        writeDefText("$(SB)old");
        defWriter.definitionStart = defWriter.queue.bytes;
        writeDefText("abc");
        defWriter.indentLeft = 96;
        defWriter.indentFirst = -96;
        defWriter.pendingInsert = true;
        flushDefPending();
    });
    EXPECT_EQ(out, "$(SB)oldabc$(IL0)$(IF0)$(IL96)$(IF65440)");
}

}  // namespace
