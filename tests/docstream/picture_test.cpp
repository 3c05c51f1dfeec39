// Embedded pictures through a stand-in sibling writer (tests/tools/fake_sibling.py).
#include <cstdlib>
#include <vector>

#include "docstream/picture.h"
#include "fixture.h"
#include "kernel/sibling.h"

using namespace doctest;

namespace {

std::vector<size_t> writes;
void observe(int, const void*, size_t count) { writes.push_back(count); }

std::string put;
int collect(int byte) {
    put += static_cast<char>(byte);
    return 0;
}

std::string hexOf(const std::string& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : data) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

std::string randomBytes(size_t n) {
    std::string s(n, '\0');
    uint32_t seed = 7;
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// The fake writer installed under module 602's name beside the program.
void installSibling(const fs::path& dir) {
    fs::copy_file(fs::path(QUORVEX_TOOLS_DIR) / "fake_sibling.py", dir / "KVB602T.EXE");
    fs::permissions(dir / "KVB602T.EXE", fs::perms::owner_all);
    kernelState.options.programPath = (dir / "writer").string();
    kernelState.options.intermediateName = (dir / "in").string();
    setenv("FAKE_LOG", (dir / "log").c_str(), 1);
    put.clear();
    writes.clear();
}

size_t temporaries(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("ZT", 0) == 0) ++n;
    return n;
}

}  // namespace

TEST_F(docstream, PictureGoesOutInCopyBlocksAndComesBackWhole) {
    installSibling(dir);
    const std::string picture = randomBytes(12000);
    feed(hexOf(picture) + US + RS + "REST");
    dosTestObserveWrites(observe);
    EmbeddedObjectRequest request{2, 1};
    EXPECT_EQ(convertEmbeddedObject(request, collect), 0);
    dosTestObserveWrites(nullptr);
    EXPECT_EQ(writes, (std::vector<size_t>{5000, 5000, 2000}));
    EXPECT_EQ(request.kind, 0);
    EXPECT_TRUE(put == "FAKE KVB602T.EXE\n" + picture) << put.size();
    EXPECT_EQ(shown(rest()), shown(RS + "REST"));
    EXPECT_EQ(temporaries(dir), 0u);
}

TEST_F(docstream, PictureFailuresLeaveNothingBehind) {
    struct Case {
        const char* what;
        DosCall call;
        uint32_t skip;
        DosFailure how;
    };
    // A temporary that cannot be created (an unwritable directory), and a disk
    // that fills up on the second block.
    const Case cases[] = {
        {"create fails", DosCall::Open, 0, DosFailure::Error},
        {"a write writes nothing", DosCall::Write, 1, DosFailure::Zero},
        {"a write fails", DosCall::Write, 0, DosFailure::Error},
        {"a short write", DosCall::Write, 2, DosFailure::Short},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        installSibling(dir);
        feed(hexOf(randomBytes(12000)) + US + "REST");
        dosTestFailCall(c.call, c.skip, c.how);
        EmbeddedObjectRequest request{2, 0};
        EXPECT_EQ(convertEmbeddedObject(request, collect), -1);
        dosTestReset();
        EXPECT_EQ(request.kind, 2);
        EXPECT_TRUE(put.empty());
        EXPECT_EQ(temporaries(dir), 0u);
        EXPECT_FALSE(fs::exists(dir / "log"));  // no child ran
        fs::remove(dir / "KVB602T.EXE");
    }
}

TEST_F(docstream, ModulesForPictureKinds) {
    const std::pair<int16_t, uint16_t> kinds[] = {{1, 610}, {2, 602}, {606, 606}, {-1, 0}, {616, 616}, {517, 517}};
    for (auto [kind, module] : kinds) EXPECT_EQ(graphicsModuleForKind(kind), module) << kind;
}

TEST_F(docstream, CreateNewFileNeverTakesAnExistingName) {
    const std::string taken = path("taken"), link = path("link");
    spit(dir / "taken", "keep");
    fs::create_symlink(dir / "nowhere", link);
    EXPECT_EQ(createNewFile(taken.c_str()), -1);
    EXPECT_EQ(dosGetExtendedError(), DOSERR_FILE_EXISTS);
    EXPECT_EQ(createNewFile(link.c_str()), -1);
    EXPECT_EQ(dosGetExtendedError(), DOSERR_FILE_EXISTS);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(slurp(dir / "taken"), "keep");
    int h = createNewFile(path("fresh").c_str());
    ASSERT_GE(h, 0);
    closeFile(h);
    EXPECT_EQ(fs::status(dir / "fresh").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
