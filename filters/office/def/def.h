// The DEF (Document Exchange Format) writer: a document intermediate, read in
// one pass, into DEF text. Every formatting command is '$', '(', two capitals,
// parameters and ')'; special characters become numbered DEF characters (a
// code-page file in the current directory may renumber them); header, footer
// and footnote definitions are collected in a queue and written after the text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

namespace def {

constexpr const char* FORMAT_NAME = "Document Exchange Format - DEF converter";
constexpr const char* CODE_PAGE_FILE = "qrncode.pge";
constexpr uint32_t CODE_PAGE_FILE_MAX = 65536;  // the part of the code-page file read
constexpr uint32_t STREAM_BUFFER = 8192;
constexpr uint32_t QUEUE_BUFFER = 1000;         // the definition queue's area; it spills
constexpr int TAKE_BACK_MAX = 1024;             // how far an indent insertion reaches back
constexpr int TAB_STOPS_MAX = 20;
constexpr int COLUMNS_MAX = 10;                 // with bit 0x02 of the column definition
constexpr int COLUMNS_MAX_PLAIN = 6;            // without it
constexpr int FONT_NAME_MAX = 80;
constexpr uint16_t UNMAPPED_CHARACTER = 95;
constexpr int END_OF_FILE = 0x1A;
constexpr int COMMAND_ROWS = 60;
constexpr int FONT_ROWS = 35;
constexpr int FONT_NAMES = 5;

// Attribute bits.
constexpr uint16_t ATTR_BOLD = 0x1, ATTR_UNDERLINE = 0x2, ATTR_X = 0x4, ATTR_Y = 0x8, ATTR_V = 0x40,
                   ATTR_F = 0x80, ATTR_ITALIC = 0x200, ATTR_DOUBLE = 0x400, ATTR_S = 0x800;
// Mode bits.
constexpr uint16_t MODE_CENTRE = 0x1, MODE_FLUSH_RIGHT = 0x2, MODE_JUSTIFY = 0x4, MODE_INDENT = 0x8,
                   MODE_COLUMNS = 0x10;
// Header and footer kinds, in the order of their switch-offs at the end.
constexpr int HEADER_KINDS = 6;
inline constexpr const char* HEADER_KIND_WORDS[HEADER_KINDS] = {"HB", "HO", "HE", "FB", "FO", "FE"};

// A handler gets (29, code); a non-zero result goes to the fatal exit.
using DefHandler = int (*)(int argument, TokenCode code);

struct DefCommandRow {
    const char* word;  // the DEF word of the row, null where it has none
    TokenCode code;
    DefHandler handler;
};
extern const DefCommandRow defCommandTable[COMMAND_ROWS];

struct DefFontRow {
    const char* names[FONT_NAMES];  // the first is written; null: unused
};
extern const DefFontRow DefFontTable[FONT_ROWS];

// The built-in DEF character numbers by character code.
extern const uint16_t DefCharTable[256];

// The definition queue: a virtual-buffer queue, created at the first definition.
struct DefHeaderQueue {
    int buffer = -1;
    uint64_t bytes = 0;  // pushed and not taken back
};

struct DefTabStop {
    uint16_t position;  // column
    uint8_t kind;       // 'L', 'C', 'R', 'D'
};

// What a definition saves of the text around it.
struct DefContext {
    int16_t leftMargin = 0, rightMargin = 0;
    bool pendingSB = false, pendingSC = false, pendingIndent = false, pendingSkip = false, pendingInsert = false;
    bool lineHasText = false;
    int lastByte = -1;
    int64_t column10 = 0;
};

struct DefWriterState {
    bool variant1 = false;
    int foreign = -1, intermediate = -1;
    // Layout, columns in tenths of an inch; 16-bit values, as the numbers written.
    int16_t leftMargin = 1, rightMargin = 78, pageWidth = 85, pageLength = 110, topMargin = 1;
    int16_t pitch = 33;
    int16_t columnWidth10 = 8;
    int64_t column10 = 10;
    // Indent shifts from margin changes and the indents of indent records, 1/240 inch.
    int16_t shiftLeft = 0, shiftRight = 0, shiftFirst = 0;
    int16_t indentLeft = 0, indentRight = 0, indentFirst = 0;
    int32_t extraStarts = 0;
    bool pendingSB = true, pendingSC = true, pendingIndent = false, pendingSkip = false, pendingInsert = false;
    bool centreEnded = false, flushEnded = false, justifyEnded = false;
    bool lineHasText = false;
    uint16_t modes = 0;
    uint16_t attributes = 0;
    int32_t underlineStyle = 0;
    DefTabStop tabs[TAB_STOPS_MAX] = {};
    int tabCount = 0;
    int tabIndex = 0;
    int columnCount = 1, columnNumber = 1;
    // Definitions.
    DefHeaderQueue queue;
    bool routing = false;
    int definitionCounter = 0;
    int nesting = 0;          // definition starts met inside a definition
    uint64_t definitionStart = 0;  // queue bytes before the current definition's content
    DefContext saved;
    int32_t noteNumber = 0;   // of the footnote being collected
    uint8_t kindsUsed = 0;    // bit i: HEADER_KIND_WORDS[i] was switched on
    // Special characters.
    uint16_t charTable[256] = {};
    bool charTableRead = false;
    int lastByte = -1;
};

extern DefWriterState defWriter;

void resetDefWriterState();

// The output byte routine (queue while a definition is collected, else the
// stream and its count) and its take-back (-1 when nothing can be taken back).
int putDefByte(int byte);
int takeBackDefByte();

void writeDefText(const char* text);
void openDefCommand(const char* word);
void closeDefCommand();
void writeDefCommand(const char* word);
// 16 bits without sign: a negative value as 65536 + value.
void writeDefNumber(int32_t value);
// A command with numbers: $(word n1,n2,...).
void writeDefCommandNumbers(const char* word, const int32_t* values, int count);

// The pending commands before text.
void flushDefPending();
// One text byte ('$' as $(SA)) after the pending commands.
void writeDefTextByte(int byte);

// The DEF word for underline on (on) or off, by style and variant.
const char* underlineWord(int32_t style, bool variant1, bool on);
// The first name of the font row the name matches, ignoring case and blanks; null: none.
const char* matchDefFont(const char* name);
// Parses a code-page file's text into the table.
void parseCodePage(const uint8_t* text, size_t size, uint16_t* table);
// The DEF number of a character code.
uint16_t defCharNumber(uint32_t code);

// The handlers by their work.
int paragraphEnd(int, TokenCode);
int lineEnd(int, TokenCode);
int pageBreak(int, TokenCode code);
int attributeOn(int, TokenCode code);
int attributeOff(int, TokenCode code);
int italicOn(int, TokenCode);
int italicOff(int, TokenCode);
int underlineOn(int, TokenCode);
int underlineOff(int, TokenCode);
int underlineStyle(int, TokenCode);
// Centre, flush right and justify: start and end.
int alignmentStart(int, TokenCode code);
int alignmentEnd(int, TokenCode code);
int indentBothSides(int, TokenCode);
int indentToTabStop(int, TokenCode);
int marginRelease(int, TokenCode);
// The soft hyphen ($(SI)) and the section break ($(SK)$(SB)).
int fixedCommands(int, TokenCode code);
int characterRecord(int, TokenCode);
int pcCharacters(int, TokenCode);
int margins(int, TokenCode);
int lineSpacing(int, TokenCode);
int tab(int, TokenCode);
int singleToken(int, TokenCode);
int columnDefinition(int, TokenCode);
int columnBreak(int, TokenCode);
int columnsOff(int, TokenCode);
int headerStart(int, TokenCode);
int headerEnd(int, TokenCode);
int noteStart(int, TokenCode code);
int noteEnd(int, TokenCode);
int tabStops(int, TokenCode code);
int fontChange(int, TokenCode);
int pageWidth(int, TokenCode);
int pageLength(int, TokenCode);
int skipRecord(int, TokenCode);

// The main loop to the end of the input.
void processDefIntermediate();
// The queue and the end byte.
void finishDefOutput();
[[noreturn]] void startDefWriter(int argc, char** argv);

}  // namespace def
