// The RDX writer in process: the record encoder's bytes, its groups, save
// stacks, errors and result codes, the output diversions, the input sniffing,
// the wrapping of a picture into a document and picture-only mode.
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "docstream/vocabulary.h"
#include "filters/office/rdx/rdx.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/format.h"
#include "gfxlib/interp.h"
#include "kernel/vbuf.h"
#include "tests/docstream/fixture.h"

using doctest::rec;
using doctest::shown;
using doctest::US;
using doctest::ESC;
using doctest::GS;
using doctest::RS;
using doctest::letters;

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

std::string repeated(size_t n, char c = 'a') { return std::string(n, c); }

std::string fields(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += std::to_string(v) + US;
    return s;
}

std::string hexPairs(const std::string& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : data) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string graphicsOpening() {
    return bytes({31, 0, 18}) + GRAPHICS_HEADER_TEXT + bytes({0, 1, 2});
}

std::string opening3d() { return std::string("<0000,") + IDENTIFICATION_TEXT_3D + "\n"; }

}  // namespace

// The writer's state and a conversion stream over scratch files, the group
// stack made as initRdxWriter makes it.
class RdxFixture : public docstream {
protected:
    void SetUp() override {
        docstream::SetUp();
        rdx::resetRdxWriterState();
    }
    void TearDown() override {
        docstream::TearDown();
        rdx::resetRdxWriterState();
    }
    void start(const std::string& input = "") {
        feed(input);
        rdx::resetRdxWriterState();
        rdx::rdxWriter.groupStack = createVirtualBuffer(rdx::RDX_GROUP_STACK_SIZE);
        ASSERT_GE(rdx::rdxWriter.groupStack, 0);
    }
};

class RdxEncoder : public RdxFixture {};
class RdxWriter : public RdxFixture {};

TEST_F(RdxEncoder, RecordBytes) {
    using namespace rdx;
    const std::string s255 = repeated(255), s256 = repeated(256, 'b');
    const int16_t words[] = {1, -2, 0x1234};
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string want;
        int result;
    };
    const std::vector<Case> cases = {
        {"255 bytes in mode 1", [&] { putStringRecord(3, s255.data(), RDX_STRING_ANY, 255); },
         bytes({0x83, 255}) + s255, 0},
        {"256 bytes in mode 1", [&] { putStringRecord(3, s256.data(), RDX_STRING_ANY, 256); },
         bytes({0xF1, 3, 1, 0}) + s256, 0},
        {"256 bytes in mode 0x80", [&] { putStringRecord(3, s256.data(), RDX_STRING_SHORT, 256); }, "", 9},
        {"3 bytes in mode 0xF1", [] { putStringRecord(2, "abc", RDX_STRING_LONG, 0); },
         bytes({0xF1, 2, 0, 3}) + "abc", 0},
        {"unknown string mode", [] { putStringRecord(2, "abc", 7, 3); }, "", 9},
        {"empty text, written all the same", [] { putStringRecord(15, "", RDX_STRING_SHORT, 0); },
         bytes({0x8F, 0}), 9},
        {"the header string", [] { putStringRecord(RDX_HEADER_ID, "RDX/5.0", RDX_STRING_SHORT, 0); },
         bytes({0x8F, 7}) + "RDX/5.0", 0},
        {"a pad before a byte record at an odd offset",
         [] {
             emitCountedByte(0xAA);
             putPropertyRecord(5, TAGGED_BYTE_B, 3);
         },
         bytes({0xAA, 0, 0x45, 3}), 0},
        {"0x40 of 0x1234", [] { putPropertyRecord(17, TAGGED_BYTE_B, 0x1234); }, bytes({0x51, 0x34}), 0},
        {"0x00 keeps six bits of the id", [] { putPropertyRecord(0x56, TAGGED_BYTE, 9); }, bytes({0x16, 9}), 0},
        {"a word value", [] { putPropertyRecord(64, TAGGED_WORD, 0xFFFE); }, bytes({0xF2, 64, 0xFF, 0xFE}), 0},
        {"a 3-word list is 8 bytes", [&] { putWordListRecord(1, words, 3); },
         bytes({0xC1, 3, 0, 1, 0xFF, 0xFE, 0x12, 0x34}), 0},
        {"an empty word list", [&] { putWordListRecord(4, words, 0); }, bytes({0xC4, 0}), 0},
        {"a 32-bit value: low word, then high", [] { rdx::putTaggedHeader(3, TAGGED_LONG, 64640, 10); },
         bytes({0xF4, 3, 0xFC, 0x80, 0, 10}), 0},
        {"a kind outside the table", [] { EXPECT_EQ(rdx::putTaggedHeader(3, 0x90, 1), -1); }, "", 0},
        {"a kind above 0xFF", [] { EXPECT_EQ(rdx::putTaggedHeader(3, 0x1F2, 1), -1); }, "", 0},
        {"groups", [] {
             openGroup(1);
             openGroup(31);
             EXPECT_EQ(closeGroup(), 1);
             EXPECT_EQ(closeGroup(), 0);
             EXPECT_EQ(rdxWriter.currentGroup, 0);
         },
         bytes({0xFF, 1, 0xFF, 31, 0xF0, 31, 0xF0, 1}), 0},
        {"a group end with none open", [] { EXPECT_LT(closeGroup(), 0); }, bytes({0xF0, 0}), 12},
    };
    for (const Case& c : cases) {
        start();
        c.write();
        EXPECT_EQ(rdxWriter.resultCode, c.result) << c.name;
        EXPECT_EQ(shown(output()), shown(c.want)) << c.name;
    }
}

TEST_F(RdxEncoder, StringLengths) {
    using namespace rdx;
    // Across the count byte's and the text limit's boundaries, given with a
    // count and as NUL-terminated text, from an odd offset (one pad byte).
    for (size_t n : {1, 2, 254, 255, 256, 257, 32000, 32001, 65535}) {
        const std::string text = repeated(n, 'q');
        for (bool counted : {true, false}) {
            start();
            emitCountedByte(1);
            putStringRecord(9, text.c_str(), RDX_STRING_ANY, counted ? static_cast<uint16_t>(n) : 0);
            const std::string head = n < 256 ? bytes({0x89, static_cast<int>(n)})
                                             : bytes({0xF1, 9, static_cast<int>(n >> 8), static_cast<int>(n & 255)});
            EXPECT_EQ(rdxWriter.resultCode, !counted && n > 32000 ? 9 : 0) << n << " " << counted;
            EXPECT_EQ(rdxOutputOffset(), 2 + head.size() + n) << n;
            const std::string got = output();
            EXPECT_TRUE(got == bytes({1, 0}) + head + text) << n << " " << counted;
        }
    }
}

TEST_F(RdxEncoder, SizeCheckAndOffset) {
    using namespace rdx;
    start();
    rdx::putTaggedHeader(0, TAGGED_SHORT_STRING, 3);
    emitCountedByte('x');
    EXPECT_EQ(checkRecordSize(TAGGED_SHORT_STRING, 3), 2);
    emitCountedByte('y');
    emitCountedByte('z');
    EXPECT_EQ(checkRecordSize(TAGGED_SHORT_STRING, 3), 0);
    EXPECT_NE(checkRecordSize(0x90, 0), 0);
    EXPECT_EQ(rdxOutputOffset(), 5u);
    EXPECT_EQ(padToEven(), 0);
    EXPECT_EQ(rdxOutputOffset(), 6u);
}

TEST_F(RdxEncoder, ExitCodes) {
    using namespace rdx;
    const std::vector<std::pair<int16_t, int>> table = {
        {57, 2}, {300, 9}, {350, 9}, {500, 9}, {1050, 9}, {410, 11}, {411, 11},
        {1010, 0}, {2000, 8}, {0, 12}, {100, 12}, {999, 12}, {32767, 12},
    };
    for (auto [number, code] : table) EXPECT_EQ(rdxExitCodeFor(number), code) << number;

    // Each recorded error replaces the result code, except one that maps to 0.
    const std::vector<std::pair<std::vector<int16_t>, int>> runs = {
        {{1010}, 0}, {{1050, 1010}, 9}, {{500, 57}, 2}, {{57, 1010, 1050}, 9}, {{100, 1010}, 12},
    };
    for (const auto& [numbers, code] : runs) {
        resetRdxWriterState();
        for (int16_t n : numbers) recordRdxError(n);
        EXPECT_EQ(rdxWriter.resultCode, code);
        EXPECT_EQ(rdxWriter.rdxErrorCode, numbers.back());
    }
}

TEST_F(RdxEncoder, FatalErrors) {
    using namespace rdx;
    for (int16_t n : {RDX_ERR_NESTING, RDX_ERR_MARKER, RDX_ERR_STRING_SIZE, RDX_ERR_NO_COLUMNS, int16_t{-1}})
        EXPECT_EXIT(recordRdxError(n), ::testing::ExitedWithCode(16), "") << n;
    start();
    openGroup(RDX_GROUP_DOCUMENT);
    static constexpr RdxGroupId body[] = {RDX_GROUP_BODY};
    EXPECT_EXIT(checkCurrentGroup(body, 1), ::testing::ExitedWithCode(16), "");
    static constexpr RdxGroupId document[] = {RDX_GROUP_DOCUMENT};
    checkCurrentGroup(document, 1);
    EXPECT_EQ(rdxWriter.resultCode, 0);
}

TEST_F(RdxEncoder, SaveBlocks) {
    using namespace rdx;
    start();
    const int stack = createVirtualBuffer(64);  // small: the blocks below spill
    ASSERT_GE(stack, 0);
    std::vector<uint8_t> first(300), second(7);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(200 + i);
    const std::vector<uint8_t> a = first, b = second;
    const RdxSaveBlock outer{0x51, first.data(), first.size()}, inner{0x52, second.data(), second.size()};
    pushSaveBlock(stack, outer);
    pushSaveBlock(stack, inner);
    std::fill(first.begin(), first.end(), 0);
    std::fill(second.begin(), second.end(), 0);
    popSaveBlock(stack, inner);
    EXPECT_EQ(second, b);
    EXPECT_EXIT(popSaveBlock(stack, inner), ::testing::ExitedWithCode(16), "") << "marker of another block";
    popSaveBlock(stack, outer);
    EXPECT_EQ(first, a);
    EXPECT_EXIT(popStateByte(stack), ::testing::ExitedWithCode(16), "") << "an empty stack";
    EXPECT_EXIT(putStateByte(-1, 1), ::testing::ExitedWithCode(16), "") << "no stack";
    EXPECT_EQ(rdxWriter.resultCode, 0);
}

TEST_F(RdxEncoder, Diversions) {
    using namespace rdx;
    start();
    putByte('a');
    int levels[RDX_DIVERSION_LEVELS];
    for (int& level : levels) {
        level = createVirtualBuffer(32);
        ASSERT_GE(level, 0);
        pushOutputHook(level);
        putByte('0' + (&level - levels));
    }
    EXPECT_EXIT(pushOutputHook(levels[0]), ::testing::ExitedWithCode(8), "") << "an 11th level";
    putByte('x');
    EXPECT_EQ(unputByte(), 'x');
    for (int i = RDX_DIVERSION_LEVELS; i-- > 0;) {
        EXPECT_EQ(getVirtualBufferSize(levels[i]), 1u) << i;
        EXPECT_EQ(popVirtualByte(levels[i]), '0' + i);
        popOutputHook();
    }
    putByte('b');
    EXPECT_EQ(output(), "ab");
}

TEST_F(RdxWriter, VariantNumber) {
    const std::vector<std::pair<const char*, int16_t>> table = {
        {"", 0}, {"4", 4}, {" \t-3", -3}, {"+4x", 4}, {"abc", 0}, {"-0", 0}, {"- 4", 0}, {"+-4", 0},
        {"32767", 32767}, {"32768", -32768}, {"65536", 0}, {"70000", 4464}, {"-252", -252}, {"\n4", 0},
    };
    for (auto [text, value] : table) EXPECT_EQ(rdx::readVariantNumber(text), value) << '"' << text << '"';
    uint16_t wrapped = 0;
    for (int i = 0; i < 300; ++i) wrapped = static_cast<uint16_t>(wrapped * 10 + 7);
    EXPECT_EQ(rdx::readVariantNumber(std::string(300, '7').c_str()), static_cast<int16_t>(wrapped));
}

TEST_F(RdxWriter, Sniffing) {
    const std::string g = graphicsOpening(), d = opening3d();
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 0},
        {bytes({31, 0}), 0},
        {bytes({31, 0, 18}), 0},
        {bytes({31, 0, 17}) + g.substr(3), 0},
        {bytes({31, 1, 18}) + g.substr(3), 0},
        {g.substr(0, 19), 0},
        {g.substr(0, 20), 1},
        {g + "more", 1},
        {d, 1},
        {d.substr(0, 20), 1},
        {d.substr(0, 19), 0},
        {"<0000,quorvex Three-Dimensional", 0},
        {"<0001," + d.substr(6), 0},
        {bytes({31, 0, 18}) + "VLG graphics File...", 0},
        {"plain text of a document", 0},
    };
    for (const auto& [input, want] : cases) {
        start(input);
        EXPECT_EQ(rdx::isGraphicsIntermediate(), want) << shown(input);
        EXPECT_EQ(shown(rest()), shown(input)) << "pushed back";
    }
}

TEST_F(RdxWriter, WrappedPicture) {
    // Sizes across the push-back capacity, the diversion's buffer and its spill.
    for (size_t size : {20, 21, 511, 512, 1023, 1024, 1025, 2047, 2048, 2049, 4096, 8193, 70001}) {
        std::string picture = graphicsOpening();
        for (size_t i = picture.size(); i < size; ++i) picture += static_cast<char>(i * 31 + 5);
        picture.resize(size);
        start(picture);
        ASSERT_EQ(rdx::isGraphicsIntermediate(), 1);
        rdx::wrapGraphicsAsDocument();
        const std::string want = rec(TOKEN_DOCUMENT_IDENTIFICATION, fields({902})) +
                                 rec(TOKEN_PAGE_WIDTH, fields({85, 12240})) +
                                 rec(TOKEN_PAGE_LENGTH, fields({66, 54, 66, 54, 15840, 12960})) +
                                 rec(TOKEN_MARGINS, fields({10, 70, 10, 75, 1440, 10800})) +
                                 rec(TOKEN_LANGUAGE, fields({1033})) + rec(TOKEN_TOP_MARGIN, fields({0, 6, 1440})) +
                                 rec(TOKEN_BOTTOM_MARGIN, fields({6, 1440})) +
                                 rec(TOKEN_PICTURE_FRAME, fields({0, 0, 0, 0, 0, 0})) +
                                 rec(TOKEN_PICTURE, hexPairs(picture) + US);
        const std::string got = rest();
        EXPECT_EQ(got.size(), want.size()) << size;
        EXPECT_TRUE(got == want) << size;
        EXPECT_FALSE(conversionStream.outputHookOn) << size;
        EXPECT_EQ(output(), "") << size;
    }
}

namespace {

int pictureResults[4];
int pictureCalls;
int stubPicture() {
    skipRestOfRecord();
    return pictureResults[pictureCalls++ & 3];
}

}  // namespace

TEST_F(RdxWriter, PictureOnly) {
    const std::string picture = rec(TOKEN_PICTURE, "0102" + US), frame = rec(TOKEN_PICTURE_FRAME, fields({0, 0}));
    struct Case {
        const char* name;
        std::string input;
        std::vector<int> results;  // of the picture routine, call by call
        bool routine;
        int want;
    };
    const std::vector<Case> cases = {
        {"one picture", "text" + frame + picture + "more", {0}, true, 0},
        {"a bare GS is no record here", frame + "\x1dPCT" + picture, {0}, true, 0},
        {"two pictures", picture + picture, {0, 0}, true, -1},
        {"no picture", frame, {}, true, -1},
        {"a picture that fails", picture, {4}, true, -1},
        {"a failure after a picture", picture + picture, {0, 4}, true, -1},
        {"a negative result", picture, {-1}, true, -1},
        {"no routine", picture, {}, false, -1},
        {"ESC without GS", "\x1bX" + picture, {}, true, -1},
        {"a cut token", picture + "\x1b\x1dPC", {0}, true, 0},
    };
    for (const Case& c : cases) {
        start(c.input);
        pictureCalls = 0;
        for (size_t i = 0; i < 4; ++i) pictureResults[i] = i < c.results.size() ? c.results[i] : 99;
        rdx::rdxWriter.pictureOnlyRoutine = c.routine ? stubPicture : nullptr;
        EXPECT_EQ(rdx::convertPictureOnly(), c.want) << c.name;
        EXPECT_EQ(pictureCalls, static_cast<int>(c.results.size())) << c.name;
    }
}

TEST_F(RdxWriter, MainLoopSteps) {
    using rdx::processNextInput;
    struct Case {
        std::string input;
        std::vector<int> results;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"", {57}, ""},
        {"\x1b", {57}, ""},
        {"\x1b\x1d", {57}, ""},
        {"\x1b\x1dQQ", {57}, ""},
        {"\x1bX", {5}, ""},
        {"\x1d" "QQX\x1e" "a", {0}, "a"},
        {"\x1b\x1dQQX1\x1f\x1b\x1dQQY\x1e\x1e" "b", {0}, "b"},
        {"ab\x80\x81\x1e\x1f\x01", {0, 0, 0, 0, 0, 0, 0, 57}, ""},
    };
    for (const Case& c : cases) {
        start(c.input);
        for (size_t i = 0; i < c.results.size(); ++i)
            EXPECT_EQ(processNextInput(), c.results[i]) << shown(c.input) << " step " << i;
        EXPECT_EQ(shown(rest()), shown(c.left)) << shown(c.input);
    }
    // RS closes one record a handler left open; with none open it is ignored.
    start("\x1e\x1e\x1e");
    rdx::rdxWriter.openTextRecords = 2;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(processNextInput(), 0);
    EXPECT_EQ(rdx::rdxWriter.openTextRecords, 0);
}

TEST_F(RdxWriter, Skeleton) {
    using namespace rdx;
    for (int variant : {0, 4}) {
        start();
        rdxWriter.variantBits = static_cast<RdxVariantBits>(variant);
        writeRdxPrologue();
        openGroup(RDX_GROUP_SECTION);
        openGroup(RDX_GROUP_PAGE);
        writeRdxEnd();
        EXPECT_EQ(rdxWriter.currentGroup, 0);
        const std::string header = variant ? "RDX/6.0" : "RDX/5.0";
        EXPECT_EQ(shown(output()), shown(bytes({0x8F, 7}) + header +
                                         bytes({0, 0xFF, 1, 0xFF, 31, 0xFF, 26, 0xFF, 28, 0x80, 3, 138, 46, 9, 0,
                                                0xF0, 28, 0xF0, 26, 0xF0, 31, 0xFF, 6, 0xFF, 13, 0xFF, 23, 0xF0,
                                                23, 0xF0, 13, 0xF0, 6, 0xF0, 1, 0x8F, 6}) +
                                         "ENDRDX"));
    }
}

namespace {

int writingPicture() {
    skipRestOfRecord();
    for (char c : std::string("PIC")) rdx::emitCountedByte(static_cast<uint8_t>(c));
    return 0;
}

}  // namespace

TEST_F(RdxWriter, PictureOnlyRun) {
    // The pictures' bytes reach the target whether the mode succeeds or not;
    // the intermediate stays when it fails.
    const std::string picture = rec(TOKEN_PICTURE, "00" + US);
    const std::string in = path("in.int"), out = path("out.rdx"), t = "/T=" + in;
    for (int pictures : {1, 2}) {
        std::string input;
        for (int i = 0; i < pictures; ++i) input += "text" + picture;
        doctest::spit(dir / "in.int", input);
        char* argv[] = {const_cast<char*>("rdx-writer"), const_cast<char*>(out.c_str()), const_cast<char*>(t.c_str()),
                        const_cast<char*>("/N"), const_cast<char*>("/V8"), nullptr};
        rdx::rdxWriter.pictureOnlyRoutine = writingPicture;
        EXPECT_EXIT(rdx::startRdxWriter(5, argv), ::testing::ExitedWithCode(pictures == 1 ? 0 : 255), "");
        EXPECT_EQ(doctest::slurp(dir / "out.rdx"), pictures == 1 ? "PIC" : "PICPIC") << pictures;
        EXPECT_EQ(std::filesystem::exists(dir / "in.int"), pictures != 1) << pictures;
    }
}

// ---- text, characters, paragraphs, pages and sections ------------------------------------------

namespace {

std::string hex(const std::string& s) {
    std::string h = hexPairs(s);
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
}

std::string fieldsOf(std::initializer_list<std::string> values) {
    std::string s;
    for (const std::string& v : values) s += v + US;
    return s;
}

// An extended tab map's column map (none), the first stop's kind field and a
// '.' fill for the first stop, before its twips list.
std::string tabMap(const std::string& firstKind) {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "00" + US;
    s += firstKind + US;
    for (int i = 1; i < 20; ++i) s += "00" + US;
    s += "2E" + US;
    for (int i = 1; i < 40; ++i) s += "00" + US;
    return s;
}

}  // namespace

// The whole run in process, from the prologue to the end record.
class RdxText : public RdxFixture {
protected:
    std::string convert(const std::string& input) {
        start(input);
        rdx::initRdxWriter();
        rdx::writeRdxPrologue();
        readDocumentId();
        rdx::lookAheadLineSpacing();
        while (rdx::processNextInput() == rdx::RDX_CONTINUE) {
        }
        rdx::flushTextBuffer();
        rdx::writeRdxEnd();
        return hex(output());
    }
};

TEST_F(RdxEncoder, CodePage437Table) {
    // Set << 8 | code of every byte; -1: no row (set 0 code 95 in the text).
    const std::vector<std::pair<int, int>> rows = {
        {0x07, 0xEF66}, {0x09, 0x217B}, {0x14, 182},    {0x15, 167},    {0x24, 164},    {0x80, 0xF12D},
        {0x81, 0xF1E5}, {0x8F, 0xF128}, {0x91, 241},    {0x92, 225},    {0x9B, 162},    {0x9E, 0xEF90},
        {0x9F, 0xEE54}, {0xA9, 0xEE6A}, {0xAB, 0xF071}, {0xB0, 0xEE60}, {0xB3, 0xEFE4}, {0xB4, 0x2829},
        {0xBF, 0x2824}, {0xC4, 0xEFE5}, {0xC6, 0x285A}, {0xD8, 0x286C}, {0xDB, 0xEEB9}, {0xDF, 0xEEBD},
        {0xE0, 0x2661}, {0xE1, 251},    {0xEC, 0x216C}, {0xEF, 0xEF56}, {0xF4, 0xEEED}, {0xFA, 0x22F0},
        {0xFB, 0x22F6}, {0xFC, 0xFDA8}, {0xFD, 178},    {0xFE, 0xEF66},
    };
    for (int c = 0; c < 256; ++c) {
        int want = (c >= 0x20 && c <= 0x7E) ? c : -1;
        for (auto [ch, row] : rows)
            if (ch == c) want = row;
        if (c >= 0x80 && want == -1 && c != 0xFF) continue;  // the rows between, checked below
        EXPECT_EQ(rdx::lookUpCharacter437(c), want) << std::hex << c;
    }
    // Every byte from 0x80 to 0xFE has a row, 0xFF none.
    for (int c = 0x80; c < 0xFF; ++c) EXPECT_GE(rdx::lookUpCharacter437(c), 0) << std::hex << c;
    for (int c : {-1, 0x100, 0xFFFF}) EXPECT_EQ(rdx::lookUpCharacter437(c), -1) << c;
}

TEST_F(RdxEncoder, PaletteAndLanguages) {
    using namespace rdx;
    const std::vector<std::tuple<int, int, int, int>> colours = {
        {255, 0, 0, 23}, {255, 255, 0, 2}, {0, 0, 255, 57}, {255, 255, 255, 107}, {0, 0, 0, 106},
        {65535, 65535, 65535, 107}, {65535, 0, 0, 23}, {-5, 0, 0, 106},
    };
    for (auto [r, g, b, row] : colours) {
        const RdxLab got = convertRgbToPalette(r, g, b), want = paletteRow(row);
        EXPECT_TRUE(got.l == want.l && got.a == want.a && got.b == want.b) << r << " " << g << " " << b;
    }
    // The (L, a, b) before the search, with truncation towards zero.
    EXPECT_EQ(nearestPaletteColour(2530, 5000, 2500), 23);
    EXPECT_EQ(nearestPaletteColour(630, 0, -4999), 57);
    EXPECT_EQ(nearestPaletteColour(2246, 4032, 1864), 23);

    const std::vector<std::pair<int, int>> languages = {
        {1028, 12}, {1041, 12}, {1042, 12}, {1054, 12}, {2052, 12}, {1030, 7}, {1031, 3}, {2055, 3},
        {1034, 10}, {2058, 10}, {1035, 9},  {1036, 2},  {2060, 2},  {4108, 2}, {1040, 5}, {2064, 5},
        {1043, 6},  {2067, 6},  {1044, 8},  {2068, 8},  {1046, 11}, {2070, 11}, {1053, 4}, {2057, 1},
        {3084, 13}, {1033, 0},  {0, 0},     {65535, 0},
    };
    for (auto [id, code] : languages) EXPECT_EQ(languageCodeFor(id), code) << id;

    const std::vector<std::pair<const char*, int>> fonts = {
        {"Times New Roman", 0}, {"Helvetica-Narrow", 19}, {"Arial", 0}, {"Courier New", 2}, {"Swiss 721", 21},
        {"Century Gothic", 36}, {"NewCenturySchlbk", 33}, {"AvantGarde", 1}, {"helvetica", 0}, {"", 0},
    };
    for (auto [name, number] : fonts) EXPECT_EQ(fontNumberFor(name), number) << name;
}

TEST_F(RdxText, Documents) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> want;  // hex pieces of the file
        std::vector<std::string> absent;
    };
    const std::string end = rec(TOKEN_HARD_NEW_LINE);
    const std::string a3000(3000, 'a');
    const std::vector<Case> cases = {
        {"one character",
         "x",
         {"8f075244582f352e3000ff01ff1fff1aff1c80038a2e0900f01cf01af01fff06ff0dff17c1020264031810ff5b00c20101d45f00"
          "f017f00dff0fff1210005200f012ff0a5213f00a80017800f00ff006f0018f06454e44524458"},
         {}},
        {"an empty document has no section", "", {"ff06f006"}, {"ff0d"}},
        {"3000 bytes in one record, the next in another", a3000 + "b", {"f1000bb8", "80016200f00f"}, {}},
        {"a switch that does not fit flushes first", std::string(2999, 'a') + "\x80",
         {"f1000bb7", "8003fff12d00"}, {}},
        {"a leading paragraph end is a record of its own", end + "x", {"80011d00", "80017800"}, {}},
        {"bold off and on again writes nothing", rec(TOKEN_BOLD_ON) + rec(TOKEN_BOLD_OFF) + "x",
         {"ff0a5213f00a"}, {"5607"}},
        {"double underline", rec(TOKEN_DOUBLE_UNDERLINE_ON) + "x", {"ff0a52135302f00a"}, {}},
        {"underline style 3 gives 2", rec(TOKEN_UNDERLINE_MODE, fieldsOf({"0", "3"})) + rec(TOKEN_UNDERLINE_ON) + "x",
         {"ff0a52135302f00a"}, {}},
        {"a pitch of 10 is 240 twips, no name is font 0", rec(TOKEN_FONT, fieldsOf({"0", "0", "10"})) + "x",
         {"f01280017800"}, {"ff0a"}},
        {"a pitch of 20", rec(TOKEN_FONT, fieldsOf({"0", "0", "20"})) + "x", {"ff0a5506f00a"}, {}},
        {"a size field replaces the pitch", rec(TOKEN_FONT, fieldsOf({"0", "0", "20", "0", "", "Courier"})) + "x",
         {"ff0a52025500f00a"}, {}},
        {"a font name ended by RS", ESC + GS + letters(TOKEN_FONT) + fieldsOf({"0", "0", "0", "0", "200"}) + "Swiss" +
                                       RS + "x",
         {"ff0a5215550af00a80017800"}, {}},
        {"default colours after red", rec(TOKEN_COLOUR, fieldsOf({"0", "255", "0", "0"})) + "x" +
                                          rec(TOKEN_DEFAULT_COLOUR) + "y",
         {"c40308c60fc00748", "ff0ac403000000000000f00a"}, {}},
        {"half-bright flags", rec(TOKEN_COLOUR, fieldsOf({"12"})) + "x", {"c403"}, {}},
        {"stops in order, each position once, none from 32000 or below a point",
         rec(TOKEN_EXTENDED_TAB_MAP, tabMap("20") + fieldsOf({"5", "2880", "1440", "2880", "32000", "10"})) + "x",
         {"c10200008120f012"}, {}},
        {"a stop left of the margin stands at it",
         rec(TOKEN_MARGINS, fieldsOf({"0", "0", "20", "75", "2880", "10800"})) +
             rec(TOKEN_EXTENDED_TAB_MAP, tabMap("00") + fieldsOf({"2", "1440", "4320"})) + "x",
         {"c10280000120f012"}, {}},
        {"indents from the measured line, reset by the paragraph end",
         rec(TOKEN_PARAGRAPH_INDENTS, fieldsOf({"0", "0", "2880", "2160"})) + "x" + end + "y",
         {"f2400024f012", "ff125200f2400000f012"}, {}},
        {"a first line right of the others: its first tab is code 137",
         rec(TOKEN_PARAGRAPH_INDENTS, fieldsOf({"0", "0", "1440", "2880"})) + rec(TOKEN_TAB) + "x" + rec(TOKEN_TAB),
         {"8003897809"}, {}},
        {"a right indent, and the margins record it swallows",
         rec(TOKEN_RIGHT_INDENT, fieldsOf({"0", "720"})) + rec(TOKEN_MARGINS, fieldsOf({"0", "0", "20", "75"})) + "x",
         {"f2410024f012"}, {"f242"}},
        {"keep and alignment", rec(TOKEN_KEEP_TOGETHER_ON) + rec(TOKEN_CENTRE, fieldsOf({"0"})) + "x",
         {"ff1253015200f012"}, {}},
        {"flush right with another value is a tab", rec(TOKEN_FLUSH_RIGHT, fieldsOf({"3"})) + "x",
         {"80020978"}, {}},
        {"space before and after", rec(TOKEN_SPACE_BEFORE, fieldsOf({"240", "1"})) + end +
                                       rec(TOKEN_SPACE_AFTER, fieldsOf({"120", "0"})) + "x",
         {"f2420006f243000c"}, {"80011d00"}},
        {"a line height in twips", rec(TOKEN_LINE_HEIGHT_IN_TWIPS, fieldsOf({"480"})) + "x", {"f2440018"}, {}},
        {"a larger font ahead sets the line spacing",
         "x" + end + "y" + rec(TOKEN_FONT, fieldsOf({"0", "0", "0", "0", "480", "Times"})) + "z" + end,
         {"f2440018"}, {}},
        {"page length, top and bottom margins",
         rec(TOKEN_PAGE_LENGTH, fieldsOf({"0", "0", "66", "0", "20160"})) +
             rec(TOKEN_TOP_MARGIN, fieldsOf({"0", "3"})) + rec(TOKEN_BOTTOM_MARGIN, fieldsOf({"0", "2000"})) +
             "x",
         {"c102026403f0", "f2400024f2410064"}, {}},
        {"columns off after on", rec(TOKEN_COLUMN_DEFINITION, fieldsOf({"2", "2", "0", "30", "0", "35", "65", "0"})) +
                                     rec(TOKEN_COLUMNS_ON) + "x" + rec(TOKEN_COLUMNS_OFF) + "y",
         {"5102c20200d800d810ff5b00f2450024", "5000", "5101c20101d4"}, {}},
        {"a column break", "x" + rec(TOKEN_COLUMN_BREAK_NEXT_CELL) + "y", {"f00fc10200000000ff0f"}, {}},
        {"a soft hyphen at a page end", "x" + rec(TOKEN_SOFT_HYPHEN_AT_PAGE_END) + "y",
         {"800478ffef23", "8003ff001d00", "f00f5000ff0f"}, {}},
        {"a repeat mark of kind 64 skips to its end",
         "a" + rec(TOKEN_REPEAT_MARK_BEGIN, fieldsOf({"40"})) + "lost" + rec(TOKEN_REPEAT_MARK_END, fieldsOf({"0"})) +
             "b",
         {"80026162"}, {}},
    };
    for (const Case& c : cases) {
        const std::string got = convert(c.input);
        for (const std::string& h : c.want) EXPECT_NE(got.find(h), std::string::npos) << c.name << ": " << h << " in " << got;
        for (const std::string& h : c.absent) EXPECT_EQ(got.find(h), std::string::npos) << c.name << ": " << h;
        EXPECT_EQ(rdx::rdxWriter.resultCode, 0) << c.name;
    }
}

// ---- frames, notes and pictures -----------------------------------------------------------------

TEST_F(RdxWriter, FormattingStateBlocks) {
    using namespace rdx;
    start();
    initTextState();
    const int stack = createVirtualBuffer(16);  // small: the blocks spill
    ASSERT_GE(stack, 0);
    const RdxProperties before = pendingProperties();
    const uint32_t mask = rdxWriter.changeMask;
    saveCharacterState(stack);
    saveParagraphState(stack);
    pushPendingBlock(stack);
    // The interruption changes the pending values; the pop brings them back.
    setPendingValue(PROP_SIZE, 480);
    setPendingValue(PROP_ALIGNMENT, 3);
    popPendingBlock(stack);
    EXPECT_EQ(pendingProperties().size, before.size);
    EXPECT_EQ(pendingProperties().alignment, before.alignment);
    EXPECT_EQ(rdxWriter.changeMask, mask);
    restoreParagraphState(stack);
    restoreCharacterState(stack);
    EXPECT_FALSE(charactersChanged()) << "a restore writes nothing and leaves nothing changed";
    EXPECT_EQ(getVirtualBufferSize(stack), 0u);
    // A frame block where the character block should be.
    const uint8_t frame[62] = {};
    pushSaveBlock(stack, {'3', const_cast<uint8_t*>(frame), sizeof frame});
    EXPECT_EXIT(restoreCharacterState(stack), ::testing::ExitedWithCode(16), "") << "marker mismatch";
}
