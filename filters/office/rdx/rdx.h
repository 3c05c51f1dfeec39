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
//   text.cpp       text characters and the text buffer
//   frames.cpp     frames and pictures
// All routines live in namespace rdx: docstream/dispatch.h declares global
// putDocumentChar and friends, which this writer's own must not meet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/dispatch.h"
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

    // Picture-only mode's converter of one picture record; null: none, the
    // record is skipped and no picture counts.
    RdxPictureRoutine pictureOnlyRoutine = nullptr;
};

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
// A character of code page 437 into the document text; negative when it cannot be written.
int putTextChar(int ch);
// The inline report's characters, through putTextChar.
int putDocumentChar(int ch);
// Writes what the text buffer holds.
void flushTextBuffer();
// The text and formatting states of initRdxWriter (character tables, property
// block); the first paragraph's line spacing from a look at the input.
void initTextState();
void lookAheadLineSpacing();

// ---- frames (frames.cpp) -------------------------------------------------------------------
// The frame, note and table states of initRdxWriter.
void initFrameState();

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
