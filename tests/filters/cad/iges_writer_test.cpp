// The IGES writer's records: where texts are cut into records, the Directory
// entry's fields, the Terminate counts and the seven-digit sequence limit.
#include "filters/cad/iges/igeswriter.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/vbuf.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

using namespace iges;

// Receives each finished record from the cutter. data is the vector cut() gave to
// startRecordCutter, so the cast here must match that type. The string is built from the pointer
// and count together, so nothing depends on a NUL behind the columns.
void collect(const char* columns, int count, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(std::string(columns, static_cast<size_t>(count)));
}

// Feeds the cutter one byte at a time and returns the records it delivered through collect.
// finishRecordCutter has to come last: it delivers the last, partly filled record, such as "2.25;"
// in the third case below.
std::vector<std::string> cut(const std::string& text, int columns) {
    std::vector<std::string> out;
    RecordCutter cutter;
    startRecordCutter(cutter, columns, collect, &out);
    for (unsigned char c : text) cutRecordByte(cutter, c);
    finishRecordCutter(cutter);
    return out;
}

// Repeats 0123456789 up to n characters. Neighbouring characters differ, so a record cut one
// column too early or too late compares unequal, which a run of one repeated character could hide.
std::string digits(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
    return s;
}

// The expected cuts follow from column counts. "110," and 60 digits and ';' make 65 characters,
// one too many for 64, so the cut falls after the comma. "212,300H" takes 8 columns, leaving 56
// for the string; three full records bring it to 248, and the last holds 52 characters and ';'.
// After 60 digits and a comma 3 columns are free: room for "70H" but not for its first character
// as well, so all of it moves on.
TEST(IgesRecordCutter, RecordsEndAfterDelimitersOnly) {
    const std::string q(300, 'Q'), d60 = digits(60), d63 = digits(63), d70 = digits(70);
    struct Case {
        const char* what;
        std::string text;
        int columns;
        std::vector<std::string> records;
    } cases[] = {
        {"63 characters and ';' fill one record", d63 + ";", 64, {d63 + ";"}},
        {"one more moves the last token on", "110," + digits(60) + ";", 64, {"110,", digits(60) + ";"}},
        {"a number never splits", "1.5," + digits(59) + ",2.25;", 64, {"1.5," + digits(59) + ",", "2.25;"}},
        {"delimiters inside a string are characters", "212,8Ha;b,c  d;", 64, {"212,8Ha;b,c  d;"}},
        {"a string that fits a record starts the next one whole", d60 + ",5HHello;", 64, {d60 + ",", "5HHello;"}},
        {"a long string fills every record", "212,300H" + q + ";", 64,
         {"212,300H" + q.substr(0, 56), q.substr(56, 64), q.substr(120, 64), q.substr(184, 64), q.substr(248) + ";"}},
        {"its count, 'H' and first character stay together", d60 + ",70H" + std::string(70, 'x') + ";", 64,
         {d60 + ",", "70H" + std::string(61, 'x'), std::string(9, 'x') + ";"}},
        {"a token longer than a record runs on", "1," + d70 + ";", 64, {"1," + d70.substr(0, 62), d70.substr(62) + ";"}},
        {"the Global text in 72 columns", ",,,,,,32,38,6,99,15,,1.0,1,4HINCH,,,,,4.0,,,,;", 72,
         {",,,,,,32,38,6,99,15,,1.0,1,4HINCH,,,,,4.0,,,,;"}},
        {"a count of 0 is no string", "0H,1;", 64, {"0H,1;"}},
        {"nothing", "", 64, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(cut(c.text, c.columns), c.records) << c.what;
}

class IgesSections : public gfxtest::GraphicsTest {
protected:
    // The writer keeps its files and counts in the global igesWriter, so it is reset before the
    // context is set up and the files are opened; otherwise counts of an earlier test would show
    // up in this one's records.
    void SetUp() override {
        GraphicsTest::SetUp();
        resetIgesWriterState();
        initWriterContext(context);
        openIgesFiles(at("out.igs").c_str());
    }
    void TearDown() override {
        resetIgesWriterState();
        GraphicsTest::TearDown();
    }
    // Writes one entity whose header differs only in number and colour. The text goes into a new
    // spool without the entity number in front or the ';' behind; the expected Parameter records
    // show both added by the writer. The fixed values 1, 2 and 3 for form, font and weight
    // reappear in the Directory fields.
    void entity(int16_t number, const std::string& text, int16_t colour = 1) {
        context.text.parameterSpool = createVirtualBuffer(PARAMETER_SPOOL_SIZE);
        pushVirtualBytes(context.text.parameterSpool, text.data(), text.size());
        cadtext::EntityHeader h;
        h.entityNumber = number;
        h.colourNumber = colour;
        h.formNumber = 1;
        h.lineFont = 2;
        h.lineWeight = 3;
        h.blankStatus = 1;
        h.hierarchy = 2;
        writeEntityEntry(h, context);
    }
    // Completes the output and splits it into records. The Terminate line is written before the
    // Parameter file is appended, yet stands last in the result, so these two calls must keep
    // their order.
    std::vector<std::string> finish() {
        writeTerminateLine(context);
        appendParameterFile(context);
        std::string bytes = gfxtest::slurp(at("out.igs"));
        std::vector<std::string> records;
        // A record is 80 columns plus CR and LF, 82 bytes. The loop stops before an incomplete
        // record, which the remainder check after it then reports.
        for (size_t i = 0; i + 82 <= bytes.size(); i += 82) {
            EXPECT_EQ(bytes.substr(i + 80, 2), "\r\n");
            records.push_back(bytes.substr(i, 80));
        }
        EXPECT_EQ(bytes.size() % 82, 0u);
        return records;
    }
    WriterContext context;
};

// A Directory record from its nine 8-column fields (numbers right-aligned,
// empty strings blank) and its sequence number.
std::string directory(const std::vector<std::string>& fields, int sequence) {
    std::string r;
    // Nine fields of 8 columns give 72, and 'D' with seven digits fills the 80. A field longer
    // than 8 characters would make the unsigned subtraction wrap, so no caller may pass one.
    for (const std::string& f : fields) r += std::string(8 - f.size(), ' ') + f;
    char seq[9];
    std::snprintf(seq, sizeof seq, "D%07d", sequence);
    return r + seq;
}

// Runs the sections in file order with three entities. What is set in the context and in
// igesWriter before the first entity has to come back in the Directory records: the view pointer 7
// in the first entry only, the subordinate switch and the use flag in the status of all three.
TEST_F(IgesSections, EntriesParameterRecordsAndTerminate) {
    writeStartSection(context);
    std::strcpy(context.maximumCoordinateText, "4.0");
    writeGlobalSection(context);
    context.viewPointer = 7;
    context.subordinateSwitch = 1;
    igesWriter.entityUseFlag = 2;
    entity(110, "0.0,0.0,0.0,1.0,2.0,0.0");
    entity(106, "1,2," + digits(60));  // the long last number moves to the next record whole
    entity(314, "100.0,0.0,0.0", -1);  // colour -1: the entry written just before
    std::vector<std::string> r = finish();
    auto pad = [](std::string s) { return s + std::string(72 - s.size(), ' '); };
    const std::string status = "01010202";  // blank 1, subordinate 1, use 2, hierarchy 2
    // The second Directory field is the entity's first Parameter record: 1, 2 and 4, because the
    // 106 entity needs two records. The fourth field of the second line counts them. Colour -1
    // becomes -3, the negated sequence number of the 106 entry. In Parameter records the text is
    // followed by the entity's Directory number, right-aligned up to column 72.
    const std::vector<std::string> want = {
        pad("IGES file generated by IGES translator (QUORVEX CAD filters)") + "S0000001",
        pad(",,,,,,32,38,6,99,15,,1.0,1,4HINCH,,,,,4.0,,,,;") + "G0000001",
        directory({"110", "1", "", "2", "", "7", "", "", status}, 1),
        directory({"110", "3", "1", "1", "1", "", "", "", ""}, 2),
        directory({"106", "2", "", "2", "", "", "", "", status}, 3),
        directory({"106", "3", "1", "2", "1", "", "", "", ""}, 4),
        directory({"314", "4", "", "2", "", "", "", "", status}, 5),
        directory({"314", "3", "-3", "1", "1", "", "", "", ""}, 6),
        pad("110,0.0,0.0,0.0,1.0,2.0,0.0;") .substr(0, 66) + "     1P0000001",
        pad("106,1,2,").substr(0, 66) + "     3P0000002",
        pad(digits(60) + ";").substr(0, 66) + "     3P0000003",
        pad("314,100.0,0.0,0.0;").substr(0, 66) + "     5P0000004",
        pad("S0000001G0000001D0000006P0000004") + "T0000001",
    };
    EXPECT_EQ(r, want);
    EXPECT_EQ(spillFiles(), 1);  // the Parameter file stays until the run deletes it
}

TEST_F(IgesSections, GlobalSectionOnceAndOnlyBeforeTheFirstEntry) {
    writeGlobalSection(context);
    writeGlobalSection(context);
    entity(110, "0.0");
    // Clearing the flag takes away the first reason to refuse, so the next call can only be
    // stopped by the entry already written. Five records remain: one Global, two Directory, one
    // Parameter and Terminate.
    igesWriter.globalWritten = false;
    writeGlobalSection(context);  // after an entry: would break the section order
    std::vector<std::string> r = finish();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r.back().substr(0, 32), "S0000000G0000001D0000002P0000001");
}

TEST_F(IgesSections, NoParameterSpoolWritesNothing) {
    cadtext::EntityHeader h;
    h.entityNumber = 110;
    writeEntityEntry(h, context);
    std::vector<std::string> r = finish();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].substr(0, 32), "S0000000G0000000D0000000P0000000");
}

// Both counters hold the next free number. From 9999998 a Directory pair takes 9999998 and 9999999
// and still fits; from 9999999 its second half would need eight digits. For the Parameter section
// "110,", 70 digits and ';' make 75 characters, hence two records, the second of them past the
// limit.
TEST_F(IgesSections, ASectionPastSevenDigitsEndsWith16AndLeavesNoFile) {
    struct Case {
        const char* what;
        uint32_t directory, parameter;
        std::string text;
        bool fits;
    } cases[] = {
        {"the last Directory pair fits", 9999998, 1, "0.0", true},
        {"no room for a Directory pair", 9999999, 1, "0.0", false},
        {"the last Parameter record fits", 1, 9999999, "0.0", true},
        {"a Parameter record past it", 1, 9999999, digits(70), false},
    };
    for (const Case& c : cases) {
        // The files of SetUp or of the previous case are still open. They must be closed and the
        // temporary one removed before the reset forgets handles and name, or the count of spill
        // files would include leftovers.
        closeBufferedFile(igesWriter.outputHandle);
        closeBufferedFile(igesWriter.temporaryHandle);
        std::remove(igesWriter.temporaryName.c_str());
        resetIgesWriterState();
        openIgesFiles(at("out.igs").c_str());
        igesWriter.directoryCount = c.directory;
        igesWriter.parameterCount = c.parameter;
        if (c.fits) {
            entity(110, c.text);
            EXPECT_EQ(igesWriter.directoryCount, c.directory + 2) << c.what;
            continue;
        }
        // The exit happens in a child process, so this process goes on with its own handles and
        // counters unchanged. Only the file system shows what the child removed, which is what the
        // next two checks look at.
        EXPECT_EXIT(entity(110, c.text), ::testing::ExitedWithCode(16), "") << c.what;
        EXPECT_FALSE(exists("out.igs")) << c.what;
        EXPECT_EQ(spillFiles(), 0) << c.what;
    }
}

// The steps share one list and depend on their order, since a taken node is not found again. The
// number -1 matches any untaken node. A failed search gives 0 in mode 1 and -1 in mode 0, so only
// mode 0 can tell it from the placeholder, whose pointer is 0. The head is not counted: after the
// first step 3 are left, not 4.
TEST(IgesSubordinates, TakeAndCountByNumberAndMode) {
    // A list of a note (D1), a placeholder (0), two leaders (D5, D7); head first.
    SubordinateNode nodes[5] = {{-1, -1, nullptr}, {212, 1, nullptr}, {0, 0, nullptr}, {214, 5, nullptr},
                                {214, 7, nullptr}};
    for (int i = 0; i < 4; ++i) nodes[i].next = &nodes[i + 1];
    WriterContext c;
    c.subordinateHead = &nodes[0];
    c.subordinateTail = &nodes[4];
    struct Step {
        const char* what;
        int16_t number;
        int mode;
        int32_t taken, leadersLeft, untakenLeft;
    } steps[] = {
        {"a leader by its number", 214, 1, 5, 1, 3},
        {"the first untaken node, whatever it is", -1, 0, 1, 1, 2},
        {"a witness line that is not there, mode 1", 106, 1, 0, 1, 2},
        {"the same in mode 0", 106, 0, -1, 1, 2},
        {"the placeholder gives a pointer of 0", -1, 0, 0, 1, 1},
        {"the last leader", 214, 0, 7, 0, 0},
        {"nothing left", -1, 0, -1, 0, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(takeSubordinate(s.number, s.mode, c), s.taken) << s.what;
        EXPECT_EQ(countSubordinates(214, c), s.leadersLeft) << s.what;
        EXPECT_EQ(countSubordinates(-1, c), s.untakenLeft) << s.what;
    }
    // A context without a list behaves like an empty one: nothing is taken and nothing counted.
    WriterContext none;
    EXPECT_EQ(takeSubordinate(-1, 1, none), 0);
    EXPECT_EQ(countSubordinates(-1, none), 0);
}

}  // namespace
