// doc-vocab: prints the record vocabulary, a row per record kind
// (role, letters, code, fixed or free, fields), then the members of each list.
#include <cstdio>

#include "docstream/vocabulary.h"

int main() {
    for (const RecordKind& r : recordVocabulary)
        std::printf("%s\t%s\t%04X\t%s\t%s\n", r.role, r.letters, r.code, r.fixed ? "fixed" : "free", r.fields);
    for (size_t i = 0; i < tokenListCount; ++i) {
        const TokenList& list = tokenLists[i];
        for (size_t j = 0; j < list.count; ++j) {
            const RecordKind* kind = findRecordKind(list.codes[j]);
            std::printf("list:%s\t%s\n", list.name, kind ? kind->letters : "?");
        }
    }
    return 0;
}
