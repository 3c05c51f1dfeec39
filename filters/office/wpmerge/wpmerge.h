// The WordPerfect 5.1 merge data writer: a document intermediate, read by
// dbinput as database records or document lines, into a secondary merge
// file (a fixed prefix, the field-name list, then one record per row, each
// field closed by an end-of-field merge code, each record by an end-of-record
// code and a page break). An optional /X selection keeps only the records it
// holds for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wpmerge {

constexpr size_t PREFIX_SIZE = 184;
extern const uint8_t FILE_PREFIX[PREFIX_SIZE];
extern const uint8_t FIELD_NAMES_CODE[8];   // DE 62 ...
extern const uint8_t END_OF_FIELD_CODE[8];  // DE 31 ...
extern const uint8_t END_OF_RECORD_CODE[10];  // DE 34 ...
constexpr uint8_t EXTENDED_CHARACTER = 0xC0;
constexpr uint8_t UNMAPPED_CHARACTER = '_';

// A code page 437 character as a WordPerfect character (set, code); false
// when no table holds it.
bool mapPcCharacter(uint16_t character, uint8_t& set, uint8_t& code);

// ---- selection ------------------------------------------------------------------
constexpr int MAX_CONDITIONS = 10;
constexpr size_t TOKEN_MAX = 511;

enum SelectionOperator : uint16_t { OP_NONE = 0, OP_EQUAL = 1, OP_NOT_EQUAL, OP_LESS, OP_LESS_EQUAL, OP_GREATER,
                                    OP_GREATER_EQUAL };
enum Conjunction : uint16_t { CONJ_NONE = 0, CONJ_AND = 1, CONJ_OR = 2 };

struct SelectionCondition {
    int16_t field = -1;  // from 0; -1 none yet
    char value[TOKEN_MAX + 1] = {};
    bool hasValue = false;
    uint16_t op = OP_NONE;
    uint16_t reversed = 0;  // the value came before the field
    uint16_t conjunction = CONJ_NONE;
    uint16_t numeric = 0;   // the field's type is 2 (kept, not compared on)
};

struct Selection {
    SelectionCondition conditions[MAX_CONDITIONS];
    int count = 0;
    bool on = false;
};

extern Selection selection;

// Splits the text into conditions over the current fields; switches the
// selection off when no complete condition remains.
void parseSelection(const char* text);
// 0 keep the record, -1 drop it (its field buffers are emptied).
int recordMatchesSelection();
// The field's text against the value: -1 less, 0 equal, 1 greater (the field
// read first); the buffer is left as it was. -2 when no scratch buffer.
int compareFieldText(int buffer, const char* value);

// ---- the run -----------------------------------------------------------------------
[[noreturn]] void startWordPerfectMergeWriter(int argc, char** argv);
int runMergeWriter(int argc, char** argv);
void writeMergeHeader();
void writeMergeRecord();

}  // namespace wpmerge
