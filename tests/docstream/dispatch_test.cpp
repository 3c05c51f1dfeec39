// Token dispatch: the large-model table, the small-model skeleton, case and
// style tokens, and the output routing.
#include <array>
#include <vector>

#include "docstream/dispatch.h"
#include "docstream/vocabulary.h"
#include "fixture.h"

using namespace doctest;

namespace {

// One handler run, as noted by the handler itself. The number tells which function ran (1 to 5),
// so a test can see which table entry was chosen, not just that something answered. Handlers 4 and
// 5 belong to the small model, get no argument and note 0.
struct Call {
    int handler;
    TokenCode code;
    uint16_t argument;
};
std::vector<Call> calls;
// What the handlers answer, set by a test before it dispatches. readsOneField ignores it and
// answers 0.
int handlerResult = 0;

int first(TokenCode code, uint16_t argument) {
    calls.push_back({1, code, argument});
    return handlerResult;
}
int second(TokenCode code, uint16_t argument) {
    calls.push_back({2, code, argument});
    return handlerResult;
}
// Reads one field of its record, so a test can see that the stream stands right behind that field
// after the dispatch.
int readsOneField(TokenCode code, uint16_t argument) {
    calls.push_back({3, code, argument});
    readDecimalField();
    return 0;
}

int sortedHandler(TokenCode code) {
    calls.push_back({4, code, 0});
    return handlerResult;
}
// Clearing the flag makes the skeleton leave the rest of the record unread and pass the handler's
// result on.
int sortedHandlerKeepsRecord(TokenCode code) {
    calls.push_back({5, code, 0});
    docStream.autoSkip = false;
    return handlerResult;
}

std::vector<int> routedOut;
int routedOutput(int byte) {
    routedOut.push_back(byte);
    return 0;
}
// Takes back the last routed byte, or answers -1 when none is left.
int routedUnput() {
    if (routedOut.empty()) return -1;
    int b = routedOut.back();
    routedOut.pop_back();
    return b;
}
std::string documentText;
// Kept apart from routedOut, so a test can tell document characters from ordinary output bytes.
int documentChar(int ch) {
    documentText += static_cast<char>(ch);
    return 0;
}

// The logs are globals and outlive a fixture, so a test that counts calls clears them first. The
// stream state is left alone.
void clearCalls() {
    calls.clear();
    handlerResult = 0;
    routedOut.clear();
    documentText.clear();
}

}  // namespace

TEST_F(docstream, LargeModelFirstEntryWinsAndPassesItsResult) {
    clearCalls();
    const TokenDispatchEntry entries[] = {
        {TOKEN_TAB, first, 7},
        {TOKEN_HARD_NEW_LINE, readsOneField, 0},
        {TOKEN_TAB, second, 8},
        {0xFFFF, second, 9},  // never reached: 0xFFFF is no token
    };
    const TokenDispatchTable table{entries, 4};
    feed(GS + letters(TOKEN_TAB) + RS + GS + letters(TOKEN_HARD_NEW_LINE) + "12" + US + "rest");
    handlerResult = 11;
    EXPECT_EQ(dispatchTableToken(table), 11);
    EXPECT_EQ(rest().substr(0, 1), RS) << "the handler owns the record";
    // rest() above drained the input, second record included, so the hard new line is fed again.
    feed(GS + letters(TOKEN_HARD_NEW_LINE) + "12" + US + "rest");
    EXPECT_EQ(dispatchTableToken(table), 0);
    EXPECT_EQ(rest(), "rest");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handler, 1);
    EXPECT_EQ(calls[0].code, TOKEN_TAB);
    EXPECT_EQ(calls[0].argument, 7);
    EXPECT_EQ(calls[1].handler, 3);
    EXPECT_EQ(docStream.currentToken, TOKEN_HARD_NEW_LINE);
    EXPECT_STREQ(docStream.tokenBuffer, letters(TOKEN_HARD_NEW_LINE).c_str());

    // A code without entry, and the code 0xFFFF, are skipped whole as unknown.
    calls.clear();
    // The RS of the nested QQY record must not end the skip of QQX, or the next byte read would
    // not be 'a'. "?AB" packs to 0xFFFF, so a plain lookup would find the fourth entry and show up
    // in calls.
    feed(GS + "QQX1" + US + ESC + GS + "QQY" + RS + US + RS + "a" + GS + "?AB" + RS + "b");
    EXPECT_EQ(dispatchTableToken(table), 0);
    EXPECT_EQ(getByte(), 'a');
    EXPECT_EQ(dispatchTableToken(table), 0);
    EXPECT_EQ(rest(), "b");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(docStream.tokenBuffer[0], 0x1E) << "the report marks the buffer";
}

// The answer is 5 for a foreign byte, for empty input and for input that stops after two letters.
// The foreign byte itself is consumed: of X and the letters after it, only the letters are left.
TEST_F(docstream, LargeModelEndsOnAByteThatIsNotGS) {
    const TokenDispatchTable table{nullptr, 0};
    const struct {
        std::string input;
        std::string left;
    } cases[] = {
        {"X" + letters(TOKEN_TAB) + RS, letters(TOKEN_TAB) + RS},
        {"", ""},
        {GS + "QQ", ""},  // the input ends inside the token
    };
    for (const auto& c : cases) {
        feed(c.input);
        EXPECT_EQ(dispatchTableToken(table), 5) << shown(c.input);
        EXPECT_EQ(shown(rest()), shown(c.left));
    }
}

TEST_F(docstream, SortedTableOrdersCodesAsSignedNumbers) {
    clearCalls();
    SortedTokenEntry entries[] = {
        {0x0001, sortedHandler}, {TOKEN_TAB, sortedHandler}, {0x8001, sortedHandler}, {0x7FFF, sortedHandler}};
    SortedTokenTable table{entries, 4};
    // Sorts the caller's own array in place, which is why entries can be checked afterwards. As
    // signed numbers 0x8001 is -32767 and comes first, while 0x7FFF is 32767 and comes last.
    useSortedTokenTable(&table);
    EXPECT_EQ(entries[0].code, 0x8001);
    EXPECT_EQ(entries[1].code, 0x0001);
    EXPECT_EQ(entries[3].code, 0x7FFF);
    // The letters match none of the codes below on purpose: the lookup goes by the code passed in.
    // Four logged calls show that every code is found after the sort.
    char buffer[4] = "ABC";
    for (TokenCode code : {TokenCode(0x8001), TokenCode(0x0001), TokenCode(0x7FFF), TOKEN_TAB}) {
        feed(RS);
        EXPECT_EQ(dispatchToken(code, buffer), 0);
    }
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].code, 0x8001);
    EXPECT_EQ(calls[1].code, 0x0001);

    const SortedTokenEntry low{0x0001, nullptr}, high{0x8001, nullptr};
    EXPECT_EQ(compareTokenEntries(&low, &high), 1);
    EXPECT_EQ(compareTokenEntries(&high, &low), -1);
    EXPECT_EQ(compareTokenEntries(&low, &low), 0);
}

TEST_F(docstream, SkeletonSkipsUnlessTheHandlerKeepsTheRecord) {
    clearCalls();
    SortedTokenEntry entries[] = {{TOKEN_TAB, sortedHandler}, {TOKEN_HARD_NEW_LINE, sortedHandlerKeepsRecord}};
    SortedTokenTable table{entries, 2};
    useSortedTokenTable(&table);
    // The same nested record serves both ways of skipping: its RS ends the auto-skip after a
    // handler, but is stepped over when an unknown record is skipped whole.
    const std::string nested = ESC + GS + "QQX" + RS;
    handlerResult = 9;

    // Auto-skip to the next RS, nesting not counted; the answer is then 0.
    feed(GS + letters(TOKEN_TAB) + "1" + US + nested + "2" + RS);
    EXPECT_EQ(dispatchNextToken(), 0);
    EXPECT_EQ(rest(), "2" + RS);

    // A handler that cleared the flag keeps the rest of its record and its result.
    feed(GS + letters(TOKEN_HARD_NEW_LINE) + "1" + US + RS);
    EXPECT_EQ(dispatchNextToken(), 9);
    EXPECT_EQ(rest(), "1" + US + RS);
    EXPECT_TRUE(docStream.autoSkip) << "set again after every dispatch";

    // A byte that is not GS is answered and nothing more is read.
    feed("X" + letters(TOKEN_TAB) + RS);
    EXPECT_EQ(dispatchNextToken(), 'X');
    EXPECT_EQ(rest(), letters(TOKEN_TAB) + RS);

    // Unknown: reported and skipped whole.
    feed(GS + "QQX1" + US + nested + US + RS + "after");
    EXPECT_EQ(dispatchNextToken(), 0);
    EXPECT_EQ(rest(), "after");

    // The input ends inside the token: nothing is dispatched.
    feed(GS + letters(TOKEN_TAB).substr(0, 1));
    EXPECT_EQ(dispatchNextToken(), 0);
    // The two calls are the tab and the hard new line; the foreign byte, the unknown record and
    // the cut-off token add none.
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(docstream, SkeletonNeverLooksUpNoToken) {
    // Spare slots hold NO_TOKEN, and a record whose letters begin with '?' packs
    // to it: such a record is reported and skipped, its slot never reached.
    clearCalls();
    // The real entry sits between two spare slots, so the last check below shows that spares do
    // not hide it from the lookup.
    SortedTokenEntry entries[] = {{NO_TOKEN, sortedHandler}, {TOKEN_TAB, sortedHandler}, {NO_TOKEN, sortedHandler}};
    SortedTokenTable table{entries, 3};
    useSortedTokenTable(&table);
    ASSERT_EQ(packTokenCode("?AB"), NO_TOKEN);
    feed(GS + std::string("?AB") + "1" + US + RS + "after");
    EXPECT_EQ(dispatchNextToken(), 0);
    EXPECT_EQ(rest(), "after");
    char buffer[4] = "?AB";
    feed("1" + US + RS + "next");
    EXPECT_EQ(dispatchToken(NO_TOKEN, buffer), 0);
    EXPECT_EQ(rest(), "next");
    EXPECT_TRUE(calls.empty());
    feed(RS);
    EXPECT_EQ(dispatchToken(TOKEN_TAB, buffer), 0);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(docstream, CaseTokensSetTheFlags) {
    const struct {
        TokenCode code;
        int result;
        bool lower, upper;
    } steps[] = {
        {TOKEN_LOWER_CASE_ON, 0, true, false},  {TOKEN_UPPER_CASE_ON, 0, true, true},
        {TOKEN_TAB, 1, true, true},             {TOKEN_LOWER_CASE_OFF, 0, false, true},
        {TOKEN_UPPER_CASE_OFF, 0, false, false}, {TOKEN_BOLD_ON, 1, false, false},
    };
    // The steps build on each other, so their order matters. Switching upper case on leaves lower
    // case on, so both hold after the second step; a token that is no case token answers 1 and
    // changes neither flag.
    for (const auto& s : steps) {
        EXPECT_EQ(applyCaseToken(s.code), s.result) << letters(s.code);
        EXPECT_EQ(docStream.caseConversionFlags.lowerCase, s.lower) << letters(s.code);
        EXPECT_EQ(docStream.caseConversionFlags.upperCase, s.upper) << letters(s.code);
    }
}

TEST_F(docstream, StyleTokens) {
    for (TokenCode code : styleTokens) EXPECT_EQ(isStyleToken(code), 1) << letters(code);
    // TOKEN_STYLE_DEFINITION does not count as a style token here, whatever its name suggests.
    for (TokenCode code : {TOKEN_TAB, TOKEN_HARD_NEW_LINE, TOKEN_STYLE_DEFINITION, TokenCode(0xFFFF)})
        EXPECT_EQ(isStyleToken(code), 0) << letters(code);
}

// Only bytes put between start and stop reach the writer. Of "bcd" the unput takes back 'd',
// leaving "bc"; '<' goes to the document routine. The stream gets 'a', then 'e', which is taken
// back again, so its file holds "a".
TEST_F(docstream, OutputRoutingGoesThroughTheWriter) {
    clearCalls();
    feed("");
    installWriterRoutines(WriterRoutines{documentChar, routedOutput, routedUnput});
    putByte('a');
    startOutputRouting();
    EXPECT_TRUE(docStream.routing);
    putByte('b');
    putString("cd");
    EXPECT_EQ(unputByte(), 'd');
    putDocumentChar('<');
    stopOutputRouting();
    EXPECT_FALSE(docStream.routing);
    putByte('e');
    EXPECT_EQ(unputByte(), 'e');
    EXPECT_EQ(std::string(routedOut.begin(), routedOut.end()), "bc");
    EXPECT_EQ(documentText, "<");
    EXPECT_EQ(output(), "a");
}

// With no routines installed, document characters join the ordinary bytes in the stream, so the
// unput takes back the 'd' of "abcd".
TEST_F(docstream, RoutingWithoutWriterRoutinesUsesTheStream) {
    feed("");
    startOutputRouting();
    putByte('a');
    putString("bc");
    putDocumentChar('d');
    EXPECT_EQ(unputByte(), 'd');
    stopOutputRouting();
    EXPECT_EQ(output(), "abc");
}

// The ordered form answers as the table walked in order: the first entry of a
// code wins, a code without entry is skipped whole.
TEST_F(docstream, SortedLargeModelFindsTheFirstEntryOfACode) {
    clearCalls();
    static constexpr TokenDispatchEntry entries[] = {
        {TOKEN_HARD_NEW_LINE, second, 3}, {TOKEN_TAB, first, 7},   {TOKEN_HARD_PAGE_BREAK, first, 4},
        {TOKEN_TAB, second, 8},           {TOKEN_HARD_NEW_LINE, first, 5},
    };
    // Holds places in entries, not codes, so the table itself keeps its order.
    static constexpr auto byCode = tokenEntriesByCode(entries);
    static constexpr TokenIndex index = tokenIndexOfEntries(entries);
    const TokenDispatchTable table{entries, 5};
    // Equal neighbours are allowed here; that the earlier of two equal entries wins is shown only
    // by the dispatches below.
    for (size_t i = 1; i < byCode.size(); ++i) EXPECT_LE(entries[byCode[i - 1]].code, entries[byCode[i]].code);
    for (TokenCode code : {TOKEN_TAB, TOKEN_HARD_NEW_LINE, TOKEN_HARD_PAGE_BREAK}) {
        SCOPED_TRACE(code);
        calls.clear();
        feed(GS + letters(code) + RS + "x");
        handlerResult = 6;
        EXPECT_EQ(dispatchSortedTableToken(table, byCode.data()), 6);
        feed(GS + letters(code) + RS + "x");
        EXPECT_EQ(dispatchTableToken(table), 6);
        feed(GS + letters(code) + RS + "x");
        EXPECT_EQ(dispatchIndexedTableToken(table, index), 6);
        ASSERT_EQ(calls.size(), 3u);
        // calls[1] comes from the plain walk and is the yardstick for the sorted form, calls[0],
        // and the indexed form, calls[2]. For TOKEN_TAB that means handler 1 with argument 7, not
        // handler 2 with 8.
        for (const Call& c : {calls[0], calls[2]}) {
            EXPECT_EQ(c.handler, calls[1].handler);
            EXPECT_EQ(c.argument, calls[1].argument);
        }
    }
    calls.clear();
    handlerResult = 0;
    feed(GS + "QQX1" + US + RS + "a");
    EXPECT_EQ(dispatchSortedTableToken(table, byCode.data()), 0);
    EXPECT_EQ(getByte(), 'a');
    feed(GS + "QQX1" + US + RS + "a");
    EXPECT_EQ(dispatchIndexedTableToken(table, index), 0);
    EXPECT_EQ(getByte(), 'a');
    EXPECT_TRUE(calls.empty());
}

// An index answers every one of the 65536 codes as a walk of its list does:
// the place of the first equal code, -1 for a code not in it and for NO_TOKEN.
TEST_F(docstream, TokenIndexAnswersAsAWalkOfItsList) {
    constexpr size_t N = 240;
    // Mixes spare slots and repeated codes into the list. Place 17, for example, takes vocabulary
    // entry 8, as place 8 already does, so the index must answer 8 for that code.
    static constexpr auto list = [] {
        std::array<TokenCode, N> codes{};
        for (size_t i = 0; i < N; ++i)
            codes[i] = i % 11 == 5  ? NO_TOKEN
                       : i % 7 == 3 ? recordVocabulary[i / 2].code
                                    : recordVocabulary[i % recordVocabularySize].code;
        return codes;
    }();
    static constexpr TokenIndex index = [] {
        TokenIndex built;
        // Places are added in rising order, so a later add of the same code must not replace the
        // earlier place.
        for (size_t i = 0; i < N; ++i) built.add(list[i], static_cast<unsigned>(i));
        return built;
    }();
    std::vector<int> first(0x10000, -1);
    // Walks from the back, so the lowest place of a repeated code is written last and stays. Codes
    // not in the list, and NO_TOKEN, keep -1.
    for (size_t i = N; i-- > 0;)
        if (list[i] != NO_TOKEN) first[list[i]] = static_cast<int>(i);
    // The counter is wider than 16 bits; a TokenCode would wrap after 0xFFFF and the loop would
    // not end.
    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        if (index.find(static_cast<TokenCode>(code)) != first[code]) {
            ADD_FAILURE() << "code " << code << ": " << index.find(static_cast<TokenCode>(code)) << ", not " << first[code];
            // One wrong code is enough to report; a broken index could otherwise print thousands
            // of failures.
            break;
        }
    }
}
