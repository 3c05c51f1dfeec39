// The MacWrite II writer: a document intermediate into a MacWrite II file.
//
// It runs on the MacWrite Pro writer's record loop, handlers, saved bodies and
// text runs (filters/mac/macwritepro/writer.h, the one `macwritepro::writer`
// state); what is its own is here: the dispatch table, the fields and
// pictures, the in-memory store of paragraph formats and the file layout.
//
// The file: 256-byte blocks numbered from 1; text blocks of 256 characters;
// chains of 254 data bytes and a 16-bit link, numbers big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/dispatch.h"
#include "filters/mac/macwritepro/writer.h"

namespace macwrite2 {

using macwritepro::Fixed;
using macwritepro::FIXED_ONE;
using macwritepro::PageInfoRecord;

constexpr const char* FORMAT_NAME = "MacWrite II";
constexpr uint32_t CHAIN_DATA_BYTES = 254;
// Block numbers are 16-bit, and readers of the format take them as signed:
// a file with a block past 32767 reads as empty.
constexpr uint32_t BLOCK_LIMIT = 32767;
constexpr uint16_t DISPATCH_SLOTS = 99;

// Special characters: each stands in the text as the character of its kind.
constexpr uint8_t SPECIAL_PAGE_NUMBER = 2, SPECIAL_PICTURE = 4, SPECIAL_DATE_SHORT = 21,
                  SPECIAL_DATE_LONG = 23, SPECIAL_DATE_ABBREVIATED = 25, SPECIAL_TIME = 26;
constexpr int SOFT_HYPHEN_CHAR = 0x1F;

// A picture of the element being filled: its chain and its entry.
struct PictureRecord {
    PictureRecord* next;
    uint32_t block;      // first block of its chain
    uint32_t length;
    uint16_t frame[4];   // top, left, height, width, in points
    uint16_t rect[4];    // the picture's own frame: top, left, bottom, right
    bool skip;           // an announcement asking for no picture
};

struct WriterIIState {
    PictureRecord* pictureHead = nullptr;  // of the element being filled
    PictureRecord* pictureTail = nullptr;
    PictureRecord* waiting = nullptr;      // the announcement no embedded picture took yet
    PageInfoRecord* pageSetup[2] = {};
    uint8_t headerByte125 = 0;             // the automatic-hyphenation record came
    uint32_t formatCapacity = 0;           // records the paragraph-format array holds
    TokenDispatchEntry table[DISPATCH_SLOTS] = {};
    TokenDispatchTable dispatch = {nullptr, 0};
};

extern WriterIIState writer2;

// ---- the run -------------------------------------------------------------------------
[[noreturn]] void startMacWriteIIWriter(int argc, char** argv);
void writeMacWriteIIFile();
// Both writers' state back to that of a new run, the II writer's settings in place.
void resetWriterIIState();
// The 99-slot table: the MacWrite Pro rows without the text frames and the
// second strike-out slots, the fields, hyphens and pictures handled here.
const TokenDispatchTable& buildDispatchTable();
void buildPageSetupElements();
// Starts the next element's lists: no pictures yet (the text lists come with
// the element itself).
void resetTextLists();

// ---- handlers -------------------------------------------------------------------------
int applyHyphen(TokenCode code, uint16_t argument);
int applyDateTime(TokenCode code, uint16_t argument);
int applyPageNumber(TokenCode code, uint16_t argument);
int announcePicture(TokenCode code, uint16_t argument);
int convertPicture(TokenCode code, uint16_t argument);
int putInlinePicture(TokenCode code, uint16_t argument);
PictureRecord* newPictureRecord();
// The date and time specials a date/time field's digits ask for: at most one
// date form and one time, in the order first asked.
struct DateTimeAsk {
    uint8_t kinds[2] = {};
    int count = 0;
    int date = -1, time = -1;  // their places in kinds
    void ask(int digit);
};

// ---- file layout ----------------------------------------------------------------------
constexpr size_t SEPARATOR_SIZE = 10;
constexpr size_t MAIN_ELEMENT_SIZE = 91, SECTION_ELEMENT_SIZE = 88, OTHER_ELEMENT_SIZE = 79;
constexpr size_t CHAR_FMT_SIZE = 10, PAR_FMT_SIZE = 202, PICTURE_ENTRY_SIZE = 62;
// A picture chain: its length, the header words, the bytes; links go in only
// before a byte that needs the next block. Records the first ten data bytes.
struct PictureChain {
    macwritepro::ChainWriter chain;
    uint8_t head[10];
    uint32_t count;
};
PictureChain startPictureChain(uint32_t length);
void pictureChainPut(PictureChain& c, uint8_t byte);
void putElementSeparator(macwritepro::ChainWriter& c, uint16_t r);
void putElementEnd(macwritepro::ChainWriter& c);
// The element record; r numbers the elements of the main list from 1 (0 for
// the others). Returns its size.
size_t putPageElementII(const PageInfoRecord* e, macwritepro::ChainWriter& c, uint16_t r);
// Whole points and the fraction remainder of a Fixed value.
uint16_t wholePoints(Fixed v);
uint16_t fractionRemainder(Fixed v);

}  // namespace macwrite2
