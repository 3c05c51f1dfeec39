// The character table of the Office Power writer: one row per character that
// the seven code pages place apart, -1 where a page lacks it. Columns: 437,
// 9999 (Macintosh), 850, 819 (Windows), 8591 (ISO 8859-1), 9998 (symbol
// font), 8592 (ISO 8859-2). The first six rows map the PC glyph characters and
// the plain quotation marks; then come the ISO 8859-1 characters above 159,
// the typographic marks of the Windows and Macintosh pages written as their
// plain look-alikes, and the characters of page 850 (box drawing, blocks) and
// of the Windows page that ISO 8859-1 lacks. A lookup takes the first row whose
// source column holds the character.
#include "filters/office/officepower/officepower.h"

namespace officepower {

const int16_t OfficePowerCharTable[OFFICE_POWER_CHAR_ROWS][OFFICE_POWER_CHAR_COLUMNS] = {
    {   7,  161,   -1,  149,  183,   -1,   -1},  // 0 bullet (PC glyph 7)
    {  20,  166,   20,  182,  182,   -1,   -1},  // 1 pilcrow sign (PC glyph 20)
    {  21,  164,   21,  167,  167,   -1,  167},  // 2 section sign (PC glyph 21)
    {  96,  212,   96,  145,   96,   -1,   96},  // 3 grave accent as left single quotation mark
    {  39,  213,   39,  146,   39,   -1,   39},  // 4 apostrophe as right single quotation mark
    {  34,  210,   34,  147,   34,   -1,   34},  // 5 quotation mark as left double quotation mark
    { 255,  202,  255,  160,  160,   -1,  160},  // 6 no-break space
    { 173,  193,  173,  161,  161,   -1,   -1},  // 7 inverted exclamation mark
    { 155,  162,  189,  162,  162,   -1,   -1},  // 8 cent sign
    { 156,  163,  156,  163,  163,   -1,   -1},  // 9 pound sign
    {  -1,   -1,  207,  164,  164,   -1,  164},  // 10 currency sign
    { 157,  180,  190,  165,  165,   -1,   -1},  // 11 yen sign
    {  -1,   -1,  221,  166,  166,   -1,   -1},  // 12 broken bar
    {  -1,  172,  249,  168,  168,   -1,  168},  // 13 diaeresis
    {  -1,  169,  184,  169,  169,  211,   -1},  // 14 copyright sign
    { 166,  187,  166,  170,  170,   -1,   -1},  // 15 feminine ordinal indicator
    { 174,  199,  174,  171,  171,   -1,   -1},  // 16 left-pointing double angle quotation mark
    { 170,  194,  170,  172,  172,  216,   -1},  // 17 not sign
    {  -1,   -1,  240,  173,  173,   -1,  173},  // 18 soft hyphen
    {  -1,  168,  169,  174,  174,  210,   -1},  // 19 registered sign
    {  -1,  248,  238,  175,  175,   -1,   -1},  // 20 macron
    { 248,  161,  248,  176,  176,  176,  176},  // 21 degree sign
    { 241,  177,  241,  177,  177,  177,   -1},  // 22 plus-minus sign
    { 253,   -1,  253,  178,  178,   -1,   -1},  // 23 superscript two
    {  -1,   -1,  252,  179,  179,   -1,   -1},  // 24 superscript three
    {  -1,  171,  239,  180,  180,   -1,  180},  // 25 acute accent
    { 230,  181,  230,  181,  181,  109,   -1},  // 26 micro sign
    { 250,  225,  250,  183,  183,  215,   -1},  // 27 middle dot
    {  -1,  252,  247,  184,  184,   -1,  184},  // 28 cedilla
    {  -1,   -1,  251,  185,  185,   -1,   -1},  // 29 superscript one
    { 167,  188,  167,  186,  186,   -1,   -1},  // 30 masculine ordinal indicator
    { 175,  200,  175,  187,  187,   -1,   -1},  // 31 right-pointing double angle quotation mark
    { 172,   -1,  172,  188,  188,   -1,   -1},  // 32 vulgar fraction one quarter
    { 171,   -1,  171,  189,  189,   -1,   -1},  // 33 vulgar fraction one half
    {  -1,   -1,  243,  190,  190,   -1,   -1},  // 34 vulgar fraction three quarters
    { 168,  192,  168,  191,  191,   -1,   -1},  // 35 inverted question mark
    {  -1,  203,  183,  192,  192,   -1,   -1},  // 36 latin capital letter a with grave
    {  -1,  231,  181,  193,  193,   -1,  193},  // 37 latin capital letter a with acute
    {  -1,  229,  182,  194,  194,   -1,  194},  // 38 latin capital letter a with circumflex
    {  -1,  204,  199,  195,  195,   -1,   -1},  // 39 latin capital letter a with tilde
    { 142,  128,  142,  196,  196,   -1,  196},  // 40 latin capital letter a with diaeresis
    { 143,  129,  143,  197,  197,   -1,   -1},  // 41 latin capital letter a with ring above
    { 146,  174,  146,  198,  198,   -1,   -1},  // 42 latin capital letter ae
    { 128,  130,  128,  199,  199,   -1,  199},  // 43 latin capital letter c with cedilla
    {  -1,  233,  212,  200,  200,   -1,   -1},  // 44 latin capital letter e with grave
    { 144,  131,  144,  201,  201,   -1,  201},  // 45 latin capital letter e with acute
    {  -1,  230,  210,  202,  202,   -1,   -1},  // 46 latin capital letter e with circumflex
    {  -1,  232,  211,  203,  203,   -1,  203},  // 47 latin capital letter e with diaeresis
    {  -1,  237,  222,  204,  204,   -1,   -1},  // 48 latin capital letter i with grave
    {  -1,  234,  214,  205,  205,   -1,  205},  // 49 latin capital letter i with acute
    {  -1,  235,  215,  206,  206,   -1,  206},  // 50 latin capital letter i with circumflex
    {  -1,  236,  216,  207,  207,   -1,   -1},  // 51 latin capital letter i with diaeresis
    {  -1,   -1,  209,  208,  208,   -1,   -1},  // 52 latin capital letter eth
    { 165,  132,  165,  209,  209,   -1,   -1},  // 53 latin capital letter n with tilde
    {  -1,  241,  227,  210,  210,   -1,   -1},  // 54 latin capital letter o with grave
    {  -1,  238,  224,  211,  211,   -1,  211},  // 55 latin capital letter o with acute
    {  -1,  239,  226,  212,  212,   -1,  212},  // 56 latin capital letter o with circumflex
    {  -1,  205,  229,  213,  213,   -1,   -1},  // 57 latin capital letter o with tilde
    { 153,  133,  153,  214,  214,   -1,  214},  // 58 latin capital letter o with diaeresis
    {  -1,   -1,  158,  215,  215,  180,  215},  // 59 multiplication sign
    {  -1,  175,  157,  216,  216,   -1,   -1},  // 60 latin capital letter o with stroke
    {  -1,  244,  235,  217,  217,   -1,   -1},  // 61 latin capital letter u with grave
    {  -1,  242,  233,  218,  218,   -1,  218},  // 62 latin capital letter u with acute
    {  -1,  243,  234,  219,  219,   -1,   -1},  // 63 latin capital letter u with circumflex
    { 154,  134,  154,  220,  220,   -1,  220},  // 64 latin capital letter u with diaeresis
    {  -1,   -1,  237,  221,  221,   -1,  221},  // 65 latin capital letter y with acute
    {  -1,   -1,  232,  222,  222,   -1,   -1},  // 66 latin capital letter thorn
    { 225,  167,  225,  223,  223,   -1,  223},  // 67 latin small letter sharp s
    { 133,  136,  133,  224,  224,   -1,   -1},  // 68 latin small letter a with grave
    { 160,  135,  160,  225,  225,   -1,  225},  // 69 latin small letter a with acute
    { 131,  137,  131,  226,  226,   -1,  226},  // 70 latin small letter a with circumflex
    {  -1,  139,  198,  227,  227,   -1,   -1},  // 71 latin small letter a with tilde
    { 132,  138,  132,  228,  228,   -1,  228},  // 72 latin small letter a with diaeresis
    { 134,  140,  134,  229,  229,   -1,   -1},  // 73 latin small letter a with ring above
    { 145,  190,  145,  230,  230,   -1,   -1},  // 74 latin small letter ae
    { 135,  141,  135,  231,  231,   -1,  231},  // 75 latin small letter c with cedilla
    { 138,  143,  138,  232,  232,   -1,   -1},  // 76 latin small letter e with grave
    { 130,  142,  130,  233,  233,   -1,  233},  // 77 latin small letter e with acute
    { 136,  144,  136,  234,  234,   -1,   -1},  // 78 latin small letter e with circumflex
    { 137,  145,  137,  235,  235,   -1,  235},  // 79 latin small letter e with diaeresis
    { 141,  147,  141,  236,  236,   -1,   -1},  // 80 latin small letter i with grave
    { 161,  146,  161,  237,  237,   -1,  237},  // 81 latin small letter i with acute
    { 140,  148,  140,  238,  238,   -1,  238},  // 82 latin small letter i with circumflex
    { 139,  149,  139,  239,  239,   -1,   -1},  // 83 latin small letter i with diaeresis
    {  -1,   -1,  208,  240,  240,   -1,   -1},  // 84 latin small letter eth
    { 164,  150,  164,  241,  241,   -1,   -1},  // 85 latin small letter n with tilde
    { 149,  152,  149,  242,  242,   -1,   -1},  // 86 latin small letter o with grave
    { 162,  151,  162,  243,  243,   -1,  243},  // 87 latin small letter o with acute
    { 147,  153,  147,  244,  244,   -1,  244},  // 88 latin small letter o with circumflex
    {  -1,  155,  228,  245,  245,   -1,   -1},  // 89 latin small letter o with tilde
    { 148,  154,  148,  246,  246,   -1,  246},  // 90 latin small letter o with diaeresis
    { 246,  214,  246,  247,  247,  184,  247},  // 91 division sign
    {  -1,  191,  155,  248,  248,   -1,   -1},  // 92 latin small letter o with stroke
    { 151,  157,  151,  249,  249,   -1,   -1},  // 93 latin small letter u with grave
    { 163,  156,  163,  250,  250,   -1,  250},  // 94 latin small letter u with acute
    { 150,  158,  150,  251,  251,   -1,   -1},  // 95 latin small letter u with circumflex
    { 129,  159,  129,  252,  252,   -1,  252},  // 96 latin small letter u with diaeresis
    {  -1,   -1,  236,  253,  253,   -1,  253},  // 97 latin small letter y with acute
    {  -1,   -1,  231,  254,  254,   -1,   -1},  // 98 latin small letter thorn
    { 152,  216,  152,  255,  255,   -1,   -1},  // 99 latin small letter y with diaeresis
    {  -1,  211,   -1,  148,   34,   -1,   -1},  // 100 right double quotation mark (look-alike)
    {  -1,  226,   -1,  130,   44,   -1,   -1},  // 101 single low-9 quotation mark (look-alike)
    {  -1,  227,   -1,  132,   34,   -1,   -1},  // 102 double low-9 quotation mark (look-alike)
    {  -1,  208,   -1,  150,   45,   -1,   -1},  // 103 en dash (look-alike)
    {  -1,  209,   -1,  151,   45,   -1,   -1},  // 104 em dash (look-alike)
    {  -1,  220,   -1,  139,   60,   -1,   -1},  // 105 single left-pointing angle quotation mark (look-alike)
    {  -1,  221,   -1,  155,   62,   -1,   -1},  // 106 single right-pointing angle quotation mark (look-alike)
    {  -1,  246,   -1,  136,   94,   -1,   -1},  // 107 modifier letter circumflex accent (look-alike)
    {  -1,  247,   -1,  152,  126,   -1,   -1},  // 108 small tilde (look-alike)
    { 249,   -1,   -1,   -1,  183,  215,   -1},  // 109 bullet operator (look-alike)
    {  -1,  218,   -1,   -1,   47,  164,   -1},  // 110 fraction slash (look-alike)
    {  -1,  165,   -1,  149,  183,  183,   -1},  // 111 bullet (look-alike)
    { 159,  196,  159,  131,   -1,  166,   -1},  // 112 latin small letter f with hook
    { 176,   -1,  176,   -1,   -1,   -1,   -1},  // 113 light shade
    { 177,   -1,  177,   -1,   -1,   -1,   -1},  // 114 medium shade
    { 178,   -1,  178,   -1,   -1,   -1,   -1},  // 115 dark shade
    { 179,   -1,  179,   -1,   -1,  189,   -1},  // 116 box drawings light vertical
    { 180,   -1,  180,   -1,   -1,   -1,   -1},  // 117 box drawings light vertical and left
    { 185,   -1,  185,   -1,   -1,   -1,   -1},  // 118 box drawings double vertical and left
    { 186,   -1,  186,   -1,   -1,   -1,   -1},  // 119 box drawings double vertical
    { 187,   -1,  187,   -1,   -1,   -1,   -1},  // 120 box drawings double down and left
    { 188,   -1,  188,   -1,   -1,   -1,   -1},  // 121 box drawings double up and left
    { 191,   -1,  191,   -1,   -1,   -1,   -1},  // 122 box drawings light down and left
    { 192,   -1,  192,   -1,   -1,   -1,   -1},  // 123 box drawings light up and right
    { 193,   -1,  193,   -1,   -1,   -1,   -1},  // 124 box drawings light up and horizontal
    { 194,   -1,  194,   -1,   -1,   -1,   -1},  // 125 box drawings light down and horizontal
    { 195,   -1,  195,   -1,   -1,   -1,   -1},  // 126 box drawings light vertical and right
    { 196,   -1,  196,   -1,   -1,  190,   -1},  // 127 box drawings light horizontal
    { 197,   -1,  197,   -1,   -1,   -1,   -1},  // 128 box drawings light vertical and horizontal
    { 200,   -1,  200,   -1,   -1,   -1,   -1},  // 129 box drawings double up and right
    { 201,   -1,  201,   -1,   -1,   -1,   -1},  // 130 box drawings double down and right
    { 202,   -1,  202,   -1,   -1,   -1,   -1},  // 131 box drawings double up and horizontal
    { 203,   -1,  203,   -1,   -1,   -1,   -1},  // 132 box drawings double down and horizontal
    { 204,   -1,  204,   -1,   -1,   -1,   -1},  // 133 box drawings double vertical and right
    { 205,   -1,  205,   -1,   -1,   -1,   -1},  // 134 box drawings double horizontal
    { 206,   -1,  206,   -1,   -1,   -1,   -1},  // 135 box drawings double vertical and horizontal
    {  -1,  245,  213,   -1,   -1,   -1,   -1},  // 136 latin small letter dotless i
    { 217,   -1,  217,   -1,   -1,   -1,   -1},  // 137 box drawings light up and left
    { 218,   -1,  218,   -1,   -1,   -1,   -1},  // 138 box drawings light down and right
    { 219,   -1,  219,   -1,   -1,   -1,   -1},  // 139 full block
    { 220,   -1,  220,   -1,   -1,   -1,   -1},  // 140 lower half block
    { 223,   -1,  223,   -1,   -1,   -1,   -1},  // 141 upper half block
    {  -1,   -1,  242,   -1,   -1,   -1,   -1},  // 142 double low line
    { 254,   -1,  254,   -1,   -1,   -1,   -1},  // 143 black square
    {  -1,  219,   -1,  128,   -1,   -1,   -1},  // 144 euro sign
    {  -1,  201,   -1,  133,   -1,  188,   -1},  // 145 horizontal ellipsis
    {  -1,  170,   -1,  153,   -1,  212,   -1},  // 146 trade mark sign
};

}  // namespace officepower
