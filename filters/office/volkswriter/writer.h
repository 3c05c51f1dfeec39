// The Volkswriter 3, 4 and Total Word writer: text with control bytes and
// ".." command lines, then a fixed trailer line and a binary block of page
// layouts. Its own namespace, since docstream holds global routines of the
// same kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

namespace volkswriter {

constexpr const char* FORMAT_NAME = "Volkswriter 3, 4 & Total Word";

// The dialect, from the first character of the /V text: '0' 1, '1' 2 (Total
// Word), '2' 3, else 0.
enum VolkswriterVariant : uint16_t { VARIANT_NONE = 0, VARIANT_1 = 1, VARIANT_TOTAL_WORD = 2, VARIANT_3 = 3 };

// Bytes of the foreign file.
constexpr int VW_TAB = 0x09;
constexpr int VW_LF = 0x0A;
constexpr int VW_CR = 0x0D;
constexpr int VW_PARAGRAPH_END = 0x14;
constexpr int VW_SOFT_END = 0x16;
constexpr int VW_NOTE_OPEN = 0x17;
constexpr int VW_NOTE_NUMBER_ON = 0x18;
constexpr int VW_NOTE_NUMBER_OFF = 0x19;
constexpr int VW_EOF = 0x1A;
constexpr int VW_MARK = 0x1C;
constexpr int VW_COLUMN_BREAK = 0xFE;  // inside a column queue only
constexpr int NO_OUTPUT_BYTE = 127;

constexpr int TAB_LIMIT = 40;
constexpr int STORED_LAYOUT_LIMIT = 15;  // outside Total Word, and in the binary block
constexpr size_t LAYOUT_BYTES = 312;
constexpr int PAGE_UNSET = -1;

// The layout record: compared and copied as a whole.
struct VolkswriterLayout {
    uint8_t tabCount = 6;
    uint8_t leftMargin = 1;
    uint8_t rightMargin = 65;
    uint8_t firstIndent = 0;
    uint8_t hangingIndent = 0;
    uint8_t thirdIndent = 0;
    uint8_t lineSpacing = 6;
    uint8_t pitch = 10;
    uint16_t rp = 0;
    uint8_t zero = 0;
    uint8_t justify = 0;
    uint8_t extraColumns = 0;
    uint8_t tabColumns[TAB_LIMIT] = {5, 15, 25, 35, 45, 55};
    uint8_t tabKinds[TAB_LIMIT] = {'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N',
                                   'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N',
                                   'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N'};
    bool operator==(const VolkswriterLayout&) const = default;
};

// The layout the binary block holds when none was stored.
VolkswriterLayout defaultTrailerLayout();

// Page settings in hundredths of an inch, PAGE_UNSET when not set.
struct PageSettings {
    int32_t ol = PAGE_UNSET;        // page length
    int32_t secondVertical = PAGE_UNSET;
    int32_t ow = PAGE_UNSET;        // page width
    int32_t oq = PAGE_UNSET;
    int32_t oc = PAGE_UNSET;
    int32_t oj = PAGE_UNSET;
    int32_t ll = PAGE_UNSET;
    int32_t le = PAGE_UNSET;
};

// The column set of the dialects other than Total Word.
struct ColumnSet {
    int fill = ' ';
    bool padding = true;
    const char* lineEnd = "\x14\r\n";
    bool firstMerge = true;
    size_t current = 0;
    size_t count = 0;
    int32_t* left = nullptr;   // count bounds each, from the tracked heap
    int32_t* right = nullptr;
    int* queues = nullptr;     // one queue per column, -1 until made
    size_t lineCount = 0;      // bytes on the current column line
};

// Table A: an output byte, a token, a handler and the dialects it serves.
using ControlHandler = int (*)(int outputByte, TokenCode code);
struct VolkswriterControlRow {
    uint8_t outputByte;
    TokenCode code;
    ControlHandler handler;
    uint16_t condition;  // 0 every dialect, 1 dialect 1 only, 2 dialects 2 and 3
};

// Table B: ".." and a command name, then the handler's text.
using DotHandler = int (*)(TokenCode code);
struct DotCommandRow {
    const char* name;
    TokenCode code;
    DotHandler handler;
    uint16_t variant;  // 0 every dialect, 1 dialect 1 only, 2 dialect 2 only
};

extern const VolkswriterControlRow controlRows[];
extern const size_t CONTROL_ROWS;
extern const DotCommandRow dotCommandRows[];
extern const size_t DOT_COMMAND_ROWS;

// The "..LYT" block's fixed texts.
extern const char* const LYT_HEADER;
extern const char* const LYT_SETTINGS_999;
extern const char* const LYT_LAST;

struct WriterState {
    uint16_t variant = VARIANT_NONE;
    int foreign = -1;
    int intermediate = -1;

    VolkswriterLayout layout;
    bool layoutChanged = true;
    int layoutInForce = 0;
    // The layout line owed to the paragraph being written to the file: put in
    // front of it once, when the paragraph ends, however often it changes.
    int pendingLayoutLine = 0;
    bool reputting = false;  // bytes taken back are being put again
    VolkswriterLayout* layouts = nullptr;  // the table, tracked heap
    int layoutCapacity = 0;
    int layoutCount = 0;
    PageSettings page;

    int leftMargin = 1;
    int rightMargin = 65;
    int32_t column = 0;  // output column from the left margin
    bool pendingIndent = false;
    bool lineHasText = false;  // a text byte since the last line end
    uint8_t attributes = 0;
    bool indentMeasured = false;
    int hangingCounter = 0;

    bool inHeader = false;
    char prefix[16] = {};  // "..HEAD", the line number and the letters
    size_t prefixLength = 0;
    int lineNumber = 0;

    int noteQueue = -1;
    bool collecting = false;
    bool dotMode = false;

    bool columnDefinitionRead = false;  // soft line ends are skipped once set
    ColumnSet* columns = nullptr;
    bool columnsArmed = false;
    bool routingToColumn = false;
    int columnDepth = 0;
    int totalWordColumns = 0;
};

extern WriterState writer;

void resetWriterState();

// The writer's output: the foreign file (counted), the footnote queue while a
// footnote is collected, or the current column queue while a record is
// dispatched inside a column merge. takeBack answers -1 when nothing is left.
int putVolkswriterChar(int byte);
int takeBackVolkswriterChar();
void putVolkswriterText(const char* text);
void putVolkswriterBlanks(int32_t count);
void putVolkswriterDecimal(uint32_t value);
// What putVolkswriterChar's target has taken so far.
uint64_t volkswriterWrittenCount();

// A text byte of the main loop: the layout when it changed, the byte, the column.
void putTextByte(int byte);

// After an ESC: GS and the three token characters into letters (four bytes,
// NUL-terminated). 0, or 5 when the GS is missing or the input ends first.
int readVolkswriterToken(char* letters);
int dispatchVolkswriterToken();
// The same once ESC, GS and the token have been read.
int dispatchVolkswriterCode(TokenCode code, char* letters);
void endVolkswriterLine(bool paragraphMark);
int endVolkswriterParagraph(bool hard, TokenCode code);
int measureTextToSectionEnd();
void writeLeftIndent();
// Takes back the indentation blanks still pending at a line start.
void takeBackPendingIndent();

// Ends the footnote being collected: its closing line into the queue.
void closeFootnote();

// Layouts.
int allocateLayoutTable();
void freeLayoutTable();
void selectLayout();
void writeLayoutLine(int number);
// Writes the layout line owed to the current paragraph, if any.
void flushLayoutLine();
void writeLytBlock();
void writeLayoutTrailer();
// The marker text of a layout's "MR" entries; answers its length.
size_t layoutMarkers(const VolkswriterLayout& layout, char* text, size_t size);
// The 312 bytes of a layout.
void layoutBytes(const VolkswriterLayout& layout, const PageSettings& page, uint8_t* out);
// A layout value from a record value: negative unchanged (-1), above 255 kept as 255.
inline int clampColumn(int value) { return value > 255 ? 255 : value; }
void setLayoutByte(uint8_t& field, int value);

// Columns.
int readColumnDefinition();
int runColumnMerge();
void freeColumnSet();

[[noreturn]] void startVolkswriterWriter(int argc, char** argv);

}  // namespace volkswriter
