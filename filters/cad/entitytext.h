// The CAD filters' 3D-text helpers: the entity header, routines that pull
// entity numbers, attribute fields, number fields and Hollerith strings out of
// the 3D intermediate, spool copies between virtual buffers, and the number
// texts the CAD filters write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cadtext {

// The entity number and the seven attributes in their order in the text.
struct EntityHeader {
    int16_t entityNumber = 0;
    int16_t formNumber = 0;
    int16_t subordinateSwitch = 0;
    int16_t blankStatus = 0;
    int16_t colourNumber = 0;
    int16_t lineFont = 1;
    int16_t lineWeight = 0;
    int16_t hierarchy = 0;
};

struct WriterContext;
using WriterEntityHandler = int (*)(WriterContext& context);

// A row of a writer's entity table; the table ends with {-1, "Unknown", null}.
struct WriterEntityRow {
    int16_t number;
    const char* name;
    WriterEntityHandler handler;  // null: the default entity writer
};

// What these routines use of a CAD writer's context; the writers fill in the
// rest through `writer`.
struct WriterContext {
    int16_t delimiter = ',';
    int annotationSpool = -1;
    int parameterSpool = -1;
    int originSpool = -1;
    const WriterEntityRow* entityTable = nullptr;
    WriterEntityHandler defaultEntityWriter = nullptr;
    void* writer = nullptr;
};

// The number of the entity being handled, set by the writers' dispatch loops.
struct EntityTextState {
    int16_t currentEntityNumber = 0;
};
extern EntityTextState entityTextState;
void resetEntityTextState();

// The longest number text kept by the readers; the rest of a field is read and dropped.
constexpr size_t NUMBER_TEXT_AREA = 100;
// Room for any text of formatShort, formatLong and formatReal.
constexpr size_t NUMBER_BUFFER_AREA = 64;
constexpr double IGES_REAL_TOLERANCE = 3.81e-06;

// ---- reading the 3D text (every routine stops at the end of input) ----------------
// Where a character stands in entity text: a count of digits and 'H' at the
// start of a field opens a Hollerith string, whose characters (',', '<' and
// '>' among them) are text, not structure.
struct TextScan {
    bool fieldStart = true;
    bool counting = false;
    uint64_t count = 0;
    uint64_t left = 0;
};
// Follows c; true when c belongs to a Hollerith string (its count and 'H' do not).
bool inHollerith(TextScan& scan, int c);

// The number up to the first ','; a number past 16 bits comes back as it is
// (up to INT32_MAX) so that the caller can skip the entity rather than take
// another one's number.
int32_t readEntityNumber();
int findWriterEntityType(const WriterEntityRow* table, int16_t number);
// Reads the seven attributes and returns the character that ended the last
// one: ',', or '>' when the entity ended there (the fields it lacks are 0).
int readEntityHeader(EntityHeader& header, const WriterContext& context);
// Copies one number field (at most size - 1 characters) and returns the
// character that ended it: '>', the delimiter, or -1 at the end of input.
int readNumberText(char* buffer, size_t size, const WriterContext& context);
int readRealFields(double* values, int n, const WriterContext& context);
int readRealFieldsNoSkip(double* values, int n, const WriterContext& context);
int readIntFields(int16_t* values, int n, const WriterContext& context);
// Reads the count up to 'H' (or '>') and that many characters, of which at
// most size - 1 are kept; the buffer is ended by a zero byte.
int readHollerithText(char* buffer, size_t size);
int readFieldText(char* buffer, size_t size, const WriterContext& context);
void skipToDelimiter(const WriterContext& context);
void skipEntityRest(const WriterContext& context);
void spoolEntityBody(WriterContext& context);
void dispatchNestedEntity(WriterContext& context);
int nearestColourNumber(uint32_t colour, const uint32_t table[8]);

// ---- spools ----------------------------------------------------------------------
int appendVirtualBuffer(int destination, int source);
void copyWriterContext(WriterContext& destination, const WriterContext& source);
void pushNumberText(int buffer, int16_t value, const char* suffix);
void pushRealText(int buffer, double value, const char* suffix, int width);

// ---- number text (each needs a buffer of NUMBER_BUFFER_AREA bytes) ------------------
char* formatShort(int16_t value, char* buffer);
char* formatLong(int32_t value, char* buffer);
char* formatReal(double value, char* buffer);
char* formatIgesReal(double value, char* buffer, int width);
// formatIgesReal's text at buffer; returns where its NUL stands.
char* putIgesReal(double value, char* buffer);
void putSequenceDigits(char* lastColumn, uint32_t value);
void putRightAlignedNumber(char* lastColumn, int32_t value);

}  // namespace cadtext
