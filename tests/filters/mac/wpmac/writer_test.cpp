// The WordPerfect Mac 1.x writer in process: the codes of each record, text
// bytes, the wrapped bodies of headers and notes, and the ends of the pass.
#include <string>
#include <vector>

#include "docstream/vocabulary.h"
#include "filters/mac/wpmac/writer.h"
#include "tests/docstream/fixture.h"

using doctest::rec;
using doctest::shown;
using doctest::US;

namespace {

std::string fields(std::initializer_list<std::string> values) {
    std::string s;
    for (const std::string& v : values) s += v + US;
    return s;
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

std::string be32(uint32_t v) { return bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)}); }

// A variable group around its data.
std::string group(int code, const std::string& data) {
    return bytes({code}) + be32(uint32_t(data.size())) + data + be32(uint32_t(data.size())) + bytes({code});
}

const std::string HNL = rec(TOKEN_HARD_NEW_LINE);
const std::string COURIER = bytes({0xCB, 0, 0, 0, 0x16, 0xCB, 0xF4, 0x0C, 0x0A, 0xF4});
const std::string Z4 = std::string(4, '\0');

std::string headerData(int kind, const std::string& body) {
    return bytes({kind}) + Z4 + Z4 + bytes({0xFF, 0xFF}) + Z4 + Z4 + body;
}

std::string noteData(int kind, uint16_t value, const std::string& body) {
    std::string head = bytes({kind, value >> 8, value & 0xFF, 0, 0, 0xFF, 0xFF}) + Z4 + Z4 + Z4 +
                       bytes({0, 0, 0, 1, 0, 0, 0, 0});
    if ((kind & 2) == 0) head += bytes({0, 0});
    return head + body;
}

// An extended tab map without column bits, carrying a twips list.
std::string twipsMap(const std::vector<int>& positions) {
    std::string s;
    for (int i = 0; i < 92; ++i) s += std::string("0") + US;
    s += std::to_string(positions.size()) + US;
    for (int p : positions) s += std::to_string(p) + US;
    return rec(TOKEN_EXTENDED_TAB_MAP, s);
}

std::string tabSet(const std::string& stops) {
    return group(0xC9, bytes({0, 0, 0x24, 0xE3, 0, 36, 0xFF}) + stops + bytes({0xFF}));
}

}  // namespace

class WpMac : public docstream {
protected:
    void SetUp() override {
        docstream::SetUp();
        wpmac::resetWpWriterState();
        docStream.twipsTabMode = 1;
    }

    void TearDown() override {
        docstream::TearDown();
        wpmac::resetWpWriterState();
    }

    std::string convert(const std::string& intermediate, uint32_t block = 4096) {
        wpmac::resetWpWriterState();
        feed(intermediate, block);
        docStream.twipsTabMode = 1;
        clearTabStopTable(docStream.tabStops);
        wpmac::runWpPass();
        return output();
    }
};

TEST_F(WpMac, RecordsWriteTheirCodes) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const std::string font = fields({"0", "0", "10", "0", "200", "Courier"});
    const std::vector<Case> cases = {
        {"text, 127 and high bytes", "a\x7f" "b\xe9\x80\xff" "c", "a" + bytes({0xE1, 0x7F, 0xE1}) + "b" +
                                                                   bytes({0xE1, 0xE9, 0xE1, 0xE1, 0x80, 0xE1, 0xE1, 0xFF, 0xE1}) + "c"},
        {"control bytes in text", "a\x01\x1f", "a" + bytes({0xE1, 1, 0xE1, 0xE1, 0x1F, 0xE1})},
        {"single bytes", rec(TOKEN_TAB) + rec(TOKEN_SOFT_NEW_LINE) + rec(TOKEN_SECTION_BREAK) +
                             rec(TOKEN_SECOND_HARD_PAGE_BREAK) + rec(TOKEN_BOLD_ON) + rec(TOKEN_BOLD_OFF) +
                             rec(TOKEN_SUBSCRIPT_ON) + rec(TOKEN_HYPHEN),
         bytes({0x09, 0x0D, 0x0B, 0x0C, 0x9D, 0x9C, 0xBD, 0xA9})},
        {"outline toggles", rec(TOKEN_OUTLINE_TOGGLE) + rec(TOKEN_OUTLINE_TOGGLE) + rec(TOKEN_OUTLINE_TOGGLE),
         bytes({0xB6, 0xB7, 0xB6})},
        {"margins of 1 and 132 columns", rec(TOKEN_MARGINS, fields({"0", "0", "1", "132"})),
         bytes({0xC0, 0, 0, 0, 0, 0, 7, 0, 1, 0xC0})},
        {"margins in twips", rec(TOKEN_MARGINS, fields({"0", "0", "1", "60", "1440", "10800"})),
         bytes({0xC0, 0, 0, 0, 0, 0, 72, 0, 72, 0xC0})},
        {"a right indent restored at the hard return",
         rec(TOKEN_MARGINS, fields({"0", "0", "", "", "1440", "10800"})) + rec(TOKEN_RIGHT_INDENT, fields({"", "720"})) +
             "x" + HNL + "y",
         bytes({0xC0, 0, 0, 0, 0, 0, 72, 0, 72, 0xC0, 0xC0, 0, 0, 0, 0, 0, 72, 0, 108, 0xC0}) + "x\n" +
             bytes({0xC0, 0, 0, 0, 0, 0, 72, 0, 72, 0xC0}) + "y"},
        {"document identification 1", rec(TOKEN_DOCUMENT_IDENTIFICATION, fields({"1"})),
         bytes({0xCB, 0, 0, 0, 0x16, 0xCB, 0xF4, 0x0C, 0x0C, 0xF4})},
        {"a font by name", rec(TOKEN_FONT, font), COURIER},
        {"an unknown font name gives 3, no size 120 / pitch",
         rec(TOKEN_FONT, fields({"0", "0", "12", "0", "240", "Nosuchface"})) + rec(TOKEN_FONT, fields({"0", "0", "12"})),
         bytes({0xCB, 0, 0, 0, 3, 0xCB, 0xF4, 0x0C, 12, 0xF4, 0xCB, 0, 0, 0, 3, 0xCB, 0xF4, 0x0C, 10, 0xF4})},
        {"a 1000-character font name", rec(TOKEN_FONT, fields({"0", "0", "10", "0", "200", std::string(1000, 'q')})) + "a",
         bytes({0xCB, 0, 0, 0, 3, 0xCB, 0xF4, 0x0C, 10, 0xF4}) + "a"},
        {"font numbers kept", rec(TOKEN_DOCUMENT_IDENTIFICATION, fields({"55"})) + rec(TOKEN_FONT, fields({"0", "0", "10", "300", "200", "Courier"})),
         bytes({0xCB, 0, 0, 0x01, 0x2C, 0xCB, 0xF4, 0x0C, 10, 0xF4})},
        {"centre at a position, then its end", rec(TOKEN_CENTRE, fields({"10"})) + "t" + rec(TOKEN_END_OF_CENTRE) + "u",
         bytes({0xC3, 1, 0, 72, 0, 0, 0xC3}) + "tu"},
        {"centre without position: pending alignment, the end gives the default",
         rec(TOKEN_CENTRE, fields({"0"})) + "t" + rec(TOKEN_END_OF_CENTRE) + "u",
         bytes({0xFB, 0, 1, 0xFB}) + "t" + bytes({0xFB, 0, 0, 0xFB}) + "u"},
        {"flush right 10 and another", rec(TOKEN_FLUSH_RIGHT, fields({"10"})) + "r" + rec(TOKEN_FLUSH_RIGHT, fields({"3"})) + "s" +
             rec(TOKEN_END_OF_FLUSH_RIGHT) + "t",
         bytes({0xFB, 0, 2, 0xFB}) + "r\ts" + "t"},
        {"justification on and off", rec(TOKEN_JUSTIFICATION_ON) + rec(TOKEN_JUSTIFICATION_OFF) + "x",
         bytes({0xFB, 0, 3, 0xFB, 0xFB, 0, 0, 0xFB, 0xFB, 0, 0, 0xFB}) + "x"},
        {"groups of one record each",
         rec(TOKEN_MARGIN_RELEASE, fields({"5"})) + rec(TOKEN_INDENT_TO_TAB_STOP, fields({"5", "10"})) +
             rec(TOKEN_TOP_MARGIN, fields({"9", "720"})) + rec(TOKEN_LINE_HEIGHT_IN_TWIPS, fields({"240"})) +
             rec(TOKEN_DECIMAL_TAB_CHARACTER, fields({"0", "2C"})) + rec(TOKEN_LINE_SPACING, fields({"9", "2"})) +
             rec(TOKEN_PAGE_NUMBERING, fields({"0", "0", "1", "2"})) + rec(TOKEN_PAGE_NUMBERING, fields({"0", "0", "0", "0"})),
         bytes({0xC2, 0, 36, 0xC2, 0xCC, 0, 36, 0, 72, 0xCC, 0xCE, 0, 0, 0x21, 0xC0, 0xCE, 0xD5, 0, 12, 0xD5, 0xD8, 0, 0x2C,
                0xD8, 0xC6, 0, 2, 0xC6, 0xC7, 0, 0, 1, 2, 0xC7})},
        {"no-break space and note number marks",
         rec(TOKEN_NO_BREAK_SPACE) + rec(TOKEN_NOTE_NUMBER_MARK_ON) + rec(TOKEN_NOTE_NUMBER_MARK_OFF),
         bytes({0xE1, 0xCA, 0xE1, 0xDA, 0, 1, 0xDA, 0x94, 0x95, 0xDA, 0, 0, 0xDA})},
        {"characters", rec(TOKEN_PC_CHARACTERS, fields({"41", "82"})) + rec(TOKEN_MACINTOSH_CHARACTERS, fields({"41"})) + "yz",
         bytes({'A', 0xE1, 0x8E, 0xE1, 0xE1, 'A', 0xE1}) + "z"},
        {"skipped records and ones without a slot", rec(TOKEN_SPACE_BEFORE, fields({"1", "2"})) + rec(TOKEN_LANGUAGE, fields({"3"})) + "k",
         "k"},
        {"a twips tab list", twipsMap({720, 1440, 2000}), tabSet(bytes({0, 0, 36, 0, 0, 72, 0, 0, 100}))},
        {"41 tab stops keep 40", twipsMap(std::vector<int>(41, 200)), tabSet([] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += bytes({0, 0, 10});
             return s;
         }())},
        {"a NUL ends the pass", "a" + bytes({0}) + "b", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(convert(c.in)), shown(c.out)) << c.what;
    }
}

// A body is taken back at its end and copied behind the group's head as it
// was written: its zero bytes and E1 forms are not read as records again.
TEST_F(WpMac, BodiesAreWrappedAtTheirEnd) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const std::string hf = fields({"0", "0", "0", "0", "0", "0"});
    const std::string foot = fields({"0", "0", "1", "0", "0", "0", "0", "0", "0", "0", "0"});
    const std::string end = fields({"2", "4"});
    const std::string font = rec(TOKEN_FONT, fields({"0", "0", "10", "0", "200", "Courier"}));
    const std::vector<Case> cases = {
        {"a header with a font group and 127", rec(TOKEN_HEADER_START, hf) + font + "H\x7f" + rec(TOKEN_HEADER_FOOTER_END, end) + "b",
         group(0xD1, bytes({4}) + Z4 + be32(14) + bytes({0xFF, 0xFF}) + Z4 + Z4 + COURIER + "H" + bytes({0xE1, 0x7F, 0xE1})) + "b"},
        {"positions of the start", rec(TOKEN_FOOTER_START, fields({"0", "0", "10", "20"})) + "F" + rec(TOKEN_HEADER_FOOTER_END, fields({"0", "6"})),
         group(0xD1, bytes({6}) + Z4 + Z4 + bytes({0xFF, 0xFF}) + Z4 + bytes({0, 72, 0, 144}) + "F")},
        {"a footnote's head has two more bytes", "a" + rec(TOKEN_NOTE_START, foot) + "Foot" + rec(TOKEN_NOTE_END),
         "a" + group(0xE2, noteData(0, 1, "Foot"))},
        {"an endnote's does not", rec(TOKEN_NOTE_START, fields({"2", "0", "3"})) + "End" + rec(TOKEN_SECOND_NOTE_END),
         group(0xE2, noteData(2, 3, "End"))},
        {"the second note start", rec(TOKEN_SECOND_NOTE_START, fields({"7"})) + "n" + rec(TOKEN_NOTE_END),
         group(0xE2, noteData(0, 7, "n"))},
        {"ends without a start", rec(TOKEN_NOTE_END) + "x" + rec(TOKEN_HEADER_FOOTER_END, end) + "y", "xy"},
        {"a nested start and its end are skipped",
         rec(TOKEN_HEADER_START, hf) + "a" + rec(TOKEN_NOTE_START, foot) + "b" + rec(TOKEN_NOTE_END) + "c" +
             rec(TOKEN_HEADER_START, hf) + "d" + rec(TOKEN_HEADER_FOOTER_END, end) + "e" + rec(TOKEN_HEADER_FOOTER_END, end),
         group(0xD1, headerData(4, "abcde").replace(5, 4, be32(14)))},
        {"an end of the other kind leaves the body open",
         rec(TOKEN_HEADER_START, hf) + "a" + rec(TOKEN_NOTE_END) + "b" + rec(TOKEN_HEADER_FOOTER_END, end),
         group(0xD1, headerData(4, "ab").replace(5, 4, be32(14)))},
        {"a body cut by the end of the input stays as written", "x" + rec(TOKEN_HEADER_START, hf) + "Head" + font, "xHead" + COURIER},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(convert(c.in)), shown(c.out)) << c.what;

    // Bodies across the stream's output blocks, sizes swept around the block.
    for (size_t n : {1u, 511u, 512u, 513u, 1500u, 5000u}) {
        const std::string body(n, 'h');
        EXPECT_EQ(convert("ab" + rec(TOKEN_HEADER_START, hf) + body + rec(TOKEN_HEADER_FOOTER_END, fields({"0", "4"})) + "z", 512),
                  "ab" + group(0xD1, headerData(4, body)) + "z")
            << n;
    }
}

TEST_F(WpMac, TheWarningOfThePass) {
    struct Case {
        std::string in;
        std::string out;
        bool warning;
    };
    const std::vector<Case> cases = {
        {"x" + bytes({0}) + "y", "x", true},
        {"x" + bytes({0}), "x", false},
        {"a\x1b" "b", "a", true},  // ESC without GS
        {"a" + rec(TOKEN_INLINE_PICT_PICTURE, fields({"1"})) + "b", "ab", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(convert(c.in)), shown(c.out)) << shown(c.in);
        EXPECT_EQ(wpmac::writer.warning, c.warning) << shown(c.in);
    }
}
