// The disk-backed record array with records of three reals.
#include "filters/cad/diskrecords.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gfxformat/gfxio.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

using namespace cad;

// Three doubles fill exactly the 24 bytes of one record.
struct Point {
    double v[3];
};

// The 0.5 keeps the second real from ever being zero, so even record 0 differs from a record that
// was never put.
Point pointOf(int i) { return Point{{i * 1.0, i * 2.0 + 0.5, -i * 3.0}}; }

class DiskRecords : public gfxtest::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        resetDiskRecordArray();
    }
    // Closes the array while the base fixture is still up, which also covers tests that end with
    // it open.
    void TearDown() override {
        closeDiskRecordArray();
        resetDiskRecordArray();
        GraphicsTest::TearDown();
    }
    // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on.
    void put(int i) {
        Point p = pointOf(i);
        uint8_t record[24];
        std::memcpy(record, p.v, 24);
        ASSERT_TRUE(putDiskRecord(record, i));
    }
    Point get(int i) {
        // Left uninitialised, so zeros expected by a test must come from getDiskRecord itself.
        uint8_t record[24];
        getDiskRecord(record, i);
        Point p;
        std::memcpy(p.v, record, 24);
        return p;
    }
    // Compares bytes, so 0.0 and -0.0 would differ. pointOf negates the integer, which keeps -0.0
    // out of record 0.
    static bool same(const Point& a, const Point& b) { return std::memcmp(a.v, b.v, 24) == 0; }
};

TEST_F(DiskRecords, PutsThenGetsInAnyOrder) {
    openDiskRecordArray(24, 50);
    for (int i = 1; i <= 120; ++i) put(i);
    // With 50 records to a window, these reads jump between windows 0, 1 and 2, so records must
    // survive being written out and loaded again.
    for (int i : {1, 75, 120, 49, 50, 99, 100}) EXPECT_TRUE(same(get(i), pointOf(i))) << i;
    EXPECT_EQ(recordWindowIndex(49), 0);
    EXPECT_EQ(recordWindowIndex(50), 1);
}

TEST_F(DiskRecords, LeavingAWindowWritesItBack) {
    openDiskRecordArray(24, 50);
    ASSERT_EQ(spillFiles(), 1);
    std::string name = diskRecords.name;
    put(49);
    // Record 49 is still only in the window in memory.
    EXPECT_EQ(getFileSize(name.c_str()), 0u);
    put(50);
    // Records 0 to 49 are on disk, 50 to 99 current.
    EXPECT_EQ(getFileSize(name.c_str()), 1200u);
    EXPECT_EQ(diskRecords.windowStart, 50);
    std::string bytes = gfxtest::slurp(name);
    Point p = pointOf(49);
    // Record 49 starts at byte 49 * 24 = 1176, stored as the raw bytes of its doubles.
    EXPECT_EQ(bytes.substr(49 * 24, 24), std::string(reinterpret_cast<const char*>(p.v), 24));
    // Going back without a put changes nothing on disk.
    get(1);
    get(60);
    // put(50) had changed the second window, so leaving it for record 1 added another 50 * 24 =
    // 1200 bytes.
    EXPECT_EQ(getFileSize(name.c_str()), 2400u);
    get(1);
    EXPECT_EQ(getFileSize(name.c_str()), 2400u);
}

TEST_F(DiskRecords, RecordsNeverPutReadAsZeros) {
    openDiskRecordArray(24, 50);
    for (int i = 0; i < 50; ++i) put(i);
    // A window past the end of the file does not keep the previous window's bytes.
    Point zero{{0, 0, 0}};
    // Record 175 belongs to the window from 150 to 199, while the array holds only records 0 to
    // 49.
    EXPECT_TRUE(same(get(175), zero));
    EXPECT_TRUE(same(get(3), pointOf(3)));
    EXPECT_TRUE(same(get(-1), zero));
    uint8_t record[24] = {};
    EXPECT_FALSE(putDiskRecord(record, -5));
    // A negative index and one whose byte offset would be about 51 thousand million are both
    // refused by return value, without ending the program.
    EXPECT_FALSE(putDiskRecord(record, INT32_MAX));
}

TEST_F(DiskRecords, CloseDeletesTheFile) {
    openDiskRecordArray(24, 50);
    std::string name = diskRecords.name;
    put(7);
    // Far from record 7, so the first window has to be written out before the close.
    put(500);
    EXPECT_TRUE(std::filesystem::exists(name));
    closeDiskRecordArray();
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(spillFiles(), 0);
    EXPECT_FALSE(diskRecordArrayOpen());
    closeDiskRecordArray();  // twice does nothing
}

TEST_F(DiskRecords, FileLiesBesideTheIntermediate) {
    std::filesystem::create_directories(dir / "elsewhere");
    std::string before = std::filesystem::current_path().string();
    // The working directory belongs to the whole process. The checks up to the change back are
    // EXPECTs, so a failing one does not skip it.
    ASSERT_EQ(::chdir((dir / "elsewhere").c_str()), 0);
    openDiskRecordArray(24, 50);
    std::string name = diskRecords.name;
    put(3);
    put(300);
    EXPECT_EQ(spillFiles(), 1);
    EXPECT_EQ(std::filesystem::path(name).parent_path(), dir);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    auto status = std::filesystem::status(name);
    EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    closeDiskRecordArray();
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(spillFiles(), 0);
}

TEST_F(DiskRecords, PlantedNamesAreNeitherTruncatedNorFollowed) {
    // The names the counter gives next are taken by a file and by links, one
    // of them dangling: the array takes a free name and leaves them all alone.
    openDiskRecordArray(24, 50);
    std::string first = diskRecords.name;
    closeDiskRecordArray();
    // The name ends in six digits and .TMP, so the digits start ten characters from the end.
    int digits = std::stoi(first.substr(first.size() - 10, 6));
    auto nameAt = [&](int k) {
        char text[16];
        // The modulo wraps the number after 999999 to 000000, keeping six digits.
        std::snprintf(text, sizeof text, "ZT%06d.TMP", (digits + k) % 1000000);
        return at(text);
    };
    gfxtest::spit(at("target"), "keep");
    std::filesystem::create_symlink(at("victim"), nameAt(1));
    std::filesystem::create_symlink(at("target"), nameAt(2));
    gfxtest::spit(nameAt(3), "planted");
    openDiskRecordArray(24, 50);
    // The three names after the first are taken, so the fourth is expected.
    EXPECT_EQ(diskRecords.name, nameAt(4));
    put(80);
    // Leaves the window of record 80, which forces a write while the planted names are in place.
    put(1);
    closeDiskRecordArray();
    EXPECT_EQ(gfxtest::slurp(at("target")), "keep");
    EXPECT_EQ(gfxtest::slurp(nameAt(3)), "planted");
    // Creating a file through the dangling link would have made this target appear.
    EXPECT_FALSE(std::filesystem::exists(at("victim")));
    EXPECT_TRUE(std::filesystem::is_symlink(nameAt(1)));
}

TEST_F(DiskRecords, WindowAbove65535BytesEnds8) {
    // 24 * 2731 is 65544 bytes, just over the limit. EXPECT_EXIT runs its statement in a child
    // process, so the array here stays closed and can be opened below.
    EXPECT_EXIT(openDiskRecordArray(24, 2731), ::testing::ExitedWithCode(8), "");
    EXPECT_EXIT(openDiskRecordArray(0, 50), ::testing::ExitedWithCode(8), "");
    EXPECT_EQ(spillFiles(), 0);
    openDiskRecordArray(24, 2730);  // 65520 bytes
    EXPECT_TRUE(diskRecordArrayOpen());
}

TEST_F(DiskRecords, FailedCreateEnds3) {
    // The array file goes into the intermediate's directory, and this one does not exist.
    kernelState.options.intermediateName = at("missing/a.int");
    EXPECT_EXIT(openDiskRecordArray(24, 50), ::testing::ExitedWithCode(3), "");
}

TEST_F(DiskRecords, NoWindowEnds8WithoutAFile) {
    EXPECT_EXIT(
        {
            failTrackedAllocationsAfter(0);
            openDiskRecordArray(24, 50);
        },
        ::testing::ExitedWithCode(8), "");
    EXPECT_EQ(spillFiles(), 0);
}

// The child ends without reaching TearDown, so the file has to be removed on the way out by both
// graphicsFatalExit and fatalExit. The parent then counts what is left on disk.
TEST_F(DiskRecords, AnyFatalEndDeletesTheFile) {
    EXPECT_EXIT(
        {
            openDiskRecordArray(24, 50);
            put(1);
            put(200);
            graphicsFatalExit(EXIT_READ_ERROR);
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(
        {
            openDiskRecordArray(24, 50);
            put(120);
            fatalExit(EXIT_TEMP_FILE_ERROR);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(spillFiles(), 0);
}

}  // namespace
