// The 3D interpreter's core: entity dispatch, field readers, pen and brush,
// the structural entities, and the matrix chain with its projection into views.
#include "kernel/conversion_local.h"
#include "gfxlib/interp3d.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gfxformat/gfxio.h"
#include "gfxformat/pass.h"
#include "gfxlib/interp.h"
#include "kernel/decimal.h"
#include "kernel/kernel.h"

// Shared by the readers and handlers here: entityEnded tells whether the current entity's '>' has
// been read, views lists the recorded views, depth counts running handlers, and attributes holds
// the fields of whichever entity last read into it. Handlers nest, so a child can overwrite
// attributes and a handler must copy what it still needs before it runs a group.
CONVERSION_LOCAL Interp3DState interp3DState;

namespace {

Interp3DState& T3() { return interp3DState; }

template <typename T>
T* newTracked() {
    void* p = allocTracked(sizeof(T));
    // Running out of memory ends here, so callers use the result without a null test.
    if (p == nullptr) graphicsFatalExit(EXIT_NO_MEMORY);
    return new (p) T{};
}

template <typename T>
void freeTrackedObject(T* p) {
    // The memory goes back without a destructor call, so T must not hold anything that its
    // destructor would have to release.
    if (p) freeTracked(p);
}

// The separator is not an end: it closes a field, while '>' or the end of the data closes the
// whole entity.
bool isEnd(int c) { return c == '>' || c < 0; }

// Fields 1 to 7 by the integer conversion (16 bits).
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF)); }

// Indexed directly by colour numbers 0 to 8; 0 and 1 both give black.
const uint32_t IgesColours[9] = {0x000000, 0x000000, 0xFF0000, 0x00FF00, 0x0000FF,
                                 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// Indexed by a colour number divided by ten, so ten neighbouring numbers share a hue.
// colourFromNumber starts at 10 and stops at 219, which uses rows 1 to 21.
const uint32_t HueColours[22] = {0x000000, 0xFF0000, 0xFF7F00, 0xFFBF00, 0x7FD000, 0xFFFF00, 0xBFFF00, 0xBFFF00,
                                 0x00FF00, 0x00FF7F, 0x00FFFF, 0x1FFFFF, 0x3FFFFF, 0x3FBFFF, 0x00BFFF, 0x007FFF,
                                 0x0000FF, 0x7F00FF, 0xBF00FF, 0xBF3FFF, 0xFF3FFF, 0xFF00FF};
// Indexed by line font 0 to 5; the values are the pen styles handed to emitPenReal.
const int16_t LineFontStyles[6] = {1, 1, 2, 5, 4, 3};

// When the current entity's '>' has been read, the fields that follow read as empty.
int fieldEnded() { return '>'; }

}  // namespace

// findEntityType searches the rows from the top and takes the first match, so their order matters
// only where a number occurs twice: 0 finds the first row. A null handler makes dispatchEntity
// skip the entity. The -1 row must stay last, because it is the answer for numbers that are not
// found.
const EntityTypeEntry EntityTypeTable[] = {
    {0, "NOP", handleNop},
    {100, "Circular Arc", handleCircularArc},
    {102, "Composite Curve", handleCompositeCurve},
    {104, "Conic Arc", handleConicArc},
    {106, "Copius Data", handleCopiousData},
    {108, "Plane", handlePlane},
    {110, "Line", handleLine},
    {112, "Parametric Spline Curve", handleSplineCurve},
    {114, "Parametric Spline Surface", handleSplineSurface},
    {116, "Point", handlePoint},
    {118, "Ruled Surface", nullptr},
    {120, "Surface of Revolution", nullptr},
    {122, "Tabulated Cylinder", handleTabulatedCylinder},
    {124, "Transformation Matrix", handleTransformationMatrix},
    {125, "Flash", nullptr},
    {126, "Rational B-Spline Curve", handleBSplineCurve},
    {128, "Rational B-Spline Surface", nullptr},
    {130, "Offset Curve", nullptr},
    {132, "Connect Point", nullptr},
    {134, "Node", nullptr},
    {136, "Finite Element", nullptr},
    {138, "Nodal Displacement and Rotation", nullptr},
    {140, "Offset Surface", nullptr},
    {142, "Curve on a Parametric Surface", nullptr},
    {144, "Trimmed Parametric Surface", nullptr},
    {146, "Nodal Results", nullptr},
    {148, "Element Results", nullptr},
    {150, "Block", nullptr},
    {152, "Right Angular Wedge", nullptr},
    {154, "Right Circular Wedge", nullptr},
    {156, "Right Circular Cone Frustrum", nullptr},
    {158, "Sphere", nullptr},
    {160, "Torus", nullptr},
    {162, "Solid of Revolution", nullptr},
    {164, "Solid of Linear Extrusion", nullptr},
    {168, "Ellipsoid", nullptr},
    {180, "Boolean Tree", nullptr},
    {184, "Solid Assembly", nullptr},
    {430, "Solid Instance", nullptr},
    {202, "Angular Dimension", handleAngularDimension},
    {206, "Diameter Dimension", handleDimensionGroup},
    {208, "Flag Note", nullptr},
    {210, "General Label", handleDimensionGroup},
    {212, "General Note", handleGeneralNote},
    {214, "Leader (Arrow)", handleLeader},
    {216, "Linear Dimension", handleDimensionGroup},
    {218, "Ordinate Dimension", handleDimensionGroup},
    {220, "Point Dimension", handleDimensionGroup},
    {222, "Radius Dimension", handleDimensionGroup},
    {228, "General Symbol", handleDimensionGroup},
    {230, "Sectioned Area", nullptr},
    {302, "Associativity Definition", nullptr},
    {304, "Line Font Definition", handleNop},
    {306, "MACRO Definition", nullptr},
    {308, "Subfigure Definition", nullptr},
    {310, "Text Font Definition", nullptr},
    {312, "Text Display Template", nullptr},
    {314, "Color Definition", handleColorDefinition},
    {320, "Network Subfigure Definition", nullptr},
    {322, "Attribute Table Definition", nullptr},
    {402, "Associativity Instance", handleAssociativityInstance},
    {404, "Drawing", handleDrawing},
    {406, "Property", nullptr},
    {408, "Singular Subfigure Instance", handleSubfigureInstance},
    {410, "View", handleView},
    {412, "Rectangular Array Subfigure Instance", nullptr},
    {414, "Circular Array Subfigure Instance", nullptr},
    {416, "External Reference", nullptr},
    {418, "Nodal Load/Constraint", nullptr},
    {420, "Network Subfigure Instance", nullptr},
    {422, "Attribute Table Instance", nullptr},
    {0, "VLG 3D Init", handleNop},
    {1000, "Global Settings", handleGlobalSettings},
    {2000, "Annotation", handleGroup},
    {3000, "Geometry", handleGroup},
    {4040, "Draw Origin", handleDrawOrigin},
    {-1, "Unknown", nullptr},
};
// Leaves out the end row, which makes this both the number of rows to search and the index of the
// "Unknown" row.
const int ENTITY_TYPE_ROWS = sizeof(EntityTypeTable) / sizeof(EntityTypeTable[0]) - 1;
static_assert(sizeof(EntityTypeTable) / sizeof(EntityTypeTable[0]) == 77, "76 rows and the end row");

void resetInterp3DState() { interp3DState = Interp3DState{}; }

// ---- conversions --------------------------------------------------------------------------------

int32_t convertInteger(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    bool negative = false;
    // One sign is accepted and stepped over, whichever it is; a second sign stops the digit loop
    // at once and the result is 0.
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Stopping at 2147483648 keeps the next multiplication far inside 64 bits however many
        // digits follow. The limit is one above INT32_MAX so that "-2147483648" still comes out
        // exactly.
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    if (negative) v = -v;
    // Only a positive number can still be too large here: "9999999999" was held at 2147483648 and
    // becomes 2147483647.
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

// Number text holds digits, points, minus signs and exponent letters only;
// from_chars reads its longest number as strtod does. What it cannot take (no
// number at all, or one out of range) goes to strtod for the same answer.
double convertReal(const char* text) { return convertReal(text, std::strlen(text)); }

double convertReal(const char* text, size_t length) {
    double value = 0.0;
    const char* end = text + length;
    if (readPlainDecimal(text, end, value)) return value;
    const auto r = std::from_chars(text, end, value, std::chars_format::general);
    // strtod takes no length, so the text must be NUL-terminated even though its length is passed
    // in.
    if (r.ec != std::errc()) return std::strtod(text, nullptr);
    return value;
}

// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined in C++. NaN becomes 0.
int32_t saturateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// ---- reading ------------------------------------------------------------------------------------------

int readEntityChar() { return getGraphicsByte(); }

void skipEntity() {
    // With the entity's own '>' already taken, reading on would swallow whatever comes after it.
    if (T3().entityEnded) return;
    // The count starts at 1 for the '<' that the caller has already read. In "1,<110,2>,3>" the
    // inner '>' brings it from 2 back to 1 and the last one ends the loop.
    int depth = 1;
    while (depth > 0) {
        int c = readEntityChar();
        if (c < 0) break;
        if (c == '<') ++depth;
        else if (c == '>') --depth;
    }
    T3().entityEnded = true;
}

// The type number is ended by a comma or '>', whatever separator the context uses for the other
// fields. An empty number converts to 0, the NOP row.
int16_t readEntityNumber() {
    char text[NUMBER_TEXT_MAX + 1];
    int n = 0;
    for (;;) {
        int c = readEntityChar();
        if (c < 0 || c == ',') break;
        if (c == '>') {
            T3().entityEnded = true;
            break;
        }
        // Characters beyond the limit are still read, so the read position ends up behind the
        // field; they are just not kept.
        if (n < NUMBER_TEXT_MAX) text[n++] = static_cast<char>(c);
    }
    text[n] = '\0';
    // The value is cut to its low 16 bits, so 65646 would be looked up as 110.
    return low16(convertInteger(text));
}

namespace {

// The character number text keeps of each byte (D and d read as e), 0 for the others.
struct NumberCharTable {
    char kept[256] = {};
    // Characters left at 0 are dropped from the text without ending the field. A plus sign is one
    // of them, so "1.5D+3" is kept as "1.5e3", which the real conversion reads as 1500.
    constexpr NumberCharTable() {
        for (int c = '0'; c <= '9'; ++c) kept[c] = static_cast<char>(c);
        kept[static_cast<int>('.')] = '.';
        kept[static_cast<int>('-')] = '-';
        kept[static_cast<int>('E')] = 'E';
        kept[static_cast<int>('e')] = 'e';
        kept[static_cast<int>('D')] = 'e';
        kept[static_cast<int>('d')] = 'e';
    }
};
constexpr NumberCharTable numberChars;

// Digits, points and minus signs: the characters a field keeps as they are.
struct PlainCharTable {
    bool plain[256] = {};
    // Exponent letters are left out because D has to be rewritten as e; a field with an exponent
    // therefore goes through readNumberField.
    constexpr PlainCharTable() {
        for (int c = '0'; c <= '9'; ++c) plain[c] = true;
        plain[static_cast<int>('.')] = true;
        plain[static_cast<int>('-')] = true;
    }
};
constexpr PlainCharTable plainChars;

// The field at the read position when the loaded input holds it whole, ended
// by the separator or '>', and it is plain: at most NUMBER_TEXT_MAX characters
// of PlainCharTable. Its bytes are then the very text readNumberField would
// make of it, so they are read in place: *text is set to them and the length
// answered; -1 (nothing taken) for any other field, which goes the general way.
__attribute__((always_inline)) inline int plainFieldLength(const uint8_t** text, const EntityContext& context) {
    const int separator = context.separator;
    // After the entity's end a field must read as empty without taking bytes, and a separator that
    // is itself a digit, point or minus sign would be scanned as part of the number. Both cases
    // are left to the general way.
    if (T3().entityEnded || (separator >= 0 && separator <= 255 && plainChars.plain[separator])) return -1;
    const uint8_t* run = nullptr;
    const uint32_t available = loadedGraphicsInput(&run);
    // The extra one is room for the character that ends the field, so a number of exactly
    // NUMBER_TEXT_MAX characters still qualifies.
    const uint32_t limit = available < NUMBER_TEXT_MAX + 1 ? available : NUMBER_TEXT_MAX + 1;
    uint32_t n = 0;
    while (n < limit && plainChars.plain[run[n]]) ++n;
    // Reaching the limit means that the field is too long or that its end is not loaded yet; a
    // stop on another character means that the field needs filtering.
    if (n == limit || (run[n] != separator && run[n] != '>')) return -1;
    *text = run;
    return static_cast<int>(n);
}

// Takes the plain field of plainFieldLength and the character that ends it.
inline int takePlainField(const uint8_t* text, int length) {
    // Read from the loaded bytes before they are taken. For the same reason callers convert the
    // field first and call this afterwards.
    const int c = text[length];
    // The ending character is taken with the field, so the next read starts on the following
    // field.
    takeGraphicsInput(static_cast<uint32_t>(length) + 1);
    if (c == '>') T3().entityEnded = true;
    return c;
}

// The real of a plain field, as convertReal gives it of the same text.
double convertPlainReal(const uint8_t* text, int length) {
    double value;
    const char* p = reinterpret_cast<const char*>(text);
    if (readPlainDecimal(p, p + length, value)) return value;
    // The bytes in the input have no terminating NUL, which convertReal needs when it falls back
    // on strtod. plainFieldLength allows at most NUMBER_TEXT_MAX characters, so the copy fits.
    char copy[NUMBER_TEXT_MAX + 1];
    std::memcpy(copy, p, static_cast<size_t>(length));
    copy[length] = '\0';
    return convertReal(copy, static_cast<size_t>(length));
}

// One field read as a real: true when it held number text, with value set.
// *end: the character that ended the field.
bool readRealField(double& value, int* end, const EntityContext& context) {
    const uint8_t* raw;
    const int plain = plainFieldLength(&raw, context);
    if (plain >= 0) {
        // An empty field leaves value untouched; readReals relies on this to keep the caller's
        // default.
        if (plain != 0) value = convertPlainReal(raw, plain);
        *end = takePlainField(raw, plain);
        return plain != 0;
    }
    char text[NUMBER_TEXT_MAX + 1];
    int length;
    *end = readNumberField(text, context, length);
    if (length != 0) value = convertReal(text, static_cast<size_t>(length));
    return length != 0;
}

// One field read as an integer; *end as above.
int32_t readIntegerField(int* end, const EntityContext& context) {
    const uint8_t* raw;
    const int plain = plainFieldLength(&raw, context);
    if (plain >= 0) {
        // The field's end is no digit, so the conversion stops inside it.
        const bool digit = plain == 1 && raw[0] >= '0' && raw[0] <= '9';
        // A single digit, such as an attribute flag, is converted directly; longer fields go to
        // convertInteger, which needs no length because it stops at the first character that is no
        // digit.
        const int32_t value = digit ? raw[0] - '0' : convertInteger(reinterpret_cast<const char*>(raw));
        *end = takePlainField(raw, plain);
        return value;
    }
    char text[NUMBER_TEXT_MAX + 1];
    *end = readNumberField(text, context);
    // An empty text converts to 0, so the caller cannot tell an empty integer field from a written
    // 0.
    return convertInteger(text);
}

}  // namespace

int readNumberField(char buffer[NUMBER_TEXT_MAX + 1], const EntityContext& context, int& length) {
    int n = 0;
    buffer[0] = '\0';
    length = 0;
    // Fields missing at the end of an entity are answered here: the text is empty, nothing is
    // read, and the '>' returned stops the callers' loops.
    if (T3().entityEnded) return fieldEnded();
    const int separator = context.separator;
    int c;
    for (;;) {
        // The loaded bytes are scanned in place up to the field's end.
        const uint8_t* run;
        if (const uint32_t available = loadedGraphicsInput(&run)) {
            uint32_t i = 0;
            bool ended = false;
            for (; i < available; ++i) {
                c = run[i];
                const char k = numberChars.kept[c];
                // The separator is tested along with the table, so it ends the field even when it
                // is a character that numbers may contain.
                if (k != 0 && c != separator) {
                    if (n < NUMBER_TEXT_MAX) buffer[n++] = k;
                } else if (c == separator || c == '>') {
                    ended = true;
                    break;
                }
            }
            // At the field's end its last character is taken too. Otherwise the whole loaded run
            // was part of the field and the loop goes on with what comes next, keeping n and the
            // text gathered so far.
            takeGraphicsInput(ended ? i + 1 : i);
            if (ended) break;
            continue;
        }
        // With nothing loaded a single byte is read this way, after which the loop tries the
        // loaded bytes again. This is also where the end of the data shows up, as a negative
        // value.
        c = readEntityChar();
        if (c < 0 || c == separator || c == '>') break;
        const char k = numberChars.kept[c];
        if (k != 0 && n < NUMBER_TEXT_MAX) buffer[n++] = k;
    }
    buffer[n] = '\0';
    length = n;
    // A separator leaves the entity open for more fields; '>' or the end of the data closes it.
    if (isEnd(c)) T3().entityEnded = true;
    return c;
}

int readNumberField(char buffer[NUMBER_TEXT_MAX + 1], const EntityContext& context) {
    int length;
    return readNumberField(buffer, context, length);
}

namespace {

// The usual opening of an entity, seven one-digit fields ("0,0,0,0,1,0,0,"),
// taken at once when the loaded input holds it: the values and the bytes
// taken are those of the fields read one by one. False (nothing taken) for
// any other opening.
bool readDigitAttributes(EntityAttributes& attributes, const EntityContext& context) {
    constexpr uint32_t SPAN = 14;  // seven digits, each with its end
    const uint8_t* run = nullptr;
    // The pattern is fixed to commas, and all 14 bytes must already be loaded because nothing may
    // be taken before the whole run has been checked.
    if (T3().entityEnded || context.separator != ',' || loadedGraphicsInput(&run) < SPAN) return false;
    for (uint32_t k = 0; k < SPAN; k += 2) {
        // '>' is accepted only behind the seventh digit; an earlier one means that fields are
        // missing, which the general way fills with 0.
        const bool lastEnd = k + 2 == SPAN && run[k + 1] == '>';
        if (run[k] < '0' || run[k] > '9' || (run[k + 1] != ',' && !lastEnd)) return false;
    }
    // Digits stand at the even positions: field 3 comes from run[6].
    for (int i = 0; i < 7; ++i) attributes.field[i] = static_cast<int16_t>(run[2 * i] - '0');
    const bool ended = run[SPAN - 1] == '>';
    takeGraphicsInput(SPAN);
    if (ended) T3().entityEnded = true;
    return true;
}

}  // namespace

void readEntityAttributes(EntityAttributes& attributes, const EntityContext& context) {
    int end;
    if (!readDigitAttributes(attributes, context))
        for (int i = 0; i < 7; ++i) attributes.field[i] = low16(readIntegerField(&end, context));
    // An inherited set whose ATTR_OWN is 0 overrides the fields from ATTR_HIDDEN to ATTR_WEIGHT,
    // whatever the entity wrote there. They are read all the same, since the read position has to
    // pass them.
    if (context.inherited.field[ATTR_OWN] == 0)
        for (int i = ATTR_HIDDEN; i <= ATTR_WEIGHT; ++i) attributes.field[i] = context.inherited.field[i];
}

// Fields that are empty or missing keep what the caller put in out, so callers fill it with
// defaults first.
int readReals(double* out, int n, const EntityContext& context) {
    int c = ',';
    for (int i = 0; i < n; ++i) {
        readRealField(out[i], &c, context);
        if (isEnd(c)) break;
    }
    // Surplus fields are dropped up to the entity's '>'. After this call the next bytes are
    // therefore those behind the entity's header, which is where the handlers start their group
    // loops.
    if (!isEnd(c)) skipEntity();
    return 0;
}

// Unlike readReals this does not skip the rest, so the caller can read further fields. The
// character returned tells whether the entity has ended; entries behind that end are not written.
int readLongs(int32_t* out, int n, const EntityContext& context) {
    int c = ',';
    for (int i = 0; i < n; ++i) {
        out[i] = readIntegerField(&c, context);
        if (isEnd(c)) break;
    }
    return c;
}

int readRealsExact(double* out, int n, const EntityContext& context) {
    int c = ',';
    for (int i = 0; i < n; ++i) {
        // An empty field is set to 0.0 here rather than keeping the caller's value. Entries after
        // the entity's end are still left as they were.
        if (!readRealField(out[i], &c, context)) out[i] = 0.0;
        if (isEnd(c)) break;
    }
    return c;
}

int readHollerith(std::string& text, const EntityContext& context) {
    text.clear();
    if (T3().entityEnded) return fieldEnded();
    char count[NUMBER_TEXT_MAX + 1];
    int n = 0, c;
    for (;;) {
        c = readEntityChar();
        // Without an H the field ends at '>' and the text stays empty.
        if (c < 0 || (c & 0xFF) == 'H' || c == '>') break;
        if (n < NUMBER_TEXT_MAX) count[n++] = static_cast<char>(c);
    }
    count[n] = '\0';
    if (c == 'H') {
        const int32_t k = convertInteger(count);
        // The count decides how much belongs to the text, so separators and '>' inside it are
        // ordinary characters: "5Ha,b>c," gives "a,b>c". A count of zero or less takes nothing.
        for (int32_t i = 0; i < k; ++i) {
            c = readEntityChar();
            if (c < 0) break;
            // Characters beyond the kept maximum are still read; otherwise the rest of the text
            // would be taken for fields.
            if (text.size() < HOLLERITH_KEPT_MAX) text += static_cast<char>(c);
        }
        // Whatever stands between the counted text and the next separator or '>' is dropped, so
        // the next field starts cleanly.
        if (c >= 0)
            do c = readEntityChar();
            while (c >= 0 && c != context.separator && c != '>');
    }
    if (isEnd(c)) T3().entityEnded = true;
    return c;
}

// ---- pen and brush --------------------------------------------------------------------------------------

uint32_t colourFromNumber(int16_t c) {
    // The default is the colour set by the latest colour definition entity, so the result depends
    // on what was read before.
    if (c == -1) return T3().defaultColour;
    if (c >= 0 && c <= 8) return IgesColours[c];
    // 57, for example, takes row 5, which is 0xFFFF00.
    if (c >= 10 && c <= 219) return HueColours[c / 10];
    if (c >= 250 && c <= 255) {
        // The range check keeps the divisor between 1 and 6. 255 gives 255 (white), 254 gives 127
        // and 250 gives 42, the same value in all three channels.
        const uint32_t g = 255u / static_cast<uint32_t>(256 - c);
        return g << 16 | g << 8 | g;
    }
    return 0x000000;  // 9, 220 to 249 and everything else
}

int16_t penStyleFromAttributes(const EntityAttributes& a) {
    // A hidden entity gets style 0 whatever its line font; the visible styles in the table start
    // at 1.
    if (a.field[ATTR_HIDDEN] != 0) return 0;
    const int16_t font = a.field[ATTR_LINE_FONT];
    return font >= 0 && font <= 5 ? LineFontStyles[font] : 1;
}

void setEntityPen(const EntityAttributes& a, const EntityContext& context) {
    // The weight is a step on a scale of weightGradations steps up to heaviestWidth: weight 2 of 4
    // with a heaviest width of 0.8 gives 0.4.
    double width = a.field[ATTR_WEIGHT] / context.weightGradations * context.heaviestWidth;
    // Extreme settings can make the quotient or product infinite or NaN; such a width becomes 0.
    if (!std::isfinite(width)) width = 0.0;
    emitPenReal(penStyleFromAttributes(a), colourFromNumber(a.field[ATTR_COLOUR]), width, width);
}

void setEntityBrush(const EntityAttributes& a, int16_t style) {
    emitBrushReal(style, colourFromNumber(a.field[ATTR_COLOUR]));
}

// ---- dispatch ---------------------------------------------------------------------------------------------

void copyEntityContext(EntityContext& to, const EntityContext& from) { to = from; }

int findEntityType(int16_t number) {
    for (int i = 0; i < ENTITY_TYPE_ROWS; ++i)
        if (EntityTypeTable[i].number == number) return i;
    return ENTITY_TYPE_ROWS;
}

// The report of an entity without a handler writes nothing.
static void reportUnsupportedEntity(int16_t) {}

// The caller has already read the '<'. The type number picks a row, and the row's handler reads
// the remaining fields and any group behind them.
void dispatchEntity(EntityContext& context) {
    Interp3DState& s = T3();
    s.entityEnded = false;
    const int16_t number = readEntityNumber();
    const EntityTypeEntry& row = EntityTypeTable[findEntityType(number)];
    if (row.handler == nullptr) {
        reportUnsupportedEntity(number);
        skipEntity();
    } else if (s.depth >= ENTITY_NESTING_MAX) {
        // Handlers come back here through their group loops, so the depth limit bounds the
        // recursion that nested input can cause.
        skipEntity();
    } else {
        ++s.depth;
        row.handler(context);
        --s.depth;
    }
    // Not every handler leaves this set, and a child's reading has changed it. Once it is set, a
    // field read after the child answers empty instead of eating bytes of the surrounding group.
    s.entityEnded = true;
}

// Characters between entities are ignored. The loop does not look at entityEnded: the '>' of the
// entity's fields may be gone already, and the group has a closing '>' of its own.
void runGroupLoop(EntityContext& context) {
    for (;;) {
        int c = readEntityChar();
        if (c == '<') dispatchEntity(context);
        else if (isEnd(c)) break;
    }
}

// Reads on to the one entity that follows and dispatches it.
static void dispatchFollowing(EntityContext& context) {
    for (;;) {
        int c = readEntityChar();
        if (c == '<') {
            dispatchEntity(context);
            // One entity is all that is taken; those behind it are left to the surrounding group
            // loop.
            return;
        }
        if (isEnd(c)) return;
    }
}

int run3DInterpreter() {
    Interp3DState& s = T3();
    // Handlers receive this context by reference and it lives for the whole run, so settings that
    // an outermost entity writes into it hold for the entities that follow.
    EntityContext top;
    freeViewList(s.views);
    s.views = nullptr;
    s.depth = 0;
    // Stands until a global settings entity gives another tolerance.
    interpreterState.tolerance = TOLERANCE_3D;
    emitHeaderReal();
    for (;;) {
        int c = readEntityChar();
        if (c == '<') dispatchEntity(top);
        else if (isEnd(c)) break;
    }
    endPictureReal();
    freeViewList(s.views);
    s.views = nullptr;
    return 0;
}

// ---- structural entities ------------------------------------------------------------------------------------

int handleNop(EntityContext&) {
    skipEntity();
    return 0;
}

int handleGlobalSettings(EntityContext& context) {
    // Missing fields stay 0, which the tests below turn into defaults where a zero would not be
    // usable.
    double f[6] = {};
    readReals(f, 6, context);
    double s = std::fabs(f[1]);
    // Written as a negated comparison so that NaN fails it too. Zero, NaN and infinity all lead to
    // a frame from -15 to 15.
    if (!(s > 0.0) || !std::isfinite(s)) s = 15.0;
    context.halfSize = s;
    interpreterState.tolerance = f[2] == 0.0 ? TOLERANCE_3D : f[2];
    context.scale = f[3] > 0.0 ? f[3] : 1.0;
    // setEntityPen divides by this, so a zero is replaced by 1.
    context.weightGradations = f[4] == 0.0 ? 1.0 : f[4];
    context.heaviestWidth = f[5];
    // A picture that drew before its settings already has the default frame.
    if (!passState.frameWritten) emitFrameReal(999, 1.0, -s, -s, s, s);
    emitPenReal(1, 0x000001, 1.0, 1.0);
    return 0;
}

// The context is passed on without a copy, so an origin or setting changed inside the group stays
// changed after it.
int handleGroup(EntityContext& context) {
    runGroupLoop(context);
    return 0;
}

int handleDrawOrigin(EntityContext& context) {
    // Read into a local set, which leaves the shared attributes of a surrounding entity alone.
    EntityAttributes own;
    readEntityAttributes(own, context);
    double f[2] = {};
    readReals(f, 2, context);
    // Written into the caller's context, where it outlives this entity. A view recorded afterwards
    // copies it.
    context.originX = f[0];
    context.originY = f[1];
    context.originZ = 0.0;
    return 0;
}

// Decides whether an entity's attributes replace those its children inherit. A dependent entity
// with ATTR_OWN 0 does so only if no inherited set is in force yet; otherwise the outer set passes
// through it unchanged.
static bool inheritsFrom(const EntityAttributes& a, const EntityContext& inner) {
    return a.field[ATTR_OWN] == 0 && (a.field[ATTR_DEPENDENCY] == 0 || inner.inherited.field[ATTR_OWN] != 0);
}

int handleCompositeCurve(EntityContext& context) {
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    // Read to get past the header, not to limit the loop: the children end at the group's '>'.
    double count = 0.0;
    readReals(&count, 1, context);
    EntityContext* inner = newTracked<EntityContext>();
    copyEntityContext(*inner, context);
    // Copied before the group runs, because a refers to the shared attributes, which the children
    // overwrite.
    if (inheritsFrom(a, *inner)) inner->inherited = a;
    beginCompositeReal();
    runGroupLoop(*inner);
    endCompositeReal();
    freeTrackedObject(inner);
    return 0;
}

int handleColorDefinition(EntityContext& context) {
    readEntityAttributes(T3().attributes, context);
    double rgb[3] = {};
    readReals(rgb, 3, context);
    uint32_t c[3];
    for (int i = 0; i < 3; ++i) {
        // Components are percentages and the product is truncated: 50 gives 127.
        int32_t v = saturateToInt32(2.55 * rgb[i]);
        // Clamping to 0 to 255 keeps one component from spilling into its neighbour when they are
        // shifted together.
        c[i] = static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    // Not restored after the entity that follows: later entities with colour number -1 use it too,
    // until the next definition.
    T3().defaultColour = c[0] << 16 | c[1] << 8 | c[2];
    dispatchFollowing(context);
    return 0;
}

int handleAssociativityInstance(EntityContext& context) {
    Interp3DState& s = T3();
    readEntityAttributes(s.attributes, context);
    if (s.attributes.field[ATTR_FORM] != 3) return 0;
    EntityContext local;
    copyEntityContext(local, context);
    // The outer views are set aside so that entities of this instance are drawn into its own views
    // alone; they come back at the end.
    ViewRecord* saved = s.views;
    s.views = nullptr;
    // Two groups are read. In the first the flag makes handleView record its views; in the second
    // it is off, and projectToViews draws the entities into each recorded view.
    local.drawingFlag = 1;
    runGroupLoop(local);
    local.drawingFlag = 0;
    runGroupLoop(local);
    freeViewList(s.views);
    s.views = saved;
    return 0;
}

int handleDrawing(EntityContext& context) {
    readEntityAttributes(T3().attributes, context);
    EntityContext local;
    copyEntityContext(local, context);
    local.drawingFlag = 1;
    // View records made in this group stay in the shared list after the return and are used by the
    // entities that follow. The surrounding associativity instance or the end of the run frees
    // them.
    runGroupLoop(local);
    return 0;
}

// ---- matrices -----------------------------------------------------------------------------------------------

int handleTransformationMatrix(EntityContext& context) {
    readEntityAttributes(T3().attributes, context);
    double r[12] = {};
    readReals(r, 12, context);
    // Supplies the bottom row; the twelve values fill the three rows above it, with the
    // translation in the last column.
    Matrix4 tm = IdentityMatrix;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) tm.m[row][col] = r[4 * row + col];
    const Matrix4 saved = context.entityMatrix;
    const uint8_t savedIdentities = context.identities;
    // The outer matrix is the left factor, so the new one acts on a point first and the
    // surrounding ones after it.
    multiplyMatrix(context.entityMatrix, saved, tm);
    // The identity bits must follow each change of a matrix, since projectPoint leaves out the
    // whole chain when they are all set.
    noteIdentityMatrices(context);
    dispatchFollowing(context);
    // The matrix holds for the one entity dispatched above. The restore also undoes handleView,
    // which moves the entity matrix into the view matrix and leaves an identity behind.
    context.entityMatrix = saved;
    context.identities = savedIdentities;
    return 0;
}

int handleSubfigureInstance(EntityContext& context) {
    EntityContext* inner = newTracked<EntityContext>();
    copyEntityContext(*inner, context);
    EntityAttributes& a = T3().attributes;
    readEntityAttributes(a, context);
    double f[4] = {};
    readReals(f, 4, context);
    if (inheritsFrom(a, *inner)) inner->inherited = a;
    Matrix4 it, its;
    // The outer chain is folded into a single matrix: instance x translation x scale x entity, the
    // order in which projectPoint applies them read from right to left. That frees the other three
    // matrices for this instance's own values.
    multiplyMatrix(it, inner->instanceMatrix, inner->translationMatrix);
    multiplyMatrix(its, it, inner->scaleMatrix);
    multiplyMatrix(inner->instanceMatrix, its, inner->entityMatrix);
    inner->translationMatrix = IdentityMatrix;
    inner->translationMatrix.m[0][3] = f[0];
    inner->translationMatrix.m[1][3] = f[1];
    inner->translationMatrix.m[2][3] = f[2];
    inner->scaleMatrix = IdentityMatrix;
    // One factor scales all three axes; the fourth diagonal element stays 1.
    for (int i = 0; i < 3; ++i) inner->scaleMatrix.m[i][i] = f[3];
    // Already part of the instance matrix; left in place it would be applied twice.
    inner->entityMatrix = IdentityMatrix;
    noteIdentityMatrices(*inner);
    runGroupLoop(*inner);
    freeTrackedObject(inner);
    return 0;
}

int handleView(EntityContext& context) {
    Interp3DState& s = T3();
    readEntityAttributes(s.attributes, context);
    double viewScale = 0.0;
    readReals(&viewScale, 1, context);
    // This first group runs before the view is set up, so an origin entity inside it has stored
    // its values by the time the record below copies them.
    runGroupLoop(context);
    // Inside another view's content no new view begins: the second group is drawn with the
    // matrices already in force.
    if (context.viewContentFlag) {
        runGroupLoop(context);
        return 0;
    }
    // A transformation matrix in front of the view entity arrives as the entity matrix. It
    // describes the view, so it moves over and the entities start from an identity.
    context.viewMatrix = context.entityMatrix;
    context.entityMatrix = IdentityMatrix;
    noteIdentityMatrices(context);
    context.scale = viewScale;
    if (context.drawingFlag) {
        ViewRecord* r = newTracked<ViewRecord>();
        r->matrix = context.viewMatrix;
        r->scale = context.scale;
        r->originX = context.originX;
        r->originY = context.originY;
        r->originZ = 0.0;
        // Records are put in front, so the list runs from the latest view to the first.
        // projectToViews reverses it again.
        r->next = s.views;
        s.views = r;
        // The origin now belongs to the record; cleared, it does not carry over to the next view.
        context.originX = context.originY = context.originZ = 0.0;
    } else {
        // While this is set, projectToViews uses the context's own view matrix and ignores the
        // recorded list.
        context.viewContentFlag = 1;
        runGroupLoop(context);
        context.viewContentFlag = 0;
    }
    // The context leaves the view with an identity matrix and scale 1.0, not with the values it
    // came in with.
    context.viewMatrix = IdentityMatrix;
    noteIdentityMatrices(context);
    context.scale = 1.0;
    return 0;
}

void normalizeVector(Vector4& v) {
    // The fourth component neither counts towards the length nor is scaled.
    const double length = std::sqrt(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]);
    if (length == 0.0) return;  // a zero vector stays as it is
    for (int i = 0; i < 3; ++i) v.v[i] /= length;
}

void noteIdentityMatrices(EntityContext& c) {
    auto bitOf = [](const Matrix4& m, uint8_t bit) {
        // A byte comparison, so it is stricter than equality: a matrix holding -0.0 is not noted
        // as identity and takes the full multiplication.
        return std::memcmp(&m, &IdentityMatrix, sizeof m) == 0 ? bit : uint8_t{0};
    };
    c.identities = static_cast<uint8_t>(bitOf(c.entityMatrix, IDENTITY_ENTITY) |
                                        bitOf(c.instanceMatrix, IDENTITY_INSTANCE) |
                                        bitOf(c.translationMatrix, IDENTITY_TRANSLATION) |
                                        bitOf(c.viewMatrix, IDENTITY_VIEW) | bitOf(c.scaleMatrix, IDENTITY_SCALE));
}

void applyEntityMatrix(Vector4& p, const EntityContext& c) { applyContextMatrix(p, c.entityMatrix, c, IDENTITY_ENTITY); }
void applyInstanceMatrix(Vector4& p, const EntityContext& c) {
    applyContextMatrix(p, c.instanceMatrix, c, IDENTITY_INSTANCE);
}
void applyScaleMatrix(Vector4& p, const EntityContext& c) { applyContextMatrix(p, c.scaleMatrix, c, IDENTITY_SCALE); }
void applyTranslationMatrix(Vector4& p, const EntityContext& c) {
    applyContextMatrix(p, c.translationMatrix, c, IDENTITY_TRANSLATION);
}

// The point is transformed in place, so callers must not expect their coordinates back. The list
// returned belongs to the caller.
ProjectedPoint* projectPoint(Vector4& p, const EntityContext& context) {
    constexpr uint8_t chain = IDENTITY_ENTITY | IDENTITY_SCALE | IDENTITY_TRANSLATION | IDENTITY_INSTANCE;
    if ((context.identities & chain) != chain || !passIdentity(p)) {
        applyEntityMatrix(p, context);
        applyScaleMatrix(p, context);
        applyTranslationMatrix(p, context);
        applyInstanceMatrix(p, context);
    }
    // The fourth component, truncated to an integer, tells a position (1) from a direction (0);
    // the view origin is added to positions only.
    return projectToViews(p, context, saturateToInt32(p.v[3]));
}

ProjectedPoint* projectToViews(Vector4& p, const EntityContext& context, int flag) {
    Interp3DState& s = T3();
    // One projection through the context's own view applies when no views are recorded and while a
    // drawing or a view's content is being read.
    if (s.views == nullptr || context.drawingFlag || context.viewContentFlag) {
        Vector4 q = p;
        applyContextMatrix(q, context.viewMatrix, context, IDENTITY_VIEW);
        const double origin[3] = {context.originX, context.originY, context.originZ};
        // Scaled first, then moved: 10 at scale 0.5 with origin 3 gives 8. The origin itself is
        // not scaled.
        for (int i = 0; i < 3; ++i) q.v[i] = q.v[i] * context.scale + (flag ? origin[i] : 0.0);
        // In this branch p receives the projected values; with recorded views it keeps the values
        // it had before the view step.
        p = q;
        ProjectedPoint* e = newTracked<ProjectedPoint>();
        e->x = q.v[0], e->y = q.v[1], e->z = q.v[2];
        return e;
    }
    ProjectedPoint* list = nullptr;
    for (const ViewRecord* r = s.views; r; r = r->next) {
        Vector4 q;
        multiplyMatrixVector(q, r->matrix, p);
        const double origin[3] = {r->originX, r->originY, r->originZ};
        for (int i = 0; i < 3; ++i) q.v[i] = q.v[i] * r->scale + (flag ? origin[i] : 0.0);
        ProjectedPoint* e = newTracked<ProjectedPoint>();
        e->x = q.v[0], e->y = q.v[1], e->z = q.v[2];
        // Putting each result in front turns the newest-first view list around, so results follow
        // the order in which the views were recorded. The chain functions depend on all points
        // having the same order.
        e->next = list;
        list = e;
    }
    return list;
}

PointChain* newPointChain(Vector4& p, const EntityContext& context) {
    PointChain* cell = newTracked<PointChain>();
    cell->points = projectPoint(p, context);
    return cell;
}

PointChain* appendPointChain(Vector4& p, PointChain* cell, const EntityContext& context) {
    if (cell == nullptr) return nullptr;
    PointChain* next = newTracked<PointChain>();
    next->points = projectPoint(p, context);
    // Replaces the link of cell, so cell must be the last of its chain. The new cell is returned
    // for the next call; the caller keeps the head itself.
    cell->next = next;
    return next;
}

// The cell must hold at least one point. Taking it off is what moves drawPointChain on to the next
// view.
static double takeFirst(PointChain* cell, double& y) {
    ProjectedPoint* e = cell->points;
    cell->points = e->next;
    const double x = e->x;
    y = e->y;
    freeTracked(e);
    return x;
}

void drawPointChain(PointChain* chain, int mode) {
    // Each round draws the figure for one view, using up one projected point per cell. The cells
    // remain, without the points drawn, for freePointChain.
    while (chain && chain->points) {
        double y;
        double x = takeFirst(chain, y);
        drawMoveTo(x, y);
        int index = 2;
        for (PointChain* cell = chain->next; cell; cell = cell->next, ++index) {
            if (cell->points == nullptr) continue;
            x = takeFirst(cell, y);
            // Mode 1 draws separate segments from pairs of points. With index counting from 1,
            // points 3, 5, 7 start a new segment, which gives 1-2, 3-4, 5-6; other modes join all
            // points.
            if (mode == 1 && index >= 3 && index % 2 == 1) drawMoveTo(x, y);
            else drawLineTo(x, y);
        }
    }
}

void freeProjectedPoints(ProjectedPoint* list) {
    while (list) {
        ProjectedPoint* next = list->next;
        freeTracked(list);
        list = next;
    }
}

void freePointChain(PointChain* chain) {
    while (chain) {
        PointChain* next = chain->next;
        freeProjectedPoints(chain->points);
        freeTracked(chain);
        chain = next;
    }
}

void freeViewList(ViewRecord* list) {
    while (list) {
        ViewRecord* next = list->next;
        freeTracked(list);
        list = next;
    }
}

ProjectionMatrix* buildProjectionMatrices(const EntityContext& context) {
    // Three unit directions and the origin. Their images are the columns of the projection, and
    // with fourth component 0 the directions stay free of the view origin, which enters through
    // the last column alone.
    Vector4 axes[4] = {{{1, 0, 0, 0}}, {{0, 1, 0, 0}}, {{0, 0, 1, 0}}, {{0, 0, 0, 1}}};
    ProjectedPoint* lists[4];
    for (int i = 0; i < 4; ++i) lists[i] = projectPoint(axes[i], context);
    ProjectionMatrix* head = nullptr;
    // Appending through the tail keeps the matrices in the same view order as the projected
    // points.
    ProjectionMatrix** tail = &head;
    ProjectedPoint* e[4] = {lists[0], lists[1], lists[2], lists[3]};
    // One matrix per view; the four lists are walked in step.
    while (e[0] && e[1] && e[2] && e[3]) {
        ProjectionMatrix* pm = newTracked<ProjectionMatrix>();
        pm->matrix = IdentityMatrix;
        for (int col = 0; col < 4; ++col) {
            // The image of axis col fills that column of the upper three rows; the bottom row
            // stays that of the identity.
            pm->matrix.m[0][col] = e[col]->x;
            pm->matrix.m[1][col] = e[col]->y;
            pm->matrix.m[2][col] = e[col]->z;
        }
        *tail = pm;
        tail = &pm->next;
        for (int i = 0; i < 4; ++i) e[i] = e[i]->next;
    }
    // e has moved along the lists, so they are freed through their kept heads.
    for (int i = 0; i < 4; ++i) freeProjectedPoints(lists[i]);
    return head;
}

void drawMoveTo(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
        // Nothing is emitted for an infinite or NaN position; raising the pen makes the next
        // usable point start a new line.
        T3().penUp = true;
        return;
    }
    emitMoveToReal(x, y);
    T3().penUp = false;
}

void drawLineTo(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
        T3().penUp = true;
        return;
    }
    // After a gap the point is moved to rather than drawn to. For A, NaN, B, C the output is a
    // move to A, a move to B and a line to C, with no line from A to B.
    if (T3().penUp) emitMoveToReal(x, y);
    else emitLineToReal(x, y);
    T3().penUp = false;
}
