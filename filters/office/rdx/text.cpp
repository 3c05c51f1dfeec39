// Text characters, the text buffer and the formatting state. Characters are
// dropped until text records are written.
#include "filters/office/rdx/rdx.h"

namespace rdx {

int putTextChar(int ch) {
    (void)ch;
    return 0;
}

int putDocumentChar(int ch) { return putTextChar(ch); }

void flushTextBuffer() {}

void initTextState() {}

void lookAheadLineSpacing() {}

}  // namespace rdx
