// The WriteNow 3.0 writer: a document intermediate into a WriteNow file.
//
// One pass over the intermediate writes the foreign file directly: text parts
// go out in 100-byte loads and their lengths are patched by seeking back.
// Footnote, header and footer bodies met in the main text are queued and read
// again after it; then come the index parts and the directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

namespace writenow {

constexpr const char* FORMAT_NAME = "Write Now 3.0";
constexpr uint16_t TEXT_LOAD = 100;
constexpr uint32_t QUEUE_SIZE = 512;

// ---- part tags -------------------------------------------------------------------
constexpr uint32_t TAG_TEXT = 0x40000000, TAG_PAGE_BREAK = 0x10000000, TAG_COLUMN_BREAK = 0x18000000,
                   TAG_FOOTNOTE = 0x60000000, TAG_HEADER_FOOTER = 0x64000000, TAG_NOTE_ANCHOR = 0xC0000001,
                   TAG_HEADER_ANCHOR = 0xC0000002, TAG_FOOTER_ANCHOR = 0xC0000003, TAG_EMPTY = 0xC0000000,
                   TAG_TABLE = 0x60000000;
constexpr int32_t PENDING_NOTE = -1, PENDING_HEADER_FOOTER = -2;

// ---- part types ------------------------------------------------------------------
constexpr uint16_t PART_DIRECTORY = 0, PART_TEXT_INDEX = 1, PART_TEXT = 2, PART_PICTURE_INDEX = 3,
                   PART_COLOURS = 4, PART_STYLES = 5, PART_FONTS = 6, PART_SETTINGS = 7, PART_BLOCK36 = 13,
                   PART_PICTURE = 14, PART_BLOCK144 = 15;
constexpr uint32_t DIRECTORY_LENGTH = 490;
constexpr uint32_t SETTINGS_LENGTH = 24;
constexpr uint32_t FIXED_PART_LENGTH = 62;

// Text-stream codes.
constexpr uint8_t CODE_ESCAPE = 0xF0, CODE_SPECIAL_HYPHEN = 0xF3, CODE_NOTE_ANCHOR = 0xF4,
                  CODE_HEADER_ANCHOR = 0xF5, CODE_FOOTER_ANCHOR = 0xF6, CODE_END = 0xF7, CODE_RULER = 0xFC,
                  CODE_FIELD = 0xFD, CODE_FRAME = 0xFE, CODE_FORMAT = 0xFF;

struct TextPartNode {
    TextPartNode* next;
    uint16_t tagLow;
    uint16_t tagHigh;
    int32_t offset;
    int32_t length;
};

struct PartList {
    TextPartNode* head = nullptr;
    TextPartNode* tail = nullptr;
};

// Where each index part went: offset and length.
struct WriteNowPartInfo {
    uint32_t headerFooterIndex[2];
    uint32_t mainIndex[2];
    uint32_t footnoteIndex[2];
    uint32_t styles[2];
    uint32_t fonts[2];
    uint32_t colours[2];
    uint32_t settings[2];
    uint32_t pictureIndex[2];
};

constexpr size_t FONT_NAME_MAX = 255;  // the padded string's length is one byte
constexpr int16_t FONT_NUMBER_LIMIT = 32767;
constexpr size_t FONT_HASH_SIZE = 4096;
struct WriteNowFontNode {
    WriteNowFontNode* next;
    WriteNowFontNode* hashNext;
    uint16_t number;
    uint8_t length;
    char name[1];  // length characters and a NUL
};

// A picture-index slot: one per frame; empty until its picture is written.
struct PictureSlot {
    PictureSlot* next;
    uint32_t offset;
    uint32_t length;  // 0: empty
};

// A style record as kept in the style file.
constexpr size_t STYLE_RECORD_SIZE = 223;
constexpr size_t STYLE_NAME_MAX = 24;  // and a NUL, before the tab stops at 59
constexpr size_t STYLE_SUFFIX_CUT = 21;
constexpr uint16_t STYLE_TABS = 40;
constexpr uint16_t STYLE_RECORDS_MAX = 126;
constexpr uint16_t BUILT_IN_STYLES = 7;
namespace rec {
constexpr size_t NUMBER = 2, IDENTIFIER = 4, FONT_GIVEN = 6, FONT = 8, SIZE = 10, COLOUR = 12, OFFSET = 14,
                 BITS = 16, LEFT = 20, RIGHT = 22, FIRST = 24, SPACING = 26, MODE = 28, ALIGNMENT = 30,
                 TAB_COUNT = 32, NAME = 34, TABS = 59, BUILT_IN = 219, STYLE_INDENTS = 221;
}
struct WriteNowStyleRecord {
    uint8_t bytes[STYLE_RECORD_SIZE];
};

struct StyleIdNode {
    StyleIdNode* next;
    uint16_t identifier;
    uint16_t record;
};

struct TabStop {
    int16_t position;  // twips from the left margin
    uint8_t kind;
    uint8_t fill;
};

struct ParagraphState {
    int16_t styleNumber = 1;
    int16_t leftMargin = 0;
    int16_t rightWidth = 0;
    int16_t rightOverflow = 0;
    int16_t firstIndent = 0;
    int16_t leftIndent = 0;
    int16_t rightIndent = 0;
    int16_t spacing = 320;
    int16_t spacingMode = 0;
    int16_t alignment = 0;
    int16_t baseAlignment = 0;
    bool oneLine = false;
    uint16_t tabCount = 0;
    TabStop tabs[STYLE_TABS] = {};
    bool rulerChanged = true;
    bool measured = false;
    bool firstMeasured = false;
    bool textWritten = false;
    bool softSpace = false;
    bool styleIndents = false;
};

struct CharacterState {
    uint16_t font = 0;
    int16_t size = 240;
    uint8_t a = 0, b = 0, c = 0;
    uint8_t colour = 0;
    int16_t offset = 0;
    bool formatChanged = true;
    bool fontGiven = false;
};

enum class Replay : uint8_t { None, Notes, HeadersFooters };

struct WriterState {
    int intermediate = -1;
    int foreign = -1;
    uint32_t filePos = 0;
    // Text parts.
    PartList scratch, mainText, notes, headerFooter;
    PartList* current = &scratch;
    TextPartNode* part = nullptr;  // the open part's node
    bool open = false;
    TextPartNode* lastClosed = nullptr;
    uint8_t text[TEXT_LOAD] = {};
    uint16_t textPos = 0;
    bool collecting = true;
    Replay replay = Replay::None;
    int noteQueue = -1;
    int headerFooterQueue = -1;
    int lastChar = 13;
    int32_t firstText = -1;
    WriteNowPartInfo* info = nullptr;
    int32_t pageWidth = 12240;
    int32_t pageHeight = 15840;
    int32_t pageSetup = -1;
    // Style file.
    int styleFile = -1;
    char styleName[300] = {};
    StyleIdNode* styleIds = nullptr;
    StyleIdNode* styleIdsTail = nullptr;
    uint16_t styleCount = BUILT_IN_STYLES;
    uint16_t uniqueCounter = 0;
    bool applyingStyle = false;
    // Fonts and pictures.
    WriteNowFontNode* fonts = nullptr;
    WriteNowFontNode* fontsTail = nullptr;
    WriteNowFontNode** fontHash = nullptr;
    uint16_t nextFont = 1;
    PictureSlot* pictures = nullptr;
    PictureSlot* picturesTail = nullptr;
    uint16_t pictureCount = 0;
    PictureSlot* waitingFrame = nullptr;
    // Formatting.
    ParagraphState par;
    CharacterState chr;
    int16_t columns = 1;
    int16_t pendingColumns = 1;
    bool columnTab = false;
    int16_t columnTabCount = 0;
    int16_t currentColumn = 1;
    bool columnsOn = false;
    bool noTextYet = true;
};

extern WriterState writer;

// ---- the run (driver.cpp) ----------------------------------------------------------
void startWriteNowFileWriter(int argc, char** argv);
[[noreturn]] void endWriteNowRun(int code);
void openTextPart();
void closeTextPart();
void flushTextPart();
int routeOutputChar(int byte);
int routeUnputChar();
int putDocumentChar(int ch);
void copyTextRun();
int copyUntilToken(TokenCode code, int queue);
void noteFirstTextPosition();
void appendPartNode(PartList& list, uint32_t tag, int32_t offset, int32_t length);
void setPartTag(TextPartNode* node, uint32_t tag);
uint32_t partTag(const TextPartNode* node);
void writeForeign(const void* bytes, uint32_t count);
void seekForeign(uint32_t position);
void* allocOrEnd(size_t size);
// Body handlers.
int handleNoteStart(TokenCode code);
int handleNoteEnd(TokenCode code);
int handleHeaderFooterStart(TokenCode code);
int handleHeaderFooterEnd(TokenCode code);
int handlePageBreak(TokenCode code);
int handlePartBreak(TokenCode code);

// ---- the file (layout.cpp) ----------------------------------------------------------
// Big-endian values into a byte array.
inline void putBE16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}
inline void putBE32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}
void writeWriteNowHeader();
uint32_t writePartHeader(uint16_t type, uint32_t length);
void patchPartLength(uint32_t headerPosition);
void writeFixedHeaderFooterPart(int footer);
uint32_t writeSettingsPart();
uint32_t writeTextIndexPart(const PartList& list);
uint32_t writeFontPart();
uint32_t writeColourPart();
uint32_t writeStylePart();
uint32_t writePictureIndexPart(uint32_t* length);
void writeDirectoryPart();
void writeIndexParts();
void putEscapedByte(uint8_t value);
void putEscapedWord(uint16_t value);
void putEscapedLong(uint32_t value);
void writeFrameSequence(int16_t p, int16_t q, int16_t r, int16_t s);
void writeEmbeddedPicturePart();
void writeHexPicturePart();
int handleFrame(TokenCode code);
int handleFrameWithData(TokenCode code);
int handleEmbeddedPicture(TokenCode code);
int handlePageNumberField(TokenCode code);
int handleDateTimeField(TokenCode code);
int handlePageSetup(TokenCode code);
// The padded string's size: a length byte, the characters, zeros to a multiple of 4.
inline uint32_t paddedSize(uint32_t length) { return (length + 1 + 3) & ~3u; }

// ---- formats and styles (format.cpp) ---------------------------------------------------
void initWriteNowState();
void putTextChar(int c, bool escape);
// What goes before anything written into the text: an open part, the pending
// ruler and format, the first-text position.
void startTextOutput();
void endParagraph();
void emitPendingFormats();
void writeRuler(bool inText);
void writeFormatBody(bool inText);
void measureIndents(TokenCode code);
void writeDefaultStyle(uint16_t k);
void readStyleDefinition();
void storeStyleRecord(uint16_t identifier, const char* name);
void applyStyleById(uint16_t identifier, bool add, bool* found);
void loadStyleRecord(uint16_t record, bool add);
void makeStyleNameUnique(char* name);
bool readStyleFileRecord(uint16_t record, WriteNowStyleRecord& out);
uint16_t fontNumberFor(const char* name, size_t length);
void putTab();
int dispatchFormatToken(TokenCode code);
extern const char* const BUILT_IN_STYLE_NAMES[BUILT_IN_STYLES];

}  // namespace writenow
