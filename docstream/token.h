// Token codes of the document intermediate: the three characters that name a
// record, packed into 16 bits.
#pragma once

#include <cstdint>

// Control bytes of the document intermediate.
constexpr int DOC_ESC = 0x1B;  // first byte of every record
constexpr int DOC_GS = 0x1D;   // second byte of every record
constexpr int DOC_RS = 0x1E;   // ends the record
constexpr int DOC_US = 0x1F;   // ends each field

using TokenCode = uint16_t;

// A code no table holds: what a cut token and a first character of '?' give.
constexpr TokenCode NO_TOKEN = 0xFFFF;

// The characters a third token character is looked up in, with its NUL at 37.
inline constexpr char TOKEN_ALPHABET[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned TOKEN_ALPHABET_LENGTH = 37;

// (c1 - 64) | (c2 - 64) << 5 | k << 10 in plain 16-bit arithmetic, k being the
// third character's place in the alphabet (37 when it is not there). Nothing is
// masked, so a first or second character below '@' spills into the high bits: a
// first character of '?' gives 0xFFFF whatever follows.
constexpr TokenCode packTokenCode(const char* characters) {
    const unsigned c1 = static_cast<uint8_t>(characters[0]);
    const unsigned c2 = static_cast<uint8_t>(characters[1]);
    const unsigned c3 = static_cast<uint8_t>(characters[2]);
    uint16_t code = static_cast<uint16_t>(static_cast<uint16_t>(c1 - 64u) |
                                          static_cast<uint16_t>((c2 - 64u) << 5));
    unsigned k;
    if (c3 >= 'A' && c3 <= 'Z') {
        k = c3 - 64u;
    } else if (c3 == ' ') {
        k = 0;
    } else {
        k = 1;
        while (k < TOKEN_ALPHABET_LENGTH && static_cast<uint8_t>(TOKEN_ALPHABET[k]) != c3) ++k;
    }
    return static_cast<TokenCode>(code | static_cast<uint16_t>(k << 10));
}

// The three characters of a code, NUL-terminated, in the next of 16 slots used
// in turn: the text stays valid for 16 further calls. A third-character index
// of 37 and above (codes that spilled) gives NUL, so the text is then two
// characters long.
const char* unpackTokenCode(TokenCode code);
