// Looking ahead in the document intermediate for a writer's layout: how wide
// the coming line's indents, tab spans and widths are, and the page size and
// margins of the whole document.
//
// A measurement reads the records of the coming line, keeps every byte it reads
// in a look-ahead buffer and pushes them all back, so that the writer then reads
// the line as if nothing had happened, less the leading blanks an indent record
// asks to absorb and a conditional record it removes.
#pragma once

#include <cstdint>

#include "docstream/token.h"

// The bytes a measurement has read and will push back, newest last: the
// newest LOOK_AHEAD_TAIL at most in `tail`, the older ones in a virtual buffer
// used as a stack, which spills to a file for long lines. Whether the input
// has ended (nothing more is read after it) and whether a byte could not be
// kept go with them.
constexpr uint32_t LOOK_AHEAD_TAIL = 512;

struct LookAheadBuffer {
    int number = -1;  // the virtual buffer
    uint64_t kept = 0;  // bytes held in all
    bool ended = false;
    bool failed = false;
    uint32_t tailCount = 0;
    uint8_t tail[LOOK_AHEAD_TAIL];
};

// Reads a decimal field, keeping every byte it reads in the buffer. US gives
// the value (0 when empty); RS is pushed back to the stream and taken off the
// buffer, and gives the value when it is above 0, else -1; the end of the
// input gives the value when above 0, else -1. Values are kept in 16 bits.
int readAheadDecimalField(LookAheadBuffer& buffer);

// The results of a measurement are stored saturated to -32768..32767: the line
// extent (what the first line takes before its text), the total extent and the
// explicit extent. `left` is the line's left position; `given` is the code of a
// record whose header the caller has just read (0 when none), measured first
// with its fields taken from the input. Each answers 0, or -1 when no
// look-ahead buffer can be had (the input is then untouched). A reset record
// seen during the call sets docStream.lineMeasureReset.
//
// In character columns.
int measureLineAhead(int32_t left, int16_t* lineExtent, int16_t* totalExtent, int16_t* explicitExtent,
                     TokenCode given);
// In twips (a column is 144 twips; a record's twips fields are used when present).
int measureLineAheadTwips(int32_t left, int16_t* lineExtent, int16_t* totalExtent, int16_t* explicitExtent,
                          TokenCode given);
// In twips; an indent record absorbs no leading blanks and a conditional record
// is left alone.
int measureLineAheadTwipsNoIndent(int32_t left, int16_t* lineExtent, int16_t* totalExtent,
                                  int16_t* explicitExtent, TokenCode given);
// In twips within a context: 0 as measureLineAheadTwips; 1 passes over every
// measured record but those that end the measurement; 2 suspends the
// measurement from a header or footer start to the header-footer end.
int measureLineAheadInContext(int32_t left, int16_t* lineExtent, int16_t* totalExtent, int16_t* explicitExtent,
                              TokenCode given, int context);

// The page geometry in twips, in the order of prescanPageGeometry's cells.
struct PageGeometry {
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t length = 0;
    int32_t width = 0;
};

// Reads the whole input once for its page-size and margin records (largest
// length, smallest left, largest right, largest of each vertical margin,
// largest width), skipping header, footer, note, frame and style sections when
// docStream.sectionSkipSetting is on, then rewinds the input. Unset values are
// 1440 for the margins, 12240 for the width and 15840 for the length. Answers
// the bottom margin.
int32_t prescanPageGeometry(PageGeometry& geometry);
