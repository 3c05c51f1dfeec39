// The merge data writer in process: the character sets, the selection and the
// comparison of a field with a value.
#include <sstream>
#include <string>
#include <vector>

#include "docstream/vocabulary.h"
#include "filters/office/dbinput/dbinput.h"
#include "filters/office/wpmerge/wpmerge.h"
#include "kernel/vbuf.h"
#include "tests/docstream/fixture.h"

using doctest::rec;
using doctest::US;
namespace db = dbinput;
namespace wp = wpmerge;

namespace {

// The WordPerfect sets as the format lists them, searched in this order: code
// page 437 character in hex, '>', the set's code.
const char* const SETS[][2] = {
    {"3", "B0>0 B1>1 B2>2 DB>3 DD>4 DF>5 DE>6 DC>7 C4>8 B3>9 DA>10 BF>11 D9>12 C0>13 C3>14 C2>15 B4>16 "
          "C1>17 C5>18 CD>19 BA>20 C9>21 BB>22 BC>23 C8>24 CC>25 CB>26 B9>27 CA>28 CE>29 D5>30 B8>31 BE>32 "
          "D4>33 D6>34 B7>35 BD>36 D3>37 C6>38 D2>39 B5>40 D0>41 C7>42 D1>43 B6>44 CF>45 D7>46 D8>47"},
    {"1", "E1>23 A0>27 83>29 8E>30 84>31 85>33 8F>34 86>35 92>36 91>37 80>38 87>39 90>40 82>41 88>43 "
          "89>45 8A>47 A1>49 8C>51 8B>53 8D>55 A5>56 A4>57 A2>59 93>61 99>62 94>63 95>65 A3>67 96>69 9A>70 "
          "81>71 97>73 4F>80 6F>81 98>139"},
    {"4", "07>0 09>1 FE>2 14>5 15>6 AD>7 A8>8 AE>9 AF>10 9C>11 9D>12 9E>13 9F>14 A6>15 A7>16 AB>17 AC>18 "
          "9B>19 FD>20 FC>21"},
    {"5", "03>0 04>1 05>2 06>3 0B>4 0C>5 0F>6 01>7 02>8 0D>9 0E>10 16>11 13>13 17>15 A9>16 1C>17 08>18 0A>19"},
    {"6", "F1>1 F3>2 F2>3 F6>8 B3>9 F7>13 F0>14 EF>16 EC>19 AA>20 1A>21 1B>22 18>23 19>24 1D>25 12>26 10>27 "
          "11>28 1E>29 1F>30 F9>31 FA>32 F8>36"},
    {"7", "F4>0 F5>1 FB>4"},
    {"8", "E0>1 E1>3 E2>6 EB>9 EE>11 E9>16 E6>25 E3>33 E4>36 E5>37 E7>41 E8>44 ED>45 EA>50"},
};

std::string drain(int buffer) {
    std::string s;
    for (int b; (b = readVirtualByte(buffer)) >= 0;) s += static_cast<char>(b);
    return s;
}

}  // namespace

class WpMerge : public docstream {
protected:
    void SetUp() override {
        docstream::SetUp();
        db::resetDbInput();
        wp::selection = wp::Selection{};
    }
    void TearDown() override {
        docstream::TearDown();
        db::resetDbInput();
    }

    // Fields Name, Amount (numeric) and Paid holding the values.
    void fields(const std::vector<std::string>& values) {
        deleteAllVirtualBuffers();
        db::resetDbInput();
        db::allocateFieldTables(3);
        static const char* const names[] = {"Name", "Amount", "Paid"};
        for (int i = 0; i < 3; ++i) db::dbState.fields[i].name = names[i];
        db::dbState.fields[1].type = db::TYPE_NUMERIC;
        db::createFieldBuffers();
        for (int i = 0; i < 3; ++i)
            pushVirtualBytes(db::dbState.fields[i].buffer, values[i].data(), values[i].size());
    }
};

TEST_F(WpMerge, The162CharacterPairsFirstHitFirst) {
    int pairs = 0, mapped[256] = {};
    for (const auto& s : SETS) {
        const int set = std::stoi(s[0]);
        std::istringstream in(s[1]);
        for (std::string pair; in >> pair; ++pairs) {
            const int character = std::stoi(pair.substr(0, 2), nullptr, 16), code = std::stoi(pair.substr(3));
            uint8_t gotSet = 0, gotCode = 0;
            ASSERT_TRUE(wp::mapPcCharacter(uint16_t(character), gotSet, gotCode)) << pair;
            if (mapped[character]++) continue;  // an earlier set holds it
            EXPECT_EQ(gotSet, set) << pair;
            EXPECT_EQ(gotCode, code) << pair;
        }
    }
    EXPECT_EQ(pairs, 162);
    int unmapped = 0;
    for (int c = 0; c < 256; ++c) {
        uint8_t set, code;
        if (!mapped[c]) unmapped += wp::mapPcCharacter(uint16_t(c), set, code) ? 0 : 1;
    }
    EXPECT_EQ(unmapped + 160, 256);  // B3 and E1 are in two sets each
    uint8_t set, code;
    EXPECT_FALSE(wp::mapPcCharacter(0x141, set, code));
}

TEST_F(WpMerge, CompareFieldWithValue) {
    const std::string pcc = rec(TOKEN_PC_CHARACTERS, "84" + US + "41" + US);
    struct Case {
        std::string field, value;
        int result;
    } cases[] = {
        {"AB", "ABC", 0},  {"ABC", "AB", 1},  {"", "A", -1},   {"AB", "AB", 0},   {"AA", "AB", -1},
        {"AC", "AB", 1},   {"", "", -1},      {"Bob", "", 1},  {"\x84" "x", "\x83", 1},
        {"Jos" + pcc, "Jos\x84", 0}, {"Jos" + pcc, "Jos\x85", -1},  // a hex-characters record is its first character
        {"a" + rec(TOKEN_FONT, "1" + US) + "b", "ab", 0},          // other records are passed over
    };
    for (const Case& c : cases) {
        fields({c.field, "", ""});
        const int buffer = db::dbState.fields[0].buffer;
        EXPECT_EQ(wp::compareFieldText(buffer, c.value.c_str()), c.result) << doctest::shown(c.field) << " : " << c.value;
        EXPECT_EQ(doctest::shown(drain(buffer)), doctest::shown(c.field)) << "the field stays as it was";
    }
}

TEST_F(WpMerge, SelectionTable) {
    const std::vector<std::string> anna = {"Anna", "12", "true"}, bob = {"Bob", "7", "no"};
    const std::string many = [] {
        std::string s;
        for (int i = 0; i < 11; ++i) s += std::string(i ? "|" : "") + "Name=\"x" + std::to_string(i) + "\"";
        return s + "|Name=\"Anna\"";  // the twelfth condition is past the ten kept
    }();
    struct Case {
        std::string expression;
        bool on, keepAnna, keepBob;
    } cases[] = {
        {"Amount>=\"2\"", true, false, true},
        {"\"2\"<=Amount", true, false, true},
        {"F2<\"5\"", true, true, false},
        {"\"5\">F2", true, true, false},
        {"Name=\"Annabel\"", true, true, false},
        {"Name<>\"Bob\"", true, true, false},
        {"f1=\"Anna\"|Paid=\"no\"", true, true, true},
        {"F1=\"Anna\"&Paid=\"no\"", true, false, false},
        {"F1=\"Bob\"&Paid=\"no\"|F1=\"Anna\"", true, true, true},  // left to right, no precedence
        {"F1=\"Anna\"|F1=\"Bob\"&Paid=\"x\"", true, false, false},
        {"Name = Bob ", true, false, true},                          // a word value, its trailing blank gone
        {"Name=\"Bo\"\"b\"", true, false, false},                     // "" is one quote
        {"F9=\"x\"", false, true, true},                              // past the fields: no field
        {"F0=\"x\"&Name=\"Bob\"", true, false, true},                // that condition is dropped
        {"F0=\"a", false, true, true},
        {"\"open", false, true, true},
        {std::string(600, 'w') + "=\"x\"", false, true, true},
        {"&&|<<>>()", false, true, true},
        {"Name=", false, true, true},
        {"(Name)=\"Bob\"", false, true, true},                       // parentheses are words
        {many, true, false, false},
    };
    for (const Case& c : cases) {
        fields(anna);
        wp::parseSelection(c.expression.c_str());
        EXPECT_EQ(wp::selection.on, c.on) << c.expression;
        EXPECT_LE(wp::selection.count, wp::MAX_CONDITIONS);
        const std::vector<std::string>* rows[] = {&anna, &bob};
        const bool want[] = {c.keepAnna, c.keepBob};
        for (int r = 0; r < 2; ++r) {
            fields(*rows[r]);
            const int kept = wp::recordMatchesSelection();
            EXPECT_EQ(kept == 0, want[r]) << c.expression << " over " << (*rows[r])[0];
            // A kept record keeps its values; a dropped one is emptied.
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(drain(db::dbState.fields[i].buffer), kept == 0 ? (*rows[r])[i] : "") << c.expression;
        }
    }
    fields(anna);
    wp::parseSelection("Amount=\"12\"");
    EXPECT_EQ(wp::selection.conditions[0].numeric, 1);
    EXPECT_EQ(wp::selection.conditions[0].field, 1);
    wp::parseSelection("\"12\"=F2");
    EXPECT_EQ(wp::selection.conditions[0].reversed, 1);
}
