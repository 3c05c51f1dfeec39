// The GERBILDB database file writer: a document intermediate, read by dbinput
// as database records or document lines, into a GERBILDB file: a 1024-byte
// header (written last), then 128-byte blocks holding the field definitions
// and one record after another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gerbildb {

constexpr uint32_t HEADER_SIZE = 1024;
constexpr uint32_t BLOCK_SIZE = 128;
constexpr uint32_t BLOCK_CONTENT = 126;
constexpr uint8_t KIND_DEFINITIONS = 0x82;
constexpr uint8_t KIND_DEFINITIONS_MORE = 0x02;
constexpr uint8_t KIND_RECORD = 0x81;
constexpr uint8_t KIND_RECORD_MORE = 0x01;
constexpr uint8_t ESCAPE_BYTE = 0x88;     // follows every value byte above 0x80
constexpr uint8_t NAME_LOW = 0x90;        // the second byte of a name character up to 0x80
constexpr uint8_t NAME_HIGH = 0x98;       // of one above
constexpr uint8_t LINE_BREAK = 0x0D;
constexpr uint32_t VALUE_LENGTH_MAX = 0xFFFF;
constexpr uint16_t FIRST_LINE_BASE = 68;  // less the name's length
constexpr uint16_t LINE_WIDTH = 70;
constexpr uint32_t MAX_BLOCKS = 65528;    // the header's counts add 7
constexpr uint32_t MAX_RECORDS = 0xFFFF;
constexpr uint32_t RECORD_BUFFER_SIZE = 1000;  // at first; it grows
constexpr const char* SIGNATURE = "GERBILDB3   ";
constexpr const char* SIGNATURE_V1 = "GERBILDB4   ";

struct WriterState {
    uint32_t blockCount = 0;
    uint32_t recordCount = 0;
    uint16_t definitionLength = 0;  // D
    const char* signature = SIGNATURE;
    uint8_t* record = nullptr;  // the record being built, on the tracked heap
    size_t recordSize = 0;
    size_t recordUsed = 0;
};

extern WriterState writer;

// A value's bytes wrapped and counted: blanks turned into line breaks where a
// full line goes on, the length word's value (counted + 3) and whether the
// value was cut to fit it.
struct ValueBuilder {
    uint32_t capacity = 1;   // of the current line
    uint32_t lineLength = 0;
    uint32_t counted = 0;
    uint32_t breaks = 0;
    long lastBlank = -1;     // in the output, within the current line; -1 none
    bool cut = false;
};

// The type byte of a definition.
uint8_t typeByte(uint16_t type);
// The first line's capacity for a field name of that length.
uint32_t firstLineCapacity(size_t nameLength);
// The decision of a logical value for one character: 'Y', 'N', or 0 for none.
uint8_t logicalValue(int character);

void resetWriterState();
[[noreturn]] void startDatabaseWriter(int argc, char** argv);
int runDatabaseWriter(int argc, char** argv);
void writeFieldDefinitions();
// 0, or -1 when the record would take a count past its limit (not written).
int writeRecord();
// The 1024-byte header for what was written.
void buildHeader(uint8_t* header);

// Test hooks: the value bytes of one character sequence as writeRecord puts
// them (after the length word), and the length word.
size_t buildValue(const uint8_t* characters, size_t count, uint16_t type, size_t nameLength, uint8_t* out,
                  size_t outSize, uint16_t& length, bool& cut);

}  // namespace gerbildb
