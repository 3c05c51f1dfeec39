// The MacWrite 4.5 to 5.0 writer: a document intermediate into a MacWrite file.
//
// One pass. Text goes, paragraph by paragraph, into one of three text streams
// (0 the footer, 1 the header, 2 the main text); at every paragraph end the
// paragraph's data (its text and format runs, or a picture) is written straight
// to the file and a 16-byte information entry is kept for its stream. At the
// end the information and line-record arrays follow the paragraph data, then
// the free-space list, and the 298-byte header is written over the zeros
// reserved at the start. Every number in the file is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/dispatch.h"
#include "docstream/token.h"

namespace macwrite {

constexpr const char* FORMAT_NAME = "MacWrite 4.5, 4.6, 5.0";

// Output streams: two header/footer streams, the main text, the file itself.
constexpr int STREAM_FOOTER = 0;
constexpr int STREAM_HEADER = 1;
constexpr int STREAM_MAIN = 2;
constexpr int STREAM_FILE = 3;
constexpr int TEXT_STREAMS = 3;

constexpr uint32_t FILE_HEADER_SIZE = 298;
constexpr uint16_t FILE_VERSION = 6;
constexpr size_t PRINT_RECORD_SIZE = 120;
constexpr size_t STREAM_RECORD_SIZE = 46;
constexpr size_t ENTRY_SIZE = 16;
constexpr size_t RULER_SIZE = 34;
constexpr size_t FREE_ENTRY_SIZE = 8;

// Main-text paragraphs beyond this stop the conversion (exit 11).
constexpr uint16_t PARAGRAPH_LIMIT = 1900;
constexpr int EXIT_PARAGRAPH_LIMIT = 11;
// A paragraph's text length word and run positions are 16-bit signed, its data
// length 16-bit, a block's file position 24-bit.
constexpr uint16_t TEXT_LENGTH_LIMIT = 32767;
constexpr uint32_t DATA_LENGTH_LIMIT = 65535;
constexpr uint32_t FILE_POSITION_LIMIT = 0xFFFFFF;
constexpr uint32_t ENTRY_LIMIT = DATA_LENGTH_LIMIT / 16;  // entries an array's length word counts
// Room kept below the position limit for the closing rulers and empty paragraphs.
constexpr uint32_t CLOSING_RESERVE = 128;

// Line values of the paragraph kinds before their end adds one.
constexpr int16_t LINE_TEXT = 1;
constexpr int16_t LINE_PICTURE = -2;
constexpr int16_t LINE_MARKER = -3;
constexpr int16_t LINE_HEIGHT = 12;
constexpr int16_t LINE_LIMIT = 32767 / LINE_HEIGHT - 1;  // lines of a paragraph whose height fits 16 bits

constexpr uint8_t ALIGNMENT_FLAG = 0x20;
constexpr uint16_t TWIPS_PER_80TH = 18;
constexpr int32_t RULER_LEFT_LIMIT = 1440;
constexpr int32_t RULER_RIGHT_LIMIT = 10080;
constexpr int RULER_TABS = 10;
constexpr int RULER_TAB_SLOTS = 12;
constexpr int TABS_KEPT = 40;
constexpr int32_t DEFAULT_LEFT = 1440;    // the margins of columns 10 and 75
constexpr int32_t DEFAULT_RIGHT = 10800;
constexpr uint16_t SPACING_SINGLE = 240, SPACING_ONE_AND_HALF = 360, SPACING_DOUBLE = 480;

constexpr uint16_t DEFAULT_SIZE = 12;
constexpr uint16_t DEFAULT_FONT = 3;
constexpr uint16_t UNKNOWN_FONT = 21;
constexpr uint16_t COURIER = 22;
constexpr int TWIPS_VALUES = 16;
constexpr int32_t TWIPS_MULTIPLIER = 144;

constexpr uint8_t NON_BREAKING_SPACE = 0xCA;
constexpr const char* PICTURE_PLACEHOLDER = "G Insert Picture Here H";
constexpr uint8_t PICTURE_VARIANT = 1;  // PICT without its 512-byte header
constexpr int16_t PICTURE_KIND = 2;
constexpr uint32_t PICT_HELD_BYTES = 10;  // size word and frame
constexpr uint32_t PICT_FRAME_BYTES = 8;

// Virtual buffer sizes: paragraph text, information, line records, run staging.
constexpr size_t TEXT_BUFFER_SIZES[TEXT_STREAMS] = {2048, 2048, 4096};
constexpr size_t INFO_BUFFER_SIZES[TEXT_STREAMS] = {256, 256, 1024};
constexpr size_t LINE_BUFFER_SIZES[TEXT_STREAMS] = {256, 256, 1024};
constexpr size_t RUN_BUFFER_SIZE = 128;
constexpr size_t FREE_BUFFER_SIZE = 512;

struct CharFormat {
    uint16_t size = DEFAULT_SIZE;  // points
    uint16_t font = DEFAULT_FONT;
    uint16_t style = 0;            // 1 bold, 2 italic, 4 underline, 8 outline, 16 shadow, 32 super, 64 sub
};
inline bool operator==(const CharFormat& a, const CharFormat& b) {
    return a.size == b.size && a.font == b.font && a.style == b.style;
}

// The ruler values of a stream, in twips from the page's left edge.
struct RulerValues {
    int32_t left = DEFAULT_LEFT;
    int32_t right = DEFAULT_RIGHT;
    int32_t firstLine = DEFAULT_LEFT;
    uint16_t spacing = SPACING_SINGLE;
    uint8_t alignment = 0;
    uint8_t tabCount = 0;
    int32_t tabs[TABS_KEPT] = {};
    bool decimal[TABS_KEPT] = {};
};

// Everything one stream keeps between paragraphs.
struct StreamContext {
    // The paragraph being built.
    uint32_t length = 0;        // bytes in the text buffer (text, CR and pad, or a picture)
    int16_t lineValue = LINE_TEXT;
    int16_t vertical = 0;
    uint16_t paragraphs = 0;
    uint8_t alignment = 0;
    uint16_t column = 0;
    uint16_t runCount = 0;      // runs staged
    uint16_t runStart = 0;
    CharFormat runFormat;
    uint8_t lastChar = 0;       // 0: nothing written in the paragraph yet
    bool hanging = false;       // an indent record set a hanging first line
    // The ruler.
    RulerValues ruler;
    int32_t savedLeft = DEFAULT_LEFT;
    int32_t savedRight = DEFAULT_RIGHT;
    bool rulerWritten = false;
    uint8_t lastRuler[RULER_SIZE] = {};
    uint8_t readAlignment = 0;  // the alignment a reader holds after the last entry
    bool bodyTaken = false;     // a header or footer body went into the stream
    // Virtual buffers.
    int text = -1, info = -1, lines = -1, runs = -1;
    // The stream record.
    uint16_t entries = 0;
    uint32_t infoPosition = 0, linesPosition = 0;
    uint16_t infoLength = 0, linesLength = 0;
    uint32_t points[3] = {};    // page number, date, time: vertical << 16 | horizontal
};

struct WriterState {
    StreamContext streams[TEXT_STREAMS];
    int current = STREAM_MAIN;
    uint32_t filePosition = 0;  // bytes written to the file (stream 3)
    int freeBuffer = -1;

    CharFormat format;
    bool formatPending = false;
    uint16_t pendingBlanks = 0;
    bool keepFontNumbers = false;
    uint8_t variantBit = 0;      // bit 0 of the /V text
    int pictureSetting = 0;      // 0: embedded pictures are taken
    uint16_t markers = 0;        // picture-marker paragraphs written

    bool tabColumns = false;     // the last tab map gave columns, not twips
    uint16_t twipsMask = 0;
    uint8_t twipsIndex = 0;      // fields read since the twips values
    bool twipsFresh = false;     // the record just dispatched set the mask
    int32_t twipsValues[TWIPS_VALUES] = {};

    // Document values of the header.
    uint8_t byte8 = 0xFF, byte10 = 0xFF, byte13 = 0, byte11 = 0xFF, byte12 = 0xFF;
    uint16_t word16 = 1;
    uint8_t printRecord[PRINT_RECORD_SIZE] = {};
    uint32_t pageWidth = 0, pageOther = 0;

    // Embedded picture staging.
    uint8_t held[PICT_HELD_BYTES] = {};
    uint32_t pictureBytes = 0;

    uint32_t freeListPosition = 0;
    uint16_t mainParagraphs = 0;
    bool stopped = false;
    bool closing = false;        // the closing paragraphs may use the reserve
    int exitCode = 0;
    int intermediate = -1;
    int foreign = -1;
};

extern WriterState writer;
void resetMacWriteState();

// ---- driver ---------------------------------------------------------------------------
int startMacWriteWriter(int argc, char** argv);
// The pass over the intermediate, up to its end or the paragraph limit.
void runMacWritePass();
// The closing paragraphs, the arrays, the free-space list; then the header.
void finishMacWriteFile();
void buildFileHeader(uint8_t* header);

// ---- streams and paragraphs -----------------------------------------------------------
// Creates every stream's buffers; false when one cannot be made.
bool createStreamBuffers();
void initialiseStreams();
int putStreamByte(int byte);
int putStreamWord(uint16_t value);
int putStreamLong(uint32_t value);
int switchStream(int n);
StreamContext& currentStream();
int putMacWriteChar(int flag, int c);
// A run of text characters (all 0x20 or above), as putMacWriteChar takes them.
void putMacWriteText(const uint8_t* text, uint32_t n);
int putDocumentChar(int c);
int endMacWriteParagraph(TokenCode code, int flag);
// Ends the current paragraph when it holds anything.
void endOpenParagraph();
bool paragraphOpen(const StreamContext& s);
int writeMacWriteRuler();
// Builds the ruler data of the current stream's values.
void buildRulerData(const StreamContext& s, uint8_t* data);
// A picture paragraph from the bytes in the current stream's text buffer.
void endPictureParagraph();
// The bytes of a virtual buffer to the file, the buffer left empty; their count.
uint32_t writeBufferToFile(int buffer);
// Drops what the current stream's text and run buffers hold.
void emptyParagraph(StreamContext& s);

// ---- dispatch and handlers ------------------------------------------------------------
constexpr uint16_t DISPATCH_SLOTS = 60;
int dispatchMacWriteToken();
const TokenDispatchTable& macWriteDispatchTable();
int32_t readTwipsField();

}  // namespace macwrite
