// Default handling of records a writer leaves without a callback: the record
// is turned into records of simpler kinds, which go into the replay queue and
// are read by the same record loop before any further input, so that they
// reach the writer's callbacks (or are turned into simpler records again).
#pragma once

#include <cstdint>

#include "gfxlib/interp.h"

// A default handler reads its whole record; its result is added to the replay flag.
using DefaultHandler = uint16_t (*)(uint16_t opcode, uint32_t length);
struct DefaultHandlerEntry {
    uint16_t opcode;
    DefaultHandler handler;
};
// A list searched from its start; the first match wins.
struct DefaultHandlerTable {
    const DefaultHandlerEntry* entries;
    int count;
};

extern const DefaultHandlerTable RasterDefaultTable;   // the raster writers' loop
extern const DefaultHandlerTable VectorDefaultTable;   // the vector writers' loop
DefaultHandler findDefaultHandler(const DefaultHandlerTable& table, uint16_t opcode);

int defaultRecordHandler(uint16_t opcode, uint32_t length);
int decomposeRecord(uint16_t opcode, uint32_t length);

// ---- writers of generated records ----------------------------------------------------------
// A word (low byte first), a real, or a point in the frame's point form
// (under the current arithmetic) through a byte routine.
void putWordThrough(void (*putByte)(int), uint16_t value);
void putRealThrough(void (*putByte)(int), double value);
void putPointThrough(void (*putByte)(int), RecordPoint& point);
void putReplayByte(int byte);
// count bytes as as many putReplayByte calls put them.
void putReplayBytes(const uint8_t* bytes, size_t count);
void putReplayWord(uint16_t value);
void putReplayColour(uint32_t colour);
void putReplayReal(double value);
// In the frame's point form; the point's other form is set from the one written.
void putReplayPoint(RecordPoint& point);
void putRecordHeader(uint16_t opcode, uint32_t length);
void replayMoveTo(double x, double y);
void replayLineTo(double x, double y);
// The record's header and body, copied unchanged. A body the data ends inside
// is taken back out of the queue: nothing of the record is replayed.
void copyRecordToReplay(uint16_t opcode, uint32_t length);
// Ends one batch of generated records: they are read next, ahead of what the
// queue held before.
void flushReplayQueue();

int getReplayByte();
// Up to count (at most the queue's count) bytes as as many getReplayByte calls
// take them; fewer only where one would have answered -1 (the queue is then
// emptied as it would be).
uint32_t getReplayBytes(uint8_t* buffer, uint32_t count);
void unreadReplayByte(int byte);

// ---- simple default handlers ----------------------------------------------------------------
uint16_t storeTextAngle(uint16_t opcode, uint32_t length);
uint16_t fillPageColour(uint16_t opcode, uint32_t length);
uint16_t convertColourTable(uint16_t opcode, uint32_t length);
uint16_t convertGreyLevels(uint16_t opcode, uint32_t length);
