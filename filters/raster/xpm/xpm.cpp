// What the XPM writer and reader share: the pixel keys and the colour forms.
#include <cstring>

#include "filters/raster/xpm/xpm.h"

const char XpmPixelChars[XPM_PIXEL_CHARS + 1] =
    " .XoO+@#$%&*=-;:?>,<1234567890qwertyuipasdfghjklzxcvbnmMNBVCZASDFGHJKLPIUYTREWQ!~^/()_`'][{}|";

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#" and 3, 6, 9 or 12 hex digits: each component scaled from its digits to
// 16 bits. Any other form is black.
void parseHexColour(const char* p, const char* end, uint16_t colour[3]) {
    colour[0] = colour[1] = colour[2] = 0;
    size_t digits = 0;
    while (p + digits < end && hexValue(p[digits]) >= 0) ++digits;
    // The word has to end behind its digits.
    if (p + digits < end && !isBlank(p[digits]) && p[digits] != '"') return;
    if (digits == 0 || digits > 12 || digits % 3 != 0) return;
    const size_t each = digits / 3;
    const uint32_t top = (1u << (4 * each)) - 1;
    for (int k = 0; k < 3; ++k) {
        uint32_t v = 0;
        for (size_t i = 0; i < each; ++i) v = v * 16 + static_cast<uint32_t>(hexValue(p[k * each + i]));
        colour[k] = static_cast<uint16_t>(v * 65535u / top);
    }
}

}  // namespace

uint32_t xpmPixelKey(uint32_t index, uint32_t colours, char key[2]) {
    if (colours <= 16) {
        key[0] = XpmPixelChars[index % XPM_PIXEL_CHARS];
        return 1;
    }
    key[0] = XpmPixelChars[index % XPM_PIXEL_CHARS];
    key[1] = XpmPixelChars[(index / XPM_PIXEL_CHARS) % XPM_PIXEL_CHARS];
    return 2;
}

const XColourEntry* findXColour(const char* name, size_t length) {
    if (length > XCOLOUR_NAME_MAX) return nullptr;
    for (const XColourEntry& e : XColourTable)
        if (std::strncmp(e.name, name, length) == 0 && e.name[length] == '\0') return &e;
    return nullptr;
}

void parseXpmColour(const char* line, size_t length, uint32_t keyLength, uint16_t colour[3]) {
    colour[0] = colour[1] = colour[2] = 0;
    const char* end = line + length;
    // The opening quote and the key.
    const char* p = line + (1 + size_t{keyLength} < length ? 1 + keyLength : length);
    // The colour follows the first word "c"; the words before it belong to
    // the other keys (m, g4, g, s).
    for (;;) {
        while (p < end && isBlank(*p)) ++p;
        if (p == end || *p == '"') return;
        const char* word = p;
        while (p < end && !isBlank(*p) && *p != '"') ++p;
        if (p - word == 1 && *word == 'c' && p < end && isBlank(*p)) break;
    }
    while (p < end && isBlank(*p)) ++p;
    if (p < end && *p == '#') {
        parseHexColour(p + 1, end, colour);
        return;
    }
    // A name runs to the closing quote or a tab; one blank before it is dropped.
    const char* name = p;
    while (p < end && *p != '"' && *p != '\t') ++p;
    size_t n = static_cast<size_t>(p - name);
    if (n > 0 && name[n - 1] == ' ') --n;
    if (const XColourEntry* e = findXColour(name, n)) {
        colour[0] = static_cast<uint16_t>(e->red * 257);
        colour[1] = static_cast<uint16_t>(e->green * 257);
        colour[2] = static_cast<uint16_t>(e->blue * 257);
    }
}
