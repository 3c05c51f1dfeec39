// Paragraph and character state, the handlers that change it, the ruler and
// format sequences written before the text they govern, fonts and the style
// sheet (records kept in the style file).
#include <cstdlib>
#include <cstring>

#include "docstream/dispatch.h"
#include "docstream/measure.h"
#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/tabs.h"
#include "docstream/vocabulary.h"
#include "filters/mac/writenow/writer.h"
#include "kernel/byteorder.h"
#include "kernel/codepage.h"
#include "kernel/files.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"

namespace writenow {

const char* const BUILT_IN_STYLE_NAMES[BUILT_IN_STYLES] = {
    "Unused Style", "Body Style", "Header Style", "Footer Style", "Footnote Style", "Footnote Number Style",
    "Footnote Reference Style"};

namespace {

constexpr int MAC_CODE_PAGE = 9999;
constexpr int PC_CODE_PAGE = 437;
constexpr int16_t SPACING_MAX = 1980;
constexpr uint8_t COLOUR_INDEX[8] = {0, 3, 2, 4, 1, 5, 6, 7};

int16_t clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

uint16_t tabValue(const TabStop& t) {
    const int32_t pos = t.position < 0 ? 0 : t.position;
    const int kind = t.kind == 'C' ? 1 : t.kind == 'R' ? 2 : t.kind == 'D' ? 3 : 0;
    return static_cast<uint16_t>(pos / 20 * 4 + kind);
}

// A put that ends the load first: a sequence code starts a fresh load.
void putCodeAndFlush(uint8_t code) {
    routeOutputChar(code);
    flushTextPart();
}

void resetDefinitionState() {
    ParagraphState& p = writer.par;
    CharacterState& c = writer.chr;
    p.spacing = 320;
    p.spacingMode = 0;
    p.alignment = 0;
    p.tabCount = 0;
    p.leftIndent = p.rightIndent = p.firstIndent = 0;
    p.measured = false;
    p.styleIndents = false;
    c.size = 240;
    c.a = c.b = c.c = 0;
    c.offset = 0;
    c.colour = 0;
    c.font = 0;
    c.fontGiven = false;
}

void dropRightOverflow() {
    ParagraphState& p = writer.par;
    p.rightIndent = static_cast<int16_t>(p.rightIndent - p.rightOverflow < 0 ? 0 : p.rightIndent - p.rightOverflow);
}

// ---- handlers ----------------------------------------------------------------------

int hAttribute(TokenCode code) {
    struct Bit {
        TokenCode on, off;
        uint8_t which, bit;
    };
    static const Bit bits[] = {{TOKEN_BOLD_ON, TOKEN_BOLD_OFF, 0, 0x01},
                               {TOKEN_ITALIC_ON, TOKEN_ITALIC_OFF, 0, 0x02},
                               {TOKEN_UNDERLINE_ON, TOKEN_UNDERLINE_OFF, 0, 0x04},
                               {TOKEN_OUTLINE_ON, TOKEN_OUTLINE_OFF, 0, 0x08},
                               {TOKEN_SHADOW_ON, TOKEN_SHADOW_OFF, 0, 0x10},
                               {TOKEN_STRIKE_OUT_ON, TOKEN_STRIKE_OUT_OFF, 1, 0x80},
                               {TOKEN_DOUBLE_UNDERLINE_ON, TOKEN_DOUBLE_UNDERLINE_OFF, 2, 0x02}};
    CharacterState& c = writer.chr;
    for (const Bit& b : bits) {
        if (code != b.on && code != b.off) continue;
        uint8_t& byte = b.which == 0 ? c.a : b.which == 1 ? c.b : c.c;
        byte = code == b.on ? static_cast<uint8_t>(byte | b.bit) : static_cast<uint8_t>(byte & ~b.bit);
    }
    c.formatChanged = true;
    return 0;
}

int hOffset(TokenCode code) {
    writer.chr.offset = code == TOKEN_SUPERSCRIPT_ON ? 4 : code == TOKEN_SUBSCRIPT_ON ? -4 : 0;
    writer.chr.formatChanged = true;
    return 0;
}

int hCodePageChar(TokenCode) {
    const int page = readDecimalField();
    const int ch = readHexField();
    if (page < 0 || ch < 0) return 0;
    int c = convertCodePageChar(page, MAC_CODE_PAGE, ch);
    if (c <= 0) c = '_';
    putTextChar(c & 0xFF, true);
    skipToRecordEnd();
    skipFallbackChar();
    docStream.autoSkip = false;
    return 0;
}

void putConverted(int from, int v) {
    int c = convertCodePageChar(from, MAC_CODE_PAGE, v);
    if (c <= 0) c = '_';
    putTextChar(c & 0xFF, true);
}

int hSystemChars(TokenCode) {
    for (int v = readHexField(); v >= 0; v = readHexField()) putConverted(getSystemCodePage(), v & 0xFF);
    return 0;
}

int hPcChar(TokenCode) {
    const int v = readHexField();
    if (v >= 0) putConverted(PC_CODE_PAGE, v & 0xFF);
    return 0;
}

int hColour(TokenCode code) {
    if (code == TOKEN_DEFAULT_COLOUR) {
        writer.chr.colour = 0;
    } else {
        readHexField();
        const int r = readDecimalField(), g = readDecimalField(), b = readDecimalField();
        writer.chr.colour = COLOUR_INDEX[(r >= 127) * 4 + (g >= 127) * 2 + (b >= 127)];
    }
    writer.chr.formatChanged = true;
    return 0;
}

int hTab(TokenCode) {
    skipRestOfRecord();
    docStream.autoSkip = false;
    putTab();
    return 0;
}

int hHyphen(TokenCode code) {
    if (code == TOKEN_HYPHEN || code == TOKEN_HYPHEN_AT_LINE_END || code == TOKEN_HYPHEN_AT_PAGE_END)
        putTextChar('-', false);
    else
        putTextChar(CODE_SPECIAL_HYPHEN, false);
    return 0;
}

int hFont(TokenCode) {
    readDecimalField();
    readDecimalField();
    int pitch = readDecimalField();
    readDecimalField();
    int size = readDecimalField();
    char name[FONT_NAME_MAX + 1];
    const int stop = readTextField(name, FONT_NAME_MAX);
    if (stop == DOC_RS) ungetByte(DOC_RS);
    if (pitch <= 0) pitch = 10;
    CharacterState& c = writer.chr;
    c.font = fontNumberFor(name, std::strlen(name));
    if (size <= 0) size = 120 / pitch * 20;
    c.size = clamp16(size);
    c.formatChanged = true;
    c.fontGiven = true;
    return 0;
}

int hHardReturn(TokenCode) {
    endParagraph();
    return 0;
}

int hSoftSpace(TokenCode) {
    if (writer.lastChar != ' ' && writer.lastChar != 13 && writer.lastChar != 9) putTextChar(' ', false);
    writer.par.softSpace = true;
    return 0;
}

int hCase(TokenCode code) {
    applyCaseToken(code);
    return 0;
}

int hMeasure(TokenCode code) {
    measureIndents(code);
    return 0;
}

int hIndentRecord(TokenCode code) {
    ParagraphState& p = writer.par;
    if (p.measured) {
        const int first = readDecimalField(), second = readDecimalField();
        const int v = second >= 0 ? second : first >= 0 ? first : 0;
        if (v != 0) p.rightIndent = clamp16(v);
        dropRightOverflow();
    } else {
        measureIndents(code);
    }
    skipRestOfRecord();
    acceptToken(TOKEN_MARGINS);
    docStream.autoSkip = false;
    return 0;
}

int hAlignment(TokenCode code) {
    ParagraphState& p = writer.par;
    if (code == TOKEN_PARAGRAPH_CENTRED) p.alignment = 2;
    if (code == TOKEN_PARAGRAPH_RIGHT_ALIGNED) p.alignment = 3;
    if (code == TOKEN_JUSTIFICATION_OFF) p.alignment = p.baseAlignment = 0;
    if (code == TOKEN_JUSTIFICATION_ON) p.alignment = p.baseAlignment = 1;
    p.rulerChanged = true;
    return 0;
}

int hOneLine(TokenCode code) {
    ParagraphState& p = writer.par;
    const int v = readDecimalField();
    const bool centre = code == TOKEN_CENTRE;
    if ((centre && v == 1) || (!centre && v != 10)) {
        putTab();
        return 0;
    }
    if (centre && v != 0) return 0;
    const int16_t want = centre ? 2 : 3;
    if (p.alignment != want) {
        p.alignment = want;
        p.oneLine = true;
        p.rulerChanged = true;
    }
    return 0;
}

int hTabStops(TokenCode code) {
    readTabStopRecords(code);
    docStream.autoSkip = false;
    ParagraphState& p = writer.par;
    const TabStopTable& t = docStream.tabStops;
    p.tabCount = t.count < STYLE_TABS ? t.count : STYLE_TABS;
    for (uint16_t i = 0; i < p.tabCount; ++i) {
        p.tabs[i].position = clamp16(int32_t(t.positions[i]) - p.leftMargin);
        p.tabs[i].kind = t.kinds[i];
        p.tabs[i].fill = t.fills[i];
    }
    p.rulerChanged = true;
    return 0;
}

int hSpacingTwips(TokenCode) {
    ParagraphState& p = writer.par;
    const int v = readDecimalField();
    if (v > 0) {
        p.spacingMode = 1;
        p.spacing = static_cast<int16_t>(v < SPACING_MAX ? v : SPACING_MAX);
    } else if (v == 0) {
        p.spacingMode = 0;
    }
    p.rulerChanged = true;
    return 0;
}

int hSpacingLines(TokenCode) {
    ParagraphState& p = writer.par;
    readDecimalField();
    const int n = readDecimalField();
    int t = readDecimalField();
    p.spacingMode = 0;
    if (t < 0) t = n > 0 ? n * 160 : 320;
    p.spacing = clamp16((n + 1) / 2 * 80 + (t < SPACING_MAX ? t : SPACING_MAX));
    p.rulerChanged = true;
    return 0;
}

int hMargins(TokenCode) {
    if (writer.applyingStyle) return 0;
    ParagraphState& p = writer.par;
    readDecimalField();
    readDecimalField();
    const int leftColumns = readDecimalField(), rightColumns = readDecimalField();
    int left = readDecimalField(), right = readDecimalField();
    if (right < 0) right = (rightColumns < 0 ? 0 : rightColumns) * TWIPS_PER_COLUMN;
    if (right < writer.pageWidth) {
        p.rightWidth = clamp16(writer.pageWidth - right);
        p.rightOverflow = 0;
    } else {
        p.rightWidth = 0;
        p.rightOverflow = clamp16(right - writer.pageWidth);
    }
    if (left < 0) left = (leftColumns < 0 ? 0 : leftColumns) * TWIPS_PER_COLUMN;
    p.leftMargin = clamp16(left);
    p.rulerChanged = true;
    return 0;
}

int hColumnSetting(TokenCode) {
    const int flags = readHexField();
    const int n = readDecimalField();
    if (flags >= 0 && (flags & 0x100)) {
        writer.columnTab = true;
        writer.columnTabCount = clamp16(n);
        writer.currentColumn = 1;
    } else if (n >= 1) {
        // One byte holds the count in the page setup.
        writer.pendingColumns = static_cast<int16_t>(n > 255 ? 255 : n);
    }
    return 0;
}

int hColumnApply(TokenCode) {
    if (!writer.columnTab && writer.noTextYet) {
        writer.columns = writer.pendingColumns;
        writer.columnsOn = true;
    }
    return 0;
}

int hColumnEnd(TokenCode) {
    if (writer.columnTab) {
        if (writer.lastChar != 13) endParagraph();
        writer.columnTab = false;
    } else if (writer.columnsOn) {
        endParagraph();
    }
    return 0;
}

int hColumnBreak(TokenCode) {
    if (writer.columnTab) {
        if (writer.currentColumn < writer.columnTabCount) {
            ++writer.currentColumn;
            putTab();
        } else {
            writer.currentColumn = 1;
            endParagraph();
        }
    } else if (writer.columnsOn) {
        endParagraph();
        closeTextPart();
        openTextPart();
        setPartTag(writer.part, partTag(writer.part) | TAG_COLUMN_BREAK);
    }
    return 0;
}

int hStyleDefinition(TokenCode) {
    readStyleDefinition();
    docStream.autoSkip = false;
    return 0;
}

// Name and identifier of a style record.
int readStyleHeader(char* name) {
    const int stop = readTextField(name, STYLE_NAME_MAX);
    if (stop == DOC_RS) ungetByte(DOC_RS);
    return readDecimalField();
}

int hStyleOn(TokenCode) {
    char name[STYLE_NAME_MAX + 1];
    const int id = readStyleHeader(name);
    bool found = false;
    applyStyleById(static_cast<uint16_t>(id < 0 ? 0 : id), true, &found);
    skipRestOfRecord();
    docStream.autoSkip = false;
    writer.applyingStyle = true;
    char buffer[4];
    TokenCode code = readNextTokenCode(buffer);
    for (; code != NO_TOKEN && code != TOKEN_END_OF_STYLE_USE; code = readNextTokenCode(buffer)) {
        if (found && isStyleToken(code))
            skipRestOfRecord();
        else
            dispatchToken(code, buffer);
    }
    if (code == NO_TOKEN) fatalExit(EXIT_INPUT_ENDED);  // recorded: the style use was cut
    writer.applyingStyle = false;
    writer.par.rulerChanged = true;
    writer.chr.formatChanged = true;
    return 0;
}

int hStyleOff(TokenCode) {
    char name[STYLE_NAME_MAX + 1];
    const int id = readStyleHeader(name);
    applyStyleById(static_cast<uint16_t>(id < 0 ? 0 : id), false, nullptr);
    return 0;
}

int hBodyStyle(TokenCode) {
    loadStyleRecord(1, false);
    return 0;
}

int hIgnored(TokenCode) { return 0; }

SortedTokenEntry table[] = {
    {TOKEN_BOLD_ON, hAttribute}, {TOKEN_BOLD_OFF, hAttribute}, {TOKEN_ITALIC_ON, hAttribute},
    {TOKEN_ITALIC_OFF, hAttribute}, {TOKEN_UNDERLINE_ON, hAttribute}, {TOKEN_UNDERLINE_OFF, hAttribute},
    {TOKEN_OUTLINE_ON, hAttribute}, {TOKEN_OUTLINE_OFF, hAttribute}, {TOKEN_SHADOW_ON, hAttribute},
    {TOKEN_SHADOW_OFF, hAttribute}, {TOKEN_STRIKE_OUT_ON, hAttribute}, {TOKEN_STRIKE_OUT_OFF, hAttribute},
    {TOKEN_DOUBLE_UNDERLINE_ON, hAttribute}, {TOKEN_DOUBLE_UNDERLINE_OFF, hAttribute},
    {TOKEN_SUPERSCRIPT_ON, hOffset}, {TOKEN_SUBSCRIPT_ON, hOffset}, {TOKEN_SUPERSCRIPT_OFF, hOffset},
    {TOKEN_SUBSCRIPT_OFF, hOffset},
    {TOKEN_EXTENDED_CHARACTER, hCodePageChar}, {TOKEN_PC_CHARACTERS, hSystemChars},
    {TOKEN_FALLBACK_CHARACTER, hPcChar},
    {TOKEN_DEFAULT_COLOUR, hColour}, {TOKEN_COLOUR, hColour},
    {TOKEN_TAB, hTab}, {TOKEN_DECIMAL_TAB, hTab},
    {TOKEN_HYPHEN, hHyphen}, {TOKEN_HYPHEN_AT_LINE_END, hHyphen}, {TOKEN_HYPHEN_AT_PAGE_END, hHyphen},
    {TOKEN_SOFT_HYPHEN, hHyphen}, {TOKEN_SOFT_HYPHEN_AT_LINE_END, hHyphen}, {TOKEN_SOFT_HYPHEN_AT_PAGE_END, hHyphen},
    {TOKEN_FONT, hFont},
    {TOKEN_HARD_NEW_LINE, hHardReturn}, {TOKEN_SOFT_NEW_LINE, hSoftSpace},
    {TOKEN_LOWER_CASE_ON, hCase}, {TOKEN_LOWER_CASE_OFF, hCase}, {TOKEN_UPPER_CASE_ON, hCase},
    {TOKEN_UPPER_CASE_OFF, hCase},
    {TOKEN_INDENT_TO_TAB_STOP, hMeasure}, {TOKEN_INDENT_BOTH_SIDES, hMeasure}, {TOKEN_PARAGRAPH_INDENTS, hMeasure},
    {TOKEN_MARGIN_RELEASE, hMeasure}, {TOKEN_INDENT_RESET, hMeasure},
    {TOKEN_RIGHT_INDENT, hIndentRecord},
    {TOKEN_PARAGRAPH_CENTRED, hAlignment}, {TOKEN_PARAGRAPH_RIGHT_ALIGNED, hAlignment},
    {TOKEN_JUSTIFICATION_OFF, hAlignment}, {TOKEN_JUSTIFICATION_ON, hAlignment},
    {TOKEN_CENTRE, hOneLine}, {TOKEN_FLUSH_RIGHT, hOneLine},
    {TOKEN_EXTENDED_TAB_MAP, hTabStops},
    {TOKEN_LINE_SPACING, hSpacingLines}, {TOKEN_LINE_HEIGHT_IN_TWIPS, hSpacingTwips},
    {TOKEN_COLUMN_DEFINITION, hColumnSetting}, {TOKEN_COLUMNS_ON, hColumnApply}, {TOKEN_COLUMNS_OFF, hColumnEnd},
    {TOKEN_COLUMN_BREAK_NEXT_CELL, hColumnBreak}, {TOKEN_SECOND_COLUMN_BREAK_NEXT_CELL, hColumnBreak},
    {TOKEN_HARD_PAGE_BREAK, handlePageBreak}, {TOKEN_SECTION_BREAK, handlePartBreak},
    {TOKEN_PAGE_NUMBERING, handlePageSetup},
    {TOKEN_MARGINS, hMargins},
    {TOKEN_STYLE_DEFINITION, hStyleDefinition}, {TOKEN_STYLE_USE, hStyleOn}, {TOKEN_BODY_STYLE, hBodyStyle},
    {TOKEN_STYLE_OFF, hStyleOff},
    {TOKEN_NOTE_START, handleNoteStart}, {TOKEN_NOTE_END, handleNoteEnd},
    {TOKEN_PAGE_NUMBER_FIELD, handlePageNumberField}, {TOKEN_DATE_TIME_FIELD, handleDateTimeField},
    {TOKEN_HEADER_START, handleHeaderFooterStart}, {TOKEN_FOOTER_START, handleHeaderFooterStart},
    {TOKEN_HEADER_FOOTER_END, handleHeaderFooterEnd},
    {TOKEN_INLINE_PICT_PICTURE, handleFrameWithData}, {TOKEN_PICTURE_FRAME, handleFrame},
    {TOKEN_PICTURE, handleEmbeddedPicture},
    {TOKEN_SOFT_PAGE_BREAK, hIgnored}, {TOKEN_SECOND_PARAGRAPH_END, hIgnored}, {TOKEN_LINE_BREAK, hIgnored},
    {TOKEN_END_OF_STYLE_DEFINITION, hIgnored}, {TOKEN_END_OF_STYLE_USE, hIgnored},
    {TOKEN_DOCUMENT_IDENTIFICATION, hIgnored}, {TOKEN_NO_BREAK_SPACE, hIgnored}, {TOKEN_HARD_SPACE, hIgnored},
    {TOKEN_SECOND_NOTE_START, hIgnored}, {TOKEN_SECOND_NOTE_END, hIgnored},
};
static_assert(sizeof table / sizeof table[0] == 86);
SortedTokenTable sortedTable = {table, sizeof table / sizeof table[0]};

const SortedTokenEntry* findEntry(TokenCode code) {
    SortedTokenEntry key{code, nullptr};
    return static_cast<const SortedTokenEntry*>(
        std::bsearch(&key, table, sortedTable.count, sizeof(SortedTokenEntry), compareTokenEntries));
}

// ---- style records ------------------------------------------------------------------

void putRecordWord(WriteNowStyleRecord& r, size_t at, uint16_t v) { storeWord(v, r.bytes + at, 0); }
uint16_t recordWord(const WriteNowStyleRecord& r, size_t at) { return loadWord(r.bytes + at, 0); }

void writeStyleFileRecord(uint16_t record, const WriteNowStyleRecord& r) {
    if (seekFile(writer.styleFile, static_cast<int32_t>(record * STYLE_RECORD_SIZE), 0) < 0)
        endWriteNowRun(EXIT_WRITE_ERROR);
    const int32_t n = writeFile(writer.styleFile, r.bytes, STYLE_RECORD_SIZE);
    if (n < 0 || static_cast<size_t>(n) < STYLE_RECORD_SIZE) endWriteNowRun(EXIT_WRITE_ERROR);
}

}  // namespace

bool readStyleFileRecord(uint16_t record, WriteNowStyleRecord& out) {
    std::memset(out.bytes, 0, sizeof out.bytes);
    if (seekFile(writer.styleFile, static_cast<int32_t>(record * STYLE_RECORD_SIZE), 0) < 0) fatalExit(EXIT_READ_ERROR);
    const int32_t n = readFile(writer.styleFile, out.bytes, STYLE_RECORD_SIZE);
    if (n < 0) fatalExit(EXIT_READ_ERROR);
    return static_cast<size_t>(n) == STYLE_RECORD_SIZE;
}

void initWriteNowState() {
    writer = WriterState{};
    writer.current = &writer.scratch;
    auto* geneva = static_cast<WriteNowFontNode*>(allocOrEnd(sizeof(WriteNowFontNode) + 6));
    std::memcpy(geneva->name, "Geneva", 7);
    geneva->length = 6;
    writer.fonts = writer.fontsTail = geneva;
    writer.fontHash = static_cast<WriteNowFontNode**>(allocOrEnd(FONT_HASH_SIZE * sizeof(WriteNowFontNode*)));
    docStream.twipsTabMode = 1;
    WriterRoutines routines;
    routines.putDocumentChar = putDocumentChar;
    routines.routeOutputChar = routeOutputChar;
    routines.routeUnputChar = routeUnputChar;
    installWriterRoutines(routines);
    useSortedTokenTable(&sortedTable);
    writer.styleIds = writer.styleIdsTail = static_cast<StyleIdNode*>(allocOrEnd(sizeof(StyleIdNode)));
    writer.styleIds->identifier = 0;
    writer.styleIds->record = 1;
}

namespace {
uint32_t nameHash(const char* name, size_t length) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(name[i])) * 16777619u;
    return h % FONT_HASH_SIZE;
}
}  // namespace

uint16_t fontNumberFor(const char* name, size_t length) {
    if (length == 0) return 0;
    const uint32_t h = nameHash(name, length);
    for (WriteNowFontNode* f = writer.fontHash[h]; f != nullptr; f = f->hashNext)
        if (f->length == length && std::memcmp(f->name, name, length) == 0) return f->number;
    if (length == 6 && std::memcmp(name, "Geneva", 6) == 0) return 0;
    // Font numbers are 16-bit: past the last one new names take font 0.
    if (writer.nextFont > FONT_NUMBER_LIMIT) return 0;
    auto* f = static_cast<WriteNowFontNode*>(allocOrEnd(sizeof(WriteNowFontNode) + length));
    f->number = writer.nextFont++;
    f->length = static_cast<uint8_t>(length);
    std::memcpy(f->name, name, length);
    f->name[length] = 0;
    writer.fontsTail->next = f;
    writer.fontsTail = f;
    f->hashNext = writer.fontHash[h];
    writer.fontHash[h] = f;
    return f->number;
}

void putTab() { putTextChar(9, false); }

void startTextOutput() {
    openTextPart();
    emitPendingFormats();
    noteFirstTextPosition();
}

void putTextChar(int c, bool escape) {
    ParagraphState& p = writer.par;
    if (!p.firstMeasured) measureIndents(0);
    startTextOutput();
    if (escape && c >= CODE_ESCAPE) {
        routeOutputChar(CODE_ESCAPE);
        routeOutputChar(c - CODE_ESCAPE);
    } else {
        routeOutputChar(c);
    }
    writer.lastChar = c;
    writer.noTextYet = false;
    p.textWritten = true;
}

void endParagraph() {
    ParagraphState& p = writer.par;
    openTextPart();
    noteFirstTextPosition();
    routeOutputChar(0x0D);
    writer.lastChar = 13;
    p.measured = p.firstMeasured = p.textWritten = p.softSpace = false;
    if (p.oneLine) {
        p.alignment = p.baseAlignment != 0 ? 1 : 0;
        p.oneLine = false;
        p.rulerChanged = true;
    }
    if (p.firstIndent != 0 || p.leftIndent != 0 || p.rightIndent != 0) {
        p.firstIndent = p.leftIndent = p.rightIndent = 0;
        p.rulerChanged = true;
    }
}

void writeRuler(bool inText) {
    const ParagraphState& p = writer.par;
    auto put = [inText](uint8_t b) { inText ? putEscapedByte(b) : (void)routeOutputChar(b); };
    auto word = [&put](int32_t v) {
        const uint16_t w = static_cast<uint16_t>(clamp16(v));
        put(static_cast<uint8_t>(w >> 8));
        put(static_cast<uint8_t>(w));
    };
    put(static_cast<uint8_t>(p.styleNumber));
    put(0);
    const int32_t right = p.leftIndent > 0 ? p.rightWidth + p.rightIndent - p.leftIndent : p.rightWidth + p.rightIndent;
    word((p.leftMargin + p.leftIndent) / 20);
    word(right / 20);
    word((p.leftMargin + p.firstIndent) / 20);
    word(p.spacing / 20);
    for (int k = 0; k < 6; ++k) routeOutputChar(0);
    put(static_cast<uint8_t>((p.spacingMode & 1) << 7 | (p.alignment & 0x7F)));
    routeOutputChar(0);
    for (uint16_t i = 0; i < p.tabCount; ++i) word(static_cast<int16_t>(tabValue(p.tabs[i])));
}

void writeFormatBody(bool inText) {
    const CharacterState& c = writer.chr;
    auto put = [inText](uint8_t b) { inText ? putEscapedByte(b) : (void)routeOutputChar(b); };
    int32_t size = c.size;
    if (writer.par.spacing > 0 && writer.par.spacing < size) size = writer.par.spacing;
    const uint16_t font = c.font, points = static_cast<uint16_t>(size / 20), offset = static_cast<uint16_t>(c.offset);
    put(static_cast<uint8_t>(font >> 8));
    put(static_cast<uint8_t>(font));
    put(static_cast<uint8_t>(points >> 8));
    put(static_cast<uint8_t>(points));
    put(c.a);
    put(c.b);
    put(c.c);
    put(c.colour);
    put(static_cast<uint8_t>(offset >> 8));
    put(static_cast<uint8_t>(offset));
    for (uint8_t b : {0, 0, 1, 0}) routeOutputChar(b);
}

void emitPendingFormats() {
    ParagraphState& p = writer.par;
    CharacterState& c = writer.chr;
    if (p.rulerChanged) {
        putCodeAndFlush(CODE_RULER);
        writeRuler(true);
        routeOutputChar(CODE_END);
        p.rulerChanged = false;
    }
    if (c.formatChanged) {
        putCodeAndFlush(CODE_FORMAT);
        writeFormatBody(true);
        routeOutputChar(CODE_END);
        c.formatChanged = false;
    }
}

void measureIndents(TokenCode code) {
    ParagraphState& p = writer.par;
    if (p.textWritten && code == TOKEN_PARAGRAPH_INDENTS) {
        if (!p.softSpace) putTab();
        return;
    }
    if (p.measured || (p.styleIndents && code != TOKEN_PARAGRAPH_INDENTS)) return;
    int16_t first = 0, left = 0, right = 0;
    docStream.lineMeasureReset = false;
    if (measureLineAheadTwips(p.leftMargin, &first, &left, &right, code) < 0) endWriteNowRun(EXIT_NO_MEMORY);
    if (first != 0 || left != 0 || right != 0) {
        right = static_cast<int16_t>(right - p.rightOverflow < 0 ? 0 : right - p.rightOverflow);
        if (docStream.lineMeasureReset) {
            p.firstIndent = first;
            p.leftIndent = left;
            p.rightIndent = right;
        } else {
            p.firstIndent = clamp16(p.firstIndent + first);
            p.leftIndent = clamp16(p.leftIndent + left);
            p.rightIndent = clamp16(p.rightIndent + right);
        }
    }
    p.measured = p.rulerChanged = p.firstMeasured = true;
}

// ---- styles -------------------------------------------------------------------------

void writeDefaultStyle(uint16_t k) {
    WriteNowStyleRecord r = {};
    const bool note = k >= 5;
    putRecordWord(r, rec::NUMBER, k);
    const uint16_t indent = note ? 0 : 1440;
    putRecordWord(r, rec::LEFT, indent);
    putRecordWord(r, rec::RIGHT, indent);
    putRecordWord(r, rec::FIRST, indent);
    putRecordWord(r, rec::SPACING, note ? 0 : 320);
    putRecordWord(r, rec::SIZE, k == 4 || k == 6 ? 200 : k == 5 ? 180 : 240);
    if (!note) {
        putRecordWord(r, rec::TAB_COUNT, 3);
        const uint16_t stops[3] = {2160, 2880, 8640};
        for (int i = 0; i < 3; ++i) {
            putRecordWord(r, rec::TABS + 4 * i, stops[i]);
            r.bytes[rec::TABS + 4 * i + 2] = 'N';
        }
    }
    r.bytes[rec::BUILT_IN] = 1;
    writeStyleFileRecord(k, r);
}

void makeStyleNameUnique(char* name) {
    bool builtIn = name[0] == 0;
    for (const char* b : BUILT_IN_STYLE_NAMES) builtIn = builtIn || std::strcmp(b, name) == 0;
    if (!builtIn) return;
    if (writer.uniqueCounter < 99) ++writer.uniqueCounter;
    name[STYLE_SUFFIX_CUT] = 0;
    const size_t n = std::strlen(name);
    name[n] = ' ';
    name[n + 1] = static_cast<char>('0' + writer.uniqueCounter / 10);
    name[n + 2] = static_cast<char>('0' + writer.uniqueCounter % 10);
    name[n + 3] = 0;
}

void readStyleDefinition() {
    resetDefinitionState();
    char name[STYLE_NAME_MAX + 1];
    const int id = readStyleHeader(name);
    makeStyleNameUnique(name);
    skipRestOfRecord();
    char buffer[4];
    TokenCode code = readNextTokenCode(buffer);
    for (; code != NO_TOKEN && code != TOKEN_END_OF_STYLE_DEFINITION; code = readNextTokenCode(buffer)) {
        if (!isStyleToken(code) || findEntry(code) == nullptr) {
            skipRestOfRecord();
            continue;
        }
        if (code == TOKEN_PARAGRAPH_INDENTS) writer.par.styleIndents = true;
        dispatchToken(code, buffer);
    }
    if (code == NO_TOKEN) fatalExit(EXIT_INPUT_ENDED);  // recorded: the definition was cut
    skipRestOfRecord();
    storeStyleRecord(static_cast<uint16_t>(id < 0 ? 0 : id), name);
    resetDefinitionState();
}

void storeStyleRecord(uint16_t identifier, const char* name) {
    if (writer.styleCount >= STYLE_RECORDS_MAX) return;
    const uint16_t record = writer.styleCount++;
    const ParagraphState& p = writer.par;
    const CharacterState& c = writer.chr;
    WriteNowStyleRecord r = {};
    putRecordWord(r, rec::NUMBER, record);
    putRecordWord(r, rec::IDENTIFIER, identifier);
    putRecordWord(r, rec::FONT_GIVEN, c.fontGiven);
    putRecordWord(r, rec::FONT, c.font);
    putRecordWord(r, rec::SIZE, static_cast<uint16_t>(c.size));
    putRecordWord(r, rec::COLOUR, c.colour);
    putRecordWord(r, rec::OFFSET, static_cast<uint16_t>(c.offset));
    r.bytes[rec::BITS] = c.c;
    r.bytes[rec::BITS + 1] = c.b;
    r.bytes[rec::BITS + 2] = c.a;
    putRecordWord(r, rec::LEFT, static_cast<uint16_t>(p.leftIndent));
    putRecordWord(r, rec::RIGHT, static_cast<uint16_t>(p.rightIndent));
    putRecordWord(r, rec::FIRST, static_cast<uint16_t>(p.firstIndent));
    putRecordWord(r, rec::SPACING, static_cast<uint16_t>(p.spacing));
    putRecordWord(r, rec::MODE, static_cast<uint16_t>(p.spacingMode));
    putRecordWord(r, rec::ALIGNMENT, static_cast<uint16_t>(p.alignment));
    putRecordWord(r, rec::TAB_COUNT, p.tabCount);
    std::strncpy(reinterpret_cast<char*>(r.bytes + rec::NAME), name, STYLE_NAME_MAX);
    for (uint16_t i = 0; i < p.tabCount; ++i) {
        putRecordWord(r, rec::TABS + 4 * i, static_cast<uint16_t>(p.tabs[i].position));
        r.bytes[rec::TABS + 4 * i + 2] = p.tabs[i].kind;
        r.bytes[rec::TABS + 4 * i + 3] = p.tabs[i].fill;
    }
    r.bytes[rec::STYLE_INDENTS] = p.styleIndents;
    writeStyleFileRecord(record, r);
    auto* node = static_cast<StyleIdNode*>(allocOrEnd(sizeof(StyleIdNode)));
    node->identifier = identifier;
    node->record = record;
    writer.styleIdsTail->next = node;
    writer.styleIdsTail = node;
}

void applyStyleById(uint16_t identifier, bool add, bool* found) {
    uint16_t record = 1;
    bool hit = false;
    for (const StyleIdNode* n = writer.styleIds; n != nullptr; n = n->next) {
        if (n->identifier == identifier) {
            record = n->record;
            hit = true;
            break;
        }
    }
    if (found != nullptr) *found = hit;
    loadStyleRecord(record, add);
}

void loadStyleRecord(uint16_t record, bool add) {
    WriteNowStyleRecord r;
    if (!readStyleFileRecord(record, r)) return;
    ParagraphState& p = writer.par;
    CharacterState& c = writer.chr;
    p.styleNumber = static_cast<int16_t>(recordWord(r, rec::NUMBER));
    p.alignment = static_cast<int16_t>(recordWord(r, rec::ALIGNMENT));
    p.leftIndent = static_cast<int16_t>(recordWord(r, rec::LEFT));
    p.rightIndent = static_cast<int16_t>(recordWord(r, rec::RIGHT));
    p.firstIndent = static_cast<int16_t>(recordWord(r, rec::FIRST));
    p.spacing = static_cast<int16_t>(recordWord(r, rec::SPACING));
    p.spacingMode = static_cast<int16_t>(recordWord(r, rec::MODE));
    p.styleIndents = r.bytes[rec::STYLE_INDENTS] != 0;
    p.tabCount = recordWord(r, rec::TAB_COUNT);
    if (p.tabCount > STYLE_TABS) p.tabCount = STYLE_TABS;
    for (uint16_t i = 0; i < p.tabCount; ++i) {
        p.tabs[i].position = static_cast<int16_t>(recordWord(r, rec::TABS + 4 * i));
        p.tabs[i].kind = r.bytes[rec::TABS + 4 * i + 2];
        p.tabs[i].fill = r.bytes[rec::TABS + 4 * i + 3];
    }
    if (recordWord(r, rec::FONT_GIVEN) != 0) {
        c.font = recordWord(r, rec::FONT);
        c.size = static_cast<int16_t>(recordWord(r, rec::SIZE));
    }
    c.offset = static_cast<int16_t>(recordWord(r, rec::OFFSET));
    const uint8_t cc = r.bytes[rec::BITS], bb = r.bytes[rec::BITS + 1], aa = r.bytes[rec::BITS + 2];
    if (add) {
        c.a |= aa;
        c.b |= bb;
        c.c |= cc;
    } else {
        c.a &= static_cast<uint8_t>(~aa);
        c.b &= static_cast<uint8_t>(~bb);
        c.c &= static_cast<uint8_t>(~cc);
    }
    c.colour = static_cast<uint8_t>(recordWord(r, rec::COLOUR) & 7);
    p.rulerChanged = true;
    c.formatChanged = true;
}

uint32_t writeStylePart() {
    const uint16_t count = writer.styleCount;
    uint32_t at = writePartHeader(PART_STYLES, 0);
    {
        uint8_t sub[8] = {};
        putBE16(sub + 2, count);
        writeForeign(sub, sizeof sub);
    }
    // Sizes first, for the entries' offsets.
    auto nameOf = [](const WriteNowStyleRecord& r, char* name) {
        std::memcpy(name, r.bytes + rec::NAME, STYLE_NAME_MAX);
        name[STYLE_NAME_MAX] = 0;
        return std::strlen(name);
    };
    auto rulerLength = [](const WriteNowStyleRecord& r) {
        const uint16_t tabs = recordWord(r, rec::TAB_COUNT) > STYLE_TABS ? STYLE_TABS : recordWord(r, rec::TAB_COUNT);
        return 18u + (tabs != 0 ? 2u * tabs : 2u);
    };
    uint32_t record = 8u * count;
    for (uint16_t k = 0; k < count; ++k) {
        WriteNowStyleRecord r;
        readStyleFileRecord(k, r);
        char name[STYLE_NAME_MAX + 1];
        const size_t n = nameOf(r, name);
        uint8_t e[8];
        putBE32(e, k < BUILT_IN_STYLES ? 0x02000000 : 0);
        putBE32(e + 4, record - 8u * k);
        writeForeign(e, sizeof e);
        record += 36 + (n != 0 ? paddedSize(static_cast<uint32_t>(n)) : 0) + 16 + 2 + rulerLength(r);
    }
    for (uint16_t k = 0; k < count; ++k) {
        WriteNowStyleRecord r;
        readStyleFileRecord(k, r);
        char name[STYLE_NAME_MAX + 1];
        const size_t n = nameOf(r, name);
        const uint32_t padded = n != 0 ? paddedSize(static_cast<uint32_t>(n)) : 0;
        uint8_t head[36] = {};
        head[0] = 0x30;
        head[3] = 1;
        putBE32(head + 12, 0xFF807EF0);
        putBE32(head + 16, 0xFF807EF0);
        putBE16(head + 20, 0xF380);
        putBE16(head + 22, 0xF380);
        putBE16(head + 28, n != 0 ? 36 : 0);
        putBE16(head + 30, static_cast<uint16_t>(36 + padded));
        putBE16(head + 32, static_cast<uint16_t>(36 + padded + 16));
        writeForeign(head, sizeof head);
        if (n != 0) {
            uint8_t s[STYLE_NAME_MAX + 4] = {};
            s[0] = static_cast<uint8_t>(n);
            std::memcpy(s + 1, name, n);
            writeForeign(s, padded);
        }
        uint8_t f[16] = {};
        putBE16(f, recordWord(r, rec::FONT));
        putBE16(f + 2, static_cast<uint16_t>(static_cast<int16_t>(recordWord(r, rec::SIZE)) / 20));
        f[4] = r.bytes[rec::BITS + 2];
        f[5] = r.bytes[rec::BITS + 1];
        f[6] = r.bytes[rec::BITS];
        f[7] = static_cast<uint8_t>(recordWord(r, rec::COLOUR));
        putBE16(f + 8, recordWord(r, rec::OFFSET));
        writeForeign(f, sizeof f);
        const uint32_t len = rulerLength(r);
        uint8_t ruler[2 + 18 + 2 * STYLE_TABS] = {};
        putBE16(ruler, static_cast<uint16_t>(len));
        uint8_t* u = ruler + 2;
        u[0] = static_cast<uint8_t>(recordWord(r, rec::NUMBER));
        putBE16(u + 2, static_cast<uint16_t>(static_cast<int16_t>(recordWord(r, rec::LEFT)) / 20));
        putBE16(u + 4, static_cast<uint16_t>(static_cast<int16_t>(recordWord(r, rec::RIGHT)) / 20));
        putBE16(u + 6, static_cast<uint16_t>(static_cast<int16_t>(recordWord(r, rec::FIRST)) / 20));
        putBE16(u + 8, static_cast<uint16_t>(static_cast<int16_t>(recordWord(r, rec::SPACING)) / 20));
        u[16] = static_cast<uint8_t>((recordWord(r, rec::MODE) & 1) << 7 | (recordWord(r, rec::ALIGNMENT) & 0x7F));
        const uint16_t tabs = static_cast<uint16_t>((len - 18) / 2);
        if (recordWord(r, rec::TAB_COUNT) != 0)
            for (uint16_t i = 0; i < tabs; ++i) {
                TabStop t{static_cast<int16_t>(recordWord(r, rec::TABS + 4 * i)), r.bytes[rec::TABS + 4 * i + 2], 0};
                putBE16(u + 18 + 2 * i, tabValue(t));
            }
        writeForeign(ruler, 2 + len);
    }
    patchPartLength(at);
    return at;
}

}  // namespace writenow
