// The state of the document-record layer, gathered so that a test can start afresh.
#pragma once

#include <cstdint>

#include "docstream/dispatch.h"
#include "docstream/exceptions.h"
#include "docstream/tabs.h"
#include "docstream/token.h"

constexpr int UNPACK_SLOTS = 16;
constexpr int LOOK_AHEAD_WINDOW = 30;

struct CaseConversionFlags {
    bool lowerCase = false;
    bool upperCase = false;
};

struct DocStreamState {
    // unpackTokenCode's slots, used in turn.
    char unpackSlots[UNPACK_SLOTS][4] = {};
    uint16_t unpackCounter = 0;
    // The look-ahead scratch of peekNextToken and peekTokenAhead.
    uint8_t lookAhead[LOOK_AHEAD_WINDOW + 1] = {};
    // The number of the leading document-identification record, 0 when none.
    uint16_t documentId = 0;

    // The token just read by a dispatch routine.
    char tokenBuffer[4] = {};
    TokenCode currentToken = 0;
    // Small-model skeleton.
    SortedTokenTable* sortedTable = nullptr;
    bool autoSkip = true;
    bool routing = false;
    CaseConversionFlags caseConversionFlags;

    WriterRoutines writer;
    ExceptionList exceptionList;

    // The tab stops the tab-stop records describe (readTabStopRecords).
    TabStopTable tabStops = {};

    // Writer settings read by the tab helpers and the page pre-scan.
    uint16_t twipsTabMode = 0;
    uint16_t sectionSkipSetting = 0;
    // Whether the last line measurement met a reset record.
    bool lineMeasureReset = false;
};

extern DocStreamState docStream;

void resetDocStreamState();
