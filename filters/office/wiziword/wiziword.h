// The WiziWord 3.00 writer: a document intermediate into WiziWord text, where
// every command stands between two ESC bytes.
//
// The run: a pre-scan for the page geometry, then one pass that writes the
// version and resolution commands, fonts and styles straight to the file and
// queues the main text, frames (sections, headers, footers, text frames and
// pictures) and tables in virtual buffers; at the end every frame is written in
// creation order, then the main text.
#pragma once

#include <cstdint>

#include "docstream/token.h"

namespace wiziword {

constexpr const char* FORMAT_NAME = "WiziWord";
constexpr int TEXT_LIMIT = 500;       // names and texts are cut to this
constexpr int TAB_LIMIT = 30;         // tab stops kept per paragraph
constexpr int COLUMN_LIMIT = 50;      // table columns
constexpr int TOKEN_SLOTS = 83;
constexpr uint32_t MAIN_QUEUE_SIZE = 1024;
constexpr uint32_t FRAME_QUEUE_SIZE = 512;
constexpr uint32_t REPLAY_QUEUE_SIZE = 512;
constexpr uint32_t STREAM_SIZE = 1024;

// Where routeOutputChar sends a byte.
enum OutputDestination : uint8_t {
    DEST_FOREIGN = 0,
    DEST_FRAME = 3,
    DEST_HEADER = 4,
    DEST_TABLE = 5,
    DEST_MAIN = 6,
};

struct TabEntry {
    int32_t position;  // twips from the page's left margin
    uint8_t kind;      // 'R', 'B', 'C', 'D' or another
    uint8_t fill;      // 0: blank
};

// What a paragraph and a style carry.
struct ParagraphState {
    uint8_t alignment = 'l';
    uint16_t attributes = 0;
    int32_t firstIndent = 0;
    int32_t otherIndent = 0;
    int32_t rightEdge = 0;
    int32_t lineSpacing = 240;
    uint16_t font = 1;
    uint16_t size = 240;  // twips
    bool fontPending = false;
    uint16_t tabCount = 0;
    TabEntry tabs[TAB_LIMIT] = {};
};

struct WiziWordStyle {
    char* name;
    uint16_t number;
    ParagraphState values;
    WiziWordStyle* next;
};

struct WiziWordFrame {
    uint16_t owner;           // the section it belongs to
    uint16_t numberingStyle;  // as stored (mapped once)
    uint16_t section;
    uint16_t id;              // 1: a section record
    int32_t x, y, width, height;  // twips
    int32_t margins[4];       // twips
    uint16_t r1;
    uint16_t kind;            // 0 text, else the picture kind
    uint16_t t2;
    uint16_t landscape;
    uint16_t w;
    int queue;                // virtual buffer, -1 none
    uint16_t r2;
    uint16_t h3;
    uint16_t pictureValue;    // 0: not a picture frame
    uint32_t byteCount;
    WiziWordFrame* next;
};

struct FontEntry {
    uint16_t number;
    char* name;
    FontEntry* next;
};

// A saved output context: what a frame, header or table interrupts.
struct SavedContext {
    OutputDestination destination = DEST_FOREIGN;
    WiziWordFrame* frame = nullptr;
    ParagraphState paragraph;
    uint16_t column = 0;
    bool measured = false;
    bool changed = false;
};

struct TableState {
    bool defined = false;      // a definition waits for the next table start
    bool open = false;         // a defined table is being queued
    bool cellMode = false;     // a table without definition
    uint16_t flags = 0;
    uint16_t columns = 0;
    int32_t left[COLUMN_LIMIT] = {};
    int32_t right[COLUMN_LIMIT] = {};
    int queue = -1;
    uint16_t rows = 0;
    uint16_t cells = 0;        // cells written in the table
    uint16_t running = 1;
    uint16_t rowCells = 0;     // cell mode: cells of the row
    uint16_t cell = 0;         // cell mode: the current cell
    OutputDestination previous = DEST_FOREIGN;
};

struct WriterState {
    int intermediate = -1;
    int foreign = -1;
    bool streamOpen = false;
    // Page geometry (twips).
    int32_t pageLeft = 1440, pageRight = 1440, pageTop = 1440, pageBottom = 1440;
    int32_t pageLength = 15840, pageWidth = 12240;
    int32_t textWidth = 0;

    OutputDestination destination = DEST_FOREIGN;
    int mainQueue = -1;
    WiziWordFrame* frames = nullptr;
    WiziWordFrame* lastFrame = nullptr;
    WiziWordFrame* section = nullptr;  // the current section record
    WiziWordFrame* frame = nullptr;    // the frame destination 3 and 4 fill
    uint16_t sectionNumber = 1;
    uint16_t nextFrameId = 2;
    uint16_t pictureCount = 0;
    WiziWordFrame* lastHeader = nullptr;
    WiziWordFrame* lastFooter = nullptr;

    // Inside a header or footer, a text frame, a picture frame.
    bool inHeader = false;
    SavedContext headerSaved;
    WiziWordFrame* textFrame = nullptr;
    SavedContext textFrameSaved;
    bool pictureArmed = false;
    bool inPicture = false;
    uint16_t pictureKind = 1;
    uint16_t pictureModule = 617;
    SavedContext pictureSaved;
    int replayQueue = -1;

    TableState table;

    // Paragraph and character state.
    ParagraphState paragraph;
    uint16_t writtenAttributes = 0;
    bool measured = false;
    bool changed = true;
    bool justify = false;
    bool oneShotAlignment = false;
    int lastChar = 0x0D;
    uint16_t column = 0;
    uint32_t lines = 0;

    // Styles and fonts.
    WiziWordStyle* styles = nullptr;
    WiziWordStyle* currentStyle = nullptr;
    uint16_t nextStyleNumber = 1;
    bool reapplyBase = false;
    WiziWordStyle* baseStyle = nullptr;
    int styleDepth = 0;
    FontEntry* fonts = nullptr;

    bool baseStyleWritten = false;
    bool infoWritten = false;
    char* author = nullptr;
    char* fileName = nullptr;
    char* pText = nullptr;
    char* cText = nullptr;
    char* mText = nullptr;
};

extern WriterState writer;

// ---- the run ---------------------------------------------------------------------
[[noreturn]] void startWiziWordWriter(int argc, char** argv);
// A test starts afresh (the writer's own state; the kernel's and docstream's are
// reset by their own routines).
void resetWiziWordWriter();
// The writer's clean-up: files closed, everything freed, the intermediate deleted,
// the partial foreign file kept; ends with the code.
[[noreturn]] void abortWiziWordWriter(int code);

// ---- output ------------------------------------------------------------------------
int putWiziWordTextChar(int ch);
// A control byte of the text (paragraph end, tab stop, page break, cell
// separator): the settings owed before it, without measuring a line.
void putControlText(int ch);
int putDocumentChar(int ch);
int routeOutputChar(int byte);
int routeUnputChar();
void putCommand(const char* text);   // ESC text ESC through routeOutputChar
void putText(const char* text);      // through routeOutputChar
void putNumber(int32_t value);

int32_t scaleToWiziWordUnits(int32_t twips);
// Numbering styles of the page-numbering record, and once more when written.
uint16_t mapNumberingStyle(uint16_t value);
// The 'd' value of a style's attribute bits.
uint16_t styleAttributeBits(uint16_t attributes);
// The letter of a tab kind.
char tabKindLetter(uint8_t kind);

void writeWiziWordHeader();
void writeBaseStyle();
void writeDocumentInfo();
void writeParagraphSettings();
WiziWordStyle* defineWiziWordStyle(const char* name, uint16_t number);
void writeFrameCommand(const WiziWordFrame& frame);
int convertWiziWordPicture();

// A new frame at the end of the chain; a section record when id is 1. Ends the
// run with 8 when no memory is left.
WiziWordFrame* newFrame(uint16_t id);
int createQueue(uint32_t size);
char* copyText(const char* text);
void applyStyle(const WiziWordStyle& style);
const char* fontName(uint16_t number);
void addFont(uint16_t number, const char* name);

// The handlers' table, in slot order; sorted once by useSortedTokenTable.
void installTokenTable();
void resetHandlerState();
extern TokenCode slotCodes[TOKEN_SLOTS];

}  // namespace wiziword
