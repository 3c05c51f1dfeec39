// The IGES reader's file side: record lengths, the Global delimiters and
// parameters, positioning by sequence number and the Parameter text.
#include "filters/cad/iges/igesreader.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/gfxformat/gfx_fixture.h"

namespace {

using namespace iges;

// One 80-column record: columns 1-72, the section letter and the sequence number.
std::string record(const std::string& data, char letter, int sequence) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%c%07d", letter, sequence);
    std::string r = data.substr(0, 72);
    r.resize(72, ' ');
    return r + tail;
}

// A Parameter record: columns 1-64, blank, the Directory pointer, the letter and number.
std::string parameterRecord(const std::string& data, int entry, int sequence) {
    std::string r = data.substr(0, 64);
    r.resize(64, ' ');
    char back[16];
    std::snprintf(back, sizeof back, " %7d", entry);
    return record(r + back, 'P', sequence);
}

std::string directoryPair(int type, int parameter, int count, int sequence, const char* status = "00000000") {
    char a[80], b[80];
    std::snprintf(a, sizeof a, "%8d%8d%8d%8d%8d%8d%8d%8d%8s", type, parameter, 0, 0, 0, 0, 0, 0, status);
    std::snprintf(b, sizeof b, "%8d%8d%8d%8d%8d", type, 0, 0, count, 0);
    return record(a, 'D', sequence) + "\r\n" + record(b, 'D', sequence + 1) + "\r\n";
}

// A file of the records given, the Global text cut into records of 72.
std::string igesFile(const std::string& global, const std::string& directory, const std::string& parameters,
                     const char* eol = "\r\n") {
    std::string out = record("test", 'S', 1) + eol;
    for (size_t i = 0, n = 1; i < global.size(); i += 72, ++n) out += record(global.substr(i, 72), 'G', int(n)) + eol;
    std::string rest = directory + parameters;
    if (std::strcmp(eol, "\r\n") != 0) {
        std::string converted;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest.compare(i, 2, "\r\n") == 0) {
                converted += eol;
                ++i;
            } else {
                converted += rest[i];
            }
        }
        rest = converted;
    }
    return out + rest;
}

class IgesSections : public gfxtest::GraphicsTest {
protected:
    IgesReaderContext context;
    void SetUp() override {
        GraphicsTest::SetUp();
        resetIgesReaderState();
    }
    void TearDown() override {
        closeIgesReaderContext(context);
        resetIgesReaderState();
        GraphicsTest::TearDown();
    }
    void open(const std::string& bytes) {
        closeIgesReaderContext(context);
        context = IgesReaderContext{};
        gfxtest::spit(at("in.igs"), bytes);
        ASSERT_EQ(initIgesReaderContext(context, at("in.igs").c_str()), 0);
        detectRecordLength(context);
    }
    // Opens the file and reads its Global section and section starts.
    void openSections(const std::string& bytes) {
        open(bytes);
        ASSERT_EQ(seekGlobalSection(context), 0);
        readGlobalSection(context);
        ASSERT_EQ(seekDirectorySection(context), 0);
        ASSERT_EQ(seekParameterSection(context), 0);
    }
    std::string parameterText(int pointer) {
        DirectoryEntry entry;
        if (!readDirectoryEntryAt(context, pointer, entry)) return "<no entry>";
        char* text = readParameterData(context, entry);
        if (text == nullptr) return "<none>";
        std::string s = text;
        freeTracked(text);
        return s;
    }
};

TEST_F(IgesSections, RecordLengthFromTheLineEnds) {
    struct Case {
        const char* eol;
        int length;
    } cases[] = {{"\r\n", 82}, {"\n", 81}, {"\r", 81}, {"", 80}, {"\n\n", 82}};
    for (const Case& c : cases) {
        std::string g = record(",,;", 'G', 1);
        open(record("s", 'S', 1) + c.eol + g + c.eol);
        EXPECT_EQ(igesReader.recordLength, c.length) << c.length;
        ASSERT_EQ(seekGlobalSection(context), 0);
        EXPECT_EQ(readGlobalChar(context), ',');
    }
}

TEST_F(IgesSections, GlobalDelimiterForms) {
    struct Case {
        const char* global;
        char parameter, record;
        const char* third;  // parameter 3 as read
    } cases[] = {
        {",,3Habc;", ',', ';', "abc"},
        {"1H,,1H;,3Habc;", ',', ';', "abc"},
        {"1H/,1H#/3Habc#", '/', '#', "abc"},
        {",1H#,3Habc#", ',', '#', "abc"},
        {"1H/,/3Habc;", '/', ';', "abc"},
        {"1H,,,3Habc;", ',', ';', "abc"},
        // Any other first character leaves the defaults.
        {"2H,,,;", ',', ';', ""},
    };
    for (const Case& c : cases) {
        open(igesFile(c.global, "", ""));
        ASSERT_EQ(seekGlobalSection(context), 0);
        readGlobalDelimiters(context);
        EXPECT_EQ(context.parameterDelimiter, c.parameter) << c.global;
        EXPECT_EQ(context.recordDelimiter, c.record) << c.global;
        char value[IGES_TEXT_AREA];
        readGlobalParameter(value, sizeof value, context);
        if (c.third[0]) {
            EXPECT_STREQ(value, c.third) << c.global;
        }
    }
}

TEST_F(IgesSections, GlobalParameters) {
    struct Case {
        const char* text;  // after ",,"
        const char* value;
        int more;
    } cases[] = {
        {"1H,,x;", ",", 1},            // a string whose one character is the delimiter
        {"4HINCH;", "INCH", 0},
        {"32,", "32", 1},
        {" 2HIN,", " 2HIN", 1},       // no blanks before a count
        {"0H,", "0H", 1},
        {"3Ha\x01" "b;", "ab", 0},    // control bytes are dropped, and count
        {"5Habc", "abc  ", 0},        // the record's blanks count, and the section ends
        {"2Habxyz;", "ab", 0},        // what follows a string up to its delimiter
    };
    for (const Case& c : cases) {
        open(igesFile(std::string(",,") + c.text, "", ""));
        ASSERT_EQ(seekGlobalSection(context), 0);
        readGlobalDelimiters(context);
        char value[IGES_TEXT_AREA];
        EXPECT_EQ(readGlobalParameter(value, sizeof value, context), c.more) << c.text;
        EXPECT_STREQ(value, c.value) << c.text;
    }
    // A string runs on through the next Global record; 79 characters are kept.
    std::string long_text = ",,200H" + std::string(200, 'u') + ",5HAFTER;";
    open(igesFile(long_text, "", ""));
    ASSERT_EQ(seekGlobalSection(context), 0);
    readGlobalDelimiters(context);
    char value[IGES_TEXT_AREA];
    EXPECT_EQ(readGlobalParameter(value, sizeof value, context), 1);
    EXPECT_EQ(std::string(value), std::string(79, 'u'));
    readGlobalParameter(value, sizeof value, context);
    EXPECT_STREQ(value, "AFTER");
}

TEST_F(IgesSections, GlobalSectionKeepsSevenTextsAndChecksTheVersion) {
    const std::string head = ",,,,,,32,38,6,308,15,,0.5,1,4HINCH,8,0.02,,";
    struct Case {
        std::string rest;
        int result;
        const char* resolution;
        const char* maximum;
    } cases[] = {
        {",,,,,11,0;", 0, "3.81E-6", "15.0"},
        {"1E-05,50.,,,7;", 0, "1E-05", "50."},
        {",,,,12,0;", -1, "3.81E-6", "15.0"},
        {",;", 0, "3.81E-6", "15.0"},  // the section ends before the version
    };
    for (const Case& c : cases) {
        open(igesFile(head + c.rest, "", ""));
        ASSERT_EQ(seekGlobalSection(context), 0);
        EXPECT_EQ(readGlobalSection(context), c.result) << c.rest;
        EXPECT_STREQ(context.integerBits, "32");
        EXPECT_STREQ(context.modelScale, "0.5");
        EXPECT_STREQ(context.unitsName, "INCH");
        EXPECT_STREQ(context.weightGradations, "8");
        EXPECT_STREQ(context.maximumWidth, "0.02");
        EXPECT_STREQ(context.minimumResolution, c.resolution) << c.rest;
        EXPECT_STREQ(context.maximumCoordinate, c.maximum) << c.rest;
    }
    open(record("only a start", 'S', 1) + "\r\n");
    EXPECT_EQ(seekGlobalSection(context), -1);
}

TEST_F(IgesSections, ParameterTextOfItsRecords) {
    struct Case {
        std::vector<std::string> records;  // of entry 1
        int count;
        std::string text;
    } cases[] = {
        {{"110,1.,2.,3.;"}, 1, "110,1.,2.,3."},
        // The text goes on after a record that ends with the delimiter.
        {{"110,1.,2.,   ", "3.,4.;"}, 2, "110,1.,2.,3.,4."},
        // A string is taken by its count through column 64 and on in the next
        // record, its delimiters and blanks included.
        {{"212,1,60H" + std::string(50, 'x') + ";, ,>", "yyyyy,3;"}, 2,
         "212,1,60H" + std::string(50, 'x') + ";, ,>yyyyy,3"},
        {{"212,1,10HAB;CD,", ",3;"}, 2, "212,1,10HAB;CD,    ,3"},
        // Blanks, '<' and '>' between fields are dropped; a field may be empty.
        {{"110, 1. ,<2.>,,3.;"}, 1, "110,1.,2.,,3."},
        // A string longer than its entity's data is written with the count it has.
        {{"212,90HABC"}, 1, "212,57HABC" + std::string(54, ' ')},
        // The count lies: only records naming this entry count.
        {{"110,1.,2.,"}, 99, "110,1.,2.,"},
        {{"110,1.;"}, -5, "110,1."},
        // What follows the record delimiter is not read.
        {{"110,1.;2.,3.;"}, 1, "110,1."},
    };
    for (const Case& c : cases) {
        std::string parameters;
        int n = 1;
        for (const std::string& r : c.records) parameters += parameterRecord(r, 1, n++) + "\r\n";
        parameters += parameterRecord("116,9.,9.,9.;", 3, n) + "\r\n";
        std::string d = directoryPair(110, 1, c.count, 1) + directoryPair(116, n, 1, 3);
        openSections(igesFile(",,;", d, parameters));
        EXPECT_EQ(parameterText(1), c.text) << c.records[0];
        EXPECT_EQ(parameterText(3), "116,9.,9.,9.");
    }
}

TEST_F(IgesSections, ForeignDelimitersBecomeCommas) {
    std::string p = parameterRecord("212/1/3HA/B/2HC##", 1, 1) + "\r\n";
    openSections(igesFile("1H/,1H#/#", directoryPair(212, 1, 1, 1), p));
    EXPECT_EQ(parameterText(1), "212,1,3HA/B,2HC#");
}

TEST_F(IgesSections, PositioningAtTheBounds) {
    std::string d, p;
    for (int k = 0; k < 3; ++k) {
        d += directoryPair(116, k + 1, 1, 2 * k + 1);
        p += parameterRecord("116," + std::to_string(k) + ".;", 2 * k + 1, k + 1) + "\r\n";
    }
    openSections(igesFile(",,;", d, p));
    EXPECT_EQ(context.lastEntry, 5);
    struct Case {
        int pointer;
        const char* text;
    } cases[] = {{1, "116,0."}, {3, "116,1."}, {5, "116,2."}, {0, "<no entry>"}, {2, "<no entry>"},
                 {7, "<no entry>"}, {-1, "<no entry>"}, {2147483647, "<no entry>"}};
    for (const Case& c : cases) EXPECT_EQ(parameterText(c.pointer), c.text) << c.pointer;
    EXPECT_FALSE(seekParameterData(context, 0));
    EXPECT_FALSE(seekParameterData(context, 4));
    EXPECT_TRUE(seekParameterData(context, 3));

    // Numbers that are not where they should be are found by reading the section through.
    std::string shifted = record("", 'D', 99) + "\r\n";
    std::string d2 = directoryPair(116, 2, 1, 3) + directoryPair(116, 1, 1, 1);
    std::string p2 = parameterRecord("116,7.;", 1, 1) + "\r\n" + parameterRecord("116,8.;", 3, 2) + "\r\n";
    openSections(igesFile(",,;", d2, p2));
    EXPECT_EQ(parameterText(1), "116,7.");
    EXPECT_EQ(parameterText(3), "116,8.");
    // A Directory of odd length: its stray last record is no entry.
    openSections(igesFile(",,;", d2 + shifted, p2));
    EXPECT_EQ(context.lastEntry, 3);
    EXPECT_EQ(parameterText(1), "116,7.");
}

TEST_F(IgesSections, CopyParameterField) {
    struct Case {
        const char* text;
        size_t size;
        std::vector<std::string> fields;
    } cases[] = {
        {"212,3HA,B,7", 80, {"212", "3HA,B", "7"}},
        {"1,,2", 80, {"1", "", "2"}},
        {"123456,7", 4, {"123", "7"}},
        {"10HABCDEFGHIJ,1", 6, {"10HAB", "1"}},
        {"0H,1", 80, {"0H", "1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        const char* p = c.text;
        char buffer[80];
        while (*p) {
            p = copyParameterField(buffer, c.size, p, context);
            got.push_back(buffer);
        }
        EXPECT_EQ(got, c.fields) << c.text;
    }
}

}  // namespace
