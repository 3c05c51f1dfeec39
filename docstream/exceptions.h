// The exception list: the side file, or the document text, where the records
// a writer has no handler for are reported.
#pragma once

#include <cstdint>
#include <string>

constexpr int EXIT_LIST_NOT_OPENED = 6;
constexpr int EXIT_LIST_WRITE_FAILED = 7;

struct ExceptionList {
    std::string foreignName;     // the file being written, named in the header
    int handle = -1;
    bool headerWritten = false;  // in this run
    bool writeFailed = false;    // a write failed: nothing more goes to the file
    uint8_t line[8] = {};        // short writes are put together here
};

// The side file is used when the option bits masked with 0x28 are 0x08 (/PE
// without /PC). Then opens the list for appending: 6 when that fails. 0 otherwise,
// with the header owed again.
int openExceptionList(const char* foreignName, const char* listName);
int closeExceptionList();
// Skips the record of the token just read (nested records included) and reports
// it as the options ask: tokens of SilentTokenList not at all; with /PC inline
// through putDocumentChar as '<', the three characters, '>' and a blank; with
// the side file as '<', the characters, '>' CR LF, after the header once per
// run. The buffer's first byte becomes RS. 0, or 7 when a write to the list
// failed (the record is skipped all the same).
int reportUnknownToken(char* buffer);
