// Tab-stop records, character records, filling to a tab stop, and the
// Macintosh font table.
#include <string>
#include <vector>

#include "docstream/macfonts.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "tests/docstream/fixture.h"

using doctest::rec;
using doctest::US;

namespace {

// Writes each value as two upper-case hex digits closed by US, so {0x84, 0} becomes 84, US, 00,
// US. The last value is closed too, which lets results be joined to further fields by plain
// concatenation.
std::string hexFields(const std::vector<int>& values) {
    std::string s;
    char b[8];
    for (int v : values) {
        std::snprintf(b, sizeof b, "%02X", v);
        s += b + US;
    }
    return s;
}

// Closes each value with US as hexFields does, but in unpadded decimal. The records below mix both
// forms: bitmap and kind bytes are hex, counts and positions decimal, so swapping the helpers
// changes the values read.
std::string decFields(const std::vector<int>& values) {
    std::string s;
    for (int v : values) s += std::to_string(v) + US;
    return s;
}

std::vector<int> repeat(int value, int count) { return std::vector<int>(static_cast<size_t>(count), value); }

// Appends to its own copy of the first list, so neither argument changes and calls can be nested.
std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies just the first count entries, so whatever the array holds beyond the live stops cannot
// affect a comparison.
std::vector<int> stopPositions() {
    const TabStopTable& t = docStream.tabStops;
    return std::vector<int>(t.positions, t.positions + t.count);
}

std::string stopKinds() {
    const TabStopTable& t = docStream.tabStops;
    return std::string(reinterpret_cast<const char*>(t.kinds), t.count);
}

}  // namespace

// The record just dispatched has had its ESC, GS and letters read: what follows is its content.
TEST_F(docstream, TabColumnMapsGiveStops) {
    struct Case {
        const char* name;
        TokenCode code;
        // Goes into twipsTabMode. With 0 the mapped positions stay column numbers, with 1 each
        // column becomes 144 twips, so column 5 gives 720.
        uint16_t twips;
        std::string content;
        std::vector<int> positions;
        std::string kinds;
    };
    // Twenty fields come before the bitmap in the plain tab map. Bits count from the top, so
    // column = 8 * byte + 7 - bit: 0x80 in byte 0 is column 0, and 0x01 in byte 2 is 16 + 7 = 23.
    std::vector<int> twentyFieldsFirst = concat(repeat(0, 20), concat({0x80, 0, 0x01}, repeat(0, 17)));
    // The extended map opens with its 32 bitmap bytes, where 0x84 marks columns 0 and 5. 0xE0
    // marks three stops, and the nibbles of 0x12 0x38, high one first, give them 1, 2 and 3, that
    // is C, R and D; the 8 has no stop left to describe. The twips list comes 60 fields after the
    // bitmap and starts with its count. If that count promises 5 but two values are present, two
    // stops result.
    const std::vector<Case> cases = {
        {"tab map: bit 7 of the first field, bit 0 of the third", TOKEN_TAB_MAP, 0, hexFields(twentyFieldsFirst),
         {0, 23}, "NN"},
        {"extended map without a twips list, in twips mode", TOKEN_EXTENDED_TAB_MAP, 1,
         hexFields(concat({0x84}, repeat(0, 31))), {0, 5 * 144}, "NN"},
        {"extended map in columns", TOKEN_EXTENDED_TAB_MAP, 0, hexFields(concat({0x84}, repeat(0, 31))), {0, 5}, "NN"},
        {"alignment nibbles, then the twips list replaces the positions", TOKEN_EXTENDED_TAB_MAP, 1,
         hexFields(concat(concat({0xE0}, repeat(0, 31)), concat({0x12, 0x38}, repeat(0, 18 + 40)))) +
             decFields({3, 2880, 4320, 5760}),
         {2880, 4320, 5760}, "CRD"},
        {"a twips list cut by the record end", TOKEN_EXTENDED_TAB_MAP, 1,
         hexFields(concat({0x80}, repeat(0, 31 + 20 + 40))) + decFields({5, 100, 200}), {100, 200}, "NN"},
    };
    for (const Case& c : cases) {
        feed(c.content + doctest::RS + "after");
        docStream.twipsTabMode = c.twips;
        readTabColumnMap(c.code);
        EXPECT_EQ(stopPositions(), c.positions) << c.name;
        EXPECT_EQ(stopKinds(), c.kinds) << c.name;
        // The reader has to consume the record through its RS and not a byte more, even when the
        // fields end early.
        EXPECT_EQ(rest(), "after") << c.name;
    }
}

TEST_F(docstream, TabCountsStayWithinTheTable) {
    // Every column bit set: 256 columns, 249 stops.
    feed(hexFields(repeat(0xFF, 32)) + doctest::RS);
    readTabColumnMap(TOKEN_EXTENDED_TAB_MAP);
    EXPECT_EQ(docStream.tabStops.count, TAB_MAP_STOP_LIMIT);
    // With every bit set, stop n sits in column n, so the last stop kept is column 248 and columns
    // 249 to 255 are dropped.
    EXPECT_EQ(docStream.tabStops.positions[248], 248);

    // A twips list that claims 300 positions keeps 255.
    std::vector<int> list = {300};
    // Each value is ten times its index, so finding 2540 at index 254 shows that the first 255
    // were kept in order.
    for (int i = 0; i < 300; ++i) list.push_back(10 * i);
    feed(hexFields(repeat(0, 32 + 20 + 40)) + decFields(list) + doctest::RS + "x");
    docStream.twipsTabMode = 1;
    readTabColumnMap(TOKEN_EXTENDED_TAB_MAP);
    EXPECT_EQ(docStream.tabStops.count, TAB_STOP_CAPACITY);
    EXPECT_EQ(docStream.tabStops.positions[254], 2540);
    // The 45 values that do not fit must still be read past, or they would turn up as text.
    EXPECT_EQ(rest(), "x");
}

// Goes through readTabStopRecords, which handles the first record and then carries on into the tab
// record behind it. The kind record holds a decimal count, here 2, then one hex byte per stop: 00
// leaves stop 0 as N and 10 makes stop 1 D.
TEST_F(docstream, TabRecordRunsAreReadTogether) {
    // A column map, then a kind record marking stop 1 decimal, then text.
    feed(hexFields(concat({0x84}, repeat(0, 31))) + doctest::RS + rec(TOKEN_TAB_KINDS, decFields({2}) + hexFields({0, 16})) +
         "text");
    readTabStopRecords(TOKEN_EXTENDED_TAB_MAP);
    EXPECT_EQ(stopKinds(), "ND");
    EXPECT_EQ(rest(), "text");
}

// The record gives a leading hex number, a count of 4, four positions and four kind letters. Three
// entries fit, so 40 and D are dropped, and the kind N is handed back as L. The tab map record
// that follows is swallowed as well.
TEST_F(docstream, TabStopListFillsTheCallersArraysUpToItsCapacity) {
    const std::string kinds = std::string("C") + US + "N" + US + "R" + US + "D" + US;
    feed(hexFields({7}) + decFields({4, 10, 20, 30, 40}) + kinds + doctest::RS + rec(TOKEN_EXTENDED_TAB_MAP, "00" + US) +
         "next");
    uint16_t positions[3] = {};
    uint8_t kindOut[3] = {};
    // Starts at 9 so that the zeros expected below must have been written by the call.
    uint8_t fills[3] = {9, 9, 9};
    int result = -5;
    EXPECT_EQ(readTabStopList(result, 3, positions, kindOut, fills, nullptr), 3);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(std::vector<int>(positions, positions + 3), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(kindOut), 3), "CLR");
    EXPECT_EQ(std::vector<int>(fills, fills + 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rest(), "next");

    feed("whatever");
    // Without arrays to fill, the call returns 0 and leaves the input unread.
    EXPECT_EQ(readTabStopList(result, 3, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rest(), "whatever");
}

// A character record names a source page and a byte. Whatever follows it as a fallback, a record
// or one plain byte, is consumed even when the character itself could be converted, otherwise the
// letter would appear twice.
TEST_F(docstream, CharacterRecordsAndTheirFallbacks) {
    struct Case {
        const char* name;
        int target;
        std::string content;  // after the record's letters
        // The byte in the target page, or -1 when neither the character nor a fallback gives one.
        int result;
        std::string left;
    };
    const int e437 = 0x82;  // e acute in 437 and 850
    // A control byte is no fallback, so \x01 stays in the input. A fallback record is itself
    // converted from 437: 0x82 becomes 0x8E for target 9999, the Macintosh page.
    const std::vector<Case> cases = {
        {"850 to 437, the fallback record swallowed", 437,
         decFields({850}) + hexFields({e437}) + doctest::RS + rec(TOKEN_FALLBACK_CHARACTER, hexFields({'e'})) + "z", e437,
         "z"},
        {"unknown page, a plain byte follows", 437, decFields({65535}) + hexFields({e437}) + doctest::RS + "ez", 'e', "z"},
        {"unknown page, a control byte follows", 437, decFields({4242}) + hexFields({e437}) + doctest::RS + "\x01z", -1,
         "\x01z"},
        {"unknown page, a fallback record in 437 for the Macintosh page", 9999,
         decFields({4242}) + hexFields({1}) + doctest::RS + rec(TOKEN_FALLBACK_CHARACTER, hexFields({e437})) + "z", 0x8E, "z"},
        {"the target page itself", 437, decFields({437}) + hexFields({e437}) + doctest::RS + "fz", e437, "z"},
        {"cut by the end of input", 437, decFields({850}), -1, ""},
    };
    for (const Case& c : cases) {
        feed(c.content);
        EXPECT_EQ(readCharacterRecord(c.target), c.result) << c.name;
        EXPECT_EQ(doctest::shown(rest()), doctest::shown(c.left)) << c.name;
    }
}

TEST_F(docstream, FillToTabStopMeasuresTheComingText) {
    struct Case {
        const char* name;
        std::vector<int> positions;
        std::string kinds;
        int current;
        std::string coming;
        int distance;
    };
    // The gap runs from the current column to the stop. A right stop puts the last character on
    // the stop column: 30 - 20 - 4 + 1 = 7. A centre stop takes off half the text, 10 - 4 / 2 = 8,
    // and a decimal stop the two digits before the point, 10 - 2 = 8. A new line or tab record
    // ends the measured text. Past the last stop, columns 10 and 12 both go on to 15. A negative
    // result becomes 0.
    const std::vector<Case> cases = {
        {"no stop after column 12", {5, 10}, "NN", 12, "abc", 3},
        {"no stop after column 10", {5, 10}, "NN", 10, "abc", 5},
        {"left stop", {30}, "N", 20, "abcd", 10},
        {"right stop, four characters", {30}, "R", 20, "abcd" + rec(TOKEN_HARD_NEW_LINE) + "tail", 7},
        {"centre stop, four characters", {30}, "C", 20, "abcd" + rec(TOKEN_TAB), 8},
        {"decimal stop counts to the point", {30}, "D", 20, "12.50", 8},
        {"a character record counts as one", {30}, "R", 20, "ab" + rec(TOKEN_PC_CHARACTERS, "82" + US) + "c", 7},
        {"longer text than the gap", {22}, "R", 20, "abcdefgh", 0},
    };
    for (const Case& c : cases) {
        feed(c.coming);
        // The stops are entered by hand here, without a record, so the table is cleared between
        // cases.
        clearTabStopTable(docStream.tabStops);
        docStream.tabStops.count = static_cast<uint16_t>(c.positions.size());
        for (size_t i = 0; i < c.positions.size(); ++i) {
            docStream.tabStops.positions[i] = static_cast<uint16_t>(c.positions[i]);
            docStream.tabStops.kinds[i] = static_cast<uint8_t>(c.kinds[i]);
        }
        int fill = 0;
        EXPECT_EQ(fillToTabStop(0, c.current, 0, 0, &fill), c.distance) << c.name;
        // The fill character is reported even when the distance is 0.
        EXPECT_EQ(fill, ' ') << c.name;
        EXPECT_EQ(doctest::shown(rest()), doctest::shown(c.coming)) << c.name << ": the coming text is given back";
        EXPECT_EQ(output(), std::string(static_cast<size_t>(c.distance), ' ')) << c.name;
    }
}

TEST_F(docstream, MacFontNamesMapToNumbers) {
    struct Case {
        const char* name;
        int number;
    };
    // Case does not matter, and longer names such as Courier New share the number of the short
    // one. Holloywood is the spelling the table answers to; Hollywood is not found.
    const std::vector<Case> cases = {
        {"Times", 20},       {"Times New Roman", 20}, {"helv", 21},  {"Swiss", -1},   {"New York", 2},
        {"Courier New", 22}, {"Cour", 22},            {"", -1},      {"Wingdings", -1}, {"Hollywood", -1}, {"Holloywood", 151},
    };
    for (const Case& c : cases) EXPECT_EQ(findMacFontNumber(c.name), c.number) << c.name;
    // Adding or removing a table row means changing this count.
    EXPECT_EQ(sizeof MacFontTable / sizeof MacFontTable[0], 46u);
    EXPECT_STREQ(getMacFontSubstitute(2), "AVANT GARDE");
    EXPECT_STREQ(getMacFontName(168), "Eire");
    EXPECT_EQ(getMacFontClass(23), 6);
    EXPECT_EQ(getMacFontName(999), nullptr);
    EXPECT_EQ(getMacFontClass(999), 0);
    // An empty search text is never found, unlike with std::string::find, where it matches at
    // once.
    EXPECT_FALSE(containsIgnoreCase("abc", ""));
    EXPECT_FALSE(containsIgnoreCase("", "a"));
    EXPECT_TRUE(containsIgnoreCase("Bookman Old Style", "OLD"));
}
