// Line measurement ahead of a writer's line, and the page-geometry pre-scan.
#include <string>
#include <vector>

#include "docstream/measure.h"
#include "docstream/vocabulary.h"
#include "fixture.h"
#include "kernel/vbuf.h"

using namespace doctest;

namespace {

// Decimal fields, each ended by US.
std::string fields(const std::vector<std::string>& values) {
    std::string s;
    for (const std::string& v : values) s += v + US;
    return s;
}

std::string record(TokenCode code, const std::vector<std::string>& values) { return rec(code, fields(values)); }

enum Entry { Columns, Twips, NoIndent, Context };

int measureWith(Entry entry, int32_t left, int context, TokenCode given, int16_t& e, int16_t& d, int16_t& s) {
    switch (entry) {
    case Columns: return measureLineAhead(left, &e, &d, &s, given);
    case Twips: return measureLineAheadTwips(left, &e, &d, &s, given);
    case NoIndent: return measureLineAheadTwipsNoIndent(left, &e, &d, &s, given);
    case Context: return measureLineAheadInContext(left, &e, &d, &s, given, context);
    }
    return -2;
}

struct MeasureCase {
    const char* what;
    std::string input;
    Entry entry;
    int32_t left;
    int context;
    TokenCode given;
    int16_t e, d, s;
    bool reset;
    std::string left_;  // what the input holds afterwards; "=" for the input itself
};

const std::string H = rec(TOKEN_HARD_NEW_LINE);
std::string span(const std::vector<std::string>& f) { return record(TOKEN_INDENT_TO_TAB_STOP, f); }
const std::string IND = record(TOKEN_PARAGRAPH_INDENTS, {"2", "5"});
const std::string ICN1 = record(TOKEN_LEADING_BLANK_FLAG, {"1"});
const std::string HF1 = record(TOKEN_HEADER_START, {"0", "0", "1", "75"});
const std::string HFX = record(TOKEN_HEADER_FOOTER_END, {"0", "4"});
const std::string PBK = rec(TOKEN_HARD_PAGE_BREAK);

}  // namespace

TEST_F(docstream, MeasureLineAheadTable) {
    const std::string S05 = span({"0", "5"});
    const MeasureCase cases[] = {
        // Spans: the twips fields replace the columns only when both are there.
        {"columns 10..30 in twips", span({"10", "30"}) + "x", Twips, 0, 0, 0, 2880, 2880, 0, false, "="},
        {"twips fields", span({"10", "30", "1000", "2000"}), Twips, 0, 0, 0, 1000, 1000, 0, false, "="},
        {"one twips field", span({"10", "30", "1000"}), Twips, 0, 0, 0, 2880, 2880, 0, false, "="},
        {"twips fields ignored in columns", span({"10", "30", "1000", "2000"}), Columns, 0, 0, 0, 20, 20, 0,
         false, "="},
        {"clipped by the left position", span({"10", "30"}), Twips, 2000, 0, 0, 2320, 2320, 0, false, "="},
        {"a backward span moves the last end", span({"0", "10"}) + span({"12", "8"}) + span({"0", "9"}), Columns,
         0, 0, 0, 11, 11, 0, false, "="},
        {"spans after an indent", IND + S05, Columns, 0, 0, 0, 5, 2, 0, false, "="},
        {"spans after text count in D only", "x" + S05, Columns, 0, 0, 0, 0, 5, 0, false, "="},
        // Line ends and the end tokens.
        {"second line end", "ab" + H + S05 + H + span({"0", "7"}), Columns, 0, 0, 0, 0, 5, 0, false, "="},
        {"text after a line end", "ab" + H + "c" + S05, Columns, 0, 0, 0, 0, 0, 0, false, "="},
        {"end token", S05 + PBK + span({"0", "7"}), Columns, 0, 0, 0, 5, 5, 0, false, "="},
        // Width, outdent, extent, reset.
        {"width", record(TOKEN_INDENT_BOTH_SIDES, {"9", "4"}), Columns, 0, 0, 0, 4, 4, 4, false, "="},
        {"width in twips", record(TOKEN_INDENT_BOTH_SIDES, {"9", "4", "100"}), Twips, 0, 0, 0, 100, 100, 100, false,
         "="},
        {"width without its twips field", record(TOKEN_INDENT_BOTH_SIDES, {"9", "4"}), Twips, 0, 0, 0, 576, 576, 576,
         false, "="},
        {"outdent", record(TOKEN_MARGIN_RELEASE, {"3"}), Columns, 0, 0, 0, -3, 0, 0, false, "="},
        {"outdent in twips", record(TOKEN_MARGIN_RELEASE, {"3", "100"}), Twips, 0, 0, 0, -100, 0, 0, false, "="},
        {"outdent after an indent", IND + record(TOKEN_MARGIN_RELEASE, {"3"}), Columns, 0, 0, 0, 5, 2, 0, false, "="},
        {"extent from columns", record(TOKEN_RIGHT_INDENT, {"4", "0"}), Twips, 0, 0, 0, 0, 0, 576, false, "="},
        {"extent in twips", record(TOKEN_RIGHT_INDENT, {"4", "300"}), Twips, 0, 0, 0, 0, 0, 300, false, "="},
        {"empty extent", record(TOKEN_RIGHT_INDENT, {"0", "0"}), Twips, 0, 0, 0, 0, 0, 0, false, "="},
        {"reset", S05 + rec(TOKEN_INDENT_RESET) + span({"0", "3"}), Columns, 0, 0, 0, 3, 3, 0, true, "="},
        {"reset clears the indent", IND + rec(TOKEN_INDENT_RESET) + span({"0", "3"}), Columns, 0, 0, 0, 3,
         3, 0, true, "="},
        // The indent record's leading blanks and the conditional record.
        {"owed blanks absorbed", IND + "     x" + H, Columns, 0, 0, 0, 5, 2, 0, false, IND + "  x" + H},
        {"owed blanks in twips", IND + "   x", Twips, 0, 0, 0, 720, 288, 0, false, IND + "x"},
        {"twips indent fields less the left position",
         record(TOKEN_PARAGRAPH_INDENTS, {"2", "5", "1000", "1288"}) + "   x", Twips, 712, 0, 0, 576, 288, 0, false,
         record(TOKEN_PARAGRAPH_INDENTS, {"2", "5", "1000", "1288"}) + " x"},
        {"blanks after text stay", IND + "x   ", Columns, 0, 0, 0, 5, 2, 0, false, "="},
        {"no allowance", IND + "   x", NoIndent, 0, 0, 0, 720, 288, 0, false, "="},
        {"conditional removed", IND + ICN1 + "   x", Columns, 0, 0, 0, 5, 2, 0, false, IND + "   x"},
        {"conditional of 0 stays", IND + record(TOKEN_LEADING_BLANK_FLAG, {"0"}) + "   x", Columns, 0, 0, 0, 5, 2, 0,
         false, IND + record(TOKEN_LEADING_BLANK_FLAG, {"0"}) + "x"},
        {"conditional without owed blanks", ICN1 + "   x", Columns, 0, 0, 0, 0, 0, 0, false, "="},
        {"conditional ignored without allowance", IND + ICN1 + "   x", NoIndent, 0, 0, 0, 720, 288, 0, false, "="},
        {"conditional cut at the end", IND + ESC + GS + letters(TOKEN_LEADING_BLANK_FLAG) + "1", Columns, 0, 0, 0,
         5, 2, 0, false, IND},
        // A given code: the caller has read the header, the fields are still in the input.
        {"given span", fields({"0", "5"}) + RS + "x", Columns, 0, 0, TOKEN_INDENT_TO_TAB_STOP, 5, 5, 0, false, "="},
        {"given end token", S05, Columns, 0, 0, TOKEN_HARD_PAGE_BREAK, 0, 0, 0, false, "="},
        {"given conditional", fields({"1"}) + RS + "  x", Columns, 0, 0, TOKEN_LEADING_BLANK_FLAG, 0, 0, 0, false,
         "="},
        // Contexts.
        {"context 0", HF1 + S05, Context, 0, 0, 0, 720, 720, 0, false, "="},
        {"context 1", S05 + H + S05, Context, 0, 1, 0, 0, 0, 0, false, "="},
        {"context 1 still ends", S05 + PBK + "x", Context, 0, 1, 0, 0, 0, 0, false, "="},
        {"context 2 suspends", HF1 + span({"0", "7"}) + HFX + S05, Context, 0, 2, 0, 720, 720, 0, false, "="},
        {"an end token while suspended", HF1 + PBK + HFX + S05, Context, 0, 2, 0, 0, 0, 0, false, "="},
        {"a line end while suspended", HF1 + H + H + HFX + S05, Context, 0, 2, 0, 720, 720, 0, false, "="},
        // Stray bytes: the depth never goes below 0; an ESC opens a record only before GS.
        {"stray RS", "a" + RS + H + S05, Columns, 0, 0, 0, 0, 5, 0, false, "="},
        {"stray ESC after a line end", "a" + H + ESC + "bc" + S05, Columns, 0, 0, 0, 0, 0, 0, false, "="},
        {"stray ESC before a record", ESC + S05 + "x", Columns, 0, 0, 0, 0, 5, 0, false, "="},
        {"cut header", ESC + GS + "IT", Columns, 0, 0, 0, 0, 0, 0, false, "="},
        {"cut fields", ESC + GS + letters(TOKEN_INDENT_TO_TAB_STOP) + "0" + US + "5", Columns, 0, 0, 0, 5, 5, 0,
         false, "="},
        {"nested records in an unknown one", ESC + GS + "QQZ" + S05 + RS + span({"5", "8"}), Columns, 0, 0, 0, 8, 8,
         0, false, "="},
        // Results in 32 bits, saturated when stored.
        {"span to column 300", span({"0", "300"}), Twips, 0, 0, 0, 32767, 32767, 0, false, "="},
        {"outdent below -32768", record(TOKEN_MARGIN_RELEASE, {"300"}), Twips, 0, 0, 0, -32768, 0, 0, false, "="},
        {"spans beyond 32767 twice", span({"0", "200"}) + span({"0", "400"}), Twips, 0, 0, 0, 32767, 32767, 0, false,
         "="},
        {"empty input", "", Twips, 0, 0, 0, 0, 0, 0, false, ""},
    };
    for (const MeasureCase& c : cases) {
        feed(c.input);
        int16_t e = 99, d = 99, s = 99;
        EXPECT_EQ(measureWith(c.entry, c.left, c.context, c.given, e, d, s), 0) << c.what;
        EXPECT_EQ(e, c.e) << c.what;
        EXPECT_EQ(d, c.d) << c.what;
        EXPECT_EQ(s, c.s) << c.what;
        EXPECT_EQ(docStream.lineMeasureReset, c.reset) << c.what;
        EXPECT_EQ(shown(rest()), shown(c.left_ == "=" ? c.input : c.left_)) << c.what;
    }
}

TEST_F(docstream, MeasureReadAheadDecimalField) {
    const struct {
        std::string input;
        int value;
        uint64_t kept;
        std::string left;
    } cases[] = {
        {"12" + US + "x", 12, 3, "x"},  {US, 0, 1, ""},         {"12" + RS, 12, 2, RS},
        {"0" + RS, -1, 1, RS},          {RS, -1, 0, RS},        {"7", 7, 1, ""},
        {"", -1, 0, ""},                {"40000" + US, 40000, 6, ""}, {"40000" + RS, -1, 5, RS},
        {"1a2" + US, 12, 4, ""},
    };
    for (const auto& c : cases) {
        feed(c.input);
        LookAheadBuffer buffer;
        buffer.number = createVirtualBuffer(1024);
        ASSERT_GE(buffer.number, 0);
        EXPECT_EQ(readAheadDecimalField(buffer), c.value) << shown(c.input);
        EXPECT_EQ(buffer.kept, c.kept) << shown(c.input);
        EXPECT_EQ(buffer.tailCount, c.kept) << shown(c.input);
        EXPECT_EQ(shown(rest()), shown(c.left)) << shown(c.input);
        deleteVirtualBuffer(buffer.number);
    }
}

TEST_F(docstream, MeasureWithoutABufferLeavesTheInput) {
    const std::string input = span({"0", "5"}) + "x";
    feed(input);
    dosTestFailCall(DosCall::Allocate, 0, DosFailure::Error);
    int16_t e = 9, d = 9, s = 9;
    EXPECT_EQ(measureLineAheadTwips(0, &e, &d, &s, 0), -1);
    EXPECT_EQ(e + d + s, 0);
    dosTestReset();
    EXPECT_EQ(rest(), input);
}

// A byte the buffer does not take stops the measurement: results 0, input whole.
TEST_F(docstream, MeasureStopsAtAByteItCannotKeep) {
    const std::string input = span({"0", "5"}) + std::string(3 * LOOK_AHEAD_TAIL, 'x');
    for (TokenCode given : {TokenCode{0}, TOKEN_INDENT_TO_TAB_STOP}) {
        feed(input);
        virtualBuffers.allocate = [](size_t) { return VIRTUAL_BUFFER_SLOTS - 1; };  // a slot with no buffer
        int16_t e = 9, d = 9, s = 9;
        EXPECT_EQ(measureLineAhead(0, &e, &d, &s, given), 0);
        virtualBuffers.allocate = nullptr;
        EXPECT_EQ(e + d + s, 0);
        EXPECT_EQ(shown(rest()), shown(input));
    }
}

// Measurements that meet the end of the input, however many, are not the
// writer's reading past it.
TEST_F(docstream, MeasureAtTheEndLeavesTheEndCountAlone) {
    const std::string input = "x" + ESC + GS + letters(TOKEN_INDENT_TO_TAB_STOP) + "0";
    feed(input);
    int16_t e, d, s;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(measureLineAheadTwips(0, &e, &d, &s, TOKEN_INDENT_TO_TAB_STOP), 0);
    EXPECT_EQ(rest(), input);
}

TEST_F(docstream, MeasureLongLinesAndDeepNesting) {
    std::string nested;
    for (int i = 0; i < 300000; ++i) nested += ESC + GS + "QQZ1" + US;
    const std::string inputs[] = {std::string(1 << 20, 'w'), nested, std::string(1 << 20, ' ')};
    for (const std::string& input : inputs) {
        feed(IND + input);
        int16_t e, d, s;
        EXPECT_EQ(measureLineAhead(0, &e, &d, &s, 0), 0);
        EXPECT_EQ(e, 5);
        EXPECT_EQ(d, 2);
        // The owed blanks are absorbed, nothing else.
        EXPECT_TRUE(rest() == IND + (input[0] == ' ' ? input.substr(3) : input));
    }
}

// ---- the page-geometry pre-scan ----------------------------------------------------

namespace {

struct PrescanCase {
    const char* what;
    std::string input;
    bool skipSections;
    PageGeometry want;
};

PageGeometry geometry(int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t length, int32_t width) {
    PageGeometry g;
    g.left = left, g.right = right, g.top = top, g.bottom = bottom, g.length = length, g.width = width;
    return g;
}

const PageGeometry DEFAULTS = geometry(1440, 1440, 1440, 1440, 15840, 12240);

PageGeometry with(int32_t PageGeometry::*cell, int32_t value) {
    PageGeometry g = DEFAULTS;
    g.*cell = value;
    return g;
}

}  // namespace

TEST_F(docstream, PrescanPageGeometryTable) {
    const std::string PLN = letters(TOKEN_PAGE_LENGTH), PWD = letters(TOKEN_PAGE_WIDTH);
    const std::string sectioned = HF1 + record(TOKEN_PAGE_WIDTH, {"0", "20000"}) + HFX + record(TOKEN_PAGE_WIDTH, {"85"});
    const PrescanCase cases[] = {
        {"no records", "plain text", false, DEFAULTS},
        {"length in twips", record(TOKEN_PAGE_LENGTH, {"0", "0", "66", "54", "20160"}), false,
         with(&PageGeometry::length, 20160)},
        {"length in lines", record(TOKEN_PAGE_LENGTH, {"0", "0", "70"}), false, with(&PageGeometry::length, 16800)},
        {"largest length", record(TOKEN_PAGE_LENGTH, {"0", "0", "70"}) + record(TOKEN_PAGE_LENGTH, {"0", "0", "0", "0", "100"}),
         false, with(&PageGeometry::length, 16800)},
        {"margins in twips", record(TOKEN_MARGINS, {"0", "0", "3", "60", "500", "9000"}), false,
         geometry(500, 9000, 1440, 1440, 15840, 12240)},
        {"margins in columns", record(TOKEN_MARGINS, {"0", "0", "5", "80"}), false,
         geometry(720, 11520, 1440, 1440, 15840, 12240)},
        {"smallest left, largest right",
         record(TOKEN_MARGINS, {"0", "0", "5", "80"}) + record(TOKEN_MARGINS, {"0", "0", "3", "60", "500", "9000"}), false,
         geometry(500, 11520, 1440, 1440, 15840, 12240)},
        {"bottom margin in twips", record(TOKEN_BOTTOM_MARGIN, {"2", "300"}), false, with(&PageGeometry::bottom, 300)},
        {"bottom margin in lines", record(TOKEN_BOTTOM_MARGIN, {"2"}), false, with(&PageGeometry::bottom, 480)},
        {"top margin in twips", record(TOKEN_TOP_MARGIN, {"0", "3", "500"}), false, with(&PageGeometry::top, 500)},
        {"top margin in lines", record(TOKEN_TOP_MARGIN, {"0", "3"}), false, with(&PageGeometry::top, 720)},
        {"width in twips", record(TOKEN_PAGE_WIDTH, {"0", "20000"}), false, with(&PageGeometry::width, 20000)},
        {"width in columns", record(TOKEN_PAGE_WIDTH, {"85"}), false, with(&PageGeometry::width, 12240)},
        {"largest width", record(TOKEN_PAGE_WIDTH, {"0", "12240"}) + record(TOKEN_PAGE_WIDTH, {"0", "15840"}), false,
         with(&PageGeometry::width, 15840)},
        {"sections not skipped", sectioned, false, with(&PageGeometry::width, 20000)},
        {"sections skipped", sectioned, true, DEFAULTS},
        {"a skipped section reopened", HF1 + HF1 + HFX + record(TOKEN_PAGE_WIDTH, {"100"}), true,
         with(&PageGeometry::width, 14400)},
        // Lines and columns in 32 bits; junk fields; fields cut by the end.
        {"65535 lines", record(TOKEN_PAGE_LENGTH, {"99999", "x", "65535"}), false,
         with(&PageGeometry::length, 15728400)},
        {"65535 columns", record(TOKEN_PAGE_WIDTH, {"65535"}), false, with(&PageGeometry::width, 9437040)},
        {"cut width record", ESC + GS + PWD + "1", false, with(&PageGeometry::width, 144)},
        {"cut header", ESC + GS + "PW", false, DEFAULTS},
        // Absent fields are no value, not a negative one.
        {"empty records", rec(TOKEN_PAGE_LENGTH) + rec(TOKEN_MARGINS) +
                              rec(TOKEN_BOTTOM_MARGIN) + rec(TOKEN_TOP_MARGIN) +
                              rec(TOKEN_PAGE_WIDTH),
         false, DEFAULTS},
        {"right margin absent", record(TOKEN_MARGINS, {"0", "0", "3", "60", "500"}), false,
         geometry(500, 1440, 1440, 1440, 15840, 12240)},
        // Stray bytes and nesting.
        {"stray ESC", "a" + ESC + "b" + ESC + record(TOKEN_PAGE_WIDTH, {"0", "20000"}), false,
         with(&PageGeometry::width, 20000)},
        {"nested record skipped with its own",
         ESC + GS + "QQZ" + record(TOKEN_PAGE_WIDTH, {"0", "20000"}) + RS + record(TOKEN_PAGE_WIDTH, {"0", "15000"}), false,
         with(&PageGeometry::width, 15000)},
        {"record after the fields", ESC + GS + PLN + fields({"0", "0", "0", "0", "0"}) +
                                        record(TOKEN_PAGE_WIDTH, {"0", "20000"}) + RS,
         false, with(&PageGeometry::length, 0)},
    };
    for (const PrescanCase& c : cases) {
        feed(c.input);
        docStream.sectionSkipSetting = c.skipSections ? 1 : 0;
        PageGeometry g;
        EXPECT_EQ(prescanPageGeometry(g), c.want.bottom) << c.what;
        EXPECT_EQ(g.left, c.want.left) << c.what;
        EXPECT_EQ(g.right, c.want.right) << c.what;
        EXPECT_EQ(g.top, c.want.top) << c.what;
        EXPECT_EQ(g.bottom, c.want.bottom) << c.what;
        EXPECT_EQ(g.length, c.want.length) << c.what;
        EXPECT_EQ(g.width, c.want.width) << c.what;
        EXPECT_EQ(shown(rest()), shown(c.input)) << c.what << ": the input is rewound";
    }
}
