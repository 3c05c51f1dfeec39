// Code pages: single characters converted between the ten code pages the
// filters know, through one table of character correspondences.
#pragma once

#include <cstddef>
#include <cstdint>

// The pages in table column order.
constexpr int CODE_PAGE_COLUMNS = 10;
constexpr uint16_t CODE_PAGE_NUMBERS[CODE_PAGE_COLUMNS] = {437, 9999, 850, 819, 8591,
                                                           9998, 8592, 9997, 852, 1250};
constexpr uint16_t CODE_PAGE_PC = 437;
constexpr uint16_t CODE_PAGE_MAC = 9999;
constexpr uint16_t CODE_PAGE_SYMBOL = 9998;
constexpr uint16_t CODE_PAGE_PRIVATE = 9997;

// One character: its code in each column, and a mask with bit k set when the
// page of column k really has it. A clear bit's byte is a substitute to write
// in that page (an ASCII look-alike), or 0 when the page has nothing for it.
struct CodePageRow {
    uint8_t chars[CODE_PAGE_COLUMNS];
    uint16_t mask;
};
static_assert(sizeof(CodePageRow) == 12, "a table row is 12 bytes");

constexpr size_t CODE_PAGE_ROWS = 277;
extern const CodePageRow CodePageTable[CODE_PAGE_ROWS];

// The column of a code page (0-9), or -1 for any other number.
int findCodePageColumn(int codePage);
// The character c of page `from` in page `to`: 0-255 (0 when the target page has
// nothing for it), c itself within one page, or -1 when it cannot be converted.
int convertCodePageChar(int from, int to, int c);
// The code page DOS runs with (437 before DOS 3.30).
int getSystemCodePage();
