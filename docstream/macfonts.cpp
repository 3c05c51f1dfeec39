// The Macintosh font table and its look-ups.
#include "docstream/macfonts.h"

#include <initializer_list>

namespace {

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoreCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (upperAscii(*a) != upperAscii(*b)) return false;
    return *a == *b;
}

using KeyMatch = bool (*)(const char* name, const char* key);

bool keyEqualsName(const char* name, const char* key) { return equalIgnoreCase(key, name); }
bool keyInName(const char* name, const char* key) { return containsIgnoreCase(name, key); }
bool nameInKey(const char* name, const char* key) { return containsIgnoreCase(key, name); }

// One pass: key column by key column, each from row 0 to the first row whose
// key in that column is empty.
int findInPass(const char* name, KeyMatch match) {
    for (size_t column = 0; column < MAC_FONT_KEYS; ++column) {
        for (const MacFontRow& row : MacFontTable) {
            const char* key = row.keys[column];
            if (key == nullptr || key[0] == '\0') break;
            if (match(name, key)) return row.number;
        }
    }
    return -1;
}

}  // namespace

// The key HOLLOYWOOD of rows 28 and 41 is spelled so in the table the files
// were made with.
const MacFontRow MacFontTable[MAC_FONT_ROWS] = {
    {3, 22, "Courier", "COURIER", {"COURIER"}},
    {1, 2, "New York", "AVANT GARDE", {"YORK"}},
    {2, 21, "Helvetica", "HELVETICA", {"HELV", "SWISS"}},
    {6, 23, "Symbol", "SYMBOL", {"SYMBOL"}},
    {0, 33, "Avant Garde", "AVANT", {"AVANT", "GOTHIC"}},
    {0, 14, "Bookman", "BOOKMAN", {"BOOKMAN"}},
    {0, 18, "Zapf Chancery", "CHANCERY", {"CHANCERY", "ZAPF"}},
    {0, 34, "New Century Schlbk", "CENTURY", {"CENTURY", "SCHLBK", "SCHOOLBOOK"}},
    {1, 20, "Times", "TIMES", {"TIMES", "TMS", "DUTCH", "ROMAN", "RMN"}},
    {0, 16, "Palatino", "PALATINO", {"PALATINO"}},
    {0, 13, "Zapf Dingbats", "DINGBATS", {"DINGBATS"}},
    {2, 0, "Chicago", "BOOKMAN", {"CHICAGO"}},
    {3, 4, "Monaco", "COURIER", {"MONACO"}},
    {0, 1, "AppleFont", "APPLFONT", {"APPLFONT"}},
    {2, 3, "Geneva", "COURIER", {"GENEVA"}},
    {4, 5, "Venice", "CHANCERY", {"VENICE"}},
    {5, 6, "London", "AVANT GARDE", {"LONDON"}},
    {5, 7, "Athens", "TIMES", {"ATHENS"}},
    {5, 8, "San Francisco", "CENTURY", {"FRANCISCO"}},
    {0, 9, "Toronto", "TORONTO", {"TORONTO"}},
    {0, 11, "Cairo", "DINGBATS", {"CAIRO"}},
    {0, 12, "Los Angeles", "TIMES", {"ANGELES"}},
    {0, 24, "Mobile", "DINGBATS", {"MOBILE"}},
    {0, 97, "Avignon", "COURIER", {"AVIGNON"}},
    {0, 101, "Cartoon", "TIMES", {"CARTOON"}},
    {0, 128, "PC80", "COURIER", {"PC80"}},
    {0, 129, "PC40", "COURIER", {"PC40"}},
    {0, 150, "Manhattan", "TIMES", {"MANHATTAN"}},
    {0, 151, "Hollywood", "HELVETICA", {"HOLLOYWOOD"}},
    {1, 2, "New York", "NEW YORK", {"YORK"}},
    {2, 0, "Chicago", "CHICAGO", {"CHICAGO"}},
    {3, 4, "Monaco", "MONACO", {"MONACO"}},
    {2, 3, "Geneva", "GENEVA", {"GENEVA"}},
    {4, 5, "Venice", "VENICE", {"VENICE"}},
    {5, 6, "London", "LONDON", {"LONDON"}},
    {5, 7, "Athens", "ATHENS", {"ATHENS"}},
    {5, 8, "San Francisco", "SAN FRANCISCO", {"FRANCISCO"}},
    {0, 9, "Toronto", "TORONTO", {"TORONTO"}},
    {0, 11, "Cairo", "CAIRO", {"CAIRO"}},
    {0, 12, "Los Angeles", "LOS ANGELES", {"ANGELES"}},
    {0, 150, "Manhattan", "MANHATTAN", {"MANHATTAN"}},
    {0, 151, "Hollywood", "HOLLYWOOD", {"HOLLOYWOOD"}},
    {0, 24, "Mobile", "MOBILE", {"MOBILE"}},
    {0, 97, "Avignon", "AVIGNON", {"AVIGNON"}},
    {0, 168, "Eire", "EIRE", {"EIRE"}},
    {0, 168, "Eire", "CHANCERY", {"EIRE"}},
};

int findMacFontNumber(const char* name) {
    if (name == nullptr) return -1;
    for (KeyMatch match : {keyEqualsName, keyInName, nameInKey}) {
        const int number = findInPass(name, match);
        if (number >= 0) return number;
    }
    return -1;
}

int findMacFontRow(int number) {
    for (size_t i = 0; i < MAC_FONT_ROWS; ++i)
        if (MacFontTable[i].number == number) return static_cast<int>(i);
    return -1;
}

const char* getMacFontName(int number) {
    const int row = findMacFontRow(number);
    return row < 0 ? nullptr : MacFontTable[row].macName;
}

int getMacFontClass(int number) {
    const int row = findMacFontRow(number);
    return row < 0 ? 0 : MacFontTable[row].fontClass;
}

const char* getMacFontSubstitute(int number) {
    const int row = findMacFontRow(number);
    return row < 0 ? nullptr : MacFontTable[row].pcSubstitute;
}

bool containsIgnoreCase(const char* text, const char* part) {
    if (text == nullptr || part == nullptr || part[0] == '\0' || text[0] == '\0') return false;
    for (const char* start = text; *start; ++start) {
        const char* t = start;
        const char* p = part;
        while (*p && *t && upperAscii(*t) == upperAscii(*p)) {
            ++t;
            ++p;
        }
        if (*p == '\0') return true;
    }
    return false;
}
