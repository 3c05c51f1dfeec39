// The Uniplex-II Plus writer: a document intermediate into a Uniplex text file.
//
// The output is lines: text lines the writer fills and wraps itself (a hard
// end shows as '~'), an attribute line under every text line that carries
// attributes (the text line then ends with "@@"), ruler lines (margins, tab
// stops and justification by column) and dot-command lines ('.' and two
// letters). Running texts and notes are composed into virtual buffers and
// written between their dot commands when they end.
//
// Widths are twips; a ruler column is 144 twips. A line's width is its
// position from the page's left edge: it starts at the first-line indent or
// the left margin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

namespace uniplex {

constexpr const char* FORMAT_NAME = "Uniplex-II Plus Word Processor";

// The line areas: a line holds at most LINE_LIMIT characters.
constexpr int LINE_AREA = 400;
constexpr int LINE_LIMIT = LINE_AREA - 1;
constexpr int INITIAL_RULER = 80;
constexpr int32_t COLUMN_TWIPS = 144;
constexpr int32_t DEFAULT_LEFT = 144;
constexpr int32_t DEFAULT_RIGHT = 10800;
constexpr int FONT_NAME_MAX = 40;
constexpr int MAX_COLUMNS = 32;

// Attribute bits.
constexpr uint16_t ATTR_BOLD = 0x01;
constexpr uint16_t ATTR_ITALIC = 0x02;
constexpr uint16_t ATTR_STRIKEOUT = 0x04;
constexpr uint16_t ATTR_SUPERSCRIPT = 0x08;
constexpr uint16_t ATTR_SUBSCRIPT = 0x10;
constexpr uint16_t ATTR_UNDERLINE = 0x20;
constexpr uint16_t ATTR_DOUBLE_UNDERLINE = 0x40;
constexpr uint16_t ATTR_WORD_UNDERLINE = 0x80;
constexpr uint16_t ATTR_NOP_UNDERLINE = 0x100;
constexpr uint16_t ATTR_GRAPHIC = 0x200;
constexpr uint16_t ATTR_FONT_LETTER = 0x400;

// Line flags.
constexpr uint8_t LINE_HAS_ATTRIBUTES = 0x01;
constexpr uint8_t LINE_RULER_CHANGED = 0x02;
constexpr uint8_t LINE_DOTS_PENDING = 0x04;

// Special characters of the line.
constexpr uint8_t NOTE_MARK = 0x86;
constexpr uint8_t TAB_MARK = 0x89;
constexpr uint8_t NO_BREAK_SPACE = 0xA0;
constexpr uint8_t SOFT_HYPHEN = 0xAD;

struct UniplexAttributeRow {
    const char* name;
    TokenCode code;
    uint16_t bit;
    uint8_t set;
    char letter;
};
constexpr int ATTRIBUTE_ROWS = 17;
extern const UniplexAttributeRow UniplexAttributeTable[ATTRIBUTE_ROWS];

struct UniplexPrinterFont {
    char name[31];
    uint16_t bits;
    int16_t points;
    char letter;
};
constexpr int PRINTER_FONTS = 11;
constexpr int PRINTER_ALIASES = 30;

struct PrinterAlias {
    char name[31];
    char substitute[31];
    int16_t points;
};

struct PrinterDescription {
    UniplexPrinterFont fonts[PRINTER_FONTS];
    PrinterAlias aliases[PRINTER_ALIASES];
    int aliasCount = 0;
    int32_t pageWidth = 0, pageHeight = 0, leftMargin = 0, rightMargin = 0;
    int32_t topFirst = 0, bottomFirst = 0, topRest = 0, bottomRest = 0;
    int32_t textWidth = 0;
};

// A growable list of dot-command lines, each with its line end.
struct DotQueue {
    char* bytes = nullptr;  // tracked heap
    size_t length = 0;
    size_t capacity = 0;
};

enum class LineEnd : uint8_t { Soft, Hard, Paragraph };

struct UniplexLineState {
    uint16_t attributes;
    uint8_t lineFlags;
    bool firstLine;
    bool columnMode;
    int32_t leftMargin, rightMargin, indent;
    int32_t savedLeft, savedRight, savedIndent;
    // A margins record inside a paragraph waits for its end.
    bool marginsWaiting;
    int32_t waitingLeft, waitingRight;
    bool indentApplied;  // an indent record has been measured in this paragraph
    int32_t lineCount;
    int lastBlank;       // -1: none
    int length;
    int32_t width;
    int16_t points;
    int16_t lineHeight;
    char fontLetter;
    char fontName[FONT_NAME_MAX + 1];
    char fontCommand[64];
    char lastFontCommand[64];
    char deferredFont[64];
    char languageCommand[48];
    uint16_t languageId;
    uint16_t lastLanguageId;
    int underlineMode;
    int justification;
    bool justificationOffWaiting;
    uint8_t text[LINE_AREA];
    uint8_t attributeLine[LINE_AREA];
    char ruler[LINE_AREA];
    int rulerLength;
    char lastRuler[LINE_AREA];
    int lastRulerLength;  // -1: none written
    DotQueue queue;
    int buffer;           // the virtual buffer that collects a note's or running text's output
    // In a column: the first and last ruler column, and the buffer of its composed lines.
    int columnStart, columnEnd;
    int lineStore;
};

struct ColumnRun {
    UniplexLineState* columns = nullptr;  // tracked heap
    int count = 0;
};

struct UniplexWriter {
    UniplexLineState states[4];
    int current = 0;
    int variant = 0;          // 0 LF, else CR LF
    bool pages8592 = false;   // character records into 8859-2
    PrinterDescription printer;
    // Notes and running texts.
    bool noteOpen = false;
    int noteReturn = 0;
    int noteCount = 0;        // numbered notes since the last separator
    bool runningOpen = false;
    bool runningIsFooter = false;
    int runningReturn = 0;
    int headerLines = 0, footerLines = 0;
    int32_t headerMargin = -1, footerMargin = -1;
    int32_t pageLength = -1;
    bool inRemark = false;
    ColumnRun columns;
    UniplexLineState* column = nullptr;  // the column being composed, null outside a column run
    int pictureHandle = -1;
};

extern UniplexWriter writer;

// ---- start-up (startup.cpp) ------------------------------------------------------
[[noreturn]] void startUniplexWriter(int argc, char** argv);
void resetUniplexWriter();
void setDefaultPrinterFonts(PrinterDescription& printer);
// One line of a printer description file.
void parsePrinterLine(PrinterDescription& printer, const char* line);
// The attribute bits an attribute text names.
uint16_t attributeBitsOfText(const char* text);
// Reads the intermediate to its end (or a column's text to its end).
void runPass();
// What the end of the input writes: open sections ended, the last line, the note separator.
void finishDocument();
int putDocumentChar(int ch);

// ---- lines (lines.cpp) ---------------------------------------------------------------
UniplexLineState& state();
void initLineState(UniplexLineState& s);
void clearLine(UniplexLineState& s);
void putLineEnd();
void putText(const char* text);
// A character into the line: its width, the attribute letter, the wrap.
void putChar(int c);
void storeChar(int c, int32_t width);
void setAttributeLetter();
void selectFontLetter();
void wrapLine();
void endLine(LineEnd kind);
void writeTextLine();
void writeAttributeLine();
void buildRulerLine();
void writeRulerLine(bool force);
void queueDotCommand(const char* text);
void flushDotCommands();
void queueAndFlush(const char* text);
void freeDotQueue(DotQueue& q);
// The ruler column of a position in twips, 1 to LINE_LIMIT.
int columnOf(int32_t twips);
int startColumn(const UniplexLineState& s);
// Writes what the line holds (ruler, dot commands, text and attribute lines) and clears it.
void finishOpenLine();

// ---- records (handlers.cpp) -------------------------------------------------------------
void dispatchUniplexToken();
using UniplexHandler = int (*)(TokenCode code);
struct UniplexTokenRow {
    TokenCode code;
    UniplexHandler handler;
};
constexpr int TOKEN_ROWS = 80;
extern const UniplexTokenRow UniplexTokenTable[TOKEN_ROWS + 1];
// Ends what is still open at the end of the input: notes and running texts.
void endOpenSections();
void closeOutputTo(int stateIndex);
// The header of the record (ESC GS and its letters, in any case) comes next: it is
// read and true answered; otherwise what was read goes back.
bool takeRecordStart(TokenCode code);

// ---- columns and pictures (columns.cpp) -----------------------------------------------------
int defineColumns(TokenCode code);
int collectColumns(TokenCode code);
int columnBreak(TokenCode code);
void freeColumnTable();
int exportPicture(TokenCode code);
void pictureFatalCleanUp();

}  // namespace uniplex
