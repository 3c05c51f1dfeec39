// The CEOwrite writer: a document intermediate into CEOwrite text.
//
// The output is CR LF lines. Formatting travels in the text as control bytes
// (attribute bytes, tab and indent marks, note marks, the paragraph-end byte)
// and as command lines: '.', a name, a blank, a text and, for most names, a
// blank, RS, US and the command's number. The writer fills lines itself at the
// right margin, centres lines by padding, keeps footnotes and running texts in
// virtual buffers until their place comes and lays side-by-side columns out
// line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "docstream/token.h"

namespace ceowrite {

constexpr const char* FORMAT_NAME = "CEOwrite";

// Attribute bytes of the text.
constexpr int BYTE_BOLD = 0x1E, BYTE_ITALIC = 0x13, BYTE_STRIKE = 0x10, BYTE_SUPERSCRIPT = 0x18,
              BYTE_SUBSCRIPT = 0x19, BYTE_UNDERLINE = 0x1F, BYTE_SECOND_UNDERLINE = 0x08;
// The attribute bits.
constexpr uint8_t BIT_BOLD = 0x20, BIT_ITALIC = 0x04, BIT_STRIKE = 0x02, BIT_SUPERSCRIPT = 0x08,
                  BIT_SUBSCRIPT = 0x10, BIT_UNDERLINE = 0x40, BIT_SECOND_UNDERLINE = 0x01;
// Other bytes of the text.
constexpr int BYTE_TAB = 0x04, BYTE_INDENT = 0x14, BYTE_SI = 0x0F, BYTE_INDENT_SI = 0x7F, BYTE_NOTE = 0x17,
              BYTE_CENTRED = 0x1D, BYTE_PARAGRAPH = 0x1B, BYTE_INDENTED_PARAGRAPH = 0x1C, BYTE_RS = 0x1E,
              BYTE_US = 0x1F, BYTE_DC1 = 0x11;

// The ruler text of the "#" command: at most this many columns.
constexpr int RULER_COLUMNS = 256;
// Lines are laid out within the ruler's columns: margins, indents, tab stops
// and column edges beyond the last one are taken as the last one.
constexpr int32_t LAST_COLUMN = RULER_COLUMNS - 1;
constexpr uint8_t RULER_LEFT = 0x04, RULER_RIGHT = 0x08, RULER_STOP = 0x40, RULER_DECIMAL_STOP = 0xC0;

constexpr int DEFERRED_LIMIT = 32;
constexpr size_t DEFERRED_SIZE = 80;
constexpr size_t NOTE_BUFFER_SIZE = 200;
constexpr size_t TAKE_BACK_SIZE = 120;
constexpr int COLUMN_LIMIT = 32;
constexpr int NOTE_LIMIT = 512;          // listed footnotes and running texts (live buffers are fewer)
constexpr int TARGET_DEPTH = 8;          // notes and running texts open inside each other
constexpr size_t ENTRY_CHARACTERS = 81;  // a table-of-contents entry, without its NUL
constexpr size_t FONT_NAME_LIMIT = 30;
constexpr size_t DOCUMENT_TEXT_LIMIT = 80;

// The two extended character sets.
struct CharacterRow {
    uint16_t codePage;
    uint16_t character;
};
constexpr int TABLE0_ROWS = 223;
constexpr int TABLE1_ROWS = 60;
extern const CharacterRow extendedTable0[TABLE0_ROWS];
extern const CharacterRow extendedTable1[TABLE1_ROWS];
// The set (0 or 1) and row of a code page's character, or false.
bool findExtendedCharacter(int codePage, int character, int& set, int& row);

// Where the text goes: the conversion stream (-1) or a virtual buffer.
enum class TargetKind : uint8_t { Main, Footnote, Header, Footer, Column };

// Everything a line's writing needs; saved while a note, running text or
// columns take the output.
struct LineState {
    int32_t column = 1;       // where the next byte goes, from 1
    int32_t lastBlank = 0;    // the column of the line's last blank, 0 when none
    uint64_t lineBytes = 0;   // bytes written on the line
    uint64_t blankBytes = 0;  // bytes written up to and including the last blank
    uint8_t blankAttributes = 0;
    bool opened = false;      // margin blanks and attribute bytes are written
    uint32_t textCount = 0;   // text characters on the line
    uint8_t attributes = 0;
    int32_t left = 1, right = 75;
    int32_t indent = 0;         // of the current line, from the left margin
    int32_t followIndent = 0;   // of the lines after it
    bool followPending = false;
    bool indentActive = false;  // FS ends the paragraph
    bool measured = false;      // the paragraph's indent has been measured
    int32_t measuredTotal = 0;  // the measured total extent: following lines after an indent end
    bool centring = false;
};

struct Target {
    TargetKind kind = TargetKind::Main;
    int buffer = -1;
    LineState saved;  // the state of the target below
};

struct ColumnEntry {
    int32_t left = 0, right = 0;
    bool done = false;
    int buffer = -1;
};

struct ListedText {
    int buffer = -1;
    TargetKind kind = TargetKind::Footnote;
    int selection = 0;
};

struct WriterState {
    int foreign = -1;
    int intermediate = -1;
    int takeBack = -1;  // the take-back stack
    LineState line;
    Target targets[TARGET_DEPTH + 1];
    int targetDepth = 0;  // targets[0] is the main text
    bool rulerPending = false;
    // Settings last written.
    bool justified = false;
    std::string fontName;
    int pitch = 10;
    int recordPitch = 10;  // the pitch before any font record, with no name
    std::string recordFont;
    int savedFirstField = -1;
    bool pitchSaved = false;
    int paperSize = 0, bodySize = 0;
    // Footnotes.
    int noteNumber = 0;
    int placement = 0;
    bool atEndWritten = false;
    int32_t noteLeftWritten = 0, noteRightWritten = 0;
    ListedText notes[NOTE_LIMIT];
    int noteCount = 0;
    ListedText runningTexts[NOTE_LIMIT];
    int runningCount = 0;
    // Deferred commands.
    int deferred[DEFERRED_LIMIT];
    int deferredCount = 0;
    // Columns: 0 none, 1 snaking, 2 side by side.
    int columnMode = 0;
    bool columnsDefined = false;
    bool sideBySide = false;
    ColumnEntry columns[COLUMN_LIMIT];
    int columnCount = 0;
    int currentColumn = 0;
    bool rowEndSeen = false;
    LineState columnSaved;
};

extern WriterState writer;

// ---- the run ----------------------------------------------------------------------
// The converter entry: options, files, the pass, the ends of the run.
[[noreturn]] void startCeoWriteWriter(int argc, char** argv);
// Forgets everything of an earlier run.
void resetCeoWriteState();
// Over an open stream: the take-back buffer (false when it cannot be had), the
// first line, the pass and what the end of the input closes.
bool beginCeoWriteOutput();
void runCeoWritePass();
void finishCeoWritePass();

// ---- output ----------------------------------------------------------------------
// One byte to the current target, counted on the line but taking no column.
void putRaw(int byte);
// A text character: margins, wrapping and centring.
void putTextChar(int ch);
// SI, the set's digit and the row + 33: one column.
void putExtendedChar(int set, int row);
// What every text item does first: the pending ruler, the blanks up to the
// margin and indent, and on a fresh line the active attribute bytes.
void openLine();
// The column where the line's text starts: the left margin plus the indent.
int32_t lineStart();
void softLineEnd();
// The bytes of the active attributes, closing them on the line.
void writeClosingAttributes();
void paragraphEnd();
void centreLine();
// '.', name, blank, text[, blank, RS, US, number], CR LF, after a CR LF when the
// column is above 1.
void writeCommandLine(const char* name, const std::string& text, int number);
void writeYesNoLine(const char* name, bool yes, int number);
// At column 1 at once, else into a deferred buffer written after the paragraph end.
void issueCommand(const char* name, const std::string& text, int number);
void issueYesNo(const char* name, bool yes, int number);
void writeRuler();
// The ruler text of the current margins and tab stops.
std::string rulerText();
void writeDeferredCommands();
void writeListedFootnotes();
void writeListedRunningTexts();
bool inSideBySideColumn();
// The "#" ruler of all columns, then each column's next line in its place,
// line by line, until every column buffer is used up.
void mergeColumnBuffers();

// ---- records ---------------------------------------------------------------------
using CeoWriteHandler = int (*)(TokenCode code);
struct CeoWriteTokenRow {
    TokenCode code;
    CeoWriteHandler handler;
};
constexpr int CEOWRITE_TOKEN_ROWS = 58;
extern const CeoWriteTokenRow CeoWriteTokenTable[CEOWRITE_TOKEN_ROWS];
// After an ESC: the record's handler, its skip, or the unknown-token report.
void dispatchCeoWriteToken();
// The footnotes and running texts open at the end of the input are ended as
// their end records end them; the columns are ended.
void closeOpenTexts();
void endColumns();
void endRunningText(int selection);
void endFootnote();
// The font record's name for the pitch: courier10/12/15, elite12, or as given.
std::string fontNameFor(const std::string& name, int& pitch);
// The "space" text of a line-spacing value: hundredths with a point.
std::string spacingText(int value);

}  // namespace ceowrite
