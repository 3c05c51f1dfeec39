// The database intermediate reader in process: the mode, the definitions of a
// database intermediate, the measuring pass and the records of both modes.
#include <string>
#include <vector>

#include "docstream/vocabulary.h"
#include "filters/office/dbinput/dbinput.h"
#include "kernel/vbuf.h"
#include "tests/docstream/fixture.h"

using doctest::rec;
using doctest::shown;
using doctest::US;
namespace db = dbinput;

namespace {

std::string fields(const std::vector<std::string>& values) {
    std::string s;
    for (const std::string& v : values) s += v + US;
    return s;
}

std::string drain(int buffer) {
    std::string s;
    for (int b; (b = readVirtualByte(buffer)) >= 0;) s += static_cast<char>(b);
    return s;
}

// Every record's fields joined by '|', one record a line.
using Rows = std::vector<std::string>;

const std::string HNL = rec(TOKEN_HARD_NEW_LINE), TAB = rec(TOKEN_TAB);
const std::string FE = rec(TOKEN_DATABASE_FIELD_END), RE = rec(TOKEN_DATABASE_RECORD_END);
const std::string DE = rec(TOKEN_DATABASE_DATA_END);

}  // namespace

class DbInput : public docstream {
protected:
    void SetUp() override {
        docstream::SetUp();
        db::resetDbInput();
    }
    void TearDown() override {
        docstream::TearDown();
        db::resetDbInput();
    }

    Rows records(int (*read)()) {
        Rows rows;
        while (read() == 0) {
            std::string row;
            for (uint16_t i = 0; i < db::dbState.count; ++i) row += (i ? "|" : "") + drain(db::dbState.fields[i].buffer);
            rows.push_back(row);
            if (rows.size() > 1000) break;
        }
        return rows;
    }

    // The document's records as the measuring pass and the record reader see them.
    Rows document(const std::string& input, db::Variant variant = db::Variant::MergeData) {
        deleteAllVirtualBuffers();
        db::resetDbInput();
        db::dbState.variant = variant;
        feed(input);
        db::scanDocumentColumns();
        return records(db::readMergeDocumentRecord);
    }

    // Parses definition records from a virtual buffer holding the bytes.
    void definitions(const std::string& bytes, db::Variant variant = db::Variant::MergeData) {
        deleteAllVirtualBuffers();
        db::resetDbInput();
        db::dbState.variant = variant;
        db::dbState.nameBlock = static_cast<char*>(allocTracked(db::NAME_BLOCK_SIZE));
        const int source = createVirtualBuffer(db::DEFINITION_BUFFER_SIZE);
        ASSERT_GE(source, 0);
        pushVirtualBytes(source, bytes.data(), bytes.size());
        db::parseDefinitions(source);
        deleteVirtualBuffer(source);
    }
};

TEST_F(DbInput, ModeOfTheLeadingBytes) {
    struct Case {
        std::string head;
        int mode;
    } cases[] = {
        {"\x1b\x1d" "BFB1", 0},  {"\x1b\x1d" "BFB1x", 0}, {"\x1b\x1d" "BFC1", 1}, {"\x1b\x1d" "ZZZ\x1e", 1},
        {"ab", 0},                 {"", 0},                 {"\x1b\x1e" "BFB", -1},  {"\x1b\x1e" "BF", 0},
        {"x\x1d" "BFB1", -1},     {"\x1b\x1d" "bfb1", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db::classifyIntermediate(reinterpret_cast<const uint8_t*>(c.head.data()), int(c.head.size())),
                  c.mode)
            << shown(c.head);
}

TEST_F(DbInput, DefinitionOffsetIsTheDigitsOfBytesFiveToFifteen) {
    struct Case {
        std::string head;
        uint64_t offset;
    } cases[] = {
        {"\x1b\x1d" "BFB124        \x1f\x1e", 124}, {"\x1b\x1d" "BFB1 2x3      \x1f", 123},
        {"\x1b\x1d" "BFB           \x1f", 0},       {"\x1b\x1d" "BFB0\x1f\x1e" "Anna", 0},
        {"\x1b\x1d" "BFB99999999999\x1f", 99999999999ull}, {"1234512345123456789", 12345123456ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db::definitionOffset(reinterpret_cast<const uint8_t*>(c.head.data()), int(c.head.size())),
                  c.offset)
            << shown(c.head);
}

TEST_F(DbInput, FieldBufferSizeByTypeWidthAndCount) {
    struct Case {
        uint16_t type, width, count;
        uint32_t size;
    } cases[] = {
        {0, 10, 1, 500},    {0, 10, 19, 500},   {0, 10, 20, 400},   {0, 10, 24, 400}, {0, 10, 25, 200},
        {0, 10, 49, 200},   {0, 10, 50, 100},   {0, 10, 99, 100},   {0, 10, 100, 50}, {0, 10, 65535, 50},
        {0, 501, 3, 501},   {2, 65535, 3, 65535}, {1, 10, 3, 2024}, {1, 9000, 300, 2024}, {5, 0, 100, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db::fieldBufferSize(c.type, c.width, c.count), c.size)
            << c.type << " " << c.width << " " << c.count;
}

TEST_F(DbInput, DefinitionsGiveCountNamesWidthsAndTypes) {
    definitions(rec(TOKEN_DATABASE_FIELD_NAMES, fields({"early"})) +
                rec(TOKEN_DATABASE_FIELD_COUNT, fields({"0", "0", "3", "42"})) + "junk" +
                rec(TOKEN_DATABASE_FIELD_NAMES, fields({"Name", "", "Paid", "extra"})) +
                rec(TOKEN_DATABASE_FIELD_WIDTHS, fields({"10", "6", "", "11", "7", "1"})) +
                rec(TOKEN_DATABASE_FIELD_TYPES, fields({"0", "2", "5"})) + rec(TOKEN_DATABASE_DATA_END));
    ASSERT_EQ(db::dbState.count, 3);
    EXPECT_EQ(db::dbState.recordCount, 42);
    const db::MergeField* f = db::dbState.fields;
    EXPECT_STREQ(f[0].name, "Name");
    EXPECT_STREQ(f[1].name, "");
    EXPECT_STREQ(f[2].name, "Paid");
    EXPECT_EQ(f[0].width, 10);
    EXPECT_EQ(f[1].width, 6);
    EXPECT_EQ(f[2].width, 0);  // an empty field is no value
    EXPECT_EQ(f[0].secondWidth, 11);
    EXPECT_EQ(f[2].secondWidth, 1);
    EXPECT_EQ(f[1].type, 2);
    EXPECT_EQ(f[2].type, 5);

    // A second count replaces the first: the names read before it are gone.
    definitions(rec(TOKEN_DATABASE_FIELD_COUNT, fields({"0", "0", "2", "0"})) +
                rec(TOKEN_DATABASE_FIELD_NAMES, fields({"a", "b"})) +
                rec(TOKEN_DATABASE_FIELD_COUNT, fields({"0", "0", "1", "0"})));
    ASSERT_EQ(db::dbState.count, 1);
    EXPECT_STREQ(db::dbState.fields[0].name, "");

    // A cut record and a lone ESC end the reading without harm.
    definitions(rec(TOKEN_DATABASE_FIELD_COUNT, fields({"0", "0", "2"})) + "\x1b\x1d" "DF");
    EXPECT_EQ(db::dbState.count, 2);
    EXPECT_EQ(db::dbState.recordCount, -1);
}

TEST_F(DbInput, NamesShareOneBlockAndTheDatabaseWriterKeeps250Fields) {
    std::vector<std::string> names = {std::string(5000, 'N'), "late"};
    definitions(rec(TOKEN_DATABASE_FIELD_COUNT, fields({"0", "0", "2", "0"})) +
                rec(TOKEN_DATABASE_FIELD_NAMES, fields(names)));
    EXPECT_EQ(std::string(db::dbState.fields[0].name), std::string(2047, 'N'));
    EXPECT_STREQ(db::dbState.fields[1].name, "");

    std::vector<std::string> many, widths;
    for (int i = 0; i < 300; ++i) many.push_back("f" + std::to_string(i));
    for (int i = 0; i < 600; ++i) widths.push_back(std::to_string(i < 300 ? 1 : 1000 + i - 300));
    const std::string defs = rec(TOKEN_DATABASE_FIELD_COUNT, fields({"0", "0", "300", "0"})) +
                             rec(TOKEN_DATABASE_FIELD_NAMES, fields(many)) +
                             rec(TOKEN_DATABASE_FIELD_WIDTHS, fields(widths));
    definitions(defs, db::Variant::GerbilDb);
    ASSERT_EQ(db::dbState.count, 250);
    EXPECT_EQ(db::dbState.declared, 300);
    EXPECT_STREQ(db::dbState.fields[249].name, "f249");
    // The first list's 50 dropped widths were read: the second list starts right.
    EXPECT_EQ(db::dbState.fields[0].secondWidth, 1000);
    EXPECT_EQ(db::dbState.fields[249].secondWidth, 1249);
    definitions(defs, db::Variant::MergeData);
    EXPECT_EQ(db::dbState.count, 300);
    EXPECT_EQ(db::dbState.fields[299].secondWidth, 1299);
}

TEST_F(DbInput, DatabaseRecords) {
    const std::string pcc = rec(TOKEN_PC_CHARACTERS, "84" + US);
    struct Case {
        const char* what;
        std::string data;
        Rows rows;
    } cases[] = {
        {"two records", "a" + FE + "b" + RE + "c" + RE + DE + "after", {"a|b", "c|"}},
        {"other records stay whole", "x" + pcc + "y" + FE + RE + DE, {"x" + pcc + "y|"}},
        {"more values go on into the last field", "a" + FE + "b" + FE + "c" + FE + "d" + RE + DE, {"a|bcd"}},
        {"the data end drops a partial record", "a" + FE + "b" + DE + "c" + RE, {}},
        {"the input ends inside a record", "a" + FE + "b", {"a|b"}},
        {"ESC without GS is a byte", "a\x1bq" + RE + DE, {"a\x1bq|"}},
        {"a cut token at the end", "a\x1b\x1d" "DF", {"a|"}},
    };
    for (const Case& c : cases) {
        deleteAllVirtualBuffers();
        db::resetDbInput();
        db::allocateFieldTables(2);
        db::createFieldBuffers();
        feed(c.data);
        const Rows rows = records(db::readMergeDatabaseRecord);
        ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(shown(rows[i]), shown(c.rows[i])) << c.what;
    }
    // Without fields the reader ends at once.
    db::resetDbInput();
    feed("a" + RE + DE);
    EXPECT_EQ(db::readMergeDatabaseRecord(), -1);
}

TEST_F(DbInput, DocumentLinesAndColumns) {
    const std::string pcc = rec(TOKEN_PC_CHARACTERS, "82" + US + "41" + US), hyp = rec(TOKEN_HYPHEN);
    const std::string cb1 = rec(TOKEN_COLUMN_BREAK_NEXT_CELL), rwe = rec(TOKEN_ROW_END, "0" + US);
    auto flr = [](int v) { return rec(TOKEN_FLUSH_RIGHT, std::to_string(v) + US); };
    const std::string snl = rec(TOKEN_SOFT_NEW_LINE);
    struct Case {
        const char* what;
        std::string input;
        Rows rows;
    } cases[] = {
        {"three lines", "a" + TAB + "b" + HNL + "c" + HNL + "d   e" + TAB + "f" + HNL, {"a|b|", "c||", "d|e|f"}},
        {"two blanks stay, three part", "ab  cd" + HNL + "ab     cd" + HNL, {"ab  cd|", "ab|cd"}},
        {"leading blanks go", "   a" + HNL + "  b" + TAB + "c" + HNL, {"a|", "b|c"}},
        {"every tab kind", "a" + rec(TOKEN_DECIMAL_TAB) + "b" + rec(TOKEN_RIGHT_TAB) + "c" + cb1 + "d" + HNL,
         {"a|b|c|d"}},
        {"an alignment of 10 is no column", "a" + flr(10) + "b" + flr(3) + "c" + HNL, {"ab|c"}},
        {"a soft line end is one blank", "a" + snl + "b " + snl + "c" + HNL, {"a b c"}},
        {"characters stay whole, others go", "x" + pcc + hyp + rec(TOKEN_FONT, "1" + US) + "y" + HNL,
         {"x" + pcc + hyp + "y"}},
        {"one hard line end behind a record is consumed", "a" + rwe + HNL + "b" + HNL + HNL + HNL + "c" + HNL,
         {"a", "b", "", "c"}},
        {"no line end at the end", "a" + TAB + "b", {"a|b"}},
        {"only blanks", "   ", {}},
    };
    for (const Case& c : cases) {
        const Rows rows = document(c.input);
        ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(shown(rows[i]), shown(c.rows[i])) << c.what;
    }
    EXPECT_STREQ(db::dbState.fields[0].name, "Field 1");
}

TEST_F(DbInput, MeasuredColumnsStopAt250) {
    for (int columns : {1, 2, 249, 250, 251, 1000}) {
        std::string line;
        for (int i = 1; i <= columns; ++i) line += (i > 1 ? TAB : "") + "c" + std::to_string(i);
        const Rows rows = document(line + HNL + "short" + HNL);
        const uint16_t want = static_cast<uint16_t>(columns < 250 ? columns : 250);
        ASSERT_EQ(db::dbState.count, want) << columns;
        EXPECT_STREQ(db::dbState.fields[want - 1].name, ("Field " + std::to_string(want)).c_str());
        ASSERT_EQ(rows.size(), 2u);
        std::string tail;
        for (int i = want; i <= columns; ++i) tail += "c" + std::to_string(i);
        EXPECT_EQ(rows[0].substr(rows[0].rfind('|') + 1), tail) << columns;
        EXPECT_EQ(rows[1], "short" + std::string(want - 1, '|'));
    }
}

TEST_F(DbInput, MeasuredWidthsAndTheCellCount) {
    document("abc" + TAB + "de" + HNL + "a" + TAB + std::string(70000, 'x') + HNL);
    ASSERT_EQ(db::dbState.count, 2);
    EXPECT_EQ(db::dbState.fields[0].width, 3);
    EXPECT_EQ(db::dbState.fields[1].width, 65535);
    EXPECT_EQ(db::dbState.fields[1].secondWidth, 65535);

    // A row's cell count raises the field count, to 250 at most.
    const std::string rws = rec(TOKEN_ROW_START_WITH_CELL_COUNT, fields({"0", "3"}));
    document(rws + "a" + HNL);
    EXPECT_EQ(db::dbState.count, 4);
    document(rec(TOKEN_ROW_START_WITH_CELL_COUNT, fields({"0", "60000"})) + "a" + HNL);
    EXPECT_EQ(db::dbState.count, 250);
    // The merge data writer measures the input's leading blanks (a run of three
    // is a column); the database writer skips them as it does on every line.
    document("  a" + HNL, db::Variant::MergeData);
    EXPECT_EQ(db::dbState.fields[0].width, 3);
    EXPECT_EQ(document("     a" + HNL, db::Variant::MergeData), Rows{"a|"});
    document("  a" + HNL, db::Variant::GerbilDb);
    EXPECT_EQ(db::dbState.fields[0].width, 1);
    EXPECT_EQ(document("     a" + HNL, db::Variant::GerbilDb), Rows{"a"});
}
