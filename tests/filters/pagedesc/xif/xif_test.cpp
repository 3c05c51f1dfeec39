// The tagged-record codec in both directions (bytes, counts, reals, record
// codes, hostile headers) and the XIF writer run in-process on small
// intermediates, its tables and its YES colours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "filters/pagedesc/xif/xif.h"
#include "filters/pagedesc/xifrecord/xifrecord.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "kernel/vbuf.h"
#include "tests/file_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the encoder has written, through the sink that SetUp installs. Encoder tests compare it
// directly; the round-trip tests hand it to decodeFrom() and read it back with next(). It lies
// outside the codec, so resetting the codec leaves the bytes here while the codec's own count
// starts again.
Bytes captured;
void capture(uint8_t b) { captured.push_back(b); }

// The codec is global state, so the fixture resets it around each test and creates a new group
// stack each time. Encoding needs the sink and decoding the byte source; decodeFrom() switches
// from the first to the second.
class TaggedCodec : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        resetTaggedCodec();
        captured.clear();
        createGroupStack();
        setTaggedByteSink(capture);
    }
    void TearDown() override {
        resetTaggedCodec();
        resetKernelState();
    }
    // Makes the bytes the decoder's input, from a fresh count and group 0.
    void decodeFrom(const Bytes& bytes) {
        const int buffer = createVirtualBuffer(64);  // small: longer inputs spill
        // ASSERT macros return from the function they stand in, so this ends decodeFrom() but not
        // the test, and needs a void return type.
        ASSERT_GE(buffer, 0);
        pushVirtualBytes(buffer, bytes.data(), bytes.size());
        resetTaggedCodec();
        createGroupStack();
        // Set last, so that the reset above can't affect it; the first record is then read at
        // count 0, an even offset.
        setTaggedByteSource(buffer);
    }
    // A decoded header. The payload isn't part of it.
    struct Record {
        XifRecordCode code;
        uint16_t id, kind, count;
    };
    // Reads a header only. The caller has to read or skip the payload before the next call, or
    // payload bytes are taken for a header.
    Record next() {
        Record r{};
        r.code = readTaggedRecord(r.id, r.kind, r.count);
        return r;
    }
};

TEST_F(TaggedCodec, EncoderEdgeCases) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below can't capture; they reach the codec
        // through its global functions.
        void (*write)();
        Bytes bytes;
    } cases[] = {
        {"a 0x40 record after an odd count is padded", [] {
             // The odd count forces a 0x00 before the header. Kind 0x40 and id 5 then share the
             // byte 0x45.
             putTaggedByte(0x99);
             putTaggedHeader(5, TAGGED_BYTE_B, 3);
         }, {0x99, 0x00, 0x45, 0x03}},
        {"a long word array of two reals", [] {
             // The count is in words, so two reals count as 4.
             putTaggedByte(1);
             putTaggedHeader(84, TAGGED_LONG_WORDS, 4);
         }, {0x01, 0x00, 0xF6, 0x54, 0x00, 0x04}},
        {"a 32-bit value goes low word first", [] { putTaggedLong(720000); }, {0xFC, 0x80, 0x00, 0x0A}},
        {"reals of 1, -300 and 0", [] {
             // 1 is 0x3F800000 and -300 is 0xC3960000. With the low word first, the zero half
             // leads in both.
             putTaggedReal(1);
             putTaggedReal(-300);
             putTaggedReal(0);
         }, {0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0xC3, 0x96, 0, 0, 0, 0}},
        {"a real header carries its value", [] { putTaggedHeader(72, TAGGED_REAL, integerToReal(2)); },
         {0xF7, 72, 0x00, 0x00, 0x40, 0x00}},
        {"short kinds keep four bits of the id, one-byte kinds six", [] {
             // Id 0x1F is cut to 0xF, giving 0xCF, and 0x7F to 0x3F. The value 0x1FF is cut to its
             // low byte.
             putTaggedHeader(0x1F, TAGGED_SHORT_WORDS, 1);
             putTaggedWord(0xABCD);
             putTaggedHeader(0x7F, TAGGED_BYTE, 0x1FF);
         }, {0xCF, 0x01, 0xAB, 0xCD, 0x3F, 0xFF}},
        {"16-bit kinds: the value as a word", [] {
             // 0x12345 keeps its low 16 bits, 0x2345. The string length 300 is 0x012C, high byte
             // first.
             putTaggedHeader(66, TAGGED_WORD, 0x12345);
             putTaggedHeader(9, TAGGED_LONG_STRING, 300);
         }, {0xF2, 66, 0x23, 0x45, 0xF1, 9, 0x01, 0x2C}},
        {"groups nest and close by their own ids", [] {
             // endTaggedGroup() takes no id: the codec remembers the open groups and closes 12
             // before 11.
             beginTaggedGroup(11);
             beginTaggedGroup(12);
             endTaggedGroup();
             endTaggedGroup();
         }, {0xFF, 11, 0xFF, 12, 0xF0, 12, 0xF0, 11}},
        {"a kind outside the table writes nothing", [] {
             // The count is odd here, so the kind has to be checked before padding; otherwise a
             // stray 0x00 would follow the 0x07.
             putTaggedByte(7);
             EXPECT_EQ(putTaggedHeader(1, 0xE0, 0), -1);
             EXPECT_EQ(putTaggedHeader(1, 0x100, 0), -1);
         }, {0x07}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        // The pad depends on the byte count, so each case has to start from zero for its expected
        // bytes to hold.
        resetTaggedCodec();
        createGroupStack();
        setTaggedByteSink(capture);
        c.write();
        EXPECT_EQ(captured, c.bytes);
        // The count covers pad bytes as well as headers and values.
        EXPECT_EQ(taggedByteCount(), captured.size());
    }
}

TEST_F(TaggedCodec, AGroupEndWithoutGroupKeepsTheGroupAndRecordsTheStatus) {
    // Sets a current group without opening one, so the stack is empty while the group is 6.
    taggedCodec.currentGroup = 6;
    beginTaggedGroup(47);
    EXPECT_EQ(endTaggedGroup(), 6);
    EXPECT_EQ(taggedCodec.status, 0);
    // Nothing is left to close. The group stays 6, its end is still written as F0 06, and only the
    // status tells that something was wrong.
    EXPECT_EQ(endTaggedGroup(), 6);
    EXPECT_EQ(taggedCodec.status, TAGGED_STATUS_NO_GROUP);
    EXPECT_EQ(captured, (Bytes{0xFF, 47, 0xF0, 47, 0xF0, 6}));
}

TEST_F(TaggedCodec, TheCountCanBeSavedZeroedAndRestored) {
    putTaggedByte(1);
    const uint32_t saved = taggedByteCount();
    // From here the count no longer matches the bytes written. The pad follows the count's parity
    // alone, so the header goes right after the single byte 1.
    setTaggedByteCount(0);
    putTaggedHeader(2, TAGGED_BYTE, 9);  // even from the new start: no pad
    EXPECT_EQ(taggedByteCount(), 2u);
    // 1 saved plus the 2 written is 3, odd, hence the 0x00 before the next header.
    setTaggedByteCount(saved + 2);
    putTaggedHeader(3, TAGGED_BYTE, 9);  // odd again: padded
    EXPECT_EQ(captured, (Bytes{1, 0x02, 9, 0x00, 0x03, 9}));
}

TEST_F(TaggedCodec, CheckTaggedLengthForEveryKind) {
    struct Case {
        uint16_t kind;
        uint32_t count;
        // The count times the size of one value: 3 words are 6 bytes, 2 longs are 8. It is 0 for
        // kinds whose value is in the header.
        uint32_t valueBytes;  // written after the header
    } cases[] = {
        {TAGGED_BYTE, 0, 0},          {TAGGED_BYTE_B, 0, 0},         {TAGGED_SHORT_STRING, 5, 5},
        {TAGGED_SHORT_WORDS_A, 3, 6}, {TAGGED_SHORT_LONGS, 2, 8},     {TAGGED_SHORT_WORDS, 4, 8},
        {TAGGED_GROUP_END, 0, 0},     {TAGGED_LONG_STRING, 300, 300}, {TAGGED_WORD, 0, 0},
        {TAGGED_WORD_B, 0, 0},        {TAGGED_LONG, 0, 0},            {TAGGED_LONG_B, 0, 0},
        {TAGGED_LONG_WORDS, 7, 14},   {TAGGED_REAL, 0, 0},            {TAGGED_GROUP_BEGIN, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        putTaggedHeader(1, c.kind, c.count);
        // Stops one byte short of the full length. Written as i + 1 < n because n - 1 would wrap
        // around for a count of 0.
        for (uint32_t i = 0; i + 1 < c.valueBytes; ++i) putTaggedByte(0);
        // Kinds without values can't be short, so they answer 0 at once. The result is 1 for too
        // few bytes, 0 for the exact number and -1 for too many.
        EXPECT_EQ(checkTaggedLength(c.kind, c.count), c.valueBytes ? 1 : 0) << "one byte short";
        if (c.valueBytes) putTaggedByte(0);
        EXPECT_EQ(checkTaggedLength(c.kind, c.count), 0);
        putTaggedByte(0);
        EXPECT_EQ(checkTaggedLength(c.kind, c.count), -1) << "one byte over";
    }
    // A kind outside the table has no length to compare with, and 0x8000 sets it apart from the
    // three normal answers.
    EXPECT_EQ(checkTaggedLength(0xE0, 0), 0x8000);
}

TEST_F(TaggedCodec, DecoderEdgeCases) {
    // Group 172 and the remappings; the same elements in other groups.
    decodeFrom({0xFF, 172, 0xF6, 64, 0, 0, 0xF0, 0x99,               // 17264 in 172
                0xFF, 61, 0xF6, 64, 0, 0, 0xF2, 78, 0, 0, 0xF0, 61,   // 6164, 16078 in 61
                0xFF, 48, 0x45, 3, 0x42, 1, 0xC1, 0, 0x7F, 0, 0xF0, 48,  // 4705, 4802, 63
                0xFF, 165, 0x50, 0, 0xF7, 84, 0, 0, 0, 0, 0x40, 1, 0xF0, 1,  // 16016, 16084, 0
                0xE3, 0x00, 0x00, 0x00, 0xF0, 0x00});  // no kind, a filler, an end without group
    struct Want {
        XifRecordCode code;
        uint16_t kind;
    } want[] = {
        {17200, 0xFF}, {17264, 0xF6}, {17200, 0xF0},
        {6100, 0xFF}, {6164, 0xF6}, {16078, 0xF2}, {6100, 0xF0},
        {4800, 0xFF}, {4705, 0x40}, {4802, 0x40}, {4701, 0xC0}, {63, 0x40}, {4800, 0xF0},
        {16500, 0xFF}, {16016, 0x40}, {16084, 0xF7}, {0, 0x40}, {16500, 0xF0},
        {XIF_CODE_NO_KIND, 0xE3}, {XIF_CODE_FILLER, 0x00}, {0, 0xF0},
        {XIF_CODE_END, 0},
    };
    // Codes are normally group times 100 plus element, with some elements moved to another group's
    // range. A group's end takes its code from the group that is open, not from its id byte: F0 99
    // still closes 172 and gives 17200.
    for (const Want& w : want) {
        Record r = next();
        SCOPED_TRACE(w.code);
        EXPECT_EQ(r.code, w.code);
        EXPECT_EQ(r.kind, w.kind);
        // Begins, ends, fillers, unknown kinds and the end of input have no payload; skipping one
        // there would swallow the next record.
        if (r.kind != 0xFF && r.kind != 0xF0 && r.code != XIF_CODE_NO_KIND && r.code != XIF_CODE_FILLER &&
            r.code != XIF_CODE_END) {
            skipTaggedPayload(r.kind, r.count);
        }
        // The last F0 comes with no group open: it is reported through the status, and the group
        // stays 0.
        if (w.code == 0 && w.kind == 0xF0) {
            EXPECT_EQ(taggedCodec.status, TAGGED_STATUS_NO_GROUP);
            EXPECT_EQ(taggedCodec.currentGroup, 0);
        }
    }
    // The same mapping called directly. Element 78 gives 16078 in group 174 as it did in 61,
    // element 70 of group 173 gives 17270, and element 63 gives 63 even in group 255.
    EXPECT_EQ(taggedRecordCode(172, 64), 17264);
    EXPECT_EQ(taggedRecordCode(61, 64), 6164);
    EXPECT_EQ(taggedRecordCode(48, 5), 4705);
    EXPECT_EQ(taggedRecordCode(48, 2), 4802);
    EXPECT_EQ(taggedRecordCode(173, 70), 17270);
    EXPECT_EQ(taggedRecordCode(174, 78), 16078);
    EXPECT_EQ(taggedRecordCode(12, 22), 1222);
    EXPECT_EQ(taggedRecordCode(255, 63), 63);
}

TEST_F(TaggedCodec, RealsReadTruncatedAndOutOfRangeOnesSaturate) {
    auto bytesOf = [](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        // Low word first, each word high byte first: 1.0f, 0x3F800000, becomes 00 00 3F 80.
        return Bytes{uint8_t(bits >> 8), uint8_t(bits), uint8_t(bits >> 24), uint8_t(bits >> 16)};
    };
    struct Case {
        float value;
        // Fractions are cut toward zero and the range is symmetric, so -32768 reads as -32767. NaN
        // and values too small for a normal float read as 0.
        int16_t read;
    } cases[] = {
        {1.0f, 1}, {-300.0f, -300}, {1.5f, 1}, {-0.5f, 0}, {0.0f, 0}, {-0.0f, 0}, {1e-40f, 0},
        {32767.0f, 32767}, {32767.9f, 32767}, {-32767.5f, -32767}, {32768.0f, 32767}, {-32768.0f, -32767},
        {65536.0f, 32767}, {1e30f, 32767}, {-1e30f, -32767}, {INFINITY, 32767}, {-INFINITY, -32767},
        {NAN, 0}, {16384.25f, 16384}, {-2.0f, -2},
    };
    Bytes all;
    for (const Case& c : cases) {
        Bytes b = bytesOf(c.value);
        all.insert(all.end(), b.begin(), b.end());
    }
    decodeFrom(all);
    for (const Case& c : cases) EXPECT_EQ(readTaggedReal(), c.read) << c.value;
    // Saturating isn't an error, so the status stays clear after all the values.
    EXPECT_EQ(taggedCodec.status, 0);
}

TEST_F(TaggedCodec, EverySixteenBitIntegerRoundTripsAsAReal) {
    // The counter is 32 bits wide, as a 16-bit one could never pass 32767 and the loop wouldn't
    // end.
    for (int32_t v = -32768; v <= 32767; ++v) {
        const uint32_t bits = integerToReal(static_cast<int16_t>(v));
        float f;
        std::memcpy(&f, &bits, 4);
        // A float holds every 16-bit integer exactly, so the comparison needs no tolerance.
        ASSERT_EQ(f, static_cast<float>(v)) << v;
        putTaggedReal(static_cast<int16_t>(v));
    }
    decodeFrom(captured);
    for (int32_t v = -32768; v <= 32767; ++v)
        ASSERT_EQ(readTaggedReal(), v == -32768 ? -32767 : v) << v;
}

// Every kind with counts at the edges of its count field, encoded and read back.
TEST_F(TaggedCodec, RecordsRoundTripAcrossTheirCountWidths) {
    struct Case {
        uint16_t kind;
        uint32_t count;
        // Bytes per counted value; 0 marks kinds whose value is in the header and that have no
        // counted payload.
        uint32_t unit;
    } cases[] = {
        {TAGGED_SHORT_STRING, 0, 1},   {TAGGED_SHORT_STRING, 1, 1},     {TAGGED_SHORT_STRING, 255, 1},
        {TAGGED_LONG_STRING, 256, 1},  {TAGGED_LONG_STRING, 65535, 1},  {TAGGED_SHORT_WORDS, 255, 2},
        {TAGGED_SHORT_WORDS_A, 3, 2},  {TAGGED_LONG_WORDS, 0, 2},       {TAGGED_LONG_WORDS, 32767, 2},
        {TAGGED_LONG_WORDS, 65535, 2}, {TAGGED_SHORT_LONGS, 255, 4},    {TAGGED_WORD, 0, 0},
        {TAGGED_LONG, 0, 0},           {TAGGED_REAL, 0, 0},             {TAGGED_BYTE, 0, 0},
    };
    for (const Case& c : cases) {
        // A filler, so that every header comes after an odd count.
        padTaggedOutput();
        // After the padding this byte makes the count odd, and the next header adds a pad. The two
        // zero bytes read back as one filler record.
        putTaggedByte(0);
        putTaggedHeader(9, c.kind, c.count);
        // A pattern derived from the position, so that a shifted or dropped byte shows up when the
        // values are read back.
        for (uint64_t i = 0; i < uint64_t{c.count} * c.unit; ++i) putTaggedByte(static_cast<uint8_t>(i * 7));
        EXPECT_EQ(checkTaggedLength(c.kind, c.count), 0);
    }
    decodeFrom(captured);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.count));
        // Payloads of odd length leave a pad byte before the filler, which the decoder has to pass
        // on its own to stay aligned.
        EXPECT_EQ(next().code, XIF_CODE_FILLER);
        Record r = next();
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.id, 9);
        // For the other kinds this field isn't a count of values, so it isn't compared.
        if (c.unit) {
            EXPECT_EQ(r.count, c.count);
        }
        bool same = true;
        // Folds all comparisons into one flag, as the long arrays have over 100,000 bytes. &=
        // doesn't short-circuit, so every byte is read even after a mismatch and the next header
        // is still found.
        for (uint64_t i = 0; i < uint64_t{r.count} * c.unit && c.unit; ++i)
            same &= readTaggedByte() == static_cast<uint8_t>(i * 7);
        EXPECT_TRUE(same);
        // Moves past the value bytes that these kinds keep in their header.
        if (!c.unit) skipTaggedPayload(r.kind, r.count);
    }
    EXPECT_EQ(next().code, XIF_CODE_END);
    EXPECT_EQ(taggedCodec.status, 0);
}

TEST_F(TaggedCodec, InputEndingInsideARecordIsReportedAndNothingIsReadPastIt) {
    struct Case {
        Bytes bytes;
        // A missing byte reads as 0xFF: {0xFF} alone opens group 255 and gives 25500, and {0xF6}
        // gets element 255 in group 0.
        XifRecordCode code;  // of the first record
    } cases[] = {
        {{0xF6}, 0xFF * 100 + 0},   // id and count missing: read as 0xFF
        {{0xF6, 84, 0x00}, 0},      // count cut
        {{0xC1}, 0},                // count byte missing
        {{0xFF}, 25500},            // group id missing
        {{0xF0}, 0},
    };
    for (const Case& c : cases) {
        decodeFrom(c.bytes);
        // Cleared for each case so that the check below sees this case's error and not one left by
        // the case before.
        firstErrorCode = 0;
        Record r = next();
        EXPECT_EQ(taggedCodec.status, TAGGED_STATUS_ENDED);
        EXPECT_EQ(firstErrorCode, 57);
        (void)r;
        EXPECT_EQ(next().code, XIF_CODE_END);
    }
    decodeFrom({0xF6, 1, 0x7F, 0xFF, 0xAA});  // 32767 words announced, half a word there
    Record r = next();
    EXPECT_EQ(r.count, 0x7FFF);
    // Must stop at the end of the input although the count announces 65534 bytes.
    skipTaggedPayload(r.kind, r.count);
    EXPECT_EQ(taggedCodec.status, TAGGED_STATUS_ENDED);
    // Reads past the end give 0 and don't fail in any other way.
    EXPECT_EQ(readTaggedWord(), 0);
    EXPECT_EQ(next().code, XIF_CODE_END);
}

TEST_F(TaggedCodec, DeepNestingSpillsAndUnwinds) {
    const int depth = 5000;
    // Ids cycle through 1 to 200, so neighbouring levels always differ and a slip by one level is
    // noticed.
    for (int i = 0; i < depth; ++i) beginTaggedGroup(static_cast<uint16_t>(i % 200 + 1));
    EXPECT_EQ(taggedGroupDepth(), uint32_t(depth));
    // Each end returns the group that becomes current, the id of the level below, or 0 after the
    // outermost.
    for (int i = depth - 1; i >= 0; --i) ASSERT_EQ(endTaggedGroup(), i == 0 ? 0 : (i - 1) % 200 + 1);
    EXPECT_EQ(taggedCodec.status, 0);
    decodeFrom(captured);
    for (int i = 0; i < depth; ++i) ASSERT_EQ(next().code, (i % 200 + 1) * 100);
    // An end has the same code as its begin, so the codes come back in reverse order.
    for (int i = depth - 1; i >= 0; --i) ASSERT_EQ(next().code, (i % 200 + 1) * 100);
    EXPECT_EQ(taggedCodec.currentGroup, 0);
    // Skipping group 5 from inside it passes group 6 whole and stops at 5's end.
    decodeFrom({0xFF, 5, 0xFF, 6, 0x41, 1, 0xFF, 7, 0xF0, 7, 0xF0, 6, 0x42, 2, 0xF0, 5, 0x43, 3});
    // Opens group 5, so that the skip starts from inside it.
    next();
    skipTaggedGroup(5);
    EXPECT_EQ(taggedCodec.currentGroup, 0);
    // Code 3 without a group part: the record 43 03 is read in group 0, right after the end of 5.
    EXPECT_EQ(next().code, 3);
}

// ---- the writer, in-process ----------------------------------------------------------------------

Bytes rec(uint16_t op, const Bytes& body) {
    // Intermediate records go low byte first, the opposite of the XIF side. The size is one byte
    // up to 254; 0xFF marks a 16-bit size after it, so a body of exactly 255 bytes already needs
    // the long form.
    Bytes r = {uint8_t(op), uint8_t(op >> 8)};
    if (body.size() < 255) {
        r.push_back(uint8_t(body.size()));
    } else {
        r.push_back(0xFF);
        r.push_back(uint8_t(body.size()));
        r.push_back(uint8_t(body.size() >> 8));
    }
    r.insert(r.end(), body.begin(), body.end());
    return r;
}
// Two bytes per value, low byte first; negative values keep their two's complement bits.
Bytes words(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
    return b;
}
// Takes the left side by value and appends to that copy, so records can be chained into a whole
// input while the named parts stay reusable.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes header() {
    const char* t = "VLG Graphics File";
    // 18 bytes: the 17 characters and the terminating zero.
    return rec(31, Bytes(t, t + 18));
}
Bytes frame(int w, int h) { return rec(1, words({999, 72, 0, 0, w, h})); }
// Black pen: the style word, three colour bytes, then the width twice.
Bytes pen(int style, int width) { return rec(3, words({style}) + Bytes{0, 0, 0} + words({width, width})); }
Bytes brush(int style) { return rec(4, words({style}) + Bytes{0, 0, 0} + words({0})); }
Bytes raster(uint32_t w, uint32_t h, int bits, const Bytes& rows) {
    // Width and height take four bytes each, but only the low two are filled, so both must stay
    // below 65536.
    Bytes body = {uint8_t(w), uint8_t(w >> 8), 0, 0, uint8_t(h), uint8_t(h >> 8), 0, 0, 72, 0, 72, 0,
                  uint8_t(bits), 0};
    // Row data goes in blocks of at most 127 bytes, each after its length. 11400 bytes make 89
    // full blocks and one of 97.
    for (size_t i = 0; i < rows.size(); i += 127) {
        size_t n = rows.size() - i < 127 ? rows.size() - i : 127;
        body.push_back(uint8_t(n));
        body.insert(body.end(), rows.begin() + i, rows.begin() + i + n);
    }
    return rec(20, body);
}
Bytes palette(std::initializer_list<uint32_t> rgb) {
    Bytes b;
    // Each colour goes lowest byte first: 0xFF0000 becomes 00 00 FF.
    for (uint32_t c : rgb) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c >> 16));
    return rec(2, b);
}
// Opcode 0xFFFF with an empty body.
Bytes end() { return Bytes{0xFF, 0xFF, 0}; }

class XifWriter : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("xif-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    Bytes run(const Bytes& intermediate, uint16_t options) {
        resetKernelState();
        resetGraphicsFileState();
        resetXifWriterState();
        resetTaggedCodec();
        const std::string in = (dir / "in.int").string(), out = (dir / "out.xif").string();
        filebytes::spit(in, std::string(intermediate.begin(), intermediate.end()));
        openGraphicsOutput(out.c_str());
        openGraphicsInput(in.c_str());
        // Set after the resets. The tests use 0 for the object encoding, 1 for lengths as reals, 2
        // for colour rasters and 4 for Interpress, and 7 combines them.
        xifWriter.options = options;
        createGroupStack();
        // The writer starts inside the outer group, without that group having been opened on the
        // stack.
        taggedCodec.currentGroup = XIF_OUTER_GROUP;
        result = runXifWriter();
        // Closes the files before the output is read back, so that nothing is left in a write
        // buffer.
        closeGraphicsFiles();
        resetKernelState();
        std::string s = filebytes::slurp(out);
        return Bytes(s.begin(), s.end());
    }
    // What runXifWriter() returned in the last run().
    int result = 0;
};

Bytes hex(const char* text) {
    Bytes b;
    // Spaces are skipped and digits taken in pairs; looking at p[1] as well keeps a single digit
    // at the end from being read past the terminator.
    for (const char* p = text; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return b;
}

bool contains(const Bytes& hay, const Bytes& needle) {
    // Matches at any byte offset, odd ones included, so the patterns are long enough not to turn
    // up by chance.
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST_F(XifWriter, AFrameAndOneLineInTheObjectEncoding) {
    Bytes b = run(header() + frame(200, 100) + pen(1, 0) + rec(8, words({10, 10})) + rec(9, words({60, 40})) + end(), 0);
    // After the frame come groups 47 and 48 with width 1, style 1 and a black pen. The box is x
    // 10, y 100 - 40 = 60, width 50, height 30, with direction 3 for the line that rises to the
    // right.
    EXPECT_EQ(b, hex("ff0b ff0c c104 0000 0000 00c8 0064 5604 f00c ff2f ff30 5701 5601 c703 0000 0000 0000"
                     "c104 000a 003c 0032 001e 5103 f030 f02f f00b"));
    EXPECT_EQ(result, 0);
}

TEST_F(XifWriter, RectangleCornersInEitherOrderGiveOneBox) {
    const Bytes a = run(header() + frame(200, 100) + brush(1) + rec(14, words({20, 20, 80, 60})) + end(), 0);
    const Bytes b = run(header() + frame(200, 100) + brush(1) + rec(14, words({80, 60, 20, 20})) + end(), 0);
    // The other diagonal, and with option 1, which writes the coordinates in its own form; only
    // equality is checked there.
    const Bytes c = run(header() + frame(200, 100) + brush(1) + rec(14, words({80, 20, 20, 60})) + end(), 1);
    const Bytes d = run(header() + frame(200, 100) + brush(1) + rec(14, words({20, 60, 80, 20})) + end(), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, d);
    // x 20, y 100 - 60 = 40, width 60, height 40.
    EXPECT_TRUE(contains(a, hex("c104 0014 0028 003c 0028")));
}

TEST_F(XifWriter, PenWidthZeroIsOneAsAnIntegerAndZeroAsAReal) {
    // Shared by the first two runs, so that only the option differs.
    const Bytes line = frame(100, 100) + pen(1, 0) + rec(8, words({1, 1})) + rec(9, words({5, 1}));
    EXPECT_TRUE(contains(run(header() + line + end(), 0), hex("5701")));
    // F7 48 is a real in element 72, here 0.0. Width 3 is 0x40400000 and appears as 0000 4040, low
    // word first.
    EXPECT_TRUE(contains(run(header() + line + end(), 1), hex("f748 0000 0000")));
    EXPECT_TRUE(contains(run(header() + frame(100, 100) + pen(1, 3) + rec(8, words({1, 1})) +
                             rec(9, words({5, 1})) + end(), 1), hex("f748 0000 4040")));
}

TEST_F(XifWriter, TextGoesThroughTheCharacterTable) {
    const Bytes font = rec(23, words({12}) + Bytes{'T', 'i', 'm', 'e', 's', 0});
    // A text at (5, 50); the zero byte that ends the string is added here.
    auto text = [&](const Bytes& s) { return rec(24, words({5, 50}) + s + Bytes{0}); };
    // The string has 4 bytes: FF 00 selects set 0, '$' becomes A4 and 'a' stays 61. The set is
    // given even for the first character.
    EXPECT_TRUE(contains(run(header() + frame(100, 100) + font + text({'$', 'a'}) + end(), 1),
                         hex("ff10 ff0a 5216 550c f00a 8004 ff00 a461 f010 f0ae")));
    // Characters without a row: an empty string.
    EXPECT_TRUE(contains(run(header() + frame(100, 100) + font + text({1, 2, 0x7F}) + end(), 1),
                         hex("f00a 8000 f010")));
    // Sets switch back and forth: 'a', 0x07 (set EF), 'b'.
    EXPECT_TRUE(contains(run(header() + frame(100, 100) + font + text({'a', 7, 'b'}) + end(), 1),
                         hex("8009 ff00 61ff ef66 ff00 62")));
    // The object encoding drops text.
    EXPECT_FALSE(contains(run(header() + frame(100, 100) + font + text({'a'}) + end(), 0), hex("ff10")));
}

TEST_F(XifWriter, ColourRastersClampAndWidenTheirPixels) {
    // 8 bits: values above 253 become 253; the palette has 254 entries.
    Bytes b = run(header() + frame(4, 1) + palette({0xFF0000}) + raster(4, 1, 8, {0, 253, 254, 255}) + end(), 2);
    // Element 5 holds the bits per pixel and the number of colours: 8 and 0xFE = 254.
    EXPECT_TRUE(contains(b, hex("c502 0008 00fe")));
    // Pixels 0 and 253 stay, 254 and 255 both become 0xFD, and the end of group 63 follows
    // directly.
    EXPECT_TRUE(contains(b, hex("00fd fdfd f03f")));
    // 3 bits are written at 4: pixels 1..4 as nibbles, row of 2 bytes padded to 4.
    b = run(header() + frame(4, 1) + raster(4, 1, 3, {0x29, 0xC0}) + end(), 2);  // 001 010 011 100
    EXPECT_TRUE(contains(b, hex("c502 0004 0008")));
    EXPECT_TRUE(contains(b, hex("1234 0000 f03f")));
}

TEST_F(XifWriter, A300PixelSquareOneBitRasterIsOneElement70Record) {
    // 300 pixels need 37.5 bytes, so a row takes 38.
    Bytes rows(300 * 38, 0);
    Bytes b = run(header() + frame(300, 300) + palette({0xFFFFFF, 0}) + raster(300, 300, 1, rows) + end(), 0);
    // 38 bytes are 304 bits, 0x130, while the width stays 300, 0x12C. The data is 11400 bytes, so
    // its count is 5700 words, 0x1644, in one record.
    EXPECT_TRUE(contains(b, hex("f240 0130 f242 012c f243 012c f646 1644")));
}

TEST_F(XifWriter, InterpressModeWritesTheFirstRasterAndFailsWithoutOne) {
    Bytes b = run(header() + frame(10, 10) + rec(14, words({1, 1, 5, 5})) + end(), 4);
    EXPECT_EQ(result, -1);
    // Failing leaves the output empty: no partial master is written.
    EXPECT_TRUE(b.empty());
    // Two rasters: only the first is in the master (its one pixel vector).
    b = run(header() + frame(8, 1) + palette({0, 0xFFFFFF}) + raster(8, 1, 1, {0x0F}) +
                raster(16, 1, 1, {0xAA, 0x55}) + end(), 7);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(contains(b, hex("e9 000008 0001 0008")));
    // 0x10 would be the second raster's width of 16.
    EXPECT_FALSE(contains(b, hex("0001 0010")));
}

TEST_F(XifWriter, ColoursAreYesValues) {
    struct Case {
        uint32_t rgb;
        int16_t y, e, s;
    } cases[] = {
        {0xFF0000, 2530, 5000, 2500}, {0x0000FF, 630, 0, -4999}, {0xFFFFFF, 10000, 0, 0}, {0x000000, 0, 0, 0},
        {0x00FF00, 6840, -4999, 2500}, {0x808080, 5020, 0, 0},
    };
    // Grey has no chroma: 0x80 gives 128 / 255 of 10000, rounded to 5020, and two zeros. Negative
    // halves come out as -4999, not -5000.
    for (const Case& c : cases) {
        YesColour yes = rgbToYes(c.rgb >> 16, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF);
        EXPECT_EQ(yes.y, c.y) << std::hex << c.rgb;
        EXPECT_EQ(yes.e, c.e) << std::hex << c.rgb;
        EXPECT_EQ(yes.s, c.s) << std::hex << c.rgb;
    }
}

TEST_F(XifWriter, TablesAndOptions) {
    size_t rows = 0;
    for (int c = 0; c < 256; ++c) rows += findXifChar(uint8_t(c)) != nullptr;
    // Each character counts once, so the numbers agree only if no two table rows share a character
    // and each row can be found.
    EXPECT_EQ(rows, XIF_CHAR_ROWS);
    for (int c : {0, 6, 8, 10, 19, 22, 31, 127, 166, 255}) EXPECT_EQ(findXifChar(uint8_t(c)), nullptr) << c;
    struct Row {
        uint8_t c, set, code;
    } some[] = {{'A', 0, 'A'}, {36, 0, 0xA4}, {126, 0, 0x20}, {7, 0xEF, 0x66}, {180, 0x28, 0x29}, {254, 0xEF, 0xB8},
                {252, 0xFC, 0xA8}};
    for (const Row& r : some) {
        const XifCharRow* row = findXifChar(r.c);
        // Stops before the row is dereferenced; the earlier check only proves the total, not which
        // characters have rows.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->set, r.set);
        EXPECT_EQ(row->code, r.code);
    }
    EXPECT_EQ(xifFontNumber("Helvetica"), 19);
    // Names are matched with their case; one that isn't found gives 0.
    EXPECT_EQ(xifFontNumber("helvetica"), 0);
    EXPECT_EQ(xifFontNumber("Avante Garde"), 7);
    // The /V number modulo 256, however long.
    struct Option {
        const char* text;
        uint16_t options;
    } options[] = {{"", 0},    {"1", 1},     {"7", 7},         {"257", 1}, {"4x", 4}, {"x4", 0},
                   {"-1", 255}, {"1000", 232}, {"18446744073709551617", 1}};
    // 257 gives 1, 1000 gives 1000 - 768 = 232, -1 gives 255, and parsing stops at the first
    // character that isn't a digit. The last text is 2^64 + 1, so the sum has to wrap: a
    // conversion that stops at its maximum, as strtoul does, would give 255 instead of 1.
    for (const Option& o : options) EXPECT_EQ(xifOptionsFromVariant(o.text), o.options) << o.text;
}

}  // namespace
