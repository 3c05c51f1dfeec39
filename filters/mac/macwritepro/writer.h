// The MacWrite Pro writer: a document intermediate into a MacWrite Pro file.
//
// The run: a pre-scan settles one page size and one set of margins; the main
// pass turns text and records into the main element's text blocks and format
// runs, written to the file as they fill; then the global chain, and last the
// document header and the global chain's first block, written by seeking back.
//
// Geometry is Fixed: 32-bit signed points, 16 integer bits above 16 fraction bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "docstream/dispatch.h"
#include "docstream/token.h"

namespace macwritepro {

using Fixed = int32_t;
constexpr Fixed FIXED_ONE = 0x10000;
constexpr Fixed FIXED_UNSET = 0x7FFFFFFF;  // a margin no record has set

constexpr const char* FORMAT_NAME = "MacWrite PRO";
constexpr uint32_t BLOCK_SIZE = 256;        // MWP_BLOCK_SIZE
constexpr uint32_t CHAIN_DATA_BYTES = 252;  // a chain block's data before its link
constexpr uint16_t TEXT_BLOCK_CHARS = 256;

// ---- records ---------------------------------------------------------------------

struct CharFmtRecord {
    CharFmtRecord* next;
    int16_t number;     // position in the shared list; -1 for a private format
    uint16_t useCount;
    // The sharing key, in this order.
    uint16_t font;      // Macintosh font number
    uint16_t size;      // quarter points
    uint32_t style;
    uint8_t colour;
    uint8_t second;
    uint16_t word18;
    uint16_t word20;
    uint32_t long22;
};

// A paragraph format in its 194-byte form, compared and paged as bytes. 16-bit
// and Fixed values are stored low byte first.
constexpr size_t PAR_FMT_SIZE = 194;
constexpr size_t PAR_FMT_KEY = 4;  // the sharing key: bytes 4 to 193
namespace par {
constexpr size_t NUMBER = 0, USE_COUNT = 2, LEFT = 4, FIRST_LINE = 8, RIGHT = 12, LINE_SPACING = 16,
                 SPACE_BEFORE = 20, SPACE_AFTER = 24, LINE_SPACING_UNIT = 28, SPACE_BEFORE_UNIT = 29,
                 SPACE_AFTER_UNIT = 30, ALIGNMENT = 31, TABS = 32, TAB_SIZE = 8, LAST_WORD = 192;
constexpr size_t TAB_KIND = 0, TAB_LEADER = 1, TAB_DECIMAL = 2, TAB_POSITION = 4;
constexpr int TAB_SLOTS = 20;
constexpr uint8_t UNIT_AUTOMATIC = 255, UNIT_POINTS = 0, UNIT_LINES_PER_INCH = 3;
}  // namespace par
struct ParFmtRecord {
    uint8_t bytes[PAR_FMT_SIZE];
};

struct TextBlock {
    TextBlock* next;
    uint32_t blockNumber;
    uint16_t characters;  // at most 256
};

struct CharRefRecord {
    CharRefRecord* next;
    CharFmtRecord* format;  // the shared format
    uint32_t length;
};

struct ParRefRecord {
    ParRefRecord* next;
    int16_t number;  // -1 until the paragraph closes
    uint32_t length;
};

struct SpecialRecord {
    SpecialRecord* next;
    uint8_t kind;
    uint8_t subkind;
    uint32_t position;  // characters since the previous special
    uint32_t value;
};

// Special characters.
constexpr uint8_t SPECIAL_PAGE_NUMBER = 1, SPECIAL_FOOTNOTE = 2, SPECIAL_FRAME = 4, SPECIAL_HYPHEN = 5,
                  SPECIAL_DATE = 6, SPECIAL_TIME = 7;

// Element kinds.
constexpr uint16_t KIND_MAIN = 0, KIND_SECTION = 1, KIND_PICTURE = 4, KIND_TEXT_FRAME = 8,
                   KIND_HEADER_FOOTER = 1024, KIND_HEADER = 0x4000, KIND_FOOTER = 0x8000, KIND_FOOTNOTE = 0xC000;
constexpr uint16_t KIND_EMPTY_FLAG = 0x0002;  // bit 1 of the kind's low byte, while the file is written
constexpr uint32_t ELEMENT_FLAGS = 0x41E0001C;
constexpr uint32_t ELEMENT_HAS_CHAIN = 0x10000000;
constexpr uint16_t ELEMENT_FLAGS2_TEXT = 0x20C0, ELEMENT_FLAGS2_OTHER = 64, ELEMENT_FLAGS2_HAS_CHAIN = 0x1000;

struct PageInfoRecord {
    PageInfoRecord* next;
    PageInfoRecord* opener;  // the element that was current when this one opened
    uint16_t kind;
    uint16_t firstFlag;      // 1; 0 in every header/footer element after the first
    Fixed rect[4];           // top, left, bottom, right
    uint8_t geometry[12];
    uint16_t geometryWords[2];
    uint32_t flags;
    uint32_t chainBlock;     // 0: no chain
    uint16_t number;
    uint32_t values54[4];
    uint16_t values70[6];
    uint32_t nextSection;
    uint32_t previousSection;
    uint32_t mainTextPosition;
    uint16_t flags2;
    uint8_t zeros96[12];
    uint8_t headerFooter;    // 1 header, 2 footer
    uint8_t placement;
    uint8_t footnote[10];
    uint16_t footnoteWord;
    uint16_t pictureState;
    uint16_t pictureWords[16];
    uint32_t pictureLongs[3];
    uint8_t pictureTail[8];
    CharFmtRecord* emptyCharFmt;  // of an empty element
    int16_t emptyParFmt;
    CharFmtRecord* charFmt;       // the current (private) formats
    ParFmtRecord* parFmt;
    TextBlock* textHead;
    TextBlock* textTail;
    CharRefRecord* charHead;
    CharRefRecord* charTail;
    ParRefRecord* parHead;
    ParRefRecord* parTail;
    SpecialRecord* specialHead;
    SpecialRecord* specialTail;
    int16_t explicitIndent;
    int16_t spacesToDrop;
    int16_t lineEndsToSwallow;
    int16_t hasText;
    uint16_t decimalChar;
    uint16_t defaultAlignment;
    uint16_t underlineStyle;
    Fixed savedFirstLine;
    Fixed leftOffset;
    Fixed rightOffset;
    uint16_t newBlockPending;
    uint16_t paragraphEndPending;
    uint16_t charFmtChanged;
    int32_t sinceSpecial;
    uint32_t characters;
    uint16_t lastChar;
};

// A header or footer body kept for the header/footer pass.
struct HffRecord {
    HffRecord* next;
    int16_t buffer;  // its virtual buffer
    uint16_t kind;   // 1, 2, 4, 8; 0 for a kind no element takes
};

// Record memory: records are carved from tracked slabs and freed all together.
struct RecordSlab {
    RecordSlab* next;
    size_t used;
};

// ---- the run's state ----------------------------------------------------------------

// The paged store of shared paragraph formats: one page of 167 in memory.
constexpr int PAGE_RECORDS = 167;
constexpr uint16_t PAGE_BYTES = PAGE_RECORDS * PAR_FMT_SIZE;  // 32398
constexpr size_t NAME_BUFFER_SIZE = 512;
struct ParFmtStore {
    uint8_t* page = nullptr;  // PAGE_BYTES, tracked
    int16_t pageBase = 0;
    int16_t count = -1;       // number of the last record made
    uint16_t dirtyLow = PAGE_BYTES;
    uint16_t dirtyHigh = 0;
    char* name = nullptr;     // NAME_BUFFER_SIZE, tracked
    int handle = -1;
    int16_t opened = 0;
    // An index of the records by a hash of their sharing key, so that a new
    // format is compared only with the records of its hash: open addressing,
    // a power-of-two capacity at most half used; numbers[i] is 0 when slot i
    // is free, else the record's number + 1. Both arrays are tracked.
    uint32_t* hashes = nullptr;
    int32_t* numbers = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;
    // The record the last lookup answered and its key. While no two records
    // share a hash, a probe for that key compares with that record alone, so
    // the same key again goes straight to it.
    int32_t lastNumber = -1;
    bool hashShared = false;
    uint8_t lastKey[PAR_FMT_SIZE - PAR_FMT_KEY] = {};
};

// Geometry values seen since the last content record.
struct PendingGeometry {
    Fixed height = 0, width = 0, top = FIXED_UNSET, bottom = FIXED_UNSET, left = FIXED_UNSET, rightEdge = 0;
    bool set = false;
};

// Format numbers are 16-bit, and a walk of the paged store counts one above the
// last: numbers stay below this.
constexpr int FORMAT_NUMBER_LIMIT = 32767;

struct WriterState {
    // Settled geometry.
    Fixed pageHeight = 0, pageWidth = 0;
    Fixed topMargin = FIXED_UNSET, bottomMargin = FIXED_UNSET, leftMargin = FIXED_UNSET,
          rightMargin = FIXED_UNSET;
    Fixed rightEdge = 0;
    PendingGeometry pending;
    uint16_t prescan = 0;
    uint16_t replay = 0;

    uint32_t blockCounter = 1;
    uint16_t elementCounter = 1;
    int16_t charFmtCount = -1;
    uint32_t mainTextCharacters = 0;
    int formatNumberLimit = FORMAT_NUMBER_LIMIT;
    // The highest block number the file's links can hold.
    uint32_t blockLimit = UINT32_MAX;

    // What sets one writer's record loop apart: its dispatch table (null: the
    // MacWrite Pro table), the byte that ends a replayed body, and whether a
    // pending paragraph end closes after every record.
    const TokenDispatchTable* dispatch = nullptr;
    int replayEnd = 0x02;
    bool closeAfterRecords = false;

    PageInfoRecord* firstElement = nullptr;
    PageInfoRecord* lastElement = nullptr;
    PageInfoRecord* current = nullptr;
    PageInfoRecord* pageHead = nullptr;
    PageInfoRecord* headerFooter[4] = {};  // kinds 1, 2, 4, 8
    PageInfoRecord* footnotes = nullptr;
    uint16_t kindsPresent = 0;
    uint16_t pageBreakPending = 0;
    uint16_t sectionCount = 0;

    // Saved bodies.
    int16_t notesBuffer = -1;
    int16_t saveBuffer = -1;
    int16_t replayBuffer = -1;
    uint16_t currentKind = 0;
    uint16_t seen[2] = {};       // the two header/footer start codes
    uint32_t noteNumber = 0;
    HffRecord* hffHead = nullptr;
    HffRecord* hffTail = nullptr;

    // Pictures.
    bool pictureAccepted = false;  // the last announced picture makes a frame
    int16_t pictureBuffer = -1;
    uint32_t pictureBytes = 0;

    CharFmtRecord* charFmtHead = nullptr;
    CharFmtRecord* charFmtTail = nullptr;
    ParFmtStore store;
    RecordSlab* slabs = nullptr;

    // Bits of the document header the records change.
    uint8_t headerFlags130 = 0x00;  // third byte of the field at 128
    uint8_t headerByte132 = 0x57;
    bool macFontNumbers = false;    // the identification record says fonts come as numbers

    uint8_t firstGlobalBlock[BLOCK_SIZE] = {};
    uint32_t progressTotal = 0;
    int intermediate = -1;
    int foreign = -1;
};

extern WriterState writer;
// Forgets the run (the records live on the tracked heap, which the kernel's reset frees).
void resetWriterState();

// ---- driver -----------------------------------------------------------------------------
[[noreturn]] void startMacWriteProWriter(int argc, char** argv);
// What one Macintosh document writer's run is made of.
struct WriterForm {
    const char* formatName;  // the module query's answer
    const char* fileType;
    const char* creator;
    // Everything between opening the two files and closing them.
    void (*writeFile)();
};
// The run: options, the module query, the two files, the writer's file, and
// the end with the first recorded code.
[[noreturn]] void runMacWriter(int argc, char** argv, const WriterForm& form);
// Everything between opening the two files (writer.intermediate, writer.foreign)
// and closing them: buffers, pre-scan, main pass, global chain, header.
void writeMacWriteProFile();
int processIntermediate();
int prescanPageGeometryPro();
void runMainPass();
int putDocumentChar(int ch);
[[noreturn]] void abortWriter(int code, const char* context);

// ---- token dispatch and handlers --------------------------------------------------------
constexpr uint16_t DISPATCH_SLOTS = 103;
int dispatchRecord();
const TokenDispatchTable& dispatchTable();
// The slot of a code in the dispatch table, or null.
const TokenDispatchEntry* findDispatchSlot(TokenCode code);
bool isGeometryToken(TokenCode code);
bool commitsGeometry(TokenCode code);
// The two at once, for the pre-scan.
enum class PrescanRole : uint8_t { Other, Geometry, Commits };
PrescanRole prescanRole(TokenCode code);
// Unit conversions, computed in 64 bits and kept within the Fixed range.
uint16_t twipsToQuarterPoints(int32_t twips);
Fixed twipsToFixed(int64_t twips);
Fixed tenthsToFixed(int64_t tenths);
Fixed sixthsToFixed(int64_t sixths);
uint16_t pitchToQuarterPoints(int32_t pitch);
Fixed clampFixed(int64_t value);
int applyCharAttribute(TokenCode code, uint16_t argument);
int applyBreak(TokenCode code, uint16_t argument);
int applyBreakWithoutRecord(TokenCode code);
int applyTab(TokenCode code, uint16_t argument);
int applyMargins(TokenCode code, uint16_t argument);
int applyMarginsWithoutRecord();

// ---- saved bodies: notes, headers and footers -----------------------------------------
constexpr uint16_t KIND_NOTES = 16;
constexpr uint32_t BODY_BUFFER_SIZE = 512;
constexpr uint32_t NOTES_BUFFER_SIZE = 1536;
int startSavedBody(TokenCode code, uint16_t argument);
void saveForLater(TokenCode endCode);
void writeNoteMark();
// The header/footer kind of an end record's kind code.
uint16_t headerFooterKind(int code);
// Plays the notes back at the end of the main text.
void replayNotes();
void buildHeaderFooterElements();
// Ends an element's text and writes its chains, or marks it empty.
void finishElement(PageInfoRecord* e);
void buildFootnoteElements();
// Copies the rest of the current record into the buffer without the outer
// record's separators and end; false when the input ended first.
bool copyRecordInto(int buffer);
constexpr int REDIRECT_DEPTH = 10;
void InputFrom(int buffer, bool on);
void OutputTo(int buffer, bool on);
void resetRedirection();

// ---- frames and pictures ---------------------------------------------------------------
int mwpAPO(TokenCode code, uint16_t argument);
int putInlinePicture(TokenCode code, uint16_t argument);
// The fields of an inline picture record before its data: the picture's
// rectangle, its frame (the rectangle unless the record gives one), and the
// PICT header (size, frame top, left, bottom, right) from ten hex bytes.
struct InlinePictureFields {
    int rect[4];
    int frame[4];
    uint16_t header[5];
};
void readInlinePictureFields(InlinePictureFields& fields);
int announcePicture(TokenCode code, uint16_t argument);
int convertPicture(TokenCode code, uint16_t argument);
// Closes the frame that is the page head, as its close record does.
void closeTextFrame();
// Closes every frame the input left open.
void closeOpenFrames();
constexpr uint32_t PICTURE_BUFFER_SIZE = 16383;
// A virtual buffer for picture bytes, halved from PICTURE_BUFFER_SIZE while it
// cannot be made, down to `smallest`.
int takePictureBuffer(uint32_t smallest);
// Appends a byte to writer.pictureBuffer and counts it.
int putPictureByte(int byte);
void dropPictureBuffer();

// ---- format records and text runs ----------------------------------------------------------
void* allocWriterRecord(size_t size, const char* context);
CharFmtRecord* newCharFmtRecordPro();
ParFmtRecord* newParFmtRecordPro();  // a private format with defaults, on the heap
void setParFmtDefaults(ParFmtRecord* record);
PageInfoRecord* newPageInfoRecordPro(uint16_t kind);
TextBlock* newTextBlock();
CharRefRecord* newCharRefRecordPro();
ParRefRecord* newParRefRecordPro();
SpecialRecord* newSpecialRecord();
CharFmtRecord* dedupCharFmt();
uint8_t* dedupParFmt();
void appendTextChar(int ch);
// The characters text[0..n) (all 0x20 or above) as appendTextChar takes them
// one by one; the characters that only fill the current text block go at once.
void appendTextRun(const uint8_t* text, uint32_t n);
void closeCharRun();
void closeParagraph();
void startSectionElement();
void addSpecialRecord(uint8_t kind, uint32_t value);
// The same with `ch` as the special's character in the text.
void addSpecialRecordAs(int ch, uint8_t kind, uint32_t value);
// The number of the next block, counted; past writer.blockLimit the run ends with 8.
uint32_t takeBlockNumber();
void freeWriterRecords();

// Fields of the 194-byte paragraph format, low byte first.
inline uint16_t getParWord(const uint8_t* record, size_t offset) {
    const uint8_t* b = record + offset;
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline void setParWord(uint8_t* record, size_t offset, uint16_t value) {
    uint8_t* b = record + offset;
    b[0] = static_cast<uint8_t>(value);
    b[1] = static_cast<uint8_t>(value >> 8);
}
inline Fixed getParFixed(const uint8_t* record, size_t offset) {
    const uint8_t* b = record + offset;
    return static_cast<Fixed>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
}
inline void setParFixed(uint8_t* record, size_t offset, Fixed value) {
    uint8_t* b = record + offset;
    const auto v = static_cast<uint32_t>(value);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

// ---- paragraph-format virtual memory --------------------------------------------------------
uint8_t* pfrfirst();
uint8_t* pfrnext(const uint8_t* record);
// Record `number` (0 to the last one made), its page brought in as the walk does.
uint8_t* parFmtRecord(int number);
void pfbflush();
// The slot for record number count + 1 (the caller raises the count).
uint8_t* newParFmtSlot();
void widenDirtyRange(const uint8_t* from, size_t length);
// The name of the virtual-memory file, cut to the name buffer.
void setVirtualMemoryName(const std::string& name);
// Closes and deletes the virtual-memory file when it was made.
void removeVirtualMemoryFile();

// ---- file layout ------------------------------------------------------------------------------
// Big-endian numbers to the stream and into memory.
void putWordBigEndian(uint16_t value);
void putLongBigEndian(uint32_t value);
void storeWordBigEndian(uint16_t value, uint8_t* at);
void storeLongBigEndian(uint32_t value, uint8_t* at);
void putFillerBlock(uint32_t n);
// The Printing Manager's portrait print record, as it goes into a header.
constexpr size_t PRINT_RECORD_SIZE = 120;
extern const uint8_t PORTRAIT_PRINT_RECORD[PRINT_RECORD_SIZE];
// Progress in the 16-bit steps addProgress takes.
void addProgressUnits(uint32_t units);

// Chain data: 252 bytes to a block, then the number of the block where the chain
// goes on; the last block ends with 0xFF filler and a zero link. The global
// chain's first block is held in memory.
struct ChainWriter {
    uint32_t free;
    bool inFirstGlobalBlock;
    uint32_t firstUsed;
};
ChainWriter startElementChain();
ChainWriter startGlobalChain();
void chainPutByte(ChainWriter& chain, uint8_t byte);
void chainPutBytes(ChainWriter& chain, const uint8_t* bytes, size_t count);
void chainPutWord(ChainWriter& chain, uint16_t value);
void chainPutLong(ChainWriter& chain, uint32_t value);
void endChain(ChainWriter& chain);

void outputPageElementChains();
size_t putPageElement(const PageInfoRecord* element, ChainWriter& chain);
void outputGlobalChain();
constexpr size_t DOC_HEADER_SIZE = 512;
void buildDocHeader(uint8_t* header);
void writeDocHeader();
// Writes the bytes to the foreign file at its position; a failed write ends the
// run through the fatal exit with 4, one that wrote nothing or fell short with
// 10 (a full disk), as the stream's own block writes do.
void writeForeignBytes(const void* bytes, uint32_t count);

}  // namespace macwritepro
