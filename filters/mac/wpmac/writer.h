// The WordPerfect Mac 1.x writer: a document intermediate into one headerless
// stream of text and function codes, written in a single pass.
//
// Text bytes 32 to 126 stand as they are; every other character is E1 c E1.
// Single-byte codes stand alone; a fixed group is its code byte, its data and
// the code byte again; a variable group is the code byte, a 32-bit length, the
// data, the same length and the code byte again (all numbers big-endian).
// Header, footer and note bodies are written as they come and wrapped into
// their group at their end record: the bytes written since the start are
// taken back and copied back behind the group's head.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/dispatch.h"
#include "docstream/token.h"

namespace wpmac {

constexpr const char* FORMAT_NAME = "Word Perfect Mac 1.x";

constexpr int32_t PAGE_WIDTH = 12240;  // twips
constexpr int TAB_SET_STOPS = 40;
constexpr int FONT_NAME_LIMIT = 127;
constexpr int UNKNOWN_FONT = 3;
constexpr uint32_t PICTURE_LIMIT = 32768;    // pictures of this many bytes or more are left out
constexpr size_t PICTURE_BUFFER = 1000;      // the converted picture
constexpr size_t PICTURE_DATA_BUFFER = 256;  // the bytes of a picture record
constexpr int COLUMN_PAIRS = 24;

// Function codes.
constexpr int CODE_EXTENDED = 0xE1;
constexpr int CODE_MARGINS = 0xC0;
constexpr int CODE_FONT = 0xCB;
constexpr int CODE_FONT_SIZE = 0xF4;
constexpr int CODE_TAB_SET = 0xC9;
constexpr int CODE_HEADER_FOOTER = 0xD1;
constexpr int CODE_NOTE = 0xE2;
constexpr int CODE_COLUMNS = 0xF3;
constexpr int CODE_PICTURE = 0xF5;
constexpr int CODE_ALIGNMENT = 0xFB;
constexpr int CODE_TAB = 0x09;

// The head of a body group, before its body: D1 19 bytes, E2 27, and a
// footnote's E2 two more (the peer reads a footnote's text from byte 29).
constexpr uint32_t HEADER_HEAD = 19;
constexpr uint32_t NOTE_HEAD = 27;
constexpr uint32_t FOOTNOTE_PAD = 2;
constexpr uint8_t ENDNOTE_BIT = 0x02;

// A header, footer or note being written: where its body began.
struct OpenBody {
    bool open = false;
    int code = 0;          // D1 or E2
    uint32_t start = 0;    // the output position at the start
    uint16_t positions[2] = {0, 0};
    uint8_t kind = 0;      // E2: the kind byte
    uint16_t value = 0;    // E2: the value
    uint32_t nested = 0;   // starts met while open, skipped with their ends
};

struct WriterState {
    int foreign = -1;
    int intermediate = -1;
    int32_t left = 0, right = PAGE_WIDTH;  // margins, twips
    int32_t overflow = 0;                  // what the right margin lay beyond the page
    int32_t savedRight = 0;
    bool restorePending = false;
    int pendingAlignment = 0;
    bool alignmentPending = false;
    int alignmentDefault = 0;
    bool tabAligned = false;
    bool fontNumbersKept = false;
    bool quoteOn = false;
    OpenBody body;
    int32_t frameWidth = 0, frameHeight = 0;  // twips
    bool frameAccepted = false;
    int pictureBuffer = -1;
    uint32_t pictureBytes = 0;  // bytes the converted picture had
    bool warning = false;
};

extern WriterState writer;

constexpr int WP_TOKEN_SLOTS = 82;
extern const TokenDispatchEntry WpTokenTable[WP_TOKEN_SLOTS];

// The converter entry: options, files, the pass and the ends of the run.
[[noreturn]] void startWordPerfectMacWriter(int argc, char** argv);
// Forgets everything of an earlier run.
void resetWpWriterState();
// The pass over an open stream: text and records up to the end of the input
// or a NUL byte (which sets the warning when more input follows).
void runWpPass();

// A pending alignment group first, then the byte: 32 to 126 as they are, any
// other byte as E1 c E1. Also the document-text hook of the unknown-token report.
int putWpText(int byte);
// After ESC: the record's handler, or the unknown-token report; its result.
int dispatchWpToken();
// C0 0000 0000 left right-distance C0, each max(value, 20 twips) / 20.
void writeMarginGroup(int32_t left, int32_t rightDistance);
// The tab-set group of docStream.tabStops, its first 40 stops.
void writeTabSetGroup(int code);

// Output helpers.
void putWord(uint32_t value);
void putLong(uint32_t value);
void putExtended(int character);

}  // namespace wpmac
