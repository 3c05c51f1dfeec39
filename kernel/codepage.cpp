// The code-page table and the conversion through it.
//
// Rows 0-126 are the characters 128-254 of page 437 in code order. Row 127 is
// the bullet; rows 128-261 hold the characters the other pages have above 127
// that page 437 lacks: the Central European letters first, then the rest of the
// Windows, Latin-1 and DOS pages, then the Macintosh ones. Rows 262-267 are
// unused. Rows 268-274 are the seven characters of the private page 9997, and
// rows 275-276 the two letters L and l with caron, kept as page 1250's only.
// In pages 437, 850 and 852 the codes 1-31 and 127 count as the display
// glyphs of the PC character set (7 the bullet, 20 the pilcrow, 21 the section
// sign). The symbol column follows the layout of the symbol font (Greek letters
// on the Latin letters, mathematical signs above 160).
#ifdef QUORVEX_LIBRARY_BUILD
#include "platform/win16/win16.h"
#endif
#include "kernel/codepage.h"

#include "platform/dos/dos.h"
#include "platform/dos/dos_codepage.h"

constexpr CodePageRow CodePageTable[CODE_PAGE_ROWS] = {
    // 437  9999   850   819  8591  9998  8592  9997   852  1250    mask
    {{128, 130, 128, 199, 199,   0, 199,   0, 128, 199}, 0x035F},  // 0 latin capital letter c with cedilla
    {{129, 159, 129, 252, 252,   0, 252,   0, 129, 252}, 0x035F},  // 1 latin small letter u with diaeresis
    {{130, 142, 130, 233, 233,   0, 233,   0, 130, 233}, 0x035F},  // 2 latin small letter e with acute
    {{131, 137, 131, 226, 226,   0, 226,   0, 131, 226}, 0x035F},  // 3 latin small letter a with circumflex
    {{132, 138, 132, 228, 228,   0, 228,   0, 132, 228}, 0x035F},  // 4 latin small letter a with diaeresis
    {{133, 136, 133, 224, 224,   0,  97,   0,  97,  97}, 0x001F},  // 5 latin small letter a with grave
    {{134, 140, 134, 229, 229,   0,  97,   0,  97,  97}, 0x001F},  // 6 latin small letter a with ring above
    {{135, 141, 135, 231, 231,   0, 231,   0, 135, 231}, 0x035F},  // 7 latin small letter c with cedilla
    {{136, 144, 136, 234, 234,   0, 101,   0, 101, 101}, 0x001F},  // 8 latin small letter e with circumflex
    {{137, 145, 137, 235, 235,   0, 235,   0, 137, 235}, 0x035F},  // 9 latin small letter e with diaeresis
    {{138, 143, 138, 232, 232,   0, 101,   0, 101, 101}, 0x001F},  // 10 latin small letter e with grave
    {{139, 149, 139, 239, 239,   0, 105,   0, 105, 105}, 0x001F},  // 11 latin small letter i with diaeresis
    {{140, 148, 140, 238, 238,   0, 238,   0, 140, 238}, 0x035F},  // 12 latin small letter i with circumflex
    {{141, 147, 141, 236, 236,   0, 105,   0, 105, 105}, 0x001F},  // 13 latin small letter i with grave
    {{142, 128, 142, 196, 196,   0, 196,   0, 142, 196}, 0x035F},  // 14 latin capital letter a with diaeresis
    {{143, 129, 143, 197, 197,   0,  65,   0,  65,  65}, 0x001F},  // 15 latin capital letter a with ring above
    {{144, 131, 144, 201, 201,   0, 201,   0, 144, 201}, 0x035F},  // 16 latin capital letter e with acute
    {{145, 190, 145, 230, 230,   0,   0,   0,   0,   0}, 0x001F},  // 17 latin small letter ae
    {{146, 174, 146, 198, 198,   0,   0,   0,   0,   0}, 0x001F},  // 18 latin capital letter ae
    {{147, 153, 147, 244, 244,   0, 244,   0, 147, 244}, 0x035F},  // 19 latin small letter o with circumflex
    {{148, 154, 148, 246, 246,   0, 246,   0, 148, 246}, 0x035F},  // 20 latin small letter o with diaeresis
    {{149, 152, 149, 242, 242,   0, 111,   0, 111, 111}, 0x001F},  // 21 latin small letter o with grave
    {{150, 158, 150, 251, 251,   0, 117,   0, 117, 117}, 0x001F},  // 22 latin small letter u with circumflex
    {{151, 157, 151, 249, 249,   0, 117,   0, 117, 117}, 0x001F},  // 23 latin small letter u with grave
    {{152, 216, 152, 255, 255,   0, 121,   0, 121, 121}, 0x001F},  // 24 latin small letter y with diaeresis
    {{153, 133, 153, 214, 214,   0, 214,   0, 153, 214}, 0x035F},  // 25 latin capital letter o with diaeresis
    {{154, 134, 154, 220, 220,   0, 220,   0, 154, 220}, 0x035F},  // 26 latin capital letter u with diaeresis
    {{155, 162, 189, 162, 162,   0,  99,   0,  99,  99}, 0x001F},  // 27 cent sign
    {{156, 163, 156, 163, 163,   0,   0,   0,   0,   0}, 0x001F},  // 28 pound sign
    {{157, 180, 190, 165, 165,   0,  89,   0,  89,  89}, 0x001F},  // 29 yen sign
    {{158,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0001},  // 30 peseta sign
    {{159, 196, 159, 131, 102, 166, 102,   0, 102, 102}, 0x002F},  // 31 latin small letter f with hook
    {{160, 135, 160, 225, 225,   0, 225,   0, 160, 225}, 0x035F},  // 32 latin small letter a with acute
    {{161, 146, 161, 237, 237,   0, 237,   0, 161, 237}, 0x035F},  // 33 latin small letter i with acute
    {{162, 151, 162, 243, 243,   0, 243,   0, 162, 243}, 0x035F},  // 34 latin small letter o with acute
    {{163, 156, 163, 250, 250,   0, 250,   0, 163, 250}, 0x035F},  // 35 latin small letter u with acute
    {{164, 150, 164, 241, 241,   0, 110,   0, 110, 110}, 0x001F},  // 36 latin small letter n with tilde
    {{165, 132, 165, 209, 209,   0,  78,   0,  78,  78}, 0x001F},  // 37 latin capital letter n with tilde
    {{166, 187, 166, 170, 170,   0,  97,   0,  97,  97}, 0x001F},  // 38 feminine ordinal indicator
    {{167, 188, 167, 186, 186,   0, 111,   0, 111, 111}, 0x001F},  // 39 masculine ordinal indicator
    {{168, 192, 168, 191, 191,   0,  63,   0,  63,  63}, 0x001F},  // 40 inverted question mark
    {{169,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0001},  // 41 reversed not sign
    {{170, 194, 170, 172, 172, 216,  45,   0, 170, 172}, 0x033F},  // 42 not sign
    {{171,   0, 171, 189, 189,   0,   0,   0,   0,   0}, 0x001D},  // 43 vulgar fraction one half
    {{172,   0, 172, 188, 188,   0,   0,   0,   0,   0}, 0x001D},  // 44 vulgar fraction one quarter
    {{173, 193, 173, 161, 161,   0,  33,   0,  33,  33}, 0x001F},  // 45 inverted exclamation mark
    {{174, 199, 174, 171, 171,   0,  34,   0, 174, 171}, 0x031F},  // 46 left-pointing double angle quotation mark
    {{175, 200, 175, 187, 187,   0,  34,   0, 175, 187}, 0x031F},  // 47 right-pointing double angle quotation mark
    {{176,   0, 176,   0,   0,   0,   0,   0, 176,   0}, 0x0105},  // 48 light shade
    {{177,   0, 177,   0,   0,   0,   0,   0, 177,   0}, 0x0105},  // 49 medium shade
    {{178,   0, 178,   0,   0,   0,   0,   0, 178,   0}, 0x0105},  // 50 dark shade
    {{179, 124, 179, 124, 124, 189, 124,   0, 179, 124}, 0x0125},  // 51 box drawings light vertical
    {{180,  43, 180,  43,  43,   0,  43,   0, 180,  43}, 0x0105},  // 52 box drawings light vertical and left
    {{181,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 53 box drawings vertical single and left double
    {{182,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 54 box drawings vertical double and left single
    {{183,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 55 box drawings down double and left single
    {{184,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 56 box drawings down single and left double
    {{185,  43, 185,  43,  43,   0,  43,   0, 185,  43}, 0x0105},  // 57 box drawings double vertical and left
    {{186, 124, 186, 124, 124,   0, 124,   0, 186, 124}, 0x0105},  // 58 box drawings double vertical
    {{187,  43, 187,  43,  43,   0,  43,   0, 187,  43}, 0x0105},  // 59 box drawings double down and left
    {{188,  43, 188,  43,  43,   0,  43,   0, 188,  43}, 0x0105},  // 60 box drawings double up and left
    {{189,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 61 box drawings up double and left single
    {{190,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 62 box drawings up single and left double
    {{191,  43, 191,  43,  43,   0,  43,   0, 191,  43}, 0x0105},  // 63 box drawings light down and left
    {{192,  43, 192,  43,  43,   0,  43,   0, 192,  43}, 0x0105},  // 64 box drawings light up and right
    {{193,  43, 193,  43,  43,   0,  43,   0, 193,  43}, 0x0105},  // 65 box drawings light up and horizontal
    {{194,  43, 194,  43,  43,   0,  43,   0, 194,  43}, 0x0105},  // 66 box drawings light down and horizontal
    {{195,  43, 195,  43,  43,   0,  43,   0, 195,  43}, 0x0105},  // 67 box drawings light vertical and right
    {{196,  45, 196,  45,  45, 190,  45,   0, 196,  45}, 0x0125},  // 68 box drawings light horizontal
    {{197,  43, 197,  43,  43,   0,  43,   0, 197,  43}, 0x0105},  // 69 box drawings light vertical and horizontal
    {{198,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 70 box drawings vertical single and right double
    {{199,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 71 box drawings vertical double and right single
    {{200,  43, 200,  43,  43,   0,  43,   0, 200,  43}, 0x0105},  // 72 box drawings double up and right
    {{201,  43, 201,  43,  43,   0,  43,   0, 201,  43}, 0x0105},  // 73 box drawings double down and right
    {{202,  43, 202,  43,  43,   0,  43,   0, 202,  43}, 0x0105},  // 74 box drawings double up and horizontal
    {{203,  43, 203,  43,  43,   0,  43,   0, 203,  43}, 0x0105},  // 75 box drawings double down and horizontal
    {{204,  43, 204,  43,  43,   0,  43,   0, 204,  43}, 0x0105},  // 76 box drawings double vertical and right
    {{205,  45, 205,  45,  45,   0,  45,   0, 205,  45}, 0x0105},  // 77 box drawings double horizontal
    {{206,  43, 206,  43,  43,   0,  43,   0, 206,  43}, 0x0105},  // 78 box drawings double vertical and horizontal
    {{207,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 79 box drawings up single and horizontal double
    {{208,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 80 box drawings up double and horizontal single
    {{209,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 81 box drawings down single and horizontal double
    {{210,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 82 box drawings down double and horizontal single
    {{211,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 83 box drawings up double and right single
    {{212,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 84 box drawings up single and right double
    {{213,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 85 box drawings down single and right double
    {{214,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 86 box drawings down double and right single
    {{215,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 87 box drawings vertical double and horizontal single
    {{216,  43,  43,  43,  43,   0,  43,   0,  43,  43}, 0x0001},  // 88 box drawings vertical single and horizontal double
    {{217,  43, 217,  43,  43,   0,  43,   0, 217,  43}, 0x0105},  // 89 box drawings light up and left
    {{218,  43, 218,  43,  43,   0,  43,   0, 218,  43}, 0x0105},  // 90 box drawings light down and right
    {{219,   0, 219,   0,   0,   0,   0,   0, 219,   0}, 0x0105},  // 91 full block
    {{220,   0, 220,   0,   0,   0,   0,   0, 220,   0}, 0x0105},  // 92 lower half block
    {{221,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0001},  // 93 left half block
    {{222,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0001},  // 94 right half block
    {{223,   0, 223,   0,   0,   0,   0,   0, 223,   0}, 0x0105},  // 95 upper half block
    {{224,  97,  97,   0,   0,  97,   0,   0,   0,   0}, 0x0021},  // 96 greek small letter alpha
    {{225, 167, 225, 223, 223,   0, 223,   0, 225, 223}, 0x035F},  // 97 latin small letter sharp s
    {{226,   0,   0,   0,   0,  71,   0,   0,   0,   0}, 0x0021},  // 98 greek capital letter gamma
    {{227, 185,   0,   0,   0, 112,   0,   0,   0,   0}, 0x0023},  // 99 greek small letter pi
    {{228,   0,   0,   0,   0,  83,   0,   0,   0,   0}, 0x0021},  // 100 greek capital letter sigma
    {{229,   0,   0,   0,   0, 115,   0,   0,   0,   0}, 0x0021},  // 101 greek small letter sigma
    {{230, 181, 230, 181, 181, 109,   0,   0,   0, 181}, 0x023F},  // 102 micro sign
    {{231,   0,   0,   0,   0, 116,   0,   0,   0,   0}, 0x0021},  // 103 greek small letter tau
    {{232,   0,   0,   0,   0,  70,   0,   0,   0,   0}, 0x0021},  // 104 greek capital letter phi
    {{233,   0,   0,   0,   0,  81,   0,   0,   0,   0}, 0x0021},  // 105 greek capital letter theta
    {{234, 189,   0,   0,   0,  87,   0,   0,   0,   0}, 0x0023},  // 106 greek capital letter omega
    {{235,   0,   0,   0,   0, 100,   0,   0,   0,   0}, 0x0021},  // 107 greek small letter delta
    {{236, 176,   0,   0,   0, 165,   0,   0,   0,   0}, 0x0023},  // 108 infinity
    {{237,   0,   0,   0,   0, 102,   0,   0,   0,   0}, 0x0021},  // 109 greek small letter phi
    {{238,   0,   0,   0,   0, 101,   0,   0,   0,   0}, 0x0021},  // 110 greek small letter epsilon
    {{239,   0,   0,   0,   0, 199,   0,   0,   0,   0}, 0x0021},  // 111 intersection
    {{240,  61,  61,  61,  61, 186,  61,   0,  61,  61}, 0x0021},  // 112 identical to
    {{241, 177, 241, 177, 177, 177,   0,   0,   0, 177}, 0x023F},  // 113 plus-minus sign
    {{242, 179,  62,  62,  62, 179,  62,   0,  62,  62}, 0x0023},  // 114 greater-than or equal to
    {{243, 178,  60,  60,  60, 163,  60,   0,  60,  60}, 0x0023},  // 115 less-than or equal to
    {{244,   0,   0,   0,   0, 243,   0,   0,   0,   0}, 0x0021},  // 116 top half integral
    {{245,   0,   0,   0,   0, 245,   0,   0,   0,   0}, 0x0021},  // 117 bottom half integral
    {{246, 214, 246, 247, 247, 184, 247,   0, 246, 247}, 0x037F},  // 118 division sign
    {{247, 197, 126, 126, 126, 187, 126,   0, 126, 126}, 0x0023},  // 119 almost equal to
    {{248, 161, 248, 176, 176, 176, 176,   0, 248, 176}, 0x037F},  // 120 degree sign
    {{249, 165, 250, 149, 183, 215, 255,   0,   0,  95}, 0x007F},  // 121 bullet operator
    {{250, 225, 250, 183, 183, 215,  46,   0,  46, 183}, 0x023F},  // 122 middle dot
    {{251, 195,   0,   0,   0, 214,   0,   0,   0,   0}, 0x0023},  // 123 square root
    {{252, 110, 110, 110, 110,   0, 110,   0, 110, 110}, 0x0001},  // 124 superscript latin small letter n
    {{253,  50, 253, 178, 178,   0,  50,   0,  50,  50}, 0x001D},  // 125 superscript two
    {{254,   0, 254,   0,   0,   0,   0,   0, 254,   0}, 0x0105},  // 126 black square
    {{  7, 161,   7, 149,  42, 183,  42,   0,   7, 149}, 0x012F},  // 127 bullet
    {{117, 117, 117, 117, 117,   0, 249,   0, 133, 249}, 0x0340},  // 128 latin small letter u with ring above
    {{ 99,  99,  99,  99,  99,   0, 230,   0, 134, 230}, 0x0340},  // 129 latin small letter c with acute
    {{108, 108, 108, 108, 108,   0, 179,   0, 136, 179}, 0x0340},  // 130 latin small letter l with stroke
    {{ 79,  79,  79,  79,  79,   0, 213,   0, 138, 213}, 0x0340},  // 131 latin capital letter o with double acute
    {{111, 111, 111, 111, 111,   0, 245,   0, 139, 245}, 0x0340},  // 132 latin small letter o with double acute
    {{ 90,  90,  90,  90,  90,   0, 172,   0, 141, 143}, 0x0340},  // 133 latin capital letter z with acute
    {{ 67,  67,  67,  67,  67,   0, 198,   0, 143, 198}, 0x0340},  // 134 latin capital letter c with acute
    {{ 76,  76,  76,  76,  76,   0, 197,   0, 145, 197}, 0x0340},  // 135 latin capital letter l with acute
    {{108, 108, 108, 108, 108,   0, 229,   0, 146, 229}, 0x0340},  // 136 latin small letter l with acute
    {{ 83,  83,  83,  83,  83,   0, 166,   0, 151, 140}, 0x0340},  // 137 latin capital letter s with acute
    {{115, 115, 115, 115, 115,   0, 182,   0, 152, 156}, 0x0340},  // 138 latin small letter s with acute
    {{ 84,  84,  84,  84,  84,   0, 171,   0, 155, 141}, 0x0340},  // 139 latin capital letter t with caron
    {{116, 116, 116, 116, 116,   0, 187,   0, 156, 157}, 0x0340},  // 140 latin small letter t with caron
    {{ 76,  76,  76,  76,  76,   0, 163,   0, 157, 163}, 0x0340},  // 141 latin capital letter l with stroke
    {{ 99,  99,  99,  99,  99,   0, 232,   0, 159, 232}, 0x0340},  // 142 latin small letter c with caron
    {{ 65,  65,  65,  65,  65,   0, 161,   0, 164, 165}, 0x0340},  // 143 latin capital letter a with ogonek
    {{ 97,  97,  97,  97,  97,   0, 177,   0, 165, 185}, 0x0340},  // 144 latin small letter a with ogonek
    {{ 90,  90,  90, 142,  90,   0, 174,   0, 166, 142}, 0x0348},  // 145 latin capital letter z with caron
    {{122, 122, 122, 158, 122,   0, 190,   0, 167, 158}, 0x0348},  // 146 latin small letter z with caron
    {{ 69,  69,  69,  69,  69,   0, 202,   0, 168, 202}, 0x0340},  // 147 latin capital letter e with ogonek
    {{101, 101, 101, 101, 101,   0, 234,   0, 169, 234}, 0x0340},  // 148 latin small letter e with ogonek
    {{122, 122, 122, 122, 122,   0, 188,   0, 171, 159}, 0x0340},  // 149 latin small letter z with acute
    {{ 67,  67,  67,  67,  67,   0, 200,   0, 172, 200}, 0x0340},  // 150 latin capital letter c with caron
    {{115, 115, 115, 115, 115,   0, 186,   0, 173, 186}, 0x0340},  // 151 latin small letter s with cedilla
    {{ 65, 231, 181, 193, 193,   0, 193,   0, 181, 193}, 0x035E},  // 152 latin capital letter a with acute
    {{ 65, 229, 182, 194, 194,   0, 194,   0, 182, 194}, 0x035E},  // 153 latin capital letter a with circumflex
    {{ 69,  69,  69,  69,  69,   0, 204,   0, 183, 204}, 0x0340},  // 154 latin capital letter e with caron
    {{ 83,  83,  83,  83,  83,   0, 170,   0, 184, 170}, 0x0340},  // 155 latin capital letter s with cedilla
    {{ 90,  90,  90,  90,  90,   0, 175,   0, 189, 175}, 0x0340},  // 156 latin capital letter z with dot above
    {{122, 122, 122, 122, 122,   0, 191,   0, 190, 191}, 0x0340},  // 157 latin small letter z with dot above
    {{ 65,  65,  65,  65,  65,   0, 195,   0, 198, 195}, 0x0340},  // 158 latin capital letter a with breve
    {{ 97,  97,  97,  97,  97,   0, 227,   0, 199, 227}, 0x0340},  // 159 latin small letter a with breve
    {{100, 100, 100, 100, 100,   0, 240,   0, 208, 240}, 0x0340},  // 160 latin small letter d with stroke
    {{ 68,  68,  68,  68,  68,   0, 208,   0, 209, 208}, 0x0340},  // 161 latin capital letter d with stroke
    {{ 68,  68,  68,  68,  68,   0, 207,   0, 210, 207}, 0x0340},  // 162 latin capital letter d with caron
    {{ 69, 232, 211, 203, 203,   0, 203,   0, 211, 203}, 0x035E},  // 163 latin capital letter e with diaeresis
    {{100, 100, 100, 100, 100,   0, 239,   0, 212, 239}, 0x0340},  // 164 latin small letter d with caron
    {{ 78,  78,  78,  78,  78,   0, 210,   0, 213, 210}, 0x0340},  // 165 latin capital letter n with caron
    {{ 73, 234, 214, 205, 205,   0, 205,   0, 214, 205}, 0x035E},  // 166 latin capital letter i with acute
    {{ 73, 235, 215, 206, 206,   0, 206,   0, 215, 206}, 0x035E},  // 167 latin capital letter i with circumflex
    {{101, 101, 101, 101, 101,   0, 236,   0, 216, 236}, 0x0340},  // 168 latin small letter e with caron
    {{ 84,  84,  84,  84,  84,   0, 222,   0, 221, 222}, 0x0340},  // 169 latin capital letter t with cedilla
    {{ 85,  85,  85,  85,  85,   0, 217,   0, 222, 217}, 0x0340},  // 170 latin capital letter u with ring above
    {{ 79, 238, 224, 211, 211,   0, 211,   0, 224, 211}, 0x035E},  // 171 latin capital letter o with acute
    {{ 79, 239, 226, 212, 212,   0, 212,   0, 226, 212}, 0x035E},  // 172 latin capital letter o with circumflex
    {{ 78,  78,  78,  78,  78,   0, 209,   0, 227, 209}, 0x0340},  // 173 latin capital letter n with acute
    {{110, 110, 110, 110, 110,   0, 241,   0, 228, 241}, 0x0340},  // 174 latin small letter n with acute
    {{110, 110, 110, 110, 110,   0, 242,   0, 229, 242}, 0x0340},  // 175 latin small letter n with caron
    {{ 83,  83,  83, 138,  83,   0, 169,   0, 230, 138}, 0x0348},  // 176 latin capital letter s with caron
    {{115, 115, 115, 154, 115,   0, 185,   0, 231, 154}, 0x0348},  // 177 latin small letter s with caron
    {{ 82,  82,  82,  82,  82,   0, 192,   0, 232, 192}, 0x0340},  // 178 latin capital letter r with acute
    {{ 85, 242, 233, 218, 218,   0, 218,   0, 233, 218}, 0x035E},  // 179 latin capital letter u with acute
    {{114, 114, 114, 114, 114,   0, 224,   0, 234, 224}, 0x0340},  // 180 latin small letter r with acute
    {{ 85,  85,  85,  85,  85,   0, 219,   0, 235, 219}, 0x0340},  // 181 latin capital letter u with double acute
    {{121, 121, 236, 253, 253,   0, 253,   0, 236, 253}, 0x035C},  // 182 latin small letter y with acute
    {{ 89,  89, 237, 221, 221,   0, 221,   0, 237, 221}, 0x035C},  // 183 latin capital letter y with acute
    {{116, 116, 116, 116, 116,   0, 254,   0, 238, 254}, 0x0340},  // 184 latin small letter t with cedilla
    {{117, 117, 117, 117, 117,   0, 251,   0, 251, 251}, 0x0340},  // 185 latin small letter u with double acute
    {{ 82,  82,  82,  82,  82,   0, 216,   0, 252, 216}, 0x0340},  // 186 latin capital letter r with caron
    {{114, 114, 114, 114, 114,   0, 248,   0, 253, 248}, 0x0340},  // 187 latin small letter r with caron
    {{  0, 219,   0, 128,   0,   0,   0,   0,   0, 128}, 0x020A},  // 188 euro sign
    {{ 39, 226,  39, 130,  39,   0,  39,   0,  39, 130}, 0x020A},  // 189 single low-9 quotation mark
    {{ 34, 227,  34, 132,  34,   0,  34,   0,  34, 132}, 0x020A},  // 190 double low-9 quotation mark
    {{  0, 201,   0, 133,   0, 188,   0,   0,   0, 133}, 0x022A},  // 191 horizontal ellipsis
    {{  0, 160,   0, 134,   0,   0,   0,   0,   0, 134}, 0x020A},  // 192 dagger
    {{  0, 224,   0, 135,   0,   0,   0,   0,   0, 135}, 0x020A},  // 193 double dagger
    {{  0, 228,   0, 137,   0,   0,   0,   0,   0, 137}, 0x020A},  // 194 per mille sign
    {{ 60, 220,  60, 139,  60,   0,  60,   0,  60, 139}, 0x020A},  // 195 single left-pointing angle quotation mark
    {{ 39, 212,  39, 145,  39,   0,  39,   0,  39, 145}, 0x020A},  // 196 left single quotation mark
    {{ 39, 213,  39, 146,  39,   0,  39,   0,  39, 146}, 0x020A},  // 197 right single quotation mark
    {{ 34, 210,  34, 147,  34,   0,  34,   0,  34, 147}, 0x020A},  // 198 left double quotation mark
    {{ 34, 211,  34, 148,  34,   0,  34,   0,  34, 148}, 0x020A},  // 199 right double quotation mark
    {{ 45, 208,  45, 150,  45,   0,  45,   0,  45, 150}, 0x020A},  // 200 en dash
    {{ 45, 209,  45, 151,  45,   0,  45,   0,  45, 151}, 0x020A},  // 201 em dash
    {{  0, 170,   0, 153,   0, 212,   0,   0,   0, 153}, 0x022A},  // 202 trade mark sign
    {{ 62, 221,  62, 155,  62,   0,  62,   0,  62, 155}, 0x020A},  // 203 single right-pointing angle quotation mark
    {{255, 202, 255, 160, 160,   0, 160,   0, 255, 160}, 0x035F},  // 204 no-break space
    {{  0, 255,   0,   0,   0,   0, 183,   0, 243, 161}, 0x0342},  // 205 caron
    {{  0, 249,   0,   0,   0,   0, 162,   0, 244, 162}, 0x0342},  // 206 breve
    {{  0,   0, 207, 164, 164,   0, 164,   0, 207, 164}, 0x035C},  // 207 currency sign
    {{124, 124, 221, 166, 166,   0, 124,   0, 124, 166}, 0x021C},  // 208 broken bar
    {{ 21, 164, 245, 167, 167,   0, 167,   0, 245, 167}, 0x035F},  // 209 section sign
    {{ 34, 172, 249, 168, 168,   0, 168,   0, 249, 168}, 0x035E},  // 210 diaeresis
    {{  0, 169, 184, 169, 169, 211,   0,   0,   0, 169}, 0x023E},  // 211 copyright sign
    {{ 45,  45, 240, 173, 173,   0, 173,   0, 240, 173}, 0x035C},  // 212 soft hyphen
    {{  0, 168, 169, 174, 174, 210,   0,   0,   0, 174}, 0x023E},  // 213 registered sign
    {{ 44, 254,  44,  44,  44,   0, 178,   0, 242, 178}, 0x0342},  // 214 ogonek
    {{ 39, 171, 239, 180, 180,   0, 180,   0, 239, 180}, 0x035E},  // 215 acute accent
    {{ 20, 166, 244, 182, 182,   0,   0,   0,  20, 182}, 0x031F},  // 216 pilcrow sign
    {{ 44, 252, 247, 184, 184,   0, 184,   0, 247, 184}, 0x035E},  // 217 cedilla
    {{ 34, 253,  34,  34,  34,   0, 189,   0, 241, 189}, 0x0342},  // 218 double acute accent
    {{120, 120, 158, 215, 215, 180, 215,   0, 158, 215}, 0x037C},  // 219 multiplication sign
    {{ 46, 250,  46,  46,  46,   0, 255,   0, 250, 255}, 0x0342},  // 220 dot above
    {{ 94, 246,  94, 136,  94,   0,  94,   0,  94,  94}, 0x000A},  // 221 modifier letter circumflex accent
    {{  0, 206,   0, 140,   0,   0,   0,   0,   0,   0}, 0x000A},  // 222 latin capital ligature oe
    {{126, 247, 126, 152, 126,   0, 126,   0, 126, 126}, 0x000A},  // 223 small tilde
    {{  0, 207,   0, 156,   0,   0,   0,   0,   0,   0}, 0x000A},  // 224 latin small ligature oe
    {{ 89, 217,  89, 159,  89,   0,  89,   0,  89,  89}, 0x000A},  // 225 latin capital letter y with diaeresis
    {{ 45, 248, 238, 175, 175,   0,  45,   0,  45,  45}, 0x001E},  // 226 macron
    {{ 51,  51, 252, 179, 179,   0,  51,   0,  51,  51}, 0x001C},  // 227 superscript three
    {{ 49,  49, 251, 185, 185,   0,  49,   0,  49,  49}, 0x001C},  // 228 superscript one
    {{  0,   0, 243, 190, 190,   0,   0,   0,   0,   0}, 0x001C},  // 229 vulgar fraction three quarters
    {{ 65, 203, 183, 192, 192,   0,  65,   0,  65,  65}, 0x001E},  // 230 latin capital letter a with grave
    {{ 65, 204, 199, 195, 195,   0,  65,   0,  65,  65}, 0x001E},  // 231 latin capital letter a with tilde
    {{ 69, 233, 212, 200, 200,   0,  69,   0,  69,  69}, 0x001E},  // 232 latin capital letter e with grave
    {{ 69, 230, 210, 202, 202,   0,  69,   0,  69,  69}, 0x001E},  // 233 latin capital letter e with circumflex
    {{ 73, 237, 222, 204, 204,   0,  73,   0,  73,  73}, 0x001E},  // 234 latin capital letter i with grave
    {{ 73, 236, 216, 207, 207,   0,  73,   0,  73,  73}, 0x001E},  // 235 latin capital letter i with diaeresis
    {{ 68,  68, 209, 208, 208,   0,  68,   0,  68,  68}, 0x001C},  // 236 latin capital letter eth
    {{ 79, 241, 227, 210, 210,   0,  79,   0,  79,  79}, 0x001E},  // 237 latin capital letter o with grave
    {{ 79, 205, 229, 213, 213,   0,  79,   0,  79,  79}, 0x001E},  // 238 latin capital letter o with tilde
    {{ 79, 175, 157, 216, 216,   0,  79,   0,  79,  79}, 0x001E},  // 239 latin capital letter o with stroke
    {{ 85, 244, 235, 217, 217,   0,  85,   0,  85,  85}, 0x001E},  // 240 latin capital letter u with grave
    {{ 85, 243, 234, 219, 219,   0,  85,   0,  85,  85}, 0x001E},  // 241 latin capital letter u with circumflex
    {{  0,   0, 232, 222, 222,   0,   0,   0,   0,   0}, 0x001C},  // 242 latin capital letter thorn
    {{ 97, 139, 198, 227, 227,   0,  97,   0,  97,  97}, 0x001E},  // 243 latin small letter a with tilde
    {{100, 100, 208, 240, 240,   0, 100,   0, 100, 100}, 0x001C},  // 244 latin small letter eth
    {{111, 155, 228, 245, 245,   0, 111,   0, 111, 111}, 0x001E},  // 245 latin small letter o with tilde
    {{111, 191, 155, 248, 248,   0, 111,   0, 111, 111}, 0x001E},  // 246 latin small letter o with stroke
    {{  0,   0, 231, 254, 254,   0,   0,   0,   0,   0}, 0x001C},  // 247 latin small letter thorn
    {{105, 245, 213, 105, 105,   0, 105,   0, 105, 105}, 0x0006},  // 248 latin small letter dotless i
    {{ 95,  95, 242,  95,  95,   0,  95,   0,  95,  95}, 0x0004},  // 249 double low line
    {{  0, 173,   0,   0,   0, 185,   0,   0,   0,   0}, 0x0022},  // 250 not equal to
    {{  0, 182,   0,   0,   0, 182,   0,   0,   0,   0}, 0x0022},  // 251 partial differential
    {{  0, 183,   0,   0,   0, 229,   0,   0,   0,   0}, 0x0022},  // 252 n-ary summation
    {{  0, 184,   0,   0,   0, 213,   0,   0,   0,   0}, 0x0022},  // 253 n-ary product
    {{  0, 186,   0,   0,   0, 242,   0,   0,   0,   0}, 0x0022},  // 254 integral
    {{  0, 198,   0,   0,   0,  68,   0,   0,   0,   0}, 0x0022},  // 255 increment
    {{  0, 215,   0,   0,   0, 224,   0,   0,   0,   0}, 0x0022},  // 256 lozenge
    {{  0, 218,   0,   0,   0, 164,   0,   0,   0,   0}, 0x0022},  // 257 fraction slash
    {{  0, 222,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0002},  // 258 latin small ligature fi
    {{  0, 223,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0002},  // 259 latin small ligature fl
    {{  0, 240,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0002},  // 260 private use character of the Macintosh set
    {{  0, 251,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0002},  // 261 ring above
    {{  0,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0000},  // 262 (unused)
    {{  0,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0000},  // 263 (unused)
    {{  0,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0000},  // 264 (unused)
    {{  0,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0000},  // 265 (unused)
    {{  0,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0000},  // 266 (unused)
    {{  0,   0,   0,   0,   0,   0,   0,   0,   0,   0}, 0x0000},  // 267 (unused)
    {{ 71,  71,  71,  71,  71,   0,  71,   1,  71,  71}, 0x0080},  // 268 private page 9997 code 1
    {{103, 103, 103, 103, 103,   0, 103,   2, 103, 103}, 0x0080},  // 269 private page 9997 code 2
    {{ 73,  73,  73,  73,  73,   0,  73,   3,  73,  73}, 0x0080},  // 270 private page 9997 code 3
    {{105, 105, 105, 105, 105,   0, 105,   4, 105, 105}, 0x0080},  // 271 private page 9997 code 4
    {{  0,   0,   0,   0,   0,   0,   0,   5,   0,   0}, 0x0080},  // 272 private page 9997 code 5
    {{  0,   0,   0,   0,   0,   0,   0,   6,   0,   0}, 0x0080},  // 273 private page 9997 code 6
    {{  0,   0,   0,   0,   0,   0,   0,   7,   0,   0}, 0x0080},  // 274 private page 9997 code 7
    {{ 76,  76,  76,  76,  76,   0,  76,   0,  76, 188}, 0x0200},  // 275 latin capital letter l with caron
    {{108, 108, 108, 108, 108,   0, 108,   0, 108, 190}, 0x0200},  // 276 latin small letter l with caron
};

namespace {

constexpr int16_t NO_ROW = -1;

// For each column and byte, the first row holding that byte in that column
// with the column's bit set: the row a conversion from that page finds.
struct FirstRowIndex {
    int16_t row[CODE_PAGE_COLUMNS][256];
};

constexpr FirstRowIndex buildFirstRowIndex() {
    FirstRowIndex index{};
    for (auto& column : index.row)
        for (int16_t& r : column) r = NO_ROW;
    for (int k = 0; k < CODE_PAGE_COLUMNS; ++k) {
        for (size_t r = CODE_PAGE_ROWS; r-- > 0;) {
            const CodePageRow& row = CodePageTable[r];
            if (row.mask & (1u << k)) index.row[k][row.chars[k]] = static_cast<int16_t>(r);
        }
    }
    return index;
}

constexpr FirstRowIndex firstRow = buildFirstRowIndex();

constexpr int columnOf(int codePage) {
    switch (codePage) {
        case 437: return 0;
        case 9999: return 1;
        case 850: return 2;
        case 819: return 3;
        case 8591: return 4;
        case 9998: return 5;
        case 8592: return 6;
        case 9997: return 7;
        case 852: return 8;
        case 1250: return 9;
        default: return -1;
    }
}

constexpr bool columnsMatchPageNumbers() {
    for (int k = 0; k < CODE_PAGE_COLUMNS; ++k)
        if (columnOf(CODE_PAGE_NUMBERS[k]) != k) return false;
    return true;
}
static_assert(columnsMatchPageNumbers());

}  // namespace

int findCodePageColumn(int codePage) { return columnOf(codePage); }

int convertCodePageChar(int from, int to, int c) {
    if (from == to) return c;
    auto special = [](int page) { return page == CODE_PAGE_SYMBOL || page == CODE_PAGE_PRIVATE; };
    if (c >= 32 && c <= 127 && !special(from) && !special(to)) return c;
    int f = findCodePageColumn(from);
    int t = findCodePageColumn(to);
    if (f < 0 || t < 0) return -1;
    int r = firstRow.row[f][c & 0xFF];
    if (r == NO_ROW) return -1;
    return CodePageTable[r].chars[t];
}

int getSystemCodePage() {
#ifdef QUORVEX_LIBRARY_BUILD
    int keyboard = GetKBCodePage();
    return keyboard > 0 ? keyboard : CODE_PAGE_PC;
#endif
    DosVersion v = dosGetVersion();
    if (v.major > 3 || (v.major == 3 && v.minor >= 30)) return dosGetGlobalCodePage();
    return CODE_PAGE_PC;
}
