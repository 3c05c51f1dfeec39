// The record buffer: stores in both byte orders, bounds, writing, the saved
// stack, and reading back from the stream, the buffer and a virtual buffer.
#include <string>
#include <vector>

#include "docstream/recordbuffer.h"
#include "kernel/vbuf.h"
#include "tests/docstream/fixture.h"

namespace {

std::string current() {
    return std::string(reinterpret_cast<const char*>(recordBuffer.data), recordBuffer.length);
}

}  // namespace

TEST_F(docstream, RecordBufferStoresInBothOrders) {
    ASSERT_EQ(startRecordBuffer(10), 0);
    EXPECT_EQ(putRecordWord(0x1234, 2), 2);
    EXPECT_EQ(putRecordWord(0x1234, 1), 2);
    EXPECT_EQ(putRecordWord(0x1234, 0), 2);
    EXPECT_EQ(putRecordLong(0x11223344, 2), 4);
    EXPECT_EQ(putRecordByte(0), -1);
    EXPECT_EQ(current(), std::string("\x12\x34\x34\x12\x34\x12\x11\x22\x33\x44", 10));
    ASSERT_EQ(startRecordBuffer(8), 0);
    EXPECT_EQ(putRecordLong(0x11223344, 2), 4);
    EXPECT_EQ(putRecordLong(0x11223344, 7), 4);
    EXPECT_EQ(current(), std::string("\x11\x22\x33\x44\x44\x33\x22\x11", 8));
    EXPECT_EQ(putRecordByte(1), -1);
    EXPECT_EQ(trackedBlockCount(), 1u) << "a smaller start keeps the block";
}

TEST_F(docstream, RecordBufferBoundsStoreNothing) {
    // {length, position before, count}: a store of count bytes at that position.
    struct Case { size_t length, at, count; int64_t want; };
    const std::vector<Case> cases = {
        {10, 8, 5, -1}, {10, 8, 2, 2}, {10, 10, 1, -1}, {10, 10, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, -1},
        {70000, 69999, 1, 1}, {70000, 65535, 4465, 4465}, {70000, 65535, 4466, -1}, {10, 0, SIZE_MAX, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(startRecordBuffer(c.length), 0);
        ASSERT_EQ(skipRecordBytes(c.at), 0);
        const std::string bytes(c.count == SIZE_MAX ? 1 : c.count, 'x');
        EXPECT_EQ(putRecordBytes(bytes.data(), c.count), c.want) << c.length << " " << c.at << " " << c.count;
        EXPECT_EQ(recordBuffer.position, c.want < 0 ? c.at : c.at + c.count);
        if (c.want < 0) {
            EXPECT_EQ(current(), std::string(c.length, '\0'));
        }
    }
    ASSERT_EQ(startRecordBuffer(10), 0);
    EXPECT_EQ(skipRecordBytes(11), -1);
    EXPECT_EQ(recordBuffer.position, 0u);
    EXPECT_EQ(putRecordByte(0x41), 1);
    ASSERT_EQ(startRecordBuffer(4), 0);
    EXPECT_EQ(current(), std::string(4, '\0')) << "a restart clears the bytes";
}

TEST_F(docstream, RecordBufferWritesToFilesAndTheStream) {
    feed("");
    ASSERT_EQ(startRecordBuffer(10), 0);
    putRecordBytes("abc", 3);
    const int h = openFile(path("rec").c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(writeRecordBuffer(h, 0), 3);
    EXPECT_EQ(writeRecordBuffer(h, 1), 10);
    closeFile(h);
    EXPECT_EQ(doctest::slurp(dir / "rec"), std::string("abc") + "abc" + std::string(7, '\0'));
    EXPECT_EQ(writeRecordBuffer(-1, 0), 3);
    emitByte(0x1FF);
    emitWord(0x1234, 2);
    emitWord(0x1234, 1);
    emitLong(0xA1B2C3D4, 2);
    emitBytes("yz", 2);
    EXPECT_EQ(doctest::shown(output()), doctest::shown(std::string("abc\xff\x12\x34\x34\x12\xa1\xb2\xc3\xd4yz", 14)));
}

TEST_F(docstream, RecordBufferSavedStackNests) {
    ASSERT_EQ(startRecordBuffer(3), 0);
    putRecordBytes("AAA", 3);
    ASSERT_EQ(pushRecordBuffer(), 0);
    EXPECT_EQ(recordBuffer.data, nullptr);
    EXPECT_EQ(recordBuffer.length + recordBuffer.position + recordBuffer.capacity, 0u);
    ASSERT_EQ(startRecordBuffer(2), 0);
    putRecordBytes("B", 1);
    ASSERT_EQ(pushRecordBuffer(), 0);
    ASSERT_EQ(startRecordBuffer(5), 0);
    EXPECT_EQ(popRecordBuffer(), 0);
    EXPECT_EQ(current(), std::string("B\0", 2));
    EXPECT_EQ(recordBuffer.position, 1u);
    EXPECT_EQ(recordBuffer.readPointer, 1u);
    EXPECT_EQ(popRecordBuffer(), 0);
    EXPECT_EQ(current(), "AAA");
    // Past the bottom: the data goes and the buffer stays empty, however often.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(popRecordBuffer(), -1);
        EXPECT_EQ(recordBuffer.data, nullptr);
        EXPECT_EQ(recordBuffer.length, 0u);
        EXPECT_EQ(putRecordByte(1), -1);
        EXPECT_EQ(nextRecordByte(), -1);
    }
    EXPECT_EQ(trackedBlockCount(), 0u);
}

TEST_F(docstream, RecordBufferFailedAllocationsFreeEverything) {
    feed("abc");
    const size_t streamBlocks = trackedBlockCount();
    ASSERT_EQ(startRecordBuffer(4), 0);
    ASSERT_EQ(pushRecordBuffer(), 0);
    ASSERT_EQ(startRecordBuffer(4), 0);
    ASSERT_EQ(reserveStringBuffer(8), 1);
    failTrackedAllocationsAfter(0);
    EXPECT_EQ(startRecordBuffer(100), -1);
    EXPECT_EQ(trackedBlockCount(), streamBlocks);
    EXPECT_EQ(recordBuffer.top, nullptr);
    EXPECT_EQ(pushRecordBuffer(), 1);
    EXPECT_EQ(loadRecordBuffer(0, 10), -1);
    EXPECT_EQ(reserveStringBuffer(3), 0);
    EXPECT_EQ(readRecordStringFrom(-1, 3), nullptr);
    EXPECT_EQ(getByte(), 'a') << "nothing read without a string buffer";
    failTrackedAllocationsAfter(-1);
    EXPECT_EQ(trackedBlockCount(), streamBlocks);
}

TEST_F(docstream, RecordBufferLoadsAndReadsBack) {
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7);
    doctest::spit(dir / "block", bytes);
    const int h = openFile(path("block").c_str(), OPEN_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(loadRecordBuffer(h, 0), 0);
    EXPECT_EQ(nextRecordByte(), -1);
    EXPECT_EQ(loadRecordBuffer(h, 70001), 70000) << "up to the count";
    EXPECT_EQ(recordBuffer.capacity, 70001u);
    EXPECT_EQ(current(), bytes);
    EXPECT_EQ(nextRecordByte(), 0);
    EXPECT_EQ(nextRecordByte(), 7);
    EXPECT_EQ(readRecordWordFrom(0, 2), 0x0007);
    EXPECT_EQ(readRecordWordFrom(0, 0), 0x150E) << "the buffer's position, not the read pointer";
    EXPECT_EQ(readRecordLongFrom(0, 2), 0x1C232A31);
    skipRecordInputFrom(0, 69990);
    EXPECT_EQ(recordBuffer.position, 69998u);
    EXPECT_EQ(readRecordLongFrom(0, 2), -1) << "two bytes left";
    EXPECT_EQ(readRecordByteFrom(0), -1);
    skipRecordInputFrom(0, SIZE_MAX);
    EXPECT_EQ(recordBuffer.position, 70000u);
    closeFile(h);
    EXPECT_EQ(loadRecordBuffer(-1, 10), 0);
    EXPECT_EQ(loadRecordBuffer(3, -1), 0);
    EXPECT_EQ(recordBuffer.length, 0u);
    EXPECT_EQ(loadRecordBuffer(h, 4), -1) << "a closed handle";
    EXPECT_EQ(recordBuffer.length, 0u);
}

TEST_F(docstream, RecordBufferReadsStrings) {
    feed(std::string("a\xff" "bcdef", 7));
    const char* s = readRecordStringFrom(-1, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s, 6), std::string("a\xff\0\0\0\0", 6)) << "stops after 0xFF, the rest cleared";
    EXPECT_EQ(getByte(), 'b');
    s = readRecordStringFrom(-1, 65535);  // a lying count: the stream ends first
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), "cdef");
    EXPECT_GE(recordBuffer.stringSize, 65536u);
    EXPECT_EQ(readRecordZStringFrom(-1), nullptr);

    ASSERT_EQ(startRecordBuffer(8), 0);
    putRecordBytes("xy\0zw", 5);
    recordBuffer.position = 0;
    s = readRecordZStringFrom(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), "xy");
    EXPECT_EQ(recordBuffer.position, 3u);
    EXPECT_EQ(readRecordStringFrom(0, 65535), nullptr) << "fewer bytes than asked";
    EXPECT_EQ(recordBuffer.position, 3u);
    s = readRecordStringFrom(0, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s, 6), std::string("zw\0\0\0\0", 6));
    EXPECT_EQ(readRecordZStringFrom(0), nullptr) << "at the end";
    recordBuffer.position = 3;
    for (size_t i = 3; i < 8; ++i) recordBuffer.data[i] = 'q';
    EXPECT_EQ(readRecordZStringFrom(0), nullptr) << "no 0 byte left";
}

TEST_F(docstream, RecordBufferReadsWordsFromSources) {
    feed(std::string("\x12\x34\x56\x78\x9a", 5));
    EXPECT_EQ(readRecordWordFrom(-1, 2), 0x1234);
    EXPECT_EQ(readVirtualWordFrom(-1, 1), 0x7856);
    EXPECT_EQ(readRecordLongFrom(-1, 2), -1);
    const int v = createVirtualBuffer(512);
    ASSERT_GE(v, 0);
    pushVirtualBytes(v, "\x01\x02\x03\x04\x05\x06\x07", 7);
    EXPECT_EQ(readVirtualWordFrom(v, 2), 0x0102);
    EXPECT_EQ(readVirtualLongFrom(v, 0), 0x06050403);
    EXPECT_EQ(readVirtualLongFrom(v, 2), -1);
    deleteVirtualBuffer(v);
}
