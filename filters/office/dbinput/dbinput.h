// The database intermediate reader shared by the merge-data and database
// writers. A document intermediate reaches them in one of two forms:
//
// - database mode: the first record is a database header whose first field
//   is the byte offset of the field definitions (count, names, widths, types)
//   near the end of the file; the data before them are records of fields
//   ended by field-end and record-end records, up to a data-end record;
// - document mode: any other intermediate. Its lines become records and its
//   columns (tab records, or runs of three or more blanks) become fields; a
//   first pass measures the columns.
//
// The run's start (options, files, mode, definitions or measuring pass, the
// stream) and end are shared too; each writer keeps only what it writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

namespace dbinput {

// Which writer reads: they differ in a few small points of the measuring pass
// and in the number of fields a database definition may keep.
enum class Variant : uint8_t { MergeData, GerbilDb };

constexpr uint32_t DEFINITION_BUFFER_SIZE = 2024;  // the copy of the definitions
constexpr uint32_t DEFINITION_READ_SIZE = 1024;    // read in blocks of this size
constexpr size_t NAME_BLOCK_SIZE = 2048;           // every field name, each with its NUL
constexpr uint32_t LONG_TEXT_BUFFER_SIZE = 2024;   // a field of type 1
constexpr uint32_t STREAM_BLOCK_SIZE = 4096;
constexpr uint16_t MAX_COLUMNS = 250;              // of a document line
constexpr uint16_t GERBILDB_MAX_FIELDS = 250;
constexpr uint16_t TYPE_LONG_TEXT = 1;
constexpr uint16_t TYPE_NUMERIC = 2;
constexpr uint16_t TYPE_LOGICAL = 5;
constexpr int DEFINITION_ERROR = 9;  // the definition offset missing, 0 or unreachable
constexpr int NOT_AN_INTERMEDIATE = 9;
constexpr int INPUT_NOT_OPENED = 1;
constexpr int BLANK_RUN = 3;  // blanks that end a column

// One field: its value queue, name, type and the two widths.
struct MergeField {
    int buffer = -1;         // virtual buffer read as a queue; -1 none yet
    const char* name = "";   // NUL-terminated, in the name block or a default
    uint16_t type = 0;       // 1 long text, 2 numeric, 5 logical, other plain
    uint16_t width = 0;      // the first widths list (characters)
    uint16_t secondWidth = 0;
};

struct DbInputState {
    Variant variant = Variant::MergeData;
    int intermediate = -1;
    int foreign = -1;
    bool documentMode = false;
    bool streamOpen = false;
    MergeField* fields = nullptr;  // count entries, on the tracked heap
    uint16_t count = 0;            // fields kept
    uint16_t declared = 0;         // fields the definition names (count, or more)
    int64_t recordCount = -1;      // the definition's record count; read, not used
    char* nameBlock = nullptr;     // NAME_BLOCK_SIZE bytes
    size_t nameUsed = 0;
    uint16_t widest[MAX_COLUMNS] = {};  // the measuring pass's widths
    uint32_t lineCount = 0;
};

extern DbInputState dbState;

// Forgets everything (the tracked heap and the buffers are the kernel's).
void resetDbInput();

// ---- the run's start and end --------------------------------------------------
// Options, both files, the mode, the progress display, the definitions or the
// measuring pass and the stream, in that order. 0 when the records can be
// read; else the exit code of a run that ended before its files were touched
// (1 intermediate not opened, 3 target not created, 9 not an intermediate)
// after closing what was opened. A fatal end does not return.
int startDatabaseInput(int argc, char** argv, Variant variant);
// closeStream (the files stay open).
void closeDatabaseStream();
// closeStream, both files closed, the intermediate deleted, the progress
// display finished unless a code was recorded.
void finishDatabaseInput();
// The 5 leading bytes say: 0 database mode, 1 document mode, -1 not an
// intermediate (5 bytes came and they do not begin with ESC GS).
int classifyIntermediate(const uint8_t* bytes, int count);

// ---- database mode ------------------------------------------------------------
// Reads the definitions found at the header's offset: 0, or 2, 8, 9.
int readDatabaseDefinition(int handle);
inline int readDatabaseHeader(int handle) { return readDatabaseDefinition(handle); }
// The offset the database header's first 16 bytes give (digits among bytes
// 5-15); 0 when there are none.
uint64_t definitionOffset(const uint8_t* bytes, int count);
// Parses definition records from a virtual buffer read as a queue.
void parseDefinitions(int source);
// One record's fields into the buffers: 0, or -1 at the data's end.
int readMergeDatabaseRecord();
inline int readDatabaseRecord() { return readMergeDatabaseRecord(); }

// ---- document mode ------------------------------------------------------------
// The measuring pass over the whole input, then the tables, the buffers and a
// rewound input. 0 (a failure is a fatal end).
int scanDocumentColumns();
inline int scanDocumentLayout() { return scanDocumentColumns(); }
int readMergeDocumentRecord();
inline int readDocumentRecord() { return readMergeDocumentRecord(); }

// ---- tables and buffers -------------------------------------------------------
// New tables of count fields in place of any earlier ones (fatal 8 on failure).
void allocateFieldTables(uint16_t count);
// The buffer size of a field: 2024 for long text, else its width, at least the
// minimum the field count gives.
uint32_t fieldBufferSize(uint16_t type, uint16_t width, uint16_t count);
// The buffers of every field; fatal 8 when one cannot be made.
void createFieldBuffers();
// The default names "Field 1" to "Field 250".
const char* defaultFieldName(uint16_t index);
// Empties every field buffer.
void clearFieldBuffers();

// ---- reading a field's value ----------------------------------------------------
// A field holds plain bytes and whole records. readFieldItem answers a plain
// byte (0-255), FIELD_RECORD with the record's code (its fields and RS are
// next in the buffer), or -1 at the end of the field.
constexpr int FIELD_RECORD = 0x100;
int readFieldItem(int buffer, TokenCode& code);
// The hex fields of the record just read, one value each through put(value,
// context), then the record's end. The number of values.
int readHexValues(int buffer, void (*put)(uint16_t value, void* context), void* context);

}  // namespace dbinput
