// The CEOwrite writer in process: command lines of the records, filled lines,
// centring and take-back, indents, footnote placement and the character sets.
#include <string>
#include <vector>

#include "docstream/vocabulary.h"
#include "filters/office/ceowrite/writer.h"
#include "kernel/vbuf.h"
#include "tests/docstream/fixture.h"

using doctest::rec;
using doctest::RS;
using doctest::shown;
using doctest::US;
namespace ceo = ceowrite;

namespace {

std::string fields(std::initializer_list<std::string> values) {
    std::string s;
    for (const std::string& v : values) s += v + US;
    return s;
}

std::string cmd(const std::string& name, const std::string& text, int number) {
    return "." + name + " " + text + " \x1e\x1f" + std::to_string(number) + "\r\n";
}

std::string yesNo(const std::string& name, bool yes, int number) {
    return cmd(name, std::string(yes ? "Y" : "N") + " \x1e\x11" + (yes ? "1" : "0"), number);
}

const std::string FIRST = cmd("**", "2", 2006);
const std::string HNL = rec(TOKEN_HARD_NEW_LINE);

}  // namespace

class CeoWrite : public docstream {
protected:
    void SetUp() override {
        docstream::SetUp();
        setSmallModelKernel(true);
        ceo::resetCeoWriteState();
    }

    void TearDown() override {
        docstream::TearDown();
        ceo::resetCeoWriteState();
        setSmallModelKernel(false);
    }

    // Everything the writer makes of the intermediate after its first line.
    std::string convert(const std::string& intermediate) {
        ceo::resetCeoWriteState();
        feed(intermediate);
        EXPECT_TRUE(ceo::beginCeoWriteOutput());
        ceo::runCeoWritePass();
        ceo::finishCeoWritePass();
        const std::string out = output();
        EXPECT_EQ(out.substr(0, FIRST.size()), FIRST);
        return out.size() >= FIRST.size() ? out.substr(FIRST.size()) : out;
    }
};

// Each record at the start of a line, and in the middle of one, where its
// command waits for the paragraph end.
TEST_F(CeoWrite, RecordsWriteTheirCommandLines) {
    struct Case {
        std::string record;
        std::string line;
    };
    const std::vector<Case> cases = {
        {rec(TOKEN_DOCUMENT_SUMMARY, fields({"x", "Ann", "", "", "Report"})), cmd("D", "Ann Report", 439)},
        {rec(TOKEN_DOCUMENT_SUMMARY, fields({"x", "", "", "", "Report"})), cmd("D", "Report", 439)},
        {rec(TOKEN_DOCUMENT_SUMMARY, fields({"x", std::string(60, 'a'), "", "", std::string(60, 'b')})),
         cmd("D", std::string(60, 'a') + " " + std::string(19, 'b'), 439)},
        {rec(TOKEN_JUSTIFICATION_ON), yesNo("right-justify", true, 119)},
        {rec(TOKEN_JUSTIFICATION_OFF), ""},  // no change from the start
        {rec(TOKEN_HARD_PAGE_BREAK), cmd("*--", "", 230)},
        {rec(TOKEN_TOP_MARGIN, fields({"0", "6"})), cmd("top-margin", "6", 1834)},
        {rec(TOKEN_LINE_SPACING, fields({"0", "1"})), cmd("space", ".50", 473)},
        {rec(TOKEN_LINE_SPACING, fields({"0", "2"})), cmd("space", "1.00", 473)},
        {rec(TOKEN_LINE_SPACING, fields({"0", "3"})), cmd("space", "1.50", 473)},
        {rec(TOKEN_WIDOW_CONTROL_WITH_LINE_COUNT, fields({"2"})), yesNo("widow-orphan-protection", true, 437)},
        {rec(TOKEN_SECOND_WIDOW_CONTROL_RECORD), yesNo("widow-orphan-protection", false, 437)},
        {rec(TOKEN_ORIENTATION, fields({"1"})), yesNo("landscape", true, 380)},
        {rec(TOKEN_ORIENTATION, fields({"0"})), yesNo("landscape", false, 380)},
        {rec(TOKEN_LINE_DENSITY, fields({"0", "7"})), cmd("density", "6", 1828)},
        {rec(TOKEN_LINE_DENSITY, fields({"0", "8"})), cmd("density", "8", 1828)},
        {rec(TOKEN_PAGE_LENGTH, fields({"0", "0", "66", "54"})), cmd("paper-size", "66", 266) + cmd("body-size", "54", 265)},
        {rec(TOKEN_PAGE_LENGTH, fields({"0", "0", "0", "54"})), cmd("body-size", "54", 265)},
        {rec(TOKEN_FONT, fields({"0", "0", "12", "0", "0", "courier"})),
         cmd("font", "courier12", 1823) + cmd("horizontal-pitch", "12", 267)},
        {rec(TOKEN_FONT, fields({"0", "0", "10", "0", "0", "Courier"})), cmd("font", "courier10", 1823)},
        {rec(TOKEN_FONT, fields({"0", "0", "10", "0", "0", ""})), ""},  // pitch 10 and no name: the start's
        {rec(TOKEN_FONT, fields({"0", "0", "17", "0", "0", "courier"})),
         cmd("font", "courier15", 1823) + cmd("horizontal-pitch", "15", 267)},
        {rec(TOKEN_FONT, fields({"0", "0", "10", "0", "0", "ELITE"})), cmd("font", "elite12", 1823)},
        {rec(TOKEN_FONT, fields({"0", "0", "30", "0", "0", "Roman"})),
         cmd("font", "Roman", 1823) + cmd("horizontal-pitch", "20", 267)},
        {rec(TOKEN_FONT, fields({"0", "0", "2", "0", "0", "Roman"})),
         cmd("font", "Roman", 1823) + cmd("horizontal-pitch", "6", 267)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(convert(c.record)), shown(c.line)) << shown(c.record);
        if (c.line.empty()) continue;
        EXPECT_EQ(shown(convert("ab" + c.record + "cd" + HNL)), shown("abcd\x1b\r\n" + c.line)) << shown(c.record);
    }
}

// The entry is the field and the text after the record, which is then
// converted as usual; entries are cut at 81 characters.
TEST_F(CeoWrite, TableOfContentsEntries) {
    auto mark = [](const std::string& kind, const std::string& text) {
        return rec(TOKEN_INDEX_OR_CONTENTS_MARK, fields({kind, text}));
    };
    EXPECT_EQ(shown(convert(mark("0", "Chapter") + " one" + HNL)),
              shown(cmd("TC", "Chapter one  =page", 521) + " one\x1b\r\n"));
    EXPECT_EQ(shown(convert(mark("1F", "In" + rec(TOKEN_BOLD_ON) + "side") + HNL)),
              shown(cmd("TC", "Inside  =page", 521) + "\x1b\r\n"));
    EXPECT_EQ(shown(convert(mark("20", "Chapter") + "x" + HNL)), shown("x\x1b\r\n"));  // kind 32: no entry
    EXPECT_EQ(shown(convert(mark("0", "Chapter") + "cut")), shown("cut"));        // the input ends in the text ahead
    for (size_t n : {78, 79, 80, 81, 82, 1024}) {
        std::string entry = std::string(n, 't');
        if (n < 80) entry += "  =page";
        entry.resize(std::min<size_t>(entry.size(), 81));
        EXPECT_EQ(shown(convert(mark("0", std::string(n, 't')) + HNL)), shown(cmd("TC", entry, 521) + "\x1b\r\n"))
            << n;
    }
}

TEST_F(CeoWrite, ACourierFontHandsItsFirstFieldToTheNextFontAsPitch) {
    const std::string out = convert(rec(TOKEN_FONT, fields({"8", "0", "10", "0", "0", "courier"})) +
                                    rec(TOKEN_FONT, fields({"0", "0", "12", "0", "0", "Roman"})));
    EXPECT_EQ(shown(out), shown(cmd("font", "courier10", 1823) + cmd("font", "Roman", 1823) +
                                cmd("horizontal-pitch", "8", 267)));
}

// Margins 1 to 10: a line takes ten columns and wraps at its last blank.
TEST_F(CeoWrite, LinesWrapAtTheLastBlankOrAtTheMargin) {
    const std::string margins = rec(TOKEN_MARGINS, fields({"0", "0", "1", "10"}));
    const std::string ruler = ".#  $        (\r\n";
    struct Case {
        std::string text;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"123456789", "123456789"},
        {"1234567890", "1234567890"},                  // the margin column holds text
        {"123456789012", "1234567890\r\n12"},          // no blank: broken at the margin
        {std::string(25, 'w'), std::string(10, 'w') + "\r\n" + std::string(10, 'w') + "\r\n" + std::string(5, 'w')},
        {"aaa bbb cccc", "aaa bbb \r\ncccc"},
        {"aaa bbbbbb c", "aaa bbbbbb \r\nc"},         // a blank beyond the margin ends the line
        {"a bbbbbbbbbbbbb", "a \r\nbbbbbbbbbb\r\nbbb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(convert(margins + c.text + HNL)), shown(ruler + c.lines + "\x1b\r\n")) << c.text;
    // A character beyond the margin right before the line end stays on its line.
    EXPECT_EQ(shown(convert(margins + "aaa bbbbbbb" + HNL)), shown(ruler + "aaa bbbbbbb\x1b\r\n"));
}

// Attributes are closed at every line end and opened again at the next line's
// first character; text taken back keeps the attributes it had.
TEST_F(CeoWrite, AttributesAcrossLineEnds) {
    const std::string margins = rec(TOKEN_MARGINS, fields({"0", "0", "1", "10"}));
    const std::string ruler = ".#  $        (\r\n";
    const std::string on = rec(TOKEN_BOLD_ON), off = rec(TOKEN_BOLD_OFF);
    struct Case {
        std::string input;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {on + "aaa bbb cccc" + off, "\x1e" "aaa bbb \x1e\r\n\x1e" "cccc\x1e"},
        {"aaa " + on + "bbb cc" + off + "cc", "aaa \x1e" "bbb \x1e\r\n\x1e" "cc\x1e" "cc"},
        {"aaa bbb c" + on + "ccc" + off, "aaa bbb \r\nc\x1e" "ccc\x1e"},
        {rec(TOKEN_DOUBLE_UNDERLINE_ON) + "aaa bbb cccc" + rec(TOKEN_DOUBLE_UNDERLINE_OFF),
         "\x08\x1f" "aaa bbb \x08\x1f\r\n\x08\x1f" "cccc\x08\x1f"},
        {on + on + "a" + off + off, "\x1e" "a\x1e"},  // a second on or off changes nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(convert(margins + c.input + HNL)), shown(ruler + c.lines + "\x1b\r\n")) << shown(c.input);
}

TEST_F(CeoWrite, CentredLines) {
    const std::string centre = rec(TOKEN_CENTRE, fields({"0"})), end = rec(TOKEN_END_OF_CENTRE);
    // (75 - column) / 2 + (75 - column) % 2 blanks after GS.
    EXPECT_EQ(shown(convert(centre + "Title" + end + HNL)), shown("\x1d" + std::string(35, ' ') + "Title\x1b\r\n"));
    EXPECT_EQ(shown(convert(centre + "Titles" + end + HNL)), shown("\x1d" + std::string(34, ' ') + "Titles\x1b\r\n"));
    EXPECT_EQ(shown(convert(centre + "Title" + HNL)), shown("\x1d" + std::string(35, ' ') + "Title\x1b\r\n"));
    // Wider than the margins: GS, the line again, and a paragraph end.
    const std::string margins = rec(TOKEN_MARGINS, fields({"0", "0", "1", "5"}));
    EXPECT_EQ(shown(convert(margins + centre + "abcdef" + end + HNL)),
              shown(".#  $   (\r\n\x1d" "abcdef\x1b\r\n\x1b\r\n"));
    // A centre record with a field is a tab.
    EXPECT_EQ(shown(convert(rec(TOKEN_CENTRE, fields({"3"})) + "x" + HNL)), shown("x\x1b\r\n"));
}

// The measured indents: a == b gives DC4, a < b an SI mark, a > b blanks only.
TEST_F(CeoWrite, IndentsFromTheMeasuredLine) {
    const std::string margins = rec(TOKEN_MARGINS, fields({"0", "0", "1", "20"}));
    const std::string ruler = ".#  $" + std::string(18, ' ') + "(\r\n";
    const std::string text = "aaaa bbbb cccc dddd eeee";
    struct Case {
        std::string first, second, lines;
    };
    const std::vector<Case> cases = {
        {"4", "4", "   \x14" "aaaa bbbb cccc \r\n    dddd eeee\x1c\r\n"},
        {"8", "2", " \x0f\x7f\x86" "aaaa bbbb cccc \r\n        dddd eeee\x1c\r\n"},
        {"2", "8", "        aaaa bbbb \r\n  cccc dddd eeee\x1c\r\n"},
        {"0", "0", "aaaa bbbb cccc dddd \r\neeee\x1b\r\n"},
    };
    for (const Case& c : cases) {
        const std::string record = rec(TOKEN_PARAGRAPH_INDENTS, fields({c.first, c.second}));
        EXPECT_EQ(shown(convert(margins + record + text + HNL + "z" + HNL)), shown(ruler + c.lines + "z\x1b\r\n"))
            << c.first << " " << c.second;
    }
}

TEST_F(CeoWrite, FootnotePlacementIsWrittenOnlyWhenItChanges) {
    auto note = [](const std::string& placement, const std::string& text) {
        return rec(TOKEN_NOTE_START, fields({placement})) + text + rec(TOKEN_NOTE_END);
    };
    const std::string margins = cmd("fn-left", "1", 550) + cmd("fn-right", "75", 551);
    const std::string out = convert("a" + note("0", "x") + HNL + "b" + note("2", "y") + HNL + "c" + note("2", "z") +
                                    HNL + "d" + note("1", "w") + HNL);
    const std::string start = cmd("*FOOTNOTE-START*", "", 547), end = cmd("*FOOTNOTE-END*", "", 548);
    EXPECT_EQ(shown(out), shown("a\x17" "1\x1b\r\n" + margins + start + " \x17" "1 x\r\n" + end +
                                "b\x17" "2\x1b\r\n" + yesNo("fn-at-end", true, 554) + start + " \x17" "2 y\r\n" + end +
                                "c\x17" "3\x1b\r\n" + start + " \x17" "3 z\r\n" + end +
                                "d\x17" "4\x1b\r\n" + yesNo("fn-at-end", false, 554) + start + " \x17" "4 w\r\n" + end));
}

TEST_F(CeoWrite, ExtendedCharacterTables) {
    struct Case {
        int page, character;
        int set, row;
    };
    const std::vector<Case> found = {{437, 107, 0, 0}, {819, 227, 0, 1}, {850, 207, 0, 2},
                                     {819, 233, 1, 0}, {8592, 241, 1, 1}, {437, 115, 1, 2}};
    for (const Case& c : found) {
        int set = -1, row = -1;
        EXPECT_TRUE(ceo::findExtendedCharacter(c.page, c.character, set, row)) << c.page << " " << c.character;
        EXPECT_EQ(set, c.set);
        EXPECT_EQ(row, c.row);
    }
    int set = 0, row = 0;
    EXPECT_FALSE(ceo::findExtendedCharacter(0, 0, set, row));
    EXPECT_FALSE(ceo::findExtendedCharacter(65535, 0xC1, set, row));
    // In the text: SI, the set's digit and row + 33; the fallback behind the record goes.
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", 241);
    EXPECT_EQ(shown(convert(rec(TOKEN_EXTENDED_CHARACTER, fields({"8592", hex})) + "?" + HNL)),
              shown("\x0f" "1\x22\x1b\r\n"));
    EXPECT_EQ(shown(convert(rec(TOKEN_EXTENDED_CHARACTER, fields({"1", "41"})) + "A" + HNL)), shown("_\x1b\r\n"));
}

TEST_F(CeoWrite, TheTokenTableHoldsFiftyEightRows) {
    // Rows 53, 54 and 56 repeat the codes of rows 48, 49 and 51.
    EXPECT_EQ(ceo::CeoWriteTokenTable[52].code, ceo::CeoWriteTokenTable[47].code);
    EXPECT_EQ(ceo::CeoWriteTokenTable[53].code, ceo::CeoWriteTokenTable[48].code);
    EXPECT_EQ(ceo::CeoWriteTokenTable[55].code, ceo::CeoWriteTokenTable[50].code);
    for (int i = 0; i < ceo::CEOWRITE_TOKEN_ROWS; ++i) {
        EXPECT_NE(findRecordKind(ceo::CeoWriteTokenTable[i].code), nullptr) << i;
        for (int j = 0; j < i; ++j)
            if (ceo::CeoWriteTokenTable[j].code == ceo::CeoWriteTokenTable[i].code) {
                EXPECT_TRUE(i == 52 || i == 53 || i == 55) << i << " repeats " << j;
            }
    }
}
