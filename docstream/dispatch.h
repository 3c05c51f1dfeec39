// Token dispatch: the handler tables of the document writers, the small-model
// writer skeleton, and the routines each writer supplies to the toolkit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "docstream/token.h"

// Makes the three letters at `letters` (GS already passed) the text of the
// current token, as the token reader leaves it.
void storeTokenLetters(const uint8_t* letters);

// ---- large model: a table scanned in order ------------------------------------
// A handler gets the code and the entry's argument; a non-zero result ends the
// writer's main loop with that value.
using TokenHandler = int (*)(TokenCode code, uint16_t argument);

struct TokenDispatchEntry {
    TokenCode code;
    TokenHandler handler;
    uint16_t argument;  // mostly the code itself; 0 or another code to share a handler
};

struct TokenDispatchTable {
    const TokenDispatchEntry* entries;
    uint16_t count;
};

// Called by the writer's main loop after an ESC. A byte other than GS gives 5;
// so does the end of the input inside the token. Otherwise the token goes to
// the first entry with its code and the handler's result is answered; a code
// without entry (NO_TOKEN included) goes to reportUnknownToken, whose non-zero
// result (7, the list could not be written) is answered too, else 0.
int dispatchTableToken(const TokenDispatchTable& table);
// The same, with the table's entry numbers ordered by code (equal codes in
// the table's order), so that the first entry of a code is found by halving.
int dispatchSortedTableToken(const TokenDispatchTable& table, const uint16_t* byCode);

// Entry numbers 0 .. N-1 of a table ordered as dispatchSortedTableToken takes them.
template <size_t N>
constexpr std::array<uint16_t, N> tokenEntriesByCode(const TokenDispatchEntry (&entries)[N]) {
    std::array<uint16_t, N> order{};
    for (size_t i = 0; i < N; ++i) {
        size_t j = i;
        for (; j > 0 && entries[order[j - 1]].code > entries[i].code; --j) order[j] = order[j - 1];
        order[j] = static_cast<uint16_t>(i);
    }
    return order;
}

// ---- codes found by a direct table ----------------------------------------------
// A byte for each of the 65536 codes, one load a lookup and no branch on the
// code: the value a code was added with first, plus one (0: not there).
// Values run from 0 to 254.
struct TokenIndex {
    static constexpr unsigned MOST_VALUE = 254;
    uint8_t slots[0x10000] = {};

    // The value of a code, or -1 (always for NO_TOKEN, which is never added).
    constexpr int find(TokenCode code) const { return slots[code] - 1; }
    constexpr void add(TokenCode code, unsigned value) {
        if (code == NO_TOKEN || slots[code] != 0) return;
        if (value > MOST_VALUE) throw "a token index holds values up to 254";  // fails the constant evaluation
        slots[code] = static_cast<uint8_t>(value + 1);
    }
};

// The entries of a table by code: the number of each code's first entry.
template <size_t N>
constexpr TokenIndex tokenIndexOfEntries(const TokenDispatchEntry (&entries)[N]) {
    TokenIndex index;
    for (size_t i = 0; i < N; ++i) index.add(entries[i].code, static_cast<unsigned>(i));
    return index;
}
// A set of codes (each code's value its place in the list).
template <size_t N>
constexpr TokenIndex tokenIndexOfCodes(const TokenCode (&codes)[N]) {
    TokenIndex index;
    for (size_t i = 0; i < N; ++i) index.add(codes[i], static_cast<unsigned>(i));
    return index;
}

// dispatchTableToken with the table's entries found through their index.
int dispatchIndexedTableToken(const TokenDispatchTable& table, const TokenIndex& index);

// ---- small model: a table sorted once and searched by bisection ------------------
// A handler gets the code. One that reads its record to the end itself clears
// docStream.autoSkip before it returns.
using SortedTokenHandler = int (*)(TokenCode code);

struct SortedTokenEntry {
    TokenCode code;
    SortedTokenHandler handler;
};

struct SortedTokenTable {
    SortedTokenEntry* entries;
    uint16_t count;
};

// The order of sort and search: codes as signed 16-bit numbers, so codes with
// bit 15 set come first. 1 when the key's code is greater, -1 smaller, 0 equal.
int compareTokenEntries(const void* key, const void* entry);
// Sorts the table (the run time's qsort) and makes it the one dispatchToken searches.
void useSortedTokenTable(SortedTokenTable* table);

// Called after an ESC: reads one byte and answers it when it is not GS (-1 at
// the end); else reads the token and answers dispatchToken for it. When the
// input ends inside the token nothing is dispatched and the answer is 0.
int dispatchNextToken();
// Looks the code up: found, calls the handler and then, unless the handler
// cleared docStream.autoSkip, skips to the record's end and answers 0, else the
// handler's result; not found, and always for NO_TOKEN (which spare slots of a
// table may hold), answers reportUnknownToken(buffer). autoSkip is
// 1 again afterwards.
int dispatchToken(TokenCode code, char* buffer);

// 0 when the code is one of the case tokens (lower case on, off, upper case on,
// off), which set docStream.caseConversionFlags; else 1.
int applyCaseToken(TokenCode code);
// 1 when the code is one of the records a style definition may carry, else 0.
int isStyleToken(TokenCode code);

// ---- the routines a writer supplies ------------------------------------------------
struct WriterRoutines {
    // Puts one character into the writer's document text (the inline report of
    // unknown tokens). Unset: putByte.
    int (*putDocumentChar)(int ch) = nullptr;
    // The writer's output routine and take-back routine while routing is on.
    // Unset: the stream's output beneath the hook.
    int (*routeOutputChar)(int byte) = nullptr;
    int (*routeUnputChar)() = nullptr;
};
void installWriterRoutines(const WriterRoutines& routines);

int putDocumentChar(int ch);
int routeOutputChar(int byte);
int routeUnputChar();

// Every character through routeOutputChar. 0.
int putString(const char* text);
// Makes routeOutputChar and routeUnputChar the stream's output hook, or removes it.
int startOutputRouting();
int stopOutputRouting();
