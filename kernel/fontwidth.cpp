// The font-width cache.
#include "kernel/conversion_local.h"
#include "kernel/fontwidth.h"

#include <cstring>

// The current pointer refers to a table owned by one of the slots, so it is valid only as long as
// those tables are.
CONVERSION_LOCAL FontWidthCache fontWidthCache;

// Order matters: fontKind takes the first row whose fragment occurs anywhere in the name, so
// "Helvetica" matches "Helv", and a name containing both "Swiss" and "Modern" counts as
// sans-serif.
const FontAlias FontAliasTable[FONT_ALIAS_ROWS] = {
    {"Helv", FONT_KIND_SANS},     {"Arial", FONT_KIND_SANS},   {"Swiss", FONT_KIND_SANS},
    {"Modern", FONT_KIND_FIXED},  {"Courier", FONT_KIND_FIXED}, {"Pica", FONT_KIND_FIXED},
    {"MS Line", FONT_KIND_FIXED},
};

// Widths of a sans-serif text face. Control codes get a wide box.
const uint8_t SansSerifRelativeWidths[256] = {
    190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190,  // 0-15
    190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190,  // 16-31
     45,  60,  75, 105, 105, 180, 135,  45,  60,  60,  75, 120,  60,  60,  60,  60,  // 32-47
    105, 105, 105, 105, 105, 105, 105, 105, 105, 105,  60,  60, 120, 120, 120, 105,  // 48-63
    210, 135, 135, 150, 150, 135, 120, 150, 150,  60, 105, 135, 105, 165, 150, 150,  // 64-79
    135, 150, 150, 135, 120, 150, 135, 195, 135, 135, 120,  60,  60,  60,  90, 105,  // 80-95
     60, 120, 105, 105, 105, 105,  60, 105, 105,  45,  45, 105,  45, 165, 105, 105,  // 96-111
    105, 105,  60, 105,  60, 105, 105, 150, 105, 105, 105,  60,  45,  60, 120, 190,  // 112-127
    150, 105, 105, 120, 120, 120, 120, 105, 105, 105, 105,  45,  45,  45, 135, 135,  // 128-143
    135, 165, 210, 105, 105, 105, 105, 105, 105, 150, 150, 105, 105, 105, 105, 105,  // 144-159
    120,  45, 105, 105, 105, 150,  60,  60, 105, 120, 120, 165, 165,  60, 105, 105,  // 160-175
    150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150,  // 176-191
    150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150,  // 192-207
    150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150,  // 208-223
    120, 105, 120, 105, 135, 105, 105,  60, 150, 150, 150, 105, 165, 105, 105, 105,  // 224-239
    120, 120, 120, 120,  45,  45, 120, 120,  60,  60,  60, 120,  60,  60, 105,  45,  // 240-255
};

// Widths of a serif text face.
const uint8_t SerifRelativeWidths[256] = {
    190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190,  // 0-15
    190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190, 190,  // 16-31
     60,  60,  75, 105, 105, 165, 150,  45,  60,  60, 105, 120,  45,  60,  45,  60,  // 32-47
    105, 105, 105, 105, 105, 105, 105, 105, 105, 105,  60,  60, 120, 120, 120,  90,  // 48-63
    195, 135, 135, 135, 150, 120, 105, 150, 150,  60,  75, 150, 120, 180, 150, 150,  // 64-79
    105, 150, 135, 105, 120, 150, 150, 195, 150, 150, 120,  60,  60,  60,  90, 105,  // 80-95
     60,  90, 105,  90, 105,  90,  60, 105, 105,  45,  60, 105,  60, 165, 105, 105,  // 96-111
    105, 105,  60,  75,  60, 105, 105, 150, 105, 105,  90,  90,  45,  90, 105, 190,  // 112-127
    135, 105,  90,  90,  90,  90,  90,  90,  90,  90,  90,  45,  45,  45, 135, 135,  // 128-143
    120, 165, 210, 105, 105, 105, 105, 105, 105, 150, 150, 105, 105, 105, 105, 105,  // 144-159
     90,  45, 105, 105, 105, 150,  60,  60,  90, 120, 120, 165, 165,  60, 105, 105,  // 160-175
    150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150,  // 176-191
    150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150,  // 192-207
    150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150,  // 208-223
     90, 105, 105, 105, 120, 105, 105,  60, 150, 150, 150, 105, 165, 105,  90, 105,  // 224-239
    120, 120, 120, 120,  45,  45, 120, 120,  60,  45,  45, 120,  60,  60, 105,  60,  // 240-255
};

namespace {

// One 16-bit width for each of the 256 character codes.
constexpr size_t WIDTH_TABLE_BYTES = 256 * sizeof(uint16_t);

// All 15 tables or none.
bool allocateWidthTables() {
    FontWidthSlot* slots = fontWidthCache.slots;
    for (int i = 0; i < FONT_WIDTH_SLOTS; ++i) {
        slots[i].widths = static_cast<uint16_t*>(fontWidthCache.allocate(WIDTH_TABLE_BYTES));
        if (slots[i].widths == nullptr) {
            // Slot i holds the null that failed, so only the tables before it are given back. With
            // tablesReady still false, the next selection starts over. Blocks are released with
            // freeTracked, so a replacement allocator must supply blocks it accepts.
            for (int j = 0; j < i; ++j) {
                freeTracked(slots[j].widths);
                slots[j].widths = nullptr;
            }
            return false;
        }
    }
    fontWidthCache.tablesReady = true;
    return true;
}

// A name that matches no fragment, the empty name included, is taken as serif.
uint8_t fontKind(const char* name) {
    for (const FontAlias& alias : FontAliasTable)
        if (findTextNoCase(name, alias.fragment) != nullptr) return alias.kind;
    return FONT_KIND_SERIF;
}

// At 10 points the size is 200 twips and the base 120, so a sans-serif 'A' of relative width 135
// becomes 120 * 135 / 144 = 112, the fraction dropped. Multiplying before dividing keeps the
// precision. Fixed-pitch fonts give the base to every character.
void fillWidths(uint16_t* widths, const char* name, int32_t size) {
    int32_t base = size * 3 / 5;
    uint8_t kind = fontKind(name);
    const uint8_t* relative = kind == FONT_KIND_SANS ? SansSerifRelativeWidths : SerifRelativeWidths;
    for (int c = 0; c < 256; ++c)
        widths[c] = static_cast<uint16_t>(kind == FONT_KIND_FIXED ? base : base * relative[c] / 144);
}

// The caller gets null when the allocation fails and has to cope with it.
char* copyName(const char* name) {
    size_t n = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(fontWidthCache.allocate(n));
    if (copy != nullptr) std::memcpy(copy, name, n);
    return copy;
}

}  // namespace

// Names and tables are freed before the assignment, which would otherwise lose their pointers. The
// assignment also clears the current font and puts allocTracked back as the allocator.
void resetFontWidths() {
    for (FontWidthSlot& slot : fontWidthCache.slots) {
        freeTracked(slot.name);
        freeTracked(slot.widths);
    }
    fontWidthCache = FontWidthCache{};
}

int toUpperAscii(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// An empty fragment matches at the start of the text. The comparison cannot run past the text's
// end, because its NUL differs from any remaining fragment character.
const char* findTextNoCase(const char* text, const char* fragment) {
    if (text == nullptr || fragment == nullptr) return nullptr;
    for (const char* start = text;; ++start) {
        const char* t = start;
        const char* f = fragment;
        while (*f != '\0' && toUpperAscii(static_cast<unsigned char>(*t)) ==
                                 toUpperAscii(static_cast<unsigned char>(*f))) {
            ++t;
            ++f;
        }
        if (*f == '\0') return start;
        if (*start == '\0') return nullptr;
    }
}

// Looks for a slot with the same name, size and style, and computes the widths only when there is
// none. The name is compared with its case, so "Arial" and "ARIAL" fill separate slots with equal
// widths.
int selectFontWidths(const char* name, int16_t points, uint16_t style) {
    if (name == nullptr) name = "";
    int32_t size = int32_t{points} * 20;
    // The tables are allocated on first use and then reused by whichever font takes the slot.
    // Returning here leaves the current font untouched.
    if (!fontWidthCache.tablesReady && !allocateWidthTables()) return -1;

    FontWidthSlot* slots = fontWidthCache.slots;
    for (FontWidthSlot& slot : fontWidthCache.slots) {
        if (slot.name != nullptr && std::strcmp(slot.name, name) == 0 && slot.size == size &&
            slot.style == style) {
            fontWidthCache.current = slot.widths;
            return 0;
        }
    }
    // With no empty slot, slot 0 is replaced: once 15 fonts are cached, each new one overwrites
    // the previous newcomer there, and the other 14 stay.
    FontWidthSlot* chosen = &slots[0];
    for (FontWidthSlot& slot : fontWidthCache.slots) {
        if (slot.name == nullptr) {
            chosen = &slot;
            break;
        }
    }
    fillWidths(chosen->widths, name, size);
    fontWidthCache.current = chosen->widths;
    chosen->size = size;
    chosen->style = style;
    freeTracked(chosen->name);
    // If the copy fails, the name is null and the slot counts as empty. The widths are still
    // current and the call succeeds, but a later request for this font computes them again.
    chosen->name = copyName(name);
    return 0;
}

// The mask keeps the index within the table even for a negative char: -1 reads entry 255.
uint16_t getCharWidth(int c) {
    const uint16_t* widths = fontWidthCache.current;
    return widths ? widths[c & 0xFF] : NO_FONT_WIDTH;
}

uint16_t getStringWidth(const char* text) {
    const uint16_t* widths = fontWidthCache.current;
    if (widths == nullptr) return NO_FONT_WIDTH;
    // The sum wraps at 65536: 625 characters of 105 twips make 65625, which comes back as 89. A
    // null text gives 0 here, but NO_FONT_WIDTH when no font is current, since that test comes
    // first.
    uint16_t sum = 0;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p)
        sum = static_cast<uint16_t>(sum + widths[static_cast<unsigned char>(*p)]);
    return sum;
}
