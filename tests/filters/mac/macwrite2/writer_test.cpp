// The MacWrite II writer in process: blocks and chains, the element records,
// the page-setup elements, the block limit, the date forms and the dispatch
// table it takes from the MacWrite Pro writer.
#include <string>
#include <vector>

#include "docstream/vocabulary.h"
#include "filters/mac/macwrite2/writer.h"
#include "tests/docstream/fixture.h"

using doctest::rec;
using doctest::US;
namespace mw2 = macwrite2;
namespace mwp = macwritepro;

namespace {

uint16_t wordAt(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) << 8 | uint8_t(s[at + 1])); }
uint32_t longAt(const std::string& s, size_t at) { return uint32_t(wordAt(s, at)) << 16 | wordAt(s, at + 2); }

std::string block(const std::string& file, uint32_t number) { return file.substr((number - 1) * 256, 256); }

// The global chain's data: bytes 10 to 253 of block 3, then 254 bytes of each
// block its links name.
std::string globalChain(const std::string& file) {
    std::string data = block(file, 3).substr(10, 244);
    for (uint32_t n = wordAt(block(file, 3), 254); n != 0 && n * 256 <= file.size(); n = wordAt(block(file, n), 254))
        data += block(file, n).substr(0, 254);
    return data;
}

struct ElementRecord {
    uint16_t separator;
    std::string bytes;  // up to the end mark
};

// The element records after the formats: each between a separator and an end mark.
std::vector<ElementRecord> elementRecords(const std::string& chain, size_t& pageSetupCount) {
    size_t at = 4 + longAt(chain, 0);
    at += 4 + longAt(chain, at);
    std::vector<ElementRecord> records;
    pageSetupCount = 0;
    while (at + 10 <= chain.size() && longAt(chain, at) == 0 && uint8_t(chain[at + 6]) == 0xFF) {
        const uint16_t r = wordAt(chain, at + 4);
        at += 10;
        // Records of a group follow each other up to the end mark 00 02.
        size_t end = at;
        auto endMark = [&](size_t i) {
            return wordAt(chain, i) == 2 && (i + 2 == chain.size() || longAt(chain, i + 2) == 0 || uint8_t(chain[i + 2]) == 0xFF);
        };
        while (end + 2 <= chain.size() && !endMark(end)) ++end;
        records.push_back({r, chain.substr(at, end - at)});
        at = end + 2;
    }
    return records;
}

std::string fields(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += std::to_string(v) + US;
    return s;
}

}  // namespace

class mw2Writer : public docstream {
protected:
    void SetUp() override {
        docstream::SetUp();
        mw2::resetWriterIIState();
        kernelState.options.intermediateName = path("in.int");
    }

    void TearDown() override {
        docstream::TearDown();
        mwp::resetWriterState();
    }

    std::string convert(const std::string& intermediate) {
        finish();
        doctest::spit(dir / "in.int", intermediate);
        mwp::writer.intermediate = openFile(path("in.int").c_str(), OPEN_READ);
        mwp::writer.foreign = openFile(path("out.mw2").c_str(), OPEN_CREATE);
        EXPECT_GE(mwp::writer.intermediate, 0);
        mw2::writeMacWriteIIFile();
        closeFile(mwp::writer.intermediate);
        closeFile(mwp::writer.foreign);
        return doctest::slurp(dir / "out.mw2");
    }
};

TEST_F(mw2Writer, ThreeHundredCharactersByteForByte) {
    const std::string file = convert(std::string(300, 'a'));
    ASSERT_EQ(file.size() % 256, 0u);
    EXPECT_EQ(longAt(file, 0), 0x002E002Eu);
    EXPECT_EQ(wordAt(file, 126), 0x82A4);
    EXPECT_EQ(block(file, 4), std::string(256, 'a'));
    EXPECT_EQ(block(file, 5), std::string(44, 'a') + std::string(210, '\xFF') + std::string(2, '\0'));
    const std::string chain = std::string("\0\0\1\x2C", 4) +                            // character total
                              std::string("\0\0\0\x08\0\x04\1\0\0\x05\0\x2C", 12) +     // text blocks 4 and 5
                              std::string("\0\0\0\x06\0\0\0\0\1\x2C", 10) +             // one character run
                              std::string("\0\0\0\x06\0\0\0\0\1\x2C", 10) +             // one paragraph run
                              std::string(4, '\0');                                      // no specials
    EXPECT_EQ(doctest::shown(block(file, 6)), doctest::shown(chain + std::string(254 - chain.size(), '\xFF') + std::string(2, '\0')));
    EXPECT_EQ(block(file, 3).substr(0, 10), std::string(10, '\0'));
    EXPECT_EQ(wordAt(block(file, 3), 254), 7) << "the global chain goes on after the element chain";
    uint32_t last = 7;
    for (uint32_t n = 7; n != 0; n = wordAt(block(file, n), 254)) last = n;
    EXPECT_EQ(last * 256, file.size()) << "the last chain block ends the file";
}

// Element and global chains link at once after a block's 254th byte, so data
// that fill a block exactly are followed by a block of padding only; a picture
// chain links only before a byte that needs the next block.
TEST_F(mw2Writer, ChainsEndOnTheirBlocks) {
    const std::string pad = std::string(254, '\xFF') + std::string(2, '\0');
    auto data = [](uint32_t n) { return std::string(n, '\x5A'); };
    auto link = [](int n) { return std::string{char(n >> 8), char(n)}; };
    struct Case {
        const char* what;
        uint32_t bytes;
        std::string streamed;
    };
    const std::vector<Case> element = {
        {"253", 253, data(253) + "\xFF" + std::string(2, '\0')},
        {"254", 254, data(254) + link(9) + pad},
        {"255", 255, data(254) + link(9) + "\x5A" + std::string(253, '\xFF') + std::string(2, '\0')},
    };
    for (const Case& c : element) {
        feed("");
        mw2::resetWriterIIState();
        mwp::writer.blockCounter = 9;
        mwp::ChainWriter chain = mwp::startElementChain();
        for (uint32_t i = 0; i < c.bytes; ++i) mwp::chainPutByte(chain, 0x5A);
        mwp::endChain(chain);
        EXPECT_EQ(doctest::shown(output()), doctest::shown(c.streamed)) << "element chain of " << c.what;
    }
    // A picture: four length bytes, then 250 data bytes fill the first block.
    const std::vector<Case> picture = {
        {"250", 250, std::string("\0\0\0\xFA", 4) + data(250) + std::string(2, '\0')},
        {"251", 251, std::string("\0\0\0\xFB", 4) + data(250) + link(9) + "\x5A" + std::string(253, '\xFF') + std::string(2, '\0')},
    };
    for (const Case& c : picture) {
        feed("");
        mw2::resetWriterIIState();
        mwp::writer.blockCounter = 9;
        mw2::PictureChain chain = mw2::startPictureChain(c.bytes);
        for (uint32_t i = 0; i < c.bytes; ++i) mw2::pictureChainPut(chain, 0x5A);
        mwp::endChain(chain.chain);
        EXPECT_EQ(doctest::shown(output()), doctest::shown(c.streamed)) << "picture chain of " << c.what;
    }
    // The global chain's first block holds 244 bytes after ten zeros; its link
    // is taken only when the chain goes on.
    for (uint32_t n : {244u, 245u}) {
        feed("");
        mw2::resetWriterIIState();
        mwp::writer.blockCounter = 9;
        mwp::ChainWriter chain = mwp::startGlobalChain();
        for (uint32_t i = 0; i < n; ++i) mwp::chainPutByte(chain, 0x5A);
        mwp::endChain(chain);
        const std::string first(reinterpret_cast<char*>(mwp::writer.firstGlobalBlock), 256);
        EXPECT_EQ(first, std::string(10, '\0') + data(244) + link(n > 244 ? 9 : 0)) << n;
        EXPECT_EQ(output().size(), n > 244 ? 256u : 0u) << n;
    }
}

// Main 91 bytes, section 88, page-setup, header and footer 79; with a header
// the page-setup and main elements start 16 points lower, with a footer they
// end a point higher.
TEST_F(mw2Writer, ElementRecordsAndPageSetupGeometry) {
    struct Case {
        const char* what;
        std::string input;
        std::vector<size_t> sizes;  // by group
        uint16_t top, bottom;       // of the page-setup and main elements
    };
    const std::string header = rec(TOKEN_HEADER_START, "00" + US + fields({0, 0, 0, 0, 0})) + "Top" +
                               rec(TOKEN_HEADER_FOOTER_END, fields({0}) + "04" + US);
    const std::string footer = rec(TOKEN_FOOTER_START, "00" + US + fields({0, 0, 0, 0, 0})) + "Low" +
                               rec(TOKEN_HEADER_FOOTER_END, fields({0}) + "06" + US);
    const std::string page = rec(TOKEN_HARD_PAGE_BREAK);
    const std::vector<Case> cases = {
        {"plain", "Text" + rec(TOKEN_HARD_NEW_LINE), {79, 79, 91}, 72, 720},
        {"a page break", "One" + page + "Two", {79, 79, 91, 88}, 72, 720},
        {"a header", header + "Text", {79 + 79, 79, 91}, 88, 720},
        {"a header and a footer", header + footer + "Text", {79 * 3, 79, 91}, 88, 719},
    };
    for (const Case& c : cases) {
        mw2::resetWriterIIState();
        const std::string chain = globalChain(convert(c.input));
        size_t n = 0;
        const std::vector<ElementRecord> records = elementRecords(chain, n);
        ASSERT_EQ(records.size(), c.sizes.size()) << c.what;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].bytes.size(), c.sizes[i]) << c.what << ", group " << i;
            EXPECT_EQ(records[i].separator, i < 2 ? i + 1 : i - 1) << c.what << ", group " << i;
        }
        for (size_t i : {0, 1, 2}) {
            EXPECT_EQ(wordAt(records[i].bytes, 30), c.top) << c.what << ", group " << i;
            EXPECT_EQ(wordAt(records[i].bytes, 34), c.bottom) << c.what << ", group " << i;
        }
        EXPECT_EQ(uint8_t(records[2].bytes[2]), 0xFD) << c.what;
        if (c.sizes.size() > 3) {
            const std::string& s = records[3].bytes;
            EXPECT_EQ(wordAt(s, 28), 1) << "the section's number";
            EXPECT_EQ(longAt(s, 72), 0x22222222u);
            EXPECT_EQ(longAt(s, 46), 208u + 4 * 256) << "after the text's first four characters";
            EXPECT_EQ(wordAt(records[2].bytes, 70), 1) << "the main element names the section after it";
        }
    }
}

TEST_F(mw2Writer, BlockNumbersEndTheRunAtTheirLimit) {
    auto write = [this](size_t characters) {
        mwp::writer.blockLimit = 9;
        convert(std::string(characters, 'x'));
        std::exit(0);
    };
    // Blocks 4 to 6 hold text, 7 the element chain, 8 and 9 the rest of the global chain.
    EXPECT_EXIT(write(3 * 256), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(write(5 * 256), ::testing::ExitedWithCode(8), "");
}

TEST_F(mw2Writer, DateAndTimeForms) {
    struct Case {
        std::string digits;
        std::vector<uint8_t> kinds;
    };
    const std::vector<Case> cases = {
        {"1", {21}}, {"2", {21}}, {"5", {21}}, {"3", {23}}, {"4", {23}}, {"6", {25}}, {"0", {26}}, {"7", {26}},
        {"13", {23}}, {"31", {23}}, {"16", {25}}, {"61", {25}}, {"63", {25}}, {"01", {26, 21}}, {"10", {21, 26}},
        {"0789", {26}}, {"x1", {21}}, {"", {}},
    };
    for (const Case& c : cases) {
        mw2::DateTimeAsk asked;
        for (char d : c.digits) asked.ask(d);
        EXPECT_EQ(std::vector<uint8_t>(asked.kinds, asked.kinds + asked.count), c.kinds) << c.digits;
    }
}

TEST_F(mw2Writer, DispatchTableIsTheMacWriteProOneLessFourSlots) {
    const TokenDispatchTable& t = mw2::buildDispatchTable();
    const TokenDispatchTable& pro = mwp::dispatchTable();
    ASSERT_EQ(t.count, mw2::DISPATCH_SLOTS);
    uint16_t j = 0, own = 0;
    for (uint16_t i = 0; i < pro.count; ++i) {
        const TokenDispatchEntry& p = pro.entries[i];
        if (p.code == TOKEN_TEXT_FRAME_START || p.code == TOKEN_TEXT_FRAME_END) continue;
        if (p.code == NO_TOKEN && (pro.entries[i - 1].code == TOKEN_STRIKE_OUT_ON || pro.entries[i - 1].code == TOKEN_STRIKE_OUT_OFF))
            continue;
        ASSERT_LT(j, t.count);
        EXPECT_EQ(t.entries[j].code, p.code) << i;
        EXPECT_EQ(t.entries[j].argument, p.argument) << i;
        own += t.entries[j].handler != p.handler;
        ++j;
    }
    EXPECT_EQ(j, t.count);
    EXPECT_EQ(own, 7 + 2 + 3) << "hyphens, the two fields and the three picture records";
}

// Header bytes the records set, the geometry with its allowances, and the
// print record by orientation.
TEST_F(mw2Writer, DocumentHeaderFields) {
    const std::string header16 = rec(TOKEN_HEADER_START, "00" + US + fields({0, 0, 0, 0, 0})) + "Top" +
                                 rec(TOKEN_HEADER_FOOTER_END, fields({0}) + "10" + US);
    struct Case {
        const char* what;
        std::string input;
        size_t offset;
        uint8_t value;
    };
    const std::vector<Case> cases = {
        {"nothing set", "x", 125, 0},
        {"automatic hyphenation", rec(TOKEN_AUTOMATIC_HYPHENATION_ON) + "x", 125, 1},
        {"the document flag", rec(TOKEN_DOCUMENT_FLAG, fields({1, 1})) + "x", 129, 1},
        {"the flag cleared by identification 1", rec(TOKEN_DOCUMENT_FLAG, fields({1, 1})) + rec(TOKEN_DOCUMENT_IDENTIFICATION, fields({1})) + "x", 129, 0},
        {"no header of kind code 16 to 19", "x", 134, 0},
        {"a header of kind code 16", header16 + "x", 134, 1},
        {"one section", "x", 149, 1},
        {"two sections", "a" + rec(TOKEN_HARD_PAGE_BREAK) + "b", 149, 2},
    };
    for (const Case& c : cases) {
        mw2::resetWriterIIState();
        const std::string file = convert(c.input);
        ASSERT_GT(file.size(), c.offset) << c.what;
        EXPECT_EQ(uint8_t(file[c.offset]), c.value) << c.what;
    }
    mw2::resetWriterIIState();
    const std::string landscape = convert(rec(TOKEN_ORIENTATION, fields({1})) + "x");
    EXPECT_EQ(longAt(landscape, 150), 614u << 16 | 0x8000) << "page height + 2.5";
    EXPECT_EQ(longAt(landscape, 154), 794u << 16 | 0x8000) << "page width + 2.5";
    EXPECT_EQ(longAt(landscape, 4 + 12), 0x024002F0u) << "the landscape print record";
    mw2::resetWriterIIState();
    const std::string portrait = convert("x");
    EXPECT_EQ(longAt(portrait, 4 + 12), 0x02F00280u) << "the portrait print record";
    EXPECT_EQ(longAt(portrait, 176), 0x000C0000u);
    EXPECT_EQ(portrait.substr(184, 4), "\xFD\x80\x33\x33");
}
