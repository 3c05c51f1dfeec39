// Record writers, token codes, field readers, skips and look-ahead.
#include <algorithm>
#include <functional>
#include <vector>

#include "docstream/vocabulary.h"
#include "fixture.h"
#include "kernel/progress.h"
#include "kernel/vbuf.h"

using namespace doctest;

namespace {

struct WriterCase {
    const char* what;
    std::function<void()> write;
    std::string bytes;
};

}  // namespace

TEST_F(docstream, WritersPutTheirBytes) {
    const std::vector<WriterCase> cases = {
        {"decimal 0", [] { putDecimalField(0); }, "0" + US},
        {"decimal 65535", [] { putDecimalField(65535); }, "65535" + US},
        {"decimal 10", [] { putDecimalField(10); }, "10" + US},
        {"decimal 10000", [] { putDecimalField(10000); }, "10000" + US},
        {"decimal 9", [] { putDecimalField(9); }, "9" + US},
        {"decimal without US", [] { putDecimal(307); }, "307"},
        {"long 4294967295", [] { putLongDecimalField(4294967295u); }, "4294967295" + US},
        {"long 0", [] { putLongDecimalField(0); }, "0" + US},
        {"long 1000000000", [] { putLongDecimalField(1000000000u); }, "1000000000" + US},
        {"long 65536", [] { putLongDecimalField(65536); }, "65536" + US},
        {"hex byte, low byte only", [] { putHexByteField(0x1A5, 1); }, "A5" + US},
        {"hex byte without US", [] { putHexByteField(0x0F, 0); }, "0F"},
        {"hex byte, one-argument form", [] { putHexByteField(0xC3); }, "C3" + US},
        {"hex pairs", [] { putHexByteField(0x00, 0), putHexByteField(0xFF, 0), putByte(0x1F); }, "00FF" + US},
        {"hex word", [] { putHexWordField(0xBEEF); }, "BEEF" + US},
        {"hex word, leading zeros", [] { putHexWordField(0x0001); }, "0001" + US},
        {"hex word, second entry", [] { putHexWordFieldAlt(0xA0B0); }, "A0B0" + US},
        {"hex digit, low nibble", [] { putHexDigit(0x1C); }, "C"},
        {"hex byte, no US", [] { putHexByte(0x7E); }, "7E"},
        {"empty record", [] { putEmptyRecord(TOKEN_HARD_NEW_LINE); }, rec(TOKEN_HARD_NEW_LINE)},
        {"record with fields",
         [] { beginRecord(TOKEN_TAB), putDecimalField(3), endRecord(); },
         ESC + GS + letters(TOKEN_TAB) + "3" + US + RS},
        // Bits 10-15 of 0xFFFF index past the alphabet: the third character is NUL.
        {"spilled code", [] { putTokenChars(0xFFFF); }, std::string("44\0", 3)},
    };
    for (const WriterCase& c : cases) {
        feed("");
        c.write();
        EXPECT_EQ(shown(output()), shown(c.bytes)) << c.what;
    }
}

TEST_F(docstream, PackTokenCodeInSixteenBits) {
    const struct {
        std::string characters;
        TokenCode code;
    } cases[] = {
        {"AB ", 0x0041},
        {"AA0", 1 | 1 << 5 | 27 << 10},
        {"ZZZ", 26 | 26 << 5 | 26 << 10},
        {"AA9", static_cast<TokenCode>(1 | 1 << 5 | 36 << 10)},
        {"ABa", static_cast<TokenCode>(1 | 2 << 5 | 37 << 10)},            // not in the alphabet
        {std::string("AB\0", 3), static_cast<TokenCode>(1 | 2 << 5 | 37 << 10)},
        {"?AB", 0xFFFF},                                                    // -1 spills into every bit
        {std::string("\0AB", 3), 0xFFC0 | 1 << 5 | 2 << 10},
        {"\xff\xff\xff", static_cast<TokenCode>(0xBF | (0xBF << 5) | (37 << 10))},
    };
    for (const auto& c : cases) EXPECT_EQ(packTokenCode(c.characters.data()), c.code) << shown(c.characters);
}

TEST_F(docstream, UnpackGivesTheLettersBackForEveryKind) {
    for (const RecordKind& r : recordVocabulary) {
        EXPECT_EQ(packTokenCode(r.letters), r.code) << r.role;
        EXPECT_STREQ(unpackTokenCode(r.code), r.letters) << r.role;
        EXPECT_EQ(findRecordKind(r.code), &r) << r.role;
    }
    EXPECT_STREQ(unpackTokenCode(packTokenCode("AB ")), "AB ");
    EXPECT_STREQ(unpackTokenCode(packTokenCode("AA0")), "AA0");
    // Third-character indexes from 37 to 63 give NUL, never a byte past the alphabet.
    for (unsigned k = 37; k < 64; ++k) EXPECT_STREQ(unpackTokenCode(static_cast<TokenCode>(1 | 2 << 5 | k << 10)), "AB");
}

TEST_F(docstream, UnpackSlotsRotateOverSixteenCalls) {
    const std::string tab = letters(TOKEN_TAB), snl = letters(TOKEN_SOFT_NEW_LINE);
    const char* first = unpackTokenCode(TOKEN_TAB);
    for (int i = 1; i < 16; ++i) EXPECT_NE(unpackTokenCode(TOKEN_HARD_NEW_LINE), first);
    EXPECT_EQ(first, tab) << "valid for 15 further calls";
    EXPECT_EQ(unpackTokenCode(TOKEN_SOFT_NEW_LINE), first) << "the 17th call reuses the first slot";
    EXPECT_EQ(first, snl);
}

TEST_F(docstream, ReadHexField) {
    checkReads("readHexField", readerOf(readHexField), {
                                   {"7FFF" + RS, 0x7FFF, RS},
                                   {"8000" + RS, -1, RS},
                                   {"8000" + US + "x", 0x8000, "x"},
                                   {US, 0, ""},
                                   {"G1" + US, 1, ""},
                                   {"fF" + US, 0xFF, ""},
                                   {"FFFF" + US, 0xFFFF, ""},
                                   {"12345" + US, 0x2345, ""},  // kept in 16 bits
                                   {RS, -1, RS},
                                   {"0" + RS, -1, RS},
                                   {"12", 0x12, ""},
                                   {"9000", -1, ""},
                                   {"", -1, ""},
                               });
}

TEST_F(docstream, ReadHexByte) {
    checkReads("readHexByte", readerOf(readHexByte), {
                                  {"4F41", 0x4F, "41"},
                                  {US, -1, ""},
                                  {"A" + US + "x", 0x0A, "x"},
                                  {"A" + RS, 0x0A, RS},
                                  {RS, -1, RS},
                                  {"G5", 5, ""},   // a non-digit still makes the result 0
                                  {"xy", 0, ""},
                                  {"A", -1, ""},
                                  {"", -1, ""},
                              });
}

TEST_F(docstream, ReadDecimalField) {
    checkReads("readDecimalField", readerOf(readDecimalField), {
                                       {"0" + RS, 0, RS},
                                       {RS, -1, RS},
                                       {"65535" + US, 65535, ""},
                                       {"65536" + US, 0, ""},  // kept in 16 bits
                                       {US + "5", 0, "5"},
                                       {"1a2" + US, 12, ""},
                                       {"40000" + RS, 40000, RS},
                                       {"12", 12, ""},
                                       {"40000", -1, ""},  // at the end: above 0 as a signed number
                                       {"0", -1, ""},
                                       {"", -1, ""},
                                   });
}

// The field and the skip in one read as the two calls: the same answer, the
// same bytes left, reads counted and progress, whether the record's end is in
// the loaded block, beyond it, or behind a pushed-back byte.
TEST_F(docstream, ReadLastDecimalFieldReadsAsTheFieldAndTheSkip) {
    const std::string inputs[] = {
        RS + "a", "12" + RS + "a", "1x2" + RS, "40000" + RS + "b", "7" + US + "8" + US + RS + "c",
        US + ESC + GS + "TAB" + RS + RS + "d", "5" + US + "6", "99", "", "65536" + RS,
    };
    struct Taken {
        int result;
        std::string left;
        uint32_t reads;
        uint16_t units;
    };
    for (const std::string& input : inputs) {
        for (uint32_t block : {1u, 2u, 3u, 4096u}) {
            for (bool pushed : {false, true}) {
                auto run = [&](bool fused) {
                    feed("z" + input, block);
                    startProgress(1000, 0);
                    getByte();
                    if (pushed) ungetByte('z'), getByte();
                    Taken t;
                    if (fused) {
                        t.result = readLastDecimalField();
                    } else {
                        t.result = readDecimalField();
                        skipRestOfRecord();
                    }
                    t.reads = getReadCount();
                    t.units = progressDisplay.unitCount;
                    t.left = rest();
                    return t;
                };
                const Taken a = run(true), b = run(false);
                SCOPED_TRACE(shown(input) + " in blocks of " + std::to_string(block) + (pushed ? ", pushed back" : ""));
                EXPECT_EQ(a.result, b.result);
                EXPECT_EQ(shown(a.left), shown(b.left));
                EXPECT_EQ(a.reads, b.reads);
                EXPECT_EQ(a.units, b.units);
            }
        }
    }
}

TEST_F(docstream, ReadLongDecimalField) {
    checkReads("readLongDecimalField", readerOf(readLongDecimalField), {
                                           {"0" + RS, -1, RS},
                                           {"00" + RS, -1, RS},
                                           {"4294967295" + US, 4294967295LL, ""},
                                           {"4294967296" + US, 0, ""},  // kept in 32 bits
                                           {US, 0, ""},
                                           {"5" + RS, 5, RS},
                                           {"7", 7, ""},
                                           {"", -1, ""},
                                       });
}

TEST_F(docstream, ReadCharField) {
    checkReads("readCharField", readerOf(readCharField), {
                                    {"x" + US + "y", 'x', "y"},
                                    {US, 0, ""},
                                    {"ab" + US, 'b', ""},
                                    {"a" + ESC + GS + "QQX1" + US + RS + US, '.', ""},
                                    {"a" + ESC + GS + "QQX" + RS + "b" + US, 'b', ""},
                                    {RS, -1, RS},
                                    {"a" + RS, -1, RS},
                                    {"a", -1, ""},
                                });
}

TEST_F(docstream, ReadTextFieldKeepsTheFirstBytes) {
    const struct {
        std::string input;
        size_t size;
        int end;
        std::string text, left;
    } cases[] = {
        {"abc" + US + "x", 4, 0x1F, "abc", "x"},
        {"abcdefg" + US, 4, 0x1F, "abcd", ""},
        {"a" + ESC + "b" + RS + "x", 4, 0x1E, "ab", "x"},  // RS is not pushed back
        {"ab", 4, -1, "ab", ""},
        {"abc" + US, 0, 0x1F, "", ""},
        {std::string(1 << 20, 'm') + US + "x", 7, 0x1F, "mmmmmmm", "x"},
    };
    for (const auto& c : cases) {
        feed(c.input);
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(readTextField(buffer, c.size), c.end);
        EXPECT_STREQ(buffer, c.text.c_str());
        EXPECT_EQ(buffer[c.size + 1], '#') << "nothing past size + 1 bytes";
        EXPECT_EQ(rest(), c.left);
    }
}

TEST_F(docstream, NumberFieldsWrapOverLongRuns) {
    feed(std::string(69995, '0') + "65535" + US + std::string(70000, '9') + US + RS);
    EXPECT_EQ(readDecimalField(), 65535);
    uint16_t wrapped = 0;
    for (int i = 0; i < 70000; ++i) wrapped = static_cast<uint16_t>(wrapped * 10 + 9);
    EXPECT_EQ(readDecimalField(), wrapped);
    EXPECT_EQ(rest(), RS);
}

// A text run is every byte from 0x20 up (0x80 and above included) before the
// first control byte or the block's end, and stops short of a progress step:
// runs of every length around the widths it is scanned in.
TEST_F(docstream, TakeTextRunStopsAtTheFirstControlByteOrProgressStep) {
    const uint8_t fill[] = {'a', 0x20, 0x7F, 0x80, 0xA0, 0xFF, '~', 0x9B};
    for (uint32_t length = 0; length <= 40; ++length) {
        for (const int stop : {0x00, DOC_ESC, DOC_US, -1}) {
            for (const uint32_t total : {100000000u, 1000u}) {
                std::string input;
                for (uint32_t i = 0; i < length; ++i) input += static_cast<char>(fill[(i * 5 + length) % sizeof fill]);
                if (stop >= 0) input += static_cast<char>(stop);
                input += "tail";
                feed(input);
                startProgress(total, 0);
                const uint32_t room = progressDisplay.unitsPerPercent - 1u;
                const uint32_t expected = std::min(stop >= 0 ? length : length + 4, room);
                const uint8_t* at = nullptr;
                SCOPED_TRACE(std::to_string(length) + " bytes, stop " + std::to_string(stop) + ", total " +
                             std::to_string(total));
                EXPECT_EQ(takeTextRun(&at), expected);
                if (expected > 0) {
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at), expected), input.substr(0, expected));
                }
                EXPECT_EQ(progressDisplay.unitCount, expected);
                EXPECT_EQ(shown(rest()), shown(input.substr(expected)));
            }
        }
    }
}

TEST_F(docstream, Skips) {
    const std::string nested = ESC + GS + "QQX3" + US + RS;
    const struct {
        const char* what;
        std::string input;
        std::function<void()> skip;
        std::string left;
    } cases[] = {
        {"rest of record, nested", "12" + US + nested + US + RS + "REST", [] { skipRestOfRecord(); }, "REST"},
        {"rest of record, unclosed", "1" + ESC + ESC + RS, [] { skipRestOfRecord(); }, ""},
        {"to the record end, nesting not counted", "12" + US + nested + "2" + RS, [] { skipToRecordEnd(); },
         "2" + RS},
        {"past token", "ab" + GS + "TAX" + GS + letters(TOKEN_TAB) + "1" + nested + RS + "REST",
         [] { skipPastToken(TOKEN_TAB); }, "REST"},
        // The GS that breaks the first match is consumed and not looked at again.
        {"past token, breaking GS", GS + letters(TOKEN_TAB).substr(0, 2) + GS + letters(TOKEN_TAB) + RS + "x",
         [] { skipPastToken(TOKEN_TAB); }, ""},
        {"past token, not there", "abc" + GS, [] { skipPastToken(TOKEN_TAB); }, ""},
    };
    for (const auto& c : cases) {
        feed(c.input);
        c.skip();
        EXPECT_EQ(shown(rest()), shown(c.left)) << c.what;
    }
}

TEST_F(docstream, SkipRestOfRecordOverDeepNesting) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += ESC + GS + "QQZ";
    feed(deep + "9" + US);
    EXPECT_EQ(skipRestOfRecord(), 0);
    EXPECT_EQ(getByte(), -1);
}

TEST_F(docstream, LookAheadLeavesTheStreamAsItWas) {
    const std::string tab = letters(TOKEN_TAB);
    const struct {
        const char* what;
        int (*peek)(TokenCode);
        std::string input;
        int result;
    } cases[] = {
        {"next", peekNextToken, ESC + GS + tab + RS, 0},
        {"next after a text byte", peekNextToken, "x" + GS + tab, 0},
        {"next, other token", peekNextToken, ESC + GS + "TAX" + RS, -1},
        {"next, four bytes left", peekNextToken, ESC + GS + tab.substr(0, 2), -1},
        {"next, nothing left", peekNextToken, "", -1},
        {"ahead", peekTokenAhead, "abc" + ESC + GS + tab + RS, 0},
        {"ahead, ESC as 26th byte", peekTokenAhead, std::string(25, 'x') + ESC + GS + tab, 0},
        {"ahead, ESC as 27th byte", peekTokenAhead, std::string(26, 'x') + ESC + GS + tab, -1},
        {"ahead, first ESC without GS", peekTokenAhead, "a" + ESC + "x" + ESC + GS + tab, -1},
        {"ahead, end inside the window", peekTokenAhead, "ab" + ESC + GS + tab.substr(0, 2), -1},
        {"ahead, nothing left", peekTokenAhead, "", -1},
        {"ahead, no ESC", peekTokenAhead, std::string(40, 'y'), -1},
    };
    for (const auto& c : cases) {
        feed(c.input);
        EXPECT_EQ(c.peek(TOKEN_TAB), c.result) << c.what;
        EXPECT_EQ(shown(rest()), shown(c.input)) << c.what;
    }
}

TEST_F(docstream, AcceptToken) {
    const std::string tab = letters(TOKEN_TAB);
    checkReads("acceptToken", [] { return acceptToken(TOKEN_TAB); }, {
                     {ESC + GS + tab + "1" + US + ESC + GS + "QQX" + RS + RS + "REST", 0, "REST"},
                     {ESC + GS + "TAX" + RS + "R", -1, ESC + GS + "TAX" + RS + "R"},
                     {ESC + "XYZ", -1, ESC + "XYZ"},
                     {"abc", -1, "abc"},
                     {ESC, -1, ESC},
                     {ESC + GS + tab.substr(0, 2), -1, ""},  // cut inside the characters
                 });
}

TEST_F(docstream, ReadDocumentId) {
    const std::string id = letters(TOKEN_DOCUMENT_IDENTIFICATION);
    const struct {
        std::string input;
        uint16_t documentId;
        std::string left;
    } cases[] = {
        {rec(TOKEN_DOCUMENT_IDENTIFICATION, "41" + US + "7" + US) + "REST", 41, "REST"},
        {rec(TOKEN_DOCUMENT_IDENTIFICATION, "0" + US) + "x", 0, "x"},
        {rec(TOKEN_DOCUMENT_IDENTIFICATION, "40000" + US) + "x", 0, "x"},
        {ESC + "x" + id + "902" + US + RS, 902, ""},  // the GS is not checked
        {rec(TOKEN_TAB) + "x", 0, rec(TOKEN_TAB) + "x"},
        {"text", 0, "text"},
        {ESC + GS + id.substr(0, 2), 0, ESC + GS + id.substr(0, 2)},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        feed(c.input);
        docStream.documentId = 99;
        EXPECT_EQ(readDocumentId(), 0);
        EXPECT_EQ(docStream.documentId, c.documentId) << shown(c.input);
        EXPECT_EQ(shown(rest()), shown(c.left));
    }
}

TEST_F(docstream, ReadNextTokenCode) {
    const struct {
        std::string input;
        TokenCode code;
        std::string buffer, left;
    } cases[] = {
        {"ab" + rec(TOKEN_TAB, "1" + US), TOKEN_TAB, letters(TOKEN_TAB), "1" + US + RS},
        {ESC + "?" + "?AB" + RS, 0xFFFF, "?AB", RS},
        {"no record", NO_TOKEN, "", ""},
        {"x" + ESC + GS + "TA", NO_TOKEN, "", ""},
    };
    for (const auto& c : cases) {
        feed(c.input);
        char buffer[4] = {'#', '#', '#', '#'};
        EXPECT_EQ(readNextTokenCode(buffer), c.code) << shown(c.input);
        EXPECT_STREQ(buffer, c.buffer.c_str());
        EXPECT_EQ(shown(rest()), shown(c.left));
    }
}

TEST_F(docstream, SourceVariantsHaveTheirOwnRules) {
    const struct {
        std::string input;
        int (*read)(int);
        int result;
        std::string left;
    } cases[] = {
        {US + "x", readDecimalFieldFrom, -1, "x"},  // empty and ended by US
        {"12" + US, readDecimalFieldFrom, 12, ""},
        {"12" + RS, readDecimalFieldFrom, 12, RS},
        {"0", readDecimalFieldFrom, 0, ""},
        {"", readDecimalFieldFrom, -1, ""},
        {US, readHexFieldFrom, 0, ""},
        {RS, readHexFieldFrom, -1, RS},
        {"8000" + RS, readHexFieldFrom, 0x8000, RS},  // no signed test
        {"0" + RS, readHexFieldFrom, 0, RS},
        {"1" + US + ESC + GS + "QQX" + RS + RS + "REST", skipRestOfRecordFrom, 0, "REST"},
    };
    for (const auto& c : cases) {
        // From the conversion stream.
        feed(c.input);
        EXPECT_EQ(c.read(-1), c.result) << "stream: " << shown(c.input);
        EXPECT_EQ(shown(rest()), shown(c.left));
        // From a virtual buffer read as a queue.
        const int queue = createVirtualBuffer(256);
        ASSERT_GE(queue, 0);
        for (unsigned char b : c.input) pushVirtualByte(b, queue);
        EXPECT_EQ(c.read(queue), c.result) << "queue: " << shown(c.input);
        std::string left;
        for (int b; (b = readVirtualByte(queue)) >= 0;) left += static_cast<char>(b);
        EXPECT_EQ(shown(left), shown(c.left));
        deleteVirtualBuffer(queue);
    }
    feed("0" + RS + "4294967295" + US);
    EXPECT_EQ(readLongDecimalFieldFrom(-1), 0);
    EXPECT_EQ(getByte(), 0x1E);
    EXPECT_EQ(readLongDecimalFieldFrom(-1), 4294967295LL);
    EXPECT_EQ(readLongDecimalFieldFrom(-1), -1);
}

TEST_F(docstream, FixedLettersStayAsTheFormatsNeedThem) {
    const struct {
        TokenCode code;
        const char* letters;
    } fixed[] = {
        {TOKEN_TAB, "TAB"},           {TOKEN_HARD_NEW_LINE, "HNL"},   {TOKEN_SOFT_NEW_LINE, "SNL"},
        {TOKEN_COLUMNS_OFF, "ECM"},   {TOKEN_END_OF_MARKED_TEXT, "EMT"}, {TOKEN_PICTURE, "PCT"},
        {TOKEN_HEADER_FOOTER_END, "HFX"}, {TOKEN_DATABASE_HEADER, "BFB"}, {TOKEN_SOFT_PAGE_BREAK, "SNP"},
        {TOKEN_ALL_ATTRIBUTES_OFF, "NML"}, {TOKEN_SUPERSCRIPT_ON, "SPS"}, {TOKEN_SUPERSCRIPT_OFF, "EPS"},
        {TOKEN_MARGINS, "RSM"},       {TOKEN_NOTE_START, "FNT"},      {TOKEN_HEADER_START, "HF1"},
        {TOKEN_FOOTER_START, "HF2"},
    };
    for (const auto& f : fixed) {
        const RecordKind* kind = findRecordKind(f.code);
        ASSERT_NE(kind, nullptr) << f.letters;
        EXPECT_STREQ(kind->letters, f.letters);
        EXPECT_TRUE(kind->fixed) << f.letters;
    }
}
