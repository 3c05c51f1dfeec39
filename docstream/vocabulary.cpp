// Lookups in the vocabulary and the named lists; the rules every row keeps are
// checked here when the library is compiled.
#include "docstream/vocabulary.h"

namespace {

constexpr bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool lettersValid() {
    for (const RecordKind& r : recordVocabulary) {
        if (!isCapital(r.letters[0]) || !isCapital(r.letters[1])) return false;
        if (!isCapital(r.letters[2]) && !isDigit(r.letters[2])) return false;
        if (r.letters[3] != '\0' || r.code >= 0x8000) return false;
        // QQ? and ZZ? are the tests' unknown tokens.
        if (r.letters[0] == r.letters[1] && (r.letters[0] == 'Q' || r.letters[0] == 'Z')) return false;
    }
    return true;
}

constexpr bool codesDistinct() {
    for (size_t i = 0; i < recordVocabularySize; ++i)
        for (size_t j = i + 1; j < recordVocabularySize; ++j)
            if (recordVocabulary[i].code == recordVocabulary[j].code) return false;
    return true;
}

template <size_t N>
constexpr bool inVocabulary(const TokenCode (&list)[N]) {
    for (TokenCode c : list) {
        bool found = false;
        for (const RecordKind& r : recordVocabulary) found = found || r.code == c;
        if (!found) return false;
    }
    return true;
}

static_assert(recordVocabularySize == 180);
static_assert(lettersValid());
static_assert(codesDistinct());
static_assert(inVocabulary(SilentTokenList) && inVocabulary(fieldEndTokens) && inVocabulary(sectionEndTokens) &&
              inVocabulary(fieldCharTokens) && inVocabulary(tabRunTokens) &&
              inVocabulary(fallbackTokens) && inVocabulary(measuredTokens) &&
              inVocabulary(prescanTokens) && inVocabulary(styleTokens) && inVocabulary(caseTokens));

}  // namespace

const RecordKind* findRecordKind(TokenCode code) {
    for (const RecordKind& r : recordVocabulary)
        if (r.code == code) return &r;
    return nullptr;
}

#define LIST(name, list) {name, list, sizeof list / sizeof list[0]}
const TokenList tokenLists[] = {
    LIST("silent", SilentTokenList), LIST("field-end", fieldEndTokens), LIST("field-char", fieldCharTokens),
    LIST("tab-run", tabRunTokens),   LIST("fallback", fallbackTokens),  LIST("measured", measuredTokens),
    LIST("prescan", prescanTokens),  LIST("style", styleTokens),        LIST("case", caseTokens),      LIST("section-end", sectionEndTokens),
};
#undef LIST
const size_t tokenListCount = sizeof tokenLists / sizeof tokenLists[0];
