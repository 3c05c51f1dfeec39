// The tab-stop table and its readers, the character-record readers, and the
// routine that moves plain-text output on to the next tab stop.
//
// The readers are called once ESC, GS and the token of their record have been
// read, like the field readers (records.h). Tab-stop records arrive in runs: the
// record just dispatched and every tab record right behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

// A column map gives at most 249 stops; an explicit twips list at most 255.
constexpr uint16_t TAB_STOP_CAPACITY = 255;
constexpr uint16_t TAB_MAP_STOP_LIMIT = 249;
// Fill characters are carried for the first 40 stops only.
constexpr uint16_t TAB_FILL_FIELDS = 40;
// Columns to twips at ten characters per inch.
constexpr uint16_t TWIPS_PER_COLUMN = 144;

struct TabStopTable {
    uint16_t count;
    uint16_t positions[TAB_STOP_CAPACITY];  // columns, or twips after a twips list
    uint8_t kinds[TAB_STOP_CAPACITY];       // 'N', 'L', 'C', 'R', 'D', 'V'
    uint8_t fills[TAB_STOP_CAPACITY];       // 0 = blank; beyond TAB_FILL_FIELDS always 0
};

// An empty table: no stops, every kind 'N', every fill 0.
void clearTabStopTable(TabStopTable& table);

// Reads the record of `code` (tab map, extended tab map or tab kinds) and every
// one of those records that follows it directly into docStream.tabStops. 0.
int readTabStopRecords(TokenCode code);
// A tab-map or extended tab-map record into docStream.tabStops, to its RS. 0.
int readTabColumnMap(TokenCode code);
// A tab-kind record: stop i becomes 'D' when its value is 16; to its RS. 0.
int readTabKindRecord();
// A tab-stop list record into the caller's arrays of `capacity` stops: the hex
// value into result, then the positions, kinds ('L' for none) and fills (through
// fillReader, else readCharField); stops beyond the capacity are read and
// dropped. A following extended tab-map record is skipped too. Answers the
// number of stops stored; 0, reading nothing, without a position array.
int readTabStopList(int& result, uint16_t capacity, uint16_t* positions, uint8_t* kinds, uint8_t* fills,
                    int (*fillReader)());

// An extended-character record: the character in the target page, else its
// fallback, else -1. The record and its fallback are consumed.
int readCharacterRecord(int targetPage);
int translateCharRecord(int character, int page, int targetPage);
// Drops the fallback behind a character record: a whole fallback or
// extended-character record (1), or one printable byte (answered). A control
// byte stays in the stream (0).
int skipFallbackChar();

// Moves the output from column left + current to the next stop of
// docStream.tabStops, measuring the coming text for aligned stops; the number
// of fill characters (written unless measureOnly). The fill character goes to
// *fill when fill is given.
int fillToTabStop(int left, int current, int measureOnly, int alignment, int* fill);
int advanceToTabStop(int left, int current, int measureOnly, int alignment);
