// Font names to Macintosh font numbers, shared by the PICT writer and reader.
#include "filters/pagedesc/pict/pict.h"

const FontAliasEntry PictFontAliasTable[PICT_FONT_ALIAS_ROWS] = {
    {{"Courier", "CourierWP", "", "", ""}, 22, 0},
    {{"Courier Bold", "Courier-Bold", "CourierBold", "", ""}, 22, 1},
    {{"Courier Bold Oblique", "Courier-BoldOblique", "CourierBoldOblique", "CourierBoldItalic", ""}, 22, 3},
    {{"Courier Oblique", "Courier-Oblique", "CourierOblique", "CourierItalic", ""}, 22, 2},
    {{"Helvetica", "Helv", "Swiss", "Arial", ""}, 21, 0},
    {{"Helvetica Bold", "Helvetica-Bold", "Helv-Bold", "Swiss-Bold", "HelveticaBold"}, 21, 1},
    {{"HelveticaBoldItalic", "Helvetica Bold Oblique", "Helvetica-BoldOblique", "Helv-BoldOblique", "Swiss-BoldOblique"}, 21, 3},
    {{"Helvetica Narrow", "Helvetica-Narrow", "Helv-Narrow", "Swiss-Narrow", "HelveticaNarrow"}, 21, 0},
    {{"Helvetica Narrow Bold", "Helvetica-Narrow-Bold", "HelvNarrow-Bold", "SwissNarrow-Bold", "HelveticaNarrowBold"}, 21, 1},
    {{"HelveticaNarrowBoldITALIC", "Helvetica Narrow Bold Oblique", "HelveticaNarrow-BoldOblique", "HelvNarrow-BoldOblique", "SwissNarrow-BoldOblique"}, 21, 3},
    {{"HelveticaNarrowItalic", "Helvetica Narrow Oblique", "HelveticaNarrow-Oblique", "HelvNarrow-Oblique", "SwissNarrow-Oblique"}, 21, 2},
    {{"Helvetica Italic", "Helvetica Oblique", "Helvetica-Oblique", "Helv-Oblique", "Swiss-Oblique"}, 21, 2},
    {{"ITC Avant Garde Gothic", "AvantGarde Book", "ITCAvantGardeGothicBook", "AvantGarde-Book", "Avant Garde"}, 33, 0},
    {{"AvantGardeITALIC", "AvantGarde-BookOblique", "ITC Avant Garde Gothic Book Oblique", "ITC Avant Garde Italic", "AvantGardeOblique"}, 33, 2},
    {{"Avant Garde Bold", "ITC Avant Garde Gothic Demi", "AvantGarde-Demi", "Avant Garde Demi", "AvantGardeDemi"}, 33, 1},
    {{"AvantGardeBoldItalic", "Avant Garde Demi Oblique", "ITC Avant Garde Gothic Demi Oblique", "AvantGarde-DemiOblique", "AvantGardeDemiOblique"}, 33, 3},
    {{"Bookman", "ITC Bookman", "ITC Bookman Light", "Bookman-Light", "BookmanLight"}, 14, 0},
    {{"Bookman Italic", "ITC Bookman Light Italic", "Bookman-LightItalic", "BookmanLightItalic", "ITC Bookman Italic"}, 14, 2},
    {{"Bookman Bold", "ITC Bookman Demi", "Bookman Demi", "Bookman-Demi", "ITC Bookman Bold"}, 14, 1},
    {{"Bookman Bold Italic", "ITC Bookman Demi Italic", "Bookman Demi Italic", "Bookman-DemiItalic", "ITC Bookman Bold Italic"}, 14, 3},
    {{"ZapfChancery", "ITC Zapf Chancery Medium Italic", "Zapf Chancery Medium Italic", "Zapf Chancery Medium", "Chancery"}, 18, 0},
    {{"Zapf Dingbats", "ITC Zapf Dingbats", "Zapf-Dingbats", "ZapfDingbats", "Dingbats"}, 13, 0},
    {{"New Century Schoolbook", "NewCentury-Schoolbook", "NewCenturySchoolbook", "NewCenturySchlbk", "Century"}, 34, 0},
    {{"New Century Schoolbook Bold", "NewCenturySchoolbook-Bold", "NewCenturySchoolbookBold", "Schoolbook-Bold", "SchoolbookBold"}, 34, 1},
    {{"New Century Schoolbook Bold Italic", "NewCenturySchoolbook-BoldItalic", "NewCenturySchoolbookBoldItalic", "Schoolbook-BoldItalic", ""}, 34, 3},
    {{"New Century Schoolbook Italic", "NewCenturySchoolbook-Italic", "NewCenturySchoolbookItalic", "Schoolbook-Italic", ""}, 34, 2},
    {{"Palatino", "", "", "", ""}, 16, 0},
    {{"Palatino Bold", "Palatino-Bold", "PalatinoBold", "", ""}, 16, 1},
    {{"Palatino Bold Italic", "Palatino-BoldItalic", "PalatinoBoldItalic", "", ""}, 16, 3},
    {{"Palatino Italic", "Palatino-Italic", "PalatinoItalic", "", ""}, 16, 2},
    {{"Symbol", "", "", "", ""}, 23, 0},
    {{"Times", "Times Roman", "Times New Roman", "Roman", "Dutch"}, 20, 0},
    {{"Times Roman Bold", "Times-Bold", "TimesBold", "DutchBold", "TmsBold"}, 20, 1},
    {{"Times Roman Bold Italic", "Times-BoldItalic", "TimesBoldItalic", "DutchBoldItalic", "TmsBoldItalic"}, 20, 3},
    {{"Times Roman Italic", "Times-Italic", "TimesItalic", "DutchItalic", "TmsItalic"}, 20, 2},
};

namespace {

// The next byte of a name that takes part in the comparison, upper-cased; 0 at the end.
uint8_t nextKeyByte(const char*& p) {
    for (;;) {
        auto c = static_cast<uint8_t>(*p);
        if (c == 0) return 0;
        ++p;
        if (c > 0x60) c = static_cast<uint8_t>(c - 0x20);
        if (c == ' ' || c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U') continue;
        return c;
    }
}

}  // namespace

bool fontNamesMatch(const char* a, const char* b) {
    size_t compared = 0;
    for (;;) {
        uint8_t x = nextKeyByte(a), y = nextKeyByte(b);
        if (x != y) return false;
        if (x == 0) return compared > 0;
        ++compared;
    }
}

const FontAliasEntry& findFontAlias(const char* name) {
    for (const FontAliasEntry& row : PictFontAliasTable)
        for (const char* alias : row.aliases)
            if (alias[0] != '\0' && fontNamesMatch(alias, name)) return row;
    return PictFontAliasTable[0];
}
