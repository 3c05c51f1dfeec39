// The MacWrite Pro writer in process: file layout, chains, the paged store of
// paragraph formats, the pre-scan and the formatting handlers.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "docstream/vocabulary.h"
#include "kernel/vbuf.h"
#include "filters/mac/macwritepro/writer.h"
#include "tests/docstream/fixture.h"

using doctest::rec;
using doctest::ESC;
using doctest::GS;
using doctest::RS;
using doctest::US;
namespace mwp = macwritepro;

namespace {

constexpr mwp::Fixed ONE = mwp::FIXED_ONE;

uint32_t longAt(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

std::string block(const std::string& file, uint32_t number) { return file.substr((number - 1) * 256, 256); }

// The global chain's data: block 3, then the blocks its links name.
std::string globalChain(const std::string& file) {
    std::string data;
    for (uint32_t n = 3; n != 0 && n * 256 <= file.size(); n = longAt(block(file, n), 252))
        data += block(file, n).substr(0, 252);
    return data;
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

std::string fields(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += std::to_string(v) + US;
    return s;
}

// Files in the folder whose names the scratch file would have.
int scratchFiles(const std::filesystem::path& dir) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ZT", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".TMP") ++n;
    }
    return n;
}

}  // namespace

class mwpWriter : public docstream {
protected:
    void SetUp() override {
        docstream::SetUp();
        mwp::resetWriterState();
        kernelState.options.intermediateName = path("in.int");
    }

    void TearDown() override {
        mwp::removeVirtualMemoryFile();
        docstream::TearDown();
        mwp::resetWriterState();
    }

    // The whole file the writer makes of the intermediate.
    std::string convert(const std::string& intermediate) {
        finish();
        doctest::spit(dir / "in.int", intermediate);
        mwp::writer.intermediate = openFile(path("in.int").c_str(), OPEN_READ);
        mwp::writer.foreign = openFile(path("out.mwp").c_str(), OPEN_CREATE);
        EXPECT_GE(mwp::writer.intermediate, 0);
        mwp::writeMacWriteProFile();
        closeFile(mwp::writer.intermediate);
        closeFile(mwp::writer.foreign);
        return doctest::slurp(dir / "out.mwp");
    }

    // The store, default geometry and a main element, over a stream of the bytes.
    void startElement(const std::string& input = "") {
        feed(input);
        mwp::ParFmtStore& s = mwp::writer.store;
        s.page = static_cast<uint8_t*>(allocTracked(mwp::PAGE_BYTES));
        s.name = static_cast<char*>(allocTracked(mwp::NAME_BUFFER_SIZE));
        mwp::setVirtualMemoryName(path("ZT000001.TMP"));
        mwp::writer.pageHeight = 792 * ONE;
        mwp::writer.pageWidth = 612 * ONE;
        mwp::writer.topMargin = mwp::writer.bottomMargin = mwp::writer.leftMargin = mwp::writer.rightMargin = 72 * ONE;
        mwp::PageInfoRecord* e = mwp::newPageInfoRecordPro(mwp::KIND_MAIN);
        mwp::writer.firstElement = mwp::writer.lastElement = mwp::writer.current = mwp::writer.pageHead = e;
        docStream.twipsTabMode = 1;
    }

public:
    std::string scratchName() const { return mwp::writer.store.name; }

protected:
    mwp::PageInfoRecord& current() { return *mwp::writer.current; }
    const uint8_t* parFormat() { return current().parFmt->bytes; }

    // A new shared paragraph format whose left indent is k points.
    int addParFormat(int k) {
        mwp::setParFixed(current().parFmt->bytes, mwp::par::LEFT, k * ONE);
        return static_cast<int16_t>(mwp::getParWord(mwp::dedupParFmt(), mwp::par::NUMBER));
    }
};

TEST_F(mwpWriter, ThreeHundredCharactersByteForByte) {
    const std::string file = convert(std::string(300, 'a'));
    ASSERT_EQ(file.size() % 256, 0u);
    EXPECT_EQ(longAt(file, 0), 0x00040004u);
    EXPECT_EQ(file.substr(221, 2), "MP");
    EXPECT_EQ(block(file, 4), std::string(256, 'a'));
    EXPECT_EQ(block(file, 5), std::string(44, 'a') + std::string(208, '\xFF') + std::string(4, '\0'));
    const std::string chain = bytes({0, 0, 1, 44,                       // character total
                                     0, 0, 0, 12, 0, 0, 0, 4, 1, 0,     // text blocks 4 (256) and 5 (44)
                                     0, 0, 0, 5, 0, 44,                 //
                                     0, 0, 0, 6, 0, 0, 0, 0, 1, 44,     // one character run
                                     0, 0, 0, 6, 0, 0, 0, 0, 1, 44,     // one paragraph run
                                     0, 0, 0, 0});                      // no specials
    ASSERT_EQ(chain.size(), 44u);
    EXPECT_EQ(block(file, 6), chain + std::string(208, '\xFF') + std::string(4, '\0'));
    // The global chain starts in block 3 and goes on from block 7 to the end of the file.
    uint32_t next = longAt(block(file, 3), 252);
    EXPECT_EQ(next, 7u);
    for (uint32_t n = next; n != 0; n = longAt(block(file, n), 252)) {
        ASSERT_LE(n * 256, file.size());
        next = n;
    }
    EXPECT_EQ(next * 256, file.size()) << "the last chain block ends the file";
    // Page 792 x 612 points, 72-point margins, one section.
    const uint32_t geometry[6] = {792u << 16, 612u << 16, 72u << 16, 72u << 16, 72u << 16, 72u << 16};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(longAt(file, 148 + 4 * i), geometry[i]) << "geometry field " << i;
    EXPECT_EQ(longAt(file, 136) >> 16, 1u);
    EXPECT_EQ(scratchFiles(dir), 0);
}

// Chain data runs 252 bytes to a block; the last block ends with 0xFF filler
// and a zero link, so every block is 256 bytes.
TEST_F(mwpWriter, RecordsOnlyGiveAnEmptyMainElement) {
    const std::string file = convert(rec(TOKEN_DOCUMENT_IDENTIFICATION, fields({41})) + rec(TOKEN_MARGINS, fields({0, 0, 1, 132})));
    EXPECT_EQ(file.size(), 7u * 256) << "header, the global chain's first block and four more";
    const std::string chain = globalChain(file);
    // Prologue, one character and one paragraph format, two section
    // descriptors, the trailer and a separator come before the main element.
    const size_t element = 290 + 4 + 20 + 4 + 192 + 2 * 220 + 42 + 2;
    ASSERT_GT(chain.size(), element + 110 + 2);
    EXPECT_EQ(chain.substr(element - 2, 2), bytes({0x7F, 0xFF}));
    EXPECT_EQ(longAt(chain, element + 2), 98u);
    EXPECT_EQ(longAt(chain, element + 6), 0x00050005u);
    EXPECT_EQ(longAt(chain, element + 48), 0u) << "no chain of its own";
    EXPECT_EQ(chain.substr(element + 110, 2), bytes({0x7F, 0xFF})) << "the final separator";
}

TEST_F(mwpWriter, ChainBlocksAreAlways256Bytes) {
    struct Case {
        bool global;
        uint32_t bytes;
        std::string streamed;  // what goes through the stream
        std::string firstBlock;  // the global chain's first block
    };
    const std::string fill = std::string(1, '\x5A');
    auto data = [](uint32_t n) { return std::string(n, '\x5A'); };
    const std::vector<Case> cases = {
        {false, 252, data(252) + std::string(4, '\0'), ""},
        {false, 253, data(252) + bytes({0, 0, 0, 9}) + fill + std::string(251, '\xFF') + std::string(4, '\0'), ""},
        {true, 200, "", data(200) + std::string(56, '\0')},
        {true, 252, "", data(252) + std::string(4, '\0')},
        {true, 253, fill + std::string(251, '\xFF') + std::string(4, '\0'), data(252) + bytes({0, 0, 0, 9})},
    };
    for (const Case& c : cases) {
        feed("");
        mwp::resetWriterState();
        mwp::writer.blockCounter = 9;
        mwp::ChainWriter chain = c.global ? mwp::startGlobalChain() : mwp::startElementChain();
        for (uint32_t i = 0; i < c.bytes; ++i) mwp::chainPutByte(chain, 0x5A);
        mwp::endChain(chain);
        EXPECT_EQ(doctest::shown(output()), doctest::shown(c.streamed)) << c.bytes << (c.global ? " global" : " element");
        if (c.global) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(mwp::writer.firstGlobalBlock), 256), c.firstBlock) << c.bytes;
        }
    }
}

TEST_F(mwpWriter, PrintRecordFollowsTheOrientation) {
    uint8_t header[mwp::DOC_HEADER_SIZE];
    mwp::writer.pageHeight = 612 * ONE;
    mwp::writer.pageWidth = 792 * ONE;
    mwp::buildDocHeader(header);
    EXPECT_EQ(header[4 + 7], 0x48) << "landscape: 72 dpi both ways";
    EXPECT_EQ(header[4 + 31], 0x02);
    EXPECT_EQ(header[4 + 70 + 13], 0x02);
    EXPECT_EQ(header[4 + 70 + 15], 0x19);
    mwp::writer.pageHeight = mwp::writer.pageWidth;
    mwp::buildDocHeader(header);
    EXPECT_EQ(header[4 + 7], 0x50) << "a square page is portrait";
    EXPECT_EQ(header[4 + 70 + 17], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 217, 9), bytes({6, 1, 4, 1, 'M', 'P', 4, 4, 6}));
    EXPECT_EQ(header[130], 0x00);
    EXPECT_EQ(header[132], 0x57);
}

TEST_F(mwpWriter, PrescanSettlesOnePageForTheDocument) {
    struct Case {
        const char* name;
        std::string input;
        double height, width, top, bottom, left, right;  // points
    };
    const std::string pageLength11 = rec(TOKEN_PAGE_LENGTH, fields({0, 0, 66, 0, 15840}));
    const std::string pageLength14 = rec(TOKEN_PAGE_LENGTH, fields({0, 0, 84, 0, 20160}));
    const std::string big = fields({65535, 65535, 65535, 65535, 65535, 65535});
    const double most = 32767.0 + 65535.0 / 65536.0;
    const std::vector<Case> cases = {
        {"no geometry records", "text", 792, 612, 72, 72, 72, 72},
        {"11 then 14 inches", pageLength11 + "a" + pageLength14 + "b", 1008, 612, 72, 72, 72, 72},
        {"14 then 11 inches", pageLength14 + "a" + pageLength11 + "b", 1008, 612, 72, 72, 72, 72},
        {"14 then 11 inches before the text", pageLength14 + pageLength11 + "b", 1008, 612, 72, 72, 72, 72},
        {"nothing follows the record", "a" + pageLength14, 792, 612, 72, 72, 72, 72},
        {"left margins of 1 and 0.5 inch", rec(TOKEN_MARGINS, fields({0, 0, 10, 75})) + "a" +
                                               rec(TOKEN_MARGINS, fields({0, 0, 5, 75})) + "b",
         792, 612, 72, 72, 36, 72},
        {"a right edge beyond the page", rec(TOKEN_MARGINS, fields({0, 0, 1, 132})) + "a", 792, 950.4, 72, 72, 7.2, 0},
        {"landscape", rec(TOKEN_ORIENTATION, fields({1})) + "a", 612, 792, 72, 72, 72, 72},
        {"top and bottom in sixths and twips", rec(TOKEN_TOP_MARGIN, fields({0, 3})) +
                                                   rec(TOKEN_BOTTOM_MARGIN, fields({6, 720})) + "a",
         792, 612, 36, 36, 72, 72},
        {"ESC without GS stops the scan", "\x1bx" + pageLength14 + "a", 792, 612, 72, 72, 72, 72},
        {"65535 everywhere", rec(TOKEN_PAGE_LENGTH, big) + rec(TOKEN_PAGE_WIDTH, fields({65535})) +
                                 rec(TOKEN_TOP_MARGIN, big) + rec(TOKEN_MARGINS, big) + "a",
         3276.75, most, 3276.75, 72, 3276.75, most - 3276.75},
    };
    for (const Case& c : cases) {
        feed(c.input);
        mwp::resetWriterState();
        mwp::writer.prescan = 1;
        mwp::prescanPageGeometryPro();
        const double got[6] = {mwp::writer.pageHeight / 65536.0, mwp::writer.pageWidth / 65536.0,
                               mwp::writer.topMargin / 65536.0, mwp::writer.bottomMargin / 65536.0,
                               mwp::writer.leftMargin / 65536.0, mwp::writer.rightMargin / 65536.0};
        const double want[6] = {c.height, c.width, c.top, c.bottom, c.left, c.right};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 0.001) << c.name << ", value " << i;
    }
}

TEST_F(mwpWriter, UnitConversionsStayInTheFixedRange) {
    EXPECT_EQ(mwp::twipsToFixed(20), ONE);
    EXPECT_EQ(mwp::twipsToFixed(65535), (65535LL * 65536 + 10) / 20);
    EXPECT_EQ(mwp::tenthsToFixed(10), 72 * ONE);
    EXPECT_EQ(mwp::tenthsToFixed(65535), INT32_MAX);
    EXPECT_EQ(mwp::sixthsToFixed(65535), INT32_MAX);
    EXPECT_EQ(mwp::sixthsToFixed(-70000), INT32_MIN);
    EXPECT_EQ(mwp::twipsToQuarterPoints(200), 40);
    EXPECT_EQ(mwp::pitchToQuarterPoints(10), 48);
    EXPECT_EQ(mwp::pitchToQuarterPoints(0), 0);
}

TEST_F(mwpWriter, ParagraphFormatsPageThroughTheScratchFile) {
    startElement();
    const mwp::ParFmtStore& s = mwp::writer.store;
    for (int k = 0; k < 167; ++k) ASSERT_EQ(addParFormat(k), k);
    EXPECT_EQ(s.opened, 0) << "167 formats fit the page in memory";
    EXPECT_EQ(scratchFiles(dir), 0);
    ASSERT_EQ(addParFormat(167), 167);
    EXPECT_EQ(s.opened, 1);
    EXPECT_EQ(std::filesystem::file_size(path("ZT000001.TMP")), mwp::PAGE_BYTES) << "page 0 written whole";
    struct stat st{};
    ASSERT_EQ(stat(path("ZT000001.TMP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (int k = 168; k < 400; ++k) ASSERT_EQ(addParFormat(k), k);

    // A format of page 0 while page 2 is in memory: one use more, two bytes changed.
    EXPECT_EQ(addParFormat(3), 3);
    EXPECT_EQ(s.pageBase, 0);
    EXPECT_EQ(s.dirtyHigh - s.dirtyLow, 2);
    EXPECT_EQ(mwp::getParWord(s.page + 3 * mwp::PAR_FMT_SIZE, mwp::par::USE_COUNT), 2);

    // Read back in number order; the last page holds only the records made.
    int n = 0;
    for (const uint8_t* r = mwp::pfrfirst(); r != nullptr; r = mwp::pfrnext(r), ++n) {
        ASSERT_EQ(mwp::getParWord(r, mwp::par::NUMBER), n);
        ASSERT_EQ(mwp::getParFixed(r, mwp::par::LEFT), n * ONE);
    }
    EXPECT_EQ(n, 400);
    EXPECT_EQ(s.pageBase, 334);
    mwp::removeVirtualMemoryFile();
    EXPECT_EQ(scratchFiles(dir), 0);
}

TEST_F(mwpWriter, ScratchFileIsCreatedNewUnderAFreshName) {
    startElement();
    doctest::spit(dir / "precious", "keep me");
    ASSERT_EQ(symlink(path("precious").c_str(), path("ZT000001.TMP").c_str()), 0);
    for (int k = 0; k < 170; ++k) addParFormat(k);
    ASSERT_EQ(mwp::writer.store.opened, 1);
    EXPECT_NE(std::string(mwp::writer.store.name), path("ZT000001.TMP"));
    EXPECT_EQ(doctest::slurp(dir / "precious"), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(path("ZT000001.TMP")));
    for (int k = 0; k < 170; ++k) EXPECT_EQ(addParFormat(k), k) << "read back through the fresh file";
}

// Format numbers are 16-bit: the format past the limit ends the run with 8,
// and the scratch file goes with it.
TEST_F(mwpWriter, FormatNumbersEndTheRunAtTheirLimit) {
    auto charFormats = [this](int count) {
        startElement();
        mwp::writer.formatNumberLimit = 3;
        for (int k = 0; k < count; ++k) {
            current().charFmt->size = static_cast<uint16_t>(10 + k);
            mwp::dedupCharFmt();
        }
        std::exit(0);
    };
    EXPECT_EXIT(charFormats(3), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(charFormats(4), ::testing::ExitedWithCode(8), "");
    auto parFormats = [this](int count) {
        startElement();
        mwp::writer.formatNumberLimit = 200;
        for (int k = 0; k < count; ++k) addParFormat(k);
        mwp::removeVirtualMemoryFile();
        std::exit(0);
    };
    EXPECT_EXIT(parFormats(200), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(parFormats(201), ::testing::ExitedWithCode(8), "");
    EXPECT_EQ(scratchFiles(dir), 0);
}

// Failures of the scratch file end the run through the writer's own end.
TEST_F(mwpWriter, ScratchFileFailuresEndTheRun) {
    struct Case {
        const char* name;
        int code;
        void (*spoil)(mwpWriter& t);  // after page 0 is on file and page 1 in memory
    };
    const std::vector<Case> cases = {
        {"cannot be created", 3, nullptr},
        {"a seek lands elsewhere", 17, [](mwpWriter&) { closeFile(mwp::writer.store.handle); }},
        {"a short read", 2,
         [](mwpWriter& t) {
             mwp::pfbflush();
             std::filesystem::resize_file(t.scratchName(), 100);
         }},
        {"a page read back wrong", 2, [](mwpWriter& t) { std::filesystem::resize_file(t.scratchName(), 100); }},
        {"a short write", 4,
         [](mwpWriter&) {
             closeFile(mwp::writer.store.handle);
             mwp::writer.store.handle = openFile(mwp::writer.store.name, OPEN_READ);
         }},
    };
    for (const Case& c : cases) {
        auto spoilt = [this, &c] {
            startElement();
            if (c.spoil == nullptr) {
                kernelState.options.intermediateName = path("no/such/folder/in.int");
                mwp::setVirtualMemoryName(path("no/such/folder/ZT000001.TMP"));
            }
            for (int k = 0; k < 168; ++k) addParFormat(k);
            if (c.spoil != nullptr) c.spoil(*this);
            for (int k = 0; k < 168; ++k) addParFormat(1000 + k);
            addParFormat(0);  // brings page 0 back from the file
            std::exit(0);
        };
        EXPECT_EXIT(spoilt(), ::testing::ExitedWithCode(c.code), "") << c.name;
    }
    EXPECT_EQ(scratchFiles(dir), 0) << "the writer's end takes the scratch file with it";
}

TEST_F(mwpWriter, TextRunsAndSpecialCharacters) {
    startElement(std::string(257, 'x') + rec(TOKEN_PAGE_NUMBER_FIELD) + "ab" + rec(TOKEN_PAGE_NUMBER_FIELD) +
                 rec(TOKEN_BOLD_ON) + "c" + rec(TOKEN_BOLD_ON) + "d" + rec(TOKEN_BOLD_OFF) + "e");
    mwp::processIntermediate();
    const mwp::PageInfoRecord& e = current();
    ASSERT_NE(e.textHead, nullptr);
    EXPECT_EQ(e.textHead->characters, 256);
    ASSERT_NE(e.textHead->next, nullptr);
    EXPECT_EQ(e.textHead->next->blockNumber, e.textHead->blockNumber + 1);
    ASSERT_NE(e.specialHead, nullptr);
    EXPECT_EQ(e.specialHead->position, 257u) << "the first special's zero-based offset";
    ASSERT_NE(e.specialHead->next, nullptr);
    EXPECT_EQ(e.specialHead->next->position, 3u) << "then the distance from the previous one";
    EXPECT_EQ(e.specialHead->kind, mwp::SPECIAL_PAGE_NUMBER);
    EXPECT_EQ(e.specialHead->subkind, 128);
    // Plain, bold (a second bold-on changes nothing), plain again: two shared formats.
    int runs = 0;
    for (const mwp::CharRefRecord* r = e.charHead; r != nullptr; r = r->next) ++runs;
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(mwp::writer.charFmtCount, 1);
    EXPECT_EQ(mwp::writer.charFmtHead->useCount, 2);
}

TEST_F(mwpWriter, HandlersSetTheParagraphFormat) {
    auto tabPosition = [this](int i) {
        return mwp::getParFixed(parFormat() + mwp::par::TABS + i * mwp::par::TAB_SIZE, mwp::par::TAB_POSITION);
    };
    // Tab stops at 1440, 1440 and 2160 twips with a 1-inch margin: the repeat
    // goes, and so would anything left of the margin.
    std::string mapFields;
    for (int i = 0; i < 32; ++i) mapFields += "00" + US;
    for (int i = 0; i < 60; ++i) mapFields += "00" + US;
    startElement(rec(TOKEN_EXTENDED_TAB_MAP, mapFields + fields({4, 720, 1440, 1440, 2160})) +
                 rec(TOKEN_SPACE_AFTER, fields({120})) + rec(TOKEN_SPACE_BEFORE) + rec(TOKEN_FONT, fields({0, 0, 0, 0})) +
                 "Courier New" + US);
    mwp::processIntermediate();
    EXPECT_EQ(tabPosition(0), 0);
    EXPECT_EQ(tabPosition(1), 36 * ONE);
    EXPECT_EQ(tabPosition(2), -1);
    EXPECT_EQ(mwp::getParFixed(parFormat(), mwp::par::SPACE_AFTER), 0x8000);
    EXPECT_EQ(parFormat()[mwp::par::SPACE_AFTER_UNIT], 255);
    EXPECT_EQ(mwp::getParFixed(parFormat(), mwp::par::SPACE_BEFORE), 11 * ONE);
    EXPECT_EQ(parFormat()[mwp::par::SPACE_BEFORE_UNIT], 0);
    EXPECT_EQ(current().charFmt->font, 21) << "a font record without a size keeps the default font";
    EXPECT_EQ(current().charFmt->size, 4);
}

TEST_F(mwpWriter, BreaksOutsideTheMainTextEndTheParagraph) {
    startElement("a" + rec(TOKEN_HARD_PAGE_BREAK) + "b");
    current().kind = mwp::KIND_TEXT_FRAME;
    mwp::processIntermediate();
    EXPECT_EQ(output().substr(0), "a\rb");
    EXPECT_EQ(mwp::writer.sectionCount, 0);
}

TEST_F(mwpWriter, EverySlotIsARecordOfTheVocabularyOnce) {
    const TokenDispatchTable& table = mwp::dispatchTable();
    ASSERT_EQ(table.count, 103);
    std::vector<TokenCode> seen;
    for (uint16_t i = 0; i < table.count; ++i) {
        const TokenCode code = table.entries[i].code;
        if (code == NO_TOKEN) continue;
        EXPECT_NE(findRecordKind(code), nullptr) << "slot " << i;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), code), 0) << unpackTokenCode(code) << " twice";
        seen.push_back(code);
    }
    EXPECT_EQ(mwp::findDispatchSlot(TOKEN_SOFT_PAGE_BREAK)->handler, mwp::findDispatchSlot(TOKEN_REMARK)->handler)
        << "the soft page break is only skipped";
}

TEST_F(mwpWriter, ElementsAreNumberedByKind) {
    startElement();
    EXPECT_EQ(current().number, 5);
    EXPECT_EQ(mwp::newPageInfoRecordPro(mwp::KIND_TEXT_FRAME)->number, 6);
    EXPECT_EQ(mwp::newPageInfoRecordPro(mwp::KIND_HEADER)->number, 7);
    const uint16_t counter = mwp::writer.elementCounter;
    EXPECT_EQ(mwp::newPageInfoRecordPro(mwp::KIND_TEXT_FRAME)->number, 8);
    mwp::writer.elementCounter = counter;
    EXPECT_EQ(mwp::newPageInfoRecordPro(mwp::KIND_MAIN)->number, 11);
}

// ---- saved bodies, frames and pictures ------------------------------------------------------

namespace {
std::string bufferText(int buffer) {
    std::string s;
    for (int b; (b = readVirtualByte(buffer)) >= 0;) s += static_cast<char>(b);
    return s;
}
}  // namespace

TEST_F(mwpWriter, HeaderFooterKindsFromTheEndRecord) {
    const std::vector<std::pair<std::vector<int>, uint16_t>> table = {
        {{4, 5, 8, 9}, 1}, {{16, 17}, 2}, {{6, 7, 10, 11}, 4}, {{18, 19}, 8}, {{-1, 0, 1, 3, 12, 15, 20, 0x48}, 0}};
    for (const auto& [codes, kind] : table)
        for (int code : codes) EXPECT_EQ(mwp::headerFooterKind(code), kind) << code;
}

TEST_F(mwpWriter, RecordCopierLeavesOutTheOuterRecordsSeparators) {
    startElement("a" + US + rec(TOKEN_BOLD_ON, "x" + US) + "b" + US + RS + "after");
    const int b = createVirtualBuffer(64);
    EXPECT_TRUE(mwp::copyRecordInto(b));
    EXPECT_EQ(doctest::shown(bufferText(b)), doctest::shown("a" + rec(TOKEN_BOLD_ON, "x" + US) + "b"));
    EXPECT_EQ(rest(), "after");
    feed("cut" + US + ESC + GS);
    EXPECT_FALSE(mwp::copyRecordInto(b)) << "the input ends inside the record";
    EXPECT_EQ(bufferText(b), "cut" + ESC + GS);
}

TEST_F(mwpWriter, RedirectionStacks) {
    startElement("main");
    const int a = createVirtualBuffer(64), b = createVirtualBuffer(64);
    pushVirtualBytes(a, "AA", 2);
    pushVirtualBytes(b, "B", 1);
    mwp::InputFrom(a, true);
    EXPECT_EQ(getByte(), 'A');
    mwp::InputFrom(b, true);
    EXPECT_EQ(getByte(), 'B');
    mwp::InputFrom(b, false);
    EXPECT_EQ(getByte(), 'A');
    mwp::InputFrom(a, false);
    EXPECT_EQ(getByte(), 'm') << "an empty stack reads the input again";
    // A target of 256 and more writes into its low-byte buffer and the one in its high byte.
    mwp::OutputTo(a | (b << 8), true);
    putByte('x');
    mwp::OutputTo(a | (b << 8), false);
    EXPECT_EQ(bufferText(a), "x");
    EXPECT_EQ(bufferText(b), "x");

    const int stacked = mwp::REDIRECT_DEPTH + 1;
    const std::vector<std::pair<const char*, std::function<void()>>> misuse = {
        {"a negative input buffer", [] { mwp::InputFrom(-1, true); }},
        {"eleven inputs", [=] { for (int i = 0; i < stacked; ++i) mwp::InputFrom(a, true); }},
        {"an unmatched input off", [=] { mwp::InputFrom(a, true), mwp::InputFrom(b, false); }},
        {"an input off on an empty stack", [] { mwp::InputFrom(-1, false); }},
        {"eleven outputs", [=] { for (int i = 0; i < stacked; ++i) mwp::OutputTo(a, true); }},
        {"an unmatched output off", [=] { mwp::OutputTo(a, true), mwp::OutputTo(b, false); }},
        {"an unmatched double output off", [=] { mwp::OutputTo(a | (b << 8), true), mwp::OutputTo(a | (a << 8), false); }},
        {"an output off on an empty stack", [] { mwp::OutputTo(-1, false); }},
    };
    for (const auto& [name, misuseOf] : misuse) {
        mwp::resetRedirection();
        EXPECT_EXIT((misuseOf(), std::exit(0)), ::testing::ExitedWithCode(5), "") << name;
    }
    mwp::resetRedirection();
    clearInputHook();
    clearOutputHook();
}

TEST_F(mwpWriter, FootnoteElementsReplayTheirBodies) {
    startElement();
    const int body = createVirtualBuffer(64);
    pushVirtualBytes(body, "note", 4);
    auto* h = static_cast<mwp::HffRecord*>(mwp::allocWriterRecord(sizeof(mwp::HffRecord), "test"));
    h->buffer = static_cast<int16_t>(body);
    h->kind = mwp::KIND_NOTES;
    mwp::writer.hffHead = mwp::writer.hffTail = h;
    mwp::buildFootnoteElements();
    const mwp::PageInfoRecord* f = mwp::writer.footnotes;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, mwp::writer.lastElement);
    EXPECT_EQ(f->kind, mwp::KIND_FOOTNOTE);
    EXPECT_NE(f->chainBlock, 0u);
    EXPECT_EQ(f->characters, 5u) << "the anchor and the body";
    ASSERT_NE(f->specialHead, nullptr);
    EXPECT_EQ(f->specialHead->kind, mwp::SPECIAL_FOOTNOTE);
    EXPECT_EQ(h->buffer, -1) << "the body's buffer is gone";
}

// A frame's closing paragraph mark becomes a space while it is still the last
// byte of the frame's text block; after a picture's chain it stays.
TEST_F(mwpWriter, FrameCloseTakesBackItsParagraphMarkWhileLast) {
    const std::string open = rec(TOKEN_TEXT_FRAME_START, "0" + US + fields({2, 0, 0, 0, 0, 2880, 1440, 1440, 1440}));
    const std::string picture = rec(TOKEN_INLINE_PICT_PICTURE, fields({0, 0, 0, 1, 1, 0}) + "00" + US + "0A" + US);
    for (const auto& [after, last] : std::vector<std::pair<std::string, int>>{{"", ' '}, {picture, '\r'}}) {
        mwp::resetWriterState();
        startElement("a" + open + "x" + rec(TOKEN_HARD_NEW_LINE) + after + rec(TOKEN_TEXT_FRAME_END) + "b");
        mwp::processIntermediate();
        const mwp::PageInfoRecord* frame = mwp::writer.firstElement->next;
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->kind, mwp::KIND_TEXT_FRAME);
        EXPECT_EQ(frame->lastChar, last);
        EXPECT_EQ(mwp::writer.current, mwp::writer.firstElement) << "back in the main text";
        EXPECT_EQ(current().lastChar, 'b');
        ASSERT_NE(current().specialHead, nullptr) << "a moving frame's anchor";
        EXPECT_EQ(current().specialHead->kind, mwp::SPECIAL_FRAME);
        EXPECT_EQ(current().specialHead->value, frame->number);
    }
}
