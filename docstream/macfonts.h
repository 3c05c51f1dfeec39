// The Macintosh font table: face names of the document intermediate to
// Macintosh font numbers, and each number's Macintosh name, class and PC
// substitute.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MAC_FONT_ROWS = 46;
constexpr size_t MAC_FONT_KEYS = 5;

struct MacFontRow {
    uint8_t fontClass;           // 0 to 6
    uint16_t number;             // the Macintosh font number
    const char* macName;
    const char* pcSubstitute;
    const char* keys[MAC_FONT_KEYS];  // upper case; an empty key ends the row's keys
};

extern const MacFontRow MacFontTable[MAC_FONT_ROWS];

// The number of the first row whose key equals the name (case ignored), else
// whose key occurs in the name, else whose key contains the name; -1 for none.
int findMacFontNumber(const char* name);
// The index of the first row with the number, or -1.
int findMacFontRow(int number);
// The first row's Macintosh name or PC substitute (null for an unknown number),
// or its class (0 for an unknown number).
const char* getMacFontName(int number);
int getMacFontClass(int number);
const char* getMacFontSubstitute(int number);
// True when part occurs in text, a-z taken as A-Z; false for an empty part or text.
bool containsIgnoreCase(const char* text, const char* part);
