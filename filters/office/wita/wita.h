// The WITA 2.00 writer: a document intermediate into a WITA document, text
// bytes among markers that open and close numbered elements, groups and states.
//
// A marker is one byte and a 16-bit number, most significant byte first:
// FB/FA element start/end, F9/F8 group start/end, FE/FD state start/end, FC a
// single marker. Horizontal positions are in twelfths of an inch; a column of
// the intermediate is column x 100 / 83 of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

namespace wita {

constexpr const char* FORMAT_NAME = "WITA 2.00";

constexpr uint8_t ELEMENT_START = 0xFB, ELEMENT_END = 0xFA, GROUP_START = 0xF9, GROUP_END = 0xF8,
                  STATE_START = 0xFE, STATE_END = 0xFD, SINGLE = 0xFC;

// ---- tables -------------------------------------------------------------------------
struct WitaFont {
    const char* name;
    uint16_t code;
};
constexpr size_t WITA_FONTS = 48;
// Sorted by code at the start of the run (startWitaWriter); findWitaFontCode bisects it.
extern WitaFont WitaFontTable[WITA_FONTS];
void sortWitaFontTable();

struct WitaFontAlias {
    const char* names[5];  // "" = unused
    uint16_t code;
};
constexpr size_t WITA_FONT_ALIASES = 38;
extern const WitaFontAlias WitaFontAliasTable[WITA_FONT_ALIASES];

// The WITA character of the characters 128-255 for the pages 437, 850, 9999 and
// 819 or 8859, in that order.
constexpr size_t WITA_CHAR_PAGES = 4;
extern const uint8_t WitaCharTable[128][WITA_CHAR_PAGES];

// The code of a font name by the alias table: a name equal to an alias
// (ignoring case), else the first row with an alias contained in the name
// (ignoring case); no match 0. Not checked against WitaFontTable.
uint16_t findWitaFont(const char* name);
// The code when WitaFontTable has it, else 0.
uint16_t checkWitaFontCode(uint16_t code);
// A character of a code page in WITA: below 128 itself; 128-255 by the table's
// column of the page (page 1: itself, 95 for 255); '_' for other pages and
// values above 255.
uint8_t convertWitaChar(uint32_t character, int page);

// ---- the run's state ---------------------------------------------------------------
constexpr int WITA_TAB_STOPS = 45;
constexpr int WITA_CELLS = 25;
constexpr int WITA_STATES = 25;
constexpr int WITA_QUEUES = 4;
constexpr size_t WITA_QUEUE_SIZE = 512;
constexpr int SPACING_START = 20;
constexpr int PITCH_VALUE_START = 120;

enum Alignment : uint8_t { ALIGN_LEFT = 0, ALIGN_JUSTIFIED = 2, ALIGN_RIGHT = 4, ALIGN_CENTRE = 5 };

// Where routeOutputChar sends a byte.
enum PageElementType : uint8_t {
    ELEMENT_NONE = 0,  // 0 and 1: the foreign file
    ELEMENT_DIRECT = 1,
    ELEMENT_ALL_HEADER = 2,
    ELEMENT_ODD_HEADER = 3,
    ELEMENT_EVEN_HEADER = 4,
    ELEMENT_ODD_FOOTER = 5,
    ELEMENT_EVEN_FOOTER = 6,
    ELEMENT_ALL_FOOTER = 7,
};
// The queues, by index.
enum { QUEUE_ODD_HEADER = 0, QUEUE_EVEN_HEADER = 1, QUEUE_ODD_FOOTER = 2, QUEUE_EVEN_FOOTER = 3 };

struct TabStop {
    int32_t position;  // twelfths
    bool decimal;
};
struct TableCell {
    int32_t start, end;
};

// The character state a footnote or page element saves and starts afresh.
struct WitaSavedState {
    int32_t spacing;
    uint8_t alignment;
    uint16_t fontCode;   // the font entry
    bool fontOpen;
    uint8_t pitchValue;
    uint8_t attributes;
    uint8_t writtenAttributes;
    bool further;        // the FB 19 pair
};

struct Paragraph {
    int32_t leftMargin = 0, rightMargin = 0;  // twelfths, from the page's left margin
    int32_t leftIndent = 0, firstLine = 0, rightIndent = 0;
    uint8_t alignment = ALIGN_LEFT;
    uint8_t oneShotFallback = ALIGN_LEFT;
    bool oneShot = false;
    int32_t spacing = SPACING_START;
    TabStop tabs[WITA_TAB_STOPS] = {};
    int tabCount = 0;
    int32_t hanging = -1;  // a hanging-indent position, -1 none
};

struct WitaState {
    int intermediate = -1, foreign = -1;
    uint32_t pageLeft = 0;  // twelfths
    Paragraph par;
    Paragraph savedPar;     // at the table definition
    bool paragraphChanged = true;
    // Tables.
    TableCell cells[WITA_CELLS] = {};
    int cellCount = 0;
    int cellIndex = 0;
    bool tableOpen = false;
    bool rowPending = false;
    // Font and attributes.
    uint16_t fontCode = 0;
    uint8_t fontId = 0, writtenFontId = 0;
    uint8_t pitchValue = PITCH_VALUE_START;
    bool fontPending = false;
    bool further = false, writtenFurther = false;
    uint8_t attributes = 0, writtenAttributes = 0;
    // File structure.
    bool textGroupOpen = false;
    bool settingsGroupOpen = false;
    bool fontStateOpen = false;
    bool textWritten = false;  // the first text byte is out
    int footnoteDepth = 0;     // open F9 6 groups of the current context
    bool keepOpen = false;     // state 9
    uint8_t markOpen = 0;      // 7 or 8 while a contents or index entry is open
    // Page elements.
    uint8_t elementType = ELEMENT_NONE;
    bool insideElement = false;
    bool elementsPending = false;
    int savedFootnoteDepth = 0;
    int queues[WITA_QUEUES] = {-1, -1, -1, -1};
    // The line.
    int lastChar = 0;
    uint32_t lineCount = 0;
    // WitaStateStack.
    WitaSavedState stack[WITA_STATES] = {};
    int depth = 0;
    int ignoredPushes = 0;  // pushes beyond the stack; their pops restore nothing
};
extern WitaState writer;

// The whole state afresh (between runs in one process).
void resetWitaWriterState();

// ---- the writer ------------------------------------------------------------------------
void startWitaWriter(int argc, char** argv);
// Converts an open stream (intermediate in, foreign file out) to its end: the
// file layout, the main loop and the closing markers.
void writeWitaDocument();

int putWitaTextChar(int byte);
int putDocumentChar(int ch);
int routeOutputChar(int byte);
int routeUnputChar();
void writeWitaParagraph();
void writeWitaFontBlock();
void writeWitaAttributes();
// The page selection of the header or footer just started: the second field of
// the coming header-footer end record, -1 when none follows; the input is left
// where it was.
int lookAheadPageSelection();
void flushPageElementGroups();

// Marker output.
void putMarker(uint8_t kind, uint16_t number);
void putByteElement(uint16_t number, uint8_t value);
void putWordElement(uint16_t number, uint16_t value);

}  // namespace wita
