// The BIOS video services the progress display uses, stood in for by an
// 80x25 text screen kept in memory. When standard error is a terminal the
// changed cells are mirrored there; QUORVEX_SCREEN=dump:FILE keeps the screen
// in memory only and writes its 25 rows to FILE when the process ends.
#pragma once

#include <cstdint>

constexpr int BIOS_ROWS = 25;
constexpr int BIOS_COLUMNS = 80;

// Function 02h: set the cursor of a page (only page 0 exists).
void biosSetCursorPosition(uint8_t page, uint8_t row, uint8_t column);
// Function 03h: the cursor of a page.
void biosGetCursorPosition(uint8_t page, uint8_t* row, uint8_t* column);
// Function 0Ah: write a character at the cursor without changing attributes;
// the cursor stays. Cells outside the screen are ignored.
void biosWriteCharacter(uint8_t page, uint8_t ch, uint16_t count);
// Function 0Fh: the active display page.
uint8_t biosGetActivePage();

// For tests: the in-memory screen (row 0-24, 80 characters, no terminator),
// and a fresh blank screen with the cursor at 0, 0 and no terminal mirror.
const char* biosScreenRow(int row);
void biosResetScreen();
// Writes the 25 rows, 80 bytes and "\n" each; false when it cannot.
bool biosDumpScreen(const char* path);
