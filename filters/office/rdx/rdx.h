// The RDX writer: a document intermediate (or a graphics or 3D intermediate,
// taken for a document of one picture) into an RDX file of tagged records
// nested in record groups.
//
// File layout: a header string record, group 1 holding the prologue groups
// 31/26/28 and the body group 6, and an "ENDRDX" string record. Every record
// starts at an even offset of the file; the encoder pads with 0x00 bytes.
//
// Layers of this library:
//   encoder.cpp    the record encoder over the shared tagged-record codec:
//                  the counted sink, headers, string and property records,
//                  groups, save stacks, internal errors and the result code
//   diversion.cpp  nested output diversions into virtual buffers
//   writer.cpp     the entry, input sniffing and wrapping, picture-only mode,
//                  the initialisation, the main loop and the run's ends
//   table.cpp      the token dispatch table
//   text.cpp       text characters, the text buffer and the character group
//   layout.cpp     the pending properties, paragraph, page and section groups
//                  and breaks
//   frames.cpp     frames and pictures
// All routines live in namespace rdx: docstream/dispatch.h declares global
// putDocumentChar and friends, which this writer's own must not meet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/dispatch.h"
#include "docstream/tabs.h"
#include "docstream/token.h"

namespace rdx {

constexpr const char* RDX_MODULE_NAME = "RDX";

// ---- the /V number ------------------------------------------------------------------
// The /V text as a signed decimal number in 16 bits; only its low byte is tested.
using RdxVariantBits = int16_t;
constexpr uint16_t RDX_VARIANT_VERSION_6 = 0x04;  // header "RDX/6.0" in place of "RDX/5.0"
constexpr uint16_t RDX_VARIANT_PICTURE_ONLY = 0x08;
// Blanks and tabs skipped, one sign, digits up to a non-digit; none: 0. Wraps
// in 16 bits.
RdxVariantBits readVariantNumber(const char* text);

// ---- record groups --------------------------------------------------------------------
using RdxGroupId = uint8_t;
constexpr RdxGroupId RDX_GROUP_NONE = 0;
constexpr RdxGroupId RDX_GROUP_DOCUMENT = 1;
constexpr RdxGroupId RDX_GROUP_PROLOGUE_OUTER = 31;
constexpr RdxGroupId RDX_GROUP_PROLOGUE_MIDDLE = 26;
constexpr RdxGroupId RDX_GROUP_PROLOGUE_INNER = 28;
constexpr RdxGroupId RDX_GROUP_BODY = 6;
constexpr RdxGroupId RDX_GROUP_SECTION = 13;
constexpr RdxGroupId RDX_GROUP_PAGE = 23;
constexpr RdxGroupId RDX_GROUP_HEADER_FOOTER_FIRST = 19;  // 19-22: one header or footer each
constexpr RdxGroupId RDX_GROUP_HEADER_FOOTER_LAST = 22;
constexpr RdxGroupId RDX_GROUP_PAGE_EXTRA = 24;
constexpr RdxGroupId RDX_GROUP_TEXT = 15;
constexpr RdxGroupId RDX_GROUP_CHARACTER = 10;
constexpr RdxGroupId RDX_GROUP_PARAGRAPH = 18;
constexpr RdxGroupId RDX_GROUP_FRAME = 11;
constexpr RdxGroupId RDX_GROUP_FRAME_PROPERTIES = 12;
constexpr RdxGroupId RDX_GROUP_FRAME_CONTENT = 16;
constexpr RdxGroupId RDX_GROUP_TABLE_CELL = 76;

constexpr uint16_t RDX_HEADER_ID = 15;  // the header and end string records
constexpr size_t RDX_GROUP_STACK_SIZE = 100;

// ---- internal errors -------------------------------------------------------------------
// Numbers of 0 and more set the result code and the run goes on; negative
// ones end it at once with 16, leaving the target and the intermediate.
constexpr int16_t RDX_ERR_WRITE = 57;            // a byte of a word or string not written
constexpr int16_t RDX_ERR_GROUP_POP = 100;       // the group stack could not be popped
constexpr int16_t RDX_ERR_STRING = 500;          // a string record refused or its header failed
constexpr int16_t RDX_ERR_UNTREATED = 1010;      // a value or token a handler does not treat
constexpr int16_t RDX_ERR_RECORD_SIZE = 1050;    // a property or word-list record off its size
constexpr int16_t RDX_ERR_NO_COLUMNS = -8;       // a column-width array not allocated
constexpr int16_t RDX_ERR_NESTING = -101;        // a group opened or closed where it may not be
constexpr int16_t RDX_ERR_MARKER = -400;         // a restored block's marker differs
constexpr int16_t RDX_ERR_SAVE_PUSH = -410;      // a save-stack push failed
constexpr int16_t RDX_ERR_SAVE_POP = -411;       // a save-stack pop failed
constexpr int16_t RDX_ERR_STRING_SIZE = -500;    // a string record off its size
constexpr int RDX_EXIT_INTERNAL = 16;

// ---- string record modes ----------------------------------------------------------------
constexpr uint16_t RDX_STRING_ANY = 1;       // 0x80 below 256 bytes, else 0xF1
constexpr uint16_t RDX_STRING_SHORT = 0x80;  // 0x80 only
constexpr uint16_t RDX_STRING_LONG = 0xF1;   // 0xF1 only
constexpr size_t RDX_STRING_TEXT_MAX = 32000;

// ---- output diversions ------------------------------------------------------------------
constexpr int RDX_DIVERSION_LEVELS = 10;

// ---- main loop results --------------------------------------------------------------------
constexpr int RDX_CONTINUE = 0;
constexpr int RDX_NOT_A_RECORD = 5;  // ESC without GS, or a character not written
constexpr int RDX_INPUT_END = 57;

constexpr uint16_t RDX_TABLE_SLOTS = 134;
constexpr size_t RDX_TEXT_BUFFER_SIZE = 3000;
constexpr size_t RDX_LOOK_AHEAD_SIZE = 2048;
constexpr size_t RDX_WRAP_BUFFER_SIZE = 4096;

// A picture record converted in picture-only form: called with the record's
// fields unread; 0 when the picture was written, else its failure.
using RdxPictureRoutine = int (*)();

// Every piece of the writer's state, so that a test can start afresh.
struct RdxWriterState {
    RdxVariantBits variantBits = 0;
    int16_t pictureVariant = 0;  // the /V number shifted right by one, for every picture

    int target = -1;        // the target's handle; 0 without a target
    bool noTarget = false;  // argv[1] empty: output to the link-mode sink only
    int intermediate = -1;
    bool streamOpen = false;

    // Result code and internal errors.
    int16_t rdxErrorCode = 0;  // the last internal error recorded
    int resultCode = 0;        // the code the run ends with

    // Encoder: a byte that putByte refused, the current group and the stack
    // of the enclosing ones (one byte each, in a virtual buffer).
    bool byteFailed = false;
    RdxGroupId currentGroup = RDX_GROUP_NONE;
    int groupStack = -1;
    uint32_t groupDepth = 0;

    // Output diversions, innermost last.
    int diversions[RDX_DIVERSION_LEVELS] = {};
    int diversionDepth = 0;

    // Buffers made by initRdxWriter.
    int lookAhead = -1;            // the look-ahead virtual buffer; -1 none
    uint8_t* textBuffer = nullptr;  // tracked heap, RDX_TEXT_BUFFER_SIZE bytes

    // Records a handler left open so that their text reads as document text:
    // while non-zero, US is ignored and RS closes one of them.
    uint16_t openTextRecords = 0;

    // Picture-only mode's converter of one picture record: module 616's
    // unless one was set before initRdxWriter; null: none, the record is
    // skipped and no picture counts.
    RdxPictureRoutine pictureOnlyRoutine = nullptr;

    // Where the text goes, as the frame, table, header and note handlers set it:
    // the suppression bits of the steps before a character, and whether break
    // records may be written (only in the body's own text).
    uint8_t suppression = 0;
    // The change bits of the pending properties (layout.cpp keeps them).
    uint32_t changeMask = 0xFFFFFFFF;
    bool breaksHeld = false;
    bool inTextFrameBeforeContent = false;
};

// Suppression bits: the steps before a character that are skipped.
constexpr uint8_t RDX_SUPPRESS_CHARACTER = 1;
constexpr uint8_t RDX_SUPPRESS_PARAGRAPH = 2;
constexpr uint8_t RDX_SUPPRESS_SECTION = 4;

extern RdxWriterState rdxWriter;

// Forgets the writer's state and the shared codec's (buffers live with the kernel).
void resetRdxWriterState();

// ---- entry and passes (writer.cpp) ------------------------------------------------------------
// Runs the whole conversion and ends the program through exitFilter; answers -1
// only for the "?" query, which main hands to exitFilter.
int startRdxWriter(int argc, char** argv);
// 1 when the input is a graphics or 3D intermediate, else 0; the input reads as before.
int isGraphicsIntermediate();
// Replaces the input by a document intermediate that holds it as its one picture.
void wrapGraphicsAsDocument();
// 0 when exactly one picture was converted, else -1.
int convertPictureOnly();
// Makes the buffers and states of the run; 8 when memory is short.
void initRdxWriter();
// One step of the main loop: RDX_CONTINUE, RDX_NOT_A_RECORD or RDX_INPUT_END.
int processNextInput();
// Writes the file's header string record and the prologue, and opens the body.
void writeRdxPrologue();
// Closes every open group and writes the end string record.
void writeRdxEnd();

// ---- dispatch (table.cpp) --------------------------------------------------------------------
extern const TokenDispatchTable rdxDispatchTable;
// The handler of the slots that skip their record: skips it, 0.
int skipRecordHandler(TokenCode code, uint16_t argument);

// ---- text (text.cpp) ----------------------------------------------------------------------
// A character into the document text, with the groups that must come before
// it. Direct: value is set << 16 | code; else code page << 16 | character,
// mapped through the character table. 0.
int putTextChar(uint32_t value, bool direct);
constexpr uint32_t RDX_PAGE_437 = 437;
inline uint32_t pc437(int ch) { return RDX_PAGE_437 << 16 | static_cast<uint8_t>(ch); }
inline uint32_t rdxCode(uint8_t set, uint8_t code) { return uint32_t{set} << 16 | code; }
// The inline report's characters, as code page 437 characters.
int putDocumentChar(int ch);
// A character of a code page as its (set, code) pair, through putRdxChar.
void mapCharacter(int character, int codePage);
// The (set, code) pair of a code page 437 character: set << 8 | code, or -1
// when the table has no row for it.
int lookUpCharacter437(int character);
// Appends a code to the text buffer, with a set switch when the set changes.
void putRdxChar(uint8_t set, uint8_t code);
// Closes a page, section, character or paragraph group, opens the body and
// the text group as needed, and checks that text may go where it now is.
void enterTextGroup();
// Writes what the text buffer holds as a text record.
void flushTextBuffer();
// Group 10 inside the text group, and its records.
void emitCharacterGroup();
void writeCharacterGroup(int write);
// The nearest palette row's (L, a, b) of a colour; components above 255 count as 255.
struct RdxLab {
    int16_t l, a, b;
};
RdxLab convertRgbToPalette(int red, int green, int blue);
int nearestPaletteColour(int32_t l, int32_t a, int32_t b);  // the row's number
RdxLab paletteRow(int row);
int languageCodeFor(int language);
// The number of the first font-table entry whose name begins the font name, else 0.
int fontNumberFor(const char* name);
// The text and formatting states of initRdxWriter (property block, groups'
// last-written values, the text buffer's set); the first paragraph's line
// spacing from a look at the input.
void initTextState();
void lookAheadLineSpacing();

// Handlers of the character slots.
int specialCharacterHandler(TokenCode code, uint16_t argument);
int hexCharactersHandler(TokenCode code, uint16_t argument);
int hexCharacterHandler(TokenCode code, uint16_t argument);
int codePageCharacterHandler(TokenCode code, uint16_t argument);
int characterAttributeHandler(TokenCode code, uint16_t argument);
int underlineStyleHandler(TokenCode code, uint16_t argument);
int colourHandler(TokenCode code, uint16_t argument);
int defaultColourHandler(TokenCode code, uint16_t argument);
int languageHandler(TokenCode code, uint16_t argument);
int fontHandler(TokenCode code, uint16_t argument);
int repeatBeginHandler(TokenCode code, uint16_t argument);
int repeatEndHandler(TokenCode code, uint16_t argument);

// ---- paragraphs, pages and sections (layout.cpp) ------------------------------------------
// Property numbers: the bit of each in the change mask.
enum RdxProperty : uint8_t {
    PROP_ATTRIBUTE_A = 0, PROP_ATTRIBUTE_B, PROP_VERTICAL, PROP_SIZE, PROP_FONT, PROP_HYPHENATION,
    PROP_UNDERLINE, PROP_UNDERLINE_STYLE, PROP_UNUSED, PROP_TEXT_COLOUR, PROP_BACK_COLOUR, PROP_LANGUAGE,
    PROP_COLUMNS = 12, PROP_SPACE_A, PROP_SPACE_B, PROP_COLUMNS_ON,
    PROP_FIRST = 16, PROP_RIGHT, PROP_LEFT, PROP_ALIGNMENT, PROP_KEEP, PROP_LINE_SPACING, PROP_TABS,
    PROP_PAGE_WIDTH = 24, PROP_PAGE_HEIGHT, PROP_TOP, PROP_BOTTOM, PROP_NONE_28, PROP_LEFT_MARGIN,
    PROP_RIGHT_EDGE, PROP_LINE_NUMBERING,
};
// The change-mask bits of each kind.
constexpr uint32_t RDX_CHARACTER_BITS = 0x00000FFF;
constexpr uint32_t RDX_PARAGRAPH_BITS = 0x007F6000;  // spaces and the high masks
constexpr uint32_t RDX_SECTION_BITS = 0xFF009000;    // page values, column definition, columns on
constexpr uint16_t RDX_MAX_COLUMNS = 32;
struct RdxColumns {
    uint16_t flags;
    uint16_t count;
    int32_t start[RDX_MAX_COLUMNS];
    int32_t end[RDX_MAX_COLUMNS];
};
struct RdxTabs {
    uint16_t count;
    int32_t position[TAB_STOP_CAPACITY];
    uint8_t kind[TAB_STOP_CAPACITY];
    uint8_t fill[TAB_STOP_CAPACITY];
};
struct RdxFont {
    uint16_t number;
    char name[64];
};
struct RdxProperties {
    uint16_t attributeA, attributeB, vertical, size;
    RdxFont font;
    uint16_t hyphenation[2];  // hyphen character, on
    uint16_t underline, underlineStyle, unused;
    uint16_t textColour[3], backColour[3];
    uint16_t language;
    RdxColumns columns;
    int32_t spaceA, spaceB;
    uint16_t columnsOn;
    int32_t first, right, left;
    uint16_t alignment, keep;
    int32_t lineSpacing;
    RdxTabs tabs;
    int32_t pageWidth, pageHeight, top, bottom, none28, leftMargin, rightEdge;
    uint16_t lineNumbering;
};
// The pending values, the values last resolved and the change mask.
const RdxProperties& pendingProperties();
const RdxProperties& resolvedProperties();
uint32_t pendingChangeMask();
// Stores the value (of the property's own size) as pending.
void setPendingProperty(RdxProperty property, const void* value);
void setPendingValue(RdxProperty property, int32_t value);  // a 16- or 32-bit property
// A record whose second decimal field, when given, is the property's value; to its RS.
int setPendingFromSecondField(RdxProperty property);
// True when the current record ends with the next byte (RS or the input's end).
bool atRecordEnd();
// Takes the pending values of the changed properties among `mask` as resolved
// and clears their change bits; answers the bits taken.
uint32_t resolvePropertyBits(uint32_t mask);
// A character, paragraph or page group has been written.
void noteGroupWritten(RdxGroupId group);
// Resolves the pending values of one kind into the groups' values.
void resolveCharacterProperties();
void resolveParagraphProperties();
void resolveSectionProperties();
// Whether a group's records differ from the ones last written; a section group due.
bool charactersChanged();
bool paragraphChanged();
bool sectionChanged();
bool sectionDue();
bool pageGroupWritten();
void emitSectionGroup();
void emitParagraphGroup();
void writePageGroup(int write);
void writeParagraphGroup(int write);
void putBreak(uint16_t kind, uint16_t variant);
// Starts a new paragraph without output.
void resetParagraphState();
bool paragraphBegun();
void markParagraphBegun();
// The text's word flag (the soft space record's blank).
void setWordFlag(bool on);
bool wordFlag();
// Current line height and whether it follows the font size.
void setLineHeightFromFont(int32_t size);
void initLayoutState();
// Reads the coming records up to the first that the routine answers true for
// (or the end) and pushes every byte back; the routine is called after each
// record's header and may read its fields.
// The routine answers RDX_SCAN_NEXT (the rest of the record is skipped),
// RDX_SCAN_TAKEN (it read the record to its end) or RDX_SCAN_STOP.
constexpr int RDX_SCAN_NEXT = 0;
constexpr int RDX_SCAN_TAKEN = 1;
constexpr int RDX_SCAN_STOP = 2;
void scanAheadWithCallback(int (*routine)(TokenCode code, void* context), void* context);

int tabHandler(TokenCode code, uint16_t argument);
int tabStopHandler(TokenCode code, uint16_t argument);
int alignmentHandler(TokenCode code, uint16_t argument);
int keepHandler(TokenCode code, uint16_t argument);
int lineSpacingHandler(TokenCode code, uint16_t argument);
int columnsHandler(TokenCode code, uint16_t argument);
int spaceHandler(TokenCode code, uint16_t argument);
int marginsHandler(TokenCode code, uint16_t argument);
int indentHandler(TokenCode code, uint16_t argument);
int columnDefinitionHandler(TokenCode code, uint16_t argument);
int pageSizeHandler(TokenCode code, uint16_t argument);
int lineNumberingHandler(TokenCode code, uint16_t argument);
int softSpaceHandler(TokenCode code, uint16_t argument);
// The state stacks' blocks: the character and paragraph groups' last-written
// values (between 'U' markers) and the pending property block.
void saveCharacterState(int stack);
void restoreCharacterState(int stack);
void saveParagraphState(int stack);
void restoreParagraphState(int stack);
void pushPendingBlock(int stack);
void popPendingBlock(int stack);
// Page records 19 (which 0) and 20 (which 1) of the header and footer ends,
// and record 23 (which -1).
void setHeaderPageValue(int which, int16_t value);
// The current line height in twips.
int32_t currentLineHeight();
int breakHandler(TokenCode code, uint16_t argument);

// ---- frames (frames.cpp) -------------------------------------------------------------------
// The frame, note and table states of initRdxWriter.
void initFrameState();
// The frame property group's records: 1 and 22 always, the others when changed.
void writeFrameGroup(int write);
// Closes open property, text and table groups (not frame content, in which the
// new frame nests) and opens frame group 11 with its property group.
void openFrame(uint8_t kind);
// Closes groups up to and including the frame group; stops at any group that
// may not stand inside a frame.
void closeUpToFrame();
// The frame of 72 x 12 points that the text of a dropped frame gets at its
// first character, and its end.
void openSmallFrame();
void closeSmallFrame();
// Slots 115 and 116: text frames; one that holds a picture frame has no frame
// group of its own.
int textFrameStartHandler(TokenCode code, uint16_t argument);
int textFrameEndHandler(TokenCode code, uint16_t argument);
// Slots 112-114: header and footer starts collect their content into a
// buffer; the end stores it in a slot by its kind.
int headerStartHandler(TokenCode code, uint16_t argument);
int headerEndHandler(TokenCode code, uint16_t argument);
// Whether a header or footer slot (0-3) holds content; the slots' contents
// as groups 19-22, a copy kept for the next section.
bool headerSlotHolds(int slot);
void copyHeaderSlots();
// Tables: started by the columns-on record when the latest column
// definition has flag 0x08, ended by the columns-off record; slots 119, 120.
void startTable();
void endTable();
int rowStartHandler(TokenCode code, uint16_t argument);
int rowEndHandler(TokenCode code, uint16_t argument);
// At the end of the input: a table left open is ended, a header or footer
// left open abandoned.
void endOpenInterruptions();
// Slots 98-103: note starts, note ends, the word flag.
int noteStartHandler(TokenCode code, uint16_t argument);
int noteEndHandler(TokenCode code, uint16_t argument);
int noteWordHandler(TokenCode code, uint16_t argument);
// Forgets the current and pending frame places and sizes.
void resetFrameGeometry();
// Slot 117: the next picture's frame, or the frame and its picture skipped
// for a module other than 0 and 616.
int pictureFrameHandler(TokenCode code, uint16_t argument);
// Slot 118: the groups closed, the output padded to even, and the picture
// converted by module 616 and copied; the rest of the record skipped. The
// conversion's result.
int pictureHandler(TokenCode code, uint16_t argument);

// ---- encoder (encoder.cpp) -------------------------------------------------------------------
// One byte of the file, counted; 0, or -1 when putByte refused it (not counted).
int emitCountedByte(uint8_t byte);
// 0x00 bytes while the output offset is odd; 0 or -1.
int padToEven();
// The bytes output since the start of the file (or of a collection).
uint32_t rdxOutputOffset();
// Pads, notes the record's start and writes its header: the kind byte with the
// identifier, and the value or count the kind carries (0xF4, 0xF5, 0xF7: the
// value word, then the high word). -1 for a kind outside the table (nothing
// written) or a byte not written.
int putTaggedHeader(uint16_t id, uint16_t kind, uint16_t value = 0, uint16_t high = 0);
// Two bytes, high first; a byte not written records RDX_ERR_WRITE.
void putWordBE(uint16_t value);
// 0 when the bytes since the record's start make it whole for the count it
// declared; else the difference (never 0 for an unknown kind).
int32_t checkRecordSize(uint16_t kind, uint16_t count);
// A record of one value (0x00, 0x40, 0xF2, ...), size-checked (RDX_ERR_RECORD_SIZE).
void putPropertyRecord(uint16_t id, uint16_t kind, uint16_t value);
// A 0xC0 word list of count words, size-checked.
void putWordListRecord(uint16_t id, const int16_t* words, uint8_t count);
// A byte-string record; count 0 takes the NUL-terminated length.
void putStringRecord(uint16_t id, const void* bytes, uint16_t mode, uint16_t count);

// Groups. checkCurrentGroup records RDX_ERR_NESTING unless the current group
// is one of the list.
void checkCurrentGroup(const RdxGroupId* allowed, size_t count);
void openGroup(RdxGroupId id);
// The identifier current afterwards; a failed pop records RDX_ERR_GROUP_POP and
// answers the pop's negative result.
int closeGroup();

// Records an internal error: a negative number ends the run with 16; else the
// number's result code replaces the run's, unless it is 0.
void recordRdxError(int16_t number);
int rdxExitCodeFor(int16_t number);

// Save stacks of formatting state (virtual buffers used as stacks).
void putStateByte(int stack, uint8_t byte);
void pushStateBlock(int stack, const void* address, size_t length);
uint8_t popStateByte(int stack);
void popStateBlock(int stack, void* address, size_t length);
// A state block saved between two copies of its marker byte.
struct RdxSaveBlock {
    uint8_t marker;
    void* address;
    size_t length;
};
void pushSaveBlock(int stack, const RdxSaveBlock& block);
// Restores the block; a marker other than the block's records RDX_ERR_MARKER.
void popSaveBlock(int stack, const RdxSaveBlock& block);

// ---- diversions (diversion.cpp) ----------------------------------------------------------------
// Sends the stream's output into the virtual buffer until popOutputHook; the
// 11th level ends the run with 8.
void pushOutputHook(int buffer);
void popOutputHook();
// The hook's put routine: the byte onto the innermost buffer.
int routeOutputToBuffer(int byte);
// The hook's take-back: the innermost buffer's newest byte, or -1.
int takeBackFromBuffer();

}  // namespace rdx
