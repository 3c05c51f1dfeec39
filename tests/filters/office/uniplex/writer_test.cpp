// The Uniplex-II Plus writer in process: the printer description, attribute
// letters, wrapping at the width and at the line area, the ruler line, the dot
// queue and the merging of columns.
#include <string>
#include <vector>

#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "filters/office/uniplex/writer.h"
#include "kernel/fontwidth.h"
#include "tests/docstream/fixture.h"

using doctest::ESC;
using doctest::GS;
using doctest::RS;
using doctest::US;
namespace upx = uniplex;

namespace {

std::string rec(TokenCode code, std::initializer_list<std::string> fields = {}) {
    std::string content;
    for (const std::string& f : fields) content += f + US;
    return doctest::rec(code, content);
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = s.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(s.substr(at, end - at));
    return lines;
}

// The record-layer fixture's stream, with the writer's state made afresh.
class UniplexWriterTest : public docstream {
protected:
    void SetUp() override {
        docstream::SetUp();
        resetFontWidths();
        kernelState.options.foreignFile = path("doc.upx");
        upx::resetUniplexWriter();
    }

    void TearDown() override {
        resetFontWidths();
        docstream::TearDown();
    }

    // The whole pass over the intermediate: the file it writes.
    std::string convert(const std::string& intermediate) {
        feed(intermediate, 2048);
        upx::runPass();
        upx::finishDocument();
        return output();
    }
};

using UniplexPrinterDescription = UniplexWriterTest;
using UniplexAttributeLetter = UniplexWriterTest;
using UniplexWrap = UniplexWriterTest;
using UniplexRuler = UniplexWriterTest;
using UniplexDotQueue = UniplexWriterTest;
using UniplexColumns = UniplexWriterTest;

const std::string FIXED = rec(TOKEN_FONT, {"0", "0", "10", "0", "240", "Courier New"});
const std::string HNL = rec(TOKEN_HARD_NEW_LINE);
const std::string R80 = "L" + repeat('.', 73) + "R" + repeat('.', 5);

}  // namespace

TEST_F(UniplexPrinterDescription, LinesSetFontsGeometryAndAliases) {
    struct Case {
        const char* line;
        int font;  // -1: an alias
        const char* name;
        uint16_t bits;
        int16_t points;
    };
    const Case cases[] = {
        {"BoldFontA=Helvetica,BOLD ITALIC,10", 0, "Helvetica", 0x03, 10},
        {"  \tBoldFontB = Courier, bold, 9\r\n", 1, "Courier", 0x01, 9},
        {"ItalicFont=Palatino,Normal,11", 2, "Palatino", 0, 11},
        {"LargeFont=Times,14", 3, "Times", 0, 14},
        {"SmallFont=Times,WORDUNDERLINE,8", 4, "Times", 0x80, 8},
        {"PropSmallFont=Times,DOUBLEUNDERLINE STRIKEOUT,7", 5, "Times", 0x44, 7},
        {"FixedNormalFont=Courier,UNDERLINE SUBSCRIPT SUPERSCRIPT,12", 8, "Courier", 0x38, 12},
        {"standoutfont=Gothic,GRAPHIC,12;comment", 10, "Gothic", 0x200, 12},
        {"NormalFont=ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ,12", 9,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", 0, 12},
        {"Tms=Times,11", -1, "Tms", 0, 11},
        {"Swiss=Helvetica,BOLD", -1, "Swiss", 0, 10},
        {"Dutch=Times,0", -1, "Dutch", 0, 10},
    };
    for (const Case& c : cases) {
        upx::PrinterDescription p;
        upx::setDefaultPrinterFonts(p);
        upx::parsePrinterLine(p, c.line);
        if (c.font >= 0) {
            const upx::UniplexPrinterFont& f = p.fonts[c.font];
            EXPECT_STREQ(f.name, c.name) << c.line;
            EXPECT_EQ(f.bits, c.bits) << c.line;
            EXPECT_EQ(f.points, c.points) << c.line;
            EXPECT_EQ(p.aliasCount, 0) << c.line;
        } else {
            ASSERT_EQ(p.aliasCount, 1) << c.line;
            EXPECT_STREQ(p.aliases[0].name, c.name) << c.line;
            EXPECT_EQ(p.aliases[0].points, c.points) << c.line;
        }
    }
    // Geometry keys, lines without a key or value, and the alias limit.
    upx::PrinterDescription p;
    upx::setDefaultPrinterFonts(p);
    for (const char* line : {"PageWidth=12240", "PageHeight=66", "TopMargin1=6", "=Times", "Key=", ""})
        upx::parsePrinterLine(p, line);
    EXPECT_EQ(p.pageWidth, 12240);
    EXPECT_EQ(p.pageHeight, 110);
    EXPECT_EQ(p.topFirst, 10);
    EXPECT_EQ(p.aliasCount, 0);
    for (int i = 0; i < 40; ++i) upx::parsePrinterLine(p, ("A" + std::to_string(i) + "=B").c_str());
    EXPECT_EQ(p.aliasCount, upx::PRINTER_ALIASES);
    EXPECT_STREQ(p.fonts[0].name, "Times");
}

TEST_F(UniplexAttributeLetter, FirstMatchingRowOrTheFontLetter) {
    struct Case {
        uint16_t bits;
        char font;
        char letter;  // 0: nothing stored
    };
    const Case cases[] = {
        {0, 0, ' '},       {0x01, 0, 'A'},    {0x21, 0, 'E'},  {0x81, 0, 'E'},  {0x80, 0, 'D'},
        {0x100, 0, 'N'},   {0x20, 0, 'C'},    {0x40, 0, 'M'},  {0x41, 0, 'M'},  {0x02, 0, 'I'},
        {0x03, 0, 'A'},    {0x04, 0, 'V'},    {0x08, 0, 'J'},  {0x10, 0, 'K'},  {0x200, 0, '['},
        {0x201, 0, '['},   {0x401, 'B', 'B'}, {0x400, 'R', 'R'}, {0x600, 'R', '['}, {0x800, 0, 0},
    };
    for (const Case& c : cases) {
        upx::resetUniplexWriter();
        upx::UniplexLineState& s = upx::state();
        s.attributes = c.bits;
        s.fontLetter = c.font;
        s.attributeLine[0] = '?';
        upx::setAttributeLetter();
        EXPECT_EQ(s.attributeLine[0], c.letter ? c.letter : '?') << std::hex << c.bits;
        EXPECT_EQ((s.lineFlags & upx::LINE_HAS_ATTRIBUTES) != 0, c.letter != 0 && c.letter != ' ') << std::hex << c.bits;
    }
}

TEST_F(UniplexAttributeLetter, PrinterFontsMatchBitsNameAndSize) {
    upx::parsePrinterLine(upx::writer.printer, "BoldFontB=Helvetica,BOLD ITALIC,10");
    struct Case {
        const char* name;
        int16_t points;
        uint16_t bits;
        char letter;
    };
    const Case cases[] = {
        {"", 12, 0, 'R'},         {"COURIER", 12, 0, 'R'},    {"", 8, 0, 'Q'},      {"Times", 12, 0x01, 'A'},
        {"Times", 12, 0x02, 'I'}, {"times", 16, 0, 'H'},      {"Times", 8, 0, 'G'}, {"Times", 12, 0, 'O'},
        {"Helvetica", 10, 0x03, 'B'}, {"Helvetica", 10, 0x01, 0}, {"Courier New", 12, 0, 0},
    };
    for (const Case& c : cases) {
        upx::UniplexLineState& s = upx::state();
        std::snprintf(s.fontName, sizeof s.fontName, "%s", c.name);
        s.points = c.points;
        s.attributes = c.bits;
        upx::selectFontLetter();
        EXPECT_EQ(s.fontLetter, c.letter) << c.name << " " << c.points;
        EXPECT_EQ((s.attributes & upx::ATTR_FONT_LETTER) != 0, c.letter != 0) << c.name;
    }
}

// One word of n characters of a fixed-pitch font, 144 twips each, between the
// margins 144 and 10800: 74 fit on a line.
TEST_F(UniplexWrap, AtTheRightMarginAcrossTheBoundary) {
    for (size_t n : {73, 74, 75, 76, 148, 149}) {
        upx::resetUniplexWriter();
        resetFontWidths();
        const std::vector<std::string> lines = linesOf(convert(FIXED + repeat('w', n) + HNL));
        std::vector<std::string> want = {R80, ".FN NORMAL, Courier New, 12"};
        for (size_t left = n; left > 74; left -= 74) want.push_back(repeat('w', 74));
        want.push_back(repeat('w', (n - 1) % 74 + 1) + "~");
        EXPECT_EQ(lines, want) << n;
    }
}

TEST_F(UniplexWrap, AtTheLastBlankWhichStaysOnTheLine) {
    for (size_t n : {67, 68, 69, 73, 74}) {
        upx::resetUniplexWriter();
        resetFontWidths();
        // A blank after n characters, then a word that passes the margin.
        const std::string first = repeat('a', n) + " ";
        const std::vector<std::string> lines = linesOf(convert(FIXED + first + "bbbbb" + HNL));
        if (n + 6 <= 74) {
            EXPECT_EQ(lines.back(), first + "bbbbb~") << n;
        } else {
            ASSERT_GE(lines.size(), 2u) << n;
            EXPECT_EQ(lines[lines.size() - 2], first) << n;
            EXPECT_EQ(lines.back(), "bbbbb~") << n;
        }
    }
}

// A 1-point font: the width never passes the margin, the line area does.
TEST_F(UniplexWrap, AtTheLineAreaWithATinyFont) {
    const std::string tiny = rec(TOKEN_FONT, {"0", "0", "10", "0", "20", "Courier"});
    for (size_t n : {397, 398, 399, 400, 797, 1000}) {
        upx::resetUniplexWriter();
        resetFontWidths();
        const std::vector<std::string> lines = linesOf(convert(tiny + repeat('v', n) + HNL));
        std::string text;
        for (size_t i = 2; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), 399u) << n;
            text += lines[i];
        }
        EXPECT_EQ(text, repeat('v', n) + "~") << n;
        EXPECT_EQ(lines.size() - 2, n / 398 + (n % 398 ? 1 : 0)) << n;
    }
}

TEST_F(UniplexRuler, MarginsFontSizeAndStops) {
    struct Case {
        int32_t left, right, indent;
        int16_t points;
        std::vector<uint16_t> stops;
        int justification;
        std::string ruler;
    };
    const std::vector<Case> cases = {
        {144, 10800, 144, 12, {}, 0, "L" + repeat('.', 73) + "R"},
        {144, 10800, 144, 10, {}, 1, "L" + repeat('.', 87) + "M"},
        {1440, 10800, 720, 12, {}, 2, "....H....L" + repeat('.', 64) + "A"},
        {1440, 10800, 2880, 12, {5}, 3, repeat('.', 9) + "L....T....I" + repeat('.', 54) + "J"},
        // The stops of twice the width: columns count from the left margin, halved.
        {144, 10800, 144, 24, {0, 10, 20, 36, 74}, 0, "L....T....T.......T" + repeat('.', 18) + "R"},
        {0, 65535, 0, 12, {}, 0, "L" + repeat('.', 397) + "R"},
        {0, 65535, 0, 0, {460}, 0, "L" + repeat('.', 397) + "R"},
        {10800, 144, 10800, 12, {}, 0, repeat('.', 74) + "R"},
    };
    for (const Case& c : cases) {
        upx::resetUniplexWriter();
        clearTabStopTable(docStream.tabStops);
        for (uint16_t p : c.stops) docStream.tabStops.positions[docStream.tabStops.count++] = p;
        upx::UniplexLineState& s = upx::state();
        s.leftMargin = c.left;
        s.rightMargin = c.right;
        s.indent = c.indent;
        s.points = c.points;
        s.justification = c.justification;
        upx::buildRulerLine();
        std::string ruler(s.ruler, size_t(s.rulerLength));
        for (char& ch : ruler)
            if (ch == ' ') ch = '.';
        EXPECT_EQ(ruler, c.ruler) << c.left << " " << c.right << " " << c.points;
    }
}

TEST_F(UniplexDotQueue, OneLinePerPrefixTheLaterWins) {
    const std::string out = convert("a" + rec(TOKEN_LINE_SPACING, {"0", "3"}) + rec(TOKEN_PAGE_OFFSET, {"5"}) +
                                    rec(TOKEN_LINE_SPACING, {"0", "4"}) + rec(TOKEN_NUMBERING_LEVEL_MARK, {"0", "2"}) +
                                    rec(TOKEN_PAGE_LENGTH, {"0", "0", "60"}) + rec(TOKEN_PAGE_LENGTH, {"0", "0", "60"}) +
                                    HNL + "b" + rec(TOKEN_PAGE_LENGTH, {"0", "0", "61"}) + HNL);
    EXPECT_EQ(out, R80 + "\n.PM 5\n.SP 2\n.NS AaNnTt\n.PL 60\na~\n.PL 61\nb~\n");
}

TEST_F(UniplexColumns, CellsSideBySideUnderTheirRuler) {
    const std::string cell = rec(TOKEN_COLUMN_BREAK_NEXT_CELL);
    const std::string out = convert(rec(TOKEN_COLUMN_DEFINITION, {"0", "2", "1", "10", "0", "20", "30", "0"}) +
                                    rec(TOKEN_COLUMNS_ON) + "left one" + cell + "right" + cell + "two" +
                                    rec(TOKEN_COLUMNS_OFF) + "after" + HNL);
    EXPECT_EQ(out, "L........R.........L.........R\n"
                   "left one           right\n"
                   "two\n" +
                       R80 + "\nafter~\n");
}

TEST_F(UniplexColumns, BadDefinitionsAreIgnored) {
    for (const char* count : {"0", "33", "1000"}) {
        upx::resetUniplexWriter();
        EXPECT_EQ(convert(rec(TOKEN_COLUMN_DEFINITION, {"0", count, "1", "10", "0"}) + rec(TOKEN_COLUMNS_ON) + "c" +
                          rec(TOKEN_COLUMNS_OFF) + HNL),
                  R80 + "\nc~\n")
            << count;
    }
}
