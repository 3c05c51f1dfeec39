// The database writer in process: values (wrapping, escapes, counts, the cut
// at the length word's limit, logical values), type bytes and the header.
#include <gtest/gtest.h>

#include <string>

#include "filters/office/dbinput/dbinput.h"
#include "filters/office/gerbildb/gerbildb.h"
#include "kernel/kernel.h"

namespace gb = gerbildb;
namespace db = dbinput;

namespace {

std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char b[8];
        std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
        out += b;
    }
    return out;
}

std::string lengthWord(uint32_t n) { return std::string{char(n >> 8), char(n & 0xFF)}; }

struct Built {
    std::string bytes;
    uint16_t length;
    bool cut;
};

Built build(const std::string& value, uint16_t type, size_t nameLength) {
    static uint8_t out[140000];
    Built b;
    const size_t n = gb::buildValue(reinterpret_cast<const uint8_t*>(value.data()), value.size(), type, nameLength, out,
                                    sizeof out, b.length, b.cut);
    b.bytes.assign(reinterpret_cast<char*>(out), n);
    return b;
}

std::string text(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(GerbilDb, ValuesWrapEscapeAndCount) {
    struct Case {
        const char* what;
        std::string value;
        uint16_t type;
        size_t name;
        std::string stored;  // between the blank and the CR
        uint32_t counted;
        bool cut;
    } cases[] = {
        {"a full first line", text('a', 58), 0, 10, text('a', 58), 58, false},
        {"one more breaks at the blank", text('a', 57) + " b", 0, 10, text('a', 57) + "\rb", 60, false},
        {"a full line breaks at its last blank", text('a', 56) + " b c", 0, 10, text('a', 56) + "\rb c", 61, false},
        {"without a blank the line grows", text('a', 58) + "b c", 0, 10, text('a', 58) + "b\rc", 62, false},
        {"later lines hold 70", text('a', 67) + " " + text('b', 69) + " cc", 0, 0,
         text('a', 67) + "\r" + text('b', 69) + "\rcc", 142, false},
        {"a line of 70 then a blank", text('a', 67) + " " + text('b', 70) + " c", 0, 0,
         text('a', 67) + "\r" + text('b', 70) + "\rc", 142, false},
        {"a name of 68 leaves one", "ab cd", 0, 68, "ab\rcd", 6, false},
        {"a name of 5000 leaves one", "a b", 0, 5000, "a\rb", 4, false},
        {"bytes above 0x80 are escaped", "\x80\x81\xff", 0, 0, "\x80\x81\x88\xff\x88", 5, false},
        {"numeric and long text wrap too", text('1', 60) + " 2", 2, 10, text('1', 60) + "\r2", 63, false},
        {"long text", text('x', 70) + " y", 1, 0, text('x', 70) + "\ry", 73, false},
        {"logical true", "  true", 5, 0, "Y", 1, false},
        {"logical no", "xno", 5, 0, "N", 1, false},
        {"logical 1", "?1", 5, 0, "Y", 1, false},
        {"logical undecided", "?!", 5, 0, "", 0, false},
        {"empty", "", 0, 0, "", 0, false},
        {"the length word's limit", text('x', 65532), 0, 0, text('x', 65532), 65532, false},
        {"one past it is cut", text('x', 65533), 0, 0, text('x', 65532), 65532, true},
        {"an escaped byte past it is cut", text('x', 65531) + "\x82", 0, 0, text('x', 65531), 65531, true},
        {"escaped bytes up to it", text('\x82', 32766), 0, 0,
         [] {
             std::string s;
             for (int i = 0; i < 32766; ++i) s += "\x82\x88";
             return s;
         }(),
         65532, false},
    };
    for (const Case& c : cases) {
        const Built b = build(c.value, c.type, c.name);
        EXPECT_EQ(shown(b.bytes), shown(lengthWord(c.counted + 3) + " " + c.stored + "\r")) << c.what;
        EXPECT_EQ(b.length, c.counted + 3) << c.what;
        EXPECT_EQ(b.cut, c.cut) << c.what;
    }
}

TEST(GerbilDb, TypeBytesAndFirstLines) {
    const std::pair<uint16_t, uint8_t> types[] = {{0, 0x81}, {1, 0x81}, {2, 0x82}, {3, 0x81}, {4, 0x83},
                                                  {5, 0x85}, {6, 0x81}, {65535, 0x81}};
    for (const auto& [type, byte] : types) EXPECT_EQ(gb::typeByte(type), byte) << type;
    EXPECT_EQ(gb::firstLineCapacity(0), 68u);
    EXPECT_EQ(gb::firstLineCapacity(10), 58u);
    EXPECT_EQ(gb::firstLineCapacity(67), 1u);
    EXPECT_EQ(gb::firstLineCapacity(68), 1u);
    EXPECT_EQ(gb::firstLineCapacity(2047), 1u);
}

TEST(GerbilDb, HeaderFields) {
    resetKernelState();
    db::resetDbInput();
    gb::resetWriterState();
    db::allocateFieldTables(3);
    gb::writer.blockCount = 65528;
    gb::writer.recordCount = 65535;
    gb::writer.definitionLength = 0x1234;
    gb::writer.signature = gb::SIGNATURE_V1;
    uint8_t h[gb::HEADER_SIZE];
    gb::buildHeader(h);
    std::string want(gb::HEADER_SIZE, '\0');
    const std::string head = std::string("\x08\x00\xff\xff\xff\xff\xff\xff\x0c", 9) + "GERBILDB4   " +
                             std::string("\x00\x03\x00\x34\x12\x01\x00\x00\x00\x00\x00\xff\xff\xff\xff\x00\x00\x02\x00\x08",
                                         20);
    want.replace(0, head.size(), head);
    EXPECT_EQ(shown(std::string(reinterpret_cast<char*>(h), sizeof h)), shown(want));
    resetKernelState();
    db::resetDbInput();
}
