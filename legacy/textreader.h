// The plain-text reader: a text file into the document intermediate, one pass,
// line by line through a fixed line buffer.
#pragma once

#include <cstdint>

#include "docstream/tabs.h"

constexpr int TEXT_LINE_MAX = 131;       // bytes a line buffer holds
constexpr int TEXT_PIECE_MAX = 76;       // longest piece of a cut line
constexpr int TEXT_CUT_FROM = 39;        // blanks from this index on may end a piece
constexpr int TEXT_LINES_PER_PAGE = 55;
constexpr uint32_t TEXT_STREAM_BLOCK = 8192;

struct TextLineBuffer {
    uint8_t text[TEXT_LINE_MAX + 2];
    int16_t length;
    int16_t lineComplete;  // a line end is stored in the buffer
    int16_t wrapping;      // the buffered line is being written in pieces
};

struct TextReaderState {
    TextLineBuffer line;
    uint8_t output[TEXT_LINE_MAX + 2];
    int16_t lineCounter;
    TabStopTable tabs;  // the 13 stops every 5 columns the reader announces
};

extern TextReaderState textReader;

int textReaderMain(int argc, char** argv);
int readTextLine(TextLineBuffer& buffer);
void takeLineEnd(TextLineBuffer& buffer, int index);
int cutOutputLine(TextLineBuffer& buffer, uint8_t* line);
int writeOutputLine(const TextLineBuffer& buffer, const uint8_t* line);
int writeCharRecord(uint8_t byte);
int writeTabStopRecord(int16_t offset);
