// Token dispatch, the small-model skeleton and the writer's routines.
#include "docstream/dispatch.h"

#include <cstdlib>

#include "docstream/records.h"
#include "docstream/state.h"
#include "docstream/vocabulary.h"
#include "kernel/kernel.h"
#include "kernel/stream.h"

namespace {

// The three token characters after ESC GS into the token buffer. False when the
// input ends first: the buffer is then empty and the code NO_TOKEN.
bool readToken(char* buffer, TokenCode& code) {
    for (int i = 0; i < 3; ++i) {
        const int b = getByte();
        if (b < 0) {
            buffer[0] = buffer[1] = buffer[2] = buffer[3] = '\0';
            code = NO_TOKEN;
            return false;
        }
        buffer[i] = static_cast<char>(b);
    }
    buffer[3] = '\0';
    code = packTokenCode(buffer);
    return true;
}

// The stream's own take-back, beneath the hook.
int unputBeneathHook() {
    const bool on = conversionStream.outputHookOn;
    conversionStream.outputHookOn = false;
    const int b = unputByte();
    conversionStream.outputHookOn = on;
    return b;
}

// The token after an ESC, made the current one; false for a byte other than
// GS or the end of the input inside the token. GS and the three characters are
// taken from the loaded block at once when they are all in it.
bool readDispatchedToken(TokenCode& code) {
    const uint8_t* run;
    if (loadedInput(&run) >= 4 && run[0] == DOC_GS) {
        storeTokenLetters(run + 1);
        takeLoadedInput(4);
        code = packTokenCode(docStream.tokenBuffer);
        docStream.currentToken = code;
        return true;
    }
    if (getByte() != DOC_GS) return false;
    if (!readToken(docStream.tokenBuffer, code)) return false;
    docStream.currentToken = code;
    return true;
}

}  // namespace

void storeTokenLetters(const uint8_t* letters) {
    char* buffer = docStream.tokenBuffer;
    buffer[0] = static_cast<char>(letters[0]);
    buffer[1] = static_cast<char>(letters[1]);
    buffer[2] = static_cast<char>(letters[2]);
    buffer[3] = '\0';
}

// ---- large model -----------------------------------------------------------------

// A record that is not one (no GS) or that the input cuts in its token ends the
// writer's loop with 5, the code of input that ended early.
int dispatchTableToken(const TokenDispatchTable& table) {
    TokenCode code;
    if (!readDispatchedToken(code)) return EXIT_INPUT_ENDED;
    if (code != NO_TOKEN) {
        for (uint16_t i = 0; i < table.count; ++i) {
            const TokenDispatchEntry& e = table.entries[i];
            if (e.code == code) return e.handler(code, e.argument);
        }
    }
    return reportUnknownToken(docStream.tokenBuffer);
}

int dispatchSortedTableToken(const TokenDispatchTable& table, const uint16_t* byCode) {
    TokenCode code;
    if (!readDispatchedToken(code)) return EXIT_INPUT_ENDED;
    if (code != NO_TOKEN) {
        // The first place whose code is not below the one read.
        uint16_t low = 0, high = table.count;
        while (low < high) {
            const uint16_t middle = static_cast<uint16_t>(low + (high - low) / 2);
            if (table.entries[byCode[middle]].code < code) low = static_cast<uint16_t>(middle + 1);
            else high = middle;
        }
        if (low < table.count) {
            const TokenDispatchEntry& e = table.entries[byCode[low]];
            if (e.code == code) return e.handler(code, e.argument);
        }
    }
    return reportUnknownToken(docStream.tokenBuffer);
}

int dispatchIndexedTableToken(const TokenDispatchTable& table, const TokenIndex& index) {
    TokenCode code;
    if (!readDispatchedToken(code)) return EXIT_INPUT_ENDED;
    if (const int i = index.find(code); i >= 0) {
        const TokenDispatchEntry& e = table.entries[i];
        return e.handler(code, e.argument);
    }
    return reportUnknownToken(docStream.tokenBuffer);
}

// ---- small model -----------------------------------------------------------------

int compareTokenEntries(const void* key, const void* entry) {
    const auto a = static_cast<int16_t>(static_cast<const SortedTokenEntry*>(key)->code);
    const auto b = static_cast<int16_t>(static_cast<const SortedTokenEntry*>(entry)->code);
    return a > b ? 1 : a < b ? -1 : 0;
}

void useSortedTokenTable(SortedTokenTable* table) {
    if (table != nullptr && table->count > 1)
        std::qsort(table->entries, table->count, sizeof(SortedTokenEntry), compareTokenEntries);
    docStream.sortedTable = table;
}

int dispatchNextToken() {
    const int b = getByte();
    if (b != DOC_GS) return b;
    char* buffer = docStream.tokenBuffer;
    TokenCode code;
    if (!readToken(buffer, code)) return 0;
    return dispatchToken(code, buffer);
}

int dispatchToken(TokenCode code, char* buffer) {
    docStream.currentToken = code;
    const SortedTokenTable* table = docStream.sortedTable;
    const SortedTokenEntry key{code, nullptr};
    const void* found = nullptr;
    // NO_TOKEN (a cut token, a first character of '?') is never looked up: a
    // table may hold it in spare slots.
    if (code != NO_TOKEN && table != nullptr && table->count > 0)
        found = std::bsearch(&key, table->entries, table->count, sizeof(SortedTokenEntry), compareTokenEntries);
    int result;
    if (found != nullptr) {
        result = static_cast<const SortedTokenEntry*>(found)->handler(code);
        if (docStream.autoSkip) {
            skipToRecordEnd();
            result = 0;
        }
    } else {
        result = reportUnknownToken(buffer);
    }
    docStream.autoSkip = true;
    return result;
}

int applyCaseToken(TokenCode code) {
    CaseConversionFlags& f = docStream.caseConversionFlags;
    if (code == TOKEN_LOWER_CASE_ON) {
        f.lowerCase = true;
    } else if (code == TOKEN_LOWER_CASE_OFF) {
        f.lowerCase = false;
    } else if (code == TOKEN_UPPER_CASE_ON) {
        f.upperCase = true;
    } else if (code == TOKEN_UPPER_CASE_OFF) {
        f.upperCase = false;
    } else {
        return 1;
    }
    return 0;
}

int isStyleToken(TokenCode code) {
    return tokenInList(code, styleTokens, sizeof styleTokens / sizeof styleTokens[0]) ? 1 : 0;
}

// ---- the writer's routines ---------------------------------------------------------

void installWriterRoutines(const WriterRoutines& routines) { docStream.writer = routines; }

int putDocumentChar(int ch) {
    if (docStream.writer.putDocumentChar) return docStream.writer.putDocumentChar(ch);
    return putByte(ch);
}

int routeOutputChar(int byte) {
    if (docStream.writer.routeOutputChar) return docStream.writer.routeOutputChar(byte);
    return putByteDirect(byte);
}

int routeUnputChar() {
    if (docStream.writer.routeUnputChar) return docStream.writer.routeUnputChar();
    return unputBeneathHook();
}

int putString(const char* text) {
    for (; *text; ++text) routeOutputChar(static_cast<uint8_t>(*text));
    return 0;
}

int startOutputRouting() {
    setOutputHook(routeOutputChar, routeUnputChar);
    docStream.routing = true;
    return 0;
}

int stopOutputRouting() {
    clearOutputHook();
    docStream.routing = false;
    return 0;
}
