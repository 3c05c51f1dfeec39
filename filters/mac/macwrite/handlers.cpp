// The writer's token dispatch table and the handlers that turn records into
// characters, formats, rulers, header and footer bodies and pictures.
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/macfonts.h"
#include "docstream/picture.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/mac/macwrite/writer.h"
#include "kernel/codepage.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"
#include "kernel/vbuf.h"

namespace macwrite {

namespace {

constexpr size_t FONT_NAME_MAX = 127;
constexpr int RECORD_START_BYTES = 5;  // ESC GS and three characters
constexpr uint8_t MARKER_TEXT[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 'A', 'G', 'I', 'C', 'P', 'I', 'C', 0, 0, 0, 0};
constexpr int POINT_PAGE = 0, POINT_DATE = 1, POINT_TIME = 2;
constexpr uint16_t PAGE_WIDTH_LIMIT = 7201;
constexpr uint32_t PAGE_VALUE_LOW = 80;

int decimal() { return readDecimalField(); }
StreamContext& stream() { return currentStream(); }

void formatChanged() { writer.formatPending = true; }

// A character that a conversion gave: one below 32, or none, becomes '_'.
int putConvertedChar(int c) { return putMacWriteChar(0, c < 32 || c > 255 ? '_' : c); }

// ---- character formats ---------------------------------------------------------------------

int styleOn(TokenCode, uint16_t bit) {
    writer.format.style |= bit;
    formatChanged();
    return skipRestOfRecord();
}

int styleOff(TokenCode, uint16_t bit) {
    writer.format.style &= static_cast<uint16_t>(~bit);
    formatChanged();
    return skipRestOfRecord();
}

int styleToggle(TokenCode, uint16_t bit) {
    writer.format.style ^= bit;
    formatChanged();
    return skipRestOfRecord();
}

int applyFont(TokenCode, uint16_t) {
    decimal();
    decimal();
    int pitch = decimal();
    if (pitch <= 0) pitch = 1;
    const int number = decimal();
    const int twips = decimal();
    int font = writer.format.font;
    if (writer.keepFontNumbers) {
        if (number >= 0) font = number;
    } else {
        char name[FONT_NAME_MAX + 1];
        if (readTextField(name, FONT_NAME_MAX) == DOC_RS) ungetByte(DOC_RS);
        const int found = name[0] != '\0' ? findMacFontNumber(name) : -1;
        font = found < 0 ? UNKNOWN_FONT : found;
    }
    skipRestOfRecord();
    const int points = twips > 0 ? twips / 20 : 0;
    writer.format.size = static_cast<uint16_t>(points > 0 ? points : 120 / pitch);
    writer.format.font = static_cast<uint16_t>(font);
    formatChanged();
    return 0;
}

int applyDocumentId(TokenCode, uint16_t) {
    const int n = decimal();
    skipRestOfRecord();
    if (n == 1) {
        writer.format.size = DEFAULT_SIZE;
        writer.format.font = COURIER;
        formatChanged();
    }
    if (n >= 50 && n < 70) writer.keepFontNumbers = true;
    return 0;
}

// ---- characters ----------------------------------------------------------------------------------

int putCharacter(TokenCode code, uint16_t argument) { return putMacWriteChar(code, argument); }

int putHyphen(TokenCode, uint16_t) {
    skipRestOfRecord();
    return putMacWriteChar(0, '-');
}

int putExtendedChar(TokenCode, uint16_t) { return putConvertedChar(readCharacterRecord(CODE_PAGE_MAC)); }

int putMacCharacters(TokenCode, uint16_t) {
    for (int v = readHexField(); v >= 0; v = readHexField()) putMacWriteChar(0, v & 0xFF);
    skipRestOfRecord();
    skipFallbackChar();
    return 0;
}

int putPcCharacters(TokenCode, uint16_t) {
    for (int v = readHexField(); v >= 0; v = readHexField())
        putConvertedChar(v > 255 ? -1 : convertCodePageChar(CODE_PAGE_PC, CODE_PAGE_MAC, v));
    return skipRestOfRecord();
}

int putTab(TokenCode, uint16_t) {
    skipRestOfRecord();
    StreamContext& s = stream();
    if (s.hanging && s.lineValue == LINE_TEXT) {
        // The first line of a hanging paragraph runs to the left indent at its
        // first tab; a stop before it is reached with fixed blanks.
        const int32_t at = s.ruler.firstLine + int32_t(s.column) * TWIPS_PER_COLUMN;
        for (int i = 0; i < s.ruler.tabCount; ++i) {
            const int32_t stop = s.ruler.tabs[i];
            if (stop <= at) continue;
            if (stop >= s.ruler.left) break;
            int32_t blanks = (stop - at) / TWIPS_PER_COLUMN;
            if (blanks < 1) blanks = 1;
            while (blanks-- > 0) putMacWriteChar(0, NON_BREAKING_SPACE);
            return 0;
        }
    }
    return putMacWriteChar(0, '\t');
}

// ---- paragraphs and breaks ------------------------------------------------------------------------

int endParagraph(TokenCode code, uint16_t flag) { return endMacWriteParagraph(code, flag); }

int softHyphen(TokenCode, uint16_t) {
    skipRestOfRecord();
    acceptToken(TOKEN_SOFT_NEW_LINE);
    return 0;
}

int skipRecord(TokenCode, uint16_t) { return skipRestOfRecord(); }

int alignJustified(TokenCode, uint16_t) {
    stream().alignment = 3;
    return skipRestOfRecord();
}

// The flush-right record with a field other than 10, and the centre record
// with the field 1, are tabs.
int alignRight(TokenCode code, uint16_t) {
    const int v = code == TOKEN_FLUSH_RIGHT ? decimal() : 10;
    skipRestOfRecord();
    if (v != 10) return putMacWriteChar(0, '\t');
    stream().alignment = 2;
    return 0;
}

int alignCentre(TokenCode code, uint16_t) {
    const int v = code == TOKEN_CENTRE ? decimal() : 0;
    skipRestOfRecord();
    if (v == 1) return putMacWriteChar(0, '\t');
    stream().alignment = 1;
    return 0;
}

// ---- rulers -------------------------------------------------------------------------------------------

// The fields a record skips count for the twips values too.
int applyMargins(TokenCode, uint16_t) {
    readTwipsField();
    readTwipsField();
    const int32_t left = readTwipsField();
    const int32_t right = readTwipsField();
    skipRestOfRecord();
    StreamContext& s = stream();
    if (left >= 0) s.savedLeft = s.ruler.left = s.ruler.firstLine = left;
    if (right >= 0) s.savedRight = s.ruler.right = right;
    return 0;
}

int applyIndents(TokenCode, uint16_t) {
    int32_t first = readTwipsField();
    int32_t second = readTwipsField();
    skipRestOfRecord();
    if (first < 0) first = 0;
    if (second < 0) second = 0;
    StreamContext& s = stream();
    s.ruler.left = s.savedLeft + first;
    s.ruler.firstLine = s.savedLeft + second;
    s.hanging = second < first;
    if (first < second) {
        const int32_t blanks = (second - first) / TWIPS_PER_COLUMN;
        writer.pendingBlanks = static_cast<uint16_t>(blanks > 0xFFFF ? 0xFFFF : blanks);
    }
    return 0;
}

// An indent step at the start of a paragraph indents it; later it is a tab.
int applyIndentOrTab(TokenCode, uint16_t) {
    const int32_t a = readTwipsField();
    const int32_t b = readTwipsField();
    skipRestOfRecord();
    StreamContext& s = stream();
    if (s.length > 0 || s.lineValue != LINE_TEXT) return putMacWriteChar(0, '\t');
    const int32_t step = a >= 0 && b > a ? b - a : 0;
    s.ruler.left += step;
    s.ruler.firstLine += step;
    return 0;
}

int applyOutdent(TokenCode, uint16_t) {
    int32_t value = readTwipsField();
    skipRestOfRecord();
    if (value < 0) value = 0;
    StreamContext& s = stream();
    int32_t& from = s.lineValue > LINE_TEXT ? s.ruler.left : s.ruler.firstLine;
    from = from > value ? from - value : 0;
    return 0;
}

int applyLineSpacing(TokenCode, uint16_t) {
    decimal();
    const int v = decimal();
    skipRestOfRecord();
    if (v >= 0) stream().ruler.spacing = v <= 2 ? SPACING_SINGLE : v == 3 ? SPACING_ONE_AND_HALF : SPACING_DOUBLE;
    return 0;
}

// The next tab-stop record right behind the one just read, its start consumed;
// 0 when none follows.
TokenCode nextTabRecord() {
    for (TokenCode code : {TOKEN_TAB_KINDS, TOKEN_TAB_MAP, TOKEN_EXTENDED_TAB_MAP}) {
        if (peekNextToken(code) != 0) continue;
        for (int i = 0; i < RECORD_START_BYTES; ++i) getByte();
        return code;
    }
    return 0;
}

// The tab records of a run into the stream's ruler. A 20-byte map gives
// columns, an extended map twips.
int applyTabStops(TokenCode code, uint16_t) {
    for (; code != 0; code = nextTabRecord()) {
        if (code == TOKEN_TAB_KINDS) {
            readTabKindRecord();
        } else {
            readTabColumnMap(code);
            writer.tabColumns = code == TOKEN_TAB_MAP;
        }
    }
    const TabStopTable& t = docStream.tabStops;
    RulerValues& r = stream().ruler;
    r.tabCount = static_cast<uint8_t>(t.count < TABS_KEPT ? t.count : TABS_KEPT);
    for (int i = 0; i < r.tabCount; ++i) {
        r.tabs[i] = writer.tabColumns ? int32_t(t.positions[i]) * TWIPS_PER_COLUMN : t.positions[i];
        r.decimal[i] = t.kinds[i] == 'D';
    }
    return 0;
}

// ---- header and footer bodies -----------------------------------------------------------------------

// A body for a stream that already holds one, or inside another body, is skipped.
int startBody(TokenCode, uint16_t n) {
    StreamContext& s = writer.streams[n];
    if (s.bodyTaken || writer.current != STREAM_MAIN) {
        skipRestOfRecord();
        return skipPastToken(TOKEN_HEADER_FOOTER_END);
    }
    emptyParagraph(s);
    readTwipsField();
    readTwipsField();
    const int32_t left = readTwipsField();
    const int32_t right = readTwipsField();
    const int alignment = decimal();
    skipRestOfRecord();
    if (left >= 0) s.savedLeft = s.ruler.left = s.ruler.firstLine = left;
    if (right >= 0) s.savedRight = s.ruler.right = right;
    if (alignment == 0) s.ruler.alignment = 1;
    else if (alignment == 1) s.ruler.alignment = 0;
    else if (alignment == 2) s.ruler.alignment = 2;
    s.bodyTaken = true;
    switchStream(n);
    if (writer.markers < 2) writer.byte8 = 0;
    return 0;
}

int endBody(TokenCode, uint16_t) {
    skipRestOfRecord();
    if (writer.current == STREAM_MAIN) return 0;
    endOpenParagraph();
    return switchStream(STREAM_MAIN);
}

// ---- points of the stream records --------------------------------------------------------------------

uint32_t pointHere() {
    const StreamContext& s = stream();
    const uint32_t horizontal = uint32_t(s.column) * TWIPS_PER_COLUMN / 20;
    return uint32_t(uint16_t(s.vertical)) << 16 | (horizontal & 0xFFFF);
}

int markPageNumber(TokenCode, uint16_t) {
    skipRestOfRecord();
    stream().points[POINT_PAGE] = pointHere();
    return 0;
}

int markDateTime(TokenCode, uint16_t) {
    for (int v = readHexField(); v >= 0; v = readHexField()) {
        if (v >= '1' && v <= '6') stream().points[POINT_DATE] = pointHere();
        else if (v >= '7' && v <= '9') stream().points[POINT_TIME] = pointHere();
    }
    return skipRestOfRecord();
}

// ---- document values ------------------------------------------------------------------------------------

void keepByte(uint8_t& into, int v) {
    if (v >= 0) into = static_cast<uint8_t>(v);
}

int readHeaderValues(TokenCode, uint16_t) {
    keepByte(writer.byte8, decimal());
    keepByte(writer.byte10, decimal());
    keepByte(writer.byte13, decimal());
    keepByte(writer.byte11, decimal());
    keepByte(writer.byte12, decimal());
    if (const int w = decimal(); w >= 0) writer.word16 = static_cast<uint16_t>(w);
    for (StreamContext& s : writer.streams)
        for (uint32_t& point : s.points)
            if (const int64_t v = readLongDecimalField(); v >= 0) point = static_cast<uint32_t>(v);
    for (size_t i = 0; i < PRINT_RECORD_SIZE; ++i) {
        const int v = readHexField();
        if (v < 0) break;
        writer.printRecord[PRINT_RECORD_SIZE - 1 - i] = static_cast<uint8_t>(v);
    }
    return skipRestOfRecord();
}

int readPageSize(TokenCode, uint16_t) {
    const int a = decimal();
    const int b = decimal();
    skipRestOfRecord();
    const uint32_t value = uint32_t(uint16_t(a)) << 16 | PAGE_VALUE_LOW;
    if (b >= 0 && b < PAGE_WIDTH_LIMIT)
        writer.pageWidth = value;
    else
        writer.pageOther = value;
    return 0;
}

int readTwipsValues(TokenCode, uint16_t) {
    int mask = readHexField();
    if (mask < 0) mask = 0;
    for (int bit = 0; bit < TWIPS_VALUES; ++bit) {
        if (!(mask & (1 << bit))) continue;
        const int v = decimal();
        writer.twipsValues[bit] = v < 0 ? 0 : v;
    }
    skipRestOfRecord();
    writer.twipsMask = static_cast<uint16_t>(mask);
    writer.twipsIndex = 0;
    writer.twipsFresh = true;
    return 0;
}

// ---- pictures ---------------------------------------------------------------------------------------

// A picture byte into the current stream's paragraph; bytes past the longest
// paragraph are counted, not kept.
void putPictureByte(int byte) {
    StreamContext& s = stream();
    if (s.length < DATA_LENGTH_LIMIT) putStreamByte(byte);
    else ++s.length;
}

// The picture in the text buffer as its paragraph, unless it is too short to be
// one or too long for a paragraph (a warning).
void finishPicture(uint32_t pictBytes) {
    StreamContext& s = stream();
    if (pictBytes < PICT_HELD_BYTES) {
        emptyParagraph(s);
    } else if (s.length > DATA_LENGTH_LIMIT) {
        emptyParagraph(s);
        fatalExit(EXIT_INPUT_ENDED);
    } else {
        endPictureParagraph();
    }
}

int putEmbeddedByte(int byte) {
    if (writer.pictureBytes < PICT_HELD_BYTES) {
        writer.held[writer.pictureBytes++] = static_cast<uint8_t>(byte);
        if (writer.pictureBytes == PICT_HELD_BYTES) {
            for (uint32_t i = 2; i < PICT_HELD_BYTES; ++i) putPictureByte(writer.held[i]);
            for (uint8_t b : writer.held) putPictureByte(b);
        }
        return 0;
    }
    ++writer.pictureBytes;
    putPictureByte(byte);
    return 0;
}

int pictureWithData(TokenCode, uint16_t) {
    endOpenParagraph();
    if (decimal() == 0 || (writer.variantBit & 1)) {
        uint16_t frame[4];
        for (uint16_t& v : frame) {
            const int f = decimal();
            v = static_cast<uint16_t>(f < 0 ? 0 : f);
        }
        for (int count = decimal(); count > 0; --count)
            if (decimal() < 0) break;
        for (uint16_t v : frame) {
            putPictureByte(v >> 8);
            putPictureByte(v & 0xFF);
        }
        uint32_t bytes = 0;
        for (int v = readHexField(); v >= 0; v = readHexField(), ++bytes) putPictureByte(v & 0xFF);
        skipRestOfRecord();
        finishPicture(bytes);
    } else {
        skipRestOfRecord();
        for (const char* c = PICTURE_PLACEHOLDER; *c; ++c) putMacWriteChar(0, static_cast<uint8_t>(*c));
    }
    acceptToken(TOKEN_HARD_NEW_LINE);
    endOpenParagraph();
    return 0;
}

int pictureSetting(TokenCode, uint16_t) {
    writer.pictureSetting = decimal();
    return skipRestOfRecord();
}

int embeddedPicture(TokenCode, uint16_t) {
    if (writer.pictureSetting != 0) return skipRestOfRecord();
    endOpenParagraph();
    writer.pictureBytes = 0;
    EmbeddedObjectRequest request;
    request.kind = PICTURE_KIND;
    request.variant = PICTURE_VARIANT;
    const int result = convertEmbeddedObject(request, putEmbeddedByte);
    skipRestOfRecord();
    if (result == 0)
        finishPicture(writer.pictureBytes);
    else
        emptyParagraph(stream());
    return 0;
}

int pictureMarker(TokenCode, uint16_t) {
    skipRestOfRecord();
    endOpenParagraph();
    for (uint8_t b : MARKER_TEXT) putStreamByte(b);
    StreamContext& s = stream();
    s.lineValue = LINE_MARKER;
    ++writer.markers;
    s.vertical = 0;
    return endMacWriteParagraph(0, 0);
}

// Slots whose operation no record of the vocabulary asks for.
constexpr TokenCode NO_RECORD = NO_TOKEN;

constexpr TokenDispatchEntry DISPATCH_TABLE[] = {
    // style bits on (6), off (6), outline toggled (1)
    {TOKEN_BOLD_ON, styleOn, 1},
    {TOKEN_ITALIC_ON, styleOn, 2},
    {TOKEN_UNDERLINE_ON, styleOn, 4},
    {TOKEN_SHADOW_ON, styleOn, 16},
    {TOKEN_SUPERSCRIPT_ON, styleOn, 32},
    {TOKEN_SUBSCRIPT_ON, styleOn, 64},
    {TOKEN_BOLD_OFF, styleOff, 1},
    {TOKEN_ITALIC_OFF, styleOff, 2},
    {TOKEN_UNDERLINE_OFF, styleOff, 4},
    {TOKEN_SHADOW_OFF, styleOff, 16},
    {TOKEN_SUPERSCRIPT_OFF, styleOff, 32},
    {TOKEN_SUBSCRIPT_OFF, styleOff, 64},
    {TOKEN_OUTLINE_TOGGLE, styleToggle, 8},
    // characters (4)
    {NO_RECORD, putCharacter, 156},
    {TOKEN_NO_BREAK_SPACE, putCharacter, ' '},
    {TOKEN_HARD_SPACE, putCharacter, ' '},
    {TOKEN_HYPHEN, putCharacter, '-'},
    // header and footer bodies (3)
    {TOKEN_FOOTER_START, startBody, STREAM_FOOTER},
    {TOKEN_HEADER_START, startBody, STREAM_HEADER},
    {TOKEN_HEADER_FOOTER_END, endBody, 0},
    // tab stops (3), tabs (2)
    {TOKEN_EXTENDED_TAB_MAP, applyTabStops, 0},
    {TOKEN_TAB_MAP, applyTabStops, 0},
    {TOKEN_TAB_KINDS, applyTabStops, 0},
    {TOKEN_TAB, putTab, 0},
    {TOKEN_DECIMAL_TAB, putTab, 0},
    // pictures (3), header values, date and time, font
    {TOKEN_INLINE_PICT_PICTURE, pictureWithData, 0},
    {TOKEN_PICTURE_FRAME, pictureSetting, 0},
    {TOKEN_PICTURE, embeddedPicture, 0},
    {TOKEN_MACWRITE_HEADER_VALUES, readHeaderValues, 0},
    {TOKEN_DATE_TIME_FIELD, markDateTime, 0},
    {TOKEN_FONT, applyFont, 0},
    // justified (2), skipped (3), paragraph ends (2)
    {TOKEN_JUSTIFICATION_ON, alignJustified, 0},
    {NO_RECORD, alignJustified, 0},
    {TOKEN_SOFT_PAGE_BREAK, skipRecord, 0},
    {TOKEN_SPACE_BEFORE, skipRecord, 0},
    {TOKEN_SPACE_AFTER, skipRecord, 0},
    {TOKEN_HARD_NEW_LINE, endParagraph, 1},
    {TOKEN_SECOND_PARAGRAPH_END, endParagraph, 1},
    // margins, page number, line spacing, picture marker
    {TOKEN_MARGINS, applyMargins, 0},
    {TOKEN_PAGE_NUMBER_FIELD, markPageNumber, 0},
    {TOKEN_LINE_SPACING, applyLineSpacing, 0},
    {TOKEN_PICTURE_MARKER, pictureMarker, 0},
    // right aligned (2), indents, character records (4), centred (2)
    {TOKEN_FLUSH_RIGHT, alignRight, 0},
    {TOKEN_PARAGRAPH_RIGHT_ALIGNED, alignRight, 0},
    {TOKEN_PARAGRAPH_INDENTS, applyIndents, 0},
    {TOKEN_EXTENDED_CHARACTER, putExtendedChar, 0},
    {TOKEN_MACINTOSH_CHARACTERS, putMacCharacters, 0},
    {TOKEN_PC_CHARACTERS, putPcCharacters, 0},
    {TOKEN_FALLBACK_CHARACTER, putPcCharacters, 0},
    {TOKEN_CENTRE, alignCentre, 0},
    {TOKEN_PARAGRAPH_CENTRED, alignCentre, 0},
    // indent steps (2), page size, identification, hyphen
    {TOKEN_INDENT_TO_TAB_STOP, applyIndentOrTab, 0},
    {TOKEN_MARGIN_RELEASE, applyOutdent, 0},
    {TOKEN_PAGE_WIDTH, readPageSize, 0},
    {TOKEN_DOCUMENT_IDENTIFICATION, applyDocumentId, 0},
    {TOKEN_HYPHEN_AT_LINE_END, putHyphen, 0},
    // soft breaks (3), twips values
    {TOKEN_SOFT_NEW_LINE, endParagraph, 1},
    {TOKEN_SOFT_HYPHEN_AT_LINE_END, endParagraph, 1},
    {TOKEN_SOFT_HYPHEN, softHyphen, 0},
    {TOKEN_TWIPS_VALUES_FOR_THE_NEXT_RECORD, readTwipsValues, 0},
};

static_assert(sizeof DISPATCH_TABLE / sizeof DISPATCH_TABLE[0] == DISPATCH_SLOTS, "the table has 60 slots");

constexpr TokenDispatchTable MACWRITE_TABLE = {DISPATCH_TABLE, DISPATCH_SLOTS};

}  // namespace

const TokenDispatchTable& macWriteDispatchTable() { return MACWRITE_TABLE; }

int32_t readTwipsField() {
    const int v = readDecimalField();
    int32_t value = v < 0 ? -1 : int32_t(v) * TWIPS_MULTIPLIER;
    if ((writer.twipsMask & 1) && writer.twipsIndex < TWIPS_VALUES) value = writer.twipsValues[writer.twipsIndex];
    writer.twipsMask >>= 1;
    ++writer.twipsIndex;
    return value;
}

// The twips values hold for the record right behind theirs only.
int dispatchMacWriteToken() {
    const int result = dispatchTableToken(MACWRITE_TABLE);
    if (!writer.twipsFresh) writer.twipsMask = 0;
    writer.twipsFresh = false;
    return result;
}

}  // namespace macwrite
