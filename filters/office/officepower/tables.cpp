// The settings, style-key, summary and font-key rows, the language numbers and
// the character-table lookup.
#include "filters/office/officepower/officepower.h"

namespace officepower {

const SettingRow initialSettings[SETTING_ROWS] = {
    {"pitch", 3, 6, "12"},          {"orientation", 5, 2, "0"},  {"point", 3, 6, "10"},
    {"style", 1, 25, ""},           {"ps", 4, 1, ""},            {"italic", 4, 1, ""},
    {"serif", 4, 1, ""},            {"printer", 1, 14, ""},      {"family", 1, 14, ""},
    {"fontset", 1, 14, ""},         {"font", 1, 14, ""},         {"form", 1, 14, ""},
    {"add_left", 3, 3, "0"},        {"bin", 5, 2, "0"},          {"hzlines", 3, 2, "2"},
    {"hzchars", 3, 2, "5"},         {"cfdec", 3, 2, "2"},        {"cfparen", 4, 1, "*"},
    {"cfcomma", 4, 1, "*"},         {"cfzero", 1, 10, ""},       {"enh_new", 5, 2, "0"},
    {"notes", 1, 61, ""},           {"env", 5, 2, "0"},          {"banner_bin", 1, 2, ""},
    {"envelope_bin", 1, 2, ""},     {"first_sheet_bin", 1, 2, ""}, {"other_sheets_bin", 1, 2, ""},
    {"del_marker", 1, 21, "[] "},   {"change_flag", 1, 1, "|"},  {"wpstats", 4, 1, ""},
    {"cfradix", 1, 2, "."},         {"cftsep", 1, 2, ","},       {"language", 3, 3, "1"},
    {"setwidth", 3, 6, ""},         {"leading", 3, 6, ""},       {"font_id", 3, 4, ""},
    {"notestyle", 5, 2, "0"},
};

const SettingRow styleKeyTable[STYLE_KEY_ROWS] = {
    {"key11", 1, 7, ""},   {"key12", 1, 7, ""},      {"context", 1, 6, ""},       {"point", 3, 5, "12"},
    {"setwidth", 3, 5, ""}, {"leading", 3, 5, "12"}, {"style", 1, 26, "Helvetica"}, {"ps", 4, 2, ""},
    {"serif", 4, 2, ""},   {"italic", 4, 2, ""},     {"bold", 4, 2, ""},          {"underline", 4, 2, ""},
    {"font_id", 3, 4, ""}, {"slot_index", 3, 4, ""}, {"notes", 1, 103, ""},
};

const SettingRow initialSummary[SUMMARY_ROWS] = {
    {"num_graphs", 1, 6, "0"}, {"num_pages", 1, 6, "1"}, {"num_docs", 1, 6, "1"}, {"page_range", 1, 6, "1-"},
};

const SettingRow fontKeyTable[FONT_KEY_ROWS] = {
    {"fontset", 1, 14, ""}, {"font", 1, 14, ""},     {"family", 1, 6, ""},       {"style", 1, 25, ""},
    {"pitch", 1, 6, "12"},  {"point", 1, 6, "10"},   {"ps", 4, 1, "*"},          {"italic", 4, 1, " "},
    {"bold", 4, 1, " "},    {"orientation", 5, 2, "0"}, {"serif", 4, 1, " "},    {"want_bold", 4, 1, " "},
    {"want_ital", 4, 1, " "}, {"want_bi", 4, 1, " "},
};

namespace {

struct LanguageRow {
    uint16_t id;
    uint8_t number;
};

constexpr LanguageRow OfficePowerLanguageTable[19] = {
    {1033, 1}, {1030, 8}, {1031, 2},  {2055, 2},  {1036, 3},  {2060, 3}, {3084, 3},
    {4108, 3}, {1034, 4}, {2058, 4},  {1040, 5},  {2064, 5},  {2057, 6}, {1053, 7},
    {1044, 9}, {1043, 10}, {2067, 10}, {2070, 11}, {1046, 12},
};

constexpr int CHAR_PAGES[OFFICE_POWER_CHAR_COLUMNS] = {437, 9999, 850, 819, 8591, 9998, 8592};

}  // namespace

int officePowerLanguage(int64_t id) {
    for (const LanguageRow& r : OfficePowerLanguageTable)
        if (r.id == id) return r.number;
    return 0;
}

int charTableColumn(int codePage) {
    for (int k = 0; k < OFFICE_POWER_CHAR_COLUMNS; ++k)
        if (CHAR_PAGES[k] == codePage) return k;
    return -1;
}

int findCharRow(int column, int character) {
    if (column < 0 || column >= OFFICE_POWER_CHAR_COLUMNS || character < 0) return -1;
    for (int r = 0; r < OFFICE_POWER_CHAR_ROWS; ++r)
        if (OfficePowerCharTable[r][column] == character) return r;
    return -1;
}

}  // namespace officepower
