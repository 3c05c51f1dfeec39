// Records of the document intermediate: the writers that put them into the
// conversion stream, and the readers, skips and look-ahead that take them out.
//
// A record is ESC GS, three token characters, fields each ended by US, and RS;
// a field may hold whole records. Outside records every byte is text.
//
// The readers are called once ESC, GS and the token have been read; the
// current record is the one whose fields and RS are still to come. They read
// with getByte and push back with ungetByte, and never end the program: the end
// of the input shows as -1 results. Values of the 16-bit forms come back as 0 to
// 65535, of the 32-bit form as 0 to 4294967295, and -1 means no value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

// ---- writers (each returns 0; write failures are the stream's) ---------------
int beginRecord(TokenCode code);     // ESC GS and the three characters
int putTokenChars(TokenCode code);   // the three characters of unpackTokenCode, a NUL as 0x00
int endRecord();                     // RS
int putEmptyRecord(TokenCode code);  // ESC GS c1 c2 c3 RS
int putHexDigit(uint16_t value);     // the low four bits, upper case
int putHexByte(uint16_t value);      // bits 7-4, 3-0; no US
int putHexByteField(uint16_t value, int separator);  // two digits, US unless separator is 0
int putHexByteField(uint16_t value);                 // two digits and US
int putHexWordField(uint16_t value);                 // four digits and US
int putHexWordFieldAlt(uint16_t value);              // the second entry point: the same
int putDecimalField(uint16_t value);                 // digits and US
int putDecimal(uint16_t value);                      // digits, no US
int putLongDecimalField(uint32_t value);             // digits and US

// ---- field readers ----------------------------------------------------------
// Each reads the current field up to and including its US. An RS ends the field
// too and is pushed back (readTextField excepted), as does the end of the input.
// Bytes outside the field's form are skipped.

// Hex digits in either case, value * 16 + digit in 16 bits. US: the value (0
// for an empty field). RS or end: the value when it is above 0 as a signed
// 16-bit number, else -1.
int readHexField();
// Two bytes of hex-pair data: -1 until a byte other than US, RS or the end
// comes, then 0 plus each digit (result * 16 + digit). US ends early with the
// result so far, RS is pushed back and does the same, the end gives -1.
int readHexByte();
// Decimal digits, value * 10 + digit in 16 bits. US: the value (0 for an empty
// field). RS: the value when a digit came, else -1. End: the value when it is
// above 0 as a signed 16-bit number, else -1.
int readDecimalField();
// readDecimalField and then skipRestOfRecord: a record's last field that counts.
int readLastDecimalField();
// Decimal digits in 32 bits. US: the value. RS or end: the value when it is not
// 0, else -1.
int64_t readLongDecimalField();
// The last byte before US, 0 when none; a nested record inside the field is
// skipped to its RS (without counting nesting) and counts as '.'. RS (pushed
// back) or the end: -1.
int readCharField();
// Stores the field's bytes without ESC bytes, the first `size` of them, and a
// NUL (the buffer holds size + 1 bytes). Stops at US, RS or the end without
// pushing anything back and answers the byte that stopped it: 31, 30 or -1.
int readTextField(char* buffer, size_t size);

// ---- skipping ---------------------------------------------------------------
// To the RS that closes the current record, nested records included (ESC adds
// one to a depth that starts at 1, RS takes one away), or to the end. 0.
int skipRestOfRecord();
// To the next RS, nesting not counted, or to the end. 0.
int skipToRecordEnd();
// On to a GS followed by the code's three characters, then skipRestOfRecord;
// stops at the end of the input. A byte that breaks a match is not looked at
// again. 0.
int skipPastToken(TokenCode code);

// ---- look-ahead: every byte read is pushed back, last first -------------------
// 0 when the next five bytes are any byte, GS and three characters of the code.
int peekNextToken(TokenCode code);
// 0 when an ESC within the next 26 bytes is followed by GS and the code's three
// characters (30 bytes at most are read), else -1.
int peekTokenAhead(TokenCode code);
// When the next record is ESC GS and the code: skips it whole and answers 0.
// Otherwise pushes back what it read and answers -1; when the input ends inside
// the three characters nothing is pushed back.
int acceptToken(TokenCode code);

// ---- text in bulk ---------------------------------------------------------------
// The run of text bytes (0x20 and above) at the read position that getByte's
// short way would answer, stopping short of the next progress step so that
// every output block carries the percentage it would byte by byte: its address
// in *at and its length, taken as that many getByte calls. 0, taking nothing,
// when the next byte is not text or needs the slow way.
uint32_t takeTextRun(const uint8_t** at);

// ---- stream start and token search ----------------------------------------------
// At the start of the stream: keeps the number of a leading
// document-identification record (when above 0) as docStream.documentId and
// skips that record; anything else is left as it was. 0.
int readDocumentId();
// Skips to the next ESC, reads the GS (not checked) and the three characters
// into the buffer (four bytes, NUL-terminated) and answers their code. When the
// input ends first the buffer is empty and the code NO_TOKEN.
TokenCode readNextTokenCode(char* buffer);

// ---- from a source: -1 the conversion stream, else virtual buffer n read as a queue
// Decimal digits (16 or 32 bits); for US, RS and the end alike the value when a
// digit came, else -1 (an empty field ended by US gives -1 here).
int readDecimalFieldFrom(int source);
int64_t readLongDecimalFieldFrom(int source);
// US: the value (0 when empty). RS or end: the value when a digit came, else -1.
int readHexFieldFrom(int source);
int skipRestOfRecordFrom(int source);
