// Font widths: an estimate of each character's width in twips for a font given
// by name, size and style, from built-in relative width tables, for converters
// that lay out text in a foreign format without metrics of their own.
#pragma once

#include "kernel/conversion_local.h"

#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"

constexpr int FONT_WIDTH_SLOTS = 15;
constexpr uint16_t NO_FONT_WIDTH = 120;  // the width of every character while no font is current

struct FontWidthSlot {
    char* name = nullptr;        // tracked copy; null for an empty slot
    int32_t size = 0;            // twips (points x 20)
    uint16_t style = 0;          // compared as given
    uint16_t* widths = nullptr;  // 256 widths in twips
};

struct FontWidthCache {
    FontWidthSlot slots[FONT_WIDTH_SLOTS];
    const uint16_t* current = nullptr;
    bool tablesReady = false;
    // Where the tables and name copies come from: the tracked heap (a test may
    // put a failing allocator here).
    void* (*allocate)(size_t) = allocTracked;
};
extern CONVERSION_LOCAL FontWidthCache fontWidthCache;

// Frees the cache's names and tables and empties it.
void resetFontWidths();

// Font kinds of the alias table.
constexpr uint8_t FONT_KIND_SERIF = 0;
constexpr uint8_t FONT_KIND_SANS = 1;
constexpr uint8_t FONT_KIND_FIXED = 2;

struct FontAlias {
    const char* fragment;
    uint8_t kind;
};
constexpr int FONT_ALIAS_ROWS = 7;
extern const FontAlias FontAliasTable[FONT_ALIAS_ROWS];

// Relative widths by character code (page 437 text), in 1/144 of the font's
// base width, which is 3/5 of the size.
extern const uint8_t SansSerifRelativeWidths[256];
extern const uint8_t SerifRelativeWidths[256];

// Makes the font's widths current: 0, or -1 when the width tables cannot be
// allocated (the previous current table then stays current). A failed
// allocation is tried again at the next call.
int selectFontWidths(const char* name, int16_t points, uint16_t style);
// The width in twips of character c (its low 8 bits) in the current font; 120
// when no font is current.
uint16_t getCharWidth(int c);
// The sum of the widths of the text's bytes, in 16 bits; 120 for the whole text
// when no font is current.
uint16_t getStringWidth(const char* text);
// Where the fragment first occurs in the text, ignoring the case of ASCII
// letters; null when it does not occur.
const char* findTextNoCase(const char* text, const char* fragment);
// 'a' to 'z' in upper case, any other character unchanged.
int toUpperAscii(int c);
