// The DEF writer's tables: the token rows, the DEF character numbers and the
// font names.
#include <array>

#include "docstream/vocabulary.h"
#include "filters/office/def/def.h"

namespace def {

const DefCommandRow defCommandTable[COMMAND_ROWS] = {
    {"SB", TOKEN_HARD_NEW_LINE, paragraphEnd},
    {nullptr, TOKEN_SOFT_NEW_LINE, lineEnd},
    {nullptr, TOKEN_HARD_PAGE_BREAK, pageBreak},
    {nullptr, TOKEN_SECOND_HARD_PAGE_BREAK, pageBreak},
    {"BY", TOKEN_BOLD_ON, attributeOn},
    {"BN", TOKEN_BOLD_OFF, attributeOff},
    {"IY", TOKEN_ITALIC_ON, italicOn},
    {"IN", TOKEN_ITALIC_OFF, italicOff},
    {"UY", TOKEN_UNDERLINE_ON, underlineOn},
    {"UN", TOKEN_UNDERLINE_OFF, underlineOff},
    {"VY", TOKEN_SECOND_UNDERLINE_PAIR_ON, underlineOn},
    {"VN", TOKEN_SECOND_UNDERLINE_PAIR_OFF, underlineOff},
    {"DY", TOKEN_DOUBLE_UNDERLINE_ON, attributeOn},
    {"DN", TOKEN_DOUBLE_UNDERLINE_OFF, attributeOff},
    {nullptr, TOKEN_UNDERLINE_MODE, underlineStyle},
    {"XY", TOKEN_SUPERSCRIPT_ON, attributeOn},
    {"XN", TOKEN_SUPERSCRIPT_OFF, attributeOff},
    {"YY", TOKEN_SUBSCRIPT_ON, attributeOn},
    {"YN", TOKEN_SUBSCRIPT_OFF, attributeOff},
    {"SY", TOKEN_STRIKE_OUT_ON, attributeOn},
    {"SN", TOKEN_STRIKE_OUT_OFF, attributeOff},
    {"FY", TOKEN_FURTHER_ATTRIBUTE_ON, attributeOn},
    {"FN", TOKEN_FURTHER_ATTRIBUTE_OFF, attributeOff},
    {nullptr, TOKEN_CENTRE, alignmentStart},
    {nullptr, TOKEN_END_OF_CENTRE, alignmentEnd},
    {nullptr, TOKEN_FLUSH_RIGHT, alignmentStart},
    {nullptr, TOKEN_END_OF_FLUSH_RIGHT, alignmentEnd},
    {nullptr, TOKEN_JUSTIFICATION_ON, alignmentStart},
    {nullptr, TOKEN_JUSTIFICATION_OFF, alignmentEnd},
    {nullptr, TOKEN_INDENT_BOTH_SIDES, indentBothSides},
    {nullptr, TOKEN_INDENT_TO_TAB_STOP, indentToTabStop},
    {nullptr, TOKEN_MARGIN_RELEASE, marginRelease},
    {nullptr, TOKEN_LINE_BREAK, lineEnd},
    {nullptr, TOKEN_SOFT_HYPHEN, fixedCommands},
    {nullptr, TOKEN_EXTENDED_CHARACTER, characterRecord},
    {nullptr, TOKEN_PC_CHARACTERS, pcCharacters},
    {nullptr, TOKEN_MARGINS, margins},
    {"LN", TOKEN_LINE_SPACING, lineSpacing},
    {nullptr, TOKEN_TAB, tab},
    {nullptr, TOKEN_DECIMAL_TAB, tab},
    // Two rows without a record of the intermediate.
    {nullptr, NO_TOKEN, singleToken},
    {nullptr, NO_TOKEN, singleToken},
    {nullptr, TOKEN_COLUMN_DEFINITION, columnDefinition},
    {nullptr, TOKEN_COLUMN_BREAK_NEXT_CELL, columnBreak},
    {nullptr, TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL, columnBreak},
    {nullptr, TOKEN_COLUMNS_OFF, columnsOff},
    {nullptr, TOKEN_SECTION_BREAK, fixedCommands},
    {nullptr, TOKEN_HEADER_START, headerStart},
    {nullptr, TOKEN_FOOTER_START, headerStart},
    {nullptr, TOKEN_HEADER_FOOTER_END, headerEnd},
    {nullptr, TOKEN_NOTE_START, noteStart},
    {nullptr, TOKEN_SECOND_NOTE_START, noteStart},
    {nullptr, TOKEN_NOTE_END, noteEnd},
    {nullptr, TOKEN_SECOND_NOTE_END, noteEnd},
    {nullptr, TOKEN_EXTENDED_TAB_MAP, tabStops},
    {nullptr, TOKEN_TAB_MAP, tabStops},
    {nullptr, TOKEN_FONT, fontChange},
    {nullptr, TOKEN_PAGE_WIDTH, pageWidth},
    {nullptr, TOKEN_PAGE_LENGTH, pageLength},
    {nullptr, TOKEN_SOFT_PAGE_BREAK, skipRecord},
};

namespace {

struct CharPair {
    uint8_t code;
    uint16_t number;
};

constexpr CharPair CHAR_PAIRS[] = {
    {128, 170}, {129, 168}, {130, 172}, {131, 163}, {133, 161}, {136, 171}, {138, 173}, {142, 162}, {143, 160},
    {145, 175}, {146, 174}, {148, 165}, {152, 161}, {155, 169}, {169, 235}, {170, 236}, {176, 253}, {177, 254},
    {178, 255}, {179, 225}, {180, 227}, {181, 230}, {182, 210}, {185, 243}, {186, 211}, {187, 232}, {188, 231},
    {191, 240}, {192, 237}, {193, 221}, {194, 220}, {195, 226}, {196, 218}, {197, 219}, {198, 229}, {199, 209},
    {200, 224}, {201, 228}, {202, 244}, {203, 242}, {204, 241}, {205, 216}, {207, 215}, {208, 222}, {209, 214},
    {210, 223}, {215, 212}, {216, 217}, {217, 238}, {218, 239},
};
static_assert(sizeof CHAR_PAIRS / sizeof CHAR_PAIRS[0] == 50);

constexpr std::array<uint16_t, 256> builtInCharTable() {
    std::array<uint16_t, 256> t{};
    for (auto& n : t) n = UNMAPPED_CHARACTER;
    for (const CharPair& p : CHAR_PAIRS) t[p.code] = p.number;
    return t;
}

constexpr std::array<uint16_t, 256> BUILT_IN = builtInCharTable();

}  // namespace


const uint16_t DefCharTable[256] = {
#define R16(b) BUILT_IN[b], BUILT_IN[b + 1], BUILT_IN[b + 2], BUILT_IN[b + 3], BUILT_IN[b + 4], BUILT_IN[b + 5], \
               BUILT_IN[b + 6], BUILT_IN[b + 7], BUILT_IN[b + 8], BUILT_IN[b + 9], BUILT_IN[b + 10],          \
               BUILT_IN[b + 11], BUILT_IN[b + 12], BUILT_IN[b + 13], BUILT_IN[b + 14], BUILT_IN[b + 15]
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
};

const DefFontRow DefFontTable[FONT_ROWS] = {
    {{"Courier", "CourierWP"}},
    {{"Courier Bold", "Courier-Bold", "CourierBold"}},
    {{"Courier Bold Oblique", "Courier-BoldOblique", "CourierBoldOblique", "CourierBoldItalic"}},
    {{"Courier Oblique", "Courier-Oblique", "CourierOblique", "CourierItalic"}},
    {{"Helvetica", "Helv", "Swiss"}},
    {{"Helvetica Bold", "Helvetica-Bold", "Helv-Bold", "Swiss-Bold", "HelveticaBold"}},
    {{"Helvetica Bold Oblique", "Helvetica-BoldOblique", "Helv-BoldOblique", "Swiss-BoldOblique",
      "HelveticaBoldOblique"}},
    {{"Helvetica Narrow", "Helvetica-Narrow", "Helv-Narrow", "Swiss-Narrow", "HelveticaNarrow"}},
    {{"Helvetica Narrow Bold", "Helvetica-Narrow-Bold", "HelvNarrow-Bold", "SwissNarrow-Bold",
      "HelveticaNarrowBold"}},
    {{"Helvetica Narrow Bold Oblique", "HelveticaNarrow-BoldOblique", "HelvNarrow-BoldOblique",
      "SwissNarrow-BoldOblique", "HelveticaNarrowBoldOblique"}},
    {{"Helvetica Narrow Oblique", "HelveticaNarrow-Oblique", "HelvNarrow-Oblique", "SwissNarrow-Oblique",
      "HelveticaNarrowItalic"}},
    {{"Helvetica Oblique", "Helvetica-Oblique", "Helv-Oblique", "Swiss-Oblique", "Helvetica Italic"}},
    {{"ITC Avant Garde Gothic", "AvantGarde Book", "ITCAvantGardeGothicBook", "AvantGarde-Book", "Avant Garde"}},
    {{"AvantGarde-BookOblique", "ITC Avant Garde Gothic Book Oblique", "ITC Avant Garde Italic",
      "AvantGarde-Oblique", "AvantGardeOblique"}},
    {{"ITC Avant Garde Gothic Demi", "AvantGarde-Demi", "Avant Garde Demi", "AvantGardeDemi"}},
    {{"Avant Garde Demi Oblique", "ITC Avant Garde Gothic Demi Oblique", "AvantGarde-DemiOblique",
      "AvantGardeDemiOblique"}},
    {{"ITC Bookman", "ITC Bookman Light", "Bookman-Light", "BookmanLight", "Bookman"}},
    {{"ITC Bookman Light Italic", "Bookman Light Italic", "Bookman-LightItalic", "BookmanLightItalic",
      "ITC Bookman Italic"}},
    {{"ITC Bookman Demi", "Bookman Demi", "Bookman-Demi", "ITC Bookman Bold"}},
    {{"ITC Bookman Demi Italic", "Bookman Demi Italic", "Bookman-DemiItalic", "ITC Bookman Bold Italic"}},
    {{"ITC Zapf Chancery Medium Italic", "Zapf Chancery Medium Italic", "Zapf Chancery Medium", "ZapfChancery",
      "Chancery"}},
    {{"ITC Zapf Dingbats", "Zapf Dingbats", "Zapf-Dingbats", "ZapfDingbats", "Dingbats"}},
    {{"New Century Schoolbook", "NewCentury-Schoolbook", "NewCenturySchoolbook", "NewCenturySchlbk", "Century"}},
    {{"New Century Schoolbook Bold", "NewCenturySchoolbook-Bold", "NewCenturySchoolbookBold", "Schoolbook-Bold",
      "SchoolbookBold"}},
    {{"NewCenturySchoolbook-BoldItalic", "New Century Schoolbook Bold Italic", "NewCenturySchoolbookBoldItalic",
      "Schoolbook-BoldItalic"}},
    {{"New Century Schoolbook Italic", "NewCenturySchoolbook-Italic", "NewCenturySchoolbookItalic",
      "Schoolbook-Italic"}},
    {{"Palatino"}},
    {{"Palatino Bold", "Palatino-Bold", "PalatinoBold"}},
    {{"Palatino Bold Italic", "Palatino-BoldItalic", "PalatinoBoldItalic"}},
    {{"Palatino Italic", "Palatino-Italic", "PalatinoItalic"}},
    {{"Symbol"}},
    {{"Times", "Times Roman", "Tms Rmn", "Roman", "Dutch"}},
    {{"Times Roman Bold", "Times-Bold", "TimesBold", "DutchBold", "TmsBold"}},
    {{"Times Roman Bold Italic", "Times-BoldItalic", "TimesBoldItalic", "DutchBoldItalic", "TmsBoldItalic"}},
    {{"Times Roman Italic", "Times-Italic", "TimesItalic", "DutchItalic", "TmsItalic"}},
};

}  // namespace def
