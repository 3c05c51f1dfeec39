// The records of the intermediate and the codes each one writes.
#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/picture.h"
#include "docstream/records.h"
#include "docstream/macfonts.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/mac/wpmac/writer.h"
#include "kernel/codepage.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace wpmac {

namespace {

// Field values: a missing field reads as 0.
int decimal() {
    const int v = readDecimalField();
    return v < 0 ? 0 : v;
}
int hex() {
    const int v = readHexField();
    return v < 0 ? 0 : v;
}
void skipFields(int n) {
    for (int i = 0; i < n; ++i) readDecimalField();
}

uint16_t clampWord(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }
uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 0xFF ? 0xFF : v); }
// Columns at ten to the inch, in points.
uint16_t columnPoints(int v) { return clampWord(int64_t(v) * TWIPS_PER_COLUMN / 20); }

void putFixed(int code, const uint8_t* data, int count) {
    putByte(code);
    for (int i = 0; i < count; ++i) putByte(data[i]);
    putByte(code);
}

// A variable group's head: code and length.
void openVariable(int code, uint32_t length) {
    putByte(code);
    putLong(length);
}
void closeVariable(int code, uint32_t length) {
    putLong(length);
    putByte(code);
}

void putTextOrExtended(int c) {
    if (c < 0) return;
    if (c >= 0x20 && c <= 0x7F)
        putWpText(c);
    else
        putExtended(c);
}

// ---- single bytes ------------------------------------------------------------------

int singleByte(TokenCode, uint16_t code) {
    putByte(code);
    skipRestOfRecord();
    if (code == 0x0A && writer.restorePending) {
        writer.right = writer.savedRight;
        writeMarginGroup(writer.left, PAGE_WIDTH - writer.right);
        writer.restorePending = false;
    }
    return 0;
}

int quoteToggle(TokenCode, uint16_t) {
    putByte(writer.quoteOn ? 0xB7 : 0xB6);
    writer.quoteOn = !writer.quoteOn;
    skipRestOfRecord();
    return 0;
}

// ---- margins and indents -------------------------------------------------------------

int margins(TokenCode, uint16_t) {
    skipFields(2);
    const int leftColumns = readDecimalField(), rightColumns = readDecimalField();
    const int leftTwips = readDecimalField(), rightTwips = readDecimalField();
    skipRestOfRecord();
    int64_t left = leftTwips >= 0 ? leftTwips : int64_t(leftColumns < 0 ? 0 : leftColumns) * TWIPS_PER_COLUMN;
    int64_t right = rightTwips >= 0 ? rightTwips : int64_t(rightColumns < 0 ? 0 : rightColumns) * TWIPS_PER_COLUMN;
    if (left > PAGE_WIDTH) left = PAGE_WIDTH;
    writer.overflow = 0;
    if (right > PAGE_WIDTH) {
        writer.overflow = static_cast<int32_t>(right - PAGE_WIDTH);
        right = PAGE_WIDTH;
    }
    writer.left = static_cast<int32_t>(left);
    writer.right = static_cast<int32_t>(right);
    writeMarginGroup(writer.left, PAGE_WIDTH - writer.right);
    return 0;
}

int rightIndent(TokenCode, uint16_t) {
    const int columns = readDecimalField(), twips = readDecimalField();
    skipRestOfRecord();
    int32_t value = twips >= 0 ? twips : (columns < 0 ? 0 : columns) * TWIPS_PER_COLUMN;
    if (value >= writer.overflow) value -= writer.overflow;
    if (!writer.restorePending) writer.savedRight = writer.right;
    writer.restorePending = true;
    writer.right = writer.savedRight - value;
    if (writer.right < 0) writer.right = 0;
    writeMarginGroup(writer.left, PAGE_WIDTH - writer.right);
    return 0;
}

// ---- fixed groups of one record each -------------------------------------------------

int countGroup(TokenCode, uint16_t code) {
    int count = readDecimalField();
    skipRestOfRecord();
    if (count <= 0) count = 1;
    const uint8_t data[] = {0, clampByte(count)};
    putFixed(code, data, 2);
    return 0;
}

int columnWordGroup(TokenCode, uint16_t code) {
    const uint16_t v = columnPoints(decimal());
    skipRestOfRecord();
    const uint8_t data[] = {uint8_t(v >> 8), uint8_t(v)};
    putFixed(code, data, 2);
    return 0;
}

int indentGroup(TokenCode, uint16_t code) {
    const uint16_t a = columnPoints(decimal()), b = columnPoints(decimal());
    skipRestOfRecord();
    const uint8_t data[] = {uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b)};
    putFixed(code, data, 4);
    return 0;
}

int secondByteGroup(TokenCode, uint16_t code) {
    readDecimalField();
    const int v = decimal();
    skipRestOfRecord();
    const uint8_t data[] = {0, uint8_t(v & 0xFF)};
    putFixed(code, data, 2);
    return 0;
}

int pageNumberGroup(TokenCode, uint16_t code) {
    skipFields(2);
    const int high = hex(), low = hex();
    skipRestOfRecord();
    const uint16_t v = static_cast<uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
    if (v == 0) return 0;
    const uint8_t data[] = {0, 0, uint8_t(v >> 8), uint8_t(v)};
    putFixed(code, data, 4);
    return 0;
}

int verticalMarginGroup(TokenCode token, uint16_t code) {
    if (token == TOKEN_TOP_MARGIN) readDecimalField();
    const uint16_t v = clampWord(int64_t(decimal()) * 240 / 20);
    skipRestOfRecord();
    const uint8_t data[] = {0, 0, uint8_t(v >> 8), uint8_t(v)};
    putFixed(code, data, 4);
    return 0;
}

int lineHeightGroup(TokenCode, uint16_t code) {
    const uint8_t v = clampByte(decimal() / 20);
    skipRestOfRecord();
    const uint8_t data[] = {0, v};
    putFixed(code, data, 2);
    return 0;
}

int decimalCharGroup(TokenCode, uint16_t code) {
    readHexField();
    const int v = hex();
    skipRestOfRecord();
    const uint8_t data[] = {0, uint8_t(v & 0xFF)};
    putFixed(code, data, 2);
    return 0;
}

int hexBytesGroup(TokenCode, uint16_t code) {
    constexpr int COUNT = 30;
    uint8_t data[COUNT];
    for (uint8_t& b : data) b = static_cast<uint8_t>(hex() & 0xFF);
    skipRestOfRecord();
    putFixed(code, data, COUNT);
    return 0;
}

// ---- alignment -------------------------------------------------------------------------

void setPending(int value) {
    writer.pendingAlignment = value;
    writer.alignmentPending = true;
}

void endAligned() {
    if (writer.tabAligned)
        writer.tabAligned = false;
    else
        setPending(writer.alignmentDefault);
}

int positionAlign(TokenCode token, uint16_t code) {
    const int first = readDecimalField();
    skipRestOfRecord();
    if (token != TOKEN_CENTRE) {
        endAligned();
        return 0;
    }
    if (first > 0) {
        const uint16_t p = columnPoints(first);
        const uint8_t data[] = {1, uint8_t(p >> 8), uint8_t(p), 0, 0};
        putFixed(code, data, 5);
        writer.tabAligned = true;
    } else {
        setPending(1);
    }
    return 0;
}

int flushRight(TokenCode token, uint16_t) {
    const int first = readDecimalField();
    skipRestOfRecord();
    if (token != TOKEN_FLUSH_RIGHT) {
        endAligned();
        return 0;
    }
    if (first == 10) {
        setPending(2);
    } else {
        putByte(CODE_TAB);
        writer.tabAligned = true;
    }
    return 0;
}

int alignmentDefault(TokenCode token, uint16_t code) {
    skipRestOfRecord();
    const bool on = token == TOKEN_JUSTIFICATION_ON;
    const uint8_t data[] = {0, uint8_t(on ? 3 : 0)};
    putFixed(code, data, 2);
    writer.alignmentDefault = on ? 3 : 0;
    if (on)
        setPending(3);
    else if (writer.alignmentPending && writer.pendingAlignment == 3)
        writer.pendingAlignment = 0;
    return 0;
}

// ---- tabs, document identification, fonts ------------------------------------------------

int tabSet(TokenCode token, uint16_t code) {
    readTabStopRecords(token);
    writeTabSetGroup(code);
    return 0;
}

void putFontGroups(int number, int points) {
    const uint8_t font[] = {0, 0, uint8_t(number >> 8), uint8_t(number)};
    putFixed(CODE_FONT, font, 4);
    const uint8_t size[] = {0x0C, clampByte(points)};
    putFixed(CODE_FONT_SIZE, size, 2);
}

int documentId(TokenCode, uint16_t) {
    const int id = readDecimalField();
    skipRestOfRecord();
    if (id == 1) putFontGroups(22, 12);
    if (id >= 50 && id <= 69) writer.fontNumbersKept = true;
    return 0;
}

int font(TokenCode, uint16_t) {
    skipFields(2);
    int pitch = readDecimalField();
    if (pitch <= 0) pitch = 10;
    const int number = readDecimalField();
    const int twips = readDecimalField();
    const int points = twips >= 0 ? twips / 20 : 120 / pitch;
    int face = UNKNOWN_FONT;
    if (writer.fontNumbersKept) {
        if (number >= 0) face = number;
    } else if (twips >= 0) {
        char name[FONT_NAME_LIMIT + 1];
        if (readTextField(name, FONT_NAME_LIMIT) == DOC_RS) ungetByte(DOC_RS);
        const int found = name[0] != '\0' ? findMacFontNumber(name) : -1;
        if (found >= 0) face = found;
    }
    skipRestOfRecord();
    putFontGroups(face, points < 1 ? 1 : points);
    return 0;
}

// ---- bodies: headers, footers and notes -------------------------------------------------

// Takes back every byte written since the body began and puts them on the
// input, so that they come again first of all.
uint32_t takeBackBody() {
    uint32_t n = 0;
    const uint32_t written = getWriteCount();
    const uint32_t count = written > writer.body.start ? written - writer.body.start : 0;
    for (; n < count; ++n) {
        const int b = unputByte();
        if (b < 0) break;
        ungetByte(b);
    }
    return n;
}

// The taken-back bytes go out again as they are: they are codes already.
void copyBody(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const int b = getByte();
        if (b < 0) break;
        putByte(b);
    }
}

// A start while a body is open is skipped, and so is the end it pairs with.
bool beginBody(int code) {
    OpenBody& b = writer.body;
    if (b.open) {
        ++b.nested;
        skipRestOfRecord();
        return false;
    }
    b = OpenBody{};
    b.open = true;
    b.code = code;
    return true;
}

void savePositions() {
    OpenBody& b = writer.body;
    b.positions[0] = columnPoints(decimal());
    b.positions[1] = columnPoints(decimal());
    skipRestOfRecord();
    b.start = getWriteCount();
}

// Whether an end record closes the open body; one without its start is skipped.
bool endsBody(int code) {
    OpenBody& b = writer.body;
    if (b.open && b.nested > 0) {
        --b.nested;
        return false;
    }
    return b.open && b.code == code;
}

int headerStart(TokenCode, uint16_t code) {
    if (!beginBody(code)) return 0;
    readHexField();
    readDecimalField();
    savePositions();
    return 0;
}

int headerEnd(TokenCode, uint16_t code) {
    const int distance = decimal();
    const int kind = hex();
    skipRestOfRecord();
    if (!endsBody(code)) return 0;
    OpenBody& b = writer.body;
    const uint32_t n = takeBackBody();
    const uint32_t length = HEADER_HEAD + n;
    openVariable(code, length);
    putByte(kind & 0xFF);
    putLong(0);
    putLong(static_cast<uint32_t>(int64_t(distance) * TWIPS_PER_COLUMN / 20));
    putWord(0xFFFF);
    putLong(0);
    putWord(b.positions[0]);
    putWord(b.positions[1]);
    copyBody(n);
    closeVariable(code, length);
    b = OpenBody{};
    return 0;
}

int noteStart(TokenCode token, uint16_t code) {
    if (!beginBody(code)) return 0;
    OpenBody& b = writer.body;
    if (token == TOKEN_NOTE_START) {
        b.kind = static_cast<uint8_t>(hex());
        const int high = hex(), low = hex();
        b.value = static_cast<uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
        skipFields(6);
    } else {
        b.kind = 0;
        b.value = clampWord(decimal());
        readDecimalField();
    }
    savePositions();
    return 0;
}

int noteEnd(TokenCode, uint16_t code) {
    skipRestOfRecord();
    if (!endsBody(code)) return 0;
    OpenBody& b = writer.body;
    const uint32_t n = takeBackBody();
    const bool footnote = (b.kind & ENDNOTE_BIT) == 0;
    const uint32_t length = NOTE_HEAD + (footnote ? FOOTNOTE_PAD : 0) + n;
    openVariable(code, length);
    putByte(b.kind);
    putWord(b.value);
    putWord(0);
    putWord(0xFFFF);
    putLong(0);
    putWord(b.positions[0]);
    putWord(b.positions[1]);
    putLong(0);
    putWord(0);
    putWord(1);
    putWord(0);
    putWord(0);
    if (footnote) putWord(0);
    copyBody(n);
    closeVariable(code, length);
    b = OpenBody{};
    return 0;
}

// ---- characters ---------------------------------------------------------------------------

int characterRecord(TokenCode, uint16_t) {
    putTextOrExtended(readCharacterRecord(CODE_PAGE_MAC));
    return 0;
}

int pcCharacters(TokenCode, uint16_t) {
    for (int v = readHexField(); v >= 0; v = readHexField())
        putTextOrExtended(v > 0xFF ? -1 : convertCodePageChar(CODE_PAGE_PC, CODE_PAGE_MAC, v));
    skipRestOfRecord();
    return 0;
}

int macCharacters(TokenCode, uint16_t) {
    for (int v = readHexField(); v >= 0; v = readHexField()) putExtended(v & 0xFF);
    skipRestOfRecord();
    skipFallbackChar();
    return 0;
}

int noBreakSpace(TokenCode, uint16_t) {
    skipRestOfRecord();
    putExtended(0xCA);
    return 0;
}

// ---- columns --------------------------------------------------------------------------------

int columns(TokenCode, uint16_t code) {
    const int flags = hex();
    int count = decimal();
    const bool twips = (flags & 0x10) != 0;
    if (twips) skipFields(count * 3);
    uint16_t pairs[COLUMN_PAIRS][2] = {};
    const int kept = count < COLUMN_PAIRS ? count : COLUMN_PAIRS;
    for (int i = 0; i < kept; ++i) {
        for (uint16_t& v : pairs[i]) {
            const int64_t value = decimal();
            v = clampWord((twips ? value : value * TWIPS_PER_COLUMN) / 20);
        }
        readDecimalField();
    }
    skipRestOfRecord();
    putByte(code);
    putByte(0);
    for (int i = 0; i < 48; ++i) putWord(0);
    putByte(clampByte(count));
    for (int i = 0; i < kept; ++i) {
        putWord(pairs[i][0]);
        putWord(pairs[i][1]);
    }
    for (int i = kept * 2; i < 48; ++i) putWord(0);
    putByte(code);
    return 0;
}

// ---- pictures -------------------------------------------------------------------------------

// F5 length 00 width height 0 0 0, the picture, a pad byte, FF 01, length F5.
void openPictureGroup(uint32_t bytes, int32_t width, int32_t height) {
    const uint32_t length = bytes + (bytes & 1) + 13;
    openVariable(CODE_PICTURE, length);
    putByte(0);
    putWord(clampWord(width));
    putWord(clampWord(height));
    putWord(0);
    putWord(0);
    putWord(0);
}
void closePictureGroup(uint32_t bytes) {
    if (bytes & 1) putByte(0);
    putByte(0xFF);
    putByte(0x01);
    closeVariable(CODE_PICTURE, bytes + (bytes & 1) + 13);
}

// The converted picture without its size word, which the group replaces by
// the picture's byte count.
int keepPictureByte(int byte) {
    const uint32_t at = writer.pictureBytes++;
    if (at >= 2 && at < PICTURE_LIMIT) pushVirtualByte(byte, writer.pictureBuffer);
    return 0;
}

int embeddedPicture(TokenCode, uint16_t) {
    writer.pictureBuffer = createVirtualBuffer(PICTURE_BUFFER);
    if (writer.pictureBuffer < 0) {
        skipRestOfRecord();
        return 0;
    }
    writer.pictureBytes = 0;
    EmbeddedObjectRequest request;
    request.kind = 2;
    request.variant = 1;
    const int result = convertEmbeddedObject(request, keepPictureByte);
    skipRestOfRecord();
    const uint32_t n = writer.pictureBytes;
    if (result == 0 && n >= 2 && n < PICTURE_LIMIT) {
        openPictureGroup(n, writer.frameWidth / 20, writer.frameHeight / 20);
        putWord(n);
        for (uint32_t i = 2; i < n; ++i) {
            const int b = readVirtualByte(writer.pictureBuffer);
            putByte(b < 0 ? 0 : b);
        }
        closePictureGroup(n);
    }
    deleteVirtualBuffer(writer.pictureBuffer);
    writer.pictureBuffer = -1;
    return 0;
}

int pictureFrame(TokenCode, uint16_t) {
    if (readDecimalField() != 0) {
        skipRestOfRecord();
        acceptToken(TOKEN_INLINE_PICT_PICTURE);
        return 0;
    }
    skipFields(3);
    int v[4];
    for (int& x : v) x = readDecimalField();
    skipRestOfRecord();
    const bool useFirst = v[2] < 0 || v[3] < 0;
    writer.frameWidth = useFirst ? v[0] : v[2];
    writer.frameHeight = useFirst ? v[1] : v[3];
    if (writer.frameWidth < 0) writer.frameWidth = 0;
    if (writer.frameHeight < 0) writer.frameHeight = 0;
    return 0;
}

int pictureData(TokenCode, uint16_t) {
    if (readDecimalField() != 0) {
        skipRestOfRecord();
        return 0;
    }
    int rect[4];
    for (int& x : rect) x = decimal();
    const int count = decimal();
    skipFields(count);
    const int buffer = createVirtualBuffer(PICTURE_DATA_BUFFER);
    if (buffer < 0) {
        skipRestOfRecord();
        return -1;
    }
    uint32_t n = 0;
    for (int v = readHexField(); v >= 0; v = readHexField()) {
        if (n < PICTURE_LIMIT) pushVirtualByte(v & 0xFF, buffer);
        ++n;
    }
    skipRestOfRecord();
    if (n > 0 && n < PICTURE_LIMIT) {
        openPictureGroup(n, rect[3] - rect[1], rect[2] - rect[0]);
        for (uint32_t i = 0; i < n; ++i) {
            const int b = readVirtualByte(buffer);
            putByte(b < 0 ? 0 : b);
        }
        closePictureGroup(n);
    }
    deleteVirtualBuffer(buffer);
    return 0;
}

// ---- markers and skips -----------------------------------------------------------------------

int ignored(TokenCode, uint16_t) {
    skipRestOfRecord();
    return 0;
}

int noteNumberOn(TokenCode, uint16_t) {
    skipRestOfRecord();
    const uint8_t data[] = {0, 1};
    putFixed(0xDA, data, 2);
    putByte(0x94);
    return 0;
}

int noteNumberOff(TokenCode, uint16_t) {
    skipRestOfRecord();
    putByte(0x95);
    const uint8_t data[] = {0, 0};
    putFixed(0xDA, data, 2);
    return 0;
}

}  // namespace

// The first entry of a code wins; slots without a record carry NO_TOKEN.
const TokenDispatchEntry WpTokenTable[WP_TOKEN_SLOTS] = {
    // single bytes (38)
    {TOKEN_TAB, singleByte, 0x09},
    {TOKEN_HARD_NEW_LINE, singleByte, 0x0A},
    {TOKEN_SOFT_NEW_LINE, singleByte, 0x0D},
    {TOKEN_SOFT_PAGE_BREAK, singleByte, 0x0B},
    {TOKEN_SECTION_BREAK, singleByte, 0x0B},
    {TOKEN_HARD_PAGE_BREAK, singleByte, 0x0C},
    {TOKEN_SECOND_HARD_PAGE_BREAK, singleByte, 0x0C},
    {TOKEN_COLUMNS_ON, singleByte, 0x87},
    {TOKEN_COLUMNS_OFF, singleByte, 0x88},
    {TOKEN_WIDOW_CONTROL_WITH_LINE_COUNT, singleByte, 0x8A},
    {TOKEN_SECOND_WIDOW_CONTROL_RECORD, singleByte, 0x8B},
    {NO_TOKEN, singleByte, 0x8F},
    {TOKEN_FURTHER_ATTRIBUTE_ON, singleByte, 0x90},
    {TOKEN_FURTHER_ATTRIBUTE_OFF, singleByte, 0x91},
    {TOKEN_STRIKE_OUT_ON, singleByte, 0x92},
    {TOKEN_STRIKE_OUT_OFF, singleByte, 0x93},
    {TOKEN_UNDERLINE_ON, singleByte, 0x94},
    {TOKEN_UNDERLINE_OFF, singleByte, 0x95},
    {NO_TOKEN, singleByte, 0x96},
    {NO_TOKEN, singleByte, 0x97},
    {NO_TOKEN, singleByte, 0x99},
    {TOKEN_BOLD_OFF, singleByte, 0x9C},
    {TOKEN_BOLD_ON, singleByte, 0x9D},
    {TOKEN_HARD_SPACE, singleByte, 0xA0},
    {TOKEN_HYPHEN, singleByte, 0xA9},
    {TOKEN_HYPHEN_AT_LINE_END, singleByte, 0xAA},
    {TOKEN_HYPHEN_AT_PAGE_END, singleByte, 0xAB},
    {TOKEN_SOFT_HYPHEN, singleByte, 0xAC},
    {TOKEN_SOFT_HYPHEN_AT_LINE_END, singleByte, 0xAD},
    {TOKEN_SOFT_HYPHEN_AT_PAGE_END, singleByte, 0xAE},
    {TOKEN_ITALIC_ON, singleByte, 0xB2},
    {TOKEN_ITALIC_OFF, singleByte, 0xB3},
    {TOKEN_SHADOW_ON, singleByte, 0xB4},
    {TOKEN_SHADOW_OFF, singleByte, 0xB5},
    {TOKEN_SUBSCRIPT_OFF, singleByte, 0xB8},
    {TOKEN_SUPERSCRIPT_OFF, singleByte, 0xB9},
    {TOKEN_SUPERSCRIPT_ON, singleByte, 0xBC},
    {TOKEN_SUBSCRIPT_ON, singleByte, 0xBD},
    // outline, alternately on and off (1)
    {TOKEN_OUTLINE_TOGGLE, quoteToggle, 0xB6},
    // margins and the temporary right indent (2)
    {TOKEN_MARGINS, margins, CODE_MARGINS},
    {TOKEN_RIGHT_INDENT, rightIndent, CODE_MARGINS},
    // fixed groups of one record each (12)
    {NO_TOKEN, countGroup, 0xC1},
    {TOKEN_MARGIN_RELEASE, columnWordGroup, 0xC2},
    {TOKEN_INDENT_BOTH_SIDES, columnWordGroup, 0xCA},
    {TOKEN_INDENT_TO_TAB_STOP, indentGroup, 0xCC},
    {TOKEN_TOP_MARGIN, verticalMarginGroup, 0xCE},
    {TOKEN_BOTTOM_MARGIN, verticalMarginGroup, 0xD0},
    {TOKEN_LINE_HEIGHT_IN_TWIPS, lineHeightGroup, 0xD5},
    {TOKEN_DECIMAL_TAB_CHARACTER, decimalCharGroup, 0xD8},
    {TOKEN_LINE_DENSITY, secondByteGroup, 0xDA},
    {TOKEN_LINE_SPACING, secondByteGroup, 0xC6},
    {TOKEN_PAGE_NUMBERING, pageNumberGroup, 0xC7},
    {NO_TOKEN, hexBytesGroup, 0xEB},
    // alignment (4)
    {TOKEN_CENTRE, positionAlign, 0xC3},
    {TOKEN_END_OF_CENTRE, positionAlign, 0x83},
    {TOKEN_FLUSH_RIGHT, flushRight, 0xC4},
    {TOKEN_END_OF_FLUSH_RIGHT, flushRight, 0x84},
    // tab set, document identification, font (3)
    {TOKEN_EXTENDED_TAB_MAP, tabSet, CODE_TAB_SET},
    {TOKEN_DOCUMENT_IDENTIFICATION, documentId, CODE_FONT},
    {TOKEN_FONT, font, CODE_FONT},
    // headers and footers (3), notes (4)
    {TOKEN_HEADER_START, headerStart, CODE_HEADER_FOOTER},
    {TOKEN_FOOTER_START, headerStart, CODE_HEADER_FOOTER},
    {TOKEN_HEADER_FOOTER_END, headerEnd, CODE_HEADER_FOOTER},
    {TOKEN_NOTE_START, noteStart, CODE_NOTE},
    {TOKEN_SECOND_NOTE_START, noteStart, CODE_NOTE},
    {TOKEN_NOTE_END, noteEnd, CODE_NOTE},
    {TOKEN_SECOND_NOTE_END, noteEnd, CODE_NOTE},
    // characters (4)
    {TOKEN_EXTENDED_CHARACTER, characterRecord, CODE_EXTENDED},
    {TOKEN_PC_CHARACTERS, pcCharacters, CODE_EXTENDED},
    {TOKEN_FALLBACK_CHARACTER, pcCharacters, CODE_EXTENDED},
    {TOKEN_MACINTOSH_CHARACTERS, macCharacters, CODE_EXTENDED},
    // columns (1), pictures (3)
    {TOKEN_COLUMN_DEFINITION, columns, CODE_COLUMNS},
    {TOKEN_PICTURE, embeddedPicture, CODE_PICTURE},
    {TOKEN_PICTURE_FRAME, pictureFrame, CODE_PICTURE},
    {TOKEN_INLINE_PICT_PICTURE, pictureData, CODE_PICTURE},
    // alignment default (2), no-break space (1), skipped (2), note number marks (2)
    {TOKEN_JUSTIFICATION_ON, alignmentDefault, CODE_ALIGNMENT},
    {TOKEN_JUSTIFICATION_OFF, alignmentDefault, CODE_ALIGNMENT},
    {TOKEN_NO_BREAK_SPACE, noBreakSpace, CODE_EXTENDED},
    {TOKEN_SPACE_BEFORE, ignored, 0},
    {TOKEN_SPACE_AFTER, ignored, 0},
    {TOKEN_NOTE_NUMBER_MARK_ON, noteNumberOn, 0xDA},
    {TOKEN_NOTE_NUMBER_MARK_OFF, noteNumberOff, 0xDA},
};

int dispatchWpToken() { return dispatchTableToken({WpTokenTable, WP_TOKEN_SLOTS}); }

void putWord(uint32_t value) {
    putByte((value >> 8) & 0xFF);
    putByte(value & 0xFF);
}

void putLong(uint32_t value) {
    putWord(value >> 16);
    putWord(value & 0xFFFF);
}

void putExtended(int character) {
    putByte(CODE_EXTENDED);
    putByte(character & 0xFF);
    putByte(CODE_EXTENDED);
}

int putWpText(int byte) {
    if (writer.alignmentPending) {
        writer.alignmentPending = false;
        const uint8_t data[] = {0, uint8_t(writer.pendingAlignment)};
        putFixed(CODE_ALIGNMENT, data, 2);
    }
    if (byte >= 0x20 && byte < 0x7F)
        putByte(byte);
    else
        putExtended(byte);
    return 0;
}

void writeMarginGroup(int32_t left, int32_t rightDistance) {
    const uint16_t l = clampWord((left < 20 ? 20 : left) / 20);
    const uint16_t r = clampWord((rightDistance < 20 ? 20 : rightDistance) / 20);
    const uint8_t data[] = {0, 0, 0, 0, uint8_t(l >> 8), uint8_t(l), uint8_t(r >> 8), uint8_t(r)};
    putFixed(CODE_MARGINS, data, 8);
}

void writeTabSetGroup(int code) {
    const TabStopTable& t = docStream.tabStops;
    const int stops = t.count < TAB_SET_STOPS ? t.count : TAB_SET_STOPS;
    const uint32_t length = 8 + 3u * static_cast<uint32_t>(stops);
    openVariable(code, length);
    putLong(0x000024E3);
    putWord(36);
    putByte(0xFF);
    for (int i = 0; i < stops; ++i) {
        const uint8_t k = t.kinds[i];
        uint8_t kind = k == 'C' ? 1 : k == 'R' ? 2 : k == 'D' ? 3 : 0;
        if (t.fills[i] != 0) kind += 4;
        putByte(kind);
        putWord(t.positions[i] / 20);
    }
    putByte(0xFF);
    closeVariable(code, length);
}

}  // namespace wpmac
