// What a child stores in its parent's memory: the picture size (/GEX) and the
// picture record's status (/GI=). Parent and child are separate processes
// here; until the shared arena exists neither address reaches anything, so
// both stores write nothing and the run goes on as without the option.
#include "kernel/kernel.h"

int storeParentResult(uint32_t first, uint32_t second) {
    (void)first;
    (void)second;
    return 0;
}

int markPictureRecord() { return -1; }

int storePictureRecordWords(size_t offset, const uint16_t* words, size_t count) {
    (void)offset;
    (void)words;
    (void)count;
    return -1;
}
