// What the graphics-format tests share: a scratch directory per test, a
// fresh kernel and graphics state, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/file_bytes.h"
#include "gfxformat/emit.h"
#include "gfxformat/filter.h"
#include "gfxformat/gfxio.h"
#include "kernel/kernel.h"
#include "platform/dos/dos.h"

namespace gfxtest {

namespace fs = std::filesystem;

using filebytes::slurp;
using filebytes::spit;

// Bytes as lower-case hex digits.
inline std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Hex text with blanks for reading; the blanks are dropped.
inline std::string h(const char* spaced) {
    std::string s;
    for (; *spaced; ++spaced)
        if (*spaced != ' ') s += *spaced;
    return s;
}

// Records of the graphics intermediate: little-endian words, a length byte
// (0xFF and a word from 255 on) and the body.
inline std::string le16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string words(std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s += le16(x);
    return s;
}
inline std::string rec(int op, const std::string& body = "") {
    std::string s = le16(op);
    if (body.size() < 255) {
        s += static_cast<char>(body.size());
    } else {
        s += '\xff';
        s += le16(static_cast<int>(body.size()));
    }
    return s + body;
}
inline std::string c24(uint32_t c) {
    return std::string{static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF), static_cast<char>(c >> 16)};
}
inline std::string pen(int style, uint32_t colour, int width) {
    return rec(3, le16(style) + c24(colour) + words({width, width}));
}
inline std::string brush(int style, uint32_t colour) { return rec(4, le16(style) + c24(colour) + le16(0)); }

inline std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) % 256);
    return s;
}

inline void resetAll() {
    dosTestReset();
    resetKernelState();
    resetGraphicsFileState();
    resetEmitterState();
    resetGraphicsFilterState();
}

class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        dir = fs::temp_directory_path() / ("gfx-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        kernelState.options.intermediateName = at("a.int");
        kernelState.options.foreignFile = at("out.bin");
    }
    void TearDown() override {
        resetAll();
        fs::remove_all(dir);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    bool exists(const std::string& name) const { return fs::exists(dir / name); }
    // Names in the directory that start with "ZT" (spill files).
    int spillFiles() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("ZT", 0) == 0) ++n;
        return n;
    }
    fs::path dir;
};

// One record of an intermediate: its opcode as written, its body, and the
// body as little-endian words.
struct IntermediateRecord {
    uint16_t op;
    std::vector<int16_t> w;
    std::string body;
};

// The records of an intermediate's bytes, with the 1-, 3- and 5-byte length forms.
inline std::vector<IntermediateRecord> decodeIntermediate(const std::string& d) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(d[i])); };
    std::vector<IntermediateRecord> out;
    size_t i = 0;
    while (i + 3 <= d.size()) {
        const auto op = static_cast<uint16_t>(byte(i) | byte(i + 1) << 8);
        uint32_t n = byte(i + 2);
        i += 3;
        if (n == 255 && i + 2 <= d.size()) {
            n = byte(i) | byte(i + 1) << 8;
            i += 2;
            if ((n & 0x8000) && i + 2 <= d.size()) {
                n = (n & 0x7FFF) << 16 | (byte(i) | byte(i + 1) << 8);
                i += 2;
            }
        }
        IntermediateRecord r{op, {}, i < d.size() ? d.substr(i, n) : std::string()};
        for (size_t k = 0; k + 1 < r.body.size(); k += 2)
            r.w.push_back(static_cast<int16_t>(static_cast<uint8_t>(r.body[k]) | static_cast<uint8_t>(r.body[k + 1]) << 8));
        out.push_back(std::move(r));
        i += n;
    }
    return out;
}

}  // namespace gfxtest
