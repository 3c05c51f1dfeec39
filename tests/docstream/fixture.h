// The fixture of the record-layer tests: a conversion stream over a scratch
// input file and a scratch output file, and helpers that build records from
// the vocabulary's codes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/file_bytes.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "platform/dos/dos.h"

namespace doctest {

namespace fs = std::filesystem;

inline const std::string ESC = "\x1b", GS = "\x1d", RS = "\x1e", US = "\x1f";

// The three letters of a code, as the vocabulary has them.
inline std::string letters(TokenCode code) { return std::string(unpackTokenCode(code), 3); }

// ESC GS, the code's letters, the content and RS.
inline std::string rec(TokenCode code, const std::string& content = "") {
    return ESC + GS + letters(code) + content + RS;
}

using filebytes::slurp;
using filebytes::spit;

// Printable form of bytes for failure messages.
inline std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

// A reader over one input: what it answers and what it leaves unread.
struct ReadCase {
    std::string input;
    int64_t result;
    std::string left;
};

}  // namespace doctest

// A reader of any result type as a callable.
#define readerOf(reader) [] { return static_cast<int64_t>(reader()); }

// Every test of this library is in this one suite (the fixture's name).
class docstream : public ::testing::Test {
protected:
    std::filesystem::path dir;
    int in = -1, out = -1;

    void SetUp() override {
        resetKernelState();
        resetDocStreamState();
        dosTestReset();
        char pattern[] = "/tmp/docstream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override {
        finish();
        closeExceptionList();
        dosTestReset();
        resetDocStreamState();
        resetKernelState();
        std::filesystem::remove_all(dir);
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    // A fresh stream whose input is the bytes.
    void feed(const std::string& bytes, uint32_t blockSize = 4096) {
        finish();
        doctest::spit(dir / "in", bytes);
        in = openFile(path("in").c_str(), OPEN_READ);
        out = openFile(path("out").c_str(), OPEN_CREATE);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        ASSERT_EQ(openStream(in, out, blockSize), 0);
    }

    // Whatever the input still holds; the stream is at its end afterwards.
    std::string rest() {
        std::string s;
        for (int b; (b = getByte()) >= 0;) s += static_cast<char>(b);
        return s;
    }

    // Closes the stream and answers everything it wrote.
    std::string output() {
        finish();
        return doctest::slurp(dir / "out");
    }

    // Runs each case through a fresh stream: the reader's answer and the bytes left.
    template <typename Reader>
    void checkReads(const char* name, Reader read, const std::vector<doctest::ReadCase>& cases) {
        for (const doctest::ReadCase& c : cases) {
            feed(c.input);
            EXPECT_EQ(static_cast<int64_t>(read()), c.result) << name << " over " << doctest::shown(c.input);
            EXPECT_EQ(doctest::shown(rest()), doctest::shown(c.left)) << name << " over " << doctest::shown(c.input);
        }
    }

    void finish() {
        if (!conversionStream.open) return;
        closeStream();
        closeFile(in);
        closeFile(out);
        in = out = -1;
    }
};
