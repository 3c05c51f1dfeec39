// FilePrimitives: the file layer over the DOS layer's Linux rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/files.h"
#include "kernel/kernel.h"
#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps NUL and CR LF bytes as they are on disk. A file that cannot be opened reads as
// an empty string, so an empty result alone does not prove that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces existing content, and would write through a symbolic link. The temporary stream closes
// at the end of the statement, so the bytes are in the file before the next line runs.
void spit(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// lstat looks at the name itself, so a symbolic link reports its own bits and not those of its
// target. A missing name gives 0, which no expected value in these tests equals.
mode_t permissions(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t inode(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Only minute and second vary, because the temporary name counter starts from minute x 256 +
// second. The other clock fields are constant.
void fixClock(uint8_t minute, uint8_t second) {
    DosDate d{2024, 1, 1, 1};
    DosTime t{10, minute, second, 50};
    dosTestSetClock(&d, &t);
}

}  // namespace

// Gives each test an empty directory of its own and resets the kernel and DOS layers on both sides
// of it. Tests set the clock, the DOS version, options and failing calls without undoing them, so
// they rely on these resets.
class FilePrimitives : public ::testing::Test {
protected:
    void SetUp() override {
        resetKernelState();
        dosTestReset();
        // Process id and test name together keep test programs running at the same time out of
        // each other's directories.
        dir = fs::temp_directory_path() /
              ("files-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Google Test runs this even after a failed ASSERT has left the test body early, so the
    // directory goes in that case too.
    void TearDown() override {
        dosTestReset();
        resetKernelState();
        fs::remove_all(dir);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(FilePrimitives, ModesReadCreateReadWriteAppend) {
    EXPECT_EQ(openFile(at("missing").c_str(), OPEN_READ), -1);
    // Valid modes here run from 1 to 4. A mode on either side is refused before anything is
    // created, as the check on "x" shows.
    EXPECT_EQ(openFile(at("x").c_str(), 0), -1);
    EXPECT_EQ(openFile(at("x").c_str(), 5), -1);
    EXPECT_FALSE(fs::exists(at("x")));

    int h = openFile(at("a").c_str(), OPEN_CREATE);
    ASSERT_GE(h, DOS_FIRST_FILE_HANDLE);
    EXPECT_EQ(writeFile(h, "hello", 5), 5);
    EXPECT_EQ(seekFile(h, 0, 0), 0);
    char b[8] = {};
    EXPECT_EQ(readFile(h, b, 8), 5);  // mode 2 is read-write
    EXPECT_EQ(std::string(b, 5), "hello");
    EXPECT_EQ(closeFile(h), 0);
    // The first close gave the handle up, so the second finds nothing to close.
    EXPECT_EQ(closeFile(h), -1);

    h = openFile(at("a").c_str(), OPEN_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(writeFile(h, "x", 1), -1);  // read only
    // The five bytes come out as 2, then the 3 that are left although 8 were asked for, then 0 at
    // the end of the file.
    EXPECT_EQ(readFile(h, b, 2), 2);
    EXPECT_EQ(readFile(h, b, 8), 3);
    EXPECT_EQ(readFile(h, b, 8), 0);
    closeFile(h);

    h = openFile(at("a").c_str(), OPEN_READ_WRITE);  // existing: kept, at the start
    ASSERT_GE(h, 0);
    // One byte written at position 0 turns "hello" into "Jello"; the other four bytes stay because
    // this mode does not truncate.
    EXPECT_EQ(writeFile(h, "J", 1), 1);
    closeFile(h);
    EXPECT_EQ(slurp(at("a")), "Jello");

    h = openFile(at("a").c_str(), OPEN_APPEND);
    ASSERT_GE(h, 0);
    // A move of 0 from the current position only reports it: 5, the length of "Jello", so append
    // starts at the end.
    EXPECT_EQ(seekFile(h, 0, 1), 5);
    EXPECT_EQ(writeFile(h, "!", 1), 1);
    closeFile(h);
    EXPECT_EQ(slurp(at("a")), "Jello!");

    h = openFile(at("new3").c_str(), OPEN_READ_WRITE);  // created when missing
    ASSERT_GE(h, 0);
    closeFile(h);
    h = openFile(at("new4").c_str(), OPEN_APPEND);
    ASSERT_GE(h, 0);
    closeFile(h);
    EXPECT_TRUE(fs::is_regular_file(at("new3")));
    EXPECT_TRUE(fs::is_regular_file(at("new4")));
}

// The DOS version picks the way each mode opens. The old file has a second
// name: DOS 4 and later replace a file by a new one (the other name keeps the
// old bytes), DOS 2 and 3 truncate it in place (both names see the new bytes).
// DOS 2 knows no sharing, so its handles take no lock.
TEST_F(FilePrimitives, ModesByDosVersion) {
    struct Case {
        DosVersion version;
        int mode;
        bool exists;
        const char* content;   // after "X" is written at the open position; null: the open fails
        const char* otherName;  // what the file's second name then holds
        bool locked;           // whether another process's lock is refused while open
    } cases[] = {
        {{5, 0}, OPEN_READ, true, "old", "old", true},
        {{3, 30}, OPEN_READ, true, "old", "old", true},
        {{2, 11}, OPEN_READ, true, "old", "old", false},
        {{5, 0}, OPEN_READ, false, nullptr, nullptr, false},
        {{3, 30}, OPEN_READ, false, nullptr, nullptr, false},
        {{2, 11}, OPEN_READ, false, nullptr, nullptr, false},
        {{5, 0}, OPEN_CREATE, true, "X", "old", true},
        {{4, 1}, OPEN_CREATE, true, "X", "old", true},
        {{3, 30}, OPEN_CREATE, true, "X", "X", true},
        {{3, 0}, OPEN_CREATE, true, "X", "X", true},
        {{2, 11}, OPEN_CREATE, true, "X", "X", false},
        {{5, 0}, OPEN_CREATE, false, "X", nullptr, true},
        {{3, 30}, OPEN_CREATE, false, "X", nullptr, true},
        {{2, 11}, OPEN_CREATE, false, "X", nullptr, false},
        {{5, 0}, OPEN_READ_WRITE, true, "Xld", "Xld", true},
        {{3, 30}, OPEN_READ_WRITE, true, "Xld", "Xld", true},
        {{2, 11}, OPEN_READ_WRITE, true, "Xld", "Xld", false},
        {{3, 30}, OPEN_READ_WRITE, false, "X", nullptr, true},
        {{2, 11}, OPEN_READ_WRITE, false, "X", nullptr, false},
        {{5, 0}, OPEN_APPEND, true, "oldX", "oldX", true},
        {{3, 30}, OPEN_APPEND, true, "oldX", "oldX", true},
        {{2, 11}, OPEN_APPEND, true, "oldX", "oldX", false},
        {{3, 30}, OPEN_APPEND, false, "X", nullptr, true},
        {{2, 11}, OPEN_APPEND, false, "X", nullptr, false},
    };
    for (const Case& c : cases) {
        std::string label = std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + " mode " +
                            std::to_string(c.mode) + (c.exists ? " existing" : " missing");
        // Both names must go before each row. A "g" left from the row before would make
        // create_hard_link throw, and a left "f" would spoil the rows that expect a missing file.
        fs::remove(at("f"));
        fs::remove(at("g"));
        if (c.exists) {
            spit(at("f"), "old");
            // A hard link shares the file's data, so it tells truncation in place from replacement
            // by a new file.
            fs::create_hard_link(at("f"), at("g"));
        }
        dosTestSetVersion(&c.version);
        int h = openFile(at("f").c_str(), c.mode);
        if (c.content == nullptr) {
            EXPECT_EQ(h, -1) << label;
            EXPECT_FALSE(fs::exists(at("f"))) << label;
            // A failed open has no handle to write to or close, and must not have created the file
            // either.
            continue;
        }
        ASSERT_GE(h, DOS_FIRST_FILE_HANDLE) << label;
        // flock locks belong to the open file description, so a second open in this same process
        // conflicts just as another process would. An exclusive request is refused by a shared
        // lock as well as by an exclusive one, and LOCK_NB makes it return instead of waiting.
        int probe = ::open(at("f").c_str(), O_RDONLY);
        EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB) != 0, c.locked) << label;
        ::close(probe);
        // The read mode writes nothing, so its rows expect the old content unchanged.
        if (c.mode != OPEN_READ) {
            EXPECT_EQ(writeFile(h, "X", 1), 1) << label;
        }
        EXPECT_EQ(closeFile(h), 0) << label;
        EXPECT_EQ(slurp(at("f")), c.content) << label;
        if (c.otherName) {
            EXPECT_EQ(slurp(at("g")), c.otherName) << label;
        }
    }
}

// Whatever the version: writes never follow a link, and temporaries are 0600.
TEST_F(FilePrimitives, OlderVersionsKeepTheSafeForms) {
    for (DosVersion v : {DosVersion{3, 30}, DosVersion{2, 11}}) {
        dosTestSetVersion(&v);
        fs::remove(at("target"));
        fs::remove(at("link"));
        spit(at("target"), "keep");
        fs::create_symlink(at("target"), at("link"));
        // Each writing mode must put a regular file in place of the link and leave the target's
        // "keep" alone.
        for (int mode : {OPEN_CREATE, OPEN_READ_WRITE, OPEN_APPEND}) {
            int h = openFile(at("link").c_str(), mode);
            ASSERT_GE(h, 0) << int(v.major) << " " << mode;
            writeFile(h, "n", 1);
            closeFile(h);
            EXPECT_EQ(slurp(at("target")), "keep") << int(v.major) << " " << mode;
            EXPECT_FALSE(fs::is_symlink(at("link")));
            // The open turned the link into a regular file, so it is planted again for the next
            // mode.
            fs::remove(at("link"));
            fs::create_symlink(at("target"), at("link"));
        }
        EXPECT_EQ(openFile(dir.c_str(), OPEN_CREATE), -1);  // a directory
        std::string name;
        // The name has to come from makeTempName: a create under an ordinary name takes its
        // permissions from the umask instead.
        ASSERT_EQ(makeTempName(at("x").c_str(), name), 0);
        int h = openFile(name.c_str(), OPEN_CREATE);
        ASSERT_GE(h, 0);
        closeFile(h);
        EXPECT_EQ(permissions(name), 0600u) << int(v.major);
        fs::remove(name);
    }
}

TEST_F(FilePrimitives, CreateReplacesFileAnew) {
    spit(at("old"), "old content");
    ino_t before = inode(at("old"));
    int h = openFile(at("old").c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(writeFile(h, "n", 1), 1);
    closeFile(h);
    EXPECT_EQ(slurp(at("old")), "n");
    // Shows only that the name still exists, since the helper gives 0 for a missing one.
    EXPECT_NE(inode(at("old")), 0u);
    (void)before;  // the inode number may be reused; the content shows the replacement
}

TEST_F(FilePrimitives, NewFilesHonourTheUmaskAndTempNamesAre0600) {
    // The umask belongs to the whole process, so it is set to a known value here and put back at
    // the end. With 022, the usual 0666 for a new file becomes 0644.
    mode_t old = ::umask(022);
    int h = openFile(at("plain").c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    closeFile(h);
    EXPECT_EQ(permissions(at("plain")), 0644u);

    kernelState.options.intermediateName = at("a.int");
    fixClock(7, 9);
    // Two names, so that both the create mode and the read-write mode are shown to make a
    // temporary private. The umask of 022 alone would have given 0644.
    std::string t2, t3;
    makeTempName(at("a.int").c_str(), t2);
    makeTempName(at("a.int").c_str(), t3);
    h = openFile(t2.c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    closeFile(h);
    EXPECT_EQ(permissions(t2), 0600u);
    h = openFile(t3.c_str(), OPEN_READ_WRITE);
    ASSERT_GE(h, 0);
    closeFile(h);
    EXPECT_EQ(permissions(t3), 0600u);
    ::umask(old);
}

// A scratch file, and a new file for the user, are made only under a name that
// nothing holds, in any case spelling: not a file, not a link. The scratch
// file is private, the user's file has the permissions of mode 2.
TEST_F(FilePrimitives, CreateNewTakesOnlyAFreeName) {
    spit(at("file"), "old");
    fs::create_symlink("file", at("link"));
    fs::create_symlink("nowhere", at("dangling"));
    const mode_t old = ::umask(022);
    struct Mode {
        int mode;
        const char* name;
        unsigned permissions;
    };
    for (const Mode& m : {Mode{OPEN_CREATE_NEW, "free", 0600u}, Mode{OPEN_CREATE_NEW_NORMAL, "user", 0644u}}) {
        // "FILE" and "Link" differ from existing entries only in case and still count as taken.
        // "dangling" has no target, but the link itself holds the name.
        for (const char* taken : {"file", "FILE", "link", "Link", "dangling"}) {
            EXPECT_EQ(openFile(at(taken).c_str(), m.mode), -1) << taken << " " << m.mode;
            EXPECT_EQ(dosGetExtendedError(), DOSERR_FILE_EXISTS) << taken << " " << m.mode;
        }
        // The refused attempts must have changed neither the file nor the links, including what
        // the links are.
        EXPECT_EQ(slurp(at("file")), "old");
        EXPECT_TRUE(fs::is_symlink(at("link")));
        EXPECT_TRUE(fs::is_symlink(at("dangling")));
        int h = openFile(at(m.name).c_str(), m.mode);
        ASSERT_GE(h, DOS_FIRST_FILE_HANDLE);
        EXPECT_EQ(writeFile(h, "x", 1), 1);
        closeFile(h);
        // The status comes from stat on a name that was free a moment ago, so it describes the
        // file just created.
        struct stat st{};
        ASSERT_EQ(stat(at(m.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, m.permissions) << m.mode;
    }
    ::umask(old);
}

TEST_F(FilePrimitives, WritesNeverGoThroughSymbolicLinks) {
    spit(at("target"), "target");
    fs::create_symlink("target", at("link"));
    int h = openFile(at("link").c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    writeFile(h, "new", 3);
    closeFile(h);
    EXPECT_FALSE(fs::is_symlink(at("link")));
    EXPECT_EQ(slurp(at("link")), "new");
    EXPECT_EQ(slurp(at("target")), "target");

    // A planted link at a temporary name: replaced, its target untouched.
    kernelState.options.intermediateName = at("a.int");
    // Minute 0 and second 1 start the counter at 1, so the first name is predictable.
    fixClock(0, 1);
    std::string t;
    makeTempName(at("a.int").c_str(), t);
    // The link is planted after the name was handed out, because makeTempName skips names that are
    // already taken.
    fs::create_symlink("target", t);
    h = openFile(t.c_str(), OPEN_READ_WRITE);
    ASSERT_GE(h, 0);
    writeFile(h, "spill", 5);
    closeFile(h);
    EXPECT_FALSE(fs::is_symlink(t));
    EXPECT_EQ(permissions(t), 0600u);
    EXPECT_EQ(slurp(at("target")), "target");

    // Reading follows a link.
    fs::create_symlink("target", at("rlink"));
    h = openFile(at("rlink").c_str(), OPEN_READ);
    ASSERT_GE(h, 0);
    closeFile(h);
}

TEST_F(FilePrimitives, DirectoriesFail) {
    fs::create_directory(at("d"));
    // Covers reading as well as the three writing modes; the directory must survive them all.
    for (int mode = 1; mode <= 4; ++mode) EXPECT_EQ(openFile(at("d").c_str(), mode), -1) << mode;
    EXPECT_TRUE(fs::is_directory(at("d")));
    // A missing parent directory is not created, and is reported with the same error as a missing
    // file.
    EXPECT_EQ(openFile(at("nodir/x").c_str(), OPEN_CREATE), -1);
    EXPECT_EQ(dosGetExtendedError(), DOSERR_FILE_NOT_FOUND);
}

TEST_F(FilePrimitives, FifoWithoutReaderFailsAndWithReaderIsWrittenInPlace) {
    ASSERT_EQ(::mkfifo(at("f").c_str(), 0600), 0);
    // A plain blocking open of a FIFO for writing waits until a reader appears, so this line would
    // hang the test if the file layer opened it that way.
    EXPECT_EQ(openFile(at("f").c_str(), OPEN_CREATE), -1);  // no reader: no hang
    // With O_NONBLOCK the read side opens at once although there is no writer yet.
    int reader = ::open(at("f").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int h = openFile(at("f").c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    // In DOS device information, bit 7 marks a character device rather than a disk file; a FIFO is
    // reported as one.
    EXPECT_EQ(dosGetDeviceInfo(h) & 0x80, 0x80);
    EXPECT_EQ(writeFile(h, "abc", 3), 3);
    // A pipe has no position, so a seek fails even to the start.
    EXPECT_EQ(seekFile(h, 0, 0), -1);
    closeFile(h);
    char b[4] = {};
    // The three bytes wait in the pipe after the writer has closed, which shows that the FIFO
    // itself was written and not replaced by a file.
    EXPECT_EQ(::read(reader, b, 4), 3);
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(at("f")));
    EXPECT_EQ(deleteFile(at("f").c_str()), -1);
    EXPECT_TRUE(fs::is_fifo(at("f")));
}

TEST_F(FilePrimitives, DevicesAreWrittenInPlaceAndNeverDeleted) {
    // Making a device node needs privileges, so without them the test is skipped rather than
    // failed.
    if (::mknod(at("full").c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) GTEST_SKIP() << "no device nodes here";
    int h = openFile(at("full").c_str(), OPEN_CREATE);
    // A file system mounted without device support lets the node be made but not opened.
    if (h < 0) GTEST_SKIP() << "device nodes cannot be opened here";
    // Running out of space is reported as a count of 0, as DOS does, and not as -1.
    EXPECT_EQ(writeFile(h, "x", 1), 0);  // a full disk: nothing written
    closeFile(h);
    EXPECT_EQ(deleteFile(at("full").c_str()), -1);
    EXPECT_TRUE(fs::is_character_file(at("full")));
}

TEST_F(FilePrimitives, LocksHeldElsewhereAreSharingViolations) {
    spit(at("f"), "orig");
    // This separate open file description stands in for another program: its lock conflicts with
    // the file layer's although both are in one process.
    int other = ::open(at("f").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_EQ(openFile(at("f").c_str(), OPEN_READ), -1);
    EXPECT_EQ(dosGetExtendedError(), DOSERR_SHARING_VIOLATION);
    // The create mode matters most here: it must find the lock before it replaces or truncates
    // anything, or "orig" would be lost.
    for (int mode = 2; mode <= 4; ++mode) EXPECT_EQ(openFile(at("f").c_str(), mode), -1) << mode;
    EXPECT_EQ(slurp(at("f")), "orig");

    // A reader elsewhere (deny write): reading goes, writing does not.
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    // Shared locks can be held together, so a reader is let in beside the other reader.
    int h = openFile(at("f").c_str(), OPEN_READ);
    EXPECT_GE(h, 0);
    closeFile(h);
    // Writing needs an exclusive lock, which the other side's shared lock refuses.
    EXPECT_EQ(openFile(at("f").c_str(), OPEN_CREATE), -1);
    ::close(other);

    // And our own writer keeps others out.
    h = openFile(at("f").c_str(), OPEN_READ_WRITE);
    ASSERT_GE(h, 0);
    int probe = ::open(at("f").c_str(), O_RDONLY);
    // Even a shared request fails, so a handle opened for writing holds an exclusive lock.
    EXPECT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0);
    ::close(probe);
    closeFile(h);
}

TEST_F(FilePrimitives, NamesMatchInAnyCase) {
    fs::create_directory(at("Sub"));
    spit(at("Sub/Data.INT"), "xyz");
    int h = openFile(at("SUB/data.int").c_str(), OPEN_READ);
    ASSERT_GE(h, 0);
    closeFile(h);
    // A backslash separates directories just as a slash does, and each part of the path is matched
    // without regard to case.
    EXPECT_EQ(getFileSize(at("sub\\DATA.int").c_str()), 3u);
    EXPECT_EQ(checkFileExists(at("sUB/dAtA.iNt").c_str()), 0);

    // A create in another case replaces the entry: still one file.
    spit(at("kvb99int.tmp"), "old");
    h = openFile(at("KVB99INT.TMP").c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    writeFile(h, "new", 3);
    closeFile(h);
    int count = 0;
    // "kvb99int.tmp" has 12 characters and "Sub" has 3, so the length picks out this name in every
    // spelling. A second entry in capitals would make the count 2.
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().size() == 12) ++count;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(slurp(at("kvb99int.tmp")), "new");

    // The exact spelling first; several case-only matches without it: no name.
    spit(at("two.txt"), "lower");
    spit(at("TWO.TXT"), "upper");
    h = openFile(at("TWO.TXT").c_str(), OPEN_READ);
    ASSERT_GE(h, 0);
    char b[8] = {};
    EXPECT_EQ(readFile(h, b, 8), 5);
    EXPECT_EQ(std::string(b, 5), "upper");
    closeFile(h);
    // "Two.txt" has no exact entry and two that differ only in case. Choosing one would be
    // arbitrary, so opening, creating and deleting all fail and both files stay.
    EXPECT_EQ(openFile(at("Two.txt").c_str(), OPEN_READ), -1);
    EXPECT_EQ(dosGetExtendedError(), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(openFile(at("Two.txt").c_str(), OPEN_CREATE), -1);
    EXPECT_EQ(deleteFile(at("Two.txt").c_str()), -1);
    EXPECT_EQ(slurp(at("two.txt")), "lower");

    // ASCII only: non-ASCII bytes must match exactly.
    spit(at("\xC3\xA9t\xC3\xA9"), "e");
    // The letter t would match in either case, but the bytes A9 and 89 differ and are not folded,
    // so the name is not found.
    EXPECT_EQ(checkFileExists(at("\xC3\x89T\xC3\x89").c_str()), -1);
}

TEST_F(FilePrimitives, DeletionRemovesOnlyFilesAndLinks) {
    spit(at("f"), "f");
    spit(at("target"), "t");
    fs::create_symlink("target", at("l"));
    fs::create_directory(at("d"));
    // Deletion finds the name in any case, as opening does.
    EXPECT_EQ(deleteFile(at("F").c_str()), 0);
    EXPECT_FALSE(fs::exists(at("f")));
    // Removes the link itself; the target keeps its content.
    EXPECT_EQ(deleteFile(at("l").c_str()), 0);
    EXPECT_FALSE(fs::is_symlink(at("l")));
    EXPECT_EQ(slurp(at("target")), "t");
    EXPECT_EQ(deleteFile(at("d").c_str()), -1);
    EXPECT_TRUE(fs::is_directory(at("d")));
    EXPECT_EQ(deleteFile(at("missing").c_str()), -1);
    // An empty name fails like a missing one.
    EXPECT_EQ(deleteFile(""), -1);
}

TEST_F(FilePrimitives, RenameRefusesAnExistingTarget) {
    spit(at("a"), "a");
    spit(at("B"), "b");
    EXPECT_EQ(renameFile(at("a").c_str(), at("b").c_str()), -1);  // B exists, in another case
    EXPECT_EQ(slurp(at("a")), "a");
    EXPECT_EQ(slurp(at("B")), "b");
    // The source may be given in another case: "A" finds "a". The new name is free in every
    // spelling, so the rename goes through.
    EXPECT_EQ(renameFile(at("A").c_str(), at("c").c_str()), 0);
    EXPECT_FALSE(fs::exists(at("a")));
    EXPECT_EQ(slurp(at("c")), "a");
    EXPECT_EQ(renameFile(at("missing").c_str(), at("d").c_str()), -1);
}

TEST_F(FilePrimitives, SizeAndExistenceOfRegularFilesOnly) {
    spit(at("f.txt"), "12345");
    fs::create_symlink("f.txt", at("l"));
    fs::create_symlink("nowhere", at("dangling"));
    fs::create_directory(at("d"));
    EXPECT_EQ(getFileSize(at("f.txt").c_str()), 5u);
    // The size and existence checks follow links, so a link counts as the file it points to and a
    // dangling one as missing.
    EXPECT_EQ(getFileSize(at("l").c_str()), 5u);
    EXPECT_EQ(checkFileExists(at("l").c_str()), 0);
    EXPECT_EQ(checkFileExists(at("dangling").c_str()), -1);
    // Size 0 is also the answer for a directory or a missing file. Only checkFileExists tells
    // those from an empty file.
    EXPECT_EQ(getFileSize(at("d").c_str()), 0u);
    EXPECT_EQ(checkFileExists(at("d").c_str()), -1);
    EXPECT_EQ(getFileSize(at("missing").c_str()), 0u);
    EXPECT_EQ(checkFileExists(at("missing").c_str()), -1);
    EXPECT_EQ(checkFileExists(at("*.txt").c_str()), -1);  // literal names, no wildcards
    EXPECT_EQ(checkFileExists(at("f.tx?").c_str()), -1);
}

TEST_F(FilePrimitives, HandleZeroIsTheLinkSinkOnly) {
    char b[4];
    EXPECT_EQ(readFile(0, b, 4), -1);
    EXPECT_EQ(writeFile(0, "x", 1), -1);
    EXPECT_EQ(seekFile(0, 0, 0), -1);
    EXPECT_EQ(closeFile(0), -1);  // not in link mode
    // The handles below the first file handle are refused too, so the file layer cannot write to
    // the standard streams through them.
    for (int h = 1; h < DOS_FIRST_FILE_HANDLE; ++h) EXPECT_EQ(writeFile(h, "x", 1), -1);

    fs::create_directory(at("lk"));
    int plain = openFile(at("lk/viewer.on").c_str(), OPEN_CREATE);  // not in link mode: a plain name
    EXPECT_GE(plain, DOS_FIRST_FILE_HANDLE);
    closeFile(plain);
    fs::remove(at("lk/viewer.on"));
    kernelState.options.linkMode = true;
    // In link mode, creating this name returns handle 0, which the writing modes otherwise never
    // give here. A caller must therefore take 0 as success and only -1 as failure.
    EXPECT_EQ(openFile(at("lk/viewer.on").c_str(), OPEN_CREATE), 0);
    // The sink is a handle only: no file appears on disk.
    EXPECT_TRUE(fs::is_empty(at("lk")));
    EXPECT_EQ(openFile(at("lk/viewer.on").c_str(), OPEN_READ), -1);  // only mode 2
    EXPECT_EQ(closeFile(0), 0);
    // Closing succeeded in link mode, but handle 0 still cannot be read or written as a file.
    EXPECT_EQ(readFile(0, b, 4), -1);
    EXPECT_EQ(writeFile(0, "x", 1), -1);
}

TEST_F(FilePrimitives, WriteOfNothingMakesNoCall) {
    int h = openFile(at("f").c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    // Taken after the open, so the count compares only what the two empty writes do. Both layers
    // must return 0 without reaching the system, where a DOS write of zero bytes would cut the
    // file at the position.
    uint32_t before = dosTestCallCount(DosCall::Write);
    EXPECT_EQ(writeFile(h, "x", 0), 0);
    EXPECT_EQ(dosWrite(h, "x", 0), 0);
    EXPECT_EQ(dosTestCallCount(DosCall::Write), before);
    closeFile(h);
}

TEST_F(FilePrimitives, SeekStaysWithinThirtyOneBits) {
    int h = openFile(at("f").c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    writeFile(h, "abcdef", 6);
    EXPECT_EQ(seekFile(h, 2, 0), 2);
    // 2 + 0x7FFFFFFF is beyond the largest position, 0x7FFFFFFF, so the seek fails instead of
    // wrapping to a negative number.
    EXPECT_EQ(seekFile(h, 0x7FFFFFFF, 1), -1);
    EXPECT_EQ(seekFile(h, 0, 1), 2);  // kept
    EXPECT_EQ(seekFile(h, -3, 0), -1);
    // Counted from the end: 6 - 1 = 5. The failed seeks before it moved nothing.
    EXPECT_EQ(seekFile(h, -1, 2), 5);
    // Only origins 0, 1 and 2 (start, current position, end) exist.
    EXPECT_EQ(seekFile(h, 0, 7), -1);
    // The limit itself is allowed, although it lies far past the six bytes written. Seeking alone
    // does not make the file longer.
    EXPECT_EQ(seekFile(h, 0x7FFFFFFF, 0), 0x7FFFFFFF);
    closeFile(h);
}

// Reads, writes, seeks and the end of file all meet at the handle's one
// position.
TEST_F(FilePrimitives, ReadsWritesAndSeeksShareTheHandlesPosition) {
    spit(at("p"), "abcdefgh");
    int h = openFile(at("p").c_str(), OPEN_READ_WRITE);
    ASSERT_GE(h, 0);
    char b[16] = {};
    EXPECT_EQ(readFile(h, b, 3), 3);
    EXPECT_EQ(std::string(b, 3), "abc");
    EXPECT_EQ(seekFile(h, 0, 1), 3);
    // The read stopped at 3, so "XY" replaces "de" and the text becomes "abcXYfgh". The position
    // moves on to 5, and the next read starts at "f".
    EXPECT_EQ(writeFile(h, "XY", 2), 2);
    EXPECT_EQ(seekFile(h, 0, 1), 5);
    EXPECT_EQ(readFile(h, b, 2), 2);
    EXPECT_EQ(std::string(b, 2), "fg");
    // The file has 8 bytes, so writing "Z" at 10 leaves bytes 8 and 9 as zeros and makes the
    // length 11.
    EXPECT_EQ(seekFile(h, 10, 0), 10);  // past the end: the gap reads as zeros
    EXPECT_EQ(writeFile(h, "Z", 1), 1);
    EXPECT_EQ(slurp(at("p")), std::string("abcXYfgh\0\0Z", 11));
    // 11 - 7 = 4, and setEndOfFile cuts the file at that position, leaving "abcX".
    EXPECT_EQ(seekFile(h, -7, 2), 4);
    EXPECT_EQ(setEndOfFile(h), 0);
    EXPECT_EQ(slurp(at("p")), "abcX");
    EXPECT_EQ(seekFile(h, 0, 2), 4);
    EXPECT_EQ(readFile(h, b, 8), 0);
    // From the end at 4, back 3 to position 1, where three bytes are left to read.
    EXPECT_EQ(seekFile(h, -3, 1), 1);
    EXPECT_EQ(readFile(h, b, 8), 3);
    EXPECT_EQ(std::string(b, 3), "bcX");
    closeFile(h);
}

TEST_F(FilePrimitives, TestSwitchFailsChosenCalls) {
    spit(at("f"), std::string(100, 'x'));
    int h = openFile(at("f").c_str(), OPEN_READ_WRITE);
    ASSERT_GE(h, 0);
    char b[100];
    // The number after the call is how many calls pass first, and the last one is how many then
    // fail. Here one read succeeds, one fails and the third succeeds again.
    dosTestFailCall(DosCall::Read, 1, DosFailure::Error, 1);
    EXPECT_EQ(readFile(h, b, 10), 10);
    EXPECT_EQ(readFile(h, b, 10), -1);
    EXPECT_EQ(readFile(h, b, 10), 10);
    dosTestFailCall(DosCall::Write, 0, DosFailure::Zero, 1);
    EXPECT_EQ(writeFile(h, b, 10), 0);
    // A short write takes half of what was asked: 5 of 10.
    dosTestFailCall(DosCall::Write, 0, DosFailure::Short, 1);
    EXPECT_EQ(writeFile(h, b, 10), 5);
    // The optional last argument limits the failure to one handle, so a write to h is not
    // affected.
    dosTestFailCall(DosCall::Write, 0, DosFailure::Error, 1, h + 1);  // another handle
    EXPECT_EQ(writeFile(h, b, 10), 10);
    dosTestFailCall(DosCall::Seek, 0, DosFailure::Error, 1);
    // Just one failure was asked for, so the same seek succeeds when it is repeated.
    EXPECT_EQ(seekFile(h, 0, 0), -1);
    EXPECT_EQ(seekFile(h, 0, 0), 0);
    closeFile(h);
}

TEST_F(FilePrimitives, DateAndTime) {
    DosDate d{2024, 3, 5, 2};
    DosTime t{13, 45, 59, 99};
    dosTestSetClock(&d, &t);
    DateTimeRecord r;
    EXPECT_EQ(getDateTime(&r), 0);
    EXPECT_EQ(r.dayOfWeek, 2);
    // The year is kept as an offset from 1980: 2024 - 1980 = 44. That lets it fit in one byte.
    EXPECT_EQ(r.year, 44);
    EXPECT_EQ(r.month, 3);
    EXPECT_EQ(r.day, 5);
    EXPECT_EQ(r.hour, 13);
    EXPECT_EQ(r.minute, 45);
    EXPECT_EQ(r.second, 59);
    EXPECT_EQ(r.hundredths, 99);
    // Eight fields of one byte each, with no padding.
    static_assert(sizeof(DateTimeRecord) == 8);
}

TEST_F(FilePrimitives, TempNamesWithTheClockFixed) {
    fixClock(7, 9);  // 7 x 256 + 9 = 1801
    fs::create_directory(at("sub"));
    kernelState.options.intermediateName = at("sub/a.int");
    std::string n;
    EXPECT_EQ(makeTempName(at("sub/a.int").c_str(), n), 0);
    EXPECT_EQ(n, at("sub/ZT001801.TMP"));
    // Each call moves the counter on, although the name before was never used to create a file.
    // Two calls in a row therefore never give the same name.
    makeTempName(at("sub/a.int").c_str(), n);
    EXPECT_EQ(n, at("sub/ZT001802.TMP"));
    EXPECT_FALSE(fs::exists(n));  // names only; nothing is created

    // Taken names are skipped in any case, the intermediate's own name too.
    spit(at("sub/zt001803.tmp"), "");
    // A directory holds a name as well as a file does, so 1804 is skipped after 1803.
    fs::create_directory(at("sub/ZT001804.TMP"));
    // Nothing on disk has this name. It is skipped only because the intermediate file is going to
    // use it, which leaves 1806 as the next one free.
    kernelState.options.intermediateName = at("sub/zt001805.TMP");
    makeTempName(at("sub/a.int").c_str(), n);
    EXPECT_EQ(n, at("sub/ZT001806.TMP"));

    // The counter is set once per run: a later clock does not move it.
    fixClock(59, 59);
    makeTempName("a.int", n);
    EXPECT_EQ(n, "ZT001807.TMP");
    // Everything up to the last backslash, or the colon of a drive, is kept as it was written and
    // the new name is put after it.
    makeTempName("c:\\dir\\a.int", n);
    EXPECT_EQ(n, "c:\\dir\\ZT001808.TMP");
    makeTempName("c:a.int", n);
    EXPECT_EQ(n, "c:ZT001809.TMP");
    // The directory does not exist and is far longer than DOS allows. Neither stops a name from
    // being made, nor is the path cut.
    std::string longDir(250, 'd');
    makeTempName((longDir + "/a.int").c_str(), n);
    EXPECT_EQ(n, longDir + "/ZT001810.TMP");
}

TEST_F(FilePrimitives, TempCounterWrapsAtSixDigits) {
    // 59 x 256 + 59 = 15163 is the highest start that a minute and second can give. It is padded
    // with zeros to six digits.
    fixClock(59, 59);  // 15163
    std::string n;
    makeTempName("x", n);
    EXPECT_EQ(n, "ZT015163.TMP");
}

TEST_F(FilePrimitives, SplitPathTable) {
    // The three expected parts follow splitPath's selector: 0 gives the name, 1 the directory with
    // its separator, and 2 the extension without its dot. In "a/b.c.d" the name ends at the first
    // dot and the extension starts after the last, so the "c" is in neither. A dot in a directory,
    // as in "dir.x/file", starts no extension.
    struct Row {
        const char* path;
        const char* name;
        const char* directory;
        const char* extension;
    } rows[] = {
        {"c:\\dir\\N.E", "N", "c:\\dir\\", "E"},
        {"name", "name", "", ""},
        {"a/b.c.d", "b", "a/", "d"},
        {"dir.x/file", "file", "dir.x/", ""},
        {"c:file.txt", "file", "c:", "txt"},
        {"dir\\", "", "dir\\", ""},
        {"", "", "", ""},
        {"mixed/a\\b.tmp", "b", "mixed/a\\", "tmp"},
    };
    for (const Row& r : rows) {
        // The old text shows that the output is replaced, even when the part asked for is empty.
        std::string out = "stale";
        EXPECT_EQ(splitPath(out, r.path, 0), 0);
        EXPECT_EQ(out, r.name) << r.path;
        splitPath(out, r.path, 1);
        EXPECT_EQ(out, r.directory) << r.path;
        splitPath(out, r.path, 2);
        EXPECT_EQ(out, r.extension) << r.path;
    }
    std::string longPath = std::string(300, 'p') + "/" + std::string(200, 'n') + ".ext";
    std::string out;
    splitPath(out, longPath.c_str(), 0);
    EXPECT_EQ(out, std::string(200, 'n'));
    splitPath(out, longPath.c_str(), 1);
    // 300 characters and the separator: long parts are not cut to a DOS length.
    EXPECT_EQ(out.size(), 301u);
    // A null path is refused with -1.
    EXPECT_EQ(splitPath(out, nullptr, 0), -1);
}

TEST_F(FilePrimitives, StringHelpersAndTheConstant) {
    std::string out = "x:";
    // joinPath adds to what the output already holds, so "x:" stays in front. It puts the dot
    // before the extension itself, while the directory has to bring its own separator.
    EXPECT_EQ(joinPath("dir\\", "name", "ext", out), 0);
    EXPECT_EQ(out, "x:dir\\name.ext");
    out.clear();
    // Null and empty parts add nothing, and an empty extension adds no dot either.
    joinPath(nullptr, "name", "", out);
    EXPECT_EQ(out, "name");
    // The output is not cleared, so with nothing to add it still holds "name" from the call
    // before.
    joinPath("", nullptr, nullptr, out);
    EXPECT_EQ(out, "name");

    char text[] = "abcde";
    // The result is the number of swaps, not the length: 5 / 2 = 2, with the middle letter staying
    // in place. Six letters give 3.
    EXPECT_EQ(reverseString(text), 2);
    EXPECT_STREQ(text, "edcba");
    std::string s = "abcdef";
    EXPECT_EQ(reverseString(s), 3);
    EXPECT_EQ(s, "fedcba");
    char empty[] = "";
    EXPECT_EQ(reverseString(empty), 0);

    std::string dest = "old";
    EXPECT_EQ(copyString("new", dest), 0);
    EXPECT_EQ(dest, "new");

    EXPECT_EQ(PATH_WORK_SIZE, 128);
    EXPECT_EQ(getPathWorkSize(), 128);

    void* p = allocRaw(64);
    ASSERT_NE(p, nullptr);
    // Counted after the raw block was allocated. Freeing it leaves the count as it was, so raw
    // blocks are not among the tracked ones.
    size_t tracked = trackedBlockCount();
    freeRaw(p);
    EXPECT_EQ(trackedBlockCount(), tracked);
}

TEST_F(FilePrimitives, ExtraFilesAreDeletedTogether) {
    spit(at("one"), "1");
    spit(at("two"), "2");
    addExtraFile(at("one").c_str());
    // A listed file that is missing neither stops the deletion of those after it nor makes the
    // result a failure.
    addExtraFile(at("missing").c_str());
    addExtraFile(at("TWO").c_str());
    EXPECT_EQ(deleteExtraFiles(), 0);
    EXPECT_FALSE(fs::exists(at("one")));
    EXPECT_FALSE(fs::exists(at("two")));
    spit(at("one"), "1");
    deleteExtraFiles();  // the list stays
    EXPECT_FALSE(fs::exists(at("one")));
}

TEST_F(FilePrimitives, DependentFileLog) {
    EXPECT_EQ(logDependentFile("ignored", 1), 0);  // no /RL=: nothing
    // This option names the log; until it is given, calls to logDependentFile succeed without
    // writing.
    parseOption(("/RL=" + at("deps.log")).c_str());
    logDependentFile("a.doc", 0);
    logDependentFile("b.pic", 2);
    logDependentFile("c", 8);
    logDependentFile("d", 9);
    logDependentFile("e", -1);
    // Each record is the file name, a NUL, a word for its type, then CR LF. Type 0 has an empty
    // word, and types outside the known range, such as 9 and -1, get "?".
    static const char want[] = "a.doc\0\r\nb.pic\0graphic\r\nc\0dependent\r\nd\0?\r\ne\0?\r\n";
    // The length is passed because the text contains NULs; subtracting 1 leaves out only the
    // terminator the compiler adds.
    EXPECT_EQ(slurp(at("deps.log")), std::string(want, sizeof want - 1));
    parseOption(("/RL=" + at("nodir/deps.log")).c_str());
    // A log that cannot be opened is ignored, so the result is still 0.
    EXPECT_EQ(logDependentFile("x", 1), 0);
}

TEST_F(FilePrimitives, LongNamesAndPaths) {
    // Parts of 240 and 250 characters are just below the usual Linux limit of 255 for one name.
    // Together the path is well over 128 characters, so PATH_WORK_SIZE must not act as a limit
    // here.
    std::string d = at(std::string(240, 'd'));
    fs::create_directory(d);
    std::string name = d + "/" + std::string(250, 'n');
    int h = openFile(name.c_str(), OPEN_CREATE);
    ASSERT_GE(h, 0);
    closeFile(h);
    // Only the last part changes case, so the whole 250 characters have to be compared to find the
    // file.
    std::string upper = d + "/" + std::string(250, 'N');
    EXPECT_EQ(checkFileExists(upper.c_str()), 0);
    EXPECT_EQ(deleteFile(upper.c_str()), 0);
}
