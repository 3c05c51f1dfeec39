// The IGES reader: an IGES file (ASCII form) into the 3D intermediate. The
// file is read by random access through four cursors on the same input: the
// Global section, the Directory in order, any Directory entry by its sequence
// number, and any entity's Parameter data. Entities are written in file order
// within each pass; what they point to (curves, views, matrices, colours,
// subfigure members) is written around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace iges {

constexpr int IGES_RECORD_MAX = 82;
constexpr int IGES_DATA_COLUMNS = 72;        // columns 1-72 of every record
constexpr int IGES_PARAMETER_COLUMNS = 64;   // columns 1-64 of a Parameter record
constexpr size_t IGES_TEXT_AREA = 80;        // a Global text keeps 79 characters
constexpr size_t IGES_FIELD_AREA = 80;       // a Parameter field as an owner reads it
constexpr int GLOBAL_SECTION_END = -1;       // readGlobalChar at a record of another section
constexpr int GLOBAL_FILE_END = -999;        // readGlobalChar at the end of the file
constexpr int IGES_VERSION_MAX = 11;         // the last published version flag
// Entities written through pointers: at least this many, else 64 for every
// Directory entry; nesting deeper than IGES_NESTING_MAX writes nothing.
constexpr uint64_t IGES_BUDGET_MIN = 1000000;
constexpr uint64_t IGES_BUDGET_FACTOR = 64;
constexpr int IGES_NESTING_MAX = 64;

// A small cache of file blocks behind each cursor, so that records near one
// another cost no system call each.
constexpr uint32_t SECTION_BLOCK_SIZE = 8192;
constexpr int SECTION_BLOCK_SLOTS = 8;

struct SectionBlock {
    uint32_t offset = UINT32_MAX;  // file offset of data[0]; UINT32_MAX: empty
    uint32_t count = 0;            // bytes held
    uint32_t used = 0;             // when last used, for the eviction
    uint8_t data[SECTION_BLOCK_SIZE];
};

struct SectionReader {
    int handle = -1;
    int32_t sequence = -1;  // of the record in `record`; -1 when it holds none of the section
    int column = 0;         // the next column, 0 to 71
    char record[IGES_RECORD_MAX] = {};
    int length = 0;         // bytes of the record read (0 at the end of the file)
    char letter = 0;        // its column 73, upper case
    uint32_t next = 0;      // file offset of the next record read in order
    bool ended = false;     // the Global reader met the end of its section
    int endCode = 0;
    SectionBlock* blocks = nullptr;  // SECTION_BLOCK_SLOTS of them, on the tracked heap
    uint32_t clock = 0;
};

// One section's sequence numbers and record offsets, made when a record is not
// where its number puts it (the section is then read through once).
struct SectionIndex {
    bool built = false;
    std::vector<std::pair<int32_t, uint32_t>> records;  // sorted by sequence number
};

struct IgesReaderContext {
    char parameterDelimiter = ',';
    char recordDelimiter = ';';
    char parameterDelimiterText[2] = {',', 0};
    char recordDelimiterText[2] = {';', 0};
    SectionReader global, directory, directoryAccess, parameter;
    uint32_t directoryOffset = 0;  // of the first Directory record
    uint32_t parameterOffset = 0;  // of the first Parameter record
    bool directoryFound = false, parameterFound = false;
    int32_t lastEntry = 0;         // the pointer of the last whole Directory entry
    SectionIndex directoryIndex, parameterIndex;
    char integerBits[IGES_TEXT_AREA] = {};
    char modelScale[IGES_TEXT_AREA] = {};
    char unitsName[IGES_TEXT_AREA] = {};
    char weightGradations[IGES_TEXT_AREA] = {};
    char maximumWidth[IGES_TEXT_AREA] = {};
    char minimumResolution[IGES_TEXT_AREA] = {};
    char maximumCoordinate[IGES_TEXT_AREA] = {};
    int16_t pass = 0;  // 0 geometry, 1 annotation
};

struct DirectoryEntry {
    char fields[9][9] = {};  // entity type, Parameter pointer, structure, line font, level,
                             // view, transformation matrix, label display, status number
    int16_t blankStatus = 0, subordinateSwitch = 0, useFlag = 0, hierarchy = 0;
    char lineWeight[9] = {}, colourNumber[9] = {}, recordCount[9] = {}, formNumber[9] = {};
    int32_t sequence = 0;  // of its first record
};

enum DirectoryField { DE_TYPE = 0, DE_PARAMETER = 1, DE_STRUCTURE = 2, DE_LINE_FONT = 3, DE_LEVEL = 4,
                      DE_VIEW = 5, DE_MATRIX = 6, DE_LABEL = 7, DE_STATUS = 8 };

// Program-wide values of one run.
struct IgesReaderState {
    int recordLength = 80;
    bool nativeSystem = false;
    // What the writing side keeps: the entries on the current path, the
    // budget of entities written through pointers and where the output stands.
    int32_t path[IGES_NESTING_MAX] = {};
    int depth = 0;
    uint64_t written = 0, budget = IGES_BUDGET_MIN;
    bool budgetSpent = false;
    bool inDrawing = false, inViewContent = false;
    IgesReaderContext context;
};
extern IgesReaderState igesReader;
void resetIgesReaderState();

// ---- sections, entries, parameters ------------------------------------------------------------
// 0, or -1 when one of the four handles could not be opened.
int initIgesReaderContext(IgesReaderContext& context, const char* inputName);
void closeIgesReaderContext(IgesReaderContext& context);
int detectRecordLength(IgesReaderContext& context);
// 0, or -1 when the file has no Global record.
int seekGlobalSection(IgesReaderContext& context);
void readGlobalDelimiters(IgesReaderContext& context);
// 0, or -1 when the version flag is above IGES_VERSION_MAX.
int readGlobalSection(IgesReaderContext& context);
int readGlobalChar(IgesReaderContext& context);
// 1 when the parameter ended with the parameter delimiter, 0 otherwise.
int readGlobalParameter(char* buffer, size_t size, IgesReaderContext& context);
// 0, or -1 when the file has no Directory record (then no Parameter record either).
int seekDirectorySection(IgesReaderContext& context);
int seekParameterSection(IgesReaderContext& context);
// The next entry of the Directory in order; false at the end of the section.
bool readDirectoryEntry(IgesReaderContext& context, DirectoryEntry& entry);
// The entry at that pointer; false when the pointer names none.
bool seekDirectoryEntry(IgesReaderContext& context, int32_t pointer);
bool readDirectoryEntryAt(IgesReaderContext& context, int32_t pointer, DirectoryEntry& entry);
bool seekParameterData(IgesReaderContext& context, int32_t pointer);
// The entity's Parameter text on the tracked heap (freeTracked by the caller):
// its fields joined by ',', Hollerith strings whole with their count, the
// record delimiter and what follows left out; null when the entry has none.
char* readParameterData(IgesReaderContext& context, const DirectoryEntry& entry);
// One field of a Parameter text (at most size - 1 characters kept, the rest
// passed over); the position after its ',' or the text's end.
const char* copyParameterField(char* buffer, size_t size, const char* position, const IgesReaderContext& context);
// The run time's integer conversion: leading blanks and a sign, saturated.
int32_t igesInteger(const char* text);

// ---- entities into the 3D intermediate ------------------------------------------------------------
int startIgesReader(int argc, char** argv);
int runIgesReader(IgesReaderContext& context, const char* inputName);
int writeSelectedEntity(IgesReaderContext& context, DirectoryEntry& entry);
void writeIgesEntityHeader(IgesReaderContext& context, DirectoryEntry& entry);
void writeIgesEntityDefault(IgesReaderContext& context, DirectoryEntry& entry, const char* text);
void readIgesView(IgesReaderContext& context, DirectoryEntry& entry, const char* text);
void readIgesSubfigureInstance(IgesReaderContext& context, DirectoryEntry& entry, const char* text);
void readIgesDrawing(IgesReaderContext& context, DirectoryEntry& entry, const char* text);
void readIgesAssociativity(IgesReaderContext& context, DirectoryEntry& entry, const char* text);
void putEntityText(const char* first, const char* second);

}  // namespace iges
