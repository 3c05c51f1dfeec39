// WiziDraw colour codes and the symbol set, shared by the writer and reader.
#include "filters/drawing/wizidraw/wizidraw.h"

const WiziDrawSymbol WiziDrawSymbolTable[WIZIDRAW_SYMBOLS] = {
    {'`', 0xAA}, {'1', 0xC5}, {'2', 0xD8}, {'3', 0x20}, {'4', 0x2C}, {'5', 0x20}, {'6', 0x20}, {'7', 0x20},
    {'8', 0x5B}, {'9', 0xF8}, {'0', 0xC1}, {'-', 0xC4}, {'=', 0x20}, {'\\', 0xEF}, {'q', 0x20}, {'w', 0x20},
    {'e', 0x20}, {'r', 0x20}, {'t', 0x20}, {'y', 0x20}, {'u', 0x20}, {'i', 0x20}, {'o', 0x20}, {'p', 0xE3},
    {'[', 0x20}, {']', 0x20}, {'a', 0xE0}, {'s', 0xE5}, {'d', 0xEB}, {'f', 0xED}, {'g', 0xE7}, {'h', 0xFC},
    {'j', 0xE9}, {'k', 0x20}, {'l', 0x20}, {';', 0xF1}, {'\'', 0x20}, {'z', 0x20}, {'x', 0x20}, {'c', 0x20},
    {'v', 0x9F}, {'b', 0xE1}, {'n', 0x20}, {'m', 0xE6}, {',', 0x20}, {'.', 0x2E}, {'/', 0x20}, {'~', 0x20},
    {'!', 0x20}, {'@', 0x20}, {'#', 0x20}, {'$', 0x22}, {'%', 0x20}, {'^', 0x5E}, {'&', 0x20}, {'*', 0x58},
    {'(', 0x22}, {')', 0x22}, {'_', 0x76}, {'+', 0xF7}, {'|', 0x20}, {'Q', 0x20}, {'W', 0xEA}, {'E', 0x20},
    {'R', 0xF8}, {'T', 0x20}, {'Y', 0xE2}, {'U', 0x20}, {'I', 0x20}, {'O', 0xF0}, {'P', 0xE3}, {'{', 0x20},
    {'}', 0x20}, {'A', 0xE0}, {'S', 0xE4}, {'D', 0x20}, {'F', 0x20}, {'G', 0xE2}, {'H', 0x7E}, {'J', 0x20},
    {'K', 0x58}, {'L', 0x20}, {':', 0x5D}, {'"', 0x20}, {'Z', 0x20}, {'X', 0x20}, {'C', 0xF6}, {'V', 0xFB},
    {'B', 0xEC}, {'N', 0x20}, {'M', 0x20}, {'<', 0x3C}, {'>', 0x3E}, {'?', 0x20},
};

char wiziDrawSymbolKey(uint8_t character) {
    for (const WiziDrawSymbol& s : WiziDrawSymbolTable)
        if (s.character == character) return s.key;
    return 0;
}

int wiziDrawSymbolCharacter(int key) {
    for (const WiziDrawSymbol& s : WiziDrawSymbolTable)
        if (static_cast<unsigned char>(s.key) == key) return s.character;
    return -1;
}

WiziDrawColourCode rgbToWiziDrawColour(uint32_t rgb) {
    const int32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    const int32_t mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int32_t mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int32_t saturation = mx == 0 ? 0 : (mx - mn) * 100 / mx;
    int32_t hue = 0;
    if (saturation != 0) {
        const int32_t d = mx - mn;
        int32_t h;
        if (mx == r) h = (g - b) * 1000 / d;
        else if (mx == g) h = (b - r) * 1000 / d + 2000;
        else h = (r - g) * 1000 / d + 4000;
        hue = h * 60 / 1000;
        if (hue < 0) hue += 360;
        if (hue == 360) hue = 0;
    }
    const int32_t blackness = 100 - mx * 100 / 255;
    return (static_cast<uint32_t>(hue) & 0xFFF) * 65536u + static_cast<uint32_t>(saturation) * 256u +
           (static_cast<uint32_t>(blackness) & 0xFF);
}

uint32_t wiziDrawColourToRgb(WiziDrawColourCode code) {
    const int32_t hue = static_cast<int32_t>(code >> 16), s = (code >> 8) & 0xFF;
    const int32_t v100 = 100 - static_cast<int32_t>(code & 0xFF);
    const int32_t sector = hue / 60, f = (hue % 60) * 10 / 6;
    const int32_t p = (100 - s) * v100 * 255 / 10000;
    const int32_t q = (100 - s * f / 100) * v100 * 255 / 10000;
    const int32_t t = (100 - s * (100 - f) / 100) * v100 * 255 / 10000;
    const int32_t v = v100 * 255 / 100;
    int32_t c[3] = {0, 0, 0};
    switch (sector) {
    case 0: c[0] = v, c[1] = t, c[2] = p; break;
    case 1: c[0] = q, c[1] = v, c[2] = p; break;
    case 2: c[0] = p, c[1] = v, c[2] = t; break;
    case 3: c[0] = p, c[1] = q, c[2] = v; break;
    case 4: c[0] = t, c[1] = p, c[2] = v; break;
    case 5: c[0] = v, c[1] = p, c[2] = q; break;
    default: break;
    }
    // Saturation above 100 or blackness above 100 put components outside a
    // byte: each is held to 0..255 so that it stays in its own byte.
    uint32_t rgb = 0;
    for (int32_t x : c) rgb = rgb << 8 | static_cast<uint32_t>(x < 0 ? 0 : x > 255 ? 255 : x);
    return rgb;
}
