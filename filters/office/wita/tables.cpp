// The WITA writer's tables: fonts by code, font aliases, and characters 128-255 by code page.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "filters/office/wita/wita.h"

namespace wita {

WitaFont WitaFontTable[WITA_FONTS] = {
    {"Courier", 0},
    {"Zapf Dingbats", 23},
    {"Artisan", 257},
    {"Bold", 514},
    {"Bookman", 537},
    {"Boston", 769},
    {"Detail", 1044},
    {"Delegate", 1283},
    {"Draft", 1540},
    {"Dual Gothic", 1797},
    {"Elite", 2054},
    {"Helvetica", 2305},
    {"Geneva", 2309},
    {"Avant Garde Book", 2312},
    {"Helvetica Narrow", 2328},
    {"Gothic", 2565},
    {"Letter Gothic", 2821},
    {"Collegiate", 3079},
    {"Madeline", 3335},
    {"Trump", 3591},
    {"Narrator", 3848},
    {"OCR-A", 4105},
    {"OCR-B", 4362},
    {"Prestige Elite", 4619},
    {"Prestige Pica", 4875},
    {"Script", 5142},
    {"Zapf Chancery", 5142},
    {"Standard", 5389},
    {"New Centry SchoolBook", 5634},
    {"Palatino", 5638},
    {"Times", 5646},
    {"Sovran", 5903},
    {"Symbol", 6160},
    {"Monospace", 6417},
    {"Kordova", 8210},
    {"Ventura", 8467},
    {"Scientific Gothic", 8725},
    {"Cyrillic", 8960},
    {"Scientific Typing", 9237},
    {"Arabic", 9472},
    {"Hebrew", 9728},
    {"Generic", 9984},
    {"Fractur", 10262},
    {"Memo", 10496},
    {"Line Drawing", 10752},
    {"InLine", 11029},
    {"Orator", 11272},
    {"Old English", 11565},
};

const WitaFontAlias WitaFontAliasTable[WITA_FONT_ALIASES] = {
    {{"Courier", "", "", "", ""}, 0},
    {{"Courier Bold", "Courier-Bold", "CourierBold", "", ""}, 0},
    {{"Courier Bold Oblique", "Courier-BoldOblique", "CourierBoldOblique", "CourierBoldItalic", ""}, 0},
    {{"Courier Oblique", "Courier-Oblique", "CourierOblique", "CourierItalic", ""}, 0},
    {{"Helvetica", "Helv", "Swiss", "Arial", ""}, 2305},
    {{"Helvetica Bold", "Helvetica-Bold", "Helv-Bold", "Swiss-Bold", "HelveticaBold"}, 2305},
    {{"Helvetica Bold Oblique", "Helvetica-BoldOblique", "Helv-BoldOblique", "Swiss-BoldOblique", "HelveticaBoldOblique"}, 2305},
    {{"Helvetica Narrow", "Helvetica-Narrow", "Helv-Narrow", "Swiss-Narrow", "HelveticaNarrow"}, 2328},
    {{"Helvetica Narrow Bold", "HelveticaNarrow-Bold", "HelvNarrow-Bold", "SwissNarrow-Bold", "HelveticaNarrowBold"}, 2328},
    {{"Helvetica Narrow Bold Oblique", "HelveticaNarrow-BoldOblique", "HelvNarrow-BoldOblique", "SwissNarrow-BoldOblique", "HelveticaNarrowBoldOblique"}, 2328},
    {{"Helvetica Narrow Oblique", "HelveticaNarrow-Oblique", "HelvNarrow-Oblique", "SwissNarrow-Oblique", "HelveticaNarrowOblique"}, 2328},
    {{"Helvetica Oblique", "Helvetica-Oblique", "Helv-Oblique", "Swiss-Oblique", ""}, 2305},
    {{"ITC Avant Garde Gothic Book", "AvantGarde-Book", "AvantGarde-Book", "Avant Garde", "AvantGardeBook"}, 2312},
    {{"ITC Avant Garde Gothic Book Oblique", "AvantGarde-BookOblique", "Avant Garde Oblique", "AvantGarde-Oblique", "AvantGardeOblique"}, 2312},
    {{"ITC Avant Garde Gothic Demi", "AvantGarde-Demi", "Avant Garde Demi", "AvantGardeDemi", ""}, 2312},
    {{"ITC Avant Garde Gothic Demi Oblique", "Avant Garde Demi Oblique", "AvantGarde-DemiOblique", "AvantGardeDemiOblique", ""}, 2312},
    {{"ITC Bookman Light", "Bookman Light", "Bookman-Light", "BookmanLight", "Bookman"}, 537},
    {{"ITC Bookman Light Italic", "Bookman Light Italic", "Bookman-LightItalic", "BookmanLightItalic", ""}, 537},
    {{"ITC Bookman Demi", "Bookman Demi", "Bookman-Demi", "BookmanDemi", ""}, 537},
    {{"ITC Bookman Demi Italic", "Bookman Demi Italic", "Bookman-DemiItalic", "BookmanDemiItalic", ""}, 537},
    {{"ITC Zapf Chancery Medium Italic", "Zapf Chancery Medium Italic", "Zapf Chancery", "ZapfChancery", "Chancery"}, 5142},
    {{"Script", "", "", "", ""}, 5142},
    {{"ITC Zapf Dingbats", "Zapf Dingbats", "Zapf-Dingbats", "ZapfDingbats", "Dingbats"}, 23},
    {{"New Century Schoolbook", "NewCentury-Schoolbook", "NewCenturySchoolbook", "NewCenturySchlbk", "Century"}, 5634},
    {{"New Century Schoolbook Bold", "NewCenturySchoolbook-Bold", "NewCenturySchoolbookBold", "Schoolbook-Bold", "SchoolbookBold"}, 5634},
    {{"New Century Schoolbook Bold Italic", "NewCenturySchoolbook-BoldItalic", "NewCenturySchoolbookBoldItalic", "Schoolbook-BoldItalic", ""}, 5634},
    {{"New Century Schoolbook Italic", "NewCenturySchoolbook-Italic", "NewCenturySchoolbookItalic", "Schoolbook-Italic", ""}, 5634},
    {{"Palatino", "", "", "", ""}, 5638},
    {{"Palatino Bold", "Palatino-Bold", "PalatinoBold", "", ""}, 5638},
    {{"Palatino Bold Italic", "Palatino-BoldItalic", "PalatinoBoldItalic", "", ""}, 5638},
    {{"Palatino Italic", "Palatino-Italic", "PalatinoItalic", "", ""}, 5638},
    {{"Symbol", "", "", "", ""}, 6160},
    {{"Times Roman", "Tms Rmn", "Times", "Roman", "Dutch"}, 5646},
    {{"Times Roman Bold", "Times-Bold", "TimesBold", "DutchBold", "TmsBold"}, 5646},
    {{"Times Roman Bold Italic", "Times-BoldItalic", "TimesBoldItalic", "DutchBoldItalic", "TmsBoldItalic"}, 5646},
    {{"Times Roman Italic", "Times-Italic", "TimesItalic", "DutchItalic", "TmsItalic"}, 5646},
    {{"LineDraw", "MSLineDraw", "MS LineDraw", "LotusLineDraw", "Lotus LineDraw"}, 10752},
    {{"Modern", "Detail", "", "", ""}, 40},
};

const uint8_t WitaCharTable[128][WITA_CHAR_PAGES] = {
    {153, 153, 147,  95},  // 128
    {232, 232,  95,  95},  // 129
    {174, 174, 153,  95},  // 130
    {160, 160, 158,  95},  // 131
    {163, 163, 184,  95},  // 132
    {161, 161, 188,  95},  // 133
    {166, 166, 216, 167},  // 134
    {169, 169, 162, 154},  // 135
    {172, 172, 161, 246},  // 136
    {175, 175,  95,  95},  // 137
    {173, 173, 163,  95},  // 138
    {198, 198, 164,  95},  // 139
    {195, 195,  95, 190},  // 140
    {196, 196, 169,  95},  // 141
    {147, 147, 174,  95},  // 142
    { 95,  95, 173,  95},  // 143
    {158, 158, 172,  95},  // 144
    {168, 168, 175, 212},  // 145
    {152, 152, 197, 228},  // 146
    {201, 201, 196,  95},  // 147
    {204, 204, 195,  95},  // 148
    {202, 202, 198, 155},  // 149
    {229, 229, 200,  95},  // 150
    {230, 230, 203,  95},  // 151
    { 95,  95, 202,  95},  // 152
    {188, 188, 201, 233},  // 153
    {216, 216, 204,  95},  // 154
    {127, 207, 205,  95},  // 155
    { 95,  95, 231, 207},  // 156
    { 95, 191, 230,  95},  // 157
    { 95,  95, 229,  95},  // 158
    {241, 241, 232,  95},  // 159
    {162, 162, 167,  95},  // 160
    {197, 197, 155, 142},  // 161
    {203, 203, 127, 127},  // 162
    {231, 231,  95, 240},  // 163
    {200, 200, 222,  95},  // 164
    {184, 184, 234, 242},  // 165
    {220, 220, 223, 143},  // 166
    {236, 236, 238, 222},  // 167
    { 95,  95, 218,  95},  // 168
    { 95, 218, 217, 217},  // 169
    { 95,  95, 233, 220},  // 170
    {244, 244,  95, 221},  // 171
    {243, 243,  95,  95},  // 172
    { 95,  95,  95,  95},  // 173
    {221, 221, 152, 218},  // 174
    {253, 253, 191,  95},  // 175
    { 95,  95,  95,  95},  // 176
    { 95,  95,  95, 141},  // 177
    { 95,  95,  95,  95},  // 178
    {143, 143,  95,  95},  // 179
    { 95,  95,  95,  95},  // 180
    { 95, 146,  95,  95},  // 181
    { 95, 144,  95, 223},  // 182
    { 95, 145,  95,  95},  // 183
    { 95, 217,  95,  95},  // 184
    { 95,  95,  95,  95},  // 185
    { 95,  95,  95, 236},  // 186
    { 95,  95, 220, 237},  // 187
    { 95,  95, 236, 243},  // 188
    { 95, 127,  95, 244},  // 189
    { 95,  95, 168, 245},  // 190
    { 95,  95, 207, 143},  // 191
    { 95,  95,  95, 145},  // 192
    { 95,  95,  95, 146},  // 193
    { 95,  95,  95, 150},  // 194
    { 95,  95,  95, 148},  // 195
    { 95,  95,  95, 147},  // 196
    { 95,  95,  95,  95},  // 197
    { 95, 164,  95, 152},  // 198
    { 95, 148, 221, 153},  // 199
    { 95,  95, 237, 157},  // 200
    { 95,  95,  95, 158},  // 201
    { 95,  95,  95, 156},  // 202
    { 95,  95, 145, 159},  // 203
    { 95,  95, 148, 180},  // 204
    { 95,  95, 189, 181},  // 205
    { 95,  95, 190, 179},  // 206
    { 95, 234, 206, 182},  // 207
    { 95, 225,  95, 209},  // 208
    { 95, 209,  95, 184},  // 209
    { 95, 156,  95, 202},  // 210
    { 95, 159,  95, 203},  // 211
    { 95, 157, 212,  95},  // 212
    { 95, 194, 228, 205},  // 213
    { 95, 181,  95, 188},  // 214
    { 95, 179,  95,  95},  // 215
    { 95, 182,  95, 191},  // 216
    { 95,  95,  95, 214},  // 217
    { 95,  95,  47, 215},  // 218
    { 95,  95,  95, 213},  // 219
    { 95,  95,  95, 216},  // 220
    { 95, 143,  95, 210},  // 221
    { 95, 179,  95, 224},  // 222
    { 95,  95,  95, 238},  // 223
    { 95, 187, 154, 161},  // 224
    {238, 238, 239, 162},  // 225
    { 95, 185,  95, 160},  // 226
    { 95, 186,  95, 164},  // 227
    { 95, 205,  95, 163},  // 228
    { 95, 189, 144,  95},  // 229
    { 95,  95, 156, 168},  // 230
    { 95, 208, 146, 169},  // 231
    { 95, 224, 159, 173},  // 232
    { 95, 215, 157, 174},  // 233
    { 95, 213, 181, 172},  // 234
    { 95, 214, 179, 175},  // 235
    { 95, 226, 182, 196},  // 236
    {191, 210, 180, 197},  // 237
    { 95,  95, 187, 195},  // 238
    { 95,  95, 185, 198},  // 239
    { 95,  95,  95, 225},  // 240
    { 95,  95, 186, 200},  // 241
    { 95,  95, 215, 202},  // 242
    { 95, 245, 213, 203},  // 243
    { 95, 223, 214, 201},  // 244
    { 95, 222, 143, 205},  // 245
    { 95,  95, 246, 204},  // 246
    { 95,  95, 126,  95},  // 247
    {234, 234,  95, 207},  // 248
    {128,  95,  95, 230},  // 249
    {155, 239,  95, 231},  // 250
    { 95,  95, 234, 229},  // 251
    { 95,  95,  95, 232},  // 252
    { 95,  95,  95, 226},  // 253
    {150, 150,  95, 208},  // 254
    { 95,  95,  95,  95},  // 255
};

namespace {

bool equalFolded(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Whether needle occurs in haystack, ignoring case.
bool containsFolded(const char* haystack, const char* needle) {
    const size_t n = std::strlen(needle), h = std::strlen(haystack);
    if (n == 0 || n > h) return false;
    for (size_t at = 0; at + n <= h; ++at) {
        size_t i = 0;
        while (i < n && std::tolower(static_cast<unsigned char>(haystack[at + i])) ==
                            std::tolower(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == n) return true;
    }
    return false;
}

}  // namespace

void sortWitaFontTable() {
    std::stable_sort(WitaFontTable, WitaFontTable + WITA_FONTS,
                     [](const WitaFont& a, const WitaFont& b) { return a.code < b.code; });
}

uint16_t findWitaFont(const char* name) {
    for (const WitaFontAlias& row : WitaFontAliasTable)
        for (const char* alias : row.names)
            if (*alias != '\0' && equalFolded(name, alias)) return row.code;
    for (const WitaFontAlias& row : WitaFontAliasTable)
        for (const char* alias : row.names)
            if (containsFolded(name, alias)) return row.code;
    return 0;
}

uint16_t checkWitaFontCode(uint16_t code) {
    size_t low = 0, high = WITA_FONTS;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (WitaFontTable[mid].code == code) return code;
        if (WitaFontTable[mid].code < code)
            low = mid + 1;
        else
            high = mid;
    }
    return 0;
}

uint8_t convertWitaChar(uint32_t character, int page) {
    constexpr uint8_t UNMAPPED = '_';
    if (character < 128) return static_cast<uint8_t>(character);
    if (character > 255) return UNMAPPED;
    const uint8_t* row = WitaCharTable[character - 128];
    switch (page) {
    case 1: return character == 255 ? UNMAPPED : static_cast<uint8_t>(character);
    case 437: return row[0];
    case 850: return row[1];
    case 9999: return row[2];
    case 819:
    case 8859: return row[3];
    default: return UNMAPPED;
    }
}

}  // namespace wita
