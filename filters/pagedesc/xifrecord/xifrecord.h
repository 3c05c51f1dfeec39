// The tagged-record codec of XIF files (and of the RDX documents that share
// their syntax), in both directions.
//
// Byte stream: every record header starts at an even offset counted from the
// first byte the codec wrote or read (the encoder pads with 0x00 before each
// header, the decoder skips to an even count). 16-bit values are big-endian;
// 32-bit values and reals go out as the low 16-bit word, then the high one,
// each big-endian (bytes b1 b0 b3 b2). Reals are IEEE single precision.
//
// First byte of a record, by kind:
//   0x00|id (1..63), 0x40|id  one-byte record: one value byte follows
//   0x80|id  count byte n, n bytes          0xA0|id, 0xC0|id  count n, n words
//   0xB0|id  count n, n 32-bit values        (short kinds carry ids 0..15)
//   0xF0 g   group end                       0xFF g  group begin
//   0xF1 id  16-bit count n, n bytes         0xF6 id 16-bit count n, n words
//   0xF2/0xF3 id  one word                   0xF4/0xF5 id  one 32-bit value
//   0xF7 id  one real
// A zero byte at a header position is a filler. 0x90-0x9F, 0xD0-0xEF and
// 0xF8-0xFE are no record kind.
//
// Using the encoder: createGroupStack once, then putTaggedHeader followed by
// the element values (putTaggedByte/Word/Long/Real), and beginTaggedGroup /
// endTaggedGroup around nested records. Bytes go to the sink set with
// setTaggedByteSink (default: the graphics output); every byte is counted in
// the codec's own 32-bit count, which a caller may read and set (a caller that
// collects records elsewhere saves the count, zeroes it and restores it).
//
// Using the decoder: createGroupStack, optionally setTaggedByteSource, then
// readTaggedRecord for each header followed by the readers of its value part
// (or skipTaggedPayload). The record code says what the record is: 55 a
// filler, 56 a byte that is no record kind, 57 the end of the input. A hostile
// input cannot make the decoder read past its end: missing bytes are reported
// through the status (57) and read as the values said below.
#pragma once

#include <cstdint>

// ---- kinds --------------------------------------------------------------------------
constexpr uint16_t TAGGED_BYTE = 0x00;
constexpr uint16_t TAGGED_BYTE_B = 0x40;
constexpr uint16_t TAGGED_SHORT_STRING = 0x80;
constexpr uint16_t TAGGED_SHORT_WORDS_A = 0xA0;
constexpr uint16_t TAGGED_SHORT_LONGS = 0xB0;
constexpr uint16_t TAGGED_SHORT_WORDS = 0xC0;
constexpr uint16_t TAGGED_GROUP_END = 0xF0;
constexpr uint16_t TAGGED_LONG_STRING = 0xF1;
constexpr uint16_t TAGGED_WORD = 0xF2;
constexpr uint16_t TAGGED_WORD_B = 0xF3;
constexpr uint16_t TAGGED_LONG = 0xF4;
constexpr uint16_t TAGGED_LONG_B = 0xF5;
constexpr uint16_t TAGGED_LONG_WORDS = 0xF6;
constexpr uint16_t TAGGED_REAL = 0xF7;
constexpr uint16_t TAGGED_GROUP_BEGIN = 0xFF;

// ---- record codes ---------------------------------------------------------------------
using XifRecordCode = uint16_t;
constexpr XifRecordCode XIF_CODE_FILLER = 55;
constexpr XifRecordCode XIF_CODE_NO_KIND = 56;
constexpr XifRecordCode XIF_CODE_END = 57;

// ---- status values ------------------------------------------------------------------------
constexpr int16_t TAGGED_STATUS_NO_GROUP = 100;  // a group end with no open group
constexpr int16_t TAGGED_STATUS_ENDED = 57;      // the input ended inside a record

// The open groups' identifiers, one byte each, in a virtual buffer of the
// kernel (in-memory size 100; deeper nesting spills to its file).
constexpr uint32_t TAGGED_GROUP_STACK_SIZE = 100;
struct TaggedGroupStack {
    int buffer = -1;     // virtual buffer number; -1 before createGroupStack
    uint32_t depth = 0;  // groups held
};

using TaggedByteSink = void (*)(uint8_t byte);

struct TaggedCodecState {
    uint16_t currentGroup = 0;
    uint32_t byteCount = 0;    // bytes written or read since the start
    uint32_t headerStart = 0;  // encoder: the count at which the last header began
    int16_t status = 0;
    TaggedGroupStack groupStack;
    TaggedByteSink sink = nullptr;  // null: putGraphicsByte
    int source = -1;                // virtual buffer to read from; -1: getGraphicsByte
};

extern TaggedCodecState taggedCodec;
// Forgets everything (the stack's buffer lives with the kernel's buffers).
void resetTaggedCodec();

// Creates the group stack; a program without memory for it ends with 8.
void createGroupStack();
// The number of groups open (held on the stack).
uint32_t taggedGroupDepth();
// Copies a non-negative status into the kernel's first-error-code word; a
// negative one stays where it is.
void commitStatusCode();

// ---- encoder ---------------------------------------------------------------------------------
void setTaggedByteSink(TaggedByteSink sink);  // null: back to the graphics output
uint32_t taggedByteCount();
void setTaggedByteCount(uint32_t count);

// Pads to even, notes the header's start and writes the header with the value
// part its kind carries (0x00/0x40: the value byte; short kinds: the count
// byte; 0xF1-0xF3, 0xF6: a word; 0xF4, 0xF5, 0xF7: a 32-bit value; 0xF0 and
// 0xFF nothing). 0, or -1 for a kind outside the table (nothing written).
int putTaggedHeader(uint16_t id, uint16_t kind, uint32_t value);
// Opens group id inside the current one.
void beginTaggedGroup(uint16_t id);
// Closes the current group and answers the group current again. With no group
// open the end is written all the same, the current group stays and the
// status becomes 100.
uint16_t endTaggedGroup();
void putTaggedByte(uint8_t value);
void putTaggedWord(uint16_t value);
void putTaggedLong(uint32_t value);
// A 16-bit integer as a real, four bytes.
void putTaggedReal(int16_t value);
// The real of a 16-bit integer (exact), as the 32 bits of a 0xF7 header.
uint32_t integerToReal(int16_t value);
void padTaggedOutput();
// 0 when the bytes since the last header make a whole record of this kind and
// count; else the record's expected end minus the count (0x8000 for a kind
// outside the table).
int32_t checkTaggedLength(uint16_t kind, uint32_t count);

// ---- decoder ---------------------------------------------------------------------------------
// A virtual buffer (read as a queue) as the byte source; -1: the graphics input.
void setTaggedByteSource(int buffer);
// The next byte (0-255), counted; -1 at the end of the input (not counted).
int getTaggedByte();
// Gives a byte back to the source and takes one off the count.
void ungetTaggedByte(int byte);
// Skips bytes until the count is even.
void alignTaggedInput();

// Reads one record header: its identifier, kind and count (the element count
// of the short kinds, 0xF1 and 0xF6; else 0). Group begins and ends open and
// close groups on the stack. Answers the record code.
XifRecordCode readTaggedRecord(uint16_t& id, uint16_t& kind, uint16_t& count);
// The code of a record with this identifier inside this group.
XifRecordCode taggedRecordCode(uint16_t group, uint16_t id);
// The bytes of the value part of a record of this kind and count.
uint64_t taggedPayloadBytes(uint16_t kind, uint32_t count);
// Reads and drops the value part of the record whose header was just read.
void skipTaggedPayload(uint16_t kind, uint32_t count);
// Element values; a byte missing at the end of the input reads as 0 and sets
// the status 57.
int16_t readTaggedWord();
uint8_t readTaggedByte();
int8_t readTaggedSignedByte();
// A real truncated toward zero into 16 bits; magnitudes of 2^15 and more and
// infinities read as -32767 or 32767, NaN as 0.
int16_t readTaggedReal();
// Reads records until group g closes, nested groups skipped whole.
void skipTaggedGroup(uint16_t group);
